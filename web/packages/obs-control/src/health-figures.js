// @ts-check
// The figures of lost frames, named for what counts them, each read over
// the same window and rounded the same way wherever a page shows it: the
// stats line, the health strip, its tip and the alerts, on the panel and on
// the phone. OBS counts three different losses, and one word "dropped" for
// all of them made the pages disagree:
//
// - the network: `outputSkippedFrames` of `GetStreamStatus`, frames the
//   stream output dropped because the connection could not take them;
// - the encoder: `outputSkippedFrames` of `GetStats`, frames OBS's output
//   thread skipped because encoding lagged;
// - drawing: `renderSkippedFrames` of `GetStats`, frames OBS could not draw
//   in time (rendering lag).
//
//   const losses = frameLosses(history);          // over the last 30 s, newest sample
//   lossesText(losses);                           // "12 frames dropped by the network in the last 30 s"

/** The one window every lost-frame figure is read over. */
export const FRAME_WINDOW_MS = 30_000;

/**
 * @typedef {'network' | 'encoder' | 'render'} LossId
 * @typedef {{id: LossId, words: string, count: number, share: number}} FrameLoss
 *   `count` whole frames lost in the window, `share` of the frames there (NaN without any)
 */

/** Each loss: the history's series of lost frames and of all frames, and its name. */
export const FRAME_LOSSES = Object.freeze([
  { id: /** @type {LossId} */ ('network'), lost: /** @type {const} */ ('dropped'), of: /** @type {const} */ ('frames'), words: 'dropped by the network' },
  { id: /** @type {LossId} */ ('encoder'), lost: /** @type {const} */ ('encoderSkipped'), of: /** @type {const} */ ('encoderFrames'), words: 'skipped by the encoder' },
  { id: /** @type {LossId} */ ('render'), lost: /** @type {const} */ ('renderSkipped'), of: /** @type {const} */ ('renderFrames'), words: 'OBS could not draw' },
]);

/**
 * The lost frames of the window that ends at one sample.
 * @param {import('./health.js').HealthHistory} history
 * @param {number} [end] the sample's index (default the newest)
 * @returns {FrameLoss[]} in the order of `FRAME_LOSSES`
 */
export function frameLosses(history, end = history.length - 1) {
  return FRAME_LOSSES.map(({ id, lost, of, words }) => {
    const count = Math.round(history.sumOver(lost, FRAME_WINDOW_MS, end));
    const total = history.sumOver(of, FRAME_WINDOW_MS, end);
    return { id, words, count, share: total > 0 ? count / total : NaN };
  });
}

/** @param {LossId} id @param {FrameLoss[]} losses */
export function lossOf(id, losses) {
  return /** @type {FrameLoss} */ (losses.find((loss) => loss.id === id));
}

/** A share as a person says it: "3%", "1.4%", "0.2%". */
export function percentText(share) {
  const percent = share * 100;
  return `${Number(percent.toFixed(percent < 10 ? 1 : 0))}%`;
}

/** A window as a person says it: "30 s". */
export function windowText(ms = FRAME_WINDOW_MS) {
  return `${Math.round(ms / 1000)} s`;
}

/** "1 frame dropped by the network", "12 frames OBS could not draw". */
export function lossText({ count, words }) {
  return `${count} ${count === 1 ? 'frame' : 'frames'} ${words}`;
}

/**
 * The losses that happened, or that none did, with the window.
 * @param {FrameLoss[]} losses
 * @returns {string} "12 frames dropped by the network · 3 frames OBS could not draw in the last 30 s"
 */
export function lossesText(losses) {
  const happened = losses.filter((loss) => loss.count > 0);
  const what = happened.length ? happened.map(lossText).join(' · ') : 'no frames lost';
  return `${what} in the last ${windowText()}`;
}
