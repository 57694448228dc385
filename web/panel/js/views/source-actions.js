// @ts-check
/**
 * The Sources view's arranging box: for one item of the scene being worked
 * on, move it up, down, to the top or the bottom, lock or unlock it, place
 * it with a preset or reset it, rename it and remove it from the scene.
 *
 *   const arrange = mountSourceActions(ctx, { redraw: renderItems });
 *   root.append(arrange.box);
 *   row.append(arrange.opener(scene, item));   // "⋯" opens the box for that item
 *   arrange.follow();                          // at the end of every renderItems()
 *   arrange.destroy();
 *
 * Every button only writes; the box and the list change when OBS reports
 * the change, so a refused write leaves them as OBS has them. A locked item
 * is held where it is, as OBS's own window holds it: its order, placement
 * and removal are disabled until OBS reports it unlocked.
 */

import { attempt, clear, h, whileBusy } from '../dom.js';
import { askNewName, plainRenameError } from '../names.js';
import { PLACEMENT_PRESETS } from '../../../packages/obs-control/src/index.js';

const PLACES = PLACEMENT_PRESETS.filter((preset) => preset.id !== 'reset');
export const LOCKED_NOTE = 'Locked in OBS: unlock it to move or remove it.';
const LOCKED_MOVE = 'Locked in OBS: unlock it to move it.';
const LOCKED_REMOVE = 'Locked in OBS: unlock it to remove it.';
// The lock button changes its action as OBS reports the lock; the focus stays on it either way.
const LOCK_TOGGLE = '[data-action="lock"], [data-action="unlock"]';

/**
 * @param {import('../types.js').ViewContext} ctx
 * @param {{redraw: () => void}} options `redraw` draws the view's rows again, which calls `follow`
 * @returns {{box: HTMLElement, opener: (scene: string, item: any) => HTMLElement, follow: () => void, destroy: () => void}}
 */
