import assert from 'node:assert/strict';
import { afterEach, describe, mock, test } from 'node:test';

import { ObsRequestError } from '../../web/packages/obs-control/src/client.js';
import { OVERLAY_EVENT_NAMESPACE, ObsStudio, VideoMix } from '../../web/packages/obs-control/src/studio.js';

/**
 * Stands in for ObsClient: records every request as [type] or [type, data]
 * and answers from a table of records or functions (data, client) → record.
 * A function that throws makes the request fail.
 */
class FakeClient {
  constructor(answers = {}) {
    this.answers = answers;
    this.sent = [];
    this.listeners = new Map();
  }

  async call(type, data) {
    this.sent.push(data === undefined ? [type] : [type, data]);
    const answer = this.answers[type];
    return typeof answer === 'function' ? answer(data, this) : structuredClone(answer ?? {});
  }

  on(name, handler) {
    if (!this.listeners.has(name)) this.listeners.set(name, new Set());
    this.listeners.get(name).add(handler);
    return () => this.listeners.get(name)?.delete(handler);
  }

  emit(name, data) {
    for (const handler of [...(this.listeners.get(name) ?? [])]) handler(data);
  }

  listenerCount(name) {
    return this.listeners.get(name)?.size ?? 0;
  }

  types() {
    return this.sent.map(([type]) => type);
  }
}

const refuse = (type, code, comment) => () => {
  throw new ObsRequestError(type, code, comment);
};
const notConnected = () => {
  throw new Error('Not connected to OBS');
};

/** Lets pending promise continuations run while timers are faked. */
const settle = () => new Promise((resolve) => setImmediate(resolve));

async function advance(ms, step = 10) {
  for (let elapsed = 0; elapsed < ms; elapsed += step) {
    mock.timers.tick(step);
    await settle();
  }
}

