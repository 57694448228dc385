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
import { attempt, clear, h, toast } from '../dom.js';

/** The OBS input (a browser source) that shows the overlay page. */
export const SOURCE_NAME = 'Nuvra Titles';

/** Local-storage key of the saved name tags, a JSON list of {name, title}. */
export const PRESETS_KEY = 'nuvra.titlePresets';

const OVERLAY_CHANNEL = 'nuvra-overlays';
const OVERLAY_PAGE = '../packages/overlays/index.html';
const OBS_DEFAULT_PORT = '4455';
const PAGE_WIDTH = 1920;
const PAGE_HEIGHT = 1080;
const MINUTE_MS = 60000;
const ERROR_TOAST_MS = 6000;
const STORAGE_REFUSED = 'This browser would not save the name tags, so they last only until this page is closed.';

/**
 * The address of the title overlay page for a connection. It carries OBS's
 * port and password but never a host, so the page reaches the OBS of the
 * computer that shows it. Through the companion's relay the record's port is
 * the companion's and its `path` is "/obs": the address then carries that
 * path too (after the look, so older addresses keep their order), and the
 * page inside OBS reaches OBS through the same relay as the panel. That OBS
 * runs beside the companion, so the page is then fetched from 127.0.0.1 at
 * the companion's port: the panel's own address may be a LAN address, which
 * changes with the network.
 *
 *   overlayUrl({ port: 8088, path: '/obs', password: 'pw' }, { base: 'http://192.168.1.20:8088/panel/' })
 *   // "http://127.0.0.1:8088/packages/overlays/index.html?port=8088&password=pw&theme=standard&path=%2Fobs"
 *
 * @param {{port?: string|number, path?: string, password?: string, demo?: boolean}|null} [conn]
 * @param {{theme?: string, base?: string}} [options] default: the current look and page address
 * @returns {string} for the demo, or without a record, an address with only the look
 */
export function overlayUrl(conn, { theme = getTheme(), base = globalThis.location?.href } = {}) {
  const real = Boolean(conn) && !conn.demo;
  const relayed = real && Boolean(conn.path) && Boolean(conn.port);
  const url = new URL(OVERLAY_PAGE, relayed ? `http://127.0.0.1:${conn.port}/panel/` : base);
  if (real) {
    url.searchParams.set('port', String(conn.port || OBS_DEFAULT_PORT));
    if (conn.password) url.searchParams.set('password', conn.password);
  }
  url.searchParams.set('theme', theme);
  if (real && conn.path) url.searchParams.set('path', conn.path);
  return url.href;
}

const isRecord = (value) => typeof value === 'object' && value !== null && !Array.isArray(value);
const asText = (value) => (value === undefined || value === null ? '' : String(value));

/**
 * The saved name tags from their stored text. Text that is absent, not JSON
 * or not a list gives an empty list; entries that are not records are
 * dropped; names and titles are made text. The phone remote reads the same
 * key by the same rule.
 * @param {string|null|undefined} stored
 * @returns {{name: string, title: string}[]}
 */
export function parsePresets(stored) {
  let list;
  try {
    list = JSON.parse(stored ?? '[]');
  } catch {
    return [];
  }
  if (!Array.isArray(list)) return [];
  return list.filter(isRecord).map((entry) => ({ name: asText(entry.name), title: asText(entry.title) }));
}

// Private browsing and locked-down browsers may refuse storage outright (the
// getter throws) or refuse single calls.
function readStoredPresets() {
  try {
    return parsePresets(globalThis.localStorage?.getItem(PRESETS_KEY));
  } catch {
    return [];
  }
}

/** Writes the whole list; reports a refusal instead of throwing. */
function storePresets(presets) {
  try {
    globalThis.localStorage.setItem(PRESETS_KEY, JSON.stringify(presets));
  } catch {
    toast(STORAGE_REFUSED, 'error', ERROR_TOAST_MS);
  }
}

