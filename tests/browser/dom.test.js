import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import { launchChromium, serveWeb } from '../support/static-web.js';

let web;
let browser;
let context;
let page;

before(async () => {
  web = await serveWeb({ '/t/blank.html': '<!doctype html><html><body><main id="app"></main></body></html>' });
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await web?.close();
});

beforeEach(async () => {
  await context?.close();
  context = await browser.newContext();
  page = await context.newPage();
  await page.clock.install();
  await page.goto(`${web.baseUrl}/t/blank.html`);
  await page.evaluate(async () => {
    window.dom = await import('/panel/js/dom.js');
  });
});

describe('h', () => {
  test('a button with a click listener, class, data attribute and text', async () => {
    const result = await page.evaluate(() => {
      let clicks = 0;
      const button = window.dom.h('button', { onclick: () => clicks++, class: 'n-btn', dataset: { scene: 'Intro' } }, 'Intro');
      document.body.append(button);
      button.click();
      button.click();
      return { html: button.outerHTML, clicks };
    });
    assert.deepEqual(result, { html: '<button class="n-btn" data-scene="Intro">Intro</button>', clicks: 2 });
  });

  test('absent and false values are left out; true gives an empty attribute', async () => {
    const html = await page.evaluate(
      () => window.dom.h('div', { title: undefined, 'aria-label': null, 'data-x': false, 'data-on': true, role: 'note', tabindex: 0 }).outerHTML,
    );
    assert.equal(html, '<div data-on="" role="note" tabindex="0"></div>');
  });

  test('event names after "on", style records and non-text properties', async () => {
    const result = await page.evaluate(() => {
      const { h } = window.dom;
      let doubles = 0;
      const box = h('div', { ondblclick: () => doubles++, style: { color: 'red', '--n-gap': '4px' } });
      box.dispatchEvent(new MouseEvent('dblclick'));
      const range = h('input', { type: 'range', min: 0, max: 100, value: 42 });
      const checkbox = h('input', { type: 'checkbox', checked: true });
      return {
        doubles,
        style: box.getAttribute('style'),
        range: [range.min, range.max, range.value],
        checked: checkbox.checked,
        label: h('label', { for: 'x' }).outerHTML,
      };
    });
    assert.deepEqual(result, {
      doubles: 1,
      style: 'color: red; --n-gap: 4px;',
      range: ['0', '100', '42'],
      checked: true,
      label: '<label for="x"></label>',
    });
  });

  test('children: one list contributes its members, gaps are skipped, 0 shows', async () => {
    const result = await page.evaluate(() => {
      const { h } = window.dom;
      const options = ['Fade', 'Cut'].map((name) => h('option', { value: name, selected: name === 'Cut' }, name));
      const select = h('select', null, options, null, undefined, false);
      const line = h('p', undefined, 'Level ', 0, ' dB', h('b', null, '!'));
      return { options: select.options.length, value: select.value, line: line.innerHTML };
    });
    assert.deepEqual(result, { options: 2, value: 'Cut', line: 'Level 0 dB<b>!</b>' });
  });
});

describe('$, $$ and clear', () => {
  test('find within the document or a root, and empty an element', async () => {
    const result = await page.evaluate(() => {
      const { $, $$, clear, h } = window.dom;
      const app = $('#app');
      app.append(h('i', { class: 'a' }), h('i', { class: 'a' }), h('b'));
      const all = $$('.a');
      return {
        array: Array.isArray(all) && all.length === 2,
        inRoot: $$('i', app).length,
        none: $('.missing'),
        same: clear(app) === app,
        empty: app.childNodes.length,
      };
    });
    assert.deepEqual(result, { array: true, inRoot: 2, none: null, same: true, empty: 0 });
  });
});

const toasts = () =>
  page.evaluate(() => [...document.querySelectorAll('.toast-zone .toast')].map((el) => `${el.className}|${el.textContent}`));

describe('toast and attempt', () => {
  test('one lazily made zone at the end of the body; toasts stack and expire', async () => {
    assert.equal(await page.evaluate(() => document.querySelector('.toast-zone')), null);
    await page.evaluate(() => {
      window.dom.toast('First');
      window.dom.toast('Second', 'error', 1000);
    });
    const zone = await page.evaluate(() => {
      const zones = document.querySelectorAll('.toast-zone');
      const zone = zones[0];
      return { count: zones.length, last: document.body.lastElementChild === zone, role: zone.getAttribute('role'), live: zone.getAttribute('aria-live') };
    });
    assert.deepEqual(zone, { count: 1, last: true, role: 'status', live: 'polite' });
    assert.deepEqual(await toasts(), ['toast toast--info|First', 'toast toast--error|Second']);

    await page.clock.runFor(1001);
    assert.deepEqual(await toasts(), ['toast toast--info|First']);
    await page.clock.runFor(2500);
    assert.deepEqual(await toasts(), []);
    assert.equal(await page.evaluate(() => document.querySelectorAll('.toast-zone').length), 1);
  });

  test('attempt returns the result and toasts only a given success text', async () => {
    const results = await page.evaluate(async () => {
      const { attempt } = window.dom;
      return [await attempt(() => 7), await attempt(async () => 'done', 'Saved')];
    });
    assert.deepEqual(results, [7, 'done']);
    assert.deepEqual(await toasts(), ['toast toast--info|Saved']);
  });

  test('a failure becomes an error toast for 6000 ms and yields undefined', async () => {
    const results = await page.evaluate(async () => {
      const { attempt } = window.dom;
      return [
        await attempt(async () => {
          throw new Error('Not connected to OBS');
        }),
        await attempt(() => {
          throw 'plain refusal';
        }),
        await attempt(() => Promise.reject(new Error(''))),
      ].map((value) => value === undefined);
    });
    assert.deepEqual(results, [true, true, true]);
    assert.deepEqual(await toasts(), [
      'toast toast--error|Not connected to OBS',
      'toast toast--error|plain refusal',
      'toast toast--error|Error',
    ]);
    await page.clock.runFor(5900);
    assert.equal((await toasts()).length, 3);
    await page.clock.runFor(200);
    assert.deepEqual(await toasts(), []);
  });
});