describe('requests sent by single-request operations', () => {
  const cases = [
    ['setProgram', (s) => s.setProgram('Camera'), [['SetCurrentProgramScene', { sceneName: 'Camera' }]]],
    ['setPreview', (s) => s.setPreview('Camera'), [['SetCurrentPreviewScene', { sceneName: 'Camera' }]]],
    ['createScene', (s) => s.createScene('New'), [['CreateScene', { sceneName: 'New' }]], 'New'],
    ['removeScene', (s) => s.removeScene('Old'), [['RemoveScene', { sceneName: 'Old' }]]],
    ['setStudioMode', (s) => s.setStudioMode(1), [['SetStudioModeEnabled', { studioModeEnabled: true }]]],
    ['transition', (s) => s.transition(), [['TriggerStudioModeTransition']]],
    ['setTransition', (s) => s.setTransition('Fade'), [['SetCurrentSceneTransition', { transitionName: 'Fade' }]]],
    ['duration below 50', (s) => s.setTransitionDuration(10), [['SetCurrentSceneTransitionDuration', { transitionDuration: 50 }]]],
    ['duration above 20000', (s) => s.setTransitionDuration(30000), [['SetCurrentSceneTransitionDuration', { transitionDuration: 20000 }]]],
    ['duration rounded', (s) => s.setTransitionDuration(333.4), [['SetCurrentSceneTransitionDuration', { transitionDuration: 333 }]]],
    ['T-bar above 1', (s) => s.setTBar(1.5), [['SetTBarPosition', { position: 1, release: false }]]],
    ['T-bar below 0, released', (s) => s.setTBar(-0.2, true), [['SetTBarPosition', { position: 0, release: true }]]],
    ['T-bar inside', (s) => s.setTBar(0.25), [['SetTBarPosition', { position: 0.25, release: false }]]],
    [
      'setItemVisible',
      (s) => s.setItemVisible('Camera', 3, 0),
      [['SetSceneItemEnabled', { sceneName: 'Camera', sceneItemId: 3, sceneItemEnabled: false }]],
    ],
    ['inputs', (s) => s.inputs(), [['GetInputList']], []],
    [
      'reuseSource',
      (s) => s.reuseSource('Interview', 'Camera 1'),
      [['CreateSceneItem', { sceneName: 'Interview', sourceName: 'Camera 1', sceneItemEnabled: true }]],
      7,
      { CreateSceneItem: { sceneItemId: 7 } },
    ],
    ['removeInput', (s) => s.removeInput('Mic'), [['RemoveInput', { inputName: 'Mic' }]]],
    ['inputSettings', (s) => s.inputSettings('Mic'), [['GetInputSettings', { inputName: 'Mic' }]]],
    [
      'setInputSettings overlays by default',
      (s) => s.setInputSettings('Mic', { a: 1 }),
      [['SetInputSettings', { inputName: 'Mic', inputSettings: { a: 1 }, overlay: true }]],
    ],
    [
      'setInputSettings resetting',
      (s) => s.setInputSettings('Mic', { a: 1 }, false),
      [['SetInputSettings', { inputName: 'Mic', inputSettings: { a: 1 }, overlay: false }]],
    ],
    [
      'propertyItems',
      (s) => s.propertyItems('Cam', 'device_id'),
      [['GetInputPropertiesListPropertyItems', { inputName: 'Cam', propertyName: 'device_id' }]],
      [{ name: 'Webcam', value: '/dev/video0', enabled: true }],
      {
        GetInputPropertiesListPropertyItems: {
          propertyItems: [{ itemName: 'Webcam', itemValue: '/dev/video0', itemEnabled: true }],
        },
      },
    ],
    [
      'mediaAction restart',
      (s) => s.mediaAction('Clip', 'restart'),
      [['TriggerMediaInputAction', { inputName: 'Clip', mediaAction: 'OBS_WEBSOCKET_MEDIA_INPUT_ACTION_RESTART' }]],
    ],
    [
      'mediaAction outside the table',
      (s) => s.mediaAction('Clip', 'NONE'),
      [['TriggerMediaInputAction', { inputName: 'Clip', mediaAction: 'OBS_WEBSOCKET_MEDIA_INPUT_ACTION_NONE' }]],
    ],
    ['volume above 26', (s) => s.setVolumeDb('Mic', 40), [['SetInputVolume', { inputName: 'Mic', inputVolumeDb: 26 }]]],
    ['volume below -100', (s) => s.setVolumeDb('Mic', -120), [['SetInputVolume', { inputName: 'Mic', inputVolumeDb: -100 }]]],
    ['volume as text', (s) => s.setVolumeDb('Mic', '-6'), [['SetInputVolume', { inputName: 'Mic', inputVolumeDb: -6 }]]],
    ['setMuted', (s) => s.setMuted('Mic', 'yes'), [['SetInputMute', { inputName: 'Mic', inputMuted: true }]]],
    ['toggleMute', (s) => s.toggleMute('Mic'), [['ToggleInputMute', { inputName: 'Mic' }]], true, { ToggleInputMute: { inputMuted: true } }],
    ['stopRecord', (s) => s.stopRecord(), [['StopRecord']], '/tmp/a.mkv', { StopRecord: { outputPath: '/tmp/a.mkv' } }],
    ['lastReplay', (s) => s.lastReplay(), [['GetLastReplayBufferReplay']], '/tmp/r.mkv', { GetLastReplayBufferReplay: { savedReplayPath: '/tmp/r.mkv' } }],
    ['saveReplay', (s) => s.saveReplay(), [['SaveReplayBuffer']]],
    [
      'setStreamDestination',
      (s) => s.setStreamDestination('rtmp://ingest/live', 'key-1'),
      [
        [
          'SetStreamServiceSettings',
          { streamServiceType: 'rtmp_custom', streamServiceSettings: { server: 'rtmp://ingest/live', key: 'key-1', use_auth: false } },
        ],
      ],
    ],
    [
      'streamDestination keeps a preset and fills what is missing',
      (s) => s.streamDestination(),
      [['GetStreamServiceSettings']],
      { type: 'rtmp_common', server: 'auto', key: '', service: 'Twitch' },
      { GetStreamServiceSettings: { streamServiceType: 'rtmp_common', streamServiceSettings: { server: 'auto', service: 'Twitch' } } },
    ],
    [
      'program projector in a window',
      (s) => s.openProjector('program'),
      [['OpenVideoMixProjector', { videoMixType: 'OBS_WEBSOCKET_VIDEO_MIX_TYPE_PROGRAM' }]],
    ],
    [
      'program projector on monitor 0',
      (s) => s.openProjector('program', 0),
      [['OpenVideoMixProjector', { videoMixType: 'OBS_WEBSOCKET_VIDEO_MIX_TYPE_PROGRAM', monitorIndex: 0 }]],
    ],
    [
      'source projector on monitor 1',
      (s) => s.openSourceProjector('Camera 1', 1),
      [['OpenSourceProjector', { sourceName: 'Camera 1', monitorIndex: 1 }]],
    ],
    ['source projector in a window', (s) => s.openSourceProjector('Camera 1', -1), [['OpenSourceProjector', { sourceName: 'Camera 1' }]]],
    [
      'thumbnail defaults',
      (s) => s.thumbnail('Camera'),
      [['GetSourceScreenshot', { sourceName: 'Camera', imageFormat: 'jpg', imageWidth: 320, imageCompressionQuality: 60 }]],
      'data:image/jpg;base64,AAAA',
      { GetSourceScreenshot: { imageData: 'data:image/jpg;base64,AAAA' } },
    ],
    [
      'sendToOverlays adds the namespace',
      (s) => s.sendToOverlays({ type: 'clearAll' }),
      [['BroadcastCustomEvent', { eventData: { namespace: 'nuvra-live', type: 'clearAll' } }]],
    ],
    [
      'sendToOverlays lets the message’s namespace win',
      (s) => s.sendToOverlays({ namespace: 'other', type: 'card' }),
      [['BroadcastCustomEvent', { eventData: { namespace: 'other', type: 'card' } }]],
    ],
    [
      'placeItem',
      (s) => s.placeItem('Camera', 4, { x: 10, y: 20, width: 300, height: 200 }),
      [
        [
          'SetSceneItemTransform',
          {
            sceneName: 'Camera',
            sceneItemId: 4,
            sceneItemTransform: {
              positionX: 10,
              positionY: 20,
              boundsType: 'OBS_BOUNDS_SCALE_INNER',
              boundsAlignment: 0,
              boundsWidth: 300,
              boundsHeight: 200,
              alignment: 5,
            },
          },
        ],
      ],
    ],
    [
      'canvasSize',
      (s) => s.canvasSize(),
      [['GetVideoSettings']],
      { width: 1280, height: 720 },
      { GetVideoSettings: { baseWidth: 1280, baseHeight: 720, outputWidth: 640, outputHeight: 360 } },
    ],
    [
      'monitors',
      (s) => s.monitors(),
      [['GetMonitorList']],
      [{ index: 0, name: 'Screen 0', width: 1920, height: 1080 }],
      { GetMonitorList: { monitors: [{ monitorIndex: 0, monitorName: 'Screen 0', monitorWidth: 1920, monitorHeight: 1080, monitorPositionX: 0 }] } },
    ],
    [
      'info',
      (s) => s.info(),
      [['GetVersion']],
      { obsVersion: '29.0.2', websocketVersion: '5.1.0', platform: 'linux', platformDescription: 'Debian' },
      { GetVersion: { obsVersion: '29.0.2', obsWebSocketVersion: '5.1.0', platform: 'linux', platformDescription: 'Debian', rpcVersion: 1 } },
    ],
    ['call forwards as given', (s) => s.call('GetHotkeyList'), [['GetHotkeyList']]],
  ];

  for (const [name, run, requests, result, answers] of cases) {
    test(name, async () => {
      const client = new FakeClient(answers);
      const value = await run(new ObsStudio(client));
      assert.deepEqual(client.sent, requests);
      if (result !== undefined) assert.deepEqual(value, result);
    });
  }

  test('a refusal reaches the caller unchanged', async () => {
    const error = new ObsRequestError('SetCurrentProgramScene', 600, 'No source was found');
    const client = new FakeClient({
      SetCurrentProgramScene: () => {
        throw error;
      },
    });
    await assert.rejects(new ObsStudio(client).setProgram('Nope'), (thrown) => thrown === error);
  });
});

