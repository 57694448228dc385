// @ts-check
// What OBS holds, kept once per connection and fed by OBS's own events, so
// every view of a page reads the same picture and a click costs OBS its
// write and nothing else.
//
//   const state = new StudioState(studio);
//   await state.load();
//   const off = state.on('scenes', () => draw(state.scenes, state.program));
//   await studio.setProgram('Camera');   // `program` changes when OBS says so
//   off();
//
// Events that carry what changed are applied as they come. Events that do
// not (a scene created, items reindexed) make the state read that one list
// again; a burst of them makes one read, and a read of a kind never runs
// twice at once. Writes never go through here: the state changes when OBS
// reports the change, not when a request is sent.
//
// While OBS changes its scene collection it sends a burst of events and
// must not be asked anything: the state reads nothing until the change has
// ended, then loads everything once. A profile change is followed by one
// read of the outputs, and `profile` tells the views the stream destination
// may be another.
//
// OBS sends no event when a transition is added, removed or renamed: the
// list is read again when OBS names a transition it did not hold, and when
// a view asks (`refreshTransitions`, as the menu opens), at most once every 5 s.
//
// Where OBS gives UUIDs (obs-websocket 5.4 and later) the state keeps each
// scene's and input's beside its name, and lends them to the studio, so its
// writes reach the scene or input meant even when a scene and an input share
// a name (OBS 32 allows it). Names stay what the views show and key by:
// OBS still refuses a scene another scene's name, or an input another input's.

/**
 * @typedef {{name: string, uuid: string | null, kind: string, audio: boolean, muted: boolean, volumeDb: number, volumeMul: number}} InputRecord
 *   `audio`: OBS reads a volume and a mute for it, so it carries sound; `uuid` is null where OBS gives none
 * @typedef {{id: number, source: string, visible: boolean, kind: string | null, isGroup: boolean, locked: boolean}} ItemRecord
 *   `kind` is null for an item that is not an input (a nested scene); a `locked` one cannot be dragged in OBS
 * @typedef {{current: string, duration: number | null, list: {name: string, kind: string, fixed: boolean}[]}} TransitionsRecord
 * @typedef {{active: boolean, state: string, paused: boolean, timecodeMs: number, at: number,
 *   congestion: number, skippedFrames: number, totalFrames: number, bytes: number,
 *   reconnecting: boolean, reconnectingSince: number, carriedMs: number, obsTimecodeMs: number}} OutputRecord
 *   `state` is OBS's last output state word ("OBS_WEBSOCKET_OUTPUT_STARTING", …);
 *   `timecodeMs` was the running time at the local clock's `at`; `reconnecting` (the
 *   stream only): OBS lost the stream server and is reconnecting, since the local
 *   clock's `reconnectingSince` (stream-reconnects.js)
 * @typedef {{stream: OutputRecord, record: OutputRecord, replayBuffer: boolean | null, virtualCam: boolean | null}} OutputsRecord
 *   a replay buffer or virtual camera this OBS does not offer is null
 * @typedef {'scenes' | 'transitions' | 'inputs' | 'input' | 'items' | 'outputs' | 'stats' | 'loaded' | 'profile'} StateTopic
 *   `input` (name) is one input's mute or volume; `items` (scene name) one scene's items;
 *   `loaded` follows a full load; `profile` a change of OBS's profile
 */

import { NO_RECONNECT, acrossReconnects, reconnectWord } from './stream-reconnects.js';

// Events that carry too little are answered by one read a moment later, so
// the rest of a burst (OBS sends SceneCreated and SceneListChanged together)
// joins it.
const BURST_MS = 30;
const TRANSITION_LIST_EVERY_MS = 5000;
const OUTPUT_STATE_PREFIX = 'OBS_WEBSOCKET_OUTPUT_';

/** @returns {OutputRecord} */
const idleOutput = () => ({
  active: false,
  state: `${OUTPUT_STATE_PREFIX}STOPPED`,
  paused: false,
  timecodeMs: 0,
  at: 0,
  congestion: 0,
  skippedFrames: 0,
  totalFrames: 0,
  bytes: 0,
  ...NO_RECONNECT,
});

/**
 * OBS's "HH:MM:SS.mmm" as milliseconds; the hours may run past two digits.
 * @param {unknown} text
 * @returns {number} 0 for text that is no time code
 */
