// Who may see the shared pictures from another device on the LAN: only a
// device that OBS let in through the relay, as the phone remote is. Played
// in a network namespace of the test's own, where the companion has a LAN
// address and two other addresses are two devices.

import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';

import { companionBinary } from '../support/companion.js';

const SCENARIO = fileURLToPath(new URL('./lan-pictures-scenario.js', import.meta.url));

function namespaceAvailable() {
  try {
    execFileSync('unshare', ['-rn', 'ip', 'addr', 'add', '10.77.0.9/32', 'dev', 'lo'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

const skip = !existsSync(companionBinary())
  ? 'the companion is not built'
  : !namespaceAvailable()
    ? 'no user network namespaces here'
    : false;

function runScenario() {
  return new Promise((resolve, reject) => {
    const child = spawn('unshare', ['-rn', process.execPath, SCENARIO], { stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.setEncoding('utf8').on('data', (chunk) => (stdout += chunk));
    child.stderr.setEncoding('utf8').on('data', (chunk) => (stderr += chunk));
    const timer = setTimeout(() => child.kill('SIGKILL'), 50000);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      if (code !== 0) return reject(new Error(`the scenario ended (${code ?? signal}):\n${stderr}`));
      resolve(JSON.parse(stdout.trim().split('\n').at(-1)));
    });
  });
}

test('a LAN device sees pictures only while OBS has let it in through the relay', { skip, timeout: 60000 }, async () => {
  const refused = '403 Pictures are for devices connected to OBS through Nuvra Live';
  assert.deepEqual(await runScenario(), {
    phoneBeforeLogin: refused,
    phoneLoggedIn: '200 jpeg of Camera',
    strangerMeanwhile: refused,
    strangerLogin: 'refused',
    strangerAfterRefusedLogin: refused,
    // A phone reconnecting keeps its pictures for a short while.
    phoneJustAfterLeaving: '200 jpeg of Camera',
  });
});
