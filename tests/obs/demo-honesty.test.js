// Demo honesty: every ObsStudio read gives the same members with the same
// types from the pretend OBS as from a real OBS Studio, so a screen built in
// demo mode meets no surprises on a real one. Values may differ.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import WebSocket from 'ws';

import { ObsClient } from '../../web/packages/obs-control/src/client.js';
import { ObsStudio } from '../../web/packages/obs-control/src/studio.js';
import { createMockWebSocket, simulateBadNetwork } from '../../web/packages/obs-control/src/mock.js';
import { obsInstalled, startObs } from '../support/obs.js';

// A scene on the real OBS with items of every sort the reads look at:
// a picture input, an input with sound and one without.
const REAL_SCENE = 'Honesty';
const DEMO_SCENE = 'Camera';

const READS = [
  ['scenes', (studio) => studio.scenes()],
  ['transitions', (studio) => studio.transitions()],
  ['sceneItems', (studio, scene) => studio.sceneItems(scene)],
  ['inputs', (studio) => studio.inputs()],
  ['audioInputs', (studio) => studio.audioInputs()],
  ['outputs', (studio) => studio.outputs()],
  ['streamDestination', (studio) => studio.streamDestination()],
  ['monitors', (studio) => studio.monitors()],
  ['canvasSize', (studio) => studio.canvasSize()],
  ['stats', (studio) => studio.stats()],
  ['info', (studio) => studio.info()],
  ['inputKinds', (studio) => studio.inputKinds()],
];

// Where OBS 29 (obs-websocket 5.1) and the pretend OBS part ways. The
// pretend OBS keeps to its own documented answers; this list says where
// those differ, and the test fails as soon as a difference appears or goes.
const KNOWN_DIFFERENCES = [
  // OBS 29 on Linux has neither output, and ObsStudio reports null for it.
  'outputs.replayBuffer: real null, demo boolean',
  'outputs.virtualCam: real null, demo boolean',
  // Figures the pretend OBS does not make up.
  'stats.webSocketSessionIncomingMessages: real number, demo none',
  'stats.webSocketSessionOutgoingMessages: real number, demo none',
];

/** Every member path of a value with the set of types seen there; list elements share one path. */
function typesByPath(value, path = '', into = new Map()) {
  const type = value === null ? 'null' : Array.isArray(value) ? 'list' : typeof value;
  if (!into.has(path)) into.set(path, new Set());
  into.get(path).add(type);
  if (type === 'list') for (const element of value) typesByPath(element, `${path}[]`, into);
  if (type === 'object') for (const [key, member] of Object.entries(value)) typesByPath(member, path ? `${path}.${key}` : key, into);
  return into;
}

function differences(name, real, demo) {
  const realTypes = typesByPath(real, name);
  const demoTypes = typesByPath(demo, name);
  const text = (types) => (types ? [...types].sort().join('|') : 'none');
  const found = [];
  for (const path of new Set([...realTypes.keys(), ...demoTypes.keys()])) {
    const [r, d] = [text(realTypes.get(path)), text(demoTypes.get(path))];
    if (r !== d) found.push(`${path}: real ${r}, demo ${d}`);
  }
  return found;
}

describe('the pretend OBS against OBS Studio', { skip: !obsInstalled() && 'OBS Studio or Xvfb is not installed' }, () => {
  let obs;
  let realClient;
  let demoClient;
  const answers = new Map();

  before(async () => {
    obs = await startObs();
    realClient = new ObsClient({ WebSocket });
    await realClient.connect(obs.url, obs.password);
    const real = new ObsStudio(realClient);
    // The demo studio runs in studio mode with a filled scene; so must OBS,
    // or the comparison would only see an empty studio.
    await real.setStudioMode(true);
    await real.createScene(REAL_SCENE);
    await real.addSource(REAL_SCENE, 'color', 'Honesty Colour');
    await real.addSource(REAL_SCENE, 'media', 'Honesty Media');
    await real.addSource(REAL_SCENE, 'text', 'Honesty Text');

    demoClient = new ObsClient({ WebSocket: createMockWebSocket({ latencyMs: 0 }) });
    await demoClient.connect('ws://demo');
    const demo = new ObsStudio(demoClient);

    for (const [name, read] of READS) {
      answers.set(name, { real: await read(real, REAL_SCENE), demo: await read(demo, DEMO_SCENE) });
    }
  });

  after(async () => {
    realClient?.disconnect();
    demoClient?.disconnect();
    await obs?.stop();
  });

  test('every read has something to compare on both sides', () => {
    for (const [name] of READS) {
      const { real, demo } = answers.get(name);
      for (const [side, value] of [['real', real], ['demo', demo]]) {
        const empty = Array.isArray(value) ? value.length === 0 : Object.keys(value).length === 0;
        assert.equal(empty, false, `${name} on ${side} OBS is empty`);
      }
    }
  });

  test('only the pretend OBS plays a bad network: OBS refuses the demo request', async () => {
    assert.ok((await simulateBadNetwork(demoClient, 1)).until > 0);
    await assert.rejects(simulateBadNetwork(realClient, 1), (error) => error.code === 600 || error.code === 604);
  });

  test('every read gives the same members with the same types, apart from the known differences', () => {
    const found = READS.flatMap(([name]) => differences(name, answers.get(name).real, answers.get(name).demo));
    assert.deepEqual(found.sort(), [...KNOWN_DIFFERENCES].sort());
  });
});
