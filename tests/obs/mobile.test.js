// The phone remote against the real thing: the panel's QR code gives the
// phone link, a phone-sized Chromium with touch opens it, and the remote
// drives real OBS headless through the companion's relay. A second client,
// straight to OBS, checks what OBS did; the title overlay page, connected to
// OBS as its browser source would be, shows the title buttons' messages.

import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import jsQR from 'jsqr';
import WebSocket from 'ws';
import { EventSubscription, ObsClient, ObsStudio } from '../../web/packages/obs-control/src/index.js';
import { startCompanion } from '../support/companion.js';
import { freePort } from '../support/network.js';
import { obsInstalled, startObs } from '../support/obs.js';
import { withNewScene } from '../support/obs-versions.js';
import { saveScreenshot } from '../support/page-checks.js';
import { launchChromium } from '../support/static-web.js';

const skip = obsInstalled() ? false : 'OBS Studio and Xvfb are not installed';
const PHONE = { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true };
const WAIT_MS = 10000;

let obs;
let companion;
let browser;
let observer;
let studio;
let recordings;
let phone;
const events = [];

/** The companion's form encoding: letters, digits and -_.~ stay, a space is +, the rest %XX. */
function formEncode(text) {
  return [...Buffer.from(text, 'utf8')]
    .map((byte) => {
      const char = String.fromCharCode(byte);
      if (/[A-Za-z0-9\-_.~]/.test(char)) return char;
      if (char === ' ') return '+';
      return `%${byte.toString(16).toUpperCase().padStart(2, '0')}`;
    })
    .join('');
}

/** The phone link as the companion writes it, for a LAN address that is loopback here. */
function phoneUrl(port, password) {
  return `http://127.0.0.1:${port}/panel/mobile.html#host=127.0.0.1&password=${formEncode(password)}&path=%2Fobs&port=${port}`;
}

/** Resolves once `check` gives a true value, polling; fails naming `what` after WAIT_MS. */
async function eventually(what, check) {
  const deadline = Date.now() + WAIT_MS;
  let last;
  for (;;) {
    last = await check();
    if (last) return last;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}; OBS's last scene events: ${sceneTrace()}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

/** The last few scene and transition events, for a failure message. */
function sceneTrace() {
  const trace = events
    .filter(({ eventType }) => /Scene|Transition/.test(eventType))
    .slice(-12)
    .map(({ eventType, eventData, at }) => `${at} ${eventType}${eventData?.sceneName ? ` ${eventData.sceneName}` : ''}`);
  return trace.join(', ');
}

const program = async () => (await observer.call('GetCurrentProgramScene')).currentProgramSceneName;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

before(async () => {
  if (skip) return;
  obs = await startObs();
  companion = await startCompanion({ args: ['--obs-port', String(obs.port), '--web', 'web'] });
  browser = await launchChromium();
  observer = new ObsClient({ WebSocket });
  await observer.connect(obs.url, obs.password, { eventSubscriptions: EventSubscription.All });
  observer.on('*', ({ eventType, eventData }) => events.push({ eventType, eventData, at: Date.now() % 100000 }));
  studio = new ObsStudio(observer);

  await studio.createScene('Two');
  await studio.createScene('Three');
  await studio.addSource('Scene', 'color', 'Backdrop', { color: 0xff3d7f7c, width: 1920, height: 1080 });
  await observer.call('CreateInput', { sceneName: 'Scene', inputName: 'Mic', inputKind: 'pulse_input_capture', inputSettings: {} });
  // Inside OBS's own settings folder, which an OBS run from a Debian root sees too.
  recordings = mkdtempSync(join(obs.configDir, 'recordings-'));
  await observer.call('SetProfileParameter', { parameterCategory: 'SimpleOutput', parameterName: 'FilePath', parameterValue: recordings });
  // Nothing listens there, so a started stream never reaches anyone.
  await studio.setStreamDestination(`rtmp://127.0.0.1:${await freePort()}/live`, 'nuvra-test');
});

after(async () => {
  await phone?.context.close();
  observer?.disconnect();
  await browser?.close();
  await companion?.stop();
  await obs?.stop();
  if (recordings) rmSync(recordings, { recursive: true, force: true });
});

/**
 * Opens Settings in the panel and reads the phone link back out of the QR image.
 * The companion prepared the settings of its own throw-away folder, not this
 * OBS's, and the relay only carries bytes: so the panel is given this OBS's
 * password, as the companion would give its own OBS's.
 */
async function linkFromPanelQr(link) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  try {
    const page = await context.newPage();
    await page.route('**/api/connection', async (route) => {
      const response = await route.fetch();
      await route.fulfill({ response, json: { ...(await response.json()), password: obs.password } });
    });
    // This machine has no private address, so the companion gives no phone link: give it one.
    await page.route('**/api/info', async (route) => {
      const response = await route.fetch();
      await route.fulfill({ response, json: { ...(await response.json()), phoneUrl: link } });
    });
    await page.goto(`${companion.baseUrl}/panel/`);
    await page.click('#btn-settings');
    const img = page.locator('#phone-qr img');
    await img.waitFor();
    const { width, height, pixels } = await img.evaluate(async (image) => {
      await image.decode();
      const border = 10;
      const canvas = document.createElement('canvas');
      canvas.width = image.naturalWidth + 2 * border;
      canvas.height = image.naturalHeight + 2 * border;
      const g = canvas.getContext('2d');
      g.fillStyle = '#fff';
      g.fillRect(0, 0, canvas.width, canvas.height);
      g.drawImage(image, border, border);
      return { width: canvas.width, height: canvas.height, pixels: [...g.getImageData(0, 0, canvas.width, canvas.height).data] };
    });
    return jsQR(Uint8ClampedArray.from(pixels), width, height)?.data;
  } finally {
    await context.close();
  }
}

