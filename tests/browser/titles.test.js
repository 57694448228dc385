// The Titles tab in Chromium, in the demo panel (/panel/#demo=1) served by
// the companion as a real process: every button and what it sends to OBS
// and to the preview, the saved name tags, "Clear all", the countdown with an
// emptied field, adding the titles source, a refused storage and a lost OBS.
// The same view against real OBS is in tests/obs/titles.test.js.
//
// The companion serves its built-in tree; NUVRA_WEB=web serves the working
// tree's web/ instead, without a rebuild.

import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startCompanion } from '../support/companion.js';
import { freePort } from '../support/network.js';
import { ARTIFACTS_DIR, expectNoSeriousA11y, expectSoundLayout, saveScreenshot } from '../support/page-checks.js';
import { launchChromium } from '../support/static-web.js';

const WEB_ARGS = process.env.NUVRA_WEB ? ['--web', process.env.NUVRA_WEB] : [];
const PRESETS_KEY = 'nuvra.titlePresets';
const NS = 'nuvra-live';
const WAIT_MS = 5000;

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

/**
 * The demo panel on its Titles tab, in a fresh context (own storage). In the
 * page, `window.sent` collects every overlay message that went through the
 * pretend OBS. `init` runs before the page's own scripts.
 */
async function openTitles({ viewport = { width: 1280, height: 900 }, theme, init, context } = {}) {
  context ??= await browser.newContext({ viewport });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.errors = errors;
  if (init) await page.addInitScript(init);
  await page.goto(`${companion.baseUrl}/panel/${theme ? `?theme=${theme}` : ''}#demo=1`);
  await page.waitForFunction(() => window.nuvraApp?.views.length > 0 && document.querySelector('#btn-add-titles'), null, { timeout: 15000 });
  await page.click('#tabbtn-titles');
  await page.evaluate(() => {
    window.sent = [];
    window.nuvraApp.ctx.client.on('CustomEvent', (data) => window.sent.push(data));
  });
  await previewReady(page);
  return page;
}

async function withTitles(options, body) {
  const page = await openTitles(options);
  try {
    await body(page);
    assert.deepEqual(page.errors, [], 'no uncaught errors in the page');
  } finally {
    await page.context().close();
  }
}

