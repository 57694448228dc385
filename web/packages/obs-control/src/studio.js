// @ts-check
// Task-level operations on a connected OBS: each maps to one or a few
// obs-websocket requests and completes with a plain record, so a user
// interface can drive OBS without knowing the protocol.
//
//   const studio = new ObsStudio(client);
//   const { scenes, program } = await studio.scenes();
//   await studio.setProgram(scenes[1]);

import { defaultSettings, pickInputKind } from './platform.js';
import { buildStarterStudio } from './starter-studio.js';
import { placementTransform } from './placement.js';
import { tbarWay } from './tbar.js';

/**
 * The video mixes a projector can show, with the protocol's value for each.
 * @type {Readonly<{preview: string, program: string, multiview: string}>}
 */
export const VideoMix = Object.freeze({
  preview: 'OBS_WEBSOCKET_VIDEO_MIX_TYPE_PREVIEW',
  program: 'OBS_WEBSOCKET_VIDEO_MIX_TYPE_PROGRAM',
  multiview: 'OBS_WEBSOCKET_VIDEO_MIX_TYPE_MULTIVIEW',
});

/** The `namespace` every title overlay message carries; overlay pages filter on it. */
export const OVERLAY_EVENT_NAMESPACE = 'nuvra-live';

const MEDIA_ACTIONS = Object.freeze({
  play: 'PLAY',
  pause: 'PAUSE',
  stop: 'STOP',
  restart: 'RESTART',
  next: 'NEXT',
  previous: 'PREVIOUS',
});

// A cut waits this long for OBS to report the end of the transition before
// it puts the previous transition back anyway.
const CUT_END_WAIT_MS = 1000;
const RESTORE_ATTEMPTS = 5;
const RESTORE_PAUSE_MS = 100;

const NO_TIMECODE = '00:00:00';

// A take on the T-bar is done when OBS reports the new programme: the
// transition's own length, and this much more for OBS to say so.
const TAKE_REPORT_MARGIN_MS = 3000;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const clamp = (value, low, high) => Math.min(high, Math.max(low, value));
const byIndexDescending = (key) => (a, b) => b[key] - a[key];

/** A scene's or a group's items as OBS lists them, the one drawn on top first; `kind` is null for a nested scene or a group. */
function itemRecords(answer) {
  return [...(answer.sceneItems ?? [])].sort(byIndexDescending('sceneItemIndex')).map((item) => ({
    id: item.sceneItemId,
    source: item.sourceName,
    visible: item.sceneItemEnabled,
    kind: item.inputKind ?? null,
    isGroup: Boolean(item.isGroup),
    locked: Boolean(item.sceneItemLocked),
  }));
}

/**
 * Wraps an `ObsClient` in task-level operations. The studio neither connects
 * nor disconnects the client; every operation fails with the client's error
 * (an `ObsRequestError`, "Not connected to OBS", a time-out or
 * "Connection closed") unless its description says otherwise.
 */
export class ObsStudio {
  /** @type {string[] | null} OBS's input kinds, kept after the first answer */
  #inputKinds = null;
  /** @type {Promise<import('./tbar.js').TBarWay> | null} */
  #tbarWay = null;
  /** @type {{sceneUuid: (name: string) => string | null, inputUuid: (name: string) => string | null} | null} */
  #ids = null;

  /**
   * @param {import('./client.js').ObsClient} client a client that is, or will be, connected
   */
  constructor(client) {
    /** The client every request goes through. */
    this.client = client;
  }

  /**
   * Sends any request that has no operation of its own.
   * @param {string} requestType
   * @param {Record<string, unknown>} [requestData]
   * @returns {Promise<Record<string, unknown>>} OBS's response data
   */
  call(requestType, requestData) {
    return this.client.call(requestType, requestData);
  }

  // ---- Naming scenes and inputs ----

  /**
   * Lets every write name scenes and inputs by the UUIDs that `ids` knows
   * (a studio state's, from OBS's answers and events). From OBS 32 a scene
   * may share its name with an input, and a request by that name reaches
   * the input; by UUID it reaches the one meant. Where OBS gives no UUIDs
   * (before obs-websocket 5.4) requests go by name as before.
   * @param {{sceneUuid: (name: string) => string | null, inputUuid: (name: string) => string | null}} ids
   * @returns {() => void} goes back to names
   */
  useIds(ids) {
    this.#ids = ids;
    return () => {
      if (this.#ids === ids) this.#ids = null;
    };
  }

  /** @param {string} name @returns {{sceneUuid: string} | {sceneName: string}} */
  #scene(name) {
    const uuid = this.#ids?.sceneUuid(name);
    return uuid ? { sceneUuid: uuid } : { sceneName: name };
  }

