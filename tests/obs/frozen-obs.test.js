// Real OBS frozen (SIGSTOP) while it streams to a real RTMP ingest on
// loopback, with the panel and the phone connected through the companion.
// While the link is stale both keep the stream as OBS last reported it,
// dimmed ("End Stream", not "Go Live"), show no figure as of now, and count
// "Last seen" from OBS's last message; after SIGCONT the health history from
// before the freeze is still there, and the figures come back.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import WebSocket from 'ws';
import { ObsClient, ObsStudio } from '../../web/packages/obs-control/src/index.js';
import { obsInstalled } from '../support/obs.js';
import { startObsBehindCompanion } from '../support/obs-behind-companion.js';
import { expectNoSeriousA11y, saveScreenshot } from '../support/page-checks.js';
import { rtmpInstalled, startRtmpIngest } from '../support/rtmp.js';
import { launchChromium } from '../support/static-web.js';
import { OBS } from '../support/obs-versions.js';

const skip = !obsInstalled() ? 'OBS Studio and Xvfb are not installed' : !rtmpInstalled() ? 'nginx with its RTMP module, or ffprobe, is not installed' : false;
const PHONE = { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true };
const KEY = 'nuvra-frozen';
const STALE_WITHIN_MS = 15_000;
const BACK_WITHIN_MS = 30_000;

function formEncode(text) {
  return [...Buffer.from(text, 'utf8')].map((byte) => (/[A-Za-z0-9\-_.~]/.test(String.fromCharCode(byte)) ? String.fromCharCode(byte) : `%${byte.toString(16).toUpperCase().padStart(2, '0')}`)).join('');
}

/** What a page shows of the stream and its figures, and its first "Last seen". */
const staleView = (page, { live, rate, note }) =>
  page.evaluate(
    ({ live, rate, note }) => ({
      stale: document.body.classList.contains('is-stale'),
      live: document.querySelector(live).textContent.split(' · ')[0],
      inert: Boolean(document.querySelector(live).closest('[data-stale]')),
      rate: document.querySelector(rate).textContent,
      stats: document.querySelector('#stats')?.textContent ?? '',
      seen: Number(/^Last seen (\d+) s ago$/.exec(document.querySelector(note).textContent)?.[1]),
    }),
    { live, rate, note },
  );

describe(`OBS ${OBS.name} frozen while it streams`, { skip }, () => {
  let studio;
  let ingest;
  let browser;
  let observer;
  let panel;
  let phone;

  before(async () => {
    [studio, ingest, browser] = await Promise.all([startObsBehindCompanion(), startRtmpIngest(), launchChromium()]);
    observer = new ObsClient({ WebSocket });
    await observer.connect(studio.obs.url, studio.password);
    await new ObsStudio(observer).setStreamDestination(ingest.server, KEY);

    panel = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    await panel.goto(`${studio.companion.baseUrl}/panel/?theme=standard`);
    await panel.waitForFunction(() => document.querySelector('#health-strip canvas') && window.nuvraApp.ctx?.state.loaded, null, { timeout: 20_000 });
    phone = await (await browser.newContext(PHONE)).newPage();
    const port = studio.companion.port;
    await phone.goto(`http://127.0.0.1:${port}/panel/mobile.html?theme=playful#host=127.0.0.1&password=${formEncode(studio.password)}&path=%2Fobs&port=${port}`);
    await phone.waitForFunction(() => document.querySelector('#m-strip canvas') && window.nuvraRemote.state?.loaded, null, { timeout: 20_000 });
  });

  after(async () => {
    process.kill(studio?.obs.pid ?? 0, 'SIGCONT');
    await observer?.call('StopStream').catch(() => {});
    observer?.disconnect();
    await browser?.close();
    await Promise.all([studio?.stop(), ingest?.stop()]);
  });

  test('End Stream dimmed, no figure of now and "Last seen" from the last message; after the thaw the history is still there', async () => {
    await observer.call('StartStream');
    await panel.waitForFunction(() => document.querySelector('#btn-live').textContent === 'End Stream', null, { timeout: 20_000 });
    await phone.waitForFunction(() => document.body.classList.contains('live'), null, { timeout: 20_000 });
    const phoneEnd = (await phone.textContent('#m-live')).split(' · ')[0];
    // A few samples with a bitrate: the history the freeze must not wipe.
    for (const [page, health] of [[panel, 'window.nuvraApp.ctx.health'], [phone, 'window.nuvraRemote.session.health']]) {
      await page.waitForFunction(`${health}.history.length >= 5 && ${health}.history.latest('bitrate') > 0`, null, { timeout: 30_000 });
    }
    observer.disconnect();

    process.kill(studio.obs.pid, 'SIGSTOP');
    const frozenAt = Date.now();
    const samples = { panel: await panel.evaluate(() => window.nuvraApp.ctx.health.history.length), phone: await phone.evaluate(() => window.nuvraRemote.session.health.history.length) };
    await panel.waitForFunction(() => document.body.classList.contains('is-stale'), null, { timeout: STALE_WITHIN_MS });
    const onPanel = await staleView(panel, { live: '#btn-live', rate: '#health-strip .health-rate', note: '.stale-note' });
    await phone.waitForFunction(() => document.body.classList.contains('is-stale'), null, { timeout: STALE_WITHIN_MS });
    const onPhone = await staleView(phone, { live: '#m-live', rate: '#m-strip .health-rate', note: '#m-stale .stale-note' });
    const since = Math.ceil((Date.now() - frozenAt) / 1000) + 1;
    // Found dead some seconds after OBS's last message, and counted from that message.
    for (const [name, shown] of [['panel', onPanel], ['phone', onPhone]]) {
      assert.ok(shown.seen >= 3 && shown.seen <= since, `${name}: Last seen ${shown.seen} s ago, ${since} s after the freeze`);
    }
    assert.deepEqual({ ...onPanel, seen: 0 }, { stale: true, live: 'End Stream', inert: true, rate: '', stats: '', seen: 0 });
    assert.deepEqual({ ...onPhone, seen: 0 }, { stale: true, live: phoneEnd, inert: true, rate: '', stats: '', seen: 0 });
    await expectNoSeriousA11y(panel, 'frozen OBS panel');
    await saveScreenshot(panel, `frozen-obs-${OBS.name}-1280-standard`);
    await saveScreenshot(phone, `frozen-obs-${OBS.name}-390-playful`);

    process.kill(studio.obs.pid, 'SIGCONT');
    await panel.waitForFunction(() => document.body.dataset.status === 'connected', null, { timeout: BACK_WITHIN_MS });
    await phone.waitForFunction(() => !document.body.classList.contains('is-stale'), null, { timeout: BACK_WITHIN_MS });
    assert.ok((await panel.evaluate(() => window.nuvraApp.ctx.health.history.length)) >= samples.panel, 'the panel keeps the history from before the freeze');
    assert.ok((await phone.evaluate(() => window.nuvraRemote.session.health.history.length)) >= samples.phone, 'the phone keeps the history from before the freeze');
    await panel.waitForFunction(() => document.querySelector('#health-strip .health-rate').textContent !== '' && document.querySelector('#stats').textContent !== '', null, { timeout: 15_000 });
    assert.equal(await panel.textContent('#btn-live'), 'End Stream');
  });
});
