// One LAN host with many addresses against the panel on the companion's own
// computer, played in a network namespace of the test's own: its IPv6
// addresses share one device's budget, what all other computers hold leaves
// a quarter of the cap for this computer, and a device opens only so many
// connections a second. The panel's figures under each attack are measured
// by bench/device-share.

import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';

import { companionBinary } from '../support/companion.js';
import { namespaceWorks, runInNamespace } from '../support/namespace.js';

const SCENARIO = fileURLToPath(new URL('./device-share-scenario.js', import.meta.url));

const skip = !existsSync(companionBinary())
  ? 'the companion is not built'
  : !namespaceWorks(['ip', '-6', 'addr', 'add', 'fd00:77::9/128', 'dev', 'lo'])
    ? 'no user network namespaces with IPv6 here'
    : false;

test('one host gets one share, this computer keeps its quarter, and new connections are rationed', { skip, timeout: 90000 }, async () => {
  const report = await runInNamespace(SCENARIO, 80000);

  // 400 relays from 200 addresses of one /64: as many as one device may
  // have waiting for a login, and the next /64 is another device.
  assert.equal(report.relaysOfOneSlash64, 16, JSON.stringify(report));
  assert.ok(report.refusedWith429 > 0, JSON.stringify(report));
  assert.equal(report.relaysOfTheNextSlash64, 2);

  // 480 trickling bodies from 12 addresses: other computers hold at most
  // three quarters of what 512 descriptors leave, and the panel is served.
  assert.ok(report.slowBodiesHeld > 100, JSON.stringify(report));
  assert.ok(report.slowBodiesAccepted <= 0.75 * (512 - 32), JSON.stringify(report));
  assert.equal(report.panelServedPercent, 100, JSON.stringify(report));

  // 300 connections at once from one address: a burst of 64 and 32 a second.
  const most = 64 + 32 * (report.burstSeconds + 0.5);
  assert.ok(report.burstAnswered >= 60 && report.burstAnswered <= most, JSON.stringify(report));
  assert.equal(report.loopbackAnswered, 100, 'this computer is not rationed');
});
