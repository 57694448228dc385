// One client, or a few, trying to take the companion from everyone else,
// with the companion held to 256 descriptors. Each misbehaving client sends
// from a loopback address of its own (127.0.0.2 and up), which gets its own
// share as a device on the LAN would from its address; 127.0.0.1 is the
// user's own panel. (To the companion these are all this computer, which is
// not rationed and has a quarter of the cap kept for it:
// device-share.test.js plays a real LAN host.)

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import net from 'node:net';
import { after, before, describe, test } from 'node:test';
import WebSocket, { WebSocketServer } from 'ws';

import { startCompanion } from '../support/companion.js';
import { askPanel, openSending } from './raw-http.js';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const closed = (record) => record.closedAt !== 0;

/**
 * A stand-in for OBS that greets every caller with Hello and lets in only
 * an Identify whose authentication is "right".
 */
async function greetingObs() {
  const server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
  await new Promise((resolve) => server.once('listening', resolve));
  server.on('connection', (socket) => {
    socket.on('error', () => {});
    socket.send(JSON.stringify({ op: 0, d: { obsWebSocketVersion: '5.1.0', rpcVersion: 1 } }));
    socket.on('message', (text) => {
      const message = JSON.parse(String(text));
      if (message.op === 1 && message.d?.authentication === 'right') socket.send(JSON.stringify({ op: 2, d: { negotiatedRpcVersion: 1 } }));
    });
  });
  return { port: server.address().port, close: () => server.close() };
}

/** Milliseconds for the user's own panel to get /panel/ on a fresh connection; throws after 2 s. */
async function panelTime(baseUrl) {
  const started = Date.now();
  const response = await fetch(`${baseUrl}/panel/`, { headers: { connection: 'close' }, signal: AbortSignal.timeout(2000) });
  await response.arrayBuffer();
  assert.equal(response.status, 200);
  return Date.now() - started;
}

/**
 * A relayed connection from `localAddress` that says nothing unless told to.
 * Resolves with its record once upgraded, or with the status it was refused with.
 * `options` go to the socket, such as the `origin` a web page's browser sends.
 */
function relayFrom(port, localAddress, options = {}) {
  return new Promise((resolve) => {
    const socket = new WebSocket(`ws://127.0.0.1:${port}/obs`, { localAddress, ...options });
    const record = { socket, openedAt: 0, closedAt: 0, refused: 0 };
    socket.on('error', () => {});
    socket.on('unexpected-response', (request, response) => {
      record.refused = response.statusCode;
      record.closedAt = Date.now();
      request.destroy();
      resolve(record);
    });
    socket.on('open', () => {
      record.openedAt = Date.now();
      resolve(record);
    });
    socket.on('close', () => {
      record.closedAt ||= Date.now();
      resolve(record);
    });
  });
}

let obs;
let companion;
before(async () => {
  obs = await greetingObs();
  companion = await startCompanion({ descriptorLimit: 256, args: ['--obs-port', String(obs.port)] });
});
after(async () => {
  await companion?.stop();
  obs?.close();
});

