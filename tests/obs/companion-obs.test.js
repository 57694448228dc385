// The companion's whole job against real OBS Studio: switching its WebSocket
// server on and starting it, leaving a running OBS's settings alone, telling
// the user when OBS must be restarted, and preparing the settings even where
// OBS is not installed.
//
// Every OBS here, including the one the companion starts, carries a marker
// in its environment, so the test finds and ends exactly its own OBS by
// process id and never one that someone else runs.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, test } from 'node:test';
import WebSocket from 'ws';
import { ObsClient } from '../../web/packages/obs-control/src/index.js';
import { startCompanion, throwAwayUser } from '../support/companion.js';
import { freePort } from '../support/network.js';
import { obsInstalled, skipFirstRunWizard, startDisplay, startObs } from '../support/obs.js';
import { OBS } from '../support/obs-versions.js';

const skip = obsInstalled() ? false : 'OBS Studio and Xvfb are not installed';
const OBS_START_MS = 45000;
const RESTART_LINE = "OBS is open but its WebSocket server is off; close OBS and open Nuvra Live again";
const marker = `nuvra-test-${process.pid}-${randomBytes(4).toString('hex')}`;
const MARK = { NUVRA_TEST_RUN: marker };

/** Process ids of the processes named exactly "obs" (pgrep -x obs). */
function obsPids() {
  try {
    return execFileSync('pgrep', ['-x', 'obs'], { encoding: 'utf8' }).split('\n').filter(Boolean).map(Number);
  } catch {
    return []; // pgrep exits with 1 when nothing matches
  }
}

/** The OBS processes this test run started, directly or through the companion. */
function ourObsPids() {
  return obsPids().filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').includes(`NUVRA_TEST_RUN=${marker}`);
    } catch {
      return false; // gone meanwhile, or not ours to read
    }
  });
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Ends a process we did not spawn ourselves: SIGTERM, then SIGKILL after a grace period. */
async function endPid(pid) {
  try {
    process.kill(pid, 'SIGTERM');
  } catch {
    return;
  }
  for (let waited = 0; waited < 3000 && alive(pid); waited += 100) await sleep(100);
  if (alive(pid)) process.kill(pid, 'SIGKILL');
}

async function endOurObs() {
  await Promise.all(ourObsPids().map(endPid));
}

process.on('exit', () => {
  for (const pid of ourObsPids()) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
});

/** A fresh HOME with XDG_CONFIG_HOME inside it, and the paths of OBS's settings there. */
function freshHome() {
  const home = mkdtempSync(join(tmpdir(), 'nuvra-prep-'));
  const configHome = join(home, '.config');
  const obsDir = join(configHome, 'obs-studio');
  // As a user who has been through OBS's first-run wizard, whichever file this OBS reads it from.
  skipFirstRunWizard(configHome);
  return {
    home,
    configHome,
    configJson: join(obsDir, 'plugin_config', 'obs-websocket', 'config.json'),
    globalIni: join(obsDir, 'global.ini'),
    remove: () => rmSync(home, { recursive: true, force: true }),
  };
}

/** Settings as OBS keeps them, in both files, with the server on or off. */
function writeObsSettings(where, { port, password, on }) {
  mkdirSync(join(where.configJson, '..'), { recursive: true });
  writeFileSync(
    where.configJson,
    JSON.stringify({
      alerts_enabled: false,
      auth_required: on,
      first_load: false,
      server_enabled: on,
      server_password: password,
      server_port: port,
    }),
  );
  writeFileSync(
    where.globalIni,
    [
      '[General]',
      'FirstRun=true',
      '',
      '[OBSWebSocket]',
      'FirstLoad=false',
      `ServerEnabled=${on}`,
      `ServerPort=${port}`,
      `AuthRequired=${on}`,
      `ServerPassword=${password}`,
      '',
    ].join('\n'),
  );
}

function fileState(path) {
  return { bytes: readFileSync(path, 'latin1'), mtimeMs: statSync(path).mtimeMs };
}

