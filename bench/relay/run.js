// The WebSocket relay against a straight connection and against nginx, all in
// front of the same echo server and measured with the same client in one run:
// round trips of small messages, bulk throughput, and the proxy's resident
// memory with many idle connections. Rounds rotate the order of the paths so
// that each meets the machine in the same state. Where OBS is installed, it
// also times GetVersion requests to a real OBS, straight and through the
// relay, which is the round trip a panel actually waits for.
//
//   node bench/relay/run.js [rounds]
//
// NUVRA_BIN names the companion to measure (default build/nuvra-live).

import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import WebSocket from 'ws';
import { startCompanion } from '../../tests/support/companion.js';
import { freePort } from '../../tests/support/network.js';
import { obsInstalled, startObs } from '../../tests/support/obs.js';

const ROUNDS = Number(process.argv[2]) || 7;
const SMALL_SIZE = 1024;
const SMALL_WARM_UP = 300;
const SMALL_PER_ROUND = 3000;
const BULK_MESSAGE = 64 * 1024;
const BULK_BYTES = 64 * 1024 * 1024;
const BULK_WINDOW = 16; // messages in flight, 1 MiB
const IDLE_CONNECTIONS = 1000;
const OPEN_TOGETHER = 50;
const OBS_REQUESTS_PER_ROUND = 1000;

const here = new URL('.', import.meta.url).pathname;
const cleanups = [];

function openSocket(url) {
  return new Promise((resolve, reject) => {
    const socket = new WebSocket(url, { perMessageDeflate: false, maxPayload: 0 });
    socket.once('open', () => {
      socket.off('error', reject);
      resolve(socket);
    });
    socket.once('error', reject);
  });
}

function closeSocket(socket) {
  return new Promise((resolve) => {
    if (socket.readyState === WebSocket.CLOSED) return resolve();
    socket.once('close', resolve);
    socket.close(1000);
  });
}

/** Round-trip times in microseconds, one message in flight at a time. */
async function roundTrips(socket, count) {
  const payload = Buffer.alloc(SMALL_SIZE, 0x61);
  const times = new Float64Array(count);
  let answered;
  const onMessage = () => answered();
  socket.on('message', onMessage);
  for (let i = 0; i < count; i++) {
    const echoed = new Promise((resolve) => (answered = resolve));
    const start = process.hrtime.bigint();
    socket.send(payload);
    await echoed;
    times[i] = Number(process.hrtime.bigint() - start) / 1000;
  }
  socket.off('message', onMessage);
  return times;
}

/** Megabytes per second echoed back, with BULK_WINDOW messages in flight. */
async function bulk(socket) {
  const payload = Buffer.alloc(BULK_MESSAGE, 0x62);
  const messages = BULK_BYTES / BULK_MESSAGE;
  const start = process.hrtime.bigint();
  await new Promise((resolve) => {
    let sent = 0;
    let received = 0;
    const onMessage = () => {
      received++;
      if (received === messages) {
        socket.off('message', onMessage);
        resolve();
      } else if (sent < messages) {
        sent++;
        socket.send(payload);
      }
    };
    socket.on('message', onMessage);
    for (; sent < BULK_WINDOW; sent++) socket.send(payload);
  });
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  return BULK_BYTES / 1e6 / seconds;
}

function quantile(samples, q) {
  const sorted = Float64Array.from(samples).sort();
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

function median(values) {
  return quantile(values, 0.5);
}

/** Resident memory in bytes of the process and all its descendants. */
function rss(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  let bytes = Number(/VmRSS:\s+(\d+) kB/.exec(status)[1]) * 1024;
  const children = readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim();
  for (const child of children ? children.split(/\s+/) : []) bytes += rss(Number(child));
  return bytes;
}

function startEcho() {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [join(here, 'echo.js')], { stdio: ['ignore', 'pipe', 'inherit'] });
    cleanups.push(() => child.kill('SIGKILL'));
    child.once('exit', (code) => reject(new Error(`echo server ended with status ${code}`)));
    child.stdout.setEncoding('utf8').once('data', (line) => resolve({ port: Number(line.trim()), pid: child.pid }));
  });
}

async function startRelay(echoPort) {
  const companion = await startCompanion({ args: ['--obs-port', String(echoPort)] });
  cleanups.push(() => companion.stop());
  return { name: 'companion', url: `ws://127.0.0.1:${companion.port}/obs`, pid: companion.process.pid, stop: companion.stop };
}

