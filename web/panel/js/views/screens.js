// @ts-check
/**
 * The Output Screens tab: sends the Program, the Preview, the Multiview or
 * one scene full screen to any display of the OBS computer, or into a new
 * window. OBS does the showing through its projectors; this view only lists
 * the displays and asks for projectors on them.
 *
 *   const view = mountScreens(ctx, document.querySelector('#tab-screens'));
 *   await view.refresh();
 *   view.onTabShown('screens');   // lists the displays again
 */

import { attempt, clear, h, latestWins, whileBusy } from '../dom.js';

/** A negative monitor index asks OBS for a projector window. */
const NEW_WINDOW = { index: -1, name: 'New window' };

const MIXES = [
  ['program', 'Program'],
  ['preview', 'Preview'],
  ['multiview', 'Multiview'],
];

/**
 * Mounts the Screens view into its tab panel.
 * @param {import('../types.js').ViewContext} ctx
 * @param {HTMLElement} root
 * @returns {import('../types.js').View}
 */
export function mountScreens(ctx, root) {
  const { studio, state } = ctx;
  const turns = latestWins();
  let destroyed = false;

  const list = h('div', { id: 'screen-list', class: 'rows' });
  root.append(
    h('p', { class: 'dim' }, 'Send a picture to any screen connected to the OBS computer. Press Esc on that screen to close it.'),
    list,
  );

  async function refresh() {
    const mine = turns.next();
    const monitors = await studio.monitors();
    // Two quick tab openings: only the newest answer draws.
    if (destroyed || !turns.current(mine)) return;
    list.replaceChildren(...[NEW_WINDOW, ...monitors].map((target) => targetRow(target, state.scenes)));
  }

  function targetRow(target, scenes) {
    const isWindow = target.index < 0;
    const title = isWindow ? '🪟 New window' : `🖥️ ${target.name}`;
    const sceneMenu = h(
      'select',
      { class: 'n-select', 'aria-label': `Scene for ${isWindow ? 'a new window' : target.name}` },
      scenes.map((scene, position) => h('option', { value: scene, selected: position === 0 }, scene)),
    );
    const showScene = h('button', { type: 'button', class: 'n-btn', disabled: scenes.length === 0 }, 'Show scene');
    showScene.addEventListener('click', () => {
      const scene = sceneMenu.value;
      return openWith(showScene, () => studio.openSourceProjector(scene, target.index), `${scene} sent to screen`);
    });
    return h(
      'div',
      { class: 'row screen-row', role: 'group', 'aria-label': isWindow ? 'New window' : target.name, dataset: { monitor: String(target.index) } },
      h('span', { class: 'grow' }, title, !isWindow && [' ', h('span', { class: 'dim' }, `${target.width}×${target.height}`)]),
      h(
        'span',
        { class: 'btns' },
        MIXES.map(([kind, label]) => {
          const button = h('button', { type: 'button', class: 'n-btn' }, label);
          button.addEventListener('click', () =>
            openWith(button, () => studio.openProjector(kind, target.index), `${label} sent to screen`),
          );
          return button;
        }),
      ),
      h('span', { class: 'btns' }, sceneMenu, showScene),
    );
  }

  // One projector per click: the button waits for OBS's answer.
  function openWith(button, open, okMessage) {
    return whileBusy(button, () => attempt(async () => (await open()) ?? true, okMessage));
  }

  function onTabShown(name) {
    if (name === 'screens') refresh().catch(() => {});
  }

  function destroy() {
    destroyed = true;
    clear(root);
  }

  return { refresh, onTabShown, destroy };
}
