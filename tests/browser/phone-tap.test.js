// What a tap on the phone's scene pad does in studio mode, in a phone-sized
// Chromium with touch on the demo: the line over the pad says it ("Tap: on
// air with Fade", with the transition OBS has now), and the "Preview first"
// switch, kept on the device, makes a tap set the preview and offers a Take
// button that puts it on air through the current transition.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { expectNoSeriousA11y, expectSoundLayout, saveScreenshot } from '../support/page-checks.js';
import { launchChromium, serveWeb } from '../support/static-web.js';

const PHONE = { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true };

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

async function openPhone(context, theme) {
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (error) => page.errors.push(error.message));
  await page.goto(`${web.baseUrl}/panel/mobile.html${theme ? `?theme=${theme}` : ''}#demo=1`);
  await page.waitForFunction(() => document.querySelectorAll('#m-scenes .n-btn').length === 6 && window.nuvraRemote.state.transitions.current);
  // Every take the phone asks of OBS, in order.
  await page.evaluate(() => {
    window.takes = [];
    const { client } = window.nuvraRemote.session;
    const call = client.call.bind(client);
    client.call = (type, data) => {
      if (['TriggerStudioModeTransition', 'SetCurrentProgramScene'].includes(type)) window.takes.push(type);
      return call(type, data);
    };
  });
  return page;
}

const shown = (page) =>
  page.evaluate(() => ({
    says: document.querySelector('#m-tap').hidden ? null : document.querySelector('#m-tap-says').textContent,
    previewFirst: document.querySelector('#m-preview-first').checked,
    take: !document.querySelector('#m-take').hidden,
  }));

const studioIs = (page, scenes) =>
  page.waitForFunction(([program, preview]) => {
    const { state } = window.nuvraRemote;
    return state.program === program && state.preview === preview && !document.querySelector('#m-scenes[aria-busy]');
  }, scenes);

test('a tap says it goes on air with the current transition; "Preview first" makes it set the preview, and Take puts it on air', async () => {
  const context = await browser.newContext(PHONE);
  try {
    const page = await openPhone(context);
    assert.deepEqual(await shown(page), { says: 'Tap: on air with Fade', previewFirst: false, take: false });
    await page.evaluate(() => window.nuvraRemote.session.client.call('SetCurrentSceneTransition', { transitionName: 'Cut' }));
    await page.waitForFunction(() => document.querySelector('#m-tap-says').textContent === 'Tap: on air with Cut');
    await page.evaluate(() => window.nuvraRemote.session.client.call('SetCurrentSceneTransition', { transitionName: 'Fade' }));

    await page.tap('#m-preview-first');
    assert.deepEqual(await shown(page), { says: 'Tap: preview · Take: on air with Fade', previewFirst: true, take: true });
    assert.equal(await page.evaluate(() => localStorage.getItem('nuvra.previewFirst')), 'on');
    await page.tap('#m-scenes [data-scene="Interview"]');
    await studioIs(page, ['Starting Soon', 'Interview']);
    assert.deepEqual(await page.evaluate(() => window.takes), [], 'the tap took nothing');
    await page.tap('#m-take');
    await page.waitForFunction(() => window.nuvraRemote.state.program === 'Interview');
    assert.deepEqual(await page.evaluate(() => window.takes), ['TriggerStudioModeTransition']);
    // The take can be undone like any other, and the undo goes on air, whatever a tap does.
    await page.waitForFunction(() => !document.querySelector('#m-undo').hidden);
    await page.tap('#m-undo');
    await page.waitForFunction(() => window.nuvraRemote.state.program === 'Starting Soon');

    // Kept on this device: the next visit starts with it on, until it is turned off.
    const again = await openPhone(context);
    assert.deepEqual(await shown(again), { says: 'Tap: preview · Take: on air with Fade', previewFirst: true, take: true });
    await again.tap('#m-preview-first');
    assert.equal(await again.evaluate(() => localStorage.getItem('nuvra.previewFirst')), 'off');
    await again.tap('#m-scenes [data-scene="Ending"]');
    await again.waitForFunction(() => window.nuvraRemote.state.program === 'Ending' && !document.querySelector('#m-scenes[aria-busy]'));

    // Outside studio mode a tap is on air at once, and neither line nor switch shows.
    await again.evaluate(() => window.nuvraRemote.session.client.call('SetStudioModeEnabled', { studioModeEnabled: false }));
    await again.waitForFunction(() => document.querySelector('#m-tap').hidden);
    assert.deepEqual(await shown(again), { says: null, previewFirst: false, take: false });
    for (const p of [page, again]) assert.deepEqual(p.errors, []);
  } finally {
    await context.close();
  }
});

for (const theme of ['standard', 'playful']) {
  test(`the tap line, the switch and Take at 390 × 844 in the ${theme} look`, async () => {
    const context = await browser.newContext(PHONE);
    try {
      const page = await openPhone(context, theme);
      await page.tap('#m-preview-first');
      await page.tap('#m-scenes [data-scene="Interview"]');
      await studioIs(page, ['Starting Soon', 'Interview']);
      await expectNoSeriousA11y(page, `phone tap ${theme}`);
      await saveScreenshot(page, `phone-tap-390-${theme}`);
      // The bar at the bottom stays over the content while scrolling; at the end of the page it covers nothing.
      await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
      await expectSoundLayout(page, `phone tap ${theme}`);
    } finally {
      await context.close();
    }
  });
}
