// A page of another site in the user's Chromium, probing the companion on
// this computer: its <img> loads of the pictures and its fetches of the API
// are refused by what Chromium itself says about them, while the companion's
// own pages keep their answers. The other site is a server on this computer
// (such as a development server) under "localhost": Chromium keeps pages
// from the internet off loopback by itself, but not those.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startCompanion } from '../support/companion.js';
import { launchChromium, serveWeb } from '../support/static-web.js';

let companion;
let browser;
let otherSite;
before(async () => {
  companion = await startCompanion();
  otherSite = await serveWeb({ '/t/other.html': '<!doctype html><title>another site</title>' });
  browser = await launchChromium();
});
after(async () => {
  await browser?.close();
  await otherSite?.close();
  await companion?.stop();
});

/**
 * What Chromium says of each request `page` makes for `paths` (<img> for the
 * pictures, fetch for the rest) and the companion's status, as
 * "cross-site 403". Taken from the DevTools protocol, which sees answers
 * that Chromium then keeps from the page.
 */
async function probe(page, paths) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Network.enable');
  const byId = new Map();
  const entry = (id) => byId.get(id) ?? byId.set(id, {}).get(id);
  cdp.on('Network.requestWillBeSent', ({ requestId, request }) => (entry(requestId).url = request.url));
  cdp.on('Network.requestWillBeSentExtraInfo', ({ requestId, headers }) => (entry(requestId).site = headers['Sec-Fetch-Site'] ?? headers['sec-fetch-site']));
  cdp.on('Network.responseReceivedExtraInfo', ({ requestId, statusCode }) => (entry(requestId).status = statusCode));
  await page.evaluate(
    async ({ base, paths }) => {
      const img = (path) =>
        new Promise((resolve) => {
          const picture = new Image();
          picture.onload = picture.onerror = resolve;
          picture.src = base + path;
        });
      const read = (path) => fetch(base + path, { mode: 'no-cors' }).catch(() => null);
      await Promise.all(paths.map((path) => (path.startsWith('/api/thumbnail') ? img(path) : read(path))));
    },
    { base: companion.baseUrl, paths },
  );
  await new Promise((resolve) => setTimeout(resolve, 200));
  await cdp.detach();
  const seen = {};
  for (const { url, site, status } of byId.values()) {
    if (!url?.startsWith(companion.baseUrl)) continue;
    const { pathname, search } = new URL(url);
    if (paths.includes(pathname + search)) seen[pathname + search] = `${site} ${status}`;
  }
  return seen;
}

const PATHS = ['/api/thumbnail?scene=Camera&width=320', '/api/info', '/api/connection'];

test('a page of another site is refused the pictures and the API; the companion\'s own page is not', async () => {
  const context = await browser.newContext();
  try {
    const foreign = await context.newPage();
    await foreign.goto(`${otherSite.baseUrl.replace('127.0.0.1', 'localhost')}/t/other.html`);
    const refused = await probe(foreign, PATHS);
    assert.deepEqual(refused, Object.fromEntries(PATHS.map((path) => [path, 'cross-site 403'])));

    const own = await context.newPage();
    await own.goto(`${companion.baseUrl}/panel/#demo=1`);
    const served = await probe(own, PATHS);
    // No OBS here: the pictures are not there yet, and that is all.
    assert.deepEqual(served, { [PATHS[0]]: 'same-origin 503', [PATHS[1]]: 'same-origin 200', [PATHS[2]]: 'same-origin 200' });
  } finally {
    await context.close();
  }
});
