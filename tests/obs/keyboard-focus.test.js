// Keys that never take by accident, against real OBS headless through the
// companion: a keyboard user works Mute, the transition menu, a source's
// eye, Record and Go Live's dialog while a second client keeps changing
// another input's mute and the list of scenes (OBS 29 in studio mode moves
// the preview with a programme set by another client, and the Sources tab
// with it, so the programme is left alone); the focus stays on the
// control every time and nothing is taken. The demo's 200 tries are in
// tests/browser/keyboard-focus.test.js.
//
// NUVRA_WEB=web serves the working tree's web/ instead of the built-in tree.

import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import WebSocket from 'ws';
import { ObsClient } from '../../web/packages/obs-control/src/index.js';
import { countTakes, keyboardTries, takesSent } from '../support/focus-loop.js';
import { startObsBehindCompanion } from '../support/obs-behind-companion.js';
import { obsInstalled } from '../support/obs.js';
import { launchChromium } from '../support/static-web.js';

const skip = obsInstalled() ? false : 'OBS Studio and Xvfb are not installed';
// Software rendering under Xvfb makes OBS slow to answer and to record.
const WAIT_MS = 20000;
const TRIES = 40;
const STORM_MS = 60;

let running;
let other;
let browser;
let storm;

before(async () => {
  if (skip) return;
  running = await startObsBehindCompanion();
  other = new ObsClient({ WebSocket });
  await other.connect(running.obs.url, running.password);
  const recordings = join(running.home, 'recordings');
  mkdirSync(recordings, { recursive: true });
  await other.call('SetProfileParameter', { parameterCategory: 'SimpleOutput', parameterName: 'FilePath', parameterValue: recordings });
  await other.call('SetStreamServiceSettings', { streamServiceType: 'rtmp_custom', streamServiceSettings: { server: 'rtmp://127.0.0.1:1/live', key: 'nuvra' } });
  for (const inputName of ['Mic', 'Other Mic']) await other.call('CreateInput', { sceneName: 'Scene', inputName, inputKind: 'pulse_input_capture', inputSettings: {} });
  await other.call('CreateInput', { sceneName: 'Scene', inputName: 'Backdrop', inputKind: 'color_source_v3', inputSettings: {} });
  await other.call('CreateScene', { sceneName: 'Nuvra A' });
  await other.call('SetStudioModeEnabled', { studioModeEnabled: true });
  await other.call('SetCurrentPreviewScene', { sceneName: 'Scene' });
  browser = await launchChromium();
});

after(async () => {
  clearInterval(storm);
  other?.disconnect();
  await browser?.close();
  await running?.stop();
});

test(`${TRIES} tries with real OBS: the focus stays on the control and nothing is taken`, { skip, timeout: 300_000 }, async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  page.errors = [];
  page.on('pageerror', (error) => page.errors.push(error.message));
  await page.goto(`${running.companion.baseUrl}/panel/`);
  await page.waitForFunction(
    () =>
      document.body.dataset.status === 'connected' &&
      window.nuvraApp.ctx?.state.preview === 'Scene' &&
      window.nuvraApp.ctx.state.audioInputs.length === 2 &&
      document.querySelector('#sel-transition').options.length > 1,
    null,
    { timeout: WAIT_MS },
  );
  await countTakes(page);
  let round = 0;
  storm = setInterval(() => {
    round += 1;
    const change =
      round % 2
        ? other.call('SetInputMute', { inputName: 'Other Mic', inputMuted: round % 4 === 1 })
        : other.call(round % 4 ? 'CreateScene' : 'RemoveScene', { sceneName: 'Nuvra Flash' });
    change.catch(() => {});
  }, STORM_MS);
  try {
    const misses = await keyboardTries(page, { tries: TRIES, waitMs: WAIT_MS });
    assert.deepEqual(misses, []);
    assert.equal(await takesSent(page), 0, 'no take');
    assert.deepEqual(page.errors, []);
  } finally {
    clearInterval(storm);
    await page.close();
  }
});
