// The studio state against a scripted OBS: what one load reads, each event
// applied with no request, bursts and reloads in flight, a new login, and
// the removers.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { ObsClient, ObsStudio, OpCode, StudioState } from '../../web/packages/obs-control/src/index.js';
import { scriptedSocketType } from '../support/scripted-socket.js';

const BURST_WAIT_MS = 60;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** OBS's answers to the reads the state makes, for a small studio. */
function answers() {
  return {
    GetSceneList: () => ({
      scenes: [
        { sceneName: 'Ending', sceneIndex: 0 },
        { sceneName: 'Camera', sceneIndex: 1 },
        { sceneName: 'Intro', sceneIndex: 2 },
      ],
      currentProgramSceneName: 'Intro',
      currentPreviewSceneName: null,
    }),
    GetStudioModeEnabled: () => ({ studioModeEnabled: false }),
    GetSceneTransitionList: () => ({
      currentSceneTransitionName: 'Fade',
      transitions: [
        { transitionName: 'Cut', transitionKind: 'cut_transition', transitionFixed: true },
        { transitionName: 'Fade', transitionKind: 'fade_transition', transitionFixed: false },
      ],
    }),
    GetCurrentSceneTransition: () => ({ transitionDuration: 300 }),
    GetInputList: () => ({
      inputs: [
        { inputName: 'Mic', inputKind: 'pulse_input_capture' },
        { inputName: 'Webcam', inputKind: 'v4l2_input' },
      ],
    }),
    GetInputVolume: ({ inputName }) => (inputName === 'Mic' ? { inputVolumeDb: -6, inputVolumeMul: 0.5 } : null),
    GetInputMute: ({ inputName }) => (inputName === 'Mic' ? { inputMuted: false } : null),
    GetSceneItemList: () => ({
      sceneItems: [
        { sceneItemId: 1, sourceName: 'Webcam', sceneItemEnabled: true, inputKind: 'v4l2_input', sceneItemIndex: 0 },
        { sceneItemId: 2, sourceName: 'Mic', sceneItemEnabled: true, inputKind: 'pulse_input_capture', sceneItemIndex: 1 },
      ],
    }),
    GetStreamStatus: () => ({ outputActive: false, outputTimecode: '00:00:00.000' }),
    GetRecordStatus: () => ({ outputActive: true, outputPaused: false, outputTimecode: '100:00:01.500' }),
    GetStats: () => ({ cpuUsage: 3 }),
  };
}

/**
 * A logged-in client whose socket answers every request from `answers()`
 * (null: a refusal), or holds the answers of the types in `held` until released.
 */
async function scriptedStudio({ now } = {}) {
  const Socket = scriptedSocketType();
  const table = answers();
  const held = new Set();
  const waiting = [];
  const client = new ObsClient({ WebSocket: Socket });
  const connecting = client.connect('ws://obs.test:4455');
  const socket = Socket.last;
  socket.logIn();
  await connecting;
  const sent = [];
  const answer = ({ requestType, requestId, requestData }) => {
    const data = table[requestType]?.(requestData ?? {});
    if (data === null || data === undefined) socket.answer(requestId, { requestType, result: false, code: 604 });
    else socket.answer(requestId, { requestType, responseData: data });
  };
  socket.send = (text) => {
    const message = JSON.parse(text);
    if (message.op !== OpCode.Request) return;
    sent.push(message.d.requestType);
    if (held.has(message.d.requestType)) waiting.push(message.d);
    // Answers come in a later task, as from a real socket.
    else setTimeout(() => answer(message.d), 0);
  };
  const state = new StudioState(new ObsStudio(client), { now });
  return {
    client,
    socket,
    state,
    table,
    sent,
    event: (eventType, eventData = {}) => socket.deliver(OpCode.Event, { eventType, eventIntent: 1, eventData }),
    hold: (type) => held.add(type),
    release: () => {
      held.clear();
      for (const d of waiting.splice(0)) answer(d);
    },
  };
}

