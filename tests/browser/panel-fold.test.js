// Where the demo panel puts things in the window, in Chromium, served by the
// companion as a real process: after a take with studio mode off, the offer
// to undo it and the first row of tiles are in sight together, and the page
// does not move while it loads. The figures of that movement on real OBS are
// printed by bench/panel.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startCompanion } from '../support/companion.js';
import { freePort } from '../support/network.js';
import { ARTIFACTS_DIR, expectNoSeriousA11y } from '../support/page-checks.js';
import { launchChromium } from '../support/static-web.js';

const WEB_ARGS = process.env.NUVRA_WEB ? ['--web', process.env.NUVRA_WEB] : [];
const LOOKS = ['standard', 'playful'];
const SHIFT_LIMIT = 0.02;

let browser;
let companion;

before(async () => {
  browser = await launchChromium();
  companion = await startCompanion({ args: [...WEB_ARGS, '--obs-port', String(await freePort())] });
});

after(async () => {
  await browser?.close();
  await companion?.stop();
});

// Adds up every layout shift from navigation on, as Lighthouse does.
const SUM_SHIFTS = `
  window.layoutShift = 0;
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) if (!entry.hadRecentInput) window.layoutShift += entry.value;
  }).observe({ type: 'layout-shift', buffered: true });
`;

async function openDemo(viewport, theme, { page: path = '/panel/', ready } = {}) {
  const context = await browser.newContext({ viewport, isMobile: viewport.width < 500, hasTouch: viewport.width < 500 });
  const page = await context.newPage();
  await page.addInitScript(SUM_SHIFTS);
  await page.goto(`${companion.baseUrl}${path}?theme=${theme}#demo=1`);
  await page.waitForFunction(ready ?? (() => document.querySelectorAll('#scenes .scene-tile').length === 6), null, { timeout: 15000 });
  return page;
}

/** How much of `selector`'s box lies inside the window, and whether it is the element seen at its centre. */
function inSight(page, selector) {
  return page.evaluate((sel) => {
    const el = document.querySelector(sel);
    const box = el.getBoundingClientRect();
    const inside = box.top >= 0 && box.left >= 0 && box.bottom <= window.innerHeight && box.right <= window.innerWidth;
    const seen = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return inside && Boolean(seen && (el === seen || el.contains(seen)));
  }, selector);
}

describe('after a take with studio mode off', () => {
  // On the wide windows nothing scrolls: the tiles start above the fold. On
  // the narrow ones the tile's click brings it into sight, and the offer
  // floats over the foot of the window.
  const SIZES = [
    { width: 1280, height: 800, scrolls: false },
    { width: 1366, height: 768, scrolls: false },
    { width: 900, height: 800, scrolls: true },
    { width: 560, height: 800, scrolls: true },
  ];
  for (const { width, height, scrolls } of SIZES) {
    test(`${width} × ${height}: Undo and the first row of tiles are in the window`, async () => {
      for (const theme of LOOKS) {
        const page = await openDemo({ width, height }, theme);
        try {
          await page.click('#chk-studio');
          await page.waitForFunction(() => !window.nuvraApp.ctx.state.studioMode);
          await page.waitForTimeout(300);
          const firstRow = await page.evaluate(() => {
            const tiles = [...document.querySelectorAll('#scenes .scene-tile')];
            const top = tiles[0].getBoundingClientRect().top;
            return tiles.filter((tile) => tile.getBoundingClientRect().top === top).map((tile) => tile.dataset.scene);
          });
          await page.click(`#scenes .scene-tile[data-scene="${firstRow[1]}"]`);
          await page.waitForFunction((name) => window.nuvraApp.ctx.state.program === name && !document.querySelector('#btn-undo-take').hidden, firstRow[1]);
          const label = `${theme} ${width} × ${height}`;
          if (!scrolls) assert.equal(await page.evaluate(() => window.scrollY), 0, `no scrolling was needed, ${label}`);
          assert.ok(await inSight(page, '#btn-undo-take'), `Undo is in the window, ${label}`);
          for (const name of firstRow) {
            assert.ok(await inSight(page, `#scenes .scene-tile[data-scene="${name}"]`), `tile ${name} is in the window, ${label}`);
          }
          await expectNoSeriousA11y(page, label);
          await page.screenshot({ path: `${ARTIFACTS_DIR}/fold-${width}x${height}-${theme}.png` });
        } finally {
          await page.context().close();
        }
      }
    });
  }
});

describe('while it loads', () => {
  const PAGES = [
    { name: 'panel', viewport: { width: 1280, height: 800 } },
    { name: 'panel', viewport: { width: 560, height: 800 } },
    {
      name: 'phone',
      viewport: { width: 390, height: 844 },
      path: '/panel/mobile.html',
      ready: () => !document.querySelector('#remote').hidden && document.querySelectorAll('#m-scenes .n-btn').length > 0,
    },
  ];
  for (const { name, viewport, path, ready } of PAGES) {
    test(`the demo ${name} at ${viewport.width} px moves less than ${SHIFT_LIMIT}`, async () => {
      const page = await openDemo(viewport, 'standard', { page: path, ready });
      try {
        // The health strip and the first pictures come a moment after the tiles.
        await page.waitForTimeout(2500);
        const shift = await page.evaluate(() => window.layoutShift);
        assert.ok(shift < SHIFT_LIMIT, `layout shift ${shift.toFixed(4)}`);
      } finally {
        await page.context().close();
      }
    });
  }
});