async function getJSON(companion, path) {
  const response = await fetch(`${companion.baseUrl}${path}`);
  assert.equal(response.status, 200, `${path} answered ${response.status}`);
  return response.json();
}

function action(companion, name) {
  return fetch(`${companion.baseUrl}/api/action/${name}`, { method: 'POST' });
}

function log(companion) {
  return readFileSync(companion.logPath, 'utf8');
}

/** Logs in to `url` and asks for OBS's version, retrying until OBS's server answers. */
async function obsVersionAt(url, password, { waitMs = 0 } = {}) {
  const deadline = Date.now() + waitMs;
  for (;;) {
    const client = new ObsClient({ WebSocket });
    try {
      await client.connect(url, password);
      return await client.call('GetVersion');
    } catch (error) {
      if (Date.now() >= deadline) throw error;
      await sleep(500);
    } finally {
      client.disconnect();
    }
  }
}

/** Starts the companion in `where` with OBS allowed to start, as a user runs it. */
function companionIn(where, { obsPort, env = {}, port = 0 }) {
  return startCompanion({
    home: where.home,
    cwd: where.home,
    noObs: false,
    args: ['--obs-port', String(obsPort), '--port', String(port)],
    env: { XDG_CONFIG_HOME: where.configHome, LIBGL_ALWAYS_SOFTWARE: '1', ...MARK, ...env },
  });
}

