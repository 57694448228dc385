// What open pages cost real OBS with the companion's shared screenshot
// cache: 0, 1, 3 and 6 panels plus one phone through the companion, and the
// same 6 panels and phone asking OBS themselves, side by side in one run.
// A counting pass-through in front of OBS sees every request. Prints its
// figures; see bench/README.md.
//
//   node bench/thumbnails/run.js [--rounds 3] [--seconds 60] [--no-record]

import { readFileSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import WebSocket from 'ws';

import { ObsClient } from '../../web/packages/obs-control/src/index.js';
import { startCompanion } from '../../tests/support/companion.js';
import { startCountingProxy } from '../../tests/support/counting-proxy.js';
import { WEB_ARGS, writeObsSettings } from '../../tests/support/obs-behind-companion.js';
import { obsInstalled, startObs } from '../../tests/support/obs.js';
import { launchChromium } from '../../tests/support/static-web.js';
import { median } from '../support/http-load.js';

const { values: options } = parseArgs({
  options: {
    rounds: { type: 'string', default: '3' },
    seconds: { type: 'string', default: '60' },
    'no-record': { type: 'boolean', default: false },
  },
});
const ROUNDS = Number(options.rounds);
const WINDOW_MS = Number(options.seconds) * 1000;
const WARM_MS = 5000;
// Longer than the cache's 10 s, so one condition's pictures end before the next starts.
const SETTLE_MS = 12000;
const CLOCK_TICKS = 100; // Linux's USER_HZ
const SCENES = ['Camera', 'Screen', 'Interview', 'Ending'];

const CONDITIONS = [
  { name: '0 panels', panels: 0, phone: false, direct: false },
  { name: '1 panel', panels: 1, phone: false, direct: false },
  { name: '1 panel + phone', panels: 1, phone: true, direct: false },
  { name: '3 panels + phone', panels: 3, phone: true, direct: false },
  { name: '6 panels + phone', panels: 6, phone: true, direct: false },
  { name: '6 + phone, direct', panels: 6, phone: true, direct: true },
];

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** CPU seconds a process has used so far, from /proc. */
function cpuSeconds(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / CLOCK_TICKS;
}

/** Resident memory of a process in MB, from /proc. */
function residentMb(pid) {
  const line = readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+) kB/);
  return Number(line[1]) / 1024;
}

async function buildStudio(client) {
  for (const [index, sceneName] of SCENES.entries()) {
    await client.call('CreateScene', { sceneName });
    const color = [0xff3a6ea5, 0xffb8860b, 0xff2e8b57, 0xff6a5acd][index];
    await client.call('CreateInput', { sceneName, inputName: `${sceneName} colour`, inputKind: 'color_source_v3', inputSettings: { color, width: 1920, height: 1080 } });
    await client.call('CreateInput', { sceneName, inputName: `${sceneName} name`, inputKind: 'text_ft2_source_v2', inputSettings: { text: sceneName, font: { face: 'Sans', size: 160 } } });
  }
}

/** Opens the condition's pages and waits until each shows a picture. */
async function openPages(browser, studio, condition) {
  const contexts = [];
  const panelHash = condition.direct ? `#host=127.0.0.1&port=${studio.proxy.port}&path=&password=${encodeURIComponent(studio.password)}` : '';
  const phoneHash = `#host=127.0.0.1&port=${condition.direct ? studio.proxy.port : studio.companion.port}&path=${condition.direct ? '' : '%2Fobs'}&password=${encodeURIComponent(studio.password)}`;
  const open = async (path, viewport, picture) => {
    const context = await browser.newContext({ viewport, ...(viewport.width < 500 ? { hasTouch: true, isMobile: true } : {}) });
    contexts.push(context);
    const page = await context.newPage();
    await page.goto(`${studio.companion.baseUrl}${path}`);
    await page.waitForFunction((s) => document.querySelector(s)?.getAttribute('src')?.startsWith('data:image/'), picture, { timeout: 30000 });
  };
  for (let i = 0; i < condition.panels; i += 1) await open(`/panel/${panelHash}`, { width: 1280, height: 900 }, '#img-program');
  if (condition.phone) await open(`/panel/mobile.html${phoneHash}`, { width: 390, height: 844 }, '#program');
  return contexts;
}

/** The figures of one window of one condition. */
async function measure(browser, studio, condition) {
  const contexts = await openPages(browser, studio, condition);
  await sleep(WARM_MS);
  const startStats = await studio.client.call('GetStats');
  const obsCpu = cpuSeconds(studio.obs.pid);
  const companionCpu = cpuSeconds(studio.companion.process.pid);
  studio.proxy.reset();
  const started = Date.now();
  await sleep(WINDOW_MS);
  const minutes = (Date.now() - started) / 60000;
  const shots = studio.proxy.count('GetSourceScreenshot');
  const endStats = await studio.client.call('GetStats');
  const row = {
    shotsPerMin: shots / minutes,
    obsCpuPerMin: (cpuSeconds(studio.obs.pid) - obsCpu) / minutes,
    skippedPer1000: (1000 * (endStats.renderSkippedFrames - startStats.renderSkippedFrames)) / Math.max(1, endStats.renderTotalFrames - startStats.renderTotalFrames),
    companionCorePct: (100 * (cpuSeconds(studio.companion.process.pid) - companionCpu)) / (minutes * 60),
    companionMb: residentMb(studio.companion.process.pid),
  };
  for (const context of contexts) await context.close();
  await sleep(SETTLE_MS);
  return row;
}

