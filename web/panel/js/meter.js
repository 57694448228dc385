// @ts-check
/**
 * A level meter that reads like a mixer's: a dB scale beside it, green,
 * yellow and red zones, and a peak mark that holds for a moment. Drawn with
 * transforms only, so a meter event many times a second never makes the
 * browser lay the page out again.
 *
 *   const meter = createMeter();
 *   strip.append(meter.element);
 *   meter.show(levelToPercent(peak) / 100, performance.now());   // 0 to 1 of the scale
 *   meter.show(0, now);                                           // muted: empty, the mark drops too
 */

import { h } from './dom.js';

/** The marks of the scale, in dB, top first; the meter runs from 0 dB down to −60 dB. */
export const SCALE_DB = Object.freeze([0, -10, -20, -40, -60]);
/** Where the yellow and the red zone start. */
export const ZONE_DB = Object.freeze({ yellow: -20, red: -9 });
/** How long the peak mark stays at a peak before it follows the level down. */
export const PEAK_HOLD_MS = 1500;

const FLOOR_DB = SCALE_DB[SCALE_DB.length - 1];

/**
 * Where a level in dB sits on the meter, 0 at the bottom to 1 at the top.
 * @param {number} db
 */
export function dbToShare(db) {
  return Math.min(1, Math.max(0, (db - FLOOR_DB) / -FLOOR_DB));
}

/**
 * The peak mark after a new level: it jumps up to a higher level at once
 * and stays there for `PEAK_HOLD_MS`, then follows the level down.
 * @param {{share: number, at: number}} held the mark and when it was set
 * @param {number} share the new level, 0 to 1
 * @param {number} now milliseconds on any steady clock
 * @returns {{share: number, at: number}} the same record when the mark stays
 */
export function holdPeak(held, share, now) {
  if (share >= held.share || now - held.at >= PEAK_HOLD_MS) return { share, at: now };
  return held;
}

/**
 * The scale's marks: text for each, and where it sits, 0 to 1 from the bottom.
 * @returns {{text: string, share: number}[]}
 */
export function scaleMarks() {
  // A real minus sign: the hyphen reads as a dash beside the numbers.
  return SCALE_DB.map((db) => ({ text: db === 0 ? '0' : `−${-db}`, share: dbToShare(db) }));
}

/**
 * Builds one meter with its scale.
 * @returns {{element: HTMLElement, show: (share: number, now: number) => void}}
 */
export function createMeter() {
  // The zones are painted once over the whole height; the cover hides what
  // lies above the level, so each colour stays at its own height.
  const cover = h('div', { class: 'meter-cover' });
  const peak = h('div', { class: 'meter-peak' });
  const bar = h('div', { class: 'meter' }, h('div', { class: 'meter-zones' }), cover, peak);
  const scale = h(
    'div',
    { class: 'meter-scale', 'aria-hidden': 'true' },
    scaleMarks().map(({ text, share }) => h('span', { style: { bottom: `${share * 100}%` } }, text)),
  );
  const element = h('div', { class: 'meter-with-scale' }, scale, bar);
  let shown = -1;
  let held = { share: 0, at: 0 };
  let heldShown = -1;

  function show(share, now) {
    // Rounded to a thousandth, a level that barely moves writes nothing.
    const level = Math.round(share * 1000) / 1000;
    if (level !== shown) {
      shown = level;
      cover.style.transform = `scaleY(${1 - level})`;
    }
    held = level === 0 ? { share: 0, at: now } : holdPeak(held, level, now);
    if (held.share !== heldShown) {
      heldShown = held.share;
      peak.style.transform = `translateY(${-held.share * 100}%)`;
      peak.style.opacity = held.share === 0 ? '0' : '1';
    }
  }

  show(0, 0);
  return { element, show };
}
