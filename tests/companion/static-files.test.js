// The web tree as a browser sees it: routes, redirects, content types,
// folders, errors, ranges and conditional requests, from the built-in tree
// and from a --web folder; and no URL ever reaches a file outside the tree.

import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { startCompanion } from '../support/companion.js';
import { rawGet } from './raw-http.js';

const REPO = resolve(fileURLToPath(new URL('../..', import.meta.url)));
const SECRET = 'the-secret-beside-the-tree';

// A --web folder with a secret file beside it, one level up, and in the
// folder the companion runs in.
const root = mkdtempSync(join(tmpdir(), 'nuvra-web-'));
const site = join(root, 'site');
const files = {
  'index.html': '<!doctype html><title>Site</title>',
  '_headers': '/*\n  X-Frame-Options: DENY\n  Cache-Control: max-age=31536000\n',
  'panel/index.html': '<!doctype html><title>Panel</title>',
  'panel/js/app.js': 'export const app = 1;\n',
  'panel/vendor/qrcode.mjs': 'export default function qrcode() {}\n',
  'panel/panel.css': 'body { margin: 0 }\n',
  'panel/manifest.webmanifest': '{"name":"Nuvra Live"}',
  'icon.svg': '<svg xmlns="http://www.w3.org/2000/svg"/>',
  'data.json': '{"a":1}',
  'notes': 'plain words without an extension\n',
  'blob': Buffer.from([0, 1, 2, 3, 255]),
  'digits.txt': '0123456789',
  'list/a b.txt': 'a',
  'list/x:y.txt': 'x',
  'list/<i>.txt': 'i',
  'list/sub/deep.txt': 'deep',
};
for (const [name, content] of Object.entries(files)) {
  mkdirSync(join(site, name, '..'), { recursive: true });
  writeFileSync(join(site, name), content);
}
writeFileSync(join(root, 'secret.txt'), SECRET);
writeFileSync(join(root, 'site.txt'), SECRET);
mkdirSync(join(root, 'panel'));
writeFileSync(join(root, 'panel', 'secret.txt'), SECRET);
const modified = new Date('2026-01-01T00:00:00Z');
utimesSync(join(site, 'digits.txt'), modified, modified);

let builtIn;
let folder;
before(async () => {
  // The built-in tree runs in the folder with the secrets, so a stray read
  // from the working folder would show.
  [builtIn, folder] = await Promise.all([
    startCompanion({ cwd: root }),
    startCompanion({ args: ['--web', site], cwd: root }),
  ]);
});
after(async () => {
  await Promise.all([builtIn?.stop(), folder?.stop()]);
  rmSync(root, { recursive: true, force: true });
});

const get = (companion, path, headers = {}) =>
  fetch(`${companion.baseUrl}${path}`, { redirect: 'manual', headers });

describe('routes and redirects', () => {
  test('answers each address of both trees with its redirect', async () => {
    const cases = [
      ['/', 302, '/panel/'],
      ['/panel', 301, '/panel/'],
      ['/panel/js?x=1', 301, '/panel/js/?x=1'],
      ['/index.html', 301, './'],
      ['/panel/index.html?theme=playful', 301, './?theme=playful'],
      ['/panel/./js/', 307, '/panel/js/'],
      ['/panel//js/?a=%2F', 307, '/panel/js/?a=%2F'],
      ['/panel/js/../?q', 307, '/panel/?q'],
      ['/api/action', 307, '/api/action/'],
      ['/api/action?x=1', 307, '/api/action/?x=1'],
    ];
    for (const companion of [builtIn, folder]) {
      for (const [path, status, location] of cases) {
        const res = await rawGet(companion.port, path);
        assert.equal(res.status, status, path);
        assert.equal(res.headers.location, location, path);
      }
    }
    const root = await get(builtIn, '/');
    assert.equal(root.headers.get('cache-control'), null, 'no cache header on the redirect from /');
    assert.equal((await get(builtIn, '/panel')).headers.get('cache-control'), 'no-cache');
  });

  test('paths under /api/ that are no route and /obs/ are static paths that name nothing', async () => {
    for (const companion of [builtIn, folder]) {
      for (const path of ['/api/', '/api/nothing', '/api/info/', '/obs/', '/obs/x']) {
        const res = await get(companion, path);
        assert.equal(res.status, 404, path);
        assert.equal(await res.text(), '404 page not found\n');
      }
    }
  });
});

