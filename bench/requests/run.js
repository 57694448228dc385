// What each user action costs OBS in requests: the panel and the phone
// remote driven in headless Chromium only as a user drives them (clicks,
// taps, keys, the look toggle, a fader dragged with the mouse), with the
// requests counted from outside the pages' code. In demo mode they are the
// requests that reach the pretend OBS in the page; against real OBS they are
// the frames the page sends through the companion's relay. Prints one table
// per mode; see bench/README.md.
//
//   node bench/requests/run.js [--demo-only] [--seconds 60]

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
    'demo-only': { type: 'boolean', default: false },
    seconds: { type: 'string', default: '60' },
  },
});
const IDLE_SECONDS = Number(options.seconds);
const AFTER_MS = 1000; // an action's cost is what it sends in the second after it
const SETTLE_MS = 2000; // lets one action's echoes die down before the next
const WAIT_MS = 15000; // the longest any page state is waited for
const FADER_MOVES = 20;

const PANEL = { viewport: { width: 1280, height: 900 } };
const PHONE = { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true };

// What the pages' timers ask for on their own: pictures, the stats line, the
// output status polls and the heartbeat. They are counted apart, so an
// action's row shows only what the action itself caused.
const TIMER_TYPES = new Set([
  'GetSourceScreenshot',
  'GetStats',
  'GetStreamStatus',
  'GetRecordStatus',
  'GetReplayBufferStatus',
  'GetVirtualCamStatus',
  'GetVersion',
]);
const isRead = (type) => type.startsWith('Get');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// In demo mode no frame leaves the page, so the count is taken where the
// page's client hands a request to the pretend OBS's socket: the client
// class is the one module the page loaded, and a request counts only when
// the client is connected, as only then does it send. A request sent from
// here "backstage" (what a second client would do to a real OBS) is not
// counted.
const COUNT_IN_PAGE = async () => {
  const { ObsClient: PageClient } = await import('/packages/obs-control/src/client.js');
  const { call, callBatch } = PageClient.prototype;
  const sent = [];
  let client = null;
  const note = (self, types) => {
    client = self;
    if (self.connected) for (const type of types) sent.push({ type, at: Date.now() });
  };
  PageClient.prototype.call = function countedCall(type, data) {
    note(this, [type]);
    return call.call(this, type, data);
  };
  PageClient.prototype.callBatch = function countedBatch(requests, batchOptions) {
    note(this, requests.map((request) => request.requestType));
    return callBatch.call(this, requests, batchOptions);
  };
  window.benchRequests = { sent, backstage: (type, data) => call.call(client, type, data) };
};

// Headless Chromium keeps every page visible, so the hidden state is the
// page's own, as a browser sets it for a background tab.
const HIDE = () => {
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
  document.dispatchEvent(new Event('visibilitychange'));
};

/** Counts the requests (op 6) and the requests inside batches (op 8) that a page sends on its real WebSockets. */
function countFrames(page) {
  const sent = [];
  page.on('websocket', (socket) => {
    socket.on('framesent', ({ payload }) => {
      let frame;
      try {
        frame = JSON.parse(payload);
      } catch {
        return;
      }
      const at = Date.now();
      if (frame.op === 6) sent.push({ type: frame.d.requestType, at });
      if (frame.op === 8) for (const request of frame.d.requests ?? []) sent.push({ type: request.requestType, at });
    });
  });
  return async () => sent;
}

/**
 * Opens a page, waits until `ready` holds and lets its first loads finish.
 * @returns {Promise<{page, close, sent: () => Promise<{type: string, at: number}[]>,
 *   backstage: (type: string, data?: object) => Promise<unknown>}>}
 */
