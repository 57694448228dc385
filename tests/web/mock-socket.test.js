// The pretend OBS's socket, driven with raw protocol frames under fake timers.
import { test, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { createMockWebSocket } from '../../web/packages/obs-control/src/mock.js';
import { createMockState } from '../../web/packages/obs-control/src/mock/sample-studio.js';
import { authResponse } from '../../web/packages/obs-control/src/sha256.js';

const ALL = 2047;
const METERS = 65536;

beforeEach(() => mock.timers.enable({ apis: ['setTimeout', 'setInterval', 'Date'], now: 1_000_000 }));
afterEach(() => mock.timers.reset());

/** A socket with every callback recorded in one log, frames parsed. */
function watch(socket) {
  const log = [];
  socket.onopen = (event) => log.push({ open: event });
  socket.onmessage = (event) => log.push(JSON.parse(event.data));
  socket.onclose = (event) => log.push({ close: event });
  socket.onerror = () => log.push({ error: true });
  return log;
}

function send(socket, op, d) {
  socket.send(JSON.stringify({ op, d }));
}

/** Opens a socket and logs in, leaving the log empty. */
function loggedIn(WS, eventSubscriptions = ALL) {
  const socket = new WS('ws://demo');
  const log = watch(socket);
  mock.timers.tick(5);
  send(socket, 1, { rpcVersion: 1, eventSubscriptions });
  mock.timers.tick(5);
  log.length = 0;
  return { socket, log };
}

function request(socket, requestType, requestData) {
  send(socket, 6, { requestType, requestId: requestType, requestData });
  mock.timers.tick(5);
}

const events = (log) => log.filter((frame) => frame.op === 5).map((frame) => frame.d);

test('a socket opens after the latency and then says Hello', () => {
  const WS = createMockWebSocket({ latencyMs: 20 });
  const socket = new WS('ws://anything:1/x', 'obswebsocket.json');
  const log = watch(socket);
  assert.equal(socket.url, 'ws://anything:1/x');
  assert.equal(socket.readyState, WS.CONNECTING);
  mock.timers.tick(19);
  assert.deepEqual(log, []);
  mock.timers.tick(1);
  assert.equal(socket.readyState, WS.OPEN);
  assert.deepEqual(log, [{ open: {} }, { op: 0, d: { obsWebSocketVersion: '5.5.2-mock', rpcVersion: 1 } }]);
  assert.deepEqual([WS.CONNECTING, WS.OPEN, WS.CLOSING, WS.CLOSED], [0, 1, 2, 3]);
});

test('a latency of zero is used, not replaced by the default', () => {
  const WS = createMockWebSocket({ latencyMs: 0 });
  const socket = new WS('ws://demo');
  const log = watch(socket);
  mock.timers.tick(0);
  assert.equal(socket.readyState, WS.OPEN);
  send(socket, 6, { requestType: 'GetVersion', requestId: 'a' });
  mock.timers.tick(0);
  assert.equal(log.at(-1).op, 7);
});

test('a sent frame is handled only after the latency, in order', () => {
  const WS = createMockWebSocket();
  const { socket, log } = loggedIn(WS);
  send(socket, 6, { requestType: 'GetStudioModeEnabled', requestId: 'one' });
  send(socket, 6, { requestType: 'GetVersion', requestId: 'two' });
  mock.timers.tick(4);
  assert.deepEqual(log, []);
  mock.timers.tick(1);
  assert.deepEqual(log.map((frame) => [frame.op, frame.d.requestId]), [[7, 'one'], [7, 'two']]);
  assert.deepEqual(log[0].d, {
    requestType: 'GetStudioModeEnabled',
    requestId: 'one',
    requestStatus: { result: true, code: 100 },
    responseData: { studioModeEnabled: true },
  });
});

test('text that is not JSON throws at once and changes nothing', () => {
  const WS = createMockWebSocket();
  const { socket, log } = loggedIn(WS);
  assert.throws(() => socket.send('{not json'), SyntaxError);
  mock.timers.tick(100);
  assert.deepEqual(log, []);
  assert.deepEqual(WS.state, createMockState());
});

test('close takes effect at once and reports on the next turn, only once', () => {
  const WS = createMockWebSocket({ meters: true });
  const { socket, log } = loggedIn(WS, ALL | METERS);
  socket.close(4321);
  socket.close(1000);
  assert.equal(socket.readyState, WS.CLOSED);
  assert.deepEqual(log, []);
  mock.timers.tick(0);
  assert.deepEqual(log, [{ close: { code: 4321, reason: '' } }]);
  mock.timers.tick(1000);
  assert.equal(log.length, 1, 'no meters after the close');
});

test('close without a code reports 1000', () => {
  const WS = createMockWebSocket();
  const { socket, log } = loggedIn(WS);
  socket.close();
  mock.timers.tick(0);
  assert.deepEqual(log, [{ close: { code: 1000, reason: '' } }]);
});

test('a socket closed before it opens never opens', () => {
  const WS = createMockWebSocket();
  const socket = new WS('ws://demo');
  const log = watch(socket);
  socket.close(1001);
  mock.timers.tick(1000);
  assert.deepEqual(log, [{ close: { code: 1001, reason: '' } }]);
  assert.equal(socket.readyState, WS.CLOSED);
});

test('a request sent just before the close changes the studio unseen', () => {
  const WS = createMockWebSocket();
  const { socket, log } = loggedIn(WS);
  request(socket, 'SetCurrentProgramScene', { sceneName: 'Ending' });
  log.length = 0;
  send(socket, 6, { requestType: 'SetCurrentProgramScene', requestId: 'x', requestData: { sceneName: 'Interview' } });
  socket.close();
  mock.timers.tick(100);
  assert.equal(WS.state.program, 'Interview');
  assert.deepEqual(log, [{ close: { code: 1000, reason: '' } }]);
});

test('without a password Identify needs no proof, and requests work before it', () => {
  const WS = createMockWebSocket();
  const socket = new WS('ws://demo');
  const log = watch(socket);
  mock.timers.tick(5);
  request(socket, 'GetStudioModeEnabled');
  assert.equal(log.at(-1).d.requestStatus.code, 100);
  send(socket, 1, { rpcVersion: 1, authentication: 'whatever' });
  mock.timers.tick(5);
  assert.deepEqual(log.at(-1), { op: 2, d: { negotiatedRpcVersion: 1 } });
  assert.equal(socket.subscriptions, 0, 'missing eventSubscriptions means none');
});

test('with a password, Hello asks for a proof that only the right password gives', () => {
  const WS = createMockWebSocket({ password: 'pa55word' });
  const sockets = [new WS('ws://demo'), new WS('ws://demo'), new WS('ws://demo')];
  const logs = sockets.map(watch);
  mock.timers.tick(5);
  const auths = logs.map((log) => log[1].d.authentication);
  assert.equal(auths[0].salt.length, 10);
  assert.equal(auths[0].salt, auths[1].salt);
  assert.notEqual(auths[0].challenge, auths[1].challenge);

  const [right, wrong, none] = sockets;
  send(right, 1, { rpcVersion: 1, eventSubscriptions: ALL, authentication: authResponse('pa55word', auths[0].salt, auths[0].challenge) });
  send(wrong, 1, { rpcVersion: 1, authentication: authResponse('nope', auths[1].salt, auths[1].challenge) });
  send(none, 1, { rpcVersion: 1 });
  mock.timers.tick(5);
  assert.deepEqual(logs[0].at(-1), { op: 2, d: { negotiatedRpcVersion: 1 } });
  assert.equal(right.subscriptions, ALL);
  for (const [socket, log] of [[wrong, logs[1]], [none, logs[2]]]) {
    assert.equal(socket.readyState, WS.CLOSED);
    assert.equal(socket.subscriptions, 0);
    mock.timers.tick(0);
    assert.deepEqual(log.at(-1), { close: { code: 4009, reason: '' } });
    assert.equal(log.filter((frame) => frame.op === 2).length, 0);
  }
});

test('with a password, a socket that asks before logging in is closed with 4007 and served nothing', () => {
  for (const [op, d] of [
    [6, { requestType: 'StartStream', requestId: 'x' }],
    [8, { requestId: 'b', requests: [{ requestType: 'StartStream' }] }],
    [3, { eventSubscriptions: ALL }],
  ]) {
    const WS = createMockWebSocket({ password: 'pa55word' });
    const socket = new WS('ws://demo');
    const log = watch(socket);
    mock.timers.tick(5);
    send(socket, op, d);
    mock.timers.tick(5);
    mock.timers.tick(0);
    assert.deepEqual(log.slice(2), [{ close: { code: 4007, reason: '' } }], `op ${op}`);
    assert.equal(WS.state.stream.active, false);
    assert.equal(socket.subscriptions, 0);
  }
});

test('events go only to the requesting socket, for the categories it chose, with their intent', () => {
  const WS = createMockWebSocket();
  const a = loggedIn(WS, ALL);
  const b = loggedIn(WS, ALL);
  const scenesOnly = loggedIn(WS, 4);
  request(a.socket, 'SetCurrentProgramScene', { sceneName: 'Camera' });
  const sceneUuid = WS.state.scenes[1].uuid;
  assert.deepEqual(events(a.log), [{ eventType: 'CurrentProgramSceneChanged', eventIntent: 4, eventData: { sceneName: 'Camera', sceneUuid } }]);
  assert.deepEqual(events(b.log), []);
  assert.equal(WS.state.program, 'Camera', 'the studio is shared');

  request(scenesOnly.socket, 'TriggerStudioModeTransition');
  mock.timers.tick(1000);
  assert.deepEqual(events(scenesOnly.log).map((e) => e.eventType), ['CurrentProgramSceneChanged', 'CurrentPreviewSceneChanged']);
});

test('Reidentify changes the subscriptions without an answer', () => {
  const WS = createMockWebSocket();
  const { socket, log } = loggedIn(WS, 0);
  request(socket, 'ToggleInputMute', { inputName: 'Microphone' });
  assert.deepEqual(events(log), []);
  send(socket, 3, { eventSubscriptions: 8 });
  mock.timers.tick(5);
  assert.equal(socket.subscriptions, 8);
  log.length = 0;
  request(socket, 'ToggleInputMute', { inputName: 'Microphone' });
  assert.deepEqual(log.map((frame) => frame.op), [5, 7]);
  const inputUuid = WS.state.inputs.get('Microphone').uuid;
  assert.deepEqual(events(log)[0], { eventType: 'InputMuteStateChanged', eventIntent: 8, eventData: { inputName: 'Microphone', inputUuid, inputMuted: false } });
});

test('a reconnecting socket finds the studio as the last one left it', () => {
  const WS = createMockWebSocket();
  const first = loggedIn(WS);
  request(first.socket, 'StartStream');
  request(first.socket, 'SetInputMute', { inputName: 'Music Bed', inputMuted: true });
  first.socket.close();
  const second = loggedIn(WS);
  request(second.socket, 'GetStreamStatus');
  request(second.socket, 'GetInputMute', { inputName: 'Music Bed' });
  const answers = second.log.filter((frame) => frame.op === 7).map((frame) => frame.d.responseData);
  assert.equal(answers[0].outputActive, true);
  assert.equal(answers[1].inputMuted, true);
});

test('a given state is the one the sockets change', () => {
  const state = createMockState();
  const WS = createMockWebSocket({ state });
  assert.equal(WS.state, state);
  const { socket } = loggedIn(WS);
  request(socket, 'SetStudioModeEnabled', { studioModeEnabled: false });
  assert.equal(state.studioMode, false);
});

test('a batch runs every request in order and answers them together', () => {
  const WS = createMockWebSocket();
  const { socket, log } = loggedIn(WS);
  send(socket, 8, {
    requestId: 'b1',
    haltOnFailure: true,
    executionType: 0,
    requests: [
      { requestType: 'SetCurrentProgramScene', requestData: { sceneName: 'Nowhere' } },
      { requestType: 'SetCurrentProgramScene', requestData: { sceneName: 'Ending' } },
      { requestType: 'GetStudioModeEnabled' },
    ],
  });
  mock.timers.tick(5);
  assert.deepEqual(log.map((frame) => frame.op), [5, 9], 'the event of the second request, then the answer');
  assert.deepEqual(log[1].d, {
    requestId: 'b1',
    results: [
      { requestType: 'SetCurrentProgramScene', requestStatus: { result: false, code: 600, comment: 'No scene with that name' } },
      { requestType: 'SetCurrentProgramScene', requestStatus: { result: true, code: 100 }, responseData: {} },
      { requestType: 'GetStudioModeEnabled', requestStatus: { result: true, code: 100 }, responseData: { studioModeEnabled: true } },
    ],
  });
});

test('other op codes are ignored', () => {
  const WS = createMockWebSocket();
  const { socket, log } = loggedIn(WS);
  for (const op of [0, 2, 4, 5, 7, 9, 42]) send(socket, op, { requestType: 'StartStream', requestId: 'x' });
  socket.send('null');
  mock.timers.tick(100);
  assert.deepEqual(log, []);
  assert.equal(WS.state.stream.active, false);
});

test('the end of a studio transition follows after its duration, or at once for Cut', () => {
  const WS = createMockWebSocket();
  const { socket, log } = loggedIn(WS);
  request(socket, 'TriggerStudioModeTransition');
  assert.deepEqual(events(log).map((e) => e.eventType), ['SceneTransitionStarted', 'CurrentProgramSceneChanged', 'CurrentPreviewSceneChanged']);
  assert.equal(log.at(-1).op, 7, 'the answer follows the events');
  log.length = 0;
  mock.timers.tick(499);
  assert.deepEqual(log, []);
  mock.timers.tick(1);
  const transitionUuid = (name) => WS.state.transitionUuids[name];
  assert.deepEqual(events(log), [{ eventType: 'SceneTransitionEnded', eventIntent: 16, eventData: { transitionName: 'Fade', transitionUuid: transitionUuid('Fade') } }]);

  request(socket, 'SetCurrentSceneTransition', { transitionName: 'Cut' });
  log.length = 0;
  request(socket, 'TriggerStudioModeTransition');
  mock.timers.tick(0);
  assert.deepEqual(events(log).at(-1), { eventType: 'SceneTransitionEnded', eventIntent: 16, eventData: { transitionName: 'Cut', transitionUuid: transitionUuid('Cut') } });
});

test('a transition end names the transition current when it ends, after the duration set at the trigger', () => {
  const WS = createMockWebSocket();
  const { socket, log } = loggedIn(WS);
  request(socket, 'SetCurrentSceneTransitionDuration', { transitionDuration: 300 });
  request(socket, 'TriggerStudioModeTransition');
  request(socket, 'SetCurrentSceneTransition', { transitionName: 'Swipe' });
  request(socket, 'SetCurrentSceneTransitionDuration', { transitionDuration: 5000 });
  log.length = 0;
  // The trigger was handled two requests (10 ms) ago.
  mock.timers.tick(289);
  assert.deepEqual(events(log), []);
  mock.timers.tick(1);
  assert.deepEqual(events(log).at(-1).eventData.transitionName, 'Swipe');
});

test('with notReadyMs, each socket refuses every request with 207 for that long after its Hello, as OBS 30 does', () => {
  const WS = createMockWebSocket({ notReadyMs: 100 });
  const { socket, log } = loggedIn(WS);
  const statusOf = (frame) => frame.d.requestStatus ?? frame.d.results[0].requestStatus;
  request(socket, 'SetCurrentProgramScene', { sceneName: 'Ending' });
  send(socket, 8, { requestId: 'b1', requests: [{ requestType: 'GetVersion' }] });
  mock.timers.tick(5);
  const notReady = { result: false, code: 207, comment: 'OBS is not ready to perform the request.' };
  assert.deepEqual(log.map(statusOf), [notReady, notReady]);
  assert.equal(WS.state.program, 'Starting Soon', 'nothing was done');

  // The Hello came at 5 ms and it is 20 ms now: the last refusal is handled 99 ms in, the first answer 105 ms in.
  log.length = 0;
  mock.timers.tick(74);
  request(socket, 'GetVersion');
  mock.timers.tick(1);
  request(socket, 'GetVersion');
  assert.deepEqual(log.map((frame) => frame.d.requestStatus.code), [207, 100]);

  // A new socket, as after a reconnect, is not ready again; without the option all are.
  const again = loggedIn(WS);
  request(again.socket, 'GetVersion');
  assert.equal(again.log[0].d.requestStatus.code, 207);
  const plain = loggedIn(createMockWebSocket());
  request(plain.socket, 'GetVersion');
  assert.equal(plain.log[0].d.requestStatus.code, 100);
});

test('meters come every 100 ms to a socket that asked for them', () => {
  const WS = createMockWebSocket();
  WS.state.inputs.get('Desktop Audio').muted = true;
  const plain = loggedIn(WS, ALL);
  const metered = loggedIn(WS, ALL | METERS);
  mock.timers.tick(99);
  assert.deepEqual(events(metered.log), []);
  mock.timers.tick(1);
  const meters = events(metered.log);
  assert.equal(meters.length, 1);
  assert.equal(meters[0].eventType, 'InputVolumeMeters');
  assert.equal(meters[0].eventIntent, METERS);
  const { inputs } = meters[0].eventData;
  assert.deepEqual(inputs.map((input) => input.inputName), ['Microphone', 'Desktop Audio', 'Music Bed']);
  assert.deepEqual(inputs[1].inputLevelsMul, [[0, 0, 0], [0, 0, 0]]);
  mock.timers.tick(200);
  assert.equal(events(metered.log).length, 3);
  assert.deepEqual(events(plain.log), [], 'All alone brings no meters');
});

test('meter levels follow the volume, with the right channel varied from the left', () => {
  const WS = createMockWebSocket();
  const { log } = loggedIn(WS, METERS);
  const randoms = [1, 1, 0, 0, 0.5, 0.5];
  mock.method(Math, 'random', () => randoms.shift());
  mock.timers.tick(100);
  const [mic, desktop, music] = events(log)[0].eventData.inputs.map((input) => input.inputLevelsMul);
  const close = (actual, expected) =>
    actual.flat().forEach((v, i) => assert.ok(Math.abs(v - expected.flat()[i]) < 1e-12, `${actual} vs ${expected}`));
  // A source at 0 dB sits around -18 dB: half to one and a half times that level.
  const demo = 10 ** (-18 / 20);
  close(mic, [[1.5 * demo, 1.65 * demo, 1.5 * demo], [1.65 * demo, 1.815 * demo, 1.65 * demo]]);
  close(desktop, [[0.5 * demo, 0.55 * demo, 0.5 * demo], [0.45 * demo, 0.495 * demo, 0.45 * demo]]);
  const base = 10 ** (-36 / 20);
  close(music, [[base, 1.1 * base, base], [base, 1.1 * base, base]]);
  Math.random.mock.restore();
});

test('meter levels are capped at 1 per channel', () => {
  const WS = createMockWebSocket();
  WS.state.inputs.get('Microphone').volumeDb = 40;
  const { log } = loggedIn(WS, METERS);
  mock.timers.tick(100);
  const [left, right] = events(log)[0].eventData.inputs[0].inputLevelsMul;
  assert.deepEqual(left, [1, 1.1, 1]);
  assert.deepEqual(right, [1, 1.1, 1]);
});

test('meters stop when switched off, resubscribed without them, or turned off by option', () => {
  const off = createMockWebSocket({ meters: false });
  const quiet = loggedIn(off, ALL | METERS);
  mock.timers.tick(500);
  assert.deepEqual(events(quiet.log), []);

  const WS = createMockWebSocket();
  const { socket, log } = loggedIn(WS, ALL | METERS);
  mock.timers.tick(100);
  send(socket, 3, { eventSubscriptions: ALL });
  mock.timers.tick(5);
  log.length = 0;
  mock.timers.tick(500);
  assert.deepEqual(events(log), []);
  send(socket, 3, { eventSubscriptions: METERS });
  mock.timers.tick(5);
  mock.timers.tick(100);
  assert.equal(events(log).length, 1, 'Reidentify starts them again, one timer only');
});
