// Debian's OBS 29 has no web page (Browser) source. Against it, headless,
// through the companion as a real process: the Titles tab and the phone say
// once that this OBS cannot show web-page titles; "Set up my studio" builds
// the scenes and captions the card scenes with OBS's own text source, inside
// the canvas; Sources names every item by its role and cannot pick a web
// page; Destinations names OBS's own stream service as a user knows it. A
// second client, straight to OBS, checks what OBS holds.
//
// The companion serves its built-in tree; NUVRA_WEB=web serves the working
// tree's web/ instead, without a rebuild.

import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import WebSocket from 'ws';
import { ObsClient } from '../../web/packages/obs-control/src/index.js';
import { startObsBehindCompanion } from '../support/obs-behind-companion.js';
import { obsInstalled } from '../support/obs.js';
import { ARTIFACTS_DIR, expectNoSeriousA11y, saveScreenshot } from '../support/page-checks.js';
import { launchChromium } from '../support/static-web.js';

const skip = obsInstalled() ? false : 'OBS Studio and Xvfb are not installed';
const WAIT_MS = 20000;
const NO_WEB_PAGES = 'This OBS cannot show web-page titles. Install an OBS build with the Browser source.';
const CARD_SCENES = [
  ['Starting Soon', 'Starting Soon Caption', 'Starting soon'],
  ['Be Right Back', 'Be Right Back Caption', 'Be right back'],
  ['Ending', 'Ending Caption', 'Thanks for watching'],
];

let running;
let browser;
let other;

before(async () => {
  if (skip) return;
  running = await startObsBehindCompanion();
  other = new ObsClient({ WebSocket });
  await other.connect(running.obs.url, running.password);
  browser = await launchChromium();
});

after(async () => {
  other?.disconnect();
  await browser?.close();
  await running?.stop();
});

async function openPanel() {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  page.errors = [];
  page.on('pageerror', (error) => page.errors.push(error.message));
  await page.goto(`${running.companion.baseUrl}/panel/`);
  await page.waitForFunction(() => document.body.dataset.status === 'connected', null, { timeout: WAIT_MS });
  return page;
}

