// The cost of one InputVolumeMeters event in the Audio Mixer, in Chromium:
// 20 strips fed by the pretend OBS at its own pace (10 events a second),
// then a burst of events with varied levels timed as a whole. Beside the
// view, the same burst through a handler that reads the layout after each
// write shows what a forced layout per event would look like.
//
//   node bench/audio-meters/run.js [seconds] [burst]

import { launchChromium, serveWeb } from '../../tests/support/static-web.js';

const SECONDS = Number(process.argv[2]) || 5;
const BURST = Number(process.argv[3]) || 2000;
const STRIPS = 20;
const PAGE = '/bench/audio-meters.html';

const HTML = `<!doctype html>
<html lang="en" data-theme="standard"><head><meta charset="utf-8">
<title>Audio meters benchmark</title>
<link rel="stylesheet" href="/packages/theme-kit/themes.css">
<link rel="stylesheet" href="/panel/panel.css">
</head><body class="n-app"><main class="layout"><section class="n-panel">
<div id="tab-audio" class="tabpanel"></div></section></main></body></html>`;

// Runs in the page: a studio of STRIPS sound sources behind the pretend OBS,
// and the view mounted on a client whose meter listener is timed.
async function mountInPage(strips) {
  const { ObsClient, ObsStudio, StudioState, EventSubscription, createMockState, createMockWebSocket } = await import(
    '/packages/obs-control/src/index.js'
  );
  const { mountAudio } = await import('/panel/js/views/audio.js');
  const state = createMockState();
  const audioInputs = [...state.inputs.values()].filter((input) => input.audio).length;
  for (let i = 1; i <= strips - audioInputs; i++) {
    const name = `Guest mic ${i}`;
    // Every fifth one muted, as in a real show: those meters take the muted path.
    state.inputs.set(name, { name, kind: 'wasapi_input_capture', audio: true, volumeDb: -6, muted: i % 5 === 0, settings: {} });
  }
  const client = new ObsClient({ WebSocket: createMockWebSocket({ state }) });
  await client.connect('ws://demo', '', { eventSubscriptions: EventSubscription.All | EventSubscription.InputVolumeMeters });
  window.meterTimes = [];
  window.lastMeters = null;
  const timed = {
    on(name, fn) {
      if (name !== 'InputVolumeMeters') return client.on(name, fn);
      window.meterHandler = fn;
      return client.on(name, (data) => {
        window.lastMeters = data;
        const start = performance.now();
        fn(data);
        window.meterTimes.push(performance.now() - start);
      });
    },
  };
  const studio = new ObsStudio(client);
  const studioState = new StudioState(studio);
  await studioState.load();
  mountAudio({ client: timed, studio, state: studioState }, document.querySelector('#tab-audio'));
  window.client = client;
  return document.querySelectorAll('.strip').length;
}

// Runs in the page: `count` events with fresh levels, through the view's
// handler or the layout-reading control, in one task.
function burstInPage({ count, control }) {
  const names = [...document.querySelectorAll('.strip')].map((strip) => strip.dataset.input);
  const events = Array.from({ length: count }, () => ({
    inputs: names.map((inputName) => {
      const left = Math.random();
      const right = Math.random();
      return { inputName, inputLevelsMul: [[left, left * 1.1, left], [right, right * 1.1, right]] };
    }),
  }));
  const covers = new Map([...document.querySelectorAll('.strip')].map((strip) => [strip.dataset.input, strip.querySelector('.meter-cover')]));
  // The control sets a height instead, and then asks where it ended up, as a careless meter might.
  const readsLayout = ({ inputs }) => {
    for (const { inputName, inputLevelsMul } of inputs) {
      const cover = covers.get(inputName);
      cover.style.height = `${Math.max(0, 100 - inputLevelsMul[0][1] * 100)}%`;
      void cover.offsetHeight;
    }
  };
  const handler = control ? readsLayout : window.meterHandler;
  const start = performance.now();
  for (const event of events) handler(event);
  return performance.now() - start;
}

async function metrics(cdp) {
  const { metrics: list } = await cdp.send('Performance.getMetrics');
  return Object.fromEntries(list.map(({ name, value }) => [name, value]));
}

