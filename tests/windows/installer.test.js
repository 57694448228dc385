// The Windows installer and program as a user meets them, under Wine: the
// program's icon, version record and manifest; upgrades, downgrades and
// uninstalls while Nuvra Live runs; the uninstall entry; and the refusal of
// a second install of the other kind.
//
// Two versions come from one build: the "0.9.0" installers are built by
// scripts/build-installer with another version, around a copy of the program
// with bytes appended (Windows runs it the same), so the test can tell which
// program is in place. A program that cannot be closed is the OBS stand-in
// installed as nuvra-live.exe: it runs until told to stop and has no API.

import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { appendFileSync, copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir, userInfo } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { freePort } from '../support/network.js';
import { makeWinePrefix, startUnderWine, startWindowsCompanion, windowsBuild, windowsSkipReason, until, winPath } from '../support/wine.js';

const skip = windowsSkipReason() || (existsSync('/usr/bin/wrestool') ? false : 'wrestool (icoutils) is not installed');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const VERSION = JSON.parse(readFileSync('package.json', 'utf8')).version;
const KEY = 'Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\NuvraLive';

/** How a companion ended: its status, or 'running' after 15 s. */
function exitStatus(companion) {
  return Promise.race([companion.exited, sleep(15000).then(() => 'running')]);
}

/** A resource of a Windows program, as wrestool reads it back. */
function resource(program, type, name) {
  return execFileSync('wrestool', ['-x', '--raw', `--type=${type}`, ...(name ? [`--name=${name}`] : []), program], { maxBuffer: 1 << 24 });
}

/** The icon images of a program's first icon group: [{ size, bytes }]. */
function icons(program) {
  const group = resource(program, 14);
  const entries = [];
  for (let i = 0; i < group.readUInt16LE(4); i++) {
    const entry = group.subarray(6 + 14 * i);
    entries.push({ size: entry[0] || 256, bytes: resource(program, 3, entry.readUInt16LE(12)) });
  }
  return entries;
}

