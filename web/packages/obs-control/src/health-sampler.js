// @ts-check
// Takes a reading of OBS's figures every 2 s while the page is visible,
// keeps them in the health history and turns them into alert episodes, one
// per connection beside its studio state.
//
//   const health = new StudioHealth(state, client, { isVisible: () => !document.hidden });
//   const off = health.on('sample', () => strip.draw());
//   health.on('alerts', ({ raised, cleared }) => show(health.episodes.active));
//   health.start();
//   health.lastSignalAt('Microphone');   // when it last made a sound
//   health.destroy();
//
// The figures come through the state, so a page whose outputs bar has just
// read them costs OBS nothing more: a reading asks OBS again only for what
// is older than a second and a half, the outputs only while one runs, and
// nothing at all while the page is hidden or the link is down.

import { AlertEpisodes, HealthHistory, SAMPLE_EVERY_MS, checkAlerts } from './health.js';

/** Figures the state read this recently are used as they are. */
const FRESH_MS = 1500;
// A level above about -60 dBFS counts as sound: a microphone that is on but
// silent in a quiet room still shows more than that.
const SIGNAL_LEVEL = 0.001;

/**
 * @typedef {'sample' | 'alerts'} HealthTopic
 *   `sample` after every reading; `alerts` when an episode began or ended,
 *   with `{raised, cleared}`
 */

/**
 * One connection's health: the history, the alert episodes and when each
 * input last made a sound.
 */
export class StudioHealth {
  history = new HealthHistory();
  episodes = new AlertEpisodes();

  #state;
  #client;
  #now;
  #isVisible;
  #everyMs;
  /** @type {any} */
  #timer = null;
  #running = false;
  #destroyed = false;
  /** @type {Map<string, Set<Function>>} */
  #listeners = new Map();
  /** @type {Map<string, number>} */
  #signal = new Map();
  /** @type {(() => void)[]} */
  #removers = [];
  /** The salt of the login the history belongs to; null before one. */
  /** @type {string | null} */
  #serverRun = null;

  /**
   * @param {import('./studio-state.js').StudioState} state read through its refresh functions
   * @param {import('./client.js').ObsClient} client for the level meters and the link's state
   * @param {{now?: () => number, isVisible?: () => boolean, everyMs?: number}} [options]
   */
  constructor(state, client, { now = () => Date.now(), isVisible = () => true, everyMs = SAMPLE_EVERY_MS } = {}) {
    this.#state = state;
    this.#client = client;
    this.#now = now;
    this.#isVisible = isVisible;
    this.#everyMs = everyMs;
    this.#removers.push(
      client.on('InputVolumeMeters', ({ inputs }) => this.#heard(inputs)),
      client.on('Identified', () => this.#loggedIn()),
    );
    this.#serverRun = client.identified ? client.authenticationSalt : null;
  }

  /** Starts the readings, the first one at once. */
  start() {
    if (this.#timer !== null || this.#destroyed) return;
    this.#timer = setInterval(() => this.sample(), this.#everyMs);
    this.sample();
  }

  /**
   * Takes one reading, unless the page is hidden, the link is down or the
   * previous reading is still waiting for OBS.
   * @returns {Promise<void>} never fails
   */
  async sample() {
    if (this.#running || this.#destroyed || !this.#isVisible() || !this.#client.identified) return;
    this.#running = true;
    try {
      const state = this.#state;
      const now = this.#now();
      /** @type {Promise<void>[]} */
      const reads = [];
      if (now - state.statsAt > FRESH_MS) reads.push(state.refreshStats());
      const running = state.outputs.stream.active || state.outputs.record.active;
      if (running && now - state.outputsAt > FRESH_MS) reads.push(state.refreshOutputs());
      await Promise.all(reads);
      if (this.#destroyed || !this.#client.identified || !state.stats) return;
      this.addReading({ at: this.#now(), stats: state.stats, stream: state.outputs.stream, record: state.outputs.record, outputsAt: state.outputsAt });
    } catch {
      // A reading that failed is skipped; the next one tries again.
    } finally {
      this.#running = false;
    }
  }

  /**
   * Takes one reading into the history and the alert episodes and tells the
   * listeners, as each sample does; one page's readings can so be shown by
   * another page's displays, figure for figure.
   * @param {import('./health.js').HealthReading} reading
   */
  addReading(reading) {
    if (this.#destroyed) return;
    this.history.add(reading);
    const change = this.episodes.update(checkAlerts(this.history), reading.at);
    this.#emit('sample');
    if (change.raised.length || change.cleared.length) this.#emit('alerts', change);
  }

  /**
   * When an input last made a sound, on the local clock; -Infinity when not since this page connected.
   * @param {string} inputName
   */
  lastSignalAt(inputName) {
    return this.#signal.get(inputName) ?? -Infinity;
  }

  /**
   * @param {HealthTopic} topic
   * @param {(detail?: any) => void} fn
   * @returns {() => void} removes the listener again
   */
  on(topic, fn) {
    let set = this.#listeners.get(topic);
    if (!set) this.#listeners.set(topic, (set = new Set()));
    set.add(fn);
    return () => set.delete(fn);
  }

  /** Stops the readings and the listeners; nothing is emitted afterwards. */
  destroy() {
    this.#destroyed = true;
    clearInterval(this.#timer);
    for (const remove of this.#removers.splice(0)) remove();
    this.#listeners.clear();
  }

  /**
   * A login after a drop to the same running OBS (the same salt) keeps the
   * history and its episodes, so the minutes before a freeze stay on the
   * strip; only the counters start again, as what the link missed is
   * unknown. Any other login starts a new picture: another OBS's figures
   * would only mislead the rules. Without a password OBS gives no salt,
   * and no login can be told to be the same.
   */
  #loggedIn() {
    const run = this.#client.authenticationSalt;
    const same = run !== '' && run === this.#serverRun;
    this.#serverRun = run;
    if (same) this.history.forgetCounters();
    else this.#restart();
  }

  #restart() {
    this.history.clear();
    const cleared = this.episodes.active.map((alert) => alert.id);
    this.episodes.reset();
    if (cleared.length) this.#emit('alerts', { raised: [], cleared });
    this.#emit('sample');
  }

  /** @param {{inputName: string, inputLevelsMul: number[][]}[] | undefined} inputs */
  #heard(inputs) {
    let now = NaN;
    for (const { inputName, inputLevelsMul } of inputs ?? []) {
      for (const channel of inputLevelsMul ?? []) {
        if ((channel?.[1] ?? channel?.[0] ?? 0) <= SIGNAL_LEVEL) continue;
        if (Number.isNaN(now)) now = this.#now();
        this.#signal.set(inputName, now);
        break;
      }
    }
  }

  /** @param {HealthTopic} topic @param {unknown} [detail] */
  #emit(topic, detail) {
    if (this.#destroyed) return;
    for (const fn of [...(this.#listeners.get(topic) ?? [])]) {
      try {
        fn(detail);
      } catch (error) {
        console.error('[obs-control] health listener error', error);
      }
    }
  }
}