export function timecodeToMs(text) {
  const match = /^(\d+):(\d{2}):(\d{2})(?:\.(\d{1,3}))?/.exec(String(text ?? ''));
  if (!match) return 0;
  const [, hours, minutes, seconds, fraction = '0'] = match;
  return ((Number(hours) * 60 + Number(minutes)) * 60 + Number(seconds)) * 1000 + Number(fraction.padEnd(3, '0'));
}

/**
 * Milliseconds as "HH:MM:SS", with as many hour digits as it takes.
 * @param {number} ms
 * @returns {string}
 */
export function msToClock(ms) {
  const total = Math.max(0, Math.floor(ms / 1000));
  const pad = (/** @type {number} */ n) => String(n).padStart(2, '0');
  return `${pad(Math.floor(total / 3600))}:${pad(Math.floor(total / 60) % 60)}:${pad(total % 60)}`;
}

/**
 * One connection's studio as OBS last reported it.
 */
export class StudioState {
  /** @type {string[]} the scenes, top of OBS's list first */
  scenes = [];
  /** @type {string} */
  program = '';
  /** @type {string | null} null while studio mode is off or before the first load */
  preview = null;
  studioMode = false;
  /** @type {TransitionsRecord} */
  transitions = { current: '', duration: null, list: [] };
  /** @type {Map<string, InputRecord>} every input, in OBS's order */
  inputs = new Map();
  /** @type {OutputsRecord} */
  outputs = { stream: idleOutput(), record: idleOutput(), replayBuffer: null, virtualCam: null };
  /** @type {Record<string, unknown> | null} OBS's last `GetStats` answer */
  stats = null;
  /** The local clock at the last `GetStats` answer and the last status read of the outputs; 0 before. */
  statsAt = 0;
  outputsAt = 0;
  /** Whether a full load has finished on the current connection. */
  loaded = false;

  #studio;
  #client;
  #now;
  /** @type {Map<string, Set<Function>>} */
  #listeners = new Map();
  // Every scene's items, so that choosing the scene being worked on never
  // has to ask OBS what is in it.
  /** @type {Map<string, ItemRecord[]>} */
  #items = new Map();
  // Each scene's UUID by its name, for the scenes OBS gave one.
  /** @type {Map<string, string>} */
  #sceneUuids = new Map();
  /** @type {Map<string, {running: Promise<void> | null, again: boolean, timer: any}>} */
  #reloads = new Map();
  /** @type {(() => void)[]} */
  #removers = [];
  // The last duration OBS gave: OBS keeps one duration for every transition
  // that has one, so a change to a fixed one (Cut) and back keeps it.
  /** @type {number | null} */
  #lastDuration = null;
  // The local clock when the transition list was last asked for.
  #transitionsReadAt = -Infinity;
  // The changes OBS is making ("collection", "profile"); during a collection change nothing is read.
  /** @type {Set<string>} */
  #changing = new Set();
  // Those that ended while another went on, read for once all have ended.
  /** @type {Set<string>} */
  #ended = new Set();
  #destroyed = false;

  /**
   * @param {import('./studio.js').ObsStudio} studio every read goes through its client
   * @param {{now?: () => number}} [options] `now`: the local clock, for time codes
   */
  constructor(studio, { now = () => Date.now() } = {}) {
    this.#studio = studio;
    this.#client = studio.client;
    this.#now = now;
    this.#listen();
    this.#removers.push(studio.useIds(this));
  }

  // ---------- Reading ----------

  /**
   * The scene new sources go to: the preview scene in studio mode, else the one on air.
   * @returns {string | null}
   */
  get workingScene() {
    return (this.studioMode && this.preview) || this.program || null;
  }

  /**
   * A scene's UUID, or null where OBS gave none.
   * @param {string} sceneName
   * @returns {string | null}
   */
  sceneUuid(sceneName) {
    return this.#sceneUuids.get(sceneName) ?? null;
  }

  /**
   * An input's UUID, or null where OBS gave none.
   * @param {string} inputName
   * @returns {string | null}
   */
  inputUuid(inputName) {
    return this.inputs.get(inputName)?.uuid ?? null;
  }

  /**
   * The inputs that carry sound, in OBS's order.
   * @returns {InputRecord[]}
   */
  get audioInputs() {
    return [...this.inputs.values()].filter((input) => input.audio);
  }

