// @ts-check
/**
 * The health strip's picture: the last ten minutes of the stream's bitrate
 * as a filled line, CPU as a thin line over the same width, and a mark at
 * every moment frames were dropped. Shared by the panel and the phone.
 *
 *   const strip = new HealthStrip(canvas, health.history);
 *   strip.draw();                  // after each sample; no layout is read
 *   strip.sampleAt(offsetX);       // the sample under the pointer, or -1
 *   strip.destroy();
 *
 * The canvas learns its size from a ResizeObserver and its colours from the
 * look's tokens once per look change, so a redraw reads nothing from the
 * page and never forces a layout.
 */

import { HISTORY_MS, SAMPLE_EVERY_MS } from '../../packages/obs-control/src/index.js';

/** Bitrate scale floor, so an idle or tiny stream does not fill the strip with noise. */
const MIN_SCALE_KBPS = 1000;
// Room above the highest bitrate, so the line never touches the top edge.
const HEADROOM = 1.15;
// Samples further apart than this were not taken in between (the page was
// hidden or the link down): the line breaks there rather than invent a level.
const GAP_MS = 3 * SAMPLE_EVERY_MS;

/**
 * @typedef {{bitrate: string, fill: string, cpu: string, dropped: string, grid: string, marker: string}} StripColours
 */

/**
 * The look's colours for the strip, read from its tokens.
 * @param {Element} el any element inside the page's look
 * @returns {StripColours}
 */
export function stripColours(el) {
  const style = getComputedStyle(el);
  const token = (/** @type {string} */ name) => style.getPropertyValue(name).trim();
  const accent = token('--n-accent');
  return {
    bitrate: accent,
    fill: accent,
    cpu: token('--n-text-dim'),
    dropped: token('--n-program'),
    grid: token('--n-border'),
    marker: token('--n-text'),
  };
}

/**
 * Draws the history into a 2-D context of `width` × `height` (CSS pixels; the
 * context is already scaled for the screen).
 * @param {CanvasRenderingContext2D} g
 * @param {import('../../packages/obs-control/src/index.js').HealthHistory} history
 * @param {{width: number, height: number, now: number, colours: StripColours, marked?: number}} view
 *   `marked`: the index of a sample to mark (the one under the pointer), or -1
 */
export function drawStrip(g, history, { width, height, now, colours, marked = -1 }) {
  g.clearRect(0, 0, width, height);
  const x = (/** @type {number} */ at) => width * (1 - (now - at) / HISTORY_MS);
  const count = history.length;

  let top = MIN_SCALE_KBPS;
  for (let i = 0; i < count; i += 1) {
    const kbps = history.at('bitrate', i);
    if (kbps > top) top = kbps;
  }
  top *= HEADROOM;
  const yRate = (/** @type {number} */ kbps) => height - (kbps / top) * height;

  g.strokeStyle = colours.grid;
  g.lineWidth = 1;
  g.beginPath();
  g.moveTo(0, height - 0.5);
  g.lineTo(width, height - 0.5);
  g.stroke();

  // Dropped frames: a full-height mark, so one bad moment is seen at a glance.
  g.fillStyle = colours.dropped;
  for (let i = 0; i < count; i += 1) {
    if (history.at('dropped', i) > 0) g.fillRect(Math.round(x(history.at('at', i))) - 1, 0, 2, height);
  }

  // The bitrate, with gaps where no stream ran.
  g.globalAlpha = 0.25;
  g.fillStyle = colours.fill;
  traceRuns(history, 'bitrate', x, yRate, (first, last) => {
    g.lineTo(last, height);
    g.lineTo(first, height);
    g.closePath();
    g.fill();
  }, g);
  g.globalAlpha = 1;
  g.strokeStyle = colours.bitrate;
  g.lineWidth = 1.5;
  traceRuns(history, 'bitrate', x, yRate, () => g.stroke(), g);

  // CPU over the full height: 100% at the top.
  g.strokeStyle = colours.cpu;
  g.lineWidth = 1;
  g.setLineDash([3, 2]);
  traceRuns(history, 'cpu', x, (cpu) => height - (Math.min(100, cpu) / 100) * height, () => g.stroke(), g);
  g.setLineDash([]);

  if (marked >= 0 && marked < count) {
    const mx = Math.round(x(history.at('at', marked))) + 0.5;
    g.strokeStyle = colours.marker;
    g.beginPath();
    g.moveTo(mx, 0);
    g.lineTo(mx, height);
    g.stroke();
  }
}

