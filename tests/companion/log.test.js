// The log of a running companion survives a second copy started beside it,
// on the same port or on another one.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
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

test('a second copy on another port keeps the running copy\'s log and writes one named after its port', async () => {
  const home = mkdtempSync(join(tmpdir(), 'nuvra-log-'));
  const folder = join(home, '.config', 'NuvraLive');
  const copies = [];
  const start = async () => copies[copies.push(await startCompanion({ home })) - 1];
  try {
    const first = await start();
    const before = readFileSync(first.logPath, 'latin1');
    const second = await start();
    assert.equal(readFileSync(first.logPath, 'latin1'), before, 'the first copy\'s log was touched');
    assert.match(readFileSync(join(folder, `nuvra-live-${second.port}.log`), 'latin1'), /^\S+ \S+ Nuvra Live 1\.0\.0 on linux\//);
    assert.equal(existsSync(join(folder, `nuvra-live-${first.port}.log`)), false);

    // Once the first copy has ended, the next one takes the usual log again and empties it.
    await first.stop();
    await start();
    assert.equal(readFileSync(first.logPath, 'latin1').match(/ Nuvra Live 1\.0\.0 on /g).length, 1);
  } finally {
    for (const copy of copies) await copy.stop();
    rmSync(home, { recursive: true, force: true });
  }
});