  /** @param {string} name @returns {{inputUuid: string} | {inputName: string}} */
  #input(name) {
    const uuid = this.#ids?.inputUuid(name);
    return uuid ? { inputUuid: uuid } : { inputName: name };
  }

  /**
   * A source that may be a scene or an input: the kind `first` when one of
   * that kind holds the name, else the other.
   * @param {string} name
   * @param {'scene' | 'input'} first
   * @returns {{sourceUuid: string} | {sourceName: string}}
   */
  #source(name, first) {
    const scene = () => this.#ids?.sceneUuid(name);
    const input = () => this.#ids?.inputUuid(name);
    const uuid = first === 'scene' ? scene() || input() : input() || scene();
    return uuid ? { sourceUuid: uuid } : { sourceName: name };
  }

  // ---- Version and statistics ----

  /**
   * OBS's and obs-websocket's versions and the platform OBS runs on.
   * @returns {Promise<{obsVersion: string, websocketVersion: string, platform: string, platformDescription: string}>}
   */
  async info() {
    const answer = await this.client.call('GetVersion');
    return {
      obsVersion: answer.obsVersion,
      websocketVersion: answer.obsWebSocketVersion,
      platform: answer.platform,
      platformDescription: answer.platformDescription,
    };
  }

  /**
   * OBS's performance figures (CPU, memory, frame counts) as OBS sends them.
   * @returns {Promise<Record<string, unknown>>}
   */
  stats() {
    return this.client.call('GetStats');
  }

  // ---- Scenes and studio mode ----

  /**
   * The scene list, top of OBS's list first, with the program and preview scenes.
   * @returns {Promise<{scenes: string[], program: string, preview: string | null}>}
   *   `preview` is null while studio mode is off
   */
  async scenes() {
    const list = await this.sceneList();
    return { scenes: list.scenes.map((scene) => scene.name), program: list.program, preview: list.preview };
  }

  /**
   * The scene list as `scenes()` gives it, each scene with its UUID (null
   * where OBS gives none, before obs-websocket 5.4).
   * @returns {Promise<{scenes: {name: string, uuid: string | null}[], program: string, preview: string | null}>}
   */
  async sceneList() {
    const answer = await this.client.call('GetSceneList');
    const scenes = [...(answer.scenes ?? [])]
      .sort(byIndexDescending('sceneIndex'))
      .map((scene) => ({ name: scene.sceneName, uuid: scene.sceneUuid ?? null }));
    return {
      scenes,
      program: answer.currentProgramSceneName,
      preview: answer.currentPreviewSceneName ?? null,
    };
  }

  /**
   * Puts a scene on program at once (outside studio mode, the usual way to switch).
   * @param {string} sceneName
   */
  setProgram(sceneName) {
    return this.client.call('SetCurrentProgramScene', this.#scene(sceneName));
  }

  /**
   * Puts a scene on preview; OBS refuses while studio mode is off.
   * @param {string} sceneName
   */
  setPreview(sceneName) {
    return this.client.call('SetCurrentPreviewScene', this.#scene(sceneName));
  }

  /**
   * Makes a new empty scene.
   * @param {string} sceneName
   * @returns {Promise<string>} the scene name
   */
  async createScene(sceneName) {
    await this.client.call('CreateScene', { sceneName });
    return sceneName;
  }

  /**
   * Removes a scene. OBS deletes with it every source that no other scene
   * shows, and puts another scene on air when it was the one on air.
   * @param {string} sceneName
   */
  removeScene(sceneName) {
    return this.client.call('RemoveScene', this.#scene(sceneName));
  }

  /**
   * @param {string} sceneName
   * @param {string} newSceneName OBS refuses a name any scene or source has (601)
   */
  renameScene(sceneName, newSceneName) {
    return this.client.call('SetSceneName', { ...this.#scene(sceneName), newSceneName });
  }

  /** @returns {Promise<boolean>} whether studio mode is on */
  async studioMode() {
    const answer = await this.client.call('GetStudioModeEnabled');
    return Boolean(answer.studioModeEnabled);
  }

  /** Turns studio mode (preview beside program) on or off. @param {boolean} enabled */
  setStudioMode(enabled) {
    return this.client.call('SetStudioModeEnabled', { studioModeEnabled: Boolean(enabled) });
  }

  // ---- Transitions ----

  /** Sends preview to program with the current transition (studio mode only). */
  transition() {
    return this.client.call('TriggerStudioModeTransition');
  }

  /**
   * Sends preview to program with no animation and leaves the chosen
   * transition in place afterwards. When this OBS has a "Cut" transition
   * and another one is current, it switches to "Cut" for the trigger and
   * then puts the previous one back.
   * @param {{current: string, list: {name: string}[]}} [known] the transitions
   *   as the caller already holds them (a studio state's), saving their read
   * @returns {Promise<Record<string, unknown>>} OBS's answer to the trigger when
   *   no switch was needed, else an empty record
   */
  async cut(known) {
    const before = known?.current ? known : await this.transitions();
    const hasCut = before.list.some((transition) => transition.name === 'Cut');
    if (!hasCut || before.current === 'Cut') return this.transition();

    await this.setTransition('Cut');
    let triggerFailed = false;
    let triggerFailure;
    // Armed before the trigger: OBS may report the end before it answers.
    // A refused trigger ends the wait at once, since no transition runs.
    const ended = this.#nextTransitionEnd(CUT_END_WAIT_MS);
    try {
      await this.transition();
      await ended.promise;
    } catch (error) {
      triggerFailed = true;
      triggerFailure = error;
    } finally {
      ended.cancel();
    }
    await this.#restoreTransition(before.current);
    if (triggerFailed) throw triggerFailure;
    return {};
  }

  /**
   * Waits for the client's next `SceneTransitionEnded`, or `ms` at most.
   * @returns {{promise: Promise<void>, cancel: () => void}}
   */
  #nextTransitionEnd(ms) {
    let finish;
    const promise = new Promise((resolve) => {
      finish = resolve;
    });
    const remove = this.client.on('SceneTransitionEnded', () => cancel());
    const timer = setTimeout(() => cancel(), ms);
    function cancel() {
      remove();
      clearTimeout(timer);
      finish();
    }
    return { promise, cancel };
  }

  /**
   * Sets the transition back until OBS reports it as current: OBS may ignore
   * a change that arrives while a transition still runs. Gives up quietly
   * after a few attempts; a failed request fails the caller.
   */
  async #restoreTransition(name) {
    for (let attempt = 0; attempt < RESTORE_ATTEMPTS; attempt += 1) {
      await this.setTransition(name);
      const now = await this.transitions();
      if (now.current === name) return;
      await sleep(RESTORE_PAUSE_MS);
    }
  }

  /**
   * The transitions on offer and the current one with its duration.
   * @returns {Promise<{current: string, duration: number | null, list: {name: string, kind: string, fixed: boolean}[]}>}
   *   `duration` is null for transitions of fixed length, or when OBS would not say
   */
  async transitions() {
    const answer = await this.client.call('GetSceneTransitionList');
    let duration = null;
    try {
      duration = (await this.client.call('GetCurrentSceneTransition')).transitionDuration ?? null;
    } catch {
      // Fixed-length transitions may refuse this read; their duration is unknown.
    }
    return {
      current: answer.currentSceneTransitionName,
      duration,
      list: (answer.transitions ?? []).map((transition) => ({
        name: transition.transitionName,
        kind: transition.transitionKind,
        fixed: transition.transitionFixed,
      })),
    };
  }

  /** Makes a transition the current one. @param {string} transitionName */
  setTransition(transitionName) {
    return this.client.call('SetCurrentSceneTransition', { transitionName });
  }

  /**
   * Sets the current transition's duration, rounded to a whole millisecond
   * and kept within 50 to 20000.
   * @param {number} ms
   */
  setTransitionDuration(ms) {
    return this.client.call('SetCurrentSceneTransitionDuration', { transitionDuration: clamp(Math.round(ms), 50, 20000) });
  }

  /**
   * Moves the manual transition bar. Called repeatedly while the user drags,
   * and once more with `release` true when they let go.
   * @param {number} position 0 to 1; values outside are brought inside
   * @param {boolean} [release]
   */
  setTBar(position, release = false) {
    return this.client.call('SetTBarPosition', { position: clamp(position, 0, 1), release: Boolean(release) });
  }

  /**
   * How this OBS's T-bar can be driven (`tbarWay` of tbar.js), from its
   * version, asked once per studio; a failed ask is not kept.
   * @returns {Promise<import('./tbar.js').TBarWay>}
   */
  tbarWay() {
    this.#tbarWay ??= this.info().then(tbarWay, (error) => {
      this.#tbarWay = null;
      throw error;
    });
    return this.#tbarWay;
  }

  /**
   * One move of a drag of the T-bar, never released. Sends nothing where
   * OBS cannot follow the bar, and never reaches the end: a move that got
   * there could finish the take before the user lets go.
   * @param {number} position 0 to 1
   */
  async moveTBar(position) {
    const way = await this.tbarWay();
    if (way.moves) await this.setTBar(Math.min(position, way.highestMove), false);
  }

  /**
   * Lets the T-bar go short of the end: at home the take is called off;
   * part-way it stays held where OBS can hold one.
   * @param {number} position 0 to 1, below the end
   * @returns {Promise<boolean>} whether OBS now holds the take part-way
   */
  async letGoTBar(position) {
    const way = await this.tbarWay();
    if (!way.moves) return false;
    if (position <= 0) {
      await this.setTBar(0, true);
      return false;
    }
    await this.setTBar(Math.min(position, way.highestMove), true);
    return way.holds;
  }

  /**
   * Where a take held on the T-bar stands. OBS keeps one held through a
   * reload of the page that let it go, and ignores AUTO until the bar
   * finishes it, so a page that opens meanwhile picks it up from here.
   * @returns {Promise<number | null>} the bar's place, 0 to 1, or null when none is held
   */
  async heldTBar() {
    const way = await this.tbarWay();
    if (!way.holds) return null;
    // OBS says 1 while no transition runs.
    const { transitionCursor } = await this.client.call('GetCurrentSceneTransitionCursor');
    return typeof transitionCursor === 'number' && transitionCursor > 0 && transitionCursor < 1 ? transitionCursor : null;
  }

  /**
   * Takes the scene a T-bar drag was heading for: a bar let go at the end,
   * or a take held part-way and finished by AUTO or CUT. Done when OBS
   * reports the new programme, not when it answers.
   * @param {{cut?: boolean, transitions?: {current: string, list: {name: string}[]}, durationMs?: number | null}} [options]
   *   `cut`: finish with no animation where OBS can (`cut()`, with the caller's
   *   `transitions`); `durationMs`: the transition's length, for how long to wait
   * @returns {Promise<void>}
   * @throws {Error} "OBS did not take the scene." when no new programme is reported in time
   */
  async finishTBar({ cut = false, transitions, durationMs = null } = {}) {
    const way = await this.tbarWay();
    const reported = this.#nextProgramChange((durationMs ?? 0) + TAKE_REPORT_MARGIN_MS);
    try {
      if (way.finish === 'bar') await this.setTBar(1, true);
      else await (cut ? this.cut(transitions) : this.transition());
    } catch (error) {
      reported.cancel();
      throw error;
    }
    await reported.promise;
  }

  /**
   * Waits for the client's next `CurrentProgramSceneChanged`, `ms` at most.
   * @returns {{promise: Promise<void>, cancel: () => void}} `promise` fails when none came
   */
  #nextProgramChange(ms) {
    let settle;
    const promise = new Promise((resolve, reject) => {
      settle = (/** @type {boolean} */ came) => (came ? resolve(undefined) : reject(new Error('OBS did not take the scene.')));
    });
    const remove = this.client.on('CurrentProgramSceneChanged', () => done(true));
    const timer = setTimeout(() => done(false), ms);
    function done(came) {
      remove();
      clearTimeout(timer);
      settle(came);
    }
    return {
      promise,
      cancel: () => {
        remove();
        clearTimeout(timer);
      },
    };
  }

  // ---- Scene items ----

  /**
   * The items of a scene, the one drawn on top first.
   * @param {string} sceneName
   * @returns {Promise<{id: number, source: string, visible: boolean, kind: string | null, isGroup: boolean, locked: boolean}[]>}
   *   `kind` is null for an item that is not an input (a nested scene)
   */
  async sceneItems(sceneName) {
    return itemRecords(await this.client.call('GetSceneItemList', this.#scene(sceneName)));
  }

  /**
   * The items of a group, the one drawn on top first. OBS lists a group as
   * an item of the scenes that show it, never among the scenes.
   * @param {string} groupName
   * @returns {ReturnType<ObsStudio['sceneItems']>}
   */
  async groupItems(groupName) {
    return itemRecords(await this.client.call('GetGroupSceneItemList', { sceneName: groupName }));
  }

  /**
   * Takes an item out of a scene. OBS deletes its source too when no other
   * scene shows it.
   * @param {string} sceneName
   * @param {number} sceneItemId
   */
  removeItem(sceneName, sceneItemId) {
    return this.client.call('RemoveSceneItem', { ...this.#scene(sceneName), sceneItemId });
  }

  /**
   * Moves an item in its scene's drawing order; 0 is the bottom, and OBS
   * takes an index past the top as the top.
   * @param {string} sceneName
   * @param {number} sceneItemId
   * @param {number} index
   */
  setItemIndex(sceneName, sceneItemId, index) {
    return this.client.call('SetSceneItemIndex', { ...this.#scene(sceneName), sceneItemId, sceneItemIndex: Math.max(0, Math.round(index)) });
  }

  /**
   * A locked item cannot be moved by dragging it in OBS's preview.
   * @param {string} sceneName
   * @param {number} sceneItemId
   * @param {boolean} locked
   */
  setItemLocked(sceneName, sceneItemId, locked) {
    return this.client.call('SetSceneItemLocked', { ...this.#scene(sceneName), sceneItemId, sceneItemLocked: Boolean(locked) });
  }

  /**
   * An item's transform as OBS holds it, with its picture's own size
   * (`sourceWidth`, `sourceHeight`: 0 for a source without a picture).
   * @param {string} sceneName
   * @param {number} sceneItemId
   * @returns {Promise<Record<string, any>>}
   */
  async itemTransform(sceneName, sceneItemId) {
    const answer = await this.client.call('GetSceneItemTransform', { ...this.#scene(sceneName), sceneItemId });
    return answer.sceneItemTransform ?? {};
  }

  /**
   * Lays the given members over an item's transform.
   * @param {string} sceneName
   * @param {number} sceneItemId
   * @param {Record<string, unknown>} transform
   */
  setItemTransform(sceneName, sceneItemId, transform) {
    return this.client.call('SetSceneItemTransform', { ...this.#scene(sceneName), sceneItemId, sceneItemTransform: transform });
  }

  /**
   * Puts an item where a placement preset says, from the canvas and the
   * item's own picture size.
   * @param {string} sceneName
   * @param {number} sceneItemId
   * @param {string} preset one of `PLACEMENT_PRESETS`' ids
   * @returns {Promise<import('./placement.js').PlacedTransform>} the transform sent
   * @throws {Error} "This source has no picture to place yet." before anything is written
   */
  async placeWithPreset(sceneName, sceneItemId, preset) {
    const [canvas, picture] = await Promise.all([this.canvasSize(), this.itemTransform(sceneName, sceneItemId)]);
    const transform = placementTransform(preset, canvas, /** @type {any} */ (picture));
    await this.setItemTransform(sceneName, sceneItemId, transform);
    return transform;
  }

  /**
   * Shrinks an item that is larger than the canvas until it fits inside,
   * centred (a Text source at OBS's large default font, for one); an item
   * that fits stays as it is. OBS works out a new source's picture size a
   * moment after creating it, so a size of 0 is read again a few times.
   * @param {string} sceneName
   * @param {number} sceneItemId
   * @param {{tries?: number, waitMs?: number}} [options] how often to read a size of 0, and how far apart
   * @returns {Promise<boolean>} whether it was shrunk; false too for a picture that never got a size
   */
  async fitIfLarger(sceneName, sceneItemId, { tries = 10, waitMs = 100 } = {}) {
    const canvas = await this.canvasSize();
    let picture = await this.itemTransform(sceneName, sceneItemId);
    for (let left = tries - 1; !(picture.sourceWidth > 0) && left > 0; left -= 1) {
      await new Promise((resolve) => setTimeout(resolve, waitMs));
      picture = await this.itemTransform(sceneName, sceneItemId);
    }
    const width = (picture.sourceWidth ?? 0) * (picture.scaleX ?? 1);
    const height = (picture.sourceHeight ?? 0) * (picture.scaleY ?? 1);
    if (!(width > canvas.width || height > canvas.height)) return false;
    await this.setItemTransform(sceneName, sceneItemId, placementTransform('fit', canvas, /** @type {any} */ (picture)));
    return true;
  }

  /**
   * @param {string} sceneName
   * @param {number} sceneItemId
   * @param {boolean} visible
   */
  setItemVisible(sceneName, sceneItemId, visible) {
    return this.client.call('SetSceneItemEnabled', { ...this.#scene(sceneName), sceneItemId, sceneItemEnabled: Boolean(visible) });
  }

  // ---- Inputs ----

  /**
   * The input kinds this OBS offers, with their version suffixes
   * ("color_source_v3"). Asked once per studio; a failed ask is not kept.
   * @returns {Promise<string[]>}
   */
  async inputKinds() {
    if (this.#inputKinds) return this.#inputKinds;
    const answer = await this.client.call('GetInputKindList', { unversioned: false });
    this.#inputKinds = answer.inputKinds ?? [];
    return this.#inputKinds;
  }

  /**
   * OBS's global audio devices (its Settings → Audio), by name: the Desktop
   * Audio ones and the Mic/Aux ones, which are heard in every scene.
   * @returns {Promise<{desktop: string[], microphones: string[]}>} only the devices that are set
   */
  async specialInputs() {
    const answer = await this.client.call('GetSpecialInputs');
    const named = (/** @type {string[]} */ keys) => keys.map((key) => answer[key]).filter((name) => typeof name === 'string' && name !== '');
    return { desktop: named(['desktop1', 'desktop2']), microphones: named(['mic1', 'mic2', 'mic3', 'mic4']) };
  }

  /**
   * Every input, in OBS's order, with its UUID where OBS gives one (obs-websocket 5.4 and later).
   * @returns {Promise<{name: string, kind: string, uuid?: string}[]>}
   */
  async inputs() {
    const answer = await this.client.call('GetInputList');
    return (answer.inputs ?? []).map((input) =>
      input.inputUuid ? { name: input.inputName, kind: input.inputKind, uuid: input.inputUuid } : { name: input.inputName, kind: input.inputKind },
    );
  }

  /**
   * Makes a new input for a source role and adds it to a scene, visible.
   * @param {string} sceneName
   * @param {string} role a source role ("camera", "color", …)
   * @param {string} inputName
   * @param {Record<string, unknown>} [settings] laid over the role's starting settings
   * @returns {Promise<{inputName: string, inputKind: string, sceneItemId: number}>}
   * @throws {Error} "Unknown source role: …" or "This OBS has no source type for "…""
   *   before anything is created
   */
  async addSource(sceneName, role, inputName, settings = {}) {
    const inputKind = pickInputKind(role, await this.inputKinds());
    if (inputKind === null) throw new Error(`This OBS has no source type for "${role}"`);
    const answer = await this.client.call('CreateInput', {
      ...this.#scene(sceneName),
      inputName,
      inputKind,
      inputSettings: defaultSettings(role, settings),
      sceneItemEnabled: true,
    });
    return { inputName, inputKind, sceneItemId: answer.sceneItemId };
  }

  /**
   * Adds an input that already exists (the same camera, say) to another scene, visible.
   * @param {string} sceneName
   * @param {string} sourceName
   * @returns {Promise<number>} the new scene item's id
   */
  async reuseSource(sceneName, sourceName) {
    const answer = await this.client.call('CreateSceneItem', {
      ...this.#scene(sceneName),
      ...this.#source(sourceName, 'input'),
      sceneItemEnabled: true,
    });
    return answer.sceneItemId;
  }

  /**
   * Renames an input everywhere it shows.
   * @param {string} inputName
   * @param {string} newInputName OBS refuses a name any scene or source has (601)
   */
  renameInput(inputName, newInputName) {
    return this.client.call('SetInputName', { ...this.#input(inputName), newInputName });
  }

  /** Removes an input from OBS and from every scene that shows it. @param {string} inputName */
  removeInput(inputName) {
    return this.client.call('RemoveInput', this.#input(inputName));
  }

  /**
   * @param {string} inputName
   * @returns {Promise<{inputSettings: Record<string, unknown>, inputKind: string}>}
   */
  inputSettings(inputName) {
    return this.client.call('GetInputSettings', this.#input(inputName));
  }

  /**
   * @param {string} inputName
   * @param {Record<string, unknown>} inputSettings
   * @param {boolean} [overlay] true lays the settings over the current ones;
   *   false resets the input to its defaults first
   */
  setInputSettings(inputName, inputSettings, overlay = true) {
    return this.client.call('SetInputSettings', { ...this.#input(inputName), inputSettings, overlay });
  }

  /**
   * The choices of a list property of an input (the devices a camera offers, say).
   * @param {string} inputName
   * @param {string} propertyName
   * @returns {Promise<{name: string, value: unknown, enabled: boolean}[]>}
   */
  async propertyItems(inputName, propertyName) {
    const answer = await this.client.call('GetInputPropertiesListPropertyItems', { ...this.#input(inputName), propertyName });
    return (answer.propertyItems ?? []).map((item) => ({
      name: item.itemName,
      value: item.itemValue,
      enabled: item.itemEnabled,
    }));
  }

  /**
   * Plays, pauses, stops, restarts or skips a media input.
   * @param {string} inputName
   * @param {string} action "play", "pause", "stop", "restart", "next" or "previous";
   *   any other word goes to OBS as it is
   */
  mediaAction(inputName, action) {
    const word = Object.hasOwn(MEDIA_ACTIONS, action) ? MEDIA_ACTIONS[action] : action;
    return this.client.call('TriggerMediaInputAction', {
      ...this.#input(inputName),
      mediaAction: `OBS_WEBSOCKET_MEDIA_INPUT_ACTION_${word}`,
    });
  }

  // ---- Audio ----

  /**
   * The inputs that carry sound, in OBS's order, with volume and mute state.
   * An input whose volume or mute OBS will not read carries no sound and is
   * left out.
   * @returns {Promise<{name: string, kind: string, volumeDb: number, volumeMul: number, muted: boolean}[]>}
   */
  async audioInputs() {
    const result = [];
    for (const input of await this.inputs()) {
      const [volume, mute] = await Promise.allSettled([
        this.client.call('GetInputVolume', this.#input(input.name)),
        this.client.call('GetInputMute', this.#input(input.name)),
      ]);
      if (volume.status === 'rejected' || mute.status === 'rejected') continue;
      result.push({
        name: input.name,
        kind: input.kind,
        volumeDb: volume.value.inputVolumeDb,
        volumeMul: volume.value.inputVolumeMul,
        muted: mute.value.inputMuted,
      });
    }
    return result;
  }

  /**
   * @param {string} inputName
   * @param {number | string} db kept within -100 to 26
   */
  setVolumeDb(inputName, db) {
    return this.client.call('SetInputVolume', { ...this.#input(inputName), inputVolumeDb: clamp(Number(db), -100, 26) });
  }

  /**
   * @param {string} inputName
   * @param {boolean} muted
   */
  setMuted(inputName, muted) {
    return this.client.call('SetInputMute', { ...this.#input(inputName), inputMuted: Boolean(muted) });
  }

  /**
   * @param {string} inputName
   * @returns {Promise<boolean>} the new muted state
   */
  async toggleMute(inputName) {
    const answer = await this.client.call('ToggleInputMute', this.#input(inputName));
    return answer.inputMuted;
  }

  // ---- Outputs ----

  /**
   * Stream, recording, replay buffer and virtual camera state. Never fails:
   * an output whose state cannot be read counts as not running, and a
   * replay buffer or virtual camera this OBS does not offer is null.
   * @returns {Promise<{streaming: boolean, streamReconnecting: boolean, streamTimecode: string, streamCongestion: number,
   *   streamSkippedFrames: number, streamTotalFrames: number, streamBytes: number, recording: boolean,
   *   recordPaused: boolean, recordTimecode: string, recordBytes: number, replayBuffer: boolean | null,
   *   virtualCam: boolean | null}>}
   */
  async outputs() {
    // An async wrapper, so even a client that throws outright only marks its output unavailable.
    const read = async (type) => this.client.call(type);
    const [stream, record, replay, vcam] = (
      await Promise.allSettled(
        ['GetStreamStatus', 'GetRecordStatus', 'GetReplayBufferStatus', 'GetVirtualCamStatus'].map(read),
      )
    ).map((outcome) => (outcome.status === 'fulfilled' ? outcome.value : null));
    return {
      streaming: Boolean(stream?.outputActive),
      streamReconnecting: Boolean(stream?.outputReconnecting),
      streamTimecode: stream?.outputTimecode || NO_TIMECODE,
      streamCongestion: stream?.outputCongestion ?? 0,
      streamSkippedFrames: stream?.outputSkippedFrames ?? 0,
      streamTotalFrames: stream?.outputTotalFrames ?? 0,
      streamBytes: stream?.outputBytes ?? 0,
      recording: Boolean(record?.outputActive),
      recordPaused: Boolean(record?.outputPaused),
      recordTimecode: record?.outputTimecode || NO_TIMECODE,
      recordBytes: record?.outputBytes ?? 0,
      replayBuffer: replay ? Boolean(replay.outputActive) : null,
      virtualCam: vcam ? Boolean(vcam.outputActive) : null,
    };
  }

  /** Starts streaming to the stream destination. */
  startStream() {
    return this.client.call('StartStream');
  }

  /** Stops streaming. */
  stopStream() {
    return this.client.call('StopStream');
  }

  /** Starts recording to OBS's recording folder. */
  startRecord() {
    return this.client.call('StartRecord');
  }

  /** @returns {Promise<string>} the recording's file path */
  async stopRecord() {
    const answer = await this.client.call('StopRecord');
    return answer.outputPath;
  }

  /** Pauses the running recording. */
  pauseRecord() {
    return this.client.call('PauseRecord');
  }

  /** Resumes a paused recording. */
  resumeRecord() {
    return this.client.call('ResumeRecord');
  }

  /**
   * Whether the recording is made by the stream's encoder (Simple output with
   * its recording quality "Same as stream"): OBS then answers a pause and
   * does not pause. Other output modes count as not shared.
   * @returns {Promise<boolean>}
   */
  async recordingSharesStreamEncoder() {
    const read = async (parameterCategory, parameterName) =>
      (await this.client.call('GetProfileParameter', { parameterCategory, parameterName })).parameterValue;
    const [mode, quality] = await Promise.all([read('Output', 'Mode'), read('SimpleOutput', 'RecQuality')]);
    return mode === 'Simple' && quality === 'Stream';
  }

  /** Starts keeping the last seconds of the programme in memory. */
  startReplayBuffer() {
    return this.client.call('StartReplayBuffer');
  }

  /** Stops the replay buffer. */
  stopReplayBuffer() {
    return this.client.call('StopReplayBuffer');
  }

  /** Saves the replay buffer's last seconds to a file. */
  saveReplay() {
    return this.client.call('SaveReplayBuffer');
  }

  /** @returns {Promise<string>} the file path of the last saved replay */
  async lastReplay() {
    const answer = await this.client.call('GetLastReplayBufferReplay');
    return answer.savedReplayPath;
  }

  /** Offers the programme to other programs as a camera. */
  startVirtualCam() {
    return this.client.call('StartVirtualCam');
  }

  /** Stops the virtual camera. */
  stopVirtualCam() {
    return this.client.call('StopVirtualCam');
  }

  // ---- Stream destination ----

  /**
   * Where OBS streams to, including a built-in preset's `service` name.
   * @returns {Promise<{type: string, server: string, key: string, service: string}>}
   */
  async streamDestination() {
    const answer = await this.client.call('GetStreamServiceSettings');
    const settings = answer.streamServiceSettings ?? {};
    return {
      type: answer.streamServiceType,
      server: settings.server ?? '',
      key: settings.key ?? '',
      service: settings.service ?? '',
    };
  }

  /**
   * Points the stream at an RTMP server. Always OBS's custom service, so
   * any server works, never one of OBS's presets.
   * @param {string} server
   * @param {string} key the stream key
   */
  setStreamDestination(server, key) {
    return this.client.call('SetStreamServiceSettings', {
      streamServiceType: 'rtmp_custom',
      streamServiceSettings: { server, key, use_auth: false },
    });
  }

  // ---- Screens and thumbnails ----

  /**
   * The computer's screens, in OBS's order.
   * @returns {Promise<{index: number, name: string, width: number, height: number}[]>}
   */
  async monitors() {
    const answer = await this.client.call('GetMonitorList');
    return (answer.monitors ?? []).map((monitor) => ({
      index: monitor.monitorIndex,
      name: monitor.monitorName,
      width: monitor.monitorWidth,
      height: monitor.monitorHeight,
    }));
  }

  /**
   * Opens a projector of a video mix, full screen on a monitor or, with a
   * negative index, in a window.
   * @param {string} mix "preview", "program" or "multiview"
   * @param {number} [monitorIndex]
   */
  async openProjector(mix, monitorIndex = -1) {
    if (!Object.hasOwn(VideoMix, mix)) {
      throw new Error(`Unknown output "${mix}". Use preview, program or multiview.`);
    }
    return this.client.call('OpenVideoMixProjector', withMonitor({ videoMixType: VideoMix[mix] }, monitorIndex));
  }

  /**
   * Opens a projector of one scene or source (a confidence screen for a
   * speaker, say), full screen on a monitor or, with a negative index, in a window.
   * @param {string} sourceName
   * @param {number} [monitorIndex]
   */
  openSourceProjector(sourceName, monitorIndex = -1) {
    return this.client.call('OpenSourceProjector', withMonitor(this.#source(sourceName, 'scene'), monitorIndex));
  }

  /**
   * A JPEG picture of a scene or source.
   * @param {string} sourceName
   * @param {number} [width] in pixels; OBS keeps the aspect ratio
   * @param {number} [quality] JPEG quality, 0 to 100
   * @returns {Promise<string>} a data URL an image element can show directly
   */
  async thumbnail(sourceName, width = 320, quality = 60) {
    const answer = await this.client.call('GetSourceScreenshot', {
      ...this.#source(sourceName, 'scene'),
      imageFormat: 'jpg',
      imageWidth: width,
      imageCompressionQuality: quality,
    });
    return answer.imageData;
  }

  // ---- Overlays and layout ----

  /**
   * Sends a message to every title overlay page. OBS hands it as a
   * `CustomEvent` to every client subscribed to General events, this one included.
   * @param {Record<string, unknown>} message its own `namespace`, if any, wins
   */
  sendToOverlays(message) {
    return this.client.call('BroadcastCustomEvent', {
      eventData: { namespace: OVERLAY_EVENT_NAMESPACE, ...message },
    });
  }

  /**
   * The canvas (base) resolution.
   * @returns {Promise<{width: number, height: number}>}
   */
  async canvasSize() {
    const answer = await this.client.call('GetVideoSettings');
    return { width: answer.baseWidth, height: answer.baseHeight };
  }

  /**
   * Scales a scene item to fit inside a box, shape kept, centred in it.
   * @param {string} sceneName
   * @param {number} sceneItemId
   * @param {{x: number, y: number, width: number, height: number}} box canvas pixels; (x, y) is the top-left corner
   */
  placeItem(sceneName, sceneItemId, box) {
    return this.client.call('SetSceneItemTransform', {
      ...this.#scene(sceneName),
      sceneItemId,
      sceneItemTransform: {
        positionX: box.x,
        positionY: box.y,
        boundsType: 'OBS_BOUNDS_SCALE_INNER',
        // Centre the scaled picture in the box...
        boundsAlignment: 0,
        boundsWidth: box.width,
        boundsHeight: box.height,
        // ...while the position names the box's top-left corner (left | top).
        alignment: 5,
      },
    });
  }

  // ---- Starter studio ----

  /**
   * Builds six ready-made scenes sharing one background, two cameras, a
   * screen, a microphone and a titles source. Scenes and inputs that already
   * exist under these names stay untouched; sources this OBS has no kind for
   * are left out. A failure other than placing an item stops the build, and
   * what was made until then stays in OBS.
   * @param {{overlayUrl?: string}} [options] `overlayUrl`: the title overlay page the titles source shows
   * @returns {Promise<{created: string[], skipped: string[]}>} what was made, in order, and what was left out
   */
  setupStarterStudio(options) {
    return buildStarterStudio(this, options);
  }
}

/** Adds `monitorIndex` to a projector request only for a real monitor. */
function withMonitor(request, monitorIndex) {
  return monitorIndex >= 0 ? { ...request, monitorIndex } : request;
}