  /**
   * A scene's items, the one drawn on top first; undefined until loaded.
   * @param {string} sceneName
   * @returns {ItemRecord[] | undefined}
   */
  items(sceneName) {
    return this.#items.get(sceneName);
  }

  /**
   * An output's running time now, as "HH:MM:SS": OBS's last report moved on
   * by the local clock while the output runs unpaused.
   * @param {'stream' | 'record'} kind
   * @returns {string}
   */
  timecode(kind) {
    const output = this.outputs[kind];
    if (!output.active) return msToClock(0);
    const running = output.paused ? 0 : this.#now() - output.at;
    return msToClock(output.timecodeMs + running);
  }

  /**
   * Adds a listener for a topic; it gets the topic's detail (a scene or input name) when there is one.
   * @param {StateTopic} topic
   * @param {(detail?: string) => void} fn
   * @returns {() => void} removes the listener again
   */
  on(topic, fn) {
    let set = this.#listeners.get(topic);
    if (!set) this.#listeners.set(topic, (set = new Set()));
    set.add(fn);
    return () => set.delete(fn);
  }

  // ---------- Loading ----------

  /**
   * Reads everything the state holds. Runs by itself at each later
   * `Identified`; the first is the caller's, so it can wait for it.
   * @returns {Promise<void>} fails with the first read that failed
   */
  async load() {
    const loadScenesAndItems = async () => {
      await this.#loadScenes();
      this.#items.clear();
      await Promise.all(this.scenes.map((scene) => this.#loadItems(scene)));
    };
    await Promise.all([loadScenesAndItems(), this.#loadTransitions(), this.#loadInputs(), this.refreshOutputs()]);
    if (this.#destroyed) return;
    this.loaded = true;
    this.#emit('loaded');
  }

  /**
   * Reads the outputs' status: OBS's events say when an output starts or
   * stops, but not its running time, dropped frames or bytes sent. Never fails.
   * @returns {Promise<void>}
   */
  async refreshOutputs() {
    // Without a link the reads come back as stopped outputs, which says
    // nothing of OBS: the last report stands until OBS answers again.
    if (!this.#client.identified) return;
    const status = await this.#studio.outputs();
    if (this.#destroyed || !this.#client.identified) return;
    const at = this.#now();
    this.outputsAt = at;
    const o = this.outputs;
    const streamRead = statusRecord(o.stream, at, {
      active: status.streaming,
      timecode: status.streamTimecode,
      congestion: status.streamCongestion,
      skippedFrames: status.streamSkippedFrames,
      totalFrames: status.streamTotalFrames,
      bytes: status.streamBytes,
    });
    o.stream = acrossReconnects(o.stream, streamRead, at, status.streamReconnecting);
    o.record = statusRecord(o.record, at, {
      active: status.recording,
      paused: status.recordPaused,
      timecode: status.recordTimecode,
      bytes: status.recordBytes,
    });
    o.replayBuffer = status.replayBuffer;
    o.virtualCam = status.virtualCam;
    this.#emit('outputs');
  }

  /**
   * Reads OBS's performance figures. Never fails: the last figures stay.
   * @returns {Promise<void>}
   */
  async refreshStats() {
    try {
      const stats = await this.#studio.stats();
      if (this.#destroyed) return;
      this.stats = stats;
      this.statsAt = this.#now();
      this.#emit('stats');
    } catch {
      // The figures of the last answer stay until OBS answers again.
    }
  }

  /**
   * Reads the transition list again unless it was asked for in the last 5 s.
   * OBS tells of no transition added, removed or renamed, so a menu of them
   * calls this as it opens.
   */
  refreshTransitions() {
    if (this.#now() - this.#transitionsReadAt >= TRANSITION_LIST_EVERY_MS) this.#reload('transitions', 0);
  }

  /** Stops listening and reading; nothing is emitted afterwards. */
  destroy() {
    this.#destroyed = true;
    for (const remove of this.#removers.splice(0)) remove();
    for (const reload of this.#reloads.values()) clearTimeout(reload.timer);
    this.#listeners.clear();
  }

  async #loadScenes() {
    const [list, studioMode] = await Promise.all([this.#studio.sceneList(), this.#studio.studioMode()]);
    if (this.#destroyed) return;
    this.#setSceneList(list.scenes);
    this.program = list.program ?? '';
    this.preview = list.preview;
    this.studioMode = studioMode;
    this.#emit('scenes');
  }

  async #loadTransitions() {
    this.#transitionsReadAt = this.#now();
    const transitions = await this.#studio.transitions();
    if (this.#destroyed) return;
    if (transitions.duration !== null) this.#lastDuration = transitions.duration;
    this.transitions = transitions;
    this.#emit('transitions');
  }

  async #loadInputs() {
    const listed = await this.#studio.inputs();
    const inputs = await Promise.all(listed.map((input) => this.#readInput(input.name, input.kind, input.uuid ?? null)));
    if (this.#destroyed) return;
    this.inputs = new Map(inputs.map((input) => [input.name, input]));
    this.#emit('inputs');
  }

  /**
   * One input with its sound figures; one whose volume or mute OBS will not
   * read carries no sound.
   * @returns {Promise<InputRecord>}
   */
  async #readInput(name, kind, uuid) {
    const input = uuid ? { inputUuid: uuid } : { inputName: name };
    const [volume, mute] = await Promise.allSettled([
      this.#client.call('GetInputVolume', input),
      this.#client.call('GetInputMute', input),
    ]);
    const audio = volume.status === 'fulfilled' && mute.status === 'fulfilled';
    return {
      name,
      uuid,
      kind,
      audio,
      volumeDb: audio ? volume.value.inputVolumeDb : -100,
      volumeMul: audio ? volume.value.inputVolumeMul : 0,
      muted: audio ? Boolean(mute.value.inputMuted) : false,
    };
  }

  async #loadItems(sceneName) {
    let items;
    try {
      items = await this.#studio.sceneItems(sceneName);
    } catch {
      // A scene removed meanwhile has no items; its removal tells the views.
      items = [];
    }
    if (this.#destroyed || !this.scenes.includes(sceneName)) return;
    this.#items.set(sceneName, items);
    this.#emit('items', sceneName);
  }

  /** Drops the items of scenes that are gone and reads those of new ones. */
  #syncItems() {
    for (const scene of this.#items.keys()) {
      if (!this.scenes.includes(scene)) this.#items.delete(scene);
    }
    for (const scene of this.scenes) {
      if (!this.#items.has(scene)) this.#reload(`items:${scene}`, 0);
    }
  }

  /**
   * Reads one kind again after `delay`: a request while one waits joins it,
   * and one while a read runs makes one more read after it, since the
   * running one may have been answered before the change.
   * @param {string} kind "scenes", "transitions", "inputs", "input:NAME" or "items:SCENE"
   * @param {number} [delay]
   */
  #reload(kind, delay = BURST_MS) {
    // The load at the collection change's end reads it; during a profile
    // change the client holds the read until the change has ended.
    if (this.#destroyed || this.#changing.has('collection')) return;
    let reload = this.#reloads.get(kind);
    if (!reload) this.#reloads.set(kind, (reload = { running: null, again: false, timer: null }));
    if (reload.running) {
      reload.again = true;
      return;
    }
    if (reload.timer !== null) return;
    const entry = reload;
    entry.timer = setTimeout(() => {
      entry.timer = null;
      entry.running = this.#read(kind)
        .catch(() => {
          // A background read; the next event or Identified reads again.
        })
        .finally(() => {
          entry.running = null;
          if (entry.again) {
            entry.again = false;
            this.#reload(kind, 0);
          } else {
            this.#reloads.delete(kind);
          }
        });
    }, delay);
  }

  /** @param {string} kind */
  async #read(kind) {
    if (kind === 'scenes') return this.#loadScenes().then(() => this.#syncItems());
    if (kind === 'transitions') return this.#loadTransitions();
    if (kind === 'inputs') return this.#loadInputs();
    if (kind.startsWith('items:')) return this.#loadItems(kind.slice('items:'.length));
    if (kind.startsWith('input:')) return this.#addInput(kind.slice('input:'.length));
    return undefined;
  }

  /** An input OBS just created, read alone and added at the end, where OBS lists new inputs. */
  async #addInput(name) {
    const kind = this.inputs.get(name)?.kind ?? this.#pendingKinds.get(name) ?? '';
    const input = await this.#readInput(name, kind, this.inputs.get(name)?.uuid ?? null);
    this.#pendingKinds.delete(name);
    if (this.#destroyed || !this.#pendingNames.delete(name)) return;
    this.inputs.set(name, input);
    this.#emit('inputs');
  }

  // Inputs announced but not read yet, with their kind, so a removal or a
  // rename before the read finishes is not undone by it.
  /** @type {Map<string, string>} */
  #pendingKinds = new Map();
  /** @type {Set<string>} */
  #pendingNames = new Set();

  // ---------- Events ----------

  #listen() {
    /** @type {Record<string, (data: any) => void>} */
    const handlers = {
      Identified: () => {
        this.#forgetChanges();
        this.load().catch(() => {
          // A link that drops again right away reloads at its next login.
        });
      },
      ConnectionClosed: () => {
        this.loaded = false;
        this.#forgetChanges();
      },
      CurrentProgramSceneChanged: ({ sceneName }) => this.#setScenes({ program: sceneName }),
      CurrentPreviewSceneChanged: ({ sceneName }) => this.#setScenes({ preview: sceneName }),
      StudioModeStateChanged: ({ studioModeEnabled }) => this.#studioModeChanged(Boolean(studioModeEnabled)),
      SceneListChanged: ({ scenes }) => this.#sceneListChanged(scenes),
      SceneCreated: ({ sceneName, sceneUuid }) => {
        if (sceneUuid) this.#sceneUuids.set(sceneName, sceneUuid);
        this.#reload('scenes');
      },
      SceneRemoved: ({ sceneName }) => this.#sceneRemoved(sceneName),
      SceneNameChanged: ({ oldSceneName, sceneName }) => this.#sceneRenamed(oldSceneName, sceneName),
      CurrentSceneTransitionChanged: ({ transitionName }) => this.#transitionChanged(transitionName),
      CurrentSceneTransitionDurationChanged: ({ transitionDuration }) => this.#durationChanged(transitionDuration),
      CurrentSceneCollectionChanging: () => this.#changeStarted('collection'),
      CurrentSceneCollectionChanged: () => this.#changeEnded('collection'),
      CurrentProfileChanging: () => this.#changeStarted('profile'),
      CurrentProfileChanged: () => this.#changeEnded('profile'),
      InputCreated: ({ inputName, inputKind, inputUuid }) => this.#inputCreated(inputName, inputKind, inputUuid ?? null),
      InputRemoved: ({ inputName }) => this.#inputRemoved(inputName),
      InputNameChanged: ({ oldInputName, inputName }) => this.#inputRenamed(oldInputName, inputName),
      InputMuteStateChanged: ({ inputName, inputMuted }) => this.#inputChanged(inputName, { muted: Boolean(inputMuted) }),
      InputVolumeChanged: ({ inputName, inputVolumeDb, inputVolumeMul }) =>
        this.#inputChanged(inputName, { volumeDb: inputVolumeDb, volumeMul: inputVolumeMul }),
      SceneItemEnableStateChanged: ({ sceneName, sceneItemId, sceneItemEnabled }) =>
        this.#itemChanged(sceneName, sceneItemId, { visible: Boolean(sceneItemEnabled) }),
      SceneItemCreated: (data) => this.#itemCreated(data),
      SceneItemRemoved: ({ sceneName, sceneItemId }) => this.#itemRemoved(sceneName, sceneItemId),
      SceneItemLockStateChanged: ({ sceneName, sceneItemId, sceneItemLocked }) =>
        this.#itemChanged(sceneName, sceneItemId, { locked: Boolean(sceneItemLocked) }),
      SceneItemListReindexed: ({ sceneName, sceneItems }) => this.#itemsReindexed(sceneName, sceneItems),
      StreamStateChanged: (data) => this.#outputChanged('stream', data),
      RecordStateChanged: (data) => this.#outputChanged('record', data),
      ReplayBufferStateChanged: ({ outputActive }) => this.#setOutputs({ replayBuffer: Boolean(outputActive) }),
      VirtualcamStateChanged: ({ outputActive }) => this.#setOutputs({ virtualCam: Boolean(outputActive) }),
    };
    for (const [name, handler] of Object.entries(handlers)) this.#removers.push(this.#client.on(name, handler));
  }

  /** @param {{program?: string, preview?: string | null, studioMode?: boolean}} change */
  #setScenes(change) {
    Object.assign(this, change);
    this.#staleWhileReading('scenes');
    this.#emit('scenes');
  }

  /** @param {boolean} on */
  #studioModeChanged(on) {
    // OBS shows the programme in preview as studio mode starts, and names
    // no preview while it is off.
    this.#setScenes({ studioMode: on, preview: on ? (this.preview ?? this.program) : null });
  }

  /**
   * The scenes, top first, with their UUIDs; a scene OBS gives none keeps the one it had.
   * @param {{name: string, uuid: string | null}[]} scenes
   */
  #setSceneList(scenes) {
    const uuids = new Map();
    for (const { name, uuid } of scenes) {
      const known = uuid ?? this.#sceneUuids.get(name);
      if (known) uuids.set(name, known);
    }
    this.#sceneUuids = uuids;
    this.scenes = scenes.map((scene) => scene.name);
  }

  /** @param {{sceneName: string, sceneIndex: number, sceneUuid?: string}[] | undefined} scenes */
  #sceneListChanged(scenes) {
    if (!Array.isArray(scenes)) {
      this.#reload('scenes');
      return;
    }
    this.#setSceneList(
      [...scenes].sort((a, b) => b.sceneIndex - a.sceneIndex).map((scene) => ({ name: scene.sceneName, uuid: scene.sceneUuid ?? null })),
    );
    this.#staleWhileReading('scenes');
    this.#syncItems();
    this.#emit('scenes');
  }

  /** @param {string} sceneName */
  #sceneRemoved(sceneName) {
    this.#sceneUuids.delete(sceneName);
    if (this.scenes.includes(sceneName)) {
      this.scenes = this.scenes.filter((name) => name !== sceneName);
      this.#emit('scenes');
    }
    if (this.#items.delete(sceneName)) this.#emit('items', sceneName);
  }

  /** @param {string} oldName @param {string} newName */
  #sceneRenamed(oldName, newName) {
    const rename = (/** @type {string | null} */ name) => (name === oldName ? newName : name);
    this.scenes = this.scenes.map((name) => /** @type {string} */ (rename(name)));
    const uuid = this.#sceneUuids.get(oldName);
    if (uuid) {
      this.#sceneUuids.delete(oldName);
      this.#sceneUuids.set(newName, uuid);
    }
    this.program = /** @type {string} */ (rename(this.program));
    this.preview = rename(this.preview);
    const items = this.#items.get(oldName);
    if (items) {
      this.#items.delete(oldName);
      this.#items.set(newName, items);
    }
    this.#staleWhileReading('scenes');
    this.#emit('scenes');
    if (this.#items.has(newName)) this.#emit('items', newName);
    // A scene shown inside other scenes is renamed there too; OBS says so only once.
    this.#renameItemSources(oldName, newName);
  }

  /** @param {string} oldName @param {string} newName */
  #renameItemSources(oldName, newName) {
    for (const [scene, items] of this.#items) {
      if (!items.some((item) => item.source === oldName)) continue;
      this.#items.set(scene, items.map((item) => (item.source === oldName ? { ...item, source: newName } : item)));
      this.#emit('items', scene);
    }
  }

  // A change whose end the link did not live to see: the next login loads everything.
  #forgetChanges() {
    this.#changing.clear();
    this.#ended.clear();
  }

  /** @param {'collection' | 'profile'} change */
  #changeStarted(change) {
    this.#changing.add(change);
    if (change !== 'collection') return;
    // Reads waiting for a burst to end would land inside the change.
    for (const [kind, reload] of this.#reloads) {
      if (reload.running || reload.timer === null) continue;
      clearTimeout(reload.timer);
      this.#reloads.delete(kind);
    }
  }

  /** @param {'collection' | 'profile'} change */
  #changeEnded(change) {
    this.#changing.delete(change);
    this.#ended.add(change);
    if (this.#changing.size > 0) return;
    const ended = new Set(this.#ended);
    this.#ended.clear();
    const read = ended.has('collection') ? this.load() : this.refreshOutputs();
    read
      .then(() => ended.has('profile') && this.#emit('profile'))
      .catch(() => {
        // A link that drops meanwhile loads again at its next login.
      });
  }

  /** @param {string} name */
  #transitionChanged(name) {
    const known = this.transitions.list.find((transition) => transition.name === name);
    if (!known) {
      // Added or renamed in OBS since the list was read.
      this.#reload('transitions', Math.max(0, this.#transitionsReadAt + TRANSITION_LIST_EVERY_MS - this.#now()));
    }
    const fixed = known?.fixed ?? false;
    this.transitions = { ...this.transitions, current: name, duration: fixed ? null : this.#lastDuration };
    this.#staleWhileReading('transitions');
    this.#emit('transitions');
  }

  /** @param {number} duration */
  #durationChanged(duration) {
    this.#lastDuration = duration;
    this.transitions = { ...this.transitions, duration };
    this.#staleWhileReading('transitions');
    this.#emit('transitions');
  }

  /** @param {string} name @param {string} kind @param {string | null} uuid */
  #inputCreated(name, kind, uuid) {
    this.#pendingKinds.set(name, kind ?? '');
    this.#pendingNames.add(name);
    // Known at once by name and kind; whether it carries sound takes a read.
    if (!this.inputs.has(name)) {
      this.inputs.set(name, { name, uuid, kind: kind ?? '', audio: false, muted: false, volumeDb: -100, volumeMul: 0 });
      this.#emit('inputs');
    }
    this.#reload(`input:${name}`);
  }

  /** @param {string} name */
  #inputRemoved(name) {
    this.#pendingNames.delete(name);
    if (this.inputs.delete(name)) this.#emit('inputs');
  }

  /** @param {string} oldName @param {string} newName */
  #inputRenamed(oldName, newName) {
    if (this.#pendingNames.delete(oldName)) {
      // Its read under the old name is dropped; one under the new name follows.
      this.#pendingNames.add(newName);
      this.#pendingKinds.set(newName, this.#pendingKinds.get(oldName) ?? '');
      this.#reload(`input:${newName}`);
    }
    const input = this.inputs.get(oldName);
    if (input) {
      this.inputs = new Map([...this.inputs].map(([name, record]) => (name === oldName ? [newName, { ...input, name: newName }] : [name, record])));
      this.#emit('inputs');
    }
    this.#renameItemSources(oldName, newName);
  }

  /** @param {string} name @param {Partial<InputRecord>} change */
  #inputChanged(name, change) {
    const input = this.inputs.get(name);
    if (!input) return;
    Object.assign(input, change);
    this.#emit('input', name);
  }

  /** @param {string} sceneName @param {number} id @param {Partial<ItemRecord>} change */
  #itemChanged(sceneName, id, change) {
    const items = this.#items.get(sceneName);
    const item = items?.find((entry) => entry.id === id);
    this.#staleWhileReading(`items:${sceneName}`);
    if (!item) return;
    Object.assign(item, change);
    this.#emit('items', sceneName);
  }

