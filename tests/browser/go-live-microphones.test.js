// The check before going live in Chromium over the pretend OBS: a muted
// microphone inside a scene nested in the one on air, on the demo panel and
// the phone; and, on a page whose pretend studio has them, OBS's global
// Mic/Aux muted and a muted microphone in a group. Each microphone is a row
// of its own, in both looks at every width. The same against real OBS is in
// tests/obs/go-live-microphones.test.js.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { expectNoSeriousA11y, saveScreenshot } from '../support/page-checks.js';
import { LOOKS, PANEL_WIDTHS } from '../support/panel-tab.js';
import { launchChromium, serveWeb } from '../support/static-web.js';

const WAIT_MS = 5000;
const PHONE = { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true };
const STUDIO_PAGE = '/t/go-live-studio.html';

// The sample studio with what the demo's own lacks: a global Mic/Aux, muted,
// heard in every scene and shown in none; and a group on air holding a
// muted guest microphone. The check's dialog opens once the state is loaded.
const STUDIO_PAGE_HTML = `<!doctype html>
<html lang="en" data-theme="standard"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1"><title>Check before going live</title>
<link rel="stylesheet" href="/packages/theme-kit/themes.css">
<link rel="stylesheet" href="/panel/panel.css">
<link rel="stylesheet" href="/panel/health.css">
</head><body class="n-app"><main class="layout"></main>
<script type="module">
import { ObsClient, ObsStudio, StudioState, createMockState, createMockWebSocket } from '/packages/obs-control/src/index.js';
import { initTheme } from '/packages/theme-kit/theme.js';
import { confirmGoLive } from '/panel/js/go-live-check.js';
initTheme();
const studioState = createMockState();
const mic = (name) => ({ name, uuid: name, kind: 'wasapi_input_capture', audio: true, volumeDb: 0, muted: true, settings: {} });
studioState.inputs.set('Mic/Aux', mic('Mic/Aux'));
studioState.specialInputs.mic1 = 'Mic/Aux';
studioState.inputs.set('Guest Mic', mic('Guest Mic'));
studioState.groups.push({ name: 'Guests', uuid: 'guests', items: [{ id: 90, source: 'Guest Mic', visible: true }] });
studioState.scenes.find((scene) => scene.name === 'Starting Soon').items.push({ id: 91, source: 'Guests', visible: true });
studioState.destination = { type: 'rtmp_custom', server: 'rtmp://127.0.0.1/live', key: 'k' };
const client = new ObsClient({ WebSocket: createMockWebSocket({ state: studioState, latencyMs: 0 }) });
await client.connect('ws://demo');
const studio = new ObsStudio(client);
const state = new StudioState(studio);
await state.load();
confirmGoLive({ studio, state });
</script></body></html>`;

let web;
let browser;

before(async () => {
  web = await serveWeb({ [STUDIO_PAGE]: STUDIO_PAGE_HTML });
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await web?.close();
});

const microphoneRows = (page) =>
  page.$$eval('#dlg-golive[open] .golive-check[data-check="microphone"]', (els) => els.map((el) => `${el.dataset.name ?? '-'}: ${el.dataset.status} ${el.lastChild.textContent}`));

/** On air: Starting Soon, which shows the Camera scene, whose Microphone is muted; a destination is set. */
async function nestMutedMicrophone(page) {
  await page.evaluate(async () => {
    const { client, studio } = window.nuvraApp.ctx;
    await studio.setStreamDestination('rtmp://127.0.0.1/live', 'secret');
    await client.call('CreateSceneItem', { sceneName: 'Starting Soon', sourceName: 'Camera' });
    await studio.setMuted('Microphone', true);
  });
  await page.waitForFunction(() => window.nuvraApp.ctx.state.inputs.get('Microphone').muted && window.nuvraApp.ctx.state.items('Starting Soon').some((item) => item.source === 'Camera'));
}

test('panel: a muted microphone in a scene nested in the one on air is a row of its own, in both looks at every width', async () => {
  for (const theme of LOOKS) {
    for (const width of PANEL_WIDTHS) {
      const context = await browser.newContext({ viewport: { width, height: 900 } });
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (error) => errors.push(error.message));
      try {
        await page.goto(`${web.baseUrl}/panel/index.html?theme=${theme}#demo=1`);
        await page.waitForFunction(() => document.body.dataset.status === 'connected' && window.nuvraApp?.ctx?.state.loaded, null, { timeout: WAIT_MS });
        await nestMutedMicrophone(page);
        await page.click('#btn-live');
        await page.waitForSelector('#dlg-golive[open]', { timeout: WAIT_MS });
        assert.deepEqual(await microphoneRows(page), ['Microphone: fail Microphone is muted.'], `${theme} ${width}`);
        await expectNoSeriousA11y(page, `go-live check ${theme} ${width}`);
        await saveScreenshot(page, `golive-nested-${width}-${theme}`);
        await page.click('#btn-golive-cancel');
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    }
  }
});

test('phone: the same row, in both looks', async () => {
  for (const theme of LOOKS) {
    const context = await browser.newContext(PHONE);
    const page = await context.newPage();
    try {
      await page.goto(`${web.baseUrl}/panel/mobile.html?theme=${theme}#demo=1`);
      await page.waitForFunction(() => window.nuvraRemote.state?.loaded, null, { timeout: WAIT_MS });
      // The phone's session, where the panel's helper looks for its context.
      await page.evaluate(() => (window.nuvraApp = { ctx: window.nuvraRemote.session }));
      await nestMutedMicrophone(page);
      await page.tap('#m-live');
      await page.waitForSelector('#dlg-golive[open]', { timeout: WAIT_MS });
      assert.deepEqual(await microphoneRows(page), ['Microphone: fail Microphone is muted.'], theme);
      await expectNoSeriousA11y(page, `phone go-live check ${theme}`);
      await saveScreenshot(page, `golive-nested-phone-${theme}`);
    } finally {
      await context.close();
    }
  }
});

test('a muted global Mic/Aux and a muted microphone in a group are rows of their own, and not "No microphone in this scene"', async () => {
  for (const theme of LOOKS) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    try {
      await page.goto(`${web.baseUrl}${STUDIO_PAGE}?theme=${theme}`);
      await page.waitForSelector('#dlg-golive[open]', { timeout: WAIT_MS });
      assert.deepEqual(await microphoneRows(page), ['Guest Mic: fail Guest Mic is muted.', 'Mic/Aux: fail Mic/Aux is muted.']);
      await expectNoSeriousA11y(page, `go-live check, global Mic/Aux, ${theme}`);
      await saveScreenshot(page, `golive-global-mic-1280-${theme}`);
    } finally {
      await context.close();
    }
  }
});
