// The Windows build of the companion as a Windows user runs it, under Wine:
// its own APPDATA for OBS's settings and its log, the panel and the API
// served to Linux over loopback, OBS found among the install folders,
// started from its own folder and seen running through tasklist, and Quit.
//
// Wine 8 ships tasklist as an empty stub, so a stand-in that answers from the
// real process list takes its place on PATH (tests/windows/tasklist.cpp).
// The relay is tried against a real OBS Studio on Linux.

import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { request } from 'node:http';
import { tmpdir, userInfo } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { gunzipSync } from 'node:zlib';

import WebSocket from 'ws';
import { ObsClient } from '../../web/packages/obs-control/src/index.js';
import { obsInstalled, startObs } from '../support/obs.js';
import { makeWinePrefix, startWindowsCompanion, windowsBuild, windowsSkipReason, until, winPath } from '../support/wine.js';

const skip = windowsSkipReason();
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** GET with the given headers; resolves with the status, headers and raw body bytes. */
function get(url, headers = {}) {
  return new Promise((resolve, reject) => {
    request(url, { headers }, (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
    })
      .on('error', reject)
      .end();
  });
}

async function quit(companion) {
  const res = await fetch(`${companion.baseUrl}/api/action/quit`, { method: 'POST' });
  assert.equal(res.status, 200);
  assert.equal(await companion.exited, 0);
}

