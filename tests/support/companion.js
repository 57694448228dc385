// Starts the built companion for tests: a free loopback port chosen by the
// system, its own throw-away HOME and XDG_CONFIG_HOME, no browser, and by
// default no OBS start. Resolves once the companion answers HTTP.
//
//   const companion = await startCompanion({ args: ['--web', 'web'] });
//   try {
//     const res = await fetch(`${companion.baseUrl}/api/info`);
//   } finally {
//     await companion.stop();
//   }

import { spawn } from 'node:child_process';
import { chownSync, existsSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { killOnExit } from './exit-cleanup.js';

const REPO_ROOT = resolve(fileURLToPath(new URL('../..', import.meta.url)));
const START_TIMEOUT_MS = 10000;
const STOP_GRACE_MS = 3000;
const PANEL_LINE = /Control panel: http:\/\/127\.0\.0\.1:(\d+)\/panel\//;


/**
 * Where the companion binary is: $NUVRA_BIN, or build/nuvra-live in the repository.
 * @returns {string}
 */
export function companionBinary() {
  // Absolute, so that a test may start the companion in another folder.
  return resolve(process.env.NUVRA_BIN || join(REPO_ROOT, 'build', 'nuvra-live'));
}

/**
 * A user of nobody's on this machine, to run the companion as someone other
 * than the OBS instances around it (which all count as another user's then);
 * null unless the tests run as root, who alone may start one.
 * @returns {{uid: number, gid: number}|null}
 */
export function throwAwayUser() {
  if (process.getuid?.() !== 0) return null;
  const id = 1900000000 + process.pid;
  return { uid: id, gid: id };
}

/** Hands a folder and everything in it to the user. */
function giveTo(folder, { uid, gid }) {
  chownSync(folder, uid, gid);
  for (const entry of readdirSync(folder, { recursive: true })) chownSync(join(folder, entry), uid, gid);
}

/**
 * Starts `nuvra-live --no-browser --port 0 [--no-obs] ...args`.
 * @param {object} [options]
 * @param {string[]} [options.args] further options; a `--port` here wins over the free port
 * @param {boolean} [options.noObs=true] pass --no-obs, so the test never starts OBS itself
 * @param {Record<string, string>} [options.env] extra environment variables
 * @param {string} [options.cwd] working folder (the repository root unless given)
 * @param {string} [options.binary] the program to start, companionBinary() unless given
 * @param {string} [options.home] an existing folder to use as HOME, kept at stop;
 *   XDG_CONFIG_HOME is its ".config" unless `env` names another
 * @param {{uid: number, gid: number}} [options.user] run as this user (see
 *   `throwAwayUser`); HOME is handed to it
 * @param {number} [options.descriptorLimit] its open-file limit, soft and hard
 * @returns {Promise<{baseUrl: string, port: number, process: import('node:child_process').ChildProcess,
 *   home: string, configHome: string, logPath: string, stdout: () => string, stderr: () => string,
 *   exited: Promise<{code: number|null, signal: string|null}>, stop: () => Promise<void>}>}
 */
export async function startCompanion({
  args = [],
  noObs = true,
  env = {},
  cwd = REPO_ROOT,
  home: givenHome,
  user,
  descriptorLimit,
  binary = companionBinary(),
} = {}) {
  if (!existsSync(binary)) throw new Error(`${binary} is missing: build the companion first`);
  const home = givenHome ?? mkdtempSync(join(tmpdir(), 'nuvra-companion-'));
  const configHome = env.XDG_CONFIG_HOME ?? join(home, '.config');
  if (user) giveTo(home, user);
  const flags = ['--no-browser', '--port', '0', ...(noObs ? ['--no-obs'] : []), ...args];
  // The shell sets the limit and becomes the companion, so the pid is the companion's.
  const [command, commandArgs] = descriptorLimit
    ? ['bash', ['-c', `ulimit -n ${descriptorLimit} || exit 3; exec "$0" "$@"`, binary, ...flags]]
    : [binary, flags];
  const child = spawn(command, commandArgs, {
    cwd,
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: configHome, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
    ...user,
  });
  killOnExit(child);
  let stdout = '';
  let stderr = '';
  child.stdout.setEncoding('utf8').on('data', (chunk) => (stdout += chunk));
  child.stderr.setEncoding('utf8').on('data', (chunk) => (stderr += chunk));
  const exited = new Promise((resolveExit) => {
    child.on('exit', (code, signal) => {
      resolveExit({ code, signal });
    });
  });

  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), STOP_GRACE_MS);
      await exited;
      clearTimeout(timer);
    }
    if (!givenHome) rmSync(home, { recursive: true, force: true });
  };

  try {
    const port = await waitForPort(child, () => stdout, () => stderr, exited);
    const baseUrl = `http://127.0.0.1:${port}`;
    await waitForAnswer(baseUrl);
    return {
      baseUrl,
      port,
      process: child,
      home,
      configHome,
      logPath: join(configHome, 'NuvraLive', 'nuvra-live.log'),
      stdout: () => stdout,
      stderr: () => stderr,
      exited,
      stop,
    };
  } catch (error) {
    await stop();
    throw error;
  }
}

function waitForPort(child, stdout, stderr, exited) {
  return new Promise((resolvePort, reject) => {
    const timer = setTimeout(() => {
      reject(new Error(`companion printed no panel address within ${START_TIMEOUT_MS} ms:\n${stderr()}`));
    }, START_TIMEOUT_MS);
    const check = () => {
      const match = PANEL_LINE.exec(stdout());
      if (!match) return;
      clearTimeout(timer);
      child.stdout.off('data', check);
      resolvePort(Number(match[1]));
    };
    child.stdout.on('data', check);
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      reject(new Error(`companion ended (status ${code}, signal ${signal}) before serving:\n${stderr()}`));
    });
    check();
  });
}

async function waitForAnswer(baseUrl) {
  const deadline = Date.now() + START_TIMEOUT_MS;
  for (;;) {
    try {
      const response = await fetch(`${baseUrl}/api/info`);
      await response.arrayBuffer();
      return;
    } catch (error) {
      if (Date.now() > deadline) throw new Error(`companion at ${baseUrl} does not answer: ${error.message}`);
      await new Promise((r) => setTimeout(r, 50));
    }
  }
}
