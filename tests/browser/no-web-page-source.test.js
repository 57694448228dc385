// The panel and the phone on an OBS without a web page (Browser) source, as
// Debian's OBS is, played by the pretend OBS with 'browser_source' taken out
// of its input kinds: the Titles tab and the phone say so once, in plain
// words; the title buttons say that nothing reaches the stream (the
// panel's still drive its preview); "Set up my
// studio" captions the card scenes with OBS's own text source. The same on
// real OBS is in tests/obs/no-web-page-source.test.js.

import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { ARTIFACTS_DIR, expectNoSeriousA11y, expectSoundLayout, saveScreenshot } from '../support/page-checks.js';
import { LOOKS, PANEL_WIDTHS } from '../support/panel-tab.js';
import { launchChromium, serveWeb } from '../support/static-web.js';

const PHONE = { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true };
const NO_WEB_PAGES = 'This OBS cannot show web-page titles. Install an OBS build with the Browser source.';
const PREVIEW_ONLY = 'The buttons below show titles in this preview only: nothing reaches the stream.';
const NOTHING_REACHES = 'Nothing these buttons send reaches the stream.';

let web;
let browser;

before(async () => {
  web = await serveWeb();
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await web?.close();
});

/**
 * Saves what the window shows with `selector` just below the sticky header,
 * as a user scrolled there sees it.
 */
async function shotBelowHeader(page, selector, name) {
  await page.evaluate((selector) => {
    const header = document.querySelector('.top');
    const top = document.querySelector(selector).getBoundingClientRect().top + window.scrollY;
    window.scrollTo(0, top - (header?.offsetHeight ?? 0) - 8);
  }, selector);
  await page.screenshot({ path: join(ARTIFACTS_DIR, `${name}.png`) });
}

/** A context whose pretend OBS offers every kind but the web page source. */
async function contextWithoutWebPages(options) {
  const context = await browser.newContext(options);
  await context.route('**/packages/obs-control/src/mock/sample-studio.js', async (route) => {
    const response = await route.fetch();
    const body = (await response.text()).replace("  'browser_source',\n", '');
    await route.fulfill({ response, body });
  });
  return context;
}

/** The demo panel on its Titles tab; `webPages: false` plays an OBS without the source. */
async function openTitles({ webPages = false, theme = 'standard', width = 1280 } = {}) {
  const viewport = { width, height: 900 };
  const context = webPages ? await browser.newContext({ viewport }) : await contextWithoutWebPages({ viewport });
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (error) => page.errors.push(error.message));
  await page.goto(`${web.baseUrl}/panel/index.html?theme=${theme}#demo=1`);
  await page.waitForFunction(() => document.body.dataset.status === 'connected' && document.querySelector('#btn-add-titles'));
  const kinds = await page.evaluate(() => window.nuvraApp.ctx.studio.inputKinds());
  assert.equal(kinds.includes('browser_source'), webPages, 'the pretend OBS plays the OBS asked for');
  await page.click('#tabbtn-titles');
  // The note comes once OBS's kinds are known.
  if (!webPages) await page.waitForSelector('#tab-titles .warning-note');
  return page;
}

/** What the Titles tab tells the user: its notes, the add button, and what each sending button is described by. */
const titlesTold = (page) =>
  page.evaluate(() => {
    const root = document.querySelector('#tab-titles');
    const describedBy = (button) => document.getElementById(button.getAttribute('aria-describedby') ?? '')?.textContent ?? null;
    return {
      notes: [...root.querySelectorAll('.warning-note')].map((note) => note.textContent),
      addDisabled: document.querySelector('#btn-add-titles').disabled,
      show: describedBy(document.querySelector('#btn-lt-show')),
      clearAll: describedBy([...root.querySelectorAll('button')].find((b) => b.textContent === 'Clear all')),
      save: describedBy([...root.querySelectorAll('button')].find((b) => b.textContent === '☆ Save')),
    };
  });

