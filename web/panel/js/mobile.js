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

import { storage } from '../../packages/theme-kit/storage.js';
import { initTheme, onThemeChange, t, themeToggle } from '../../packages/theme-kit/theme.js';
import { PAGE_HEARTBEAT, connectObs, forgetConnection, resolveConnection, saveConnection } from './connection.js';
import { $, $$, attempt, clear, h, levelToPercent } from './dom.js';
import { everyIdle } from './polling.js';

const PRESETS_KEY = 'nuvra.titlePresets';
const DEFAULT_NAME_TAG = { name: 'Welcome', title: 'Nuvra Live' };
const POLL_MS = 1000;
const OUTPUT_SETTLE_MS = 150;
const PICTURE_WIDTH = 480;
const PICTURE_QUALITY = 60;
const TAP_VIBRATION_MS = 15;
const LONGEST_TRANSITION_WAIT_MS = 5000;
const TRANSITION_SETTLE_MS = 150;

/** Scenes, outputs and microphones as last loaded; kept while a dropped link reconnects. */
const state = { scenes: [], program: '', preview: null, studio: false, out: null, inputs: [], mics: new Map() };

/**
 * The current connection: `{client, studio, demo, stops, transitions}`,
 * where `stops` holds every function that ends something this connection
 * started.
 * Null before the first connection and after "Change studio".
 */
let session = null;
let connecting = false;
let tapping = false;
let status = 'disconnected';
// Loads can overlap (a burst of OBS events); only the newest may draw.
const loadTurns = { scenes: 0, mics: 0 };

window.nuvraRemote = {
  get session() {
    return session;
  },
  state,
};

// ---------- Title presets ----------

/**
 * The name tags saved by the panel's Titles view. Stored text that is
 * unreadable or not a list counts as no presets; entries that are not
 * records are dropped; names and titles become text.
 * @returns {{name: string, title: string}[]}
 */
function readPresets() {
  let stored;
  try {
    stored = JSON.parse(storage()?.getItem(PRESETS_KEY) ?? '[]');
  } catch {
    return [];
  }
  if (!Array.isArray(stored)) return [];
  return stored
    .filter((entry) => typeof entry === 'object' && entry !== null && !Array.isArray(entry))
    .map((entry) => ({ name: String(entry.name ?? ''), title: String(entry.title ?? '') }));
}

const presets = readPresets();

// ---------- Words and status ----------

function applyWords() {
  for (const el of $$('[data-t]')) el.textContent = t(el.dataset.t);
}

/** `connected` and `disconnected` are words of the look; the in-between states show as they are. */
function showStatus(next) {
  status = next;
  $('#status').textContent = next === 'connected' || next === 'disconnected' ? t(next) : next;
}

function onLookChange() {
  applyWords();
  showStatus(status);
  if (session) {
    renderOutputs();
    renderMics();
  }
}

// ---------- Connect panel and remote ----------

function showConnect(message = '') {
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
  const { client } = s;
  const reloadScenes = () => loadScenes(s).catch(() => {});
  const reloadMics = () => loadMics(s).catch(() => {});
  const reloadOutputs = () => later(s, OUTPUT_SETTLE_MS, () => loadOutputs(s));
  const handlers = {
    CurrentProgramSceneChanged: reloadScenes,
    CurrentPreviewSceneChanged: reloadScenes,
    SceneListChanged: reloadScenes,
    StudioModeStateChanged: reloadScenes,
    StreamStateChanged: reloadOutputs,
    RecordStateChanged: reloadOutputs,
    InputMuteStateChanged: reloadMics,
    InputCreated: reloadMics,
    InputRemoved: reloadMics,
    InputVolumeMeters: showLevels,
    // Back after a dropped link: scenes and inputs may have changed meanwhile.
    Identified: () => {
      reloadScenes();
      reloadMics();
    },
  };
  for (const [event, handler] of Object.entries(handlers)) s.stops.add(client.on(event, handler));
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
    const s = { ...connected, stops: new Set() };
    s.transitions = trackTransitions(s);
    session = s;
    listen(s);
    try {
      await Promise.all([loadScenes(s), loadOutputs(s), loadMics(s)]);
    } catch (error) {
      endSession();
      return fail(error);
    }
    showRemote();
    s.stops.add(everyIdle(POLL_MS, () => loadOutputs(s)));
    s.stops.add(everyIdle(POLL_MS, () => loadPicture(s)));
    loadPicture(s).catch(() => {});
    return true;
  } finally {
    connecting = false;
    setConnectBusy(false);
  }
}

function fail(error) {
  showStatus('disconnected');
  showConnect(error?.message || String(error));
  return false;
}

// ---------- Scenes ----------

async function loadScenes(s) {
  const turn = ++loadTurns.scenes;
  const list = await s.studio.scenes();
  const studioMode = await s.studio.studioMode();
  if (s !== session || turn !== loadTurns.scenes) return;
  state.scenes = list.scenes;
  state.program = list.program;
  state.preview = list.preview;
  state.studio = studioMode;
  renderScenes();
}

function renderScenes() {
  const pad = clear($('#m-scenes'));
  for (const name of state.scenes) {
    let mark = '';
    if (name === state.program) mark = 'is-program';
    else if (state.studio && name === state.preview) mark = 'is-preview';
    pad.append(
      h(
        'button',
        { class: `n-btn ${mark}`.trim(), type: 'button', dataset: { scene: name }, 'aria-pressed': String(name === state.program), onclick: () => tapScene(name) },
        name,
      ),
    );
  }
  $('#m-trans').hidden = !state.studio;
}

