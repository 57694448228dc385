// The Destinations view against real OBS Studio headless, through the
// companion's relay, in Chromium; a second client reads and sets OBS's stream
// settings directly, as OBS's own settings window would.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import WebSocket from 'ws';
import { ObsClient } from '../../web/packages/obs-control/src/index.js';
import { startCompanion } from '../support/companion.js';
import { obsInstalled, startObs } from '../support/obs.js';
import { launchChromium, webFolderWith } from '../support/static-web.js';
import { openView, viewPages } from '../support/view-page.js';

const skip = obsInstalled() ? false : 'OBS Studio and Xvfb are not installed';
const BACKUP_YOUTUBE = 'rtmp://b.rtmp.youtube.com/live2?backup=1';

let obs;
let companion;
let browser;
let web;
let other;

before(async () => {
  if (skip) return;
  obs = await startObs();
  // The test page is served by the companion beside the panel, so the view
  // reaches OBS through its relay as the panel does.
  web = webFolderWith(viewPages());
  [companion, browser] = await Promise.all([
    startCompanion({ args: ['--obs-port', String(obs.port), '--web', web.dir] }),
    launchChromium(),
  ]);
  other = new ObsClient({ WebSocket });
  await other.connect(obs.url, obs.password);
});

after(async () => {
  other?.disconnect();
  await browser?.close();
  await companion?.stop();
  web?.remove();
  await obs?.stop();
});

/**
 * The view mounted in a test page on loopback, connected to OBS through the
 * companion's relay at /obs, as the panel is. (A page handed out by request
 * routing would count as a public page, which Chromium keeps away from
 * loopback.) Every request off this machine is aborted.
 */
async function openDestinations() {
  const context = await browser.newContext();
  await context.route('**/*', (route) => {
    const { hostname } = new URL(route.request().url());
    return hostname === '127.0.0.1' ? route.continue() : route.abort();
  });
  const conn = { host: '127.0.0.1', port: companion.port, path: '/obs', password: obs.password };
  const page = await openView(context, companion.baseUrl, { module: 'destinations', mount: 'mountDestinations', tab: 'destinations', conn });
  return { page, context };
}

const current = (page) => page.evaluate(() => [...document.querySelector('#dest-current').children].map((el) => el.textContent));

/** Saves with the button and waits until the view has read OBS again. */
async function save(page) {
  const before = await page.textContent('#dest-current');
  await page.click('#btn-dest-save');
  await page.waitForFunction((text) => document.querySelector('#dest-current').textContent !== text, before);
}

describe('Destinations view with real OBS', { skip }, () => {
  test('a custom RTMP destination saved in the view is what OBS holds', async () => {
    const { page, context } = await openDestinations();
    await page.selectOption('#dest-preset', 'custom');
    await page.fill('#dest-server', 'rtmp://ingest.church.example:1935/live');
    await page.fill('#dest-key', 'church-key-1234');
    await save(page);

    const stored = await other.call('GetStreamServiceSettings');
    assert.equal(stored.streamServiceType, 'rtmp_custom');
    assert.equal(stored.streamServiceSettings.server, 'rtmp://ingest.church.example:1935/live');
    assert.equal(stored.streamServiceSettings.key, 'church-key-1234');
    assert.equal(stored.streamServiceSettings.use_auth, false);
    assert.deepEqual(await current(page), ['Other (RTMP) · rtmp://ingest.church.example:1935/live', `key ${'•'.repeat(11)}1234`]);
    assert.equal(await page.inputValue('#dest-key'), '');
    await context.close();
  });

  test("OBS set to one of its built-in services shows OBS's service settings", async () => {
    await other.call('SetStreamServiceSettings', {
      streamServiceType: 'rtmp_common',
      streamServiceSettings: { service: 'Twitch', server: 'auto', key: 'live_123456789' },
    });
    const { page, context } = await openDestinations();
    assert.deepEqual(await current(page), ["Twitch (chosen in OBS's own settings)", `key ${'•'.repeat(10)}6789`]);
    assert.equal(await page.inputValue('#dest-preset'), 'custom');
    await context.close();
  });

  test('a YouTube backup server set in OBS survives a refresh and a key change', async () => {
    await other.call('SetStreamServiceSettings', {
      streamServiceType: 'rtmp_custom',
      streamServiceSettings: { server: BACKUP_YOUTUBE, key: 'old-key-0000', use_auth: false },
    });
    const { page, context } = await openDestinations();
    assert.equal(await page.inputValue('#dest-preset'), 'youtube');
    assert.equal(await page.inputValue('#dest-server'), BACKUP_YOUTUBE);
    await page.evaluate(() => window.view.refresh());
    assert.equal(await page.inputValue('#dest-server'), BACKUP_YOUTUBE);

    // A YouTube key is five groups of four.
    await page.fill('#dest-key', 'abcd-efgh-ijkl-mnop-5678');
    await save(page);
    const stored = await other.call('GetStreamServiceSettings');
    assert.equal(stored.streamServiceType, 'rtmp_custom');
    assert.equal(stored.streamServiceSettings.server, BACKUP_YOUTUBE);
    assert.equal(stored.streamServiceSettings.key, 'abcd-efgh-ijkl-mnop-5678');
    assert.deepEqual(await current(page), [`YouTube · ${BACKUP_YOUTUBE}`, `key ${'•'.repeat(12)}5678`]);
    assert.equal(await page.inputValue('#dest-server'), BACKUP_YOUTUBE);
    await context.close();
  });
});
