// Small refusals and defaults of the demo panel, in Chromium, served by the
// companion as a real process: a blank or case-twin name for a new scene,
// a transition duration below OBS's floor, stream keys that are no keys,
// the T-bar on a narrow window, and 1,000-character names at every width.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startCompanion } from '../support/companion.js';
import { freePort } from '../support/network.js';
import { ARTIFACTS_DIR, expectNoSeriousA11y } from '../support/page-checks.js';
import { launchChromium } from '../support/static-web.js';

const WEB_ARGS = process.env.NUVRA_WEB ? ['--web', process.env.NUVRA_WEB] : [];
const WAIT_MS = 5000;

let browser;
let companion;
// Nobody listens there, so the panel's start through the relay fails and the connect form opens.
let obsPort;

before(async () => {
  browser = await launchChromium();
  obsPort = await freePort();
  companion = await startCompanion({ args: [...WEB_ARGS, '--obs-port', String(obsPort)] });
});

after(async () => {
  await browser?.close();
  await companion?.stop();
});

/**
 * The demo panel (or phone) in a fresh context; every browser dialog is
 * answered from `page.answers` in order (true accepts, false dismisses, text
 * answers a prompt) and its message kept in `page.dialogs`.
 */
async function openDemo({ viewport = { width: 1280, height: 900 }, theme = 'standard', phone = false } = {}) {
  const context = await browser.newContext({ viewport, isMobile: phone, hasTouch: phone });
  const page = await context.newPage();
  page.answers = [];
  page.dialogs = [];
  page.on('dialog', async (dialog) => {
    page.dialogs.push(dialog.message());
    const answer = page.answers.shift();
    if (answer === undefined || answer === false) await dialog.dismiss();
    else await dialog.accept(typeof answer === 'string' ? answer : undefined);
  });
  await page.goto(`${companion.baseUrl}/panel/${phone ? 'mobile.html' : ''}?theme=${theme}#demo=1`);
  const ready = phone
    ? () => !document.querySelector('#remote').hidden && document.querySelectorAll('#m-scenes .n-btn').length > 0
    : () => document.querySelectorAll('#scenes .scene-tile').length === 6 && document.querySelector('#sel-transition').options.length > 0;
  await page.waitForFunction(ready, null, { timeout: 15000 });
  return page;
}

async function withDemo(options, body) {
  const page = await openDemo(options);
  try {
    await body(page);
  } finally {
    await page.context().close();
  }
}

const until = (page, fn, arg) => page.waitForFunction(fn, arg, { timeout: WAIT_MS });
const obsCall = (page, type, data) => page.evaluate(([t, d]) => window.nuvraApp.ctx.client.call(t, d), [type, data]);
const toastSaid = (page, text) => until(page, (t) => [...document.querySelectorAll('.toast')].some((el) => el.textContent === t), text);
const sceneNames = (page) => page.evaluate(() => window.nuvraApp.ctx.state.scenes);

describe('the connect form', () => {
  test("opened from the desktop app, it is filled with this computer's OBS: its own port and password, not 4455", async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    try {
      await page.goto(`${companion.baseUrl}/panel/`);
      await page.locator('#dlg-connect[open]').waitFor({ timeout: 15000 });
      const { password } = await (await fetch(`${companion.baseUrl}/api/connection`)).json();
      await page.waitForFunction((port) => document.querySelector('#form-connect [name="port"]').value === String(port), obsPort);
      const fields = await page.evaluate(() => Object.fromEntries(['host', 'port', 'password'].map((name) => [name, document.querySelector(`#form-connect [name="${name}"]`).value])));
      assert.deepEqual(fields, { host: '127.0.0.1', port: String(obsPort), password });
    } finally {
      await context.close();
    }
  });
});

