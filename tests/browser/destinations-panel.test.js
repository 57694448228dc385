// The Destinations and Share tabs inside the real control panel in demo mode:
// mounted by the shell in their tab panels, reading the Google client ID the
// settings dialog saved, handing the watch link from one tab to the other,
// and clean for axe-core in both looks. Every request off this machine is aborted.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { expectNoSeriousA11y, expectSoundLayout, saveScreenshot } from '../support/page-checks.js';
import { launchChromium, serveWeb } from '../support/static-web.js';

const LIBRARY = 'https://accounts.google.com/gsi/client';
const API = 'https://www.googleapis.com/youtube/v3/';
const FAKE_LIBRARY = `window.google = { accounts: { oauth2: { initTokenClient: (config) => ({
  requestAccessToken: () => setTimeout(() => config.callback({ access_token: 'tok' }), 0) }) } } };`;
const CORS = { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Headers': 'authorization, content-type' };
const YOUTUBE = {
  '/youtube/v3/liveBroadcasts': { id: 'bc-7' },
  '/youtube/v3/liveStreams': { id: 'st-7', cdn: { ingestionInfo: { ingestionAddress: 'rtmp://a.rtmp.youtube.com/live2', streamName: 'key-7777' } } },
  '/youtube/v3/liveBroadcasts/bind': { id: 'bc-7' },
};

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

async function openPanel({ theme = 'standard', width = 1280 } = {}) {
  // Tall enough that the whole panel fits: the sticky header then covers nothing the layout check looks at.
  const context = await browser.newContext({ viewport: { width, height: 2400 } });
  const offMachine = [];
  await context.route('**/*', (route) => {
    const { hostname } = new URL(route.request().url());
    if (hostname === '127.0.0.1') return route.continue();
    offMachine.push(route.request().url());
    return route.abort();
  });
  await context.route(LIBRARY, (route) => route.fulfill({ contentType: 'text/javascript', body: FAKE_LIBRARY }));
  await context.route(`${API}**`, (route) => {
    if (route.request().method() === 'OPTIONS') return route.fulfill({ status: 204, headers: CORS });
    const answer = YOUTUBE[new URL(route.request().url()).pathname];
    return route.fulfill({ status: 200, headers: CORS, contentType: 'application/json', body: JSON.stringify(answer ?? {}) });
  });
  const page = await context.newPage();
  await page.goto(`${web.baseUrl}/panel/index.html?theme=${theme}#demo=1`);
  await page.waitForFunction(() => document.querySelector('#dest-current')?.textContent);
  return { page, context, offMachine };
}

describe('Destinations and Share in the panel', () => {
  test('the client ID from Settings drives the YouTube button, and its watch link reaches a later Share tab', async () => {
    const { page, context, offMachine } = await openPanel();
    await page.click('#tabbtn-destinations');
    assert.equal(await page.isVisible('#tab-destinations'), true);
    assert.equal(await page.textContent('#dest-current'), 'Not set yet');

    await page.click('#btn-settings');
    await page.fill('#set-google-client', '  123-abc.apps.googleusercontent.com ');
    await page.press('#set-google-client', 'Tab');
    await page.click('#btn-settings-done');
    page.on('dialog', (dialog) => dialog.accept('Carols'));
    await page.selectOption('#dest-preset', 'youtube');
    await page.click('#btn-yt-signin');
    await page.waitForFunction(() => document.querySelector('#dest-current').textContent.includes('key'));
    assert.equal(await page.textContent('#dest-current .grow'), 'YouTube · rtmp://a.rtmp.youtube.com/live2');

    // The Share tab takes the stored link when the panel starts again.
    await page.reload();
    await page.waitForFunction(() => document.querySelector('#sh-link'));
    await page.click('#tabbtn-share');
    assert.equal(await page.inputValue('#sh-link'), 'https://www.youtube.com/watch?v=bc-7');
    assert.deepEqual(offMachine, []);
    await context.close();
  });

  for (const theme of ['standard', 'playful']) {
    test(`both tabs pass axe-core and look sound in the ${theme} look`, async () => {
      for (const width of [1280, 900, 560]) {
        const { page, context } = await openPanel({ theme, width });
        for (const tab of ['destinations', 'share']) {
          await page.click(`#tabbtn-${tab}`);
          await expectNoSeriousA11y(page, `panel ${tab} ${theme} ${width}`, { context: { include: [[`#tab-${tab}`]] } });
          await expectSoundLayout(page, `panel ${tab} ${theme} ${width}`);
          await page.evaluate(() => window.scrollTo(0, 0));
          await page.mouse.move(0, 0);
          await page.waitForTimeout(300); // the tabs' colour transition
          await saveScreenshot(page, `panel-${tab}-${width}-${theme}`);
        }
        await context.close();
      }
    });
  }
});
