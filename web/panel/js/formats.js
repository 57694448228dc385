// @ts-check
/**
 * How the panel and the phone remote read what OBS and the browser hand
 * them: sound levels, the saved name tags and times of day. One rule each, so the two
 * pages never disagree (running times come from the studio state's
 * `timecode()`).
 *
 *   peakLevel([[0.1, 0.5, 0.6], [0.2, 0.3]]);   // 0.5
 *   readPresets();                              // [{name, title}, …]
 */

import { StoredKey, readStored, writeStored } from '../../packages/theme-kit/storage.js';

/**
 * The loudest channel's peak of one `InputVolumeMeters` entry: each channel
 * is [magnitude, peak, input peak]; a short channel falls back to its first
 * number.
 * @param {number[][]} [channels]
 * @returns {number} 0 or more
 */
export function peakLevel(channels) {
  let peak = 0;
  for (const channel of channels ?? []) {
    const level = channel?.[1] ?? channel?.[0] ?? 0;
    if (level > peak) peak = level;
  }
  return peak;
}

const isRecord = (/** @type {unknown} */ value) => typeof value === 'object' && value !== null && !Array.isArray(value);
const asText = (/** @type {unknown} */ value) => (value === undefined || value === null ? '' : String(value));

/**
 * The saved name tags from their stored text. Text that is absent, not JSON
 * or not a list gives an empty list; entries that are not records are
 * dropped; names and titles are made text.
 * @param {string|null|undefined} stored
 * @returns {{name: string, title: string}[]}
 */
export function parsePresets(stored) {
  let list;
  try {
    list = JSON.parse(stored || '[]');
  } catch {
    return [];
  }
  if (!Array.isArray(list)) return [];
  return list.filter(isRecord).map((entry) => ({ name: asText(entry.name), title: asText(entry.title) }));
}

/** @returns {{name: string, title: string}[]} the name tags kept in this browser */
export function readPresets() {
  return parsePresets(readStored(StoredKey.titlePresets));
}

/**
 * Keeps the whole list of name tags.
 * @param {{name: string, title: string}[]} presets
 * @returns {boolean} false when the browser refused to keep them
 */
export function storePresets(presets) {
  return writeStored(StoredKey.titlePresets, JSON.stringify(presets));
}

/** The local time of day of a clock reading, "20:14:03". */
export function timeOfDay(ms) {
  const at = new Date(ms);
  return [at.getHours(), at.getMinutes(), at.getSeconds()].map((n) => String(n).padStart(2, '0')).join(':');
}
