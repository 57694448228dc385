/**
 * The scene switcher: the Preview and Program monitors, CUT, AUTO, the
 * T-bar, the transition and its duration, the studio-mode box, the grid of
 * scene tiles with rotating thumbnails, "Set up my studio", "+ Scene" and
 * the keyboard shortcuts. It drives the page's fixed elements and owns none;
 * the outputs bar and the stats line belong to the same view object.
 *
 *   const view = mountSwitcher(ctx);
 *   await view.refresh();
 *   view.state.program;        // "Starting Soon"
 *   view.destroy();
 */

import { $, $$, attempt, clear, h, toast } from '../dom.js';
import { everyIdle } from '../polling.js';
import { t } from '../../../packages/theme-kit/theme.js';
import { mountOutputs } from './outputs.js';
import { SOURCE_NAME as TITLES_SOURCE, overlayUrl } from './titles.js';

const MONITORS_EVERY_MS = 700;
const TILE_EVERY_MS = 400;
const MONITOR_SHOT = { width: 640, quality: 70 };
const TILE_SHOT = { width: 240, quality: 50 };
const KEYED_TILES = 9;
// A T-bar let go this close to the end finishes the transition: a slider
// rarely lands exactly on 100 under a finger or a mouse.
const TBAR_FINISH = 0.99;
const ERROR_TOAST_MS = 6000;

const SCENE_EVENTS = ['SceneListChanged', 'SceneCreated', 'SceneRemoved', 'SceneNameChanged'];
const TRANSITION_EVENTS = [
  'CurrentSceneTransitionChanged',
  'CurrentSceneTransitionDurationChanged',
  'SceneTransitionCreated',
  'SceneTransitionRemoved',
];

/**
 * Mounts the switcher, the outputs bar and the stats line on the page's
 * fixed elements and starts their timers.
 * @param {{studio: import('../../../packages/obs-control/src/studio.js').ObsStudio,
 *   client: import('../../../packages/obs-control/src/client.js').ObsClient,
 *   conn: object, selectTab: (name: string) => void}} ctx
 * @returns {{refresh: () => Promise<void>, onTheme: () => void, destroy: () => void, state: object}}
 */
