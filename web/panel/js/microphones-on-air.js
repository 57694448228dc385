// @ts-check
/**
 * The microphones viewers hear with a scene on air: those the scene shows,
 * also inside the scenes and groups it shows, and OBS's global Mic/Aux
 * devices, which every scene carries without showing them.
 *
 *   const names = await microphonesOnAir(ctx, state.program);   // ['Desk Mic', 'Mic/Aux']
 *
 * Scenes come from the studio state; a group's items and the global devices
 * take a read each, as the state keeps neither.
 */

import { SOURCE_CANDIDATES, unversioned } from '../../packages/obs-control/src/index.js';

const MICROPHONE_KINDS = new Set(SOURCE_CANDIDATES.microphone);

/**
 * @param {{studio: import('../../packages/obs-control/src/index.js').ObsStudio, state: import('../../packages/obs-control/src/index.js').StudioState}} ctx
 * @param {string} sceneName
 * @returns {Promise<string[]>} each microphone once, by name: the scene's, top first, then the global ones
 *   that carry sound; never fails (a read that fails adds nothing)
 */
export async function microphonesOnAir({ studio, state }, sceneName) {
  const names = new Set();
  // A scene shown twice, or inside itself through another, is walked once.
  const walked = new Set([sceneName]);
  const walk = async (/** @type {Awaited<ReturnType<import('../../packages/obs-control/src/index.js').ObsStudio['sceneItems']>>} */ items) => {
    for (const item of items) {
      // A hidden item is not heard, and neither is anything inside it.
      if (!item.visible) continue;
      if (item.kind !== null) {
        const input = state.inputs.get(item.source);
        if (input?.audio && MICROPHONE_KINDS.has(unversioned(input.kind))) names.add(input.name);
        continue;
      }
      if (walked.has(item.source)) continue;
      walked.add(item.source);
      await walk(item.isGroup ? await studio.groupItems(item.source).catch(() => []) : (state.items(item.source) ?? []));
    }
  };
  const [, global] = await Promise.all([walk(state.items(sceneName) ?? []), studio.specialInputs().catch(() => ({ microphones: [] }))]);
  for (const name of global.microphones) if (state.inputs.get(name)?.audio) names.add(name);
  return [...names];
}
