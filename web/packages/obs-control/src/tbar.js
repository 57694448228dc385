// @ts-check
// How far the T-bar can drive a take on each OBS, decided once from
// `GetVersion`. OBS's own T-bar and the one obs-websocket moves part ways:
//
//   const way = tbarWay({ obsVersion: '29.0.2', websocketVersion: '5.1.0' });
//   way.moves        // true: send the bar's moves, OBS shows the mix as it goes
//   way.holds        // true: a bar let go part-way keeps the take there
//   way.finish       // 'bar' or 'trigger'
//
// What each does, as measured on real OBS:
// - OBS 29.0 (obs-websocket 5.1): a move with `release` true part-way holds
//   the take there, OBS then reads the target as both programme and preview;
//   only `SetTBarPosition(1, true)` finishes it, `TriggerStudioModeTransition`
//   is ignored while it is held. A move that reaches 1 may finish the take on
//   its own, and a release at 1 after that starts a second take back.
// - OBS 29.1 to 31 (obs-websocket before 5.7.1): every `SetTBarPosition` is
//   released whatever `release` says, and OBS's frontend cancels every
//   released take at once, wherever the bar is. A move shows the mix for a
//   frame and drops back; nothing is ever taken or held. Only
//   `TriggerStudioModeTransition` takes the scene.
// - OBS 32 (obs-websocket 5.7.1 and later): `release: false` is honoured, so
//   a drag moves the mix and the take stays held wherever the bar stops, as
//   long as nothing releases it; but any release still cancels it, even at 1,
//   and `TriggerStudioModeTransition` is ignored until it is released. Every
//   way out of such a drag is that cancel: it puts the old programme back on
//   air (OBS then reads the transition at 0 and the old programme) before a
//   transition can take the scene, so viewers would see the mix jump back and
//   run again. The bar does not drive OBS 32 either, and takes the scene by
//   transition as on OBS 30.

/**
 * @typedef {object} TBarWay
 * @property {string} name  short name for logs and tests: "release-holds" or "trigger-only"
 * @property {boolean} moves  whether a drag's moves go to OBS
 * @property {number} highestMove  the furthest a move is sent, so that no move finishes the take by itself
 * @property {boolean} holds  whether a take can stay part-way when the bar is let go
 * @property {'bar' | 'trigger'} finish  how a take at the end of the bar is made
 */

/** @type {Record<string, TBarWay>} */
const WAYS = {
  releaseHolds: { name: 'release-holds', moves: true, highestMove: 0.89, holds: true, finish: 'bar' },
  triggerOnly: { name: 'trigger-only', moves: false, highestMove: 0, holds: false, finish: 'trigger' },
};

/**
 * "30.2.3", "5.7.4-rc1" or "30.2.3-demo" as numbers to compare; null for text that is no version.
 * @param {unknown} text
 * @returns {number[] | null}
 */
function versionNumbers(text) {
  const match = /^(\d+)\.(\d+)(?:\.(\d+))?/.exec(String(text ?? ''));
  return match ? [Number(match[1]), Number(match[2]), Number(match[3] ?? 0)] : null;
}

/** Whether `version` is `least` or later; false when it is no version. */
function atLeast(version, least) {
  const have = versionNumbers(version);
  if (!have) return false;
  for (let i = 0; i < 3; i += 1) {
    if (have[i] !== least[i]) return have[i] > least[i];
  }
  return true;
}

/**
 * The way this OBS's T-bar can be driven. An OBS whose version cannot be
 * read gets the way that works on every version: the take by transition.
 * @param {{obsVersion?: string, websocketVersion?: string}} version as `ObsStudio.info()` gives it
 * @returns {TBarWay}
 */
export function tbarWay({ obsVersion, websocketVersion }) {
  if (!versionNumbers(obsVersion) || !versionNumbers(websocketVersion)) return WAYS.triggerOnly;
  return atLeast(obsVersion, [29, 1, 0]) ? WAYS.triggerOnly : WAYS.releaseHolds;
}
