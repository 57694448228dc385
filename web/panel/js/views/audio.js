// @ts-check
/**
 * The Audio Mixer tab: one strip per sound source in OBS (live level meter,
 * vertical volume fader, level in dB, mute button), "Add microphone", and a
 * check of this browser's own microphone that never touches OBS.
 *
 *   const view = mountAudio(ctx, document.querySelector('#tab-audio'));
 *   view.destroy();
 *
 * The strips come from the studio state; mute and volume reports change
 * the strip they name, and a look change re-words the strips it has.
 */

import { attempt, clear, dbToFader, faderToDb, h, levelToPercent, markBusy, replaceKeepingFocus, toast, whileBusy } from '../dom.js';
import { peakLevel } from '../formats.js';
import { createMeter } from '../meter.js';
import { t } from '../../../packages/theme-kit/theme.js';

const FADER_STEPS = 1000;
// At or below this the fader is at silence as far as a listener can tell.
const SILENT_DB = -99;
const MIC_ANALYSIS_SAMPLES = 512;
const MICROPHONE = 'Microphone';

const NO_SOURCES = 'No sound sources yet. Add a microphone to begin.';
const START_CHECK = 'Start mic check';
const STOP_CHECK = 'Stop mic check';

const formatDb = (db) => `${db.toFixed(1)} dB`;
// At the bottom the fader is silence, which OBS shows as -inf.
const levelText = (db) => (db <= SILENT_DB ? '-∞ dB' : formatDb(db));
const faderValue = (db) => Math.round(dbToFader(db) * FADER_STEPS);

/**
 * The name for a new microphone: "Microphone" when no input's name begins
 * with it, else "Microphone " and one more than the count of those; the
 * number then rises until no input or scene has that name, since OBS refuses
 * a taken name.
 * @param {string[]} inputNames
 * @param {string[]} sceneNames
 * @returns {string}
 */
export function microphoneName(inputNames, sceneNames) {
  const taken = new Set([...inputNames, ...sceneNames]);
  const count = inputNames.filter((name) => name.startsWith(MICROPHONE)).length;
  let number = count + 1;
  let name = count === 0 ? MICROPHONE : `${MICROPHONE} ${number}`;
  while (taken.has(name)) {
    number += 1;
    name = `${MICROPHONE} ${number}`;
  }
  return name;
}

/**
 * Mounts the Audio Mixer view into its tab panel.
 * @param {import('../types.js').ViewContext} ctx
 * @param {HTMLElement} root
 * @returns {import('../types.js').View}
 */