/**
 * Walks a series as runs of numbers between gaps (no number, or no sample
 * for a while), one path per run, and hands each run's first and last x to `end`.
 */
function traceRuns(history, series, x, y, end, g) {
  let first = NaN;
  let last = NaN;
  let lastAt = -Infinity;
  for (let i = 0; i < history.length; i += 1) {
    const value = history.at(series, i);
    const at = history.at('at', i);
    if (!Number.isNaN(first) && (!Number.isFinite(value) || at - lastAt > GAP_MS)) {
      end(first, last);
      first = NaN;
    }
    lastAt = at;
    if (!Number.isFinite(value)) continue;
    const px = x(at);
    if (Number.isNaN(first)) {
      g.beginPath();
      g.moveTo(px, y(value));
      first = px;
    } else {
      g.lineTo(px, y(value));
    }
    last = px;
  }
  if (!Number.isNaN(first)) end(first, last);
}

/**
 * A canvas showing one history, kept sharp at the screen's pixel ratio.
 */
export class HealthStrip {
  #canvas;
  #history;
  #g;
  #now;
  #width = 0;
  #height = 0;
  /** @type {StripColours} */
  #colours;
  #observer;
  marked = -1;

  /**
   * @param {HTMLCanvasElement} canvas
   * @param {import('../../packages/obs-control/src/index.js').HealthHistory} history
   * @param {{now?: () => number}} [options]
   */
  constructor(canvas, history, { now = () => Date.now() } = {}) {
    this.#canvas = canvas;
    this.#history = history;
    this.#g = /** @type {CanvasRenderingContext2D} */ (canvas.getContext('2d'));
    this.#now = now;
    this.#colours = stripColours(canvas);
    this.#observer = new ResizeObserver(([entry]) => {
      const box = entry.contentBoxSize?.[0];
      this.#resize(box ? box.inlineSize : entry.contentRect.width, box ? box.blockSize : entry.contentRect.height);
    });
    this.#observer.observe(canvas);
  }

  /** Reads the look's colours again and redraws. */
  onTheme() {
    this.#colours = stripColours(this.#canvas);
    this.draw();
  }

  /** Redraws from the history as it stands. */
  draw() {
    if (this.#width === 0 || this.#height === 0) return;
    drawStrip(this.#g, this.#history, { width: this.#width, height: this.#height, now: this.#now(), colours: this.#colours, marked: this.marked });
  }

  /**
   * The sample nearest to a point across the strip.
   * @param {number} offsetX CSS pixels from the strip's left edge
   * @returns {number} its index in the history, or -1 when none is near
   */
  sampleAt(offsetX) {
    const history = this.#history;
    if (history.length === 0 || this.#width === 0) return -1;
    const at = this.#now() - (1 - offsetX / this.#width) * HISTORY_MS;
    let best = -1;
    let distance = Infinity;
    for (let i = 0; i < history.length; i += 1) {
      const d = Math.abs(history.at('at', i) - at);
      if (d < distance) {
        best = i;
        distance = d;
      }
    }
    // Nothing within a few pixels' worth of time: the pointer is over a gap.
    return distance <= (HISTORY_MS / this.#width) * 8 ? best : -1;
  }

  /** Where a sample sits across the strip, in CSS pixels. */
  xOf(index) {
    return this.#width * (1 - (this.#now() - this.#history.at('at', index)) / HISTORY_MS);
  }

  get width() {
    return this.#width;
  }

  destroy() {
    this.#observer.disconnect();
  }

  #resize(width, height) {
    const ratio = globalThis.devicePixelRatio || 1;
    this.#width = width;
    this.#height = height;
    this.#canvas.width = Math.max(1, Math.round(width * ratio));
    this.#canvas.height = Math.max(1, Math.round(height * ratio));
    this.#g.setTransform(ratio, 0, 0, ratio, 0, 0);
    this.draw();
  }
}
