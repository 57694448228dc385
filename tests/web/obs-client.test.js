import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { describe, test } from 'node:test';
import { EventSubscription, ObsClient, ObsRequestError, OpCode } from '../../web/packages/obs-control/src/client.js';
import { scriptedSocketType } from '../support/scripted-socket.js';

/** A client logged in over a scripted socket. */
async function connectedClient(options = {}) {
  const Socket = scriptedSocketType();
  const client = new ObsClient({ WebSocket: Socket, ...options });
  const connecting = client.connect('ws://obs.test:4455');
  const socket = Socket.last;
  socket.open();
  socket.hello();
  socket.identified();
  await connecting;
  socket.sent.length = 0;
  return { client, socket, Socket };
}

/** Lets promise continuations run, so a test can observe what is still pending. */
const settledState = (promise) =>
  Promise.race([promise.then(() => 'resolved', () => 'rejected'), new Promise((r) => setImmediate(() => r('pending')))]);

const base64Sha256 = (text) => createHash('sha256').update(text, 'utf8').digest('base64');

describe('login', () => {
  test('answers a Hello with authentication and completes on Identified', async () => {
    const Socket = scriptedSocketType();
    const client = new ObsClient({ WebSocket: Socket });
    const logins = [];
    client.on('Identified', (login) => logins.push(login));
    const connecting = client.connect('ws://127.0.0.1:4455', 'pässwörd');
    const socket = Socket.last;
    assert.deepEqual([socket.url, socket.protocol], ['ws://127.0.0.1:4455', 'obswebsocket.json']);

    socket.open();
    socket.hello({ salt: 'lM1GncleQOaCu9lT1yeUZhFYnqhsLLP1G5lAGo3ixaI=', challenge: '+IxH4CnCiqpX1rM9scsNynZzbOe4KhDeYcTNS3PDaeY=' });
    const expected = base64Sha256(base64Sha256('pässwördlM1GncleQOaCu9lT1yeUZhFYnqhsLLP1G5lAGo3ixaI=') + '+IxH4CnCiqpX1rM9scsNynZzbOe4KhDeYcTNS3PDaeY=');
    assert.deepEqual(socket.sent, [
      { op: 1, d: { rpcVersion: 1, eventSubscriptions: EventSubscription.All, authentication: expected } },
    ]);

    // Between Hello and Identified the client is not yet usable.
    assert.equal(client.connected, false);
    await assert.rejects(client.call('GetVersion'), { message: 'Not connected to OBS' });
    assert.equal(socket.sent.length, 1);

    socket.deliver(OpCode.Identified, { negotiatedRpcVersion: 1 });
    assert.deepEqual(await connecting, { obsWebSocketVersion: '5.1.0', negotiatedRpcVersion: 1 });
    assert.equal(client.connected, true);
    assert.equal(client.obsWebSocketVersion, '5.1.0');
    assert.equal(client.negotiatedRpcVersion, 1);
    assert.deepEqual(logins, [{ obsWebSocketVersion: '5.1.0', negotiatedRpcVersion: 1 }]);
  });

  test('a Hello without authentication gets an Identify without it, whatever the password', async () => {
    const Socket = scriptedSocketType();
    const client = new ObsClient({ WebSocket: Socket });
    const bits = EventSubscription.All | EventSubscription.InputVolumeMeters;
    client.connect('ws://obs.test', 'secret', { eventSubscriptions: bits });
    Socket.last.hello();
    assert.deepEqual(Socket.last.sent, [{ op: 1, d: { rpcVersion: 1, eventSubscriptions: 67583 } }]);
  });

  test('no password answers with the empty password, and 4009 fails the login', async () => {
    const Socket = scriptedSocketType();
    const client = new ObsClient({ WebSocket: Socket });
    const closes = [];
    client.on('ConnectionClosed', (close) => closes.push(close));
    const connecting = client.connect('ws://obs.test');
    Socket.last.hello({ salt: 'salt', challenge: 'challenge' });
    assert.equal(Socket.last.sent[0].d.authentication, base64Sha256(base64Sha256('salt') + 'challenge'));

    Socket.last.closeWith(4009, 'Authentication failed.');
    await assert.rejects(connecting, { message: 'Wrong OBS WebSocket password' });
    assert.deepEqual(closes, [{ code: 4009, reason: 'Wrong OBS WebSocket password', wasIdentified: false }]);
    assert.equal(client.connected, false);
  });

  test('a socket error fails the login with a hint, and the later close does not change it', async () => {
    const Socket = scriptedSocketType();
    const client = new ObsClient({ WebSocket: Socket });
    const seen = [];
    client.on('*', ({ eventType, eventData }) => seen.push([eventType, eventData instanceof Error ? eventData.message : eventData]));
    const connecting = client.connect('ws://192.0.2.1:4455');
    Socket.last.onerror({});
    Socket.last.closeWith(1006, '');
    await assert.rejects(connecting, {
      message: 'Could not connect to OBS at ws://192.0.2.1:4455. Is OBS open with its WebSocket server turned on?',
    });
    assert.deepEqual(seen, [
      ['ConnectionError', 'WebSocket error'],
      ['ConnectionClosed', { code: 1006, reason: 'Lost connection to OBS', wasIdentified: false }],
    ]);
  });

  test('without a socket type, or when it throws, connect fails at once', async () => {
    await assert.rejects(new ObsClient({ WebSocket: null }).connect(), { message: 'No WebSocket implementation available' });

    const malformed = new SyntaxError("Failed to construct 'WebSocket': The URL 'nonsense' is invalid.");
    const client = new ObsClient({
      WebSocket: class {
        constructor() {
          throw malformed;
        }
      },
    });
    await assert.rejects(client.connect('nonsense'), (error) => error === malformed);
    assert.equal(client.connected, false);
    assert.throws(() => client.reidentify(1), { message: 'Not connected to OBS' });
  });

  test('connecting again releases the old socket without disturbing the new one', async () => {
    const { client, socket: old, Socket } = await connectedClient();
    const waitingOnOld = client.call('GetVersion');
    const closes = [];
    client.on('ConnectionClosed', (close) => closes.push(close));

    const reconnecting = client.connect('ws://obs.test:4455');
    assert.deepEqual(old.closeCodes, [1000]);
    const fresh = Socket.last;
    fresh.open();
    // A late frame on the released socket must not log the new connection in.
    old.identified();
    assert.equal(client.connected, false);
    fresh.hello();
    fresh.identified();
    await reconnecting;
    const onFresh = client.call('GetStats');

    old.closeWith(1000, '');
    await assert.rejects(waitingOnOld, { message: 'Connection closed' });
    assert.deepEqual(closes, [{ code: 1000, reason: 'Connection closed (1000)', wasIdentified: false }]);
    assert.equal(client.connected, true);

    // The counter runs on across connections: r1 went out on the old socket.
    assert.deepEqual(fresh.sent.at(-1), { op: 6, d: { requestType: 'GetStats', requestId: 'r2' } });
    fresh.answer('r2', { responseData: { cpuUsage: 1 } });
    assert.deepEqual(await onFresh, { cpuUsage: 1 });
  });
});

