// The Linux package as a user gets it: lintian finds no error or warning in
// it, it holds the program, its desktop entry, icon and manual page and names
// the libraries it links and its home page, every time stamp in it is a
// commit's, and the program unpacked from it serves the panel.

import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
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

/**
 * The members of an ar archive, as a .deb is one: name, time and owner from
 * each 60-byte header.
 * @param {Buffer} bytes
 */
function arMembers(bytes) {
  assert.equal(bytes.toString('latin1', 0, 8), '!<arch>\n');
  const members = [];
  for (let at = 8; at < bytes.length; ) {
    const field = (from, length) => bytes.toString('latin1', at + from, at + from + length).trim();
    const size = Number(field(48, 10));
    members.push({ name: field(0, 16), mtime: Number(field(16, 12)), uid: Number(field(28, 6)), gid: Number(field(34, 6)) });
    at += 60 + size + (size % 2);
  }
  return members;
}

describe('the Linux package', { skip: deb ? false : 'no package built (scripts/build-deb)' }, () => {
  const path = deb && join(BUILD, deb);
  let root;

  before(() => {
    root = mkdtempSync(join(tmpdir(), 'nuvra-deb-'));
    execFileSync('dpkg-deb', ['-x', path, root]);
  });
  after(() => rmSync(root, { recursive: true, force: true }));

  test('is named for the version, passes lintian without errors or warnings and names its home page', () => {
    assert.equal(deb, `nuvra-live_${version}_amd64.deb`);
    // lintian exits non-zero on errors; its tags are printed either way.
    const tags = execFileSync('lintian', ['--no-tag-display-limit', path], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
    assert.doesNotMatch(tags, /^[EW]: /m);
    assert.equal(execFileSync('dpkg-deb', ['-f', path, 'Homepage'], { encoding: 'utf8' }).trim(), 'https://nuvra.live/');
  });

  test('has a manual page with every option the program\'s usage lists', () => {
    const page = join(root, 'usr/share/man/man1/nuvra-live.1.gz');
    const header = readFileSync(page).subarray(0, 8);
    // gzip -n: no file name (flag bit 3) and no time stamp in the header.
    assert.equal(header[3] & 0x08, 0, 'no name in the gzip header');
    assert.equal(header.readUInt32LE(4), 0, 'no time in the gzip header');

    const usage = spawnSync(join(root, 'usr/bin/nuvra-live'), ['--help'], { encoding: 'utf8' });
    assert.equal(usage.status, 0);
    const options = [...`${usage.stdout}${usage.stderr}`.matchAll(/^ {2}-([a-z-]+)( [a-z]+)?$/gm)].map((m) => `-${m[1]}${m[2] ?? ''}`);
    assert.ok(options.length >= 6, `options in the usage: ${options}`);

    const shown = spawnSync('man', ['--warnings', '-l', page], { encoding: 'utf8', env: { ...process.env, MANWIDTH: '200', LC_ALL: 'C' } });
    assert.equal(shown.status, 0, shown.stderr);
    assert.equal(shown.stderr, '', 'roff warnings');
    const text = shown.stdout;
    assert.match(text, /^NAME\n\s+nuvra-live - live-production helper for OBS Studio$/m);
    assert.match(text, new RegExp(`Nuvra Live ${version.replaceAll('.', '\\.')}`));
    for (const option of options) assert.match(text, new RegExp(`^\\s+${option}$`, 'm'), option);
  });

  test('dates every member and file with one commit\'s time and gives them to root', () => {
    const epochs = new Set();
    for (const member of arMembers(readFileSync(path))) {
      assert.deepEqual([member.uid, member.gid], [0, 0], member.name);
      epochs.add(member.mtime);
    }
    const files = execFileSync('tar', ['--list', '--verbose', '--full-time', '--utc', '-f', '-'], {
      input: execFileSync('dpkg-deb', ['--fsys-tarfile', path], { maxBuffer: 64 << 20 }),
      encoding: 'utf8',
    });
    const names = [];
    for (const line of files.trim().split('\n')) {
      const [, owner, stamp, name] = /^\S+ (\S+)\s+\d+ (\S+ \S+) (.+)$/.exec(line);
      assert.equal(owner, 'root/root', name);
      epochs.add(Date.parse(`${stamp.replace(' ', 'T')}Z`) / 1000);
      names.push(name);
    }
    assert.deepEqual(names, [...names].sort(), 'files in name order');
    assert.equal(epochs.size, 1, `time stamps: ${[...epochs]}`);
    const commits = execFileSync('git', ['log', '--format=%ct', '-n', '200'], { cwd: REPO_ROOT, encoding: 'utf8' }).split('\n').map(Number);
    assert.ok(commits.includes([...epochs][0]), `${[...epochs][0]} is a commit's time`);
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
