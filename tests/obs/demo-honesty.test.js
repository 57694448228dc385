// Demo honesty: every ObsStudio read gives the same members with the same
// types from the pretend OBS as from a real OBS Studio, and the requests that
// arrange a studio answer with the same codes and cause the same events, so
// a screen built in demo mode meets no surprises on a real one. Values may
// differ.

import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import WebSocket from 'ws';

import { ObsClient } from '../../web/packages/obs-control/src/client.js';
import { ObsStudio } from '../../web/packages/obs-control/src/studio.js';
import { createMockWebSocket, simulateBadNetwork, simulateLostServer } from '../../web/packages/obs-control/src/mock.js';
import { obsInstalled, startObs } from '../support/obs.js';
import { writeObsSettings, writeRecordingProfile } from '../support/obs-behind-companion.js';
import { OBS } from '../support/obs-versions.js';
import { freePort } from '../support/network.js';

// A scene on the real OBS with items of every sort the reads look at:
// a picture input, an input with sound and one without.
const REAL_SCENE = 'Honesty';
const DEMO_SCENE = 'Camera';

const READS = [
  ['scenes', (studio) => studio.scenes()],
  ['transitions', (studio) => studio.transitions()],
  ['sceneItems', (studio, scene) => studio.sceneItems(scene)],
  ['inputs', (studio) => studio.inputs()],
  ['specialInputs', (studio) => studio.specialInputs()],
  ['audioInputs', (studio) => studio.audioInputs()],
  ['outputs', (studio) => studio.outputs()],
  ['streamDestination', (studio) => studio.streamDestination()],
  ['monitors', (studio) => studio.monitors()],
  ['canvasSize', (studio) => studio.canvasSize()],
  ['stats', (studio) => studio.stats()],
  ['info', (studio) => studio.info()],
  ['inputKinds', (studio) => studio.inputKinds()],
  ['itemTransform', async (studio, scene) => studio.itemTransform(scene, (await studio.sceneItems(scene))[0].id)],
];

// The same arranging request on both sides, each on its own studio's names:
// `names` has, per side, a scene to change, a scene and an input that exist,
// an item shown elsewhere too and one shown only here. A row's third member
// puts things back where a side accepted what the other refuses.
const REAL_NAMES = { spare: 'Honesty Spare', scene: REAL_SCENE, input: 'Honesty Colour', shared: 'Honesty Shared', only: 'Honesty Only' };
const DEMO_NAMES = { spare: 'Honesty Spare', scene: DEMO_SCENE, input: 'Microphone', shared: 'Honesty Shared', only: 'Honesty Only' };
const WRITES = [
  ['scene renamed', (n) => ['SetSceneName', { sceneName: n.spare, newSceneName: `${n.spare} 2` }]],
  ['scene renamed to an input’s name', (n) => ['SetSceneName', { sceneName: n.scene, newSceneName: n.input }], undoSceneTakingInputName],
  ['scene renamed to nothing', (n) => ['SetSceneName', { sceneName: n.scene, newSceneName: '' }]],
  ['missing scene renamed', () => ['SetSceneName', { sceneName: 'Nowhere', newSceneName: 'Somewhere' }]],
  ['input renamed', (n) => ['SetInputName', { inputName: n.input, newInputName: `${n.input} 2` }]],
  ['input renamed to a scene’s name', (n) => ['SetInputName', { inputName: `${n.input} 2`, newInputName: n.scene }]],
  ['missing input renamed', () => ['SetInputName', { inputName: 'Nobody', newInputName: 'Somebody' }]],
  ['item moved to the bottom', (n, ids) => ['SetSceneItemIndex', { sceneName: n.scene, sceneItemId: ids.shared, sceneItemIndex: 0 }]],
  ['item moved below the bottom', (n, ids) => ['SetSceneItemIndex', { sceneName: n.scene, sceneItemId: ids.shared, sceneItemIndex: -1 }]],
  ['missing item moved', (n) => ['SetSceneItemIndex', { sceneName: n.scene, sceneItemId: 999, sceneItemIndex: 0 }]],
  ['item locked', (n, ids) => ['SetSceneItemLocked', { sceneName: n.scene, sceneItemId: ids.shared, sceneItemLocked: true }]],
  ['item locked again', (n, ids) => ['SetSceneItemLocked', { sceneName: n.scene, sceneItemId: ids.shared, sceneItemLocked: true }]],
  ['missing item locked', (n) => ['SetSceneItemLocked', { sceneName: n.scene, sceneItemId: 999, sceneItemLocked: true }]],
  ['missing item’s transform read', (n) => ['GetSceneItemTransform', { sceneName: n.scene, sceneItemId: 999 }]],
  ['scene shown inside itself', (n) => ['CreateSceneItem', { sceneName: n.scene, sourceName: n.scene }]],
  ['a scene’s items read as a group’s', (n) => ['GetGroupSceneItemList', { sceneName: n.scene }]],
  ['missing group’s items read', () => ['GetGroupSceneItemList', { sceneName: 'No Group' }]],
  ['item placed', (n, ids) => ['SetSceneItemTransform', { sceneName: n.scene, sceneItemId: ids.shared, sceneItemTransform: { positionX: 10, scaleX: 0.5, scaleY: 0.5, boundsType: 'OBS_BOUNDS_NONE' } }]],
  ['item given bounds of no width', (n, ids) => ['SetSceneItemTransform', { sceneName: n.scene, sceneItemId: ids.shared, sceneItemTransform: { boundsWidth: 0 } }]],
  ['item shown elsewhere removed', (n, ids) => ['RemoveSceneItem', { sceneName: n.scene, sceneItemId: ids.shared }]],
  ['item shown only here removed', (n, ids) => ['RemoveSceneItem', { sceneName: n.scene, sceneItemId: ids.only }]],
  ['missing item removed', (n) => ['RemoveSceneItem', { sceneName: n.scene, sceneItemId: 999 }]],
  ['scene removed', (n) => ['RemoveScene', { sceneName: `${n.spare} 2` }]],
  ['transition duration under the minimum', () => ['SetCurrentSceneTransitionDuration', { transitionDuration: 0 }]],
];
const WATCHED_EVENTS = [
  'SceneNameChanged',
  'SceneRemoved',
  'SceneListChanged',
  'CurrentProgramSceneChanged',
  'CurrentPreviewSceneChanged',
  'InputNameChanged',
  'InputRemoved',
  'SceneItemRemoved',
  'SceneItemListReindexed',
  'SceneItemLockStateChanged',
];
const EVENT_WAIT_MS = 300;