describe('a new scene', () => {
  test('a blank name is refused with a message; one differing only in letter case is asked about, and a no creates nothing', async () => {
    await withDemo({}, async (page) => {
      page.answers.push('   ');
      await page.click('#btn-new-scene');
      await toastSaid(page, 'A name cannot be empty. Type a name, or press Cancel.');

      page.answers.push('camera', false);
      await page.click('#btn-new-scene');
      await until(page, () => true);
      page.answers.push('interview', true);
      await page.click('#btn-new-scene');
      await until(page, () => window.nuvraApp.ctx.state.scenes.includes('interview'));
      assert.deepEqual(page.dialogs.slice(1), [
        'Name for the new scene',
        '“camera” differs from “Camera” only in letter case, so the two are easy to mix up. Use it anyway?',
        'Name for the new scene',
        '“interview” differs from “Interview” only in letter case, so the two are easy to mix up. Use it anyway?',
      ]);
      assert.equal((await sceneNames(page)).includes('camera'), false);
    });
  });
});

describe('a new source', () => {
  test("a name differing from a source's only in letter case is asked about, and a no adds nothing", async () => {
    await withDemo({}, async (page) => {
      page.answers.push(false);
      await page.selectOption('#add-role', 'microphone');
      await page.fill('#add-name', 'microphone');
      await page.click('#btn-add-source');
      await until(page, () => true);
      while (page.dialogs.length === 0) await new Promise((resolve) => setTimeout(resolve, 20));
      assert.deepEqual(page.dialogs, ['“microphone” differs from “Microphone” only in letter case, so the two are easy to mix up. Use it anyway?']);
      await page.waitForTimeout(300);
      assert.equal(await page.evaluate(() => window.nuvraApp.ctx.state.inputs.has('microphone')), false);
    });
  });
});

describe('transition duration', () => {
  // OBS refuses durations under 50 ms; the panel asks for its floor and shows what OBS holds.
  for (const [typed, held] of [['0', 50], ['20', 50], ['50', 50], ['800', 800]]) {
    test(`${typed} ms typed: OBS holds ${held} ms and the field shows it`, async () => {
      await withDemo({}, async (page) => {
        if (held === 50) await obsCall(page, 'SetCurrentSceneTransitionDuration', { transitionDuration: 50 });
        await page.fill('#inp-duration', typed);
        await page.locator('#inp-duration').blur();
        await until(page, (ms) => document.querySelector('#inp-duration').value === String(ms), held);
        await page.waitForTimeout(300);
        assert.equal(await page.inputValue('#inp-duration'), String(held));
        assert.equal((await obsCall(page, 'GetCurrentSceneTransition')).transitionDuration, held);
        assert.equal(await page.locator('.toast--error').count(), 0, 'no refusal shown');
      });
    });
  }
});

describe('stream keys', () => {
  const CASES = [
    ['an address in the key field', 'youtube', 'rtmp://a.rtmp.youtube.com/live2', /^That is an address, not a stream key\./, false],
    ['a Twitch key without live_', 'twitch', '12345_abc', /^A Twitch stream key starts with live_/, false],
    ['a YouTube key with spaces copied along', 'youtube', ' abcd-1234-efgh-5678-ijkl \n', /^Spaces were taken out of the stream key/, true],
  ];
  for (const [why, service, pasted, said, saved] of CASES) {
    test(`${why}: ${saved ? 'saved, and said' : 'refused with a message'}`, async () => {
      await withDemo({}, async (page) => {
        await page.click('#tabbtn-destinations');
        await page.selectOption('#dest-preset', service);
        await page.fill('#dest-key', pasted);
        await page.click('#btn-dest-save');
        await until(page, (source) => [...document.querySelectorAll('.toast')].some((el) => new RegExp(source).test(el.textContent)), said.source);
        const { streamServiceSettings } = await obsCall(page, 'GetStreamServiceSettings');
        if (saved) assert.equal(streamServiceSettings.key, pasted.trim());
        else assert.notEqual(streamServiceSettings.key, pasted);
      });
    });
  }
});