describe('the Windows program and its installer', { skip }, () => {
  let wine;
  let dir;
  let user;
  let installed;
  /** The installed program as the Start-menu entry starts it. */
  let installedWindows;
  const setups = {};

  /** Runs an installer or uninstaller (a Linux or a Windows path); resolves with its exit status. */
  async function run(program, args) {
    return wine.run([/^[A-Z]:\\/.test(program) ? program : winPath(program), ...args]).then(
      () => 0,
      (error) => error.code ?? assert.fail(error),
    );
  }

  /** The uninstall entry's values in `root` (HKCU or HKLM), or null without one. */
  async function entry(root) {
    let stdout;
    try {
      ({ stdout } = await wine.run(['reg', 'query', `${root}\\${KEY}`]));
    } catch {
      return null;
    }
    const values = {};
    for (const line of stdout.split(/\r?\n/)) {
      const match = /^\s+(\S+)\s+(REG_\w+)\s+(.*)$/.exec(line);
      if (match) values[match[1]] = match[2] === 'REG_DWORD' ? Number(match[3]) : match[3];
    }
    return values;
  }

  /**
   * Uninstalls as Windows' list of programs does, by the entry's
   * QuietUninstallString. The uninstaller runs a copy of itself from the temp
   * folder and returns at once.
   */
  async function uninstall(root) {
    const [, program, args] = /^"([^"]+)" (.*)$/.exec((await entry(root)).QuietUninstallString);
    return run(program, args.split(' '));
  }

  async function startInstalled() {
    return startWindowsCompanion(wine, { program: installedWindows, args: ['--no-obs', '--port', String(await freePort())] });
  }

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'nuvra-installer-'));
    const build = (version, program, name) => {
      const out = join(dir, name);
      execFileSync('scripts/build-installer', {
        env: { ...process.env, NUVRA_INSTALLER_VERSION: version, NUVRA_INSTALLER_PROGRAM: program, NUVRA_INSTALLER_OUT: out },
      });
      return out;
    };
    const old = join(dir, 'old', 'nuvra-live.exe');
    execFileSync('mkdir', ['-p', join(dir, 'old')]);
    copyFileSync(join(windowsBuild(), 'nuvra-live.exe'), old);
    appendFileSync(old, 'the 0.9.0 build');
    setups.current = build(VERSION, join(windowsBuild(), 'nuvra-live.exe'), 'current.exe');
    setups.old = build('0.9.0', old, 'old.exe');
    setups.stuck = build('0.9.0', join(windowsBuild(), 'test-programs', 'fake_obs.exe'), 'stuck.exe');
    wine = await makeWinePrefix();
    user = join(wine.prefix, 'drive_c', 'users', userInfo().username);
    installed = join(user, 'AppData', 'Local', 'Programs', 'Nuvra Live');
    installedWindows = `C:\\users\\${userInfo().username}\\AppData\\Local\\Programs\\Nuvra Live\\nuvra-live.exe`;
  });

  after(async () => {
    await wine?.remove();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('the program carries its icon, version record and manifest, and no symbols', () => {
    const program = join(windowsBuild(), 'nuvra-live.exe');
    const images = icons(program);
    assert.deepEqual(images.map((image) => image.size).sort((a, b) => a - b), [16, 20, 24, 32, 40, 48, 64, 128, 256]);

    const version = resource(program, 16);
    const fixed = version.indexOf(Buffer.from([0xbd, 0x04, 0xef, 0xfe]));
    const [major, minor, patch] = VERSION.split('.').map(Number);
    assert.deepEqual([version.readUInt32LE(fixed + 8), version.readUInt32LE(fixed + 12)], [(major << 16) | minor, patch << 16]);
    const strings = version.toString('utf16le');
    for (const [name, value] of [['ProductName', 'Nuvra Live'], ['ProductVersion', VERSION], ['FileVersion', VERSION], ['OriginalFilename', 'nuvra-live.exe']]) {
      assert.match(strings, new RegExp(`${name}\\0+${value.replaceAll('.', '\\.')}\\0`), name);
    }

    const manifest = resource(program, 24, 1).toString('utf8');
    assert.match(manifest, /<requestedExecutionLevel level="asInvoker"/);
    assert.match(manifest, /<activeCodePage[^>]*>UTF-8</);
    assert.match(manifest, /<dpiAwareness[^>]*>PerMonitorV2/);

    const symbols = spawnSync('x86_64-w64-mingw32-nm', [program], { encoding: 'utf8' });
    assert.equal(symbols.stdout, '');
    assert.match(symbols.stderr, /no symbols/);
    // The installer shows the same icon, not NSIS's.
    const setupImages = icons(setups.current).map((image) => image.bytes);
    assert.ok(setupImages.some((bytes) => bytes.equals(images.find((image) => image.size === 256).bytes)));
  });

  test('an upgrade over a running copy closes it, puts the new program in place and says so in the entry', async () => {
    assert.equal(await run(setups.old, ['/S', '/CurrentUser']), 0);
    assert.equal((await entry('HKCU')).DisplayVersion, '0.9.0');
    const companion = await startInstalled();

    assert.equal(await run(setups.current, ['/S', '/CurrentUser']), 0);
    assert.deepEqual(readFileSync(join(installed, 'nuvra-live.exe')), readFileSync(join(windowsBuild(), 'nuvra-live.exe')));
    assert.equal(await exitStatus(companion), 0, 'the running copy was asked to Quit');
    const values = await entry('HKCU');
    assert.equal(values.DisplayVersion, VERSION);
    assert.equal(values.URLInfoAbout, 'https://nuvra.live/');
    assert.match(values.HelpLink, /^https:\/\/nuvra\.live\//);
    // In KiB, as Windows' list of programs reads it: the program and the uninstaller.
    const size = (readFileSync(join(installed, 'nuvra-live.exe')).length + readFileSync(join(installed, 'Uninstall.exe')).length) / 1024;
    assert.ok(Math.abs(values.EstimatedSize - size) <= 2, `EstimatedSize ${values.EstimatedSize}, files ${size} KiB`);
  });

  test('a downgrade is refused, unless /allowdowngrade is given', async () => {
    assert.equal(await run(setups.old, ['/S', '/CurrentUser']), 2);
    assert.equal((await entry('HKCU')).DisplayVersion, VERSION);
    assert.deepEqual(readFileSync(join(installed, 'nuvra-live.exe')), readFileSync(join(windowsBuild(), 'nuvra-live.exe')));

    assert.equal(await run(setups.old, ['/S', '/CurrentUser', '/allowdowngrade']), 0);
    assert.equal((await entry('HKCU')).DisplayVersion, '0.9.0');
    assert.match(readFileSync(join(installed, 'nuvra-live.exe')).subarray(-20).toString(), /the 0\.9\.0 build$/);
  });

  test('a program that cannot be closed fails the upgrade and keeps the old entry', async () => {
    assert.equal(await run(setups.stuck, ['/S', '/CurrentUser']), 0);
    const stuck = startUnderWine(wine, installedWindows, []);
    const exited = new Promise((resolve) => stuck.on('exit', resolve));
    try {
      await until(() => existsSync(join(installed, 'started.txt')), 'the stand-in started');
      const program = readFileSync(join(installed, 'nuvra-live.exe'));

      assert.equal(await run(setups.current, ['/S', '/CurrentUser']), 2);
      assert.equal((await entry('HKCU')).DisplayVersion, '0.9.0');
      assert.deepEqual(readFileSync(join(installed, 'nuvra-live.exe')), program);
    } finally {
      writeFileSync(join(installed, 'stop'), '');
      await exited;
      for (const name of ['stop', 'started.txt']) rmSync(join(installed, name), { force: true });
    }
  });

  test('an install for all users beside the user\'s is refused', async () => {
    assert.equal(await run(setups.current, ['/S', '/CurrentUser']), 0);
    assert.equal(await run(setups.current, ['/S', '/AllUsers']), 2);
    assert.equal(await entry('HKLM'), null);
    assert.ok(!existsSync(join(wine.prefix, 'drive_c', 'Program Files', 'Nuvra Live')));
    assert.equal((await entry('HKCU')).DisplayVersion, VERSION);
  });

  test('uninstalling a running copy closes it and removes the program and its entry', async () => {
    const companion = await startInstalled();
    assert.equal(await uninstall('HKCU'), 0);
    await until(() => !existsSync(installed), 'the program folder removed', 30000);
    assert.equal(await exitStatus(companion), 0);
    assert.equal(await entry('HKCU'), null);
  });

  test('an install for all users refuses one for the user beside it, and uninstalls', async () => {
    const programFiles = join(wine.prefix, 'drive_c', 'Program Files', 'Nuvra Live');
    assert.equal(await run(setups.current, ['/S', '/AllUsers']), 0);
    assert.ok(existsSync(join(programFiles, 'nuvra-live.exe')));
    assert.equal((await entry('HKLM')).DisplayVersion, VERSION);

    assert.equal(await run(setups.current, ['/S', '/CurrentUser']), 2);
    assert.equal(await entry('HKCU'), null);
    assert.ok(!existsSync(installed));

    assert.equal(await uninstall('HKLM'), 0);
    await until(() => !existsSync(programFiles), 'the program folder removed', 30000);
    assert.equal(await entry('HKLM'), null);
  });
});
