// From the demo to real OBS 29, headless, behind the companion as a real
// process: "This computer's OBS" in the demo banner logs the panel in with
// the companion's private password, and the phone, after "Change studio",
// reaches OBS through the relay its form offers.
//
// The companion serves its built-in tree; NUVRA_WEB=web serves the working
// tree's web/ instead, without a rebuild.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startObsBehindCompanion } from '../support/obs-behind-companion.js';
import { obsInstalled } from '../support/obs.js';
import { launchChromium } from '../support/static-web.js';

const skip = obsInstalled() ? false : 'OBS Studio and Xvfb are not installed';
const WAIT_MS = 20000;

let running;
let browser;

before(async () => {
  if (skip) return;
  running = await startObsBehindCompanion();
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await running?.stop();
});

describe("this computer's OBS", { skip }, () => {
  test('the demo banner\'s offer connects the panel to OBS through the relay', async () => {
    const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    try {
      await page.goto(`${running.companion.baseUrl}/panel/#demo=1`);
      await page.waitForFunction(() => window.nuvraApp?.ctx?.demo, null, { timeout: WAIT_MS });
      await page.click('#btn-banner-this-obs');
      // The demo's fragment goes once the start is complete.
      await page.waitForFunction(() => window.nuvraApp.ctx && !window.nuvraApp.ctx.demo && document.body.dataset.status === 'connected' && !location.hash, null, { timeout: WAIT_MS });
      const shown = await page.evaluate(() => ({ scenes: window.nuvraApp.ctx.state.scenes, conn: document.querySelector('#set-conn').textContent, hash: location.hash }));
      // A fresh OBS has one scene, "Scene": the pretend OBS has six others.
      assert.deepEqual(shown, { scenes: ['Scene'], conn: `127.0.0.1:${running.companion.port}`, hash: '' });
    } finally {
      await page.close();
    }
  });

  test('the phone reaches OBS through the relay its form offers', async () => {
    const context = await browser.newContext({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true });
    try {
      const page = await context.newPage();
      await page.goto(`${running.companion.baseUrl}/panel/mobile.html#demo=1`);
      await page.waitForFunction(() => !document.querySelector('#remote').hidden && !document.querySelector('#c-relay-row').hidden, null, { timeout: WAIT_MS });
      page.once('dialog', (dialog) => dialog.accept());
      await page.tap('#m-disconnect');
      assert.equal(await page.inputValue('#c-port'), String(running.companion.port));
      await page.fill('#c-pass', running.password);
      await page.tap('#c-go');
      await page.waitForFunction(() => document.querySelector('#m-scenes button')?.dataset.scene === 'Scene', null, { timeout: WAIT_MS });
      // Saved once the remote runs.
      const saved = await page.waitForFunction(() => localStorage.getItem('nuvra.connection'), null, { timeout: WAIT_MS });
      assert.equal(JSON.parse(await saved.jsonValue()).path, '/obs');
    } finally {
      await context.close();
    }
  });
});