describe('one address flooding the companion', () => {
  test('gets its share and no more, while the panel is served within 1 s every time, and relays OBS has not let in close after 30 s', { timeout: 90000 }, async () => {
    const FLOOD = '127.0.0.2';
    // Relays from another device: one silent; one that identifies wrongly
    // and keeps pinging, which OBS answers; one that OBS lets in.
    const silent = await relayFrom(companion.port, '127.0.0.3');
    const talking = await relayFrom(companion.port, '127.0.0.3');
    const loggedIn = await relayFrom(companion.port, '127.0.0.3');
    assert.ok(silent.openedAt && talking.openedAt && loggedIn.openedAt, 'the relays were upgraded');
    talking.socket.send('{"op":1,"d":{"rpcVersion":1,"authentication":"wrong"}}');
    let pongs = 0;
    talking.socket.on('pong', () => pongs++);
    const pinging = setInterval(() => talking.socket.readyState === WebSocket.OPEN && talking.socket.ping(), 1000);
    loggedIn.socket.send('{"op":1,"d":{"rpcVersion":1,"authentication":"right"}}');

    // Each worker keeps one connection of its kind open, and opens the next
    // as soon as the companion closes it.
    const kinds = {
      silent: '',
      'kept alive': 'GET /panel/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n',
      'half a header': 'GET /panel/ HTTP/1.1\r\nHost: 12',
    };
    const flood = [];
    const relays = [];
    let running = true;
    const worker = async (open, into) => {
      while (running) {
        const record = await open().catch(() => null);
        if (record) into.push(record);
        while (running && record && !closed(record)) await sleep(20);
        await sleep(100);
      }
    };
    const workers = [];
    for (const bytes of Object.values(kinds)) {
      for (let i = 0; i < 100; i++) workers.push(worker(() => openSending(companion.port, bytes, { localAddress: FLOOD }), flood));
    }
    for (let i = 0; i < 40; i++) workers.push(worker(() => relayFrom(companion.port, FLOOD), relays));

    const waits = [];
    let mostRelays = 0;
    try {
      for (let i = 0; i < 24; i++) {
        await sleep(250);
        waits.push(await panelTime(companion.baseUrl));
        mostRelays = Math.max(mostRelays, relays.filter((r) => r.openedAt && !closed(r)).length);
      }
      // Counted once the workers stop replacing what the companion closes and
      // the closes it made have arrived: on a busy machine they may lag.
      running = false;
      await sleep(1000);
      const held = flood.filter((r) => !closed(r)).length + 2 * relays.filter((r) => r.openedAt && !closed(r)).length;
      // A quarter of what 256 descriptors leave for connections.
      assert.ok(held > 0 && held <= 56, `the flooding address holds ${held} descriptors`);
    } finally {
      running = false;
      for (const record of flood) record.socket.destroy();
      for (const record of relays) record.socket.terminate();
      await Promise.all(workers);
    }
    assert.ok(Math.max(...waits) < 1000, `the panel waited up to ${Math.max(...waits)} ms: ${waits}`);
    assert.ok(flood.length > 600, `the flood opened ${flood.length} connections`);
    assert.equal(mostRelays, 16, 'relays open at once that had not logged in');
    assert.ok(relays.some((r) => r.refused === 429), 'further relays are refused with 429');

    while (Date.now() - silent.openedAt < 33000 && !(closed(silent) && closed(talking))) await sleep(100);
    clearInterval(pinging);
    for (const [name, relay] of Object.entries({ silent, talking })) {
      const openFor = relay.closedAt - relay.openedAt;
      assert.ok(closed(relay) && openFor >= 29000 && openFor < 33000, `the ${name} relay closed after ${openFor} ms`);
    }
    assert.ok(pongs > 20, `OBS answered ${pongs} pings`);
    assert.ok(!closed(loggedIn), 'the relay OBS let in is still open');
    loggedIn.socket.terminate();
    assert.doesNotMatch(readFileSync(companion.logPath, 'utf8'), /Too many open files/);
  });
});

describe('web pages of other sites opening the relay', () => {
  test('are refused, however many, and the panel of this computer logs in meanwhile', { timeout: 30000 }, async () => {
    const own = `http://127.0.0.1:${companion.port}`;
    const foreign = [];
    let running = true;
    // A page that keeps 16 relays open and reopens each one that ends, as
    // fast as the companion answers.
    const page = async () => {
      while (running) {
        const record = await relayFrom(companion.port, '127.0.0.1', { origin: 'http://evil.example' });
        foreign.push(record);
        while (running && !closed(record)) await sleep(20);
      }
    };
    const pages = Array.from({ length: 16 }, page);
    try {
      await sleep(500);
      const login = async (options) => {
        const relay = await relayFrom(companion.port, '127.0.0.1', options);
        if (!relay.openedAt) return relay.refused;
        relay.socket.send('{"op":1,"d":{"rpcVersion":1,"authentication":"right"}}');
        const op = await new Promise((resolve) => {
          relay.socket.on('message', (text) => JSON.parse(String(text)).op === 2 && resolve(2));
          setTimeout(() => resolve('no Identified'), 2000);
        });
        relay.socket.terminate();
        return op;
      };
      for (let i = 0; i < 5; i++) {
        assert.equal(await login({ origin: own }), 2, 'the panel is let in (Identified)');
        assert.equal(await login({}), 2, 'a tool without Origin is let in');
        // The panel opened at localhost reaches OBS at 127.0.0.1.
        assert.equal(await login({ origin: `http://localhost:${companion.port}` }), 2);
      }
    } finally {
      running = false;
      for (const record of foreign) record.socket.terminate();
      await Promise.all(pages);
    }
    assert.ok(foreign.length > 16, `${foreign.length} tries`);
    assert.deepEqual([...new Set(foreign.map((r) => r.refused))], [403]);
    // A name rebound to this computer is no name of its own, whatever the Origin.
    const rebound = await relayFrom(companion.port, '127.0.0.1', {
      headers: { host: `rebind.evil.example:${companion.port}` },
      origin: `http://rebind.evil.example:${companion.port}`,
    });
    assert.equal(rebound.refused, 403);
    const named = await relayFrom(companion.port, '127.0.0.1', { headers: { host: `localhost:${companion.port}` } });
    assert.ok(named.openedAt, 'localhost is this computer');
    named.socket.terminate();
  });
});

