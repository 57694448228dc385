// What the stream health costs, in Chromium and in Node:
// - one reading (history, alert rules and episodes) with a full ten-minute
//   history, and one redraw of the strip with it, at the panel's and the
//   phone's sizes, with the layouts counted in a Chrome trace beside a
//   control that reads the layout after each redraw;
// - the requests the readings add per minute to the demo panel and phone,
//   visible and hidden, counted side by side with the readings stopped;
// - the memory of the history after ten minutes, an hour and ten hours.
//
//   node --expose-gc bench/health/run.js [redraws]

import { launchChromium, serveWeb } from '../../tests/support/static-web.js';
import { HealthHistory } from '../../web/packages/obs-control/src/index.js';

const REDRAWS = Number(process.argv[2]) || 1000;
const PAGE = '/bench/health.html';
const HTML = `<!doctype html>
<html lang="en" data-theme="standard"><head><meta charset="utf-8">
<title>Health benchmark</title>
<link rel="stylesheet" href="/packages/theme-kit/themes.css">
<link rel="stylesheet" href="/panel/panel.css">
<link rel="stylesheet" href="/panel/health.css">
</head><body class="n-app">
<section class="outputs"><div id="panel-strip" class="out-health" style="width: 460px"></div></section>
<div id="panel-alerts"></div>
<div style="width: 366px"><div id="phone-strip"></div><div id="phone-alerts"></div></div>
</body></html>`;

/** A reading every 2 s of a stream at about 6 Mbit/s that drops frames now and then. */
function fakeReading(i) {
  return {
    at: i * 2000,
    stats: { cpuUsage: 8 + (i % 7), averageFrameRenderTime: 2.2, activeFps: 30, renderSkippedFrames: 0, renderTotalFrames: 1000 + i * 60, outputSkippedFrames: 0, outputTotalFrames: 1000 + i * 60, availableDiskSpace: 400_000 - i },
    stream: { active: true, bytes: i * 1_500_000 + (i % 5) * 40_000, skippedFrames: Math.floor(i / 17) * 3, totalFrames: i * 60, congestion: (i % 11) / 40 },
    record: { active: true, bytes: i * 3_000_000 },
  };
}

// Runs in the page: a stand-in for the health object with a full history,
// the two displays mounted on it, and the timed loops.
async function mountInPage({ redraws, readingSource }) {
  const { HealthHistory, AlertEpisodes, checkAlerts } = await import('/packages/obs-control/src/health.js');
  const { mountHealthDisplay } = await import('/panel/js/health-display.js');
  const { drawStrip, stripColours } = await import('/panel/js/health-strip.js');
  const fakeReading = new Function(`return (${readingSource})`)();
  const history = new HealthHistory();
  const episodes = new AlertEpisodes();
  for (let i = 0; i < 300; i += 1) history.add(fakeReading(i));
  const listeners = { sample: new Set(), alerts: new Set() };
  const health = {
    history,
    episodes,
    on: (topic, fn) => (listeners[topic].add(fn), () => listeners[topic].delete(fn)),
    lastSignalAt: () => -Infinity,
  };
  const client = /** @type {any} */ ({ call: async () => ({}) });
  mountHealthDisplay({ strip: document.querySelector('#panel-strip'), alerts: document.querySelector('#panel-alerts'), health, client, demo: false });
  mountHealthDisplay({ strip: document.querySelector('#phone-strip'), alerts: document.querySelector('#phone-alerts'), health, client, demo: false, compact: true });
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));

  // One reading as the sampler takes it (into the history, through the
  // rules and episodes), then the two displays' update for it, timed apart.
  let next = 300;
  const perSample = [];
  const perUpdate = [];
  for (let i = 0; i < redraws; i += 1) {
    const reading = fakeReading(next);
    next += 1;
    let start = performance.now();
    history.add(reading);
    episodes.update(checkAlerts(history), reading.at);
    perSample.push(performance.now() - start);
    start = performance.now();
    for (const fn of listeners.sample) fn();
    perUpdate.push(performance.now() - start);
  }

  // The strip's own drawing at each size, without the rest of the display.
  const now = history.latest('at');
  const canvas = (width, height, ratio) => {
    const c = document.createElement('canvas');
    c.width = width * ratio;
    c.height = height * ratio;
    const g = c.getContext('2d');
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    return g;
  };
  const colours = stripColours(document.body);
  const timeDraws = (width, height, ratio) => {
    const g = canvas(width, height, ratio);
    const times = [];
    for (let i = 0; i < redraws; i += 1) {
      const start = performance.now();
      drawStrip(g, history, { width, height, now, colours });
      times.push(performance.now() - start);
    }
    return times;
  };
  const sorted = (list) => [...list].sort((a, b) => a - b);
  const summary = (list) => {
    const s = sorted(list);
    return { median: s[Math.floor(s.length / 2)], p95: s[Math.floor(s.length * 0.95)], mean: list.reduce((a, b) => a + b, 0) / list.length };
  };
  return {
    sample: summary(perSample),
    update: summary(perUpdate),
    panelDraw: summary(timeDraws(460, 40, 1)),
    panelDraw2x: summary(timeDraws(460, 40, 2)),
    phoneDraw3x: summary(timeDraws(366, 56, 3)),
  };
}

