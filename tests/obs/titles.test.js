// Titles against real OBS headless, through the companion as a real process:
// the panel's Titles tab sends its messages through the companion's relay,
// and the overlay page, opened in Chromium at the very address the view
// builds for OBS's browser source, receives them from OBS as custom events.
// A second client, straight to OBS, plays OBS's own window. Debian's OBS has
// no web page source, so the view's own source cannot be made here; an input
// of that name made by hand stands in for the reuse path.
//
// The companion serves its built-in tree; NUVRA_WEB=web serves the working
// tree's web/ instead, without a rebuild.

import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import WebSocket from 'ws';
import { EventSubscription, ObsClient } from '../../web/packages/obs-control/src/index.js';
import { startObsBehindCompanion } from '../support/obs-behind-companion.js';
import { obsInstalled } from '../support/obs.js';
import { ARTIFACTS_DIR, expectNoSeriousA11y, saveScreenshot } from '../support/page-checks.js';
import { launchChromium } from '../support/static-web.js';

const skip = obsInstalled() ? false : 'OBS Studio and Xvfb are not installed';
const WAIT_MS = 20000;
const NS = 'nuvra-live';

let running;
let obs;
let companion;
let browser;
let panel;
let other;
let password;
/** Every CustomEvent OBS handed to the second client. */
const heard = [];

before(async () => {
  if (skip) return;
  running = await startObsBehindCompanion();
  ({ obs, companion } = running);
  password = running.password;
  other = new ObsClient({ WebSocket });
  await other.connect(obs.url, password, { eventSubscriptions: EventSubscription.General });
  other.on('CustomEvent', (data) => heard.push(data));
  for (const sceneName of ['Nuvra Intro', 'Nuvra Talk']) await other.call('CreateScene', { sceneName });

  browser = await launchChromium();
  panel = await openPanel(await browser.newContext({ viewport: { width: 1280, height: 900 } }));
});

after(async () => {
  other?.disconnect();
  await browser?.close();
  await running?.stop();
});

/** The panel as the companion opens it, connected through the relay, on its Titles tab. */
async function openPanel(context, base = companion.baseUrl) {
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (error) => page.errors.push(error.message));
  await page.goto(`${base}/panel/`);
  await page.waitForFunction(() => document.body.dataset.status === 'connected', null, { timeout: WAIT_MS }).catch(async (error) => {
    throw new Error(`the panel did not connect: ${await page.textContent('#connect-error')}`, { cause: error });
  });
  await page.waitForSelector('#btn-add-titles', { state: 'attached' });
  await page.click('#tabbtn-titles');
  return page;
}

/** Waits for `check()` to give something truthy, and gives it. */
async function eventually(what, check) {
  const deadline = Date.now() + WAIT_MS;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

/** Notes each OBS login of the page, by the address it used. */
const NOTE_LOGINS = () => {
  const Real = window.WebSocket;
  window.obsLogins = [];
  window.WebSocket = class extends Real {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', (event) => {
        if (JSON.parse(event.data).op === 2) window.obsLogins.push(String(args[0]));
      });
    }
  };
};

/** Which overlay layers a page shows, with the name tag and the look. */
const overlayPicture = (page) =>
  page.evaluate(() => ({
    shown: ['card', 'lower', 'ticker', 'clock'].filter((id) => document.getElementById(id).classList.contains('is-shown')),
    name: document.getElementById('lt-name').textContent,
    theme: document.documentElement.dataset.theme,
  }));

const section = (heading) => panel.locator('#tab-titles h3', { hasText: heading }).locator('xpath=following-sibling::div[1]');
const errorToasts = () => panel.locator('.toast--error').allTextContents();

async function lastToastAfter(click) {
  await panel.evaluate(() => document.querySelector('.toast-zone')?.replaceChildren());
  await click();
  return eventually('a toast', async () => (await panel.locator('.toast').allTextContents()).at(-1));
}

