// The installer's own pages over a running Nuvra Live, under Wine on an Xvfb
// display of the test's own, driven by keys as a user would: Next through
// the pages, then the question that Nuvra Live will be closed. Cancel leaves
// it running on the folder page; OK closes it and installs the new program.
//
// The words of the question are checked by eye on screenshots (xwd -id of
// the box); here the box is known by being the installer's second window.

import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { appendFileSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir, userInfo } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { killOnExit } from '../support/exit-cleanup.js';
import { freePort } from '../support/network.js';
import { makeWinePrefix, startWindowsCompanion, windowsBuild, windowsSkipReason, until, winPath } from '../support/wine.js';

const onPath = (name) => spawnSync('sh', ['-c', `command -v ${name}`]).status === 0;
const skip = windowsSkipReason() || (onPath('Xvfb') && onPath('xdotool') ? false : 'Xvfb and xdotool are not installed');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const TITLE = 'Nuvra Live Setup';

describe('the installer on screen', { skip }, () => {
  let xvfb;
  let wine;
  let dir;

  /** The installer's visible windows: its pages (whose title NSIS ends with a space), and a message box over them. */
  const windows = () => {
    const found = spawnSync('xdotool', ['search', '--onlyvisible', '--name', `^${TITLE} *$`], { env: wine.env, encoding: 'utf8' });
    return found.stdout.split('\n').filter(Boolean).length;
  };
  const press = (key) => execFileSync('xdotool', ['key', key], { env: wine.env });

  before(async () => {
    xvfb = killOnExit(spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1024x768x24', '-nolisten', 'tcp'], { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] }));
    const display = await new Promise((resolve) => xvfb.stdio[3].once('data', (data) => resolve(`:${String(data).trim()}`)));
    wine = await makeWinePrefix({ display });
    dir = mkdtempSync(join(tmpdir(), 'nuvra-installer-'));
  });

  after(async () => {
    await wine?.remove();
    xvfb?.kill();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('asks before closing a running Nuvra Live: Cancel keeps it, OK closes it and installs', async () => {
    const old = join(dir, 'old', 'nuvra-live.exe');
    mkdirSync(join(dir, 'old'));
    copyFileSync(join(windowsBuild(), 'nuvra-live.exe'), old);
    appendFileSync(old, 'the 0.9.0 build');
    const oldSetup = join(dir, 'old.exe');
    execFileSync('scripts/build-installer', {
      env: { ...process.env, NUVRA_INSTALLER_VERSION: '0.9.0', NUVRA_INSTALLER_PROGRAM: old, NUVRA_INSTALLER_OUT: oldSetup },
    });
    const version = JSON.parse(readFileSync('package.json', 'utf8')).version;
    const setup = join(windowsBuild(), `NuvraLive-Setup-${version}.exe`);
    const folder = `C:\\users\\${userInfo().username}\\AppData\\Local\\Programs\\Nuvra Live`;
    const installed = join(wine.prefix, 'drive_c', 'users', userInfo().username, 'AppData', 'Local', 'Programs', 'Nuvra Live', 'nuvra-live.exe');

    await wine.run([winPath(oldSetup), '/S', '/CurrentUser']);
    const companion = await startWindowsCompanion(wine, { program: `${folder}\\nuvra-live.exe`, args: ['--no-obs', '--port', String(await freePort())] });
    let status = 'running';
    companion.exited.then((code) => (status = code));

    killOnExit(spawn('/usr/lib/wine/wine64', [winPath(setup)], { env: wine.env, stdio: 'ignore' }));
    await until(() => windows() === 1, 'the welcome page', 30000);
    // Welcome, install mode, folder: Next leaves the folder page and asks.
    for (const page of ['welcome', 'install mode', 'folder']) {
      await sleep(1500);
      press('Return');
      if (page === 'folder') await until(() => windows() === 2, 'the question over the folder page');
    }
    press('Escape');
    await until(() => windows() === 1, 'the question gone');
    await sleep(2000);
    assert.equal(status, 'running', 'Cancel leaves Nuvra Live running');
    assert.match(readFileSync(installed).subarray(-20).toString(), /the 0\.9\.0 build$/);

    press('Return');
    await until(() => windows() === 2, 'the question again');
    press('Return');
    await until(() => status !== 'running', 'Nuvra Live closed');
    assert.equal(status, 0);
    await until(() => readFileSync(installed).equals(readFileSync(join(windowsBuild(), 'nuvra-live.exe'))), 'the new program in place');
  });
});
