// The relay's TCP keep-alive, in a network namespace of the test's own: two
// relayed callers vanish without a FIN (nftables drops their packets on
// loopback), one idle and one that OBS keeps sending to; the relay lets go of
// both sides of each within its 30 s keep-alive window. A caller that is
// there but stops reading is let go 30 s after its window shut. A fourth
// caller, alive but silent for over a minute, keeps its link. Takes about 65 s.

import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';

import { companionBinary } from '../support/companion.js';
import { namespaceWorks, runInNamespace } from '../support/namespace.js';

const SCENARIO = fileURLToPath(new URL('./keepalive-scenario.js', import.meta.url));
// Probes start after 15 s of silence and give up 15 s later; a little more
// for the probe timer's granularity.
const KEEPALIVE_WINDOW_MS = 33000;

const skip = !existsSync(companionBinary())
  ? 'the companion is not built'
  : !namespaceWorks(['nft', 'list', 'ruleset'])
    ? 'no user network namespaces or nftables here'
    : false;

test('the relay drops vanished callers within its keep-alive window and keeps a live idle one', { skip, timeout: 120000 }, async () => {
  const report = await runInNamespace(SCENARIO, 110000);

  for (const name of ['vanished-idle', 'vanished-busy']) {
    const { obsClosedAt, relayLetGoAt } = report[name];
    assert.ok(obsClosedAt !== null && obsClosedAt <= KEEPALIVE_WINDOW_MS, `${name}: OBS's side closed at ${obsClosedAt} ms`);
    assert.ok(relayLetGoAt !== null && relayLetGoAt <= KEEPALIVE_WINDOW_MS + 500, `${name}: the relay let go of the caller at ${relayLetGoAt} ms`);
    // Before the probes could have failed, nothing happened.
    assert.ok(obsClosedAt >= 25000, `${name}: closed too early, at ${obsClosedAt} ms`);
  }
  // A caller that stops reading is dropped once its window has been shut
  // for the same 30 s, which takes a moment to fill first.
  const stalled = report['live-stalled'];
  assert.ok(stalled.obsClosedAt !== null && stalled.obsClosedAt >= 25000 && stalled.obsClosedAt <= 50000, `live-stalled: OBS's side closed at ${stalled.obsClosedAt} ms`);
  assert.ok(stalled.relayLetGoAt !== null && stalled.relayLetGoAt <= 50500, `live-stalled: the relay let go of the caller at ${stalled.relayLetGoAt} ms`);
  // The idle caller's kernel is still there to receive the relay's reset.
  assert.ok(report['vanished-idle'].callerClosedAt <= KEEPALIVE_WINDOW_MS, `vanished-idle: caller closed at ${report['vanished-idle'].callerClosedAt}`);

  assert.deepEqual(report['live-idle'], { callerClosedAt: null, obsClosedAt: null, relayHoldsCaller: true, pong: true, idleMs: 62000 });
});
