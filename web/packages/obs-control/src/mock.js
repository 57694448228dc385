// A pretend OBS that lives inside the page. It speaks obs-websocket 5 through a
// socket type that ObsClient takes as its `WebSocket` option, so demo mode and
// new screens run through exactly the code paths a real OBS would exercise.
//
//   const client = new ObsClient({ WebSocket: createMockWebSocket() });
//   await client.connect('ws://demo');
//   const studio = new ObsStudio(client);

import { authResponse, base64, utf8Bytes } from './sha256.js';

/** Thumbnail colours of the sample scenes, by their position in the scene list. */
export const SCENE_COLORS = Object.freeze([
  '#ff6b6b',
  '#4ecdc4',
  '#ffd166',
  '#6c5ce7',
  '#06d6a0',
  '#118ab2',
  '#ef476f',
  '#8d99ae',
]);

// The pretend OBS carries its own copy of the protocol's event categories, as
// OBS does: it must not lean on the client it stands in for.
const Category = Object.freeze({
  General: 1,
  Scenes: 4,
  Inputs: 8,
  Transitions: 16,
  Outputs: 64,
  SceneItems: 128,
  Ui: 1024,
  InputVolumeMeters: 65536,
});

const HELLO_VERSION = '5.5.2-mock';
const SALT = 'NuvraSalt0';
const WRONG_PASSWORD = 4009;
const NOT_IDENTIFIED = 4007;
const METER_INTERVAL_MS = 100;
const RECORDING_PATH = 'C:/Videos/nuvra-demo.mkv';
const INPUT_COLOR = SCENE_COLORS[3];
const CUT = 'Cut';
const AUDIO_KINDS = /input_capture|output_capture|ffmpeg_source/;

const INPUT_KINDS = Object.freeze([
  'dshow_input',
  'monitor_capture',
  'window_capture',
  'wasapi_input_capture',
  'wasapi_output_capture',
  'ffmpeg_source',
  'browser_source',
  'image_source',
  'color_source_v3',
  'text_gdiplus_v3',
]);

const SAMPLE_INPUTS = [
  ['Camera 1', 'dshow_input', false, 0],
  ['Camera 2', 'dshow_input', false, 0],
  ['Screen', 'monitor_capture', false, 0],
  ['Microphone', 'wasapi_input_capture', true, 0],
  ['Desktop Audio', 'wasapi_output_capture', true, 0],
  ['Music Bed', 'ffmpeg_source', true, -18],
  ['Titles', 'browser_source', false, 0],
];

const SAMPLE_SCENES = [
  ['Starting Soon', ['Music Bed', 'Titles']],
  ['Camera', ['Camera 1', 'Microphone', 'Titles']],
  ['Screen + Camera', ['Screen', 'Camera 1', 'Microphone']],
  ['Interview', ['Camera 1', 'Camera 2', 'Microphone', 'Titles']],
  ['Be Right Back', ['Music Bed']],
  ['Ending', ['Music Bed', 'Titles']],
];

/**
 * A new sample studio: six scenes, seven inputs, studio mode on, every output
 * off. Each call gives an independent record that the pretend OBS changes in
 * place; hand one state to several socket types to let them share a studio.
 * @returns {object}
 */
export function createMockState() {
  const inputs = new Map();
  for (const [name, kind, audio, volumeDb] of SAMPLE_INPUTS) {
    inputs.set(name, { name, kind, audio, volumeDb, muted: false, settings: {} });
  }
  let itemId = 1;
  const scenes = SAMPLE_SCENES.map(([name, sources]) => ({
    name,
    items: sources.map((source) => ({ id: itemId++, source, visible: true })),
  }));
  return {
    scenes,
    inputs,
    nextItemId: itemId,
    program: 'Starting Soon',
    preview: 'Camera',
    studioMode: true,
    transitions: ['Cut', 'Fade', 'Swipe', 'Slide', 'Stinger'],
    transition: 'Fade',
    transitionDuration: 500,
    stream: { active: false, start: 0 },
    record: { active: false, paused: false, start: 0 },
    replay: { active: false },
    vcam: { active: false },
    destination: { type: 'rtmp_custom', server: '', key: '' },
    projectors: [],
    customEvents: [],
    monitors: [
      { monitorIndex: 0, monitorName: 'Main display', monitorWidth: 1920, monitorHeight: 1080 },
      { monitorIndex: 1, monitorName: 'Stage screen', monitorWidth: 1920, monitorHeight: 1080 },
    ],
  };
}

