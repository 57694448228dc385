// Clients that try to stop the service for everyone else: requests whose
// bodies never come, with the companion held to a small descriptor limit,
// clients that ask for thousands of ranges and never read the answer, and
// requests that no browser sends.

import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, truncateSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, test } from 'node:test';

import { startCompanion } from '../support/companion.js';
import { openSending, rawRequest } from './raw-http.js';

const scratch = mkdtempSync(join(tmpdir(), 'nuvra-hostile-'));
after(() => rmSync(scratch, { recursive: true, force: true }));

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** User and system CPU time of a process, in clock ticks. */
function cpuTicks(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'latin1');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(fields[11]) + Number(fields[12]);
}

/** GETs the panel page again and again until it is served; the time it took. */
async function servedWithin(baseUrl, limitMs) {
  const started = Date.now();
  for (;;) {
    try {
      const response = await fetch(`${baseUrl}/panel/`, {
        headers: { connection: 'close' },
        signal: AbortSignal.timeout(2000),
      });
      await response.arrayBuffer();
      if (response.status === 200) return Date.now() - started;
    } catch {
      // closed at the cap; try again
    }
    if (Date.now() - started > limitMs) throw new Error(`the panel was not served within ${limitMs} ms`);
    await sleep(100);
  }
}

describe('under a descriptor limit of 256', () => {
  test('300 requests whose bodies never come are dropped, and a normal GET is still served', { timeout: 60000 }, async () => {
    const companion = await startCompanion({ descriptorLimit: 256 });
    const stalled = [];
    try {
      const limits = readFileSync(`/proc/${companion.process.pid}/limits`, 'latin1');
      assert.match(limits, /Max open files\s+256\s+256/);
      const ticksBefore = cpuTicks(companion.process.pid);
      const unfinished = 'POST /api/info HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\n\r\nonly a start';
      for (let i = 0; i < 300; i += 50) {
        stalled.push(...(await Promise.all(Array.from({ length: 50 }, () => openSending(companion.port, unfinished)))));
      }
      const openedAt = Date.now();

      const waited = await servedWithin(companion.baseUrl, 20000);
      // The body time-out frees what the stalled clients hold.
      assert.ok(waited < 15000, `the panel was served after ${waited} ms`);
      while (stalled.some((s) => !s.closedAt) && Date.now() - openedAt < 15000) await sleep(100);
      const open = stalled.filter((s) => !s.closedAt).length;
      assert.equal(open, 0, `${open} stalled connections are still open`);
      const atOnce = stalled.filter((s) => s.closedAt - s.openedAt < 2000);
      const timedOut = stalled.filter((s) => s.closedAt - s.openedAt >= 9000);
      assert.ok(atOnce.length > 0, 'connections beyond the cap are closed at once');
      // How many fit below the cap depends on what the companion holds itself
      // (an event loop per CPU); some always do.
      assert.ok(timedOut.length > 0, 'connections below the cap are held until the body time-out');
      assert.equal(atOnce.length + timedOut.length, 300);
      assert.ok(stalled.every((s) => s.data === ''), 'no stalled request was answered');

      // Once they are gone, a client is served at once.
      assert.ok((await servedWithin(companion.baseUrl, 1000)) < 1000);
      const log = readFileSync(companion.logPath, 'utf8');
      assert.doesNotMatch(log, /Too many open files|accept error/);
      const spent = cpuTicks(companion.process.pid) - ticksBefore;
      assert.ok(spent < 300, `the companion spent ${spent} ticks of CPU meanwhile`);
    } finally {
      for (const s of stalled) s.socket.destroy();
      await companion.stop();
    }
  });
});

/** Peak and current resident memory of a process, in MiB. */
function memoryMiB(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'latin1');
  const kib = (name) => Number(new RegExp(`${name}:\\s+(\\d+)`).exec(status)[1]);
  return { peak: kib('VmHWM') / 1024, now: kib('VmRSS') / 1024 };
}

/** Opens `count` connections that send the request and never read. */
async function silentClients(port, count, request) {
  const sockets = [];
  for (let i = 0; i < count; i += 100) {
    const batch = Array.from({ length: Math.min(100, count - i) }, () =>
      new Promise((resolve, reject) => {
        const socket = connect({ host: '127.0.0.1', port });
        socket.on('error', () => {});
        socket.once('connect', () => {
          socket.pause();
          socket.write(request);
          resolve(socket);
        });
        socket.once('error', reject);
      }),
    );
    sockets.push(...(await Promise.all(batch)));
  }
  return sockets;
}

