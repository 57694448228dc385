// Static-file throughput: `nuvra-live --web web` against nginx serving the
// same folder, both on the same CPUs with the same number of threads, the
// same wrk client with keep-alive, the same files, alternating rounds in one
// run. Prints requests per second for each and their ratio.
//
//   node bench/static/run.js [rounds] [seconds]

import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createConnection, createServer } from 'node:net';
import { availableParallelism, tmpdir, userInfo } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const REPO = resolve(fileURLToPath(new URL('../..', import.meta.url)));
const WEB = join(REPO, 'web');
const BINARY = process.env.NUVRA_BIN || join(REPO, 'build', 'nuvra-live');
const ROUNDS = Number(process.argv[2] || 3);
const SECONDS = Number(process.argv[3] || 5);
const CONNECTIONS = 64;

// The servers share two CPUs, and wrk gets two others when the machine has
// them, so the client never competes with the server it measures.
const cpus = availableParallelism();
const SERVER_CPUS = cpus >= 4 ? '0,1' : '0-' + (cpus - 1);
const CLIENT_CPUS = cpus >= 4 ? '2,3' : SERVER_CPUS;
const SERVER_THREADS = Math.min(2, cpus);

function need(command) {
  try {
    execFileSync('sh', ['-c', `command -v ${command}`], { stdio: 'ignore' });
  } catch {
    console.error(`${command} is missing: apt-get install -y nginx-light wrk util-linux`);
    process.exit(1);
  }
}

function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
  });
}

async function waitForPort(port) {
  const deadline = Date.now() + 10000;
  for (;;) {
    const open = await new Promise((resolveOpen) => {
      const socket = createConnection({ host: '127.0.0.1', port });
      socket.once('connect', () => {
        socket.destroy();
        resolveOpen(true);
      });
      socket.once('error', () => resolveOpen(false));
    });
    if (open) return;
    if (Date.now() > deadline) throw new Error(`nothing listens on ${port}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

function scriptFile() {
  const folder = join(WEB, 'panel', 'js');
  if (existsSync(join(folder, 'app.js'))) return '/panel/js/app.js';
  const first = readdirSync(folder).filter((name) => name.endsWith('.js')).sort()[0];
  return `/panel/js/${first}`;
}

function nginxConfig(prefix, port) {
  // Headers comparable to the companion's: no access log (it logs nothing
  // per request), "no-cache" on files, UTF-8 text types; sendfile is on,
  // as any production nginx would have it.
  return `
${process.getuid() === 0 ? `user ${userInfo().username};` : ''}
worker_processes ${SERVER_THREADS};
pid ${prefix}/nginx.pid;
error_log ${prefix}/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  tcp_nodelay on;
  keepalive_requests 1000000;
  client_body_temp_path ${prefix}/body;
  proxy_temp_path ${prefix}/proxy;
  fastcgi_temp_path ${prefix}/fastcgi;
  uwsgi_temp_path ${prefix}/uwsgi;
  scgi_temp_path ${prefix}/scgi;
  types {
    text/html html;
    text/css css;
    text/javascript js mjs;
    image/svg+xml svg;
    application/json json;
  }
  charset utf-8;
  charset_types text/css text/javascript;
  server {
    listen 127.0.0.1:${port};
    root ${WEB};
    index index.html;
    add_header Cache-Control no-cache;
  }
}
`;
}

function wrk(url) {
  const out = execFileSync(
    'taskset',
    ['-c', CLIENT_CPUS, 'wrk', '-t', '2', '-c', String(CONNECTIONS), '-d', `${SECONDS}s`, url],
    { encoding: 'utf8' },
  );
  const rps = /Requests\/sec:\s+([\d.]+)/.exec(out);
  const errors = /Non-2xx or 3xx responses: (\d+)|Socket errors: (.*)/.exec(out);
  if (!rps) throw new Error(`wrk printed no rate:\n${out}`);
  if (errors) throw new Error(`wrk saw errors for ${url}:\n${out}`);
  return Number(rps[1]);
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

async function main() {
  for (const command of ['nginx', 'wrk', 'taskset']) need(command);
  if (!existsSync(BINARY)) throw new Error(`${BINARY} is missing: build the companion first`);
  const temp = mkdtempSync(join(tmpdir(), 'nuvra-bench-static-'));
  const children = [];
  try {
    const companionPort = await freePort();
    const nginxPort = await freePort();
    mkdirSync(join(temp, 'config'));
    const companion = spawn(
      'taskset',
      ['-c', SERVER_CPUS, BINARY, '--web', WEB, '--port', String(companionPort), '--no-browser', '--no-obs'],
      { env: { ...process.env, HOME: temp, XDG_CONFIG_HOME: join(temp, 'config') }, stdio: 'ignore' },
    );
    children.push(companion);
    writeFileSync(join(temp, 'nginx.conf'), nginxConfig(temp, nginxPort));
    const nginx = spawn('taskset', ['-c', SERVER_CPUS, 'nginx', '-p', temp, '-c', join(temp, 'nginx.conf'), '-g', 'daemon off;'], {
      stdio: 'ignore',
    });
    children.push(nginx);
    await Promise.all([waitForPort(companionPort), waitForPort(nginxPort)]);

    const files = ['/panel/', scriptFile()];
    console.log(
      `static files: ${ROUNDS} rounds of ${SECONDS} s, wrk -t2 -c${CONNECTIONS} (keep-alive) on CPUs ${CLIENT_CPUS}; ` +
        `servers on CPUs ${SERVER_CPUS} with ${SERVER_THREADS} threads / workers`,
    );
    let companionTotal = 0;
    let nginxTotal = 0;
    for (const file of files) {
      const ours = [];
      const theirs = [];
      wrk(`http://127.0.0.1:${companionPort}${file}`); // warm both before measuring
      wrk(`http://127.0.0.1:${nginxPort}${file}`);
      for (let round = 0; round < ROUNDS; round++) {
        ours.push(wrk(`http://127.0.0.1:${companionPort}${file}`));
        theirs.push(wrk(`http://127.0.0.1:${nginxPort}${file}`));
      }
      const a = median(ours);
      const b = median(theirs);
      companionTotal += a;
      nginxTotal += b;
      console.log(
        `${file.padEnd(24)} nuvra-live ${a.toFixed(0).padStart(8)} req/s   nginx ${b.toFixed(0).padStart(8)} req/s   ratio ${(a / b).toFixed(2)}`,
      );
    }
    console.log(`overall ratio (nuvra-live / nginx): ${(companionTotal / nginxTotal).toFixed(2)} (target at least 0.80)`);
  } finally {
    for (const child of children) child.kill('SIGTERM');
    await new Promise((r) => setTimeout(r, 300));
    rmSync(temp, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error.message);
  process.exitCode = 1;
});
