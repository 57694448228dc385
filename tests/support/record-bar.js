// The record part of the outputs bar as a user sees it, for the pause tests
// on the demo panel and on real OBS: what REC, Pause, the time code and the
// programme tile's REC mark show, and every look of them after a click on
// Pause, so a moment where the recording seemed gone cannot slip by.

/** Runs in the page: the bar's look now. */
function barNow() {
  return {
    rec: document.querySelector('#btn-rec').textContent,
    pause: document.querySelector('#btn-rec-pause').hidden ? 'hidden' : document.querySelector('#btn-rec-pause').textContent,
    paused: document.querySelector('#tc-rec').textContent.endsWith(' ⏸'),
    recMark: Boolean(document.querySelector('#scenes .is-program .rec-mark')),
  };
}

export const bar = (page) => page.evaluate(barNow);

/**
 * Clicks the pause button and notes every look of the bar from then on,
 * every 20 ms, until `until` holds and `holdMs` more have passed.
 * @returns {Promise<string[]>} the looks seen, each once, as JSON
 */
export async function clickPauseAndWatch(page, until, holdMs) {
  await page.evaluate((watch) => {
    const look = new Function(`return (${watch})()`);
    window.barSeen = new Set();
    window.barWatch = setInterval(() => window.barSeen.add(JSON.stringify(look())), 20);
  }, barNow.toString());
  await page.click('#btn-rec-pause');
  await page.waitForFunction(until, null, { timeout: 20000 });
  await page.waitForTimeout(holdMs);
  return page.evaluate(() => {
    clearInterval(window.barWatch);
    return [...window.barSeen];
  });
}
