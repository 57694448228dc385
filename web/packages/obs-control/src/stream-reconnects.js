// @ts-check
// The stream's time on air across OBS's reconnects to the stream server.
//
// When the server stops taking data OBS says `OBS_WEBSOCKET_OUTPUT_RECONNECTING`
// (once, however many attempts follow), its status says `outputReconnecting`
// and its own time code stands still; at `OBS_WEBSOCKET_OUTPUT_RECONNECTED` the
// time code, bytes and frames start again from 0, as if the stream were new.
// For the operator it is one show: the time on air goes on counting while
// OBS reconnects and carries on from there afterwards.
//
//   output = reconnectWord(output, 'RECONNECTING', now);   // from StreamStateChanged
//   output = acrossReconnects(output, read, now, status.streamReconnecting);   // after GetStreamStatus
//
// obs-websocket reports `outputActive: false` with RECONNECTING (and newer
// versions may with RECONNECTED too), while the stream is live all along:
// both words leave the stream running.

/**
 * @typedef {{active: boolean, paused: boolean, timecodeMs: number, at: number,
 *   reconnecting: boolean, reconnectingSince: number, carriedMs: number, obsTimecodeMs: number}} ReconnectingOutput
 *   `reconnectingSince`: the local clock when the reconnect began, 0 when none runs;
 *   `carriedMs`: the time on air OBS's own time code no longer counts since it started again;
 *   `obsTimecodeMs`: OBS's own time code at the last status read
 */

/** What a stream record holds while no reconnect runs and none has happened. */
export const NO_RECONNECT = Object.freeze({ reconnecting: false, reconnectingSince: 0, carriedMs: 0, obsTimecodeMs: 0 });

/** The state words this module reads. */
export const RECONNECT_WORDS = Object.freeze(['RECONNECTING', 'RECONNECTED']);

/**
 * The running time shown at the local clock `now`.
 * @param {{paused: boolean, timecodeMs: number, at: number}} output
 * @param {number} now
 */
function shownAt(output, now) {
  return output.timecodeMs + (output.paused ? 0 : now - output.at);
}

/**
 * A stream record after OBS's RECONNECTING or RECONNECTED.
 * @template {ReconnectingOutput} T
 * @param {T} before
 * @param {'RECONNECTING' | 'RECONNECTED'} word
 * @param {number} now the local clock
 * @returns {T}
 */
export function reconnectWord(before, word, now) {
  const running = before.active ? { timecodeMs: shownAt(before, now), at: now } : { timecodeMs: 0, at: now };
  if (word === 'RECONNECTING') {
    // Each further attempt may say it again: the reconnect began at the first.
    const since = before.reconnecting ? before.reconnectingSince : now;
    return { ...before, ...running, active: true, reconnecting: true, reconnectingSince: since };
  }
  // OBS's time code starts again from 0 a moment later; the next status read carries the time on.
  return { ...before, ...running, active: true, reconnecting: false, reconnectingSince: 0 };
}

/**
 * A stream record after a status read: `read` holds OBS's figures, with
 * OBS's own time code in `timecodeMs` at the local clock `at`.
 * @template {ReconnectingOutput} T
 * @param {T} before the record before the read
 * @param {T} read the record the read alone gives
 * @param {number} at
 * @param {boolean} reconnecting OBS's `outputReconnecting`
 * @returns {T}
 */
export function acrossReconnects(before, read, at, reconnecting) {
  if (!read.active) return { ...read, ...NO_RECONNECT };
  const obsTimecodeMs = read.timecodeMs;
  const carriedBefore = before.active ? before.carriedMs : 0;
  if (reconnecting) {
    // OBS's own count stands still; the time on air does not.
    return {
      ...read,
      timecodeMs: before.active ? shownAt(before, at) : obsTimecodeMs,
      reconnecting: true,
      reconnectingSince: before.reconnecting ? before.reconnectingSince : at,
      carriedMs: carriedBefore,
      obsTimecodeMs,
    };
  }
  // OBS's count went back while the stream ran: it started again after a reconnect.
  const restarted = before.active && obsTimecodeMs < before.obsTimecodeMs;
  const carriedMs = restarted ? Math.max(0, shownAt(before, at) - obsTimecodeMs) : carriedBefore;
  return { ...read, timecodeMs: carriedMs + obsTimecodeMs, reconnecting: false, reconnectingSince: 0, carriedMs, obsTimecodeMs };
}
