// @ts-check
// "Simulate a lost server": the pretend OBS's stream loses its server for a
// while and reconnects, as OBS 29 does with an ingest that stops taking data.
// OBS then says RECONNECTING once (with `outputActive` false, though the
// stream stays live), its status says `outputReconnecting` with the time code
// standing still and no bytes sent; at RECONNECTED (`outputActive` true) the
// time code, bytes and frames start again from 0.

import { Category } from './protocol.js';
import { restartFigures } from './figures.js';

/** The demo's vendor request that plays a lost server. */
export const LOST_SERVER_REQUEST = 'SimulateLostServer';
/** How long the demo's server stays away after one "Simulate a lost server". */
export const LOST_SERVER_SECONDS = 14;

const streamEvent = (active, word) => ({ outputActive: active, outputState: `OBS_WEBSOCKET_OUTPUT_${word}` });

/**
 * Loses the live stream's server now; it is back after `seconds`.
 * @param {any} state the pretend studio
 * @param {{emit: Function, later: Function}} session the asking socket: it hears both events
 * @param {unknown} seconds
 * @returns {{until: number} | null} the clock when the server is back; null when not live
 */
export function loseServer(state, session, seconds) {
  const stream = state.stream;
  if (!stream.active) return null;
  const wanted = Number(seconds ?? LOST_SERVER_SECONDS);
  const ms = Math.max(0, Number.isFinite(wanted) ? wanted : LOST_SERVER_SECONDS) * 1000;
  const now = Date.now();
  if (!stream.reconnecting) Object.assign(stream, { reconnecting: true, frozenMs: now - stream.start });
  stream.reconnectUntil = now + ms;
  session.emit('StreamStateChanged', Category.Outputs, streamEvent(false, 'RECONNECTING'));
  session.later(() => {
    if (serverBack(state)) session.emit('StreamStateChanged', Category.Outputs, streamEvent(true, 'RECONNECTED'));
  }, ms);
  return { until: stream.reconnectUntil };
}

/**
 * Ends a reconnect whose time is up, also one whose socket is gone.
 * @param {any} state
 * @returns {boolean} whether a reconnect ended now
 */
export function serverBack(state, now = Date.now()) {
  const stream = state.stream;
  if (!stream.active || !stream.reconnecting || now < stream.reconnectUntil) return false;
  Object.assign(stream, { reconnecting: false, start: now });
  restartFigures(state, 'stream');
  return true;
}

/**
 * What GetStreamStatus says of a reconnect in progress, laid over its usual answer.
 * @param {any} state
 * @param {(ms: number) => string} timecode
 * @returns {Record<string, unknown>}
 */
export function reconnectingStatus(state, timecode) {
  serverBack(state);
  const stream = state.stream;
  if (!stream.reconnecting) return { outputReconnecting: false };
  return { outputReconnecting: true, outputTimecode: timecode(stream.frozenMs), outputBytes: 0, outputSkippedFrames: 0 };
}