describe('scenes and scene items', () => {
  test('scenes lists the top of OBS’s list first; preview is null with studio mode off', async () => {
    const client = new FakeClient({
      GetSceneList: {
        currentProgramSceneName: 'B',
        currentPreviewSceneName: null,
        scenes: [
          { sceneName: 'A', sceneIndex: 0 },
          { sceneName: 'C', sceneIndex: 2 },
          { sceneName: 'B', sceneIndex: 1 },
        ],
      },
    });
    assert.deepEqual(await new ObsStudio(client).scenes(), { scenes: ['C', 'B', 'A'], program: 'B', preview: null });
  });

  test('scenes reports the preview in studio mode', async () => {
    const client = new FakeClient({
      GetSceneList: { currentProgramSceneName: 'A', currentPreviewSceneName: 'B', scenes: [] },
    });
    assert.deepEqual(await new ObsStudio(client).scenes(), { scenes: [], program: 'A', preview: 'B' });
  });

  test('sceneItems puts the item drawn on top first', async () => {
    const client = new FakeClient({
      GetSceneItemList: {
        sceneItems: [
          { sceneItemId: 1, sourceName: 'Cam', sceneItemEnabled: true, inputKind: 'v4l2_input', isGroup: null, sceneItemIndex: 0 },
          { sceneItemId: 9, sourceName: 'Nested', sceneItemEnabled: false, inputKind: null, isGroup: true, sceneItemIndex: 2, sceneItemLocked: true },
          { sceneItemId: 5, sourceName: 'Other', sceneItemEnabled: true, sceneItemIndex: 1 },
        ],
      },
    });
    assert.deepEqual(await new ObsStudio(client).sceneItems('S'), [
      { id: 9, source: 'Nested', visible: false, kind: null, isGroup: true, locked: true },
      { id: 5, source: 'Other', visible: true, kind: null, isGroup: false, locked: false },
      { id: 1, source: 'Cam', visible: true, kind: 'v4l2_input', isGroup: false, locked: false },
    ]);
    assert.deepEqual(client.sent, [['GetSceneItemList', { sceneName: 'S' }]]);
  });

  test('studioMode reads a boolean', async () => {
    const client = new FakeClient({ GetStudioModeEnabled: { studioModeEnabled: true } });
    assert.equal(await new ObsStudio(client).studioMode(), true);
  });
});

/** An OBS with a few transitions whose current one can be changed, or held fixed. */
function transitionObs({ names = ['Cut', 'Fade'], current = 'Fade', ignoreSets = 0, endsOnTrigger = true } = {}) {
  const state = { current, ignoreSets };
  const client = new FakeClient({
    GetSceneTransitionList: () => ({
      currentSceneTransitionName: state.current,
      currentSceneTransitionKind: `${state.current.toLowerCase()}_transition`,
      transitions: names.map((name) => ({
        transitionName: name,
        transitionKind: `${name.toLowerCase()}_transition`,
        transitionFixed: name === 'Cut',
        transitionConfigurable: name !== 'Cut',
      })),
    }),
    GetCurrentSceneTransition: () => ({ transitionName: state.current, transitionDuration: state.current === 'Cut' ? null : 300 }),
    SetCurrentSceneTransition: ({ transitionName }) => {
      if (transitionName !== 'Cut' && state.ignoreSets > 0) state.ignoreSets -= 1;
      else state.current = transitionName;
      return {};
    },
    TriggerStudioModeTransition: (data, self) => {
      // The end of a cut may be reported before the trigger's own answer.
      if (endsOnTrigger) self.emit('SceneTransitionEnded', { transitionName: state.current });
      return { triggered: true };
    },
  });
  return { client, state };
}

describe('transitions', () => {
  test('lists the transitions with the current one and its duration', async () => {
    const { client } = transitionObs();
    assert.deepEqual(await new ObsStudio(client).transitions(), {
      current: 'Fade',
      duration: 300,
      list: [
        { name: 'Cut', kind: 'cut_transition', fixed: true },
        { name: 'Fade', kind: 'fade_transition', fixed: false },
      ],
    });
    assert.deepEqual(client.types(), ['GetSceneTransitionList', 'GetCurrentSceneTransition']);
  });

  test('a refused duration read gives null; a refused list fails', async () => {
    const { client } = transitionObs();
    client.answers.GetCurrentSceneTransition = refuse('GetCurrentSceneTransition', 605, 'fixed');
    const state = await new ObsStudio(client).transitions();
    assert.equal(state.current, 'Fade');
    assert.equal(state.duration, null);
    assert.equal(state.list.length, 2);

    client.answers.GetSceneTransitionList = notConnected;
    await assert.rejects(new ObsStudio(client).transitions(), { message: 'Not connected to OBS' });
  });
});

