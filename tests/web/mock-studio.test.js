// ObsStudio and ObsClient against the pretend OBS, as demo mode runs them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ObsClient, EventSubscription } from '../../web/packages/obs-control/src/client.js';
import { ObsStudio } from '../../web/packages/obs-control/src/studio.js';
import { createMockWebSocket } from '../../web/packages/obs-control/src/mock.js';
import { SCENE_COLORS } from '../../web/packages/obs-control/src/mock/sample-studio.js';

async function demo(options = {}, password = '') {
  const WebSocket = createMockWebSocket({ latencyMs: 0, ...options });
  const client = new ObsClient({ WebSocket });
  await client.connect('ws://demo', password, { eventSubscriptions: EventSubscription.All });
  return { client, studio: new ObsStudio(client), state: WebSocket.state, WebSocket };
}

function thumbColor(dataUrl) {
  const svg = Buffer.from(dataUrl.replace('data:image/svg+xml;base64,', ''), 'base64').toString('utf8');
  return { color: svg.match(/<stop offset="0" stop-color="([^"]+)"/)[1], live: svg.includes('>LIVE</text>') };
}

test('a client logs in to the demo with or without a password, and not with a wrong one', async () => {
  const open = await demo();
  assert.equal(open.client.obsWebSocketVersion, '5.5.2-mock');
  assert.equal(open.client.negotiatedRpcVersion, 1);
  open.client.disconnect();

  const guarded = await demo({ password: 'stage-door' }, 'stage-door');
  assert.equal((await guarded.studio.scenes()).program, 'Starting Soon');
  guarded.client.disconnect();

  const client = new ObsClient({ WebSocket: createMockWebSocket({ password: 'stage-door', latencyMs: 0 }) });
  const closed = client.once('ConnectionClosed');
  await assert.rejects(client.connect('ws://demo', 'wrong'), { message: 'Wrong OBS WebSocket password' });
  assert.deepEqual(await closed, { code: 4009, reason: 'Wrong OBS WebSocket password', wasIdentified: false });
});

test('the starter studio finds the sample studio complete and makes nothing', async () => {
  const { client, studio, state } = await demo();
  const before = structuredClone(state);
  const sent = [];
  const call = client.call.bind(client);
  client.call = (type, data) => (sent.push(type), call(type, data));
  const report = await studio.setupStarterStudio();
  assert.deepEqual(report.created, []);
  assert.deepEqual(report.skipped, [
    'scene Starting Soon (already there)', 'scene Camera (already there)', 'scene Screen + Camera (already there)',
    'scene Interview (already there)', 'scene Be Right Back (already there)', 'scene Ending (already there)',
  ]);
  assert.deepEqual(sent, ['GetVideoSettings', 'GetSceneList', 'GetInputList', 'GetInputKindList']);
  assert.deepEqual(state, before);
  client.disconnect();
});

test('cut switches preview to program and puts the chosen transition back', async () => {
  const { client, studio, state } = await demo();
  const ended = [];
  client.on('SceneTransitionEnded', (data) => ended.push(data.transitionName));
  assert.deepEqual(await studio.cut(), {});
  assert.deepEqual([state.program, state.preview, state.transition], ['Camera', 'Starting Soon', 'Fade']);
  assert.deepEqual(ended, ['Cut']);
  assert.equal((await studio.transitions()).current, 'Fade');

  await studio.setStudioMode(false);
  await assert.rejects(studio.cut(), { code: 506, message: 'TriggerStudioModeTransition failed (506): Studio mode is off' });
  assert.equal(state.transition, 'Fade');
  client.disconnect();
});

test('outputs report the stream, recording, replay buffer and virtual camera', async () => {
  const { client, studio } = await demo();
  assert.deepEqual(await studio.outputs(), {
    streaming: false, streamReconnecting: false, streamTimecode: '00:00:00.000', streamCongestion: 0, streamSkippedFrames: 0, streamTotalFrames: 0, streamBytes: 0,
    recording: false, recordPaused: false, recordTimecode: '00:00:00.000', recordBytes: 0, replayBuffer: false, virtualCam: false,
  });
  await studio.startStream();
  await studio.startRecord();
  await studio.pauseRecord();
  await studio.startReplayBuffer();
  await studio.startVirtualCam();
  const live = await studio.outputs();
  assert.equal(live.streaming, true);
  assert.match(live.streamTimecode, /^00:00:0\d\.\d{3}$/);
  assert.ok(live.streamCongestion >= 0 && live.streamCongestion < 0.05);
  assert.deepEqual([live.recording, live.recordPaused, live.replayBuffer, live.virtualCam], [true, true, true, true]);
  assert.equal(await studio.stopRecord(), 'C:/Videos/nuvra-demo.mkv');
  await studio.saveReplay();
  assert.match(await studio.lastReplay(), /^C:\/Videos\/Replay \d\d:\d\d:\d\d\.mkv$/);
  client.disconnect();
});

test('audio inputs are the ones that carry sound, new ones included', async () => {
  const { client, studio } = await demo();
  const names = async () => (await studio.audioInputs()).map((input) => input.name);
  const [microphone, , music] = await studio.audioInputs();
  assert.deepEqual(microphone, { name: 'Microphone', kind: 'wasapi_input_capture', volumeDb: 0, volumeMul: 1, muted: false });
  assert.equal(music.volumeDb, -18);
  assert.deepEqual(await names(), ['Microphone', 'Desktop Audio', 'Music Bed']);
  await studio.addSource('Camera', 'microphone', 'Guest mic');
  await studio.addSource('Camera', 'color', 'Backdrop');
  assert.deepEqual(await names(), ['Microphone', 'Desktop Audio', 'Music Bed', 'Guest mic']);
  client.disconnect();
});

test('thumbnails come in the scene colour, the input colour, and LIVE on the program while streaming', async () => {
  const { client, studio } = await demo();
  assert.deepEqual(thumbColor(await studio.thumbnail('Camera')), { color: '#4ecdc4', live: false });
  assert.deepEqual(thumbColor(await studio.thumbnail('Ending')), { color: SCENE_COLORS[5], live: false });
  assert.deepEqual(thumbColor(await studio.thumbnail('Microphone')), { color: '#6c5ce7', live: false });
  await studio.startStream();
  assert.deepEqual(thumbColor(await studio.thumbnail('Starting Soon')), { color: '#ff6b6b', live: true });
  await assert.rejects(studio.thumbnail('Nobody'), { code: 600 });
  client.disconnect();
});

test('scenes come top first, and a reconnect finds the studio as it was left', async () => {
  const { client, studio } = await demo();
  const { scenes, program, preview } = await studio.scenes();
  assert.deepEqual([scenes[0], scenes.at(-1), program, preview], ['Starting Soon', 'Ending', 'Starting Soon', 'Camera']);
  await studio.setProgram('Interview');
  await studio.removeInput('Camera 1');
  client.disconnect();
  await client.connect('ws://demo');
  assert.equal((await studio.scenes()).program, 'Interview');
  assert.deepEqual((await studio.sceneItems('Interview')).map((item) => item.source), ['Titles', 'Microphone', 'Camera 2']);
  client.disconnect();
});

test('a title message reaches the sender as a custom event', async () => {
  const { client, studio, state } = await demo();
  const received = client.once('CustomEvent');
  await studio.sendToOverlays({ type: 'clearAll' });
  assert.deepEqual(await received, { namespace: 'nuvra-live', type: 'clearAll' });
  assert.deepEqual(state.customEvents, [{ namespace: 'nuvra-live', type: 'clearAll' }]);
  client.disconnect();
});