  /**
   * Shows a new item at once where OBS put it, then reads the scene's items
   * for what the event leaves out (whether it shows, what kind it is).
   * @param {{sceneName: string, sourceName: string, sceneItemId: number, sceneItemIndex: number}} data
   */
  #itemCreated({ sceneName, sourceName, sceneItemId, sceneItemIndex }) {
    const items = this.#items.get(sceneName);
    if (items && !items.some((item) => item.id === sceneItemId)) {
      const kind = this.inputs.get(sourceName)?.kind ?? this.#pendingKinds.get(sourceName) ?? null;
      const item = { id: sceneItemId, source: sourceName, visible: true, kind, isGroup: false, locked: false };
      // The list is top first, OBS's index counts from the bottom.
      const at = Math.max(0, Math.min(items.length, items.length - Number(sceneItemIndex ?? items.length)));
      this.#items.set(sceneName, [...items.slice(0, at), item, ...items.slice(at)]);
      this.#emit('items', sceneName);
    }
    this.#itemsStale(sceneName);
  }

  /**
   * Puts a scene's items in the new order OBS gives, top first. A list that
   * names other items than the state holds is read again instead.
   * @param {string} sceneName
   * @param {{sceneItemId: number, sceneItemIndex: number}[] | undefined} order
   */
  #itemsReindexed(sceneName, order) {
    const items = this.#items.get(sceneName);
    const byId = new Map((items ?? []).map((item) => [item.id, item]));
    const complete = Array.isArray(order) && order.length === byId.size && order.every((entry) => byId.has(entry.sceneItemId));
    if (!items || !complete) {
      this.#itemsStale(sceneName);
      return;
    }
    const sorted = [...order].sort((a, b) => b.sceneItemIndex - a.sceneItemIndex);
    this.#staleWhileReading(`items:${sceneName}`);
    this.#items.set(sceneName, sorted.map((entry) => /** @type {ItemRecord} */ (byId.get(entry.sceneItemId))));
    this.#emit('items', sceneName);
  }

  /** @param {string} sceneName */
  #itemsStale(sceneName) {
    if (this.scenes.includes(sceneName)) this.#reload(`items:${sceneName}`);
  }

  /** @param {string} sceneName @param {number} id */
  #itemRemoved(sceneName, id) {
    const items = this.#items.get(sceneName);
    this.#staleWhileReading(`items:${sceneName}`);
    if (!items?.some((item) => item.id === id)) return;
    this.#items.set(sceneName, items.filter((item) => item.id !== id));
    this.#emit('items', sceneName);
  }

  /**
   * Applies a stream or recording state event. A start begins a fresh
   * running time on the local clock; the next status read corrects it.
   * @param {'stream' | 'record'} kind
   * @param {{outputActive?: boolean, outputState?: string}} data
   */
  #outputChanged(kind, { outputActive, outputState = '' }) {
    const before = this.outputs[kind];
    const word = outputState.startsWith(OUTPUT_STATE_PREFIX) ? outputState.slice(OUTPUT_STATE_PREFIX.length) : outputState;
    const now = this.#now();
    if (kind === 'stream' && (word === 'RECONNECTING' || word === 'RECONNECTED')) {
      this.outputs.stream = { ...reconnectWord(before, word, now), state: outputState };
      this.#emit('outputs');
      return;
    }
    // A paused recording is still a recording, though OBS reports its pause with `outputActive` false.
    const running = word === 'PAUSED' || word === 'RESUMED' || Boolean(outputActive);
    const output = { ...before, active: running, state: outputState };
    if (word === 'STARTED') Object.assign(output, { paused: false, timecodeMs: 0, at: now });
    if (word === 'PAUSED' && !before.paused) Object.assign(output, { paused: true, timecodeMs: before.timecodeMs + now - before.at, at: now });
    if (word === 'RESUMED' && before.paused) Object.assign(output, { paused: false, at: now });
    if (!output.active) output.paused = false;
    // A new stream starts with no reconnect behind it; a stopped one has none running.
    if (word === 'STARTED' || !output.active) Object.assign(output, NO_RECONNECT);
    this.outputs[kind] = output;
    this.#emit('outputs');
  }

  /** @param {Partial<OutputsRecord>} change */
  #setOutputs(change) {
    Object.assign(this.outputs, change);
    this.#emit('outputs');
  }

  /** A change that arrives while its list is being read makes one more read after it. */
  #staleWhileReading(kind) {
    const reload = this.#reloads.get(kind);
    if (reload?.running) reload.again = true;
  }

  /** @param {StateTopic} topic @param {string} [detail] */
  #emit(topic, detail) {
    if (this.#destroyed) return;
    for (const fn of [...(this.#listeners.get(topic) ?? [])]) {
      try {
        fn(detail);
      } catch (error) {
        console.error('[obs-control] state listener error', error);
      }
    }
  }
}

/**
 * An output's record after a status read.
 * @param {OutputRecord} before
 * @param {number} at the local clock at the answer
 * @param {{active: boolean, paused?: boolean, timecode: string, congestion?: number, skippedFrames?: number,
 *   totalFrames?: number, bytes?: number}} status
 * @returns {OutputRecord}
 */
function statusRecord(before, at, status) {
  const { active, paused = false, congestion = 0, skippedFrames = 0, totalFrames = 0, bytes = 0 } = status;
  return {
    ...before,
    active,
    state: active === before.active ? before.state : `${OUTPUT_STATE_PREFIX}${active ? 'STARTED' : 'STOPPED'}`,
    paused: active && paused,
    timecodeMs: timecodeToMs(status.timecode),
    at,
    congestion,
    skippedFrames,
    totalFrames,
    bytes,
  };
}
