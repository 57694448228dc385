// A dead link looks dead: the panel and the phone remote against a stand-in
// OBS on loopback that drops its links and refuses new ones for a while.
// While the link is down the pictures are dimmed with a counting "Last
// seen", the figures are cleared and the controls that need OBS are
// disabled; everything comes back with the link.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { expectNoSeriousA11y, expectSoundLayout, saveScreenshot } from '../support/page-checks.js';
import { freePort } from '../support/network.js';
import { startStandInObs } from '../support/stand-in-obs.js';
import { launchChromium, serveWeb } from '../support/static-web.js';

const PICTURE = `data:image/svg+xml;base64,${Buffer.from(
  '<svg xmlns="http://www.w3.org/2000/svg" width="320" height="180"><rect width="320" height="180" fill="#3a7"/></svg>',
).toString('base64')}`;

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

/** A stand-in OBS with a picture for every screenshot and a few stats. */
async function standIn() {
  const stand = await startStandInObs();
  stand.answers.GetSourceScreenshot = { imageData: PICTURE };
  stand.answers.GetStats = { cpuUsage: 4, activeFps: 30, outputSkippedFrames: 0 };
  return stand;
}

/** Drops every link and keeps OBS away until `back()`. */
function loseLink(stand) {
  stand.refuseNew = true;
  stand.dropAll();
  return () => {
    stand.refuseNew = false;
  };
}

const look = (page) =>
  page.evaluate(() => ({
    stale: document.body.classList.contains('is-stale'),
    notes: [...document.querySelectorAll('.stale-note')].map((note) => note.textContent),
  }));

describe('the panel', () => {
  test('dimmed pictures with a counting "Last seen", no figures and no controls that need OBS, then all back', async () => {
    const stand = await standIn();
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    const page = await context.newPage();
    try {
      await page.goto(`${web.baseUrl}/panel/index.html?theme=standard#host=127.0.0.1&port=${stand.port}`);
      await page.waitForFunction(() => document.body.dataset.status === 'connected' && document.querySelector('#stats').textContent !== '');
      assert.deepEqual(await look(page), { stale: false, notes: [] });

      const back = loseLink(stand);
      await page.waitForFunction(() => document.body.classList.contains('is-stale'), null, { timeout: 10000 });
      const shown = await page.evaluate(() => ({
        status: document.querySelector('#conn-text').textContent,
        stats: document.querySelector('#stats').textContent,
        live: document.querySelector('#btn-live').disabled,
        tile: document.querySelector('#scenes .scene-tile').disabled,
        studioBox: document.querySelector('#chk-studio').disabled,
        settings: document.querySelector('#btn-settings').disabled,
        micCheck: document.querySelector('#btn-mic-test').disabled,
      }));
      assert.deepEqual(shown, { status: 'Reconnecting…', stats: '', live: true, tile: true, studioBox: true, settings: false, micCheck: false });
      await page.waitForFunction(() => /^Last seen [1-9] s ago$/.test(document.querySelector('.stale-note').textContent));
      // The greeting toast of the first connection has gone by now.
      await page.waitForFunction(() => !document.querySelector('.toast'));
      for (const theme of ['standard', 'playful']) {
        await page.click(`#theme-slot [data-theme="${theme}"]`);
        // The buttons fade to the new look's colours.
        await page.waitForTimeout(500);
        for (const width of [1280, 900, 560]) {
          await page.setViewportSize({ width, height: 900 });
          const label = `stale panel ${theme} ${width}`;
          await expectNoSeriousA11y(page, label);
          await expectSoundLayout(page, label);
          await saveScreenshot(page, `stale-panel-${width}-${theme}`);
        }
      }

      back();
      await page.waitForFunction(() => document.body.dataset.status === 'connected', null, { timeout: 15000 });
      assert.deepEqual(await look(page), { stale: false, notes: [] });
      assert.equal(await page.isDisabled('#btn-live'), false);
      assert.equal(await page.isDisabled('#scenes .scene-tile'), false);
      await page.waitForFunction(() => document.querySelector('#stats').textContent !== '', null, { timeout: 10000 });
    } finally {
      await context.close();
      await stand.close();
    }
  });
  test('the scene manager, open when the link drops, keeps only Done until the link is back', async () => {
    const stand = await standIn();
    const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    const enabled = () => page.$$eval('#dlg-scenes button', (buttons) => buttons.filter((b) => !b.disabled).map((b) => b.textContent));
    try {
      await page.goto(`${web.baseUrl}/panel/index.html?theme=standard#host=127.0.0.1&port=${stand.port}`);
      // The button is in the page from the start; it answers once the views have mounted.
      await page.waitForFunction(() => document.body.dataset.status === 'connected' && window.nuvraApp.ctx);
      await page.click('#btn-manage-scenes');
      const everyButton = await enabled();
      assert.ok(everyButton.includes('✏️ Rename') && everyButton.includes('Done'), String(everyButton));

      const back = loseLink(stand);
      await page.waitForFunction(() => document.body.classList.contains('is-stale'), null, { timeout: 10000 });
      assert.deepEqual(await enabled(), ['Done']);
      await saveScreenshot(page, 'stale-scene-manager-1280-standard');

      back();
      await page.waitForFunction(() => document.body.dataset.status === 'connected', null, { timeout: 15000 });
      assert.deepEqual(await enabled(), everyButton);
      await page.click('#dlg-scenes button:text("Done")');
      assert.equal(await page.isVisible('#dlg-scenes'), false);
    } finally {
      await page.close();
      await stand.close();
    }
  });

  test('a failed connect to another OBS, closed with Esc, leaves the old studio stale and not live', async () => {
    const stand = await standIn();
    stand.answers.GetStreamStatus = { outputActive: true, outputTimecode: '00:10:00.000' };
    const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    try {
      await page.goto(`${web.baseUrl}/panel/index.html?theme=standard#host=127.0.0.1&port=${stand.port}`);
      await page.waitForFunction(() => document.body.classList.contains('is-live'));
      await page.click('#btn-settings');
      await page.click('#btn-reconnect');
      await page.fill('#form-connect [name="port"]', String(await freePort()));
      await page.click('#form-connect [type="submit"]');
      await page.waitForFunction(() => document.querySelector('#connect-error').textContent !== '');
      await page.keyboard.press('Escape');
      assert.deepEqual(
        await page.evaluate(() => ({
          open: document.querySelector('#dlg-connect').open,
          live: document.body.classList.contains('is-live'),
          stale: document.body.classList.contains('is-stale'),
          golive: document.querySelector('#btn-live').disabled,
        })),
        { open: false, live: false, stale: true, golive: true },
      );
    } finally {
      await page.close();
      await stand.close();
    }
  });
});