describe('memory per connection', () => {
  const manyRanges = (path) =>
    `GET ${path} HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=${'0-0,'.repeat(15999)}0-0\r\n\r\n`;

  test('1,000 clients asking for 16,000 ranges each and reading nothing keep the companion under 100 MB', { timeout: 60000 }, async () => {
    const companion = await startCompanion();
    let sockets = [];
    try {
      // One such answer alone: the whole file, not 16,000 parts.
      const one = await fetch(`${companion.baseUrl}/panel/vendor/qrcode.mjs`, {
        headers: { range: `bytes=${'0-0,'.repeat(15999)}0-0` },
      });
      assert.equal(one.status, 200);
      const whole = await (await fetch(`${companion.baseUrl}/panel/vendor/qrcode.mjs`)).text();
      assert.equal(await one.text(), whole);

      const request = manyRanges('/panel/vendor/qrcode.mjs');
      assert.ok(request.length > 64000 && request.length < 65536);
      sockets = await silentClients(companion.port, 1000, request);
      await sleep(2000);
      const { peak } = memoryMiB(companion.process.pid);
      assert.ok(peak < 100, `resident memory rose to ${peak.toFixed(1)} MiB`);
      assert.ok((await servedWithin(companion.baseUrl, 2000)) < 2000);
    } finally {
      for (const socket of sockets) socket.destroy();
      await companion.stop();
    }
  });

  test('1,000 clients that send most of a large body and stall keep the companion under 100 MB', { timeout: 60000 }, async () => {
    const companion = await startCompanion();
    let sockets = [];
    try {
      // 256 KiB of each 1,000,000-byte body: 256 MB if the bodies were held.
      const request = `POST /panel/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000000\r\n\r\n${'x'.repeat(256 * 1024)}`;
      sockets = await silentClients(companion.port, 1000, request);
      await sleep(3000);
      const { peak } = memoryMiB(companion.process.pid);
      assert.ok(peak < 100, `resident memory rose to ${peak.toFixed(1)} MiB`);
      assert.ok((await servedWithin(companion.baseUrl, 2000)) < 2000);
      // A body that does come whole is dropped, and the answer follows.
      const posted = await fetch(`${companion.baseUrl}/api/info`, { method: 'POST', body: 'x'.repeat(500000) });
      assert.equal(posted.status, 200);
    } finally {
      for (const socket of sockets) socket.destroy();
      await companion.stop();
    }
  });

  test('files from --web are read only as far as the answer goes, and sent in chunks', { timeout: 60000 }, async () => {
    const web = mkdtempSync(join(scratch, 'web-'));
    // Sparse files: large to read, nothing on disk.
    const huge = join(web, 'huge.bin');
    writeFileSync(huge, '');
    truncateSync(huge, 1024 * 1024 * 1024);
    const big = join(web, 'big.bin');
    writeFileSync(big, Buffer.alloc(8 * 1024 * 1024, 'x'));
    const companion = await startCompanion({ args: ['--web', web] });
    let sockets = [];
    try {
      for (let i = 0; i < 10; i++) {
        const first = await fetch(`${companion.baseUrl}/huge.bin`, { headers: { range: 'bytes=0-0' } });
        assert.equal(first.status, 206);
        assert.equal(first.headers.get('content-range'), 'bytes 0-0/1073741824');
        assert.equal((await first.arrayBuffer()).byteLength, 1);
      }
      const last = await fetch(`${companion.baseUrl}/huge.bin`, { headers: { range: 'bytes=-3' } });
      assert.deepEqual(Buffer.from(await last.arrayBuffer()), Buffer.alloc(3));
      const whole = await fetch(`${companion.baseUrl}/big.bin`);
      assert.equal(whole.headers.get('content-length'), String(8 * 1024 * 1024));
      assert.ok(Buffer.from(await whole.arrayBuffer()).equals(readFileSync(big)));

      // 100 clients that never read an 8 MiB file would hold 800 MiB if it were read whole.
      sockets = await silentClients(companion.port, 100, 'GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n');
      await sleep(2000);
      const { peak } = memoryMiB(companion.process.pid);
      assert.ok(peak < 100, `resident memory rose to ${peak.toFixed(1)} MiB`);
    } finally {
      for (const socket of sockets) socket.destroy();
      await companion.stop();
    }
  });
});

/** The head of a POST whose body comes with the given transfer codings. */
const chunked = (codings) =>
  `POST /panel/ HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nTransfer-Encoding: ${codings}\r\n\r\n`;

describe('requests that no browser sends', () => {
  test('are refused as common servers refuse them', async () => {
    const companion = await startCompanion();
    try {
      const cases = [
        ['two Host headers', 'GET /panel/ HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n\r\n', 400],
        ['HTTP/1.1 without Host', 'GET /panel/ HTTP/1.1\r\nConnection: close\r\n\r\n', 400],
        ['HTTP/1.0 without Host', 'GET /panel/ HTTP/1.0\r\n\r\n', 200],
        ['a body over the limit', 'POST /api/info HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2000000\r\n\r\nx', 413],
        ['an invalid chunk size', 'POST /api/info HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n', 400],
        ['a sound chunked body', `${chunked('chunked')}5\r\nhello\r\n0\r\n\r\n`, 200],
        ['a short trailer', `${chunked('chunked')}5\r\nhello\r\n0\r\nX-Sum: 1\r\n\r\n`, 200],
        // Compressed or not, the body is read to its end and dropped.
        ['gzip, then chunked', `${chunked('gzip, chunked')}5\r\nhello\r\n0\r\n\r\n`, 200],
        // Without a final chunked no one can tell where the body ends; taken
        // as no body at all, it would be read as the next request.
        ['gzip alone', `${chunked('gzip')}GET /smuggled HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n`, 400],
        ['chunked, then gzip', `${chunked('chunked, gzip')}5\r\nhello\r\n0\r\n\r\n`, 400],
        // Framing lines that never end are cut off, not buffered.
        ['an endless size line', `${chunked('chunked')}${'0'.repeat(8192)}`, 400],
        ['an endless chunk extension', `${chunked('chunked')}5;${'a'.repeat(8192)}`, 400],
        ['an endless trailer', `${chunked('chunked')}5\r\nhello\r\n0\r\n${'X-T: v\r\n'.repeat(3000)}`, 400],
      ];
      for (const [name, request, status] of cases) {
        const answer = await rawRequest(companion.port, request);
        assert.equal(answer.status, status, name);
        if (status === 400) assert.equal(answer.body, '400 Bad Request\n', name);
        if (status === 413) assert.equal(answer.body, '413 Request Entity Too Large\n', name);
      }
    } finally {
      await companion.stop();
    }
  });
});

