// The relay tells from what real OBS sends whether a caller has logged in:
// one device may keep only 16 relays that have not, and the ones that have
// logged in are not counted among them.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import WebSocket from 'ws';
import { ObsClient } from '../../web/packages/obs-control/src/index.js';
import { startObsBehindCompanion } from '../support/obs-behind-companion.js';
import { obsInstalled } from '../support/obs.js';
import { OBS } from '../support/obs-versions.js';

const skip = obsInstalled() ? false : 'OBS Studio and Xvfb are not installed';

// One device on the LAN, by a loopback address of its own.
const DEVICE = '127.0.0.50';
class FromDevice extends WebSocket {
  constructor(address, protocols) {
    super(address, protocols, { localAddress: DEVICE });
  }
}

/** A relay from the device that never logs in: its status once upgraded (101) or refused. */
function openSilent(url) {
  return new Promise((resolve) => {
    const socket = new FromDevice(url, 'obswebsocket.json');
    socket.on('error', () => {});
    socket.once('open', () => resolve({ socket, status: 101 }));
    socket.once('unexpected-response', (request, response) => {
      request.destroy();
      resolve({ socket, status: response.statusCode });
    });
  });
}

test('a device keeps 16 relays that have not logged in to OBS, besides any number that have', { skip, timeout: 120000 }, async () => {
  const studio = await startObsBehindCompanion();
  const url = `ws://127.0.0.1:${studio.companion.port}/obs`;
  const clients = [];
  const silent = [];
  try {
    for (let i = 0; i < 20; i++) {
      const client = new ObsClient({ WebSocket: FromDevice });
      await client.connect(url, studio.password);
      clients.push(client);
    }
    for (let i = 0; i < 16; i++) silent.push(await openSilent(url));
    assert.deepEqual(silent.map(({ status }) => status), Array(16).fill(101));
    const refused = await openSilent(url);
    assert.equal(refused.status, 429);

    // Every client that logged in still works.
    for (const client of clients) assert.match((await client.call('GetVersion')).obsVersion, OBS.version);
    // A silent one that goes makes room for a client to log in.
    silent.pop().socket.terminate();
    let loggedIn = false;
    for (let tries = 0; tries < 20 && !loggedIn; tries++) {
      await new Promise((resolve) => setTimeout(resolve, 50));
      const client = new ObsClient({ WebSocket: FromDevice });
      loggedIn = await client.connect(url, studio.password).then(() => true, () => false);
      clients.push(client);
    }
    assert.ok(loggedIn);
  } finally {
    for (const client of clients) client.disconnect();
    for (const { socket } of silent) socket.terminate();
    await studio.stop();
  }
});