export function mountSourceActions(ctx, { redraw }) {
  const { studio, state } = ctx;
  const box = h('div', { id: 'item-box', class: 'item-box', role: 'group', 'aria-label': 'Arrange a source' });
  box.hidden = true;
  // Escape closes the box, as it would a menu.
  box.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && event.target.tagName !== 'SELECT') close();
  });
  /** @type {{scene: string, id: number} | null} the item the box is open for */
  let open = null;
  /** @type {string | undefined} the box's button clicked last, until the box is drawn again */
  let clicked;
  // The preset chosen in the menu, kept when OBS's reports draw the box again.
  let chosenPlace = PLACES[0].id;
  let destroyed = false;

  /** The "⋯" button of a row, which opens the box for its item or closes it again. */
  function opener(scene, item) {
    const isOpen = open?.scene === scene && open.id === item.id;
    return h(
      'button',
      {
        type: 'button',
        class: 'n-btn',
        title: 'Arrange',
        'aria-label': `Arrange ${item.source}`,
        'aria-expanded': String(isOpen),
        'aria-controls': 'item-box',
        dataset: { item: String(item.id), key: `arrange ${item.id}` },
        onclick: () => {
          open = isOpen ? null : { scene, id: item.id };
          redraw();
          if (open) /** @type {HTMLElement | null} */ (box.querySelector('button:not([disabled])'))?.focus();
        },
      },
      '⋯',
    );
  }

  /** The item the box is for as the state holds it now, or null once it is gone. */
  function current() {
    if (!open) return null;
    const items = state.items(open.scene) ?? [];
    const index = items.findIndex((item) => item.id === open?.id);
    return index < 0 ? null : { items, index, item: items[index] };
  }

  // Drawn again after every change of the scene's items; a box whose item
  // left the scene, or whose scene is no longer worked on, closes.
  function follow() {
    const found = open && open.scene === state.workingScene ? current() : null;
    if (!found) {
      open = null;
      box.hidden = true;
      clear(box);
      return;
    }
    const focused = /** @type {HTMLElement | null} */ (document.activeElement);
    // Not every browser focuses a button on a click (Safari does not): the
    // click itself says where the user was.
    const keep = box.contains(focused) ? focused?.dataset.action : clicked;
    clicked = undefined;
    draw(/** @type {{scene: string, id: number}} */ (open).scene, found);
    box.hidden = false;
    if (keep) refocus(keep);
  }

  /** Focuses the button for `action`, or the nearest one that can be used when it cannot (an item now at the top). */
  function refocus(action) {
    const selector = action === 'lock' || action === 'unlock' ? LOCK_TOGGLE : `[data-action="${action}"]`;
    const target = /** @type {HTMLElement | null} */ (box.querySelector(selector));
    const line = target?.closest('.item-box-line') ?? box;
    // A line left with nothing usable (a lock just reported) hands the focus to the lock button.
    const usable =
      target && !(/** @type {HTMLButtonElement} */ (target).disabled) ? target : (line.querySelector('button:not([disabled])') ?? box.querySelector(LOCK_TOGGLE));
    /** @type {HTMLElement | null} */ (usable)?.focus();
  }

  function draw(scene, { items, index, item }) {
    const top = index === 0;
    const bottom = index === items.length - 1;
    const locked = item.locked;
    // The list is top first, OBS counts from the bottom.
    const obsIndex = (position) => items.length - 1 - position;
    const button = (action, label, run, { disabled = false, primary = false, title = undefined } = {}) => {
      const el = h('button', { type: 'button', class: primary ? 'n-btn n-btn--primary' : 'n-btn', dataset: { action }, disabled, title }, label);
      el.addEventListener('click', () => {
        clicked = action;
        whileBusy(el, run);
      });
      return el;
    };
    // A control that moves the item: disabled at its end of the list, or while the item is locked.
    const held = (/** @type {boolean} */ atEnd) => (locked ? { disabled: true, title: LOCKED_MOVE } : { disabled: atEnd });
    const move = (position) => () => attempt(async () => (await studio.setItemIndex(scene, item.id, obsIndex(position)), true));
    const placeMenu = h(
      'select',
      {
        id: 'sel-place',
        class: 'n-select',
        'aria-label': `Placement for ${item.source}`,
        disabled: locked,
        title: locked ? LOCKED_MOVE : undefined,
        onchange: () => (chosenPlace = placeMenu.value),
      },
      PLACES.map((preset) => h('option', { value: preset.id, selected: preset.id === chosenPlace }, preset.label)),
    );
    const place = (preset, label) => () =>
      attempt(async () => (await studio.placeWithPreset(scene, item.id, preset), true), `${item.source}: ${label}`);
    box.replaceChildren(
      h(
        'div',
        { class: 'item-box-head' },
        h('strong', { class: 'grow' }, `Arrange “${item.source}”`),
        locked && h('span', { id: 'item-box-locked', class: 'dim' }, `🔒 ${LOCKED_NOTE}`),
        h('button', { type: 'button', class: 'n-btn', 'aria-label': 'Close the arranging box', dataset: { action: 'close' }, onclick: close }, '✕'),
      ),
      h(
        'div',
        { class: 'item-box-line', role: 'group', 'aria-label': 'Order' },
        button('top', '⤒ To top', move(0), held(top)),
        button('up', '▲ Up', move(index - 1), held(top)),
        button('down', '▼ Down', move(index + 1), held(bottom)),
        button('bottom', '⤓ To bottom', move(items.length - 1), held(bottom)),
      ),
      h(
        'div',
        { class: 'item-box-line', role: 'group', 'aria-label': 'Place it' },
        placeMenu,
        button('place', 'Place', () => place(placeMenu.value, placeMenu.selectedOptions[0]?.textContent ?? '')(), { primary: true, ...held(false) }),
        button('reset', 'Reset', place('reset', 'Reset'), held(false)),
      ),
      h(
        'div',
        { class: 'item-box-line' },
        button(item.locked ? 'unlock' : 'lock', item.locked ? '🔓 Unlock' : '🔒 Lock', () =>
          attempt(async () => (await studio.setItemLocked(scene, item.id, !item.locked), true)),
        ),
        button('rename', '✏️ Rename', () => rename(item)),
        button('remove', '🗑️ Remove', () => remove(scene, item), locked ? { disabled: true, title: LOCKED_REMOVE } : {}),
      ),
    );
  }

  // The focus goes back to the "⋯" that opened the box.
  function close() {
    const was = open;
    open = null;
    redraw();
    if (was) /** @type {HTMLElement | null} */ (document.querySelector(`[aria-controls="item-box"][data-item="${was.id}"]`))?.focus();
  }

  // A nested scene's or a group's name is the scene's own: only inputs have a kind.
  async function rename(item) {
    const next = askNewName(`New name for “${item.source}”`, item.source, { taken: [...state.scenes, ...state.inputs.keys()] });
    if (!next) return;
    await attempt(async () => {
      try {
        await (item.kind === null ? studio.renameScene(item.source, next) : studio.renameInput(item.source, next));
      } catch (error) {
        throw plainRenameError(error, next);
      }
      return true;
    });
  }

  async function remove(scene, item) {
    // OBS keeps a source only while some scene shows it.
    const elsewhere = state.scenes.some((other) => other !== scene && (state.items(other) ?? []).some((entry) => entry.source === item.source));
    const last = item.kind !== null && !elsewhere ? ' It is in no other scene, so OBS deletes the source too.' : '';
    if (!confirm(`Remove “${item.source}” from the scene “${scene}”?${last}`)) return;
    await attempt(async () => (await studio.removeItem(scene, item.id), true), `${item.source} removed from ${scene}`);
  }

  return {
    box,
    opener,
    follow: () => !destroyed && follow(),
    destroy() {
      destroyed = true;
      open = null;
      clear(box);
    },
  };
}
