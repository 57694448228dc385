// The scene switcher and the outputs bar in Chromium against real OBS
// headless, through the companion as a real process. A second client,
// straight to OBS, plays the part of OBS's own window: what the panel
// switches, OBS shows, and what OBS switches, the panel shows.
//
// The companion serves its built-in tree; NUVRA_WEB=web serves the working
// tree's web/ instead, without a rebuild.

import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import WebSocket from 'ws';
import { ObsClient } from '../../web/packages/obs-control/src/index.js';
import { startObsBehindCompanion } from '../support/obs-behind-companion.js';
import { obsInstalled, startObs } from '../support/obs.js';
import { saveScreenshot } from '../support/page-checks.js';
import { launchChromium } from '../support/static-web.js';

const skip = obsInstalled() ? false : 'OBS Studio and Xvfb are not installed';
// Software rendering under Xvfb makes screenshots and transitions slow.
const WAIT_MS = 20000;

let running;
let obs;
let companion;
let browser;
let page;
let other;

before(async () => {
  if (skip) return;
  running = await startObsBehindCompanion();
  ({ obs, companion } = running);
  const { password } = running;
  other = new ObsClient({ WebSocket });
  await other.connect(obs.url, password);
  for (const sceneName of ['Nuvra Intro', 'Nuvra Talk']) await other.call('CreateScene', { sceneName });

  browser = await launchChromium();
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (error) => page.errors.push(error.message));
  page.on('dialog', (dialog) => dialog.accept());
  await page.goto(`${companion.baseUrl}/panel/`);
  await page.waitForFunction(() => document.body.dataset.status === 'connected', null, { timeout: WAIT_MS }).catch(async (error) => {
    throw new Error(`the panel did not connect: ${await page.textContent('#connect-error')}`, { cause: error });
  });
});

after(async () => {
  other?.disconnect();
  await browser?.close();
  // The restart test leaves a second OBS of its own.
  if (obs !== running?.obs) await obs?.stop();
  await running?.stop();
});

function until(fn, arg) {
  return page.waitForFunction(fn, arg, { timeout: WAIT_MS });
}

