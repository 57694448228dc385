// The product site as a static host publishes it: the landing page from a
// desktop down to a phone's width, its downloads with their checksums, the
// OBS versions it names, its live demo frame, the look it shares with the
// panel, the host's header rules and the not-found page at any depth.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { expectNoSeriousA11y, expectSoundLayout, saveScreenshot } from '../support/page-checks.js';
import { serveSite } from '../support/site-host.js';
import { launchChromium } from '../support/static-web.js';

let site;
let browser;

before(async () => {
  site = await serveSite({
    '/downloads/x': 'installer bytes',
    '/downloads/NuvraLive-Setup-1.0.0.exe': 'installer bytes',
    '/downloads/SHA256SUMS': `${'0'.repeat(64)}  NuvraLive-Setup-1.0.0.exe\n`,
  });
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await site?.close();
});

async function openLanding(width, { theme, height = 900 } = {}) {
  const context = await browser.newContext({ viewport: { width, height } });
  if (theme) await context.addInitScript((theme) => localStorage.setItem('nuvra.theme', theme), theme);
  const page = await context.newPage();
  await page.goto(`${site.baseUrl}/`);
  await page.locator('#theme-slot .n-theme-toggle').waitFor();
  return { page, context };
}

/** Where the demo box sits against the hero's text. */
const heroPlacement = (page) =>
  page.evaluate(() => {
    const text = document.querySelector('.hero > :first-child').getBoundingClientRect();
    const box = document.querySelector('.demo-box').getBoundingClientRect();
    return { beside: box.left >= text.right && box.top < text.bottom, below: box.top >= text.bottom };
  });

describe('the static host', () => {
  const commonHeaders = {
    'x-content-type-options': 'nosniff',
    'referrer-policy': 'strict-origin-when-cross-origin',
    'permissions-policy': 'camera=(), geolocation=()',
  };
  const cases = [
    { path: '/', status: 200, headers: { ...commonHeaders, 'content-disposition': null, 'cache-control': null } },
    { path: '/downloads/x', status: 200, headers: { ...commonHeaders, 'content-disposition': 'attachment', 'cache-control': 'public, max-age=3600' } },
    { path: '/packages/x', status: 404, headers: { ...commonHeaders, 'content-disposition': null, 'cache-control': 'public, max-age=600' } },
    { path: '/packages/theme-kit/theme.js', status: 200, headers: { ...commonHeaders, 'cache-control': 'public, max-age=600' } },
  ];
  for (const { path, status, headers } of cases) {
    test(`headers on ${path}`, async () => {
      const response = await fetch(`${site.baseUrl}${path}`);
      await response.arrayBuffer();
      assert.equal(response.status, status);
      for (const [name, value] of Object.entries(headers)) assert.equal(response.headers.get(name), value, name);
    });
  }

  test('the not-found page shows at a deep path, styled, and its button leads to the site\'s root', async () => {
    const response = await fetch(`${site.baseUrl}/a/b/c/missing.html`);
    assert.equal(response.status, 404);
    const context = await browser.newContext({ viewport: { width: 400, height: 800 } });
    try {
      const page = await context.newPage();
      await page.goto(`${site.baseUrl}/a/b/c/missing.html`);
      assert.equal(await page.title(), 'Not found – Nuvra Live');
      assert.equal(await page.textContent('h1'), 'Page not found');
      // The theme kit's stylesheet loaded from its absolute path: the Standard background.
      assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(15, 17, 21)');
      await expectNoSeriousA11y(page, 'not-found page');
      await saveScreenshot(page, 'site-404-400-standard');
      await page.click('text=Go to Nuvra Live');
      await page.waitForURL(`${site.baseUrl}/`);
      assert.equal(await page.title(), 'Nuvra Live – live production and streaming for Windows and Mac');
    } finally {
      await context.close();
    }
  });

  test('a download link names a file the host offers as an attachment, and the checksums sit beside them', async () => {
    const { page, context } = await openLanding(1280);
    try {
      const links = await page.$$eval('#download a', (anchors) => anchors.map((a) => ({ href: a.getAttribute('href'), download: a.hasAttribute('download'), text: a.textContent })));
      assert.deepEqual(links, [
        { href: 'downloads/NuvraLive-Setup-1.0.0.exe', download: true, text: 'Download installer (.exe)' },
        { href: 'downloads/NuvraLive-1.0.0-mac-apple-silicon.zip', download: true, text: 'Download for Apple silicon' },
        { href: 'downloads/NuvraLive-1.0.0-mac-intel.zip', download: true, text: 'Download for Intel Mac' },
        { href: 'downloads/nuvra-live_1.0.0_amd64.deb', download: true, text: 'Download package (.deb)' },
        // The name scripts/release gives the checksums of its downloads.
        { href: 'downloads/SHA256SUMS', download: true, text: 'SHA256SUMS' },
      ]);
      for (const { href } of [links[0], links[4]]) {
        const response = await fetch(`${site.baseUrl}/${href}`);
        await response.arrayBuffer();
        assert.equal(response.status, 200, href);
        assert.equal(response.headers.get('content-disposition'), 'attachment', href);
      }
      assert.match(await page.textContent('#download .checksums'), /sha256sum -c --ignore-missing SHA256SUMS/);
    } finally {
      await context.close();
    }
  });
});