async function openPage(browser, url, { device, ready, demo, obsClient }) {
  const context = await browser.newContext(device);
  const page = await context.newPage();
  let sent = demo ? null : countFrames(page);
  await page.goto(url);
  await page.waitForFunction(ready, null, { timeout: WAIT_MS });
  if (demo) {
    await page.evaluate(COUNT_IN_PAGE);
    sent = () => page.evaluate(() => window.benchRequests.sent);
  }
  await sleep(3000);
  // What another client would change: the pretend OBS lives in the page, a real one is reached straight.
  const backstage = demo
    ? (type, data) => page.evaluate(([t, d]) => window.benchRequests.backstage(t, d), [type, data])
    : (type, data) => obsClient.call(type, data);
  return { page, sent, backstage, close: () => context.close() };
}

const waitFor = (page, fn, arg) => page.waitForFunction(fn, arg, { timeout: WAIT_MS });

/**
 * Splits requests into writes, the reads the action caused, and the timers'
 * own, each listed by type; counts are multiplied by `scale` (per minute for
 * the idle rows).
 */
function split(requests, scale = 1) {
  const scaled = (count) => Math.round(count * scale);
  const tally = (list) => {
    const byType = new Map();
    for (const { type } of list) byType.set(type, (byType.get(type) ?? 0) + 1);
    return [...byType].map(([type, count]) => (scaled(count) === 1 ? type : `${type} ×${scaled(count)}`)).join(', ') || '—';
  };
  const caused = requests.filter(({ type }) => !TIMER_TYPES.has(type));
  const timers = requests.filter(({ type }) => TIMER_TYPES.has(type));
  return {
    writes: scaled(caused.filter(({ type }) => !isRead(type)).length),
    reads: scaled(caused.filter(({ type }) => isRead(type)).length),
    types: tally(caused),
    timers: scaled(timers.length),
    timerTypes: tally(timers),
  };
}

/**
 * Runs one user action and counts what the page sent from its start to a
 * second after it ended. The goal is the action's own writes (`writes`, when
 * it has a fixed number) and no read at all.
 */
async function measure(rows, label, tab, act, writes) {
  const start = Date.now();
  await act(tab.page);
  const end = Date.now();
  await sleep(AFTER_MS);
  const requests = (await tab.sent()).filter(({ at }) => at >= start && at <= end + AFTER_MS);
  rows.push({ label, goalWrites: writes, ...split(requests) });
  await sleep(SETTLE_MS);
}

/** Counts a page left alone for IDLE_SECONDS, scaled to one minute. */
async function measureIdle(rows, label, tab) {
  const start = Date.now();
  await sleep(IDLE_SECONDS * 1000);
  const requests = (await tab.sent()).filter(({ at }) => at >= start);
  rows.push({ label: `${label} (per minute)`, goalWrites: 0, ...split(requests, 60 / IDLE_SECONDS) });
}

// ---------- The user's actions ----------

const PANEL_READY = () => document.body.dataset.status === 'connected' && document.querySelectorAll('#scenes .scene-tile').length > 1;
const PHONE_READY = () => !document.querySelector('#remote').hidden && document.querySelectorAll('#m-scenes [data-scene]').length > 1 && document.querySelector('#m-mics button');

/** Ticks or unticks the panel's studio mode box and waits for OBS's answer to show. */
async function panelStudioMode(page, on) {
  if ((await page.isChecked('#chk-studio')) !== on) await page.click('#chk-studio');
  await waitFor(page, (want) => document.querySelector('#btn-auto').disabled === !want, on);
  await sleep(SETTLE_MS);
}

/** Clicks the first tile that is neither on air nor in preview. */
const clickFreeTile = (page) => page.click('#scenes .scene-tile:not(.is-program):not(.is-preview)');

/** Picks the first transition of the menu that is not the current one; returns the one it left. */
async function pickOtherTransition(page) {
  const current = await page.inputValue('#sel-transition');
  const other = await page.$eval('#sel-transition', (select, now) => [...select.options].find((o) => o.value !== now).value, current);
  await page.selectOption('#sel-transition', other);
  return current;
}

async function toggleLook(page) {
  const current = await page.evaluate(() => document.documentElement.dataset.theme);
  await page.click(`#theme-slot button[data-theme]:not([data-theme="${current}"])`);
}

