// The companion as a user starts it: options, version line, banner, log
// file, a second copy on a port that is already taken, by another copy or
// by another program, and a restart right after Quit.

import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer as createHttpServer } from 'node:http';
import { connect, createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, test } from 'node:test';

import { companionBinary, startCompanion } from '../support/companion.js';
import { freePort } from '../support/network.js';

const LOG_LINE = /^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2} \S/;

const homes = [];
after(() => homes.forEach((home) => rmSync(home, { recursive: true, force: true })));

/** A throw-away HOME with XDG_CONFIG_HOME inside it. */
function tempHome() {
  const home = mkdtempSync(join(tmpdir(), 'nuvra-startup-'));
  homes.push(home);
  return { home, configHome: join(home, '.config'), logPath: join(home, '.config', 'NuvraLive', 'nuvra-live.log') };
}

/** A stand-in xdg-open in `home`/bin that records each address it is asked to open. */
function standInOpener(home) {
  const bin = join(home, 'bin');
  mkdirSync(bin);
  const opened = join(home, 'opened.txt');
  writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$*" >> '${opened}'\n`, { mode: 0o755 });
  return { bin, opened };
}

function runToEnd(args, { configHome, home }) {
  return spawnSync(companionBinary(), args, {
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: configHome },
    encoding: 'utf8',
    timeout: 10000,
  });
}

describe('options', () => {
  test('an unknown option or a bad value prints the error and the usage and ends with status 2', () => {
    const cases = [
      [['-verbose'], 'flag provided but not defined: -verbose'],
      [['--port', 'eighty'], 'invalid value "eighty" for flag -port: parse error'],
      [['--obs-port', '0'], 'invalid value "0" for flag -obs-port: value out of range'],
      [['-no-obs=maybe'], 'invalid boolean value "maybe" for -no-obs: parse error'],
      [['-web'], 'flag needs an argument: -web'],
      // Nothing may end the options unnoticed and start a companion the user did not ask for.
      [['9000'], 'unexpected argument: 9000'],
      [['--port', '9000', '-no-obs', 'false'], 'unexpected argument: false'],
      [['/?'], 'unexpected argument: /?'],
      [['/help'], 'unexpected argument: /help'],
    ];
    for (const [args, message] of cases) {
      const dirs = tempHome();
      const run = runToEnd(args, dirs);
      assert.equal(run.status, 2, args.join(' '));
      assert.equal(run.stdout, '');
      assert.ok(run.stderr.startsWith(`${message}\nUsage of nuvra-live:\n`), run.stderr);
      assert.match(run.stderr, /-port int\n\s+port for the control panel \(default 8088\)\n/);
      assert.equal(existsSync(dirs.logPath), false, 'no log for a refused command line');
    }
  });

  test('-h and -help print the usage and end with status 0', () => {
    for (const flag of ['-h', '--help']) {
      const run = runToEnd([flag], tempHome());
      assert.equal(run.status, 0);
      assert.equal(run.stdout, '');
      assert.match(run.stderr, /^Usage of nuvra-live:\n/);
      for (const name of ['no-browser', 'no-obs', 'obs-port', 'port', 'version', 'web']) {
        assert.match(run.stderr, new RegExp(`^  -${name}\\b`, 'm'));
      }
    }
  });

  test('-version prints only the version line and leaves an earlier log alone', async () => {
    const dirs = tempHome();
    mkdirSync(join(dirs.configHome, 'NuvraLive'), { recursive: true });
    writeFileSync(dirs.logPath, 'earlier run\n');
    const port = await freePort();
    const run = runToEnd(['--port', String(port), '-version', '--no-obs'], dirs);
    assert.equal(run.status, 0);
    assert.equal(run.stdout, 'Nuvra Live 1.0.0\n');
    assert.equal(run.stderr, '');
    assert.equal(readFileSync(dirs.logPath, 'utf8'), 'earlier run\n');
  });
});

