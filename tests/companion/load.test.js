// Clients that misbehave or simply stay: oversized headers, headers sent a
// byte at a time, clients that never read, and thousands of open
// connections. None of them may hold up anyone else.

import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { connect } from 'node:net';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { startCompanion } from '../support/companion.js';
import { askPanel, parseAnswer, rawRequest } from './raw-http.js';

let companion;
before(async () => {
  companion = await startCompanion();
});
after(async () => {
  await companion?.stop();
});

function residentKiB(pid) {
  return Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
}

function openSocket() {
  return new Promise((resolve, reject) => {
    const socket = connect({ host: '127.0.0.1', port: companion.port });
    socket.once('connect', () => resolve(socket));
    socket.once('error', reject);
  });
}

/** Milliseconds for a fresh client to get the panel page. */
async function timedFetch(path = '/panel/') {
  const started = Date.now();
  const res = await fetch(`${companion.baseUrl}${path}`, { headers: { connection: 'close' } });
  assert.equal(res.status, 200);
  await res.arrayBuffer();
  return Date.now() - started;
}

function closed(socket) {
  return new Promise((resolve) => {
    if (socket.destroyed) resolve();
    socket.once('close', resolve);
  });
}

describe('oversized headers', () => {
  test('are refused with 431', async () => {
    const big = `GET /panel/ HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: ${'a'.repeat(100 * 1024)}\r\n\r\n`;
    const res = await rawRequest(companion.port, big);
    assert.equal(res.status, 431);
    assert.equal(res.body, '431 Request Header Fields Too Large\n');
    assert.equal(res.headers['content-type'], 'text/plain; charset=utf-8');
    const many = `GET /panel/ HTTP/1.1\r\nHost: 127.0.0.1\r\n${'X-Field: value\r\n'.repeat(10000)}\r\n`;
    assert.equal((await rawRequest(companion.port, many)).status, 431);
  });

  test('that never end are cut off without the companion holding them', async () => {
    const before = residentKiB(companion.process.pid);
    const endless = Array.from({ length: 8 }, async () => {
      const socket = await openSocket();
      let data = Buffer.alloc(0);
      socket.on('data', (chunk) => (data = Buffer.concat([data, chunk])));
      socket.on('error', () => {});
      socket.write('GET /panel/ HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Endless: ');
      const chunk = Buffer.alloc(64 * 1024, 'b');
      let sent = 0;
      // Up to 64 MiB each, far more than any header may be; the companion
      // answers and closes long before.
      while (!socket.destroyed && sent < 64 * 1024 * 1024) {
        const flushed = socket.write(chunk);
        sent += chunk.length;
        if (!flushed) {
          await Promise.race([new Promise((r) => socket.once('drain', r)), closed(socket)]);
        }
      }
      await closed(socket);
      return { sent, answer: parseAnswer(data, true) };
    });
    for (const { sent, answer } of await Promise.all(endless)) {
      // Closing on a client that is still sending resets the connection,
      // which may discard the refusal before the client reads it.
      if (answer) assert.equal(answer.status, 431);
      assert.ok(sent < 16 * 1024 * 1024, `the companion read ${sent} bytes before closing`);
    }
    const grown = residentKiB(companion.process.pid) - before;
    assert.ok(grown < 32 * 1024, `resident memory grew by ${grown} KiB`);
    assert.ok((await timedFetch()) < 2000);
  });
});

describe('kept-alive connections', () => {
  test('answer requests sent together, bodies included, in order', async () => {
    const socket = await openSocket();
    try {
      let data = '';
      socket.on('data', (chunk) => (data += chunk.toString('latin1')));
      const ended = closed(socket);
      socket.write(
        'GET /panel/ HTTP/1.1\r\nHost: x\r\n\r\n' +
          'POST /nothing HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello' +
          'GET /api/action HTTP/1.1\r\nHost: x\r\n\r\n' +
          'GET / HTTP/1.0\r\n\r\n',
      );
      await ended;
      const statuses = [...data.matchAll(/HTTP\/1\.[01] (\d{3}) /g)].map((m) => Number(m[1]));
      assert.deepEqual(statuses, [200, 404, 307, 302]);
      assert.match(data, /HTTP\/1\.0 302 Found\r\n/);
    } finally {
      socket.destroy();
    }
  });
});

