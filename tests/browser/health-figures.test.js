// One set of figures: the same scripted readings given to the panel and to
// the phone remote make the same words in the health strip's summary and
// tip and in the alerts, and the panel's stats line names the same lost
// frames over the same window. Each loss is named for what counts it: the
// network, the encoder, or OBS drawing. The pages are hidden meanwhile, so
// only the scripted readings reach them.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { expectNoSeriousA11y, expectSoundLayout, saveScreenshot } from '../support/page-checks.js';
import { launchChromium, serveWeb } from '../support/static-web.js';

const PHONE = { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true };
const LOSSES = '15 frames dropped by the network · 9 frames skipped by the encoder · 8 frames OBS could not draw in the last 30 s';
const NETWORK_ALERT = "The network can't keep up: 1.7% of frames dropped by the network in the last 30 s. Lower the bitrate in OBS's output settings.";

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
 * Twenty readings 2 s apart up to now: a 6 Mbit/s stream of 60 frames a
 * step that drops 3 a step at the end, an encoder that skips 1 a step from
 * the middle, and 2 a step that OBS could not draw near the end.
 */
function scriptedReadings(now) {
  return Array.from({ length: 20 }, (_, i) => {
    const at = now - (19 - i) * 2000;
    return {
      at,
      outputsAt: at,
      stats: {
        cpuUsage: 12.4,
        activeFps: 30,
        averageFrameRenderTime: 2,
        renderTotalFrames: 1000 + i * 60,
        renderSkippedFrames: 2 * Math.max(0, i - 15),
        outputTotalFrames: 1000 + i * 60,
        outputSkippedFrames: Math.max(0, i - 10),
        availableDiskSpace: 400_000,
      },
      stream: { active: true, bytes: i * 1_500_000, totalFrames: i * 60, skippedFrames: 3 * Math.max(0, i - 14), congestion: 0 },
      record: { active: false, bytes: 0 },
    };
  });
}

async function openHidden(path, options) {
  const context = await browser.newContext(options);
  // A hidden page takes no readings of its own.
  await context.addInitScript(() => Object.defineProperty(document, 'hidden', { configurable: true, get: () => true }));
  const page = await context.newPage();
  await page.goto(`${web.baseUrl}/panel/${path}`);
  return { context, page };
}

/** What a page's strip and alerts say once the readings are in, and its tip on the newest sample. */
async function figures(page, health, strip, alerts) {
  await page.evaluate(
    ({ health, readings }) => {
      const target = new Function(`return ${health}`)();
      for (const reading of readings) target.addReading(reading);
    },
    { health, readings: scriptedReadings(Date.now()) },
  );
  await page.focus(`${strip} .health-canvas`);
  await page.keyboard.press('ArrowLeft');
  return page.evaluate(
    ({ strip, alerts }) => ({
      summary: document.querySelector(`${strip} .health-canvas`).getAttribute('aria-label'),
      tip: document.querySelector(`${strip} .health-tip`).textContent.split(' · ').slice(2).join(' · '),
      alerts: [...document.querySelectorAll(`${alerts} .health-alert-text`)].map((alert) => alert.textContent),
    }),
    { strip, alerts },
  );
}

test('the panel and the phone name and count the same lost frames, and the stats line agrees with the strip', async () => {
  const panel = await openHidden('index.html?theme=standard#demo=1', { viewport: { width: 1280, height: 900 } });
  const phone = await openHidden('mobile.html?theme=playful#demo=1', PHONE);
  try {
    await panel.page.waitForFunction(() => window.nuvraApp.ctx?.state.loaded && document.querySelector('#health-strip canvas'));
    await phone.page.waitForFunction(() => window.nuvraRemote.state?.loaded && document.querySelector('#m-strip canvas'));
    const onPanel = await figures(panel.page, 'window.nuvraApp.ctx.health', '#health-strip', '#health-alerts');
    const onPhone = await figures(phone.page, 'window.nuvraRemote.session.health', '#m-strip', '#m-alerts');

    assert.deepEqual(onPhone, onPanel);
    assert.equal(onPanel.summary, `Stream health over the last 10 minutes: 6.0 Mbit/s now, ${LOSSES}, CPU 12%.`);
    // The tip of the newest moment: its bitrate, the same window's losses, CPU.
    assert.equal(onPanel.tip, `${LOSSES} · CPU 12%`);
    assert.deepEqual(onPanel.alerts, [NETWORK_ALERT]);
    assert.deepEqual(await panel.page.$$eval('#stats span', (parts) => parts.map((part) => part.textContent)), ['CPU 12% · 30 fps · ', LOSSES]);

    for (const [page, name] of [[panel.page, 'health-figures-panel'], [phone.page, 'health-figures-phone-390']]) {
      for (const theme of ['standard', 'playful']) {
        await page.click(`#theme-slot [data-theme="${theme}"]`);
        await page.waitForTimeout(400);
        const widths = page === panel.page ? [1280, 900, 560] : [390];
        for (const width of widths) {
          await page.setViewportSize({ width, height: page === panel.page ? 900 : 844 });
          await expectNoSeriousA11y(page, `${name} ${theme} ${width}`);
          // The phone's bar stuck to the foot lies over the page by design.
          if (page === panel.page) await expectSoundLayout(page, `${name} ${theme} ${width}`);
          await saveScreenshot(page, page === panel.page ? `${name}-${width}-${theme}` : `${name}-${theme}`);
        }
      }
    }
  } finally {
    await panel.context.close();
    await phone.context.close();
  }
});