describe('requests and batches', () => {
  test('ids run r1, b2, r3 and frames carry exactly what the caller gave', async () => {
    const { client, socket } = await connectedClient();
    const version = client.call('GetVersion');
    const batch = client.callBatch([{ requestType: 'GetSceneList' }, { requestType: 'Sleep', requestData: { sleepMillis: 1 } }]);
    const scene = client.call('SetCurrentProgramScene', { sceneName: 'Live' });
    const halting = client.callBatch([], { haltOnFailure: true, executionType: 2 });

    assert.deepEqual(socket.sent, [
      { op: 6, d: { requestType: 'GetVersion', requestId: 'r1' } },
      {
        op: 8,
        d: {
          requestId: 'b2',
          haltOnFailure: false,
          executionType: 0,
          requests: [{ requestType: 'GetSceneList' }, { requestType: 'Sleep', requestData: { sleepMillis: 1 } }],
        },
      },
      { op: 6, d: { requestType: 'SetCurrentProgramScene', requestId: 'r3', requestData: { sceneName: 'Live' } } },
      { op: 8, d: { requestId: 'b4', haltOnFailure: true, executionType: 2, requests: [] } },
    ]);

    // Answers may come in any order; missing data becomes an empty record or list.
    const failedInside = { requestType: 'Sleep', requestStatus: { result: false, code: 402 } };
    socket.deliver(OpCode.RequestBatchResponse, { requestId: 'b2', results: [failedInside] });
    socket.deliver(OpCode.RequestBatchResponse, { requestId: 'b4' });
    socket.answer('r3', { requestType: 'SetCurrentProgramScene' });
    socket.answer('r1', { responseData: { obsVersion: '29.0.2' } });
    assert.deepEqual(await version, { obsVersion: '29.0.2' });
    assert.deepEqual(await batch, [failedInside]);
    assert.deepEqual(await scene, {});
    assert.deepEqual(await halting, []);
  });

  test('a failure status becomes an ObsRequestError', async () => {
    const { client, socket } = await connectedClient();
    const cases = [
      { comment: 'No source was found by the name of `Nope`.', message: 'SetCurrentProgramScene failed (600): No source was found by the name of `Nope`.' },
      { comment: '', message: 'SetCurrentProgramScene failed (600): no details' },
      { comment: undefined, message: 'SetCurrentProgramScene failed (600): no details' },
    ];
    for (const { comment, message } of cases) {
      const pending = client.call('SetCurrentProgramScene', { sceneName: 'Nope' });
      socket.answer(socket.sent.at(-1).d.requestId, { requestType: 'SetCurrentProgramScene', result: false, code: 600, comment });
      await assert.rejects(pending, (error) => {
        assert.ok(error instanceof ObsRequestError);
        assert.ok(error instanceof Error);
        assert.deepEqual([error.name, error.requestType, error.code, error.message], ['ObsRequestError', 'SetCurrentProgramScene', 600, message]);
        return true;
      });
    }
  });

  test('frames that are not JSON, unknown op codes, unknown ids and byte data', async () => {
    const { client, socket } = await connectedClient();
    const seen = [];
    client.on('*', (event) => seen.push(event.eventType));
    const pending = client.call('GetVersion');
    socket.onmessage({ data: '{not json' });
    socket.onmessage({ data: 'null' });
    socket.deliver(4, { requestId: 'r1' });
    socket.answer('r99');
    assert.equal(await settledState(pending), 'pending');
    assert.deepEqual(seen, []);

    // ws and other non-browser sockets may hand over bytes.
    const frame = JSON.stringify({ op: 7, d: { requestType: 'GetVersion', requestId: 'r1', requestStatus: { result: true, code: 100 }, responseData: { ok: 'ä' } } });
    socket.onmessage({ data: Buffer.from(frame) });
    assert.deepEqual(await pending, { ok: 'ä' });
  });

  test('a send that throws fails its request at once', async () => {
    const { client, socket } = await connectedClient();
    socket.send = () => {
      throw new Error('socket is closing');
    };
    await assert.rejects(client.call('GetVersion'), { message: 'socket is closing' });
  });

  test('requests waiting when the socket closes fail with "Connection closed"', async () => {
    const { client, socket } = await connectedClient();
    const waiting = [client.call('GetVersion'), client.callBatch([{ requestType: 'GetStats' }])];
    socket.closeWith(1006, '');
    for (const request of waiting) await assert.rejects(request, { message: 'Connection closed' });
    assert.equal(client.connected, false);
    await assert.rejects(client.call('GetVersion'), { message: 'Not connected to OBS' });
  });
});

