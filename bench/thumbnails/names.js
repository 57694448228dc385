// The companion's memory and OBS's screenshots under made-up picture names:
// 10,000 requests for /api/thumbnail with scene names of up to 60 KB (some
// with a NUL, some not UTF-8), each closed without reading the answer, 32 at
// a time, against a scripted OBS and against real OBS 29. Prints rest, peak
// and after memory, the requests a second, and the screenshots OBS was asked
// for meanwhile beside the same seconds without the attack; see bench/README.md.
//
//   node bench/thumbnails/names.js [--requests 10000] [--no-real-obs]

import { randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';

import { startCompanion } from '../../tests/support/companion.js';
import { startCountingProxy } from '../../tests/support/counting-proxy.js';
import { startObsBehindCompanion, writeObsSettings } from '../../tests/support/obs-behind-companion.js';
import { obsInstalled } from '../../tests/support/obs.js';
import { startScriptedObs } from '../../tests/support/scripted-obs.js';

const { values: options } = parseArgs({
  options: {
    requests: { type: 'string', default: '10000' },
    'no-real-obs': { type: 'boolean', default: false },
  },
});
const REQUESTS = Number(options.requests);
const PARALLEL = 32;

/** Resident memory in MB, from the kernel's count. */
function residentMB(pid) {
  const kB = Number(/^VmRSS:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1]);
  return kB / 1024;
}

function sendAndClose(port, bytes) {
  return new Promise((resolve) => {
    const socket = connect({ host: '127.0.0.1', port });
    socket.on('error', () => resolve());
    socket.on('connect', () => socket.end(bytes, () => (socket.destroy(), resolve())));
  });
}

/** The i-th made-up name: short or long, plain, with a NUL, or not UTF-8. */
function nameFor(i) {
  const length = i % 4 === 0 ? 1 + (i % 500) : 513 + ((i * 7919) % (60 * 1024 - 600));
  const prefix = ['Camera', `Camera%00${i}`, `Camera%FF${i}`][i % 3];
  return prefix + 'x'.repeat(length);
}

/** A panel's worth of asks, so that the link to OBS is open and pictures flow. */
async function keepAsking(baseUrl, until) {
  while (Date.now() < until()) {
    for (const query of ['output=program&width=640', 'scene=Scene&width=320']) {
      await (await fetch(`${baseUrl}/api/thumbnail?${query}`)).arrayBuffer();
    }
    await sleep(400);
  }
}

async function measure(label, companion, screenshots) {
  let stop = false;
  const asking = keepAsking(companion.baseUrl, () => (stop ? 0 : Infinity));
  await sleep(3000);
  const pid = companion.process.pid;
  const rest = residentMB(pid);
  // The same seconds without the attack, for the screenshots beside it.
  const quietFrom = screenshots();
  const quietStart = Date.now();
  await sleep(3000);
  const quietRate = ((screenshots() - quietFrom) / (Date.now() - quietStart)) * 1000;

  let peak = rest;
  const sampler = setInterval(() => (peak = Math.max(peak, residentMB(pid))), 20);
  const shotsFrom = screenshots();
  const started = Date.now();
  let sent = 0;
  const worker = async () => {
    while (sent < REQUESTS) {
      const i = sent++;
      const request = `GET /api/thumbnail?scene=${nameFor(i)}&width=640 HTTP/1.1\r\nHost: 127.0.0.1:${companion.port}\r\n\r\n`;
      await sendAndClose(companion.port, request);
    }
  };
  await Promise.all(Array.from({ length: PARALLEL }, worker));
  const took = Date.now() - started;
  const shotRate = ((screenshots() - shotsFrom) / took) * 1000;
  await sleep(2000);
  clearInterval(sampler);
  const after = residentMB(pid);
  stop = true;
  await asking;
  console.log(
    `${label}: ${sent} requests in ${(took / 1000).toFixed(1)} s (${Math.round((sent / took) * 1000)}/s); ` +
      `memory rest ${rest.toFixed(1)} MB, peak ${peak.toFixed(1)} MB (+${(peak - rest).toFixed(1)}), ` +
      `2 s after ${after.toFixed(1)} MB (+${(after - rest).toFixed(1)}); ` +
      `screenshots asked of OBS ${shotRate.toFixed(1)}/s under attack, ${quietRate.toFixed(1)}/s without`,
  );
}

{
  const password = randomBytes(9).toString('base64url');
  const obs = await startScriptedObs({ password, scenes: ['Scene', 'Camera'] });
  const home = mkdtempSync(join(tmpdir(), 'nuvra-bench-names-'));
  writeObsSettings(join(home, '.config'), { port: obs.port, password });
  const companion = await startCompanion({ home, args: ['--obs-port', String(obs.port)] });
  try {
    await measure('scripted OBS', companion, () => obs.screenshots().length);
  } finally {
    await companion.stop();
    await obs.close();
    rmSync(home, { recursive: true, force: true });
  }
}

if (!options['no-real-obs'] && obsInstalled()) {
  // The companion talks to OBS through a counting pass-through, so every
  // screenshot request that reaches OBS is seen.
  const setup = await startObsBehindCompanion();
  try {
    const proxy = await startCountingProxy(setup.port);
    await setup.companion.stop();
    writeObsSettings(join(setup.home, '.config'), { port: proxy.port, password: setup.password });
    const companion = await startCompanion({
      home: setup.home,
      args: ['--obs-port', String(proxy.port)],
      env: { XDG_CONFIG_HOME: join(setup.home, '.config') },
    });
    try {
      await measure('real OBS 29', companion, () => proxy.count('GetSourceScreenshot'));
    } finally {
      await companion.stop();
      await proxy.close();
    }
  } finally {
    await setup.stop();
  }
}
