// A host on the LAN trying to take the companion from the panel on its own
// computer, and the panel's view of it. For scenarios that run in a network
// namespace of their own (see tests/support/namespace.js): `lanHost` puts the
// companion's LAN address and the attacking host's many addresses on the
// namespace's loopback, where to the companion they are other computers.
//
//   const host = lanHost({ ipv4: 40, ipv6: 700 });
//   const attack = idleRelays(port, host.computer4, host.v4, 16);
//   const figures = await measurePanel(`http://127.0.0.1:${port}`, 10000);
//   await attack.stop();

import { execFileSync } from 'node:child_process';
import net from 'node:net';
import WebSocket, { WebSocketServer } from 'ws';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * Brings the namespace's loopback up with the computer's LAN addresses and
 * the host's: `ipv4` addresses 10.77.1.x, and `ipv6` addresses in the one
 * /64 fd00:77:0:1::/64 (a second /64 holds `other6`, another device's).
 * @param {{ipv4?: number, ipv6?: number}} counts
 */
export function lanHost({ ipv4 = 0, ipv6 = 0 } = {}) {
  const computer4 = '10.77.0.1';
  const computer6 = 'fd00:77::1';
  const v4 = Array.from({ length: ipv4 }, (_, i) => `10.77.${1 + Math.floor(i / 250)}.${1 + (i % 250)}`);
  const v6 = Array.from({ length: ipv6 }, (_, i) => `fd00:77:0:1::${(i + 1).toString(16)}`);
  const other6 = 'fd00:77:0:2::1';
  const lines = ['link set lo up', `addr add ${computer4}/32 dev lo`, `addr add ${computer6}/128 dev lo`, `addr add ${other6}/128 dev lo`];
  for (const address of v4) lines.push(`addr add ${address}/32 dev lo`);
  for (const address of v6) lines.push(`addr add ${address}/128 dev lo`);
  execFileSync('ip', ['-batch', '-'], { input: lines.join('\n') + '\n' });
  return { computer4, computer6, v4, v6, other6 };
}

/**
 * A stand-in for OBS on 127.0.0.1 that greets every caller and lets no one
 * log in, as OBS does with a caller that does not know the password.
 */
export async function greetingObs() {
  const server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
  await new Promise((resolve) => server.once('listening', resolve));
  server.on('connection', (socket) => {
    socket.on('error', () => {});
    socket.send(JSON.stringify({ op: 0, d: { obsWebSocketVersion: '5.1.0', rpcVersion: 1 } }));
  });
  return { port: server.address().port, close: () => server.close() };
}

/** `[address]` in a URL for IPv6. */
const urlHost = (address) => (address.includes(':') ? `[${address}]` : address);

/**
 * One relay from `localAddress` to the companion at `to`. Resolves with
 * `{socket, opened, refused, ended}` once upgraded or refused; `ended`
 * settles when it closes.
 */
export function relay(port, to, localAddress) {
  return new Promise((resolve) => {
    const socket = new WebSocket(`ws://${urlHost(to)}:${port}/obs`, { localAddress, handshakeTimeout: 5000 });
    const record = { socket, opened: false, refused: 0 };
    record.ended = new Promise((ended) => socket.on('close', ended));
    socket.on('error', () => resolve(record));
    socket.on('unexpected-response', (request, response) => {
      record.refused = response.statusCode;
      request.destroy();
      socket.emit('close');
      resolve(record);
    });
    socket.on('open', () => {
      record.opened = true;
      resolve(record);
    });
  });
}

/**
 * A TCP connection from `localAddress` that sends `bytes`, then a byte of
 * `trickle` every `everyMs` if given. `closed` settles when the companion
 * closes it (or refuses it at once).
 */
export function connection(port, to, localAddress, bytes, { trickle, everyMs = 500 } = {}) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: to, port, localAddress });
    const record = { socket, connected: false, closedAt: 0 };
    let timer;
    record.closed = new Promise((closed) =>
      socket.on('close', () => {
        clearInterval(timer);
        record.closedAt = Date.now();
        closed();
      }),
    );
    socket.on('error', () => resolve(record));
    socket.on('data', () => {});
    socket.once('connect', () => {
      record.connected = true;
      if (bytes) socket.write(bytes);
      if (trickle) timer = setInterval(() => socket.write(trickle), everyMs);
      resolve(record);
    });
  });
}

