// The panel and the phone remote against real OBS headless, through the
// companion: a second client, straight to OBS, changes the programme, an
// item's visibility, a mute and studio mode, and both pages show each
// change from OBS's events alone, without reading the lists again.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import WebSocket from 'ws';
import { ObsClient } from '../../web/packages/obs-control/src/index.js';
import { startObsBehindCompanion } from '../support/obs-behind-companion.js';
import { obsInstalled } from '../support/obs.js';
import { launchChromium } from '../support/static-web.js';

const skip = obsInstalled() ? false : 'OBS Studio and Xvfb are not installed';
const WAIT_MS = 20000;
// Reads of what the state holds: after the first load, events must carry every change.
const STATE_READS = ['GetSceneList', 'GetStudioModeEnabled', 'GetSceneItemList', 'GetInputList', 'GetInputMute', 'GetInputVolume'];

let running;
let browser;
let other;
let panel;
let phone;

/** A page of the companion's that records the state reads it sends once `counting` is on. */
async function openPage(context, path, ready) {
  const page = await context.newPage();
  page.stateReads = [];
  page.counting = false;
  page.on('websocket', (socket) =>
    socket.on('framesent', ({ payload }) => {
      const message = JSON.parse(String(payload));
      if (page.counting && message.op === 6 && STATE_READS.includes(message.d.requestType)) page.stateReads.push(message.d.requestType);
    }),
  );
  await page.goto(`${running.companion.baseUrl}${path}`);
  await page.waitForFunction(ready, null, { timeout: WAIT_MS });
  return page;
}

before(async () => {
  if (skip) return;
  running = await startObsBehindCompanion();
  other = new ObsClient({ WebSocket });
  await other.connect(running.obs.url, running.password);
  for (const sceneName of ['Nuvra One', 'Nuvra Two']) await other.call('CreateScene', { sceneName });
  await other.call('CreateInput', { sceneName: 'Nuvra One', inputName: 'Nuvra Clip', inputKind: 'ffmpeg_source', inputSettings: {} });
  await other.call('SetCurrentProgramScene', { sceneName: 'Nuvra One' });

  browser = await launchChromium();
  panel = await openPage(await browser.newContext({ viewport: { width: 1280, height: 900 } }), '/panel/', () =>
    document.querySelector('#source-list [data-source="Nuvra Clip"]') && document.querySelector('#mixer .strip[data-input="Nuvra Clip"]'),
  );
  phone = await openPage(await browser.newContext({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true }), '/panel/mobile.html', () =>
    document.querySelector('#m-mics .mic') && !document.querySelector('#remote').hidden,
  );
  panel.counting = true;
  phone.counting = true;
});

after(async () => {
  other?.disconnect();
  await browser?.close();
  await running?.stop();
});

const until = (page, fn, arg) => page.waitForFunction(fn, arg, { timeout: WAIT_MS });

test('changes made elsewhere reach the panel and the phone from OBS events alone', { skip }, async () => {
  await other.call('SetCurrentProgramScene', { sceneName: 'Nuvra Two' });
  await until(panel, () => document.querySelector('#scenes .is-program')?.dataset.scene === 'Nuvra Two');
  await until(phone, () => document.querySelector('#m-scenes .is-program')?.dataset.scene === 'Nuvra Two');

  await other.call('SetCurrentProgramScene', { sceneName: 'Nuvra One' });
  await until(panel, () => document.querySelector('#scenes .is-program')?.dataset.scene === 'Nuvra One');
  const { sceneItemId } = await other.call('GetSceneItemId', { sceneName: 'Nuvra One', sourceName: 'Nuvra Clip' });
  await other.call('SetSceneItemEnabled', { sceneName: 'Nuvra One', sceneItemId, sceneItemEnabled: false });
  await until(panel, () => document.querySelector('[data-source="Nuvra Clip"] button[aria-pressed]')?.getAttribute('aria-pressed') === 'false');

  await other.call('SetInputMute', { inputName: 'Nuvra Clip', inputMuted: true });
  await until(panel, () => document.querySelector('.strip[data-input="Nuvra Clip"] button')?.getAttribute('aria-pressed') === 'true');
  await until(phone, () => [...document.querySelectorAll('#m-mics .mic')].some((mic) => mic.textContent.includes('Nuvra Clip') && mic.querySelector('button.muted')));

  await other.call('SetStudioModeEnabled', { studioModeEnabled: true });
  await until(panel, () => document.querySelector('#chk-studio').checked && !document.querySelector('#btn-auto').disabled);
  await until(phone, () => !document.querySelector('#m-trans').hidden);

  assert.deepEqual(panel.stateReads, [], 'the panel read no list again');
  assert.deepEqual(phone.stateReads, [], 'the phone read no list again');
});

test('a T-bar let go half-way holds the take in OBS and on the panel, and AUTO finishes it, which can be undone', { skip }, async () => {
  await other.call('SetCurrentSceneTransition', { transitionName: 'Fade' });
  await other.call('SetCurrentPreviewScene', { sceneName: 'Nuvra Two' });
  await until(panel, () => document.querySelector('#scenes .is-preview')?.dataset.scene === 'Nuvra Two' && document.querySelector('#sel-transition').value === 'Fade');
  await panel.evaluate(() => {
    const bar = document.querySelector('#tbar');
    bar.value = '50';
    bar.dispatchEvent(new Event('input', { bubbles: true }));
    bar.dispatchEvent(new Event('change', { bubbles: true }));
  });
  const scenes = async () => [(await other.call('GetCurrentProgramScene')).currentProgramSceneName, (await other.call('GetCurrentPreviewScene')).currentPreviewSceneName];
  const deadline = Date.now() + WAIT_MS;
  while ((await scenes())[0] !== 'Nuvra Two' && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 100));
  assert.deepEqual(await scenes(), ['Nuvra Two', 'Nuvra Two'], 'OBS holds the take');
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.equal(await panel.inputValue('#tbar'), '50', 'the bar stays where it was let go');

  await panel.click('#btn-auto');
  await until(panel, () => document.querySelector('#tbar').value === '0');
  const finished = Date.now() + WAIT_MS;
  while ((await scenes())[1] === 'Nuvra Two' && Date.now() < finished) await new Promise((resolve) => setTimeout(resolve, 100));
  assert.deepEqual(await scenes(), ['Nuvra Two', 'Nuvra One'], 'the take is finished');
  await until(panel, () => !document.querySelector('#btn-undo-take').hidden && document.querySelector('#btn-undo-take').title.includes('“Nuvra One”'));
  await panel.click('#btn-undo-take');
  const undone = Date.now() + WAIT_MS;
  while ((await scenes())[0] !== 'Nuvra One' && Date.now() < undone) await new Promise((resolve) => setTimeout(resolve, 100));
  assert.equal((await scenes())[0], 'Nuvra One', 'the undo put the old programme back');
});
