// @ts-check
/**
 * Undoing the last take: for a few seconds after this page put a scene on
 * air, the scene that was on air before can go back, through the same kind
 * of take (a cut is undone by a cut). Shared by the panel and the phone.
 *
 *   const undo = takeUndo({ state, putBack: (scene, kind) => takeTo(scene, kind), onChange: show });
 *   await undo.take('transition', 'Camera', () => studio.transition());
 *   undo.offer;        // {scene: 'Starting Soon', kind: 'transition'} until 5 s pass or another take
 *   await undo.undo(); // itself a take, so it can be undone in turn
 *   undo.destroy();
 *
 * The offer appears when OBS reports the scene the take asked for on air,
 * not when the request is sent: a take OBS refused or never carried out
 * offers nothing, and neither does another client's change that lands
 * while this page's take is on its way.
 */

import { h } from './dom.js';

/** How long a take can be undone. */
export const UNDO_MS = 5000;

/**
 * @typedef {'program' | 'transition' | 'cut'} TakeKind
 *   `program`: straight on air outside studio mode; `transition`: preview to
 *   programme with the current transition (AUTO, a finished T-bar, a tap);
 *   `cut`: preview to programme with no animation
 * @typedef {{scene: string, kind: TakeKind}} UndoOffer the scene to put back, and how
 */

/**
 * @param {{state: import('../../packages/obs-control/src/index.js').StudioState,
 *   putBack: (scene: string, kind: TakeKind) => Promise<unknown>,
 *   onChange: (offer: UndoOffer | null) => void}} options
 *   `putBack` puts a scene on air with the page's own take of that kind, so
 *   an undo asks whatever a take asks
 */
export function takeUndo({ state, putBack, onChange }) {
  /** @type {UndoOffer | null} */
  let offer = null;
  /** @type {{scene: string, kind: TakeKind, timer: any}[]} takes sent, oldest first, until OBS reports their scene */
  let pending = [];
  let offerTimer = 0;
  let shownProgram = state.program;
  let destroyed = false;

  function setOffer(next) {
    clearTimeout(offerTimer);
    offer = next;
    if (next) offerTimer = setTimeout(() => setOffer(null), UNDO_MS);
    if (!destroyed) onChange(offer);
  }

  function forget(entries) {
    for (const entry of entries) clearTimeout(entry.timer);
  }

  // Any change of programme ends the offer. Only the scene one of this
  // page's takes asked for makes a new one, and only for the last take
  // sent: an earlier one landing while a later one is on its way is
  // already replaced.
  function onScenes() {
    // A scene removed or renamed meanwhile can no longer be put back.
    if (offer && !state.scenes.includes(offer.scene)) setOffer(null);
    if (state.program === shownProgram) return;
    const before = shownProgram;
    shownProgram = state.program;
    const landed = pending.map(({ scene }) => scene).lastIndexOf(state.program);
    if (landed < 0) {
      if (offer) setOffer(null);
      return;
    }
    const take = pending[landed];
    forget(pending.splice(0, landed + 1));
    const undoable = pending.length === 0 && before && state.scenes.includes(before);
    setOffer(undoable ? { scene: before, kind: take.kind } : null);
  }

  const removeListener = state.on('scenes', onScenes);

  /**
   * Runs a take of this page, which may be undone once OBS reports `scene`
   * on air. A take of the scene already on air, with none on its way,
   * changes nothing and leaves the offer alone.
   * @template T
   * @param {TakeKind} kind
   * @param {string | null | undefined} scene the scene the take puts on air
   * @param {() => Promise<T>} action
   * @returns {Promise<T>} the action's own outcome
   */
  async function take(kind, scene, action) {
    if (scene && scene === state.program && pending.length === 0) return action();
    // Another take ends the offer at once, even before OBS reports it.
    if (offer) setOffer(null);
    // A take of no known scene can never be matched: it offers nothing.
    if (!scene) return action();
    const entry = { scene, kind, timer: 0 };
    // A take OBS never reports is forgotten.
    entry.timer = setTimeout(() => drop(entry), UNDO_MS);
    pending.push(entry);
    try {
      return await action();
    } catch (error) {
      drop(entry);
      throw error;
    }
  }

  function drop(entry) {
    clearTimeout(entry.timer);
    pending = pending.filter((other) => other !== entry);
  }

  /** Puts the scene of the offer back on air; nothing when there is none. */
  async function undo() {
    const current = offer;
    if (!current) return undefined;
    setOffer(null);
    return putBack(current.scene, current.kind);
  }

  return {
    take,
    undo,
    get offer() {
      return offer;
    },
    destroy() {
      destroyed = true;
      removeListener();
      clearTimeout(offerTimer);
      forget(pending.splice(0));
    },
  };
}

/**
 * Whether Ctrl+Z (⌘Z on a Mac) is meant for the undo of a take: not while
 * text is being edited, where it undoes typing, nor in an open dialog.
 * @param {KeyboardEvent} event
 */
export function isUndoKey(event) {
  if (!(event.ctrlKey || event.metaKey) || event.altKey || event.shiftKey || event.repeat) return false;
  if (event.key !== 'z' && event.key !== 'Z') return false;
  if (document.querySelector('dialog[open]')) return false;
  const focus = /** @type {HTMLElement | null} */ (document.activeElement);
  if (!focus) return true;
  if (focus.isContentEditable || focus.closest('textarea, select')) return false;
  const input = focus.closest('input');
  return !input || ['checkbox', 'radio', 'range', 'button', 'submit'].includes(input.type);
}

/**
 * Shows an offer on an Undo button: hidden without one; with one, it names
 * the scene it puts back and runs down a bar for the time left.
 * @param {HTMLButtonElement} button
 * @param {UndoOffer | null} offer
 */
export function showUndoOffer(button, offer) {
  button.hidden = !offer;
  button.replaceChildren();
  if (!offer) return;
  const label = `Undo: put “${offer.scene}” back on air (Ctrl+Z)`;
  button.title = label;
  button.setAttribute('aria-label', label);
  // A new bar each time restarts its run-down from full.
  button.append('↩ Undo', h('span', { class: 'undo-left', 'aria-hidden': 'true', style: { '--undo-ms': `${UNDO_MS}ms` } }));
}
