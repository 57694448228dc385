// @ts-check
// The stream's health over the last ten minutes and the alerts it gives, as
// pure rules over readings of OBS's figures. No timers and no requests here:
// the sampler (health-sampler.js) feeds readings in, the pages draw from it.
//
//   const history = new HealthHistory();
//   history.add({ at: now, stats, stream, record });   // every 2 s
//   history.latest('bitrate');                          // kbit/s, NaN while not streaming
//   const episodes = new AlertEpisodes();
//   const { raised, cleared } = episodes.update(checkAlerts(history), now);
//
// OBS reports counters since an output started (bytes sent, frames dropped),
// so each sample keeps what changed since the one before; a counter that
// went down means the output started again, and counts from zero.

import { frameLosses, lossOf, percentText, windowText } from './health-figures.js';

/** How often a page takes a reading while it is visible. */
export const SAMPLE_EVERY_MS = 2000;
/** How far back the history reaches. */
export const HISTORY_MS = 10 * 60 * 1000;
/** Samples the history holds: its memory is this many numbers per series, however long the page stays open. */
export const HISTORY_SIZE = HISTORY_MS / SAMPLE_EVERY_MS;

/**
 * Every threshold the alerts use, in one place.
 */
export const HEALTH_LIMITS = Object.freeze({
  /** Share of frames the network may drop (over the lost-frame window) before it counts as not keeping up. */
  networkDropShare: 0.01,
  /** OBS's congestion figure (0 to 1), averaged over `congestionWindowMs`. */
  congestion: 0.5,
  congestionWindowMs: 10_000,
  /** Share of frames OBS may fail to draw (over the lost-frame window); also when drawing one takes longer than a frame lasts, on average over `renderWindowMs`. */
  renderSkipShare: 0.01,
  renderWindowMs: 10_000,
  /** Share of frames the encoder may skip (over the lost-frame window). */
  encoderSkipShare: 0.01,
  /** The recording's bitrate for the time left on the disk, averaged over this. */
  recordBitrateWindowMs: 30_000,
  /** Free disk space (MB) and recording time left (minutes) below which a recording is in danger. */
  diskMinMb: 5_000,
  diskMinMinutes: 30,
});

/**
 * What each sample holds. Rates and counts are for the time since the sample
 * before; NaN where OBS gave nothing (no stream running, no disk figure).
 * @typedef {'at' | 'bitrate' | 'dropped' | 'frames' | 'congestion' | 'renderSkipped' | 'renderFrames'
 *   | 'encoderSkipped' | 'encoderFrames' | 'cpu' | 'renderMs' | 'fps' | 'diskMb' | 'recordBitrate'
 *   | 'streaming' | 'recording'} Series
 */
/** @type {readonly Series[]} */
export const SERIES = Object.freeze([
  'at',
  'bitrate',
  'dropped',
  'frames',
  'congestion',
  'renderSkipped',
  'renderFrames',
  'encoderSkipped',
  'encoderFrames',
  'cpu',
  'renderMs',
  'fps',
  'diskMb',
  'recordBitrate',
  'streaming',
  'recording',
]);

/**
 * One reading of OBS's figures, as the studio state holds them.
 * @typedef {{at: number, stats: Record<string, any> | null,
 *   stream: {active: boolean, bytes: number, skippedFrames: number, totalFrames: number, congestion: number},
 *   record: {active: boolean, bytes: number}, outputsAt?: number}} HealthReading
 *   `outputsAt`: when the output counters were read (default `at`), so rates use their own time
 */

/**
 * A fixed-size list of numbers that forgets its oldest when full.
 */
export class Ring {
  #values;
  #head = 0;
  #length = 0;

  /** @param {number} size */
  constructor(size) {
    this.#values = new Float64Array(size);
  }

  get size() {
    return this.#values.length;
  }

  get length() {
    return this.#length;
  }