describe('titles with real OBS', { skip }, () => {
  test('a panel opened under another address still gives OBS the overlay page at 127.0.0.1 and the companion\'s port', { timeout: 60000 }, async () => {
    // Standing in for a LAN address, which changes with the network while OBS runs beside the companion.
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    try {
      const elsewhere = await openPanel(context, `http://localhost:${companion.port}`);
      const url = await elsewhere.evaluate(async () => {
        const { overlayUrl } = await import('/panel/js/titles-source.js');
        return overlayUrl(window.nuvraApp.conn);
      });
      assert.equal(new URL(url).origin, `http://127.0.0.1:${companion.port}`);
      assert.equal(new URL(url).pathname, '/packages/overlays/index.html');
    } finally {
      await context.close();
    }
  });

  test('the overlay page at the address made for OBS shows what the panel sends, through the relay', { timeout: 90000 }, async () => {
    const url = await panel.evaluate(async () => {
      const { overlayUrl } = await import('/panel/js/titles-source.js');
      return overlayUrl(window.nuvraApp.conn);
    });
    const query = new URL(url).search;
    assert.equal(query, `?port=${companion.port}&password=${encodeURIComponent(password)}&theme=standard&path=%2Fobs`);

    // Another browser context, as OBS's own browser is: nothing reaches it but OBS's events.
    const viewer = await browser.newContext({ viewport: { width: 1920, height: 1080 } });
    try {
      const overlay = await viewer.newPage();
      await overlay.addInitScript(NOTE_LOGINS);
      await overlay.goto(url);
      const logins = await eventually('the overlay page logged in to OBS', () => overlay.evaluate(() => window.obsLogins.length && window.obsLogins));
      assert.deepEqual(logins, [`ws://127.0.0.1:${companion.port}/obs`]);
      // The same address with the connection switched off hears nothing, so what arrives comes through OBS.
      const deaf = await viewer.newPage();
      await deaf.goto(url.replace('?', '?ws=off&'));
      await deaf.waitForFunction(() => window.nuvraOverlay);

      await panel.fill('#lt-name', 'Grace Hopper');
      await panel.fill('#lt-title', 'Keynote');
      await panel.click('#btn-lt-show');
      await overlay.waitForFunction(() => document.getElementById('lt-name').textContent === 'Grace Hopper', null, { timeout: WAIT_MS });
      assert.deepEqual(await overlayPicture(overlay), { shown: ['lower'], name: 'Grace Hopper', theme: 'standard' });

      await panel.click('#theme-slot [data-theme="playful"]');
      await section('Full-screen card').getByRole('button', { name: 'Show' }).click();
      await overlay.waitForFunction(() => document.getElementById('card').classList.contains('is-shown'), null, { timeout: WAIT_MS });
      assert.equal((await overlayPicture(overlay)).theme, 'playful');
      await overlay.waitForTimeout(800);
      await overlay.screenshot({ path: join(ARTIFACTS_DIR, 'titles-real-obs-overlay-card-playful.png') });

      await panel.getByRole('button', { name: 'Clear all' }).click();
      await overlay.waitForFunction(() => !document.querySelector('.is-shown'), null, { timeout: WAIT_MS });
      assert.deepEqual(await overlayPicture(deaf), { shown: [], name: 'Name', theme: 'standard' });
      await panel.click('#theme-slot [data-theme="standard"]');
    } finally {
      await viewer.close();
    }
  });

  test('every button reaches OBS without an error; the preview follows', async () => {
    heard.length = 0;
    const buttons = [
      ['#btn-lt-show', 'lowerThird show'],
      ['#btn-lt-hide', 'lowerThird hide'],
      [section('Scrolling ticker').getByRole('button', { name: 'Show' }), 'ticker show'],
      [section('Scrolling ticker').getByRole('button', { name: 'Hide' }), 'ticker hide'],
      [section('Clock and countdown').getByRole('button', { name: 'Start countdown' }), 'clock show'],
      [section('Clock and countdown').getByRole('button', { name: 'Show clock' }), 'clock show'],
      [section('Clock and countdown').getByRole('button', { name: 'Hide' }), 'clock hide'],
      [section('Full-screen card').getByRole('button', { name: 'Show' }), 'card show'],
      [section('Full-screen card').getByRole('button', { name: 'Hide' }), 'card hide'],
      [panel.getByRole('button', { name: 'Clear all' }), 'clearAll'],
    ];
    for (const [button] of buttons) {
      await (typeof button === 'string' ? panel.click(button) : button.click());
    }
    const events = await eventually('every message through OBS', () => heard.length >= buttons.length && heard);
    assert.deepEqual(
      events.map((m) => [m.namespace, [m.type, m.action].filter(Boolean).join(' ')]),
      buttons.map(([, label]) => [NS, label]),
    );
    assert.equal(events[4].mode, 'countdown');
    assert.equal(events[4].label, 'Starting in');
    assert.deepEqual(await errorToasts(), []);
    const frame = panel.frame({ url: /\/packages\/overlays\// });
    assert.deepEqual((await overlayPicture(frame)).shown, []);
  });

  test('saved name tags survive a reload; the middle one removed; a click sends exactly its name and title', { timeout: 60000 }, async () => {
    const save = () => panel.getByRole('button', { name: '☆ Save' }).click();
    for (const [name, title] of [['Ada', 'Host'], ['Bo', 'Guest'], ['Cy', 'Band']]) {
      await panel.fill('#lt-name', name);
      await panel.fill('#lt-title', title);
      await save();
    }
    await panel.reload();
    // The status turns connected before the state loads; the views mount after it.
    await panel.waitForSelector('#lt-presets', { state: 'attached', timeout: WAIT_MS });
    await panel.click('#tabbtn-titles');
    const pills = () => panel.locator('#lt-presets .n-pill > .n-btn:first-child').allTextContents();
    assert.deepEqual(await pills(), ['Ada', 'Bo', 'Cy']);
    await panel.getByRole('button', { name: 'Remove Bo' }).click();
    assert.deepEqual(await pills(), ['Ada', 'Cy']);

    heard.length = 0;
    await panel.fill('#lt-name', 'typed');
    await panel.getByRole('button', { name: 'Cy', exact: true }).click();
    const [event] = await eventually('the preset through OBS', () => heard.length && heard);
    assert.deepEqual(event, { namespace: NS, type: 'lowerThird', action: 'show', name: 'Cy', title: 'Band', theme: 'standard' });
    assert.equal(await panel.inputValue('#lt-name'), 'Cy');
  });

  test('"+ Add titles to this scene": no web page source here, so the tab says so and the button waits for an input of that name, which is reused and covers the canvas', { timeout: 60000 }, async () => {
    await panel.waitForSelector('#tab-titles .warning-note');
    assert.equal(
      await panel.textContent('#tab-titles .warning-note'),
      'This OBS cannot show web-page titles. Install an OBS build with the Browser source. The buttons below show titles in this preview only: nothing reaches the stream.',
    );
    assert.equal(await panel.locator('#btn-add-titles').isDisabled(), true);

    // A smaller canvas, and a stand-in "Nuvra Titles" input of a kind this OBS has, in another scene.
    await other.call('SetVideoSettings', { baseWidth: 1280, baseHeight: 720, outputWidth: 1280, outputHeight: 720 });
    await other.call('CreateInput', { sceneName: 'Nuvra Intro', inputName: 'Nuvra Titles', inputKind: 'color_source_v3', inputSettings: { width: 1920, height: 1080 } });
    await panel.waitForFunction(() => !document.querySelector('#btn-add-titles').disabled, null, { timeout: WAIT_MS });
    await other.call('SetStudioModeEnabled', { studioModeEnabled: true });
    await eventually('studio mode', async () => (await other.call('GetStudioModeEnabled')).studioModeEnabled);
    await other.call('SetCurrentPreviewScene', { sceneName: 'Nuvra Talk' });
    await eventually('the preview scene', async () => (await other.call('GetCurrentPreviewScene')).currentPreviewSceneName === 'Nuvra Talk');
    // The titles go to the scene the panel shows being worked on, once OBS's events have reached it.
    await panel.waitForFunction(() => window.nuvraApp.ctx.state.workingScene === 'Nuvra Talk', null, { timeout: WAIT_MS });

    assert.equal(await lastToastAfter(() => panel.click('#btn-add-titles')), 'Titles added to Nuvra Talk');
    const { sceneItemId } = await other.call('GetSceneItemId', { sceneName: 'Nuvra Talk', sourceName: 'Nuvra Titles' });
    const { sceneItemTransform: box } = await other.call('GetSceneItemTransform', { sceneName: 'Nuvra Talk', sceneItemId });
    assert.deepEqual(
      [box.positionX, box.positionY, box.boundsType, box.boundsWidth, box.boundsHeight, box.sourceWidth, box.sourceHeight],
      [0, 0, 'OBS_BOUNDS_SCALE_INNER', 1280, 720, 1920, 1080],
    );
    assert.equal(await lastToastAfter(() => panel.click('#btn-add-titles')), 'Nuvra Talk already has titles');

    await other.call('SetStudioModeEnabled', { studioModeEnabled: false });
    await eventually('studio mode off', async () => !(await other.call('GetStudioModeEnabled')).studioModeEnabled);
    const program = (await other.call('GetCurrentProgramScene')).currentProgramSceneName;
    await panel.waitForFunction((scene) => window.nuvraApp.ctx.state.workingScene === scene, program, { timeout: WAIT_MS });
    assert.equal(await lastToastAfter(() => panel.click('#btn-add-titles')), `Titles added to ${program}`);
    const { inputs } = await other.call('GetInputList');
    assert.equal(inputs.filter((input) => input.inputName === 'Nuvra Titles').length, 1);

    await panel.evaluate(() => window.scrollTo(0, 0));
    await saveScreenshot(panel, 'titles-real-obs-1280');
    await expectNoSeriousA11y(panel, 'titles tab with real OBS', { context: { include: ['#tab-titles'] } });
    assert.deepEqual(panel.errors, []);
  });
});