describe('start-up checks', () => {
  // Each would otherwise run on: a short timeout ends the old behaviour.
  const startOnce = (args, env) =>
    spawnSync(companionBinary(), ['--no-browser', '--no-obs', '--port', '0', ...args], {
      env: { ...process.env, ...env },
      encoding: 'utf8',
      timeout: 4000,
    });

  test('a home folder that does not exist is refused, status 1, and nothing is created', () => {
    const { home } = tempHome();
    const missing = join(home, 'nonexistent');
    const env = { ...process.env, HOME: missing };
    delete env.XDG_CONFIG_HOME;
    const run = spawnSync(companionBinary(), ['--no-browser', '--no-obs', '--port', '0'], { env, encoding: 'utf8', timeout: 4000 });
    assert.equal(run.status, 1, run.stderr);
    assert.equal(run.stdout, '');
    assert.equal(run.stderr, `Your home folder ${missing} does not exist: set HOME to a folder that does.\n`);
    assert.equal(existsSync(missing), false, 'the made-up home was not created');
  });

  test('a --web folder that does not exist is refused at start-up, status 1, before any log', () => {
    const dirs = tempHome();
    const missing = join(dirs.home, 'nonexistent-dir');
    for (const args of [['--web', missing], [`--web=${missing}`]]) {
      const run = startOnce(args, { HOME: dirs.home, XDG_CONFIG_HOME: dirs.configHome });
      assert.equal(run.status, 1, run.stderr);
      assert.equal(run.stderr, `--web ${missing}: there is no such folder.\n`);
      assert.equal(run.stdout, '', 'no banner');
    }
    writeFileSync(join(dirs.home, 'a-file'), '');
    assert.equal(startOnce(['--web', join(dirs.home, 'a-file')], { HOME: dirs.home, XDG_CONFIG_HOME: dirs.configHome }).status, 1);
    assert.equal(existsSync(dirs.logPath), false);
  });
});