/** Drags the first fader in FADER_MOVES mouse moves; returns how many input events the fader got. */
async function dragFader(page) {
  const fader = page.locator('#tab-audio input[type="range"]').first();
  await fader.evaluate((el) => {
    window.benchFaderInputs = 0;
    el.addEventListener('input', () => (window.benchFaderInputs += 1));
  });
  await fader.scrollIntoViewIfNeeded();
  const box = await fader.boundingBox();
  const value = Number(await fader.inputValue()) / Number((await fader.getAttribute('max')) ?? 100);
  const x = box.x + box.width / 2;
  // Start on the thumb (the minimum is at the bottom) and move towards the far end in equal steps.
  let y = box.y + box.height * (1 - value);
  const roomUp = y - box.y;
  const roomDown = box.y + box.height - y;
  const step = (roomUp > roomDown ? -1 : 1) * Math.floor((Math.max(roomUp, roomDown) - 4) / FADER_MOVES);
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let i = 0; i < FADER_MOVES; i += 1) {
    y += step;
    await page.mouse.move(x, y);
  }
  await page.mouse.up();
  return page.evaluate(() => window.benchFaderInputs);
}

async function panelRows(browser, baseUrl, { demo, obsClient }) {
  const rows = [];
  const tab = await openPage(browser, `${baseUrl}/panel/${demo ? '#demo=1' : ''}`, { device: PANEL, ready: PANEL_READY, demo, obsClient });
  const { page } = tab;
  try {
    await panelStudioMode(page, true);
    await measure(rows, 'tile click, studio mode on', tab, clickFreeTile, 1);
    await measure(rows, 'AUTO', tab, (p) => p.click('#btn-auto'), 1);
    // A hard cut switches to Cut, takes, and puts the chosen transition back.
    await measure(rows, 'CUT', tab, (p) => p.click('#btn-cut'));
    let left;
    await measure(rows, 'transition menu change', tab, async (p) => (left = await pickOtherTransition(p)), 1);
    await page.selectOption('#sel-transition', left);
    await sleep(SETTLE_MS);
    await panelStudioMode(page, false);
    await measure(rows, 'tile click, studio mode off', tab, clickFreeTile, 1);
    await page.click('#tabs [data-tab="sources"]');
    await waitFor(page, () => document.querySelector('#source-list button[aria-pressed]'));
    await sleep(SETTLE_MS);
    await measure(rows, 'eye toggle in Sources', tab, (p) => p.click('#source-list button[aria-pressed]'), 1);
    await measure(rows, 'look toggle', tab, toggleLook, 0);
    await page.click('#tabs [data-tab="audio"]');
    await waitFor(page, () => document.querySelector('#tab-audio input[type="range"]'));
    await sleep(SETTLE_MS);
    let inputs = 0;
    await measure(rows, `fader drag of ${FADER_MOVES} moves`, tab, async (p) => (inputs = await dragFader(p)));
    // One volume request per input event is the fader's own cost.
    Object.assign(rows.at(-1), { label: `${rows.at(-1).label} (${inputs} input events)`, goalWrites: inputs });
    await page.click('#tabs [data-tab="sources"]');
    await sleep(SETTLE_MS);
    await measureIdle(rows, 'idle, visible', tab);
    await page.evaluate(HIDE);
    await sleep(SETTLE_MS); // a round already under way finishes
    await measureIdle(rows, 'idle, hidden', tab);
  } finally {
    await tab.close();
  }
  return rows;
}

/** Switches studio mode from outside the phone, as the panel or OBS would, and waits for the phone to show it. */
async function phoneStudioMode(tab, on) {
  await tab.backstage('SetStudioModeEnabled', { studioModeEnabled: on });
  await waitFor(tab.page, (want) => document.querySelector('#m-trans').hidden === !want, on);
  await sleep(SETTLE_MS);
}

