// The health strip, its alerts and the check before going live in Chromium,
// on the demo panel and the demo phone remote: a stream run for minutes on
// the page's own clock, "Simulate a bad network", the alert raised once and
// cleared when the spell ends, the figures under the pointer and the
// finger, and screenshots of both looks at every width.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { expectNoSeriousA11y, expectSoundLayout, saveScreenshot } from '../support/page-checks.js';
import { LOOKS, PANEL_WIDTHS } from '../support/panel-tab.js';
import { launchChromium, serveWeb } from '../support/static-web.js';

const PHONE = { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true };
const NETWORK_ALERT = /^The network can't keep up: \d+(\.\d)?% of frames dropped by the network in the last 30 s\. Lower the bitrate in OBS's output settings\.$|^The network can't keep up: the connection is \d+% congested\./;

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
 * A demo page on a clock the test moves, with a stream destination set so
 * that the check before going live has one.
 */
async function openDemo(path, { theme = 'standard', context: options = {}, ready }) {
  const context = await browser.newContext(options);
  await context.addInitScript((theme) => localStorage.setItem('nuvra.theme', theme), theme);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.clock.install();
  await page.goto(`${web.baseUrl}${path}#demo=1`);
  await page.waitForFunction(ready, null, { timeout: 15000 });
  page.errors = errors;
  return { page, context };
}

const openPanel = (options = {}) =>
  openDemo('/panel/index.html', { ...options, context: { viewport: { width: options.width ?? 1280, height: 900 } }, ready: () => window.nuvraApp?.views.length > 0 && document.querySelector('#health-strip canvas') });
const openPhone = (options = {}) => openDemo('/panel/mobile.html', { ...options, context: PHONE, ready: () => !document.querySelector('#remote').hidden && document.querySelector('#m-strip canvas') });

/** Runs the page's clock on, in steps, so every 2 s reading and its answers happen on the way. */
async function run(page, ms) {
  for (let left = ms; left > 0; left -= 10_000) await page.clock.runFor(Math.min(10_000, left));
}

const alertTexts = (page, root) => page.$$eval(`${root} .health-alert-text`, (els) => els.map((el) => el.textContent));

/** Goes live through the check before going live, answering Go Live. */
async function goLive(page, button) {
  await page.click(button);
  await page.waitForSelector('#dlg-golive[open]');
  await page.click('#btn-golive-go');
  await page.waitForFunction(() => !document.querySelector('#dlg-golive'));
}

async function setDestination(page, key = 'secret') {
  await page.evaluate((key) => {
    const ctx = window.nuvraApp?.ctx ?? window.nuvraRemote.session;
    return ctx.studio.setStreamDestination('rtmp://127.0.0.1/live', key);
  }, key);
}

