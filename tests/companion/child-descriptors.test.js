// Programs the companion starts get standard input, output and error and
// nothing else. A socket that OBS inherited would keep the companion's port
// held after Quit, for as long as OBS runs.

import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';

import { startCompanion } from '../support/companion.js';

const homes = [];
after(() => homes.forEach((home) => rmSync(home, { recursive: true, force: true })));

/**
 * A stand-in program that writes what each of its open descriptors points at
 * ("0 /dev/null") to `record`, then ends with `status`.
 */
function descriptorLister(path, record, status) {
  writeFileSync(
    path,
    `#!/usr/bin/python3
import os
lines = []
for fd in sorted(os.listdir('/proc/self/fd'), key=int):
    try:
        lines.append(fd + ' ' + os.readlink('/proc/self/fd/' + fd))
    except OSError:
        pass  # the listing's own descriptor, closed by now
with open(${JSON.stringify(record)}, 'w') as out:
    out.write('\\n'.join(lines) + '\\n')
raise SystemExit(${status})
`,
    { mode: 0o755 },
  );
}

async function waitForFile(path, what) {
  const deadline = Date.now() + 10000;
  while (!existsSync(path) || !readFileSync(path, 'utf8').endsWith('\n')) {
    if (Date.now() > deadline) throw new Error(`${what} did not run`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return readFileSync(path, 'utf8').trim().split('\n');
}

test('OBS started by the companion, and the process check before it, get only the three standard descriptors', async () => {
  const home = mkdtempSync(join(tmpdir(), 'nuvra-child-fds-'));
  homes.push(home);
  const bin = join(home, 'bin');
  mkdirSync(bin);
  // pgrep answers "no OBS running", so the companion goes on to start the stand-in.
  descriptorLister(join(bin, 'pgrep'), join(home, 'pgrep-fds.txt'), 1);
  descriptorLister(join(bin, 'obs'), join(home, 'obs-fds.txt'), 0);

  const companion = await startCompanion({ noObs: false, env: { PATH: `${bin}:${process.env.PATH}` } });
  try {
    // Another connection open at the time of the start, which a leak would also hand on.
    const held = await fetch(`${companion.baseUrl}/api/info`);
    assert.equal(held.status, 200);
    const obsFds = await waitForFile(join(home, 'obs-fds.txt'), 'the stand-in OBS');
    assert.deepEqual(obsFds.map((line) => line.split(' ')[0]), ['0', '1', '2'], obsFds.join('\n'));
    assert.equal(obsFds[0], '0 /dev/null');
    const checkFds = await waitForFile(join(home, 'pgrep-fds.txt'), 'the stand-in pgrep');
    assert.deepEqual(checkFds.map((line) => line.split(' ')[0]), ['0', '1', '2'], checkFds.join('\n'));
  } finally {
    await companion.stop();
  }
});