const tapFreeScene = (page) => page.tap('#m-scenes [data-scene]:not(.is-program):not(.is-preview)');

async function phoneRows(browser, phoneUrl, { demo, obsClient }) {
  const rows = [];
  const tab = await openPage(browser, phoneUrl, { device: PHONE, ready: PHONE_READY, demo, obsClient });
  try {
    await measure(rows, 'phone mute tap', tab, (p) => p.tap('#m-mics button'), 1);
    await phoneStudioMode(tab, false);
    await measure(rows, 'phone scene tap, studio mode off', tab, tapFreeScene, 1);
    await phoneStudioMode(tab, true);
    await measure(rows, 'phone scene tap, studio mode on', tab, tapFreeScene, 2);
  } finally {
    await tab.close();
  }
  return rows;
}

function printTable(title, rows) {
  console.log(`\n${title}`);
  console.log(`(requests from the start of the action to ${AFTER_MS / 1000} s after it; idle rows per minute)\n`);
  console.log("| Action | Writes | Extra reads | Goal | Request types seen | Timers' own requests (not counted) |");
  console.log('|---|---|---|---|---|---|');
  for (const r of rows) {
    const goal = r.reads === 0 && (r.goalWrites === undefined || r.writes === r.goalWrites) ? 'met' : 'MISSED';
    console.log(`| ${r.label} | ${r.writes} | ${r.reads} | ${goal} | ${r.types} | ${r.timers}: ${r.timerTypes} |`);
  }
}

// ---------- Runs ----------

async function demoRun(browser) {
  const companion = await startCompanion({ args: [...WEB_ARGS, '--obs-port', String(await freePort())] });
  try {
    const rows = await panelRows(browser, companion.baseUrl, { demo: true });
    rows.push(...(await phoneRows(browser, `${companion.baseUrl}/panel/mobile.html#demo=1`, { demo: true })));
    printTable('Demo mode: requests that reach the pretend OBS in the page', rows);
  } finally {
    await companion.stop();
  }
}

/** A few scenes each holding a picture, and a microphone, on a fresh OBS (which has one empty scene). */
async function furnish(obsClient) {
  for (const sceneName of ['Camera', 'Screen', 'Interview']) await obsClient.call('CreateScene', { sceneName });
  const { scenes } = await obsClient.call('GetSceneList');
  for (const { sceneName } of scenes) {
    await obsClient.call('CreateInput', { sceneName, inputName: `${sceneName} backdrop`, inputKind: 'color_source_v3', inputSettings: {} });
  }
  await obsClient.call('CreateInput', { sceneName: 'Scene', inputName: 'Mic', inputKind: 'pulse_input_capture', inputSettings: {} });
}

async function obsRun(browser) {
  let running;
  const obsClient = new ObsClient({ WebSocket });
  try {
    running = await startObsBehindCompanion();
    const { obs, companion, password } = running;
    await obsClient.connect(obs.url, password);
    await furnish(obsClient);
    await sleep(3000); // OBS settles after its start
    const { obsVersion } = await obsClient.call('GetVersion');
    const rows = await panelRows(browser, companion.baseUrl, { demo: false, obsClient });
    const link = `${companion.baseUrl}/panel/mobile.html#host=127.0.0.1&password=${encodeURIComponent(password)}&path=%2Fobs&port=${companion.port}`;
    rows.push(...(await phoneRows(browser, link, { demo: false, obsClient })));
    printTable(`Real OBS ${obsVersion} headless, through the companion's relay: frames the page sent`, rows);
  } finally {
    obsClient.disconnect();
    await running?.stop();
  }
}

const browser = await launchChromium();
try {
  await demoRun(browser);
  if (options['demo-only']) console.log('\nReal OBS: skipped (--demo-only)');
  else if (!obsInstalled()) console.log('\nReal OBS: skipped (OBS Studio and Xvfb are not installed)');
  else await obsRun(browser);
} finally {
  await browser.close();
}
