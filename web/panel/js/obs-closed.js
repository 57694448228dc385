// @ts-check
/**
 * Says when OBS closed while the page knew it was streaming or recording.
 * A link that drops looks the same whether OBS closed, froze or the Wi-Fi
 * went, so only the companion's word counts: once the link is gone, the page
 * asks it (`/api/info`) until it says OBS is not running, or the link is back.
 *
 *   const stop = watchObsClosed({ client, state, onClosed: (text) => notices.obsClosed(text) });
 *
 * A page not served by the companion gets no answer and says nothing.
 */

import { companionInfo } from './connection.js';
import { timeOfDay } from './formats.js';

/** How often the companion is asked while the link is down. */
export const OBS_CLOSED_CHECK_MS = 2000;
// OBS that quits by itself stops its outputs first and reports it just
// before the link goes: an output seen running this shortly before still
// counts as stopped by the close.
const STOPPED_BY_CLOSE_MS = 5000;

/**
 * What the page says when OBS closed with outputs running.
 * @param {{stream: boolean, record: boolean}} running what the page knew was running
 * @param {number} heardAt the local clock when the page last heard OBS
 * @returns {string | null} null when nothing was running
 */
export function obsClosedText({ stream, record }, heardAt) {
  if (!stream && !record) return null;
  const outputs = stream && record ? 'The stream and the recording' : stream ? 'The stream' : 'The recording';
  return `OBS has closed. ${outputs} stopped at ${timeOfDay(heardAt)}.`;
}

/**
 * Watches one connection's client.
 * @param {{client: import('./types.js').PageClient & {lastHeardAt?: number}, state: import('../../packages/obs-control/src/index.js').StudioState,
 *   onClosed: (text: string) => void, info?: () => Promise<{obsRunning?: boolean} | null>, everyMs?: number}} options
 *   `info`: the companion's info record, or null where there is no companion
 * @returns {() => void} stops watching
 */
export function watchObsClosed({ client, state, onClosed, info = companionInfo, everyMs = OBS_CLOSED_CHECK_MS }) {
  let timer = /** @type {any} */ (null);
  let checking = false;
  let stopped = false;
  /** Whether each output ran at the last look while the link was up, and when it was last seen stopping. */
  const seen = { stream: { active: false, stoppedAt: 0 }, record: { active: false, stoppedAt: 0 } };

  const noteRunning = () => {
    if (!client.connected) return;
    for (const kind of /** @type {const} */ (['stream', 'record'])) {
      const active = state.outputs[kind].active;
      if (seen[kind].active && !active) seen[kind].stoppedAt = Date.now();
      seen[kind].active = active;
    }
  };

  const stopChecking = () => {
    clearTimeout(timer);
    timer = null;
    checking = false;
  };

  /** @param {string} text */
  async function check(text) {
    timer = null;
    const answer = await info().catch(() => null);
    if (stopped || !checking || client.connected) return;
    // No companion to ask: this page cannot tell a closed OBS from a lost link.
    if (!answer || answer.obsRunning === false) {
      checking = false;
      if (answer) onClosed(text);
      return;
    }
    timer = setTimeout(() => check(text), everyMs);
  }

  const offOutputs = state.on('outputs', noteRunning);
  const offClosed = client.on('ConnectionClosed', (/** @type {{wasIdentified?: boolean}} */ { wasIdentified }) => {
    if (!wasIdentified || checking) return;
    const heardAt = client.lastHeardAt || Date.now();
    const running = (/** @type {'stream' | 'record'} */ kind) => seen[kind].active || (seen[kind].stoppedAt > 0 && heardAt - seen[kind].stoppedAt <= STOPPED_BY_CLOSE_MS);
    const text = obsClosedText({ stream: running('stream'), record: running('record') }, heardAt);
    if (!text) return;
    checking = true;
    check(text);
  });
  const offBack = client.on('Identified', stopChecking);
  noteRunning();
  return () => {
    stopped = true;
    stopChecking();
    offOutputs();
    offClosed();
    offBack();
  };
}
