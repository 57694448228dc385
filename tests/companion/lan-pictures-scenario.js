// Runs inside a network namespace of its own (made by lan-pictures.test.js
// with `unshare -rn`), where one address plays the companion's LAN address
// and two more play two devices on the same Wi-Fi. One
// device logs in to OBS through the relay; the other never does. Prints one
// JSON line with the status of each picture request.
//
//   unshare -rn node lan-pictures-scenario.js

import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, rmSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import WebSocket from 'ws';

import { ObsClient } from '../../web/packages/obs-control/src/index.js';
import { startCompanion } from '../support/companion.js';
import { writeObsSettings } from '../support/obs-behind-companion.js';
import { startScriptedObs } from '../support/scripted-obs.js';

const COMPUTER = '10.77.0.1';
const PHONE = '10.77.0.2';
const STRANGER = '10.77.0.3';

// Addresses outside 127.0.0.0/8 on the namespace's own loopback: to the
// companion they are callers on other computers.
execFileSync('ip', ['link', 'set', 'lo', 'up']);
for (const address of [COMPUTER, PHONE, STRANGER]) execFileSync('ip', ['addr', 'add', `${address}/32`, 'dev', 'lo']);

const password = randomBytes(9).toString('base64url');
const obs = await startScriptedObs({ password, scenes: ['Camera', 'Screen'] });
const home = mkdtempSync(join(tmpdir(), 'nuvra-lan-pictures-'));
writeObsSettings(join(home, '.config'), { port: obs.port, password });
const companion = await startCompanion({ home, args: ['--obs-port', String(obs.port)] });

/**
 * The status and the gist of the body of a program picture asked for from
 * `device`; `headers` such as the Host a page under a rebound name sends.
 */
function picture(device, headers = {}) {
  return new Promise((resolve, reject) => {
    const request = http.get(
      { host: COMPUTER, port: companion.port, path: '/api/thumbnail?output=program&width=640&for=phone', localAddress: device, headers },
      (response) => {
        let body = '';
        response.setEncoding('latin1').on('data', (chunk) => (body += chunk));
        // The scripted OBS's pictures say what they show before " at " their size.
        response.on('end', () => resolve(`${response.statusCode} ${body.split(' at ')[0].trim()}`));
      },
    );
    request.on('error', reject);
  });
}

/** A WebSocket that leaves from `device`, as the phone's browser would. */
const socketFrom = (device) =>
  class extends WebSocket {
    constructor(url, protocols) {
      super(url, protocols, { localAddress: device });
    }
  };

/** "upgraded", or the status a relay asked for from `device` with these headers is refused with. */
function relay(device, headers) {
  return new Promise((resolve) => {
    const socket = new WebSocket(`ws://${COMPUTER}:${companion.port}/obs`, { localAddress: device, headers });
    socket.on('error', () => {});
    socket.on('open', () => {
      socket.terminate();
      resolve('upgraded');
    });
    socket.on('unexpected-response', (request, response) => {
      request.destroy();
      resolve(response.statusCode);
    });
  });
}

const report = {};
try {
  report.phoneBeforeLogin = await picture(PHONE);
  const phone = new ObsClient({ WebSocket: socketFrom(PHONE) });
  await phone.connect(`ws://${COMPUTER}:${companion.port}/obs`, password);
  report.phoneLoggedIn = await picture(PHONE);
  // A page of another site on the phone, its name rebound to the computer.
  const rebound = `rebind.evil.example:${companion.port}`;
  report.phoneUnderReboundName = await picture(PHONE, { host: rebound });
  report.phoneRelayUnderReboundName = await relay(PHONE, { host: rebound, origin: `http://${rebound}` });
  report.strangerMeanwhile = await picture(STRANGER);
  const wrong = new ObsClient({ WebSocket: socketFrom(STRANGER) });
  report.strangerLogin = await wrong.connect(`ws://${COMPUTER}:${companion.port}/obs`, 'guessed').then(
    () => 'let in',
    () => 'refused',
  );
  report.strangerAfterRefusedLogin = await picture(STRANGER);
  phone.disconnect();
  await new Promise((resolve) => setTimeout(resolve, 300));
  report.phoneJustAfterLeaving = await picture(PHONE);
} finally {
  await companion.stop();
  await obs.close();
  rmSync(home, { recursive: true, force: true });
}
console.log(JSON.stringify(report));
