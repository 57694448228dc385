// @ts-check
/**
 * The page's local storage and the one list of what the pages keep in it.
 *
 *   import { StoredKey, readStored, writeStored } from '../packages/theme-kit/storage.js';
 *   writeStored(StoredKey.theme, 'playful');          // false: the browser refused
 *   readStored(StoredKey.googleClientId);             // '' when nothing is kept
 */

/**
 * Every choice the pages keep, by the name the code uses.
 * @type {Readonly<{theme: string, connection: string, googleClientId: string, titlePresets: string, lastWatchUrl: string, previewFirst: string}>}
 */
export const StoredKey = Object.freeze({
  theme: 'nuvra.theme',
  connection: 'nuvra.connection',
  googleClientId: 'nuvra.googleClientId',
  titlePresets: 'nuvra.titlePresets',
  lastWatchUrl: 'nuvra.lastWatchUrl',
  previewFirst: 'nuvra.previewFirst',
});

/**
 * The browser's local storage, or null where there is none. Private
 * browsing, sandboxed frames, file pages and locked-down browsers may refuse
 * it outright (the getter throws) or refuse single calls, so callers still
 * guard each call; `readStored` and the others below do.
 * @returns {Storage|null}
 */
export function storage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/**
 * A kept text, or the empty text when nothing is kept or storage is refused.
 * @param {string} key one of `StoredKey`
 * @returns {string}
 */
export function readStored(key) {
  try {
    return storage()?.getItem(key) ?? '';
  } catch {
    return '';
  }
}

/**
 * Keeps a text.
 * @param {string} key one of `StoredKey`
 * @param {string} value
 * @returns {boolean} false when the browser refused, so the choice lasts for this page only
 */
export function writeStored(key, value) {
  try {
    const store = storage();
    if (!store) return false;
    store.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

/**
 * Forgets a kept text; a browser that refuses storage has none to forget.
 * @param {string} key one of `StoredKey`
 */
export function forgetStored(key) {
  try {
    storage()?.removeItem(key);
  } catch {
    // Nothing kept, nothing to do.
  }
}