describe('the Titles tab', () => {
  test('says once that this OBS cannot show web-page titles; the buttons still drive the preview and say nothing reaches the stream', async () => {
    const page = await openTitles();
    try {
      assert.deepEqual(await titlesTold(page), {
        notes: [`${NO_WEB_PAGES} ${PREVIEW_ONLY}`],
        addDisabled: true,
        show: PREVIEW_ONLY,
        clearAll: PREVIEW_ONLY,
        // Saving a name tag sends nothing, so it says nothing about the stream.
        save: null,
      });
      await page.click('#btn-lt-show');
      const frame = page.frame({ url: /\/packages\/overlays\// });
      await frame.waitForFunction(() => document.getElementById('lower').classList.contains('is-shown'));
      assert.deepEqual(await page.locator('.toast--error').allTextContents(), []);

      // An input of that name made in OBS by other means can still be added.
      await page.evaluate(() => window.nuvraApp.ctx.studio.addSource('Ending', 'color', 'Nuvra Titles'));
      await page.waitForFunction(() => !document.querySelector('#btn-add-titles').disabled);
      assert.deepEqual(page.errors, []);
    } finally {
      await page.context().close();
    }
  });

  test('with the Browser source there is no note and titles can be added', async () => {
    const page = await openTitles({ webPages: true });
    try {
      // The kinds are read by now; a note would be drawn at once.
      await page.waitForTimeout(200);
      assert.deepEqual(await titlesTold(page), { notes: [], addDisabled: false, show: null, clearAll: null, save: null });
    } finally {
      await page.context().close();
    }
  });

  for (const theme of LOOKS) {
    test(`the note in the ${theme} look at every width: no serious accessibility fault, sound layout`, async () => {
      for (const width of PANEL_WIDTHS) {
        const page = await openTitles({ theme, width });
        try {
          await page.evaluate(() => window.scrollTo(0, 0));
          const label = `titles without web pages ${theme} ${width}`;
          await expectNoSeriousA11y(page, label, { context: { include: ['#tab-titles'] } });
          await expectSoundLayout(page, label);
          await shotBelowHeader(page, '#tabs', `titles-no-web-pages-${width}-${theme}`);
        } finally {
          await page.context().close();
        }
      }
    });
  }
});

describe('"Set up my studio"', () => {
  test('leaves the titles out, says so, and captions the card scenes with OBS\'s own text, sized for the canvas', async () => {
    const page = await openTitles();
    try {
      page.on('dialog', (dialog) => dialog.accept());
      // The demo studio already has the starter's scenes; without the card scenes they are built again.
      await page.evaluate(async () => {
        const { studio } = window.nuvraApp.ctx;
        for (const scene of ['Starting Soon', 'Be Right Back', 'Ending']) await studio.removeScene(scene);
      });
      await page.click('#btn-setup');
      await page.waitForSelector('.toast--error');
      assert.deepEqual(await page.locator('.toast--error').allTextContents(), ['This OBS has no web page source, so titles were left out.']);
      const captions = await page.evaluate(async () => {
        const { studio } = window.nuvraApp.ctx;
        const made = {};
        for (const scene of ['Starting Soon', 'Be Right Back', 'Ending']) {
          const items = await studio.sceneItems(scene);
          const top = items[0];
          const { inputSettings } = await studio.inputSettings(top.source);
          made[scene] = [top.source, top.kind, inputSettings.text, inputSettings.font];
        }
        return made;
      });
      const font = { face: 'Arial', size: 108, style: 'Bold', flags: 1 };
      assert.deepEqual(captions, {
        'Starting Soon': ['Starting Soon Caption', 'text_gdiplus_v3', 'Starting soon', font],
        'Be Right Back': ['Be Right Back Caption', 'text_gdiplus_v3', 'Be right back', font],
        Ending: ['Ending Caption', 'text_gdiplus_v3', 'Thanks for watching', font],
      });

      // Sources names the caption by its role.
      await page.click('#tabbtn-sources');
      await page.evaluate(() => window.nuvraApp.ctx.studio.setPreview('Ending'));
      await page.waitForSelector('#source-list [data-source="Ending Caption"]');
      assert.equal(await page.textContent('#source-list [data-source="Ending Caption"] .dim'), 'Text');
      await shotBelowHeader(page, '#tabs', 'sources-caption-1280-standard');
    } finally {
      await page.context().close();
    }
  });
});

describe('the phone remote', () => {
  for (const theme of LOOKS) {
    test(`in the ${theme} look: the note once, the title buttons pointing to it; sound layout and no serious accessibility fault`, async () => {
      const context = await contextWithoutWebPages(PHONE);
      try {
        const page = await context.newPage();
        await page.goto(`${web.baseUrl}/panel/mobile.html?theme=${theme}#demo=1`);
        await page.waitForSelector('#m-titles-note');
        const told = await page.evaluate(() => ({
          notes: [...document.querySelectorAll('.warning-note')].map((note) => note.textContent),
          buttons: [...document.querySelectorAll('#m-titles button')].map((b) => [
            b.textContent,
            b.disabled,
            document.getElementById(b.getAttribute('aria-describedby'))?.textContent,
          ]),
        }));
        assert.deepEqual(told.notes, [`${NO_WEB_PAGES} ${NOTHING_REACHES}`]);
        assert.deepEqual(
          told.buttons,
          // Still on: an overlay page that OBS shows by other means hears them.
          ['Show name tag', 'Hide name tag', 'Be right back card', 'Clear titles'].map((text) => [text, false, NOTHING_REACHES]),
        );
        await expectNoSeriousA11y(page, `phone without web pages ${theme}`);
        // At the end of the page, as a thumb scrolls there: the bar then covers nothing.
        await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
        await expectSoundLayout(page, `phone without web pages ${theme}`);
        await page.screenshot({ path: join(ARTIFACTS_DIR, `mobile-no-web-pages-390-${theme}.png`) });
      } finally {
        await context.close();
      }
    });
  }

  test('with the Browser source there is no note', async () => {
    const context = await browser.newContext(PHONE);
    try {
      const page = await context.newPage();
      await page.goto(`${web.baseUrl}/panel/mobile.html#demo=1`);
      await page.waitForFunction(() => !document.querySelector('#remote').hidden);
      await page.waitForFunction(() => window.nuvraRemote.session?.studio && window.nuvraRemote.session.studio.inputKinds());
      await page.waitForTimeout(200);
      assert.equal(await page.locator('.warning-note').count(), 0);
      assert.deepEqual(await page.$$eval('#m-titles button', (buttons) => buttons.map((b) => b.getAttribute('aria-describedby'))), [null, null, null, null]);
    } finally {
      await context.close();
    }
  });
});
