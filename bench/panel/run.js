// The control panel's cost to load and to keep open: the demo panel in
// headless Chromium from the companion on loopback, then one panel against
// real OBS headless; and how far the panel and the phone move while they
// load (cumulative layout shift), in demo mode and on real OBS. Prints its
// figures; see bench/README.md.
//
//   node bench/panel/run.js [--rounds 10] [--seconds 60] [--minutes 5] [--no-obs] [--no-record] [--shift-only]

import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import WebSocket from 'ws';
import { ObsClient } from '../../web/packages/obs-control/src/index.js';
import { startCompanion } from '../../tests/support/companion.js';
import { freePort } from '../../tests/support/network.js';
import { obsInstalled } from '../../tests/support/obs.js';
import { WEB_ARGS, startObsBehindCompanion } from '../../tests/support/obs-behind-companion.js';
import { launchChromium } from '../../tests/support/static-web.js';

const { values: options } = parseArgs({
  options: {
    rounds: { type: 'string', default: '10' },
    seconds: { type: 'string', default: '60' },
    minutes: { type: 'string', default: '5' },
    'no-obs': { type: 'boolean', default: false },
    'no-record': { type: 'boolean', default: false },
    'shift-only': { type: 'boolean', default: false },
  },
});
const ROUNDS = Number(options.rounds);
const RATE_SECONDS = Number(options.seconds);
const OBS_MINUTES = Number(options.minutes);
const LOAD_TARGET_MS = 500;
const SHIFT_TARGET = 0.02;
// Long enough for the first load, the views, the health strip and the first pictures.
const SETTLE_MS = 4000;
const BYTES_TARGET = 300 * 1024;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

// Marks, in the page's own clock (0 = navigation start), the moments the
// grid first holds six tiles and the moment all six carry a picture.
const MARK_TILES = `
  new MutationObserver((_, observer) => {
    const tiles = document.querySelectorAll('#scenes .scene-tile');
    if (tiles.length === 6 && window.tilesAt === undefined) window.tilesAt = performance.now();
    if (tiles.length === 6 && [...tiles].every((t) => t.querySelector('.thumb').style.backgroundImage)) {
      window.picturesAt = performance.now();
      observer.disconnect();
    }
  }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['style'] });
`;

/** Cold loads of /panel/#demo=1: time to six tiles and bytes over the wire. */
async function measureLoad(browser, baseUrl) {
  const rows = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    const page = await context.newPage();
    await page.addInitScript(MARK_TILES);
    const cdp = await context.newCDPSession(page);
    await cdp.send('Network.enable');
    await cdp.send('Network.setCacheDisabled', { cacheDisabled: true });
    let bytes = 0;
    let requests = 0;
    cdp.on('Network.loadingFinished', ({ encodedDataLength }) => {
      bytes += encodedDataLength;
      requests += 1;
    });
    await page.goto(`${baseUrl}/panel/#demo=1`);
    await page.waitForFunction(() => window.picturesAt !== undefined, null, { timeout: 15000 });
    const { tilesAt, picturesAt } = await page.evaluate(() => ({ tilesAt: window.tilesAt, picturesAt: window.picturesAt }));
    rows.push({ tilesAt, picturesAt, bytes, requests });
    await context.close();
  }
  const tiles = median(rows.map((r) => r.tilesAt));
  const bytes = median(rows.map((r) => r.bytes));
  console.log(`\nDemo panel, cold load, ${ROUNDS} rounds (median; min–max)`);
  console.log(
    `  navigation to six tiles:          ${tiles.toFixed(0)} ms (${Math.min(...rows.map((r) => r.tilesAt)).toFixed(0)}–${Math.max(...rows.map((r) => r.tilesAt)).toFixed(0)})  target ≤ ${LOAD_TARGET_MS} ms: ${tiles <= LOAD_TARGET_MS ? 'met' : 'MISSED'}`,
  );
  console.log(`  navigation to six tile pictures:  ${median(rows.map((r) => r.picturesAt)).toFixed(0)} ms (one tile every 400 ms by design)`);
  console.log(`  bytes transferred:                ${(bytes / 1024).toFixed(1)} KB in ${median(rows.map((r) => r.requests))} requests  target ≤ 300 KB: ${bytes <= BYTES_TARGET ? 'met' : 'MISSED'}`);
}