/** The preview's frame, once its overlay page is running. */
async function previewFrame(page) {
  const frame = await waitFor('the preview frame', () => page.frame({ url: /\/packages\/overlays\// }));
  await frame.waitForFunction(() => window.nuvraOverlay);
  return frame;
}

const previewReady = previewFrame;

/** Which layers the preview shows, and its texts. */
async function previewPicture(page) {
  const frame = await previewFrame(page);
  return frame.evaluate(() => ({
    shown: ['card', 'lower', 'ticker', 'clock'].filter((id) => document.getElementById(id).classList.contains('is-shown')),
    theme: document.documentElement.dataset.theme,
    name: document.getElementById('lt-name').textContent,
    title: document.getElementById('lt-title').textContent,
    time: document.getElementById('clk-time').textContent,
  }));
}

async function waitFor(what, check) {
  const deadline = Date.now() + WAIT_MS;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

/** The messages the pretend OBS handed back, once `count` of them have arrived. */
async function sentMessages(page, count) {
  return waitFor(`${count} messages through OBS`, async () => {
    const sent = await page.evaluate(() => window.sent);
    return sent.length >= count ? sent : null;
  });
}

const section = (page, heading) => page.locator('#tab-titles h3', { hasText: heading }).locator('xpath=following-sibling::div[1]');
const toasts = (page) => page.locator('.toast').allTextContents();

describe('the buttons', () => {
  test('each sends its message, with the look, through OBS and to the preview', async () => {
    await withTitles({}, async (page) => {
      const now = Date.parse('2026-12-31T12:00:00.000Z');
      await page.clock.setFixedTime(now);
      const name = section(page, 'Name tag');
      const ticker = section(page, 'Scrolling ticker');
      const clock = section(page, 'Clock and countdown');
      const card = section(page, 'Full-screen card');
      const rows = [
        [page.locator('#btn-lt-show'), { type: 'lowerThird', action: 'show', name: 'Your Name', title: 'Speaker' }, ['lower']],
        [page.locator('#btn-lt-hide'), { type: 'lowerThird', action: 'hide' }, []],
        [ticker.getByRole('button', { name: 'Show' }), { type: 'ticker', action: 'show', text: 'Welcome to our live programme. Thank you for joining!', label: 'LIVE' }, ['ticker']],
        [ticker.getByRole('button', { name: 'Hide' }), { type: 'ticker', action: 'hide' }, []],
        [clock.getByRole('button', { name: 'Start countdown' }), { type: 'clock', action: 'show', mode: 'countdown', to: '2026-12-31T12:05:00.000Z', label: 'Starting in' }, ['clock']],
        [clock.getByRole('button', { name: 'Show clock' }), { type: 'clock', action: 'show', mode: 'clock' }, ['clock']],
        [clock.getByRole('button', { name: 'Hide' }), { type: 'clock', action: 'hide' }, []],
        [card.getByRole('button', { name: 'Show' }), { type: 'card', action: 'show', heading: 'Starting soon', sub: 'We will begin in a few minutes' }, ['card']],
        [card.getByRole('button', { name: 'Hide' }), { type: 'card', action: 'hide' }, []],
        [page.getByRole('button', { name: 'Clear all' }), { type: 'clearAll' }, []],
      ];
      for (const [index, [button, message, shown]] of rows.entries()) {
        await button.click();
        const sent = await sentMessages(page, index + 1);
        assert.deepEqual(sent[index], { namespace: NS, ...message, theme: 'standard' }, JSON.stringify(message));
        assert.deepEqual((await previewPicture(page)).shown, shown, `preview after ${message.type} ${message.action}`);
      }
      assert.equal(await name.getByRole('button').count(), 3);
      assert.deepEqual(await toasts(page), []);
    });
  });

  test('fields are sent as typed, and a countdown with the minutes emptied shows 00:00 at once', async () => {
    await withTitles({}, async (page) => {
      await page.fill('#lt-name', '  Ada <b>Lovelace</b> ');
      await page.fill('#lt-title', '');
      await page.click('#btn-lt-show');
      const [lower] = await sentMessages(page, 1);
      assert.deepEqual([lower.name, lower.title], ['  Ada <b>Lovelace</b> ', '']);
      await waitFor('the name in the preview', async () => (await previewPicture(page)).name === '  Ada <b>Lovelace</b> ');

      await page.fill('#clk-min', '');
      const before = Date.now();
      await section(page, 'Clock and countdown').getByRole('button', { name: 'Start countdown' }).click();
      const [, countdown] = await sentMessages(page, 2);
      const to = Date.parse(countdown.to);
      assert.ok(to >= before - 1000 && to <= Date.now() + 1000, `a countdown to now (${countdown.to})`);
      const seen = await previewPicture(page);
      assert.deepEqual([seen.shown, seen.time], [['lower', 'clock'], '00:00']);
    });
  });

  test('"Clear all" empties the preview', async () => {
    await withTitles({}, async (page) => {
      await page.click('#btn-lt-show');
      await section(page, 'Scrolling ticker').getByRole('button', { name: 'Show' }).click();
      await section(page, 'Clock and countdown').getByRole('button', { name: 'Show clock' }).click();
      await section(page, 'Full-screen card').getByRole('button', { name: 'Show' }).click();
      assert.deepEqual((await previewPicture(page)).shown, ['card', 'lower', 'ticker', 'clock']);
      await page.getByRole('button', { name: 'Clear all' }).click();
      assert.deepEqual((await previewPicture(page)).shown, []);
    });
  });

  test('a new look reaches the preview at once and goes with the next message', async () => {
    await withTitles({}, async (page) => {
      await page.click('#btn-lt-show');
      await page.click('#theme-slot [data-theme="playful"]');
      assert.equal((await previewPicture(page)).theme, 'playful');
      await page.click('#btn-lt-hide');
      const sent = await sentMessages(page, 2);
      assert.deepEqual(sent.map((m) => m.theme), ['standard', 'playful']);
    });
  });

  test('without OBS the message still reaches the preview, and the error is shown', async () => {
    await withTitles({}, async (page) => {
      await page.evaluate(() => {
        window.nuvraApp.ctx.client.stopReconnecting();
        window.nuvraApp.ctx.client.disconnect();
      });
      await page.fill('#lt-name', 'Offline');
      await page.click('#btn-lt-show');
      await waitFor('the error toast', async () => (await toasts(page)).includes('Not connected to OBS'));
      const seen = await previewPicture(page);
      assert.deepEqual([seen.shown, seen.name], [['lower'], 'Offline']);
    });
  });
});

describe('saved name tags', () => {
  const pills = (page) => page.locator('#lt-presets .n-pill > .n-btn:first-child').allTextContents();
  const stored = (page) => page.evaluate((key) => localStorage.getItem(key), PRESETS_KEY);

  test('saved twice, both survive a reload; removing the middle one keeps the others in order', async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    try {
      let page = await openTitles({ context });
      assert.deepEqual(await pills(page), []);
      const save = page.getByRole('button', { name: '☆ Save' });
      await save.click();
      await save.click();
      await page.fill('#lt-name', 'Bo');
      await page.fill('#lt-title', 'Guest');
      await save.click();
      assert.deepEqual(await pills(page), ['Your Name', 'Your Name', 'Bo']);
      assert.deepEqual(await page.evaluate(() => window.sent), [], 'saving sends nothing');

      await page.close();
      page = await openTitles({ context });
      assert.deepEqual(await pills(page), ['Your Name', 'Your Name', 'Bo']);
      assert.equal(await page.inputValue('#lt-name'), 'Your Name', 'the fields start afresh');

      await page.fill('#lt-name', 'Cy');
      await page.fill('#lt-title', 'Host');
      await page.getByRole('button', { name: '☆ Save' }).click();
      await page.locator('#lt-presets .n-pill').nth(2).getByRole('button', { name: 'Remove Bo' }).click();
      assert.deepEqual(await pills(page), ['Your Name', 'Your Name', 'Cy']);
      assert.deepEqual(JSON.parse(await stored(page)), [
        { name: 'Your Name', title: 'Speaker' },
        { name: 'Your Name', title: 'Speaker' },
        { name: 'Cy', title: 'Host' },
      ]);
      await page.locator('#lt-presets .n-pill').nth(1).getByRole('button', { name: 'Remove Your Name' }).click();
      assert.deepEqual(JSON.parse(await stored(page)), [
        { name: 'Your Name', title: 'Speaker' },
        { name: 'Cy', title: 'Host' },
      ]);
      assert.equal(await page.locator('#lt-presets .n-pill').first().getByRole('button', { name: 'Remove Your Name' }).getAttribute('title'), 'Remove');
      assert.deepEqual(page.errors, []);
    } finally {
      await context.close();
    }
  });

  test('a preset click fills the fields and sends exactly its name and title', async () => {
    const init = (key) => localStorage.setItem(key, JSON.stringify([{ name: 'Ada Lovelace', title: '' }, { name: '<i>Bo</i>', title: 'Guest' }]));
    await withTitles({ init: `(${init})(${JSON.stringify(PRESETS_KEY)})` }, async (page) => {
      await page.fill('#lt-name', 'Something else');
      await page.fill('#lt-title', 'Typed');
      await page.getByRole('button', { name: 'Ada Lovelace', exact: true }).click();
      await page.getByRole('button', { name: '<i>Bo</i>', exact: true }).click();
      const sent = await sentMessages(page, 2);
      assert.deepEqual(sent, [
        { namespace: NS, type: 'lowerThird', action: 'show', name: 'Ada Lovelace', title: '', theme: 'standard' },
        { namespace: NS, type: 'lowerThird', action: 'show', name: '<i>Bo</i>', title: 'Guest', theme: 'standard' },
      ]);
      assert.deepEqual([await page.inputValue('#lt-name'), await page.inputValue('#lt-title')], ['<i>Bo</i>', 'Guest']);
      assert.equal(await page.locator('#lt-presets i').count(), 0, 'names are text');
    });
  });

  test('unreadable stored presets show none and stay as they are until the next change', async () => {
    for (const text of ['{not json', '{"name":"Ada"}', '[null, 3, "x", {"name": 7}]']) {
      const init = ([key, value]) => localStorage.setItem(key, value);
      await withTitles({ init: `(${init})(${JSON.stringify([PRESETS_KEY, text])})` }, async (page) => {
        const expected = text.startsWith('[') ? ['7'] : [];
        assert.deepEqual(await pills(page), expected, text);
        assert.equal(await stored(page), text, 'the stored text is left alone');
        await page.getByRole('button', { name: '☆ Save' }).click();
        const after = JSON.parse(await stored(page));
        assert.deepEqual(after.map((p) => p.name), [...expected, 'Your Name']);
      });
    }
  });

  test('a browser that refuses storage shows an error and keeps the name tag for this visit', async () => {
    const init = () => {
      Storage.prototype.setItem = function refuse() {
        throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      };
    };
    await withTitles({ init: `(${init})()` }, async (page) => {
      await page.getByRole('button', { name: '☆ Save' }).click();
      assert.deepEqual(await pills(page), ['Your Name']);
      await waitFor('the error toast', async () => (await page.locator('.toast--error').allTextContents()).some((t) => t.startsWith('This browser would not save the name tags')));
      await page.getByRole('button', { name: 'Remove Your Name' }).click();
      assert.deepEqual(await pills(page), []);
    });
  });
});

describe('"+ Add titles to this scene" (pretend OBS)', () => {
  test('into the preview scene in studio mode, the program scene without; one input for all', async () => {
    await withTitles({}, async (page) => {
      const placed = await page.evaluate(() => {
        window.placed = [];
        const studio = window.nuvraApp.ctx.studio;
        const place = studio.placeItem.bind(studio);
        studio.placeItem = (...args) => {
          window.placed.push(args);
          return place(...args);
        };
        return true;
      });
      assert.ok(placed);
      const studioCall = (type, data) => page.evaluate(([t, d]) => window.nuvraApp.ctx.studio.call(t, d), [type, data]);
      const titleItems = async (scene) => (await page.evaluate((s) => window.nuvraApp.ctx.studio.sceneItems(s), scene)).filter((item) => item.source === 'Nuvra Titles');
      /** Clicks the button and gives the toast it leads to. */
      const addTitles = async () => {
        await page.evaluate(() => document.querySelector('.toast-zone')?.replaceChildren());
        await page.click('#btn-add-titles');
        return waitFor('a toast', async () => (await toasts(page)).at(-1));
      };

      assert.equal(await addTitles(), 'Titles added to Camera');
      const settings = await studioCall('GetInputSettings', { inputName: 'Nuvra Titles' });
      assert.deepEqual(
        [settings.inputKind, settings.inputSettings.url, settings.inputSettings.width, settings.inputSettings.height],
        ['browser_source', `${companion.baseUrl}/packages/overlays/index.html?theme=standard`, 1920, 1080],
      );
      const [item] = await titleItems('Camera');
      assert.deepEqual(await page.evaluate(() => window.placed), [['Camera', item.id, { x: 0, y: 0, width: 1920, height: 1080 }]]);

      assert.equal(await addTitles(), 'Camera already has titles');
      assert.equal((await titleItems('Camera')).length, 1);

      await studioCall('SetStudioModeEnabled', { studioModeEnabled: false });
      assert.equal(await addTitles(), 'Titles added to Starting Soon');
      assert.equal((await titleItems('Starting Soon')).length, 1);
      const inputs = await page.evaluate(() => window.nuvraApp.ctx.studio.inputs());
      assert.equal(inputs.filter((input) => input.name === 'Nuvra Titles').length, 1, 'the same input, not a second one');
      assert.equal((await page.evaluate(() => window.placed)).length, 2);
    });
  });
});

describe('preview and looks as a user sees them', () => {
  const scaleOf = (page) =>
    page.evaluate(() => {
      const box = document.querySelector('#tab-titles .overlay-preview');
      const frame = box.querySelector('iframe');
      return { expected: box.clientWidth / 1920, actual: new DOMMatrix(getComputedStyle(frame).transform).a, frameBox: frame.getBoundingClientRect().width / box.clientWidth };
    });

  test('the preview fills its box at every width, and after the tab was hidden', async () => {
    await withTitles({}, async (page) => {
      const check = async (label) => {
        const scale = await waitFor(`the preview scaled (${label})`, async () => {
          const s = await scaleOf(page);
          return Math.abs(s.actual - s.expected) < 1e-6 ? s : null;
        });
        assert.ok(Math.abs(scale.frameBox - 1) < 0.01, `${label}: the frame covers the box (${scale.frameBox})`);
      };
      await check('1280');
      await page.setViewportSize({ width: 560, height: 900 });
      await check('560');
      await page.click('#tabbtn-sources');
      await page.setViewportSize({ width: 900, height: 900 });
      await page.click('#tabbtn-titles');
      await check('900, tab shown again');
      assert.equal(await page.locator('#tab-titles iframe').getAttribute('title'), 'Titles preview');
      assert.match(await page.locator('#tab-titles iframe').getAttribute('src'), /\/packages\/overlays\/index\.html\?ws=off&theme=standard$/);
    });
  });

  for (const theme of ['standard', 'playful']) {
    test(`no serious accessibility problem, sound layout and screenshots at 1280, 900 and 560 px, ${theme} look`, async () => {
      await withTitles({ theme }, async (page) => {
        await page.evaluate((key) => localStorage.setItem(key, JSON.stringify([{ name: 'Ada Lovelace', title: 'Speaker' }, { name: 'Bo', title: 'Guest' }])), PRESETS_KEY);
        await page.reload();
        await page.waitForFunction(() => document.querySelector('#btn-add-titles'));
        await page.click('#tabbtn-titles');
        await previewReady(page);
        await page.click('#btn-lt-show');
        await section(page, 'Scrolling ticker').getByRole('button', { name: 'Show' }).click();
        await section(page, 'Clock and countdown').getByRole('button', { name: 'Start countdown' }).click();
        for (const width of [1280, 900, 560]) {
          // Tall enough for the whole panel, so the layout check sees every control unscrolled.
          await page.setViewportSize({ width, height: 2600 });
          await page.evaluate(() => window.scrollTo(0, 0));
          await page.waitForTimeout(700);
          await expectSoundLayout(page, `${width} ${theme}`);
          await saveScreenshot(page, `titles-${width}-${theme}`);
          // The tab on its own too, at full size, to look at its details.
          await page.locator('#tab-titles').screenshot({ path: join(ARTIFACTS_DIR, `titles-tab-${width}-${theme}.png`) });
        }
        await expectNoSeriousA11y(page, `titles tab, ${theme}`, { context: { include: ['#tab-titles'] } });
      });
    });
  }
});