export function mountAudio(ctx, root) {
  const { studio, client, state } = ctx;
  /** @type {Map<string, Strip>} */
  const strips = new Map();

  const addMicButton = h('button', { id: 'btn-add-mic', class: 'n-btn', type: 'button', onclick: addMicrophone }, '🎙️ Add microphone');
  const mixer = h('div', { id: 'mixer', class: 'mixer' });
  const check = micCheck();

  root.append(
    h(
      'div',
      { class: 'section-head' },
      h('span', { class: 'dim' }, 'Drag a fader to set the volume. The bar beside it shows the live sound level.'),
      h('span', { class: 'spacer' }),
      addMicButton,
    ),
    mixer,
    h('div', { class: 'section-head section-gap' }, h('h3', null, 'Check a microphone on this device')),
    check.row,
  );

  // The pointer may be let go anywhere on the page.
  const letGo = () => {
    for (const strip of strips.values()) strip.held = false;
  };
  window.addEventListener('pointerup', letGo);
  window.addEventListener('pointercancel', letGo);

  const removers = [
    () => window.removeEventListener('pointerup', letGo),
    () => window.removeEventListener('pointercancel', letGo),
    client.on('InputVolumeMeters', showLevels),
    state.on('inputs', renderStrips),
    state.on('input', (name) => {
      const strip = strips.get(name);
      const input = state.inputs.get(name);
      if (!strip || !input) return;
      if (input.muted !== strip.muted) showMuted(strip, input.muted);
      // Also when the number is the strip's own: a fader let go comes back to what OBS has.
      showReportedVolume(strip, input.volumeDb);
    }),
  ];

  function renderStrips() {
    const inputs = state.audioInputs;
    strips.clear();
    if (inputs.length === 0) {
      mixer.replaceChildren(h('p', { class: 'dim' }, NO_SOURCES));
      return;
    }
    for (const input of inputs) strips.set(input.name, buildStrip(input));
    replaceKeepingFocus(mixer, ...[...strips.values()].map((strip) => strip.element));
  }

  /** Words of the look on the strips already drawn; nothing is asked of OBS. */
  function reword() {
    for (const strip of strips.values()) showMuted(strip, strip.muted);
  }

  /**
   * @typedef {{element: HTMLElement, meter: {show: (share: number, now: number) => void}, fader: HTMLInputElement,
   *   db: HTMLElement, mute: HTMLButtonElement, muted: boolean, volumeDb: number, held: boolean}} Strip
   */

  /** @returns {Strip} */
  function buildStrip({ name, volumeDb, muted }) {
    const meter = createMeter();
    const fader = h('input', {
      type: 'range',
      class: 'fader',
      min: 0,
      max: FADER_STEPS,
      step: 1,
      value: faderValue(volumeDb),
      'aria-label': `${name} volume`,
      // A screen reader says the volume, not the fader's step number.
      'aria-valuetext': levelText(volumeDb),
      dataset: { key: `volume ${name}` },
    });
    const db = h('div', { class: 'db' });
    const mute = h('button', { type: 'button', class: 'n-btn', dataset: { key: `mute ${name}` } });
    const element = h(
      'div',
      { class: 'strip', dataset: { input: name } },
      h('div', { class: 'label', title: name }, name),
      h('div', { class: 'bars' }, meter.element, fader),
      db,
      mute,
    );
    const strip = { element, meter, fader, db, mute, muted: Boolean(muted), volumeDb, held: false };
    fader.addEventListener('input', () => moveFader(name, strip));
    // Held: a pointer pressed on the fader, or a key held on it. Only then
    // would OBS's echo of the user's own moves pull the fader back.
    fader.addEventListener('pointerdown', () => (strip.held = true));
    fader.addEventListener('keydown', () => (strip.held = true));
    fader.addEventListener('keyup', () => (strip.held = false));
    fader.addEventListener('blur', () => (strip.held = false));
    mute.addEventListener('click', () => toggleMute(name, strip));
    showMuted(strip, strip.muted);
    return strip;
  }

  // Every input event sends at once: OBS takes volume changes quickly and
  // the user hears the result while dragging.
  function moveFader(name, strip) {
    const db = faderToDb(Number(strip.fader.value) / FADER_STEPS);
    strip.volumeDb = db;
    const level = levelText(db);
    // A muted strip goes on saying so: the new volume is heard after the unmute.
    strip.db.textContent = strip.muted ? 'muted' : level;
    strip.fader.setAttribute('aria-valuetext', level);
    studio.setVolumeDb(name, db).catch(() => {
      // A refused or lost volume change leaves the fader where the user put it.
    });
  }

  // Only OBS's report changes the button, so it always shows OBS's state.
  function toggleMute(name, strip) {
    return whileBusy(strip.mute, () => attempt(() => studio.setMuted(name, !strip.muted)));
  }

  function showMuted(strip, muted) {
    strip.muted = muted;
    const word = t(muted ? 'unmute' : 'mute');
    strip.mute.textContent = word;
    strip.mute.classList.toggle('muted', muted);
    strip.mute.setAttribute('aria-pressed', String(muted));
    strip.mute.setAttribute('aria-label', `${word} ${strip.element.dataset.input}`);
    // After an unmute the last known volume returns, whether it came from a refresh, a report or the fader.
    strip.db.textContent = muted ? 'muted' : levelText(strip.volumeDb);
    if (muted) strip.meter.show(0, performance.now());
  }

  // A fader held by the user is the one being moved: the echo of its own
  // changes must not pull it back under the pointer. A fader that only has
  // the focus follows OBS like any other.
  function showReportedVolume(strip, db) {
    strip.volumeDb = db;
    if (strip.held) return;
    strip.fader.value = String(faderValue(db));
    strip.fader.setAttribute('aria-valuetext', levelText(db));
    if (!strip.muted) strip.db.textContent = levelText(db);
  }

  // Many times a second for every source: one map lookup and at most two
  // transform writes per input, nothing that reads or changes layout.
  function showLevels({ inputs }) {
    const now = performance.now();
    for (const entry of inputs ?? []) {
      const strip = strips.get(entry.inputName);
      if (!strip) continue;
      strip.meter.show(strip.muted ? 0 : levelToPercent(peakLevel(entry.inputLevelsMul)) / 100, now);
    }
  }

  // The new strip comes with OBS's report of the new input.
  function addMicrophone() {
    return whileBusy(addMicButton, () => {
      const scene = state.workingScene;
      const name = microphoneName([...state.inputs.keys()], state.scenes);
      return attempt(() => {
        if (!scene) throw new Error('There is no scene to add to. Make a scene first.');
        return studio.addSource(scene, 'microphone', name);
      }, `${name} added. Pick the device in the Sources tab ⚙️.`);
    });
  }

  /**
   * The check of this browser's microphone: idle, starting (waiting for the
   * browser's permission and device, button disabled) or running. A stop
   * or a destroy while starting makes the stream that then arrives stop at
   * once, so no microphone stays open behind the user's back.
   */
  function micCheck() {
    const fill = h('div', { class: 'fill' });
    const button = h('button', { id: 'btn-mic-test', class: 'n-btn', type: 'button', onclick: toggle }, START_CHECK);
    const row = h(
      'div',
      { class: 'row mic-check', 'data-offline': '' },
      button,
      h('div', { class: 'mic-meter' }, fill),
      h('span', { class: 'dim' }, 'Uses this browser’s microphone. Nothing is recorded.'),
    );
    let state = 'idle';
    let attemptNumber = 0;
    let stream = null;
    let audio = null;
    let frame = 0;

    async function toggle() {
      if (state === 'running') {
        stop();
        return;
      }
      if (state === 'starting') return;
      if (!navigator.mediaDevices?.getUserMedia) {
        toast('This browser cannot use the microphone here (it needs https or localhost).', 'error');
        return;
      }
      const mine = ++attemptNumber;
      state = 'starting';
      markBusy(button, true);
      let arrived;
      try {
        arrived = await navigator.mediaDevices.getUserMedia({ audio: true, video: false });
      } catch (error) {
        if (mine !== attemptNumber) return;
        settleIdle();
        toast(`Microphone not available: ${error?.message || String(error)}`, 'error');
        return;
      }
      if (mine !== attemptNumber) {
        stopTracks(arrived);
        return;
      }
      try {
        run(arrived);
      } catch (error) {
        stopTracks(arrived);
        closeAudio();
        settleIdle();
        toast(`Microphone not available: ${error?.message || String(error)}`, 'error');
      }
    }

    function run(arrived) {
      const context = new AudioContext();
      audio = context;
      // A context made after an await may start suspended under autoplay rules.
      context.resume().catch(() => {});
      const analyser = context.createAnalyser();
      analyser.fftSize = MIC_ANALYSIS_SAMPLES;
      context.createMediaStreamSource(arrived).connect(analyser);
      const samples = new Float32Array(MIC_ANALYSIS_SAMPLES);
      stream = arrived;
      state = 'running';
      markBusy(button, false);
      button.textContent = STOP_CHECK;
      const tick = () => {
        analyser.getFloatTimeDomainData(samples);
        let peak = 0;
        for (const sample of samples) {
          const size = Math.abs(sample);
          if (size > peak) peak = size;
        }
        fill.style.width = `${levelToPercent(peak)}%`;
        frame = requestAnimationFrame(tick);
      };
      frame = requestAnimationFrame(tick);
    }

    function stopTracks(media) {
      for (const track of media.getTracks()) track.stop();
    }

    function closeAudio() {
      audio?.close().catch(() => {});
      audio = null;
    }

    function settleIdle() {
      state = 'idle';
      markBusy(button, false);
      button.textContent = START_CHECK;
      fill.style.width = '0%';
    }

    /** Stops a running check, or makes a starting one stop as soon as its stream arrives. */
    function stop() {
      attemptNumber += 1;
      cancelAnimationFrame(frame);
      frame = 0;
      if (stream) stopTracks(stream);
      stream = null;
      closeAudio();
      settleIdle();
    }

    return { row, stop };
  }

  function destroy() {
    check.stop();
    for (const remove of removers) remove();
    strips.clear();
    clear(root);
  }

  renderStrips();
  return { onTheme: reword, destroy };
}
