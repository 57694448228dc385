// Runs inside a network namespace of its own (made by relay-keepalive.test.js
// with `unshare -rn`), where nftables may drop packets on loopback without
// touching anything outside. Starts a stand-in for OBS's WebSocket server and
// the built companion, relays three callers through it, then makes two of
// them vanish (their packets dropped, no FIN) and keeps one alive and idle.
// Prints one JSON line of what happened, in milliseconds after the drop.
//
//   unshare -rn node keepalive-scenario.js

import { execFileSync } from 'node:child_process';
import WebSocket, { WebSocketServer } from 'ws';

import { startCompanion } from '../support/companion.js';

const LIVE_IDLE_MS = 62000;

execFileSync('ip', ['link', 'set', 'lo', 'up']);

const since = { drop: 0 };
const elapsed = () => Date.now() - since.drop;

// The stand-in for OBS: it greets each caller, which names itself in its
// first message and is let in by that, as a login would be (the relay closes
// a relay OBS has not let in within 30 s); a "ping" is answered with "pong",
// and the busy caller gets a message every 100 ms, as level meters would be.
const obsSides = new Map();
const obs = new WebSocketServer({ host: '127.0.0.1', port: 0 });
await new Promise((resolve) => obs.once('listening', resolve));
obs.on('connection', (socket) => {
  socket.send(JSON.stringify({ op: 0, d: { rpcVersion: 1 } }));
  socket.once('message', (name) => {
    socket.send(JSON.stringify({ op: 2, d: { negotiatedRpcVersion: 1 } }));
    const side = { socket, closedAt: null };
    obsSides.set(String(name), side);
    socket.on('close', () => (side.closedAt = elapsed()));
    socket.on('message', (text) => String(text) === 'ping' && socket.send('pong'));
    if (String(name) === 'vanished-busy') {
      const meters = setInterval(() => socket.send('meters'), 100);
      socket.on('close', () => clearInterval(meters));
    }
    // Sent to as fast as the path takes it, so the stalled caller's window closes.
    if (String(name) === 'live-stalled') {
      const bulk = Buffer.alloc(64 * 1024, 'm');
      const flood = setInterval(() => socket.bufferedAmount < 1024 * 1024 && socket.send(bulk), 10);
      socket.on('close', () => clearInterval(flood));
    }
  });
});

const companion = await startCompanion({ args: ['--obs-port', String(obs.address().port)] });

async function caller(name) {
  const socket = new WebSocket(`ws://127.0.0.1:${companion.port}/obs`);
  await new Promise((resolve, reject) => {
    socket.once('open', resolve);
    socket.once('error', reject);
  });
  const side = { socket, name, closedAt: null, port: socket._socket.localPort };
  socket.on('close', () => (side.closedAt = elapsed()));
  socket.on('error', () => {});
  socket.send(name);
  return side;
}

const callers = await Promise.all(['live-idle', 'vanished-idle', 'vanished-busy', 'live-stalled'].map(caller));
const deadline = Date.now() + 5000;
while (obsSides.size < callers.length && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));

// The vanished callers' packets go nowhere from now on: no ACK, no FIN, no
// reset, exactly as when a laptop lid closes. What the relay sends them still
// arrives, so their own sockets learn of the relay's close.
const nft = (...args) => execFileSync('nft', args);
nft('add', 'table', 'inet', 'vanish');
nft('add', 'chain', 'inet', 'vanish', 'input', '{ type filter hook input priority 0 ; }');
for (const { port } of callers.filter(({ name }) => name.startsWith('vanished'))) {
  nft('add', 'rule', 'inet', 'vanish', 'input', 'iifname', 'lo', 'tcp', 'sport', String(port), 'drop');
}
since.drop = Date.now();
// A caller that is there but stops reading.
callers.find(({ name }) => name === 'live-stalled').socket._socket.pause();

/**
 * Whether the companion still has a socket to the caller on `port`. A caller
 * whose data went unacknowledged is dropped without a reset, so only the
 * relay's own side shows that it let go.
 */
function relayHolds(port) {
  const sockets = execFileSync('ss', ['-tanH'], { encoding: 'utf8' }).split('\n');
  return sockets.some((line) => {
    const [, , , local, peer] = line.trim().split(/\s+/);
    // The companion listens on both stacks, so it shows IPv4 callers as ::ffff:127.0.0.1.
    return local?.endsWith(`:${companion.port}`) && peer?.endsWith(`:${port}`);
  });
}

// Each vanished or stalled caller, the moment the relay no longer holds either of its sockets.
const vanished = callers.filter(({ name }) => name !== 'live-idle');
const watch = setInterval(() => {
  for (const side of vanished) {
    if (side.relayLetGoAt === undefined && obsSides.get(side.name).closedAt !== null && !relayHolds(side.port)) side.relayLetGoAt = elapsed();
  }
}, 250);

const live = callers.find(({ name }) => name === 'live-idle');
await new Promise((resolve) => setTimeout(resolve, LIVE_IDLE_MS));
const pong = await new Promise((resolve) => {
  if (live.closedAt !== null) return resolve(false);
  const timer = setTimeout(() => resolve(false), 3000);
  live.socket.once('message', (text) => {
    clearTimeout(timer);
    resolve(String(text) === 'pong');
  });
  live.socket.send('ping');
});
const report = {};
for (const { name, closedAt, port } of callers) {
  report[name] = { callerClosedAt: closedAt, obsClosedAt: obsSides.get(name)?.closedAt ?? null, relayHoldsCaller: relayHolds(port) };
}
clearInterval(watch);
for (const { name, relayLetGoAt } of vanished) report[name].relayLetGoAt = relayLetGoAt ?? null;
report['live-idle'].pong = pong;
report['live-idle'].idleMs = LIVE_IDLE_MS;
console.log(JSON.stringify(report));

for (const { socket } of callers) socket.terminate();
obs.close();
await companion.stop();
process.exit(0);
