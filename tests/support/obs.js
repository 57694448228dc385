// Starts a real OBS Studio headless for tests and benchmarks: its own X
// display, its own throw-away settings folder and its WebSocket server on a
// free loopback port. Everything it starts is ended by process id.
//
//   const obs = await startObs();
//   try { await client.connect(obs.url, obs.password); } finally { await obs.stop(); }
//
// NUVRA_OBS=29|30|32 chooses the OBS (obs-versions.js): 29 is the host's,
// 30 and 32 run from the Debian roots scripts/obs-roots keeps under
// ${XDG_CACHE_HOME:-$HOME/.cache}/nuvra-live/obs-roots/<suite>. For those,
// an `obs` that runs the chosen one is put first on this process's PATH, so
// an OBS the companion starts is that version too.

import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { accessSync, chmodSync, constants, existsSync, mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import WebSocket from 'ws';

import { ObsClient } from '../../web/packages/obs-control/src/index.js';
import { killOnExit } from './exit-cleanup.js';
import { freePort } from './network.js';
import { OBS, chosenRoot } from './obs-versions.js';

/** Runs /usr/bin/obs from a Debian root, as the host's own OBS would run. */
const OBS_IN_ROOT = fileURLToPath(new URL('./obs-in-root', import.meta.url));
/** Code 207: obs-websocket's "not ready", answered for a moment after its Hello. */
const NOT_READY = 207;
const READY_TIMEOUT_MS = 10000;

const START_TIMEOUT_MS = 30000;
const POLL_INTERVAL_MS = 200;
const STOP_GRACE_MS = 3000;

function onPath(program) {
  return (process.env.PATH || '').split(delimiter).some((dir) => {
    try {
      accessSync(join(dir, program), constants.X_OK);
      return true;
    } catch {
      return false;
    }
  });
}

/**
 * Whether OBS Studio and Xvfb are installed, so OBS tests can skip themselves
 * on a machine without them.
 * @returns {boolean}
 */
export function obsInstalled() {
  // A chosen root that is missing is a failure, not a reason to skip.
  return (OBS.suite !== null || onPath('obs')) && onPath('Xvfb');
}

const ROOT = chosenRoot();
if (ROOT) {
  const bin = mkdtempSync(join(tmpdir(), `nuvra-obs${OBS.name}-bin-`));
  writeFileSync(join(bin, 'obs'), `#!/bin/sh\nexec '${OBS_IN_ROOT}' '${ROOT}' "$@"\n`);
  chmodSync(join(bin, 'obs'), 0o755);
  // Open to a companion run as a user of its own, as /usr/bin is.
  chmodSync(bin, 0o755);
  process.env.PATH = `${bin}${delimiter}${process.env.PATH || ''}`;
  process.on('exit', () => rmSync(bin, { recursive: true, force: true }));
}

/** `[General] FirstRun=true`: OBS 31 and later read it from user.ini, older ones from global.ini. */
const USER_INI = '[General]\nFirstRun=true\n';

/**
 * Writes user.ini into a settings folder that has none, so OBS 31+ skips its
 * first-run wizard as older OBS does with global.ini's FirstRun.
 * @param {string} configHome the XDG_CONFIG_HOME that holds obs-studio/
 */
export function skipFirstRunWizard(configHome) {
  const file = join(configHome, 'obs-studio', 'user.ini');
  if (existsSync(file)) return;
  mkdirSync(join(configHome, 'obs-studio'), { recursive: true });
  writeFileSync(file, USER_INI);
}

/** Keeps the last few kilobytes a process printed, for the error when it fails to start. */
function captureTail(child) {
  let tail = '';
  const keep = (chunk) => {
    tail = (tail + chunk).slice(-4000);
  };
  child.stdout?.on('data', keep);
  child.stderr?.on('data', keep);
  return () => tail;
}


/** Starts Xvfb on a display it picks itself and resolves with that display's number. */
function startXvfb() {
  const child = killOnExit(
    spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    }),
  );
  const tail = captureTail(child);
  return new Promise((resolve, reject) => {
    let digits = '';
    child.stdio[3].on('data', (chunk) => {
      digits += chunk;
      if (digits.includes('\n')) resolve({ child, display: Number.parseInt(digits, 10) });
    });
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`Xvfb ended (${code}) before it chose a display:\n${tail()}`)));
  });
}

function globalIni({ port, password, auth }) {
  return [
    '[General]',
    'FirstRun=true',
    '',
    '[OBSWebSocket]',
    'FirstLoad=false',
    'ServerEnabled=true',
    `ServerPort=${port}`,
    'AlertsEnabled=false',
    `AuthRequired=${auth}`,
    `ServerPassword=${password}`,
    '',
  ].join('\n');
}

/** Resolves once a WebSocket client on the port receives OBS's Hello. */
function helloArrives(url) {
  return new Promise((resolve) => {
    const socket = new WebSocket(url, 'obswebsocket.json');
    const done = (ok) => {
      socket.removeAllListeners();
      socket.on('error', () => {});
      socket.terminate();
      resolve(ok);
    };
    socket.once('message', () => done(true));
    socket.once('error', () => done(false));
    socket.once('close', () => done(false));
  });
}

