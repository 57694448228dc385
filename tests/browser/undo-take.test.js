// Undo credits only this page's own take, on the demo panel and phone: a
// change another client makes while this page's take is on its way offers
// nothing, two quick takes offer the last one, a click on the tile already
// on air leaves the offer alone, and the phone's CUT and AUTO wait for a
// tap in progress. The rules themselves are in tests/web/undo-take.test.js.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchChromium, serveWeb } from '../support/static-web.js';

const PHONE = { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true };
// A take that OBS answers late, so that what happens meanwhile can be seen.
const SLOW_MS = 400;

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

/** The scene the panel's Undo would put back, or null without an offer. */
const offered = (page) =>
  page.evaluate(() => {
    const button = document.querySelector('#btn-undo-take');
    return button.hidden ? null : button.title.match(/“(.*)”/)[1];
  });

test('panel: another client’s change during a take gets no credit; two quick takes offer the last; a click on the scene on air keeps the offer', async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  try {
    await page.goto(`${web.baseUrl}/panel/index.html#demo=1`);
    await page.waitForFunction(() => document.querySelectorAll('#scenes .scene-tile').length === 6);
    await page.evaluate(() => window.nuvraApp.ctx.client.call('SetStudioModeEnabled', { studioModeEnabled: false }));
    await page.waitForFunction(() => window.nuvraApp.ctx.state.studioMode === false);
    await page.evaluate((ms) => {
      const { studio, client } = window.nuvraApp.ctx;
      const setProgram = studio.setProgram.bind(studio);
      studio.setProgram = (name) => new Promise((resolve) => setTimeout(resolve, ms)).then(() => setProgram(name));
      // Another client: OBS tells this page of its change like of any other.
      window.otherClient = (sceneName) => client.call('SetCurrentProgramScene', { sceneName });
    }, SLOW_MS);
    const programIs = (name) => page.waitForFunction((n) => window.nuvraApp.ctx.state.program === n, name);

    await page.click('#scenes [data-scene="Interview"]');
    await page.evaluate(() => window.otherClient('Ending'));
    await programIs('Ending');
    assert.equal(await offered(page), null, 'the other client’s change is not this page’s take');
    await programIs('Interview');
    await page.waitForFunction(() => !document.querySelector('#btn-undo-take').hidden);
    assert.equal(await offered(page), 'Ending', 'undo goes back to what was on air before the take');

    await page.click('#scenes [data-scene="Camera"]');
    await page.click('#scenes [data-scene="Be Right Back"]');
    await programIs('Be Right Back');
    await page.waitForFunction(() => !document.querySelector('#btn-undo-take').hidden);
    assert.equal(await offered(page), 'Camera');

    await page.click('#scenes [data-scene="Be Right Back"]');
    await page.waitForTimeout(SLOW_MS + 200);
    assert.equal(await offered(page), 'Camera', 'a click on the tile on air leaves the offer');
    await page.click('#btn-undo-take');
    await programIs('Camera');
  } finally {
    await page.close();
  }
});

test('phone: CUT and AUTO wait for a tap in progress, so they take after it and not in the middle of it', async () => {
  const context = await browser.newContext(PHONE);
  try {
    const page = await context.newPage();
    await page.goto(`${web.baseUrl}/panel/mobile.html#demo=1`);
    await page.waitForFunction(() => document.querySelectorAll('#m-scenes .n-btn').length === 6);
    for (const button of ['#m-auto', '#m-cut']) {
      const order = await page.evaluate(
        async ([button, ms]) => {
          const { client } = window.nuvraRemote.session;
          const call = client.call.bind(client);
          const order = [];
          client.call = async (type, data) => {
            if (type !== 'TriggerStudioModeTransition' && type !== 'SetCurrentPreviewScene') return call(type, data);
            order.push(`sent ${type}`);
            // The tap's preview is answered late: a take sent meanwhile would come first.
            if (type === 'SetCurrentPreviewScene') await new Promise((resolve) => setTimeout(resolve, ms));
            const answer = await call(type, data);
            order.push(`answered ${type}`);
            return answer;
          };
          const scene = [...document.querySelectorAll('#m-scenes button:not(.is-program):not(.is-preview)')][0];
          scene.click();
          await new Promise((resolve) => setTimeout(resolve, 50));
          document.querySelector(button).click();
          while (document.querySelector(button).ariaDisabled === 'true' || document.querySelector('#m-scenes[aria-busy]')) {
            await new Promise((resolve) => setTimeout(resolve, 20));
          }
          client.call = call;
          return order;
        },
        [button, SLOW_MS],
      );
      assert.deepEqual(
        order,
        [
          'sent SetCurrentPreviewScene',
          'answered SetCurrentPreviewScene',
          'sent TriggerStudioModeTransition',
          'answered TriggerStudioModeTransition',
          'sent TriggerStudioModeTransition',
          'answered TriggerStudioModeTransition',
        ],
        `${button} after the tap's own transition`,
      );
      // The next round starts with no transition running.
      await page.waitForTimeout(1500);
    }
  } finally {
    await context.close();
  }
});
