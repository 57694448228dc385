// The Windows build's command line and port, under Wine: Windows' own way of
// asking for help, arguments that are no options, a port another program
// holds, and a restart on the same port right after Quit.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { freePort } from '../support/network.js';
import { makeWinePrefix, startUnderWine, startWindowsCompanion, windowsBuild, windowsSkipReason, winPath } from '../support/wine.js';

const skip = windowsSkipReason();

/** Runs nuvra-live.exe to its end; resolves with its status and output. */
async function runToEnd(wine, args, vars) {
  const child = startUnderWine(wine, join(windowsBuild(), 'nuvra-live.exe'), args, vars);
  let stdout = '';
  let stderr = '';
  child.stdout.setEncoding('utf8').on('data', (chunk) => (stdout += chunk));
  child.stderr.setEncoding('utf8').on('data', (chunk) => (stderr += chunk));
  const status = await new Promise((resolve) => child.on('close', resolve));
  // cmd's console writes line ends as CR LF.
  return { status, stdout: stdout.replaceAll('\r\n', '\n'), stderr: stderr.replaceAll('\r\n', '\n') };
}

describe('the Windows companion\'s command line and port', { skip }, () => {
  let wine;
  let dir;
  let vars;

  before(async () => {
    wine = await makeWinePrefix();
    dir = mkdtempSync(join(tmpdir(), 'nuvra-windows-start-'));
    mkdirSync(join(dir, 'AppData'));
    vars = { APPDATA: winPath(join(dir, 'AppData')) };
  });

  after(async () => {
    await wine?.remove();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('/?, /h and /help print the usage; an argument that is no option is refused with status 2', async () => {
    for (const flag of ['/?', '/h', '/help']) {
      const run = await runToEnd(wine, [flag], vars);
      assert.equal(run.status, 0, flag);
      assert.equal(run.stdout, '', flag);
      assert.match(run.stderr, /^Usage of nuvra-live:\n/, flag);
      assert.match(run.stderr, /^ {2}-port int\n/m, flag);
    }
    const stray = await runToEnd(wine, ['--no-obs', 'extra'], vars);
    assert.equal(stray.status, 2);
    assert.equal(stray.stdout, '');
    assert.match(stray.stderr, /^unexpected argument: extra\nUsage of nuvra-live:\n/);
  });

  test('a port another program holds is named as such, with a non-zero status', async () => {
    const other = createServer((req, res) => res.end('{"status":"ok"}'));
    const port = await freePort();
    await new Promise((resolve) => other.listen(port, '127.0.0.1', resolve));
    try {
      const run = await runToEnd(wine, ['--no-obs', '--no-browser', '--port', String(port)], vars);
      assert.notEqual(run.status, 0, run.stderr);
      assert.equal(run.stdout, '');
      assert.match(
        run.stderr,
        new RegExp(`^\\S+ \\S+ Port ${port} is used by another program\\. Start Nuvra Live with --port and another number\\.$`, 'm'),
      );
    } finally {
      other.closeAllConnections();
      await new Promise((resolve) => other.close(resolve));
    }
  });

  test('starts again on its port right after Quit, while a connection of the last run waits out TIME_WAIT', async () => {
    const port = await freePort();
    const first = await startWindowsCompanion(wine, { args: ['--no-obs', '--port', String(port)], vars });
    const socket = connect(port, '127.0.0.1');
    await new Promise((resolve) => socket.once('connect', resolve));
    socket.write(`GET /api/info HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n\r\n`);
    await new Promise((resolve) => socket.once('data', resolve));
    const closed = new Promise((resolve) => socket.once('close', resolve));
    socket.on('end', () => socket.end());
    const quit = await fetch(`${first.baseUrl}/api/action/quit`, { method: 'POST' });
    assert.equal(quit.status, 200);
    assert.equal(await first.exited, 0);
    await closed;
    const waiting = execFileSync('ss', ['-Htan', 'state', 'time-wait', `( sport = :${port} )`], { encoding: 'utf8' });
    assert.notEqual(waiting.trim(), '', 'the last run left a connection in TIME_WAIT');

    const second = await startWindowsCompanion(wine, { args: ['--no-obs', '--port', String(port)], vars });
    assert.equal(second.port, port);
    assert.equal((await fetch(`${second.baseUrl}/panel/`)).status, 200);

    // While it runs, a third copy finds it there and leaves it the port.
    const third = await runToEnd(wine, ['--no-obs', '--no-browser', '--port', String(port)], vars);
    assert.equal(third.status, 0, third.stderr);
    assert.match(third.stderr, new RegExp(`port ${port} busy, assuming Nuvra Live is already running: `));
    assert.equal((await fetch(`${second.baseUrl}/panel/`)).status, 200);
    await fetch(`${second.baseUrl}/api/action/quit`, { method: 'POST' });
    assert.equal(await second.exited, 0);
  });
});
