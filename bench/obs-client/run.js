// Requests per second over one connection to a real OBS: ObsClient against a
// bare loop over `ws` that sends the same frames and matches ids by hand,
// which is as fast as one connection can go. Rounds alternate between the
// two so that both see the same OBS at the same moment.
//
//   node bench/obs-client/run.js [rounds]

import { performance } from 'node:perf_hooks';
import WebSocket from 'ws';
import { EventSubscription, ObsClient } from '../../web/packages/obs-control/src/client.js';
import { authResponse } from '../../web/packages/obs-control/src/sha256.js';
import { obsInstalled, startObs } from '../../tests/support/obs.js';

const IN_FLIGHT = 1000;
const ROUNDS = Number(process.argv[2]) || 10;
const AUTH_REPEATS = 20000;

/** A logged-in raw socket whose `round()` sends IN_FLIGHT GetVersion requests and waits for all answers. */
async function rawConnection(url, password) {
  const socket = new WebSocket(url, 'obswebsocket.json');
  let nextId = 1;
  const waiting = new Map();
  await new Promise((resolve, reject) => {
    socket.on('error', reject);
    socket.on('message', (data) => {
      const { op, d } = JSON.parse(data);
      if (op === 0) {
        const { salt, challenge } = d.authentication;
        const authentication = authResponse(password, salt, challenge);
        socket.send(JSON.stringify({ op: 1, d: { rpcVersion: 1, eventSubscriptions: EventSubscription.All, authentication } }));
      } else if (op === 2) {
        resolve();
      } else if (op === 7) {
        const done = waiting.get(d.requestId);
        waiting.delete(d.requestId);
        done?.(d.responseData);
      }
    });
  });
  return {
    round() {
      const answers = [];
      for (let i = 0; i < IN_FLIGHT; i++) {
        const requestId = `r${nextId++}`;
        answers.push(new Promise((resolve) => waiting.set(requestId, resolve)));
        socket.send(JSON.stringify({ op: 6, d: { requestType: 'GetVersion', requestId } }));
      }
      return Promise.all(answers);
    },
    close: () => socket.close(1000),
  };
}

async function clientConnection(url, password) {
  const client = new ObsClient({ WebSocket });
  await client.connect(url, password);
  return {
    round: () => Promise.all(Array.from({ length: IN_FLIGHT }, () => client.call('GetVersion'))),
    close: () => client.disconnect(),
  };
}

async function requestsPerSecond(connection) {
  const start = performance.now();
  await connection.round();
  return IN_FLIGHT / ((performance.now() - start) / 1000);
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function timeAuthResponse() {
  const salt = 'lM1GncleQOaCu9lT1yeUZhFYnqhsLLP1G5lAGo3ixaI=';
  const challenge = '+IxH4CnCiqpX1rM9scsNynZzbOe4KhDeYcTNS3PDaeY=';
  for (let i = 0; i < 1000; i++) authResponse('warm-up password', salt, challenge);
  const start = performance.now();
  for (let i = 0; i < AUTH_REPEATS; i++) authResponse(`password ${i}`, salt, challenge);
  return ((performance.now() - start) * 1000) / AUTH_REPEATS;
}

if (!obsInstalled()) {
  console.error('OBS Studio and Xvfb are needed: run scripts/setup');
  process.exit(1);
}

console.log(`authResponse: ${timeAuthResponse().toFixed(1)} µs per login answer`);

const obs = await startObs();
let raw;
let ours;
try {
  raw = await rawConnection(obs.url, obs.password);
  ours = await clientConnection(obs.url, obs.password);
  await raw.round();
  await ours.round();

  const rates = { raw: [], ours: [] };
  for (let i = 0; i < ROUNDS; i++) {
    // Alternate which goes first so neither always meets a freshly idle OBS.
    const order = i % 2 ? ['ours', 'raw'] : ['raw', 'ours'];
    for (const name of order) rates[name].push(await requestsPerSecond(name === 'raw' ? raw : ours));
  }
  const rawRate = median(rates.raw);
  const ourRate = median(rates.ours);
  console.log(`GetVersion, ${IN_FLIGHT} in flight, one connection, median of ${ROUNDS} rounds:`);
  console.log(`  raw ws loop: ${Math.round(rawRate)} requests/s`);
  console.log(`  ObsClient:   ${Math.round(ourRate)} requests/s`);
  console.log(`  ratio:       ${(ourRate / rawRate).toFixed(3)} (target >= 0.9)`);
} finally {
  raw?.close();
  ours?.close();
  await obs.stop();
}
