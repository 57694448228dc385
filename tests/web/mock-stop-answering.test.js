// The pretend OBS's switch that plays a hung OBS: raw frames wait while it
// is off and are handled in order once it is on again; new sockets do not
// open, meters stop; and a client with a heartbeat notices and comes back.
import assert from 'node:assert/strict';
import { afterEach, beforeEach, mock, test } from 'node:test';
import { ObsClient } from '../../web/packages/obs-control/src/client.js';
import { createMockWebSocket } from '../../web/packages/obs-control/src/mock.js';

const METERS = 65536;

beforeEach(() => mock.timers.enable({ apis: ['setTimeout', 'setInterval', 'Date'], now: 1_000_000 }));
afterEach(() => mock.timers.reset());

function watch(socket) {
  const log = [];
  socket.onopen = () => log.push('open');
  socket.onmessage = (event) => log.push(JSON.parse(event.data));
  socket.onclose = (event) => log.push({ close: event.code });
  return log;
}

function loggedIn(WS, eventSubscriptions = 2047) {
  const socket = new WS('ws://demo');
  const log = watch(socket);
  mock.timers.tick(5);
  socket.send(JSON.stringify({ op: 1, d: { rpcVersion: 1, eventSubscriptions } }));
  mock.timers.tick(5);
  log.length = 0;
  return { socket, log };
}

const request = (socket, requestType, requestData) => socket.send(JSON.stringify({ op: 6, d: { requestType, requestId: requestType, requestData } }));

test('requests sent while it does not answer wait, and are handled in order once it answers again', () => {
  const WS = createMockWebSocket();
  const { socket, log } = loggedIn(WS);
  assert.equal(WS.answering, true);
  WS.stopAnswering();
  assert.equal(WS.answering, false);
  request(socket, 'SetCurrentProgramScene', { sceneName: 'Camera' });
  request(socket, 'GetSceneList');
  mock.timers.tick(60000);
  assert.deepEqual(log, []);
  assert.equal(WS.state.program, 'Starting Soon', 'nothing is handled while it hangs');

  WS.answerAgain();
  assert.deepEqual(
    log.map((frame) => [frame.op, frame.d.eventType ?? frame.d.requestType]),
    [
      [5, 'CurrentProgramSceneChanged'],
      [7, 'SetCurrentProgramScene'],
      [7, 'GetSceneList'],
    ],
  );
  assert.equal(log.at(-1).d.responseData.currentProgramSceneName, 'Camera');
});

test('a socket made while it does not answer stays connecting, then opens with Hello', () => {
  const WS = createMockWebSocket();
  WS.stopAnswering();
  const socket = new WS('ws://demo');
  const log = watch(socket);
  mock.timers.tick(60000);
  assert.deepEqual([socket.readyState, log], [WS.CONNECTING, []]);
  WS.answerAgain();
  assert.equal(socket.readyState, WS.OPEN);
  assert.deepEqual(log, ['open', { op: 0, d: { obsWebSocketVersion: '5.5.2-mock', rpcVersion: 1 } }]);

  // One closed before the pretend OBS woke up never opens.
  WS.stopAnswering();
  const gone = new WS('ws://demo');
  const goneLog = watch(gone);
  mock.timers.tick(5);
  gone.close(1000);
  mock.timers.tick(1);
  WS.answerAgain();
  assert.deepEqual([gone.readyState, goneLog], [WS.CLOSED, [{ close: 1000 }]]);
});

test('meters stop while it does not answer and resume after, without the missed ones', () => {
  const WS = createMockWebSocket();
  const { log } = loggedIn(WS, 2047 | METERS);
  mock.timers.tick(1000);
  assert.equal(log.length, 10);
  WS.stopAnswering();
  mock.timers.tick(1000);
  WS.answerAgain();
  assert.equal(log.length, 10);
  mock.timers.tick(1000);
  assert.equal(log.length, 20);
});

test('a client with a heartbeat finds it stopped answering, and logs in again once it answers', async () => {
  const WS = createMockWebSocket();
  const client = new ObsClient({ WebSocket: WS, heartbeatMs: 2000, deadAfterMs: 5000 });
  const closes = [];
  client.on('ConnectionClosed', (close) => closes.push(close));
  const connecting = client.connect('ws://demo');
  mock.timers.tick(5);
  mock.timers.tick(5);
  await connecting;

  WS.stopAnswering();
  const waiting = client.call('GetSceneList');
  mock.timers.tick(2000);
  mock.timers.tick(3000);
  assert.deepEqual(closes, [{ code: 1006, reason: 'OBS stopped answering', wasIdentified: true }]);
  await assert.rejects(waiting, { message: 'Connection closed' });

  const reconnecting = client.connect('ws://demo');
  mock.timers.tick(5);
  WS.answerAgain();
  mock.timers.tick(5);
  await reconnecting;
  assert.equal(client.connected, true);
  const answer = client.call('GetVersion');
  mock.timers.tick(5);
  assert.equal((await answer).obsWebSocketVersion, '5.5.2-mock');
  client.disconnect();
});