async function loaded(options) {
  const obs = await scriptedStudio(options);
  await obs.state.load();
  obs.sent.length = 0;
  return obs;
}

describe('loading', () => {
  test('one load reads every list once and keeps what OBS said', async () => {
    const { state, sent } = await scriptedStudio();
    await state.load();
    assert.deepEqual(state.scenes, ['Intro', 'Camera', 'Ending']);
    assert.equal(state.program, 'Intro');
    assert.equal(state.workingScene, 'Intro');
    assert.deepEqual(state.transitions, {
      current: 'Fade',
      duration: 300,
      list: [
        { name: 'Cut', kind: 'cut_transition', fixed: true },
        { name: 'Fade', kind: 'fade_transition', fixed: false },
      ],
    });
    assert.deepEqual(
      state.audioInputs.map(({ name, muted, volumeDb }) => ({ name, muted, volumeDb })),
      [{ name: 'Mic', muted: false, volumeDb: -6 }],
    );
    assert.equal(state.inputs.get('Webcam').audio, false);
    assert.equal(state.outputs.record.active, true);
    assert.equal(state.outputs.replayBuffer, null, 'an output this OBS lacks is null');
    assert.equal(state.loaded, true);
    assert.deepEqual(state.items('Intro').map((item) => item.source), ['Mic', 'Webcam'], 'top first');
    const perItem = { GetInputVolume: 2, GetInputMute: 2, GetSceneItemList: 3 };
    for (const type of new Set(sent)) assert.equal(sent.filter((other) => other === type).length, perItem[type] ?? 1, type);
  });

  test('a time code past 99 hours keeps its digits and runs on the local clock between reads', async () => {
    let clock = 1000;
    const { state } = await loaded({ now: () => clock });
    assert.equal(state.timecode('record'), '100:00:01');
    clock += 62_000;
    assert.equal(state.timecode('record'), '100:01:03');
    assert.equal(state.timecode('stream'), '00:00:00', 'an output that is off shows zero');
  });

  test('a new login reads everything again', async () => {
    const obs = await loaded();
    let loads = 0;
    obs.state.on('loaded', () => (loads += 1));
    obs.socket.identified();
    await sleep(BURST_WAIT_MS);
    assert.equal(loads, 1);
    for (const type of ['GetSceneList', 'GetSceneTransitionList', 'GetInputList', 'GetStreamStatus']) {
      assert.equal(obs.sent.filter((sent) => sent === type).length, 1, type);
    }
    assert.equal(obs.sent.filter((sent) => sent === 'GetSceneItemList').length, 3, 'each scene once');
  });
});

