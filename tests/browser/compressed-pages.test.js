// The pages a phone or a browser opens most, served from the companion's
// built-in tree: Chromium gets their files gzip-compressed, the pages work
// from them, and a reload only revalidates (every file a 304, no body sent
// again).

import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { extname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { startCompanion } from '../support/companion.js';
import { freePort } from '../support/network.js';
import { saveScreenshot } from '../support/page-checks.js';
import { launchChromium } from '../support/static-web.js';

const REPO = resolve(fileURLToPath(new URL('../..', import.meta.url)));
const TEXT = new Set(['.html', '.css', '.js', '.mjs', '.svg', '.json', '.webmanifest']);

// The panel in demo mode and, where the tree has it, the phone remote.
const PAGES = [
  { name: 'panel', path: '/panel/#demo=1', ready: (page) => page.waitForFunction(() => document.body.dataset.status === 'connected' && window.nuvraApp.ctx) },
];
if (existsSync(join(REPO, 'web/panel/mobile.html'))) {
  PAGES.push({ name: 'mobile', path: '/panel/mobile.html#demo=1', ready: (page) => page.waitForLoadState('networkidle') });
}

let browser;
let companion;
before(async () => {
  browser = await launchChromium();
  // An OBS port nobody listens on: the pages stay in demo mode.
  companion = await startCompanion({ args: ['--obs-port', String(await freePort())] });
});
after(async () => {
  await browser?.close();
  await companion?.stop();
});

/**
 * The companion's static files the page loads, as {path, status, headers,
 * bodySize, navigation}, once each has been read to its end. Left out:
 * the API, which is never cached; redirects (such as an address ending in
 * index.html), which carry no file; and files the tree does not hold (yet),
 * which answer 404 on every load.
 */
function recordFiles(page) {
  const files = [];
  page.on('requestfinished', async (request) => {
    const url = new URL(request.url());
    if (url.origin !== companion.baseUrl || url.pathname.startsWith('/api/')) return;
    const response = await request.response();
    const status = response?.status();
    if (!status || status === 404 || (status >= 300 && status < 400 && status !== 304)) return;
    const { responseBodySize } = await request.sizes();
    files.push({
      path: url.pathname,
      status,
      headers: await response.allHeaders(),
      bodySize: responseBodySize,
      navigation: request.isNavigationRequest(),
    });
  });
  return files;
}

// Chromium shows a revalidated page itself, and its icon, with the status of
// the cached copy (200), though the companion answered 304: that answer's
// headers, without a length, and its empty body tell it apart.
const revalidated = (file) =>
  file.bodySize === 0 && (file.status === 304 || file.headers['content-length'] === undefined);

describe('compressed pages', () => {
  for (const { name: pageName, path, ready } of PAGES) {
    test(`${path} loads compressed and reloads with 304s only`, async () => {
      const context = await browser.newContext({ viewport: { width: 390, height: 844 }, hasTouch: true });
      try {
        const page = await context.newPage();
        const errors = [];
        page.on('pageerror', (error) => errors.push(error.message));
        const files = recordFiles(page);
        await page.goto(`${companion.baseUrl}${path}`);
        await ready(page);
        await page.waitForLoadState('networkidle');

        assert.ok(files.some((file) => file.navigation), 'the page itself was recorded');
        assert.ok(files.length >= 5, `only ${files.length} files loaded`);
        // A file asked for twice in one load (by the page and by a frame in
        // it) is sent once and revalidated the second time.
        const sent = files.filter((file) => file.status === 200);
        assert.deepEqual(new Set(sent.map((file) => file.path)), new Set(files.map((file) => file.path)));
        assert.deepEqual(files.filter((file) => ![200, 304].includes(file.status)), []);
        for (const file of sent) {
          assert.match(file.headers.etag ?? '', /^"[0-9a-f]{32}(-gzip)?"$/, file.path);
          const name = file.path.endsWith('/') ? 'index.html' : file.path;
          if (TEXT.has(extname(name)) && Number(file.headers['content-length']) > 1024) {
            assert.equal(file.headers['content-encoding'], 'gzip', file.path);
          }
        }

        const loaded = new Set(files.map((file) => file.path));
        files.length = 0;
        await page.reload();
        await ready(page);
        await page.waitForLoadState('networkidle');
        assert.deepEqual(
          files.filter((file) => !revalidated(file)).map((file) => `${file.path} ${file.status} ${file.bodySize} bytes`),
          [],
          'files sent again on reload',
        );
        assert.deepEqual(new Set(files.map((file) => file.path)), loaded, 'the reload revalidates what the load fetched');
        assert.deepEqual(errors, []);
        await saveScreenshot(page, `compressed-${pageName}-reloaded`);
      } finally {
        await context.close();
      }
    });
  }
});
