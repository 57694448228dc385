// A phone opens the panel over plain HTTP at the computer's LAN address, which
// is not a secure context, so the browser offers no crypto.subtle. This
// reproduces that in Chromium (a made-up host name mapped to loopback) and
// logs into real OBS with the browser's own WebSocket.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { chromium } from 'playwright-core';
import { obsInstalled, startObs } from '../support/obs.js';
import { serveWeb } from '../support/static-web.js';
import { OBS } from '../support/obs-versions.js';

const skip = obsInstalled() ? false : 'OBS Studio and Xvfb are not installed';
const PAGE = '/t/obs-login.html';

let obs;
let web;
let browser;

before(async () => {
  if (skip) return;
  [obs, web] = await Promise.all([startObs(), serveWeb({ [PAGE]: '<!doctype html><title>login</title>' })]);
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      '--host-resolver-rules=MAP panel.nuvra.test 127.0.0.1',
    ],
  });
});

after(async () => {
  await browser?.close();
  await web?.close();
  await obs?.stop();
});

test('the library logs into real OBS from a page that is not a secure context', { skip }, async () => {
  const page = await browser.newPage();
  await page.goto(`${web.baseUrl.replace('127.0.0.1', 'panel.nuvra.test')}${PAGE}`);
  const result = await page.evaluate(
    async ({ url, password }) => {
      const { ObsClient } = await import('/packages/obs-control/src/client.js');
      const client = new ObsClient();
      const login = await client.connect(url, password);
      const { obsVersion } = await client.call('GetVersion');
      const wrong = await new ObsClient().connect(url, `${password}x`).catch((error) => error.message);
      client.disconnect();
      return { secure: window.isSecureContext, subtle: typeof crypto.subtle, login, obsVersion, wrong };
    },
    { url: obs.url, password: obs.password },
  );
  assert.deepEqual(
    { ...result, obsVersion: result.obsVersion.split('.')[0] },
    {
      secure: false,
      subtle: 'undefined',
      login: { obsWebSocketVersion: result.login.obsWebSocketVersion, negotiatedRpcVersion: 1 },
      obsVersion: OBS.name,
      wrong: 'Wrong OBS WebSocket password',
    },
  );
});
