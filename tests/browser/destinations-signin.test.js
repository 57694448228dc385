// Google sign-in in Chromium against a stand-in for Google's library: the
// library's address is answered by the test with a small script that plays
// google.accounts.oauth2, and every other request off this machine is aborted.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchChromium, serveWeb } from '../support/static-web.js';

const PAGE = '/t/signin.html';
const LIBRARY = 'https://accounts.google.com/gsi/client';

// The fake library: each token request is answered by `window.answerSignIn(config)`,
// which the test sets; every config handed to initTokenClient is kept.
const FAKE_LIBRARY = `
window.signInConfigs = [];
window.google = { accounts: { oauth2: {
  initTokenClient(config) {
    window.signInConfigs.push({ client_id: config.client_id, scope: config.scope });
    if (window.failInit) throw new Error(window.failInit);
    return { requestAccessToken: () => setTimeout(() => window.answerSignIn(config), 0) };
  },
} } };`;

let web;
let browser;

before(async () => {
  web = await serveWeb({ [PAGE]: '<!doctype html><html lang="en"><head><title>sign-in</title></head><body></body></html>' });
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await web?.close();
});

/**
 * A fresh page with the integrations module loaded as `window.signIn`.
 * `library` decides each request for Google's library: 'serve', 'abort' or 'empty'.
 */
async function openPage(library = () => 'serve') {
  const context = await browser.newContext();
  const libraryRequests = [];
  const offMachine = [];
  await context.route('**/*', (route) => {
    const { hostname } = new URL(route.request().url());
    if (hostname === '127.0.0.1' || hostname === 'localhost') return route.continue();
    offMachine.push(route.request().url());
    return route.abort();
  });
  await context.route(LIBRARY, (route) => {
    libraryRequests.push(route.request().url());
    const how = library(libraryRequests.length);
    if (how === 'abort') return route.abort();
    return route.fulfill({ contentType: 'text/javascript', body: how === 'empty' ? '/* a captive portal */' : FAKE_LIBRARY });
  });
  const page = await context.newPage();
  await page.goto(web.baseUrl + PAGE);
  await page.evaluate(async () => {
    const module = await import('/packages/integrations/src/index.js');
    window.signIn = (clientId, options) =>
      module.requestGoogleAccessToken(clientId, options).then(
        (token) => ({ token }),
        (error) => ({ error: error.message }),
      );
  });
  const scripts = () => page.evaluate((src) => document.head.querySelectorAll(`script[src="${src}"]`).length, LIBRARY);
  return { page, context, libraryRequests, offMachine, scripts };
}

describe('requestGoogleAccessToken in Chromium', () => {
  test('without a client ID it fails at once and loads nothing', async () => {
    const { page, context, libraryRequests, scripts } = await openPage();
    for (const clientId of ['', '   ', undefined]) {
      assert.deepEqual(await page.evaluate((id) => window.signIn(id), clientId), {
        error: 'Add your Google OAuth client ID in Settings first.',
      });
    }
    assert.equal(await scripts(), 0);
    assert.equal(libraryRequests.length, 0);
    await context.close();
  });

  test('success: the token; the library is loaded once however many sign-ins follow', async () => {
    const { page, context, libraryRequests, offMachine, scripts } = await openPage();
    const results = await page.evaluate(async () => {
      let count = 0;
      window.answerSignIn = (config) => config.callback({ access_token: `tok-${++count}` });
      // Two at once while the library is still on its way, then one after it has loaded.
      const first = await Promise.all([window.signIn('client-a.apps.googleusercontent.com'), window.signIn(' client-b ')]);
      const later = await window.signIn('client-c', { scope: 'https://www.googleapis.com/auth/youtube.readonly' });
      return { first, later, configs: window.signInConfigs };
    });
    assert.deepEqual(results.first, [{ token: 'tok-1' }, { token: 'tok-2' }]);
    assert.deepEqual(results.later, { token: 'tok-3' });
    assert.deepEqual(results.configs, [
      { client_id: 'client-a.apps.googleusercontent.com', scope: 'https://www.googleapis.com/auth/youtube' },
      { client_id: 'client-b', scope: 'https://www.googleapis.com/auth/youtube' },
      { client_id: 'client-c', scope: 'https://www.googleapis.com/auth/youtube.readonly' },
    ]);
    assert.equal(libraryRequests.length, 1);
    assert.equal(await scripts(), 1);
    const async = await page.evaluate((src) => document.head.querySelector(`script[src="${src}"]`).async, LIBRARY);
    assert.equal(async, true);
    assert.deepEqual(offMachine, []);
    await context.close();
  });

  test("Google's refusals, a closed window and a failing library", async () => {
    const { page, context } = await openPage();
    const outcomes = await page.evaluate(async () => {
      const answers = [
        (c) => c.callback({ error: 'access_denied', error_description: 'The user denied access.' }),
        (c) => c.callback({ error: 'access_denied' }),
        (c) => c.error_callback({ type: 'popup_closed', message: 'Popup window closed' }),
        (c) => c.error_callback({ type: 'popup_closed' }),
        (c) => c.error_callback(undefined),
      ];
      const results = [];
      for (const answer of answers) {
        window.answerSignIn = answer;
        results.push(await window.signIn('client'));
      }
      window.failInit = 'Invalid client_id';
      results.push(await window.signIn('client'));
      return results;
    });
    assert.deepEqual(outcomes, [
      { error: 'The user denied access.' },
      { error: 'access_denied' },
      { error: 'Popup window closed' },
      { error: 'Google sign-in was closed' },
      { error: 'Google sign-in was closed' },
      { error: 'Invalid client_id' },
    ]);
    await context.close();
  });

  test('a library that fails to load is tried again at the next sign-in', async () => {
    const plan = ['abort', 'empty', 'serve'];
    const { page, context, libraryRequests, scripts } = await openPage((n) => plan[n - 1]);
    const outcomes = await page.evaluate(async () => {
      window.answerSignIn = (c) => c.callback({ access_token: 'tok' });
      return [await window.signIn('client'), await window.signIn('client'), await window.signIn('client'), await window.signIn('client')];
    });
    assert.deepEqual(outcomes, [
      { error: 'Could not load Google sign-in' },
      { error: 'Could not load Google sign-in' },
      { token: 'tok' },
      { token: 'tok' },
    ]);
    assert.equal(libraryRequests.length, 3);
    assert.equal(await scripts(), 1, 'failed script elements are removed');
    await context.close();
  });
});