describe('slow and stuck clients', () => {
  test('a client sending its headers slowly is dropped after 10 s; others are served meanwhile', async () => {
    const slow = await openSocket();
    const connectedAt = Date.now();
    slow.on('error', () => {});
    slow.write('GET /panel/ HTTP/1.1\r\n');
    const trickle = setInterval(() => slow.writable && slow.write('X'), 500);

    // A kept-alive client that goes quiet after its answer has no time-out.
    const idle = await openSocket();
    const first = await askPanel(idle);
    assert.equal(first, 200);

    try {
      const served = [];
      while (!slow.destroyed && Date.now() - connectedAt < 14000) {
        served.push(await timedFetch());
        await new Promise((r) => setTimeout(r, 500));
      }
      const droppedAfter = Date.now() - connectedAt;
      await closed(slow);
      assert.ok(droppedAfter >= 9500 && droppedAfter < 13000, `dropped after ${droppedAfter} ms`);
      assert.ok(Math.max(...served) < 1000, `other clients waited up to ${Math.max(...served)} ms`);
      assert.equal(await askPanel(idle), 200, 'the quiet kept-alive connection still works');
    } finally {
      clearInterval(trickle);
      slow.destroy();
      idle.destroy();
    }
  });

  test('clients that stall mid-request or never read their answers delay no one', async () => {
    const stuck = [];
    for (let i = 0; i < 50; i++) {
      const socket = await openSocket();
      socket.on('error', () => {});
      socket.write('GET /panel/ HTTP/1.1\r\nHost: 12');
      stuck.push(socket);
    }
    // These ask for a large file again and again and read nothing, so the
    // companion's writes to them fill the socket buffers and wait.
    for (let i = 0; i < 10; i++) {
      const socket = await openSocket();
      socket.on('error', () => {});
      socket.pause();
      socket.write('GET /panel/vendor/qrcode.mjs HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n'.repeat(500));
      stuck.push(socket);
    }
    try {
      await new Promise((r) => setTimeout(r, 300));
      for (let i = 0; i < 5; i++) {
        const waited = await timedFetch();
        assert.ok(waited < 1000, `waited ${waited} ms`);
      }
    } finally {
      for (const socket of stuck) socket.destroy();
    }
  });
});


describe('many connections', () => {
  // The clients run in a process of their own with the descriptor limit
  // raised as far as the system allows, so they never meet the test's own.
  const reported = spawnSync('sh', ['-c', 'ulimit -Hn'], { encoding: 'utf8' }).stdout.trim();
  const hardLimit = reported === 'unlimited' ? 65536 : Number(reported) || 1024;
  const count = Math.min(2000, hardLimit - 100);

  test(`${count} kept-alive connections stay open and a new client is still answered at once`, async () => {
    const script = fileURLToPath(new URL('./idle-clients.js', import.meta.url));
    const clients = spawn('sh', ['-c', `ulimit -n ${Math.min(hardLimit, 4096)} && exec "$0" "$@"`, process.execPath, script, String(companion.port), String(count)], {
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    let out = '';
    clients.stdout.on('data', (chunk) => (out += chunk));
    const exited = new Promise((resolve) => clients.on('exit', resolve));
    try {
      const ready = await Promise.race([
        (async () => {
          while (!out.includes('ready')) await new Promise((r) => setTimeout(r, 50));
        })(),
        exited.then((code) => {
          throw new Error(`the clients ended with ${code}: ${out}`);
        }),
      ]);
      assert.equal(ready, undefined);
      assert.match(out, new RegExp(`ready ${count}\n`));
      for (let i = 0; i < 3; i++) {
        const waited = await timedFetch();
        assert.ok(waited < 1000, `waited ${waited} ms beside ${count} open connections`);
      }
      clients.stdin.end();
      assert.equal(await exited, 0);
      assert.match(out, new RegExp(`still ${count}\n`));
    } finally {
      clients.kill();
    }
  });
});
