// OBS closing while live is said on the panel and the phone, against real
// OBS started by the companion: live to a real RTMP ingest and recording,
// OBS killed, "OBS has closed. The stream and the recording stopped at
// HH:MM:SS." on both pages, kept once the companion has started OBS again.
// The scenario runs in a PID namespace of its own (obs-closed-scenario.js),
// so the companion's OBS meets no other OBS on this computer.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { pidNamespaceWorks, runInPidNamespace } from '../support/namespace.js';
import { obsInstalled } from '../support/obs.js';
import { rtmpInstalled } from '../support/rtmp.js';

const skip = !obsInstalled()
  ? 'OBS Studio and Xvfb are not installed'
  : !rtmpInstalled()
    ? 'nginx with its RTMP module or ffprobe is not installed'
    : !pidNamespaceWorks()
      ? 'no PID namespaces here (unshare --pid)'
      : false;
const SCENARIO = fileURLToPath(new URL('./obs-closed-scenario.js', import.meta.url));

test('OBS killed while streaming and recording: said on the panel and the phone, and kept once OBS is back', { skip, timeout: 240000 }, async () => {
  const report = await runInPidNamespace(SCENARIO, 220000);
  const [, at] = /^OBS has closed\. The stream and the recording stopped at (\d\d:\d\d:\d\d)\.$/.exec(report.panelText) ?? [];
  assert.ok(at, report.panelText);
  // The page last heard OBS within the moments before the kill.
  const secondsOf = (clock) => clock.split(':').reduce((sum, part) => sum * 60 + Number(part), 0);
  const before = secondsOf(report.killedAt) - secondsOf(at);
  assert.ok(before >= 0 && before <= 2, `said ${at} for a kill at ${report.killedAt}`);
  assert.equal(report.phoneText, report.panelText);
  assert.deepEqual(report.afterBack, { panel: [report.panelText], phone: [report.panelText] });
  assert.equal(report.obsAgain, 1, 'the companion started OBS again');
});