describe('files', () => {
  test('built-in files carry their content type and no-cache, and no modification time', async () => {
    const cases = [
      ['/panel/', 'text/html; charset=utf-8'],
      ['/panel/vendor/qrcode.mjs', 'text/javascript; charset=utf-8'],
      ['/panel/js/dom.js', 'text/javascript; charset=utf-8'],
      ['/packages/obs-control/README.md', 'text/markdown; charset=utf-8'],
    ];
    for (const [path, type] of cases) {
      const res = await get(builtIn, path);
      assert.equal(res.status, 200, path);
      assert.equal(res.headers.get('content-type'), type, path);
      assert.equal(res.headers.get('cache-control'), 'no-cache', path);
      assert.equal(res.headers.get('last-modified'), null, path);
    }
    const qr = await get(builtIn, '/panel/vendor/qrcode.mjs');
    assert.equal(await qr.text(), readFileSync(join(REPO, 'web/panel/vendor/qrcode.mjs'), 'utf8'));
  });

  test('the user guides the panel links to are built in under /docs/', async () => {
    for (const name of ['MULTISTREAM.md', 'INTEGRATIONS.md']) {
      const res = await get(builtIn, `/docs/${name}`);
      assert.equal(res.status, 200, name);
      assert.equal(res.headers.get('content-type'), 'text/markdown; charset=utf-8', name);
      assert.equal(await res.text(), readFileSync(join(REPO, 'docs', name), 'utf8'), name);
    }
  });

  test('files from a --web folder carry their type, their bytes and their time', async () => {
    const cases = [
      ['/panel/', 'panel/index.html', 'text/html; charset=utf-8'],
      ['/panel/js/app.js', 'panel/js/app.js', 'text/javascript; charset=utf-8'],
      ['/panel/vendor/qrcode.mjs', 'panel/vendor/qrcode.mjs', 'text/javascript; charset=utf-8'],
      ['/panel/panel.css', 'panel/panel.css', 'text/css; charset=utf-8'],
      ['/icon.svg', 'icon.svg', 'image/svg+xml'],
      ['/data.json', 'data.json', 'application/json'],
      ['/notes', 'notes', 'text/plain; charset=utf-8'],
      ['/blob', 'blob', 'application/octet-stream'],
      ['/_headers', '_headers', 'text/plain; charset=utf-8'],
    ];
    for (const [path, name, type] of cases) {
      const res = await get(folder, path);
      assert.equal(res.status, 200, path);
      assert.equal(res.headers.get('content-type'), type, path);
      assert.equal(res.headers.get('cache-control'), 'no-cache', path);
      assert.deepEqual(Buffer.from(await res.arrayBuffer()), Buffer.from(files[name]), path);
      assert.match(res.headers.get('last-modified'), / GMT$/, path);
      // The rules in _headers are for a static host, never for the companion.
      assert.equal(res.headers.get('x-frame-options'), null, path);
    }
    assert.equal((await get(folder, '/digits.txt')).headers.get('last-modified'), 'Thu, 01 Jan 2026 00:00:00 GMT');
  });

  test('a folder without index.html is listed, with its names escaped', async () => {
    const res = await get(folder, '/list/');
    assert.equal(res.status, 200);
    assert.equal(res.headers.get('content-type'), 'text/html; charset=utf-8');
    assert.equal(res.headers.get('cache-control'), 'no-cache');
    const body = await res.text();
    assert.match(body, /<a href="%3Ci%3E.txt">&lt;i&gt;.txt<\/a>\n<a href="a%20b.txt">a b.txt<\/a>\n<a href="sub\/">sub\/<\/a>\n<a href=".\/x:y.txt">x:y.txt<\/a>/);
    const listing = await get(builtIn, '/panel/vendor/');
    assert.match(await listing.text(), /<a href="qrcode.mjs">qrcode.mjs<\/a>/);
  });

  test('missing files are 404 in plain text without caching headers', async () => {
    for (const companion of [builtIn, folder]) {
      for (const path of ['/missing.js', '/panel/missing/', '/panel/js/app.js/more', '/list/sub/deep.txt/']) {
        const res = await get(companion, path);
        if (res.status === 301) continue; // a file with a final slash leads to the file
        assert.equal(res.status, 404, path);
        assert.equal(await res.text(), '404 page not found\n');
        assert.equal(res.headers.get('content-type'), 'text/plain; charset=utf-8');
        assert.equal(res.headers.get('x-content-type-options'), 'nosniff');
        for (const header of ['cache-control', 'last-modified', 'etag', 'content-encoding']) {
          assert.equal(res.headers.get(header), null, `${path} ${header}`);
        }
      }
    }
    const slash = await get(folder, '/list/sub/deep.txt/');
    assert.equal(slash.status, 301);
    assert.equal(slash.headers.get('location'), '/list/sub/deep.txt');
  });

  test('a file that cannot be read is an error answer, not a hang or a crash', async () => {
    // A named pipe opens without blocking and is not a regular file.
    const { execFileSync } = await import('node:child_process');
    execFileSync('mkfifo', [join(site, 'pipe')]);
    const res = await get(folder, '/pipe');
    assert.equal(res.status, 500);
    assert.equal(await res.text(), '500 Internal Server Error\n');
    assert.equal(res.headers.get('cache-control'), null);
    if (process.getuid() !== 0) {
      writeFileSync(join(site, 'locked.txt'), 'x', { mode: 0o000 });
      const locked = await get(folder, '/locked.txt');
      assert.equal(locked.status, 403);
      assert.equal(await locked.text(), '403 Forbidden\n');
    }
  });

  test('HEAD answers the headers of GET without the body', async () => {
    for (const [companion, path] of [[builtIn, '/panel/vendor/qrcode.mjs'], [folder, '/panel/js/app.js'], [folder, '/missing']]) {
      // fetch asks for gzip and unpacks it, so the length is the one GET announced.
      const got = await get(companion, path);
      const head = await fetch(`${companion.baseUrl}${path}`, { method: 'HEAD' });
      assert.equal(head.status, got.status, path);
      for (const header of ['content-length', 'content-type', 'content-encoding', 'etag']) {
        assert.equal(head.headers.get(header), got.headers.get(header), `${path} ${header}`);
      }
      assert.equal((await head.arrayBuffer()).byteLength, 0, path);
    }
  });

  test('a changed file in the --web folder shows on the next request', async () => {
    writeFileSync(join(site, 'live.txt'), 'first');
    assert.equal(await (await get(folder, '/live.txt')).text(), 'first');
    writeFileSync(join(site, 'live.txt'), 'second, longer');
    assert.equal(await (await get(folder, '/live.txt')).text(), 'second, longer');
  });
});

