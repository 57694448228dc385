// The health readings against the pretend OBS: what each reading asks of
// OBS (nothing while hidden, nothing the studio state read a moment ago, the
// outputs only while one runs), the sounds heard, and a new login.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { EventSubscription, ObsClient, ObsStudio, StudioHealth, StudioState, createMockWebSocket } from '../../web/packages/obs-control/src/index.js';

const EVERY_MS = 40;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function demo({ visible = () => true, subscribeMeters = false, now = () => Date.now() } = {}) {
  const WS = createMockWebSocket({ latencyMs: 0 });
  const client = new ObsClient({ WebSocket: WS });
  await client.connect('ws://demo', '', subscribeMeters ? { eventSubscriptions: EventSubscription.All | EventSubscription.InputVolumeMeters } : {});
  const asked = [];
  const call = client.call.bind(client);
  client.call = (type, data) => {
    asked.push(type);
    return call(type, data);
  };
  const state = new StudioState(new ObsStudio(client), { now });
  await state.load();
  asked.length = 0;
  const health = new StudioHealth(state, client, { isVisible: visible, everyMs: EVERY_MS, now });
  const stop = () => {
    health.destroy();
    state.destroy();
    client.disconnect();
  };
  return { WS, client, state, health, asked, stop };
}

test('a hidden page asks OBS nothing and keeps no samples; once shown, each reading asks for the stats alone while nothing runs', async () => {
  let shown = false;
  const { health, asked, stop } = await demo({ visible: () => shown });
  try {
    health.start();
    await sleep(EVERY_MS * 6);
    assert.deepEqual(asked, []);
    assert.equal(health.history.length, 0);

    shown = true;
    await sleep(EVERY_MS * 6);
    assert.ok(health.history.length >= 3, `samples: ${health.history.length}`);
    assert.deepEqual([...new Set(asked)], ['GetStats']);
    assert.ok(asked.length <= health.history.length, 'one request per reading at most');
  } finally {
    stop();
  }
});

test('while streaming a reading reads the outputs too, unless the state has just read them', async () => {
  // The local clock moves only when the test says so.
  let clock = 1_000_000;
  const { health, state, client, asked, stop } = await demo({ now: () => clock });
  try {
    await client.call('StartStream');
    await sleep(10);
    assert.equal(state.outputs.stream.active, true);
    asked.length = 0;
    clock += 2000;
    await health.sample();
    assert.deepEqual(asked.sort(), ['GetRecordStatus', 'GetReplayBufferStatus', 'GetStats', 'GetStreamStatus', 'GetVirtualCamStatus'].sort());

    // The outputs bar's own reads a moment ago serve the next reading.
    clock += 2000;
    await Promise.all([state.refreshOutputs(), state.refreshStats()]);
    asked.length = 0;
    clock += 500;
    await health.sample();
    assert.deepEqual(asked, []);
    assert.equal(health.history.length, 2);
  } finally {
    stop();
  }
});

test('the sounds each input made are noted from the level meters; a muted one is never heard', async () => {
  const { health, client, stop } = await demo({ subscribeMeters: true });
  try {
    await client.call('SetInputMute', { inputName: 'Music Bed', inputMuted: true });
    const since = Date.now();
    await sleep(250);
    assert.ok(health.lastSignalAt('Microphone') >= since, 'the microphone was heard');
    assert.equal(health.lastSignalAt('Music Bed'), -Infinity);
  } finally {
    stop();
  }
});

test('a new login starts a fresh history and ends the running episodes', async () => {
  const { health, client, stop } = await demo();
  try {
    await health.sample();
    health.episodes.update([{ id: 'network', text: 'bad' }], Date.now());
    const changes = [];
    health.on('alerts', (change) => changes.push(change));
    client.disconnect();
    await client.connect('ws://demo', '');
    assert.equal(health.history.length, 0);
    assert.deepEqual(health.episodes.active, []);
    assert.deepEqual(changes, [{ raised: [], cleared: ['network'] }]);
  } finally {
    stop();
  }
});

test('a login again to the same running OBS (the same salt) keeps the history and its episodes; another salt, or none, starts anew', async () => {
  // obs-websocket makes a new salt each time its server starts; this pretend OBS takes the one the test sets.
  let salt = 'run-1';
  const Mock = createMockWebSocket({ latencyMs: 0, password: 'secret' });
  class Runs extends Mock {
    constructor(...args) {
      super(...args);
      this.salt = salt;
    }
  }
  const client = new ObsClient({ WebSocket: Runs });
  await client.connect('ws://demo', 'secret');
  const state = new StudioState(new ObsStudio(client));
  await state.load();
  const health = new StudioHealth(state, client, { everyMs: EVERY_MS });
  const again = async () => {
    client.disconnect();
    await client.connect('ws://demo', 'secret');
  };
  try {
    await health.sample();
    await health.sample();
    health.episodes.update([{ id: 'network', text: 'bad' }], Date.now());

    await again();
    assert.equal(health.history.length, 2, 'the same OBS: the history stays');
    assert.deepEqual(health.episodes.active.map((alert) => alert.id), ['network']);
    await health.sample();
    // What the link missed is unknown: the first reading after it takes no step from the one before.
    assert.ok(Number.isNaN(health.history.latest('renderFrames')));

    salt = 'run-2';
    await again();
    assert.equal(health.history.length, 0, 'another OBS: a new history');
    assert.deepEqual(health.episodes.active, []);
  } finally {
    health.destroy();
    state.destroy();
    client.disconnect();
  }
});
