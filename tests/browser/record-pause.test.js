// A paused recording on the demo panel and the phone, with the pretend OBS
// sending what OBS 29 to 32 send (`outputActive` false with PAUSED): the
// recording stays a recording, with Resume, the paused time code and the
// REC mark, across the status polls; and a recording made by the stream's
// encoder, which OBS answers and does not pause, is refused in plain words.
// The same on real OBS is in tests/obs/record-pause.test.js.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { SHARED_ENCODER_TEXT } from '../../web/panel/js/pause-refusal.js';
import { expectNoSeriousA11y, expectSoundLayout, saveScreenshot } from '../support/page-checks.js';
import { bar, clickPauseAndWatch } from '../support/record-bar.js';
import { launchChromium, serveWeb } from '../support/static-web.js';

const PHONE = { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true };
// Longer than the outputs' 1 s poll, so a poll that would undo the pause has run.
const HELD_MS = 2500;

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

/**
 * Both looks at the three widths, checked and kept for a look. A toast lies
 * over the page by design, so with one showing the layout check is left out.
 */
async function shoot(page, name, { toastShown = false } = {}) {
  await page.waitForFunction(() => !document.querySelector('.toast:not(.toast--error)'), null, { timeout: 10000 });
  for (const theme of ['standard', 'playful']) {
    await page.click(`#theme-slot [data-theme="${theme}"]`);
    await page.waitForTimeout(400);
    for (const width of [1280, 900, 560]) {
      await page.setViewportSize({ width, height: 900 });
      await expectNoSeriousA11y(page, `${name} ${theme} ${width}`);
      if (!toastShown) await expectSoundLayout(page, `${name} ${theme} ${width}`);
      await saveScreenshot(page, `${name}-${width}-${theme}`);
    }
  }
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.click('#theme-slot [data-theme="standard"]');
}

test('a pause keeps Resume, the paused time and REC on the panel and REC on the phone through the polls, then Resume resumes', async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  try {
    await page.goto(`${web.baseUrl}/panel/index.html?theme=standard#demo=1`);
    await page.waitForFunction(() => window.nuvraApp.ctx?.state.loaded);
    await page.click('#btn-rec');
    await page.waitForFunction(() => !document.querySelector('#btn-rec-pause').hidden);
    const running = JSON.stringify({ rec: 'Stop', pause: 'Pause', paused: false, recMark: true });
    const paused = JSON.stringify({ rec: 'Stop', pause: 'Resume', paused: true, recMark: true });
    // From the click on, the bar goes from recording to paused and never shows the recording gone.
    const pausing = await clickPauseAndWatch(page, () => document.querySelector('#btn-rec-pause').textContent === 'Resume', HELD_MS);
    assert.deepEqual(pausing.filter((look) => look !== running), [paused]);
    await shoot(page, 'record-paused');

    const resuming = await clickPauseAndWatch(page, () => document.querySelector('#btn-rec-pause').textContent === 'Pause', HELD_MS);
    assert.deepEqual(resuming.filter((look) => look !== paused), [running]);
  } finally {
    await context.close();
  }

  const phoneContext = await browser.newContext(PHONE);
  const phone = await phoneContext.newPage();
  try {
    await phone.goto(`${web.baseUrl}/panel/mobile.html?theme=playful#demo=1`);
    await phone.waitForFunction(() => window.nuvraRemote.state?.loaded);
    await phone.tap('#m-rec');
    await phone.waitForFunction(() => document.querySelector('#m-rec').classList.contains('n-btn--on'));
    const recording = await phone.textContent('#m-rec');
    await phone.evaluate(() => window.nuvraRemote.session.studio.pauseRecord());
    await phone.waitForFunction(() => window.nuvraRemote.state.outputs.record.paused);
    await phone.waitForTimeout(HELD_MS);
    assert.equal(await phone.evaluate(() => document.querySelector('#m-rec').classList.contains('n-btn--on')), true);
    assert.equal((await phone.textContent('#m-rec')).split(' · ')[0], recording.split(' · ')[0]);
    await saveScreenshot(phone, 'record-paused-phone-390-playful');
  } finally {
    await phoneContext.close();
  }
});

test('a recording that shares the stream encoder: OBS answers the pause and goes on, and the panel says why', async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  try {
    await page.goto(`${web.baseUrl}/panel/index.html?theme=standard#demo=1`);
    await page.waitForFunction(() => window.nuvraApp.ctx?.state.loaded);
    await page.evaluate(() =>
      window.nuvraApp.ctx.client.call('SetProfileParameter', { parameterCategory: 'SimpleOutput', parameterName: 'RecQuality', parameterValue: 'Stream' }),
    );
    await page.click('#btn-rec');
    await page.waitForFunction(() => !document.querySelector('#btn-rec-pause').hidden);
    await clickPauseAndWatch(page, () => document.querySelector('.toast--error'), 0);
    assert.deepEqual(await page.$$eval('.toast--error', (toasts) => toasts.map((toast) => toast.textContent)), [SHARED_ENCODER_TEXT]);
    assert.deepEqual(await bar(page), { rec: 'Stop', pause: 'Pause', paused: false, recMark: true });
    await shoot(page, 'record-pause-refused', { toastShown: true });
  } finally {
    await page.close();
  }
});