describe('a running companion', () => {
  test('prints the banner and writes its log, emptied at start, in the config folder', async () => {
    const companion = await startCompanion();
    try {
      const lines = companion.stdout().split('\n');
      assert.equal(lines[0], 'Nuvra Live 1.0.0 is running.');
      assert.equal(lines[1], `  Control panel: http://127.0.0.1:${companion.port}/panel/`);
      const rest = lines.slice(2, -1);
      assert.equal(rest.at(-1), "  Keep this running while you work. Use Quit in the panel's Settings to stop.");
      for (const line of rest.slice(0, -1)) {
        assert.match(line, new RegExp(`^  On your Wi-Fi:  http://(10|172|192)\\.[\\d.]+:${companion.port}/panel/$`));
      }
      assert.equal(lines.at(-1), '', 'the banner ends with a line feed');

      const log = readFileSync(companion.logPath, 'utf8');
      const first = log.split('\n')[0];
      assert.match(first, LOG_LINE);
      assert.match(first, / Nuvra Live 1\.0\.0 on linux\/(amd64|arm64|386|arm)$/);
      for (const line of log.trimEnd().split('\n')) assert.match(line, LOG_LINE);
      // Every log line goes to standard error too.
      assert.ok(companion.stderr().includes(first), companion.stderr());
    } finally {
      await companion.stop();
    }
  });

  test('the log file replaces the previous run', async () => {
    const port = await freePort();
    const dirs = tempHome();
    mkdirSync(join(dirs.configHome, 'NuvraLive'), { recursive: true });
    writeFileSync(dirs.logPath, 'line from the previous run\n'.repeat(100));
    const companion = await startCompanion({
      args: ['--port', String(port)],
      env: { HOME: dirs.home, XDG_CONFIG_HOME: dirs.configHome },
    });
    try {
      const log = readFileSync(dirs.logPath, 'utf8');
      assert.doesNotMatch(log, /previous run/);
      assert.match(log, /Nuvra Live 1\.0\.0 on linux\//);
    } finally {
      await companion.stop();
    }
  });

  test('a second copy on the same port logs the busy port and ends at once with status 0', async () => {
    const port = await freePort();
    const first = await startCompanion({ args: ['--port', String(port)] });
    try {
      const dirs = tempHome();
      const started = Date.now();
      const second = spawn(companionBinary(), ['--port', String(port), '--no-obs', '--no-browser'], {
        env: { ...process.env, HOME: dirs.home, XDG_CONFIG_HOME: dirs.configHome },
        stdio: ['ignore', 'pipe', 'pipe'],
      });
      let stdout = '';
      let stderr = '';
      second.stdout.on('data', (chunk) => (stdout += chunk));
      second.stderr.on('data', (chunk) => (stderr += chunk));
      const code = await new Promise((resolve) => second.on('exit', resolve));
      assert.equal(code, 0);
      assert.ok(Date.now() - started < 3000, 'ends at once');
      assert.equal(stdout, '', 'no banner');
      const busy = new RegExp(
        `^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} port ${port} busy, assuming Nuvra Live is already running: .+$`,
        'm',
      );
      assert.match(stderr, busy);
      assert.match(readFileSync(dirs.logPath, 'utf8'), busy);
      // With --no-browser nothing is opened, so nothing else is logged.
      assert.equal(stderr.trimEnd().split('\n').length, 2, stderr);

      // The first copy still serves.
      const res = await fetch(`${first.baseUrl}/panel/`);
      assert.equal(res.status, 200);
    } finally {
      await first.stop();
    }
  });

  test('without --no-browser a second copy opens the first one\'s panel through the opener', async () => {
    // A stand-in xdg-open records what it was asked to open.
    const dirs = tempHome();
    const { bin, opened } = standInOpener(dirs.home);
    const port = await freePort();
    const first = await startCompanion({ args: ['--port', String(port)] });
    try {
      const run = spawnSync(companionBinary(), ['--port', String(port), '--no-obs'], {
        env: { ...process.env, HOME: dirs.home, XDG_CONFIG_HOME: dirs.configHome, PATH: `${bin}:${process.env.PATH}` },
        encoding: 'utf8',
        timeout: 10000,
      });
      assert.equal(run.status, 0);
      await waitFor(() => existsSync(opened));
      assert.equal(readFileSync(opened, 'utf8'), `http://127.0.0.1:${port}/panel/\n`);
    } finally {
      await first.stop();
    }
  });

  test('a port held by another program is named as such: a non-zero status and no browser', async () => {
    const others = [
      ['an HTTP server with JSON of its own', () =>
        createHttpServer((req, res) => {
          res.setHeader('Content-Type', 'application/json');
          res.end(JSON.stringify({ status: 'ok', version: '2.1.0', platform: 'linux' }));
        })],
      ['a web page', () => createHttpServer((req, res) => res.end('<title>Nuvra Live</title>'))],
      // These read what comes, to see the companion hang up.
      ['a server that answers no HTTP', () => createServer((socket) => socket.resume().end('SSH-2.0-OpenSSH_9.2\r\n'))],
      ['a server that never answers', () => createServer((socket) => socket.resume())],
    ];
    await Promise.all(others.map(async ([what, makeServer]) => {
      const server = makeServer();
      const port = await freePort();
      await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
      const dirs = tempHome();
      const { bin, opened } = standInOpener(dirs.home);
      try {
        const child = spawn(companionBinary(), ['--port', String(port), '--no-obs'], {
          env: { ...process.env, HOME: dirs.home, XDG_CONFIG_HOME: dirs.configHome, PATH: `${bin}:${process.env.PATH}` },
          stdio: ['ignore', 'pipe', 'pipe'],
        });
        let stdout = '';
        let stderr = '';
        child.stdout.on('data', (chunk) => (stdout += chunk));
        child.stderr.on('data', (chunk) => (stderr += chunk));
        // 'close', not 'exit': only then has all of its output been read.
        const code = await new Promise((resolve) => child.on('close', resolve));
        assert.notEqual(code, 0, what);
        assert.equal(stdout, '', `${what}: no banner`);
        const taken = new RegExp(
          `^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} Port ${port} is used by another program\\. ` +
            'Start Nuvra Live with --port and another number\\.$',
          'm',
        );
        assert.match(stderr, taken, what);
        assert.doesNotMatch(stderr, /already running/, what);
        assert.equal(existsSync(opened), false, `${what}: no browser opened at the other program`);
      } finally {
        server.closeAllConnections?.();
        await new Promise((resolve) => server.close(resolve));
      }
    }));
  });

  test('starts again at once on the port it had, while a connection of the last run waits out TIME_WAIT', async () => {
    const port = await freePort();
    const first = await startCompanion({ args: ['--port', String(port)] });
    // A kept-alive connection that is open when the companion ends: the
    // companion's side closes first and so keeps the port in TIME_WAIT.
    const socket = connect(port, '127.0.0.1');
    await new Promise((resolve) => socket.once('connect', resolve));
    socket.write(`GET /api/info HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n\r\n`);
    await new Promise((resolve) => socket.once('data', resolve));
    const closed = new Promise((resolve) => socket.once('close', resolve));
    socket.on('end', () => socket.end());
    const quit = await fetch(`${first.baseUrl}/api/action/quit`, { method: 'POST' });
    assert.equal(quit.status, 200);
    assert.equal((await first.exited).code, 0);
    await closed;
    const waiting = execFileSync('ss', ['-Htan', 'state', 'time-wait', `( sport = :${port} )`], { encoding: 'utf8' });
    assert.notEqual(waiting.trim(), '', 'the last run left a connection in TIME_WAIT');

    const second = await startCompanion({ args: ['--port', String(port)] });
    try {
      assert.equal(second.port, port);
      assert.equal((await fetch(`${second.baseUrl}/panel/`)).status, 200);
    } finally {
      await second.stop();
      await first.stop();
    }
  });

  test('opens the panel 700 ms after the banner, and logs the address when the opener fails or does not start', async () => {
    const dirs = tempHome();
    const { bin, opened } = standInOpener(dirs.home);
    const port = await freePort();
    const env = { HOME: dirs.home, XDG_CONFIG_HOME: dirs.configHome, PATH: `${bin}:${process.env.PATH}` };
    const child = spawn(companionBinary(), ['--port', String(port), '--no-obs'], {
      env: { ...process.env, ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    try {
      let bannerAt = 0;
      child.stdout.on('data', (chunk) => {
        if (!bannerAt && chunk.toString().includes('Control panel:')) bannerAt = Date.now();
      });
      await waitFor(() => existsSync(opened), 5000);
      const openedAt = Date.now();
      assert.ok(bannerAt > 0);
      assert.ok(openedAt - bannerAt >= 650, `opened ${openedAt - bannerAt} ms after the banner`);
      assert.equal(readFileSync(opened, 'utf8'), `http://127.0.0.1:${port}/panel/\n`);
    } finally {
      child.kill('SIGTERM');
      await new Promise((resolve) => child.on('exit', resolve));
    }

    // An opener that fails, as xdg-open does on a machine without a browser:
    // its words go to the log file only, and one line of ours says what to do.
    const failing = tempHome();
    const failingBin = join(failing.home, 'bin');
    mkdirSync(failingBin);
    writeFileSync(join(failingBin, 'xdg-open'), '#!/bin/sh\nfor i in 1 2 3 4 5 6 7; do echo "xdg-open: no method available $i" >&2; done\nexit 3\n', { mode: 0o755 });
    const port3 = await freePort();
    const child3 = spawn(companionBinary(), ['--port', String(port3), '--no-obs'], {
      env: { ...process.env, HOME: failing.home, XDG_CONFIG_HOME: failing.configHome, PATH: `${failingBin}:${process.env.PATH}` },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let terminal = '';
    child3.stderr.setEncoding('utf8').on('data', (chunk) => (terminal += chunk));
    try {
      const ours = `open the panel yourself at http://127.0.0.1:${port3}/panel/ (xdg-open exited with status 3)`;
      await waitFor(() => terminal.includes(ours), 5000);
      const log = readFileSync(failing.logPath, 'utf8');
      assert.equal(log.match(/ xdg-open: xdg-open: no method available \d\n/g)?.length, 7, log);
      assert.ok(log.includes(ours), log);
      assert.doesNotMatch(terminal, /no method available/);
    } finally {
      child3.kill('SIGTERM');
      await new Promise((resolve) => child3.on('exit', resolve));
    }

    // With no opener on the search path the address is in the log.
    const lonely = tempHome();
    const port2 = await freePort();
    const child2 = spawn(companionBinary(), ['--port', String(port2), '--no-obs'], {
      env: { ...process.env, HOME: lonely.home, XDG_CONFIG_HOME: lonely.configHome, PATH: join(lonely.home, 'empty') },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    try {
      const address = `http://127.0.0.1:${port2}/panel/`;
      await waitFor(() => existsSync(lonely.logPath) && readFileSync(lonely.logPath, 'utf8').includes('open the panel'), 5000);
      assert.match(
        readFileSync(lonely.logPath, 'utf8'),
        new RegExp(`open the panel yourself at ${address.replace(/[.]/g, '\\.')} \\(.+\\)\n`),
      );
    } finally {
      child2.kill('SIGTERM');
      await new Promise((resolve) => child2.on('exit', resolve));
    }
  });
});

async function waitFor(condition, timeoutMs = 5000) {
  const deadline = Date.now() + timeoutMs;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error('timed out waiting');
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}
