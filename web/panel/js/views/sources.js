// @ts-check
/**
 * The Sources tab: what is in the scene being worked on (the preview scene
 * in studio mode, else the one on air), one click to show or hide each item,
 * a form that adds a source by role, and the device choice for cameras,
 * microphones, sound, screens and windows.
 *
 *   const view = mountSources(ctx, document.querySelector('#tab-sources'));
 *   view.destroy();
 *
 * The list comes from the studio state, which holds every scene's items.
 */

import { pickInputKind, roleOfKind } from '../../../packages/obs-control/src/index.js';
import { attempt, clear, h, latestWins, replaceKeepingFocus, whileBusy } from '../dom.js';
import { t } from '../../../packages/theme-kit/theme.js';
import { mountSourceActions } from './source-actions.js';
import { confirmCaseTwin } from '../names.js';

/** The roles offered, in menu order. The default name is the text after the emoji. */
const ROLES = [
  ['camera', '📷 Camera'],
  ['screen', '🖥️ Whole screen'],
  ['window', '🪟 One window'],
  ['microphone', '🎙️ Microphone'],
  ['desktopAudio', '🔊 Computer sound'],
  ['media', '🎞️ Video or audio file'],
  ['browser', '🌐 Web page'],
  ['image', '🖼️ Picture'],
  ['color', '🎨 Colour background'],
  ['text', '🔤 Text'],
].map(([role, label]) => ({ role, label, defaultName: label.slice(label.indexOf(' ') + 1) }));

/**
 * What a row calls its item: the role's own name for the kinds a role
 * lists; OBS's kind for the rest, which only OBS names; "group" or
 * "scene" for items that are no input.
 */
function kindName(item) {
  if (!item.kind) return item.isGroup ? 'group' : 'scene';
  const role = roleOfKind(item.kind);
  return ROLES.find((entry) => entry.role === role)?.defaultName ?? item.kind;
}

const ON_THE_OBS_COMPUTER = 'Full path to the file on the OBS computer';

/** The setting that the "Address / file" field fills, by role; other roles hide the field. */
const EXTRA_SETTING = {
  browser: { key: 'url', placeholder: 'https://…' },
  media: { key: 'local_file', placeholder: ON_THE_OBS_COMPUTER },
  image: { key: 'file', placeholder: ON_THE_OBS_COMPUTER },
  text: { key: 'text', placeholder: 'Words to show' },
};

/**
 * The input setting, and list property of the same name, that picks the
 * device of each OBS input kind. Kinds match exactly, version suffix
 * included; kinds not listed have no device choice.
 */
export const DEVICE_PROPERTY = Object.freeze({
  dshow_input: 'video_device_id',
  'macos-avcapture': 'device',
  av_capture_input: 'device',
  av_capture_input_v2: 'device',
  v4l2_input: 'device_id',
  wasapi_input_capture: 'device_id',
  wasapi_output_capture: 'device_id',
  coreaudio_input_capture: 'device_id',
  coreaudio_output_capture: 'device_id',
  pulse_input_capture: 'device_id',
  pulse_output_capture: 'device_id',
  monitor_capture: 'monitor_id',
  window_capture: 'window',
});

const EMPTY_SCENE = 'This scene is empty. Add a camera, screen or microphone below.';

/**
 * Mounts the Sources view into its tab panel.
 * @param {import('../types.js').ViewContext} ctx
 * @param {HTMLElement} root
 * @returns {import('../types.js').View}
 */