async function startStudio() {
  const home = mkdtempSync(join(tmpdir(), 'nuvra-bench-thumbnails-'));
  const obs = await startObs();
  const client = new ObsClient({ WebSocket });
  await client.connect(obs.url, obs.password);
  await buildStudio(client);
  const proxy = await startCountingProxy(obs.port);
  writeObsSettings(join(home, '.config'), { port: proxy.port, password: obs.password });
  const companion = await startCompanion({ home, args: [...WEB_ARGS, '--obs-port', String(proxy.port)] });
  const studio = { home, obs, client, proxy, companion, password: obs.password };
  studio.stop = async () => {
    client.disconnect();
    await companion.stop();
    await proxy.close();
    await obs.stop();
    rmSync(home, { recursive: true, force: true });
  };
  return studio;
}

const spread = (values, digits = 1) => `${median(values).toFixed(digits)} (${Math.min(...values).toFixed(digits)}–${Math.max(...values).toFixed(digits)})`;

if (!obsInstalled()) {
  console.log('Real OBS: skipped (OBS Studio and Xvfb are not installed)');
  process.exit(0);
}
const browser = await launchChromium();
const studio = await startStudio();
try {
  const record = !options['no-record'];
  if (record) {
    const recordings = join(studio.home, 'recordings');
    mkdirSync(recordings);
    await studio.client.call('SetProfileParameter', { parameterCategory: 'SimpleOutput', parameterName: 'FilePath', parameterValue: recordings });
    await studio.client.call('StartRecord');
  }
  await sleep(10000); // OBS settles after its start and the recording's
  const memoryAtStart = residentMb(studio.companion.process.pid);
  const rows = new Map(CONDITIONS.map((c) => [c.name, []]));
  for (let round = 0; round < ROUNDS; round += 1) {
    // Each round starts one condition further on, so no condition always follows the same one.
    for (let i = 0; i < CONDITIONS.length; i += 1) {
      const condition = CONDITIONS[(i + round) % CONDITIONS.length];
      rows.get(condition.name).push(await measure(browser, studio, condition));
    }
  }
  if (record) await studio.client.call('StopRecord');

  const version = (await studio.client.call('GetVersion')).obsVersion;
  console.log(`\nReal OBS ${version} headless, ${ROUNDS} rounds of ${WINDOW_MS / 1000} s per condition, alternating, ${record ? 'recording' : 'no output running'}, ${SCENES.length + 1} scenes, studio mode off`);
  console.log('median (min–max)             screenshots/min   OBS CPU s/min   render skipped/1000   companion % core   companion MB');
  for (const condition of CONDITIONS) {
    const r = rows.get(condition.name);
    console.log(
      `  ${condition.name.padEnd(24)} ${spread(r.map((x) => x.shotsPerMin), 0).padStart(16)} ${spread(r.map((x) => x.obsCpuPerMin)).padStart(16)} ${spread(r.map((x) => x.skippedPer1000)).padStart(20)} ${spread(r.map((x) => x.companionCorePct), 2).padStart(18)} ${spread(r.map((x) => x.companionMb)).padStart(16)}`,
    );
  }
  const m = (name, key) => median(rows.get(name).map((x) => x[key]));
  const one = rows.get('1 panel');
  const six = m('6 panels + phone', 'shotsPerMin');
  const sixCpu = m('6 panels + phone', 'obsCpuPerMin');
  const oneCpu = one.map((x) => x.obsCpuPerMin);
  const worstCore = Math.max(...CONDITIONS.filter((c) => !c.direct).flatMap((c) => rows.get(c.name).map((x) => x.companionCorePct)));
  const mostMb = Math.max(...[...rows.values()].flat().map((x) => x.companionMb));
  const verdict = (ok) => (ok ? 'met' : 'MISSED');
  console.log('\nGoals');
  console.log(`  screenshots reaching OBS, 6 panels + phone vs 1 panel: ${six.toFixed(0)} vs ${m('1 panel', 'shotsPerMin').toFixed(0)} per minute, ratio ${(six / m('1 panel', 'shotsPerMin')).toFixed(2)} (within 10%: ${verdict(six <= 1.1 * m('1 panel', 'shotsPerMin'))}); asking OBS themselves: ${m('6 + phone, direct', 'shotsPerMin').toFixed(0)}`);
  console.log(`  OBS CPU, 6 panels + phone: ${sixCpu.toFixed(1)} s/min vs 1 panel's ${Math.min(...oneCpu).toFixed(1)}–${Math.max(...oneCpu).toFixed(1)} (within its spread or below: ${verdict(sixCpu <= Math.max(...oneCpu))}); asking OBS themselves: ${m('6 + phone, direct', 'obsCpuPerMin').toFixed(1)} s/min`);
  console.log(`  companion: at most ${worstCore.toFixed(2)} % of a core with the cache (under 2 %: ${verdict(worstCore < 2)}); memory ${memoryAtStart.toFixed(1)} MB at start, at most ${mostMb.toFixed(1)} MB, +${(mostMb - memoryAtStart).toFixed(1)} MB (under 20 MB more: ${verdict(mostMb - memoryAtStart < 20)})`);
} finally {
  await studio.stop();
  await browser.close();
}
