// A scene collection switched by a second client while the panel is open,
// against real OBS headless through the companion: obs-websocket warns that
// a request made while OBS changes collection may crash OBS, so the panel
// sends none from each `CurrentSceneCollectionChanging` to its
// `CurrentSceneCollectionChanged`; after 20 switches OBS still runs and the
// panel shows the last collection's scenes. The switches are paced by the
// panel: one begun the moment the last ended would meet the reads that every
// client sends on a change's end, which OBS 29 does not survive either.
// A profile switch holds the requests the same way, and the Destinations
// tab shows each profile's own stream destination.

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
  while ((await other.call('GetSceneCollectionList')).currentSceneCollectionName !== 'Second') await new Promise((resolve) => setTimeout(resolve, 50));
  await other.call('CreateScene', { sceneName: 'Second Desk' });
  browser = await launchChromium();
});

after(async () => {
  other?.disconnect();
  await browser?.close();
  await running?.stop();
});

/**
 * Counts, from the page's own view of each change (from the event it
 * received to the one that ends it), the changes and the requests the page
 * sent during them.
 * @param {import('playwright-core').Page} page
 * @param {string} change the events' stem: 'CurrentSceneCollection' or 'CurrentProfile'
 */
function watchChanges(page, change) {
  const seen = { changing: false, changes: 0, sentDuringChanges: /** @type {string[]} */ ([]) };
  page.on('websocket', (socket) => {
    socket.on('framereceived', ({ payload }) => {
      const message = JSON.parse(String(payload));
      if (message.op !== 5) return;
      if (message.d.eventType === `${change}Changing`) {
        seen.changing = true;
        seen.changes += 1;
      }
      if (message.d.eventType === `${change}Changed`) seen.changing = false;
    });
    socket.on('framesent', ({ payload }) => {
      const message = JSON.parse(String(payload));
      if (seen.changing && (message.op === 6 || message.op === 8)) seen.sentDuringChanges.push(message.d.requestType ?? 'RequestBatch');
    });
  });
  return seen;
}

/** OBS's scene names, sorted. */
async function obsScenes() {
  const { scenes } = await other.call('GetSceneList');
  return scenes.map((scene) => scene.sceneName).sort();
}

test('collection switches by another client: the panel asks OBS nothing during each change; after 20 OBS runs and the panel shows the last collection', { skip }, async () => {
  const { sceneCollections, currentSceneCollectionName } = await other.call('GetSceneCollectionList');
  assert.equal(currentSceneCollectionName, 'Second');
  const first = sceneCollections.find((name) => name !== 'Second');

  const page = await (await browser.newContext({ viewport: { width: 1280, height: 900 } })).newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  const seen = watchChanges(page, 'CurrentSceneCollection');
  await page.goto(`${running.companion.baseUrl}/panel/`);
  await page.waitForFunction(() => document.querySelector('#scenes .scene-tile[data-scene="Second Desk"]'), null, { timeout: WAIT_MS });

  const tilesAre = (names) =>
    page.waitForFunction(
      (want) => [...document.querySelectorAll('#scenes .scene-tile')].map((tile) => tile.dataset.scene).sort().join('|') === want.join('|'),
      names,
      { timeout: WAIT_MS },
    );
  // Back and forth, ending on Second. The page learns of each change a moment
  // after the network has it, so the switches wait for the panel to show each
  // collection: otherwise a read the page sends on one change's end would be
  // counted in the next change, which the page had not yet heard of.
  for (let i = 0; i < SWITCHES; i += 1) {
    await other.call('SetCurrentSceneCollection', { sceneCollectionName: i % 2 === 0 ? first : 'Second' });
    await tilesAre(await obsScenes());
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  assert.equal(seen.changes, SWITCHES, 'the page heard every change');
  assert.deepEqual(seen.sentDuringChanges, [], 'no request while OBS changed collection');

  assert.equal((await other.call('GetSceneCollectionList')).currentSceneCollectionName, 'Second');
  assert.doesNotThrow(() => process.kill(running.obs.pid, 0), 'OBS is still running');
  const shown = await obsScenes();
  assert.ok(shown.includes('Second Desk') && !shown.includes('First Desk'));
  await tilesAre(shown);
  assert.equal(await page.evaluate(() => document.body.dataset.status), 'connected');
  assert.deepEqual(errors, []);
  await page.context().close();
});

test('profile switches by another client: the panel asks OBS nothing during each change, and shows each profile’s stream destination', { skip }, async () => {
  const { currentProfileName: first } = await other.call('GetProfileList');
  const servers = { [first]: 'rtmp://127.0.0.1:9/first', 'Second Profile': 'rtmp://127.0.0.1:9/second' };
  await other.call('SetStreamServiceSettings', { streamServiceType: 'rtmp_custom', streamServiceSettings: { server: servers[first], key: 'one' } });
  // OBS switches to a profile as it creates it; OBS 32 answers before it has.
  await other.call('CreateProfile', { profileName: 'Second Profile' });
  while ((await other.call('GetProfileList')).currentProfileName !== 'Second Profile') await new Promise((resolve) => setTimeout(resolve, 50));
  await other.call('SetStreamServiceSettings', { streamServiceType: 'rtmp_custom', streamServiceSettings: { server: servers['Second Profile'], key: 'two' } });

  const page = await (await browser.newContext({ viewport: { width: 1280, height: 900 } })).newPage();
  const seen = watchChanges(page, 'CurrentProfile');
  await page.goto(`${running.companion.baseUrl}/panel/`);
  await page.waitForFunction(() => document.body.dataset.status === 'connected' && window.nuvraApp?.ctx?.state.loaded, null, { timeout: WAIT_MS });
  await page.click('#tabs [data-tab="destinations"]');
  for (let i = 0; i < 6; i += 1) {
    const profile = i % 2 === 0 ? first : 'Second Profile';
    await other.call('SetCurrentProfile', { profileName: profile });
    await page.waitForFunction((server) => document.querySelector('#dest-current')?.textContent.includes(server), servers[profile], { timeout: WAIT_MS });
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  assert.equal(seen.changes, 6);
  assert.deepEqual(seen.sentDuringChanges, [], 'no request while OBS changed profile');
  assert.doesNotThrow(() => process.kill(running.obs.pid, 0), 'OBS is still running');
  await page.context().close();
});