describe('the T-bar at 560 px', () => {
  test('in studio mode it lies across the window as a slider that takes the scene', async () => {
    for (const theme of ['standard', 'playful']) {
      await withDemo({ viewport: { width: 560, height: 900 }, theme }, async (page) => {
        const bar = page.locator('#tbar');
        const box = await bar.boundingBox();
        assert.ok(box && box.width > 300 && box.height < 40, `a horizontal slider, ${theme}: ${JSON.stringify(box)}`);
        assert.equal(await bar.isEnabled(), true);
        await page.evaluate(() => {
          const tbar = document.querySelector('#tbar');
          tbar.value = '100';
          tbar.dispatchEvent(new Event('input', { bubbles: true }));
          tbar.dispatchEvent(new Event('change', { bubbles: true }));
        });
        await until(page, () => window.nuvraApp.ctx.state.program === 'Camera');
        await bar.scrollIntoViewIfNeeded();
        await expectNoSeriousA11y(page, `T-bar 560 ${theme}`);
        await page.screenshot({ path: `${ARTIFACTS_DIR}/tbar-560-${theme}.png` });
        await page.click('#chk-studio');
        await until(page, () => !window.nuvraApp.ctx.state.studioMode);
        assert.equal(await bar.isVisible(), false, 'without a preview there is no bar');
      });
    }
  });
});

describe('a 1,000-character name', () => {
  const LONG = 'Long'.repeat(250);
  const PAGES = [
    { viewport: { width: 1280, height: 900 } },
    { viewport: { width: 900, height: 900 } },
    { viewport: { width: 560, height: 900 } },
    { viewport: { width: 390, height: 844 }, phone: true },
  ];
  /** Whatever reaches past the window's right edge, by selector. */
  const TOO_WIDE = () => {
    const width = document.documentElement.clientWidth;
    const wide = [...document.querySelectorAll('body *')].filter((el) => {
      const box = el.getBoundingClientRect();
      return box.width > 0 && box.right > width + 1 && !el.closest('dialog:not([open])');
    });
    return { scroll: document.documentElement.scrollWidth - width, wide: wide.slice(0, 5).map((el) => `${el.tagName}.${el.className}`) };
  };
  for (const { viewport, phone } of PAGES) {
    test(`widens nothing at ${viewport.width} px${phone ? ' on the phone' : ''}: tiles, sources, strips${phone ? '' : ', the scene manager'}`, async () => {
      await withDemo({ viewport, phone }, async (page) => {
        await page.evaluate(async (name) => {
          const client = window.nuvraApp?.ctx.client ?? window.nuvraRemote.session.client;
          await client.call('CreateScene', { sceneName: name });
          await client.call('CreateInput', { sceneName: 'Camera', inputName: `${name} mic`, inputKind: 'pulse_input_capture', inputSettings: {} });
        }, LONG);
        const tile = phone ? `#m-scenes [data-scene="${LONG}"]` : `#scenes .scene-tile[data-scene="${LONG}"]`;
        await page.locator(tile).waitFor();
        assert.deepEqual(await page.evaluate(TOO_WIDE), { scroll: 0, wide: [] }, 'the page');
        if (phone) return;
        assert.equal(await page.locator(tile).getAttribute('title'), LONG, 'the full name is in the title');
        const clipped = await page.locator(`${tile} .name-text`).evaluate((el) => ({ ellipsis: getComputedStyle(el).textOverflow, cut: el.scrollWidth > el.clientWidth }));
        assert.deepEqual(clipped, { ellipsis: 'ellipsis', cut: true }, 'the tile ends the name with an ellipsis');
        await page.locator(`#source-list .row[data-source="${LONG} mic"]`).waitFor();
        assert.deepEqual(await page.evaluate(TOO_WIDE), { scroll: 0, wide: [] }, 'sources');
        await page.click('#tabbtn-audio');
        await page.locator(`#mixer .strip[data-input="${LONG} mic"]`).waitFor();
        assert.deepEqual(await page.evaluate(TOO_WIDE), { scroll: 0, wide: [] }, 'audio');
        await page.click('#btn-manage-scenes');
        await page.locator(`#scene-list .row[data-scene="${LONG}"]`).waitFor();
        const dialog = await page.evaluate(() => {
          const d = document.querySelector('#dlg-scenes');
          return { scroll: d.scrollWidth - d.clientWidth, page: document.documentElement.scrollWidth - document.documentElement.clientWidth };
        });
        assert.deepEqual(dialog, { scroll: 0, page: 0 }, 'the scene manager');
        await page.screenshot({ path: `${ARTIFACTS_DIR}/long-name-manager-${viewport.width}.png` });
      });
    });
  }
});
