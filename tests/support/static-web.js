// Serves the repository's web/ folder on a loopback port, plus test-only
// pages kept in memory (they never live under web/), and launches the
// system's Chromium for page tests.
//
//   const web = await serveWeb({ '/t/blank.html': '<!doctype html><body></body>' });
//   const browser = await launchChromium();
//   const page = await browser.newPage();
//   await page.goto(`${web.baseUrl}/t/blank.html`);
//   ...
//   await browser.close(); await web.close();

import { cpSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { createServer } from 'node:http';
import { dirname, extname, join, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const WEB_ROOT = resolve(fileURLToPath(new URL('../../web', import.meta.url)));

/** Content types by file extension, for the test hosts. */
export const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.webmanifest': 'application/manifest+json',
};

/**
 * A copy of web/ with the test pages added, for the companion's `--web`: a
 * page of the companion's own origin, as the panel is, which the relay at
 * /obs serves where it refuses pages of other origins.
 *
 *   const web = webFolderWith(viewPages());
 *   const companion = await startCompanion({ args: ['--web', web.dir] });
 *   ...
 *   web.remove();
 * @param {Record<string, string>} pages HTML pages by URL path
 * @returns {{dir: string, remove: () => void}}
 */
export function webFolderWith(pages) {
  const dir = mkdtempSync(join(tmpdir(), 'nuvra-web-'));
  cpSync(WEB_ROOT, dir, { recursive: true });
  for (const [path, html] of Object.entries(pages)) {
    const file = join(dir, path);
    mkdirSync(dirname(file), { recursive: true });
    writeFileSync(file, html);
  }
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

/**
 * Starts the static server.
 * @param {Record<string, string>} [pages] extra HTML pages by URL path
 * @returns {Promise<{baseUrl: string, close: () => Promise<void>}>}
 */
export async function serveWeb(pages = {}) {
  const server = createServer(async (request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    if (Object.hasOwn(pages, path)) {
      response.writeHead(200, { 'Content-Type': CONTENT_TYPES['.html'] });
      response.end(pages[path]);
      return;
    }
    const file = join(WEB_ROOT, path);
    if (!file.startsWith(WEB_ROOT + sep)) {
      response.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      response.writeHead(200, { 'Content-Type': CONTENT_TYPES[extname(file)] ?? 'application/octet-stream' });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  return {
    baseUrl: `http://127.0.0.1:${server.address().port}`,
    close: () =>
      new Promise((done) => {
        server.closeAllConnections();
        server.close(() => done());
      }),
  };
}

/**
 * Launches /usr/bin/chromium headless, without the background traffic this
 * closed network would refuse.
 * @returns {Promise<import('playwright-core').Browser>}
 */
export function launchChromium() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
}
