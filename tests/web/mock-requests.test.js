// The pretend OBS's answers to every request it knows, as raw frames.
import { test, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { createMockWebSocket } from '../../web/packages/obs-control/src/mock.js';
import { SCENE_COLORS } from '../../web/packages/obs-control/src/mock/sample-studio.js';

const ALL = 2047;
const NOW = Date.UTC(2026, 11, 31, 13, 4, 5);

beforeEach(() => mock.timers.enable({ apis: ['setTimeout', 'setInterval', 'Date'], now: NOW }));
afterEach(() => mock.timers.reset());

/** A logged-in socket on a fresh studio; call() gives one request's answer and events. */
function studio(options = {}, eventSubscriptions = ALL) {
  const WS = createMockWebSocket(options);
  const socket = new WS('ws://demo');
  const frames = [];
  socket.onmessage = (event) => frames.push(JSON.parse(event.data));
  mock.timers.tick(5);
  socket.send(JSON.stringify({ op: 1, d: { rpcVersion: 1, eventSubscriptions } }));
  mock.timers.tick(5);
  let id = 0;
  const call = (requestType, requestData) => {
    frames.length = 0;
    id += 1;
    socket.send(JSON.stringify({ op: 6, d: { requestType, requestId: `r${id}`, requestData } }));
    mock.timers.tick(5);
    const answer = frames.at(-1);
    assert.equal(answer.op, 7);
    assert.equal(answer.d.requestId, `r${id}`);
    assert.equal(answer.d.requestType, requestType);
    const events = frames.filter((frame) => frame.op === 5).map((frame) => [frame.d.eventType, frame.d.eventData]);
    // Most tests are about what changed, by name; the UUIDs have tests of their own.
    const data = answer.d.responseData;
    return { status: answer.d.requestStatus, data: withoutUuids(data), events: withoutUuids(events), withUuids: { data, events } };
  };
  const ok = (requestType, requestData) => {
    const answer = call(requestType, requestData);
    assert.deepEqual(answer.status, { result: true, code: 100 }, `${requestType}: ${answer.status.comment}`);
    return answer;
  };
  return { state: WS.state, call, ok, frames };
}

/** A copy without the `…Uuid` members that obs-websocket 5.4 added. */
function withoutUuids(value) {
  if (Array.isArray(value)) return value.map(withoutUuids);
  if (value === null || typeof value !== 'object') return value;
  return Object.fromEntries(Object.entries(value).filter(([key]) => !key.endsWith('Uuid')).map(([key, member]) => [key, withoutUuids(member)]));
}

function decodeThumb(url) {
  return Buffer.from(url.replace('data:image/svg+xml;base64,', ''), 'base64').toString('utf8');
}

test('refusals carry their code and comment, no data, and change nothing', () => {
  const studioOff = (state) => { state.studioMode = false; };
  const cases = [
    ['SetCurrentProgramScene', { sceneName: 'Nowhere' }, 600, 'No scene with that name'],
    ['SetCurrentPreviewScene', { sceneName: 'Camera' }, 506, 'Studio mode is off', studioOff],
    ['SetCurrentPreviewScene', { sceneName: 'Nowhere' }, 600, 'No scene with that name'],
    ['CreateScene', { sceneName: 'Camera' }, 601, 'A scene with that name already exists'],
    ['RemoveScene', { sceneName: 'Nowhere' }, 600, 'No scene with that name'],
    ['TriggerStudioModeTransition', undefined, 506, 'Studio mode is off', studioOff],
    ['SetTBarPosition', { position: 1 }, 506, 'Studio mode is off', studioOff],
    ['SetCurrentSceneTransition', { transitionName: 'Wipe' }, 600, 'No transition with that name'],
    ['GetSceneItemList', { sceneName: 'Nowhere' }, 600, 'No scene with that name'],
    ['SetSceneItemEnabled', { sceneName: 'Camera', sceneItemId: 1, sceneItemEnabled: false }, 600, 'No such item'],
    ['SetSceneItemEnabled', { sceneName: 'Nowhere', sceneItemId: 3, sceneItemEnabled: false }, 600, 'No such item'],
    ['SetSceneItemTransform', { sceneName: 'Camera', sceneItemId: 99, sceneItemTransform: { positionX: 1 } }, 600, 'No such item'],
    ['CreateInput', { sceneName: 'Nowhere', inputName: 'New', inputKind: 'image_source' }, 600, 'No scene with that name'],
    ['CreateInput', { sceneName: 'Camera', inputName: 'Camera 1', inputKind: 'dshow_input' }, 601, 'A source with that name already exists'],
    ['CreateSceneItem', { sceneName: 'Nowhere', sourceName: 'Camera 1' }, 600, 'Not found'],
    ['CreateSceneItem', { sceneName: 'Camera', sourceName: 'Camera' }, 703, 'You cannot create scene item of a scene within itself.'],
    ['RemoveInput', { inputName: 'Camera' }, 600, 'No source with that name'],
    ['GetInputSettings', { inputName: 'Nobody' }, 600, 'No source with that name'],
    ['SetInputSettings', { inputName: 'Nobody', inputSettings: {} }, 600, 'No source with that name'],
    ['TriggerMediaInputAction', { inputName: 'Nobody', mediaAction: 'X' }, 600, 'No source with that name'],
    ['GetSourceScreenshot', { sourceName: 'Nobody' }, 600, 'No source with that name'],
    ['GetInputVolume', { inputName: 'Camera 1' }, 604, 'Not an audio source'],
    ['SetInputVolume', { inputName: 'Nobody', inputVolumeDb: -3 }, 604, 'Not an audio source'],
    ['SetInputVolume', { inputName: 'Microphone' }, 300, 'You must specify one volume field.'],
    ['SetInputVolume', { inputName: 'Microphone', inputVolumeDb: null }, 300, 'You must specify one volume field.'],
    ['GetInputMute', { inputName: 'Titles' }, 604, 'Not an audio source'],
    ['SetInputMute', { inputName: 'Screen', inputMuted: true }, 604, 'Not an audio source'],
    ['ToggleInputMute', { inputName: 'Nobody' }, 604, 'Not an audio source'],
    ['StartStream', undefined, 500, 'Already live', (state) => { state.stream = { active: true, start: 1 }; }],
    ['StopStream', undefined, 501, 'Not live'],
    ['StartRecord', undefined, 500, 'Already recording', (state) => { state.record = { active: true, paused: false, start: 1 }; }],
    ['StopRecord', undefined, 501, 'Not recording'],
    // OBS's codes: the output is not running (501), already paused (502), not paused (503).
    ['PauseRecord', undefined, 501, 'Not recording'],
    ['PauseRecord', undefined, 502, 'Already paused', (state) => { state.record = { active: true, paused: true, start: 1 }; }],
    ['ResumeRecord', undefined, 501, 'Not recording'],
    ['ResumeRecord', undefined, 503, 'Not paused', (state) => { state.record = { active: true, paused: false, start: 1 }; }],
    ['SaveReplayBuffer', undefined, 501, 'Replay buffer is off'],
    ['SetSceneName', { sceneName: 'Camera', newSceneName: 'Interview' }, 601, 'A source already exists by that new scene name.'],
    ['SetSceneName', { sceneName: 'Camera', newSceneName: 'Microphone' }, 601, 'A source already exists by that new scene name.'],
    ['SetSceneName', { sceneName: 'Camera', newSceneName: '' }, 403, 'The field value of `newSceneName` must not be empty.'],
    ['SetSceneName', { sceneName: 'Nowhere', newSceneName: 'New' }, 600, 'No source was found by the name of `Nowhere`.'],
    ['SetInputName', { inputName: 'Microphone', newInputName: 'Camera' }, 601, 'A source already exists by that new input name.'],
    ['SetInputName', { inputName: 'Nobody', newInputName: 'New' }, 600, 'No source was found by the name of `Nobody`.'],
    ['RemoveSceneItem', { sceneName: 'Camera', sceneItemId: 1 }, 600, 'No scene items were found in scene `Camera` with the ID `1`.'],
    ['SetSceneItemIndex', { sceneName: 'Camera', sceneItemId: 3, sceneItemIndex: -1 }, 402, 'The field value of `sceneItemIndex` is below the minimum of `0.000000`'],
    ['SetSceneItemIndex', { sceneName: 'Nowhere', sceneItemId: 3, sceneItemIndex: 0 }, 600, 'No source was found by the name of `Nowhere`.'],
    ['SetSceneItemLocked', { sceneName: 'Camera', sceneItemId: 99, sceneItemLocked: true }, 600, 'No scene items were found in scene `Camera` with the ID `99`.'],
    ['GetSceneItemTransform', { sceneName: 'Camera', sceneItemId: 99 }, 600, 'No scene items were found in scene `Camera` with the ID `99`.'],
    ['SetSceneItemTransform', { sceneName: 'Camera', sceneItemId: 3, sceneItemTransform: { boundsWidth: 0 } }, 402, 'The field value of `boundsWidth` is below the minimum of `1.000000`'],
    ['GetSceneItemLocked', { sceneName: 'Camera', sceneItemId: 3 }, 204, 'The demo does not support GetSceneItemLocked'],
    ['toString', undefined, 204, 'The demo does not support toString'],
  ];
  for (const [type, data, code, comment, setup] of cases) {
    const { state, call } = studio();
    setup?.(state);
    const before = structuredClone(state);
    const { status, data: answered, events } = call(type, data);
    assert.deepEqual({ status, data: answered, events }, { status: { result: false, code, comment }, data: undefined, events: [] }, type);
    assert.deepEqual(state, before, `${type} changed the studio`);
  }
});

test('the scene list counts from the bottom and shows the preview only in studio mode', () => {
  const { ok } = studio();
  const { data } = ok('GetSceneList');
  assert.equal(data.currentProgramSceneName, 'Starting Soon');
  assert.equal(data.currentPreviewSceneName, 'Camera');
  assert.deepEqual(data.scenes[0], { sceneName: 'Starting Soon', sceneIndex: 5 });
  assert.deepEqual(data.scenes.at(-1), { sceneName: 'Ending', sceneIndex: 0 });
  ok('SetStudioModeEnabled', { studioModeEnabled: false });
  assert.equal(ok('GetSceneList').data.currentPreviewSceneName, null);
});

test('program and preview changes report their scene', () => {
  const { state, ok } = studio();
  assert.deepEqual(ok('SetCurrentProgramScene', { sceneName: 'Interview' }).events, [['CurrentProgramSceneChanged', { sceneName: 'Interview' }]]);
  assert.deepEqual(ok('SetCurrentPreviewScene', { sceneName: 'Ending' }).events, [['CurrentPreviewSceneChanged', { sceneName: 'Ending' }]]);
  assert.deepEqual([state.program, state.preview], ['Interview', 'Ending']);
});

test('a new scene goes just below the one the list has selected, as in OBS 30 and later', () => {
  const cases = [
    // In studio mode OBS's list selects the preview, else the programme.
    [true, 'Starting Soon', 'Camera', 2],
    [false, 'Starting Soon', 'Camera', 1],
    [false, 'Ending', 'Camera', 6],
    [true, 'Camera', 'Ending', 6],
  ];
  for (const [studioMode, program, preview, at] of cases) {
    const { state, ok } = studio();
    Object.assign(state, { studioMode, program, preview });
    const created = ok('CreateScene', { sceneName: 'Q&A' });
    assert.deepEqual(created.events.map(([type]) => type), ['SceneCreated', 'SceneListChanged']);
    assert.equal(state.scenes.findIndex((scene) => scene.name === 'Q&A'), at, JSON.stringify({ studioMode, program, preview }));
    assert.deepEqual(created.events[1][1].scenes[at], { sceneName: 'Q&A', sceneIndex: 6 - at }, 'the new list, counted from the bottom');
    assert.deepEqual(state.scenes[at].items, []);
  }
});

test('scenes are removed with program and preview moving to the first scene', () => {
  const { state, ok } = studio();
  state.studioMode = false;
  ok('CreateScene', { sceneName: 'Q&A' });
  state.studioMode = true;

  ok('SetCurrentPreviewScene', { sceneName: 'Starting Soon' });
  const removed = ok('RemoveScene', { sceneName: 'Starting Soon' });
  assert.deepEqual(removed.events, [
    ['SceneRemoved', { sceneName: 'Starting Soon', isGroup: false }],
    ['SceneListChanged', { scenes: ['Q&A', 'Camera', 'Screen + Camera', 'Interview', 'Be Right Back', 'Ending'].map((sceneName, i) => ({ sceneName, sceneIndex: 5 - i })) }],
    ['CurrentProgramSceneChanged', { sceneName: 'Q&A' }],
    ['CurrentPreviewSceneChanged', { sceneName: 'Q&A' }],
  ]);
  assert.deepEqual([state.program, state.preview], ['Q&A', 'Q&A']);

  for (const scene of [...state.scenes]) ok('RemoveScene', { sceneName: scene.name });
  assert.deepEqual([state.scenes, state.program, state.preview], [[], null, null]);
});

test('scenes, inputs and transitions carry UUIDs that stay with them, in answers and events, as from obs-websocket 5.4', () => {
  const { ok, call } = studio();
  const scenes = ok('GetSceneList').withUuids.data;
  const uuidOf = Object.fromEntries(scenes.scenes.map(({ sceneName, sceneUuid }) => [sceneName, sceneUuid]));
  const inputs = ok('GetInputList').withUuids.data.inputs;
  for (const { inputName, inputUuid } of inputs) uuidOf[inputName] = inputUuid;
  const all = Object.values(uuidOf);
  assert.equal(new Set(all).size, 13, 'one UUID per scene and input');
  for (const uuid of all) assert.match(uuid, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.deepEqual([scenes.currentProgramSceneUuid, scenes.currentPreviewSceneUuid], [uuidOf['Starting Soon'], uuidOf.Camera]);
  assert.equal(ok('GetSceneItemList', { sceneName: 'Camera' }).withUuids.data.sceneItems[0].sourceUuid, uuidOf['Camera 1']);
  assert.ok(ok('GetSceneTransitionList').withUuids.data.transitions.every((transition) => typeof transition.transitionUuid === 'string'));

  // GetCurrentProgramScene gives the fields of 5.4 beside the deprecated ones.
  assert.deepEqual(ok('GetCurrentProgramScene').withUuids.data, {
    sceneName: 'Starting Soon', sceneUuid: uuidOf['Starting Soon'], currentProgramSceneName: 'Starting Soon', currentProgramSceneUuid: uuidOf['Starting Soon'],
  });
  assert.equal(ok('GetCurrentPreviewScene').withUuids.data.sceneUuid, uuidOf.Camera);

  // A rename keeps the UUID; a new scene under the old name gets its own.
  assert.deepEqual(ok('SetSceneName', { sceneName: 'Camera', newSceneName: 'Cam' }).withUuids.events, [
    ['SceneNameChanged', { sceneUuid: uuidOf.Camera, oldSceneName: 'Camera', sceneName: 'Cam' }],
  ]);
  const created = ok('CreateScene', { sceneName: 'Camera', sceneUuid: uuidOf.Camera }).withUuids;
  assert.ok(!all.includes(created.data.sceneUuid));
  assert.deepEqual(created.events[0], ['SceneCreated', { sceneName: 'Camera', sceneUuid: created.data.sceneUuid, isGroup: false }]);
  const input = ok('CreateInput', { sceneName: 'Camera', inputName: 'Logo', inputKind: 'image_source' }).withUuids;
  assert.deepEqual(input.events[0], ['InputCreated', { inputName: 'Logo', inputUuid: input.data.inputUuid, inputKind: 'image_source' }]);
  assert.equal(input.events[1][1].sourceUuid, input.data.inputUuid);

  // Requests take a UUID in place of a name; the events name both.
  assert.deepEqual(ok('SetCurrentProgramScene', { sceneUuid: uuidOf.Interview }).withUuids.events, [
    ['CurrentProgramSceneChanged', { sceneName: 'Interview', sceneUuid: uuidOf.Interview }],
  ]);
  assert.deepEqual(ok('SetInputMute', { inputUuid: uuidOf.Microphone, inputMuted: true }).withUuids.events, [
    ['InputMuteStateChanged', { inputName: 'Microphone', inputUuid: uuidOf.Microphone, inputMuted: true }],
  ]);
  assert.match(ok('GetSourceScreenshot', { sourceUuid: uuidOf['Be Right Back'] }).data.imageData, /^data:image\/svg/);
  assert.ok(ok('CreateSceneItem', { sceneUuid: uuidOf.Ending, sourceUuid: uuidOf['Camera 2'] }).data.sceneItemId > 0);
  assert.deepEqual(ok('GetSceneItemList', { sceneUuid: uuidOf.Ending }).data.sceneItems.at(-1).sourceName, 'Camera 2');
  // As in obs-websocket 5.5, a name given beside a UUID wins.
  ok('SetCurrentPreviewScene', { sceneName: 'Ending', sceneUuid: uuidOf['Be Right Back'] });
  assert.equal(ok('GetSceneList').data.currentPreviewSceneName, 'Ending');

  const refusals = [
    ['SetCurrentProgramScene', { sceneUuid: 'no-such-uuid' }, 600, 'No source was found by the UUID of `no-such-uuid`.'],
    ['SetCurrentProgramScene', { sceneUuid: uuidOf.Microphone }, 602, 'The specified source is not a scene.'],
    ['ToggleInputMute', { inputUuid: uuidOf.Interview }, 602, 'The specified source is not an input.'],
  ];
  for (const [type, data, code, comment] of refusals) assert.deepEqual(call(type, data).status, { result: false, code, comment }, type);
});

test('turning studio mode on without a preview takes the program as preview', () => {
  const { state, ok } = studio();
  state.preview = null;
  const { events } = ok('SetStudioModeEnabled', { studioModeEnabled: 1 });
  assert.deepEqual(events, [['StudioModeStateChanged', { studioModeEnabled: true }]]);
  assert.equal(state.preview, 'Starting Soon');
  assert.deepEqual(ok('GetStudioModeEnabled').data, { studioModeEnabled: true });
});

test('a studio transition swaps program and preview', () => {
  const { state, ok } = studio();
  const { data, events } = ok('TriggerStudioModeTransition');
  assert.deepEqual(data, {});
  assert.deepEqual(events, [
    ['SceneTransitionStarted', { transitionName: 'Fade' }],
    ['CurrentProgramSceneChanged', { sceneName: 'Camera' }],
    ['CurrentPreviewSceneChanged', { sceneName: 'Starting Soon' }],
  ]);
  assert.deepEqual([state.program, state.preview], ['Camera', 'Starting Soon']);
});

test('the T-bar: released at the end it transitions; off home it holds the take, as OBS 29 does', () => {
  // Released with no `release` given counts as let go, as OBS takes it.
  const cases = [
    [{ position: 1 }, 'Camera', ['SceneTransitionStarted', 'CurrentProgramSceneChanged', 'CurrentPreviewSceneChanged']],
    [{ position: 1.2, release: true }, 'Camera', ['SceneTransitionStarted', 'CurrentProgramSceneChanged', 'CurrentPreviewSceneChanged']],
    [{ position: 0, release: false }, 'Starting Soon', []],
    [{ position: 0.6, release: false }, 'Camera', ['SceneTransitionStarted']],
    [{ position: 1, release: false }, 'Camera', ['SceneTransitionStarted']],
    [{ position: 0.6 }, 'Camera', ['SceneTransitionStarted']],
  ];
  for (const [data, program, events] of cases) {
    const { state, ok } = studio();
    const answer = ok('SetTBarPosition', data);
    assert.equal(state.tbar, data.position);
    assert.equal(state.program, program, JSON.stringify(data));
    assert.deepEqual(answer.events.map(([type]) => type), events, JSON.stringify(data));
  }
  // A held take answers with the target on program and in preview, is
  // reported by its start alone, and the end of the bar finishes it.
  const { state, ok } = studio();
  ok('SetTBarPosition', { position: 0.3, release: false });
  assert.deepEqual(ok('SetTBarPosition', { position: 0.5, release: true }).events, []);
  assert.deepEqual([state.program, state.preview], ['Camera', 'Camera']);
  const { events } = ok('SetTBarPosition', { position: 1, release: true });
  assert.deepEqual([state.program, state.preview], ['Camera', 'Starting Soon']);
  assert.deepEqual(events, [
    ['CurrentPreviewSceneChanged', { sceneName: 'Starting Soon' }],
    ['CurrentProgramSceneChanged', { sceneName: 'Camera' }],
    ['SceneTransitionEnded', { transitionName: 'Fade' }],
  ]);
});

test('transitions list their kinds and the current one its duration', () => {
  const { ok } = studio();
  const list = ok('GetSceneTransitionList').data;
  assert.equal(list.currentSceneTransitionName, 'Fade');
  assert.equal(list.currentSceneTransitionKind, 'fade_transition');
  assert.deepEqual(list.transitions[0], { transitionName: 'Cut', transitionKind: 'cut_transition', transitionFixed: true, transitionConfigurable: false });
  assert.deepEqual(list.transitions[4], { transitionName: 'Stinger', transitionKind: 'stinger_transition', transitionFixed: false, transitionConfigurable: true });
  assert.deepEqual(ok('GetCurrentSceneTransition').data, { transitionName: 'Fade', transitionDuration: 500, transitionFixed: false });

  assert.deepEqual(ok('SetCurrentSceneTransitionDuration', { transitionDuration: 25000 }).events, [['CurrentSceneTransitionDurationChanged', { transitionDuration: 25000 }]]);
  assert.deepEqual(ok('SetCurrentSceneTransition', { transitionName: 'Cut' }).events, [['CurrentSceneTransitionChanged', { transitionName: 'Cut' }]]);
  assert.deepEqual(ok('GetCurrentSceneTransition').data, { transitionName: 'Cut', transitionDuration: null, transitionFixed: true });
});

test('scene items list in order with their kinds and toggle their visibility', () => {
  const { state, ok } = studio();
  ok('CreateSceneItem', { sceneName: 'Be Right Back', sourceName: 'Camera 2', sceneItemEnabled: false });
  assert.deepEqual(ok('GetSceneItemList', { sceneName: 'Be Right Back' }).data.sceneItems, [
    { sceneItemId: 13, sourceName: 'Music Bed', sceneItemEnabled: true, inputKind: 'ffmpeg_source', isGroup: false, sceneItemIndex: 0, sceneItemLocked: false },
    { sceneItemId: 16, sourceName: 'Camera 2', sceneItemEnabled: false, inputKind: 'dshow_input', isGroup: false, sceneItemIndex: 1, sceneItemLocked: false },
  ]);
  state.scenes[1].items.push({ id: 50, source: 'Gone', visible: true });
  assert.equal(ok('GetSceneItemList', { sceneName: 'Camera' }).data.sceneItems.at(-1).inputKind, null);

  const { events } = ok('SetSceneItemEnabled', { sceneName: 'Camera', sceneItemId: 3, sceneItemEnabled: 0 });
  assert.deepEqual(events, [['SceneItemEnableStateChanged', { sceneName: 'Camera', sceneItemId: 3, sceneItemEnabled: false }]]);
  assert.equal(state.scenes[1].items[0].visible, false);

  ok('SetSceneItemTransform', { sceneName: 'Camera', sceneItemId: 3, sceneItemTransform: { positionX: 10, alignment: 5 } });
  ok('SetSceneItemTransform', { sceneName: 'Camera', sceneItemId: 3, sceneItemTransform: { positionX: 20 } });
  assert.deepEqual(state.scenes[1].items[0].transform, { positionX: 20, alignment: 5 });
});

test('new inputs carry sound by their kind and land at the top of the scene', () => {
  const cases = [
    ['color_source_v3', false],
    ['wasapi_input_capture', true],
    ['pulse_output_capture', true],
    ['ffmpeg_source', true],
    ['browser_source', false],
  ];
  for (const [inputKind, audio] of cases) {
    const { state, ok } = studio();
    const { data, events } = ok('CreateInput', { sceneName: 'Ending', inputName: 'New', inputKind, inputSettings: { a: 1 } });
    assert.deepEqual(data, { sceneItemId: 16 });
    assert.deepEqual(events, [
      ['InputCreated', { inputName: 'New', inputKind }],
      ['SceneItemCreated', { sceneName: 'Ending', sourceName: 'New', sceneItemId: 16, sceneItemIndex: 2 }],
    ]);
    const { uuid, ...input } = state.inputs.get('New');
    assert.deepEqual(input, { name: 'New', kind: inputKind, audio, volumeDb: 0, muted: false, settings: { a: 1 } });
    assert.equal(uuid, ok('GetInputList').withUuids.data.inputs.at(-1).inputUuid);
    assert.deepEqual(state.scenes[5].items.at(-1), { id: 16, source: 'New', visible: true });
    assert.equal(state.nextItemId, 17);
  }
  const { state, ok } = studio();
  ok('CreateInput', { sceneName: 'Ending', inputName: 'Hidden', inputKind: 'image_source', sceneItemEnabled: false });
  assert.deepEqual(state.inputs.get('Hidden').settings, {});
  assert.equal(state.scenes[5].items.at(-1).visible, false);
});

test('item ids are never reused', () => {
  const { state, ok } = studio();
  ok('CreateSceneItem', { sceneName: 'Ending', sourceName: 'Camera 1' });
  ok('RemoveInput', { inputName: 'Camera 1' });
  assert.deepEqual(ok('CreateSceneItem', { sceneName: 'Ending', sourceName: 'Camera 2' }).data, { sceneItemId: 17 });
  assert.equal(state.nextItemId, 18);
});

test('removing an input takes its items out of every scene', () => {
  const { state, ok } = studio();
  const removal = (sceneName, sceneItemId) => ['SceneItemRemoved', { sceneName, sourceName: 'Camera 1', sceneItemId }];
  assert.deepEqual(ok('RemoveInput', { inputName: 'Camera 1' }).events, [
    removal('Camera', 3),
    removal('Screen + Camera', 7),
    removal('Interview', 9),
    ['InputRemoved', { inputName: 'Camera 1' }],
  ]);
  assert.equal(state.inputs.has('Camera 1'), false);
  const sources = (name) => state.scenes.find((scene) => scene.name === name).items.map((item) => item.source);
  assert.deepEqual(sources('Camera'), ['Microphone', 'Titles']);
  assert.deepEqual(sources('Screen + Camera'), ['Screen', 'Microphone']);
  assert.deepEqual(sources('Interview'), ['Camera 2', 'Microphone', 'Titles']);
});

test('input settings are laid over, or replaced when overlay is false', () => {
  const { ok } = studio();
  ok('SetInputSettings', { inputName: 'Titles', inputSettings: { url: 'a', width: 1 } });
  ok('SetInputSettings', { inputName: 'Titles', inputSettings: { url: 'b' }, overlay: true });
  assert.deepEqual(ok('GetInputSettings', { inputName: 'Titles' }).data, { inputKind: 'browser_source', inputSettings: { url: 'b', width: 1 } });
  ok('SetInputSettings', { inputName: 'Titles', inputSettings: { height: 2 }, overlay: false });
  assert.deepEqual(ok('GetInputSettings', { inputName: 'Titles' }).data.inputSettings, { height: 2 });
});

test('input lists and kinds', () => {
  const { ok } = studio();
  assert.deepEqual(ok('GetInputList').data.inputs[2], { inputName: 'Screen', inputKind: 'monitor_capture', unversionedInputKind: 'monitor_capture' });
  for (const unversioned of [true, false]) {
    assert.deepEqual(ok('GetInputKindList', { unversioned }).data.inputKinds, [
      'dshow_input', 'monitor_capture', 'window_capture', 'wasapi_input_capture', 'wasapi_output_capture',
      'ffmpeg_source', 'browser_source', 'image_source', 'color_source_v3', 'text_gdiplus_v3',
    ]);
  }
  assert.deepEqual(ok('GetInputPropertiesListPropertyItems', { inputName: 'Camera 1', propertyName: 'video_device_id' }).data.propertyItems, [
    { itemName: 'Demo device 1', itemValue: 'dev1', itemEnabled: true },
    { itemName: 'Demo device 2', itemValue: 'dev2', itemEnabled: true },
  ]);
});

test('volume is set in dB or as a factor, and mute is set or toggled', () => {
  const { state, ok } = studio();
  assert.deepEqual(ok('GetInputVolume', { inputName: 'Music Bed' }).data, { inputVolumeDb: -18, inputVolumeMul: 10 ** (-18 / 20) });
  assert.deepEqual(ok('SetInputVolume', { inputName: 'Microphone', inputVolumeDb: 40 }).events, [
    ['InputVolumeChanged', { inputName: 'Microphone', inputVolumeDb: 40, inputVolumeMul: 100 }],
  ]);
  ok('SetInputVolume', { inputName: 'Microphone', inputVolumeMul: 0.1 });
  assert.ok(Math.abs(state.inputs.get('Microphone').volumeDb + 20) < 1e-9);
  ok('SetInputVolume', { inputName: 'Microphone', inputVolumeMul: 0 });
  assert.equal(state.inputs.get('Microphone').volumeDb, -100);

  assert.deepEqual(ok('SetInputMute', { inputName: 'Desktop Audio', inputMuted: 'yes' }).events, [['InputMuteStateChanged', { inputName: 'Desktop Audio', inputMuted: true }]]);
  assert.deepEqual(ok('GetInputMute', { inputName: 'Desktop Audio' }).data, { inputMuted: true });
  const toggled = ok('ToggleInputMute', { inputName: 'Desktop Audio' });
  assert.deepEqual(toggled.data, { inputMuted: false });
  assert.deepEqual(toggled.events, [['InputMuteStateChanged', { inputName: 'Desktop Audio', inputMuted: false }]]);
});

test('streaming runs its time-code from the start and reports its state changes', () => {
  const { state, ok } = studio();
  assert.deepEqual(ok('GetStreamStatus').data, {
    outputActive: false, outputReconnecting: false, outputTimecode: '00:00:00.000', outputDuration: 0,
    outputCongestion: 0, outputBytes: 0, outputSkippedFrames: 0, outputTotalFrames: 0,
  });
  assert.deepEqual(ok('StartStream').events, [['StreamStateChanged', { outputActive: true, outputState: 'OBS_WEBSOCKET_OUTPUT_STARTED' }]]);
  assert.equal(state.stream.start, NOW + 20, 'started when handled');
  mock.timers.tick(3_723_004 - 5);
  const live = ok('GetStreamStatus').data;
  assert.equal(live.outputActive, true);
  assert.equal(live.outputTimecode, '01:02:03.004');
  assert.ok(live.outputCongestion >= 0 && live.outputCongestion < 0.05);
  assert.deepEqual(ok('StopStream').events, [['StreamStateChanged', { outputActive: false, outputState: 'OBS_WEBSOCKET_OUTPUT_STOPPED' }]]);
  assert.deepEqual(state.stream, { active: false, start: 0, reconnecting: false });
});

test('recording starts, pauses, resumes and stops with its file path', () => {
  const { state, ok, call } = studio();
  const states = [];
  for (const type of ['StartRecord', 'PauseRecord', 'ResumeRecord']) states.push(ok(type).events[0][1]);
  assert.deepEqual(states, [
    { outputActive: true, outputState: 'OBS_WEBSOCKET_OUTPUT_STARTED' },
    // As OBS 29 to 32 report it: a paused recording is not an active output.
    { outputActive: false, outputState: 'OBS_WEBSOCKET_OUTPUT_PAUSED' },
    { outputActive: true, outputState: 'OBS_WEBSOCKET_OUTPUT_RESUMED' },
  ]);
  ok('PauseRecord');
  mock.timers.tick(2000);
  const paused = ok('GetRecordStatus').data;
  assert.deepEqual({ ...paused, outputBytes: 0 }, { outputActive: true, outputPaused: true, outputTimecode: '00:00:02.020', outputDuration: 0, outputBytes: 0 });
  mock.timers.tick(2000);
  assert.equal(ok('GetRecordStatus').data.outputBytes, paused.outputBytes, 'nothing is written while paused');
  const stopped = ok('StopRecord');
  assert.deepEqual(stopped.data, { outputPath: 'C:/Videos/nuvra-demo.mkv' });
  assert.deepEqual(stopped.events, [['RecordStateChanged', { outputActive: false, outputState: 'OBS_WEBSOCKET_OUTPUT_STOPPED', outputPath: 'C:/Videos/nuvra-demo.mkv' }]]);
  assert.deepEqual(state.record, { active: false, paused: false, start: 0 });
  assert.deepEqual(call('StopRecord').status, { result: false, code: 501, comment: 'Not recording' });
});

test('the replay buffer saves replays named by the time of day in UTC', () => {
  const { state, ok } = studio();
  assert.deepEqual(ok('GetLastReplayBufferReplay').data, { savedReplayPath: '' });
  for (const type of ['StartReplayBuffer', 'StartReplayBuffer']) {
    assert.deepEqual(ok(type).events, [['ReplayBufferStateChanged', { outputActive: true }]]);
  }
  assert.deepEqual(ok('GetReplayBufferStatus').data, { outputActive: true });
  assert.deepEqual(ok('SaveReplayBuffer').events, [['ReplayBufferSaved', { savedReplayPath: 'C:/Videos/Replay 13:04:05.mkv' }]]);
  assert.equal(state.lastReplay, 'C:/Videos/Replay 13:04:05.mkv');
  assert.deepEqual(ok('GetLastReplayBufferReplay').data, { savedReplayPath: 'C:/Videos/Replay 13:04:05.mkv' });
  ok('StopReplayBuffer');
  ok('StopReplayBuffer');
  assert.equal(state.replay.active, false);
});

test('the virtual camera accepts repeated starts and stops', () => {
  const { ok } = studio();
  for (const [type, active] of [['StartVirtualCam', true], ['StartVirtualCam', true], ['StopVirtualCam', false], ['StopVirtualCam', false]]) {
    assert.deepEqual(ok(type).events, [['VirtualcamStateChanged', { outputActive: active }]]);
    assert.deepEqual(ok('GetVirtualCamStatus').data, { outputActive: active });
  }
});

test('stream service settings keep only the type, server and key', () => {
  const { state, ok } = studio();
  assert.deepEqual(ok('GetStreamServiceSettings').data, { streamServiceType: 'rtmp_custom', streamServiceSettings: { server: '', key: '' } });
  ok('SetStreamServiceSettings', { streamServiceType: 'rtmp_custom', streamServiceSettings: { server: 'rtmp://x/live', key: 'k', use_auth: false } });
  assert.deepEqual(state.destination, { type: 'rtmp_custom', server: 'rtmp://x/live', key: 'k' });
  ok('SetStreamServiceSettings', { streamServiceType: 'rtmp_common', streamServiceSettings: { service: 'Twitch' } });
  assert.deepEqual(ok('GetStreamServiceSettings').data, { streamServiceType: 'rtmp_common', streamServiceSettings: { server: '', key: '' } });
});

test('monitors, projectors and video settings', () => {
  const { state, ok } = studio();
  assert.deepEqual(ok('GetMonitorList').data.monitors, state.monitors);
  ok('OpenVideoMixProjector', { videoMixType: 'OBS_WEBSOCKET_VIDEO_MIX_TYPE_PROGRAM', monitorIndex: 1 });
  ok('OpenSourceProjector', { sourceName: 'Camera' });
  assert.deepEqual(state.projectors, [
    { type: 'OpenVideoMixProjector', videoMixType: 'OBS_WEBSOCKET_VIDEO_MIX_TYPE_PROGRAM', monitorIndex: 1 },
    { type: 'OpenSourceProjector', sourceName: 'Camera' },
  ]);
  assert.deepEqual(ok('GetVideoSettings').data, { baseWidth: 1920, baseHeight: 1080, outputWidth: 1280, outputHeight: 720, fpsNumerator: 30, fpsDenominator: 1 });
});

test('screenshots take the scene colour by position, the input colour, and LIVE on the streamed program', () => {
  const { state, ok } = studio();
  for (let i = 0; i < 8; i += 1) ok('CreateScene', { sceneName: `Extra ${i}` });
  const cases = [
    ['Camera', SCENE_COLORS[1], false],
    ['Microphone', '#6c5ce7', false],
    // Each new scene went just below the preview, "Camera": the newest at 2, "Extra 0" at 9.
    ['Extra 1', SCENE_COLORS[0], false],
    ['Extra 2', SCENE_COLORS[7], false],
    ['Screen + Camera', SCENE_COLORS[10 % 8], false],
    ['Starting Soon', SCENE_COLORS[0], false],
  ];
  for (const [name, color, live] of cases) {
    const svg = decodeThumb(ok('GetSourceScreenshot', { sourceName: name, imageFormat: 'png', imageWidth: 64 }).data.imageData);
    assert.ok(svg.includes(`stop-color="${color}"`), `${name} in ${color}`);
    assert.ok(svg.includes(`>${name}</text>`));
    assert.equal(svg.includes('LIVE'), live, name);
  }
  state.stream.active = true;
  assert.ok(decodeThumb(ok('GetSourceScreenshot', { sourceName: 'Starting Soon' }).data.imageData).includes('>LIVE</text>'));
  assert.ok(!decodeThumb(ok('GetSourceScreenshot', { sourceName: 'Camera' }).data.imageData).includes('LIVE'));
});

test('custom events are logged always and sent only to a General subscriber', () => {
  const message = { namespace: 'nuvra-live', type: 'clearAll' };
  const general = studio({}, 1);
  assert.deepEqual(general.ok('BroadcastCustomEvent', { eventData: message }).events, [['CustomEvent', message]]);
  const other = studio({}, ALL & ~1);
  assert.deepEqual(other.ok('BroadcastCustomEvent', { eventData: message }).events, []);
  assert.deepEqual(other.state.customEvents, [message]);
});

test('version and stats', () => {
  const { ok } = studio();
  assert.deepEqual(ok('GetVersion').data, {
    obsVersion: '30.2.3-demo', obsWebSocketVersion: '5.5.2-mock', rpcVersion: 1,
    platform: 'demo', platformDescription: 'Nuvra demo (no OBS)', availableRequests: [],
  });
  const cpu = new Set();
  let frames = 0;
  for (let i = 0; i < 5; i += 1) {
    const stats = ok('GetStats').data;
    assert.ok(stats.cpuUsage >= 7 && stats.cpuUsage < 11, String(stats.cpuUsage));
    assert.ok(stats.averageFrameRenderTime > 0 && stats.averageFrameRenderTime < 1000 / 30, String(stats.averageFrameRenderTime));
    cpu.add(stats.cpuUsage);
    // Frames are drawn at 30 a second from the start, none skipped.
    assert.ok(stats.renderTotalFrames > frames, 'frames drawn go up');
    frames = stats.renderTotalFrames;
    assert.deepEqual({ ...stats, cpuUsage: 0, averageFrameRenderTime: 0, renderTotalFrames: 0, outputTotalFrames: 0 }, {
      cpuUsage: 0, memoryUsage: 512, availableDiskSpace: 412_000, activeFps: 30, averageFrameRenderTime: 0,
      renderSkippedFrames: 0, renderTotalFrames: 0, outputSkippedFrames: 0, outputTotalFrames: 0,
    });
    mock.timers.tick(1000);
  }
  assert.ok(cpu.size > 1, 'cpuUsage varies');
});

test('a live stream sends about 6 Mbit/s until the network goes bad, which congests it and drops frames for the time asked', () => {
  const { ok, call } = studio();
  ok('StartStream');
  const read = () => ok('GetStreamStatus').data;
  const before = read();
  mock.timers.tick(10_000);
  const good = read();
  const kbps = ((good.outputBytes - before.outputBytes) * 8) / 1000 / 10;
  assert.ok(kbps > 5000 && kbps < 7000, `${kbps} kbit/s`);
  assert.equal(good.outputSkippedFrames, 0);
  assert.ok(good.outputCongestion < 0.05);
  assert.ok(Math.abs(good.outputTotalFrames - before.outputTotalFrames - 300) <= 2, 'frames at 30 a second');

  const asked = ok('CallVendorRequest', { vendorName: 'nuvra-demo', requestType: 'SimulateBadNetwork', requestData: { seconds: 60 } }).data;
  assert.equal(asked.responseData.until, Date.now() + 60_000);
  mock.timers.tick(30_000);
  const bad = read();
  const dropped = (bad.outputSkippedFrames - good.outputSkippedFrames) / (bad.outputTotalFrames - good.outputTotalFrames);
  assert.ok(dropped > 0.02 && dropped < 0.08, `${dropped} of frames dropped`);
  assert.ok(bad.outputCongestion > 0.5, String(bad.outputCongestion));
  mock.timers.tick(40_000);
  read();
  mock.timers.tick(10_000);
  const recovered = read();
  assert.ok(recovered.outputCongestion < 0.05, 'congestion ends with the bad spell');
  assert.equal(recovered.outputSkippedFrames, read().outputSkippedFrames);

  // A stream started again counts from zero, as OBS's does.
  ok('StopStream');
  ok('StartStream');
  assert.ok(read().outputBytes < good.outputBytes);
  assert.equal(call('CallVendorRequest', { vendorName: 'someone-else', requestType: 'SimulateBadNetwork' }).status.code, 600);
});

test('a lost server: RECONNECTING as OBS 29 says it, a still time code, then RECONNECTED and a count from 0', () => {
  const { ok, call, frames } = studio();
  const lose = (seconds) => call('CallVendorRequest', { vendorName: 'nuvra-demo', requestType: 'SimulateLostServer', requestData: { seconds } });
  assert.equal(lose(5).status.code, 501, 'only a live stream has a server to lose');
  ok('StartStream');
  mock.timers.tick(20_000);
  const lost = lose(14);
  assert.equal(lost.data.responseData.until, Date.now() + 14_000);
  assert.deepEqual(lost.events, [['StreamStateChanged', { outputActive: false, outputState: 'OBS_WEBSOCKET_OUTPUT_RECONNECTING' }]]);
  mock.timers.tick(6_000);
  const during = ok('GetStreamStatus').data;
  assert.deepEqual([during.outputActive, during.outputReconnecting, during.outputBytes], [true, true, 0]);
  assert.match(during.outputTimecode, /^00:00:20\./, 'stands where the server went');
  mock.timers.tick(8_000);
  // RECONNECTED comes by the socket's own timer, to the socket that asked.
  assert.deepEqual(
    frames.filter((frame) => frame.op === 5 && frame.d.eventType === 'StreamStateChanged').map((frame) => frame.d.eventData),
    [{ outputActive: true, outputState: 'OBS_WEBSOCKET_OUTPUT_RECONNECTED' }],
  );
  const back = ok('GetStreamStatus').data;
  assert.deepEqual([back.outputActive, back.outputReconnecting], [true, false]);
  assert.match(back.outputTimecode, /^00:00:00\./, 'counts again from 0');
});

test('media actions need an existing input', () => {
  const { ok } = studio();
  assert.deepEqual(ok('TriggerMediaInputAction', { inputName: 'Music Bed', mediaAction: 'OBS_WEBSOCKET_MEDIA_INPUT_ACTION_RESTART' }).data, {});
});

test('scenes and inputs are renamed everywhere they show, keeping their place', () => {
  const { state, ok } = studio();
  assert.deepEqual(ok('SetSceneName', { sceneName: 'Starting Soon', newSceneName: 'Soon' }).events, [
    ['SceneNameChanged', { oldSceneName: 'Starting Soon', sceneName: 'Soon' }],
  ]);
  assert.equal(state.program, 'Soon');
  assert.equal(ok('GetSceneList').data.scenes[0].sceneName, 'Soon');
  assert.deepEqual(ok('SetInputName', { inputName: 'Camera 1', newInputName: 'Main cam' }).events, [
    ['InputNameChanged', { oldInputName: 'Camera 1', inputName: 'Main cam' }],
  ]);
  assert.deepEqual([...state.inputs.keys()].slice(0, 2), ['Main cam', 'Camera 2']);
  const shown = state.scenes.flatMap((scene) => scene.items.filter((item) => item.source === 'Main cam').map(() => scene.name));
  assert.deepEqual(shown, ['Camera', 'Screen + Camera', 'Interview']);
});

test('an item removed takes its source along only when no other scene shows it, as OBS does', () => {
  const { state, ok } = studio();
  // Microphone (4) is in three scenes; Camera 2 (10) only in Interview.
  assert.deepEqual(ok('RemoveSceneItem', { sceneName: 'Camera', sceneItemId: 4 }).events, [
    ['SceneItemRemoved', { sceneName: 'Camera', sourceName: 'Microphone', sceneItemId: 4 }],
  ]);
  assert.deepEqual(ok('RemoveSceneItem', { sceneName: 'Interview', sceneItemId: 10 }).events, [
    ['SceneItemRemoved', { sceneName: 'Interview', sourceName: 'Camera 2', sceneItemId: 10 }],
    ['InputRemoved', { inputName: 'Camera 2' }],
  ]);
  assert.ok(state.inputs.has('Microphone') && !state.inputs.has('Camera 2'));
  // A scene removed takes the sources only it showed: Ending shares both of its own.
  ok('SetCurrentProgramScene', { sceneName: 'Camera' });
  const removed = ok('RemoveScene', { sceneName: 'Be Right Back' }).events.map(([type]) => type);
  assert.deepEqual(removed, ['SceneRemoved', 'SceneListChanged']);
});

test('items reorder with OBS’s report of the new order, lock with a report of a change only, and read their transform', () => {
  const { ok } = studio();
  // Camera: Camera 1 (3) at the bottom, Microphone (4), Titles (5) on top.
  assert.deepEqual(ok('SetSceneItemIndex', { sceneName: 'Camera', sceneItemId: 3, sceneItemIndex: 9 }).events, [
    ['SceneItemListReindexed', { sceneName: 'Camera', sceneItems: [{ sceneItemId: 4, sceneItemIndex: 0 }, { sceneItemId: 5, sceneItemIndex: 1 }, { sceneItemId: 3, sceneItemIndex: 2 }] }],
  ]);
  const lock = () => ok('SetSceneItemLocked', { sceneName: 'Camera', sceneItemId: 3, sceneItemLocked: true }).events;
  assert.deepEqual(lock(), [['SceneItemLockStateChanged', { sceneName: 'Camera', sceneItemId: 3, sceneItemLocked: true }]]);
  assert.deepEqual(lock(), [], 'already locked');
  assert.equal(ok('GetSceneItemList', { sceneName: 'Camera' }).data.sceneItems.at(-1).sceneItemLocked, true);

  ok('SetSceneItemTransform', { sceneName: 'Camera', sceneItemId: 3, sceneItemTransform: { positionX: 10, scaleX: 0.5, scaleY: 0.5, cropLeft: 80 } });
  const { sceneItemTransform: t } = ok('GetSceneItemTransform', { sceneName: 'Camera', sceneItemId: 3 }).data;
  assert.deepEqual([t.sourceWidth, t.sourceHeight, t.width, t.height, t.positionX, t.boundsType], [1280, 720, 600, 360, 10, 'OBS_BOUNDS_NONE']);
  assert.equal(t.cropToBounds, false, 'as obs-websocket 5.5 gives it');
  // A sound source has no picture; a text's grows with its words.
  assert.equal(ok('GetSceneItemTransform', { sceneName: 'Camera', sceneItemId: 4 }).data.sceneItemTransform.sourceWidth, 0);
  const { sceneItemId } = ok('CreateInput', { sceneName: 'Camera', inputName: 'Words', inputKind: 'text_gdiplus_v3', inputSettings: { text: 'Nuvra Live' } }).data;
  assert.deepEqual(
    (({ sourceWidth, sourceHeight }) => [sourceWidth, sourceHeight])(ok('GetSceneItemTransform', { sceneName: 'Camera', sceneItemId }).data.sceneItemTransform),
    [1280, 261],
  );
});
