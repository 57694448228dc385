// @ts-check
// The requests the pretend OBS answers, against a studio from
// createMockState: each handler reads and changes the studio in place, emits
// the events OBS would, and answers with OBS's response data.

import { Category, HELLO_VERSION } from './protocol.js';
import { pad, svgThumb, tc } from './presentation.js';
import { unversioned } from '../platform.js';
import { SCENE_COLORS, newUuid } from './sample-studio.js';
import { LOST_SERVER_REQUEST, loseServer, reconnectingStatus } from './lost-server.js';
import { DEMO_VENDOR, advanceFigures, recordBytes, restartFigures, statsFigures, streamFigures, vendorRequest } from './figures.js';

const RECORDING_PATH = 'C:/Videos/nuvra-demo.mkv';
const INPUT_COLOR = SCENE_COLORS[3];
const CUT = 'Cut';
const AUDIO_KINDS = /input_capture|output_capture|ffmpeg_source/;
// The demo's sound sits where a voice does in a well-set mixer, with room above it.
const DEMO_LEVEL_DB = -18;

// Picture sizes of the sample kinds as OBS 29 reports them with no settings:
// a camera's usual mode, a screen, a web page's default window, nothing for
// a file not chosen yet or a sound source.
const PICTURE_SIZES = {
  dshow_input: [1280, 720],
  monitor_capture: [1920, 1080],
  window_capture: [1280, 720],
  browser_source: [800, 600],
  color_source_v3: [1920, 1080],
};
// OBS draws text at 256 px by default, about half as wide per character.
const TEXT_SIZE = 256;
const TEXT_KIND = /^text_/;

// What OBS's own text sources start with: the font each platform's kind names.
const TEXT_DEFAULTS = Object.freeze({
  text_gdiplus: { font: { face: 'Arial', size: 36, style: 'Regular', flags: 0 }, color: 0xffffff, opacity: 100 },
  text_ft2_source: { font: { face: 'Sans Serif', size: 32, style: 'Regular', flags: 0 }, color1: 0xffffffff, color2: 0xffffffff },
});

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

/** A scene as events and answers name it: by name and, from obs-websocket 5.4, by UUID. */
function sceneRef(state, name) {
  return { sceneName: name, sceneUuid: findScene(state, name)?.uuid ?? null };
}

function inputUuid(state, name) {
  return state.inputs.get(name)?.uuid ?? null;
}

/** What an item shows: an input, a scene nested in another, or a group. */
function sourceUuid(state, name) {
  return inputUuid(state, name) ?? findScene(state, name)?.uuid ?? findGroup(state, name)?.uuid ?? null;
}

// A group is a scene of its own that OBS lists only as an item of the
// scenes showing it, never among the scenes; obs-websocket cannot make one.
function findGroup(state, name) {
  return (state.groups ?? []).find((group) => group.name === name);
}

/** A transition as events and answers name it; one a test added gets its UUID when first named. */
function transitionRef(state, name) {
  state.transitionUuids ??= {};
  if (name && !state.transitionUuids[name]) state.transitionUuids[name] = newUuid(state);
  return { transitionName: name, transitionUuid: state.transitionUuids[name] ?? null };
}

// The requests of obs-websocket 5.4 and later that name a scene, an input or
// a source take its UUID in place of its name; only the requests that create
// one take a name alone.
const UUID_FIELDS = [
  ['sceneName', 'sceneUuid', 'scene'],
  ['inputName', 'inputUuid', 'input'],
  ['sourceName', 'sourceUuid', 'source'],
];
const NAMES_ONLY = { CreateScene: ['sceneName'], CreateInput: ['inputName'] };

/**
 * The request's data with the names of what its UUIDs point at. As in
 * obs-websocket 5.5, a name wins when the request gives both; a UUID that
 * points at nothing, or at a source of the wrong sort, is refused here.
 */