async function waitForHello(url, obs, tail) {
  const deadline = Date.now() + START_TIMEOUT_MS;
  while (Date.now() < deadline) {
    if (obs.exitCode !== null || obs.signalCode !== null) {
      throw new Error(`OBS ended (${obs.exitCode ?? obs.signalCode}) before its WebSocket server answered:\n${tail()}`);
    }
    if (await helloArrives(url)) return;
    await new Promise((resolve) => setTimeout(resolve, POLL_INTERVAL_MS));
  }
  throw new Error(`OBS's WebSocket server did not answer at ${url} within ${START_TIMEOUT_MS} ms:\n${tail()}`);
}

/** Ends a child: SIGTERM, then SIGKILL if it is still there after a grace period. */
function end(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const force = setTimeout(() => child.kill('SIGKILL'), STOP_GRACE_MS);
    child.once('exit', () => {
      clearTimeout(force);
      resolve();
    });
    child.kill('SIGTERM');
  });
}

/**
 * Starts Xvfb on a display of its own choosing, for a program the test does
 * not start itself (such as the OBS the companion launches).
 * @returns {Promise<{display: string, stop: () => Promise<void>}>} `display` as DISPLAY takes it, ":N"
 */
export async function startDisplay() {
  const { child, display } = await startXvfb();
  return { display: `:${display}`, stop: () => end(child) };
}

/** Resolves after `ms` unless the child ends first, which rejects. */
function staysUp(child, ms, tail) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      child.off('exit', ended);
      resolve();
    }, ms);
    const ended = (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`OBS ended (${code ?? signal}) right after its start:\n${tail()}`));
    };
    child.once('exit', ended);
  });
}

/**
 * Resolves once OBS answers a request instead of 207 "not ready", which
 * newer obs-websocket answers for a moment after its Hello; tests of
 * something else should not depend on how long that moment is.
 */
async function waitForReady(url, password) {
  const client = new ObsClient({ WebSocket });
  await client.connect(url, password);
  try {
    for (const deadline = Date.now() + READY_TIMEOUT_MS; ; ) {
      try {
        await client.call('GetSceneList');
        return;
      } catch (error) {
        if (error?.code !== NOT_READY || Date.now() > deadline) throw error;
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    }
  } finally {
    client.disconnect();
  }
}

/**
 * Starts OBS Studio headless with its WebSocket server switched on.
 * @param {{password?: string, port?: number, auth?: boolean, configDir?: string,
 *   waitForServer?: boolean, waitForReady?: boolean, env?: Record<string, string>, root?: string | null}} [options]
 *   `password` defaults to a random one, `port` to a free one; `auth` false
 *   turns the server's password check off. `configDir` is an existing folder
 *   to use as XDG_CONFIG_HOME as it is: nothing is removed from it, the only
 *   file written is a user.ini where it has none (so OBS 31+ skips its
 *   first-run wizard), and `password`, `port` and `auth` then only describe
 *   what it holds. `waitForServer` false resolves once OBS has stayed up for
 *   a moment, for settings whose server is off. `waitForReady` false resolves
 *   at the Hello, before OBS may have stopped answering 207 "not ready".
 *   `env` adds environment variables. `root` runs OBS from that Debian root
 *   (null: the host's), instead of the one NUVRA_OBS chose.
 * @returns {Promise<{port: number, password: string, url: string, configDir: string, pid: number, stop: () => Promise<void>}>}
 */
export async function startObs({
  password = randomBytes(12).toString('base64url'),
  port,
  auth = true,
  configDir: givenConfigDir,
  waitForServer = true,
  waitForReady: ready = true,
  env = {},
  root = ROOT,
} = {}) {
  port ??= await freePort();
  const configDir = givenConfigDir ?? mkdtempSync(join(tmpdir(), 'nuvra-obs-'));
  if (!givenConfigDir) {
    mkdirSync(join(configDir, 'obs-studio'), { recursive: true });
    writeFileSync(join(configDir, 'obs-studio', 'global.ini'), globalIni({ port, password, auth }));
  }
  skipFirstRunWizard(configDir);

  let xvfb;
  let obs;
  const stop = async () => {
    if (obs) await end(obs);
    if (xvfb) await end(xvfb);
    if (!givenConfigDir) rmSync(configDir, { recursive: true, force: true });
  };

  try {
    const started = await startXvfb();
    xvfb = started.child;
    const args = ['--multi', '--disable-shutdown-check'];
    obs = killOnExit(
      spawn(root ? OBS_IN_ROOT : 'obs', root ? [root, ...args] : args, {
        cwd: configDir,
        env: {
          ...process.env,
          DISPLAY: `:${started.display}`,
          XDG_CONFIG_HOME: configDir,
          LIBGL_ALWAYS_SOFTWARE: '1',
          ...env,
        },
        stdio: ['ignore', 'pipe', 'pipe'],
      }),
    );
    const url = `ws://127.0.0.1:${port}`;
    const tail = captureTail(obs);
    if (waitForServer) {
      await waitForHello(url, obs, tail);
      if (ready) await waitForReady(url, auth ? password : undefined);
    } else {
      await staysUp(obs, 2000, tail);
    }
    return { port, password, url, configDir, pid: obs.pid, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}