// Where each OBS version and the pretend OBS part ways, by NUVRA_OBS. The
// pretend OBS keeps to its own documented answers; these lists say where
// those differ, and the test fails as soon as a difference appears or goes.
const KNOWN_DIFFERENCES = {
  29: [
    // OBS 29 on Linux has neither output, and ObsStudio reports null for it.
    'outputs.replayBuffer: real null, demo boolean',
    'outputs.virtualCam: real null, demo boolean',
    // Figures the pretend OBS does not make up.
    'stats.webSocketSessionIncomingMessages: real number, demo none',
    'stats.webSocketSessionOutgoingMessages: real number, demo none',
    // Headless OBS here has no global audio device; the sample studio's Desktop Audio is one.
    'specialInputs.desktop[]: real none, demo string',
    // The pretend OBS speaks a newer obs-websocket than 5.1, with UUIDs and cropToBounds.
    'inputs[].uuid: real none, demo string',
    'itemTransform.cropToBounds: real none, demo boolean',
  ],
  30: [
    'outputs.replayBuffer: real null, demo boolean',
    'outputs.virtualCam: real null, demo boolean',
    'stats.webSocketSessionIncomingMessages: real number, demo none',
    'stats.webSocketSessionOutgoingMessages: real number, demo none',
    // Headless OBS here has no global audio device; the sample studio's Desktop Audio is one.
    'specialInputs.desktop[]: real none, demo string',
  ],
  32: [
    'outputs.replayBuffer: real null, demo boolean',
    'outputs.virtualCam: real null, demo boolean',
    'stats.webSocketSessionIncomingMessages: real number, demo none',
    'stats.webSocketSessionOutgoingMessages: real number, demo none',
    // Headless OBS here has no global audio device; the sample studio's Desktop Audio is one.
    'specialInputs.desktop[]: real none, demo string',
  ],
}[OBS.name];

/**
 * Where OBS let the scene take the input's name, the scene gets its own back,
 * so the rows after it meet the same studio on both sides. By UUID, since by
 * name OBS now finds the input.
 */
async function undoSceneTakingInputName(client, n) {
  const { scenes } = await client.call('GetSceneList');
  const { sceneUuid } = scenes.find((scene) => scene.sceneName === n.input);
  await client.call('SetSceneName', { sceneUuid, newSceneName: n.scene });
}