function delta(after, before, name) {
  return after[name] - before[name];
}

/** Layout events in a Chrome trace taken around `work`. */
async function countLayouts(browser, page, work) {
  await browser.startTracing(page, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline'] });
  const result = await work();
  const trace = JSON.parse((await browser.stopTracing()).toString());
  const layouts = trace.traceEvents.filter((event) => event.name === 'Layout' && (event.ph === 'X' || event.ph === 'B')).length;
  return { result, layouts };
}

/** The view's handler times and the page's rendering totals over `seconds` of the pretend OBS's events. */
async function live(page, cdp, seconds) {
  await page.evaluate(() => (window.meterTimes = []));
  const before = await metrics(cdp);
  await page.waitForTimeout(seconds * 1000);
  const after = await metrics(cdp);
  const times = await page.evaluate(() => window.meterTimes);
  // The first event after a pause may meet a cold JIT; the figures that matter are the steady ones.
  const sorted = [...times].sort((a, b) => a - b);
  const events = times.length;
  const per = (name) => (delta(after, before, name) * 1000) / events;
  return {
    events,
    median: sorted[Math.floor(events / 2)],
    p95: sorted[Math.min(events - 1, Math.floor(events * 0.95))],
    worst: sorted[events - 1],
    script: per('ScriptDuration'),
    style: per('RecalcStyleDuration'),
    layout: per('LayoutDuration'),
    frames: delta(after, before, 'RecalcStyleCount'),
  };
}

const web = await serveWeb({ [PAGE]: HTML });
const browser = await launchChromium();
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  await page.goto(`${web.baseUrl}${PAGE}`);
  const strips = await page.evaluate(mountInPage, STRIPS);
  await page.waitForTimeout(500);

  const asShipped = await live(page, cdp, SECONDS);
  // Side by side: the same events with a 0.08 s transform transition on the cover,
  // which shows what smoothing the steps would cost the page.
  await page.addStyleTag({ content: '.meter-cover { transition: transform 0.08s linear; }' });
  const smoothed = await live(page, cdp, SECONDS);

  // Burst: one task with no frame between events, so every layout in its trace
  // beyond the frame drawn after it was forced by the handler.
  const burst = {};
  for (const control of [false, true]) {
    const { result: ms, layouts } = await countLayouts(browser, page, () => page.evaluate(burstInPage, { count: BURST, control }));
    burst[control ? 'control' : 'view'] = { ms, layouts };
  }

  console.log(`Audio meters in Chromium: ${strips} strips, fed by the pretend OBS for ${SECONDS} s per run`);
  for (const [label, run] of [['as shipped, each level at once', asShipped], ['smoothed by a 0.08 s transform transition', smoothed]]) {
    console.log(`  live, ${label}: ${run.events} events (${(run.events / SECONDS).toFixed(1)} per second), ${run.frames} style passes`);
    console.log(`    handler per event: median ${run.median.toFixed(3)} ms, p95 ${run.p95.toFixed(3)} ms, worst ${run.worst.toFixed(3)} ms (page timer steps of 0.1 ms)`);
    console.log(`    page work per event: script ${run.script.toFixed(3)} ms, style ${run.style.toFixed(3)} ms, layout ${run.layout.toFixed(3)} ms`);
  }
  console.log(`  burst of ${BURST} events in one task, fresh levels each:`);
  for (const [name, { ms, layouts }] of Object.entries(burst)) {
    const label = name === 'view' ? 'the view' : 'control that reads the layout after each write';
    console.log(`    ${label}: ${((ms / BURST) * 1000).toFixed(1)} µs per event, ${layouts} layouts in the trace (${(layouts / BURST).toFixed(3)} per event)`);
  }
  console.log(`  time per event, view / control: ${(burst.view.ms / burst.control.ms).toFixed(4)}`);
  const met = burst.view.ms / BURST < 1 && asShipped.p95 < 1 && burst.view.layouts / BURST < 0.01;
  console.log(`  target (under 1 ms per event, no layout forced per event): ${met ? 'met' : 'NOT met'}`);
  await page.evaluate(() => window.client.disconnect());
} finally {
  await browser.close();
  await web.close();
}
