// @ts-check
// The starter studio: the scenes, sources and layout that Nuvra Live offers
// to build in an OBS with one click. This is product content, not protocol;
// it builds only through ObsStudio's operations.
//
//   const { created, skipped } = await studio.setupStarterStudio({ overlayUrl });

import { pickInputKind } from './platform.js';

// The starter studio's scenes, in order, each with its items bottom first
// and the box each is placed in (null: added, not placed). The titles
// source goes last, so it is drawn on top of every scene.
/** @type {ReadonlyArray<[string, [string, string | null][]]>} */
const STARTER_PLAN = Object.freeze([
  ['Starting Soon', [['Background', 'full'], ['Nuvra Titles', 'full']]],
  ['Camera', [['Camera 1', 'full'], ['Microphone', null], ['Nuvra Titles', 'full']]],
  [
    'Screen + Camera',
    [['Screen', 'full'], ['Camera 1', 'pictureInPicture'], ['Microphone', null], ['Nuvra Titles', 'full']],
  ],
  [
    'Interview',
    [['Background', 'full'], ['Camera 1', 'left'], ['Camera 2', 'right'], ['Microphone', null], ['Nuvra Titles', 'full']],
  ],
  ['Be Right Back', [['Background', 'full'], ['Nuvra Titles', 'full']]],
  ['Ending', [['Background', 'full'], ['Nuvra Titles', 'full']]],
]);

/** The starter studio's sources by name, with their role and settings, for a W × H canvas. */
function starterSources(W, H, overlayUrl) {
  return {
    Background: { role: 'color', settings: { color: 0xff2e1a1e, width: W, height: H } },
    'Camera 1': { role: 'camera', settings: {} },
    'Camera 2': { role: 'camera', settings: {} },
    Screen: { role: 'screen', settings: {} },
    Microphone: { role: 'microphone', settings: {} },
    'Nuvra Titles': { role: 'browser', settings: { url: overlayUrl || 'about:blank', width: W, height: H } },
  };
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
      if (pickInputKind(source.role, kinds) === null) {
        if (!skipped.includes(sourceName)) skipped.push(sourceName);
        continue;
      }
      let sceneItemId;
      if (existingInputs.has(sourceName)) {
        sceneItemId = await studio.reuseSource(sceneName, sourceName);
      } else {
        ({ sceneItemId } = await studio.addSource(sceneName, source.role, sourceName, source.settings));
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