describe('time-outs', () => {
  test('a request or batch without an answer fails after requestTimeoutMs and a late answer is dropped', async (t) => {
    t.mock.timers.enable({ apis: ['setTimeout'] });
    const { client, socket } = await connectedClient({ requestTimeoutMs: 500 });
    const request = client.call('GetVersion');
    const batch = client.callBatch([]);
    const answered = client.call('GetStats');
    socket.answer('r3', { responseData: { cpuUsage: 2 } });

    t.mock.timers.tick(499);
    assert.equal(await settledState(request), 'pending');
    t.mock.timers.tick(1);
    await assert.rejects(request, { message: 'GetVersion timed out' });
    await assert.rejects(batch, { message: 'RequestBatch timed out' });
    assert.deepEqual(await answered, { cpuUsage: 2 });

    socket.answer('r1', { responseData: { late: true } });
    await assert.rejects(request, { message: 'GetVersion timed out' });
  });

  test('the default is 10 s and an explicit 0 stays 0', async (t) => {
    t.mock.timers.enable({ apis: ['setTimeout'] });
    const { client: standard } = await connectedClient();
    const { client: zero } = await connectedClient({ requestTimeoutMs: 0 });
    assert.equal(standard.requestTimeoutMs, 10000);
    const slow = standard.call('GetVersion');
    const instant = zero.call('GetVersion');
    t.mock.timers.tick(0);
    await assert.rejects(instant, { message: 'GetVersion timed out' });
    t.mock.timers.tick(9999);
    assert.equal(await settledState(slow), 'pending');
    t.mock.timers.tick(1);
    await assert.rejects(slow, { message: 'GetVersion timed out' });
  });
});