describe('the panel in demo mode', () => {
  test('a bad network raises the network alert once, the strip marks the drops, and the alert clears when the network recovers', async () => {
    const { page, context } = await openPanel();
    try {
      await setDestination(page);
      await goLive(page, '#btn-live');
      const held = () => page.evaluate(() => ({ samples: window.nuvraApp.ctx.health.history.length, at: Date.now() }));
      const before = await held();
      await run(page, 120_000);
      assert.deepEqual(await alertTexts(page, '#health-alerts'), [], 'a calm stream has no alert');
      const calm = await page.evaluate(() => {
        const h = window.nuvraApp.ctx.health.history;
        return { samples: h.length, at: Date.now(), kbps: h.latest('bitrate'), rate: document.querySelector('.health-rate').textContent };
      });
      // The page's clock also runs on its own between the steps, so the count follows the time that passed.
      const expected = (calm.at - before.at) / 2000;
      assert.ok(Math.abs(calm.samples - before.samples - expected) <= 2, `one sample every 2 s: ${calm.samples - before.samples} in ${calm.at - before.at} ms`);
      assert.ok(calm.kbps > 5000 && calm.kbps < 7000, String(calm.kbps));
      assert.match(calm.rate, /^\d\.\d Mbit\/s$/);

      // Every time the alert list changes, with the page's clock.
      await page.evaluate(() => {
        window.alertLog = [];
        new MutationObserver(() => window.alertLog.push([Date.now(), [...document.querySelectorAll('#health-alerts .health-alert')].map((el) => el.dataset.alert).join()])).observe(
          document.querySelector('#health-alerts'),
          { childList: true },
        );
      });
      const started = await page.evaluate(() => Date.now());
      await page.click('.health-sim');
      await run(page, 20_000);
      const [text] = await alertTexts(page, '#health-alerts');
      assert.match(text ?? '', NETWORK_ALERT);
      await saveScreenshot(page, 'health-panel-alert-1280-standard');

      await run(page, 100_000);
      assert.deepEqual(await alertTexts(page, '#health-alerts'), [], 'cleared after the spell');
      const log = await page.evaluate(() => window.alertLog.filter(([, ids], i, all) => i === 0 || ids !== all[i - 1][1]));
      const shown = log.filter(([, ids]) => ids.includes('network'));
      assert.ok(shown.length >= 1, 'shown');
      const raisedAt = shown[0][0] - started;
      const clearedAt = log.find(([at, ids]) => at > shown[0][0] && ids === '')?.[0] - started;
      assert.ok(raisedAt < 20_000, `raised ${raisedAt} ms after the network went bad`);
      assert.ok(clearedAt > 60_000 && clearedAt < 60_000 + 32_000, `cleared ${clearedAt} ms after, within 30 s of the recovery`);
      assert.equal(log.filter(([, ids], i) => ids.includes('network') && !(log[i - 1]?.[1] ?? '').includes('network')).length, 1, 'one episode, shown once');
      const drops = await page.evaluate(() => {
        const h = window.nuvraApp.ctx.health.history;
        let n = 0;
        for (let i = 0; i < h.length; i += 1) if (h.at('dropped', i) > 0) n += 1;
        return n;
      });
      assert.ok(drops >= 25 && drops <= 31, `samples with drops: ${drops}`);
      assert.deepEqual(page.errors, []);
    } finally {
      await context.close();
    }
  });

  test('the figures of a moment under the pointer, with its time; a dismissed alert stays away for its episode', async () => {
    const { page, context } = await openPanel();
    try {
      await setDestination(page);
      await goLive(page, '#btn-live');
      await page.click('.health-sim');
      await run(page, 30_000);
      const box = await page.locator('#health-strip canvas').boundingBox();
      await page.mouse.move(box.x + box.width - 3, box.y + box.height / 2);
      const tip = await page.textContent('.health-tip');
      assert.match(tip, /^\d\d:\d\d:\d\d · \d\.\d Mbit\/s · \d+ frames? dropped by the network in the last 30 s · CPU \d+%$/);
      // The newest sample is at most one sampling period (2 s) old, and that may lie across a minute's turn.
      const secondsOfDay = (h, m, s) => (h * 60 + m) * 60 + s;
      const now = await page.evaluate(() => {
        const date = new Date();
        return [date.getHours(), date.getMinutes(), date.getSeconds()];
      });
      const age = (secondsOfDay(...now) - secondsOfDay(...tip.slice(0, 8).split(':').map(Number)) + 86_400) % 86_400;
      assert.ok(age <= 3, `the time of the newest sample: ${tip.slice(0, 8)} at ${now.join(':')}`);
      await page.mouse.move(0, 0);
      assert.equal(await page.isVisible('.health-tip'), false);

      await page.click('#health-alerts .health-alert button');
      await run(page, 10_000);
      assert.deepEqual(await alertTexts(page, '#health-alerts'), [], 'dismissed for this episode');
      assert.equal(await page.evaluate(() => window.nuvraApp.ctx.health.episodes.active.length), 1, 'the episode still runs');
    } finally {
      await context.close();
    }
  });

  test('strip and alert in both looks at every width: accessible, nothing cut or covered', async () => {
    for (const theme of LOOKS) {
      for (const width of PANEL_WIDTHS) {
        const { page, context } = await openPanel({ theme, width });
        try {
          await setDestination(page);
          await goLive(page, '#btn-live');
          await run(page, 300_000);
          await page.click('.health-sim');
          await run(page, 30_000);
          assert.equal((await alertTexts(page, '#health-alerts')).length, 1);
          const box = await page.locator('#health-strip canvas').boundingBox();
          assert.ok(box.width >= 120 && box.height >= 30, `strip ${box.width}×${box.height}`);
          await page.mouse.move(box.x + box.width * 0.8, box.y + box.height / 2);
          await page.waitForSelector('.health-tip:not([hidden])');
          const label = `health ${theme} ${width}`;
          await expectNoSeriousA11y(page, label, { context: { include: [['.outputs'], ['#health-alerts']] } });
          await expectSoundLayout(page, label);
          await saveScreenshot(page, `health-panel-${width}-${theme}`);
        } finally {
          await context.close();
        }
      }
    }
  });
});

