// Which OBS Studio the real-OBS tests run, and what that version does where
// versions part ways. NUVRA_OBS chooses: 29 (the default) is the host's
// /usr/bin/obs, Debian 12's; 30 and 32 run from the Debian roots that
// scripts/obs-roots makes, trixie's and testing's, kept at
//   ${NUVRA_OBS_ROOTS:-${XDG_CACHE_HOME:-$HOME/.cache}/nuvra-live/obs-roots}/<suite>
//
//   NUVRA_OBS=32 npm run test:obs
//
//   import { OBS } from '../support/obs-versions.js';
//   assert.match(obsVersion, OBS.version);
//   if (OBS.newSceneBelowCurrent) …
//
// A test that meets a difference between versions asks this table, so a new
// version is one row here and not a hunt through the tests.

import { existsSync, readFileSync } from 'node:fs';
import { homedir } from 'node:os';
import { join } from 'node:path';
import WebSocket from 'ws';

import { ObsClient } from '../../web/packages/obs-control/src/index.js';

/**
 * @typedef {object} ObsVersion
 * @property {string} name  the NUVRA_OBS value, "29", "30" or "32"
 * @property {string | null} suite  the Debian suite of its root; null for the host's OBS
 * @property {RegExp} version  what GetVersion's obsVersion matches
 * @property {RegExp} webSocketVersion  what GetVersion's obsWebSocketVersion matches
 * @property {boolean} newSceneBelowCurrent  CreateScene puts the scene just below the one
 *   selected in OBS's list (the preview in studio mode, else the programme); otherwise at the bottom
 * @property {string[]} transitions  a fresh OBS's transitions, in GetSceneTransitionList's order
 * @property {number} positionStep  the steps, in pixels, OBS stores an item's position in; 0 for as given
 * @property {boolean} uuids  events and answers carry sceneUuid, inputUuid and sourceUuid
 * @property {boolean} cropToBounds  an item's transform has cropToBounds
 * @property {boolean} readsGlobalIniWebSocket  the server takes its settings from global.ini's
 *   [OBSWebSocket], and leaves that section there; newer ones move it into config.json at start-up
 * @property {boolean} sceneMayTakeInputName  CreateScene accepts an input's name (else 601)
 * @property {boolean} tbarHoldsPartWay  a take the T-bar left part-way stays held there until it
 *   is finished; OBS 30.2 ignores the T-bar's own finish, SetTBarPosition(1), after such a hold,
 *   and on OBS 32.2 every way out of a held drag is a cancel
 */

/** @type {Record<string, ObsVersion>} */
const VERSIONS = {
  29: {
    name: '29',
    suite: null,
    version: /^29\./,
    webSocketVersion: /^5\.1\./,
    newSceneBelowCurrent: false,
    transitions: ['Cut', 'Fade'],
    positionStep: 0,
    uuids: false,
    cropToBounds: false,
    readsGlobalIniWebSocket: true,
    sceneMayTakeInputName: false,
    tbarHoldsPartWay: true,
  },
  30: {
    name: '30',
    suite: 'trixie',
    version: /^30\./,
    webSocketVersion: /^5\.5\./,
    newSceneBelowCurrent: true,
    transitions: ['Cut', 'Fade'],
    positionStep: 0,
    uuids: true,
    cropToBounds: true,
    readsGlobalIniWebSocket: false,
    sceneMayTakeInputName: false,
    tbarHoldsPartWay: false,
  },
  32: {
    name: '32',
    suite: 'testing',
    version: /^32\./,
    webSocketVersion: /^5\.7\./,
    newSceneBelowCurrent: true,
    transitions: ['Fade', 'Cut'],
    positionStep: 0.5,
    uuids: true,
    cropToBounds: true,
    readsGlobalIniWebSocket: false,
    sceneMayTakeInputName: true,
    tbarHoldsPartWay: false,
  },
};

/** The names NUVRA_OBS takes. */
export const OBS_VERSION_NAMES = Object.keys(VERSIONS);

const chosen = process.env.NUVRA_OBS || '29';
if (!VERSIONS[chosen]) {
  throw new Error(`NUVRA_OBS=${chosen} is not a version the tests know; choose one of ${OBS_VERSION_NAMES.join(', ')}`);
}

/** The chosen version's row. */
export const OBS = VERSIONS[chosen];

/** The folder that holds one root per Debian suite. */
export const OBS_ROOTS =
  process.env.NUVRA_OBS_ROOTS || join(process.env.XDG_CACHE_HOME || join(homedir(), '.cache'), 'nuvra-live', 'obs-roots');

/**
 * The root the chosen OBS runs from, or null for the host's own. Throws when
 * the root was never made and checked, so a run on 30 or 32 fails loudly
 * instead of quietly testing something else.
 * @returns {string | null}
 */
export function chosenRoot() {
  if (!OBS.suite) return null;
  const root = join(OBS_ROOTS, OBS.suite);
  if (!existsSync(join(root, '.nuvra-checked'))) {
    throw new Error(`no checked OBS ${OBS.name} root at ${root}: run scripts/obs-roots ${OBS.suite} first`);
  }
  return root;
}

/**
 * The OBS version a made root was checked with, such as "32.2.2", or null.
 * @param {string} root
 * @returns {string | null}
 */
export function checkedVersion(root) {
  try {
    return /^obs=(.*)$/m.exec(readFileSync(join(root, '.nuvra-checked'), 'utf8'))?.[1] ?? null;
  } catch {
    return null;
  }
}

/**
 * OBS's scene list, top to bottom, once CreateScene has made `name`: OBS 29
 * adds it at the bottom, newer OBS just below the scene selected in its own
 * list (the preview in studio mode, else the programme).
 * @param {string[]} scenes the list before
 * @param {string | null} selected the scene selected in OBS's list
 * @param {string} name
 * @returns {string[]}
 */
export function withNewScene(scenes, selected, name) {
  if (!OBS.newSceneBelowCurrent) return [...scenes, name];
  const at = scenes.indexOf(selected) + 1;
  return [...scenes.slice(0, at), name, ...scenes.slice(at)];
}

/**
 * An event's or answer's data without the UUIDs that newer OBS adds beside
 * each name, so one expectation holds on every version. Where this OBS has
 * UUIDs they must be strings; where it has none, they are left in, for the
 * comparison to show.
 * @template {Record<string, unknown>} T
 * @param {T} data
 * @returns {T}
 */
export function withoutUuids(data) {
  if (!OBS.uuids) return data;
  const rest = { ...data };
  for (const key of Object.keys(rest)) {
    if (!key.endsWith('Uuid')) continue;
    if (typeof rest[key] !== 'string') throw new Error(`${key} is ${typeof rest[key]}, not a string, in ${JSON.stringify(data)}`);
    delete rest[key];
  }
  return rest;
}

/**
 * A position as OBS gives it back after it was set to `value`: newer OBS
 * keeps positions in half-pixel steps.
 * @param {number} value
 * @returns {number}
 */
export function storedPosition(value) {
  if (!OBS.positionStep) return value;
  return Math.round(value / OBS.positionStep) * OBS.positionStep;
}

/**
 * Asks a running OBS which version it is.
 * @param {{url: string, password: string}} obs as startObs resolves
 * @returns {Promise<{obsVersion: string, obsWebSocketVersion: string}>}
 */
export async function versionOf(obs) {
  const client = new ObsClient({ WebSocket });
  await client.connect(obs.url, obs.password);
  try {
    return await client.call('GetVersion');
  } finally {
    client.disconnect();
  }
}
