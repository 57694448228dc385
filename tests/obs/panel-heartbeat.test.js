// A hung OBS, noticed by the panel in Chromium: OBS headless is frozen with
// SIGSTOP, so its kernel still holds the connections while nothing answers.
// The panel's status turns to "Reconnecting…" within 5 s, and after SIGCONT
// it logs in again by itself and a scene switch works, both straight to OBS
// and through the companion's relay (where the relay's own connection to OBS
// stays up all along, so only the panel's heartbeat can tell).
//
// The companion serves its built-in tree; NUVRA_WEB=web serves the working
// tree's web/ instead, without a rebuild.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import WebSocket from 'ws';
import { ObsClient } from '../../web/packages/obs-control/src/index.js';
import { startObsBehindCompanion } from '../support/obs-behind-companion.js';
import { obsInstalled } from '../support/obs.js';
import { expectNoSeriousA11y, saveScreenshot } from '../support/page-checks.js';
import { launchChromium } from '../support/static-web.js';

const skip = obsInstalled() ? false : 'OBS Studio and Xvfb are not installed';
const WAIT_MS = 20000;
// The panel's dead limit, plus the few milliseconds a timer may run late.
const NOTICED_WITHIN_MS = 5200;
const SCENE = 'Heartbeat B';

let running;
let obs;
let companion;
let browser;
let other;

before(async () => {
  if (skip) return;
  running = await startObsBehindCompanion();
  ({ obs, companion } = running);
  const { password } = running;
  // Plays OBS's own window: it checks what the panel switched.
  other = new ObsClient({ WebSocket });
  await other.connect(obs.url, password);
  await other.call('CreateScene', { sceneName: SCENE });
  browser = await launchChromium();
});

after(async () => {
  if (obs) process.kill(obs.pid, 'SIGCONT');
  other?.disconnect();
  await browser?.close();
  await running?.stop();
});

/** Opens the panel and records in the page the moment of every status change. */
async function openPanel(hash) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  page.on('pageerror', (error) => console.error(`page error: ${error.message}`));
  await page.addInitScript(() => {
    window.statusLog = [];
    new MutationObserver(() => window.statusLog.push([document.body?.dataset.status, Date.now()])).observe(document, {
      subtree: true,
      attributeFilter: ['data-status'],
    });
  });
  await page.goto(`${companion.baseUrl}/panel/${hash}`);
  await page.waitForFunction(() => document.body.dataset.status === 'connected', null, { timeout: WAIT_MS });
  await page.locator(`#scenes [data-scene="${SCENE}"]`).waitFor({ timeout: WAIT_MS });
  return page;
}