/** What one side said to each arranging request: its code, and the events it caused with their members' types. */
async function writeOutcomes(client, names, ids) {
  const seen = [];
  const removers = WATCHED_EVENTS.map((name) => client.on(name, (data) => seen.push(`${name} {${[...typesByPath(data)].filter(([path]) => path).map(([path, types]) => `${path}: ${[...types].join('|')}`).sort().join(', ')}}`)));
  const outcomes = new Map();
  try {
    for (const [label, make, undo] of WRITES) {
      seen.length = 0;
      const [type, data] = make(names, ids);
      let code;
      try {
        await client.call(type, data);
        code = 100;
      } catch (error) {
        code = error.code;
      }
      await new Promise((resolve) => setTimeout(resolve, EVENT_WAIT_MS));
      outcomes.set(label, { code, events: [...seen] });
      if (code === 100 && undo) {
        await undo(client, names);
        await new Promise((resolve) => setTimeout(resolve, EVENT_WAIT_MS));
      }
    }
  } finally {
    for (const remove of removers) remove();
  }
  return outcomes;
}

// Where the arranging requests part ways, by NUVRA_OBS; empty while they agree.
const KNOWN_WRITE_DIFFERENCES = {
  // obs-websocket 5.1's events name things without their UUIDs.
  29: [
    'scene renamed: real events SceneNameChanged {oldSceneName: string, sceneName: string}, demo events SceneNameChanged {oldSceneName: string, sceneName: string, sceneUuid: string}',
    'input renamed: real events InputNameChanged {inputName: string, oldInputName: string}, demo events InputNameChanged {inputName: string, inputUuid: string, oldInputName: string}',
    'item moved to the bottom: real events SceneItemListReindexed {sceneItems: list, sceneItems[].sceneItemId: number, sceneItems[].sceneItemIndex: number, sceneItems[]: object, sceneName: string}, demo events SceneItemListReindexed {sceneItems: list, sceneItems[].sceneItemId: number, sceneItems[].sceneItemIndex: number, sceneItems[]: object, sceneName: string, sceneUuid: string}',
    'item locked: real events SceneItemLockStateChanged {sceneItemId: number, sceneItemLocked: boolean, sceneName: string}, demo events SceneItemLockStateChanged {sceneItemId: number, sceneItemLocked: boolean, sceneName: string, sceneUuid: string}',
    'item shown elsewhere removed: real events SceneItemRemoved {sceneItemId: number, sceneName: string, sourceName: string}, demo events SceneItemRemoved {sceneItemId: number, sceneName: string, sceneUuid: string, sourceName: string, sourceUuid: string}',
    'item shown only here removed: real events SceneItemRemoved {sceneItemId: number, sceneName: string, sourceName: string}; InputRemoved {inputName: string}, demo events SceneItemRemoved {sceneItemId: number, sceneName: string, sceneUuid: string, sourceName: string, sourceUuid: string}; InputRemoved {inputName: string, inputUuid: string}',
    'scene removed: real events SceneRemoved {isGroup: boolean, sceneName: string}; SceneListChanged {scenes: list, scenes[].sceneIndex: number, scenes[].sceneName: string, scenes[]: object}; InputRemoved {inputName: string}, demo events SceneRemoved {isGroup: boolean, sceneName: string, sceneUuid: string}; SceneListChanged {scenes: list, scenes[].sceneIndex: number, scenes[].sceneName: string, scenes[].sceneUuid: string, scenes[]: object}; InputRemoved {inputName: string, inputUuid: string}',
  ],
  30: [],
  // OBS 32 lets a scene take an input's name; the pretend OBS refuses, as 29 and 30 do.
  32: [
    'scene renamed to an input’s name: real code 100, demo code 601',
    'scene renamed to an input’s name: real events SceneNameChanged {oldSceneName: string, sceneName: string, sceneUuid: string}, demo events none',
  ],
}[OBS.name];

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
  let realWrites;
  let demoWrites;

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

    // Each side's scene gains an item also shown in a spare scene, and one shown only here.
    for (const [studio, names] of [[real, REAL_NAMES], [demo, DEMO_NAMES]]) {
      await studio.createScene(names.spare);
      await studio.addSource(names.spare, 'color', names.shared);
      await studio.reuseSource(names.scene, names.shared);
      await studio.addSource(names.scene, 'color', names.only);
    }
    const idsOf = async (studio, names) => {
      const items = await studio.sceneItems(names.scene);
      return { shared: items.find((item) => item.source === names.shared).id, only: items.find((item) => item.source === names.only).id };
    };
    realWrites = await writeOutcomes(realClient, REAL_NAMES, await idsOf(real, REAL_NAMES));
    demoWrites = await writeOutcomes(demoClient, DEMO_NAMES, await idsOf(demo, DEMO_NAMES));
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

  test('only the pretend OBS plays a bad network or a lost server: OBS refuses the demo requests', async () => {
    assert.ok((await simulateBadNetwork(demoClient, 1)).until > 0);
    await assert.rejects(simulateBadNetwork(realClient, 1), (error) => error.code === 600 || error.code === 604);
    // A lost server needs a live stream; how OBS itself reconnects is held against the pretend OBS in stream-reconnect.test.js.
    await assert.rejects(simulateLostServer(demoClient, 1), (error) => error.code === 501);
    await assert.rejects(simulateLostServer(realClient, 1), (error) => error.code === 600 || error.code === 604);
  });

  test('every read gives the same members with the same types, apart from the known differences', () => {
    const found = READS.flatMap(([name]) => differences(name, answers.get(name).real, answers.get(name).demo));
    assert.deepEqual(found.sort(), [...KNOWN_DIFFERENCES].sort());
  });

  test('every arranging request answers with the same code and causes the same events, apart from the known differences', () => {
    const found = [];
    for (const [label] of WRITES) {
      const [real, demo] = [realWrites.get(label), demoWrites.get(label)];
      if (real.code !== demo.code) found.push(`${label}: real code ${real.code}, demo code ${demo.code}`);
      const [r, d] = [real.events.join('; '), demo.events.join('; ')];
      if (r !== d) found.push(`${label}: real events ${r || 'none'}, demo events ${d || 'none'}`);
    }
    assert.deepEqual(found, KNOWN_WRITE_DIFFERENCES);
    // The table tries refusals as well as changes on both sides.
    assert.ok([...realWrites.values()].some(({ code }) => code === 100) && [...realWrites.values()].some(({ code }) => code !== 100));
  });
});

