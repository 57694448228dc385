// A scene collection switched 20 times by a second client while the panel
// is open, against real OBS headless through the companion: obs-websocket
// warns that a request made while OBS changes collection may crash OBS, so
// the panel sends none from each `CurrentSceneCollectionChanging` to its
// `CurrentSceneCollectionChanged`, OBS keeps running, and the panel ends
// showing the last collection's scenes.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import WebSocket from 'ws';
import { ObsClient } from '../../web/packages/obs-control/src/index.js';
import { startObsBehindCompanion } from '../support/obs-behind-companion.js';
import { obsInstalled } from '../support/obs.js';
import { launchChromium } from '../support/static-web.js';

const skip = obsInstalled() ? false : 'OBS Studio and Xvfb are not installed';
const WAIT_MS = 30000;
const SWITCHES = 20;

let running;
let browser;
let other;

before(async () => {
  if (skip) return;
  running = await startObsBehindCompanion();
  other = new ObsClient({ WebSocket, requestTimeoutMs: WAIT_MS });
  await other.connect(running.obs.url, running.password);
  await other.call('CreateScene', { sceneName: 'First Desk' });
  // OBS switches to a collection as it creates it.
  await other.call('CreateSceneCollection', { sceneCollectionName: 'Second' });
  await other.call('CreateScene', { sceneName: 'Second Desk' });
  browser = await launchChromium();
});

after(async () => {
  other?.disconnect();
  await browser?.close();
  await running?.stop();
});

/** OBS's scene names, sorted. */
async function obsScenes() {
  const { scenes } = await other.call('GetSceneList');
  return scenes.map((scene) => scene.sceneName).sort();
}

test('20 collection switches by another client: the panel asks OBS nothing during each change, OBS keeps running, and the panel shows the last collection', { skip }, async () => {
  const { sceneCollections, currentSceneCollectionName } = await other.call('GetSceneCollectionList');
  assert.equal(currentSceneCollectionName, 'Second');
  const first = sceneCollections.find((name) => name !== 'Second');

  const page = await (await browser.newContext({ viewport: { width: 1280, height: 900 } })).newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  // The page's own view of each change: from the event it received to the one that ends it.
  let changing = false;
  let changes = 0;
  const sentDuringChanges = [];
  page.on('websocket', (socket) => {
    socket.on('framereceived', ({ payload }) => {
      const message = JSON.parse(String(payload));
      if (message.op !== 5) return;
      if (message.d.eventType === 'CurrentSceneCollectionChanging') {
        changing = true;
        changes += 1;
      }
      if (message.d.eventType === 'CurrentSceneCollectionChanged') changing = false;
    });
    socket.on('framesent', ({ payload }) => {
      const message = JSON.parse(String(payload));
      if (changing && (message.op === 6 || message.op === 8)) sentDuringChanges.push(message.d.requestType ?? 'RequestBatch');
    });
  });
  await page.goto(`${running.companion.baseUrl}/panel/`);
  await page.waitForFunction(() => document.querySelector('#scenes .scene-tile[data-scene="Second Desk"]'), null, { timeout: WAIT_MS });

  for (let i = 0; i < SWITCHES; i += 1) {
    // Back and forth, ending on Second.
    await other.call('SetCurrentSceneCollection', { sceneCollectionName: i % 2 === 0 ? first : 'Second' });
  }

  assert.equal((await other.call('GetSceneCollectionList')).currentSceneCollectionName, 'Second');
  assert.doesNotThrow(() => process.kill(running.obs.pid, 0), 'OBS is still running');
  const shown = await obsScenes();
  assert.ok(shown.includes('Second Desk') && !shown.includes('First Desk'));
  await page.waitForFunction(
    (names) => [...document.querySelectorAll('#scenes .scene-tile')].map((tile) => tile.dataset.scene).sort().join('|') === names.join('|'),
    shown,
    { timeout: WAIT_MS },
  );
  assert.equal(await page.evaluate(() => document.body.dataset.status), 'connected');
  assert.equal(changes, SWITCHES, 'the page heard every change');
  assert.deepEqual(sentDuringChanges, [], 'no request while OBS changed collection');
  assert.deepEqual(errors, []);
  await page.context().close();
});