function namesForUuids(state, requestType, data) {
  let named = data;
  for (const [nameKey, uuidKey, sort] of UUID_FIELDS) {
    const uuid = data[uuidKey];
    if (NAMES_ONLY[requestType]?.includes(nameKey) || typeof uuid !== 'string' || uuid === '') continue;
    if (typeof data[nameKey] === 'string' && data[nameKey] !== '') continue;
    const scene = state.scenes.find((entry) => entry.uuid === uuid);
    const input = [...state.inputs.values()].find((entry) => entry.uuid === uuid);
    if (!scene && !input) fail(600, `No source was found by the UUID of \`${uuid}\`.`);
    if (sort === 'scene' && !scene) fail(602, 'The specified source is not a scene.');
    if (sort === 'input' && !input) fail(602, 'The specified source is not an input.');
    named = { ...named, [nameKey]: (scene ?? input).name };
  }
  return named;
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

// The requests OBS 29 added for arranging a studio answer in its own words.
function sceneOfItemOrFail(state, sceneName, itemId) {
  const scene = findScene(state, sceneName) ?? fail(600, `No source was found by the name of \`${sceneName}\`.`);
  const item = scene.items.find((it) => it.id === itemId) ?? fail(600, `No scene items were found in scene \`${sceneName}\` with the ID \`${itemId}\`.`);
  return { scene, item };
}

/** Checks a new name the way OBS does: scenes and inputs share one set of names. */
function newNameOrFail(state, field, name, what) {
  if (typeof name !== 'string' || name === '') fail(403, `The field value of \`${field}\` must not be empty.`);
  if (findScene(state, name) || state.inputs.has(name)) fail(601, `A source already exists by that new ${what} name.`);
}

/** Inputs no scene shows any more go, as in OBS, which keeps a source only while something uses it. */
function dropUnusedInputs(state, names, session) {
  for (const name of names) {
    if (!state.inputs.has(name) || state.scenes.some((scene) => scene.items.some((item) => item.source === name))) continue;
    const { uuid } = state.inputs.get(name);
    state.inputs.delete(name);
    session.emit('InputRemoved', Category.Inputs, { inputName: name, inputUuid: uuid });
  }
}

/** The size OBS gives an input's picture, from its kind and settings. */
function pictureSize(input) {
  if (!input) return [0, 0];
  if (TEXT_KIND.test(input.kind)) {
    const size = Number(input.settings.font?.size) || TEXT_SIZE;
    const text = String(input.settings.text ?? '');
    return text ? [Math.round(text.length * size * 0.5), Math.round(size * 1.02)] : [0, 0];
  }
  const [width, height] = PICTURE_SIZES[input.kind] ?? [0, 0];
  return [Number(input.settings.width) || width, Number(input.settings.height) || height];
}

/** An item's whole transform as OBS answers it: the stored members over OBS's defaults, with the sizes worked out. */
function fullTransform(state, item) {
  const [sourceWidth, sourceHeight] = pictureSize(state.inputs.get(item.source));
  const t = {
    alignment: 5,
    boundsAlignment: 0,
    boundsHeight: 0,
    boundsType: 'OBS_BOUNDS_NONE',
    boundsWidth: 0,
    cropBottom: 0,
    cropLeft: 0,
    cropRight: 0,
    cropTop: 0,
    positionX: 0,
    positionY: 0,
    cropToBounds: false,
    rotation: 0,
    scaleX: 1,
    scaleY: 1,
    ...item.transform,
    sourceHeight,
    sourceWidth,
  };
  const shownWidth = sourceWidth - t.cropLeft - t.cropRight;
  const shownHeight = sourceHeight - t.cropTop - t.cropBottom;
  if (t.boundsType === 'OBS_BOUNDS_NONE') return { ...t, width: shownWidth * t.scaleX, height: shownHeight * t.scaleY };
  const fit = shownWidth > 0 && shownHeight > 0 ? Math.min(t.boundsWidth / shownWidth, t.boundsHeight / shownHeight) : 0;
  return { ...t, width: shownWidth * fit, height: shownHeight * fit };
}

function requireStudioMode(state) {
  if (!state.studioMode) fail(506, 'Studio mode is off');
}

/** An item as GetSceneItemList and GetGroupSceneItemList give it; `index` counts from the bottom. */
function itemData(state, item, index) {
  return {
    sceneItemId: item.id,
    sourceName: item.source,
    sourceUuid: sourceUuid(state, item.source),
    sceneItemEnabled: item.visible,
    inputKind: state.inputs.get(item.source)?.kind ?? null,
    sceneItemIndex: index,
    sceneItemLocked: Boolean(item.locked),
  };
}

/** Whether `scene` shows the scene named `name`, directly or through the scenes it shows. */
function shows(state, scene, name, walked = new Set()) {
  walked.add(scene.name);
  return scene.items.some((item) => {
    if (item.source === name) return true;
    const inner = findScene(state, item.source);
    return Boolean(inner) && !walked.has(inner.name) && shows(state, inner, name, walked);
  });
}

/** Adds an item on top of a scene and announces it, as OBS does. */
function addItem(state, scene, source, enabled, session) {
  const id = state.nextItemId++;
  scene.items.push({ id, source, visible: enabled !== false });
  session?.emit('SceneItemCreated', Category.SceneItems, {
    sceneName: scene.name,
    sceneUuid: scene.uuid,
    sourceName: source,
    sourceUuid: sourceUuid(state, source),
    sceneItemId: id,
    sceneItemIndex: scene.items.length - 1,
  });
  return id;
}

/** The scene list as OBS sends it, counted from the bottom. */
function sceneListData(state) {
  return {
    scenes: state.scenes.map((scene, i) => ({ sceneIndex: state.scenes.length - 1 - i, sceneName: scene.name, sceneUuid: scene.uuid })),
  };
}

/** GetCurrentProgramScene's or GetCurrentPreviewScene's answer: the fields of 5.4 beside the deprecated ones. */
function currentSceneData(state, name, which) {
  const { sceneName, sceneUuid } = sceneRef(state, name);
  return { sceneName, sceneUuid, [`current${which}SceneName`]: sceneName, [`current${which}SceneUuid`]: sceneUuid };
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

/** Whether the recording is made by the stream's encoder, which OBS cannot pause. */
function sharesStreamEncoder(state) {
  return state.profile['Output/Mode'] === 'Simple' && state.profile['SimpleOutput/RecQuality'] === 'Stream';
}

function utcTimeOfDay() {
  const now = new Date();
  return [now.getUTCHours(), now.getUTCMinutes(), now.getUTCSeconds()].map((n) => pad(n, 2)).join(':');
}

function triggerTransition(state, session) {
  requireStudioMode(state);
  if (state.heldTake) return finishHeldTake(state, session);
  const program = state.preview;
  state.preview = state.program;
  state.program = program;
  session.emit('SceneTransitionStarted', Category.Transitions, transitionRef(state, state.transition));
  session.emit('CurrentProgramSceneChanged', Category.Scenes, sceneRef(state, state.program));
  session.emit('CurrentPreviewSceneChanged', Category.Scenes, sceneRef(state, state.preview));
  const delay = state.transition === CUT ? 0 : state.transitionDuration;
  // The end names whatever transition is current when it fires, as OBS does.
  session.later(() => {
    session.emit('SceneTransitionEnded', Category.Transitions, transitionRef(state, state.transition));
  }, delay);
  return {};
}

// Off home, the bar starts the transition and holds it where the bar is.
// Like OBS 29, the pretend OBS then answers with the target on program (and
// still in preview) but reports nothing beyond the start until the take is
// finished.
function holdTake(state, session) {
  state.heldTake = { from: state.program };
  state.program = state.preview;
  session.emit('SceneTransitionStarted', Category.Transitions, transitionRef(state, state.transition));
}

/** Finishes a held take: the scene it left goes to preview, as after any transition. */
function finishHeldTake(state, session) {
  state.preview = state.heldTake.from;
  state.heldTake = null;
  state.tbar = 0;
  session.emit('CurrentPreviewSceneChanged', Category.Scenes, sceneRef(state, state.preview));
  session.emit('CurrentProgramSceneChanged', Category.Scenes, sceneRef(state, state.program));
  session.emit('SceneTransitionEnded', Category.Transitions, transitionRef(state, state.transition));
  return {};
}

// Each handler takes the studio, the request data and the socket's session
// (emit, later); it answers with responseData or refuses through fail().
const REQUESTS = {
  GetVersion: () => ({
    obsVersion: '30.2.3-demo',
    obsWebSocketVersion: HELLO_VERSION,
    rpcVersion: 1,
    platform: 'demo',
    platformDescription: 'Nuvra demo (no OBS)',
    availableRequests: [],
  }),

  GetStats: (state) => statsFigures(state),

  GetSceneList: (state) => {
    const program = sceneRef(state, state.program);
    const preview = state.studioMode ? sceneRef(state, state.preview) : { sceneName: null, sceneUuid: null };
    return {
      currentProgramSceneName: program.sceneName,
      currentProgramSceneUuid: program.sceneUuid,
      currentPreviewSceneName: preview.sceneName,
      currentPreviewSceneUuid: preview.sceneUuid,
      ...sceneListData(state),
    };
  },

  GetCurrentProgramScene: (state) => currentSceneData(state, state.program, 'Program'),

  GetCurrentPreviewScene: (state) => {
    requireStudioMode(state);
    return currentSceneData(state, state.preview, 'Preview');
  },

  SetCurrentProgramScene: (state, { sceneName }, session) => {
    sceneOrFail(state, sceneName);
    state.program = sceneName;
    session.emit('CurrentProgramSceneChanged', Category.Scenes, sceneRef(state, sceneName));
    return {};
  },

  SetCurrentPreviewScene: (state, { sceneName }, session) => {
    requireStudioMode(state);
    sceneOrFail(state, sceneName);
    state.preview = sceneName;
    session.emit('CurrentPreviewSceneChanged', Category.Scenes, sceneRef(state, sceneName));
    return {};
  },

  CreateScene: (state, { sceneName }, session) => {
    if (findScene(state, sceneName)) fail(601, 'A scene with that name already exists');
    const scene = { name: sceneName, uuid: newUuid(state), items: [] };
    // Like OBS 30 and later, just below the scene the list has selected: the
    // preview in studio mode, else the programme. OBS 29 added it at the bottom.
    const current = state.scenes.findIndex((entry) => entry.name === (state.studioMode ? state.preview : state.program));
    state.scenes.splice(current < 0 ? state.scenes.length : current + 1, 0, scene);
    session.emit('SceneCreated', Category.Scenes, { sceneName, sceneUuid: scene.uuid, isGroup: false });
    session.emit('SceneListChanged', Category.Scenes, sceneListData(state));
    return { sceneUuid: scene.uuid };
  },

  RemoveScene: (state, { sceneName }, session) => {
    const scene = sceneOrFail(state, sceneName);
    // The scenes that showed it lose those items first, as with an input removed.
    for (const other of state.scenes) {
      for (const item of other.items.filter((entry) => entry.source === sceneName)) {
        session.emit('SceneItemRemoved', Category.SceneItems, { ...sceneRef(state, other.name), sourceName: sceneName, sourceUuid: scene.uuid, sceneItemId: item.id });
      }
      other.items = other.items.filter((item) => item.source !== sceneName);
    }
    state.scenes.splice(state.scenes.indexOf(scene), 1);
    const fallback = state.scenes[0]?.name ?? null;
    const programMoves = state.program === sceneName;
    const previewMoves = state.preview === sceneName;
    if (programMoves) state.program = fallback;
    if (previewMoves) state.preview = fallback;
    session.emit('SceneRemoved', Category.Scenes, { sceneName, sceneUuid: scene.uuid, isGroup: false });
    session.emit('SceneListChanged', Category.Scenes, sceneListData(state));
    // OBS says where the programme went, so no page keeps showing a scene that is gone.
    if (programMoves && fallback) session.emit('CurrentProgramSceneChanged', Category.Scenes, sceneRef(state, fallback));
    if (previewMoves && fallback && state.studioMode) session.emit('CurrentPreviewSceneChanged', Category.Scenes, sceneRef(state, fallback));
    dropUnusedInputs(state, scene.items.map((item) => item.source), session);
    return {};
  },

  SetSceneName: (state, { sceneName, newSceneName }, session) => {
    newNameOrFail(state, 'newSceneName', newSceneName, 'scene');
    const scene = findScene(state, sceneName) ?? fail(600, `No source was found by the name of \`${sceneName}\`.`);
    scene.name = newSceneName;
    for (const other of state.scenes) {
      for (const item of other.items) if (item.source === sceneName) item.source = newSceneName;
    }
    if (state.program === sceneName) state.program = newSceneName;
    if (state.preview === sceneName) state.preview = newSceneName;
    session.emit('SceneNameChanged', Category.Scenes, { sceneUuid: scene.uuid, oldSceneName: sceneName, sceneName: newSceneName });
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
    currentSceneTransitionUuid: transitionRef(state, state.transition).transitionUuid,
    currentSceneTransitionKind: transitionKind(state.transition),
    transitions: state.transitions.map((name) => ({
      ...transitionRef(state, name),
      transitionKind: transitionKind(name),
      transitionFixed: name === CUT,
      transitionConfigurable: name !== CUT,
    })),
  }),

  GetCurrentSceneTransition: (state) => ({
    ...transitionRef(state, state.transition),
    transitionDuration: state.transition === CUT ? null : state.transitionDuration,
    transitionFixed: state.transition === CUT,
  }),

  SetCurrentSceneTransition: (state, { transitionName }, session) => {
    if (!state.transitions.includes(transitionName)) fail(600, 'No transition with that name');
    state.transition = transitionName;
    session.emit('CurrentSceneTransitionChanged', Category.Transitions, transitionRef(state, transitionName));
    return {};
  },

  SetCurrentSceneTransitionDuration: (state, { transitionDuration }, session) => {
    // OBS's own floor: a shorter transition would not show at all.
    if (!(Number(transitionDuration) >= 50)) fail(402, 'The field value of `transitionDuration` is below the minimum of `50.000000`');
    // OBS reports a change only: the same duration again brings no event.
    if (transitionDuration === state.transitionDuration) return {};
    state.transitionDuration = transitionDuration;
    session.emit('CurrentSceneTransitionDurationChanged', Category.Transitions, { transitionDuration });
    return {};
  },

  SetTBarPosition: (state, { position, release }, session) => {
    requireStudioMode(state);
    state.tbar = position;
    // Letting go at the end of the bar completes the transition, as in OBS.
    if (release !== false && position >= 1) return triggerTransition(state, session);
    if (position > 0 && !state.heldTake) holdTake(state, session);
    return {};
  },

  GetSceneItemList: (state, { sceneName }) => ({
    sceneItems: sceneOrFail(state, sceneName).items.map((item, i) => ({ ...itemData(state, item, i), isGroup: Boolean(findGroup(state, item.source)) })),
  }),

  // OBS gives a group's own items no group flag at all.
  GetGroupSceneItemList: (state, { sceneName }) => {
    const group = findGroup(state, sceneName) ?? (findScene(state, sceneName) ? fail(602, 'The specified source is not a group.') : fail(600, `No source was found by the name of \`${sceneName}\`.`));
    return { sceneItems: group.items.map((item, i) => ({ ...itemData(state, item, i), isGroup: null })) };
  },

  GetSpecialInputs: (state) => ({ ...state.specialInputs }),

  RemoveSceneItem: (state, { sceneName, sceneItemId }, session) => {
    const { scene, item } = sceneOfItemOrFail(state, sceneName, sceneItemId);
    scene.items.splice(scene.items.indexOf(item), 1);
    session.emit('SceneItemRemoved', Category.SceneItems, {
      ...sceneRef(state, sceneName),
      sourceName: item.source,
      sourceUuid: inputUuid(state, item.source),
      sceneItemId,
    });
    dropUnusedInputs(state, [item.source], session);
    return {};
  },

  SetSceneItemIndex: (state, { sceneName, sceneItemId, sceneItemIndex }, session) => {
    if (!(Number(sceneItemIndex) >= 0)) fail(402, 'The field value of `sceneItemIndex` is below the minimum of `0.000000`');
    const { scene, item } = sceneOfItemOrFail(state, sceneName, sceneItemId);
    scene.items.splice(scene.items.indexOf(item), 1);
    // An index past the top means the top, as in OBS.
    scene.items.splice(Math.min(Math.floor(sceneItemIndex), scene.items.length), 0, item);
    session.emit('SceneItemListReindexed', Category.SceneItems, {
      ...sceneRef(state, sceneName),
      sceneItems: scene.items.map((entry, i) => ({ sceneItemId: entry.id, sceneItemIndex: i })),
    });
    return {};
  },

  SetSceneItemLocked: (state, { sceneName, sceneItemId, sceneItemLocked }, session) => {
    const { item } = sceneOfItemOrFail(state, sceneName, sceneItemId);
    const locked = Boolean(sceneItemLocked);
    // OBS reports a change only.
    if (Boolean(item.locked) !== locked) {
      item.locked = locked;
      session.emit('SceneItemLockStateChanged', Category.SceneItems, { ...sceneRef(state, sceneName), sceneItemId, sceneItemLocked: locked });
    }
    return {};
  },

  GetSceneItemTransform: (state, { sceneName, sceneItemId }) => ({
    sceneItemTransform: fullTransform(state, sceneOfItemOrFail(state, sceneName, sceneItemId).item),
  }),

  SetSceneItemEnabled: (state, { sceneName, sceneItemId, sceneItemEnabled }, session) => {
    const item = itemOrFail(state, sceneName, sceneItemId);
    item.visible = Boolean(sceneItemEnabled);
    session.emit('SceneItemEnableStateChanged', Category.SceneItems, {
      ...sceneRef(state, sceneName),
      sceneItemId,
      sceneItemEnabled: item.visible,
    });
    return {};
  },

  GetInputList: (state) => ({
    inputs: [...state.inputs.values()].map((input) => ({
      inputName: input.name,
      inputUuid: input.uuid,
      inputKind: input.kind,
      unversionedInputKind: input.kind,
    })),
  }),

  GetInputKindList: (state) => ({ inputKinds: [...state.inputKinds] }),

  GetInputDefaultSettings: (state, { inputKind }) => {
    if (!state.inputKinds.includes(inputKind)) fail(605, 'Your specified input kind is not supported by OBS.');
    const defaults = TEXT_DEFAULTS[unversioned(inputKind)] ?? {};
    return { defaultInputSettings: structuredClone(defaults) };
  },

  CreateInput: (state, { sceneName, inputName, inputKind, inputSettings, sceneItemEnabled }, session) => {
    const scene = sceneOrFail(state, sceneName);
    if (state.inputs.has(inputName)) fail(601, 'A source with that name already exists');
    const uuid = newUuid(state);
    state.inputs.set(inputName, {
      name: inputName,
      uuid,
      kind: inputKind,
      audio: AUDIO_KINDS.test(inputKind),
      volumeDb: 0,
      muted: false,
      settings: { ...inputSettings },
    });
    // OBS announces the input before the item that shows it.
    session.emit('InputCreated', Category.Inputs, { inputName, inputUuid: uuid, inputKind });
    return { inputUuid: uuid, sceneItemId: addItem(state, scene, inputName, sceneItemEnabled, session) };
  },

  // A scene may show another scene, as long as that one does not show it in turn.
  CreateSceneItem: (state, { sceneName, sourceName, sceneItemEnabled }, session) => {
    const scene = findScene(state, sceneName);
    const nested = findScene(state, sourceName);
    if (!scene || !(state.inputs.has(sourceName) || nested)) fail(600, 'Not found');
    if (nested === scene) fail(703, 'You cannot create scene item of a scene within itself.');
    if (nested && shows(state, nested, sceneName)) fail(700, 'Failed to create the scene item.');
    return { sceneItemId: addItem(state, scene, sourceName, sceneItemEnabled, session) };
  },

  SetInputName: (state, { inputName, newInputName }, session) => {
    newNameOrFail(state, 'newInputName', newInputName, 'input');
    const input = state.inputs.get(inputName) ?? fail(600, `No source was found by the name of \`${inputName}\`.`);
    // The input keeps its place in OBS's list under the new name.
    const entries = [...state.inputs].map(([name, entry]) => (name === inputName ? [newInputName, input] : [name, entry]));
    state.inputs.clear();
    for (const [name, entry] of entries) state.inputs.set(name, entry);
    input.name = newInputName;
    for (const scene of state.scenes) {
      for (const item of scene.items) if (item.source === inputName) item.source = newInputName;
    }
    session.emit('InputNameChanged', Category.Inputs, { inputUuid: input.uuid, oldInputName: inputName, inputName: newInputName });
    return {};
  },

  RemoveInput: (state, { inputName }, session) => {
    const { uuid } = inputOrFail(state, inputName);
    state.inputs.delete(inputName);
    // Each item that showed it goes first, then the input, as OBS tells it.
    for (const scene of state.scenes) {
      for (const item of scene.items.filter((entry) => entry.source === inputName)) {
        session.emit('SceneItemRemoved', Category.SceneItems, {
          sceneName: scene.name,
          sceneUuid: scene.uuid,
          sourceName: inputName,
          sourceUuid: uuid,
          sceneItemId: item.id,
        });
      }
      scene.items = scene.items.filter((item) => item.source !== inputName);
    }
    session.emit('InputRemoved', Category.Inputs, { inputName, inputUuid: uuid });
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
      inputUuid: input.uuid,
      inputVolumeDb: input.volumeDb,
      inputVolumeMul: volumeMul(input.volumeDb),
    });
    return {};
  },

  GetInputMute: (state, { inputName }) => ({ inputMuted: audioInputOrFail(state, inputName).muted }),

  SetInputMute: (state, { inputName, inputMuted }, session) => {
    const input = audioInputOrFail(state, inputName);
    input.muted = Boolean(inputMuted);
    session.emit('InputMuteStateChanged', Category.Inputs, { inputName, inputUuid: input.uuid, inputMuted: input.muted });
    return {};
  },

  ToggleInputMute: (state, { inputName }, session) => {
    const input = audioInputOrFail(state, inputName);
    input.muted = !input.muted;
    session.emit('InputMuteStateChanged', Category.Inputs, { inputName, inputUuid: input.uuid, inputMuted: input.muted });
    return { inputMuted: input.muted };
  },

  CallVendorRequest: (state, data, session) => {
    const lostServer = data.vendorName === DEMO_VENDOR && data.requestType === LOST_SERVER_REQUEST;
    if (lostServer && !state.stream.active) fail(501, 'Not live');
    const answer = lostServer ? loseServer(state, session, data.requestData?.seconds) : vendorRequest(state, data);
    if (!answer) fail(600, `No vendor request ${data.requestType} of ${data.vendorName}`);
    return { vendorName: DEMO_VENDOR, requestType: data.requestType, responseData: answer };
  },

  GetStreamStatus: (state) => ({
    outputActive: state.stream.active,
    outputReconnecting: false,
    outputTimecode: runningTimecode(state.stream),
    outputDuration: 0,
    ...streamFigures(state),
    ...reconnectingStatus(state, tc),
  }),

  StartStream: (state, _data, session) => {
    if (state.stream.active) fail(500, 'Already live');
    restartFigures(state, 'stream');
    Object.assign(state.stream, { active: true, start: Date.now() });
    session.emit('StreamStateChanged', Category.Outputs, outputEvent(true, 'STARTED'));
    return {};
  },

  StopStream: (state, _data, session) => {
    if (!state.stream.active) fail(501, 'Not live');
    advanceFigures(state);
    Object.assign(state.stream, { active: false, start: 0, reconnecting: false });
    session.emit('StreamStateChanged', Category.Outputs, outputEvent(false, 'STOPPED'));
    return {};
  },

  GetRecordStatus: (state) => ({
    outputActive: state.record.active,
    outputPaused: state.record.paused,
    // Pauses count: the demo has no recorded frames to tell them apart.
    outputTimecode: runningTimecode(state.record),
    outputDuration: 0,
    outputBytes: recordBytes(state),
  }),

  StartRecord: (state, _data, session) => {
    if (state.record.active) fail(500, 'Already recording');
    restartFigures(state, 'record');
    Object.assign(state.record, { active: true, paused: false, start: Date.now() });
    session.emit('RecordStateChanged', Category.Outputs, outputEvent(true, 'STARTED'));
    return {};
  },

  StopRecord: (state, _data, session) => {
    if (!state.record.active) fail(501, 'Not recording');
    advanceFigures(state);
    Object.assign(state.record, { active: false, paused: false, start: 0 });
    session.emit('RecordStateChanged', Category.Outputs, { ...outputEvent(false, 'STOPPED'), outputPath: RECORDING_PATH });
    return { outputPath: RECORDING_PATH };
  },

  PauseRecord: (state, _data, session) => {
    if (!state.record.active) fail(501, 'Not recording');
    if (state.record.paused) fail(502, 'Already paused');
    // As OBS: a recording made by the stream's encoder answers the pause and goes on.
    if (sharesStreamEncoder(state)) return {};
    advanceFigures(state);
    state.record.paused = true;
    session.emit('RecordStateChanged', Category.Outputs, outputEvent(false, 'PAUSED'));
    return {};
  },

  ResumeRecord: (state, _data, session) => {
    if (!state.record.active) fail(501, 'Not recording');
    if (!state.record.paused) fail(503, 'Not paused');
    advanceFigures(state);
    state.record.paused = false;
    session.emit('RecordStateChanged', Category.Outputs, outputEvent(true, 'RESUMED'));
    return {};
  },

  GetProfileParameter: (state, { parameterCategory, parameterName }) => {
    const value = state.profile[`${parameterCategory}/${parameterName}`];
    return { parameterValue: value ?? null, defaultParameterValue: value ?? null };
  },

  SetProfileParameter: (state, { parameterCategory, parameterName, parameterValue }) => {
    state.profile[`${parameterCategory}/${parameterName}`] = parameterValue;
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
    for (const field of ['boundsWidth', 'boundsHeight']) {
      if (sceneItemTransform?.[field] !== undefined && !(sceneItemTransform[field] >= 1)) {
        fail(402, `The field value of \`${field}\` is below the minimum of \`1.000000\``);
      }
    }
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

/**
 * Handles one request against the studio.
 * @param {object} state the studio
 * @param {{emit: Function, later: Function}} session the asking socket's event sender and timer
 * @param {string} requestType
 * @param {object} [requestData]
 * @returns {{requestStatus: object, responseData?: object}} OBS's status and, on success, its data
 */
export function handleRequest(state, session, requestType, requestData) {
  const handler = Object.hasOwn(REQUESTS, requestType) ? REQUESTS[requestType] : null;
  if (!handler) return failure(204, `The demo does not support ${requestType}`);
  try {
    const responseData = handler(state, namesForUuids(state, requestType, requestData ?? {}), session);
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
  const base = input.muted ? 0 : volumeMul(input.volumeDb + DEMO_LEVEL_DB) * (0.5 + r1);
  const left = Math.min(base, 1);
  const right = Math.min(base * (0.9 + 0.2 * r2), 1);
  return [left, right].map((v) => [v, 1.1 * v, v]);
}

/**
 * The data of one InputVolumeMeters event: fresh levels of every input that
 * carries sound, in the studio's order.
 * @param {object} state the studio
 * @returns {{inputs: {inputName: string, inputUuid: string, inputLevelsMul: number[][]}[]}}
 */
export function volumeMeters(state) {
  const inputs = [...state.inputs.values()]
    .filter((input) => input.audio)
    .map((input) => ({ inputName: input.name, inputUuid: input.uuid, inputLevelsMul: meterLevels(input) }));
  return { inputs };
}
