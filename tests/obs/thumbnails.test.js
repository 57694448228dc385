// Two panels and a phone through the companion against real OBS headless:
// all three show live pictures, none of them asks OBS for a screenshot, and
// the screenshots reaching OBS stay at one panel's rates. A counting
// pass-through in front of OBS sees every request, the companion's own and
// the relayed pages' alike.

import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import WebSocket from 'ws';

import { ObsClient } from '../../web/packages/obs-control/src/index.js';
import { startCompanion } from '../support/companion.js';
import { startCountingProxy } from '../support/counting-proxy.js';
import { WEB_ARGS, writeObsSettings } from '../support/obs-behind-companion.js';
import { obsInstalled, startObs } from '../support/obs.js';
import { expectNoSeriousA11y, saveScreenshot } from '../support/page-checks.js';
import { launchChromium } from '../support/static-web.js';

const skip = obsInstalled() ? false : 'OBS Studio and Xvfb are not installed';
const WAIT_MS = 20000;
const WINDOW_MS = 6000;
const SCENES = [
  ['Camera', 0xff3a6ea5],
  ['Interview', 0xff2e8b57],
  ['Screen', 0xffb8860b],
];

let obs;
let proxy;
let companion;
let browser;
let home;

/** Every screenshot request a page sends on its own WebSocket. */
function countPageScreenshots(page) {
  const counted = { screenshots: 0 };
  page.on('websocket', (ws) =>
    ws.on('framesent', ({ payload }) => {
      try {
        const { op, d } = JSON.parse(String(payload));
        if (op === 6 && d.requestType === 'GetSourceScreenshot') counted.screenshots += 1;
      } catch {
        // Not a JSON frame.
      }
    }),
  );
  return counted;
}

/** Scenes with a coloured background and their name in large letters, so pictures differ. */
async function buildScenes() {
  const client = new ObsClient({ WebSocket });
  await client.connect(`ws://127.0.0.1:${obs.port}`, obs.password);
  try {
    for (const [sceneName, color] of SCENES) {
      await client.call('CreateScene', { sceneName });
      await client.call('CreateInput', { sceneName, inputName: `${sceneName} colour`, inputKind: 'color_source_v3', inputSettings: { color, width: 1920, height: 1080 } });
      await client.call('CreateInput', { sceneName, inputName: `${sceneName} name`, inputKind: 'text_ft2_source_v2', inputSettings: { text: sceneName, font: { face: 'Sans', size: 200 } } });
    }
    await client.call('SetCurrentProgramScene', { sceneName: 'Camera' });
  } finally {
    client.disconnect();
  }
}

before(async () => {
  if (skip) return;
  obs = await startObs();
  await buildScenes();
  proxy = await startCountingProxy(obs.port);
  home = mkdtempSync(join(tmpdir(), 'nuvra-thumbnails-obs-'));
  // The companion's settings name the pass-through, so it reaches OBS only through it.
  writeObsSettings(join(home, '.config'), { port: proxy.port, password: obs.password });
  companion = await startCompanion({ home, args: [...WEB_ARGS, '--obs-port', String(proxy.port)] });
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await companion?.stop();
  await proxy?.close();
  await obs?.stop();
  if (home) rmSync(home, { recursive: true, force: true });
});

async function openPage(path, viewport, theme) {
  const context = await browser.newContext({ viewport, ...(viewport.width < 500 ? { hasTouch: true, isMobile: true } : {}) });
  await context.addInitScript((look) => localStorage.setItem('nuvra.theme', look), theme);
  const page = await context.newPage();
  page.on('pageerror', (error) => console.error(`page error: ${error.message}`));
  const counted = countPageScreenshots(page);
  const answers = [];
  page.on('response', (res) => res.url().includes('/api/thumbnail') && answers.push(res.status()));
  await page.goto(`${companion.baseUrl}${path}`);
  return { page, counted, answers };
}

const phonePath = () =>
  `/panel/mobile.html#host=127.0.0.1&password=${encodeURIComponent(obs.password)}&path=%2Fobs&port=${companion.port}`;

const showsPicture = (page, selector) =>
  page.waitForFunction((s) => document.querySelector(s)?.getAttribute('src')?.startsWith('data:image/jpeg'), selector, { timeout: WAIT_MS });

/** Waits until the middle of the picture has the colour of OBS's colour source (ABGR). */
const showsColour = (page, selector, abgr) =>
  page.waitForFunction(
    ([s, want]) => {
      const img = document.querySelector(s);
      if (!img?.complete || !img.naturalWidth) return false;
      const canvas = Object.assign(document.createElement('canvas'), { width: img.naturalWidth, height: img.naturalHeight });
      const g = canvas.getContext('2d');
      g.drawImage(img, 0, 0);
      const [r, gr, b] = g.getImageData(img.naturalWidth >> 1, (img.naturalHeight * 3) >> 2, 1, 1).data;
      const near = (a, c) => Math.abs(a - c) < 24;
      return near(r, want & 0xff) && near(gr, (want >> 8) & 0xff) && near(b, (want >> 16) & 0xff);
    },
    [selector, abgr],
    { timeout: WAIT_MS },
  );

