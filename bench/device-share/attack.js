// One attack of the device-share benchmark, in a process of its own so that
// its thousands of sockets never share an event loop with the panel's
// measurements. Runs until SIGTERM, then prints what it held or opened.
//
//   node bench/device-share/attack.js KIND PORT HOST_JSON

import { connectionFlood, idleRelays, slowBodies } from '../../tests/companion/lan-attacks.js';

const [kind, portText, hostJson] = process.argv.slice(2);
const port = Number(portText);
const host = JSON.parse(hostJson);

const start = {
  'idle-relays-v4': () => idleRelays(port, host.computer4, host.v4, 16),
  'relays-v6': () => idleRelays(port, host.computer6, host.v6, 2),
  'slow-bodies': () => slowBodies(port, host.computer4, host.v4.slice(0, 6), 200),
  flood: () => connectionFlood(port, host.computer4, host.v4[0], 7500),
}[kind];

const attack = start();
process.stdout.write('started\n');
process.on('SIGTERM', async () => {
  const figures = { held: attack.held?.(), opened: attack.opened?.() };
  await attack.stop();
  process.stdout.write(`${JSON.stringify(figures)}\n`);
  process.exit(0);
});