describe('the phone remote', () => {
  test('a banner across the page and no controls while the link is down, then all back', async () => {
    const stand = await standIn();
    const context = await browser.newContext({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true });
    const page = await context.newPage();
    try {
      await page.goto(`${web.baseUrl}/panel/mobile.html?theme=playful#host=127.0.0.1&port=${stand.port}`);
      await page.waitForFunction(() => !document.querySelector('#remote').hidden);
      assert.equal(await page.isVisible('#m-stale'), false);

      const back = loseLink(stand);
      await page.waitForFunction(() => document.body.classList.contains('is-stale'), null, { timeout: 10000 });
      assert.equal(await page.isVisible('#m-stale'), true);
      await page.waitForFunction(() => /^Last seen [1-9] s ago$/.test(document.querySelector('#m-stale .stale-note').textContent));
      assert.deepEqual(await page.$$eval('#remote button', (buttons) => [...new Set(buttons.map((button) => button.disabled))]), [true]);
      const width = await page.evaluate(() => [document.querySelector('#m-stale').offsetWidth, document.querySelector('#remote').offsetWidth]);
      assert.equal(width[0], width[1], 'the banner is as wide as the remote');
      for (const theme of ['playful', 'standard']) {
        await page.click(`#theme-slot [data-theme="${theme}"]`);
        await page.waitForTimeout(500);
        await expectNoSeriousA11y(page, `stale phone ${theme}`);
        await saveScreenshot(page, `stale-phone-390-${theme}`);
      }

      back();
      await page.waitForFunction(() => !document.body.classList.contains('is-stale'), null, { timeout: 15000 });
      assert.equal(await page.isVisible('#m-stale'), false);
      assert.equal(await page.isDisabled('#m-live'), false);
    } finally {
      await context.close();
      await stand.close();
    }
  });
});