/**
 * One tap puts a scene on air, through the chosen transition in studio
 * mode. Taps are taken one at a time: one that comes while another is in
 * progress is ignored, so two taps can never reach OBS interleaved.
 */
async function tapScene(name) {
  const s = session;
  if (!s || tapping) return;
  tapping = true;
  $('#m-scenes').setAttribute('aria-busy', 'true');
  navigator.vibrate?.(TAP_VIBRATION_MS);
  try {
    await attempt(async () => {
      if (state.studio) {
        // OBS drops a transition triggered while another one still runs, and
        // puts its own preview in place when one ends, so a quick second tap
        // would leave the first scene on air.
        await s.transitions.done();
        if (s !== session) return true;
        // A scene OBS would not preview must not be followed by a transition of the old preview.
        await s.studio.setPreview(name);
        s.transitions.begin();
        try {
          await s.studio.transition();
        } catch (error) {
          s.transitions.end();
          throw error;
        }
      } else {
        await s.studio.setProgram(name);
      }
      return true;
    });
  } finally {
    tapping = false;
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

async function loadOutputs(s) {
  const out = await s.studio.outputs();
  if (s !== session) return;
  state.out = out;
  renderOutputs();
}

function renderOutputs() {
  const out = state.out;
  if (!out) return;
  document.body.classList.toggle('live', out.streaming);
  const live = $('#m-live');
  live.textContent = out.streaming ? `${t('endLive')} · ${out.streamTimecode.slice(0, 8)}` : t('goLive');
  live.classList.toggle('n-btn--live', out.streaming);
  const rec = $('#m-rec');
  rec.textContent = out.recording ? `${t('stopRecord')} · ${out.recordTimecode.slice(0, 8)}` : t('record');
  rec.classList.toggle('n-btn--on', out.recording);
}

// ---------- On-air picture ----------

async function loadPicture(s) {
  if (document.hidden || !state.program) return;
  try {
    const url = await s.studio.thumbnail(state.program, PICTURE_WIDTH, PICTURE_QUALITY);
    if (s === session) $('#program').src = url;
  } catch {
    // The last frame stays until the next one comes.
  }
}

// ---------- Microphones ----------

async function loadMics(s) {
  const turn = ++loadTurns.mics;
  const inputs = await s.studio.audioInputs();
  if (s !== session || turn !== loadTurns.mics) return;
  state.inputs = inputs;
  renderMics();
}

function renderMics() {
  const list = clear($('#m-mics'));
  state.mics = new Map();
  const inputs = state.inputs;
  if (inputs.length === 0) list.append(h('p', { class: 'empty' }, 'No microphones in this studio yet.'));
  for (const { name, muted } of inputs) {
    const fill = h('div', { class: 'level-fill' });
    state.mics.set(name, fill);
    list.append(
      h(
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
            onclick: (event) => actWith(event.currentTarget, (studio) => studio.setMuted(name, !muted)),
          },
          muted ? t('unmute') : t('mute'),
        ),
      ),
    );
  }
}

/** Each channel is [magnitude, peak, input peak]; a channel of one value carries only that. */
function highestPeak(channels) {
  let peak = 0;
  for (const channel of channels ?? []) {
    const value = channel.length > 1 ? channel[1] : channel[0];
    if (value > peak) peak = value;
  }
  return peak;
}

function showLevels({ inputs }) {
  for (const { inputName, inputLevelsMul } of inputs ?? []) {
    const fill = state.mics.get(inputName);
    if (fill) fill.style.width = `${levelToPercent(highestPeak(inputLevelsMul))}%`;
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
async function actWith(button, fn) {
  if (button.disabled) return;
  button.disabled = true;
  try {
    await act(fn);
  } finally {
    button.disabled = false;
  }
}

/** An output action, followed by a fresh look at the outputs so the next tap knows their state. */
function actOnOutput(button, fn) {
  return actWith(button, async (studio) => {
    await fn(studio);
    const s = session;
    if (s) await loadOutputs(s);
  });
}

function toggleLive(event) {
  const streaming = Boolean(state.out?.streaming);
  if (!window.confirm(t(streaming ? 'confirmEnd' : 'confirmLive'))) return;
  actOnOutput(event.currentTarget, (studio) => (streaming ? studio.stopStream() : studio.startStream()));
}

function toggleRecord(event) {
  const recording = Boolean(state.out?.recording);
  actOnOutput(event.currentTarget, (studio) => (recording ? studio.stopRecord() : studio.startRecord()));
}

function sendTitle(message) {
  act((studio) => studio.sendToOverlays(message));
}

function showNameTag() {
  const { name, title } = presets[0] ?? DEFAULT_NAME_TAG;
  sendTitle({ type: 'lowerThird', action: 'show', name, title });
}

function changeStudio(event) {
  event.preventDefault();
  endSession();
  forgetConnection();
  showStatus('disconnected');
  showConnect();
}

async function connectTyped(event) {
  event.preventDefault();
  const record = { host: $('#c-host').value.trim(), port: $('#c-port').value.trim(), password: $('#c-pass').value };
  if (await start(record)) saveConnection(record);
}

function wireButtons() {
  $('#m-live').addEventListener('click', toggleLive);
  $('#m-rec').addEventListener('click', toggleRecord);
  $('#m-cut').addEventListener('click', (event) => actWith(event.currentTarget, (studio) => studio.cut()));
  $('#m-auto').addEventListener('click', (event) => actWith(event.currentTarget, (studio) => studio.transition()));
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
  showStatus('disconnected');
  onThemeChange(onLookChange);
  wireButtons();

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
