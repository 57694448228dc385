// The Linux package installed as a user installs it, in a throw-away Debian 12
// root that debootstrap makes for the test: dpkg -i with nothing but a
// minimal system beside it, the installed program serving the panel, and
// apt-get remove taking all of it away again.

import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { killOnExit } from '../support/exit-cleanup.js';

const REPO_ROOT = resolve(fileURLToPath(new URL('../..', import.meta.url)));
const BUILD = resolve(process.env.NUVRA_PACKAGE_BUILD || join(REPO_ROOT, 'build-package'));
const MIRROR = process.env.NUVRA_DEBIAN_MIRROR || 'http://deb.debian.org/debian';
const NONINTERACTIVE = { ...process.env, DEBIAN_FRONTEND: 'noninteractive' };
const deb = existsSync(BUILD) ? readdirSync(BUILD).find((name) => /^nuvra-live_.+_amd64\.deb$/.test(name)) : undefined;

function skipReason() {
  if (!deb) return 'no package built (scripts/build-deb)';
  if (process.getuid?.() !== 0) return 'a chroot needs root';
  if (!existsSync('/usr/sbin/debootstrap')) return 'debootstrap is not installed';
  return false;
}

describe('the Linux package in a fresh Debian 12', { skip: skipReason() }, () => {
  let root;
  /** Runs a command inside the root, in a mount namespace of its own. */
  const inRoot = (args, options = {}) =>
    execFileSync('unshare', ['--mount', '--fork', 'chroot', root, ...args], { encoding: 'utf8', env: NONINTERACTIVE, ...options });

  before(() => {
    root = mkdtempSync(join(tmpdir(), 'nuvra-root-'));
    execFileSync('debootstrap', ['--variant=minbase', 'bookworm', root, MIRROR], { stdio: 'ignore', env: NONINTERACTIVE, timeout: 600000 });
    copyFileSync(join(BUILD, deb), join(root, 'tmp', deb));
  });
  after(() => {
    if (root) rmSync(root, { recursive: true, force: true });
  });

  test('installs with dpkg -i, serves the panel and goes with apt-get remove', async () => {
    inRoot(['dpkg', '-i', `/tmp/${deb}`], { stdio: 'ignore' });
    assert.match(inRoot(['dpkg-query', '-W', '-f=${Status}', 'nuvra-live']), /install ok installed/);
    assert.ok(existsSync(join(root, 'usr/share/applications/nuvra-live.desktop')));
    assert.ok(existsSync(join(root, 'usr/share/man/man1/nuvra-live.1.gz')), 'man nuvra-live finds its page');

    const child = killOnExit(
      // chroot and env hand their process over, so a signal to it reaches the program.
      spawn('chroot', [root, 'env', 'HOME=/tmp', '/usr/bin/nuvra-live', '--no-browser', '--no-obs', '--port', '0'], {
        stdio: ['ignore', 'pipe', 'pipe'],
      }),
    );
    try {
      let stdout = '';
      const port = await new Promise((resolvePort, reject) => {
        const timer = setTimeout(() => reject(new Error(`no banner: ${stdout}`)), 15000);
        child.stdout.setEncoding('utf8').on('data', (chunk) => {
          stdout += chunk;
          const match = /Control panel: http:\/\/127\.0\.0\.1:(\d+)\/panel\//.exec(stdout);
          if (match) {
            clearTimeout(timer);
            resolvePort(Number(match[1]));
          }
        });
      });
      const res = await fetch(`http://127.0.0.1:${port}/panel/`);
      assert.equal(res.status, 200);
      assert.match(await res.text(), /<title>/);
    } finally {
      child.kill('SIGTERM');
      await new Promise((resolveExit) => (child.exitCode === null ? child.once('exit', resolveExit) : resolveExit()));
    }

    inRoot(['apt-get', 'remove', '-y', 'nuvra-live'], { stdio: 'ignore' });
    for (const path of [
      'usr/bin/nuvra-live',
      'usr/share/applications/nuvra-live.desktop',
      'usr/share/icons/hicolor/scalable/apps/nuvra-live.svg',
      'usr/share/man/man1/nuvra-live.1.gz',
    ]) {
      assert.ok(!existsSync(join(root, path)), `${path} removed`);
    }
    assert.equal(readFileSync(join(root, 'var/lib/dpkg/status'), 'utf8').includes('Package: nuvra-live\nStatus: install ok installed'), false);
  });
});
