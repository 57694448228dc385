// The Destinations view in Chromium against the pretend OBS: the menu and
// the form, saving with its checks, the masked key, and the one-step YouTube
// event with Google's library and the YouTube API played by the test. Every
// request off this machine is answered by a fake or aborted.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { DESTINATIONS } from '../../web/packages/integrations/src/destinations.js';
import { expectNoSeriousA11y, expectSoundLayout, saveScreenshot } from '../support/page-checks.js';
import { launchChromium, serveWeb } from '../support/static-web.js';
import { openView, viewPages } from '../support/view-page.js';

const LIBRARY = 'https://accounts.google.com/gsi/client';
const API = 'https://www.googleapis.com/youtube/v3/';
const STOCK_YOUTUBE = 'rtmp://a.rtmp.youtube.com/live2';
const BACKUP_YOUTUBE = 'rtmp://b.rtmp.youtube.com/live2?backup=1';

// Google's library as the test plays it: a token request waits until the
// page calls `window.releaseSignIn()` when `window.holdSignIn` is set.
const FAKE_LIBRARY = `
window.signInCount = 0;
window.google = { accounts: { oauth2: { initTokenClient(config) {
  return { requestAccessToken() {
    window.signInCount++;
    const answer = () => config.callback({ access_token: 'tok-view' });
    if (window.holdSignIn) window.releaseSignIn = answer; else setTimeout(answer, 0);
  } };
} } } };`;

const CORS = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Headers': 'authorization, content-type',
  'Access-Control-Allow-Methods': 'GET, POST',
};

let web;
let browser;

before(async () => {
  web = await serveWeb(viewPages());
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await web?.close();
});

/**
 * A new context with the view mounted on the pretend OBS. `youtube` answers
 * the API by "METHOD path" ({status, json}); every call is kept in `api`.
 */
async function openDestinations({ theme, viewport, clientId, youtube = {} } = {}) {
  const context = await browser.newContext();
  const offMachine = [];
  const api = [];
  await context.route('**/*', (route) => {
    const { hostname } = new URL(route.request().url());
    if (hostname === '127.0.0.1' || hostname === 'localhost') return route.continue();
    offMachine.push(route.request().url());
    return route.abort();
  });
  await context.route(LIBRARY, (route) => route.fulfill({ contentType: 'text/javascript', body: FAKE_LIBRARY }));
  await context.route(`${API}**`, (route) => {
    const request = route.request();
    if (request.method() === 'OPTIONS') return route.fulfill({ status: 204, headers: CORS });
    const url = new URL(request.url());
    const name = `${request.method()} ${url.pathname.replace('/youtube/v3/', '')}`;
    api.push({ name, query: url.search.slice(1), body: request.postDataJSON?.() ?? null });
    const answer = youtube[name] ?? { status: 200, json: {} };
    return route.fulfill({ status: answer.status, headers: CORS, contentType: 'application/json', body: JSON.stringify(answer.json) });
  });
  if (clientId) await context.addInitScript((id) => localStorage.setItem('nuvra.googleClientId', id), clientId);
  const page = await openView(context, web.baseUrl, { module: 'destinations', mount: 'mountDestinations', tab: 'destinations', theme, viewport });
  return { page, context, offMachine, api };
}

/** What the pretend OBS holds as its stream destination. */
const obsDestination = (page) => page.evaluate(() => window.ctx.studio.streamDestination());

/** Sets the pretend OBS's stream settings, then refreshes the view as the shell would. */
async function setObs(page, streamServiceType, streamServiceSettings) {
  await page.evaluate(
    async ([type, settings]) => {
      await window.ctx.client.call('SetStreamServiceSettings', { streamServiceType: type, streamServiceSettings: settings });
      await window.view.refresh();
    },
    [streamServiceType, streamServiceSettings],
  );
}

const form = (page) =>
  page.evaluate(() => ({
    preset: document.querySelector('#dest-preset').value,
    server: document.querySelector('#dest-server').value,
    key: document.querySelector('#dest-key').value,
    current: [...document.querySelector('#dest-current').children].map((el) => el.textContent),
    help: document.querySelector('#dest-help').textContent,
    link: (() => {
      const a = document.querySelector('#dest-help-link');
      return a.hidden ? null : { text: a.textContent, href: a.getAttribute('href'), target: a.target, rel: a.rel };
    })(),
    youtubeBox: !document.querySelector('#yt-box').hidden,
  }));

