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
import { OBS } from '../support/obs-versions.js';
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

// Whether the panel holds a take part-way on this OBS's T-bar: OBS 29.0 does,
// by a release part-way; 30 cancels every move at once, and 32 has no way out
// of a held drag but that cancel.
const TBAR_HOLDS = { 29: true, 30: false, 32: false }[OBS.name];

/** Moves the panel's T-bar through `values` and lets it go at the last. */
async function dragTBar(page, values) {
  await page.evaluate((steps) => {
    const bar = document.querySelector('#tbar');
    for (const value of steps) {
      bar.value = String(value);
      bar.dispatchEvent(new Event('input', { bubbles: true }));
    }
    bar.dispatchEvent(new Event('change', { bubbles: true }));
  }, values);
}

/** OBS's programme and preview, read straight from OBS; 5.4+ names them in `sceneName`. */
async function obsScenes() {
  const program = await other.call('GetCurrentProgramScene');
  const preview = await other.call('GetCurrentPreviewScene');
  return [program.sceneName ?? program.currentProgramSceneName, preview.sceneName ?? preview.currentPreviewSceneName];
}

async function obsScenesBecome(expected, message) {
  const deadline = Date.now() + WAIT_MS;
  while (JSON.stringify(await obsScenes()) !== JSON.stringify(expected) && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 100));
  assert.deepEqual(await obsScenes(), expected, message);
}

/** Waits until OBS's transition stands about half-way: the panel's let-go has reached OBS. */
async function obsHoldsHalfWay() {
  const deadline = Date.now() + WAIT_MS;
  const cursor = async () => (await other.call('GetCurrentSceneTransitionCursor')).transitionCursor;
  while (Math.abs((await cursor()) - 0.5) > 0.05 && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 50));
  assert.ok(Math.abs((await cursor()) - 0.5) <= 0.05, `OBS holds the take half-way, not at ${await cursor()}`);
}

async function undoBack(page, scene) {
  await until(page, (name) => !document.querySelector('#btn-undo-take').hidden && document.querySelector('#btn-undo-take').title.includes(`“${name}”`), scene);
  await page.click('#btn-undo-take');
  await obsScenesBecome([scene, scene === 'Nuvra One' ? 'Nuvra Two' : 'Nuvra One'], 'the undo put the old programme back');
}

/** Programme "Nuvra One", preview "Nuvra Two", through Fade, on OBS and on the panel. */
async function stageTake() {
  await other.call('SetStudioModeEnabled', { studioModeEnabled: true });
  await until(panel, () => !document.querySelector('#btn-auto').disabled);
  // "Nuvra One" goes on air by a take in studio mode, as a user's would.
  await other.call('SetCurrentSceneTransition', { transitionName: 'Cut' });
  await other.call('SetCurrentProgramScene', { sceneName: 'Nuvra One' });
  await until(panel, () => document.querySelector('#scenes .is-program')?.dataset.scene === 'Nuvra One');
  // OBS may ignore a change of transition while the cut still runs.
  for (const deadline = Date.now() + WAIT_MS; Date.now() < deadline; await new Promise((resolve) => setTimeout(resolve, 100))) {
    await other.call('SetCurrentSceneTransition', { transitionName: 'Fade' });
    if ((await other.call('GetSceneTransitionList')).currentSceneTransitionName === 'Fade') break;
  }
  await other.call('SetCurrentPreviewScene', { sceneName: 'Nuvra Two' });
  await until(panel, () => document.querySelector('#scenes .is-preview')?.dataset.scene === 'Nuvra Two' && document.querySelector('#sel-transition').value === 'Fade');
  await obsScenesBecome(['Nuvra One', 'Nuvra Two']);
}

test(`the T-bar on OBS ${OBS.name}: a drag to the end takes the scene, which can be undone`, { skip }, async () => {
  await stageTake();
  await dragTBar(panel, [20, 45, 70, 90, 100]);
  await obsScenesBecome(['Nuvra Two', 'Nuvra One'], 'a drag to the end took the scene');
  await until(panel, () => document.querySelector('#tbar').value === '0' && document.querySelector('#scenes .is-program')?.dataset.scene === 'Nuvra Two');
  await undoBack(panel, 'Nuvra One');
});

