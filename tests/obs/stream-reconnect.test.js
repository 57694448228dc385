// OBS reconnecting to its stream server, on the panel and the phone: real OBS
// streams to a real RTMP ingest on loopback, the ingest is frozen (SIGSTOP),
// OBS goes RECONNECTING, and once the ingest is thawed, RECONNECTED. The
// stream button counts "Reconnecting… (N s)" and never says "Go Live", the
// banner says viewers see a frozen picture, "Back on air after N s" follows,
// and the time on air did not start again.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import WebSocket from 'ws';
import { ObsClient, createMockWebSocket } from '../../web/packages/obs-control/src/index.js';
import { startObsBehindCompanion } from '../support/obs-behind-companion.js';
import { obsInstalled } from '../support/obs.js';
import { expectNoSeriousA11y, saveScreenshot } from '../support/page-checks.js';
import { rtmpInstalled, startRtmpIngest } from '../support/rtmp.js';
import { launchChromium } from '../support/static-web.js';

const skip = !obsInstalled() ? 'OBS Studio and Xvfb are not installed' : !rtmpInstalled() ? 'nginx with its RTMP module or ffprobe is not installed' : false;
const BANNER = 'OBS lost the stream server and is reconnecting. Viewers see a frozen picture.';
const RECONNECTING = /^Reconnecting… \((\d+) s\)$/;
// OBS 29 here takes about 16 s to find a frozen server and then waits on it; thawed, it is back at once.
const FIND_MS = 90000;
const FROZEN_AFTER_RECONNECT_MS = 8000;

let running;
let ingest;
let other;
let browser;
let panel;
let phone;
/** What real OBS said on the second client, for the pretend OBS to be held to. */
const realEvents = [];
const realStatus = {};

const seconds = (clock) => clock.split(':').reduce((sum, part) => sum * 60 + Number(part), 0);

/** Every text the element shows from now on. */
async function recordTexts(page, selector) {
  await page.evaluate((sel) => {
    const el = document.querySelector(sel);
    window.shownTexts = [el.textContent];
    new MutationObserver(() => window.shownTexts.push(el.textContent)).observe(el, { childList: true, characterData: true, subtree: true });
  }, selector);
  return () => page.evaluate(() => window.shownTexts);
}

const noticeTexts = (page, root) => page.$$eval(`${root} .stream-notice-text`, (els) => els.map((el) => el.textContent));

before(async () => {
  if (skip) return;
  running = await startObsBehindCompanion();
  ingest = await startRtmpIngest();
  other = new ObsClient({ WebSocket });
  await other.connect(running.obs.url, running.password);
  other.on('StreamStateChanged', (data) => realEvents.push(data));
  await other.call('SetStreamServiceSettings', { streamServiceType: 'rtmp_custom', streamServiceSettings: { server: ingest.server, key: 'reconnect' } });
  browser = await launchChromium();
  panel = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  panel.on('dialog', (dialog) => dialog.accept());
  await panel.goto(`${running.companion.baseUrl}/panel/?theme=standard`);
  await panel.waitForFunction(() => document.body.dataset.status === 'connected' && window.nuvraApp?.views.length > 0, null, { timeout: 30000 });
  const phoneContext = await browser.newContext({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true });
  phone = await phoneContext.newPage();
  await phone.goto(`${running.companion.baseUrl}/panel/mobile.html?theme=playful`);
  await phone.waitForFunction(() => window.nuvraRemote?.session?.display, null, { timeout: 30000 });
});

after(async () => {
  if (ingest?.pid) ingest.thaw();
  await other?.call('StopStream').catch(() => {});
  other?.disconnect();
  await browser?.close();
  await ingest?.stop();
  await running?.stop();
});

