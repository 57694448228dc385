// The studio state's stream across a reconnect, against a scripted OBS that
// replays what OBS 29 was measured to send with a frozen RTMP ingest:
// RECONNECTING once with `outputActive` false, a status with
// `outputReconnecting` and a time code standing still, RECONNECTED with
// `outputActive` true, and then a time code, bytes and frames from 0.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { ObsClient, ObsStudio, OpCode, StudioState } from '../../web/packages/obs-control/src/index.js';
import { scriptedSocketType } from '../support/scripted-socket.js';

/** A loaded state whose GetStreamStatus answers `status` as it stands, on a clock the test moves. */
async function liveStudio() {
  const clock = { now: 1_000_000 };
  const status = { outputActive: true, outputReconnecting: false, outputTimecode: '00:00:20.000', outputBytes: 5_000_000 };
  const Socket = scriptedSocketType();
  const client = new ObsClient({ WebSocket: Socket });
  const connecting = client.connect('ws://obs.test:4455');
  const socket = Socket.last;
  socket.logIn();
  await connecting;
  socket.send = (text) => {
    const { op, d } = JSON.parse(text);
    if (op !== OpCode.Request) return;
    const data = { GetStreamStatus: { ...status }, GetRecordStatus: { outputActive: false } }[d.requestType];
    setTimeout(() => socket.answer(d.requestId, data ? { requestType: d.requestType, responseData: data } : { requestType: d.requestType, result: false, code: 604 }), 0);
  };
  const state = new StudioState(new ObsStudio(client), { now: () => clock.now });
  await state.refreshOutputs();
  const shown = [];
  state.on('outputs', () => shown.push({ active: state.outputs.stream.active, reconnecting: state.outputs.stream.reconnecting }));
  return {
    state,
    status,
    shown,
    later: (ms) => (clock.now += ms),
    now: () => clock.now,
    event: (word, outputActive) => socket.deliver(OpCode.Event, { eventType: 'StreamStateChanged', eventIntent: 64, eventData: { outputActive, outputState: `OBS_WEBSOCKET_OUTPUT_${word}` } }),
  };
}

test('a reconnect keeps the stream live, counts its own seconds, and the time on air runs on across it', async () => {
  const obs = await liveStudio();
  const { state } = obs;
  assert.equal(state.timecode('stream'), '00:00:20');

  obs.later(2_000);
  obs.event('RECONNECTING', false);
  assert.deepEqual(obs.shown, [{ active: true, reconnecting: true }], 'never stopped, not even for a moment');
  assert.equal(state.outputs.stream.reconnectingSince, obs.now());

  // OBS's own time code stands still while it reconnects; the time on air does not.
  Object.assign(obs.status, { outputReconnecting: true, outputTimecode: '00:00:22.000', outputBytes: 0 });
  obs.later(10_000);
  await state.refreshOutputs();
  assert.equal(state.timecode('stream'), '00:00:32');
  const since = state.outputs.stream.reconnectingSince;
  obs.later(2_000);
  obs.event('RECONNECTING', false);
  assert.equal(state.outputs.stream.reconnectingSince, since, 'a further attempt is the same reconnect');

  obs.later(2_000);
  obs.event('RECONNECTED', true);
  assert.equal(state.outputs.stream.reconnecting, false);
  assert.equal(state.timecode('stream'), '00:00:36');

  // OBS counts from 0 again; the time on air carries on from where it was.
  Object.assign(obs.status, { outputReconnecting: false, outputTimecode: '00:00:00.000', outputBytes: 0 });
  obs.later(1_000);
  await state.refreshOutputs();
  assert.equal(state.timecode('stream'), '00:00:37');
  Object.assign(obs.status, { outputTimecode: '00:00:05.000' });
  obs.later(5_000);
  await state.refreshOutputs();
  assert.equal(state.timecode('stream'), '00:00:42');
  assert.ok(obs.shown.every((shown) => shown.active), 'live all along');
});

test('a reconnect seen only in status reads: it begins and ends there, and the count OBS starts again is carried', async () => {
  const obs = await liveStudio();
  const { state } = obs;
  Object.assign(obs.status, { outputReconnecting: true });
  obs.later(4_000);
  await state.refreshOutputs();
  assert.deepEqual([state.outputs.stream.reconnecting, state.outputs.stream.reconnectingSince], [true, obs.now()]);
  assert.equal(state.timecode('stream'), '00:00:24');
  Object.assign(obs.status, { outputReconnecting: false, outputTimecode: '00:00:01.000' });
  obs.later(6_000);
  await state.refreshOutputs();
  assert.equal(state.outputs.stream.reconnecting, false);
  assert.equal(state.timecode('stream'), '00:00:30');
});

test('a stream stopped while it reconnects, and one started anew, carry nothing of the old one', async () => {
  const obs = await liveStudio();
  const { state } = obs;
  obs.event('RECONNECTING', false);
  obs.event('STOPPED', false);
  assert.deepEqual([state.outputs.stream.active, state.outputs.stream.reconnecting], [false, false]);
  obs.event('STARTED', true);
  Object.assign(obs.status, { outputTimecode: '00:00:03.000' });
  obs.later(3_000);
  await state.refreshOutputs();
  assert.equal(state.timecode('stream'), '00:00:03');
  assert.equal(state.outputs.stream.carriedMs, 0);
});