describe('OBS not ready yet (207)', () => {
  /** Answers the newest request with 207, as OBS 30 does just after its Hello. */
  const notReady = (socket) =>
    socket.answer(socket.sent.at(-1).d.requestId, { requestType: 'GetSceneList', result: false, code: 207, comment: 'OBS is not ready to perform the request.' });

  test('a request is sent again, sooner first, until OBS is ready', async (t) => {
    t.mock.timers.enable({ apis: ['setTimeout'] });
    const { client, socket } = await connectedClient();
    const list = client.call('GetSceneList', { canvas: 'main' });
    notReady(socket);
    for (const wait of [100, 200, 400]) {
      const sent = socket.sent.length;
      await settledState(list);
      t.mock.timers.tick(wait - 1);
      assert.equal(socket.sent.length, sent, `nothing before ${wait} ms`);
      t.mock.timers.tick(1);
      await settledState(list);
      assert.equal(socket.sent.length, sent + 1, `sent again after ${wait} ms`);
      if (wait < 400) notReady(socket);
    }
    // Each attempt is a request of its own, with the caller's data unchanged.
    assert.deepEqual(socket.requests.map(([, id]) => id), ['r1', 'r2', 'r3', 'r4']);
    assert.deepEqual(socket.sent.at(-1).d.requestData, { canvas: 'main' });
    socket.answer('r4', { requestType: 'GetSceneList', responseData: { scenes: [] } });
    assert.deepEqual(await list, { scenes: [] });
  });

  test('after 5 s of "not ready" the request fails with it; other refusals fail at once', async (t) => {
    t.mock.timers.enable({ apis: ['setTimeout'] });
    const { client, socket } = await connectedClient();
    const list = client.call('GetSceneList');
    let waited = 0;
    for (;;) {
      notReady(socket);
      const sent = socket.sent.length;
      await settledState(list);
      for (let i = 0; i < 1000 && socket.sent.length === sent; i += 1) {
        t.mock.timers.tick(1);
        waited += 1;
        await settledState(list);
      }
      if (socket.sent.length === sent) break;
    }
    // Waits of 100, 200, 400, 800, then 1000 until the fifth second is full.
    assert.equal(socket.requests.length, 9);
    assert.equal(waited - 1000, 5000);
    await assert.rejects(list, { name: 'ObsRequestError', code: 207 });

    const refused = client.call('SetCurrentProgramScene', { sceneName: 'Nope' });
    socket.answer(socket.sent.at(-1).d.requestId, { requestType: 'SetCurrentProgramScene', result: false, code: 600 });
    await assert.rejects(refused, { code: 600 });
    assert.equal(socket.requests.length, 10);
  });

  test('a retry never goes to another connection, and 0 turns retries off', async (t) => {
    t.mock.timers.enable({ apis: ['setTimeout'] });
    const { client, socket, Socket } = await connectedClient();
    const list = client.call('GetSceneList');
    notReady(socket);
    await settledState(list);
    const again = client.connect('ws://obs.test:4455');
    Socket.last.logIn();
    await again;
    t.mock.timers.tick(100);
    await assert.rejects(list, { message: 'Connection closed' });
    assert.deepEqual(Socket.last.requests, []);

    const { client: impatient, socket: once } = await connectedClient({ notReadyRetryMs: 0 });
    const version = impatient.call('GetVersion');
    notReady(once);
    await assert.rejects(version, { code: 207 });
  });
});

describe('closing', () => {
  const cases = [
    { code: 4009, reason: 'Authentication failed.', text: 'Wrong OBS WebSocket password' },
    { code: 4010, reason: '', text: 'This OBS is too old. Please use OBS Studio 28 or newer.' },
    { code: 4011, reason: 'Kicked', text: 'OBS closed the connection' },
    { code: 4012, reason: '', text: 'OBS session was replaced' },
    { code: 1006, reason: '', text: 'Lost connection to OBS' },
    { code: 1000, reason: '', text: 'Connection closed (1000)' },
    { code: 1001, reason: 'Server stopping', text: 'Server stopping' },
    { code: 4002, reason: undefined, text: 'Connection closed (4002)' },
    { code: undefined, reason: undefined, text: 'Connection closed (unknown)' },
  ];
  for (const { code, reason, text } of cases) {
    test(`close code ${code} with reason ${JSON.stringify(reason)}`, async () => {
      const { client, socket } = await connectedClient();
      const closing = client.once('ConnectionClosed');
      socket.closeWith(code, reason);
      const expected = { reason: text, wasIdentified: true };
      if (code !== undefined) expected.code = code;
      assert.deepEqual(await closing, expected);

      // Before Identified, the same text is what the login fails with.
      const Socket = scriptedSocketType();
      const fresh = new ObsClient({ WebSocket: Socket });
      const connecting = fresh.connect();
      Socket.last.open();
      Socket.last.closeWith(code, reason);
      await assert.rejects(connecting, { message: text });
    });
  }

  test('disconnect closes with 1000, swallows a failing close, and the close report follows', async () => {
    const Socket = scriptedSocketType({ closeThrows: true });
    const client = new ObsClient({ WebSocket: Socket });
    const connecting = client.connect();
    const socket = Socket.last;
    socket.hello();
    socket.identified();
    await connecting;
    const waiting = client.call('GetVersion');
    const closing = client.once('ConnectionClosed');

    client.disconnect();
    assert.deepEqual(socket.closeCodes, [1000]);
    assert.equal(client.connected, false);
    assert.equal(client.identified, false);
    assert.throws(() => client.reidentify(1), { message: 'Not connected to OBS' });
    client.disconnect();

    socket.closeWith(1000, '');
    await assert.rejects(waiting, { message: 'Connection closed' });
    assert.deepEqual(await closing, { code: 1000, reason: 'Connection closed (1000)', wasIdentified: false });
  });
});