/** A labelled text field of the view's forms. */
function field(label, id, attrs) {
  return h('label', { for: id }, label, h('input', { class: 'n-input', id, ...attrs }));
}

function button(label, onclick, { primary = false, ...attrs } = {}) {
  return h('button', { type: 'button', class: primary ? 'n-btn n-btn--primary' : 'n-btn', onclick, ...attrs }, label);
}

/**
 * Mounts the view in its tab panel.
 * @param {{studio: import('../../../packages/obs-control/src/studio.js').ObsStudio, conn: object|null}} ctx
 * @param {HTMLElement} root the tab panel
 * @returns {{onTheme: () => void, onTabShown: (name: string) => void, destroy: () => void}}
 */
export function mountTitles(ctx, root) {
  const { studio } = ctx;
  const channel = typeof BroadcastChannel === 'function' ? new BroadcastChannel(OVERLAY_CHANNEL) : null;
  let presets = readStoredPresets();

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
    ltName: field('Name', 'lt-name', { placeholder: 'Name', value: 'Your Name' }),
    ltTitle: field('Title', 'lt-title', { placeholder: 'Title or role', value: 'Speaker' }),
    tkLabel: field('Label', 'tk-label', { placeholder: 'Label', value: 'LIVE' }),
    tkText: field('Text', 'tk-text', {
      placeholder: 'Scrolling text',
      value: 'Welcome to our live programme. Thank you for joining!',
    }),
    clkMin: field('Countdown minutes', 'clk-min', { type: 'number', min: 1, max: 600, value: 5 }),
    cardH: field('Heading', 'card-h', { placeholder: 'Heading', value: 'Starting soon' }),
    cardP: field('Line', 'card-p', { placeholder: 'Line under it', value: 'We will begin in a few minutes' }),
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
    storePresets(presets);
    drawPresets();
  }

  function removePreset(index) {
    presets = presets.filter((_, at) => at !== index);
    storePresets(presets);
    drawPresets();
  }

  function usePreset({ name, title }) {
    inputOf(fields.ltName).value = name;
    inputOf(fields.ltTitle).value = title;
    return attempt(() => send({ type: 'lowerThird', action: 'show', name, title }));
  }

  // ---- Adding the titles source ----

  /** Where the source goes: the preview scene in studio mode, else the program scene. */
  async function targetScene() {
    const { program, preview } = await studio.scenes();
    const studioMode = await studio.studioMode();
    return studioMode && preview ? preview : program;
  }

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
    const scene = await targetScene();
    const inputs = await studio.inputs();
    let sceneItemId;
    if (inputs.some((input) => input.name === SOURCE_NAME)) {
      const items = await studio.sceneItems(scene);
      if (items.some((item) => item.source === SOURCE_NAME)) {
        toast(`${scene} already has titles`);
        return true;
      }
      // The same input in every scene, so all scenes share one overlay page.
      sceneItemId = await studio.reuseSource(scene, SOURCE_NAME);
    } else {
      const settings = { url: overlayUrl(ctx.conn), width: PAGE_WIDTH, height: PAGE_HEIGHT };
      ({ sceneItemId } = await studio.addSource(scene, 'browser', SOURCE_NAME, settings));
    }
    await coverCanvas(scene, sceneItemId);
    toast(`Titles added to ${scene}`);
    return true;
  }

  const addButton = button('+ Add titles to this scene', null, { id: 'btn-add-titles', primary: true });
  // A second click while the first still works could add the source twice.
  addButton.addEventListener('click', async () => {
    addButton.disabled = true;
    await attempt(addTitles);
    addButton.disabled = false;
  });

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
        button('☆ Save', savePreset),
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

  return {
    onTheme: applyLookToPreview,
    onTabShown(name) {
      if (name === 'titles') scalePreview();
    },
    destroy() {
      channel?.close();
      resizeWatch?.disconnect();
      clear(root);
    },
  };
}
