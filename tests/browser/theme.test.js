import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchChromium, serveWeb } from '../support/static-web.js';

const PAGE = `<!doctype html>
<html><head><link rel="stylesheet" href="/packages/theme-kit/themes.css"></head>
<body class="n-app"><span class="n-dot n-dot--live"></span><button class="n-btn n-btn--primary">Go</button></body></html>`;

let web;
let browser;

before(async () => {
  web = await serveWeb({ '/t/theme.html': PAGE });
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await web?.close();
});

/** A fresh page (new storage) with the theme module loaded as `window.kit`. */
async function openPage({ context, search = '', saved, refuseStorage = false } = {}) {
  context ??= await browser.newContext();
  const page = await context.newPage();
  if (refuseStorage) {
    await page.addInitScript(() => {
      Object.defineProperty(window, 'localStorage', {
        get() {
          throw new DOMException('The operation is insecure.', 'SecurityError');
        },
      });
    });
  }
  await page.goto(`${web.baseUrl}/t/theme.html${search}`);
  if (saved !== undefined) await page.evaluate((value) => localStorage.setItem('nuvra.theme', value), saved);
  await page.evaluate(async () => {
    window.kit = await import('/packages/theme-kit/theme.js');
  });
  return { page, context };
}

const readState = (page) =>
  page.evaluate(() => ({
    theme: window.kit.getTheme(),
    attr: document.documentElement.getAttribute('data-theme'),
    saved: localStorage.getItem('nuvra.theme'),
  }));

describe('initTheme', () => {
  const cases = [
    { name: 'nothing saved, no parameter', options: {}, want: { theme: 'standard', saved: null } },
    { name: 'fallback playful is applied, not saved', options: { fallback: 'playful' }, want: { theme: 'playful', saved: null } },
    { name: 'address wins over the saved choice and is saved', search: '?theme=playful', saved: 'standard', want: { theme: 'playful', saved: 'playful' } },
    { name: 'saved choice applies without a parameter', saved: 'playful', want: { theme: 'playful', saved: 'playful' } },
    { name: 'unknown address look falls to the saved one', search: '?theme=dark', saved: 'playful', want: { theme: 'playful', saved: 'playful' } },
    { name: 'unknown address look, nothing saved: fallback, not saved', search: '?theme=dark', want: { theme: 'standard', saved: null } },
    { name: 'unknown saved look is ignored', saved: 'dark', options: { fallback: 'playful' }, want: { theme: 'playful', saved: 'dark' } },
  ];
  for (const { name, search, saved, options = {}, want } of cases) {
    test(name, async () => {
      const { page, context } = await openPage({ search, saved });
      const picked = await page.evaluate((opts) => window.kit.initTheme(opts), options);
      assert.equal(picked, want.theme);
      assert.deepEqual(await readState(page), { theme: want.theme, attr: want.theme, saved: want.saved });
      await context.close();
    });
  }

  test('a look from the address stays on the next visit without it', async () => {
    const context = await browser.newContext();
    const first = await openPage({ context, search: '?theme=playful', saved: 'standard' });
    await first.page.evaluate(() => window.kit.initTheme());
    const second = await openPage({ context });
    assert.equal(await second.page.evaluate(() => window.kit.initTheme()), 'playful');
    await context.close();
  });

  test('a browser that refuses storage still gets its look', async () => {
    const { page, context } = await openPage({ search: '?theme=playful', refuseStorage: true });
    const result = await page.evaluate(() => {
      const picked = window.kit.initTheme();
      const toggled = window.kit.toggleTheme();
      return { picked, toggled, attr: document.documentElement.dataset.theme };
    });
    assert.deepEqual(result, { picked: 'playful', toggled: 'standard', attr: 'standard' });
    await context.close();
  });
});

describe('setTheme, listeners and words', () => {
  test('an unknown look fails and changes nothing', async () => {
    const { page, context } = await openPage();
    const result = await page.evaluate(() => {
      window.kit.setTheme('playful');
      let calls = 0;
      window.kit.onThemeChange(() => calls++);
      try {
        window.kit.setTheme('dark');
        return 'no error';
      } catch (error) {
        return { message: error.message, calls };
      }
    });
    assert.deepEqual(result, { message: 'Unknown theme: dark', calls: 0 });
    assert.deepEqual(await readState(page), { theme: 'playful', attr: 'playful', saved: 'playful' });
    await context.close();
  });

  test('listeners run in order, once each, also for the current look, until removed', async () => {
    const { page, context } = await openPage();
    const seen = await page.evaluate(() => {
      const seen = [];
      const first = (name) => seen.push(`first:${name}`);
      window.kit.onThemeChange(first);
      window.kit.onThemeChange(first);
      const removeSecond = window.kit.onThemeChange((name) => seen.push(`second:${name}`));
      window.kit.setTheme('standard', { persist: false });
      removeSecond();
      window.kit.toggleTheme();
      return { seen, saved: localStorage.getItem('nuvra.theme') };
    });
    assert.deepEqual(seen, { seen: ['first:standard', 'second:standard', 'first:playful'], saved: 'playful' });
    await context.close();
  });

  test('setTheme marks the given root and can skip saving', async () => {
    const { page, context } = await openPage();
    const result = await page.evaluate(() => {
      const box = document.createElement('section');
      window.kit.setTheme('playful', { root: box, persist: false });
      return { box: box.dataset.theme, html: document.documentElement.dataset.theme ?? null, saved: localStorage.getItem('nuvra.theme') };
    });
    assert.deepEqual(result, { box: 'playful', html: null, saved: null });
    await context.close();
  });

  test('words follow the look and fall back to Standard, then to the key', async () => {
    const { page, context } = await openPage();
    const result = await page.evaluate(() => {
      const { WORDS, t, setTheme } = window.kit;
      const keys = Object.keys(WORDS.standard);
      const before = t('goLive');
      setTheme('playful');
      return {
        count: keys.length,
        sameKeys: JSON.stringify(keys.sort()) === JSON.stringify(Object.keys(WORDS.playful).sort()),
        before,
        after: t('goLive'),
        unknown: t('noSuchWord'),
        inherited: t('toString'),
      };
    });
    assert.deepEqual(result, { count: 34, sameKeys: true, before: 'Go Live', after: 'Go live 🚀', unknown: 'noSuchWord', inherited: 'toString' });
    await context.close();
  });
});