async function startNginx(echoPort) {
  if (spawnSync('nginx', ['-v']).error) {
    throw new Error('nginx is missing: apt-get install -y nginx-light');
  }
  const prefix = mkdtempSync(join(tmpdir(), 'nuvra-bench-nginx-'));
  const port = await freePort();
  const config = readFileSync(join(here, 'nginx.conf'), 'utf8')
    .replaceAll('@PREFIX@', prefix)
    .replaceAll('@PORT@', String(port))
    .replaceAll('@UPSTREAM_PORT@', String(echoPort));
  writeFileSync(join(prefix, 'nginx.conf'), config);
  const child = spawn('nginx', ['-p', prefix, '-e', join(prefix, 'error.log'), '-c', join(prefix, 'nginx.conf')], {
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      await exited;
    }
    rmSync(prefix, { recursive: true, force: true });
  };
  cleanups.push(stop);
  const url = `ws://127.0.0.1:${port}/obs`;
  for (const deadline = Date.now() + 10000; ; ) {
    try {
      await closeSocket(await openSocket(url));
      break;
    } catch (error) {
      if (Date.now() > deadline) throw new Error(`nginx does not relay: ${error.message}`);
      await sleep(50);
    }
  }
  // Its workers start a moment after the master; count them all.
  await sleep(300);
  return { name: 'nginx', url, pid: child.pid, stop };
}

function rotated(list, by) {
  return list.map((_, i) => list[(i + by) % list.length]);
}

function row(cells, widths) {
  return '  ' + cells.map((cell, i) => String(cell).padEnd(widths[i])).join('');
}

async function measureSpeed(paths) {
  const sockets = new Map();
  for (const path of paths) {
    const socket = await openSocket(path.url);
    await roundTrips(socket, SMALL_WARM_UP);
    sockets.set(path, socket);
  }
  const samples = new Map(paths.map((p) => [p, []]));
  const rates = new Map(paths.map((p) => [p, []]));
  for (let round = 0; round < ROUNDS; round++) {
    for (const path of rotated(paths, round)) {
      samples.get(path).push(...(await roundTrips(sockets.get(path), SMALL_PER_ROUND)));
    }
    for (const path of rotated(paths, round)) rates.get(path).push(await bulk(sockets.get(path)));
  }
  for (const socket of sockets.values()) await closeSocket(socket);

  const [direct] = paths;
  const directMedian = median(samples.get(direct));
  const directP99 = quantile(samples.get(direct), 0.99);
  const directRate = median(rates.get(direct));
  console.log(`small messages: ${SMALL_SIZE}-byte round trips, one in flight, ${ROUNDS * SMALL_PER_ROUND} per path`);
  const widths = [12, 12, 12, 16, 12, 12];
  console.log(row(['path', 'median µs', 'p99 µs', 'median ratio', 'p99 ratio', 'added µs'], widths));
  for (const path of paths) {
    const m = median(samples.get(path));
    const p = quantile(samples.get(path), 0.99);
    const ratios = [(m / directMedian).toFixed(3), (p / directP99).toFixed(3)];
    console.log(row([path.name, m.toFixed(1), p.toFixed(1), ...ratios, (m - directMedian).toFixed(1)], widths));
  }
  console.log('  target for the companion: ratios at most 1.10');
  console.log(`bulk: ${BULK_BYTES / 1048576} MiB echoed per round in ${BULK_MESSAGE / 1024} KiB messages, ${BULK_WINDOW} in flight; median of ${ROUNDS} rounds`);
  console.log(row(['path', 'MB/s', 'ratio'], [12, 12, 12]));
  for (const path of paths) {
    const rate = median(rates.get(path));
    console.log(row([path.name, rate.toFixed(0), (rate / directRate).toFixed(3)], [12, 12, 12]));
  }
  console.log('  target for the companion: ratio at least 0.8');
}

/** The proxy's resident memory before and with IDLE_CONNECTIONS idle WebSockets through it. */
async function measureIdleMemory(path) {
  await sleep(500);
  const idle = rss(path.pid);
  const sockets = [];
  for (let i = 0; i < IDLE_CONNECTIONS; i += OPEN_TOGETHER) {
    const batch = Array.from({ length: Math.min(OPEN_TOGETHER, IDLE_CONNECTIONS - i) }, () => openSocket(path.url));
    sockets.push(...(await Promise.all(batch)));
  }
  await sleep(1000);
  const loaded = rss(path.pid);
  await Promise.all(sockets.map(closeSocket));
  return { idle, loaded };
}

/** A socket logged in to an OBS whose server asks for no password. */
async function identified(url) {
  const socket = await openSocket(url);
  await new Promise((resolve, reject) => {
    socket.on('message', function onFrame(data) {
      const { op } = JSON.parse(data);
      if (op === 0) socket.send(JSON.stringify({ op: 1, d: { rpcVersion: 1, eventSubscriptions: 0 } }));
      if (op === 2) {
        socket.off('message', onFrame);
        resolve();
      }
    });
    socket.once('close', (code) => reject(new Error(`OBS closed the login with ${code}`)));
  });
  return socket;
}