/** Polls OBS until `read()` gives `expected`: OBS applies some changes a moment after it answers. */
async function obsShows(read, expected) {
  const deadline = Date.now() + WAIT_MS;
  let seen;
  while (Date.now() < deadline) {
    seen = await read();
    if (seen === expected) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.fail(`OBS's program scene: expected ${expected}, still ${seen}`);
}

const programScene = async () => (await other.call('GetCurrentProgramScene')).currentProgramSceneName;

async function freezeAndThaw(page, screenshotName) {
  await other.call('SetCurrentProgramScene', { sceneName: 'Scene' });
  await page.waitForFunction(() => document.querySelector('#scenes .is-program')?.dataset.scene === 'Scene', null, { timeout: WAIT_MS });

  const frozeAt = Date.now();
  process.kill(obs.pid, 'SIGSTOP');
  try {
    await page.waitForFunction(() => document.body.dataset.status === 'reconnecting', null, { timeout: 2 * NOTICED_WITHIN_MS });
    const [, noticedAt] = (await page.evaluate(() => window.statusLog)).find(([status]) => status === 'reconnecting');
    assert.ok(noticedAt - frozeAt <= NOTICED_WITHIN_MS, `"Reconnecting…" ${noticedAt - frozeAt} ms after OBS froze`);
    assert.equal(await page.textContent('#conn-text'), 'Reconnecting…');
    // The whole page looks stale, not only the pill.
    await page.waitForFunction(() => document.body.classList.contains('is-stale') && /^Last seen \d+ s ago$/.test(document.querySelector('.stale-note')?.textContent));
    assert.deepEqual(await page.evaluate(() => [document.querySelector('#stats').textContent, ...['#btn-cut', '#scenes .scene-tile'].map((selector) => Boolean(document.querySelector(selector).closest('[data-stale]')))]), ['', true, true]);
    await saveScreenshot(page, screenshotName);
    // Attempts run against the frozen OBS for a while; the status stays put.
    await page.waitForTimeout(3000);
    assert.equal(await page.evaluate(() => document.body.dataset.status), 'reconnecting');
  } finally {
    process.kill(obs.pid, 'SIGCONT');
  }

  await page.waitForFunction(() => document.body.dataset.status === 'connected', null, { timeout: WAIT_MS });
  assert.equal(await page.evaluate(() => window.nuvraApp.ctx.client.connected), true);
  assert.equal(await page.evaluate(() => document.body.classList.contains('is-stale')), false);
  await page.locator(`#scenes .scene-tile[data-scene="${SCENE}"]`).click();
  await obsShows(programScene, SCENE);
  await page.waitForFunction((name) => document.querySelector('#scenes .is-program')?.dataset.scene === name, SCENE, { timeout: WAIT_MS });
}

describe('the panel notices a frozen OBS', { skip }, () => {
  test('through the companion relay', async () => {
    const page = await openPanel('');
    try {
      assert.equal(await page.evaluate(() => window.nuvraApp.conn.path), '/obs');
      await freezeAndThaw(page, 'heartbeat-relay-reconnecting-1280');
    } finally {
      await page.context().close();
    }
  });

  test('the phone remote at 390 × 844, through the relay', async () => {
    const context = await browser.newContext({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true });
    const page = await context.newPage();
    page.on('pageerror', (error) => console.error(`page error: ${error.message}`));
    try {
      await page.addInitScript(() => {
        window.statusLog = [];
        new MutationObserver(() => window.statusLog.push([document.querySelector('#status')?.textContent, Date.now()])).observe(document, {
          subtree: true,
          childList: true,
          characterData: true,
        });
      });
      await page.goto(`${companion.baseUrl}/panel/mobile.html#host=127.0.0.1&port=${companion.port}&path=%2Fobs&password=${encodeURIComponent(obs.password)}`);
      await page.locator(`#m-scenes [data-scene="${SCENE}"]`).waitFor({ timeout: WAIT_MS });
      const connectedWord = await page.textContent('#status');
      await other.call('SetCurrentProgramScene', { sceneName: 'Scene' });
      await page.waitForFunction(() => document.querySelector('#m-scenes [aria-pressed="true"]')?.dataset.scene === 'Scene', null, { timeout: WAIT_MS });

      const frozeAt = Date.now();
      process.kill(obs.pid, 'SIGSTOP');
      try {
        await page.waitForFunction(() => document.querySelector('#status').textContent === 'reconnecting', null, { timeout: 2 * NOTICED_WITHIN_MS });
        const [, noticedAt] = (await page.evaluate(() => window.statusLog)).find(([text]) => text === 'reconnecting');
        assert.ok(noticedAt - frozeAt <= NOTICED_WITHIN_MS, `"reconnecting" ${noticedAt - frozeAt} ms after OBS froze`);
        assert.equal(await page.isVisible('#m-stale'), true, 'the banner across the page');
        // Both looks, as a user sees the phone while OBS hangs.
        await saveScreenshot(page, 'heartbeat-phone-reconnecting-390-a');
        await page.locator('#theme-slot button:not([aria-pressed="true"])').first().click();
        await page.waitForTimeout(500); // the look's colours settle
        await saveScreenshot(page, 'heartbeat-phone-reconnecting-390-b');
        await expectNoSeriousA11y(page);
      } finally {
        process.kill(obs.pid, 'SIGCONT');
      }

      // Back in: the connected word of the look now shown.
      await page.waitForFunction(() => !['reconnecting', 'connecting'].includes(document.querySelector('#status').textContent), null, { timeout: WAIT_MS });
      assert.notEqual(await page.textContent('#status'), connectedWord, 'the other look words it');
      await page.locator(`#m-scenes [data-scene="${SCENE}"]`).tap();
      await obsShows(programScene, SCENE);
    } finally {
      await context.close();
    }
  });

  test('straight to OBS', async () => {
    const page = await openPanel(`#host=127.0.0.1&port=${obs.port}&password=${encodeURIComponent(obs.password)}`);
    try {
      assert.equal(await page.evaluate(() => window.nuvraApp.conn.path), '');
      await freezeAndThaw(page, 'heartbeat-direct-reconnecting-1280');
    } finally {
      await page.context().close();
    }
  });
});
