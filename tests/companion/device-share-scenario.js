// Runs inside a network namespace of its own (made by device-share.test.js
// with `unshare -rn`), where one LAN host holds 16 IPv4 addresses and 200
// IPv6 addresses of one /64, and the companion, held to 512 descriptors,
// has a LAN address. Prints one JSON line of what each attack got.
//
//   unshare -rn node device-share-scenario.js

import { readdirSync, readlinkSync } from 'node:fs';

import { startCompanion } from '../support/companion.js';
import { connection, greetingObs, lanHost, measurePanel, relay, slowBodies } from './lan-attacks.js';

const DESCRIPTORS = 512;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * The sockets a process holds, as the kernel sees them: a client's count
 * would also take in connections still waiting in the listen queue, which
 * the companion has not accepted yet.
 */
function socketsHeldBy(pid) {
  return readdirSync(`/proc/${pid}/fd`).filter((fd) => {
    try {
      return readlinkSync(`/proc/${pid}/fd/${fd}`).startsWith('socket:');
    } catch {
      return false; // closed meanwhile
    }
  }).length;
}

const host = lanHost({ ipv4: 16, ipv6: 200 });
const obs = await greetingObs();
const companion = await startCompanion({ descriptorLimit: DESCRIPTORS, args: ['--obs-port', String(obs.port)] });
const report = {};
try {
  // Two relays from each of the /64's addresses, none of which logs in.
  const relays = await Promise.all(host.v6.flatMap((address) => [relay(companion.port, host.computer6, address), relay(companion.port, host.computer6, address)]));
  report.relaysOfOneSlash64 = relays.filter((r) => r.opened).length;
  report.refusedWith429 = relays.filter((r) => r.refused === 429).length;
  const neighbour = await Promise.all([1, 2].map(() => relay(companion.port, host.computer6, host.other6)));
  report.relaysOfTheNextSlash64 = neighbour.filter((r) => r.opened).length;
  for (const r of [...relays, ...neighbour]) r.socket.terminate();

  // Requests whose bodies trickle in, 40 from each of 12 addresses: each
  // address within its share and its burst, more than the cap together.
  const socketsAtRest = socketsHeldBy(companion.process.pid);
  const bodies = slowBodies(companion.port, host.computer4, host.v4.slice(0, 12), 40);
  await sleep(2000);
  report.slowBodiesHeld = bodies.held();
  report.slowBodiesAccepted = socketsHeldBy(companion.process.pid) - socketsAtRest;
  const panel = await measurePanel(companion.baseUrl, 2000, { everyMs: 100, limitMs: 1000 });
  report.panelServedPercent = panel.servedPercent;
  report.panelProbes = panel.probes;
  await bodies.stop();

  // 300 connections at once from one fresh address, each asking for the panel page.
  const ask = (address, to) => connection(companion.port, to, address, `GET /panel/ HTTP/1.1\r\nHost: ${to}\r\n\r\n`);
  const answered = async (records) => {
    await sleep(2000);
    const count = records.filter((r) => r.socket.bytesRead > 0).length;
    for (const r of records) r.socket.destroy();
    return count;
  };
  const started = Date.now();
  const burst = await Promise.all(Array.from({ length: 300 }, () => ask(host.v4[15], host.computer4)));
  report.burstSeconds = (Date.now() - started) / 1000;
  report.burstAnswered = await answered(burst);
  report.loopbackAnswered = await answered(await Promise.all(Array.from({ length: 100 }, () => ask('127.0.0.1', '127.0.0.1'))));
} finally {
  await companion.stop();
  obs.close();
}
console.log(JSON.stringify(report));
process.exit(0);