const toasts = (page) => page.evaluate(() => [...document.querySelectorAll('.toast')].map((el) => `${el.className.replace('toast toast--', '')}: ${el.textContent}`));

describe('Destinations view', () => {
  test('builds its parts in order; the menu follows the catalogue; a fresh OBS is "Not set yet"', async () => {
    const { page, context, offMachine } = await openDestinations();
    const built = await page.evaluate(() => ({
      order: [...document.querySelector('#tab-destinations').children].map((el) => el.id || `${el.tagName.toLowerCase()}${el.tagName === 'H3' ? ` ${el.textContent}` : ''}`),
      options: [...document.querySelectorAll('#dest-preset option')].map((o) => [o.value, o.textContent]),
      labels: [...document.querySelectorAll('#tab-destinations form label')].map((l) => l.firstChild.textContent),
      server: ['placeholder', 'class'].map((name) => document.querySelector('#dest-server').getAttribute(name)),
      key: ['type', 'placeholder', 'autocomplete'].map((name) => document.querySelector('#dest-key').getAttribute(name)),
      save: document.querySelector('#btn-dest-save').textContent,
      signIn: document.querySelector('#btn-yt-signin').textContent,
      last: document.querySelector('#tab-destinations').lastElementChild.textContent,
    }));
    assert.deepEqual(built.order, ['h3 Streaming to', 'dest-current', 'h3 Change destination', 'form', 'dest-help', 'dest-help-link', 'yt-box', 'p']);
    assert.deepEqual(built.options, DESTINATIONS.map((d) => [d.id, d.name]));
    assert.deepEqual(built.labels, ['Service', 'Server', 'Stream key']);
    assert.deepEqual(built.server, ['rtmp://…', 'n-input']);
    assert.deepEqual(built.key, ['password', 'Stream key', 'off']);
    assert.equal(built.save, 'Save to OBS');
    assert.equal(built.signIn, 'Sign in with Google');
    assert.equal(built.last, 'Want to stream to several places at once? See the guide to streaming to several places ↗ — it is planned for the next version.');
    // The guides the view names are links to where the companion serves them, opened beside the panel.
    const guides = await page.evaluate(() =>
      [...document.querySelectorAll('#tab-destinations a[href*="docs"]')].map((a) => [a.textContent, new URL(a.href).pathname, a.target, a.rel]),
    );
    assert.deepEqual(guides, [
      ['how to make one ↗', '/docs/INTEGRATIONS.md', '_blank', 'noopener noreferrer'],
      ['the guide to streaming to several places ↗', '/docs/MULTISTREAM.md', '_blank', 'noopener noreferrer'],
    ]);
    assert.deepEqual(await form(page), {
      preset: 'custom',
      server: '',
      key: '',
      current: ['Not set yet'],
      help: 'Paste the RTMP server address and stream key from your streaming service.',
      link: null,
      youtubeBox: false,
    });
    assert.equal(await page.textContent('#dest-current'), 'Not set yet', 'no stray text beside the description');
    assert.deepEqual(offMachine, []);
    await context.close();
  });

  test("the current-destination row and the form follow what OBS holds", async () => {
    const { page, context } = await openDestinations();
    await setObs(page, 'rtmp_custom', { server: STOCK_YOUTUBE, key: 'x'.repeat(16) + 'WXYZ' });
    let shown = await form(page);
    assert.deepEqual(shown.current, [`YouTube · ${STOCK_YOUTUBE}`, 'key ••••••••••••WXYZ']);
    assert.equal(shown.preset, 'youtube');
    assert.equal(shown.server, STOCK_YOUTUBE);
    assert.equal(shown.key, '', 'the key field is never filled from OBS');
    assert.equal(shown.youtubeBox, true);

    // OBS's own address of the same platform stays: a refresh never swaps OBS's server behind the user's back.
    await setObs(page, 'rtmp_custom', { server: BACKUP_YOUTUBE, key: 'k' });
    shown = await form(page);
    assert.deepEqual([shown.preset, shown.server, shown.current], ['youtube', BACKUP_YOUTUBE, [`YouTube · ${BACKUP_YOUTUBE}`, 'key •']]);

    await setObs(page, 'rtmp_custom', { server: 'rtmp://live.example.org/app', key: '' });
    shown = await form(page);
    assert.deepEqual([shown.preset, shown.server, shown.current], ['custom', 'rtmp://live.example.org/app', ['Other (RTMP) · rtmp://live.example.org/app']]);

    // The pretend OBS keeps no service name, so OBS's built-in services are played by the studio here.
    // Each is named as the user knows it, never by OBS's type.
    for (const [answer, text] of [
      [{ type: 'rtmp_common', server: 'auto', key: 'live_123456', service: 'Twitch' }, "Twitch (chosen in OBS's own settings)"],
      [{ type: 'whip_custom', server: 'https://whip.example.org/live', key: '', service: '' }, "WHIP server · https://whip.example.org/live (set in OBS's own settings)"],
      [{ type: 'some_future_type', server: '', key: '', service: '' }, "A stream service set in OBS's own settings"],
      // A fresh OBS on its service list has none chosen yet.
      [{ type: 'rtmp_common', server: '', key: '', service: '' }, 'Not set yet'],
    ]) {
      await page.evaluate(async (record) => {
        window.ctx.studio.streamDestination = async () => record;
        await window.view.refresh();
      }, answer);
      shown = await form(page);
      assert.equal(shown.current[0], text);
      assert.equal(shown.preset, 'custom');
    }
    assert.equal(shown.current.length, 1, 'no key, no key text');
    await context.close();
  });

  test('changing the menu fills stock servers, empties them again, and keeps typed ones', async () => {
    const { page, context } = await openDestinations();
    await page.selectOption('#dest-preset', 'youtube');
    assert.equal((await form(page)).server, STOCK_YOUTUBE);
    await page.selectOption('#dest-preset', 'linkedin');
    let shown = await form(page);
    assert.equal(shown.server, '');
    assert.deepEqual(shown.link, { text: 'Open LinkedIn ↗', href: 'https://www.linkedin.com/video/golive/now', target: '_blank', rel: 'noopener noreferrer' });
    assert.equal(shown.help, 'LinkedIn Live gives you both a stream URL and a stream key. Paste both.');
    assert.equal(shown.youtubeBox, false);

    await page.selectOption('#dest-preset', 'twitch');
    shown = await form(page);
    assert.equal(shown.server, 'rtmp://live.twitch.tv/app');
    assert.equal(shown.link.text, 'Open Twitch ↗');
    assert.equal(shown.link.href, 'https://dashboard.twitch.tv/settings/stream');

    await page.selectOption('#dest-preset', 'custom');
    shown = await form(page);
    assert.equal(shown.server, '');
    assert.equal(shown.link, null);
    assert.equal(await page.getAttribute('#dest-help-link', 'href'), '#');
    await page.fill('#dest-server', 'rtmp://my.church.example/live');
    await page.selectOption('#dest-preset', 'linkedin');
    assert.equal((await form(page)).server, 'rtmp://my.church.example/live');

    // The backup address came from the catalogue too, so leaving YouTube takes it away.
    await setObs(page, 'rtmp_custom', { server: BACKUP_YOUTUBE, key: '' });
    await page.selectOption('#dest-preset', 'custom');
    assert.equal((await form(page)).server, '');
    await context.close();
  });

  test('saving checks the address and the key, then writes a custom RTMP destination', async () => {
    const { page, context } = await openDestinations();
    const untouched = await obsDestination(page);

    await page.selectOption('#dest-preset', 'custom');
    await page.fill('#dest-server', 'https://studio.youtube.com/');
    await page.click('#btn-dest-save');
    await page.fill('#dest-server', '   ');
    await page.click('#btn-dest-save');
    await page.selectOption('#dest-preset', 'twitch');
    await page.click('#btn-dest-save');
    assert.deepEqual(await toasts(page), [
      'error: The address should start with rtmp://, rtmps:// or srt://',
      'error: Please enter the server address.',
      'error: Please paste the stream key.',
    ]);
    assert.deepEqual(await obsDestination(page), untouched, 'nothing is sent');

    await page.fill('#dest-key', '  live_abcdefghijklmnop  ');
    await page.press('#dest-key', 'Enter');
    await page.waitForFunction(() => document.querySelector('#dest-current').textContent.includes('key'));
    assert.deepEqual(await obsDestination(page), { type: 'rtmp_custom', server: 'rtmp://live.twitch.tv/app', key: 'live_abcdefghijklmnop', service: '' });
    const shown = await form(page);
    assert.equal(shown.key, '', 'a saved key leaves the field');
    assert.deepEqual(shown.current, ['Twitch · rtmp://live.twitch.tv/app', 'key ••••••••••••mnop']);
    assert.equal((await toasts(page)).at(-1), 'info: Destination saved in OBS');

    // "Other (RTMP)" accepts an empty key; the address is trimmed.
    await page.selectOption('#dest-preset', 'custom');
    await page.fill('#dest-server', '  srt://ingest.example.com:9000  ');
    await page.click('#btn-dest-save');
    await page.waitForFunction(() => document.querySelector('#dest-current').textContent.startsWith('Other'));
    assert.deepEqual(await obsDestination(page), { type: 'rtmp_custom', server: 'srt://ingest.example.com:9000', key: '', service: '' });
    assert.equal(await page.isEnabled('#btn-dest-save'), true);
    await context.close();
  });

  test('Save waits for OBS with the button busy; a refusal shows its message and keeps what the user typed', async () => {
    const { page, context } = await openDestinations();
    await page.evaluate(() => {
      window.ctx.studio.setStreamDestination = () =>
        new Promise((_, reject) => {
          window.refuse = () => reject(new Error('OBS refused the stream settings'));
        });
    });
    await page.selectOption('#dest-preset', 'youtube');
    await page.fill('#dest-key', 'abcd-1234-efgh-5678-ijkl');
    await page.click('#btn-dest-save');
    assert.equal(await page.getAttribute('#btn-dest-save', 'aria-disabled'), 'true');
    await page.evaluate(() => window.refuse());
    await page.waitForFunction(() => document.querySelector('.toast--error'));
    assert.deepEqual(await toasts(page), ['error: OBS refused the stream settings']);
    assert.equal((await form(page)).key, 'abcd-1234-efgh-5678-ijkl');
    assert.equal(await page.isEnabled('#btn-dest-save'), true);
    await context.close();
  });
});

