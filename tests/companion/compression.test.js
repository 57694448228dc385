// The built-in tree sent compressed to clients that take gzip, and
// revalidated by entity tag, against the real binary; the --web folder
// stays plain and dated. Requests go through node:http, which neither asks
// for gzip nor unpacks it, so each answer is seen byte for byte.

import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, readFileSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { request as httpRequest } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { gunzipSync, gzipSync } from 'node:zlib';

import { startCompanion } from '../support/companion.js';

const REPO = resolve(fileURLToPath(new URL('../..', import.meta.url)));
const WEB = join(REPO, 'web');
const TEXT = new Set(['.html', '.css', '.js', '.mjs', '.svg', '.json', '.webmanifest']);
const BROWSER = 'gzip, deflate, br, zstd';
const LARGEST = '/panel/vendor/qrcode.mjs';

/**
 * Every file of the tree the companion was built from that a URL reaches,
 * as [url, name in the tree, bytes]: an index.html under its folder's URL,
 * and none at the root, where "/" leads to the panel.
 */
function builtInFiles() {
  const files = [];
  const walk = (folder) => {
    for (const entry of readdirSync(folder, { withFileTypes: true })) {
      const path = join(folder, entry.name);
      if (entry.isDirectory()) walk(path);
      else files.push(['/' + relative(WEB, path).split('\\').join('/'), readFileSync(path)]);
    }
  };
  walk(WEB);
  return files
    .filter(([name]) => name !== '/index.html')
    .map(([name, bytes]) => [name.replace(/\/index\.html$/, '/'), name, bytes]);
}