describe('the check before going live', () => {
  test('lists the destination, the microphones, the titles and the alerts; a muted microphone and a missing key are problems, and Go Live stays possible', async () => {
    const { page, context } = await openPanel();
    try {
      await page.evaluate(async () => {
        const { studio } = window.nuvraApp.ctx;
        await studio.setStreamDestination('rtmp://127.0.0.1/live', '');
        // "Camera" holds the microphone.
        await studio.setStudioMode(false);
        await studio.setProgram('Camera');
        await studio.setMuted('Microphone', true);
      });
      await run(page, 4_000);
      await page.click('#btn-live');
      await page.waitForSelector('#dlg-golive[open]');
      const checks = await page.$$eval('.golive-check', (els) => els.map((el) => [el.dataset.check, el.dataset.status, el.textContent]));
      assert.deepEqual(checks, [
        ['destination', 'fail', 'ProblemThe stream key is missing (Destinations tab).'],
        ['microphone', 'fail', 'ProblemMicrophone is muted.'],
        ['alerts', 'pass', 'ReadyNo alerts in the last 30 s.'],
      ]);
      assert.equal(await page.textContent('#golive-title'), 'Start streaming now?');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'btn-golive-cancel', 'with a problem, Enter cancels');
      await expectNoSeriousA11y(page, 'go-live check');
      await saveScreenshot(page, 'health-golive-1280-standard');
      await page.click('#btn-golive-cancel');
      await run(page, 2_000);
      assert.equal(await page.evaluate(() => window.nuvraApp.ctx.state.outputs.stream.active), false, 'cancelled: nothing sent');

      // Fixed, with the microphone heard: every check passes.
      await page.evaluate(async () => {
        const { studio } = window.nuvraApp.ctx;
        await studio.setStreamDestination('rtmp://127.0.0.1/live', 'secret');
        await studio.setMuted('Microphone', false);
      });
      await run(page, 2_000);
      await page.click('#btn-live');
      await page.waitForSelector('#dlg-golive[open]');
      const fixed = await page.$$eval('.golive-check', (els) => els.map((el) => `${el.dataset.check} ${el.dataset.status}`));
      assert.deepEqual(fixed, ['destination pass', 'microphone pass', 'alerts pass']);
      await page.click('#btn-golive-go');
      await page.waitForFunction(() => window.nuvraApp.ctx.state.outputs.stream.active);
    } finally {
      await context.close();
    }
  });
});

describe('the phone remote in demo mode', () => {
  test('the compact strip, the alert of a bad network and a tap on the strip, in both looks', async () => {
    for (const theme of LOOKS) {
      const { page, context } = await openPhone({ theme });
      try {
        await setDestination(page);
        await page.tap('#m-live');
        await page.waitForSelector('#dlg-golive[open]');
        await expectNoSeriousA11y(page, `phone go-live check ${theme}`);
        await saveScreenshot(page, `health-phone-golive-390-${theme}`);
        await page.tap('#btn-golive-go');
        await page.waitForFunction(() => window.nuvraRemote.state.outputs.stream.active);
        await run(page, 240_000);
        await page.tap('.health-sim');
        await run(page, 20_000);
        const [text] = await alertTexts(page, '#m-alerts');
        assert.match(text ?? '', NETWORK_ALERT);
        const box = await page.locator('#m-strip canvas').boundingBox();
        assert.ok(box.width > 300, `the strip spans the phone: ${box.width}`);
        await page.touchscreen.tap(box.x + box.width - 4, box.y + box.height / 2);
        await page.waitForSelector('.health-tip:not([hidden])');
        assert.match(await page.textContent('.health-tip'), /^\d\d:\d\d:\d\d · /);
        await expectNoSeriousA11y(page, `phone ${theme}`);
        await saveScreenshot(page, `health-phone-390-${theme}`);
        // The bar at the bottom stays over the content while scrolling; at the end of the page it covers nothing.
        await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
        await expectSoundLayout(page, `phone ${theme}`);
        await run(page, 100_000);
        assert.deepEqual(await alertTexts(page, '#m-alerts'), [], 'cleared after the spell');
        assert.deepEqual(page.errors, []);
      } finally {
        await context.close();
      }
    }
  });
});
