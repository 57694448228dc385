// @ts-check
/**
 * The Titles tab: name tags, a ticker, a clock or countdown and full-screen
 * cards, each shown or hidden with one click on the title overlay page; a
 * live, scaled preview of that page; saved name tags; and the button that
 * adds the overlay's browser source to the scene being worked on.
 *
 *   const view = mountTitles(ctx, document.querySelector('#tab-titles'));
 *   ...
 *   view.destroy();
 *
 * Every message goes twice: on the browser channel, which the preview (and
 * any overlay page open in this browser) hears at once, and through OBS to
 * the overlay pages that OBS shows.
 */

import { OVERLAY_EVENT_NAMESPACE } from '../../../packages/obs-control/src/index.js';
import { getTheme } from '../../../packages/theme-kit/theme.js';
import { attempt, clear, field, h, toast, whileBusy } from '../dom.js';
import { readPresets, storePresets } from '../formats.js';
import { TITLES_SOURCE, overlayUrl } from '../titles-source.js';
import { PREVIEW_ONLY, noWebPagesNote, showsWebPages } from '../web-page-titles.js';

const OVERLAY_CHANNEL = 'nuvra-overlays';
const PAGE_WIDTH = 1920;
const PAGE_HEIGHT = 1080;
const MINUTE_MS = 60000;
const STORAGE_REFUSED = 'This browser would not save the name tags, so they last only until this page is closed.';
const PREVIEW_ONLY_ID = 'titles-preview-only';

/** A labelled text field of the view's forms. */
const textField = (label, id, attrs) => field(label, h('input', { class: 'n-input', id, ...attrs }));

/**
 * @param {string} label
 * @param {(() => unknown) | null} onclick
 * @param {Record<string, unknown> & {primary?: boolean}} [options] `primary` for the main button; the rest become attributes
 */
function button(label, onclick, { primary = false, ...attrs } = {}) {
  return h('button', { type: 'button', class: primary ? 'n-btn n-btn--primary' : 'n-btn', onclick, ...attrs }, label);
}

/**
 * Mounts the view in its tab panel.
 * @param {import('../types.js').ViewContext} ctx
 * @param {HTMLElement} root the tab panel
 * @returns {import('../types.js').View}
 */