describe('cut', () => {
  afterEach(() => mock.timers.reset());

  const READS = ['GetSceneTransitionList', 'GetCurrentSceneTransition'];

  test('without a Cut transition, or with Cut already current, it only triggers', async () => {
    for (const options of [{ names: ['Fade', 'Swipe'] }, { current: 'Cut' }]) {
      const { client } = transitionObs(options);
      assert.deepEqual(await new ObsStudio(client).cut(), { triggered: true });
      assert.deepEqual(client.types(), [...READS, 'TriggerStudioModeTransition']);
    }
  });

  test('switches to Cut for the trigger and puts the previous transition back', async () => {
    mock.timers.enable({ apis: ['setTimeout'] });
    const { client, state } = transitionObs();
    let result = null;
    new ObsStudio(client).cut().then((value) => {
      result = value;
    });
    // The end, reported before the trigger's answer, is enough: no time passes.
    await settle();
    assert.deepEqual(result, {});
    assert.deepEqual(client.sent.slice(2), [
      ['SetCurrentSceneTransition', { transitionName: 'Cut' }],
      ['TriggerStudioModeTransition'],
      ['SetCurrentSceneTransition', { transitionName: 'Fade' }],
      ...READS.map((type) => [type]),
    ]);
    assert.equal(state.current, 'Fade');
    assert.equal(client.listenerCount('SceneTransitionEnded'), 0);
  });

  test('when no end is reported, restores after 1000 ms', async () => {
    mock.timers.enable({ apis: ['setTimeout'] });
    const { client, state } = transitionObs({ endsOnTrigger: false });
    let done = false;
    const cut = new ObsStudio(client).cut().then(() => {
      done = true;
    });
    await advance(990);
    assert.equal(client.types().at(-1), 'TriggerStudioModeTransition');
    await advance(20);
    await cut;
    assert.ok(done);
    assert.equal(state.current, 'Fade');
    assert.equal(client.listenerCount('SceneTransitionEnded'), 0);
  });

  test('a refused trigger restores at once, then reaches the caller', async () => {
    mock.timers.enable({ apis: ['setTimeout'] });
    const { client, state } = transitionObs();
    client.answers.TriggerStudioModeTransition = refuse('TriggerStudioModeTransition', 506, 'Studio mode is not active.');
    let failure = null;
    new ObsStudio(client).cut().catch((error) => {
      failure = error;
    });
    // No transition runs, so there is no end to wait for.
    await settle();
    assert.equal(failure?.name, 'ObsRequestError');
    assert.equal(failure.code, 506);
    assert.deepEqual(client.sent.at(-3), ['SetCurrentSceneTransition', { transitionName: 'Fade' }]);
    assert.equal(state.current, 'Fade');
    assert.equal(client.listenerCount('SceneTransitionEnded'), 0);
  });

  test('retries a restore OBS ignored, 100 ms apart', async () => {
    mock.timers.enable({ apis: ['setTimeout'] });
    const { client, state } = transitionObs({ ignoreSets: 2 });
    const cut = new ObsStudio(client).cut();
    await advance(300);
    assert.deepEqual(await cut, {});
    assert.equal(state.current, 'Fade');
    const restores = client.sent.filter(([type, data]) => type === 'SetCurrentSceneTransition' && data.transitionName === 'Fade');
    assert.equal(restores.length, 3);
  });

  test('gives up quietly after five restores that do not take hold', async () => {
    mock.timers.enable({ apis: ['setTimeout'] });
    const { client, state } = transitionObs({ ignoreSets: 99 });
    const cut = new ObsStudio(client).cut();
    await advance(600);
    assert.deepEqual(await cut, {});
    assert.equal(state.current, 'Cut');
    const restores = client.sent.filter(([type, data]) => type === 'SetCurrentSceneTransition' && data.transitionName === 'Fade');
    assert.equal(restores.length, 5);
  });

  test('a failed restore request fails the cut in place of the trigger’s outcome', async () => {
    const { client } = transitionObs();
    client.answers.TriggerStudioModeTransition = refuse('TriggerStudioModeTransition', 506, 'off');
    const set = client.answers.SetCurrentSceneTransition;
    client.answers.SetCurrentSceneTransition = (data) => {
      if (data.transitionName === 'Fade') throw new Error('Connection closed');
      return set(data);
    };
    await assert.rejects(new ObsStudio(client).cut(), { message: 'Connection closed' });
  });
});

