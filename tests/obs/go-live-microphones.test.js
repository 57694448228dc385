// The check before going live against real OBS headless, through the
// companion, on a scene collection written for it: OBS's global Mic/Aux
// device muted, and a muted microphone inside a nested scene and one inside
// a group. Each is a row of its own in the panel's Go Live dialog.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import WebSocket from 'ws';
import { ObsClient } from '../../web/packages/obs-control/src/index.js';
import { startObsBehindCompanion } from '../support/obs-behind-companion.js';
import { collectionItem, collectionMic, collectionScene, loadCollection } from '../support/obs-collection.js';
import { obsInstalled } from '../support/obs.js';
import { saveScreenshot } from '../support/page-checks.js';
import { launchChromium } from '../support/static-web.js';

const skip = obsInstalled() ? false : 'OBS Studio and Xvfb are not installed';
const WAIT_MS = 20000;

let running;
let browser;
let other;
let panel;

before(async () => {
  if (skip) return;
  running = await startObsBehindCompanion();
  other = new ObsClient({ WebSocket, requestTimeoutMs: WAIT_MS });
  await other.connect(running.obs.url, running.password);
  await loadCollection(other, running.obs.configDir, {
    name: 'Microphones',
    scenes: [
      collectionScene('Mic Desk', [collectionItem('Mic Nested', 1), collectionItem('Mic Group', 2), collectionItem('Hidden Nest', 3, { visible: false })]),
      collectionScene('Mic Nested', [collectionItem('Nested Mic', 1), collectionItem('Mic Desk', 2)]),
      collectionScene('Hidden Nest', [collectionItem('Unheard Mic', 1)]),
    ],
    sources: [collectionMic('Nested Mic', { muted: true }), collectionMic('Group Mic', { muted: true }), collectionMic('Unheard Mic', { muted: true })],
    groups: [collectionScene('Mic Group', [collectionItem('Group Mic', 1)], 'group')],
    globalMics: [collectionMic('Mic/Aux', { muted: true })],
  });
  await other.call('SetStreamServiceSettings', { streamServiceType: 'rtmp_custom', streamServiceSettings: { server: 'rtmp://127.0.0.1:9/live', key: 'test' } });

  browser = await launchChromium();
  panel = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await panel.goto(`${running.companion.baseUrl}/panel/?theme=standard`);
  await panel.waitForFunction(() => document.body.dataset.status === 'connected' && window.nuvraApp?.ctx?.state.program === 'Mic Desk', null, { timeout: WAIT_MS });
});

after(async () => {
  other?.disconnect();
  await browser?.close();
  await running?.stop();
});

/** The microphone rows of the Go Live dialog, as "name: status text"; the dialog is cancelled again. */
async function microphoneRows() {
  await panel.click('#btn-live');
  await panel.waitForSelector('#dlg-golive[open]', { timeout: WAIT_MS });
  const rows = await panel.$$eval('.golive-check[data-check="microphone"]', (els) => els.map((el) => `${el.dataset.name ?? '-'}: ${el.dataset.status} ${el.lastChild.textContent}`));
  await saveScreenshot(panel, 'golive-real-obs-microphones-1280-standard');
  await panel.click('#btn-golive-cancel');
  return rows;
}

test('OBS holds the written collection: a global Mic/Aux, a nested scene and a group', { skip }, async () => {
  assert.equal((await other.call('GetSpecialInputs')).mic1, 'Mic/Aux');
  assert.equal((await other.call('GetInputMute', { inputName: 'Mic/Aux' })).inputMuted, true);
  const { sceneItems } = await other.call('GetGroupSceneItemList', { sceneName: 'Mic Group' });
  assert.deepEqual(sceneItems.map((item) => item.sourceName), ['Group Mic']);
});

test('a muted global Mic/Aux and muted microphones in a nested scene and a group each get their row; a hidden scene’s microphone is not heard', { skip }, async () => {
  // The scene's items top first (the file lists them from the bottom), then the global device.
  assert.deepEqual(await microphoneRows(), [
    'Group Mic: fail Group Mic is muted.',
    'Nested Mic: fail Nested Mic is muted.',
    'Mic/Aux: fail Mic/Aux is muted.',
  ]);
});

test('unmuted in OBS, the global Mic/Aux alone is no longer "No microphone in this scene"', { skip }, async () => {
  for (const inputName of ['Nested Mic', 'Group Mic']) await other.call('RemoveInput', { inputName });
  await other.call('SetInputMute', { inputName: 'Mic/Aux', inputMuted: false });
  await panel.waitForFunction(() => window.nuvraApp.ctx.state.inputs.get('Mic/Aux')?.muted === false && !window.nuvraApp.ctx.state.inputs.has('Group Mic'), null, { timeout: WAIT_MS });
  const rows = await microphoneRows();
  assert.equal(rows.length, 1);
  assert.match(rows[0], /^Mic\/Aux: (pass|warn) Mic\/Aux /);
});