describe('events', () => {
  // Each event carries what changed: it is applied with no request at all.
  const cases = [
    ['CurrentProgramSceneChanged', { sceneName: 'Camera' }, (s) => s.program === 'Camera', 'scenes'],
    ['StudioModeStateChanged', { studioModeEnabled: true }, (s) => s.studioMode && s.preview === 'Intro' && s.workingScene === 'Intro', 'scenes'],
    ['SceneListChanged', { scenes: ['Intro', 'Camera', 'Ending'].map((sceneName, sceneIndex) => ({ sceneName, sceneIndex })) }, (s) => s.scenes.join() === 'Ending,Camera,Intro', 'scenes'],
    ['SceneNameChanged', { oldSceneName: 'Intro', sceneName: 'Opening' }, (s) => s.program === 'Opening' && s.scenes[0] === 'Opening', 'scenes'],
    ['SceneRemoved', { sceneName: 'Ending' }, (s) => !s.scenes.includes('Ending'), 'scenes'],
    ['CurrentSceneTransitionChanged', { transitionName: 'Cut' }, (s) => s.transitions.current === 'Cut' && s.transitions.duration === null, 'transitions'],
    ['CurrentSceneTransitionDurationChanged', { transitionDuration: 750 }, (s) => s.transitions.duration === 750, 'transitions'],
    ['InputMuteStateChanged', { inputName: 'Mic', inputMuted: true }, (s) => s.inputs.get('Mic').muted, 'input'],
    ['InputVolumeChanged', { inputName: 'Mic', inputVolumeDb: -20, inputVolumeMul: 0.1 }, (s) => s.inputs.get('Mic').volumeDb === -20, 'input'],
    ['InputNameChanged', { oldInputName: 'Mic', inputName: 'Voice' }, (s) => s.inputs.has('Voice') && !s.inputs.has('Mic'), 'inputs'],
    ['InputRemoved', { inputName: 'Webcam' }, (s) => !s.inputs.has('Webcam'), 'inputs'],
    ['SceneItemLockStateChanged', { sceneName: 'Intro', sceneItemId: 1, sceneItemLocked: true }, (s) => s.items('Intro').find((item) => item.id === 1).locked, 'items'],
    [
      'SceneItemListReindexed',
      { sceneName: 'Intro', sceneItems: [{ sceneItemId: 1, sceneItemIndex: 1 }, { sceneItemId: 2, sceneItemIndex: 0 }] },
      (s) => s.items('Intro').map((item) => item.id).join() === '1,2',
      'items',
    ],
    ['StreamStateChanged', { outputActive: true, outputState: 'OBS_WEBSOCKET_OUTPUT_STARTED' }, (s) => s.outputs.stream.active, 'outputs'],
    // What OBS 29 to 32 send: a paused recording is still a recording.
    ['RecordStateChanged', { outputActive: false, outputState: 'OBS_WEBSOCKET_OUTPUT_PAUSED' }, (s) => s.outputs.record.paused && s.outputs.record.active, 'outputs'],
    ['RecordStateChanged', { outputActive: true, outputState: 'OBS_WEBSOCKET_OUTPUT_RESUMED' }, (s) => s.outputs.record.active && !s.outputs.record.paused, 'outputs'],
    ['RecordStateChanged', { outputActive: false, outputState: 'OBS_WEBSOCKET_OUTPUT_STOPPED' }, (s) => !s.outputs.record.active, 'outputs'],
    ['VirtualcamStateChanged', { outputActive: true }, (s) => s.outputs.virtualCam === true, 'outputs'],
  ];
  for (const [eventType, data, holds, topic] of cases) {
    test(`${eventType} ${JSON.stringify(data)}`, async () => {
      const { state, sent, event } = await loaded();
      let told = 0;
      state.on(topic, () => (told += 1));
      event(eventType, data);
      assert.ok(holds(state), 'applied');
      assert.equal(told, 1, `told once on ${topic}`);
      await sleep(BURST_WAIT_MS);
      assert.deepEqual(sent, [], 'no request');
    });
  }

  test('studio mode switched off forgets the preview, and program changes move the working scene', async () => {
    const { state, event } = await loaded();
    event('StudioModeStateChanged', { studioModeEnabled: true });
    event('CurrentPreviewSceneChanged', { sceneName: 'Camera' });
    assert.equal(state.workingScene, 'Camera');
    event('StudioModeStateChanged', { studioModeEnabled: false });
    assert.equal(state.preview, null);
    assert.equal(state.workingScene, 'Intro');
  });

  test('items follow visibility, removal and renames without a request', async () => {
    const { state, sent, event } = await loaded();
    const changed = [];
    state.on('items', (scene) => changed.push(scene));
    event('SceneItemEnableStateChanged', { sceneName: 'Intro', sceneItemId: 1, sceneItemEnabled: false });
    assert.equal(state.items('Intro').find((item) => item.id === 1).visible, false);
    event('SceneItemRemoved', { sceneName: 'Intro', sceneItemId: 2 });
    event('InputNameChanged', { oldInputName: 'Webcam', inputName: 'Cam' });
    event('SceneNameChanged', { oldSceneName: 'Intro', sceneName: 'Opening' });
    assert.deepEqual(state.items('Opening'), [{ id: 1, source: 'Cam', visible: false, kind: 'v4l2_input', isGroup: false, locked: false }]);
    assert.equal(state.items('Intro'), undefined);
    await sleep(BURST_WAIT_MS);
    assert.deepEqual(sent, [], 'no request');
    // Hidden, removed, its source renamed in both scenes that show it, the scene renamed.
    assert.deepEqual(changed, ['Intro', 'Intro', 'Intro', 'Camera', 'Ending', 'Opening']);
  });

  test('a scene renamed is renamed inside the scenes that show it', async () => {
    const obs = await scriptedStudio();
    obs.table.GetSceneItemList = ({ sceneName }) => ({
      sceneItems: sceneName === 'Ending' ? [{ sceneItemId: 7, sourceName: 'Intro', sceneItemEnabled: true, inputKind: null, sceneItemIndex: 0 }] : [],
    });
    await obs.state.load();
    obs.event('SceneNameChanged', { oldSceneName: 'Intro', sceneName: 'Opening' });
    assert.deepEqual(obs.state.items('Ending').map((item) => item.source), ['Opening']);
  });

  test('a new input is read alone and joins the list; one removed before its read stays gone', async () => {
    const { state, sent, event } = await loaded();
    event('InputCreated', { inputName: 'Mic', inputKind: 'pulse_input_capture' });
    event('InputCreated', { inputName: 'Gone', inputKind: 'pulse_input_capture' });
    event('InputRemoved', { inputName: 'Gone' });
    await sleep(BURST_WAIT_MS);
    assert.deepEqual([...state.inputs.keys()], ['Mic', 'Webcam']);
    assert.ok(!sent.includes('GetInputList'), 'the whole list is not read again');
  });
});