// Adds up the layout shifts of the load, as Lighthouse does: every shift not
// caused by the user's own input, from navigation on.
const SUM_SHIFTS = `
  window.layoutShift = 0;
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) if (!entry.hadRecentInput) window.layoutShift += entry.value;
  }).observe({ type: 'layout-shift', buffered: true });
`;

const SHIFT_PAGES = [
  { label: 'panel', path: '/panel/', ready: () => document.body.dataset.status === 'connected' && document.querySelectorAll('#scenes .scene-tile').length > 0 },
  { label: 'phone', path: '/panel/mobile.html', ready: () => !document.querySelector('#remote').hidden && document.querySelectorAll('#m-scenes .n-btn').length > 0 },
];
const SHIFT_VIEWPORTS = { panel: { width: 1280, height: 800 }, phone: { width: 390, height: 844 } };

/** The layout shift of one cold load of each page from `baseUrl`, the median of `rounds`. */
async function measureShifts(browser, baseUrl, { hash, label, rounds }) {
  for (const { label: page, path, ready } of SHIFT_PAGES) {
    const shifts = [];
    for (let round = 0; round < rounds; round += 1) {
      const phone = page === 'phone';
      const context = await browser.newContext({ viewport: SHIFT_VIEWPORTS[page], isMobile: phone, hasTouch: phone });
      const tab = await context.newPage();
      await tab.addInitScript(SUM_SHIFTS);
      await tab.goto(`${baseUrl}${path}${hash}`);
      await tab.waitForFunction(ready, null, { timeout: 30000 });
      await sleep(SETTLE_MS);
      shifts.push(await tab.evaluate(() => window.layoutShift));
      await context.close();
    }
    const value = median(shifts);
    console.log(
      `  ${`${page}, ${label}:`.padEnd(22)} ${value.toFixed(4)} (${Math.min(...shifts).toFixed(4)}–${Math.max(...shifts).toFixed(4)})  target < ${SHIFT_TARGET}: ${value < SHIFT_TARGET ? 'met' : 'MISSED'}`,
    );
  }
}

/** Layout shift on real OBS 29 through the companion, for the panel and the phone. */
async function measureObsShifts(browser) {
  const running = await startObsBehindCompanion();
  try {
    await measureShifts(browser, running.companion.baseUrl, { hash: '', label: 'real OBS', rounds: Math.min(ROUNDS, 3) });
  } finally {
    await running.stop();
  }
}

// Counts the panel's screenshot requests at the client, whatever asks for them.
const COUNT_SHOTS = () => {
  const client = window.nuvraApp.ctx.client;
  const call = client.call.bind(client);
  window.shotCount = 0;
  client.call = (type, data) => {
    if (type === 'GetSourceScreenshot') window.shotCount += 1;
    return call(type, data);
  };
};

// Headless Chromium keeps every page visible, so the hidden state is the
// page's own: `document.hidden` and `visibilityState` answer "hidden" and a
// visibilitychange event is sent, as a browser does for a background tab.
const HIDE = () => {
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
  document.dispatchEvent(new Event('visibilitychange'));
};

async function shotsPerMinute(page) {
  const before = await page.evaluate(() => window.shotCount);
  await sleep(RATE_SECONDS * 1000);
  const after = await page.evaluate(() => window.shotCount);
  return ((after - before) * 60) / RATE_SECONDS;
}

/** Screenshot requests per minute of the demo panel, visible and then hidden. */
async function measureShotRate(browser, baseUrl) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  await page.goto(`${baseUrl}/panel/#demo=1`);
  await page.waitForFunction(() => document.querySelectorAll('#scenes .scene-tile').length === 6, null, { timeout: 15000 });
  await page.evaluate(COUNT_SHOTS);
  const visible = await shotsPerMinute(page);
  await page.evaluate(HIDE);
  await sleep(1000); // lets a round already under way finish
  const hidden = await shotsPerMinute(page);
  await context.close();
  console.log(`\nScreenshot requests of the demo panel (studio mode on, 6 scenes), ${RATE_SECONDS} s each`);
  console.log(`  visible: ${visible.toFixed(0)} per minute (monitors 2 per 700 ms ≈ 171, tiles 1 per 400 ms = 150)`);
  console.log(`  hidden:  ${hidden.toFixed(0)} per minute`);
}

const FRAME_FIELDS = ['renderSkippedFrames', 'renderTotalFrames', 'outputSkippedFrames', 'outputTotalFrames'];

