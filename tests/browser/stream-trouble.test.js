// The stream in trouble beyond the page's own link, on the panel and the
// phone: the pretend OBS losing its stream server and reconnecting, as OBS
// does (the button counts "Reconnecting… (N s)" and still ends the stream, a
// banner says so, "Back on air after N s" follows, the time on air runs on),
// and OBS closing while live, against a stand-in OBS whose companion
// `/api/info` is answered by the test: said until dismissed, also once OBS
// is back.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { expectNoSeriousA11y, expectSoundLayout, saveScreenshot } from '../support/page-checks.js';
import { startStandInObs } from '../support/stand-in-obs.js';
import { launchChromium, serveWeb } from '../support/static-web.js';

const BANNER = 'OBS lost the stream server and is reconnecting. Viewers see a frozen picture.';
const RECONNECTING = /^Reconnecting… \((\d+) s\)$/;
const LOST_SECONDS = 9;
const WAIT_MS = 30000;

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

const seconds = (clock) => clock.split(':').reduce((sum, part) => sum * 60 + Number(part), 0);

/**
 * Records every text the element shows from now on, so a flash between two
 * renders cannot slip by.
 */
async function recordTexts(page, selector) {
  await page.evaluate((sel) => {
    const el = document.querySelector(sel);
    window.shownTexts = [el.textContent];
    new MutationObserver(() => window.shownTexts.push(el.textContent)).observe(el, { childList: true, characterData: true, subtree: true });
  }, selector);
  return () => page.evaluate(() => window.shownTexts);
}

/** Loses the pretend OBS's stream server for `seconds`, through the page's own client. */
const loseServer = (page, client, secondsAway) =>
  page.evaluate(
    ([path, s]) => path.split('.').reduce((at, key) => at[key], window).call('CallVendorRequest', { vendorName: 'nuvra-demo', requestType: 'SimulateLostServer', requestData: { seconds: s } }),
    [client, secondsAway],
  );

const noticeTexts = (page, root) => page.$$eval(`${root} .stream-notice-text`, (els) => els.map((el) => el.textContent));

async function looks(page, name, widths, height) {
  for (const theme of ['standard', 'playful']) {
    await page.click(`#theme-slot [data-theme="${theme}"]`);
    await page.waitForTimeout(300);
    for (const width of widths) {
      await page.setViewportSize({ width, height });
      const label = `${name} ${theme} ${width}`;
      await expectNoSeriousA11y(page, label);
      await saveScreenshot(page, `${name}-${width}-${theme}`);
      // The phone's bar stays over the content while scrolling; at the end of the page it covers nothing.
      const phone = width <= 390;
      if (phone) await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
      await expectSoundLayout(page, label);
      if (phone) await page.evaluate(() => window.scrollTo(0, 0));
    }
  }
}