describe('ranges and conditional requests', () => {
  test('ranges from both trees', async () => {
    const cases = [
      ['bytes=2-4', 206, '234', 'bytes 2-4/10'],
      ['bytes=-3', 206, '789', 'bytes 7-9/10'],
      ['bytes=10-', 416, 'invalid range: failed to overlap\n', 'bytes */10'],
      // A range that does not parse, or in another unit, is ignored.
      ['bytes=4-2', 200, '0123456789', null],
      ['items=0-1', 200, '0123456789', null],
      // Positions too large for 64 bits lie past the end.
      ['bytes=3-99999999999999999999', 206, '3456789', 'bytes 3-9/10'],
      ['bytes=99999999999999999999-', 416, 'invalid range: failed to overlap\n', 'bytes */10'],
    ];
    for (const [range, status, body, contentRange] of cases) {
      const res = await get(folder, '/digits.txt', { range });
      assert.equal(res.status, status, range);
      assert.equal(await res.text(), body, range);
      assert.equal(res.headers.get('content-range'), contentRange, range);
    }
    const whole = await (await get(builtIn, '/panel/vendor/qrcode.mjs')).arrayBuffer();
    const part = await get(builtIn, '/panel/vendor/qrcode.mjs', { range: 'bytes=0-99' });
    assert.equal(part.status, 206);
    assert.deepEqual(Buffer.from(await part.arrayBuffer()), Buffer.from(whole).subarray(0, 100));
    assert.equal(part.headers.get('content-type'), 'text/javascript; charset=utf-8');
  });

  test('If-Modified-Since and If-None-Match against a --web file; built-in files always send', async () => {
    const lastModified = 'Thu, 01 Jan 2026 00:00:00 GMT';
    const cases = [
      [{ 'if-modified-since': lastModified }, 304],
      [{ 'if-modified-since': 'Wed, 31 Dec 2025 23:59:59 GMT' }, 200],
      [{ 'if-none-match': '*' }, 304],
      [{ 'if-none-match': '"other"' }, 200],
      [{ 'if-unmodified-since': 'Wed, 31 Dec 2025 23:59:59 GMT' }, 412],
      [{ range: 'bytes=0-0', 'if-range': lastModified }, 206],
      [{ range: 'bytes=0-0', 'if-range': 'Wed, 31 Dec 2025 23:59:59 GMT' }, 200],
    ];
    for (const [headers, status] of cases) {
      const res = await get(folder, '/digits.txt', headers);
      assert.equal(res.status, status, JSON.stringify(headers));
      if (status === 304) {
        assert.equal(await res.text(), '');
        assert.equal(res.headers.get('last-modified'), lastModified);
      }
    }
    const builtInAnswer = await get(builtIn, '/panel/', { 'if-modified-since': 'Fri, 01 Jan 2100 00:00:00 GMT' });
    assert.equal(builtInAnswer.status, 200);
  });
});

