// What the pages' heartbeat costs: requests an idle panel sends because of
// it, and OBS's CPU time with ten idle panels connected, with the heartbeat
// against without it, in alternating rounds of one run. Prints its figures;
// see bench/README.md.
//
//   node bench/heartbeat/run.js [--rounds 3] [--seconds 60] [--panels 10]

import { readFileSync } from 'node:fs';
import { parseArgs } from 'node:util';
import WebSocket from 'ws';
import { PAGE_HEARTBEAT, connectObs } from '../../web/panel/js/connection.js';
import { startObsBehindCompanion } from '../../tests/support/obs-behind-companion.js';
import { obsInstalled } from '../../tests/support/obs.js';
import { launchChromium } from '../../tests/support/static-web.js';

const { values: options } = parseArgs({
  options: {
    rounds: { type: 'string', default: '3' },
    seconds: { type: 'string', default: '60' },
    panels: { type: 'string', default: '10' },
  },
});
const ROUNDS = Number(options.rounds);
const SECONDS = Number(options.seconds);
const PANELS = Number(options.panels);
const PROBES_TARGET = 30;
const CLOCK_TICKS_PER_SECOND = 100; // Linux's USER_HZ

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

/** OBS's CPU time so far (user and system), in milliseconds, from /proc. */
function cpuMs(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  // Fields after the command name, which sits in parentheses and may hold spaces.
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / CLOCK_TICKS_PER_SECOND;
}

// Headless Chromium keeps every page visible, so the hidden state is the
// page's own, as a browser sets it for a background tab: the panel then stops
// asking for pictures, and only the heartbeat (and whatever OBS sends on its
// own) is left on the link.
const HIDE = () => {
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
  document.dispatchEvent(new Event('visibilitychange'));
};

const HEARTBEAT_ARGUMENT = 'heartbeat: PAGE_HEARTBEAT';

/** Serves the panel's start-up module without its heartbeat: the same panel, as it was before. */
async function withoutHeartbeat(context) {
  await context.route('**/panel/js/app.js', async (route) => {
    const response = await route.fetch();
    const source = await response.text();
    if (!source.includes(HEARTBEAT_ARGUMENT)) throw new Error(`app.js no longer passes "${HEARTBEAT_ARGUMENT}": update the benchmark`);
    await route.fulfill({ response, body: source.replace(HEARTBEAT_ARGUMENT, 'heartbeat: undefined') });
  });
}

/** Counts the requests (op 6) and batches (op 8) a page sends to OBS, by type, from `counting` on. */
function countRequests(page) {
  const counts = { counting: false, total: 0, byType: new Map() };
  page.on('websocket', (socket) => {
    socket.on('framesent', ({ payload }) => {
      if (!counts.counting) return;
      const { op, d } = JSON.parse(payload);
      if (op !== 6 && op !== 8) return;
      const type = op === 6 ? d.requestType : 'RequestBatch';
      counts.total += 1;
      counts.byType.set(type, (counts.byType.get(type) ?? 0) + 1);
    });
  });
  return counts;
}

/** Opens `count` panels through the companion, each in a context of its own, connected and then hidden. */
async function openPanels(browser, baseUrl, count, { heartbeat, visible = false }) {
  const panels = [];
  for (let i = 0; i < count; i += 1) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    if (!heartbeat) await withoutHeartbeat(context);
    const page = await context.newPage();
    const counts = countRequests(page);
    await page.goto(`${baseUrl}/panel/`);
    await page.waitForFunction(() => document.body.dataset.status === 'connected', null, { timeout: 30000 });
    panels.push({ context, page, counts });
  }
  // Lets the first loads finish before the pages go quiet.
  await sleep(3000);
  for (const { page } of panels) if (!visible) await page.evaluate(HIDE);
  await sleep(2000);
  for (const { counts } of panels) counts.counting = true;
  return panels;
}

async function closePanels(panels) {
  for (const { context } of panels) await context.close();
}

/** One measured period: OBS's CPU time and the panels' requests per panel and minute. */
async function measure(obsPid, panels) {
  const cpuBefore = cpuMs(obsPid);
  await sleep(SECONDS * 1000);
  const cpu = cpuMs(obsPid) - cpuBefore;
  const perPanelMinute = (n) => (n * 60) / SECONDS / Math.max(panels.length, 1);
  const probes = panels.reduce((sum, { counts }) => sum + (counts.byType.get('GetVersion') ?? 0), 0);
  const total = panels.reduce((sum, { counts }) => sum + counts.total, 0);
  const types = new Map();
  for (const { counts } of panels) for (const [type, n] of counts.byType) types.set(type, (types.get(type) ?? 0) + n);
  return { cpuPerMinute: (cpu * 60) / SECONDS, probes: perPanelMinute(probes), total: perPanelMinute(total), types };
}

