// The Linux package as a user gets it: lintian finds no error in it, it holds
// the program, its desktop entry and icon and names the libraries it links,
// and the program unpacked from it serves the panel.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { startCompanion } from '../support/companion.js';

const REPO_ROOT = resolve(fileURLToPath(new URL('../..', import.meta.url)));
const BUILD = resolve(process.env.NUVRA_PACKAGE_BUILD || join(REPO_ROOT, 'build-package'));
const deb = existsSync(BUILD) ? readdirSync(BUILD).find((name) => /^nuvra-live_.+_amd64\.deb$/.test(name)) : undefined;
const version = JSON.parse(readFileSync(join(REPO_ROOT, 'package.json'), 'utf8')).version;

describe('the Linux package', { skip: deb ? false : 'no package built (scripts/build-deb)' }, () => {
  const path = deb && join(BUILD, deb);
  let root;

  before(() => {
    root = mkdtempSync(join(tmpdir(), 'nuvra-deb-'));
    execFileSync('dpkg-deb', ['-x', path, root]);
  });
  after(() => rmSync(root, { recursive: true, force: true }));

  test('is named for the version and passes lintian without errors', () => {
    assert.equal(deb, `nuvra-live_${version}_amd64.deb`);
    // lintian exits non-zero on errors; its tags are printed either way.
    const tags = execFileSync('lintian', ['--no-tag-display-limit', path], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
    assert.doesNotMatch(tags, /^E: /m);
  });

  test('depends only on the C and C++ runtimes and holds its menu entry and icon', () => {
    const depends = execFileSync('dpkg-deb', ['-f', path, 'Depends'], { encoding: 'utf8' })
      .split(',')
      .map((item) => item.trim().split(' ')[0]);
    for (const library of ['libc6', 'libstdc++6', 'libgcc-s1']) assert.ok(depends.includes(library), `${library} in ${depends}`);
    // Boost is compiled in: Ubuntu 22.04 has none of Debian 12's version.
    assert.deepEqual(depends.filter((name) => name.startsWith('libboost')), []);
    const entry = readFileSync(join(root, 'usr/share/applications/nuvra-live.desktop'), 'utf8');
    assert.match(entry, /^Exec=nuvra-live$/m);
    assert.match(entry, /^Icon=nuvra-live$/m);
    assert.ok(existsSync(join(root, 'usr/share/icons/hicolor/scalable/apps/nuvra-live.svg')));
  });

  test('runs unpacked and serves the panel', async () => {
    const companion = await startCompanion({ binary: join(root, 'usr/bin/nuvra-live'), cwd: tmpdir() });
    try {
      const res = await fetch(`${companion.baseUrl}/panel/`);
      assert.equal(res.status, 200);
      assert.match(await res.text(), /<title>/);
      assert.match(companion.stdout(), new RegExp(`Nuvra Live ${version.replaceAll('.', '\\.')} is running`));
    } finally {
      await companion.stop();
    }
  });
});