/**
 * Keeps `count` of what `open(address)` makes open from each address,
 * opening the next as soon as one ends (after `retryMs` when refused).
 * `stop()` ends it all; `held()` counts those open now.
 */
export function keepOpen(addresses, count, open, { retryMs = 200 } = {}) {
  let running = true;
  let stopped;
  const stopping = new Promise((resolve) => (stopped = resolve));
  const live = new Set();
  const end = (record) => (record.socket.terminate ?? record.socket.destroy).call(record.socket);
  const worker = async (address) => {
    while (running) {
      const record = await open(address).catch(() => null);
      if (!record) {
        await sleep(retryMs);
        continue;
      }
      live.add(record);
      await Promise.race([record.ended ?? record.closed, stopping]);
      live.delete(record);
      end(record);
      await sleep(record.opened || record.connected ? 20 : retryMs);
    }
  };
  const workers = [];
  for (const address of addresses) for (let i = 0; i < count; i++) workers.push(worker(address));
  return {
    held: () => [...live].filter((r) => r.opened || (r.connected && !r.closedAt)).length,
    stop: async () => {
      running = false;
      stopped();
      await Promise.all(workers);
    },
  };
}

/** Relays from each address that say nothing, `count` per address, reopened as they end. */
export const idleRelays = (port, to, addresses, count) => keepOpen(addresses, count, (address) => relay(port, to, address));

/** Requests whose bodies come a byte at a time, `count` per address, reopened as they end. */
export const slowBodies = (port, to, addresses, count) =>
  keepOpen(addresses, count, (address) =>
    connection(port, to, address, `POST /api/info HTTP/1.1\r\nHost: ${urlHost(to)}\r\nContent-Length: 1000000\r\n\r\nx`, { trickle: 'x' }),
  );

/**
 * New connections from one address at `perSecond`, each held for `holdMs`
 * (with half a header) and then dropped.
 */
export function connectionFlood(port, to, address, perSecond, { holdMs = 1000 } = {}) {
  let running = true;
  const live = new Set();
  let opened = 0;
  const loop = (async () => {
    const started = Date.now();
    while (running) {
      const due = Math.floor(((Date.now() - started) / 1000) * perSecond) - opened;
      for (let i = 0; i < due; i++) {
        opened++;
        const socket = net.connect({ host: to, port, localAddress: address });
        socket.on('error', () => {});
        socket.on('connect', () => socket.write('GET /panel/ HTTP/1.1\r\nHost: 1'));
        live.add(socket);
        setTimeout(() => {
          socket.destroy();
          live.delete(socket);
        }, holdMs);
      }
      await sleep(5);
    }
  })();
  return {
    opened: () => opened,
    stop: async () => {
      running = false;
      await loop;
      for (const socket of live) socket.destroy();
    },
  };
}

/**
 * The panel on this computer asking for /panel/ on a fresh connection every
 * `everyMs` for `durationMs`: how often it was served within `limitMs`, and
 * the median and 99th percentile of the time that took (failures count as
 * `limitMs`).
 */
export async function measurePanel(baseUrl, durationMs, { everyMs = 50, limitMs = 2000 } = {}) {
  const times = [];
  let served = 0;
  const ends = Date.now() + durationMs;
  const probes = [];
  while (Date.now() < ends) {
    probes.push(
      (async () => {
        const started = performance.now();
        try {
          const response = await fetch(`${baseUrl}/panel/`, { headers: { connection: 'close' }, signal: AbortSignal.timeout(limitMs) });
          await response.arrayBuffer();
          if (response.status === 200) {
            served++;
            times.push(performance.now() - started);
            return;
          }
        } catch {
          // refused or timed out
        }
        times.push(limitMs);
      })(),
    );
    await sleep(everyMs);
  }
  await Promise.all(probes);
  times.sort((a, b) => a - b);
  const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
  return { probes: times.length, servedPercent: (100 * served) / times.length, p50: at(0.5), p99: at(0.99) };
}
