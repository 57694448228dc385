// @ts-check
/**
 * Undoing the last take: for a few seconds after this page put a scene on
 * air, the scene that was on air before can go back, through the same kind
 * of take (a cut is undone by a cut). Shared by the panel and the phone.
 *
 *   const undo = takeUndo({ state, putBack: (scene, kind) => takeTo(scene, kind), onChange: show });
 *   await undo.take('transition', () => studio.transition());
 *   undo.offer;        // {scene: 'Camera', kind: 'transition'} until 5 s pass or another take
 *   await undo.undo(); // itself a take, so it can be undone in turn
 *   undo.destroy();
 *
 * The offer appears when OBS reports the new programme, not when the
 * request is sent: a take OBS refused or never carried out offers nothing.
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
  /** @type {{from: string, kind: TakeKind} | null} a take sent, until OBS reports its programme */
  let pending = null;
  let pendingTimer = 0;
  let offerTimer = 0;
  let shownProgram = state.program;
  let destroyed = false;

  function setOffer(next) {
    clearTimeout(offerTimer);
    offer = next;
    if (next) offerTimer = setTimeout(() => setOffer(null), UNDO_MS);
    if (!destroyed) onChange(offer);
  }

  // Any change of programme ends the offer: this page's take makes a new
  // one, anybody else's leaves nothing to undo.
  function onScenes() {
    // A scene removed or renamed meanwhile can no longer be put back.
    if (offer && !state.scenes.includes(offer.scene)) setOffer(null);
    if (state.program === shownProgram) return;
    shownProgram = state.program;
    const take = pending;
    pending = null;
    clearTimeout(pendingTimer);
    setOffer(take && take.from && take.from !== state.program && state.scenes.includes(take.from) ? { scene: take.from, kind: take.kind } : null);
  }

  const removeListener = state.on('scenes', onScenes);

  /**
   * Runs a take of this page and remembers the scene it replaces.
   * @template T
   * @param {TakeKind} kind
   * @param {() => Promise<T>} action
   * @returns {Promise<T>} the action's own outcome
   */
  async function take(kind, action) {
    // Another take ends the offer at once, even before OBS reports it.
    if (offer) setOffer(null);
    pending = { from: state.program, kind };
    clearTimeout(pendingTimer);
    // A take OBS never reports (the scene was already on air) is forgotten.
    pendingTimer = setTimeout(() => (pending = null), UNDO_MS);
    try {
      return await action();
    } catch (error) {
      pending = null;
      throw error;
    }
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
      clearTimeout(pendingTimer);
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
