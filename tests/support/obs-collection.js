// A scene collection written as a file and loaded into a running OBS, for
// what obs-websocket cannot make: OBS's global audio devices (Mic/Aux,
// Desktop Audio), groups, transitions beyond Cut and Fade.
//
//   await loadCollection(client, obs.configDir, {
//     name: 'Mics',
//     scenes: [collectionScene('Desk', [collectionItem('Desk Mic')])],
//     sources: [collectionMic('Desk Mic', { muted: true })],
//     globalMics: [collectionMic('Mic/Aux', { muted: true })],
//   });
//
// OBS switches only to collections it made itself, so the collection is made
// through obs-websocket first, left, overwritten with the file, and entered.

import { writeFileSync } from 'node:fs';
import { join } from 'node:path';

/** An item of a scene or group, shown at the top left at its own size. */
export function collectionItem(name, id = 1, { visible = true } = {}) {
  return { name, id, visible, locked: false, pos: { x: 0, y: 0 }, scale: { x: 1, y: 1 }, rot: 0, alignment: 5, bounds_type: 0 };
}

/** A microphone on the default PulseAudio device; headless OBS keeps it though no server answers. */
export function collectionMic(name, { muted = false } = {}) {
  return { id: 'pulse_input_capture', versioned_id: 'pulse_input_capture', name, muted, volume: 1, enabled: true, settings: { device_id: 'default' } };
}

/** A scene, or with `id` 'group' a group, holding `items`. */
export function collectionScene(name, items, id = 'scene') {
  return { id, versioned_id: id, name, settings: { id_counter: items.length, custom_size: false, items } };
}

/**
 * Writes the collection and makes OBS load it; resolves once OBS has.
 * @param {import('../../web/packages/obs-control/src/index.js').ObsClient} client a client straight to OBS
 * @param {string} configDir OBS's XDG_CONFIG_HOME
 * @param {{name: string, scenes: object[], sources?: object[], groups?: object[], globalMics?: object[],
 *   transitions?: {name: string, id: string}[]}} collection the first scene goes on air; `globalMics` become Mic/Aux 1 to 4
 */
export async function loadCollection(client, configDir, { name, scenes, sources = [], groups = [], globalMics = [], transitions = [] }) {
  const { currentSceneCollectionName: before } = await client.call('GetSceneCollectionList');
  await client.call('CreateSceneCollection', { sceneCollectionName: name });
  // OBS 32 answers before it has switched to the new collection.
  while ((await client.call('GetSceneCollectionList')).currentSceneCollectionName !== name) await new Promise((resolve) => setTimeout(resolve, 50));
  await client.call('SetCurrentSceneCollection', { sceneCollectionName: before });
  const file = {
    name,
    current_scene: scenes[0].name,
    current_program_scene: scenes[0].name,
    current_transition: 'Fade',
    transition_duration: 300,
    transitions: transitions.map((transition) => ({ name: transition.name, id: transition.id, settings: {} })),
    scene_order: scenes.map((scene) => ({ name: scene.name })),
    sources: [...scenes, ...sources],
    groups,
    ...Object.fromEntries(globalMics.map((mic, i) => [`AuxAudioDevice${i + 1}`, mic])),
  };
  writeFileSync(join(configDir, 'obs-studio', 'basic', 'scenes', `${name}.json`), JSON.stringify(file));
  await client.call('SetCurrentSceneCollection', { sceneCollectionName: name });
  // Some versions answer before the collection has loaded.
  for (let tries = 0; (await client.call('GetCurrentProgramScene')).currentProgramSceneName !== scenes[0].name; tries += 1) {
    if (tries === 100) throw new Error(`OBS did not load the collection ${name}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}