const tilesWithPictures = (page) =>
  page.evaluate(() => [...document.querySelectorAll('.scene-tile .thumb')].filter((el) => el.style.backgroundImage.includes('data:image/jpeg')).length);

describe('shared thumbnails with real OBS', { skip }, () => {
  test('two panels and a phone get their pictures, and OBS sees one set of screenshot requests', async () => {
    const panels = [await openPage('/panel/', { width: 1280, height: 900 }, 'standard'), await openPage('/panel/', { width: 1280, height: 900 }, 'playful')];
    const phone = await openPage(phonePath(), { width: 390, height: 844 }, 'playful');
    try {
      for (const { page } of panels) {
        await showsPicture(page, '#img-program');
        await page.waitForFunction(() => [...document.querySelectorAll('.scene-tile .thumb')].every((el) => el.style.backgroundImage.includes('data:image/jpeg')), null, { timeout: WAIT_MS });
        assert.equal(await tilesWithPictures(page), SCENES.length + 1, 'every tile, "Scene" included');
      }
      await showsPicture(phone.page, '#program');

      proxy.reset();
      await new Promise((resolve) => setTimeout(resolve, WINDOW_MS));
      const reaching = proxy.count('GetSourceScreenshot');
      // One panel: a tile every 400 ms and the program every 700 ms (studio mode is off);
      // the phone shares the program picture. A little room for the timers' phase.
      const onePanel = WINDOW_MS / 400 + WINDOW_MS / 700;
      assert.ok(reaching >= onePanel * 0.6, `${reaching} screenshots in ${WINDOW_MS} ms: pictures keep coming`);
      assert.ok(reaching <= onePanel * 1.1 + 2, `${reaching} screenshots in ${WINDOW_MS} ms for two panels and a phone`);

      for (const { page, counted, answers } of [...panels, phone]) {
        assert.equal(counted.screenshots, 0, 'no page asks OBS for a screenshot itself');
        assert.ok(answers.includes(304), 'an unchanged picture comes back as a 304');
        assert.ok(answers.every((status) => status === 200 || status === 304), `answers ${answers}`);
      }
      // A scene change shows on every program picture without a page asking OBS.
      await panels[0].page.locator('.scene-tile[data-scene="Screen"]').click();
      for (const { page } of panels) await showsColour(page, '#img-program', SCENES[2][1]);
      await showsColour(phone.page, '#program', SCENES[2][1]);

      for (const [index, { page }] of panels.entries()) {
        const look = index === 0 ? 'standard' : 'playful';
        await expectNoSeriousA11y(page, `panel with shared pictures, ${look}`);
        for (const width of [1280, 900, 560]) {
          await page.setViewportSize({ width, height: 900 });
          await saveScreenshot(page, `thumbnails-panel-${width}-${look}`);
        }
      }
      for (const look of ['playful', 'standard']) {
        await phone.page.locator(`#theme-slot [data-theme="${look}"]`).click();
        // Colours change over a short transition: check the look it ends in.
        await phone.page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished)));
        await expectNoSeriousA11y(phone.page, `phone with the shared picture, ${look}`);
        await saveScreenshot(phone.page, `thumbnails-phone-390-${look}`);
      }
    } finally {
      for (const { page } of [...panels, phone]) await page.context().close();
    }
  });

  test('names OBS would mishandle never reach it, and the shared session stays up', async () => {
    const picture = async (query) => {
      const res = await fetch(`${companion.baseUrl}/api/thumbnail?${query}`);
      await res.arrayBuffer();
      return res.status;
    };
    assert.equal(await picture('output=program&width=640'), 200);
    proxy.reset();
    const statuses = [];
    let pictures = 0;
    // OBS 29 closes the session on a name that is not UTF-8, and draws "Camera" for "Camera\0n".
    for (let n = 0; n < 8; n++) {
      statuses.push(await picture('scene=%FF%FE&width=320'), await picture(`scene=Camera%00${n}&width=640`));
      statuses.push(await picture(`scene=Made+up+${n}&width=320`), await picture(`scene=${'x'.repeat(600)}&width=320`));
      await new Promise((resolve) => setTimeout(resolve, 250));
      if ((await picture('output=program&width=640')) === 200) pictures += 1;
    }
    assert.deepEqual([...new Set(statuses)], [400, 404, 414]);
    assert.equal(pictures, 8, 'the program picture came every time');
    assert.equal(proxy.count('GetCurrentProgramScene'), 0, 'no new login: OBS never dropped the session');
  });
});
