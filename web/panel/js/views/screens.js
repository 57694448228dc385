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

import { attempt, clear, h } from '../dom.js';

/** A negative monitor index asks OBS for a projector window. */
const NEW_WINDOW = { index: -1, name: 'New window' };

const MIXES = [
  ['program', 'Program'],
  ['preview', 'Preview'],
  ['multiview', 'Multiview'],
];

/**
 * Mounts the Screens view into its tab panel.
 * @param {{studio: import('../../../packages/obs-control/src/studio.js').ObsStudio}} ctx
 * @param {HTMLElement} root
 * @returns {{refresh: () => Promise<void>, onTabShown: (name: string) => void, destroy: () => void}}
 */
export function mountScreens(ctx, root) {
  const { studio } = ctx;
  let generation = 0;
  let destroyed = false;

  const list = h('div', { id: 'screen-list', class: 'rows' });
  root.append(
    h('p', { class: 'dim' }, 'Send a picture to any screen connected to the OBS computer. Press Esc on that screen to close it.'),
    list,
  );

  async function refresh() {
    const mine = ++generation;
    const [monitors, { scenes }] = await Promise.all([studio.monitors(), studio.scenes()]);
    // Two quick tab openings: only the newest answer draws.
    if (destroyed || mine !== generation) return;
    list.replaceChildren(...[NEW_WINDOW, ...monitors].map((target) => targetRow(target, scenes)));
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
      return whileBusy(showScene, () => studio.openSourceProjector(scene, target.index), `${scene} sent to screen`);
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
            whileBusy(button, () => studio.openProjector(kind, target.index), `${label} sent to screen`),
          );
          return button;
        }),
      ),
      h('span', { class: 'btns' }, sceneMenu, showScene),
    );
  }

  // One projector per click: the button waits for OBS's answer.
  async function whileBusy(button, open, okMessage) {
    button.disabled = true;
    try {
      return await attempt(async () => (await open()) ?? true, okMessage);
    } finally {
      button.disabled = false;
    }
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