describe('reloads', () => {
  test('a burst of events without their data makes one read, and a new scene has its items read', async () => {
    const { state, sent, event, table } = await loaded();
    table.GetSceneList = () => ({
      scenes: [{ sceneName: 'Intro', sceneIndex: 1 }, { sceneName: 'New', sceneIndex: 0 }],
      currentProgramSceneName: 'Intro',
    });
    event('SceneCreated', { sceneName: 'New' });
    event('SceneListChanged', {});
    event('SceneCreated', { sceneName: 'Other' });
    await sleep(BURST_WAIT_MS);
    assert.deepEqual(sent.filter((type) => type !== 'GetStudioModeEnabled'), ['GetSceneList', 'GetSceneItemList']);
    assert.deepEqual(state.scenes, ['Intro', 'New']);
    assert.ok(state.items('New'));
    assert.equal(state.items('Camera'), undefined, 'a scene gone takes its items along');
  });

  test('a read in flight is not doubled, and one more read follows an event during it', async () => {
    const obs = await loaded();
    obs.hold('GetSceneItemList');
    obs.event('SceneItemCreated', { sceneName: 'Intro', sceneItemId: 3 });
    await sleep(BURST_WAIT_MS);
    obs.event('SceneItemListReindexed', { sceneName: 'Intro' });
    obs.event('SceneItemCreated', { sceneName: 'Intro', sceneItemId: 4 });
    await sleep(BURST_WAIT_MS);
    assert.deepEqual(obs.sent, ['GetSceneItemList'], 'one read at a time');
    obs.release();
    await sleep(BURST_WAIT_MS);
    assert.deepEqual(obs.sent, ['GetSceneItemList', 'GetSceneItemList'], 'one more after it');
  });

  test('an applied change during a read of its list is not undone by the older answer', async () => {
    const obs = await loaded();
    obs.hold('GetSceneList');
    obs.event('SceneCreated', { sceneName: 'New' });
    await sleep(BURST_WAIT_MS);
    obs.event('CurrentProgramSceneChanged', { sceneName: 'Camera' });
    obs.table.GetSceneList = () => ({ scenes: [{ sceneName: 'Camera', sceneIndex: 0 }], currentProgramSceneName: 'Camera' });
    obs.release();
    await sleep(BURST_WAIT_MS);
    assert.equal(obs.state.program, 'Camera');
    assert.equal(obs.sent.filter((type) => type === 'GetSceneList').length, 2);
  });
});