export function mountTitles(ctx, root) {
  const { studio, state } = ctx;
  const channel = typeof BroadcastChannel === 'function' ? new BroadcastChannel(OVERLAY_CHANNEL) : null;
  let presets = readPresets();

  /** Sends one message to the preview and same-browser pages at once, then through OBS. */
  async function send(message) {
    const copy = { ...message, theme: getTheme() };
    channel?.postMessage({ ...copy, namespace: OVERLAY_EVENT_NAMESPACE });
    await studio.sendToOverlays(copy);
    return true;
  }
  // Each click goes out at once, without waiting for earlier ones to be answered.
  const sender = (message) => () => attempt(() => send(message()));

  const fields = {
    ltName: textField('Name', 'lt-name', { placeholder: 'Name', value: 'Your Name' }),
    ltTitle: textField('Title', 'lt-title', { placeholder: 'Title or role', value: 'Speaker' }),
    tkLabel: textField('Label', 'tk-label', { placeholder: 'Label', value: 'LIVE' }),
    tkText: textField('Text', 'tk-text', {
      placeholder: 'Scrolling text',
      value: 'Welcome to our live programme. Thank you for joining!',
    }),
    clkMin: textField('Countdown minutes', 'clk-min', { type: 'number', min: 1, max: 600, value: 5 }),
    cardH: textField('Heading', 'card-h', { placeholder: 'Heading', value: 'Starting soon' }),
    cardP: textField('Line', 'card-p', { placeholder: 'Line under it', value: 'We will begin in a few minutes' }),
  };
  const inputOf = (label) => label.querySelector('input');
  const value = (label) => inputOf(label).value;

  // ---- Presets ----

  const presetList = h('div', { id: 'lt-presets', class: 'btns presets' });

  function drawPresets() {
    clear(presetList);
    presets.forEach((preset, index) => {
      presetList.append(
        h(
          'span',
          { class: 'n-pill' },
          // A preset saved with an empty Name field still needs a name for screen readers.
          button(preset.name, () => usePreset(preset), { 'aria-label': preset.name ? null : 'Name tag without a name' }),
          button('✕', () => removePreset(index), { title: 'Remove', 'aria-label': `Remove ${preset.name}` }),
        ),
      );
    });
  }

  function savePreset() {
    presets = [...presets, { name: value(fields.ltName), title: value(fields.ltTitle) }];
    keepPresets();
    drawPresets();
  }

  function removePreset(index) {
    presets = presets.filter((_, at) => at !== index);
    keepPresets();
    drawPresets();
  }

  function keepPresets() {
    if (!storePresets(presets)) toast(STORAGE_REFUSED, 'error');
  }

  function usePreset({ name, title }) {
    inputOf(fields.ltName).value = name;
    inputOf(fields.ltTitle).value = title;
    return attempt(() => send({ type: 'lowerThird', action: 'show', name, title }));
  }

  // ---- Adding the titles source ----

  // The overlay page is drawn for 1920 × 1080; on any other canvas it is
  // scaled to cover the whole canvas, so no title falls off its edge. A
  // source that cannot be placed still shows where OBS put it.
  async function coverCanvas(scene, sceneItemId) {
    try {
      const { width, height } = await studio.canvasSize();
      await studio.placeItem(scene, sceneItemId, { x: 0, y: 0, width, height });
    } catch {
      // Left where OBS put it.
    }
  }

  async function addTitles() {
    const scene = state.workingScene;
    if (!scene) throw new Error('There is no scene to add titles to. Make a scene first.');
    let sceneItemId;
    if (state.inputs.has(TITLES_SOURCE)) {
      const items = state.items(scene) ?? (await studio.sceneItems(scene));
      if (items.some((item) => item.source === TITLES_SOURCE)) {
        toast(`${scene} already has titles`);
        return true;
      }
      // The same input in every scene, so all scenes share one overlay page.
      sceneItemId = await studio.reuseSource(scene, TITLES_SOURCE);
    } else {
      const settings = { url: overlayUrl(ctx.conn), width: PAGE_WIDTH, height: PAGE_HEIGHT };
      ({ sceneItemId } = await studio.addSource(scene, 'browser', TITLES_SOURCE, settings));
    }
    await coverCanvas(scene, sceneItemId);
    toast(`Titles added to ${scene}`);
    return true;
  }

  const addButton = button('+ Add titles to this scene', null, { id: 'btn-add-titles', primary: true });
  // A second click while the first still works could add the source twice.
  addButton.addEventListener('click', () => whileBusy(addButton, () => attempt(addTitles)));

  // ---- Preview ----

  const frame = h('iframe', {
    title: 'Titles preview',
    src: overlayUrl(null).replace('?', '?ws=off&'),
    tabindex: '-1',
    onload: () => applyLookToPreview(),
  });
  const previewBox = h('div', { class: 'overlay-preview' }, frame);

  function applyLookToPreview() {
    frame.contentDocument?.documentElement.setAttribute('data-theme', getTheme());
  }

  function scalePreview() {
    frame.style.transform = `scale(${previewBox.clientWidth / PAGE_WIDTH})`;
  }
  const resizeWatch = typeof ResizeObserver === 'function' ? new ResizeObserver(scalePreview) : null;
  resizeWatch?.observe(previewBox);

  // ---- Messages of the buttons ----

  const countdownTarget = () => {
    // An emptied field counts as 0 minutes: a countdown to this moment.
    const minutes = Number(value(fields.clkMin)) || 0;
    return new Date(Date.now() + minutes * MINUTE_MS).toISOString();
  };

  root.append(
    h(
      'div',
      { class: 'section-head' },
      h('p', { class: 'dim' }, 'Titles appear in every scene that has the Nuvra Titles source.'),
      h('span', { class: 'spacer' }),
      addButton,
      button('Clear all', sender(() => ({ type: 'clearAll' }))),
    ),
    previewBox,
    h('h3', { class: 'view-heading' }, 'Name tag (lower third)'),
    h(
      'div',
      { class: 'form' },
      fields.ltName,
      fields.ltTitle,
      h(
        'div',
        { class: 'btns' },
        button(
          'Show',
          sender(() => ({ type: 'lowerThird', action: 'show', name: value(fields.ltName), title: value(fields.ltTitle) })),
          { id: 'btn-lt-show', primary: true },
        ),
        button('Hide', sender(() => ({ type: 'lowerThird', action: 'hide' })), { id: 'btn-lt-hide' }),
        button('☆ Save', savePreset, { 'data-keeps': 'preset' }),
      ),
    ),
    presetList,
    h('h3', { class: 'view-heading' }, 'Scrolling ticker'),
    h(
      'div',
      { class: 'form' },
      fields.tkLabel,
      fields.tkText,
      h(
        'div',
        { class: 'btns' },
        button(
          'Show',
          sender(() => ({ type: 'ticker', action: 'show', text: value(fields.tkText), label: value(fields.tkLabel) })),
          { primary: true },
        ),
        button('Hide', sender(() => ({ type: 'ticker', action: 'hide' }))),
      ),
    ),
    h('h3', { class: 'view-heading' }, 'Clock and countdown'),
    h(
      'div',
      { class: 'form' },
      fields.clkMin,
      h(
        'div',
        { class: 'btns' },
        button(
          'Start countdown',
          sender(() => ({ type: 'clock', action: 'show', mode: 'countdown', to: countdownTarget(), label: 'Starting in' })),
          { primary: true },
        ),
        button('Show clock', sender(() => ({ type: 'clock', action: 'show', mode: 'clock' }))),
        button('Hide', sender(() => ({ type: 'clock', action: 'hide' }))),
      ),
    ),
    h('h3', { class: 'view-heading' }, 'Full-screen card'),
    h(
      'div',
      { class: 'form' },
      fields.cardH,
      fields.cardP,
      h(
        'div',
        { class: 'btns' },
        button(
          'Show',
          sender(() => ({ type: 'card', action: 'show', heading: value(fields.cardH), sub: value(fields.cardP) })),
          { primary: true },
        ),
        button('Hide', sender(() => ({ type: 'card', action: 'hide' }))),
      ),
    ),
  );
  drawPresets();
  scalePreview();

  let destroyed = false;
  /** @type {(() => void) | null} */
  let stopFollowingInputs = null;

  // Where OBS has no web page source the buttons still drive the preview,
  // so they stay; the view says once that nothing reaches the stream, and
  // the titles source can only be added where someone already made one.
  function markPreviewOnly() {
    root.prepend(noWebPagesNote(PREVIEW_ONLY, PREVIEW_ONLY_ID));
    for (const row of root.querySelectorAll('.form .btns, .section-head')) {
      for (const sender of row.querySelectorAll('button')) {
        if (sender !== addButton && !sender.dataset.keeps) sender.setAttribute('aria-describedby', PREVIEW_ONLY_ID);
      }
    }
    const followInputs = () => {
      addButton.disabled = !state.inputs.has(TITLES_SOURCE);
    };
    followInputs();
    stopFollowingInputs = state.on('inputs', followInputs);
  }
  showsWebPages(studio).then((shows) => {
    if (!shows && !destroyed) markPreviewOnly();
  });

  return {
    onTheme: applyLookToPreview,
    onTabShown(name) {
      if (name === 'titles') scalePreview();
    },
    destroy() {
      destroyed = true;
      stopFollowingInputs?.();
      channel?.close();
      resizeWatch?.disconnect();
      clear(root);
    },
  };
}
