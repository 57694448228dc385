// @ts-check
/**
 * The scene manager: a dialog, opened from the Scenes heading, that renames
 * and removes scenes through OBS's own requests. It drives the page's
 * `#btn-manage-scenes` and `#dlg-scenes` and owns what it builds inside.
 *
 *   const view = mountSceneManager(ctx);
 *   view.destroy();
 *
 * The list is the studio state's, so a change made here, in OBS or on
 * another page shows once OBS reports it.
 */

import { $, failureText, h, whileBusy } from '../dom.js';
import { askNewName, plainRenameError } from '../names.js';

/** The title of the on-air scene's Remove, saying why it cannot be pressed. */
const onAirReason = (name) => `“${name}” is on air. Put another scene on air first, then remove it.`;

/**
 * Mounts the scene manager on the page's button and dialog.
 * @param {import('../types.js').ViewContext} ctx
 * @returns {import('../types.js').View}
 */
export function mountSceneManager(ctx) {
  const { studio, state } = ctx;
  const open = $('#btn-manage-scenes');
  const dialog = $('#dlg-scenes');
  const list = h('div', { id: 'scene-list', class: 'rows' });
  // Closing the dialog needs no OBS: it stays usable while the link is down.
  const done = h('button', { type: 'button', class: 'n-btn n-btn--primary', dataset: { offline: '' }, onclick: () => dialog.close() }, 'Done');
  // Refusals are said by the row they concern: a notice on the page would
  // lie under the dialog's backdrop, and one at the dialog's foot out of
  // sight below a long list. Kept by scene, so a redraw keeps them.
  /** @type {Map<string, string>} */
  const errors = new Map();
  dialog.replaceChildren(
    h('h2', { id: 'dlg-scenes-title' }, 'Manage scenes'),
    list,
    h('p', { class: 'dim' }, 'The scene on air cannot be removed. To change the order of scenes, drag them in OBS’s own Scenes list: OBS 29 takes no order from other programs.'),
    h('div', { class: 'btns dialog-end' }, done),
  );
  dialog.setAttribute('aria-labelledby', 'dlg-scenes-title');

  const onOpen = () => {
    errors.clear();
    render();
    dialog.showModal();
  };
  open.addEventListener('click', onOpen);
  const removers = [() => open.removeEventListener('click', onOpen), state.on('scenes', () => dialog.open && render())];

  function render() {
    const focused = /** @type {HTMLElement | null} */ (document.activeElement);
    const keep = list.contains(focused) ? { scene: focused?.dataset.scene, action: focused?.dataset.action } : null;
    list.replaceChildren(...state.scenes.map(sceneRow));
    if (state.scenes.length === 0) list.append(h('p', { class: 'dim' }, 'There are no scenes yet.'));
    if (keep?.scene !== undefined) {
      const again = [...list.querySelectorAll('button')].find((b) => b.dataset.scene === keep.scene && b.dataset.action === keep.action);
      // A Remove that went on air meanwhile cannot hold the focus: it would drop to the page, where Space takes.
      (again && !again.disabled ? again : done).focus();
    }
  }

  function sceneRow(name) {
    const onAir = name === state.program;
    const rename = h(
      'button',
      { type: 'button', class: 'n-btn', dataset: { scene: name, action: 'rename' }, 'aria-label': `Rename ${name}` },
      '✏️ Rename',
    );
    // OBS would remove the scene on air and put another one there unasked.
    const remove = h(
      'button',
      {
        type: 'button',
        class: 'n-btn',
        dataset: { scene: name, action: 'remove' },
        'aria-label': `Remove ${name}`,
        disabled: onAir,
        ...(onAir && { title: onAirReason(name) }),
      },
      '🗑️ Remove',
    );
    rename.addEventListener('click', () => whileBusy(rename, () => renameScene(name)));
    remove.addEventListener('click', () => whileBusy(remove, () => removeScene(name)));
    const error = errors.get(name) ?? '';
    return h(
      'div',
      { class: 'row scene-row', dataset: { scene: name } },
      h('span', { class: 'grow scene-row-name', title: name }, name),
      onAir && h('span', { class: 'n-pill on-air' }, 'on air'),
      rename,
      remove,
      h('p', { class: 'connect-error row-error', role: 'alert', hidden: !error }, error),
    );
  }

  /** Says `text` by the row of `name` (none: clears it). */
  function sayByRow(name, text) {
    if (text) errors.set(name, text);
    else errors.delete(name);
    const row = [...list.children].find((el) => /** @type {HTMLElement} */ (el).dataset.scene === name);
    const line = row?.querySelector('.row-error');
    if (!line) return;
    line.textContent = text;
    /** @type {HTMLElement} */ (line).hidden = !text;
  }

  /** Runs a write for the scene `name`; its failure is said by that scene's row. */
  async function run(name, write) {
    sayByRow(name, '');
    try {
      await write();
    } catch (error) {
      sayByRow(name, failureText(error));
    }
  }

  async function renameScene(name) {
    const next = askNewName(`New name for the scene “${name}”`, name, { taken: state.scenes, refuse: (text) => sayByRow(name, text) });
    if (!next) return;
    await run(name, async () => {
      try {
        await studio.renameScene(name, next);
      } catch (error) {
        throw plainRenameError(error, next);
      }
    });
  }

  async function removeScene(name) {
    // Refused here: OBS would remove it and put another scene on air unasked.
    if (name === state.program) {
      sayByRow(name, onAirReason(name));
      return;
    }
    if (!confirm(`Remove the scene “${name}”? Sources that no other scene shows are removed with it.`)) return;
    await run(name, () => studio.removeScene(name));
  }

  return {
    destroy() {
      for (const remove of removers.splice(0)) remove();
      if (dialog.open) dialog.close();
      dialog.replaceChildren();
    },
  };
}
