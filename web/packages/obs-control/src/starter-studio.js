// @ts-check
// The starter studio: the scenes, sources and layout that Nuvra Live offers
// to build in an OBS with one click. This is product content, not protocol;
// it builds only through ObsStudio's operations.
//
//   const { created, skipped } = await studio.setupStarterStudio({ overlayUrl });

import { pickInputKind } from './platform.js';

// The starter studio's scenes, in order, each with its items bottom first
// and the box each is placed in (null: added, not placed). The titles
// source goes last, so it is drawn on top of every scene; a caption stands
// in for it where this OBS cannot show web pages.
/** @type {ReadonlyArray<[string, [string, string | null][]]>} */
const STARTER_PLAN = Object.freeze([
  ['Starting Soon', [['Background', 'full'], ['Nuvra Titles', 'full'], ['Starting Soon Caption', 'caption']]],
  ['Camera', [['Camera 1', 'full'], ['Microphone', null], ['Nuvra Titles', 'full']]],
  [
    'Screen + Camera',
    [['Screen', 'full'], ['Camera 1', 'pictureInPicture'], ['Microphone', null], ['Nuvra Titles', 'full']],
  ],
  [
    'Interview',
    [['Background', 'full'], ['Camera 1', 'left'], ['Camera 2', 'right'], ['Microphone', null], ['Nuvra Titles', 'full']],
  ],
  ['Be Right Back', [['Background', 'full'], ['Nuvra Titles', 'full'], ['Be Right Back Caption', 'caption']]],
  ['Ending', [['Background', 'full'], ['Nuvra Titles', 'full'], ['Ending Caption', 'caption']]],
]);

// A caption's letters are about a tenth of the canvas high, so its box
// (a band an eighth high) barely scales them and long words still fit.
const CAPTION_FONT_PERCENT = 10;

/**
 * The starter studio's sources by name, with their role and settings, for a
 * W × H canvas. A source with `standsInFor` is made only on an OBS that has
 * no kind for that role, and is left out without a word elsewhere.
 * @returns {Record<string, {role: string, settings: Record<string, unknown>, standsInFor?: string, caption?: string}>}
 */
function starterSources(W, H, overlayUrl) {
  const caption = (text) => ({ role: 'text', settings: {}, standsInFor: 'browser', caption: text });
  return {
    Background: { role: 'color', settings: { color: 0xff2e1a1e, width: W, height: H } },
    'Camera 1': { role: 'camera', settings: {} },
    'Camera 2': { role: 'camera', settings: {} },
    Screen: { role: 'screen', settings: {} },
    Microphone: { role: 'microphone', settings: {} },
    'Nuvra Titles': { role: 'browser', settings: { url: overlayUrl || 'about:blank', width: W, height: H } },
    'Starting Soon Caption': caption('Starting soon'),
    'Be Right Back Caption': caption('Be right back'),
    'Ending Caption': caption('Thanks for watching'),
  };
}

/**
 * A caption's settings on this OBS: its text in OBS's own font for the kind
 * (each platform's text source names another), bold, at a size for the canvas.
 */
async function captionSettings(studio, kind, text, H) {
  const { defaultInputSettings } = await studio.call('GetInputDefaultSettings', { inputKind: kind });
  const font = /** @type {Record<string, unknown>} */ (defaultInputSettings?.font ?? {});
  return { text, font: { ...font, size: share(H, CAPTION_FONT_PERCENT), style: 'Bold', flags: 1 } };
}

/** A fraction of a canvas side in whole pixels; integer arithmetic keeps halves exact. */
const share = (side, percent) => Math.round((side * percent) / 100);

/** The starter studio's boxes on a W × H canvas, in whole pixels. */
function starterBoxes(W, H) {
  return {
    full: { x: 0, y: 0, width: W, height: H },
    pictureInPicture: { x: share(W, 72), y: share(H, 70), width: share(W, 25), height: share(H, 25) },
    left: { x: share(W, 2), y: share(H, 20), width: share(W, 47), height: share(H, 60) },
    right: { x: share(W, 51), y: share(H, 20), width: share(W, 47), height: share(H, 60) },
    caption: { x: share(W, 10), y: share(H, 44), width: share(W, 80), height: share(H, 12) },
  };
}

/**
 * What ObsStudio's setupStarterStudio does, built through the studio's own operations.
 * @param {import('./studio.js').ObsStudio} studio
 * @param {{overlayUrl?: string}} [options]
 * @returns {Promise<{created: string[], skipped: string[]}>}
 */
export async function buildStarterStudio(studio, { overlayUrl = '' } = {}) {
  const created = [];
  const skipped = [];
  const { width: W, height: H } = await studio.canvasSize();
  const existingScenes = new Set((await studio.scenes()).scenes);
  const existingInputs = new Set((await studio.inputs()).map((input) => input.name));
  const kinds = await studio.inputKinds();

  const sources = starterSources(W, H, overlayUrl);
  const boxes = starterBoxes(W, H);

  for (const [sceneName, items] of STARTER_PLAN) {
    if (existingScenes.has(sceneName)) {
      skipped.push(`scene ${sceneName} (already there)`);
      continue;
    }
    await studio.createScene(sceneName);
    created.push(`scene ${sceneName}`);

    for (const [sourceName, boxName] of items) {
      const source = sources[sourceName];
      if (source.standsInFor && pickInputKind(source.standsInFor, kinds) !== null) continue;
      const kind = pickInputKind(source.role, kinds);
      if (kind === null) {
        if (!skipped.includes(sourceName)) skipped.push(sourceName);
        continue;
      }
      let sceneItemId;
      if (existingInputs.has(sourceName)) {
        sceneItemId = await studio.reuseSource(sceneName, sourceName);
      } else {
        const settings = source.caption ? await captionSettings(studio, kind, source.caption, H) : source.settings;
        ({ sceneItemId } = await studio.addSource(sceneName, source.role, sourceName, settings));
        existingInputs.add(sourceName);
        created.push(sourceName);
      }
      if (boxName) {
        // A source that cannot be placed still works where OBS put it.
        await studio.placeItem(sceneName, sceneItemId, boxes[boxName]).catch(() => {});
      }
    }
  }
  return { created, skipped };
}