describe('nothing outside the tree', () => {
  // Each is sent exactly as written; redirects are followed by hand.
  const attempts = [
    '/../secret.txt',
    '/../../../../../../etc/passwd',
    '/%2e%2e/secret.txt',
    '/%2E%2E/%2e%2e/etc/passwd',
    '/panel/..%2F..%2Fsecret.txt',
    '/panel%2F..%2F..%2Fsecret.txt',
    '/..%2fsecret.txt',
    '/..%5Csecret.txt',
    '/..\\secret.txt',
    '/panel\\..\\..\\secret.txt',
    '/panel/..%5C..%5Csecret.txt',
    '/%5C..%5Csecret.txt',
    '/..%00/secret.txt',
    '/panel/secret.txt%00.html',
    '/%00/../secret.txt',
    '/.%2e/secret.txt',
    '//../secret.txt',
    '/./../site.txt',
    'http://127.0.0.1/../secret.txt',
    '/panel/../../site/../secret.txt',
    '/secret.txt',
    '/panel/secret.txt',
    '/../site.txt',
  ];

  for (const which of ['built-in', '--web']) {
    test(`the ${which} tree answers every escape attempt without the secret`, async () => {
      const companion = which === 'built-in' ? builtIn : folder;
      for (const attempt of attempts) {
        let target = attempt;
        let res;
        for (let hop = 0; hop < 5; hop++) {
          res = await rawGet(companion.port, target);
          assert.ok(!res.raw.includes(SECRET), `${attempt} leaked the secret`);
          assert.ok(!res.raw.includes('root:x:0:0'), `${attempt} leaked /etc/passwd`);
          if (![301, 302, 307].includes(res.status)) break;
          target = new URL(res.headers.location, `http://127.0.0.1${target.startsWith('/') ? target : '/'}`).pathname;
        }
        assert.ok([400, 404].includes(res.status), `${attempt} ended with ${res.status}`);
      }
    });
  }
});