describe('the companion on Windows', { skip }, () => {
  let wine;
  let dir;
  /** The Windows variables of a user whose folders all sit in this test's folder. */
  let vars;

  before(async () => {
    wine = await makeWinePrefix();
    dir = mkdtempSync(join(tmpdir(), 'nuvra-windows-'));
    for (const folder of ['AppData', 'Local', 'Program Files', 'Program Files (x86)', 'bin']) {
      mkdirSync(join(dir, folder), { recursive: true });
    }
    vars = {
      APPDATA: winPath(join(dir, 'AppData')),
      LOCALAPPDATA: winPath(join(dir, 'Local')),
      ProgramFiles: winPath(join(dir, 'Program Files')),
      ProgramW6432: '',
      'ProgramFiles(x86)': winPath(join(dir, 'Program Files (x86)')),
    };
  });

  after(async () => {
    await wine?.remove();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('serves the panel and the API and writes OBS settings and its log under APPDATA', async () => {
    // A companion left running by a failed check ends with the prefix's Wine.
    const companion = await startWindowsCompanion(wine, { args: ['--no-obs'], vars });
    const plain = await get(`${companion.baseUrl}/panel/`);
    assert.equal(plain.status, 200);
    assert.match(plain.headers['content-type'], /^text\/html/);
    assert.match(plain.body.toString(), /<title>/);
    const compressed = await get(`${companion.baseUrl}/panel/`, { 'Accept-Encoding': 'gzip' });
    assert.equal(compressed.headers['content-encoding'], 'gzip');
    assert.deepEqual(gunzipSync(compressed.body), plain.body);

    const info = await (await fetch(`${companion.baseUrl}/api/info`)).json();
    assert.equal(info.platform, 'windows');
    assert.equal(info.obsFound, false);
    const settings = join(dir, 'AppData', 'obs-studio');
    assert.equal(info.configPath, `${vars.APPDATA}\\obs-studio\\plugin_config\\obs-websocket\\config.json`);

    const connection = await (await fetch(`${companion.baseUrl}/api/connection`)).json();
    const config = JSON.parse(readFileSync(join(settings, 'plugin_config', 'obs-websocket', 'config.json'), 'utf8'));
    assert.equal(config.server_enabled, true);
    assert.equal(config.auth_required, true);
    assert.equal(connection.password, config.server_password);
    assert.equal(connection.port, companion.port);
    const ini = readFileSync(join(settings, 'global.ini'), 'utf8');
    assert.match(ini, new RegExp(`ServerPassword=${config.server_password}\\r?\\n`));
    assert.match(ini, /ServerPort=4455\r?\n/);

    assert.match(readFileSync(join(dir, 'AppData', 'NuvraLive', 'nuvra-live.log'), 'utf8'), /Nuvra Live 1\.0\.0 on windows\/amd64/);
    await quit(companion);
  });

  test('serves a web folder given with --web, and nothing a Windows name could reach beside it', async () => {
    const web = fileURLToPath(new URL('../../web', import.meta.url));
    const companion = await startWindowsCompanion(wine, { args: ['--no-obs', '--web', winPath(web)], vars });
    const page = await get(`${companion.baseUrl}/panel/`);
    assert.equal(page.status, 200);
    assert.deepEqual(page.body, readFileSync(join(web, 'panel', 'index.html')));
    assert.equal((await get(`${companion.baseUrl}/icon.svg`, { Range: 'bytes=0-3' })).body.toString(), readFileSync(join(web, 'icon.svg'), 'utf8').slice(0, 4));
    // A device name opens in any folder on Windows, a colon names a drive or a stream.
    for (const path of ['/nope.html', '/panel/CON', '/panel/nul.txt', '/panel/index.html:stream', '/C:/windows/win.ini']) {
      assert.equal((await get(`${companion.baseUrl}${path}`)).status, 404, path);
    }
    await quit(companion);
  });

  test('finds OBS in Program Files (x86), starts it from its own folder and sees it run', async () => {
    const obsFolder = join(dir, 'Program Files (x86)', 'obs-studio', 'bin', '64bit');
    mkdirSync(obsFolder, { recursive: true });
    const programs = join(windowsBuild(), 'test-programs');
    copyFileSync(join(programs, 'fake_obs.exe'), join(obsFolder, 'obs64.exe'));
    copyFileSync(join(programs, 'tasklist.exe'), join(dir, 'bin', 'tasklist.exe'));
    const path = `${winPath(join(dir, 'bin'))};C:\\windows\\system32;C:\\windows`;

    const companion = await startWindowsCompanion(wine, { vars: { ...vars, PATH: path } });
    const startedFile = join(obsFolder, 'started.txt');
    await until(() => existsSync(startedFile), 'OBS started');
    await sleep(100); // the stand-in writes its two lines at once; let it close the file
    assert.deepEqual(readFileSync(startedFile, 'utf8').split('\n').filter(Boolean), [winPath(obsFolder), '--disable-shutdown-check']);

    const info = async () => (await fetch(`${companion.baseUrl}/api/info`)).json();
    await until(async () => (await info()).obsRunning, 'tasklist shows OBS');
    assert.equal((await info()).obsPath, `${winPath(obsFolder)}\\obs64.exe`);

    // OBS got none of the companion's handles: after Quit, while OBS runs on,
    // the next start on the same port serves the panel.
    await quit(companion);
    const next = await startWindowsCompanion(wine, { vars: { ...vars, PATH: path }, args: ['--port', String(companion.port)] });
    assert.equal((await fetch(`${next.baseUrl}/panel/`)).status, 200);
    assert.equal((await info()).obsRunning, true);

    writeFileSync(join(obsFolder, 'stop'), '');
    await until(async () => !(await info()).obsRunning, 'OBS ended');
    await quit(next);
  });

  test('relays a Linux client to real OBS and back', { skip: obsInstalled() ? false : 'OBS Studio and Xvfb are not installed' }, async () => {
    const obs = await startObs();
    try {
      // Settings of its own: --obs-port counts only while they name no port.
      const appData = join(dir, 'RelayAppData');
      mkdirSync(appData);
      const companion = await startWindowsCompanion(wine, {
        args: ['--no-obs', '--obs-port', String(obs.port)],
        vars: { ...vars, APPDATA: winPath(appData) },
      });
      const client = new ObsClient({ WebSocket });
      try {
        await client.connect(`ws://127.0.0.1:${companion.port}/obs`, obs.password).catch((error) => {
          throw new Error(`${error.message}\n${companion.stderr()}`);
        });
        const version = await client.call('GetVersion');
        assert.equal(version.rpcVersion, 1);
        await client.call('CreateScene', { sceneName: 'Through Windows' });
        const { scenes } = await client.call('GetSceneList');
        assert.ok(scenes.some((scene) => scene.sceneName === 'Through Windows'));
      } finally {
        client.disconnect();
      }
      await quit(companion);
    } finally {
      await obs.stop();
    }
  });

  test('installs silently for the user, serves the panel and uninstalls leaving the user\'s settings', async () => {
    const setup = readdirSync(windowsBuild()).find((name) => /^NuvraLive-Setup-.+\.exe$/.test(name));
    assert.ok(setup, 'the installer is built (scripts/build-installer)');
    assert.equal(setup, `NuvraLive-Setup-${JSON.parse(readFileSync('package.json', 'utf8')).version}.exe`);
    const user = join(wine.prefix, 'drive_c', 'users', userInfo().username);
    const installed = join(user, 'AppData', 'Local', 'Programs', 'Nuvra Live');
    const shortcut = join(user, 'AppData', 'Roaming', 'Microsoft', 'Windows', 'Start Menu', 'Programs', 'Nuvra Live.lnk');

    await wine.run([winPath(join(windowsBuild(), setup)), '/S', '/CurrentUser']);
    assert.ok(existsSync(join(installed, 'nuvra-live.exe')));
    assert.ok(existsSync(join(installed, 'Uninstall.exe')));
    assert.ok(existsSync(shortcut));

    const companion = await startWindowsCompanion(wine, { program: join(installed, 'nuvra-live.exe'), args: ['--no-obs'], vars });
    assert.equal((await fetch(`${companion.baseUrl}/panel/`)).status, 200);
    await quit(companion);

    // What the user's own folders hold must survive the uninstall byte for byte.
    const kept = {
      [join(user, 'AppData', 'Roaming', 'obs-studio', 'global.ini')]: Buffer.from('[OBSWebSocket]\r\nServerPort=4455\r\n\xff'),
      [join(user, 'AppData', 'Roaming', 'NuvraLive', 'nuvra-live.log')]: Buffer.from('2026/12/31 12:00:00 Nuvra Live 1.0.0 on windows/amd64\n'),
    };
    for (const [file, bytes] of Object.entries(kept)) {
      mkdirSync(join(file, '..'), { recursive: true });
      writeFileSync(file, bytes);
    }
    // The uninstaller runs a copy of itself from the temp folder and returns at once.
    await wine.run([winPath(join(installed, 'Uninstall.exe')), '/S', '/CurrentUser']);
    await until(() => !existsSync(installed), 'the program folder removed', 30000);
    assert.ok(!existsSync(shortcut));
    for (const [file, bytes] of Object.entries(kept)) assert.deepEqual(readFileSync(file), bytes);
  });
});
