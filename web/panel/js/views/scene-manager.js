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
  // Refusals are said inside the dialog: a notice on the page would lie under its backdrop.
  const message = h('p', { id: 'scenes-error', class: 'connect-error', role: 'alert' });
  dialog.replaceChildren(
    h('h2', { id: 'dlg-scenes-title' }, 'Manage scenes'),
    list,
    message,
    h('p', { class: 'dim' }, 'The scene on air cannot be removed. To change the order of scenes, drag them in OBS’s own Scenes list: OBS 29 takes no order from other programs.'),
    h('div', { class: 'btns dialog-end' }, done),
  );
  dialog.setAttribute('aria-labelledby', 'dlg-scenes-title');

  const onOpen = () => {
    message.textContent = '';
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
      (again ?? done).focus();
    }
  }

  function sceneRow(name) {
    const onAir = name === state.program;
    const rename = h(
      'button',
      { type: 'button', class: 'n-btn', dataset: { scene: name, action: 'rename' }, 'aria-label': `Rename ${name}` },
      '✏️ Rename',
    );
    const remove = h(
      'button',
      { type: 'button', class: 'n-btn', dataset: { scene: name, action: 'remove' }, 'aria-label': `Remove ${name}` },
      '🗑️ Remove',
    );
    rename.addEventListener('click', () => whileBusy(rename, () => renameScene(name)));
    remove.addEventListener('click', () => whileBusy(remove, () => removeScene(name)));
    return h(
      'div',
      { class: 'row', dataset: { scene: name } },
      h('span', { class: 'grow', title: name }, name),
      onAir && h('span', { class: 'n-pill on-air' }, 'on air'),
      rename,
      remove,
    );
  }

  /** Runs a write; its failure is said in the dialog's message line. */
  async function run(write) {
    message.textContent = '';
    try {
      await write();
    } catch (error) {
      message.textContent = failureText(error);
    }
  }

  async function renameScene(name) {
    const next = askNewName(`New name for the scene “${name}”`, name);
    if (!next) return;
    await run(async () => {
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
      message.textContent = `“${name}” is on air. Put another scene on air first, then remove it.`;
      return;
    }
    if (!confirm(`Remove the scene “${name}”? Sources that no other scene shows are removed with it.`)) return;
    await run(() => studio.removeScene(name));
  }

  return {
    destroy() {
      for (const remove of removers.splice(0)) remove();
      if (dialog.open) dialog.close();
      dialog.replaceChildren();
    },
  };
}
