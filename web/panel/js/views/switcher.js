// @ts-check
/**
 * The scene switcher: the Preview and Program monitors, CUT, AUTO, the
 * T-bar, the transition and its duration, the studio-mode box, the grid of
 * scene tiles with rotating thumbnails, "Set up my studio", "+ Scene" and
 * the keyboard shortcuts. It drives the page's fixed elements and owns none;
 * the outputs bar and the stats line belong to the same view object.
 *
 *   const view = mountSwitcher(ctx);   // draws from ctx.state at once
 *   view.thumbs['Camera'];             // the tile's newest picture, a data address
 *   view.destroy();
 *
 * What it shows comes from the studio state; its clicks only write, and
 * OBS's events bring the result back.
 */

import { $, $$, attempt, clear, h, isBusy, markBusy, toast, whileBusy } from '../dom.js';
import { focusPutOnPage, watchPageFocus } from '../page-focus.js';
import { picturesFor } from '../pictures.js';
import { everyIdle } from '../polling.js';
import { t } from '../../../packages/theme-kit/theme.js';
import { TITLES_SOURCE, overlayUrl } from '../titles-source.js';
import { mountOutputs } from './outputs.js';
import { isUndoKey, showUndoOffer, takeUndo } from '../undo-take.js';
import { askNewName } from '../names.js';