  /** @param {number} value */
  push(value) {
    this.#values[this.#head] = value;
    this.#head = (this.#head + 1) % this.#values.length;
    if (this.#length < this.#values.length) this.#length += 1;
  }

  /**
   * @param {number} index 0 is the oldest kept, `length - 1` the newest
   * @returns {number} NaN outside the list
   */
  at(index) {
    if (index < 0 || index >= this.#length) return NaN;
    return this.#values[(this.#head - this.#length + index + this.#values.length) % this.#values.length];
  }

  clear() {
    this.#head = 0;
    this.#length = 0;
  }
}

/** What changed in a counter; one that went down started again from zero. */
function counterStep(now, before) {
  if (!Number.isFinite(now)) return NaN;
  if (!Number.isFinite(before)) return NaN;
  return now >= before ? now - before : now;
}

const finite = (/** @type {unknown} */ value) => (typeof value === 'number' && Number.isFinite(value) ? value : NaN);

/**
 * The last ten minutes of readings, one ring per series, all in step.
 */
export class HealthHistory {
  /** @type {Record<Series, Ring>} */
  #rings;
  /** The counters of the reading before, to take each step from. */
  #last = {
    outputsAt: NaN,
    streaming: false,
    streamBytes: NaN,
    dropped: NaN,
    frames: NaN,
    recording: false,
    recordBytes: NaN,
    renderSkipped: NaN,
    renderFrames: NaN,
    encoderSkipped: NaN,
    encoderFrames: NaN,
  };

  /** @param {number} [size] samples kept */
  constructor(size = HISTORY_SIZE) {
    this.#rings = /** @type {Record<Series, Ring>} */ (Object.fromEntries(SERIES.map((name) => [name, new Ring(size)])));
  }

  /** Samples held. */
  get length() {
    return this.#rings.at.length;
  }

  /**
   * A series' value in one sample.
   * @param {Series} series
   * @param {number} index 0 is the oldest kept
   */
  at(series, index) {
    return this.#rings[series].at(index);
  }

  /** @param {Series} series @returns {number} NaN before the first sample */
  latest(series) {
    return this.#rings[series].at(this.length - 1);
  }

  /**
   * Adds a reading as one sample. Costs no allocation beyond the reading itself.
   * @param {HealthReading} reading
   */
  add({ at, stats, stream, record, outputsAt = at }) {
    const last = this.#last;
    const seconds = (outputsAt - last.outputsAt) / 1000;
    const rate = (/** @type {number} */ bytes, /** @type {number} */ before, /** @type {boolean} */ wasActive) =>
      wasActive && seconds > 0 ? (counterStep(bytes, before) * 8) / 1000 / seconds : NaN;
    const streaming = Boolean(stream.active);
    const recording = Boolean(record.active);
    const s = stats ?? {};
    const renderSkipped = finite(s.renderSkippedFrames);
    const renderFrames = finite(s.renderTotalFrames);
    const encoderSkipped = finite(s.outputSkippedFrames);
    const encoderFrames = finite(s.outputTotalFrames);
    const fresh = Number.isFinite(seconds) && seconds > 0;

    const r = this.#rings;
    r.at.push(at);
    r.bitrate.push(streaming ? rate(stream.bytes, last.streamBytes, last.streaming) : NaN);
    r.dropped.push(streaming && last.streaming && fresh ? counterStep(stream.skippedFrames, last.dropped) : NaN);
    r.frames.push(streaming && last.streaming && fresh ? counterStep(stream.totalFrames, last.frames) : NaN);
    r.congestion.push(streaming ? finite(stream.congestion) : NaN);
    r.renderSkipped.push(counterStep(renderSkipped, last.renderSkipped));
    r.renderFrames.push(counterStep(renderFrames, last.renderFrames));
    r.encoderSkipped.push(counterStep(encoderSkipped, last.encoderSkipped));
    r.encoderFrames.push(counterStep(encoderFrames, last.encoderFrames));
    r.cpu.push(finite(s.cpuUsage));
    r.renderMs.push(finite(s.averageFrameRenderTime));
    r.fps.push(finite(s.activeFps));
    r.diskMb.push(finite(s.availableDiskSpace));
    r.recordBitrate.push(recording ? rate(record.bytes, last.recordBytes, last.recording) : NaN);
    r.streaming.push(streaming ? 1 : 0);
    r.recording.push(recording ? 1 : 0);

    // Output counters read again only when the status was read again; an
    // unchanged reading must not count as a second of nothing sent.
    if (fresh || !Number.isFinite(last.outputsAt)) {
      last.outputsAt = outputsAt;
      last.streaming = streaming;
      last.streamBytes = streaming ? finite(stream.bytes) : NaN;
      last.dropped = streaming ? finite(stream.skippedFrames) : NaN;
      last.frames = streaming ? finite(stream.totalFrames) : NaN;
      last.recording = recording;
      last.recordBytes = recording ? finite(record.bytes) : NaN;
    }
    last.renderSkipped = renderSkipped;
    last.renderFrames = renderFrames;
    last.encoderSkipped = encoderSkipped;
    last.encoderFrames = encoderFrames;
  }

  /**
   * The sum of a series over the samples taken within `windowMs` of the
   * newest, NaN samples counting as 0.
   * @param {Series} series
   * @param {number} windowMs
   * @param {number} [end] the index of the window's newest sample (default the newest of all)
   */
  sumOver(series, windowMs, end = this.length - 1) {
    let sum = 0;
    this.#eachWithin(windowMs, end, (i) => {
      const v = this.at(series, i);
      if (Number.isFinite(v)) sum += v;
    });
    return sum;
  }

  /**
   * The mean of a series' numbers within `windowMs` of the newest sample; NaN without any.
   * @param {Series} series
   * @param {number} windowMs
   */
  meanOver(series, windowMs) {
    let sum = 0;
    let count = 0;
    this.#eachWithin(windowMs, this.length - 1, (i) => {
      const v = this.at(series, i);
      if (!Number.isFinite(v)) return;
      sum += v;
      count += 1;
    });
    return count ? sum / count : NaN;
  }

  /** Forgets every sample, as after a new connection. */
  clear() {
    for (const ring of Object.values(this.#rings)) ring.clear();
    this.forgetCounters();
  }

  /** Keeps the samples but takes no step from the counters read so far: the next reading starts them again. */
  forgetCounters() {
    for (const key of Object.keys(this.#last)) this.#last[key] = typeof this.#last[key] === 'boolean' ? false : NaN;
  }

  /** @param {number} windowMs @param {number} end @param {(index: number) => void} fn newest first */
  #eachWithin(windowMs, end, fn) {
    const newest = this.at('at', end);
    for (let i = end; i >= 0; i -= 1) {
      if (newest - this.at('at', i) >= windowMs) break;
      fn(i);
    }
  }
}

// ---------- Alerts ----------

/**
 * @typedef {'network' | 'render' | 'encoder' | 'disk'} AlertId
 * @typedef {{id: AlertId, text: string}} Alert
 */

export { percentText };

/**
 * The alert rules, each a plain-words check over the history; null when all is well.
 * @type {readonly {id: AlertId, check: (history: HealthHistory, limits: typeof HEALTH_LIMITS) => string | null}[]}
 */
export const ALERT_RULES = Object.freeze([
  {
    id: 'network',
    check(history, limits) {
      if (history.latest('streaming') !== 1) return null;
      const { share, words } = lossOf('network', frameLosses(history));
      const advice = "Lower the bitrate in OBS's output settings.";
      if (share > limits.networkDropShare) {
        return `The network can't keep up: ${percentText(share)} of frames ${words} in the last ${windowText()}. ${advice}`;
      }
      const congestion = history.meanOver('congestion', limits.congestionWindowMs);
      if (congestion > limits.congestion) {
        return `The network can't keep up: the connection is ${percentText(congestion)} congested. ${advice}`;
      }
      return null;
    },
  },
  {
    id: 'render',
    check(history, limits) {
      const { share, words } = lossOf('render', frameLosses(history));
      const renderMs = history.meanOver('renderMs', limits.renderWindowMs);
      const fps = history.latest('fps');
      const slow = fps > 0 && renderMs > 1000 / fps;
      if (!slow && !(share > limits.renderSkipShare)) return null;
      const cpu = history.latest('cpu');
      const lost = share > 0 ? `: ${percentText(share)} of frames ${words} in the last ${windowText()}` : '';
      return `OBS can't draw frames fast enough${Number.isFinite(cpu) ? ` (CPU ${Math.round(cpu)}%)` : ''}${lost}.`;
    },
  },
  {
    id: 'encoder',
    check(history, limits) {
      const { share, words } = lossOf('encoder', frameLosses(history));
      if (!(share > limits.encoderSkipShare)) return null;
      return `The encoder can't keep up: ${percentText(share)} of frames ${words} in the last ${windowText()}. Choose a faster encoder preset or a lower output resolution in OBS's output settings.`;
    },
  },
  {
    id: 'disk',
    check(history, limits) {
      if (history.latest('recording') !== 1) return null;
      const mb = history.latest('diskMb');
      if (!Number.isFinite(mb)) return null;
      const minutes = minutesLeft(mb, history.meanOver('recordBitrate', limits.recordBitrateWindowMs));
      if (mb >= limits.diskMinMb && !(minutes < limits.diskMinMinutes)) return null;
      const left = Number.isFinite(minutes) ? `, about ${Math.max(0, Math.floor(minutes))} minutes of recording at the current bitrate` : '';
      return `The recording disk is nearly full: ${(mb / 1000).toFixed(1)} GB left${left}.`;
    },
  },
]);

/**
 * Recording minutes that fit into `mb` megabytes at `kbps`.
 * @returns {number} NaN without a bitrate
 */
export function minutesLeft(mb, kbps) {
  if (!(kbps > 0)) return NaN;
  return (mb * 8000) / kbps / 60;
}

/**
 * Every alert the history shows now, in the order of the rules.
 * @param {HealthHistory} history
 * @param {typeof HEALTH_LIMITS} [limits]
 * @returns {Alert[]}
 */
export function checkAlerts(history, limits = HEALTH_LIMITS) {
  if (history.length === 0) return [];
  /** @type {Alert[]} */
  const found = [];
  for (const rule of ALERT_RULES) {
    const text = rule.check(history, limits);
    if (text) found.push({ id: rule.id, text });
  }
  return found;
}

/**
 * Turns the alerts of each sample into episodes: an alert is raised once when
 * its cause appears, keeps its newest words while the cause lasts, and is
 * cleared when the cause ends.
 */
export class AlertEpisodes {
  /** @type {Map<AlertId, Alert & {since: number}>} */
  #active = new Map();
  /** When an alert was last seen; -Infinity before any. */
  lastAlertAt = -Infinity;

  /** The alerts of the episodes running now, oldest first. */
  get active() {
    return [...this.#active.values()];
  }

  /**
   * @param {Alert[]} alerts what the rules found in the newest sample
   * @param {number} now
   * @returns {{raised: Alert[], cleared: AlertId[]}} episodes that began and ended with it
   */
  update(alerts, now) {
    /** @type {Alert[]} */
    const raised = [];
    const seen = new Set();
    for (const alert of alerts) {
      seen.add(alert.id);
      const running = this.#active.get(alert.id);
      if (running) running.text = alert.text;
      else {
        this.#active.set(alert.id, { ...alert, since: now });
        raised.push(alert);
      }
    }
    /** @type {AlertId[]} */
    const cleared = [];
    for (const id of this.#active.keys()) {
      if (seen.has(id)) continue;
      this.#active.delete(id);
      cleared.push(id);
    }
    if (this.#active.size > 0) this.lastAlertAt = now;
    return { raised, cleared };
  }

  /** Ends every episode without a word, as when the link to OBS is gone. */
  reset() {
    this.#active.clear();
  }
}
