// @ts-check
/**
 * Polling that never builds a queue: a tick that comes while the previous
 * run is still waiting for OBS is skipped, so a slow OBS gets at most one
 * request per timer at a time.
 *
 *   const stop = everyIdle(700, refreshMonitors);
 *   ...
 *   stop();
 */

/**
 * Runs `task` every `ms` milliseconds, skipping ticks while a run is unfinished.
 * @param {number} ms
 * @param {() => unknown} task may return a promise; a failure only ends that run
 * @returns {() => void} stops the timer
 */
export function everyIdle(ms, task) {
  let running = false;
  const timer = setInterval(async () => {
    if (running) return;
    running = true;
    try {
      await task();
    } catch {
      // Each run is a background refresh; the next tick tries again.
    } finally {
      running = false;
    }
  }, ms);
  return () => clearInterval(timer);
}