export function mountSwitcher(ctx) {
  const { studio, client } = ctx;
  const state = { scenes: [], program: '', preview: null, studioMode: false, outputs: {}, thumbs: {} };
  const els = {
    scenes: $('#scenes'),
    programName: $('#program-name'),
    previewName: $('#preview-name'),
    previewEmpty: $('#preview-empty'),
    imgPreview: $('#img-preview'),
    imgProgram: $('#img-program'),
    studioBox: $('#chk-studio'),
    cut: $('#btn-cut'),
    auto: $('#btn-auto'),
    tbar: $('#tbar'),
    transition: $('#sel-transition'),
    duration: $('#inp-duration'),
    setup: $('#btn-setup'),
    newScene: $('#btn-new-scene'),
  };
  const removers = [];
  let destroyed = false;
  let tileCounter = 0;
  let currentDuration = null;
  let cutting = null;

  const outputs = mountOutputs(ctx, state);

  // ---- Loading and rendering ----

  async function loadScenes() {
    const [list, studioMode] = await Promise.all([studio.scenes(), studio.studioMode()]);
    if (destroyed) return;
    Object.assign(state, { scenes: list.scenes, program: list.program, preview: list.preview, studioMode });
    renderScenes();
  }

  function renderScenes() {
    renderTiles();
    els.programName.textContent = state.program ?? '';
    els.previewName.textContent = state.studioMode ? (state.preview ?? '') : '';
    els.previewEmpty.hidden = state.studioMode;
    els.imgPreview.hidden = !state.studioMode;
    // A picture left from an earlier studio-mode spell must not flash up next time.
    if (!state.studioMode) els.imgPreview.removeAttribute('src');
    els.studioBox.checked = state.studioMode;
    els.auto.disabled = !state.studioMode;
    els.tbar.disabled = !state.studioMode;
    els.cut.disabled = !state.studioMode || cutting !== null;
  }

  // A change of program or preview keeps the tiles and only re-marks them:
  // the tile under the pointer between the two clicks of a double-click, or
  // the one a keyboard user is on, stays the same element.
  function renderTiles() {
    const tiles = [...els.scenes.children];
    const same = tiles.length === state.scenes.length && tiles.every((tile, i) => tile.dataset.scene === state.scenes[i]);
    if (same) {
      tiles.forEach((tile) => markTile(tile, tile.dataset.scene));
      return;
    }
    const focused = els.scenes.contains(document.activeElement) ? document.activeElement.dataset.scene : undefined;
    clear(els.scenes).append(...state.scenes.map((name, index) => sceneTile(name, index)));
    if (focused !== undefined) $(`.scene-tile[data-scene="${CSS.escape(focused)}"]`, els.scenes)?.focus();
  }

  function sceneTile(name, index) {
    const thumb = h('div', { class: 'thumb' });
    if (state.thumbs[name]) thumb.style.backgroundImage = cssUrl(state.thumbs[name]);
    const tile = h(
      'button',
      { type: 'button', title: name, dataset: { scene: name }, onclick: () => pickScene(name), ondblclick: () => takeScene(name) },
      thumb,
      h('span', { class: 'name' }, index < KEYED_TILES && h('span', { class: 'key' }, index + 1), name),
    );
    markTile(tile, name);
    return tile;
  }

  /** Classes and badge of a tile for the scene on air and the one in preview. */
  function markTile(tile, name) {
    const onAir = name === state.program;
    const next = state.studioMode && name === state.preview;
    tile.className = ['n-btn', 'scene-tile', onAir && 'is-program', next && 'is-preview'].filter(Boolean).join(' ');
    $('.badge', tile)?.remove();
    if (onAir || next) $('.thumb', tile).after(h('span', { class: 'badge' }, t(onAir ? 'live' : 'preview')));
  }

  async function loadTransitions() {
    const { current, duration, list } = await studio.transitions();
    if (destroyed) return;
    clear(els.transition).append(
      ...list.map(({ name }) => h('option', { value: name, selected: name === current }, name)),
    );
    currentDuration = duration;
    showDuration();
  }

  function showDuration() {
    const fixed = currentDuration === null || currentDuration === undefined;
    els.duration.value = fixed ? '' : String(currentDuration);
    els.duration.disabled = fixed;
  }

  // Screenshots are the expensive request: none while nobody can see them.
  async function refreshMonitors() {
    if (document.hidden) return;
    const program = state.program;
    if (program) await showShot(els.imgProgram, program);
    if (state.studioMode && state.preview) await showShot(els.imgPreview, state.preview);
  }

  async function showShot(img, scene) {
    try {
      const src = await studio.thumbnail(scene, MONITOR_SHOT.width, MONITOR_SHOT.quality);
      if (!destroyed) img.src = src;
    } catch {
      // The scene may be switching or gone; the next round tries again.
    }
  }

  // Events and the 700 ms timer both ask for the monitors; one round at a
  // time, and a request during a round runs once more after it, so a scene
  // change is never shown late by a full period.
  let monitorsRunning = null;
  let monitorsAgain = false;
  function monitorsSoon() {
    if (monitorsRunning) {
      monitorsAgain = true;
      return monitorsRunning;
    }
    monitorsRunning = (async () => {
      do {
        monitorsAgain = false;
        await refreshMonitors();
      } while (monitorsAgain && !destroyed);
      monitorsRunning = null;
    })();
    return monitorsRunning;
  }

  async function refreshOneTile() {
    if (document.hidden || state.scenes.length === 0) return;
    const name = state.scenes[tileCounter % state.scenes.length];
    tileCounter += 1;
    try {
      const src = await studio.thumbnail(name, TILE_SHOT.width, TILE_SHOT.quality);
      if (destroyed) return;
      state.thumbs[name] = src;
      const thumb = $(`.scene-tile[data-scene="${CSS.escape(name)}"] .thumb`, els.scenes);
      if (thumb) thumb.style.backgroundImage = cssUrl(src);
    } catch {
      // A scene removed a moment ago; the rotation moves on.
    }
  }

  async function refresh() {
    await Promise.all([loadScenes(), loadTransitions(), outputs.loadOutputs(), outputs.loadStats()]);
    monitorsSoon();
  }

  // ---- Actions ----

  function pickScene(name) {
    return attempt(() => (state.studioMode ? studio.setPreview(name) : studio.setProgram(name)));
  }

  async function takeScene(name) {
    if (!state.studioMode) return;
    await attempt(async () => {
      await studio.setPreview(name);
      await studio.transition();
    });
  }

  const transition = () => attempt(() => studio.transition());

  // A cut switches to Cut and back; a second one started meanwhile would
  // remember Cut as the transition to put back.
  function cut() {
    if (cutting) return cutting;
    els.cut.disabled = true;
    cutting = attempt(() => studio.cut()).finally(() => {
      cutting = null;
      if (!destroyed) els.cut.disabled = !state.studioMode;
    });
    return cutting;
  }

  async function chooseTransition() {
    await attempt(() => studio.setTransition(els.transition.value));
    await loadTransitions().catch(() => {});
  }

  function changeDuration() {
    const text = els.duration.value.trim();
    const ms = Number(text);
    if (text === '' || !Number.isFinite(ms)) {
      showDuration();
      return;
    }
    attempt(() => studio.setTransitionDuration(ms));
  }

  // While the bar is dragged, one move is sent at a time and only the latest
  // position waits; a refusal (OBS refuses while Cut is current) is shown once
  // per drag instead of once per pixel.
  let tbarSending = false;
  let tbarPending = null;
  let tbarRefused = false;
  async function moveTBar() {
    tbarPending = Number(els.tbar.value) / 100;
    if (tbarSending || tbarRefused) return;
    tbarSending = true;
    while (tbarPending !== null && !tbarRefused) {
      const position = tbarPending;
      tbarPending = null;
      tbarRefused = (await attempt(async () => (await studio.setTBar(position, false), true))) === undefined;
    }
    tbarSending = false;
  }

  async function releaseTBar() {
    tbarPending = null;
    let position = Number(els.tbar.value) / 100;
    if (position >= TBAR_FINISH) position = 1;
    await attempt(() => studio.setTBar(position, true));
    tbarRefused = false;
    if (!destroyed) els.tbar.value = '0';
  }

  async function switchStudioMode() {
    const on = els.studioBox.checked;
    const done = await attempt(async () => (await studio.setStudioMode(on), true));
    // OBS said no: the box goes back to what OBS has.
    if (done === undefined && !destroyed) els.studioBox.checked = state.studioMode;
  }

  async function setUpStudio() {
    const question =
      'Add ready-made scenes (Starting Soon, Camera, Screen + Camera, Interview, Be Right Back, Ending)? Your existing scenes stay as they are.';
    if (!confirm(question)) return;
    els.setup.disabled = true;
    try {
      const report = await attempt(() => studio.setupStarterStudio({ overlayUrl: overlayUrl(ctx.conn) }));
      if (!report || destroyed) return;
      const count = report.created.filter((entry) => entry.startsWith('scene ')).length;
      if (count > 0) toast(`Added ${count} scenes. Pick your camera and microphone in Sources ⚙️.`);
      else toast('Your studio already has these scenes.');
      if (report.skipped.includes(TITLES_SOURCE)) {
        toast('This OBS has no web page source, so titles were left out.', 'error', ERROR_TOAST_MS);
      }
      await loadScenes().catch(() => {});
    } finally {
      els.setup.disabled = false;
    }
  }

  async function newScene() {
    const answer = prompt('Name for the new scene');
    const name = answer?.trim();
    if (name) await attempt(() => studio.createScene(name));
  }

  // ---- Keyboard ----

  function onKey(event) {
    if (ignoresShortcuts(event)) return;
    const key = event.key;
    if (key >= '1' && key <= '9' && key.length === 1) {
      const name = state.scenes[Number(key) - 1];
      if (name === undefined) return;
      event.preventDefault();
      pickScene(name);
    } else if (key === ' ' || key === 'Enter') {
      if (!state.studioMode) return;
      // Also keeps a focused tile or button from being clicked by the same key.
      event.preventDefault();
      transition();
    } else if (key === 'c' || key === 'C') {
      if (state.studioMode) cut();
    }
  }

  // ---- Wiring ----

  function listen(target, type, handler) {
    target.addEventListener(type, handler);
    removers.push(() => target.removeEventListener(type, handler));
  }

  function onObs(name, handler) {
    removers.push(client.on(name, handler));
  }

  const quietly = (load) => () => load().catch(() => {});

  listen(els.auto, 'click', transition);
  listen(els.cut, 'click', cut);
  listen(els.transition, 'change', chooseTransition);
  listen(els.duration, 'change', changeDuration);
  listen(els.tbar, 'input', moveTBar);
  listen(els.tbar, 'change', releaseTBar);
  listen(els.studioBox, 'change', switchStudioMode);
  listen(els.setup, 'click', setUpStudio);
  listen(els.newScene, 'click', newScene);
  listen(document, 'keydown', onKey);

  onObs('CurrentProgramSceneChanged', ({ sceneName }) => {
    state.program = sceneName;
    renderScenes();
    monitorsSoon();
  });
  onObs('CurrentPreviewSceneChanged', ({ sceneName }) => {
    state.preview = sceneName;
    renderScenes();
    monitorsSoon();
  });
  onObs('StudioModeStateChanged', () => loadScenes().then(monitorsSoon, () => {}));
  for (const name of SCENE_EVENTS) onObs(name, quietly(loadScenes));
  for (const name of TRANSITION_EVENTS) onObs(name, quietly(loadTransitions));
  onObs('Identified', quietly(refresh));

  removers.push(everyIdle(MONITORS_EVERY_MS, monitorsSoon));
  removers.push(everyIdle(TILE_EVERY_MS, refreshOneTile));

  return {
    state,
    refresh,
    onTheme() {
      outputs.render();
      renderScenes();
    },
    destroy() {
      destroyed = true;
      outputs.destroy();
      for (const remove of removers.splice(0)) remove();
    },
  };
}

/**
 * Whether a key press belongs to something else: typing in a field, moving
 * a slider, choosing a tab, a dialog, a held modifier, or a key held down.
 * @param {KeyboardEvent} event
 */
function ignoresShortcuts(event) {
  if (event.repeat || event.ctrlKey || event.metaKey || event.altKey) return true;
  if (document.querySelector('dialog[open]')) return true;
  const focus = document.activeElement;
  return Boolean(focus?.closest('input, textarea, select, [role="tab"], [contenteditable=""], [contenteditable="true"]'));
}

/** A data address as a CSS `url()`, quoted so its characters stay inside. */
function cssUrl(src) {
  return `url("${String(src).replace(/["\\\n]/g, (c) => `\\${c === '\n' ? 'a ' : c}`)}")`;
}