describe('web pages of other sites', () => {
  test('are refused the API by the browser\'s Sec-Fetch-Site, and a rebound name gets no pictures', async () => {
    const companion = await startCompanion();
    try {
      const status = async (path, headers = {}, method = 'GET') => {
        const response = await fetch(`${companion.baseUrl}${path}`, { method, headers, redirect: 'manual' });
        return `${response.status} ${(await response.text()).trim().slice(0, 40)}`;
      };
      const cases = [
        // An <img> of another site's page probing for a scene, and the rest of the API.
        ['/api/thumbnail?scene=Camera&width=320', 'cross-site', '403 Not allowed'],
        ['/api/info', 'cross-site', '403 Not allowed'],
        ['/api/connection', 'cross-site', '403 Not allowed'],
        ['/api/action/quit', 'cross-site', '403 Not allowed', 'POST'],
        ['/api/info', 'CROSS-SITE', '403 Not allowed'],
        // The panel's own pages, a page typed into the address bar, and tools.
        ['/api/info', 'same-origin', '200'],
        ['/api/info', 'none', '200'],
        ['/api/info', 'same-site', '200'],
        ['/api/info', undefined, '200'],
        ['/api/connection', 'same-origin', '200'],
        // Files are for anyone.
        ['/panel/', 'cross-site', '200'],
      ];
      for (const [path, site, expected, method] of cases) {
        const headers = site === undefined ? {} : { 'sec-fetch-site': site };
        const answer = await status(path, headers, method);
        assert.ok(answer.startsWith(expected), `${path} with Sec-Fetch-Site ${site}: ${answer}`);
      }
      const rebound = await rawRequest(
        companion.port,
        'GET /api/thumbnail?output=program&width=640 HTTP/1.1\r\nHost: rebind.evil.example\r\nConnection: close\r\n\r\n',
      );
      assert.equal(`${rebound.status} ${rebound.body}`, '403 Not allowed\n');
    } finally {
      await companion.stop();
    }
  });
});

describe('a client asking for the status hundreds of times a second', () => {
  test('costs one look at the process list a second, and the answer follows OBS within that second', { timeout: 30000 }, async () => {
    // Stand-ins on the search path: an "obs" to be found, and a pgrep that
    // notes each call and answers as the state file says.
    const bin = join(scratch, 'bin');
    mkdirSync(bin);
    const calls = join(scratch, 'pgrep-calls');
    const state = join(scratch, 'pgrep-state');
    writeFileSync(calls, '');
    writeFileSync(state, '1');
    writeFileSync(join(bin, 'obs'), '#!/bin/sh\nexit 0\n');
    writeFileSync(join(bin, 'pgrep'), `#!/bin/sh\necho "$@" >> '${calls}'\nexit "$(cat '${state}')"\n`);
    chmodSync(join(bin, 'obs'), 0o755);
    chmodSync(join(bin, 'pgrep'), 0o755);
    const companion = await startCompanion({ env: { PATH: `${bin}:${process.env.PATH}` } });
    const info = async () => (await (await fetch(`${companion.baseUrl}/api/info`)).json()).obsRunning;
    try {
      assert.equal(await info(), false);
      const before = readFileSync(calls, 'utf8').split('\n').filter(Boolean).length;
      const started = Date.now();
      let answers = 0;
      while (Date.now() - started < 2000) {
        await Promise.all(Array.from({ length: 20 }, info));
        answers += 20;
      }
      const looks = readFileSync(calls, 'utf8').split('\n').filter(Boolean).length - before;
      assert.ok(answers > 200, `${answers} answers`);
      assert.ok(looks >= 1 && looks <= 3, `${looks} looks at the process list for ${answers} answers in 2 s`);

      writeFileSync(state, '0');
      const changed = Date.now();
      while (!(await info())) await sleep(50);
      assert.ok(Date.now() - changed < 1500, `OBS showed as running after ${Date.now() - changed} ms`);
    } finally {
      await companion.stop();
    }
  });
});