describe('OBS reconnecting to the stream server, in demo mode', () => {
  test('the panel: a counting "Reconnecting…" in the warning colour, never "Go Live", the banner, then "Back on air", and the time on air runs on', async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    const page = await context.newPage();
    try {
      await page.goto(`${web.baseUrl}/panel/index.html?theme=standard#demo=1`);
      await page.waitForFunction(() => window.nuvraApp?.views.length > 0);
      await page.evaluate(() => window.nuvraApp.ctx.client.call('StartStream'));
      await page.waitForFunction(() => document.querySelector('#tc-live').textContent >= '00:00:03', null, { timeout: WAIT_MS });
      const shown = await recordTexts(page, '#btn-live');
      const before = seconds(await page.textContent('#tc-live'));

      await loseServer(page, 'nuvraApp.ctx.client', LOST_SECONDS);
      await page.waitForFunction((re) => new RegExp(re).test(document.querySelector('#btn-live').textContent), RECONNECTING.source);
      assert.deepEqual(await noticeTexts(page, '#stream-notices'), [BANNER]);
      assert.equal(await page.evaluate(() => document.querySelector('#btn-live').classList.contains('is-reconnecting')), true);
      assert.equal(await page.getAttribute('#btn-live', 'aria-label'), `${await page.textContent('#btn-live')}, End Stream`);
      // The count and the time on air go on while OBS reconnects.
      await page.waitForFunction(() => /\((2|3|4) s\)$/.test(document.querySelector('#btn-live').textContent));
      assert.ok(seconds(await page.textContent('#tc-live')) >= before + 2);
      await looks(page, 'stream-reconnecting-panel', [1280, 900, 560], 900);
      await page.setViewportSize({ width: 1280, height: 900 });

      await page.waitForFunction(() => document.querySelector('#stream-notices .stream-notice-text')?.textContent.startsWith('Back on air'), null, { timeout: WAIT_MS });
      const [back] = await noticeTexts(page, '#stream-notices');
      const length = Number(/^Back on air after (\d+) s$/.exec(back)?.[1]);
      assert.ok(length >= LOST_SECONDS - 1 && length <= LOST_SECONDS + 2, back);
      assert.equal(await page.getAttribute('#btn-live', 'data-t'), 'endLive');
      assert.ok(seconds(await page.textContent('#tc-live')) >= before + LOST_SECONDS, 'the time on air did not start again');
      // OBS's own count starts again from 0; the next reads carry the time on air over it.
      await page.waitForTimeout(2500);
      assert.ok(seconds(await page.textContent('#tc-live')) >= before + LOST_SECONDS + 2);
      assert.ok(!(await shown()).some((text) => /^Go live/i.test(text)), 'never "Go Live" while live');
      await looks(page, 'stream-back-on-air-panel', [1280, 900, 560], 900);
    } finally {
      await context.close();
    }
  });

  test('the demo\'s "Simulate a lost server", and a click on "Reconnecting…" ends the stream after the usual question', async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    const page = await context.newPage();
    const questions = [];
    page.on('dialog', (dialog) => {
      questions.push(dialog.message());
      dialog.accept();
    });
    try {
      await page.goto(`${web.baseUrl}/panel/index.html?theme=standard#demo=1`);
      await page.waitForFunction(() => window.nuvraApp?.views.length > 0);
      await page.click('text=Simulate a lost server');
      await page.waitForFunction(() => document.querySelector('.toast--error')?.textContent === 'Go live first: only a live stream has a server to lose.');
      await page.evaluate(() => window.nuvraApp.ctx.client.call('StartStream'));
      await page.waitForFunction(() => document.querySelector('#btn-live').textContent === 'End Stream');
      await page.click('text=Simulate a lost server');
      await page.waitForFunction((re) => new RegExp(re).test(document.querySelector('#btn-live').textContent), RECONNECTING.source);
      await page.click('#btn-live');
      await page.waitForFunction(() => document.querySelector('#btn-live').textContent === 'Go Live');
      assert.deepEqual(questions, ['End the live stream?']);
      assert.deepEqual(await noticeTexts(page, '#stream-notices'), [], 'a stream that ended is not back on air');
      assert.equal(await page.evaluate(() => window.nuvraApp.ctx.client.call('GetStreamStatus').then((s) => s.outputActive)), false);
    } finally {
      await context.close();
    }
  });

  test('the phone shows the same', async () => {
    const context = await browser.newContext({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true });
    const page = await context.newPage();
    try {
      await page.goto(`${web.baseUrl}/panel/mobile.html?theme=playful#demo=1`);
      await page.waitForFunction(() => window.nuvraRemote?.session?.display);
      await page.evaluate(() => window.nuvraRemote.session.client.call('StartStream'));
      await page.waitForFunction(() => document.body.classList.contains('live'));
      const shown = await recordTexts(page, '#m-live');
      await loseServer(page, 'nuvraRemote.session.client', LOST_SECONDS);
      await page.waitForFunction((re) => new RegExp(re).test(document.querySelector('#m-live').textContent), RECONNECTING.source);
      assert.deepEqual(await noticeTexts(page, '#m-notices'), [BANNER]);
      await looks(page, 'stream-reconnecting-phone', [390], 844);
      await page.waitForFunction(() => document.querySelector('#m-notices .stream-notice-text')?.textContent.startsWith('Back on air'), null, { timeout: WAIT_MS });
      assert.match((await noticeTexts(page, '#m-notices'))[0], /^Back on air after \d+ s$/);
      assert.match(await page.textContent('#m-live'), /^Wrap it up 👋 · \d\d:\d\d:\d\d$/);
      assert.ok(!(await shown()).some((text) => /^Go live/i.test(text)), 'never "Go live" while live');
      await looks(page, 'stream-back-on-air-phone', [390], 844);
    } finally {
      await context.close();
    }
  });
});