const MONITORS_EVERY_MS = 700;
const TILE_EVERY_MS = 400;
const KEYED_TILES = 9;
// A T-bar let go this close to the end finishes the transition: a slider
// rarely lands exactly on 100 under a finger or a mouse.
const TBAR_FINISH = 0.99;
/** The keys that move a slider. */
const TBAR_KEYS = ['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'PageUp', 'PageDown', 'Home', 'End'];
/** Said by the T-bar when it is let go part-way on an OBS that cannot hold a take there. */
const TBAR_NO_HOLD = "This OBS can't hold a take part-way. Drag the T-bar to the end to take the scene.";
const TBAR_NOTE_MS = 8000;

/**
 * Mounts the switcher, the outputs bar and the stats line on the page's
 * fixed elements and starts their timers.
 * @param {import('../types.js').ViewContext} ctx
 * @returns {import('../types.js').View}
 */
export function mountSwitcher(ctx) {
  const { studio, state } = ctx;
  const pictures = picturesFor(ctx);
  /** @type {Record<string, string>} the newest picture of each scene, as a data address */
  const thumbs = {};
  const els = {
    scenes: $('#scenes'),
    monitors: $('.monitors'),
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
    undo: $('#btn-undo-take'),
  };
  const removers = [];
  let destroyed = false;
  let tileCounter = 0;
  /** @type {Promise<unknown> | null} */
  let cutting = null;
  // What the monitors last showed, so only a change of scene asks for them early.
  let shownProgram = state.program;
  let shownPreview = state.preview;

  const outputs = mountOutputs(ctx);
  const undo = takeUndo({ state, putBack, onChange: (offer) => showUndoOffer(els.undo, offer) });

  // ---- Rendering ----

  function renderScenes() {
    renderTiles();
    renderProgramName();
    els.previewName.textContent = state.studioMode ? (state.preview ?? '') : '';
    els.previewEmpty.hidden = state.studioMode;
    els.imgPreview.hidden = !state.studioMode;
    // A picture left from an earlier studio-mode spell must not flash up next time.
    if (!state.studioMode) els.imgPreview.removeAttribute('src');
    if (!studioBoxWaiting) els.studioBox.checked = state.studioMode;
    els.monitors.classList.toggle('is-solo', !state.studioMode);
    els.auto.disabled = !state.studioMode;
    els.tbar.disabled = !state.studioMode;
    els.cut.disabled = !state.studioMode;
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
    const active = /** @type {HTMLElement | null} */ (document.activeElement);
    const focused = els.scenes.contains(active) ? active?.dataset.scene : undefined;
    clear(els.scenes).append(...state.scenes.map((name, index) => sceneTile(name, index)));
    if (focused !== undefined) $(`.scene-tile[data-scene="${CSS.escape(focused)}"]`, els.scenes)?.focus();
  }

  // Tiles carry no listeners of their own: the view's one listener on the
  // grid acts for them, so a tile kept across a new start can only ever
  // reach the connection of the view that is mounted.
  function sceneTile(name, index) {
    const thumb = h('div', { class: 'thumb' });
    if (thumbs[name]) thumb.style.backgroundImage = cssUrl(thumbs[name]);
    const tile = h(
      'button',
      { type: 'button', title: name, dataset: { scene: name } },
      thumb,
      h('span', { class: 'name' }, index < KEYED_TILES && h('span', { class: 'key' }, index + 1), h('span', { class: 'name-text' }, name)),
    );
    markTile(tile, name);
    return tile;
  }

  /**
   * Classes and badges of a tile for the scene on air and the one in
   * preview. The programme scene says it is live only while OBS streams, and
   * carries a mark of its own while OBS records.
   */
  function markTile(tile, name) {
    const onAir = name === state.program;
    const next = state.studioMode && name === state.preview;
    tile.className = ['n-btn', 'scene-tile', onAir && 'is-program', next && 'is-preview'].filter(Boolean).join(' ');
    for (const badge of $$('.badge, .rec-mark', tile)) badge.remove();
    const streaming = state.outputs.stream.active;
    const word = onAir ? (streaming ? 'live' : 'program') : 'preview';
    if (onAir || next) $('.thumb', tile).after(h('span', { class: 'badge' }, t(word)));
    if (onAir && state.outputs.record.active) $('.thumb', tile).after(h('span', { class: 'rec-mark' }, 'REC'));
  }

  // A take held part-way on the T-bar is on air as OBS mixes it: OBS already
  // reads the target as its programme, so the label names the target and
  // how far the take stands, not the old scene whose picture still shows.
  function renderProgramName() {
    els.programName.textContent = tbarHeldAt !== null && state.preview ? takingLabel(state.preview, tbarHeldAt) : (state.program ?? '');
  }

  // Only a start or stop changes the badges; the outputs' every-second reads do not.
  let markedOutputs = '';
  function onOutputs() {
    const now = `${state.outputs.stream.active} ${state.outputs.record.active}`;
    if (now === markedOutputs) return;
    markedOutputs = now;
    renderTiles();
  }

  function renderTransitions() {
    const { current, list } = state.transitions;
    const names = list.map(({ name }) => name);
    const shown = [...els.transition.options].map((option) => option.value);
    if (names.join('\n') !== shown.join('\n')) {
      clear(els.transition).append(...names.map((name) => h('option', { value: name }, name)));
    }
    els.transition.value = current;
    showDuration();
  }

  function showDuration() {
    const duration = state.transitions.duration;
    const fixed = duration === null || duration === undefined;
    els.duration.value = fixed ? '' : String(duration);
    els.duration.disabled = fixed;
  }

  // Screenshots are the expensive request: none while nobody can see them.
  async function refreshMonitors() {
    if (document.hidden) return;
    const program = state.program;
    if (program) await showShot(els.imgProgram, 'program', program);
    if (state.studioMode && state.preview) await showShot(els.imgPreview, 'preview', state.preview);
  }

  async function showShot(img, output, scene) {
    try {
      const src = await pictures.monitor(output, scene);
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
      const src = await pictures.tile(name);
      if (destroyed) return;
      thumbs[name] = src;
      const thumb = $(`.scene-tile[data-scene="${CSS.escape(name)}"] .thumb`, els.scenes);
      if (thumb) thumb.style.backgroundImage = cssUrl(src);
    } catch {
      // A scene removed a moment ago; the rotation moves on.
    }
  }

  function onScenes() {
    renderScenes();
    if (state.program === shownProgram && state.preview === shownPreview) return;
    shownProgram = state.program;
    shownPreview = state.preview;
    monitorsSoon();
  }

  // ---- Actions ----

  function pickScene(name) {
    return attempt(() => (state.studioMode ? studio.setPreview(name) : undo.take('program', name, () => studio.setProgram(name))));
  }

  async function takeScene(name) {
    if (!state.studioMode) return;
    await attempt(() =>
      undo.take('transition', name, async () => {
        await studio.setPreview(name);
        await studio.transition();
      }),
    );
  }

  // A take held part-way on the T-bar is finished by the next AUTO or CUT;
  // one pressed while the bar is being let go acts on what that leaves.
  const transition = () =>
    attempt(async () => {
      if (tbarLetGo) await tbarLetGo;
      return tbarHeld ? finishTBarTake('transition') : undo.take('transition', state.preview, () => studio.transition());
    });

  // An undo is one more take of the same kind, so it asks what that take asks.
  async function putBack(scene, kind) {
    if (!state.studioMode) return pickScene(scene);
    // OBS shows a cut on air while it is still putting the old transition
    // back; a cut asked for meanwhile would be taken for that one.
    if (cutting) await cutting;
    const ready = await attempt(async () => (await studio.setPreview(scene), true));
    if (ready && !destroyed) return kind === 'cut' ? cut() : transition();
    return undefined;
  }

  // A cut switches to Cut and back; a second one started meanwhile would
  // remember Cut as the transition to put back.
  function cut() {
    if (tbarLetGo) return tbarLetGo.then(cut);
    if (tbarHeld) return attempt(() => finishTBarTake('cut'));
    if (cutting) return cutting;
    markBusy(els.cut, true);
    cutting = attempt(() => undo.take('cut', state.preview, () => studio.cut(state.transitions))).finally(() => {
      cutting = null;
      markBusy(els.cut, false);
    });
    return cutting;
  }

  async function chooseTransition() {
    const done = await attempt(async () => (await studio.setTransition(els.transition.value), true));
    // OBS said no: the menu goes back to what OBS has.
    if (done === undefined && !destroyed) renderTransitions();
  }

  async function changeDuration() {
    const text = els.duration.value.trim();
    const ms = Number(text);
    if (text === '' || !Number.isFinite(ms)) {
      showDuration();
      return;
    }
    // The studio asks for OBS's floor (50 ms) in place of anything shorter.
    await attempt(() => studio.setTransitionDuration(ms));
    // OBS's event shows a new duration, but one it already holds brings no
    // event, and the field would go on showing the 0 that was typed.
    if (!destroyed) showDuration();
  }

  // While the bar is dragged, one move is sent at a time and only the latest
  // position waits; a refusal (OBS refuses while Cut is current) is shown once
  // per drag instead of once per pixel. How far OBS follows the bar depends
  // on its version: the studio knows.
  /** @type {Promise<void> | null} */
  let tbarSending = null;
  let tbarPending = null;
  let tbarRefused = false;
  function moveTBar() {
    showTBarNote(false);
    tbarPending = Number(els.tbar.value) / 100;
    if (tbarSending || tbarRefused) return tbarSending;
    tbarSending = (async () => {
      while (tbarPending !== null && !tbarRefused) {
        const position = tbarPending;
        tbarPending = null;
        tbarRefused = (await attempt(async () => (await studio.moveTBar(position), true))) === undefined;
      }
      tbarSending = null;
    })();
    return tbarSending;
  }

  // Let go part-way, OBS holds the transition where the bar is (program and
  // preview then both show the target), so the bar stays there too, until a
  // further drag, AUTO or CUT finishes the take and OBS reports it. An OBS
  // that cannot hold one gets the bar back home, and the page says why.
  let tbarHeld = false;
  /** @type {number | null} where a held take stands, 0 to 1, for the label */
  let tbarHeldAt = null;
  /** @type {Promise<void> | null} a let-go on its way to OBS */
  let tbarLetGo = null;
  function releaseTBar() {
    const letting = letGo().finally(() => {
      if (tbarLetGo === letting) tbarLetGo = null;
    });
    tbarLetGo = letting;
    return letting;
  }

  async function letGo() {
    tbarPending = null;
    // A move still on its way would reach OBS after the release and start the take again.
    if (tbarSending) await tbarSending;
    let position = Number(els.tbar.value) / 100;
    if (position >= TBAR_FINISH) position = 1;
    const outcome = await attempt(async () => {
      // Let go at the end, the bar has made a take that can be undone.
      if (position === 1) return (await finishTBarTake('transition'), 'taken');
      return (await studio.letGoTBar(position)) ? 'held' : 'home';
    });
    tbarRefused = false;
    if (destroyed) return;
    if (outcome === 'held') {
      // OBS holds the take no further than the studio's furthest move.
      const { highestMove } = await studio.tbarWay();
      if (!destroyed) holdTBar(Math.min(position, highestMove));
      return;
    }
    if (outcome === 'home' && position > 0) showTBarNote(true);
    holdTBar(null);
    els.tbar.value = '0';
  }

  // The end of a take on the bar, however it got there: let go at the end,
  // or held part-way and then finished by AUTO or CUT. OBS reports the new
  // programme only now, so the take can be undone from here.
  function finishTBarTake(kind) {
    const options = { cut: kind === 'cut', transitions: state.transitions, durationMs: state.transitions.duration };
    return undo.take(kind, state.preview, () => studio.finishTBar(options));
  }

  // A take held on the bar outlives a reload of the page, and OBS ignores
  // AUTO while it is held: the bar picks it up where OBS has it.
  async function pickUpHeldTake() {
    if (!state.studioMode || tbarHeld || tbarSending) return;
    const position = await studio.heldTBar().catch(() => null);
    if (destroyed || position === null || tbarHeld || tbarSending) return;
    holdTBar(position);
    els.tbar.value = String(Math.round(position * 100));
  }

  /** Marks a take as held at `position`, or none held (null). */
  function holdTBar(position) {
    tbarHeld = position !== null;
    tbarHeldAt = position;
    renderProgramName();
  }

  // The bar goes home when OBS says a take has ended.
  function onTransitionEnded() {
    holdTBar(null);
    els.tbar.value = '0';
  }

  // A short line by the bar, for the OBS versions that cannot hold a take part-way.
  const tbarNote = h('p', { class: 'tbar-note', role: 'status', hidden: true });
  els.tbar.after(tbarNote);
  let tbarNoteTimer = 0;
  function showTBarNote(on) {
    clearTimeout(tbarNoteTimer);
    if (!on && tbarNote.hidden) return;
    tbarNote.hidden = !on;
    tbarNote.textContent = on ? TBAR_NO_HOLD : '';
    if (on) tbarNoteTimer = setTimeout(() => showTBarNote(false), TBAR_NOTE_MS);
  }

  // Each arrow key press would be a release: keys move the bar, and the
  // release comes when the key comes up.
  let tbarKeyDown = false;
  function releaseUnlessKeyed() {
    if (!tbarKeyDown) releaseTBar();
  }

  // While OBS has not answered, the box keeps the user's tick: a render for
  // another change meanwhile must not put it back.
  let studioBoxWaiting = false;
  async function switchStudioMode() {
    const on = els.studioBox.checked;
    studioBoxWaiting = true;
    const done = await attempt(async () => (await studio.setStudioMode(on), true));
    studioBoxWaiting = false;
    // OBS said no: the box goes back to what OBS has.
    if (done === undefined && !destroyed) els.studioBox.checked = state.studioMode;
  }

  async function setUpStudio() {
    const question =
      'Add ready-made scenes (Starting Soon, Camera, Screen + Camera, Interview, Be Right Back, Ending)? Your existing scenes stay as they are.';
    if (isBusy(els.setup) || !confirm(question)) return;
    await whileBusy(els.setup, async () => {
      const report = await attempt(() => studio.setupStarterStudio({ overlayUrl: overlayUrl(ctx.conn) }));
      if (!report || destroyed) return;
      const count = report.created.filter((entry) => entry.startsWith('scene ')).length;
      if (count > 0) toast(`Added ${count} scenes. Pick your camera and microphone in Sources ⚙️.`);
      else toast('Your studio already has these scenes.');
      if (report.skipped.includes(TITLES_SOURCE)) {
        toast('This OBS has no web page source, so titles were left out.', 'error');
      }
    });
  }

  async function newScene() {
    const name = askNewName('Name for the new scene', '', { taken: state.scenes });
    if (name) await attempt(() => studio.createScene(name));
  }

  // ---- Keyboard ----

  function onKey(event) {
    if (isUndoKey(event)) {
      if (!undo.offer) return;
      event.preventDefault();
      undo.undo();
      return;
    }
    if (ignoresShortcuts(event)) return;
    const key = event.key;
    if (key >= '1' && key <= '9' && key.length === 1) {
      const name = state.scenes[Number(key) - 1];
      if (name === undefined) return;
      event.preventDefault();
      pickScene(name);
    } else if (key === ' ' || key === 'Enter') {
      // On a tile these keys are its click, as on any button.
      if (!state.studioMode || onTile()) return;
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

  /** The tile a grid event came from, or null. */
  const tileOf = (event) => event.target.closest?.('.scene-tile[data-scene]') ?? null;

  watchPageFocus();

  listen(els.auto, 'click', transition);
  listen(els.cut, 'click', cut);
  listen(els.transition, 'change', chooseTransition);
  // OBS tells of no transition added in OBS: the menu reads the list as it opens.
  listen(els.transition, 'focus', () => state.refreshTransitions());
  listen(els.transition, 'pointerdown', () => state.refreshTransitions());
  listen(els.duration, 'change', changeDuration);
  listen(els.tbar, 'input', moveTBar);
  listen(els.tbar, 'change', releaseUnlessKeyed);
  listen(els.tbar, 'keydown', (event) => {
    if (TBAR_KEYS.includes(event.key)) tbarKeyDown = true;
  });
  listen(els.tbar, 'keyup', (event) => {
    if (!tbarKeyDown || !TBAR_KEYS.includes(event.key)) return;
    tbarKeyDown = false;
    releaseTBar();
  });
  removers.push(ctx.client.on('SceneTransitionEnded', onTransitionEnded));
  removers.push(ctx.client.on('Identified', pickUpHeldTake));
  listen(els.studioBox, 'change', switchStudioMode);
  listen(els.setup, 'click', setUpStudio);
  listen(els.newScene, 'click', newScene);
  listen(els.undo, 'click', () => undo.undo());
  listen(document, 'keydown', onKey);
  listen(els.scenes, 'click', (event) => {
    const tile = tileOf(event);
    if (tile) pickScene(tile.dataset.scene);
  });
  listen(els.scenes, 'dblclick', (event) => {
    const tile = tileOf(event);
    if (tile) takeScene(tile.dataset.scene);
  });

  removers.push(state.on('scenes', onScenes), state.on('transitions', renderTransitions), state.on('outputs', onOutputs));

  removers.push(everyIdle(MONITORS_EVERY_MS, monitorsSoon));
  removers.push(everyIdle(TILE_EVERY_MS, refreshOneTile));

  renderScenes();
  renderTransitions();
  monitorsSoon();
  pickUpHeldTake();

  return {
    thumbs,
    onTheme() {
      outputs.render();
      renderScenes();
    },
    destroy() {
      destroyed = true;
      clearTimeout(tbarNoteTimer);
      tbarNote.remove();
      outputs.destroy();
      undo.destroy();
      showUndoOffer(els.undo, null);
      for (const remove of removers.splice(0)) remove();
    },
  };
}

/** The programme's label while a take is held part-way: "Taking: Interview (50%)". */
function takingLabel(scene, position) {
  return `Taking: ${scene} (${Math.round(position * 100)}%)`;
}

/** Whether the focus is on a scene tile. */
function onTile() {
  return Boolean(document.activeElement?.closest('#scenes .scene-tile'));
}

/**
 * Whether a key press belongs to something else. The shortcuts are the
 * page's and the tiles': a key pressed on any other control (a Mute button,
 * Go Live, a field, a slider, a menu, a tab) is that control's own, and so
 * are keys in an open dialog, with a modifier held, or held down. A focus
 * that fell to the page because its control went away is still on that
 * control as far as the user knows.
 * @param {KeyboardEvent} event
 */
function ignoresShortcuts(event) {
  if (event.repeat || event.ctrlKey || event.metaKey || event.altKey) return true;
  if (document.querySelector('dialog[open]')) return true;
  return !focusPutOnPage() && !onTile();
}

/** A data address as a CSS `url()`, quoted so its characters stay inside. */
function cssUrl(src) {
  return `url("${String(src).replace(/["\\\n]/g, (c) => `\\${c === '\n' ? 'a ' : c}`)}")`;
}