describe('transitions OBS tells nothing of', () => {
  // OBS sends no event when a transition is added, removed or renamed.
  const withSwipe = () => ({
    currentSceneTransitionName: 'Swipe',
    transitions: [...answers().GetSceneTransitionList().transitions, { transitionName: 'Swipe', transitionKind: 'swipe_transition', transitionFixed: false }],
  });
  const listReads = (sent) => sent.filter((type) => type === 'GetSceneTransitionList').length;

  test('a transition OBS names that the list lacks makes the list be read, and the menu then holds it', async () => {
    let clock = 0;
    const obs = await loaded({ now: () => clock });
    obs.table.GetSceneTransitionList = withSwipe;
    clock = 6000;
    obs.event('CurrentSceneTransitionChanged', { transitionName: 'Swipe' });
    assert.equal(obs.state.transitions.current, 'Swipe');
    await sleep(BURST_WAIT_MS);
    assert.equal(listReads(obs.sent), 1);
    assert.deepEqual(obs.state.transitions.list.map((transition) => transition.name), ['Cut', 'Fade', 'Swipe']);
    obs.event('CurrentSceneTransitionChanged', { transitionName: 'Fade' });
    await sleep(BURST_WAIT_MS);
    assert.equal(listReads(obs.sent), 1, 'a transition the list holds is no reason to read it');
  });

  test('the list is asked for at most once every 5 s, by the menu and by an unknown name alike', async () => {
    let clock = 0;
    const obs = await loaded({ now: () => clock });
    obs.table.GetSceneTransitionList = withSwipe;
    clock = 4000;
    obs.state.refreshTransitions();
    await sleep(BURST_WAIT_MS);
    assert.equal(listReads(obs.sent), 0, 'the load read it 4 s ago');
    clock = 5000;
    obs.state.refreshTransitions();
    obs.state.refreshTransitions();
    await sleep(BURST_WAIT_MS);
    assert.equal(listReads(obs.sent), 1, 'two opens at once read it once');
    assert.deepEqual(obs.state.transitions.list.map((transition) => transition.name), ['Cut', 'Fade', 'Swipe']);

    // 40 ms short of 5 s since that read: the unknown name is read for once they have passed.
    clock = 9960;
    obs.event('CurrentSceneTransitionChanged', { transitionName: 'Luma' });
    await sleep(10);
    assert.equal(listReads(obs.sent), 1);
    clock = 10_000;
    await sleep(BURST_WAIT_MS + 40);
    assert.equal(listReads(obs.sent), 2);
  });
});

