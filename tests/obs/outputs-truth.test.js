// What the outputs bar says when real OBS does not carry out a request:
// a stream to an RTMP address on loopback where nothing listens, and a
// pause, which OBS 29 here answers without pausing.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import WebSocket from 'ws';
import { ObsClient } from '../../web/packages/obs-control/src/index.js';
import { SHARED_ENCODER_TEXT } from '../../web/panel/js/pause-refusal.js';
import { startObsBehindCompanion } from '../support/obs-behind-companion.js';
import { freePort } from '../support/network.js';
import { obsInstalled } from '../support/obs.js';
import { saveScreenshot } from '../support/page-checks.js';
import { launchChromium } from '../support/static-web.js';

const skip = obsInstalled() ? false : 'OBS Studio and Xvfb are not installed';
// Past the panel's own 15 s wait for a start, with room for a slow machine.
const WAIT_MS = 30000;

let running;
let browser;
let other;
let page;

before(async () => {
  if (skip) return;
  running = await startObsBehindCompanion();
  other = new ObsClient({ WebSocket });
  await other.connect(running.obs.url, running.password);
  browser = await launchChromium();
  page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  page.on('dialog', (dialog) => dialog.accept());
  await page.goto(`${running.companion.baseUrl}/panel/?theme=standard`);
  // The button is in the page from the start; it answers once the views have mounted.
  await page.waitForFunction(() => document.body.dataset.status === 'connected' && window.nuvraApp?.ctx && document.querySelector('#btn-live').textContent === 'Go Live', null, {
    timeout: WAIT_MS,
  });
});

after(async () => {
  other?.disconnect();
  await browser?.close();
  await running?.stop();
});

const toastTexts = () => page.evaluate(() => [...document.querySelectorAll('.toast--error')].map((toast) => toast.textContent));

test('a stream to an unreachable server: Starting…, then a plain message, and OBS is not streaming', { skip }, async () => {
  const server = `rtmp://127.0.0.1:${await freePort()}/live`;
  await other.call('SetStreamServiceSettings', { streamServiceType: 'rtmp_custom', streamServiceSettings: { server, key: 'test' } });
  await page.click('#btn-live');
  await page.click('#btn-golive-go');
  await page.waitForFunction(() => document.querySelector('#btn-live').textContent === 'Starting…', null, { timeout: WAIT_MS });
  await page.waitForFunction(() => document.querySelector('.toast--error'), null, { timeout: WAIT_MS });
  assert.deepEqual(await toastTexts(), ['OBS could not start the stream. Check the server and stream key in Destinations. Open Destinations']);
  assert.equal(await page.textContent('#btn-live'), 'Go Live');
  assert.equal((await other.call('GetStreamStatus')).outputActive, false);
  await saveScreenshot(page, 'outputs-real-obs-stream-failed-1280');
});

test('a pause OBS answers but does not carry out is said in plain words', { skip }, async () => {
  await page.evaluate(() => document.querySelector('.toast-zone')?.replaceChildren());
  await page.click('#btn-rec');
  await page.waitForFunction(() => document.querySelector('#btn-rec').textContent === 'Stop' && !document.querySelector('#btn-rec-pause').hidden, null, {
    timeout: WAIT_MS,
  });
  await page.click('#btn-rec-pause');
  // OBS may pause after all on another build: then the button says Resume and nothing is wrong.
  await page.waitForFunction(() => document.querySelector('.toast--error') || document.querySelector('#btn-rec-pause').textContent === 'Resume', null, {
    timeout: WAIT_MS,
  });
  const paused = (await other.call('GetRecordStatus')).outputPaused;
  // A fresh OBS records with the stream's encoder ("Same as stream"), which it cannot pause.
  assert.deepEqual(await toastTexts(), paused ? [] : [SHARED_ENCODER_TEXT]);
  await other.call('StopRecord');
});