describe('the companion with real OBS', { skip }, () => {
  after(endOurObs);

  test('OBS installed and closed: switches its server on, starts it, relays to it and quits leaving it running', { timeout: 120000 }, async (t) => {
    if (obsPids().length > 0) {
      t.skip('another OBS is running on this computer, and the companion would take it for its own');
      return;
    }
    const where = freshHome();
    const display = await startDisplay();
    let companion;
    try {
      const obsPort = await freePort();
      companion = await companionIn(where, { obsPort, env: { DISPLAY: display.display } });

      const logged = log(companion);
      assert.ok(logged.includes(`turned on OBS WebSocket server in ${where.configJson}\n`), logged);
      assert.match(logged, /started OBS from \/\S*\/obs\n/);
      const config = JSON.parse(readFileSync(where.configJson, 'utf8'));
      assert.equal(config.server_enabled, true);
      assert.equal(config.server_port, obsPort);

      const connection = await getJSON(companion, '/api/connection');
      assert.equal(connection.password, config.server_password);
      const relay = `ws://127.0.0.1:${companion.port}${connection.path}`;
      const version = await obsVersionAt(relay, connection.password, { waitMs: OBS_START_MS });
      assert.match(version.obsVersion, OBS.version);

      const [obsPid, ...others] = ourObsPids();
      assert.ok(obsPid, 'the OBS the companion started carries the environment it was given');
      assert.deepEqual(others, []);
      // The status shares one look at the processes for a second, which may
      // have been taken while OBS was still starting.
      let info = await getJSON(companion, '/api/info');
      for (let waited = 0; waited < 3000 && !info.obsRunning; waited += 250) {
        await sleep(250);
        info = await getJSON(companion, '/api/info');
      }
      assert.equal(info.obsFound, true);
      assert.equal(info.obsRunning, true);
      assert.equal(info.restartObs, false);
      assert.equal(info.configPath, where.configJson);

      const quit = await action(companion, 'quit');
      assert.equal(quit.status, 200);
      assert.deepEqual(await quit.json(), { ok: true });
      assert.deepEqual(await companion.exited, { code: 0, signal: null });
      assert.ok(alive(obsPid), 'OBS keeps running after the companion quits');
      const direct = await obsVersionAt(`ws://127.0.0.1:${obsPort}`, connection.password);
      assert.equal(direct.obsVersion, version.obsVersion);

      // OBS holds nothing of the companion's: the next start on the same port serves the panel.
      companion = await companionIn(where, { obsPort, env: { DISPLAY: display.display }, port: companion.port });
      const panel = await fetch(`${companion.baseUrl}/panel/`);
      assert.equal(panel.status, 200);
      assert.deepEqual(ourObsPids(), [obsPid], 'the running OBS is kept, and no second one started');
    } finally {
      await companion?.stop();
      await endOurObs();
      await display.stop();
      where.remove();
    }
  });

  test('an OBS that ends right after its start (no display) is logged with its status, and the status says it is not running', { timeout: 60000 }, async (t) => {
    // As a user of its own, other OBS instances on this computer are not the companion's.
    const user = throwAwayUser();
    if (!user && obsPids().length > 0) {
      t.skip('another OBS of this user is running on this computer, and the companion would not start one');
      return;
    }
    const where = freshHome();
    let companion;
    try {
      companion = await startCompanion({
        home: where.home,
        cwd: where.home,
        noObs: false,
        user: user ?? undefined,
        args: ['--obs-port', String(await freePort())],
        env: { XDG_CONFIG_HOME: where.configHome, DISPLAY: '', WAYLAND_DISPLAY: '', ...MARK },
      });
      const early = /OBS (exited right after it was started, with exit status \d+|was ended by a signal right after it was started)\n/;
      for (let waited = 0; waited < 15000 && !early.test(log(companion)); waited += 200) await sleep(200);
      const logged = log(companion);
      assert.match(logged, /started OBS from \/\S*\/obs\n(.*\n)*.*OBS (exited|was ended)/, logged);
      // The status shares one look at the processes for a moment.
      let info = await getJSON(companion, '/api/info');
      for (let waited = 0; waited < 5000 && info.obsRunning; waited += 250) {
        await sleep(250);
        info = await getJSON(companion, '/api/info');
      }
      assert.deepEqual([info.obsFound, info.obsRunning], [true, false]);
    } finally {
      await companion?.stop();
      await endOurObs();
      where.remove();
    }
  });

  test('OBS already running with its server on: the settings are read, not written, and handed on', { timeout: 90000 }, async () => {
    const where = freshHome();
    let obs;
    let companion;
    try {
      const port = await freePort();
      const password = randomBytes(12).toString('base64url');
      writeObsSettings(where, { port, password, on: true });
      obs = await startObs({ configDir: where.configHome, port, password, env: MARK });
      const before = [fileState(where.configJson), fileState(where.globalIni)];

      // Another default port, to see that the one in OBS's settings wins.
      companion = await companionIn(where, { obsPort: await freePort() });
      assert.deepEqual([fileState(where.configJson), fileState(where.globalIni)], before);
      const logged = log(companion);
      for (const line of ['turned on', 'started OBS', RESTART_LINE]) assert.ok(!logged.includes(line), logged);

      const info = await getJSON(companion, '/api/info');
      assert.equal(info.obsRunning, true);
      assert.equal(info.restartObs, false);
      const connection = await getJSON(companion, '/api/connection');
      assert.equal(connection.password, password);
      const version = await obsVersionAt(`ws://127.0.0.1:${companion.port}/obs`, connection.password);
      assert.match(version.obsVersion, OBS.version);

      // Open OBS with OBS open does nothing.
      const launch = await action(companion, 'launch-obs');
      assert.deepEqual([launch.status, await launch.json()], [200, { ok: true }]);
      assert.deepEqual(ourObsPids(), [obs.pid]);
    } finally {
      await companion?.stop();
      await obs?.stop();
      await endOurObs();
      where.remove();
    }
  });

  test('OBS running with its server off: the restart line is logged and restartObs is true', { timeout: 90000 }, async () => {
    const where = freshHome();
    let obs;
    let companion;
    try {
      const port = await freePort();
      writeObsSettings(where, { port, password: '', on: false });
      obs = await startObs({ configDir: where.configHome, port, waitForServer: false, env: MARK });
      assert.ok(obsPids().includes(obs.pid));
      const before = [fileState(where.configJson), fileState(where.globalIni)];

      companion = await companionIn(where, { obsPort: await freePort() });
      assert.ok(log(companion).includes(`${RESTART_LINE}\n`), log(companion));
      assert.ok(!log(companion).includes('started OBS'));
      assert.deepEqual([fileState(where.configJson), fileState(where.globalIni)], before);
      const info = await getJSON(companion, '/api/info');
      assert.equal(info.restartObs, true);
      assert.equal(info.obsRunning, true);
      assert.equal((await getJSON(companion, '/api/connection')).password, '');
    } finally {
      await companion?.stop();
      await obs?.stop();
      await endOurObs();
      where.remove();
    }
  });
});

