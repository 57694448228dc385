// @ts-check
/**
 * What became of an output request. OBS answers a start, stop or pause
 * before the output does it, and says later, in its state events, whether
 * it happened, so a button must not claim success from the answer alone.
 * The panel's outputs bar and the phone remote both ask here.
 *
 *   const outcome = await outputOutcome(ctx, 'stream', 'start', () => studio.startStream());
 *   if (outcome !== 'done') toast(outcomeText('stream', 'start', outcome), 'error');
 */

const OUTPUT_STATE_PREFIX = 'OBS_WEBSOCKET_OUTPUT_';

/** How long each request may take before it counts as not done. */
export const OUTCOME_WAIT_MS = Object.freeze({ start: 15000, stop: 15000, pause: 3000, resume: 3000 });

const EVENTS = Object.freeze({ stream: 'StreamStateChanged', record: 'RecordStateChanged' });

/** OBS's state words that settle each request, and the ones that fail it. */
const SETTLED_BY = Object.freeze({
  start: { done: ['STARTED'], failed: ['STOPPED'] },
  stop: { done: ['STOPPED'], failed: [] },
  pause: { done: ['PAUSED'], failed: ['STOPPED'] },
  resume: { done: ['RESUMED'], failed: ['STOPPED'] },
});

/** What a user reads when a request was not done, by output and request. */
export const OUTCOME_TEXT = Object.freeze({
  stream: {
    start: 'OBS could not start the stream. Check the server and stream key in Destinations.',
    stop: 'OBS did not stop the stream.',
  },
  record: {
    start: "OBS could not start recording. Check the recording folder in OBS's settings.",
    stop: 'OBS did not stop the recording.',
    pause: 'OBS did not pause the recording.',
    resume: 'OBS did not resume the recording.',
  },
});

// A start OBS answered but never began, nor refused: nothing said it stopped,
// so the server may be slow, or OBS's own window (its first-run wizard, a
// question) holds its main thread and with it every start.
const BLOCKED_BY_WINDOW = 'or a window in OBS is waiting for an answer (such as its first-run wizard)';

/** What a user reads when a start was answered and then nothing came of it, by output. */
export const UNANSWERED_START_TEXT = Object.freeze({
  stream: `OBS did not start the stream. The server or stream key may be wrong, ${BLOCKED_BY_WINDOW}.`,
  record: `OBS did not start recording. The recording folder may be wrong, ${BLOCKED_BY_WINDOW}.`,
});

/**
 * The words for a request that was not done.
 * @param {'stream' | 'record'} kind
 * @param {'start' | 'stop' | 'pause' | 'resume'} action
 * @param {'failed' | 'unanswered'} outcome
 * @returns {string}
 */
export function outcomeText(kind, action, outcome) {
  if (outcome === 'unanswered' && action === 'start') return UNANSWERED_START_TEXT[kind];
  return OUTCOME_TEXT[kind][action];
}

/**
 * Sends `request` and waits for OBS's events to settle it.
 * @param {{client: import('./types.js').PageClient, state: import('../../packages/obs-control/src/index.js').StudioState}} ctx
 * @param {'stream' | 'record'} kind
 * @param {'start' | 'stop' | 'pause' | 'resume'} action
 * @param {() => Promise<unknown>} request
 * @returns {Promise<'done' | 'failed' | 'unanswered'>} `failed` when OBS reported the output stopped
 *   instead; `unanswered` when the wait ran out with no word from OBS and the state does not show it done
 * @throws what the request throws: OBS refused it, so there is nothing to wait for
 */
export async function outputOutcome({ client, state }, kind, action, request) {
  const { done, failed } = SETTLED_BY[action];
  /** @type {(outcome: 'done' | 'failed' | 'unanswered') => void} */
  let settle = () => {};
  const outcome = new Promise((resolve) => (settle = resolve));
  // Listening before the request is sent: OBS may report before it answers.
  const stopListening = client.on(EVENTS[kind], (/** @type {{outputState?: string}} */ { outputState = '' }) => {
    const word = outputState.slice(OUTPUT_STATE_PREFIX.length);
    if (done.includes(word)) settle('done');
    else if (failed.includes(word)) settle('failed');
  });
  const timer = setTimeout(() => settle(shownDone(state, kind, action) ? 'done' : 'unanswered'), OUTCOME_WAIT_MS[action]);
  try {
    await request();
    return await outcome;
  } finally {
    stopListening();
    clearTimeout(timer);
  }
}

/** Whether the state, read on OBS's status polls, shows the request done after all. */
function shownDone(state, kind, action) {
  const output = state.outputs[kind];
  if (action === 'start') return output.active;
  if (action === 'stop') return !output.active;
  if (action === 'pause') return output.paused;
  return output.active && !output.paused;
}