/** Taps `first`, then `second` as soon as the pad takes taps again. */
function quickTaps(page, first, second) {
  return page.evaluate(
    async ([first, second]) => {
      const pad = document.querySelector('#m-scenes');
      pad.querySelector(`[data-scene="${first}"]`).click();
      while (pad.hasAttribute('aria-busy')) await new Promise((resolve) => setTimeout(resolve, 5));
      pad.querySelector(`[data-scene="${second}"]`).click();
    },
    [first, second],
  );
}

describe('the phone remote on real OBS through the companion', { skip }, () => {
  test('the QR code\'s link opens the remote, which connects without the connect panel, saves the details and clears the address bar', async () => {
    const { password } = obs;
    const link = phoneUrl(companion.port, password);
    assert.equal(await linkFromPanelQr(link), link);

    const context = await browser.newContext(PHONE);
    await context.addInitScript(() => {
      window.connectShown = false;
      document.addEventListener('DOMContentLoaded', () => {
        const panel = document.querySelector('#connect');
        new MutationObserver(() => {
          if (!panel.hidden) window.connectShown = true;
        }).observe(panel, { attributes: true });
      });
    });
    const page = await context.newPage();
    phone = { context, page };
    await page.goto(link);
    await page.locator('#remote').waitFor();
    await page.waitForFunction(() => document.querySelector('#program').src.startsWith('data:image/'));
    assert.deepEqual(
      await page.evaluate(() => ({
        connectShown: window.connectShown,
        status: document.querySelector('#status').textContent,
        saved: JSON.parse(localStorage.getItem('nuvra.connection')),
        address: location.href,
        scenes: [...document.querySelectorAll('#m-scenes button')].map((b) => b.dataset.scene),
        mics: [...document.querySelectorAll('#m-mics .mic-name')].map((n) => n.textContent),
        studioButtons: !document.querySelector('#m-trans').hidden,
      })),
      {
        connectShown: false,
        status: 'All set 🎉',
        saved: { host: '127.0.0.1', port: String(companion.port), path: '/obs', password, remember: true },
        address: `${companion.baseUrl}/panel/mobile.html`,
        scenes: withNewScene(withNewScene(['Scene'], 'Scene', 'Two'), 'Scene', 'Three'),
        mics: ['Mic'],
        studioButtons: false,
      },
    );
    await saveScreenshot(page, 'mobile-real-obs-390-playful');
  });

  test('the scene pad puts a scene on air; two quick taps put the second on air, never the first', async () => {
    const { page } = phone;
    await page.tap('#m-scenes button[data-scene="Two"]');
    await eventually('Two on air', async () => (await program()) === 'Two');
    await page.waitForSelector('#m-scenes button.is-program[data-scene="Two"]');

    await quickTaps(page, 'Three', 'Scene');
    await eventually('Scene on air', async () => (await program()) === 'Scene');
    await sleep(1000);
    assert.equal(await program(), 'Scene');
    await page.waitForSelector('#m-scenes button.is-program[data-scene="Scene"]');
  });

  test('in studio mode a tap goes through the transition, quick taps end on the second, and CUT and AUTO work', async () => {
    const { page } = phone;
    await studio.setTransition('Fade');
    await studio.setTransitionDuration(300);
    await studio.setStudioMode(true);
    await page.waitForSelector('#m-trans:not([hidden])');

    const started = events.length;
    await page.tap('#m-scenes button[data-scene="Two"]');
    await eventually('Two on air', async () => (await program()) === 'Two');
    assert.ok(events.slice(started).some(({ eventType }) => eventType === 'SceneTransitionStarted'), 'through the transition');

    // The second tap comes while OBS still fades to the first scene.
    await studio.setTransitionDuration(800);
    await quickTaps(page, 'Three', 'Scene');
    await eventually('Scene on air', async () => (await program()) === 'Scene');
    await sleep(1500);
    assert.equal(await program(), 'Scene');
    await page.waitForSelector('#m-scenes button.is-program[data-scene="Scene"]:not(.is-preview)');

    await studio.setPreview('Two');
    await page.waitForSelector('#m-scenes button.is-preview[data-scene="Two"]');
    await page.tap('#m-cut');
    await eventually('Two on air after CUT', async () => (await program()) === 'Two');
    // CUT puts the chosen transition back.
    await eventually('Fade current again', async () => (await studio.transitions()).current === 'Fade');

    await studio.setPreview('Three');
    await page.waitForSelector('#m-scenes button.is-preview[data-scene="Three"]');
    await page.tap('#m-auto');
    await eventually('Three on air after AUTO', async () => (await program()) === 'Three');
    await saveScreenshot(page, 'mobile-real-obs-studio-390-playful');

    await studio.setStudioMode(false);
    await page.waitForSelector('#m-trans[hidden]', { state: 'attached' });
  });

  test('Go Live asks first: no stream when the answer is no, a stream start when it is yes', async () => {
    const { page } = phone;
    const asked = [];
    // Going live asks through the check before going live, in the page.
    const check = async (button) => {
      await page.tap('#m-live');
      await page.waitForSelector('#dlg-golive[open]');
      asked.push(await page.textContent('#golive-title'));
      await page.tap(button);
    };
    const before = events.length;
    await check('#btn-golive-cancel');
    await sleep(1000);
    assert.deepEqual(asked, ['Ready to go live? 🚀']);
    assert.ok(!events.slice(before).some(({ eventType }) => eventType === 'StreamStateChanged'), 'no stream after no');

    await check('#btn-golive-go');
    await eventually('the stream to start', () => events.slice(before).some(({ eventType }) => eventType === 'StreamStateChanged'));
    assert.equal(asked.length, 2);
    // Nothing receives the stream here: end it before OBS gives up on the server.
    await observer.call('StopStream').catch(() => {});
    await eventually('the stream to stop', async () => !(await observer.call('GetStreamStatus')).outputActive);
  });

  test('Record starts and stops recording, with the time code on the button', async () => {
    const { page } = phone;
    await page.tap('#m-rec');
    await eventually('recording', async () => (await observer.call('GetRecordStatus')).outputActive);
    await page.waitForFunction(() => /^Stop ⏹ · \d\d:\d\d:\d\d$/.test(document.querySelector('#m-rec').textContent));
    assert.equal(await page.locator('#m-rec.n-btn--on').count(), 1);
    await page.tap('#m-rec');
    await eventually('recording stopped', async () => !(await observer.call('GetRecordStatus')).outputActive);
    await page.waitForFunction(() => document.querySelector('#m-rec').textContent === 'Record 🎬');
    assert.equal(readdirSync(recordings).length, 1);
  });

  test('the mute button mutes and unmutes the microphone', async () => {
    const { page } = phone;
    const button = page.locator('#m-mics .mic', { hasText: 'Mic' }).locator('button');
    assert.equal(await button.textContent(), 'Shh 🤫');
    await button.tap();
    await eventually('muted', async () => (await observer.call('GetInputMute', { inputName: 'Mic' })).inputMuted);
    await page.waitForFunction(() => document.querySelector('#m-mics .mic button.muted')?.textContent === 'Sound on 🔊');
    await button.tap();
    await eventually('unmuted', async () => !(await observer.call('GetInputMute', { inputName: 'Mic' })).inputMuted);
    await page.waitForFunction(() => !document.querySelector('#m-mics .mic button.muted'));
  });

  test('the title buttons\' messages reach the overlay page through OBS, and a client listening to OBS\'s custom events', async () => {
    const { page } = phone;
    // The overlay page as OBS's browser source would show it: its own connection straight to OBS.
    const overlayContext = await browser.newContext({ viewport: { width: 1920, height: 1080 } });
    try {
      const overlay = await overlayContext.newPage();
      await overlay.goto(`${companion.baseUrl}/packages/overlays/index.html?port=${obs.port}&password=${encodeURIComponent(obs.password)}`);
      const layers = () =>
        overlay.evaluate(() => ({
          lower: document.querySelector('#lower').classList.contains('is-shown'),
          card: document.querySelector('#card').classList.contains('is-shown'),
          name: document.querySelector('#lt-name').textContent,
          title: document.querySelector('#lt-title').textContent,
          heading: document.querySelector('#card-heading').textContent,
          sub: document.querySelector('#card-sub').textContent,
        }));
      // The page logs in on its own schedule: send the name tag until it shows.
      await eventually('the name tag on the overlay page', async () => {
        await page.tap('#m-lt');
        return (await layers()).lower;
      });
      assert.deepEqual(await layers(), { lower: true, card: false, name: 'Welcome', title: 'Nuvra Live', heading: 'Starting soon', sub: '' });

      const before = events.length;
      await page.tap('#m-brb');
      await overlay.waitForFunction(() => document.querySelector('#card').classList.contains('is-shown'));
      assert.deepEqual(await layers(), { lower: true, card: true, name: 'Welcome', title: 'Nuvra Live', heading: 'Be right back', sub: 'Stay with us' });
      await page.tap('#m-lt-hide');
      await overlay.waitForFunction(() => !document.querySelector('#lower').classList.contains('is-shown'));
      await page.tap('#m-clear');
      await overlay.waitForFunction(() => !document.querySelector('#card').classList.contains('is-shown'));

      const received = await eventually('three custom events', () => {
        const custom = events.slice(before).filter(({ eventType }) => eventType === 'CustomEvent');
        return custom.length === 3 && custom.map(({ eventData }) => eventData);
      });
      assert.deepEqual(received, [
        { namespace: 'nuvra-live', type: 'card', action: 'show', heading: 'Be right back', sub: 'Stay with us' },
        { namespace: 'nuvra-live', type: 'lowerThird', action: 'hide' },
        { namespace: 'nuvra-live', type: 'clearAll' },
      ]);
    } finally {
      await overlayContext.close();
    }
  });
});
