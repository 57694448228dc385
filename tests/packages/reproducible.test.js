// Two builds of one commit give the same Linux package, byte for byte, as
// anyone who rebuilds a release to check it would do: two copies of the tree
// at different paths, one with its files a few years older, built at once
// under different umasks, time zones and languages. Both take the time
// stamp from the last commit, so a build at another moment would match too.

import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { killOnExit } from '../support/exit-cleanup.js';

const REPO_ROOT = resolve(fileURLToPath(new URL('../..', import.meta.url)));

/** Copies the files git knows of (committed or not, but not ignored) into `to`. */
function copyTree(to) {
  mkdirSync(to, { recursive: true });
  execFileSync('sh', ['-c', 'git ls-files -z --cached --others --exclude-standard | tar --null --ignore-failed-read -T - -cf - | tar -xf - -C "$0"', to], {
    cwd: REPO_ROOT,
    stdio: ['ignore', 'ignore', 'ignore'],
  });
}

/**
 * Runs scripts/build-deb in `tree` and resolves with the package's path.
 * @param {string} tree
 * @param {{umask: string, env: Record<string, string>}} how
 */
function buildDeb(tree, { umask, env }) {
  const { SOURCE_DATE_EPOCH, ...inherited } = process.env;
  const out = join(tree, 'build-package');
  // The copies have no history of their own: git reads the repository's.
  const child = killOnExit(
    spawn('sh', ['-c', `umask ${umask} && exec scripts/build-deb`], {
      cwd: tree,
      env: { ...inherited, ...env, GIT_DIR: join(REPO_ROOT, '.git'), NUVRA_PACKAGE_BUILD: out },
      stdio: ['ignore', 'ignore', 'pipe'],
    }),
  );
  let stderr = '';
  child.stderr.setEncoding('utf8').on('data', (chunk) => (stderr = (stderr + chunk).slice(-4000)));
  return new Promise((resolveBuild, reject) => {
    child.once('exit', (code) => {
      const deb = code === 0 && readdirSync(out).find((name) => name.endsWith('_amd64.deb'));
      if (deb) resolveBuild(join(out, deb));
      else reject(new Error(`build-deb in ${tree} ended with ${code}: ${stderr}`));
    });
  });
}

const sha256 = (path) => createHash('sha256').update(readFileSync(path)).digest('hex');

describe('the Linux package, built twice', () => {
  let base;
  before(() => {
    base = mkdtempSync(join(tmpdir(), 'nuvra-repro-'));
  });
  after(() => rmSync(base, { recursive: true, force: true }));

  test('has the same SHA-256 both times', { timeout: 900000 }, async () => {
    const first = join(base, 'a');
    const second = join(base, 'another-checkout', 'nuvra-live');
    copyTree(first);
    mkdirSync(join(second, '..'));
    execFileSync('cp', ['-a', first, second]);
    execFileSync('find', [second, '-exec', 'touch', '-h', '-d', '2020-02-29 12:00', '{}', '+']);

    const [one, two] = await Promise.all([
      buildDeb(first, { umask: '022', env: { TZ: 'UTC', LC_ALL: 'C' } }),
      buildDeb(second, { umask: '002', env: { TZ: 'Pacific/Auckland', LC_ALL: 'C.UTF-8' } }),
    ]);
    const hashes = [sha256(one), sha256(two)];
    console.log(`SHA-256 of both builds: ${hashes.join(' ')}`);
    assert.equal(hashes[0], hashes[1], `${one} and ${two} differ`);
  });
});
