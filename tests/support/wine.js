// Runs the Windows build of the companion under Wine for tests: a private
// Wine prefix made for the test, and Windows programs started with Windows
// environment variables of the test's choosing.
//
//   const wine = await makeWinePrefix();
//   try {
//     const companion = await startWindowsCompanion(wine, { vars: { APPDATA: winPath(dir) } });
//   } finally {
//     await wine.remove();
//   }
//
// Wine sets APPDATA, ProgramFiles and the like from its registry whatever
// the Linux environment holds, so variables are set by a batch file inside
// Wine, whose children inherit them.

import { execFile, spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { killOnExit } from './exit-cleanup.js';

const REPO_ROOT = resolve(fileURLToPath(new URL('../..', import.meta.url)));
const WINE = '/usr/lib/wine/wine64';
const WINESERVER = '/usr/lib/wine/wineserver64';
const START_TIMEOUT_MS = 30000;
const PANEL_LINE = /Control panel: http:\/\/127\.0\.0\.1:(\d+)\/panel\//;

/** Where the Windows build is: $NUVRA_WINDOWS_BUILD, or build-windows in the repository. */
export function windowsBuild() {
  return resolve(process.env.NUVRA_WINDOWS_BUILD || join(REPO_ROOT, 'build-windows'));
}

/** Why Windows tests cannot run here, or false when they can. */
export function windowsSkipReason() {
  if (!existsSync(WINE)) return 'wine64 is not installed';
  if (!existsSync(join(windowsBuild(), 'nuvra-live.exe'))) return 'the Windows build is missing (scripts/build-windows)';
  return false;
}

/** A Linux path as Wine's Z: drive shows it. */
export function winPath(path) {
  return `Z:${resolve(path).replaceAll('/', '\\')}`;
}

/**
 * Makes a Wine prefix in a fresh temporary folder. `env` is the Linux
 * environment for Wine in it; `remove()` ends its Wine processes and deletes it.
 * @param {{display?: string}} [options] the X display for its windows, none by default
 * @returns {Promise<{prefix: string, env: Record<string, string>, run: (args: string[]) => Promise<{stdout: string}>, remove: () => Promise<void>}>}
 */
export async function makeWinePrefix({ display = '' } = {}) {
  const prefix = mkdtempSync(join(tmpdir(), 'nuvra-wine-'));
  const env = {
    ...process.env,
    WINEPREFIX: prefix,
    WINEDEBUG: '-all',
    // No Mono or Gecko installer prompts, and no window for them.
    WINEDLLOVERRIDES: 'mscoree,mshtml=',
    // Windows show only on an X display given for them, such as a test's Xvfb.
    DISPLAY: display,
  };
  const run = (args) => promisify(execFile)(WINE, args, { env, encoding: 'latin1', timeout: 120000 });
  await run(['wineboot', '-i']);
  const remove = async () => {
    // Ends every Wine process of this prefix, and of no other.
    spawnSync(WINESERVER, ['-k'], { env });
    spawnSync(WINESERVER, ['-w'], { env, timeout: 10000 });
    rmSync(prefix, { recursive: true, force: true });
  };
  return { prefix, env, run, remove };
}

/**
 * Starts a Windows program under Wine, through a batch file run by cmd, so
 * that `vars` become its Windows environment (an empty value unsets the
 * variable). Exits with the program's status.
 * @param {{prefix: string, env: Record<string, string>}} wine
 * @param {string} program the program's Linux path, or a Windows path such as
 *   C:\users\…, as a Start-menu entry starts an installed program
 * @param {string[]} args its arguments, none holding a double quote
 * @param {Record<string, string>} [vars]
 */
export function startUnderWine(wine, program, args, vars = {}) {
  const batch = join(wine.prefix, `start-${++batches}.cmd`);
  const lines = [
    '@echo off',
    ...Object.entries(vars).map(([name, value]) => `set "${name}=${value}"`),
    `"${/^[A-Za-z]:\\/.test(program) ? program : winPath(program)}" ${args.map((arg) => `"${arg}"`).join(' ')}`,
    'exit /b %ERRORLEVEL%',
  ];
  writeFileSync(batch, lines.join('\r\n') + '\r\n');
  return killOnExit(spawn(WINE, ['cmd', '/c', winPath(batch)], { env: wine.env, stdio: ['ignore', 'pipe', 'pipe'] }));
}
let batches = 0;

/**
 * Starts nuvra-live.exe --no-browser --port 0 [...args] under Wine and resolves
 * once its banner names the port it took.
 * @returns {Promise<{baseUrl: string, port: number, stdout: () => string, stderr: () => string, exited: Promise<number|null>}>}
 */
export async function startWindowsCompanion(wine, { args = [], vars = {}, program } = {}) {
  const child = startUnderWine(wine, program ?? join(windowsBuild(), 'nuvra-live.exe'), ['--no-browser', '--port', '0', ...args], vars);
  let stdout = '';
  let stderr = '';
  child.stdout.setEncoding('utf8').on('data', (chunk) => (stdout += chunk));
  child.stderr.setEncoding('utf8').on('data', (chunk) => (stderr += chunk));
  const exited = new Promise((resolveExit) => child.on('exit', (code) => resolveExit(code)));
  const port = await new Promise((resolvePort, reject) => {
    const timer = setTimeout(() => reject(new Error(`no banner within ${START_TIMEOUT_MS} ms:\n${stdout}\n${stderr}`)), START_TIMEOUT_MS);
    const check = () => {
      const match = PANEL_LINE.exec(stdout);
      if (!match) return;
      clearTimeout(timer);
      resolvePort(Number(match[1]));
    };
    child.stdout.on('data', check);
    exited.then((code) => {
      clearTimeout(timer);
      reject(new Error(`nuvra-live.exe ended (${code}) before serving:\n${stdout}\n${stderr}`));
    });
  });
  return { baseUrl: `http://127.0.0.1:${port}`, port, stdout: () => stdout, stderr: () => stderr, exited };
}

/**
 * Polls `check` until it is true, failing the test after `ms`: a Windows
 * program under Wine takes its time to start, write or end.
 * @param {() => boolean | Promise<boolean>} check
 * @param {string} what what is waited for, as the failure says it
 */
export async function until(check, what, ms = 15000) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    if (await check()) return;
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  throw new Error(`${what} within ${ms} ms`);
}
