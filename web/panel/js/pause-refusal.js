// @ts-check
/**
 * Why OBS did not pause a recording it said it would. OBS answers a pause at
 * once and reports the pause in its events; a recording made by the stream's
 * encoder answers and never pauses. Whether it paused is taken from the
 * events alone (an OBS that learns to pause such a recording is never told
 * off), and only then does the profile say why.
 *
 *   if ((await outputOutcome(ctx, 'record', 'pause', request)) === 'failed') toast(await pauseRefusalText(studio), 'error');
 */

import { OUTCOME_TEXT } from './output-outcome.js';

export const SHARED_ENCODER_TEXT =
  "OBS can't pause this recording: it shares the stream's encoder. In OBS, set Settings → Output → Recording Quality to anything but 'Same as stream'.";

/**
 * @param {import('../../packages/obs-control/src/index.js').ObsStudio} studio
 * @returns {Promise<string>} never fails: without the profile, the plain refusal
 */
export async function pauseRefusalText(studio) {
  const shared = await studio.recordingSharesStreamEncoder().catch(() => false);
  return shared ? SHARED_ENCODER_TEXT : OUTCOME_TEXT.record.pause;
}