/**
 * Opens `count` clients in this process as the pages open theirs, with
 * nothing else on their links: the heartbeat's worst case (an idle overlay
 * page, a panel with every poll paused). Counts each client's requests.
 */
async function openBareClients(port, password, count, { heartbeat }) {
  const clients = [];
  for (let i = 0; i < count; i += 1) {
    const { client } = await connectObs(
      { host: '127.0.0.1', port, path: '/obs', password },
      // Without meters, which OBS sends 20 times a second even with no audio inputs.
      { WebSocket, meters: false, heartbeat: heartbeat ? PAGE_HEARTBEAT : undefined },
    );
    const counts = { counting: false, total: 0, byType: new Map() };
    const call = client.call.bind(client);
    client.call = (type, data) => {
      if (counts.counting) {
        counts.total += 1;
        counts.byType.set(type, (counts.byType.get(type) ?? 0) + 1);
      }
      return call(type, data);
    };
    clients.push({ client, counts });
  }
  await sleep(2000);
  for (const { counts } of clients) counts.counting = true;
  return clients;
}

function closeBareClients(clients) {
  for (const { client } of clients) {
    client.stopReconnecting();
    client.disconnect();
  }
}

/** Alternating rounds of `open(heartbeat)`, measured; medians of on and off. */
async function compare(obsPid, open, close) {
  const rows = { on: [], off: [] };
  for (let round = 0; round < ROUNDS; round += 1) {
    for (const heartbeat of round % 2 === 0 ? [true, false] : [false, true]) {
      const links = await open(heartbeat);
      rows[heartbeat ? 'on' : 'off'].push(await measure(obsPid, links));
      await close(links);
      await sleep(2000);
    }
  }
  const summary = (list) => ({
    cpu: median(list.map((r) => r.cpuPerMinute)),
    probes: median(list.map((r) => r.probes)),
    total: median(list.map((r) => r.total)),
    rounds: list.map((r) => r.cpuPerMinute.toFixed(0)).join(', '),
    types: [...list.at(-1).types].map(([type, n]) => `${type} ${n}`).join(', ') || 'none',
  });
  return { on: summary(rows.on), off: summary(rows.off) };
}

function report(title, { on, off }) {
  console.log(`\n${title}, ${ROUNDS} rounds each, alternating (median)`);
  console.log(`  requests per link and minute, heartbeat on:  ${on.total.toFixed(1)} (of them GetVersion probes: ${on.probes.toFixed(1)})`);
  console.log(`  requests per link and minute, heartbeat off: ${off.total.toFixed(1)}`);
  const caused = on.total - off.total;
  console.log(`  sent because of the heartbeat: ${caused.toFixed(1)} per link and minute  target ≤ ${PROBES_TARGET}: ${Math.max(caused, on.probes) <= PROBES_TARGET ? 'met' : 'MISSED'}`);
  console.log(`  last round's requests, on: ${on.types}; off: ${off.types}`);
  console.log(`  OBS CPU time per minute, heartbeat off: ${off.cpu.toFixed(0)} ms (rounds: ${off.rounds})`);
  console.log(`  OBS CPU time per minute, heartbeat on:  ${on.cpu.toFixed(0)} ms (rounds: ${on.rounds})`);
  console.log(`  on against off: ${(on.cpu / off.cpu).toFixed(3)} (${(on.cpu - off.cpu).toFixed(0)} ms per minute)`);
}

if (!obsInstalled()) {
  console.log('Heartbeat benchmark: skipped (OBS Studio and Xvfb are not installed)');
  process.exit(0);
}

let running;
let browser;
try {
  running = await startObsBehindCompanion();
  const { obs, companion, password } = running;
  browser = await launchChromium();
  await sleep(5000); // OBS settles after its start

  console.log(`Heartbeat benchmark: real OBS headless through the companion's relay, ${SECONDS} s per period`);

  // A visible panel asks for pictures all the time, so its link is never silent for 2 s.
  const visible = await openPanels(browser, companion.baseUrl, 1, { heartbeat: true, visible: true });
  const busy = await measure(obs.pid, visible);
  await closePanels(visible);
  console.log(`\nOne visible panel: ${busy.probes.toFixed(1)} heartbeat requests per minute, of ${busy.total.toFixed(0)} requests in all`);

  const idle = await measure(obs.pid, []);
  console.log(`\nOBS CPU time per minute with nothing connected: ${idle.cpuPerMinute.toFixed(0)} ms`);

  report(
    `${PANELS} idle (hidden) panels in Chromium`,
    await compare(obs.pid, (heartbeat) => openPanels(browser, companion.baseUrl, PANELS, { heartbeat }), closePanels),
  );
  report(
    `${PANELS} bare clients with nothing but the heartbeat on their links`,
    await compare(obs.pid, (heartbeat) => openBareClients(companion.port, password, PANELS, { heartbeat }), closeBareClients),
  );
} finally {
  await browser?.close();
  await running?.stop();
}
