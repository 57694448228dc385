// Static-file throughput: `nuvra-live --web web` against nginx serving the
// same folder, both on the same CPUs with the same number of threads, the
// same wrk client with keep-alive, the same files, alternating rounds in one
// run. Prints requests per second for each and their ratio.
//
//   node bench/static/run.js [rounds] [seconds]

import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { availableParallelism, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { freePort } from '../../tests/support/network.js';
import { hasCommand, median, nginxConfig, waitForPort, wrk } from '../support/http-load.js';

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
const LOAD = { cpus: CLIENT_CPUS, connections: CONNECTIONS, seconds: SECONDS };

function scriptFile() {
  const folder = join(WEB, 'panel', 'js');
  if (existsSync(join(folder, 'app.js'))) return '/panel/js/app.js';
  const first = readdirSync(folder).filter((name) => name.endsWith('.js')).sort()[0];
  return `/panel/js/${first}`;
}

async function main() {
  for (const command of ['nginx', 'wrk', 'taskset']) {
    if (!hasCommand(command)) {
      console.error(`${command} is missing: apt-get install -y nginx-light wrk util-linux`);
      process.exit(1);
    }
  }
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
    writeFileSync(join(temp, 'nginx.conf'), nginxConfig({ prefix: temp, root: WEB, port: nginxPort, workers: SERVER_THREADS }));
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
      wrk(`http://127.0.0.1:${companionPort}${file}`, LOAD); // warm both before measuring
      wrk(`http://127.0.0.1:${nginxPort}${file}`, LOAD);
      for (let round = 0; round < ROUNDS; round++) {
        ours.push(wrk(`http://127.0.0.1:${companionPort}${file}`, LOAD));
        theirs.push(wrk(`http://127.0.0.1:${nginxPort}${file}`, LOAD));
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
    // taskset runs the companion in its own process, so this is the companion's.
    const peak = Number(/VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${companion.pid}/status`, 'latin1'))[1]);
    console.log(`nuvra-live peak resident memory: ${(peak / 1024).toFixed(1)} MiB`);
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
