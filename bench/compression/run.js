// What compression and revalidation save on the built-in pages, and what
// they cost the server.
//
//   node bench/compression/run.js [rounds] [seconds]
//
// 1. Bytes a browser transfers for a first load and a reload of the demo
//    panel (and the phone remote, where the tree has one), served by the
//    companion's built-in tree: as the pages went before compression and
//    entity tags (plain bytes, every reload sending everything again) and
//    as they go now. Targets: first load at most 40 % of the plain bytes,
//    reload under 10 KB of bodies.
// 2. Requests per second for the largest module, compressed: the companion
//    against nginx with gzip_static serving the very same compressed bytes,
//    both on the same single core, in one run. Target: ratio at least 1.0.

import { spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { request as httpRequest } from 'node:http';
import { availableParallelism, tmpdir } from 'node:os';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { companionBinary, startCompanion } from '../../tests/support/companion.js';
import { freePort } from '../../tests/support/network.js';
import { launchChromium } from '../../tests/support/static-web.js';
import { hasCommand, median, nginxConfig, waitForPort, wrk } from '../support/http-load.js';

const REPO = resolve(fileURLToPath(new URL('../..', import.meta.url)));
const WEB = join(REPO, 'web');
const ROUNDS = Number(process.argv[2] || 3);
const SECONDS = Number(process.argv[3] || 5);
const CONNECTIONS = 64;

const cpus = availableParallelism();
const SERVER_CPU = '0';
const CLIENT_CPUS = cpus >= 3 ? '1,2' : '0';
const LOAD = { cpus: CLIENT_CPUS, connections: CONNECTIONS, seconds: SECONDS, headers: ['Accept-Encoding: gzip'] };

const PAGES = [
  { name: 'demo panel', path: '/panel/#demo=1', ready: (page) => page.waitForFunction(() => document.body.dataset.status === 'connected') },
];
if (existsSync(join(WEB, 'panel/mobile.html'))) {
  PAGES.push({ name: 'phone remote', path: '/panel/mobile.html#demo=1', ready: (page) => page.waitForLoadState('networkidle') });
}

const kb = (bytes) => `${(bytes / 1024).toFixed(1)} KB`;

/**
 * Loads the page, then reloads it, and sums what the companion's answers
 * carried on the wire each time. "before" refuses compression and keeps no
 * cache, which is what the pages got when the built-in tree had neither
 * gzip nor a validator to revalidate with.
 */
async function transfer(browser, baseUrl, { path, ready }, before) {
  const context = await browser.newContext({
    viewport: { width: 390, height: 844 },
    extraHTTPHeaders: before ? { 'accept-encoding': 'identity' } : {},
  });
  const page = await context.newPage();
  if (before) {
    const cdp = await context.newCDPSession(page);
    await cdp.send('Network.enable');
    await cdp.send('Network.setCacheDisabled', { cacheDisabled: true });
  }
  let current;
  page.on('requestfinished', (request) => {
    if (!request.url().startsWith(baseUrl)) return;
    const tally = current;
    tally.pending.push(
      Promise.all([request.sizes(), request.response()]).then(([sizes, response]) => {
        tally.requests += 1;
        tally.bodies += sizes.responseBodySize;
        tally.headers += sizes.responseHeadersSize;
        if (sizes.responseBodySize > 0 && response?.headers()['content-encoding'] === 'gzip') tally.compressed += 1;
      }),
    );
  });
  const measure = async (load) => {
    current = { requests: 0, bodies: 0, headers: 0, compressed: 0, pending: [] };
    await load();
    await ready(page);
    await page.waitForLoadState('networkidle');
    await Promise.all(current.pending);
    return current;
  };
  const first = await measure(() => page.goto(`${baseUrl}${path}`));
  const reload = await measure(() => page.reload());
  await context.close();
  return { first, reload };
}

function describeTally(label, tally) {
  return `${label.padEnd(15)} ${String(tally.requests).padStart(3)} requests  bodies ${kb(tally.bodies).padStart(9)}  headers ${kb(tally.headers).padStart(8)}  compressed ${tally.compressed}`;
}

async function measureTransfer(browser, baseUrl) {
  console.log('bytes transferred: every answer of the companion to the page (API and misses too), bodies as sent on the wire, headers apart');
  for (const page of PAGES) {
    const before = await transfer(browser, baseUrl, page, true);
    const after = await transfer(browser, baseUrl, page, false);
    console.log(`${page.name} (${page.path})`);
    console.log('  ' + describeTally('before, load', before.first));
    console.log('  ' + describeTally('before, reload', before.reload));
    console.log('  ' + describeTally('after, load', after.first));
    console.log('  ' + describeTally('after, reload', after.reload));
    const share = after.first.bodies / before.first.bodies;
    console.log(
      `  first load ${(share * 100).toFixed(0)} % of the plain bytes (target at most 40 %); ` +
        `reload ${kb(after.reload.bodies)} of bodies (target under 10 KB)`,
    );
  }
}

/** The largest module of the tree, as its URL path. */
function largestModule() {
  let best = { size: -1, path: '' };
  const walk = (folder) => {
    for (const entry of readdirSync(folder, { withFileTypes: true })) {
      const path = join(folder, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (/\.m?js$/.test(entry.name) && statSync(path).size > best.size) best = { size: statSync(path).size, path };
    }
  };
  walk(WEB);
  return '/' + relative(WEB, best.path).split('\\').join('/');
}

async function measureThroughput() {
  for (const command of ['nginx', 'wrk', 'taskset']) {
    if (!hasCommand(command)) {
      console.log(`\nrequests per second: skipped, ${command} is missing (apt-get install -y nginx-light wrk util-linux)`);
      return;
    }
  }
  const module = largestModule();
  const temp = mkdtempSync(join(tmpdir(), 'nuvra-bench-compression-'));
  const children = [];
  try {
    const companionPort = await freePort();
    const nginxPort = await freePort();
    mkdirSync(join(temp, 'config'));
    const companion = spawn(
      'taskset',
      ['-c', SERVER_CPU, companionBinary(), '--port', String(companionPort), '--no-browser', '--no-obs'],
      { env: { ...process.env, HOME: temp, XDG_CONFIG_HOME: join(temp, 'config') }, stdio: 'ignore' },
    );
    children.push(companion);
    await waitForPort(companionPort);

    // nginx gets the file and, beside it, the very bytes the companion sends compressed.
    const packed = await fetchRaw(companionPort, module);
    if (packed.encoding !== 'gzip') throw new Error(`${module} does not come compressed from the companion`);
    const root = join(temp, 'root');
    mkdirSync(dirname(join(root, module)), { recursive: true });
    copyFileSync(join(WEB, module), join(root, module));
    writeFileSync(join(root, module + '.gz'), packed.body);
    writeFileSync(join(temp, 'nginx.conf'), nginxConfig({ prefix: temp, root, port: nginxPort, workers: 1, gzipStatic: true }));
    const nginx = spawn('taskset', ['-c', SERVER_CPU, 'nginx', '-p', temp, '-c', join(temp, 'nginx.conf'), '-g', 'daemon off;'], {
      stdio: 'ignore',
    });
    children.push(nginx);
    await waitForPort(nginxPort);
    const theirs = await fetchRaw(nginxPort, module);
    if (theirs.encoding !== 'gzip' || !theirs.body.equals(packed.body)) {
      throw new Error('nginx does not send the same compressed bytes');
    }

    console.log(
      `\nrequests per second for ${module} compressed (${kb(packed.body.length)}): ${ROUNDS} rounds of ${SECONDS} s, ` +
        `wrk -t2 -c${CONNECTIONS} (keep-alive) on CPUs ${CLIENT_CPUS}; both servers on CPU ${SERVER_CPU} ` +
        '(the companion with the threads it chooses, nginx with one worker)',
    );
    const ours = [];
    const nginxRates = [];
    wrk(`http://127.0.0.1:${companionPort}${module}`, LOAD); // warm both before measuring
    wrk(`http://127.0.0.1:${nginxPort}${module}`, LOAD);
    for (let round = 0; round < ROUNDS; round++) {
      ours.push(wrk(`http://127.0.0.1:${companionPort}${module}`, LOAD));
      nginxRates.push(wrk(`http://127.0.0.1:${nginxPort}${module}`, LOAD));
    }
    const a = median(ours);
    const b = median(nginxRates);
    console.log(
      `  nuvra-live ${a.toFixed(0).padStart(8)} req/s   nginx gzip_static ${b.toFixed(0).padStart(8)} req/s   ratio ${(a / b).toFixed(2)} (target at least 1.00)`,
    );
  } finally {
    for (const child of children) child.kill('SIGTERM');
    await new Promise((r) => setTimeout(r, 300));
    rmSync(temp, { recursive: true, force: true });
  }
}

/** One GET asking for gzip, without unpacking the answer. */
function fetchRaw(port, path) {
  return new Promise((resolveAnswer, reject) => {
    const req = httpRequest({ host: '127.0.0.1', port, path, headers: { 'accept-encoding': 'gzip' }, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.on('end', () => resolveAnswer({ encoding: res.headers['content-encoding'], body: Buffer.concat(chunks) }));
      res.on('error', reject);
    });
    req.on('error', reject);
    req.end();
  });
}

async function main() {
  const browser = await launchChromium();
  const companion = await startCompanion({ args: ['--obs-port', String(await freePort())] });
  try {
    await measureTransfer(browser, companion.baseUrl);
  } finally {
    await browser.close();
    await companion.stop();
  }
  await measureThroughput();
}

main().catch((error) => {
  console.error(error.message);
  process.exitCode = 1;
});