describe('several addresses together', () => {
  test('at the cap, the connections idle longest make room for a newcomer', { timeout: 60000 }, async () => {
    // Ten devices in turn, each with 25 kept-alive connections: more than
    // the cap together (under 224 of the 256 descriptors, fewer the more
    // event loops the machine's cores make), each within its share.
    const devices = [];
    try {
      for (let d = 0; d < 10; d++) {
        const records = await Promise.all(
          Array.from({ length: 25 }, () => openSending(companion.port, '', { localAddress: `127.0.0.${10 + d}` })),
        );
        for (const record of records) await askPanel(record.socket).catch(() => 0);
        devices.push(records);
        await sleep(50);
      }
      for (let i = 0; i < 10; i++) assert.ok((await panelTime(companion.baseUrl)) < 1000);
      await sleep(200);
      const closedPerDevice = devices.map((records) => records.filter(closed).length);
      assert.ok(closedPerDevice[0] > 0, `closed per device: ${closedPerDevice}`);
      // No device lost a connection while one that went idle before it kept any.
      for (let d = 1; d < devices.length; d++) {
        if (closedPerDevice[d] > 0) assert.equal(closedPerDevice[d - 1], 25, `closed per device: ${closedPerDevice}`);
      }
      assert.equal(closedPerDevice.at(-1), 0, `closed per device: ${closedPerDevice}`);
    } finally {
      for (const record of devices.flat()) record.socket.destroy();
    }
  });
});

/**
 * A listener whose process is stopped, its short queue filled first: every
 * connection after that hangs. Filled one connection at a time, because SYNs
 * that arrive together all pass the queue check and their callers see a
 * connection the stopped process never takes.
 */
async function stalledListener() {
  const child = spawn(process.execPath, [
    '-e',
    "const s = require('net').createServer(); s.listen({ host: '127.0.0.1', port: 0, backlog: 1 }, () => console.log(s.address().port));",
  ]);
  const port = await new Promise((resolve) => child.stdout.once('data', (chunk) => resolve(Number(String(chunk)))));
  child.kill('SIGSTOP');
  const fillers = [];
  for (let queued = true; queued && fillers.length < 16; ) {
    const socket = net.connect({ host: '127.0.0.1', port });
    socket.on('error', () => {});
    fillers.push(socket);
    queued = await new Promise((resolve) => {
      socket.once('connect', () => resolve(true));
      setTimeout(() => resolve(false), 500);
    });
  }
  return {
    port,
    stop: () => {
      for (const socket of fillers) socket.destroy();
      child.kill('SIGKILL');
    },
  };
}

describe('the relay dialling OBS', () => {
  test('counts its connection to OBS against the caller\'s share while the dial hangs', { timeout: 60000 }, async () => {
    const stalled = await stalledListener();
    const dialling = await startCompanion({ descriptorLimit: 256, args: ['--obs-port', String(stalled.port)] });
    const records = [];
    let relays = [];
    try {
      // Sixteen upgrades from one device, whose dials to OBS hang for 5 s.
      relays = Array.from({ length: 16 }, () => relayFrom(dialling.port, '127.0.0.30'));
      await sleep(500);
      const bodies = 'POST /api/info HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\nstart';
      // Then requests whose bodies never come from it and from another device.
      const from = async (address) => {
        const opened = await Promise.all(Array.from({ length: 80 }, () => openSending(dialling.port, bodies, { localAddress: address })));
        records.push(...opened);
        return opened;
      };
      const [withRelays, without] = await Promise.all([from('127.0.0.30'), from('127.0.0.31')]);
      await sleep(1500);
      const held = (list) => list.filter((r) => !closed(r)).length;
      // Each relay holds two descriptors of the device's share.
      assert.equal(held(without) - held(withRelays), 32, `held ${held(without)} and ${held(withRelays)}`);
      assert.equal((await fetch(`${dialling.baseUrl}/api/info`)).status, 200);
      const descriptors = readdirSync(`/proc/${dialling.process.pid}/fd`).length;
      assert.ok(descriptors < 256 - 16, `the companion holds ${descriptors} descriptors`);
      // Every dial gives up after 5 s.
      const outcomes = await Promise.all(relays);
      assert.deepEqual(outcomes.map(({ refused }) => refused), Array(16).fill(502));
      assert.doesNotMatch(readFileSync(dialling.logPath, 'utf8'), /Too many open files/);
    } finally {
      for (const record of records) record.socket.destroy();
      await dialling.stop();
      stalled.stop();
      await Promise.all(relays);
    }
  });
});