test('a frozen ingest: "Reconnecting… (N s)" and the banner on the panel and the phone, then "Back on air after N s", and the time on air runs on', { skip }, async () => {
  await panel.click('#btn-live');
  await panel.click('#btn-golive-go');
  await panel.waitForFunction(() => document.querySelector('#btn-live').dataset.t === 'endLive', null, { timeout: 30000 });
  await panel.waitForFunction(() => document.querySelector('#tc-live').textContent >= '00:00:05', null, { timeout: 30000 });
  const panelTexts = await recordTexts(panel, '#btn-live');
  const phoneTexts = await recordTexts(phone, '#m-live');

  ingest.freeze();
  await panel.waitForFunction((re) => new RegExp(re).test(document.querySelector('#btn-live').textContent), RECONNECTING.source, { timeout: FIND_MS });
  realStatus.reconnecting = await other.call('GetStreamStatus');
  assert.equal(realStatus.reconnecting.outputReconnecting, true, 'OBS says it reconnects');
  assert.deepEqual(await noticeTexts(panel, '#stream-notices'), [BANNER]);
  await phone.waitForFunction((re) => new RegExp(re).test(document.querySelector('#m-live').textContent), RECONNECTING.source, { timeout: 10000 });
  assert.deepEqual(await noticeTexts(phone, '#m-notices'), [BANNER]);

  // OBS's own time code stands still now; the time on air and the count go on.
  const atReconnect = seconds(await panel.textContent('#tc-live'));
  await panel.waitForTimeout(FROZEN_AFTER_RECONNECT_MS);
  const counted = Number(RECONNECTING.exec(await panel.textContent('#btn-live'))[1]);
  assert.ok(counted >= FROZEN_AFTER_RECONNECT_MS / 1000 - 1, `counted ${counted} s`);
  const beforeThaw = seconds(await panel.textContent('#tc-live'));
  assert.ok(beforeThaw >= atReconnect + FROZEN_AFTER_RECONNECT_MS / 1000 - 1, `${atReconnect} then ${beforeThaw}`);
  for (const theme of ['standard', 'playful']) {
    for (const page of [panel, phone]) {
      await page.click(`#theme-slot [data-theme="${theme}"]`);
      await page.waitForTimeout(300);
      await expectNoSeriousA11y(page, `reconnecting ${theme}`);
      await saveScreenshot(page, `real-obs-reconnecting-${page === panel ? 'panel-1280' : 'phone-390'}-${theme}`);
    }
  }

  ingest.thaw();
  await panel.waitForFunction(() => document.querySelector('#stream-notices .stream-notice-text')?.textContent.startsWith('Back on air'), null, { timeout: FIND_MS });
  const [back] = await noticeTexts(panel, '#stream-notices');
  const length = Number(/^Back on air after (\d+) s$/.exec(back)?.[1]);
  assert.ok(length >= counted, `${back}, after counting ${counted} s`);
  await phone.waitForFunction(() => document.querySelector('#m-notices .stream-notice-text')?.textContent.startsWith('Back on air'), null, { timeout: 10000 });
  assert.equal(await panel.getAttribute('#btn-live', 'data-t'), 'endLive');
  // OBS's own count starts again from 0; two status reads later the time on air has carried over it.
  await panel.waitForTimeout(2500);
  const afterThaw = seconds(await panel.textContent('#tc-live'));
  assert.ok(afterThaw >= beforeThaw, `the time on air went from ${beforeThaw} s back to ${afterThaw} s`);
  realStatus.back = await other.call('GetStreamStatus');
  assert.ok(realStatus.back.outputTimecode < '00:00:10', 'OBS itself started counting again');
  for (const [page, shown] of [[panel, panelTexts], [phone, phoneTexts]]) {
    const texts = await shown();
    assert.ok(!texts.some((text) => /^Go live/i.test(text)), `never "Go Live" while live: ${[...new Set(texts)].slice(0, 8).join(' | ')}`);
    await saveScreenshot(page, `real-obs-back-on-air-${page === panel ? 'panel-1280' : 'phone-390'}-playful`);
  }
});

/** The members of a status answer with their types, for comparing shapes. */
const shape = (record) => Object.fromEntries(Object.entries(record).map(([key, value]) => [key, typeof value]).sort());

test('the pretend OBS loses its server as OBS does: the same events, and a status of the same shape that stands still', { skip }, async () => {
  assert.ok(realStatus.back, 'the reconnect above ran');
  const demo = new ObsClient({ WebSocket: createMockWebSocket({ latencyMs: 0, meters: false }) });
  await demo.connect('ws://demo');
  const demoEvents = [];
  demo.on('StreamStateChanged', (data) => demoEvents.push(data));
  try {
    await demo.call('StartStream');
    await demo.call('CallVendorRequest', { vendorName: 'nuvra-demo', requestType: 'SimulateLostServer', requestData: { seconds: 1 } });
    const reconnecting = await demo.call('GetStreamStatus');
    await new Promise((done) => setTimeout(done, 1300));
    const back = await demo.call('GetStreamStatus');
    const words = (events) => events.map(({ outputActive, outputState }) => ({ outputActive, outputState })).filter(({ outputState }) => /RECONNECT/.test(outputState));
    assert.deepEqual(words(demoEvents), words(realEvents));
    assert.deepEqual(shape(reconnecting), shape(realStatus.reconnecting));
    assert.deepEqual([reconnecting.outputActive, reconnecting.outputReconnecting], [realStatus.reconnecting.outputActive, true]);
    assert.deepEqual([back.outputActive, back.outputReconnecting], [true, false]);
  } finally {
    demo.disconnect();
  }
  // Only the pretend OBS takes the demo's request.
  await assert.rejects(other.call('CallVendorRequest', { vendorName: 'nuvra-demo', requestType: 'SimulateLostServer', requestData: { seconds: 1 } }), (error) => error.code === 600 || error.code === 604);
});