// Runs in the page: `count` readings in one task, each drawn by both
// displays; the control also reads the strip's width after each, which is
// what a redraw that measured the page would cost.
function burstInPage({ count, control }) {
  const canvas = document.querySelector('#panel-strip canvas');
  const start = performance.now();
  for (let i = 0; i < count; i += 1) {
    window.benchSample();
    if (control) {
      canvas.style.width = i % 2 ? '99%' : '100%';
      void canvas.offsetWidth;
    }
  }
  return performance.now() - start;
}

async function countLayouts(browser, page, work) {
  await browser.startTracing(page, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline'] });
  const result = await work();
  const trace = JSON.parse((await browser.stopTracing()).toString());
  const layouts = trace.traceEvents.filter((event) => event.name === 'Layout' && (event.ph === 'X' || event.ph === 'B')).length;
  return { result, layouts };
}

// Runs in the page: counts every request the page's client sends from now on, by type.
function countRequests() {
  const ctx = window.nuvraApp?.ctx ?? window.nuvraRemote.session;
  const call = ctx.client.call.bind(ctx.client);
  window.requestCounts = {};
  ctx.client.call = (type, data) => {
    window.requestCounts[type] = (window.requestCounts[type] ?? 0) + 1;
    return call(type, data);
  };
}

function setHidden(hidden) {
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
  document.dispatchEvent(new Event('visibilitychange'));
}

/** Requests per minute of the page's clock, by type, in one state of the page. */
async function requestsPerMinute(page) {
  await page.evaluate(() => (window.requestCounts = {}));
  for (let i = 0; i < 6; i += 1) await page.clock.runFor(10_000);
  return page.evaluate(() => window.requestCounts);
}

const total = (counts) => Object.values(counts).reduce((a, b) => a + b, 0);

/** The demo page live, counted visible and hidden, with its readings running and then stopped. */
async function requestFigures(browser, baseUrl, path, stopReadings) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  await page.clock.install();
  await page.goto(`${baseUrl}${path}#demo=1`);
  await page.waitForFunction(() => (window.nuvraApp?.ctx ?? window.nuvraRemote?.session)?.state.loaded);
  await page.evaluate(() => (window.nuvraApp?.ctx ?? window.nuvraRemote.session).studio.startStream());
  await page.evaluate(countRequests);
  const figures = {};
  for (const readings of ['on', 'off']) {
    if (readings === 'off') await page.evaluate(stopReadings);
    for (const hidden of [false, true]) {
      await page.evaluate(setHidden, hidden);
      figures[`${readings} ${hidden ? 'hidden' : 'visible'}`] = await requestsPerMinute(page);
    }
    await page.evaluate(setHidden, false);
  }
  await context.close();
  return figures;
}

/**
 * The heap (with typed-array stores) that histories hold as readings go on
 * being added: the same histories measured after 10 minutes, 1 hour and 10
 * hours of readings, so growth would show as a rising figure.
 */
function memoryFigures(count = 50) {
  if (typeof globalThis.gc !== 'function') return null;
  const used = () => {
    globalThis.gc();
    globalThis.gc();
    const { heapUsed, arrayBuffers } = process.memoryUsage();
    return heapUsed + arrayBuffers;
  };
  const base = used();
  const histories = Array.from({ length: count }, () => new HealthHistory());
  const figures = { empty: (used() - base) / count };
  let added = 0;
  for (const [label, samples] of [['10 minutes', 300], ['1 hour', 1800], ['10 hours', 18000]]) {
    for (; added < samples; added += 1) for (const history of histories) history.add(fakeReading(added));
    figures[label] = (used() - base) / count;
  }
  if (histories.some((history) => history.length !== 300)) throw new Error('a history grew past its rings');
  return figures;
}

