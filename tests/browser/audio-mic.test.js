// The Audio Mixer's microphone check in Chromium with its fake microphone
// (a steady tone, permission granted without asking): the meter moves,
// stopping ends every track, and a check stopped while the browser is still
// opening the microphone leaves nothing open.

import assert from 'node:assert/strict';
import { after, before, beforeEach, test } from 'node:test';
import { chromium } from 'playwright-core';
import { serveWeb } from '../support/static-web.js';
import { openView, viewPages } from '../support/view-page.js';

let web;
let browser;
let page;

before(async () => {
  web = await serveWeb(viewPages());
  // The flags launchChromium uses, plus the fake device and permission.
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      '--use-fake-device-for-media-stream',
      '--use-fake-ui-for-media-stream',
    ],
  });
});

after(async () => {
  await browser?.close();
  await web?.close();
});

beforeEach(async () => {
  await page?.close();
  page = await openView(browser, web.baseUrl, { module: 'audio', mount: 'mountAudio', tab: 'audio' });
  // Keeps every stream the view is given, and can hold the browser's answer back.
  await page.evaluate(() => {
    const media = navigator.mediaDevices;
    const open = media.getUserMedia.bind(media);
    window.streams = [];
    window.holdMicrophone = null;
    media.getUserMedia = async (constraints) => {
      window.constraints = constraints;
      const stream = await open(constraints);
      window.streams.push(stream);
      if (window.holdMicrophone) await window.holdMicrophone;
      return stream;
    };
  });
});

const button = () => page.evaluate(() => ({ text: document.querySelector('#btn-mic-test').textContent, busy: document.querySelector('#btn-mic-test').ariaDisabled === 'true' }));
const trackStates = () => page.evaluate(() => window.streams.flatMap((s) => s.getTracks().map((t) => `${t.kind} ${t.readyState}`)));
const meterWidth = () => page.evaluate(() => document.querySelector('.mic-meter .fill').style.width);

test('the meter moves with the microphone; the second press stops it and ends every track', async () => {
  await page.click('#btn-mic-test');
  await page.waitForFunction(() => document.querySelector('#btn-mic-test').textContent === 'Stop mic check');
  assert.deepEqual(await page.evaluate(() => window.constraints), { audio: true, video: false });
  await page.waitForFunction(() => parseFloat(document.querySelector('.mic-meter .fill').style.width) > 10);
  // The meter follows the sound frame by frame rather than standing still.
  const widths = new Set();
  for (let i = 0; i < 20; i++) {
    widths.add(await meterWidth());
    await page.waitForTimeout(25);
  }
  assert.ok(widths.size > 1, [...widths].join(' '));
  assert.deepEqual(await trackStates(), ['audio live']);

  await page.click('#btn-mic-test');
  assert.deepEqual(await button(), { text: 'Start mic check', busy: false });
  assert.deepEqual(await trackStates(), ['audio ended']);
  await page.waitForTimeout(100);
  assert.equal(await meterWidth(), '0%');
});

test('while the browser opens the microphone the button waits; a destroy then ends the stream the moment it arrives', async () => {
  await page.evaluate(() => {
    window.holdMicrophone = new Promise((resolve) => (window.releaseMicrophone = resolve));
  });
  await page.click('#btn-mic-test');
  await page.waitForFunction(() => window.streams.length === 1);
  assert.deepEqual(await button(), { text: 'Start mic check', busy: true });
  await page.evaluate(() => window.view.destroy());
  await page.evaluate(() => window.releaseMicrophone());
  await page.waitForFunction(() => window.streams[0].getTracks().every((t) => t.readyState === 'ended'));
  assert.deepEqual(await trackStates(), ['audio ended']);
});

test('leaving the connection (a destroy) stops a running check', async () => {
  await page.click('#btn-mic-test');
  await page.waitForFunction(() => document.querySelector('#btn-mic-test').textContent === 'Stop mic check');
  await page.evaluate(() => window.view.destroy());
  assert.deepEqual(await trackStates(), ['audio ended']);
});

test('a refused microphone and a browser without media capture are reported, and the check stays stopped', async () => {
  await page.evaluate(() => {
    navigator.mediaDevices.getUserMedia = async () => {
      throw new DOMException('Permission denied', 'NotAllowedError');
    };
  });
  await page.click('#btn-mic-test');
  await page.waitForFunction(() => document.querySelector('.toast--error'));
  await page.evaluate(() => {
    Object.defineProperty(navigator, 'mediaDevices', { value: undefined, configurable: true });
  });
  await page.click('#btn-mic-test');
  await page.waitForFunction(() => document.querySelectorAll('.toast--error').length === 2);
  const toasts = await page.evaluate(() => [...document.querySelectorAll('.toast--error')].map((t) => t.textContent));
  assert.deepEqual(toasts, [
    'Microphone not available: Permission denied',
    'This browser cannot use the microphone here (it needs https or localhost).',
  ]);
  assert.deepEqual(await button(), { text: 'Start mic check', busy: false });
});
