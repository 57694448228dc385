// The panel's transition menu against real OBS headless, through the
// companion. OBS tells of no transition added, removed or renamed, so the
// menu reads OBS's list as it opens, at most once every 5 s; a transition
// that arrives with a scene collection reaches the menu.
//
// obs-websocket offers no way to add a transition (CreateInput refuses a
// transition kind with 605, CreateSourceFilter with 607): OBS adds one only
// from its own window, or with a scene collection that holds it.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import WebSocket from 'ws';
import { ObsClient } from '../../web/packages/obs-control/src/index.js';
import { startObsBehindCompanion } from '../support/obs-behind-companion.js';
import { collectionScene, loadCollection } from '../support/obs-collection.js';
import { obsInstalled } from '../support/obs.js';
import { launchChromium } from '../support/static-web.js';

const skip = obsInstalled() ? false : 'OBS Studio and Xvfb are not installed';
const WAIT_MS = 20000;

let running;
let browser;
let other;
let panel;
const listReads = [];

before(async () => {
  if (skip) return;
  running = await startObsBehindCompanion();
  other = new ObsClient({ WebSocket, requestTimeoutMs: WAIT_MS });
  await other.connect(running.obs.url, running.password);
  browser = await launchChromium();
  panel = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  panel.on('websocket', (socket) =>
    socket.on('framesent', ({ payload }) => {
      const message = JSON.parse(String(payload));
      if (message.op === 6 && message.d.requestType === 'GetSceneTransitionList') listReads.push(Date.now());
    }),
  );
  await panel.goto(`${running.companion.baseUrl}/panel/`);
  await panel.waitForFunction(() => document.body.dataset.status === 'connected' && window.nuvraApp?.ctx?.state.loaded, null, { timeout: WAIT_MS });
});

after(async () => {
  other?.disconnect();
  await browser?.close();
  await running?.stop();
});

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const leaveMenu = () => panel.evaluate(() => document.querySelector('#sel-transition').blur());

test('opening the menu reads the transition list, at most once every 5 s', { skip }, async () => {
  await sleep(5000);
  listReads.length = 0;
  await panel.focus('#sel-transition');
  await panel.click('#sel-transition');
  await panel.keyboard.press('Escape');
  await leaveMenu();
  await panel.focus('#sel-transition');
  await sleep(500);
  assert.equal(listReads.length, 1, 'focus, click and focus again within 5 s: one read');
  await sleep(5000);
  await leaveMenu();
  await panel.focus('#sel-transition');
  await sleep(500);
  assert.equal(listReads.length, 2, 'once 5 s have passed, the next opening reads again');
});

test('a transition that comes with a scene collection is in the menu', { skip }, async () => {
  await loadCollection(other, running.obs.configDir, {
    name: 'Transitions',
    scenes: [collectionScene('Swipe Desk', [])],
    transitions: [{ name: 'Swipe', id: 'swipe_transition' }],
  });
  const { transitions } = await other.call('GetSceneTransitionList');
  assert.ok(transitions.some((transition) => transition.transitionName === 'Swipe'), 'OBS holds the transition');
  await other.call('SetCurrentSceneTransition', { transitionName: 'Swipe' });
  await panel.waitForFunction(
    () => [...document.querySelectorAll('#sel-transition option')].some((option) => option.value === 'Swipe') && document.querySelector('#sel-transition').value === 'Swipe',
    null,
    { timeout: WAIT_MS },
  );
});