describe('the landing page', () => {
  for (const theme of ['standard', 'playful']) {
    for (const [width, height] of [[1280, 900], [900, 900], [560, 900], [390, 844]]) {
      test(`at ${width} px in the ${theme} look: no overflow, the hero ${width < 820 ? 'stacks' : 'side by side'}, no serious accessibility fault`, async () => {
        const { page, context } = await openLanding(width, { theme, height });
        try {
          assert.equal(await page.getAttribute('html', 'data-theme'), theme);
          await expectSoundLayout(page, `landing ${width} ${theme}`);
          assert.deepEqual(await heroPlacement(page), width < 820 ? { beside: false, below: true } : { beside: true, below: false });
          assert.equal(await page.locator('.cards .card').count(), 9);
          await expectNoSeriousA11y(page, `landing ${width} ${theme}`);
          // Let the lazy frame show the panel before the picture is taken.
          await page.locator('.demo-box iframe').scrollIntoViewIfNeeded();
          await page.frameLocator('.demo-box iframe').locator('#demo-banner:not([hidden])').waitFor();
          await page.evaluate(() => window.scrollTo(0, 0));
          await saveScreenshot(page, `site-landing-${width}-${theme}`);
        } finally {
          await context.close();
        }
      });
    }
  }

  test('names the OBS versions it is tested with', async () => {
    const { page, context } = await openLanding(1280);
    try {
      const steps = await page.textContent('section[aria-labelledby="steps-heading"] ol');
      assert.match(steps, /Nuvra Live is tested with OBS 29 to 32\./);
      // The Linux package recommends Debian 12's OBS 29, so no page may ask for a newer one.
      assert.doesNotMatch(await page.textContent('body'), /30 or newer/);
    } finally {
      await context.close();
    }
  });

  test('the hero is one column just below 820 px and two at 820 px', async () => {
    const { page, context } = await openLanding(819);
    try {
      assert.deepEqual(await heroPlacement(page), { beside: false, below: true });
      await page.setViewportSize({ width: 820, height: 900 });
      assert.deepEqual(await heroPlacement(page), { beside: true, below: false });
    } finally {
      await context.close();
    }
  });

  test('the demo frame is lazy, takes no keyboard focus and no pointer input, and is hidden from assistive technology', async () => {
    const { page, context } = await openLanding(1280);
    try {
      const frame = page.locator('.demo-box iframe');
      assert.deepEqual(
        await frame.evaluate((el) => ({
          src: el.getAttribute('src'),
          title: el.title,
          loading: el.loading,
          inert: el.inert,
          hidden: el.getAttribute('aria-hidden'),
          pointer: getComputedStyle(el).pointerEvents,
        })),
        { src: 'panel/#demo=1', title: 'Nuvra Live control panel demo', loading: 'lazy', inert: true, hidden: 'true', pointer: 'none' },
      );
      const panel = page.frameLocator('.demo-box iframe');
      await panel.locator('#demo-banner:not([hidden])').waitFor();

      // Tab through the whole page: the focus never enters the frame.
      const stops = await page.locator('a[href], button').count();
      const focused = [];
      for (let i = 0; i < stops + 3; i++) {
        await page.keyboard.press('Tab');
        focused.push(await page.evaluate(() => document.activeElement?.tagName));
      }
      assert.ok(!focused.includes('IFRAME'), focused.join(' '));
      assert.equal(await panel.locator('body').evaluate(() => document.hasFocus()), false);

      // A click on the picture reaches the page, not the panel in it.
      const box = await frame.boundingBox();
      await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      assert.equal(await page.evaluate(({ x, y }) => document.elementFromPoint(x, y).className, { x: box.x + box.width / 2, y: box.y + box.height / 2 }), 'demo-box');
      assert.equal(await panel.locator('body').evaluate(() => document.activeElement === document.body), true);
      // The frame lays the panel out at twice the box's size, shown at half.
      const scale = await frame.evaluate((el) => ({ frame: el.offsetWidth, box: el.parentElement.clientWidth, transform: getComputedStyle(el).transform }));
      assert.equal(scale.frame, scale.box * 2);
      assert.equal(scale.transform, 'matrix(0.5, 0, 0, 0.5, 0, 0)');
    } finally {
      await context.close();
    }
  });

  test('the look toggle changes the page, and the panel then opens in the saved look; the demo buttons open the demos', async () => {
    const { page, context } = await openLanding(1280);
    try {
      assert.equal(await page.getAttribute('html', 'data-theme'), 'standard');
      await page.click('#theme-slot button[data-theme="playful"]');
      assert.equal(await page.getAttribute('html', 'data-theme'), 'playful');
      assert.equal(await page.evaluate(() => localStorage.getItem('nuvra.theme')), 'playful');

      await page.click('#try-demo');
      await page.waitForURL(`${site.baseUrl}/panel/#demo=1`);
      await page.locator('#demo-banner:not([hidden])').waitFor();
      assert.equal(await page.getAttribute('html', 'data-theme'), 'playful');
      assert.equal(await page.evaluate(() => localStorage.getItem('nuvra.connection')), null);

      await page.goBack();
      await page.click('text=📱 Try the phone remote');
      await page.waitForURL(`${site.baseUrl}/panel/mobile.html#demo=1`);
      await page.locator('#remote:not([hidden])').waitFor();
      assert.equal(await page.getAttribute('html', 'data-theme'), 'playful');
    } finally {
      await context.close();
    }
  });
});
