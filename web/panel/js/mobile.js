// @ts-check
/**
 * The one-handed phone remote (`mobile.html`): what is on air, Go Live and
 * Record, a scene pad with CUT and AUTO in studio mode, a mute button and a
 * level bar per audio input, and four quick title buttons.
 *
 * It shares the theme kit, the connection module and the DOM helpers with
 * the panel, but none of the panel's views. Everything one connection
 * starts (OBS listeners, polling timers, delayed reloads) belongs to its
 * session and ends with it, so changing the studio leaves nothing behind
 * that could drive the next one.
 *
 * `window.nuvraRemote` ({session, state}) is there for debugging from the
 * browser console.
 */

import { initTheme, onThemeChange, t, themeToggle } from '../../packages/theme-kit/theme.js';
import { PAGE_HEARTBEAT, connectObs, forgetConnection, resolveConnection, saveConnection } from './connection.js';
import { $, $$, attempt, failureText, firstLoadFailureText, h, levelToPercent, replaceKeepingFocus, toast, whileBusy } from './dom.js';
import { peakLevel, readPresets } from './formats.js';
import { offerRelay, typedRecord } from './mobile-relay.js';
import { outcomeText, outputOutcome } from './output-outcome.js';
import { previewFirstChoice, tapWords } from './phone-tap.js';
import { picturesFor } from './pictures.js';
import { everyIdle } from './polling.js';
import { confirmGoLive } from './go-live-check.js';
import { mountHealthDisplay } from './health-display.js';
import { staleLook } from './stale.js';
import { mountStreamNotices, reconnectingText, sayEnds, whileReconnecting } from './stream-notices.js';
import { watchObsClosed } from './obs-closed.js';
import { showUndoOffer, takeUndo } from './undo-take.js';
import { showPhoneTitlesReach, showsWebPages } from './web-page-titles.js';

const DEFAULT_NAME_TAG = { name: 'Welcome', title: 'Nuvra Live' };
const POLL_MS = 1000;
const TAP_VIBRATION_MS = 15;
const LONGEST_TRANSITION_WAIT_MS = 5000;
const TRANSITION_SETTLE_MS = 150;

/** The level bar of each microphone drawn, by input name. */
let levelBars = new Map();

/**
 * The current connection: `{client, studio, state, demo, stops, transitions}`,
 * where `state` is what OBS holds (kept while a dropped link reconnects) and
 * `stops` holds every function that ends something this connection started.
 * Null before the first connection and after "Change studio".
 */
let session = null;
let connecting = false;
/** @type {Promise<void> | null} the tap being carried out */
let tapping = null;
let status = 'disconnected';
/** @type {ReturnType<typeof staleLook> | null} */
let stale = null;
/** @type {ReturnType<typeof mountStreamNotices> | null} the stream's notices, kept across studios */
let notices = null;
/** @type {{readonly on: boolean}} whether a tap in studio mode only sets the preview */
let previewFirst = { on: false };

/** @type {any} */ (window).nuvraRemote = {
  get session() {
    return session;
  },
  get state() {
    return session?.state ?? null;
  },
};

// ---------- Title presets ----------

const presets = readPresets();

// ---------- Words and status ----------

function applyWords() {
  for (const el of $$('[data-t]')) el.textContent = t(el.dataset.t);
}

/** `connected` and `disconnected` are words of the look; the in-between states show as they are. */
function showStatus(next) {
  status = next;
  $('#status').textContent = next === 'connected' || next === 'disconnected' ? t(next) : next;
  // A remote on screen whose link is down says so across its whole width.
  stale?.set(!$('#remote').hidden && next !== 'connected');
}

function onLookChange() {
  applyWords();
  showStatus(status);
  if (session) {
    renderOutputs(session);
    renderMics(session);
    session.display?.onTheme();
  }
}

// ---------- Connect panel and remote ----------

function showConnect(message = '') {
  stale?.set(false);
  $('#remote').hidden = true;
  $('#connect').hidden = false;
  $('#c-err').textContent = message;
  const host = $('#c-host');
  if (!host.value) host.value = location.hostname;
}

function showRemote() {
  $('#connect').hidden = true;
  $('#remote').hidden = false;
}

function setConnectBusy(busy) {
  $('#c-go').disabled = busy;
  $('#c-demo').disabled = busy;
}

