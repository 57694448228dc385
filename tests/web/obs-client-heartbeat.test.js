// The client's opt-in heartbeat, on a scripted socket with fake timers: the
// silence, probe and dead timeline, a busy link never probed, a late answer
// after death ignored, and disconnect stopping it.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { ObsClient, OpCode } from '../../web/packages/obs-control/src/client.js';
import { connectObs } from '../../web/panel/js/connection.js';
import { scriptedSocketType } from '../support/scripted-socket.js';

const HEARTBEAT = { heartbeatMs: 2000, deadAfterMs: 5000 };

/** A client with the heartbeat, logged in over a scripted socket, recording its closes. */
async function liveClient(options = HEARTBEAT) {
  const Socket = scriptedSocketType();
  const client = new ObsClient({ WebSocket: Socket, ...options });
  const closes = [];
  client.on('ConnectionClosed', (close) => closes.push(close));
  const connecting = client.connect('ws://obs.test:4455');
  Socket.last.logIn();
  await connecting;
  const socket = Socket.last;
  socket.sent.length = 0;
  return { client, socket, Socket, closes };
}

const DEAD = { code: 1006, reason: 'OBS stopped answering', wasIdentified: true };

describe('heartbeat', () => {
  test('silence for heartbeatMs sends GetVersion; silence up to deadAfterMs ends the link as lost', async (t) => {
    t.mock.timers.enable({ apis: ['setTimeout'] });
    const { client, socket, closes } = await liveClient();
    const waiting = client.call('GetSceneList');
    socket.sent.length = 0;

    t.mock.timers.tick(1999);
    assert.deepEqual(socket.requests, []);
    t.mock.timers.tick(1);
    assert.deepEqual(socket.requests, [['GetVersion', 'r2']]);

    t.mock.timers.tick(2999);
    assert.equal(client.connected, true);
    assert.deepEqual(closes, []);
    t.mock.timers.tick(1);
    assert.deepEqual(closes, [DEAD]);
    assert.equal(client.connected, false);
    assert.deepEqual(socket.closeCodes, [1000]);
    await assert.rejects(waiting, { message: 'Connection closed' });

    // Dead means quiet: no more probes on the abandoned socket.
    t.mock.timers.tick(60000);
    assert.deepEqual(socket.requests, [['GetVersion', 'r2']]);
  });

  test('an answered probe keeps the link; the next probe comes heartbeatMs after the answer', async (t) => {
    t.mock.timers.enable({ apis: ['setTimeout'] });
    const { client, socket, closes } = await liveClient();
    t.mock.timers.tick(2000);
    t.mock.timers.tick(100);
    socket.answer('r1');
    t.mock.timers.tick(1999);
    assert.deepEqual(socket.requests, [['GetVersion', 'r1']]);
    t.mock.timers.tick(1);
    assert.deepEqual(socket.requests, [['GetVersion', 'r1'], ['GetVersion', 'r2']]);
    socket.answer('r2');

    // An idle minute whose probes OBS answers at once: one probe per 2 s, the most an idle link costs.
    socket.sent.length = 0;
    for (let ms = 0; ms < 60000; ms += 10) {
      t.mock.timers.tick(10);
      const [, unanswered] = socket.requests.at(-1) ?? [];
      if (unanswered && !socket.answered?.has(unanswered)) {
        (socket.answered ??= new Set()).add(unanswered);
        socket.answer(unanswered);
      }
    }
    assert.equal(socket.requests.length, 30);
    assert.equal(client.connected, true);
    assert.deepEqual(closes, []);
  });

  test('any frame is life: a busy link is never probed', async (t) => {
    t.mock.timers.enable({ apis: ['setTimeout'] });
    const { client, socket, closes } = await liveClient();
    // Events, text that is not JSON, an unknown op code and the answer to a
    // request of the caller's own, each just inside the heartbeat.
    const frames = [
      () => socket.event('InputVolumeMeters'),
      () => socket.deliverText('not json'),
      () => socket.deliver(42, {}),
      () => {
        client.call('GetStats');
        socket.answer(socket.requests.at(-1)[1], { requestType: 'GetStats' });
      },
    ];
    for (let i = 0; i < 40; i++) {
      t.mock.timers.tick(1999);
      frames[i % frames.length]();
    }
    assert.ok(socket.requests.every(([type]) => type === 'GetStats'), JSON.stringify(socket.requests));
    assert.equal(client.connected, true);
    assert.deepEqual(closes, []);
  });

  test('whatever the dead socket reports later is ignored, and the client connects afresh', async (t) => {
    t.mock.timers.enable({ apis: ['setTimeout'] });
    const { client, socket: dead, Socket, closes } = await liveClient();
    const seen = [];
    client.on('*', ({ eventType }) => seen.push(eventType));
    t.mock.timers.tick(2000);
    t.mock.timers.tick(3000);
    assert.deepEqual(seen, ['ConnectionClosed']);

    dead.answer('r1');
    dead.event('CurrentProgramSceneChanged');
    dead.deliver(OpCode.Identified, { negotiatedRpcVersion: 1 });
    dead.onclose({ code: 1006, reason: '' });
    assert.deepEqual(seen, ['ConnectionClosed']);
    assert.equal(client.connected, false);
    assert.deepEqual(closes, [DEAD]);

    const reconnecting = client.connect('ws://obs.test:4455');
    const fresh = Socket.last;
    fresh.logIn();
    await reconnecting;
    dead.answer('r1');
    assert.equal(client.connected, true);
    t.mock.timers.tick(2000);
    assert.deepEqual(fresh.requests, [['GetVersion', 'r2']]);
  });

  test('disconnect stops the heartbeat, and a new login starts it again', async (t) => {
    t.mock.timers.enable({ apis: ['setTimeout'] });
    const { client, socket, Socket, closes } = await liveClient();
    t.mock.timers.tick(2000);
    client.disconnect();
    socket.onclose({ code: 1000, reason: '' });
    t.mock.timers.tick(60000);
    assert.deepEqual(socket.requests, [['GetVersion', 'r1']]);
    assert.deepEqual(closes, [{ code: 1000, reason: 'Connection closed (1000)', wasIdentified: false }]);

    // No probe while logging in: requests need Identified.
    const connecting = client.connect('ws://obs.test:4455');
    const next = Socket.last;
    next.onopen({});
    t.mock.timers.tick(60000);
    assert.deepEqual(next.sent, []);
    next.deliver(OpCode.Hello, { obsWebSocketVersion: '5.1.0', rpcVersion: 1 });
    next.deliver(OpCode.Identified, { negotiatedRpcVersion: 1 });
    await connecting;
    t.mock.timers.tick(2000);
    assert.deepEqual(next.requests, [['GetVersion', 'r2']]);
  });

  test('is off unless asked for, and the default dead limit is twice the heartbeat', async (t) => {
    t.mock.timers.enable({ apis: ['setTimeout'] });
    for (const options of [{}, { heartbeatMs: 0 }, { heartbeatMs: null }]) {
      const { socket, closes } = await liveClient(options);
      t.mock.timers.tick(600000);
      assert.deepEqual([socket.sent, closes], [[], []], JSON.stringify(options));
    }
    const { closes } = await liveClient({ heartbeatMs: 1000 });
    t.mock.timers.tick(1000);
    t.mock.timers.tick(999);
    assert.deepEqual(closes, []);
    t.mock.timers.tick(1);
    assert.deepEqual(closes, [DEAD]);
  });

  test('refuses a heartbeat that is no positive number or a dead limit not beyond it', () => {
    const cases = [
      [{ heartbeatMs: -1 }, /heartbeatMs must be a positive number of milliseconds/],
      [{ heartbeatMs: Number.NaN }, /heartbeatMs must be/],
      [{ heartbeatMs: Infinity }, /heartbeatMs must be/],
      [{ heartbeatMs: '2000' }, /heartbeatMs must be/],
      [{ heartbeatMs: 2000, deadAfterMs: 2000 }, /deadAfterMs must be longer than heartbeatMs \(2000\)/],
      [{ heartbeatMs: 2000, deadAfterMs: 0 }, /deadAfterMs must be longer/],
      [{ heartbeatMs: 2000, deadAfterMs: Number.NaN }, /deadAfterMs must be longer/],
    ];
    for (const [options, message] of cases) {
      assert.throws(() => new ObsClient({ WebSocket: class {}, ...options }), { name: 'RangeError', message }, JSON.stringify(options));
    }
  });
});