/** OBS started with a recording quality in its profile, recording into its settings folder. */
async function obsRecordingAt(quality) {
  const configDir = mkdtempSync(join(tmpdir(), 'nuvra-honesty-rec-'));
  const port = await freePort();
  const password = 'honesty-recording';
  writeObsSettings(configDir, { port, password });
  writeRecordingProfile(configDir, { quality, folder: configDir });
  const obs = await startObs({ configDir, port, password });
  const client = new ObsClient({ WebSocket });
  await client.connect(obs.url, password);
  return {
    client,
    stop: async () => {
      client.disconnect();
      await obs.stop();
      rmSync(configDir, { recursive: true, force: true });
    },
  };
}

/** A recording started, paused, resumed and stopped, as its state events and the answers to the pause say. */
async function pauseOutcomes(client) {
  const seen = [];
  const remove = client.on('RecordStateChanged', ({ outputActive, outputState }) => seen.push(`${outputState.replace('OBS_WEBSOCKET_OUTPUT_', '')} ${outputActive}`));
  const step = async (type) => {
    let code = 100;
    await client.call(type).catch((error) => (code = error.code));
    await new Promise((resolve) => setTimeout(resolve, 1500));
    return `${type} ${code}`;
  };
  try {
    const answers = [];
    for (const type of ['StartRecord', 'PauseRecord', 'ResumeRecord', 'StopRecord']) answers.push(await step(type));
    return { answers, events: seen };
  } finally {
    remove();
  }
}

// The pretend OBS leaves out the STARTING and STOPPING an output passes through.
const PAUSE_EVENT_DIFFERENCES = ['STARTING false', 'STOPPING false'];

describe('a recording paused on the pretend OBS and on OBS Studio', { skip: !obsInstalled() && 'OBS Studio or Xvfb is not installed' }, () => {
  const setups = [
    ['its own quality', 'Small'],
    ["the stream's encoder", 'Stream'],
  ];
  for (const [label, quality] of setups) {
    test(`with ${label}: the same answers and the same state events`, async () => {
      const real = await obsRecordingAt(quality);
      const demoClient = new ObsClient({ WebSocket: createMockWebSocket({ latencyMs: 0 }) });
      try {
        await demoClient.connect('ws://demo');
        await demoClient.call('SetProfileParameter', { parameterCategory: 'SimpleOutput', parameterName: 'RecQuality', parameterValue: quality });
        const [onObs, onDemo] = [await pauseOutcomes(real.client), await pauseOutcomes(demoClient)];
        assert.deepEqual(onDemo.answers, onObs.answers);
        assert.deepEqual(onDemo.events, onObs.events.filter((event) => !PAUSE_EVENT_DIFFERENCES.includes(event)));
        assert.deepEqual([...new Set(onObs.events.filter((event) => PAUSE_EVENT_DIFFERENCES.includes(event)))].sort(), PAUSE_EVENT_DIFFERENCES);
      } finally {
        demoClient.disconnect();
        await real.stop();
      }
    });
  }
});