// ---------- Sessions ----------

/** Ends the current connection and everything it started, even while it is still reconnecting. */
function endSession() {
  if (!session) return;
  const ending = session;
  session = null;
  for (const stop of ending.stops) stop();
  ending.client.stopReconnecting();
  ending.client.disconnect();
  ending.state.destroy();
}

/** Runs `fn` after `ms` unless the session ends first. */
function later(s, ms, fn) {
  const timer = setTimeout(() => {
    s.stops.delete(cancel);
    fn();
  }, ms);
  const cancel = () => clearTimeout(timer);
  s.stops.add(cancel);
}

function listen(s) {
  const { state } = s;
  s.stops.add(state.on('scenes', () => renderScenes(s)));
  s.stops.add(state.on('transitions', () => showTapWords(s)));
  s.stops.add(state.on('outputs', () => renderOutputs(s)));
  s.stops.add(whileReconnecting(state, () => renderOutputs(s)));
  if (notices) {
    const shown = notices;
    s.stops.add(shown.follow(state));
    s.stops.add(watchObsClosed({ client: s.client, state, onClosed: (text) => shown.obsClosed(text) }));
  }
  s.stops.add(state.on('inputs', () => renderMics(s)));
  s.stops.add(state.on('input', () => renderMics(s)));
  s.stops.add(s.client.on('InputVolumeMeters', showLevels));
}

/**
 * Connects, loads the remote and starts its polling. A connection whose
 * first load fails counts as failed: it is dropped, no timer starts and the
 * connect panel shows the message.
 * @returns {Promise<boolean>} whether the remote is running
 */
async function start(record) {
  if (connecting) return false;
  connecting = true;
  setConnectBusy(true);
  try {
    endSession();
    let connected;
    try {
      connected = await connectObs(record, { onStatus: showStatus, heartbeat: PAGE_HEARTBEAT });
    } catch (error) {
      return fail(error);
    }
    /** @type {any} */
    const s = {
      ...connected,
      stops: new Set(),
      pending: { stream: null, record: null },
      pictures: picturesFor({ ...connected, conn: record }),
    };
    s.transitions = trackTransitions(s);
    s.undo = takeUndo({ state: s.state, putBack: putBackTap, onChange: (offer) => showUndoOffer($('#m-undo'), offer) });
    s.stops.add(() => {
      s.undo.destroy();
      showUndoOffer($('#m-undo'), null);
    });
    s.stops.add(() => s.health.destroy());
    session = s;
    listen(s);
    try {
      await s.state.load();
    } catch (error) {
      endSession();
      return fail(firstLoadFailureText(error));
    }
    renderScenes(s);
    renderOutputs(s);
    renderMics(s);
    s.display = mountHealthDisplay({ strip: $('#m-strip'), alerts: $('#m-alerts'), health: s.health, client: s.client, demo: s.demo, compact: true });
    s.stops.add(() => s.display.destroy());
    s.health.start();
    showRemote();
    showsWebPages(s.studio).then((shows) => s === session && showPhoneTitlesReach($('#m-titles'), shows));
    // A phone in a pocket asks OBS nothing; OBS's events still say when an output starts or stops.
    s.stops.add(everyIdle(POLL_MS, () => (document.hidden ? undefined : s.state.refreshOutputs())));
    s.stops.add(everyIdle(POLL_MS, () => loadPicture(s)));
    loadPicture(s).catch(() => {});
    return true;
  } finally {
    connecting = false;
    setConnectBusy(false);
  }
}

/** @param {unknown} failure an error, or the words already chosen for it */
function fail(failure) {
  showStatus('disconnected');
  showConnect(typeof failure === 'string' ? failure : failureText(failure));
  return false;
}

// ---------- Scenes ----------

function renderScenes(s) {
  const { state } = s;
  const buttons = state.scenes.map((name) => {
    let mark = '';
    if (name === state.program) mark = 'is-program';
    else if (state.studioMode && name === state.preview) mark = 'is-preview';
    return h(
      'button',
      {
        class: `n-btn ${mark}`.trim(),
        type: 'button',
        dataset: { scene: name, key: `scene ${name}` },
        'aria-pressed': String(name === state.program),
        onclick: () => tapScene(name),
      },
      name,
    );
  });
  replaceKeepingFocus($('#m-scenes'), ...buttons);
  $('#m-trans').hidden = !state.studioMode;
  $('#m-tap').hidden = !state.studioMode;
  $('#m-take').hidden = !(state.studioMode && previewFirst.on);
  showTapWords(s);
}

