// @ts-check
// Keeping a page's link to OBS: the panel, the phone remote and the title
// overlay page all try again after a drop with growing waits, by one rule.
//
//   const stop = keepReconnecting(client, () => client.connect(address, password), {
//     firstWaitMs: 1500, growth: 1.6, longestWaitMs: 10000,
//     onDrop: () => show('reconnecting'), onReconnected: () => show('connected'),
//   });
//   ...
//   stop();

/**
 * The heartbeat of the pages watched during a show (the panel, the phone
 * remote, the title overlay page inside OBS): OBS is asked after 2 s of
 * silence, and a link silent for 5 s counts as dead, so a page shows
 * "Reconnecting…" within 5 s of a link dying and an overlay does not
 * swallow the next show's titles. An idle page sends at most 30 probes a
 * minute; a busy one (meters, pictures) sends none.
 */
export const PAGE_HEARTBEAT = Object.freeze({ heartbeatMs: 2000, deadAfterMs: 5000 });

/**
 * Reconnects after a drop, waiting `firstWaitMs`, then `growth` times longer
 * after each failed attempt, `longestWaitMs` at most, with no limit on the
 * attempts; the wait starts again from the first after each login.
 * @param {import('./client.js').ObsClient} client
 * @param {() => Promise<unknown>} reconnect one attempt; a failure schedules the next
 * @param {{firstWaitMs: number, growth: number, longestWaitMs: number, everyClose?: boolean, startNow?: boolean,
 *   onDrop?: () => void, onReconnected?: () => void}} policy
 *   `everyClose`: a close of a link that never logged in starts the waits too
 *   (by default only a drop of an identified link does: the page closes
 *   links itself, and those never count); `startNow`: the first attempt is
 *   made at once
 * @returns {() => void} ends the reconnecting for good
 */
export function keepReconnecting(client, reconnect, policy) {
  const { firstWaitMs, growth, longestWaitMs, everyClose = false, startNow = false } = policy;
  const { onDrop = () => {}, onReconnected = () => {} } = policy;
  let stopped = false;
  let waitMs = firstWaitMs;
  /** @type {any} */
  let timer = null;
  let trying = false;

  const schedule = () => {
    timer = setTimeout(tryAgain, waitMs);
    waitMs = Math.min(waitMs * growth, longestWaitMs);
  };

  async function tryAgain() {
    timer = null;
    if (stopped) return;
    trying = true;
    try {
      await reconnect();
    } catch {
      trying = false;
      // A stop while this attempt ran (the page's disconnect cuts it off) must schedule nothing.
      if (!stopped) schedule();
      return;
    }
    trying = false;
    // A page that stopped reconnecting while this attempt logged in has moved on: tell it nothing.
    if (!stopped) onReconnected();
  }

  const removers = [
    client.on('Identified', () => {
      waitMs = firstWaitMs;
    }),
    client.on('ConnectionClosed', (/** @type {{wasIdentified?: boolean}} */ { wasIdentified }) => {
      // An attempt's own failure is its catch's to schedule.
      if (stopped || trying || timer !== null) return;
      if (!wasIdentified && !everyClose) return;
      if (wasIdentified) onDrop();
      schedule();
    }),
  ];
  if (startNow) tryAgain();

  return () => {
    stopped = true;
    clearTimeout(timer);
    timer = null;
    for (const remove of removers) remove();
  };
}