describe('changes of scene collection and profile', () => {
  // What OBS sends while it changes collection: events without their data,
  // each of which would otherwise make a read a moment later.
  const burst = [
    ['SceneRemoved', { sceneName: 'Ending' }],
    ['SceneCreated', { sceneName: 'Other' }],
    ['SceneListChanged', {}],
    ['InputCreated', { inputName: 'Other Mic', inputKind: 'pulse_input_capture' }],
    ['SceneItemCreated', { sceneName: 'Intro', sourceName: 'Other Mic', sceneItemId: 9, sceneItemIndex: 2 }],
    ['SceneItemListReindexed', { sceneName: 'Camera' }],
    ['CurrentSceneTransitionChanged', { transitionName: 'Swipe' }],
  ];

  test('nothing is asked while the collection changes, not even what a view asks; then everything is read once', async () => {
    const obs = await loaded();
    let loads = 0;
    obs.state.on('loaded', () => (loads += 1));
    obs.event('CurrentSceneCollectionChanging', { sceneCollectionName: 'Untitled' });
    for (const [type, data] of burst) obs.event(type, data);
    const viewRead = obs.client.call('GetStats');
    obs.state.refreshTransitions();
    await sleep(BURST_WAIT_MS);
    assert.deepEqual(obs.sent, [], 'no request during the change');

    obs.table.GetSceneList = () => ({ scenes: [{ sceneName: 'Other', sceneIndex: 0 }], currentProgramSceneName: 'Other' });
    obs.event('CurrentSceneCollectionChanged', { sceneCollectionName: 'Second' });
    assert.deepEqual(await viewRead, { cpuUsage: 3 }, 'what waited is sent after the change');
    await sleep(BURST_WAIT_MS);
    assert.equal(loads, 1);
    const perItem = { GetInputVolume: 2, GetInputMute: 2 };
    for (const type of new Set(obs.sent)) assert.equal(obs.sent.filter((other) => other === type).length, perItem[type] ?? 1, type);
    assert.deepEqual(obs.state.scenes, ['Other']);
    assert.ok(obs.state.items('Other'));
  });

  test('a profile change asks nothing until it ends, then reads the outputs once and tells the views', async () => {
    const obs = await loaded();
    let profiles = 0;
    obs.state.on('profile', () => (profiles += 1));
    obs.event('CurrentProfileChanging', { profileName: 'Untitled' });
    const outputsRead = obs.state.refreshOutputs();
    obs.event('SceneCreated', { sceneName: 'New' });
    await sleep(BURST_WAIT_MS);
    assert.deepEqual(obs.sent, []);
    obs.event('CurrentProfileChanged', { profileName: 'Second' });
    await outputsRead;
    await sleep(BURST_WAIT_MS);
    assert.equal(profiles, 1);
    assert.ok(!obs.sent.includes('GetInputList'), 'a profile holds no scenes or sources to load again');
    assert.equal(obs.sent.filter((type) => type === 'GetSceneList').length, 1, 'an event during it is read once it has ended');
    assert.equal(obs.sent.filter((type) => type === 'GetStreamStatus').length, 2, 'the view’s read that waited, and the state’s own');
  });

  test('a link lost during a change fails what waited instead of holding it', async () => {
    const obs = await loaded();
    obs.event('CurrentSceneCollectionChanging', { sceneCollectionName: 'Untitled' });
    const waiting = obs.client.call('GetStats');
    obs.socket.onclose({ code: 1006 });
    await assert.rejects(waiting, /Not connected/);
  });

  test('after a link lost during a change, the next login reads everything and events are followed again', async () => {
    const obs = await loaded();
    obs.event('CurrentSceneCollectionChanging', { sceneCollectionName: 'Untitled' });
    obs.socket.onclose({ code: 1006 });
    const connecting = obs.client.connect('ws://obs.test:4455');
    const next = obs.socket.constructor.last;
    next.logIn();
    await connecting;
    next.deliver(OpCode.Event, { eventType: 'SceneCreated', eventIntent: 4, eventData: { sceneName: 'New' } });
    await sleep(BURST_WAIT_MS);
    const sceneReads = next.sent.filter((message) => message.op === OpCode.Request && message.d.requestType === 'GetSceneList');
    assert.equal(sceneReads.length, 2, 'the login’s load, and the read the event asks for');
  });
});

describe('removers', () => {
  test('listeners and the state itself can be removed', async () => {
    const { state, sent, event } = await loaded();
    let told = 0;
    const off = state.on('scenes', () => (told += 1));
    off();
    event('CurrentProgramSceneChanged', { sceneName: 'Camera' });
    assert.equal(told, 0);

    state.destroy();
    event('SceneItemCreated', { sceneName: 'Intro' });
    event('SceneCreated', { sceneName: 'X' });
    event('Identified', {});
    await sleep(BURST_WAIT_MS);
    assert.deepEqual(sent, []);
  });
});

describe('a link that drops', () => {
  test('keeps the outputs as OBS last said: a status read that the drop answers, or one without a link, changes nothing', async () => {
    const { state, socket, table, hold } = await loaded();
    table.GetStreamStatus = () => ({ outputActive: true, outputTimecode: '00:10:00.000' });
    await state.refreshOutputs();
    assert.deepEqual([state.outputs.stream.active, state.outputs.record.active], [true, true]);
    let told = 0;
    state.on('outputs', () => (told += 1));

    hold('GetStreamStatus');
    const reading = state.refreshOutputs();
    socket.closeWith(1006, 'gone');
    await reading;
    await state.refreshOutputs();
    assert.deepEqual([state.outputs.stream.active, state.outputs.record.active, told], [true, true, 0]);
  });
});