test('reidentify sends the new bits at once and a later Identified is emitted again', async () => {
  const { client, socket } = await connectedClient();
  const again = client.once('Identified');
  client.reidentify(EventSubscription.General | EventSubscription.InputVolumeMeters);
  assert.deepEqual(socket.sent, [{ op: 3, d: { eventSubscriptions: 65537 } }]);
  socket.identified();
  assert.deepEqual(await again, { obsWebSocketVersion: '5.1.0', negotiatedRpcVersion: 1 });
});

describe('listeners', () => {
  test('named handlers run in order, then "*" handlers, and events without data get an empty record', async () => {
    const { client, socket } = await connectedClient();
    const calls = [];
    const first = (data) => calls.push(['first', data]);
    client.on('*', (event) => calls.push(['*', event]));
    client.on('SceneTransitionEnded', first);
    client.on('SceneTransitionEnded', first);
    client.on('SceneTransitionEnded', (data) => calls.push(['second', data]));

    socket.deliver(OpCode.Event, { eventType: 'SceneTransitionEnded', eventIntent: 16 });
    assert.deepEqual(calls, [
      ['first', {}],
      ['second', {}],
      ['*', { eventType: 'SceneTransitionEnded', eventData: {} }],
    ]);
  });

  test('removers may be called again, off ignores unknown names, once resolves once', async () => {
    const { client, socket } = await connectedClient();
    const seen = [];
    const remove = client.on('CustomEvent', (data) => seen.push(data));
    client.off('CustomEvent', () => {});
    client.off('NoSuchEvent', () => {});
    const next = client.once('CustomEvent');
    const alsoSeen = [];
    client.on('CustomEvent', (data) => alsoSeen.push(data));

    socket.deliver(OpCode.Event, { eventType: 'CustomEvent', eventData: { n: 1 } });
    socket.deliver(OpCode.Event, { eventType: 'CustomEvent', eventData: { n: 2 } });
    assert.deepEqual(await next, { n: 1 });
    // The once handler removed itself during the first emission without skipping the handler after it.
    assert.deepEqual(alsoSeen, [{ n: 1 }, { n: 2 }]);

    remove();
    remove();
    socket.deliver(OpCode.Event, { eventType: 'CustomEvent', eventData: { n: 3 } });
    assert.deepEqual(seen, [{ n: 1 }, { n: 2 }]);
  });

  test('once on ConnectionOpened completes with no data', async () => {
    const Socket = scriptedSocketType();
    const client = new ObsClient({ WebSocket: Socket });
    const opened = client.once('ConnectionOpened');
    client.connect();
    Socket.last.open();
    assert.equal(await opened, undefined);
  });

  test('a throwing handler is logged and the others still run', async (t) => {
    const errors = t.mock.method(console, 'error', () => {});
    const { client, socket } = await connectedClient();
    const failure = new Error('view broke');
    const starFailure = new Error('star broke');
    const reached = [];
    client.on('ConnectionClosed', () => {
      throw failure;
    });
    client.on('ConnectionClosed', () => reached.push('named'));
    client.on('*', () => {
      throw starFailure;
    });
    client.on('*', ({ eventType, eventData }) => reached.push([eventType, eventData]));

    socket.closeWith(1006, '');
    assert.deepEqual(reached, ['named', ['ConnectionClosed', { code: 1006, reason: 'Lost connection to OBS', wasIdentified: true }]]);
    assert.deepEqual(
      errors.mock.calls.map((call) => call.arguments),
      [['[obs-control] listener error', failure], [starFailure]],
    );
  });
});