describe('an OBS without a web page source', { skip }, () => {
  test('the Titles tab says so once; "Set up my studio" captions the card scenes with OBS\'s text, inside the canvas', { timeout: 90000 }, async () => {
    const page = await openPanel();
    try {
      await page.click('#tabbtn-titles');
      await page.waitForSelector('#tab-titles .warning-note', { timeout: WAIT_MS });
      assert.equal(await page.locator('.warning-note').count(), 1);
      assert.match(await page.textContent('.warning-note'), new RegExp(`^${NO_WEB_PAGES.replace(/\./g, '\\.')}`));
      assert.equal(await page.locator('#btn-add-titles').isDisabled(), true);
      await page.evaluate(() => window.scrollTo(0, document.querySelector('#tabs').getBoundingClientRect().top + window.scrollY - 70));
      await page.screenshot({ path: join(ARTIFACTS_DIR, 'titles-no-web-pages-real-obs-1280-standard.png') });
      await expectNoSeriousA11y(page, 'titles tab on OBS 29', { context: { include: ['#tab-titles'] } });

      page.on('dialog', (dialog) => dialog.accept());
      await page.click('#btn-setup');
      await page.waitForSelector('.toast--error', { timeout: WAIT_MS });
      assert.deepEqual(await page.locator('.toast--error').allTextContents(), ['This OBS has no web page source, so titles were left out.']);

      const { baseWidth, baseHeight } = await other.call('GetVideoSettings');
      for (const [sceneName, sourceName, text] of CARD_SCENES) {
        const { sceneItems } = await other.call('GetSceneItemList', { sceneName });
        const top = sceneItems.at(-1);
        assert.deepEqual([top.sourceName, top.inputKind], [sourceName, 'text_ft2_source_v2'], sceneName);
        const { inputSettings } = await other.call('GetInputSettings', { inputName: sourceName });
        assert.equal(inputSettings.text, text);
        // OBS's own font for its text source, bold, a tenth of the canvas high.
        assert.equal(inputSettings.font.size, Math.round(baseHeight / 10));
        assert.equal(inputSettings.font.flags, 1);
        assert.ok(inputSettings.font.face, 'a font face OBS knows');
        const { sceneItemTransform: box } = await other.call('GetSceneItemTransform', { sceneName, sceneItemId: top.sceneItemId });
        // Drawn inside the frame: what OBS renders fits the canvas on every side.
        assert.ok(box.width > 0 && box.height > 0, `${sourceName} is drawn (${box.width} × ${box.height})`);
        const left = box.positionX + (box.boundsWidth - box.width) / 2;
        const topEdge = box.positionY + (box.boundsHeight - box.height) / 2;
        assert.ok(left >= 0 && left + box.width <= baseWidth, `${sourceName} across: ${left} + ${box.width} in ${baseWidth}`);
        assert.ok(topEdge >= 0 && topEdge + box.height <= baseHeight, `${sourceName} down: ${topEdge} + ${box.height} in ${baseHeight}`);
      }

      // What OBS itself draws, to look at: the caption on its background.
      const { imageData } = await other.call('GetSourceScreenshot', { sourceName: 'Ending', imageFormat: 'png', imageWidth: 960 });
      writeFileSync(join(ARTIFACTS_DIR, 'starter-caption-real-obs-ending.png'), Buffer.from(imageData.split(',')[1], 'base64'));

      // Sources names the caption and the Linux sources by their roles.
      await page.evaluate(() => window.nuvraApp.ctx.studio.setProgram('Ending'));
      await page.click('#tabbtn-sources');
      await page.waitForSelector('#source-list [data-source="Ending Caption"]', { timeout: WAIT_MS });
      // The web page role is in the menu for whoever looks for it, but cannot be picked.
      await page.waitForSelector('#add-role option[value="browser"][disabled]', { state: 'attached', timeout: WAIT_MS });
      assert.equal(await page.textContent('#add-role option[value="browser"]'), '🌐 Web page (not in this OBS)');
      assert.ok((await page.$$eval('#add-role option[disabled]', (options) => options.map((o) => o.value))).includes('browser'));
      const kinds = await page.$$eval('#source-list .row', (rows) => rows.map((row) => [row.dataset.source, row.querySelector('.dim').textContent]));
      assert.deepEqual(kinds, [
        ['Ending Caption', 'Text'],
        ['Background', 'Colour background'],
      ]);
      await page.evaluate(() => window.nuvraApp.ctx.studio.setProgram('Camera'));
      await page.waitForSelector('#source-list [data-source="Camera 1"]', { timeout: WAIT_MS });
      assert.deepEqual(
        await page.$$eval('#source-list .row', (rows) => rows.map((row) => row.querySelector('.dim').textContent)),
        ['Microphone', 'Camera'],
      );
      await page.evaluate(() => window.scrollTo(0, document.querySelector('#tabs').getBoundingClientRect().top + window.scrollY - 70));
      await saveScreenshot(page, 'sources-real-obs-1280-standard');
      assert.deepEqual(page.errors, []);
    } finally {
      await page.close();
    }
  });

  test('Destinations names a fresh OBS\'s own service as a user knows it, never by OBS\'s type', async () => {
    const page = await openPanel();
    try {
      const held = await other.call('GetStreamServiceSettings');
      await page.click('#tabbtn-destinations');
      const shown = await page.textContent('#dest-current .grow');
      assert.doesNotMatch(shown, /rtmp_common|rtmp_custom|OBS service settings/);
      const service = held.streamServiceSettings?.service;
      assert.equal(shown, service ? `${service} (chosen in OBS's own settings)` : 'Not set yet', JSON.stringify(held));
    } finally {
      await page.close();
    }
  });

  test('the phone says so once, beside its title buttons', async () => {
    const context = await browser.newContext({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true });
    try {
      const page = await context.newPage();
      const { companion, password } = running;
      const link = new URLSearchParams({ host: '127.0.0.1', port: String(companion.port), path: '/obs', password });
      await page.goto(`${companion.baseUrl}/panel/mobile.html#${link}`);
      await page.waitForSelector('#m-titles-note', { timeout: WAIT_MS });
      assert.equal(await page.textContent('#m-titles-note'), `${NO_WEB_PAGES} Nothing these buttons send reaches the stream.`);
      assert.deepEqual(
        await page.$$eval('#m-titles button', (buttons) => buttons.map((b) => b.getAttribute('aria-describedby'))),
        ['m-titles-note-why', 'm-titles-note-why', 'm-titles-note-why', 'm-titles-note-why'],
      );
      await expectNoSeriousA11y(page, 'phone on OBS 29');
      await saveScreenshot(page, 'mobile-no-web-pages-real-obs-390-playful');
    } finally {
      await context.close();
    }
  });
});
