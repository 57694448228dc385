// A real stream from a real OBS to a real RTMP ingest on loopback, with the
// panel and the phone remote connected through the companion: the check
// before going live on both pages, Go Live read back by ffprobe with video
// and audio, and the ingest starved (its one process stopped) until both
// pages show the network alert, which clears once the ingest recovers.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import WebSocket from 'ws';
import { ObsClient, ObsStudio } from '../../web/packages/obs-control/src/index.js';
import { obsInstalled } from '../support/obs.js';
import { startObsBehindCompanion } from '../support/obs-behind-companion.js';
import { saveScreenshot } from '../support/page-checks.js';
import { rtmpInstalled, startRtmpIngest } from '../support/rtmp.js';
import { launchChromium } from '../support/static-web.js';

const skip = !obsInstalled() ? 'OBS Studio and Xvfb are not installed' : !rtmpInstalled() ? 'nginx with its RTMP module, or ffprobe, is not installed' : false;
const PHONE = { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true };
const KEY = 'nuvra-health';
const MIC = 'Health Mic';
const ALERT_WITHIN_MS = 45_000;
const CLEAR_WITHIN_MS = 90_000;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Resolves with `check`'s first true value, polling; fails naming `what` after `ms`. */
async function eventually(what, check, ms = 15_000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out after ${ms} ms waiting for ${what}`);
    await sleep(250);
  }
}

function formEncode(text) {
  return [...Buffer.from(text, 'utf8')].map((byte) => (/[A-Za-z0-9\-_.~]/.test(String.fromCharCode(byte)) ? String.fromCharCode(byte) : `%${byte.toString(16).toUpperCase().padStart(2, '0')}`)).join('');
}

describe('a real stream to an RTMP ingest on loopback', { skip }, () => {
  let studio;
  let ingest;
  let browser;
  let observer;
  let obs;
  let panel;
  let phone;

  before(async () => {
    [studio, ingest, browser] = await Promise.all([startObsBehindCompanion(), startRtmpIngest(), launchChromium()]);
    observer = new ObsClient({ WebSocket });
    await observer.connect(studio.obs.url, studio.password);
    obs = new ObsStudio(observer);
    // A microphone in the scene on air; OBS sends an audio track whatever it hears.
    await obs.addSource('Scene', 'microphone', MIC);
    await obs.setStreamDestination(ingest.server, '');

    panel = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    await panel.goto(`${studio.companion.baseUrl}/panel/`);
    await panel.waitForFunction(() => document.querySelector('#health-strip canvas') && window.nuvraApp.ctx?.state.loaded, null, { timeout: 20_000 });
    const phoneContext = await browser.newContext(PHONE);
    phone = await phoneContext.newPage();
    const port = studio.companion.port;
    await phone.goto(`http://127.0.0.1:${port}/panel/mobile.html#host=127.0.0.1&password=${formEncode(studio.password)}&path=%2Fobs&port=${port}`);
    await phone.waitForFunction(() => document.querySelector('#m-strip canvas'), null, { timeout: 20_000 });
  });

  after(async () => {
    ingest?.thaw();
    await observer?.call('StopStream').catch(() => {});
    observer?.disconnect();
    await browser?.close();
    await Promise.all([studio?.stop(), ingest?.stop()]);
  });

  /** Opens the check before going live and returns its rows as "check status text". */
  async function openCheck(page, button) {
    await (page === phone ? page.tap(button) : page.click(button));
    await page.waitForSelector('#dlg-golive[open]', { timeout: 10_000 });
    return page.$$eval('.golive-check', (els) => els.map((el) => `${el.dataset.check} ${el.dataset.status} ${el.lastChild.textContent}`));
  }

  test('the check before going live flags a muted microphone and a missing stream key, on the panel and the phone', async () => {
    await obs.setMuted(MIC, true);
    for (const page of [panel, phone]) {
      await page.waitForFunction((mic) => (window.nuvraApp?.ctx ?? window.nuvraRemote.session).state.inputs.get(mic)?.muted === true, MIC);
      const checks = await openCheck(page, page === phone ? '#m-live' : '#btn-live');
      assert.ok(checks.includes('destination fail The stream key is missing (Destinations tab).'), checks.join('\n'));
      assert.ok(checks.includes(`microphone fail ${MIC} is muted.`), checks.join('\n'));
      if (page === panel) await saveScreenshot(page, 'health-real-obs-golive-1280-standard');
      await page.click('#btn-golive-cancel');
    }
    await sleep(1000);
    assert.equal((await obs.outputs()).streaming, false, 'cancelled: no stream');
  });

  test('Go Live sends a stream that ffprobe reads back with video and audio', async () => {
    await obs.setMuted(MIC, false);
    await obs.setStreamDestination(ingest.server, KEY);
    const checks = await openCheck(panel, '#btn-live');
    assert.ok(checks.some((row) => row.startsWith('destination pass')), checks.join('\n'));
    await panel.click('#btn-golive-go');
    await eventually('OBS to stream', async () => (await obs.outputs()).streaming);
    const streams = await ingest.probe(KEY);
    assert.deepEqual([...new Set(streams)].sort(), ['audio', 'video']);
  });

  test('starving the ingest shows the network alert on the panel and the phone within 45 s, and it clears after the ingest recovers', async () => {
    const alertOn = (page, root) => page.$$eval(`${root} .health-alert`, (els) => els.filter((el) => el.dataset.alert === 'network').map((el) => el.textContent));
    // A calm stream first.
    await eventually('a bitrate on the panel', () => panel.evaluate(() => window.nuvraApp.ctx.health.history.latest('bitrate') > 0), 20_000);
    assert.deepEqual(await alertOn(panel, '#health-alerts'), []);

    const frozenAt = Date.now();
    ingest.freeze();
    const [panelAlert] = await eventually('the network alert on the panel', () => alertOn(panel, '#health-alerts').then((found) => found.length && found), ALERT_WITHIN_MS);
    const [phoneAlert] = await eventually('the network alert on the phone', () => alertOn(phone, '#m-alerts').then((found) => found.length && found), ALERT_WITHIN_MS - (Date.now() - frozenAt));
    assert.match(panelAlert, /^The network can't keep up: /);
    assert.match(phoneAlert, /^The network can't keep up: /);
    await saveScreenshot(panel, 'health-real-obs-alert-1280-standard');
    await saveScreenshot(phone, 'health-real-obs-alert-390-playful');

    ingest.thaw();
    await eventually('the alert to clear on the panel', async () => (await alertOn(panel, '#health-alerts')).length === 0, CLEAR_WITHIN_MS);
    await eventually('the alert to clear on the phone', async () => (await alertOn(phone, '#m-alerts')).length === 0, 10_000);
  });
});