/** GetStats differences over one period, with the mean CPU use OBS reported every 5 s. */
async function statsOver(client, ms) {
  const start = await client.call('GetStats');
  const cpu = [];
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    await sleep(Math.min(5000, deadline - Date.now()));
    cpu.push((await client.call('GetStats')).cpuUsage);
  }
  const end = await client.call('GetStats');
  const delta = Object.fromEntries(FRAME_FIELDS.map((field) => [field, end[field] - start[field]]));
  return { ...delta, cpu: cpu.reduce((a, b) => a + b, 0) / cpu.length };
}

/** Skipped frames of real OBS over a period without and a period with one panel open. */
async function measureObs(browser) {
  let running;
  let client;
  try {
    running = await startObsBehindCompanion();
    const { obs, companion, password, home } = running;
    const recordings = join(home, 'recordings');
    mkdirSync(recordings);
    client = new ObsClient({ WebSocket });
    await client.connect(obs.url, password);
    // A few scenes, so the tiles rotate as on a real studio.
    for (const sceneName of ['Camera', 'Screen', 'Interview', 'Ending']) await client.call('CreateScene', { sceneName });
    const record = !options['no-record'];
    if (record) {
      // Output frames only count while an output runs: record into the throw-away folder.
      await client.call('SetProfileParameter', { parameterCategory: 'SimpleOutput', parameterName: 'FilePath', parameterValue: recordings });
      await client.call('StartRecord');
    }
    await sleep(10000); // OBS settles after its start and the recording's

    const ms = OBS_MINUTES * 60000;
    const without = await statsOver(client, ms);
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    const page = await context.newPage();
    await page.goto(`${companion.baseUrl}/panel/`);
    await page.waitForFunction(() => document.body.dataset.status === 'connected', null, { timeout: 30000 });
    await page.evaluate(COUNT_SHOTS);
    const withPanel = await statsOver(client, ms);
    const shots = await page.evaluate(() => window.shotCount);
    await context.close();
    if (record) await client.call('StopRecord');

    console.log(`\nReal OBS ${(await client.call('GetVersion')).obsVersion} headless, ${OBS_MINUTES} min per period, ${record ? 'recording' : 'no output running'}, 5 scenes`);
    const row = (label, s) =>
      `  ${label.padEnd(16)} render skipped ${String(s.renderSkippedFrames).padStart(6)} of ${String(s.renderTotalFrames).padStart(7)}   output skipped ${String(s.outputSkippedFrames).padStart(6)} of ${String(s.outputTotalFrames).padStart(7)}   OBS CPU ${s.cpu.toFixed(1)} %`;
    console.log(row('without panel:', without));
    console.log(row('one panel open:', withPanel));
    console.log(
      `  difference:      render skipped ${withPanel.renderSkippedFrames - without.renderSkippedFrames}, output skipped ${withPanel.outputSkippedFrames - without.outputSkippedFrames}, OBS CPU ${(withPanel.cpu - without.cpu).toFixed(1)} points`,
    );
    console.log(`  the panel asked for ${shots} screenshots (${((shots * 60000) / ms).toFixed(0)} per minute)`);
  } finally {
    client?.disconnect();
    await running?.stop();
  }
}

const browser = await launchChromium();
const companion = await startCompanion({ args: [...WEB_ARGS, '--obs-port', String(await freePort())] });
const shiftOnly = options['shift-only'];
try {
  if (!shiftOnly) {
    await measureLoad(browser, companion.baseUrl);
    await measureShotRate(browser, companion.baseUrl);
  }
  console.log(`\nCumulative layout shift of a cold load, ${SHIFT_VIEWPORTS.panel.width} × ${SHIFT_VIEWPORTS.panel.height} panel, ${SHIFT_VIEWPORTS.phone.width} × ${SHIFT_VIEWPORTS.phone.height} phone (median; min–max)`);
  await measureShifts(browser, companion.baseUrl, { hash: '#demo=1', label: 'demo', rounds: ROUNDS });
} finally {
  await companion.stop();
}
try {
  if (options['no-obs']) console.log('\nReal OBS: skipped (--no-obs)');
  else if (!obsInstalled()) console.log('\nReal OBS: skipped (OBS Studio and Xvfb are not installed)');
  else {
    await measureObsShifts(browser);
    if (!shiftOnly) await measureObs(browser);
  }
} finally {
  await browser.close();
}