describe('OBS closing while live', () => {
  /** A stand-in OBS that streams and records, and a companion `/api/info` the test answers. */
  async function liveStandIn(context, { recording }) {
    const stand = await startStandInObs();
    stand.answers.GetStreamStatus = { outputActive: true, outputReconnecting: false, outputTimecode: '00:10:00.000' };
    stand.answers.GetRecordStatus = { outputActive: recording, outputPaused: false, outputTimecode: recording ? '00:09:00.000' : '00:00:00.000' };
    const companion = { obsRunning: true };
    await context.route('**/api/info', (route) =>
      route.fulfill({ json: { version: '1.0.0', obsFound: true, obsPath: '/usr/bin/obs', obsRunning: companion.obsRunning, restartObs: false, platform: 'linux' } }),
    );
    return {
      stand,
      closeObs() {
        stand.refuseNew = true;
        companion.obsRunning = false;
        stand.dropAll();
      },
      openObs() {
        stand.answers.GetStreamStatus = { outputActive: false, outputTimecode: '00:00:00.000' };
        stand.answers.GetRecordStatus = { outputActive: false, outputTimecode: '00:00:00.000' };
        companion.obsRunning = true;
        stand.refuseNew = false;
      },
    };
  }

  const cases = [
    {
      page: 'panel',
      path: 'index.html?theme=standard',
      viewport: { width: 1280, height: 900 },
      recording: true,
      root: '#stream-notices',
      words: 'The stream and the recording',
      widths: [1280, 900, 560],
    },
    { page: 'phone', path: 'mobile.html?theme=playful', viewport: { width: 390, height: 844 }, recording: false, root: '#m-notices', words: 'The stream', widths: [390] },
  ];
  for (const { page: name, path, viewport, recording, root, words, widths } of cases) {
    test(`the ${name}: "OBS has closed. ${words} stopped at …", kept once OBS is back, until dismissed`, async () => {
      const context = await browser.newContext({ viewport, ...(name === 'phone' && { hasTouch: true, isMobile: true }) });
      const page = await context.newPage();
      const obs = await liveStandIn(context, { recording });
      try {
        await page.goto(`${web.baseUrl}/panel/${path}#host=127.0.0.1&port=${obs.stand.port}`);
        await page.waitForFunction(() => document.body.classList.contains('is-live') || document.body.classList.contains('live'), null, { timeout: WAIT_MS });
        // Past the greeting, so its toast covers nothing in the pictures.
        await page.waitForFunction(() => !document.querySelector('.toast'), null, { timeout: WAIT_MS });
        const closedAt = await page.evaluate(() => Date.now());
        obs.closeObs();
        await page.waitForFunction((sel) => document.querySelector(`${sel} [data-notice="closed"]`), root, { timeout: WAIT_MS });
        const [text] = await noticeTexts(page, root);
        const match = new RegExp(`^OBS has closed\\. ${words} stopped at (\\d\\d):(\\d\\d):(\\d\\d)\\.$`).exec(text);
        assert.ok(match, text);
        // The local time the page last heard OBS: within the moment before the close.
        const said = await page.evaluate(([h, m, s]) => {
          const at = new Date();
          at.setHours(Number(h), Number(m), Number(s), 0);
          return at.getTime();
        }, match.slice(1));
        assert.ok(said <= closedAt + 1000 && said >= closedAt - 3000, `${text} for a close at ${new Date(closedAt).toTimeString()}`);
        await looks(page, `obs-closed-${name}`, widths, viewport.height);

        obs.openObs();
        await page.waitForFunction(() => (window.nuvraApp?.ctx ?? window.nuvraRemote?.session)?.client.connected, null, { timeout: WAIT_MS });
        await page.waitForTimeout(1500);
        assert.deepEqual(await noticeTexts(page, root), [text], 'kept once OBS is back');
        await page.click(`${root} [data-notice="closed"] button`);
        assert.deepEqual(await noticeTexts(page, root), []);
      } finally {
        await context.close();
        await obs.stand.close();
      }
    });
  }
});

describe('a start OBS answers and never begins', () => {
  test('the phone names a window in OBS waiting for an answer, once the wait is over', { timeout: 60000 }, async () => {
    const stand = await startStandInObs();
    const context = await browser.newContext({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true });
    const page = await context.newPage();
    try {
      // OBS's first-run wizard holds every start: the request is answered, and nothing follows.
      stand.answers.StartStream = {};
      await page.goto(`${web.baseUrl}/panel/mobile.html?theme=standard#host=127.0.0.1&port=${stand.port}`);
      await page.waitForFunction(() => window.nuvraRemote?.session?.display, null, { timeout: WAIT_MS });
      await page.tap('#m-live');
      await page.tap('#btn-golive-go');
      await page.waitForFunction(() => document.querySelector('#m-live').textContent === 'Starting…');
      await page.waitForFunction(() => document.querySelector('.toast--error'), null, { timeout: WAIT_MS });
      assert.equal(
        await page.textContent('.toast--error'),
        'OBS did not start the stream. The server or stream key may be wrong, or a window in OBS is waiting for an answer (such as its first-run wizard).',
      );
      assert.equal(await page.textContent('#m-live'), 'Go Live');
      await saveScreenshot(page, 'stream-unanswered-phone-390-standard');
    } finally {
      await context.close();
      await stand.close();
    }
  });
});