test(`the T-bar on OBS ${OBS.name}: let go half-way, the take is held where OBS can, and AUTO takes the scene`, { skip }, async () => {
  await stageTake();
  await dragTBar(panel, [20, 50]);
  await new Promise((resolve) => setTimeout(resolve, 700));
  const letGo = {
    scenes: await obsScenes(),
    bar: await panel.inputValue('#tbar'),
    note: (await panel.isVisible('.tbar-note')) ? await panel.textContent('.tbar-note') : null,
    label: await panel.textContent('#program-name'),
  };
  await panel.click('#btn-auto');
  await obsScenesBecome(['Nuvra Two', 'Nuvra One'], 'AUTO took the scene');
  if (TBAR_HOLDS) {
    assert.deepEqual(
      letGo,
      { scenes: ['Nuvra Two', 'Nuvra Two'], bar: '50', note: null, label: 'Taking: Nuvra Two (50%)' },
      'OBS held the take, the bar stayed where it was let go, and the programme is labelled as OBS holds it',
    );
  } else {
    assert.deepEqual(letGo.scenes, ['Nuvra One', 'Nuvra Two'], 'OBS took nothing');
    assert.equal(letGo.bar, '0', 'the bar went home');
    assert.match(letGo.note ?? '', /can't hold a take part-way/);
    assert.equal(letGo.label, 'Nuvra One', 'the programme is still the old scene');
  }
  await until(panel, () => document.querySelector('#tbar').value === '0' && document.querySelector('#program-name').textContent === 'Nuvra Two');
  await undoBack(panel, 'Nuvra One');
});

test(`the T-bar on OBS ${OBS.name}: a take held part-way is picked up by a panel opened meanwhile, whose AUTO takes the scene`, { skip: skip || (!TBAR_HOLDS && 'this OBS holds no take on the T-bar') }, async () => {
  await stageTake();
  await dragTBar(panel, [20, 50]);
  await obsScenesBecome(['Nuvra Two', 'Nuvra Two'], 'OBS holds the take');
  await obsHoldsHalfWay();
  const fresh = await openPage(await browser.newContext({ viewport: { width: 1280, height: 900 } }), '/panel/', () =>
    document.querySelector('#scenes .scene-tile') && !document.querySelector('#btn-auto').disabled,
  );
  try {
    // OBS's cursor eases towards the bar's place, so it reads about 50.
    await until(fresh, () => Math.abs(Number(document.querySelector('#tbar').value) - 50) <= 5);
    assert.match(await fresh.textContent('#program-name'), /^Taking: Nuvra Two \((4[5-9]|5[0-5])%\)$/);
    await fresh.click('#btn-auto');
    await obsScenesBecome(['Nuvra Two', 'Nuvra One'], "the new panel's AUTO took the scene");
    await until(fresh, () => document.querySelector('#tbar').value === '0');
    await until(panel, () => document.querySelector('#tbar').value === '0');
  } finally {
    await fresh.context().close();
  }
});

test(`the T-bar on OBS ${OBS.name}: a take held on the panel's T-bar is finished by the phone's AUTO`, { skip: skip || (!TBAR_HOLDS && 'this OBS holds no take on the T-bar') }, async () => {
  await stageTake();
  await until(phone, () => !document.querySelector('#m-trans').hidden);
  await dragTBar(panel, [20, 50]);
  await obsScenesBecome(['Nuvra Two', 'Nuvra Two'], 'OBS holds the take');
  await obsHoldsHalfWay();
  await phone.click('#m-auto');
  await obsScenesBecome(['Nuvra Two', 'Nuvra One'], "the phone's AUTO took the scene");
  await until(panel, () => document.querySelector('#tbar').value === '0');
  await until(phone, () => document.querySelector('#m-scenes .is-program')?.dataset.scene === 'Nuvra Two');
});
