// The log of a running companion survives a second copy started beside it.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync, readdirSync, readlinkSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { companionBinary, startCompanion } from '../support/companion.js';
import { freePort } from '../support/network.js';

const O_APPEND = 0o2000;

/** The open flags of the descriptor through which process `pid` writes `path`. */
function writeFlags(pid, path) {
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    let target;
    try {
      target = readlinkSync(`/proc/${pid}/fd/${fd}`);
    } catch {
      continue;
    }
    if (target !== path) continue;
    return Number.parseInt(/flags:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/fdinfo/${fd}`, 'latin1'))[1], 8);
  }
  throw new Error(`process ${pid} has no descriptor for ${path}`);
}

test('a second copy adds its one line to the running copy\'s log and empties nothing', async () => {
  const port = await freePort();
  const first = await startCompanion({ args: ['--port', String(port)] });
  try {
    const before = readFileSync(first.logPath, 'latin1');
    assert.match(before, /^\S+ \S+ Nuvra Live 1\.0\.0 on linux\//);

    const second = spawnSync(companionBinary(), ['--port', String(port), '--no-obs', '--no-browser'], {
      env: { ...process.env, HOME: first.home, XDG_CONFIG_HOME: first.configHome },
      encoding: 'utf8',
      timeout: 10000,
    });
    assert.equal(second.status, 0);
    const after = readFileSync(first.logPath, 'latin1');
    assert.ok(after.startsWith(before), `the first copy's lines are gone:\n${after}`);
    const added = after.slice(before.length).split('\n').filter(Boolean);
    assert.equal(added.length, 1, after);
    assert.match(added[0], new RegExp(`port ${port} busy, assuming Nuvra Live is already running: `));
    assert.doesNotMatch(after, /\0/);

    // The running copy appends too, so its next lines follow the second copy's, with no gap.
    assert.ok(writeFlags(first.process.pid, join(first.configHome, 'NuvraLive', 'nuvra-live.log')) & O_APPEND);
    const res = await fetch(`${first.baseUrl}/panel/`);
    assert.equal(res.status, 200);
  } finally {
    await first.stop();
  }
});
