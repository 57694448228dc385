// @ts-check
/**
 * Chooses, applies, saves and announces the page's look, and supplies the
 * interface words that differ per look.
 *
 *   import { initTheme, themeToggle, t, onThemeChange } from '../packages/theme-kit/theme.js';
 *   initTheme();
 *   document.querySelector('#theme-slot').append(themeToggle());
 *   onThemeChange(() => applyWords());
 *
 * A look is the `data-theme` attribute of the root element; `themes.css`
 * turns it into token values.
 */

import { StoredKey, readStored, writeStored } from './storage.js';

/** The look names, in the order the toggle shows them. */
export const THEMES = Object.freeze(['standard', 'playful']);


/** The interface words per look, keyed by look name and then by word key. */
export const WORDS = Object.freeze({
  standard: Object.freeze({
    appName: 'Nuvra Live',
    goLive: 'Go Live',
    endLive: 'End Stream',
    live: 'LIVE',
    record: 'Record',
    stopRecord: 'Stop',
    pause: 'Pause',
    resume: 'Resume',
    replay: 'Replay',
    saveReplay: 'Save Replay',
    virtualCam: 'Virtual Cam',
    preview: 'Preview',
    program: 'Program',
    cut: 'CUT',
    auto: 'AUTO',
    scenes: 'Scenes',
    sources: 'Sources',
    audio: 'Audio Mixer',
    titles: 'Titles',
    screens: 'Output Screens',
    destinations: 'Destinations',
    share: 'Share & Invite',
    addSource: 'Add Source',
    settings: 'Settings',
    connect: 'Connect',
    demo: 'Try demo (no OBS)',
    connected: 'Connected',
    disconnected: 'Not connected',
    mute: 'Mute',
    unmute: 'Unmute',
    standard: 'Standard',
    playful: 'Playful',
    confirmLive: 'Start streaming now?',
    confirmEnd: 'End the live stream?',
  }),
  playful: Object.freeze({
    appName: 'Nuvra Live ✨',
    goLive: 'Go live 🚀',
    endLive: 'Wrap it up 👋',
    live: 'ON AIR',
    record: 'Record 🎬',
    stopRecord: 'Stop ⏹',
    pause: 'Pause ⏸',
    resume: 'Resume ▶️',
    replay: 'Replay 🔁',
    saveReplay: 'Save that moment 💾',
    virtualCam: 'Virtual cam 📷',
    preview: 'Up next 👀',
    program: 'On air 📺',
    cut: 'Snap! ⚡',
    auto: 'Smooth ✨',
    scenes: 'Scenes 🎭',
    sources: 'Stuff in this scene 🧩',
    audio: 'Sound board 🎚️',
    titles: 'Name tags 🏷️',
    screens: 'Screens 🖥️',
    destinations: 'Where to stream 🌍',
    share: 'Invite friends 💌',
    addSource: 'Add something ➕',
    settings: 'Settings ⚙️',
    connect: "Let's go!",
    demo: 'Play with the demo 🎈',
    connected: 'All set 🎉',
    disconnected: 'Not connected 😴',
    mute: 'Shh 🤫',
    unmute: 'Sound on 🔊',
    standard: 'Standard',
    playful: 'Playful',
    confirmLive: 'Ready to go live? 🚀',
    confirmEnd: 'End the show? 👋',
  }),
});

let current = 'standard';
// A set keeps insertion order and ignores a second registration of one function.
const listeners = new Set();

function readSaved() {
  return readStored(StoredKey.theme) || null;
}

function writeSaved(name) {
  // A refused write only means the choice lasts for this page.
  writeStored(StoredKey.theme, name);
}

function isTheme(name) {
  return THEMES.includes(name);
}

/**
 * The current look's name.
 * @returns {string}
 */
export function getTheme() {
  return current;
}

/**
 * Makes `name` the current look, marks the root element with it, saves it
 * and tells every listener, even when the look was already current.
 * @param {string} name a name from `THEMES`
 * @param {{root?: Element|null, persist?: boolean}} [options] `root` receives
 *   `data-theme` (default: the document's root element); `persist` (default
 *   true) saves the choice.
 * @returns {string} the name
 * @throws {Error} "Unknown theme: <name>" when `name` is not a look; nothing changes then
 */
export function setTheme(name, { root = globalThis.document?.documentElement ?? null, persist = true } = {}) {
  if (!isTheme(name)) throw new Error(`Unknown theme: ${name}`);
  current = name;
  root?.setAttribute('data-theme', name);
  if (persist) writeSaved(name);
  for (const fn of [...listeners]) fn(name);
  return name;
}

/**
 * Switches between the two looks and saves the choice.
 * @returns {string} the new look's name
 */
export function toggleTheme() {
  return setTheme(current === 'standard' ? 'playful' : 'standard');
}

/**
 * Picks and applies the look at page start: the address's `theme` parameter,
 * else the saved choice, else `fallback`. Only a look taken from the address
 * is saved, so a shared link with `?theme=` becomes this browser's choice.
 * @param {{fallback?: string, search?: string}} [options] `fallback` (default
 *   `standard`) must be a look name; `search` is the address's query part
 *   (default: the page's own).
 * @returns {string} the picked name
 */
export function initTheme({ fallback = 'standard', search = globalThis.location?.search ?? '' } = {}) {
  const requested = new URLSearchParams(search).get('theme');
  if (isTheme(requested)) return setTheme(requested, { persist: true });
  const saved = readSaved();
  return setTheme(isTheme(saved) ? saved : fallback, { persist: false });
}

/**
 * Adds a listener told the look's name on every `setTheme`, in the order added.
 * @param {(name: string) => void} fn
 * @returns {() => void} removes the listener again
 */
export function onThemeChange(fn) {
  listeners.add(fn);
  return () => {
    listeners.delete(fn);
  };
}

/**
 * The interface word for `key` in the current look, falling back to the
 * Standard word and then to the key itself.
 * @param {string} key
 * @returns {string}
 */
export function t(key) {
  if (Object.hasOwn(WORDS[current], key)) return WORDS[current][key];
  if (Object.hasOwn(WORDS.standard, key)) return WORDS.standard[key];
  return key;
}

/**
 * A two-button look switch for the caller to place. Every toggle listens for
 * look changes for the life of the page, so any number of them stay in step.
 * @param {Document} [doc] the document to build in (default: the page's)
 * @returns {HTMLElement}
 */
export function themeToggle(doc = globalThis.document) {
  const group = doc.createElement('div');
  group.className = 'n-theme-toggle';
  group.setAttribute('role', 'group');
  group.setAttribute('aria-label', 'Look');
  const buttons = THEMES.map((name) => {
    const button = doc.createElement('button');
    button.type = 'button';
    // Each button carries its own look, so its colours preview that look.
    button.dataset.theme = name;
    button.textContent = WORDS.standard[name];
    button.addEventListener('click', () => setTheme(name));
    group.append(button);
    return button;
  });
  const mark = (active) => {
    for (const button of buttons) {
      button.setAttribute('aria-pressed', String(button.dataset.theme === active));
    }
  };
  mark(current);
  onThemeChange(mark);
  return group;
}