describe('input kinds and adding sources', () => {
  const KINDS = { GetInputKindList: { inputKinds: ['image_source', 'color_source', 'color_source_v3', 'v4l2_input'] } };

  test('asks OBS once, without version suffixes removed', async () => {
    const client = new FakeClient({ ...KINDS, CreateInput: { sceneItemId: 3 } });
    const studio = new ObsStudio(client);
    assert.deepEqual(await studio.inputKinds(), KINDS.GetInputKindList.inputKinds);
    const added = await studio.addSource('Scene', 'color', 'Bg', { width: 640 });
    await studio.addSource('Scene', 'camera', 'Cam');
    assert.deepEqual(added, { inputName: 'Bg', inputKind: 'color_source_v3', sceneItemId: 3 });
    assert.deepEqual(client.sent.slice(0, 2), [
      ['GetInputKindList', { unversioned: false }],
      [
        'CreateInput',
        {
          sceneName: 'Scene',
          inputName: 'Bg',
          inputKind: 'color_source_v3',
          inputSettings: { color: 4280163886, width: 640, height: 1080 },
          sceneItemEnabled: true,
        },
      ],
    ]);
    assert.deepEqual(client.types(), ['GetInputKindList', 'CreateInput', 'CreateInput']);
  });

  test('a failed ask is not kept; two asks before the first answer each go to OBS', async () => {
    const client = new FakeClient({ GetInputKindList: notConnected });
    const studio = new ObsStudio(client);
    await assert.rejects(studio.inputKinds(), { message: 'Not connected to OBS' });
    client.answers = KINDS;
    await Promise.all([studio.inputKinds(), studio.inputKinds()]);
    await studio.inputKinds();
    assert.deepEqual(client.types(), ['GetInputKindList', 'GetInputKindList', 'GetInputKindList']);
  });

  test('an answer without a list counts as no kinds', async () => {
    const client = new FakeClient({ GetInputKindList: {} });
    await assert.rejects(new ObsStudio(client).addSource('S', 'camera', 'Cam'), {
      message: 'This OBS has no source type for "camera"',
    });
    assert.deepEqual(client.types(), ['GetInputKindList']);
  });

  test('fails before creating anything for an unknown role or a kind this OBS lacks', async () => {
    const client = new FakeClient(KINDS);
    const studio = new ObsStudio(client);
    await assert.rejects(studio.addSource('S', 'browser', 'Web'), { message: 'This OBS has no source type for "browser"' });
    await assert.rejects(studio.addSource('S', 'hologram', 'H'), { message: 'Unknown source role: hologram' });
    assert.ok(!client.types().includes('CreateInput'));
  });
});

describe('audioInputs', () => {
  test('keeps the inputs whose volume and mute OBS reads, in OBS’s order', async () => {
    const audio = new Set(['Mic', 'Music']);
    const client = new FakeClient({
      GetInputList: {
        inputs: [
          { inputName: 'Cam', inputKind: 'v4l2_input' },
          { inputName: 'Mic', inputKind: 'pulse_input_capture' },
          { inputName: 'Web', inputKind: 'browser_source' },
          { inputName: 'Music', inputKind: 'ffmpeg_source' },
          { inputName: 'Half', inputKind: 'odd' },
        ],
      },
      GetInputVolume: ({ inputName }) => {
        if (!audio.has(inputName) && inputName !== 'Half') throw new ObsRequestError('GetInputVolume', 604, 'no audio');
        return { inputVolumeDb: inputName === 'Music' ? -18 : 0, inputVolumeMul: inputName === 'Music' ? 0.125 : 1 };
      },
      GetInputMute: ({ inputName }) => {
        if (!audio.has(inputName)) throw new ObsRequestError('GetInputMute', 604, 'no audio');
        return { inputMuted: inputName === 'Music' };
      },
    });
    assert.deepEqual(await new ObsStudio(client).audioInputs(), [
      { name: 'Mic', kind: 'pulse_input_capture', volumeDb: 0, volumeMul: 1, muted: false },
      { name: 'Music', kind: 'ffmpeg_source', volumeDb: -18, volumeMul: 0.125, muted: true },
    ]);
    assert.deepEqual(client.sent.slice(0, 3), [
      ['GetInputList'],
      ['GetInputVolume', { inputName: 'Cam' }],
      ['GetInputMute', { inputName: 'Cam' }],
    ]);
    assert.equal(client.sent.length, 1 + 2 * 5);
  });

  test('reads one input at a time, both of its reads together', async () => {
    const waiting = [];
    const client = new FakeClient({ GetInputList: { inputs: [{ inputName: 'A' }, { inputName: 'B' }] } });
    client.call = function (type, data) {
      this.sent.push([type, data]);
      if (type === 'GetInputList') return Promise.resolve(this.answers.GetInputList);
      return new Promise((resolve) => waiting.push(() => resolve({ inputVolumeDb: 0, inputVolumeMul: 1, inputMuted: false })));
    };
    const result = new ObsStudio(client).audioInputs();
    await settle();
    assert.deepEqual(client.types(), ['GetInputList', 'GetInputVolume', 'GetInputMute']);
    waiting.splice(0).forEach((answer) => answer());
    await settle();
    assert.equal(client.sent.length, 5);
    waiting.splice(0).forEach((answer) => answer());
    assert.equal((await result).length, 2);
  });
});

