// How the panel on the companion's own computer fares while one LAN host
// with many addresses tries to take the companion from it. Runs itself in a
// network namespace of its own (`unshare -rn`), where the host holds 40 IPv4
// addresses and 700 IPv6 addresses of one /64 on the namespace's loopback.
//
//   node bench/device-share/run.js [--seconds 15] [--descriptors 1024] [--before path/to/older/nuvra-live]

import { spawn, spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

import { startCompanion } from '../../tests/support/companion.js';
import { greetingObs, lanHost, measurePanel } from '../../tests/companion/lan-attacks.js';

const { values } = parseArgs({
  options: {
    seconds: { type: 'string', default: '15' },
    descriptors: { type: 'string', default: '1024' },
    before: { type: 'string' },
  },
});

if (!process.env.NUVRA_BENCH_NAMESPACE) {
  const run = spawnSync('unshare', ['-rn', process.execPath, fileURLToPath(import.meta.url), ...process.argv.slice(2)], {
    stdio: 'inherit',
    env: { ...process.env, NUVRA_BENCH_NAMESPACE: '1' },
  });
  process.exit(run.status ?? 1);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const seconds = Number(values.seconds);
const descriptors = Number(values.descriptors);
const host = lanHost({ ipv4: 40, ipv6: 700 });

// Each attack as the probe that found the faults made it, kept up while the
// panel is measured: whatever the companion closes or refuses is reopened.
const attacks = [
  ['no attack', null],
  ['idle relays, 16 from each of 40 IPv4 addresses', 'idle-relays-v4'],
  ['relays, 2 from each of 700 IPv6 addresses of one /64', 'relays-v6'],
  ['slow bodies, 200 from each of 6 IPv4 addresses', 'slow-bodies'],
  ['7,500 new connections a second from one address', 'flood'],
];
const ATTACK = fileURLToPath(new URL('./attack.js', import.meta.url));

/** Starts the attack in a process of its own; `stop()` resolves with what it reports. */
async function startAttack(kind, port) {
  if (!kind) return { stop: async () => ({}) };
  const child = spawn(process.execPath, [ATTACK, kind, String(port), JSON.stringify(host)], { stdio: ['ignore', 'pipe', 'inherit'] });
  let output = '';
  child.stdout.setEncoding('utf8').on('data', (chunk) => (output += chunk));
  const exited = new Promise((resolve) => child.on('exit', resolve));
  while (!output.includes('started')) await sleep(20);
  return {
    stop: async () => {
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
      await exited;
      clearTimeout(timer);
      return JSON.parse(output.trim().split('\n').at(-1) || '{}');
    },
  };
}

async function measure(binary) {
  const rows = [];
  for (const [name, kind] of attacks) {
    // A fresh companion per attack, so none inherits another's leftovers.
    const obs = await greetingObs();
    const companion = await startCompanion({ binary, descriptorLimit: descriptors, args: ['--obs-port', String(obs.port)] });
    try {
      const attack = await startAttack(kind, companion.port);
      await sleep(3000);
      const figures = await measurePanel(companion.baseUrl, seconds * 1000);
      const attacker = await attack.stop();
      rows.push({ name, ...figures, attacker });
    } finally {
      await companion.stop();
      obs.close();
    }
  }
  return rows;
}

function print(title, rows) {
  console.log(`\n${title}`);
  console.log('| attack | panel served | p50 ms | p99 ms | probes | attacker at the end |');
  console.log('|---|---|---|---|---|---|');
  for (const { name, servedPercent, p50, p99, probes, attacker } of rows) {
    const side = attacker.held !== undefined ? `${attacker.held} held` : attacker.opened !== undefined ? `${attacker.opened} opened` : '';
    console.log(`| ${name} | ${servedPercent.toFixed(1)} % | ${p50.toFixed(1)} | ${p99.toFixed(1)} | ${probes} | ${side} |`);
  }
}

console.log(`The panel on 127.0.0.1 asks for /panel/ on a fresh connection every 50 ms for ${seconds} s`);
console.log(`(2 s limit) while each attack runs; the companion is held to ${descriptors} descriptors.`);
print(`companion: ${process.env.NUVRA_BIN || 'build/nuvra-live'}`, await measure(undefined));
if (values.before) print(`before: ${values.before}`, await measure(values.before));
const goal = '≥ 99 % served, p99 < 100 ms under each attack';
console.log(`\ngoal: ${goal}`);
process.exit(0);