const web = await serveWeb({ [PAGE]: HTML });
const browser = await launchChromium();
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await page.goto(`${web.baseUrl}${PAGE}`);
  const times = await page.evaluate(mountInPage, { redraws: REDRAWS, readingSource: fakeReading.toString() });
  // The burst's readings go the sampler's way: into the history, through the
  // rules, and out to a display's listener, which redraws.
  await page.evaluate(async () => {
    const listeners = [];
    const { HealthHistory, AlertEpisodes, checkAlerts } = await import('/packages/obs-control/src/health.js');
    const { mountHealthDisplay } = await import('/panel/js/health-display.js');
    const history = new HealthHistory();
    const episodes = new AlertEpisodes();
    const reading = (i) => ({ at: i * 2000, stats: { cpuUsage: 9, renderTotalFrames: i * 60, outputTotalFrames: i * 60 }, stream: { active: true, bytes: i * 1_500_000, skippedFrames: 0, totalFrames: i * 60, congestion: 0 }, record: { active: false, bytes: 0 } });
    for (let i = 0; i < 300; i += 1) history.add(reading(i));
    const health = { history, episodes, on: (topic, fn) => (topic === 'sample' && listeners.push(fn), () => {}), lastSignalAt: () => -Infinity };
    mountHealthDisplay({ strip: document.querySelector('#panel-strip'), alerts: document.querySelector('#panel-alerts'), health, client: {}, demo: false });
    let i = 300;
    window.benchSample = () => {
      history.add(reading(i));
      episodes.update(checkAlerts(history), i * 2000);
      i += 1;
      for (const fn of listeners) fn();
    };
  });
  await page.waitForTimeout(200);
  const burst = {};
  for (const control of [false, true]) {
    const { result: ms, layouts } = await countLayouts(browser, page, () => page.evaluate(burstInPage, { count: REDRAWS, control }));
    burst[control ? 'control' : 'display'] = { ms, layouts };
  }

  const panelRequests = await requestFigures(browser, web.baseUrl, '/panel/index.html', () => window.nuvraApp.views.find((view) => view.health)?.destroy());
  const phoneRequests = await requestFigures(browser, web.baseUrl, '/panel/mobile.html', () => window.nuvraRemote.session.health.destroy());
  const memory = memoryFigures();

  const ms = (v) => `${v.toFixed(3)} ms`;
  console.log('Stream health, Chromium (headless, software drawing) and Node');
  console.log(`  ${REDRAWS} readings into a full 10-minute history (page timer steps of 0.1 ms):`);
  console.log(`    one reading (history, alert rules, episodes): median ${ms(times.sample.median)}, p95 ${ms(times.sample.p95)}, mean ${ms(times.sample.mean)}`);
  console.log(`    both displays updated for it (strips redrawn, figures, alerts): median ${ms(times.update.median)}, p95 ${ms(times.update.p95)}, mean ${ms(times.update.mean)}`);
  for (const [label, run] of [['panel 460×40 at 1×', times.panelDraw], ['panel 460×40 at 2×', times.panelDraw2x], ['phone 366×56 at 3×', times.phoneDraw3x]]) {
    console.log(`  one redraw of the strip, ${label}: median ${ms(run.median)}, p95 ${ms(run.p95)}`);
  }
  console.log(`  burst of ${REDRAWS} readings in one task, each drawn:`);
  for (const [name, { ms: total, layouts }] of Object.entries(burst)) {
    const label = name === 'display' ? 'the display' : 'control that reads the layout after each redraw';
    console.log(`    ${label}: ${((total / REDRAWS) * 1000).toFixed(1)} µs per reading, ${layouts} layouts in the trace (${(layouts / REDRAWS).toFixed(3)} per reading)`);
  }
  console.log(`    time per reading, display / control: ${(burst.display.ms / burst.control.ms).toFixed(3)}`);
  for (const [label, figures] of [['panel', panelRequests], ['phone', phoneRequests]]) {
    console.log(`  requests per minute on the demo ${label} while streaming (page clock), readings on / off:`);
    for (const state of ['visible', 'hidden']) {
      const on = figures[`on ${state}`];
      const off = figures[`off ${state}`];
      const added = total(on) - total(off);
      console.log(`    ${state}: ${total(on)} / ${total(off)}, added by the readings ${added} (GetStats ${(on.GetStats ?? 0) - (off.GetStats ?? 0)}, GetStreamStatus ${(on.GetStreamStatus ?? 0) - (off.GetStreamStatus ?? 0)})`);
    }
  }
  if (memory) {
    console.log('  memory of one history (Node, heap and typed-array stores after gc, mean of 50 histories):');
    for (const [label, bytes] of Object.entries(memory)) console.log(`    ${label === 'empty' ? 'new' : `after ${label} of readings`}: ${(bytes / 1024).toFixed(1)} KiB`);
  } else {
    console.log('  memory: run with node --expose-gc to measure');
  }
  const hiddenAdded = total(panelRequests['on hidden']) - total(panelRequests['off hidden']) + total(phoneRequests['on hidden']) - total(phoneRequests['off hidden']);
  const met = times.sample.p95 < 1 && times.panelDraw.p95 < 2 && times.phoneDraw3x.p95 < 2 && burst.display.layouts / REDRAWS < 0.01 && hiddenAdded === 0;
  console.log(`  targets (reading under 1 ms, redraw under 2 ms, no forced layout, nothing while hidden): ${met ? 'met' : 'NOT met'}`);
} finally {
  await browser.close();
  await web.close();
}