describe('outputs', () => {
  test('fills every member from the status answers', async () => {
    const client = new FakeClient({
      GetStreamStatus: {
        outputActive: true,
        outputReconnecting: true,
        outputTimecode: '00:01:02.500',
        outputCongestion: 0.02,
        outputSkippedFrames: 3,
        outputTotalFrames: 900,
        outputBytes: 4096,
      },
      GetRecordStatus: { outputActive: true, outputPaused: true, outputTimecode: '00:00:10.000', outputBytes: 512 },
      GetReplayBufferStatus: { outputActive: false },
      GetVirtualCamStatus: { outputActive: true },
    });
    assert.deepEqual(await new ObsStudio(client).outputs(), {
      streaming: true,
      streamReconnecting: true,
      streamTimecode: '00:01:02.500',
      streamCongestion: 0.02,
      streamSkippedFrames: 3,
      streamTotalFrames: 900,
      streamBytes: 4096,
      recording: true,
      recordPaused: true,
      recordTimecode: '00:00:10.000',
      recordBytes: 512,
      replayBuffer: false,
      virtualCam: true,
    });
  });

  test('sends the four reads at once, before any answer', async () => {
    const client = new FakeClient();
    const call = client.call.bind(client);
    let sentBeforeFirstAnswer = null;
    client.call = (type, data) =>
      call(type, data).then((answer) => {
        sentBeforeFirstAnswer ??= client.sent.length;
        return answer;
      });
    await new ObsStudio(client).outputs();
    assert.equal(sentBeforeFirstAnswer, 4);
    assert.deepEqual(client.types(), ['GetStreamStatus', 'GetRecordStatus', 'GetReplayBufferStatus', 'GetVirtualCamStatus']);
  });

  test('an OBS without a replay buffer reports it as null, the rest as read', async () => {
    const client = new FakeClient({
      GetStreamStatus: { outputActive: false, outputTimecode: '' },
      GetRecordStatus: { outputActive: true, outputPaused: false, outputTimecode: '00:00:01.000' },
      GetReplayBufferStatus: refuse('GetReplayBufferStatus', 604, 'no replay buffer'),
      GetVirtualCamStatus: { outputActive: false },
    });
    const status = await new ObsStudio(client).outputs();
    assert.equal(status.replayBuffer, null);
    assert.equal(status.virtualCam, false);
    assert.equal(status.recording, true);
    assert.equal(status.streamTimecode, '00:00:00');
  });

  test('never fails: every read refused gives the outputs of a stopped OBS', async () => {
    const client = new FakeClient(
      Object.fromEntries(
        ['GetStreamStatus', 'GetRecordStatus', 'GetReplayBufferStatus', 'GetVirtualCamStatus'].map((type) => [type, notConnected]),
      ),
    );
    assert.deepEqual(await new ObsStudio(client).outputs(), {
      streaming: false,
      streamReconnecting: false,
      streamTimecode: '00:00:00',
      streamCongestion: 0,
      streamSkippedFrames: 0,
      streamTotalFrames: 0,
      streamBytes: 0,
      recording: false,
      recordPaused: false,
      recordTimecode: '00:00:00',
      recordBytes: 0,
      replayBuffer: null,
      virtualCam: null,
    });
  });
});

describe('projectors and overlays', () => {
  test('an unknown mix fails before anything is sent', async () => {
    const client = new FakeClient();
    for (const mix of ['sideview', 'toString']) {
      await assert.rejects(new ObsStudio(client).openProjector(mix), {
        message: `Unknown output "${mix}". Use preview, program or multiview.`,
      });
    }
    assert.deepEqual(client.sent, []);
  });

  test('exported constants', () => {
    assert.equal(OVERLAY_EVENT_NAMESPACE, 'nuvra-live');
    assert.deepEqual(Object.keys(VideoMix), ['preview', 'program', 'multiview']);
    assert.ok(Object.isFrozen(VideoMix));
  });
});

/**
 * A small OBS for the starter studio: scenes, inputs and items that its
 * create requests really add, so repeated runs see what earlier runs made.
 */
function starterObs({ width = 1920, height = 1080, scenes = ['Scene'], inputs = [], kinds } = {}) {
  const state = { scenes: [...scenes], inputs: [...inputs], nextItemId: 1, items: [] };
  const client = new FakeClient({
    GetVideoSettings: () => ({ baseWidth: width, baseHeight: height }),
    GetSceneList: () => ({
      currentProgramSceneName: state.scenes[0],
      currentPreviewSceneName: null,
      scenes: state.scenes.map((sceneName, i) => ({ sceneName, sceneIndex: state.scenes.length - 1 - i })),
    }),
    GetInputList: () => ({ inputs: state.inputs.map((inputName) => ({ inputName, inputKind: 'x' })) }),
    GetInputKindList: () => ({
      inputKinds: kinds ?? ['color_source_v3', 'v4l2_input', 'xshm_input', 'pulse_input_capture', 'browser_source'],
    }),
    CreateScene: ({ sceneName }) => {
      state.scenes.push(sceneName);
      return {};
    },
    CreateInput: ({ sceneName, inputName }) => {
      state.inputs.push(inputName);
      state.items.push([sceneName, inputName]);
      return { sceneItemId: state.nextItemId++ };
    },
    CreateSceneItem: ({ sceneName, sourceName }) => {
      state.items.push([sceneName, sourceName]);
      return { sceneItemId: state.nextItemId++ };
    },
    SetSceneItemTransform: {},
  });
  return { client, state };
}

const STARTER_SCENES = ['Starting Soon', 'Camera', 'Screen + Camera', 'Interview', 'Be Right Back', 'Ending'];
const STARTER_READS = ['GetVideoSettings', 'GetSceneList', 'GetInputList', 'GetInputKindList'];

/** The boxes each item was placed in, as "scene / item id" → [x, y, w, h]. */
function placements(client) {
  return client.sent
    .filter(([type]) => type === 'SetSceneItemTransform')
    .map(([, { sceneName, sceneItemId, sceneItemTransform: t }]) => [
      sceneName,
      sceneItemId,
      [t.positionX, t.positionY, t.boundsWidth, t.boundsHeight],
    ]);
}