describe('Destinations view: the one-step YouTube event', () => {
  const EVENT_ANSWERS = {
    'POST liveBroadcasts': { status: 200, json: { id: 'bc-42' } },
    'POST liveStreams': { status: 200, json: { id: 'st-42', cdn: { ingestionInfo: { ingestionAddress: STOCK_YOUTUBE, streamName: 'yt-key-0123456789' } } } },
    'POST liveBroadcasts/bind': { status: 200, json: { id: 'bc-42' } },
  };

  test('without a client ID it only says so; a cancelled or empty title does nothing', async () => {
    const { page, context, api } = await openDestinations();
    const dialogs = [];
    page.on('dialog', (dialog) => {
      dialogs.push(dialog.message());
      dialog.dismiss();
    });
    await page.selectOption('#dest-preset', 'youtube');
    await page.click('#btn-yt-signin');
    assert.deepEqual(await toasts(page), ['error: Add your Google OAuth client ID in Settings first.']);
    assert.deepEqual(dialogs, []);

    await page.evaluate(() => localStorage.setItem('nuvra.googleClientId', 'client.apps.googleusercontent.com'));
    await page.click('#btn-yt-signin');
    assert.deepEqual(dialogs, ['Title for the YouTube live event']);
    page.removeAllListeners('dialog');
    page.once('dialog', (dialog) => dialog.accept('   '));
    await page.click('#btn-yt-signin');
    assert.equal(await page.evaluate(() => typeof window.google), 'undefined', "Google's library was not loaded");
    assert.deepEqual(api, []);
    assert.equal((await toasts(page)).length, 1);
    await context.close();
  });

  test('signs in, creates the event, puts it into OBS and keeps the watch link; a second click cannot repeat it', async () => {
    const { page, context, api, offMachine } = await openDestinations({ clientId: 'client.apps.googleusercontent.com', youtube: EVENT_ANSWERS });
    const prompts = [];
    page.on('dialog', (dialog) => {
      prompts.push([dialog.message(), dialog.defaultValue()]);
      dialog.accept('Carol night');
    });
    await page.evaluate(() => {
      window.holdSignIn = true;
    });
    await page.selectOption('#dest-preset', 'youtube');
    await page.click('#btn-yt-signin');
    await page.waitForFunction(() => window.releaseSignIn);
    assert.equal(await page.isDisabled('#btn-yt-signin'), true);
    await page.click('#btn-yt-signin', { force: true });
    await page.evaluate(() => window.releaseSignIn());
    await page.waitForFunction(() => document.querySelector('#dest-current').textContent.includes('key'));

    assert.deepEqual(prompts, [['Title for the YouTube live event', 'Live with Nuvra']]);
    assert.equal(await page.evaluate(() => window.signInCount), 1);
    assert.deepEqual(api.map((call) => call.name), ['POST liveBroadcasts', 'POST liveStreams', 'POST liveBroadcasts/bind']);
    assert.equal(api[0].body.snippet.title, 'Carol night');
    assert.equal(api[0].body.status.privacyStatus, 'unlisted');
    assert.deepEqual(await obsDestination(page), { type: 'rtmp_custom', server: STOCK_YOUTUBE, key: 'yt-key-0123456789', service: '' });
    assert.equal(await page.evaluate(() => localStorage.getItem('nuvra.lastWatchUrl')), 'https://www.youtube.com/watch?v=bc-42');
    assert.deepEqual(await toasts(page), ['info: YouTube event ready (unlisted). Watch link: https://www.youtube.com/watch?v=bc-42']);
    assert.deepEqual((await form(page)).current, [`YouTube · ${STOCK_YOUTUBE}`, 'key ••••••••••••6789']);
    assert.equal(await page.isEnabled('#btn-yt-signin'), true);
    assert.deepEqual(offMachine, []);
    await context.close();
  });

  test("YouTube's refusal ends it with YouTube's message; OBS and the watch link stay as they were", async () => {
    const { page, context, api } = await openDestinations({
      clientId: 'client.apps.googleusercontent.com',
      youtube: { ...EVENT_ANSWERS, 'POST liveStreams': { status: 403, json: { error: { message: 'The user is not enabled for live streaming.' } } } },
    });
    page.on('dialog', (dialog) => dialog.accept(dialog.defaultValue()));
    const before = await obsDestination(page);
    await page.selectOption('#dest-preset', 'youtube');
    await page.click('#btn-yt-signin');
    await page.waitForFunction(() => document.querySelector('.toast--error'));
    assert.deepEqual(await toasts(page), ['error: The user is not enabled for live streaming.']);
    assert.equal(api[0].body.snippet.title, 'Live with Nuvra', 'the offered title was accepted');
    assert.deepEqual(await obsDestination(page), before);
    assert.equal(await page.evaluate(() => localStorage.getItem('nuvra.lastWatchUrl')), null);
    assert.equal(await page.isEnabled('#btn-yt-signin'), true);
    await context.close();
  });
});

describe('Destinations view: accessibility and looks', () => {
  for (const theme of ['standard', 'playful']) {
    test(`no serious accessibility problem and a sound layout in the ${theme} look, at 1280, 900 and 560 px`, async () => {
      for (const width of [1280, 900, 560]) {
        const { page, context } = await openDestinations({ theme, viewport: { width, height: 900 } });
        await setObs(page, 'rtmp_custom', { server: STOCK_YOUTUBE, key: 'abcdefghijklmnopqrstuvwxyz' });
        await expectNoSeriousA11y(page, `destinations ${theme} ${width}`);
        await expectSoundLayout(page, `destinations ${theme} ${width}`);
        await saveScreenshot(page, `destinations-${width}-${theme}`);
        if (width === 1280) {
          await page.selectOption('#dest-preset', 'custom');
          await expectNoSeriousA11y(page, `destinations ${theme} custom`);
        }
        await context.close();
      }
    });
  }
});