const XML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&apos;' };

/**
 * Any value as text that is safe inside XML text and attribute values.
 * @param {*} value
 * @returns {string}
 */
export function escapeXml(value) {
  return String(value).replace(/[&<>"']/g, (ch) => XML_ESCAPES[ch]);
}

function pad(number, width) {
  return String(number).padStart(width, '0');
}

/**
 * The time-code text of a span of time, as OBS shows output durations:
 * hours:minutes:seconds.milliseconds, e.g. 01:02:03.004.
 * @param {number} ms whole milliseconds
 * @returns {string}
 */
export function tc(ms) {
  const seconds = Math.floor(ms / 1000);
  const hours = Math.floor(seconds / 3600);
  const minutes = Math.floor(seconds / 60) % 60;
  return `${pad(hours, 2)}:${pad(minutes, 2)}:${pad(seconds % 60, 2)}.${pad(ms % 1000, 3)}`;
}

/**
 * A 320 by 180 picture that stands in for a screenshot: a gradient in the
 * given colour, the label on a plate and, when live, a red LIVE badge.
 * @param {string} label
 * @param {string} color CSS colour
 * @param {boolean} live
 * @returns {string} data URL of an SVG document
 */
export function svgThumb(label, color, live) {
  const badge = live
    ? '<rect x="250" y="140" width="52" height="22" rx="4" fill="#e63946"/>' +
      '<text x="262" y="156" font-family="sans-serif" font-size="13" fill="#fff">LIVE</text>'
    : '';
  const svg =
    '<svg xmlns="http://www.w3.org/2000/svg" width="320" height="180" viewBox="0 0 320 180">' +
    '<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1">' +
    `<stop offset="0" stop-color="${escapeXml(color)}"/><stop offset="1" stop-color="#111"/>` +
    '</linearGradient></defs>' +
    '<rect width="320" height="180" fill="url(#g)"/>' +
    '<circle cx="270" cy="40" r="22" fill="#ffffff22"/>' +
    '<rect x="20" y="120" width="190" height="34" rx="6" fill="#00000088"/>' +
    `<text x="32" y="143" font-family="sans-serif" font-size="18" fill="#fff">${escapeXml(label)}</text>` +
    badge +
    '</svg>';
  // Encoded as UTF-8 first, so labels in any script survive Base64.
  return 'data:image/svg+xml;base64,' + base64(utf8Bytes(svg));
}

/** A refusal that goes back to the caller as a failed request status. */
class RequestFailure extends Error {
  constructor(code, comment) {
    super(comment);
    this.code = code;
  }
}

function fail(code, comment) {
  throw new RequestFailure(code, comment);
}

function findScene(state, name) {
  return state.scenes.find((scene) => scene.name === name);
}

function sceneOrFail(state, name) {
  return findScene(state, name) ?? fail(600, 'No scene with that name');
}

function inputOrFail(state, name) {
  return state.inputs.get(name) ?? fail(600, 'No source with that name');
}

function audioInputOrFail(state, name) {
  const input = state.inputs.get(name);
  return input?.audio ? input : fail(604, 'Not an audio source');
}

function itemOrFail(state, sceneName, itemId) {
  const item = findScene(state, sceneName)?.items.find((it) => it.id === itemId);
  return item ?? fail(600, 'No such item');
}

function requireStudioMode(state) {
  if (!state.studioMode) fail(506, 'Studio mode is off');
}

function addItem(state, scene, source, enabled) {
  const id = state.nextItemId++;
  scene.items.push({ id, source, visible: enabled !== false });
  return id;
}

function transitionKind(name) {
  return `${name.toLowerCase()}_transition`;
}

function volumeMul(db) {
  return 10 ** (db / 20);
}

function runningTimecode(output) {
  return tc(output.active ? Date.now() - output.start : 0);
}

function outputEvent(active, state) {
  return { outputActive: active, outputState: `OBS_WEBSOCKET_OUTPUT_${state}` };
}

function utcTimeOfDay() {
  const now = new Date();
  return [now.getUTCHours(), now.getUTCMinutes(), now.getUTCSeconds()].map((n) => pad(n, 2)).join(':');
}

function triggerTransition(state, session) {
  requireStudioMode(state);
  const program = state.preview;
  state.preview = state.program;
  state.program = program;
  session.emit('SceneTransitionStarted', Category.Transitions, { transitionName: state.transition });
  session.emit('CurrentProgramSceneChanged', Category.Scenes, { sceneName: state.program });
  session.emit('CurrentPreviewSceneChanged', Category.Scenes, { sceneName: state.preview });
  const delay = state.transition === CUT ? 0 : state.transitionDuration;
  // The end names whatever transition is current when it fires, as OBS does.
  session.later(() => {
    session.emit('SceneTransitionEnded', Category.Transitions, { transitionName: state.transition });
  }, delay);
  return {};
}

// Each handler takes the studio, the request data and the socket's session
// (emit, later); it answers with responseData or refuses through fail().
const REQUESTS = {
  GetVersion: () => ({
    obsVersion: '30.2.0-demo',
    obsWebSocketVersion: HELLO_VERSION,
    rpcVersion: 1,
    platform: 'demo',
    platformDescription: 'Nuvra demo (no OBS)',
    availableRequests: [],
  }),

  GetStats: () => ({
    cpuUsage: 7 + 4 * Math.random(),
    memoryUsage: 512,
    activeFps: 30,
    averageFrameRenderTime: 2.1,
    renderSkippedFrames: 0,
    renderTotalFrames: 1000,
    outputSkippedFrames: 0,
    outputTotalFrames: 1000,
  }),

  GetSceneList: (state) => ({
    currentProgramSceneName: state.program,
    currentPreviewSceneName: state.studioMode ? state.preview : null,
    // OBS counts its scene list from the bottom.
    scenes: state.scenes.map((scene, i) => ({ sceneName: scene.name, sceneIndex: state.scenes.length - 1 - i })),
  }),

  SetCurrentProgramScene: (state, { sceneName }, session) => {
    sceneOrFail(state, sceneName);
    state.program = sceneName;
    session.emit('CurrentProgramSceneChanged', Category.Scenes, { sceneName });
    return {};
  },

  SetCurrentPreviewScene: (state, { sceneName }, session) => {
    requireStudioMode(state);
    sceneOrFail(state, sceneName);
    state.preview = sceneName;
    session.emit('CurrentPreviewSceneChanged', Category.Scenes, { sceneName });
    return {};
  },

  CreateScene: (state, { sceneName }, session) => {
    if (findScene(state, sceneName)) fail(601, 'A scene with that name already exists');
    state.scenes.push({ name: sceneName, items: [] });
    session.emit('SceneCreated', Category.Scenes, { sceneName, isGroup: false });
    session.emit('SceneListChanged', Category.Scenes, {});
    return { sceneUuid: `uuid-${sceneName}` };
  },

  RemoveScene: (state, { sceneName }, session) => {
    const scene = sceneOrFail(state, sceneName);
    state.scenes.splice(state.scenes.indexOf(scene), 1);
    const fallback = state.scenes[0]?.name ?? null;
    if (state.program === sceneName) state.program = fallback;
    if (state.preview === sceneName) state.preview = fallback;
    session.emit('SceneRemoved', Category.Scenes, { sceneName });
    session.emit('SceneListChanged', Category.Scenes, {});
    return {};
  },

  GetStudioModeEnabled: (state) => ({ studioModeEnabled: state.studioMode }),

  SetStudioModeEnabled: (state, { studioModeEnabled }, session) => {
    state.studioMode = Boolean(studioModeEnabled);
    if (state.studioMode && state.preview == null) state.preview = state.program;
    session.emit('StudioModeStateChanged', Category.Ui, { studioModeEnabled: state.studioMode });
    return {};
  },

  TriggerStudioModeTransition: (state, _data, session) => triggerTransition(state, session),

  GetSceneTransitionList: (state) => ({
    currentSceneTransitionName: state.transition,
    currentSceneTransitionKind: transitionKind(state.transition),
    transitions: state.transitions.map((name) => ({
      transitionName: name,
      transitionKind: transitionKind(name),
      transitionFixed: name === CUT,
      transitionConfigurable: name !== CUT,
    })),
  }),

  GetCurrentSceneTransition: (state) => ({
    transitionName: state.transition,
    transitionDuration: state.transition === CUT ? null : state.transitionDuration,
    transitionFixed: state.transition === CUT,
  }),

  SetCurrentSceneTransition: (state, { transitionName }, session) => {
    if (!state.transitions.includes(transitionName)) fail(600, 'No transition with that name');
    state.transition = transitionName;
    session.emit('CurrentSceneTransitionChanged', Category.Transitions, { transitionName });
    return {};
  },

  SetCurrentSceneTransitionDuration: (state, { transitionDuration }, session) => {
    state.transitionDuration = transitionDuration;
    session.emit('CurrentSceneTransitionDurationChanged', Category.Transitions, { transitionDuration });
    return {};
  },

  SetTBarPosition: (state, { position, release }, session) => {
    requireStudioMode(state);
    state.tbar = position;
    // Letting go at the end of the bar completes the transition, as in OBS.
    if (release !== false && position >= 1) return triggerTransition(state, session);
    return {};
  },

  GetSceneItemList: (state, { sceneName }) => ({
    sceneItems: sceneOrFail(state, sceneName).items.map((item, i) => ({
      sceneItemId: item.id,
      sourceName: item.source,
      sceneItemEnabled: item.visible,
      inputKind: state.inputs.get(item.source)?.kind ?? null,
      isGroup: false,
      sceneItemIndex: i,
    })),
  }),

  SetSceneItemEnabled: (state, { sceneName, sceneItemId, sceneItemEnabled }, session) => {
    const item = itemOrFail(state, sceneName, sceneItemId);
    item.visible = Boolean(sceneItemEnabled);
    session.emit('SceneItemEnableStateChanged', Category.SceneItems, {
      sceneName,
      sceneItemId,
      sceneItemEnabled: item.visible,
    });
    return {};
  },

  GetInputList: (state) => ({
    inputs: [...state.inputs.values()].map((input) => ({
      inputName: input.name,
      inputKind: input.kind,
      unversionedInputKind: input.kind,
    })),
  }),

  GetInputKindList: () => ({ inputKinds: [...INPUT_KINDS] }),

  CreateInput: (state, { sceneName, inputName, inputKind, inputSettings, sceneItemEnabled }, session) => {
    const scene = sceneOrFail(state, sceneName);
    if (state.inputs.has(inputName)) fail(601, 'A source with that name already exists');
    state.inputs.set(inputName, {
      name: inputName,
      kind: inputKind,
      audio: AUDIO_KINDS.test(inputKind),
      volumeDb: 0,
      muted: false,
      settings: { ...inputSettings },
    });
    const sceneItemId = addItem(state, scene, inputName, sceneItemEnabled);
    session.emit('InputCreated', Category.Inputs, { inputName, inputKind });
    return { sceneItemId };
  },

  CreateSceneItem: (state, { sceneName, sourceName, sceneItemEnabled }) => {
    const scene = findScene(state, sceneName);
    if (!scene || !state.inputs.has(sourceName)) fail(600, 'Not found');
    return { sceneItemId: addItem(state, scene, sourceName, sceneItemEnabled) };
  },

  RemoveInput: (state, { inputName }, session) => {
    inputOrFail(state, inputName);
    state.inputs.delete(inputName);
    for (const scene of state.scenes) scene.items = scene.items.filter((item) => item.source !== inputName);
    session.emit('InputRemoved', Category.Inputs, { inputName });
    return {};
  },

  GetInputSettings: (state, { inputName }) => {
    const input = inputOrFail(state, inputName);
    return { inputKind: input.kind, inputSettings: input.settings };
  },

  SetInputSettings: (state, { inputName, inputSettings, overlay }) => {
    const input = inputOrFail(state, inputName);
    input.settings = overlay === false ? { ...inputSettings } : { ...input.settings, ...inputSettings };
    return {};
  },

  GetInputPropertiesListPropertyItems: () => ({
    propertyItems: [
      { itemName: 'Demo device 1', itemValue: 'dev1', itemEnabled: true },
      { itemName: 'Demo device 2', itemValue: 'dev2', itemEnabled: true },
    ],
  }),

  GetInputVolume: (state, { inputName }) => {
    const input = audioInputOrFail(state, inputName);
    return { inputVolumeDb: input.volumeDb, inputVolumeMul: volumeMul(input.volumeDb) };
  },

  SetInputVolume: (state, { inputName, inputVolumeDb, inputVolumeMul }, session) => {
    const input = audioInputOrFail(state, inputName);
    // Without either field there is no level to set, and storing NaN would
    // break every later volume read and meter; OBS refuses the same way.
    if (inputVolumeDb == null && inputVolumeMul == null) fail(300, 'You must specify one volume field.');
    input.volumeDb = inputVolumeDb != null ? inputVolumeDb : 20 * Math.log10(Math.max(inputVolumeMul, 0.00001));
    session.emit('InputVolumeChanged', Category.Inputs, {
      inputName,
      inputVolumeDb: input.volumeDb,
      inputVolumeMul: volumeMul(input.volumeDb),
    });
    return {};
  },

  GetInputMute: (state, { inputName }) => ({ inputMuted: audioInputOrFail(state, inputName).muted }),

  SetInputMute: (state, { inputName, inputMuted }, session) => {
    const input = audioInputOrFail(state, inputName);
    input.muted = Boolean(inputMuted);
    session.emit('InputMuteStateChanged', Category.Inputs, { inputName, inputMuted: input.muted });
    return {};
  },

  ToggleInputMute: (state, { inputName }, session) => {
    const input = audioInputOrFail(state, inputName);
    input.muted = !input.muted;
    session.emit('InputMuteStateChanged', Category.Inputs, { inputName, inputMuted: input.muted });
    return { inputMuted: input.muted };
  },

  GetStreamStatus: (state) => ({
    outputActive: state.stream.active,
    outputReconnecting: false,
    outputTimecode: runningTimecode(state.stream),
    outputDuration: 0,
    outputCongestion: state.stream.active ? 0.05 * Math.random() : 0,
    outputBytes: 0,
    outputSkippedFrames: 0,
    outputTotalFrames: 0,
  }),

  StartStream: (state, _data, session) => {
    if (state.stream.active) fail(500, 'Already live');
    Object.assign(state.stream, { active: true, start: Date.now() });
    session.emit('StreamStateChanged', Category.Outputs, outputEvent(true, 'STARTED'));
    return {};
  },

  StopStream: (state, _data, session) => {
    if (!state.stream.active) fail(501, 'Not live');
    Object.assign(state.stream, { active: false, start: 0 });
    session.emit('StreamStateChanged', Category.Outputs, outputEvent(false, 'STOPPED'));
    return {};
  },

  GetRecordStatus: (state) => ({
    outputActive: state.record.active,
    outputPaused: state.record.paused,
    // Pauses count: the demo has no recorded frames to tell them apart.
    outputTimecode: runningTimecode(state.record),
    outputDuration: 0,
    outputBytes: 0,
  }),

  StartRecord: (state, _data, session) => {
    if (state.record.active) fail(500, 'Already recording');
    Object.assign(state.record, { active: true, paused: false, start: Date.now() });
    session.emit('RecordStateChanged', Category.Outputs, outputEvent(true, 'STARTED'));
    return {};
  },

  StopRecord: (state, _data, session) => {
    if (!state.record.active) fail(501, 'Not recording');
    Object.assign(state.record, { active: false, paused: false, start: 0 });
    session.emit('RecordStateChanged', Category.Outputs, { ...outputEvent(false, 'STOPPED'), outputPath: RECORDING_PATH });
    return { outputPath: RECORDING_PATH };
  },

  PauseRecord: (state, _data, session) => {
    if (!state.record.active || state.record.paused) fail(501, 'Cannot pause');
    state.record.paused = true;
    session.emit('RecordStateChanged', Category.Outputs, outputEvent(true, 'PAUSED'));
    return {};
  },

  ResumeRecord: (state, _data, session) => {
    if (!state.record.paused) fail(501, 'Not paused');
    state.record.paused = false;
    session.emit('RecordStateChanged', Category.Outputs, outputEvent(true, 'RESUMED'));
    return {};
  },

  GetReplayBufferStatus: (state) => ({ outputActive: state.replay.active }),

  StartReplayBuffer: (state, _data, session) => setReplayBuffer(state, session, true),

  StopReplayBuffer: (state, _data, session) => setReplayBuffer(state, session, false),

  SaveReplayBuffer: (state, _data, session) => {
    if (!state.replay.active) fail(501, 'Replay buffer is off');
    state.lastReplay = `C:/Videos/Replay ${utcTimeOfDay()}.mkv`;
    session.emit('ReplayBufferSaved', Category.Outputs, { savedReplayPath: state.lastReplay });
    return {};
  },

  GetLastReplayBufferReplay: (state) => ({ savedReplayPath: state.lastReplay ?? '' }),

  GetVirtualCamStatus: (state) => ({ outputActive: state.vcam.active }),

  StartVirtualCam: (state, _data, session) => setVirtualCam(state, session, true),

  StopVirtualCam: (state, _data, session) => setVirtualCam(state, session, false),

  GetStreamServiceSettings: (state) => ({
    streamServiceType: state.destination.type,
    streamServiceSettings: { server: state.destination.server, key: state.destination.key },
  }),

  SetStreamServiceSettings: (state, { streamServiceType, streamServiceSettings }) => {
    const { server = '', key = '' } = streamServiceSettings ?? {};
    Object.assign(state.destination, { type: streamServiceType, server, key });
    return {};
  },

  GetMonitorList: (state) => ({ monitors: state.monitors }),

  OpenVideoMixProjector: (state, data) => openProjector(state, 'OpenVideoMixProjector', data),

  OpenSourceProjector: (state, data) => openProjector(state, 'OpenSourceProjector', data),

  GetSourceScreenshot: (state, { sourceName }) => {
    const sceneIndex = state.scenes.findIndex((scene) => scene.name === sourceName);
    if (sceneIndex < 0) inputOrFail(state, sourceName);
    const color = sceneIndex < 0 ? INPUT_COLOR : SCENE_COLORS[sceneIndex % SCENE_COLORS.length];
    const live = sourceName === state.program && state.stream.active;
    return { imageData: svgThumb(sourceName, color, live) };
  },

  BroadcastCustomEvent: (state, { eventData }, session) => {
    state.customEvents.push(eventData);
    session.emit('CustomEvent', Category.General, eventData);
    return {};
  },

  GetVideoSettings: () => ({
    baseWidth: 1920,
    baseHeight: 1080,
    outputWidth: 1280,
    outputHeight: 720,
    fpsNumerator: 30,
    fpsDenominator: 1,
  }),

  SetSceneItemTransform: (state, { sceneName, sceneItemId, sceneItemTransform }) => {
    const item = itemOrFail(state, sceneName, sceneItemId);
    item.transform = { ...item.transform, ...sceneItemTransform };
    return {};
  },

  TriggerMediaInputAction: (state, { inputName }) => {
    inputOrFail(state, inputName);
    return {};
  },
};

function setReplayBuffer(state, session, active) {
  state.replay.active = active;
  session.emit('ReplayBufferStateChanged', Category.Outputs, { outputActive: active });
  return {};
}

function setVirtualCam(state, session, active) {
  state.vcam.active = active;
  session.emit('VirtualcamStateChanged', Category.Outputs, { outputActive: active });
  return {};
}

function openProjector(state, type, data) {
  state.projectors.push({ type, ...data });
  return {};
}

/** Handles one request against the studio and gives its status and data. */
function handleRequest(state, session, requestType, requestData) {
  const handler = Object.hasOwn(REQUESTS, requestType) ? REQUESTS[requestType] : null;
  if (!handler) return failure(204, `The demo does not support ${requestType}`);
  try {
    const responseData = handler(state, requestData ?? {}, session);
    return { requestStatus: { result: true, code: 100 }, responseData };
  } catch (err) {
    if (err instanceof RequestFailure) return failure(err.code, err.message);
    throw err;
  }
}

function failure(code, comment) {
  return { requestStatus: { result: false, code, comment } };
}

/** Stereo meter levels of one input, each channel as OBS's magnitude, peak and input-peak triple. */
function meterLevels(input) {
  const r1 = Math.random();
  const r2 = Math.random();
  const base = input.muted ? 0 : volumeMul(input.volumeDb) * (0.25 + 0.5 * r1);
  const left = Math.min(base, 1);
  const right = Math.min(base * (0.9 + 0.2 * r2), 1);
  return [left, right].map((v) => [v, 1.1 * v, v]);
}

/**
 * A socket type that answers like obs-websocket, against one studio shared
 * by every socket made from it, so a reconnect finds the studio as it was left.
 * @param {object} [options]
 * @param {string} [options.password] the password logins must prove; empty asks for none
 * @param {object} [options.state] the studio; a fresh createMockState() when missing
 * @param {number} [options.latencyMs] simulated network delay, 5 when missing
 * @param {boolean} [options.meters] whether subscribed sockets get volume meters, true when missing
 * @returns {typeof WebSocket} the constructor to pass as ObsClient's `WebSocket` option
 */
export function createMockWebSocket(options = {}) {
  const { password = '', state = createMockState(), latencyMs = 5, meters = true } = options;

  class MockObsWebSocket {
    static state = state;
    static CONNECTING = 0;
    static OPEN = 1;
    static CLOSING = 2;
    static CLOSED = 3;

    #timers = new Set();
    #meterTimer = null;
    #identified = false;

    /**
     * @param {string} url kept for callers; the pretend OBS answers any address
     */
    constructor(url) {
      this.url = url;
      this.readyState = MockObsWebSocket.CONNECTING;
      this.subscriptions = 0;
      this.onopen = null;
      this.onmessage = null;
      this.onclose = null;
      this.onerror = null;
      this.salt = SALT;
      this.challenge = `nuvra-${Math.random().toString(36).slice(2)}`;
      this.#later(() => this.#open(), latencyMs);
    }

    /**
     * Hands a protocol frame to the pretend OBS. Text that is not JSON throws
     * here, at once; the frame is handled after the simulated delay.
     * @param {string} text
     */
    send(text) {
      const message = JSON.parse(text);
      // Not one of the socket's own timers: a frame already on its way is
      // still handled after a close, its changes to the studio unseen.
      setTimeout(() => this.#handle(message), latencyMs);
    }

    /**
     * Closes at once; the close callback follows on the next timer turn.
     * @param {number} [code]
     */
    close(code = 1000) {
      if (this.readyState === MockObsWebSocket.CLOSED) return;
      this.readyState = MockObsWebSocket.CLOSED;
      this.#stopMeters();
      for (const timer of this.#timers) clearTimeout(timer);
      this.#timers.clear();
      setTimeout(() => this.onclose?.({ code, reason: '' }), 0);
    }

    #later(fn, ms) {
      // Nothing scheduled for a closed socket could ever be delivered.
      if (this.readyState === MockObsWebSocket.CLOSED) return;
      const timer = setTimeout(() => {
        this.#timers.delete(timer);
        fn();
      }, ms);
      this.#timers.add(timer);
    }

    #open() {
      this.readyState = MockObsWebSocket.OPEN;
      this.onopen?.({});
      const hello = { obsWebSocketVersion: HELLO_VERSION, rpcVersion: 1 };
      if (password) hello.authentication = { challenge: this.challenge, salt: this.salt };
      this.#deliver(0, hello);
    }

    #deliver(op, d) {
      if (this.readyState !== MockObsWebSocket.OPEN) return;
      this.onmessage?.({ data: JSON.stringify({ op, d }) });
    }

    #emit(eventType, category, eventData) {
      if ((this.subscriptions & category) === 0) return;
      this.#deliver(5, { eventType, eventIntent: category, eventData });
    }

    #session = {
      emit: (eventType, category, eventData) => this.#emit(eventType, category, eventData),
      later: (fn, ms) => this.#later(fn, ms),
    };

    #handle(message) {
      const d = message?.d ?? {};
      const op = message?.op;
      // A password means something only if nothing is served before it is
      // proven: like OBS, close a session that skips the login.
      if (password && !this.#identified && [3, 6, 8].includes(op)) {
        this.close(NOT_IDENTIFIED);
        return;
      }
      switch (op) {
        case 1:
          this.#identify(d);
          break;
        case 3:
          this.subscriptions = d.eventSubscriptions ?? 0;
          this.#startMeters();
          break;
        case 6:
          this.#deliver(7, {
            requestType: d.requestType,
            requestId: d.requestId,
            ...handleRequest(state, this.#session, d.requestType, d.requestData),
          });
          break;
        case 8:
          this.#deliver(9, {
            requestId: d.requestId,
            results: (d.requests ?? []).map((request) => ({
              requestType: request.requestType,
              ...handleRequest(state, this.#session, request.requestType, request.requestData),
            })),
          });
          break;
        default:
          break;
      }
    }

    #identify(d) {
      if (password && d.authentication !== authResponse(password, this.salt, this.challenge)) {
        this.close(WRONG_PASSWORD);
        return;
      }
      this.#identified = true;
      this.subscriptions = d.eventSubscriptions ?? 0;
      this.#deliver(2, { negotiatedRpcVersion: 1 });
      this.#startMeters();
    }

    #startMeters() {
      this.#stopMeters();
      if (!meters || this.readyState !== MockObsWebSocket.OPEN) return;
      if ((this.subscriptions & Category.InputVolumeMeters) === 0) return;
      this.#meterTimer = setInterval(() => this.#sendMeters(), METER_INTERVAL_MS);
    }

    #stopMeters() {
      clearInterval(this.#meterTimer);
      this.#meterTimer = null;
    }

    #sendMeters() {
      const inputs = [...state.inputs.values()]
        .filter((input) => input.audio)
        .map((input) => ({ inputName: input.name, inputLevelsMul: meterLevels(input) }));
      this.#emit('InputVolumeMeters', Category.InputVolumeMeters, { inputs });
    }
  }

  return MockObsWebSocket;
}