describe('setupStarterStudio', () => {
  test('on an empty OBS that offers every role, makes all scenes and sources in order', async () => {
    const { client, state } = starterObs();
    const report = await new ObsStudio(client).setupStarterStudio({ overlayUrl: 'http://127.0.0.1:8088/packages/overlays/' });
    assert.deepEqual(report, {
      created: [
        'scene Starting Soon',
        'Background',
        'Nuvra Titles',
        'scene Camera',
        'Camera 1',
        'Microphone',
        'scene Screen + Camera',
        'Screen',
        'scene Interview',
        'Camera 2',
        'scene Be Right Back',
        'scene Ending',
      ],
      skipped: [],
    });
    assert.deepEqual(client.types().slice(0, 4), STARTER_READS);
    assert.deepEqual(state.items, [
      ['Starting Soon', 'Background'],
      ['Starting Soon', 'Nuvra Titles'],
      ['Camera', 'Camera 1'],
      ['Camera', 'Microphone'],
      ['Camera', 'Nuvra Titles'],
      ['Screen + Camera', 'Screen'],
      ['Screen + Camera', 'Camera 1'],
      ['Screen + Camera', 'Microphone'],
      ['Screen + Camera', 'Nuvra Titles'],
      ['Interview', 'Background'],
      ['Interview', 'Camera 1'],
      ['Interview', 'Camera 2'],
      ['Interview', 'Microphone'],
      ['Interview', 'Nuvra Titles'],
      ['Be Right Back', 'Background'],
      ['Be Right Back', 'Nuvra Titles'],
      ['Ending', 'Background'],
      ['Ending', 'Nuvra Titles'],
    ]);

    const inputsMade = Object.fromEntries(
      client.sent.filter(([type]) => type === 'CreateInput').map(([, data]) => [data.inputName, data]),
    );
    assert.deepEqual(inputsMade.Background.inputSettings, { color: 4281211422, width: 1920, height: 1080 });
    assert.equal(inputsMade.Background.inputKind, 'color_source_v3');
    assert.deepEqual(inputsMade['Nuvra Titles'].inputSettings, {
      url: 'http://127.0.0.1:8088/packages/overlays/',
      width: 1920,
      height: 1080,
      reroute_audio: false,
    });
    assert.deepEqual(inputsMade.Screen.inputSettings, { capture_cursor: true, show_cursor: true });

    // The microphone is never placed; everything else fills its box.
    const full = [0, 0, 1920, 1080];
    assert.deepEqual(placements(client), [
      ['Starting Soon', 1, full],
      ['Starting Soon', 2, full],
      ['Camera', 3, full],
      ['Camera', 5, full],
      ['Screen + Camera', 6, full],
      ['Screen + Camera', 7, [1382, 756, 480, 270]],
      ['Screen + Camera', 9, full],
      ['Interview', 10, full],
      ['Interview', 11, [38, 216, 902, 648]],
      ['Interview', 12, [979, 216, 902, 648]],
      ['Interview', 14, full],
      ['Be Right Back', 15, full],
      ['Be Right Back', 16, full],
      ['Ending', 17, full],
      ['Ending', 18, full],
    ]);
  });

  test('a second run finds everything there and sends nothing after its reads', async () => {
    const { client } = starterObs();
    const studio = new ObsStudio(client);
    await studio.setupStarterStudio();
    client.sent.length = 0;
    assert.deepEqual(await studio.setupStarterStudio(), {
      created: [],
      skipped: STARTER_SCENES.map((name) => `scene ${name} (already there)`),
    });
    // The kinds are remembered from the first run.
    assert.deepEqual(client.types(), STARTER_READS.slice(0, 3));
  });

  test('all six scenes already there on a new studio: only the reads', async () => {
    const { client } = starterObs({ scenes: STARTER_SCENES });
    const report = await new ObsStudio(client).setupStarterStudio();
    assert.deepEqual(report.created, []);
    assert.equal(report.skipped.length, 6);
    assert.deepEqual(client.types(), STARTER_READS);
  });

  test('without a web page source, skips the titles once and captions the card scenes with OBS\'s own text', async () => {
    const { client, state } = starterObs({
      width: 1280,
      height: 720,
      kinds: ['color_source_v3', 'v4l2_input', 'xshm_input', 'pulse_input_capture', 'text_ft2_source_v2'],
    });
    const linuxFont = { face: 'Sans Serif', size: 32, style: 'Regular', flags: 0 };
    client.answers.GetInputDefaultSettings = ({ inputKind }) => {
      assert.equal(inputKind, 'text_ft2_source_v2');
      return { defaultInputSettings: { font: linuxFont, color1: 4294967295 } };
    };
    const report = await new ObsStudio(client).setupStarterStudio();
    assert.deepEqual(report.skipped, ['Nuvra Titles']);
    assert.equal(report.created.filter((entry) => entry.startsWith('scene ')).length, 6);
    assert.ok(!state.items.some(([, source]) => source === 'Nuvra Titles'));
    // Each caption on top of its scene, the rest as before.
    const captions = [
      ['Starting Soon', 'Starting Soon Caption', 'Starting soon'],
      ['Be Right Back', 'Be Right Back Caption', 'Be right back'],
      ['Ending', 'Ending Caption', 'Thanks for watching'],
    ];
    for (const [scene, name, text] of captions) {
      assert.deepEqual(state.items.filter(([inScene]) => inScene === scene).at(-1), [scene, name]);
      const [, made] = client.sent.find(([type, data]) => type === 'CreateInput' && data.inputName === name);
      assert.equal(made.inputKind, 'text_ft2_source_v2');
      // OBS's own font for the kind, bold, a tenth of the canvas high.
      assert.deepEqual(made.inputSettings, { text, font: { face: 'Sans Serif', size: 72, style: 'Bold', flags: 1 } });
    }
    // A band across the middle, inside the frame of a 1280 × 720 canvas.
    const bands = placements(client).filter(([, , box]) => box[3] === 86);
    assert.deepEqual(bands.map(([scene, , box]) => [scene, box]), [
      ['Starting Soon', [128, 317, 1024, 86]],
      ['Be Right Back', [128, 317, 1024, 86]],
      ['Ending', [128, 317, 1024, 86]],
    ]);
  });

  test('with a web page source, the scenes get titles and no captions', async () => {
    const { client } = starterObs({ kinds: ['color_source_v3', 'browser_source', 'text_gdiplus_v3'] });
    const report = await new ObsStudio(client).setupStarterStudio();
    assert.ok(report.created.includes('Nuvra Titles'));
    assert.ok(!report.created.some((entry) => entry.endsWith('Caption')));
    assert.ok(!report.skipped.some((entry) => entry.endsWith('Caption')));
    assert.ok(!client.types().includes('GetInputDefaultSettings'));
  });

  test('an existing Camera 1 is reused in the camera scenes, not made again', async () => {
    const { client } = starterObs({ inputs: ['Camera 1'] });
    const report = await new ObsStudio(client).setupStarterStudio();
    assert.ok(!report.created.includes('Camera 1'));
    assert.ok(report.created.includes('Camera 2'));
    const reused = client.sent.filter(([type]) => type === 'CreateSceneItem').map(([, data]) => [data.sceneName, data.sourceName]);
    assert.deepEqual(reused.filter(([, source]) => source === 'Camera 1'), [
      ['Camera', 'Camera 1'],
      ['Screen + Camera', 'Camera 1'],
      ['Interview', 'Camera 1'],
    ]);
  });

  test('boxes on a 1280 by 720 canvas', async () => {
    const { client } = starterObs({ width: 1280, height: 720 });
    await new ObsStudio(client).setupStarterStudio();
    const boxes = placements(client).map(([, , box]) => JSON.stringify(box));
    assert.ok(boxes.includes(JSON.stringify([922, 504, 320, 180])));
    assert.ok(boxes.includes(JSON.stringify([26, 144, 602, 432])));
    assert.ok(boxes.includes(JSON.stringify([653, 144, 602, 432])));
    const background = client.sent.find(([type, data]) => type === 'CreateInput' && data.inputName === 'Background');
    assert.deepEqual(background[1].inputSettings, { color: 4281211422, width: 1280, height: 720 });
  });

  test('a failed placing is ignored; any other failure stops the build', async () => {
    const placing = starterObs();
    placing.client.answers.SetSceneItemTransform = refuse('SetSceneItemTransform', 600, 'gone');
    const report = await new ObsStudio(placing.client).setupStarterStudio();
    assert.equal(report.created.length, 12);

    const clash = starterObs();
    clash.client.answers.CreateScene = ({ sceneName }) => {
      if (sceneName === 'Interview') throw new ObsRequestError('CreateScene', 601, 'A source already exists by that scene name.');
      clash.state.scenes.push(sceneName);
      return {};
    };
    await assert.rejects(new ObsStudio(clash.client).setupStarterStudio(), { code: 601 });
    assert.deepEqual(clash.state.scenes, ['Scene', 'Starting Soon', 'Camera', 'Screen + Camera']);
    assert.equal(clash.client.sent.at(-1)[0], 'CreateScene');
  });
});