/** One request on its own connection; the body exactly as it came. */
function send(port, path, { method = 'GET', headers = {} } = {}) {
  return new Promise((resolveAnswer, reject) => {
    const req = httpRequest({ host: '127.0.0.1', port, path, method, headers, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.on('end', () => resolveAnswer({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
      res.on('error', reject);
    });
    req.on('error', reject);
    req.end();
  });
}

const gzipTagOf = (plainTag) => plainTag.slice(0, -1) + '-gzip"';

let builtIn;
let folder;
let site;
before(async () => {
  site = mkdtempSync(join(tmpdir(), 'nuvra-compression-'));
  writeFileSync(join(site, 'app.js'), 'export const app = "a text long enough to compress well";\n'.repeat(40));
  const modified = new Date('2026-01-01T00:00:00Z');
  utimesSync(join(site, 'app.js'), modified, modified);
  [builtIn, folder] = await Promise.all([startCompanion(), startCompanion({ args: ['--web', site] })]);
});
after(async () => {
  await Promise.all([builtIn?.stop(), folder?.stop()]);
  rmSync(site, { recursive: true, force: true });
});

describe('compressed answers', () => {
  test('every built-in file comes back as its own bytes, compressed or plain', async () => {
    const files = builtInFiles();
    const tags = new Map();
    let compressedCount = 0;
    for (const [url, name, bytes] of files) {
      const plain = await send(builtIn.port, url);
      assert.equal(plain.status, 200, url);
      assert.deepEqual(plain.body, bytes, url);
      assert.equal(plain.headers['content-encoding'], undefined, url);
      assert.equal(plain.headers['cache-control'], 'no-cache', url);
      assert.equal(plain.headers['last-modified'], undefined, url);
      const tag = plain.headers.etag;
      assert.match(tag, /^"[0-9a-f]{32}"$/, url);
      const sameBytes = tags.get(tag);
      assert.ok(!sameBytes || sameBytes.equals(bytes), `${url} shares its tag with other bytes`);
      tags.set(tag, bytes);

      const packed = await send(builtIn.port, url, { headers: { 'accept-encoding': BROWSER } });
      assert.equal(packed.status, 200, url);
      assert.equal(packed.headers['content-type'], plain.headers['content-type'], url);
      assert.equal(Number(packed.headers['content-length']), packed.body.length, url);
      if (packed.headers['content-encoding'] === 'gzip') {
        compressedCount++;
        assert.ok(TEXT.has(extname(name)), `${url} is no text file but came compressed`);
        assert.deepEqual(gunzipSync(packed.body), bytes, url);
        assert.ok(packed.body.length * 10 <= bytes.length * 9, `${url} saves less than a tenth`);
        assert.equal(packed.headers.etag, gzipTagOf(tag), url);
        for (const answer of [plain, packed]) assert.equal(answer.headers.vary, 'Accept-Encoding', url);
      } else {
        assert.equal(packed.headers['content-encoding'], undefined, url);
        assert.deepEqual(packed.body, bytes, url);
        assert.equal(packed.headers.etag, tag, url);
        // A text file is left plain only when gzip would hardly shrink it.
        if (TEXT.has(extname(name))) {
          assert.ok(gzipSync(bytes, { level: 9 }).length * 100 > bytes.length * 88, `${url} should come compressed`);
        }
      }
    }
    assert.ok(compressedCount >= files.filter(([, name]) => TEXT.has(extname(name))).length / 2, 'most text files compress');
  });

  test('gzip is sent only where the request weighs it above zero and not below the plain bytes', async () => {
    const cases = [
      [undefined, false],
      ['', false],
      ['gzip', true],
      ['GZIP;q=0.5', true],
      ['x-gzip', true],
      ['*', true],
      ['gzip;q=0', false],
      ['gzip;q=0.000, deflate', false],
      ['br, *;q=0', false],
      ['*, gzip;q=0', false],
      ['deflate, br', false],
      ['identity', false],
      ['gzip;q=0.4, identity;q=0.5', false],
      // Header lines of the same name make one list.
      [['br', 'gzip'], true],
      [['gzip;q=0.4', 'identity;q=0.5'], false],
    ];
    for (const [acceptEncoding, compressed] of cases) {
      const headers = acceptEncoding === undefined ? {} : { 'accept-encoding': acceptEncoding };
      const res = await send(builtIn.port, LARGEST, { headers });
      assert.equal(res.status, 200, acceptEncoding);
      assert.equal(res.headers['content-encoding'], compressed ? 'gzip' : undefined, acceptEncoding);
      assert.equal(res.headers.vary, 'Accept-Encoding', acceptEncoding);
    }
  });

  test('HEAD announces exactly what GET sends, in both encodings', async () => {
    for (const path of [LARGEST, '/panel/', '/packages/obs-control/README.md']) {
      for (const headers of [{}, { 'accept-encoding': 'gzip' }]) {
        const got = await send(builtIn.port, path, { headers });
        const head = await send(builtIn.port, path, { method: 'HEAD', headers });
        assert.equal(head.status, 200, path);
        assert.equal(head.body.length, 0, path);
        assert.equal(Number(got.headers['content-length']), got.body.length, path);
        for (const name of ['content-length', 'content-type', 'content-encoding', 'etag', 'vary', 'cache-control']) {
          assert.equal(head.headers[name], got.headers[name], `${path} ${JSON.stringify(headers)} ${name}`);
        }
      }
    }
  });

  test('a range is cut from the plain bytes, whether or not the request takes gzip', async () => {
    const bytes = readFileSync(join(WEB, LARGEST));
    const plainTag = (await send(builtIn.port, LARGEST)).headers.etag;
    for (const acceptEncoding of [undefined, 'gzip']) {
      const base = acceptEncoding ? { 'accept-encoding': acceptEncoding } : {};
      const one = await send(builtIn.port, LARGEST, { headers: { ...base, range: 'bytes=100-199' } });
      assert.equal(one.status, 206);
      assert.equal(one.headers['content-encoding'], undefined);
      assert.equal(one.headers['content-range'], `bytes 100-199/${bytes.length}`);
      assert.equal(one.headers.etag, plainTag);
      assert.deepEqual(one.body, bytes.subarray(100, 200));

      const two = await send(builtIn.port, LARGEST, { headers: { ...base, range: 'bytes=0-9,-10' } });
      assert.equal(two.status, 206);
      assert.equal(two.headers['content-encoding'], undefined);
      assert.match(two.headers['content-type'], /^multipart\/byteranges; boundary=/);
      assert.ok(two.body.includes(bytes.subarray(0, 10)) && two.body.includes(bytes.subarray(-10)));

      // A range resumed under the plain tag is cut; under the compressed
      // bytes' tag, which names other bytes, the whole plain file comes.
      const resumed = await send(builtIn.port, LARGEST, { headers: { ...base, range: 'bytes=100-199', 'if-range': plainTag } });
      assert.equal(resumed.status, 206);
      const restarted = await send(builtIn.port, LARGEST, {
        headers: { ...base, range: 'bytes=100-199', 'if-range': gzipTagOf(plainTag) },
      });
      assert.equal(restarted.status, 200);
      assert.equal(restarted.headers['content-encoding'], undefined);
      assert.deepEqual(restarted.body, bytes);
    }
  });
});

describe('revalidation', () => {
  test('If-None-Match answers 304 for the tag of the bytes it would send', async () => {
    for (const acceptEncoding of [undefined, 'gzip, br']) {
      const headers = acceptEncoding ? { 'accept-encoding': acceptEncoding } : {};
      const first = await send(builtIn.port, '/panel/', { headers });
      const tag = first.headers.etag;
      const cases = [
        [tag, 304],
        [`"other", ${tag}`, 304],
        [`W/${tag}`, 304],
        [`"other", W/${tag}, "more"`, 304],
        ['*', 304],
        ['"other"', 200],
        [`"${tag[1] === '0' ? '1' : '0'}${tag.slice(2)}`, 200], // one digit off
        [tag.slice(1, -1), 200], // no quotes: no tag at all
      ];
      for (const [ifNoneMatch, status] of cases) {
        const res = await send(builtIn.port, '/panel/', { headers: { ...headers, 'if-none-match': ifNoneMatch } });
        assert.equal(res.status, status, `${acceptEncoding} ${ifNoneMatch}`);
        if (status === 304) {
          assert.equal(res.body.length, 0);
          assert.equal(res.headers.etag, tag);
          assert.equal(res.headers.vary, 'Accept-Encoding');
          assert.equal(res.headers['cache-control'], 'no-cache');
          assert.equal(res.headers['content-encoding'], undefined);
          assert.equal(res.headers['content-type'], undefined);
        } else {
          assert.deepEqual(res.body, first.body);
        }
      }
    }
    // The plain bytes' tag does not revalidate an answer that would come compressed.
    const plainTag = (await send(builtIn.port, LARGEST)).headers.etag;
    const other = await send(builtIn.port, LARGEST, { headers: { 'accept-encoding': 'gzip', 'if-none-match': plainTag } });
    assert.equal(other.status, 200);
    assert.equal(other.headers['content-encoding'], 'gzip');
  });

  test('If-None-Match takes precedence over If-Modified-Since', async () => {
    const tag = (await send(builtIn.port, LARGEST, { headers: { 'accept-encoding': 'gzip' } })).headers.etag;
    const longAgo = 'Thu, 01 Jan 1970 00:00:01 GMT';
    const future = 'Fri, 01 Jan 2100 00:00:00 GMT';
    const cases = [
      [tag, longAgo, 304],
      ['"other"', future, 200],
    ];
    for (const [ifNoneMatch, ifModifiedSince, status] of cases) {
      const res = await send(builtIn.port, LARGEST, {
        headers: { 'accept-encoding': 'gzip', 'if-none-match': ifNoneMatch, 'if-modified-since': ifModifiedSince },
      });
      assert.equal(res.status, status, ifNoneMatch);
    }
    // The same rule for a dated file from a --web folder, which has no tag.
    const lastModified = 'Thu, 01 Jan 2026 00:00:00 GMT';
    const dated = await send(folder.port, '/app.js', { headers: { 'if-none-match': '"other"', 'if-modified-since': lastModified } });
    assert.equal(dated.status, 200);
    const star = await send(folder.port, '/app.js', { headers: { 'if-none-match': '*', 'if-modified-since': longAgo } });
    assert.equal(star.status, 304);
  });
});

describe('the --web folder and errors', () => {
  test('a --web folder serves plain, dated bytes without tags, whatever the request accepts', async () => {
    const bytes = readFileSync(join(site, 'app.js'));
    const res = await send(folder.port, '/app.js', { headers: { 'accept-encoding': BROWSER } });
    assert.equal(res.status, 200);
    assert.deepEqual(res.body, bytes);
    assert.equal(res.headers['last-modified'], 'Thu, 01 Jan 2026 00:00:00 GMT');
    for (const name of ['content-encoding', 'etag', 'vary']) assert.equal(res.headers[name], undefined, name);
  });

  test('error answers carry no tag, encoding or caching header', async () => {
    const cases = [
      ['/missing.js', {}, 404],
      [LARGEST, { range: `bytes=999999-` }, 416],
    ];
    for (const [path, headers, status] of cases) {
      const res = await send(builtIn.port, path, { headers: { 'accept-encoding': 'gzip', ...headers } });
      assert.equal(res.status, status, path);
      assert.equal(res.headers['content-type'], 'text/plain; charset=utf-8');
      for (const name of ['etag', 'content-encoding', 'cache-control', 'last-modified']) {
        assert.equal(res.headers[name], undefined, `${path} ${name}`);
      }
    }
  });
});