/** Microseconds per GetVersion answer, one request in flight at a time. */
async function obsRoundTrips(socket, count) {
  const times = new Float64Array(count);
  let answered;
  const onMessage = () => answered();
  socket.on('message', onMessage);
  for (let i = 0; i < count; i++) {
    const answer = new Promise((resolve) => (answered = resolve));
    const start = process.hrtime.bigint();
    socket.send(JSON.stringify({ op: 6, d: { requestType: 'GetVersion', requestId: String(i) } }));
    await answer;
    times[i] = Number(process.hrtime.bigint() - start) / 1000;
  }
  socket.off('message', onMessage);
  return times;
}

async function measureObs() {
  const obs = await startObs({ auth: false });
  cleanups.push(() => obs.stop());
  const companion = await startCompanion({ args: ['--obs-port', String(obs.port)] });
  cleanups.push(() => companion.stop());
  const paths = [
    { name: 'direct', url: obs.url },
    { name: 'companion', url: `ws://127.0.0.1:${companion.port}/obs` },
  ];
  const sockets = new Map();
  for (const path of paths) {
    const socket = await identified(path.url);
    await obsRoundTrips(socket, SMALL_WARM_UP);
    sockets.set(path, socket);
  }
  const samples = new Map(paths.map((p) => [p, []]));
  for (let round = 0; round < ROUNDS; round++) {
    for (const path of rotated(paths, round)) {
      samples.get(path).push(...(await obsRoundTrips(sockets.get(path), OBS_REQUESTS_PER_ROUND)));
    }
  }
  for (const socket of sockets.values()) await closeSocket(socket);
  await companion.stop();
  await obs.stop();

  console.log(`real OBS: GetVersion round trips, one in flight, ${ROUNDS * OBS_REQUESTS_PER_ROUND} per path`);
  const widths = [12, 12, 12, 16, 12];
  console.log(row(['path', 'median µs', 'p99 µs', 'median ratio', 'p99 ratio'], widths));
  const [direct] = paths;
  const directMedian = median(samples.get(direct));
  const directP99 = quantile(samples.get(direct), 0.99);
  for (const path of paths) {
    const m = median(samples.get(path));
    const p = quantile(samples.get(path), 0.99);
    console.log(row([path.name, m.toFixed(1), p.toFixed(1), (m / directMedian).toFixed(3), (p / directP99).toFixed(3)], widths));
  }
}

function checkDescriptorLimit() {
  const limits = readFileSync('/proc/self/limits', 'utf8');
  const soft = Number(/Max open files\s+(\d+)/.exec(limits)?.[1]);
  if (soft && soft < 4 * IDLE_CONNECTIONS) {
    throw new Error(`open-file limit ${soft} is too low for ${IDLE_CONNECTIONS} connections: run "ulimit -n 8192" first`);
  }
}

async function main() {
  checkDescriptorLimit();
  const echo = await startEcho();
  console.log(`relay benchmark: Node ${process.version} ws client and echo server on 127.0.0.1, ${ROUNDS} rounds`);
  const direct = { name: 'direct', url: `ws://127.0.0.1:${echo.port}/` };
  const relay = await startRelay(echo.port);
  const nginx = await startNginx(echo.port);
  await measureSpeed([direct, relay, nginx]);
  await relay.stop();
  await nginx.stop();

  // Fresh proxies, so the idle size is that of a proxy that has carried nothing yet.
  console.log(`idle memory: resident size with ${IDLE_CONNECTIONS} idle relayed WebSocket connections`);
  const widths = [12, 12, 16, 14, 18];
  console.log(row(['proxy', 'idle MiB', `with ${IDLE_CONNECTIONS} MiB`, 'growth MiB', 'per connection'], widths));
  for (const start of [startRelay, startNginx]) {
    const path = await start(echo.port);
    const { idle, loaded } = await measureIdleMemory(path);
    const mib = (bytes) => (bytes / 1048576).toFixed(1);
    const perConnection = `${((loaded - idle) / IDLE_CONNECTIONS / 1024).toFixed(1)} KiB`;
    console.log(row([path.name, mib(idle), mib(loaded), mib(loaded - idle), perConnection], widths));
    await path.stop();
  }
  console.log('  target for the companion: growth at most 20 MiB');

  if (obsInstalled()) await measureObs();
  else console.log('real OBS: not installed, skipped');
}

try {
  await main();
} finally {
  for (const cleanup of cleanups.reverse()) await cleanup();
}