describe('arranging items', () => {
  test('placeWithPreset reads the canvas and the picture, then sends the preset’s transform', async () => {
    const client = new FakeClient({
      GetVideoSettings: { baseWidth: 1280, baseHeight: 720 },
      GetSceneItemTransform: { sceneItemTransform: { sourceWidth: 640, sourceHeight: 480 } },
    });
    const sent = await new ObsStudio(client).placeWithPreset('S', 4, 'fit');
    assert.deepEqual([sent.positionX, sent.positionY, sent.scaleX], [160, 0, 1.5]);
    assert.deepEqual(client.sent.at(-1), ['SetSceneItemTransform', { sceneName: 'S', sceneItemId: 4, sceneItemTransform: sent }]);
    client.answers.GetSceneItemTransform = { sceneItemTransform: { sourceWidth: 0, sourceHeight: 0 } };
    await assert.rejects(new ObsStudio(client).placeWithPreset('S', 4, 'fit'), /no picture to place yet/);
    assert.equal(client.sent.filter(([type]) => type === 'SetSceneItemTransform').length, 1, 'nothing written for a picture of no size');
  });

  test('fitIfLarger waits for a new source’s size, shrinks only what is larger than the canvas, and gives up on no size', async () => {
    const sizes = [0, 0, 2560];
    const client = new FakeClient({
      GetVideoSettings: { baseWidth: 1920, baseHeight: 1080 },
      GetSceneItemTransform: () => ({ sceneItemTransform: { sourceWidth: sizes.shift() ?? 2560, sourceHeight: 256, scaleX: 1, scaleY: 1 } }),
    });
    const studio = new ObsStudio(client);
    assert.equal(await studio.fitIfLarger('S', 1, { waitMs: 1 }), true);
    assert.equal(client.sent.filter(([type]) => type === 'GetSceneItemTransform').length, 3);
    assert.equal(client.sent.at(-1)[1].sceneItemTransform.scaleX, 0.75);

    client.answers.GetSceneItemTransform = { sceneItemTransform: { sourceWidth: 1000, sourceHeight: 256, scaleX: 1, scaleY: 1 } };
    assert.equal(await studio.fitIfLarger('S', 1, { waitMs: 1 }), false, 'it fits');
    client.answers.GetSceneItemTransform = { sceneItemTransform: { sourceWidth: 0, sourceHeight: 0 } };
    assert.equal(await studio.fitIfLarger('S', 1, { tries: 3, waitMs: 1 }), false, 'never got a size');
    assert.equal(client.sent.filter(([type]) => type === 'SetSceneItemTransform').length, 1);
  });
});
