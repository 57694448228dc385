// What newer OBS versions do to a page's loads, played by the pretend OBS:
// OBS 30 answers 207 "not ready" for a moment after its Hello, and
// obs-websocket 5.7 may name no programme scene.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { ObsClient, ObsStudio, StudioState, createMockWebSocket } from '../../web/packages/obs-control/src/index.js';

const NOT_READY_MS = 100;

/** A client and its studio state on a pretend OBS that is not ready for its first 100 ms. */
async function justStarted(clientOptions = {}) {
  const WS = createMockWebSocket({ latencyMs: 1, meters: false, notReadyMs: NOT_READY_MS });
  const client = new ObsClient({ WebSocket: WS, ...clientOptions });
  await client.connect('ws://demo');
  const state = new StudioState(new ObsStudio(client));
  return { WS, client, state };
}

describe('OBS not ready just after its Hello', () => {
  test('the first load waits for OBS instead of failing', async (t) => {
    const { client, state } = await justStarted();
    t.after(() => client.disconnect());
    await state.load();
    assert.equal(state.loaded, true);
    assert.equal(state.program, 'Starting Soon');
    assert.equal(state.items('Camera')?.length, 3);
    assert.equal(state.inputs.get('Microphone')?.audio, true, 'sound figures were read too');
  });

  test('without retries the same first load fails with 207, as it did', async (t) => {
    const { client, state } = await justStarted({ notReadyRetryMs: 0 });
    t.after(() => client.disconnect());
    await assert.rejects(state.load(), { code: 207 });
  });

  test('the reload after a reconnect waits too, and finds what changed meanwhile', { timeout: 5000 }, async (t) => {
    const { WS, client, state } = await justStarted();
    t.after(() => client.disconnect());
    await state.load();
    client.disconnect();
    WS.state.scenes.push({ name: 'Added Meanwhile', uuid: 'added-meanwhile', items: [] });
    const loaded = new Promise((resolve) => state.on('loaded', resolve));
    await client.connect('ws://demo');
    await loaded;
    assert.ok(state.scenes.includes('Added Meanwhile'));
  });
});

test('a scene list that names no programme loads with none', async (t) => {
  const WS = createMockWebSocket({ latencyMs: 1, meters: false });
  WS.state.program = null;
  const client = new ObsClient({ WebSocket: WS });
  t.after(() => client.disconnect());
  await client.connect('ws://demo');
  const studio = new ObsStudio(client);
  const state = new StudioState(studio);
  await state.load();
  assert.equal(state.program, '');
  assert.equal(state.workingScene, 'Camera', 'studio mode works on the preview');
});