describe('connectObs with a heartbeat', () => {
  test('a link that stops answering reports reconnecting, and the reconnect schedule runs as after any drop', async (t) => {
    t.mock.timers.enable({ apis: ['setTimeout'] });
    const Socket = scriptedSocketType();
    const statuses = [];
    const connecting = connectObs(
      { host: '127.0.0.1', port: 8088, path: '/obs' },
      { WebSocket: Socket, heartbeat: HEARTBEAT, onStatus: (status) => statuses.push(status) },
    );
    Socket.last.logIn();
    const { client } = await connecting;
    t.mock.timers.tick(2000);
    t.mock.timers.tick(3000);
    assert.deepEqual(statuses, ['connecting', 'connected', 'reconnecting']);
    assert.equal(Socket.made.length, 1);
    t.mock.timers.tick(1500);
    assert.equal(Socket.made.length, 2);
    Socket.last.logIn();
    await new Promise((resolve) => setImmediate(resolve));
    assert.deepEqual(statuses, ['connecting', 'connected', 'reconnecting', 'connected']);
    client.stopReconnecting();
    client.disconnect();
  });

  test('without the option the client has no heartbeat', async (t) => {
    t.mock.timers.enable({ apis: ['setTimeout'] });
    const Socket = scriptedSocketType();
    const connecting = connectObs({}, { WebSocket: Socket });
    Socket.last.logIn();
    const { client } = await connecting;
    t.mock.timers.tick(60000);
    assert.deepEqual(Socket.last.requests, []);
    assert.equal(client.connected, true);
    client.stopReconnecting();
    client.disconnect();
  });
});