/** Polls OBS through the second client until `read()` gives `expected`: OBS applies some changes a moment after it answers. */
async function obsShows(read, expected, what) {
  const deadline = Date.now() + WAIT_MS;
  let seen;
  while (Date.now() < deadline) {
    seen = await read();
    if (seen === expected) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.fail(`OBS ${what}: expected ${expected}, still ${seen}`);
}

const programScene = async () => (await other.call('GetCurrentProgramScene')).currentProgramSceneName;
const previewScene = async () => (await other.call('GetCurrentPreviewScene')).currentPreviewSceneName;
const studioModeOn = async () => (await other.call('GetStudioModeEnabled')).studioModeEnabled;
const tile = (name) => page.locator(`#scenes .scene-tile[data-scene="${name}"]`);
const onAirTile = () => page.evaluate(() => document.querySelector('#scenes .is-program')?.dataset.scene);

describe('the switcher with real OBS', { skip }, () => {
  test('tiles in OBS order with pictures; the panel switches OBS and follows OBS', async () => {
    const { scenes } = await other.call('GetSceneList');
    const expected = [...scenes].sort((a, b) => b.sceneIndex - a.sceneIndex).map((s) => s.sceneName);
    await until((n) => document.querySelectorAll('#scenes .scene-tile').length === n, expected.length);
    assert.deepEqual(await page.$$eval('#scenes .scene-tile', (els) => els.map((el) => el.dataset.scene)), expected);

    await tile('Nuvra Talk').click();
    await obsShows(programScene, 'Nuvra Talk', 'program scene');
    await until(() => document.querySelector('#program-name').textContent === 'Nuvra Talk');

    await other.call('SetCurrentProgramScene', { sceneName: 'Nuvra Intro' });
    await until(() => document.querySelector('#scenes .is-program')?.dataset.scene === 'Nuvra Intro');
    assert.equal(await page.textContent('#program-name'), 'Nuvra Intro');

    // JPEG pictures from the companion's shared cache, for the monitor and for each tile in turn.
    await until(() => document.querySelector('#img-program').src.startsWith('data:image/jpeg;base64,'));
    await until(() => [...document.querySelectorAll('#scenes .thumb')].every((el) => el.style.backgroundImage.startsWith('url("data:image/jpeg')));
    await saveScreenshot(page, 'switcher-real-obs-1280');
  });

  test('studio mode: the box, a click to preview, AUTO, and CUT that puts Fade back', async () => {
    await other.call('SetCurrentSceneTransition', { transitionName: 'Fade' });
    await until(() => document.querySelector('#sel-transition').value === 'Fade');
    await page.check('#chk-studio');
    await obsShows(studioModeOn, true, 'studio mode');
    await until(() => !document.querySelector('#btn-auto').disabled && !document.querySelector('#img-preview').hidden);

    await tile('Nuvra Talk').click();
    await obsShows(previewScene, 'Nuvra Talk', 'preview scene');
    await until(() => document.querySelector('#scenes .is-preview')?.dataset.scene === 'Nuvra Talk');
    await page.click('#btn-auto');
    await obsShows(programScene, 'Nuvra Talk', 'program scene after AUTO');
    await until(() => document.querySelector('#scenes .is-program')?.dataset.scene === 'Nuvra Talk');

    await other.call('SetCurrentPreviewScene', { sceneName: 'Nuvra Intro' });
    await until(() => document.querySelector('#preview-name').textContent === 'Nuvra Intro');
    await page.click('#btn-cut');
    await obsShows(programScene, 'Nuvra Intro', 'program scene after CUT');
    await obsShows(async () => (await other.call('GetCurrentSceneTransition')).transitionName, 'Fade', 'transition after CUT');
    assert.equal(await onAirTile(), 'Nuvra Intro');

    await page.uncheck('#chk-studio');
    await obsShows(studioModeOn, false, 'studio mode');
    await until(() => document.querySelector('#btn-auto').disabled && document.querySelector('#mon-preview').offsetParent === null);
  });

  test('outputs bar: no replay buffer or virtual camera on this OBS, the stats line, the transition duration', async () => {
    await until(() => document.querySelector('#btn-replay').hidden && document.querySelector('#btn-vcam').hidden);
    assert.equal(await page.isVisible('#btn-live'), true);
    assert.equal(await page.isVisible('#btn-rec'), true);
    await until(() => /^CPU \d+% · \d+ fps · .+ in the last 30 s$/.test(document.querySelector('#stats').textContent));

    await page.fill('#inp-duration', '700');
    await page.locator('#inp-duration').blur();
    await obsShows(async () => (await other.call('GetCurrentSceneTransition')).transitionDuration, 700, 'transition duration');
  });

  test('"Set up my studio" builds the scenes and says that this OBS has no web page source', async () => {
    await page.click('#btn-setup');
    await until(() => [...document.querySelectorAll('.toast--error')].some((el) => el.textContent === 'This OBS has no web page source, so titles were left out.'));
    const toasts = await page.locator('.toast').allInnerTexts();
    assert.ok(toasts.includes('Added 6 scenes. Pick your camera and microphone in Sources ⚙️.'), toasts.join(' | '));
    await until(() => document.querySelector('#scenes [data-scene="Be Right Back"]') !== null);
    await saveScreenshot(page, 'switcher-real-obs-starter-1280');
    assert.deepEqual(page.errors, []);
  });

  test('OBS quits and comes back: quiet while it is away, then everything is loaded again', { timeout: 120000 }, async () => {
    await page.evaluate(() => {
      const studio = window.nuvraApp.ctx.studio;
      const sceneList = studio.sceneList.bind(studio);
      window.sceneLoads = 0;
      studio.sceneList = () => {
        window.sceneLoads += 1;
        return sceneList();
      };
    });
    const toastsBefore = await page.locator('.toast--error').count();
    const { port, password, configDir } = obs;
    other.disconnect();
    await obs.stop();
    obs = undefined;
    await until(() => document.body.dataset.status === 'reconnecting');
    // A few rounds of monitors, tiles, outputs and stats fail meanwhile.
    await page.waitForTimeout(3000);
    assert.equal(await page.locator('.toast--error').count(), toastsBefore, 'no error toast while OBS is away');
    // The page looks stale while OBS is gone: no figures, the tiles and buttons inert.
    assert.deepEqual(await page.evaluate(() => [document.body.classList.contains('is-stale'), document.querySelector('#stats').textContent, Boolean(document.querySelector('#scenes .scene-tile').closest('[data-stale]'))]), [true, '', true]);
    await until(() => document.querySelector('#btn-replay').hidden && document.querySelector('#btn-live').textContent === 'Go Live');

    obs = await startObs({ configDir, port, password });
    await page.waitForFunction(() => document.body.dataset.status === 'connected', null, { timeout: 90000 });
    await until(() => window.sceneLoads > 0);
    assert.equal(await page.evaluate(() => document.body.classList.contains('is-stale')), false);
    other = new ObsClient({ WebSocket });
    await other.connect(obs.url, password);
    const { scenes } = await other.call('GetSceneList');
    const expected = [...scenes].sort((a, b) => b.sceneIndex - a.sceneIndex).map((scene) => scene.sceneName);
    await until((names) => JSON.stringify([...document.querySelectorAll('#scenes .scene-tile')].map((el) => el.dataset.scene)) === JSON.stringify(names), expected);
    await until(() => /^CPU /.test(document.querySelector('#stats').textContent) && document.querySelector('#sel-transition').options.length > 0);
    assert.deepEqual(page.errors, []);
  });
});
