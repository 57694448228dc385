// The panel's connection module against the real thing: the companion as a
// process, relaying to real OBS headless. OBS quits and comes back on the
// same port, and the module finds its way back by itself.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import WebSocket from 'ws';
import { connectObs, resolveConnection } from '../../web/panel/js/connection.js';
import { startCompanion } from '../support/companion.js';
import { obsInstalled, startObs } from '../support/obs.js';
import { OBS } from '../support/obs-versions.js';

const skip = obsInstalled() ? false : 'OBS Studio and Xvfb are not installed';
// OBS needs a few seconds to start and the attempts back off to 10 s apart.
const BACK_TIMEOUT_MS = 90000;

let obs;
let companion;
const realFetch = globalThis.fetch;

before(async () => {
  if (skip) return;
  obs = await startObs();
  companion = await startCompanion({ args: ['--obs-port', String(obs.port)] });
  // The module asks the page's own origin; here that origin is the companion.
  globalThis.fetch = (path, init) => realFetch(new URL(path, companion.baseUrl), init);
});

after(async () => {
  globalThis.fetch = realFetch;
  await companion?.stop();
  await obs?.stop();
});

/** `promise`, or a failure naming `what` after `ms`. */
function within(ms, what, promise) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

test('connects through the relay, and reconnects when OBS quits and comes back', { skip, timeout: 4 * BACK_TIMEOUT_MS }, async () => {
  const record = await resolveConnection();
  // The companion prepared settings of its own throw-away folder, not this OBS's: the relay only
  // carries bytes, so the login uses the password this OBS was started with.
  const { password: _prepared, ...where } = record;
  assert.deepEqual(where, { host: '127.0.0.1', port: companion.port, path: '/obs', source: 'companion' });

  const statuses = [];
  const { client, studio, demo } = await connectObs(
    { ...record, password: obs.password },
    { WebSocket, onStatus: (status) => statuses.push(status) },
  );
  try {
    assert.equal(demo, false);
    assert.deepEqual(statuses, ['connecting', 'connected']);
    const { obsVersion } = await client.call('GetVersion');
    assert.match(obsVersion, OBS.version);
    const scenesBefore = await studio.scenes();
    assert.ok(scenesBefore.scenes.length > 0);

    let identified = 0;
    client.on('Identified', () => identified++);
    const closed = client.once('ConnectionClosed');
    const back = client.once('Identified');
    const { port, password } = obs;
    await obs.stop();
    obs = undefined;
    assert.equal((await within(10000, 'the drop', closed)).wasIdentified, true);
    assert.deepEqual(statuses, ['connecting', 'connected', 'reconnecting']);
    await assert.rejects(client.call('GetVersion'), { message: 'Not connected to OBS' });

    // Let one attempt meet the relay with no OBS behind it before OBS comes back.
    const missed = new Promise((resolve) => {
      const remove = client.on('ConnectionClosed', ({ wasIdentified }) => {
        if (wasIdentified) return;
        remove();
        resolve();
      });
    });
    await within(10000, 'a failed attempt', missed);
    assert.equal(client.connected, false);
    obs = await startObs({ port, password });
    await within(BACK_TIMEOUT_MS, 'Identified after OBS came back', back);
    // `connected` follows the login within the same turn of the event loop.
    await new Promise((resolve) => setImmediate(resolve));
    assert.equal(identified, 1);
    assert.deepEqual(statuses, ['connecting', 'connected', 'reconnecting', 'connected']);
    assert.equal(client.connected, true);
    assert.deepEqual((await studio.scenes()).scenes, scenesBefore.scenes);
  } finally {
    client.stopReconnecting();
    client.disconnect();
  }
});