/** Says above the pad what a tap does in studio mode, with the transition OBS has now. */
function showTapWords({ state }) {
  $('#m-tap-says').textContent = tapWords(state.transitions.current, previewFirst.on);
}

/**
 * One tap puts a scene on air, through the chosen transition in studio
 * mode, unless "Preview first" is on, when it only sets the preview. Taps
 * are taken one at a time: one that comes while another is in progress is
 * ignored, so two taps can never reach OBS interleaved.
 * @returns {Promise<void> | undefined} the tap, until its take is over
 */
function tapScene(name, kind = 'transition', toPreview = previewFirst.on) {
  if (!session || tapping) return undefined;
  tapping = carryOutTap(session, name, kind, toPreview).finally(() => {
    tapping = null;
  });
  return tapping;
}

/**
 * An undo waits for the tap it undoes: OBS shows that take on air while a
 * cut is still putting the old transition back, and an undo ignored as a
 * second tap would be lost. It puts the scene back on air whatever a tap
 * would do.
 */
async function putBackTap(name, kind) {
  await tapping;
  return tapScene(name, kind, false);
}

async function carryOutTap(s, name, kind, toPreview) {
  $('#m-scenes').setAttribute('aria-busy', 'true');
  navigator.vibrate?.(TAP_VIBRATION_MS);
  try {
    await attempt(async () => {
      if (s.state.studioMode && toPreview) {
        await s.studio.setPreview(name);
      } else if (s.state.studioMode) {
        // OBS drops a transition triggered while another one still runs, and
        // puts its own preview in place when one ends, so a quick second tap
        // would leave the first scene on air.
        await s.transitions.done();
        if (s !== session) return true;
        await s.undo.take(kind === 'cut' ? 'cut' : 'transition', name, async () => {
          // A scene OBS would not preview must not be followed by a transition of the old preview.
          await s.studio.setPreview(name);
          s.transitions.begin();
          try {
            await (kind === 'cut' ? s.studio.cut(s.state.transitions) : s.studio.transition());
          } catch (error) {
            s.transitions.end();
            throw error;
          }
        });
      } else {
        await s.undo.take('program', name, () => s.studio.setProgram(name));
      }
      return true;
    });
  } finally {
    $('#m-scenes').removeAttribute('aria-busy');
  }
}

/**
 * Follows OBS's transitions, so a tap can wait for the one running. A
 * transition runs from OBS's start event, or from the moment the remote asks
 * for one (OBS may answer before it announces the start), until a short
 * while after OBS says it ended: OBS puts its own preview in place just
 * after the end, and a preview set in that moment is lost. A lost event
 * blocks the pad for a few seconds at most.
 * @returns {{begin: () => void, end: () => void, done: () => Promise<void>}}
 */
function trackTransitions(s) {
  let running = null;
  const finish = (record) => {
    if (running !== record) return;
    running = null;
    record.finish();
  };
  const begin = () => {
    if (running) return;
    let resolve;
    const record = { done: new Promise((r) => (resolve = r)), finish: () => resolve() };
    running = record;
    later(s, LONGEST_TRANSITION_WAIT_MS, () => finish(record));
  };
  const settle = () => {
    const record = running;
    if (record) later(s, TRANSITION_SETTLE_MS, () => finish(record));
  };
  s.stops.add(s.client.on('SceneTransitionStarted', begin));
  s.stops.add(s.client.on('SceneTransitionEnded', settle));
  s.stops.add(() => running && finish(running));
  return { begin, end: () => running && finish(running), done: () => running?.done ?? Promise.resolve() };
}

// ---------- Outputs ----------

/** What the output buttons say while OBS has not yet reported the outcome of a tap. */
const PENDING_TEXT = { start: 'Starting…', stop: 'Stopping…' };

