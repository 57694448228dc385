/**
 * The page's local storage, for every page module that keeps a choice.
 *
 *   import { storage } from '../packages/theme-kit/storage.js';
 *   try { storage()?.setItem('nuvra.theme', 'playful'); } catch { ... }
 */

/**
 * The browser's local storage, or null where there is none. Private
 * browsing, sandboxed frames, file pages and locked-down browsers may refuse
 * it outright (the getter throws) or refuse single calls, so callers still
 * guard each call.
 * @returns {Storage|null}
 */
export function storage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}