export function mountSources(ctx, root) {
  const { studio, state } = ctx;
  /** @type {string | null | undefined} the scene shown, new sources go there; undefined before the first */
  let scene;
  // Only the newest device choice may draw: an older answer that arrives
  // late would otherwise show a source already left.
  const deviceTurns = latestWins();
  let destroyed = false;

  const sceneName = h('strong', null, '—');
  const list = h('div', { id: 'source-list', class: 'rows' });
  const roleMenu = h(
    'select',
    { id: 'add-role', class: 'n-select', onchange: showExtraField },
    ROLES.map(({ role, label }) => h('option', { value: role }, label)),
  );
  const nameField = h('input', { id: 'add-name', class: 'n-input', type: 'text', placeholder: 'e.g. Main camera', autocomplete: 'off' });
  const extraField = h('input', { id: 'add-extra', class: 'n-input', type: 'text', autocomplete: 'off' });
  const extraLabel = h('label', null, 'Address / file', extraField);
  // A submit button, so Enter in the Name field adds too.
  const addButton = h('button', { id: 'btn-add-source', class: 'n-btn n-btn--primary', type: 'submit' }, 'Add');
  const deviceBox = h('div', { id: 'device-box', class: 'rows' });
  const arrange = mountSourceActions(ctx, { redraw: renderItems });

  root.append(
    h(
      'div',
      { class: 'section-head' },
      h('span', null, 'Scene: ', sceneName),
      h('span', { class: 'dim' }, '(the scene in Preview, or on air when studio mode is off)'),
    ),
    list,
    arrange.box,
    h('div', { class: 'section-head section-gap' }, h('h3', { 'data-t': 'addSource' }, t('addSource'))),
    h(
      'form',
      { class: 'form', onsubmit: (event) => (event.preventDefault(), add()) },
      h('label', null, 'What', roleMenu),
      h('label', null, 'Name', nameField),
      extraLabel,
      addButton,
    ),
    deviceBox,
  );
  showExtraField();
  studio.inputKinds().then(markMissingRoles, () => {});

  const removers = [
    state.on('scenes', followWorkingScene),
    state.on('items', (sceneName) => {
      if (sceneName === scene) renderItems();
    }),
  ];

  // A role this OBS has no source type for is shown but cannot be picked,
  // so nobody fills in the form only to be told so. An OBS that lists no
  // source types at all tells nothing about any role.
  function markMissingRoles(kinds) {
    if (destroyed || kinds.length === 0) return;
    for (const option of roleMenu.options) {
      if (pickInputKind(option.value, kinds) !== null) continue;
      option.disabled = true;
      option.textContent += ' (not in this OBS)';
    }
    const firstOffered = [...roleMenu.options].findIndex((option) => !option.disabled);
    if (roleMenu.selectedOptions[0]?.disabled && firstOffered >= 0) roleMenu.selectedIndex = firstOffered;
    showExtraField();
  }

  function showExtraField() {
    const extra = EXTRA_SETTING[roleMenu.value];
    extraLabel.hidden = !extra;
    extraField.placeholder = extra?.placeholder ?? '';
  }

  /** Shows the scene being worked on. */
  function followWorkingScene() {
    const working = state.workingScene;
    if (working === scene) return;
    scene = working;
    sceneName.textContent = working ?? '—';
    renderItems();
  }

  function renderItems() {
    const items = scene ? state.items(scene) : [];
    // Not read yet: the list stays as it is until the items arrive.
    if (!items) return;
    if (items.length === 0) list.replaceChildren(h('p', { class: 'dim' }, EMPTY_SCENE));
    else replaceKeepingFocus(list, ...items.map((item) => itemRow(/** @type {string} */ (scene), item)));
    arrange.follow();
  }

  // The row keeps its own scene, so a click never sends this scene's item id to another scene.
  function itemRow(rowScene, item) {
    const visibility = h(
      'button',
      {
        type: 'button',
        class: item.visible ? 'n-btn' : 'n-btn muted',
        title: item.visible ? 'Hide' : 'Show',
        'aria-label': `${item.source} visible`,
        'aria-pressed': String(item.visible),
        dataset: { key: `visible ${item.id}` },
        onclick: () => whileBusy(visibility, () => setVisible(rowScene, item)),
      },
      item.visible ? '👁️' : '🚫',
    );
    return h(
      'div',
      { class: 'row', dataset: { source: item.source } },
      visibility,
      h('span', { class: 'grow' }, item.source),
      item.locked && h('span', { title: 'Locked', 'aria-label': 'locked' }, '🔒'),
      // OBS's own kind stays at hand for whoever looks for it in OBS.
      h('span', { class: 'dim', title: item.kind ?? null }, kindName(item)),
      h(
        'button',
        {
          type: 'button',
          class: 'n-btn',
          title: 'Choose device',
          'aria-label': `Choose device for ${item.source}`,
          dataset: { key: `device ${item.id}` },
          onclick: () => chooseDevice(item.source, item.kind),
        },
        '⚙️',
      ),
      arrange.opener(rowScene, item),
    );
  }

  // The row is drawn again when OBS reports the change.
  function setVisible(rowScene, item) {
    return attempt(async () => (await studio.setItemVisible(rowScene, item.id, !item.visible), true));
  }

  async function add() {
    if (addButton.disabled) return;
    const { role, defaultName } = ROLES.find((entry) => entry.role === roleMenu.value);
    const name = nameField.value.trim() || defaultName;
    if (!confirmCaseTwin(name, [...state.scenes, ...state.inputs.keys()])) return;
    const extra = extraField.value.trim();
    /** @type {Record<string, unknown>} */
    const settings = {};
    // A hidden field may still hold an earlier role's text: only the roles that show it use it.
    if (EXTRA_SETTING[role] && extra) settings[EXTRA_SETTING[role].key] = extra;
    const target = scene;
    const added = await whileBusy(addButton, () =>
      attempt(() => {
        if (!target) throw new Error('There is no scene to add to. Make a scene first.');
        return studio.addSource(target, role, name, settings);
      }, `${name} added to ${target}`),
    );
    if (!added || destroyed) return;
    // OBS draws text at a large size by default: a long line would run off the canvas.
    if (role === 'text') await studio.fitIfLarger(/** @type {string} */ (target), added.sceneItemId).catch(() => false);
    nameField.value = '';
    extraField.value = '';
    await chooseDevice(name, added.inputKind);
  }

  /** Offers the devices OBS lists for a source; no row when its kind has none or the list is empty. */
  async function chooseDevice(source, kind) {
    const mine = deviceTurns.next();
    clear(deviceBox);
    const property = kind && Object.hasOwn(DEVICE_PROPERTY, kind) ? DEVICE_PROPERTY[kind] : null;
    if (!property) return;
    let items;
    try {
      items = await studio.propertyItems(source, property);
    } catch {
      return;
    }
    if (items.length === 0) return;
    let current;
    try {
      current = (await studio.inputSettings(source)).inputSettings?.[property];
    } catch {
      current = undefined;
    }
    if (destroyed || !deviceTurns.current(mine)) return;
    deviceBox.replaceChildren(deviceRow(source, property, items, current));
  }

  function deviceRow(source, property, items, current) {
    const select = h(
      'select',
      { id: 'sel-device', class: 'n-select grow' },
      items.map((item) =>
        h(
          'option',
          { value: String(item.value), selected: item.value === current, disabled: !item.enabled },
          item.name || String(item.value),
        ),
      ),
    );
    const use = h(
      'button',
      {
        type: 'button',
        class: 'n-btn n-btn--primary',
        // The list's own values go back, not the option's text form: some devices are numbers.
        onclick: () =>
          whileBusy(use, () =>
            attempt(async () => {
              // Every device may be marked unavailable, leaving nothing chosen.
              if (select.selectedIndex < 0) throw new Error('Choose a device first.');
              await studio.setInputSettings(source, { [property]: items[select.selectedIndex].value });
              clear(deviceBox);
              return true;
            }, 'Device set'),
          ),
      },
      'Use',
    );
    return h(
      'div',
      { class: 'row device-row' },
      h('label', { for: 'sel-device', class: 'device-label' }, 'Device for ', source),
      select,
      use,
      h('button', { type: 'button', class: 'n-btn', 'aria-label': 'Close the device choice', onclick: () => clear(deviceBox) }, '✕'),
    );
  }

  function destroy() {
    destroyed = true;
    arrange.destroy();
    for (const remove of removers) remove();
    clear(root);
  }

  followWorkingScene();
  return { destroy };
}