function renderOutputs({ state, pending }) {
  const streaming = state.outputs.stream.active;
  const recording = state.outputs.record.active;
  document.body.classList.toggle('live', streaming);
  const live = $('#m-live');
  // While OBS reconnects, a tap still ends the stream, as End Stream's does.
  const reconnecting = streaming && state.outputs.stream.reconnecting && !pending.stream;
  const liveText = streaming ? `${t('endLive')} · ${state.timecode('stream')}` : t('goLive');
  live.textContent = PENDING_TEXT[pending.stream] ?? (reconnecting ? reconnectingText(state.outputs.stream) : liveText);
  sayEnds(live, reconnecting);
  live.classList.toggle('n-btn--live', streaming && !reconnecting);
  live.classList.toggle('is-reconnecting', reconnecting);
  const rec = $('#m-rec');
  rec.textContent = PENDING_TEXT[pending.record] ?? (recording ? `${t('stopRecord')} · ${state.timecode('record')}` : t('record'));
  rec.classList.toggle('n-btn--on', recording);
}

// ---------- On-air picture ----------

async function loadPicture(s) {
  const program = s.state.program;
  if (document.hidden || !program) return;
  try {
    const url = await s.pictures.phone(program);
    if (s === session) $('#program').src = url;
  } catch {
    // The last frame stays until the next one comes.
  }
}

// ---------- Microphones ----------

function renderMics({ state }) {
  levelBars = new Map();
  const inputs = state.audioInputs;
  const rows = inputs.map(({ name, muted }) => {
    const fill = h('div', { class: 'level-fill' });
    levelBars.set(name, fill);
    return h(
      'div',
      { class: 'mic' },
      h('span', { class: 'mic-name' }, name),
      h('div', { class: 'level', 'aria-hidden': 'true' }, fill),
      h(
        'button',
        {
          class: muted ? 'n-btn muted' : 'n-btn',
          type: 'button',
          'aria-label': `${muted ? t('unmute') : t('mute')}: ${name}`,
          dataset: { key: `mute ${name}` },
          onclick: (event) => actWith(event.currentTarget, (studio) => studio.setMuted(name, !muted)),
        },
        muted ? t('unmute') : t('mute'),
      ),
    );
  });
  if (inputs.length === 0) rows.push(h('p', { class: 'empty' }, 'No microphones in this studio yet.'));
  replaceKeepingFocus($('#m-mics'), ...rows);
}

function showLevels({ inputs }) {
  for (const { inputName, inputLevelsMul } of inputs ?? []) {
    const fill = levelBars.get(inputName);
    if (fill) fill.style.transform = `scaleX(${levelToPercent(peakLevel(inputLevelsMul)) / 100})`;
  }
}

// ---------- Buttons ----------

/** Runs a user action on the current connection; refusals show as error toasts. */
function act(fn) {
  if (!session) return undefined;
  const s = session;
  return attempt(() => fn(s.studio));
}

/** Runs an action with its button disabled until it has settled, so a second tap cannot repeat it. */
function actWith(button, fn) {
  return whileBusy(button, () => act(fn));
}

/**
 * CUT, AUTO or Take, with its button busy until it is over. A tap in
 * progress is still setting its preview and taking it: the take waits for
 * it, as an undo does, and then takes what the preview is.
 * @param {HTMLButtonElement} button
 * @param {'cut' | 'transition'} kind
 */
function takeWith(button, kind) {
  const s = session;
  if (!s) return undefined;
  return whileBusy(button, async () => {
    await tapping;
    if (s !== session) return undefined;
    return attempt(() => s.undo.take(kind, s.state.preview, () => takePreview(s, kind)));
  });
}

/**
 * A take of the preview. A take held part-way on a panel's T-bar makes OBS
 * ignore CUT and AUTO until the bar finishes it, so that one is finished instead.
 * @param {{studio: import('../../packages/obs-control/src/index.js').ObsStudio, state: import('../../packages/obs-control/src/index.js').StudioState}} s
 * @param {'cut' | 'transition'} kind
 */
async function takePreview({ studio, state }, kind) {
  const { transitions } = state;
  if ((await studio.heldTBar().catch(() => null)) !== null) {
    return studio.finishTBar({ cut: kind === 'cut', transitions, durationMs: transitions.duration });
  }
  return kind === 'cut' ? studio.cut(transitions) : studio.transition();
}

/**
 * An output tap: the button says what is happening until OBS's events
 * settle it, and a start OBS did not carry out is said in plain words.
 * @param {HTMLButtonElement} button
 * @param {'stream' | 'record'} kind
 * @param {'start' | 'stop'} action
 * @param {(studio: import('../../packages/obs-control/src/index.js').ObsStudio) => Promise<unknown>} request
 */