describe('themeToggle', () => {
  test('two toggles stay in step and clicking the current look still notifies', async () => {
    const { page, context } = await openPage();
    await page.evaluate(() => {
      window.kit.initTheme();
      window.calls = [];
      window.kit.onThemeChange((name) => window.calls.push(name));
      document.body.append(window.kit.themeToggle(), window.kit.themeToggle());
    });
    const pressed = () =>
      page.evaluate(() =>
        [...document.querySelectorAll('.n-theme-toggle')].map((group) =>
          [...group.querySelectorAll('button')].map((b) => `${b.dataset.theme}:${b.getAttribute('aria-pressed')}`).join(' '),
        ),
      );
    assert.deepEqual(await pressed(), ['standard:true playful:false', 'standard:true playful:false']);

    await page.locator('.n-theme-toggle').nth(1).getByRole('button', { name: 'Playful' }).click();
    assert.deepEqual(await pressed(), ['standard:false playful:true', 'standard:false playful:true']);
    await page.locator('.n-theme-toggle').first().getByRole('button', { name: 'Playful' }).click();
    assert.deepEqual(await page.evaluate(() => window.calls), ['playful', 'playful']);
    assert.equal((await readState(page)).saved, 'playful');

    const group = await page.evaluate(() => {
      const el = document.querySelector('.n-theme-toggle');
      return { role: el.getAttribute('role'), label: el.getAttribute('aria-label'), types: [...el.children].map((b) => b.type) };
    });
    assert.deepEqual(group, { role: 'group', label: 'Look', types: ['button', 'button'] });
    await context.close();
  });
});

describe('themes.css', () => {
  test('tokens resolve per data-theme, Standard without the attribute', async () => {
    // Without transitions the button's colour is final as soon as the look changes.
    const { page, context } = await openPage({ context: await browser.newContext({ reducedMotion: 'reduce' }) });
    const read = () =>
      page.evaluate(() => {
        const token = (el, name) => getComputedStyle(el).getPropertyValue(name).trim();
        const inner = document.createElement('div');
        inner.dataset.theme = 'standard';
        document.body.append(inner);
        const html = document.documentElement;
        const primary = document.querySelector('.n-btn--primary');
        const result = {
          bg: token(html, '--n-bg'),
          radius: token(html, '--n-radius'),
          innerBg: token(inner, '--n-bg'),
          bodyBackground: getComputedStyle(document.body).backgroundColor,
          primaryBackground: getComputedStyle(primary).backgroundColor,
          buttonWeight: getComputedStyle(primary).fontWeight,
        };
        inner.remove();
        return result;
      });

    assert.deepEqual(await read(), {
      bg: '#0f1115',
      radius: '6px',
      innerBg: '#0f1115',
      bodyBackground: 'rgb(15, 17, 21)',
      primaryBackground: 'rgb(47, 111, 228)',
      buttonWeight: '600',
    });
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'playful'));
    assert.deepEqual(await read(), {
      bg: '#fff7ec',
      radius: '16px',
      innerBg: '#0f1115',
      bodyBackground: 'rgb(255, 247, 236)',
      primaryBackground: 'rgb(124, 58, 237)',
      buttonWeight: '800',
    });
    await context.close();
  });

  test("each toggle button shows its own look's dim text colour", async () => {
    const { page, context } = await openPage();
    const colours = await page.evaluate(() => {
      window.kit.setTheme('standard');
      const toggle = window.kit.themeToggle();
      document.body.append(toggle);
      return [...toggle.children].map((b) => getComputedStyle(b).color);
    });
    // Standard pressed: accent text; Playful unpressed: Playful's dim text.
    assert.deepEqual(colours, ['rgb(255, 255, 255)', 'rgb(107, 90, 140)']);
    await context.close();
  });

  test('reduced motion switches animations and transitions off', async () => {
    const motion = async (reducedMotion) => {
      const context = await browser.newContext({ reducedMotion });
      const { page } = await openPage({ context });
      const result = await page.evaluate(() => ({
        pulse: getComputedStyle(document.querySelector('.n-dot--live')).animationName,
        transition: getComputedStyle(document.querySelector('.n-btn')).transitionDuration,
      }));
      await context.close();
      return result;
    };
    assert.deepEqual(await motion('no-preference'), { pulse: 'n-pulse', transition: '0.08s, 0.15s, 0.15s' });
    assert.deepEqual(await motion('reduce'), { pulse: 'none', transition: '0s' });
  });
});