test('without OBS installed: the settings are still prepared, nothing is launched and launch-obs answers 500', async () => {
  const where = freshHome();
  const emptyPath = join(where.home, 'bin');
  mkdirSync(emptyPath);
  let companion;
  try {
    const obsPort = await freePort();
    companion = await companionIn(where, { obsPort, env: { PATH: emptyPath } });

    const config = JSON.parse(readFileSync(where.configJson, 'utf8'));
    assert.equal(config.server_enabled, true);
    assert.equal(config.auth_required, true);
    assert.equal(config.server_port, obsPort);
    assert.equal(config.server_password.length, 16);
    const ini = readFileSync(where.globalIni, 'utf8');
    assert.ok(ini.includes(`ServerPassword=${config.server_password}\nServerPort=${obsPort}\n`), ini);
    assert.equal((await getJSON(companion, '/api/connection')).password, config.server_password);

    const logged = log(companion);
    assert.ok(logged.includes(`turned on OBS WebSocket server in ${where.configJson}\n`), logged);
    assert.ok(!/started OBS|could not start OBS/.test(logged), logged);

    const info = await getJSON(companion, '/api/info');
    assert.deepEqual([info.obsFound, info.obsPath, info.obsRunning], [false, '', false]);
    const launch = await action(companion, 'launch-obs');
    assert.equal(launch.status, 500);
    assert.equal(await launch.text(), 'OBS Studio is not installed. Download it from obsproject.com\n');
    assert.deepEqual(ourObsPids(), []);
  } finally {
    await companion?.stop();
    await endOurObs();
    where.remove();
  }
});

/** Children of `pid` that have ended but were never reaped. */
function zombieChildren(pid) {
  const zombies = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      // "pid (name) state ppid ...": the name may hold spaces, so read after its ")".
      const stat = readFileSync(`/proc/${entry}/stat`, 'latin1');
      const [state, ppid] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(ppid) === pid && state === 'Z') zombies.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return zombies;
}

test('an OBS the companion starts is not waited for, and leaves no zombie when it ends', async () => {
  const where = freshHome();
  // A stand-in "obs" that notes its arguments and ends at once. Without pgrep
  // on PATH OBS never counts as running, so both starts happen whatever else
  // runs on this computer.
  const bin = join(where.home, 'bin');
  mkdirSync(bin);
  const started = join(where.home, 'started');
  writeFileSync(join(bin, 'obs'), `#!/bin/sh\necho "$@" >> '${started}'\n`);
  chmodSync(join(bin, 'obs'), 0o755);
  let companion;
  try {
    companion = await companionIn(where, { obsPort: await freePort(), env: { PATH: `${bin}:/nonexistent` } });
    assert.ok(log(companion).includes(`started OBS from ${join(bin, 'obs')}\n`), log(companion));
    const launch = await action(companion, 'launch-obs');
    assert.deepEqual([launch.status, await launch.json()], [200, { ok: true }]);

    const pid = companion.process.pid;
    const deadline = Date.now() + 5000;
    const bothRan = () => existsSync(started) && readFileSync(started, 'utf8').split('\n').length === 3;
    const settled = () => bothRan() && zombieChildren(pid).length === 0;
    while (!settled() && Date.now() < deadline) await sleep(50);
    assert.equal(readFileSync(started, 'utf8'), '--disable-shutdown-check\n--disable-shutdown-check\n');
    assert.deepEqual(zombieChildren(pid), []);
  } finally {
    await companion?.stop();
    where.remove();
  }
});