function followOutput(button, kind, action, request) {
  const s = session;
  if (!s) return undefined;
  return whileBusy(button, async () => {
    s.pending[kind] = action;
    renderOutputs(s);
    const outcome = await attempt(() => outputOutcome(s, kind, action, () => request(s.studio)));
    s.pending[kind] = null;
    if (s !== session) return;
    renderOutputs(s);
    if (outcome === 'failed' || outcome === 'unanswered') toast(outcomeText(kind, action, outcome), 'error');
  });
}

function toggleLive(event) {
  const streaming = Boolean(session?.state.outputs.stream.active);
  const button = event.currentTarget;
  if (streaming) {
    if (window.confirm(t('confirmEnd'))) followOutput(button, 'stream', 'stop', (studio) => studio.stopStream());
    return;
  }
  const s = session;
  if (!s) return;
  // The checks are read and shown first, with the button busy meanwhile.
  whileBusy(button, () => confirmGoLive(s)).then((yes) => {
    if (yes && s === session) followOutput(button, 'stream', 'start', (studio) => studio.startStream());
  });
}

function toggleRecord(event) {
  const recording = Boolean(session?.state.outputs.record.active);
  followOutput(event.currentTarget, 'record', recording ? 'stop' : 'start', (studio) => (recording ? studio.stopRecord() : studio.startRecord()));
}

function sendTitle(message) {
  act((studio) => studio.sendToOverlays(message));
}

function showNameTag() {
  const { name, title } = presets[0] ?? DEFAULT_NAME_TAG;
  sendTitle({ type: 'lowerThird', action: 'show', name, title });
}

const FORGET_QUESTION = 'Change studio? This phone then forgets the details of this one, and you need the QR code or its password to come back.';

function changeStudio(event) {
  event.preventDefault();
  // The saved details hold a password the user may not have anywhere else.
  if (!window.confirm(FORGET_QUESTION)) return;
  endSession();
  forgetConnection();
  showStatus('disconnected');
  showConnect();
}

async function connectTyped(event) {
  event.preventDefault();
  const record = typedRecord();
  if (await start(record)) saveConnection(record);
}

function wireButtons() {
  $('#m-live').addEventListener('click', toggleLive);
  $('#m-rec').addEventListener('click', toggleRecord);
  $('#m-cut').addEventListener('click', (event) => takeWith(event.currentTarget, 'cut'));
  $('#m-auto').addEventListener('click', (event) => takeWith(event.currentTarget, 'transition'));
  $('#m-take').addEventListener('click', (event) => takeWith(event.currentTarget, 'transition'));
  $('#m-undo').addEventListener('click', () => session?.undo.undo());
  $('#m-lt').addEventListener('click', showNameTag);
  $('#m-lt-hide').addEventListener('click', () => sendTitle({ type: 'lowerThird', action: 'hide' }));
  $('#m-brb').addEventListener('click', () => sendTitle({ type: 'card', action: 'show', heading: 'Be right back', sub: 'Stay with us' }));
  $('#m-clear').addEventListener('click', () => sendTitle({ type: 'clearAll' }));
  $('#m-disconnect').addEventListener('click', changeStudio);
  $('#c-form').addEventListener('submit', connectTyped);
  $('#c-demo').addEventListener('click', () => start({ demo: true }));
}

// ---------- Page start ----------

async function main() {
  initTheme({ fallback: 'playful' });
  $('#theme-slot').append(themeToggle());
  applyWords();
  stale = staleLook({ regions: [$('#remote')], notes: [$('#m-stale')], lastSeenAt: () => session?.client.lastHeardAt ?? 0 });
  notices = mountStreamNotices($('#m-notices'));
  previewFirst = previewFirstChoice($('#m-preview-first'), () => session && renderScenes(session));
  showStatus('disconnected');
  onThemeChange(onLookChange);
  wireButtons();
  offerRelay().catch((error) => console.error(error));

  const record = await resolveConnection();
  if (!record) {
    showConnect();
    return;
  }
  if (!(await start(record))) return;
  if (record.source === 'link' && !record.demo) {
    saveConnection(record);
    // The password must leave the address bar and the history.
    history.replaceState(history.state, '', location.pathname);
  }
}

main().catch((error) => console.error(error));
