// Who may see the shared pictures from another device on the LAN: only a
// device that OBS let in through the relay, as the phone remote is. Played
// in a network namespace of the test's own, where the companion has a LAN
// address and two other addresses are two devices.

import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';

import { companionBinary } from '../support/companion.js';
import { namespaceWorks, runInNamespace } from '../support/namespace.js';

const SCENARIO = fileURLToPath(new URL('./lan-pictures-scenario.js', import.meta.url));

const skip = !existsSync(companionBinary())
  ? 'the companion is not built'
  : !namespaceWorks(['ip', 'addr', 'add', '10.77.0.9/32', 'dev', 'lo'])
    ? 'no user network namespaces here'
    : false;

test('a LAN device sees pictures only while OBS has let it in through the relay', { skip, timeout: 60000 }, async () => {
  const refused = '403 Pictures are for devices connected to OBS through Nuvra Live';
  assert.deepEqual(await runInNamespace(SCENARIO, 50000), {
    phoneBeforeLogin: refused,
    phoneLoggedIn: '200 jpeg of Camera',
    phoneUnderReboundName: '403 Not allowed',
    phoneRelayUnderReboundName: 403,
    strangerMeanwhile: refused,
    strangerLogin: 'refused',
    strangerAfterRefusedLogin: refused,
    // A phone reconnecting keeps its pictures for a short while.
    phoneJustAfterLeaving: '200 jpeg of Camera',
  });
});
