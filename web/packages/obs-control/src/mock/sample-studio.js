// @ts-check
// The studio the pretend OBS starts with: six scenes, seven inputs, studio
// mode on and every output off.

import { createFigures } from './figures.js';

/** Thumbnail colours of the sample scenes, by their position in the scene list. */
export const SCENE_COLORS = Object.freeze([
  '#ff6b6b',
  '#4ecdc4',
  '#ffd166',
  '#6c5ce7',
  '#06d6a0',
  '#118ab2',
  '#ef476f',
  '#8d99ae',
]);

// The input kinds it offers: a Windows OBS with the web page source. A test
// that plays an OBS without one removes 'browser_source' from the state's list.
const INPUT_KINDS = Object.freeze([
  'dshow_input',
  'monitor_capture',
  'window_capture',
  'wasapi_input_capture',
  'wasapi_output_capture',
  'ffmpeg_source',
  'browser_source',
  'image_source',
  'color_source_v3',
  'text_gdiplus_v3',
]);

const SAMPLE_INPUTS = [
  ['Camera 1', 'dshow_input', false, 0],
  ['Camera 2', 'dshow_input', false, 0],
  ['Screen', 'monitor_capture', false, 0],
  ['Microphone', 'wasapi_input_capture', true, 0],
  ['Desktop Audio', 'wasapi_output_capture', true, 0],
  ['Music Bed', 'ffmpeg_source', true, -18],
  ['Titles', 'browser_source', false, 0],
];

/** @type {[string, string[]][]} */
const SAMPLE_SCENES = [
  ['Starting Soon', ['Music Bed', 'Titles']],
  ['Camera', ['Camera 1', 'Microphone', 'Titles']],
  ['Screen + Camera', ['Screen', 'Camera 1', 'Microphone']],
  ['Interview', ['Camera 1', 'Camera 2', 'Microphone', 'Titles']],
  ['Be Right Back', ['Music Bed']],
  ['Ending', ['Music Bed', 'Titles']],
];

/**
 * A fresh UUID for a scene, an input or a transition of the studio, in the
 * form obs-websocket gives them; it never changes, whatever the name becomes.
 * Counted, not random: the same studio gets the same UUIDs in every run, and
 * pages served over plain HTTP have no `crypto.randomUUID`.
 * @param {{nextUuid: number}} state
 * @returns {string}
 */
export function newUuid(state) {
  const n = state.nextUuid++;
  return `5ce0${n.toString(16).padStart(4, '0')}-0000-4000-8000-00000000${n.toString(16).padStart(4, '0')}`;
}

/**
 * A new sample studio: six scenes, seven inputs, studio mode on, every output
 * off. Each call gives an independent record that the pretend OBS changes in
 * place; hand one state to several socket types to let them share a studio.
 * @returns {object}
 */
export function createMockState() {
  const uuids = { nextUuid: 1 };
  const inputs = new Map();
  for (const [name, kind, audio, volumeDb] of SAMPLE_INPUTS) {
    inputs.set(name, { name, uuid: newUuid(uuids), kind, audio, volumeDb, muted: false, settings: {} });
  }
  let itemId = 1;
  const scenes = SAMPLE_SCENES.map(([name, sources]) => ({
    name,
    uuid: newUuid(uuids),
    items: sources.map((source) => ({ id: itemId++, source, visible: true })),
  }));
  const transitions = ['Cut', 'Fade', 'Swipe', 'Slide', 'Stinger'];
  return {
    scenes,
    inputs,
    inputKinds: [...INPUT_KINDS],
    nextItemId: itemId,
    transitionUuids: Object.fromEntries(transitions.map((name) => [name, newUuid(uuids)])),
    nextUuid: uuids.nextUuid,
    program: 'Starting Soon',
    preview: 'Camera',
    studioMode: true,
    transitions,
    transition: 'Fade',
    transitionDuration: 500,
    stream: { active: false, start: 0, reconnecting: false },
    record: { active: false, paused: false, start: 0 },
    // A recording of its own quality, so the demo's pause pauses.
    profile: { 'Output/Mode': 'Simple', 'SimpleOutput/RecQuality': 'Small' },
    replay: { active: false },
    vcam: { active: false },
    destination: { type: 'rtmp_custom', server: '', key: '' },
    // OBS's global audio devices (Settings → Audio): the sample's Desktop Audio is one.
    specialInputs: { desktop1: 'Desktop Audio', desktop2: null, mic1: null, mic2: null, mic3: null, mic4: null },
    /** @type {{name: string, uuid: string, items: {id: number, source: string, visible: boolean}[]}[]} */
    groups: [],
    projectors: [],
    customEvents: [],
    figures: createFigures(),
    monitors: [
      { monitorIndex: 0, monitorName: 'Main display', monitorWidth: 1920, monitorHeight: 1080 },
      { monitorIndex: 1, monitorName: 'Stage screen', monitorWidth: 1920, monitorHeight: 1080 },
    ],
  };
}
