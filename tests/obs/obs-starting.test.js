// A studio state that meets OBS the moment its WebSocket server says Hello,
// as a panel does when it was open while OBS started: OBS 30 answers 207
// "not ready" for a moment then, and neither the first load nor the reload
// after a reconnect may give up on it.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import WebSocket from 'ws';
import { ObsClient, ObsStudio, StudioState } from '../../web/packages/obs-control/src/index.js';
import { randomBytes } from 'node:crypto';
import { obsInstalled, startObs } from '../support/obs.js';
import { freePort } from '../support/network.js';

const skip = obsInstalled() ? false : 'OBS Studio and Xvfb are not installed';
const RELOAD_WAIT_MS = 10000;
const POLL_MS = 5;

/**
 * Starts OBS and logs `client` in the moment its server takes connections,
 * well inside the time OBS 30 is not ready, which on a fast machine is
 * only some 20 ms.
 */
async function startAndMeet(client) {
  const port = await freePort();
  const password = randomBytes(12).toString('base64url');
  let failed = null;
  const starting = startObs({ port, password, waitForReady: false }).catch((error) => (failed = error));
  for (;;) {
    if (failed) throw failed;
    try {
      await client.connect(`ws://127.0.0.1:${port}`, password);
      break;
    } catch {
      await new Promise((resolve) => setTimeout(resolve, POLL_MS));
    }
  }
  const obs = await starting;
  if (failed) throw failed;
  return obs;
}

let first;
let second;
let client;
let state;

before(async () => {
  if (skip) return;
  client = new ObsClient({ WebSocket });
  state = new StudioState(new ObsStudio(client));
});

after(async () => {
  state?.destroy();
  client?.disconnect();
  await first?.stop();
  await second?.stop();
});

test('the first load right after OBS says Hello waits for OBS and reads its studio', { skip }, async () => {
  first = await startAndMeet(client);
  await state.load();
  assert.equal(state.loaded, true);
  assert.deepEqual(state.scenes, ['Scene']);
  assert.equal(state.program, 'Scene');

  // Something only this OBS has, for the next test to lose.
  await new ObsStudio(client).createScene('Only On The First');
});

test('the reload after reconnecting to an OBS that just started waits for it too', { skip }, async () => {
  second = await startAndMeet(client);
  // The state reloads by itself at the login; a load of the first OBS may still be finishing.
  const deadline = Date.now() + RELOAD_WAIT_MS;
  while (!(state.loaded && state.scenes.join() === 'Scene') && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  assert.deepEqual([state.loaded, state.scenes], [true, ['Scene']]);
});
