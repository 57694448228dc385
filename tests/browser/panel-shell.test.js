// The control panel's shell in Chromium, served by the companion as a real
// process: demo start, the status pill and the look, tabs, the companion's
// notices, the settings dialog (phone QR code, Quit, Google client ID) and
// the connect dialog's start rules. Runs of the panel against real OBS are in
// tests/obs/panel-companion.test.js.
//
// The companion serves its built-in tree; NUVRA_WEB=web serves the working
// tree's web/ instead, without a rebuild.

import assert from 'node:assert/strict';
import { createServer } from 'node:net';
import { after, before, describe, test } from 'node:test';
import jsQR from 'jsqr';
import { startCompanion } from '../support/companion.js';
import { freePort } from '../support/network.js';
import { expectNoSeriousA11y, expectSoundLayout, saveScreenshot } from '../support/page-checks.js';
import { launchChromium, serveWeb } from '../support/static-web.js';

const WEB_ARGS = process.env.NUVRA_WEB ? ['--web', process.env.NUVRA_WEB] : [];
// What a companion reports when OBS is installed and open: no notice.
const QUIET_INFO = { version: '1.0.0', obsFound: true, obsPath: '/usr/bin/obs', obsRunning: true, restartObs: false, configPath: '', platform: 'linux', panelUrls: null };
const DEMO_TEXT = 'Demo mode: this is a pretend OBS so you can try every button. Connect your real OBS from Settings.';

let browser;
let companion;

before(async () => {
  browser = await launchChromium();
  // An OBS port nobody listens on, so the companion's own details lead nowhere.
  companion = await startCompanion({ args: [...WEB_ARGS, '--obs-port', String(await freePort())] });
});

after(async () => {
  await browser?.close();
  await companion?.stop();
});

/** Answers /api/info in the page with `info` (an object, or a function of the request count). */
async function answerInfo(page, info) {
  let count = 0;
  await page.route('**/api/info', async (route) => {
    count += 1;
    const body = typeof info === 'function' ? await info(count) : info;
    await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(body) });
  });
}

/**
 * Opens the panel in a fresh context (own storage). `info` answers
 * /api/info in the page (default: a quiet companion; null: the real one).
 */
async function openPanel({ hash = '', query = '', info = QUIET_INFO, viewport = { width: 1280, height: 900 }, base = companion.baseUrl, beforeLoad } = {}) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  page.on('pageerror', (error) => console.error(`page error: ${error.message}`));
  if (info) await answerInfo(page, info);
  await beforeLoad?.(page);
  await page.goto(`${base}/panel/${query}${hash}`);
  return page;
}

const bannerText = (page) => page.locator('#demo-banner').innerText();
const toasts = (page) => page.locator('.toast').allInnerTexts();

async function waitForStatus(page, status) {
  await page.waitForFunction((s) => document.body.dataset.status === s, status, { timeout: 15000 });
}

async function openDemo(options = {}) {
  const page = await openPanel({ hash: '#demo=1', ...options });
  await waitForStatus(page, 'connected');
  return page;
}

describe('demo start', () => {
  test('#demo=1: banner, Demo as the connection, nothing saved, no connected toast', async () => {
    const page = await openDemo();
    try {
      // Served by the companion, the banner offers the way to its OBS.
      await page.locator('#btn-banner-this-obs').waitFor();
      assert.equal(await bannerText(page), `${DEMO_TEXT} This computer's OBS`);
      assert.equal(await page.locator('#set-conn').textContent(), 'Demo');
      assert.equal(await page.locator('#conn-text').textContent(), 'Connected');
      assert.equal(await page.locator('#conn-dot').getAttribute('class'), 'n-dot n-dot--ok');
      const app = await page.evaluate(() => ({ demo: window.nuvraApp.ctx.demo, conn: window.nuvraApp.conn }));
      assert.deepEqual(app.conn, { demo: true });
      assert.equal(app.demo, true);
      assert.equal(await page.evaluate(() => localStorage.getItem('nuvra.connection')), null);
      await page.waitForTimeout(300);
      assert.ok(!(await toasts(page)).some((text) => text.startsWith('Connected to OBS at')));
      assert.equal(await page.locator('#dlg-connect').evaluate((d) => d.open), false);
    } finally {
      await page.context().close();
    }
  });

  test('tabs: a click shows only its panel and marks only its button', async () => {
    const page = await openDemo();
    try {
      await page.locator('#tabs [data-tab="titles"]').click();
      const state = await page.evaluate(() => ({
        selected: [...document.querySelectorAll('#tabs [aria-selected="true"]')].map((b) => b.dataset.tab),
        shown: [...document.querySelectorAll('.tabpanel')].filter((p) => !p.hidden).map((p) => p.id),
      }));
      assert.deepEqual(state, { selected: ['titles'], shown: ['tab-titles'] });
      await page.keyboard.press('ArrowRight');
      assert.equal(await page.locator('#tabs [aria-selected="true"]').getAttribute('data-tab'), 'screens');
      assert.equal(await page.evaluate(() => document.activeElement.dataset.tab), 'screens');
    } finally {
      await page.context().close();
    }
  });
});

describe('looks and words', () => {
  test('the toggle re-words the page and the theme colour; ?theme=playful starts Playful and keeps it', async () => {
    const page = await openDemo();
    try {
      await page.locator('#theme-slot [data-theme="playful"]').click();
      const words = await page.evaluate(() => ({
        theme: document.documentElement.dataset.theme,
        brand: document.querySelector('.brand [data-t]').textContent,
        status: document.querySelector('#conn-text').textContent,
        audioTab: document.querySelector('[data-tab="audio"]').textContent,
        demoButton: document.querySelector('#btn-demo').textContent,
        colour: document.querySelector('meta[name="theme-color"]').content,
        otherToggle: document.querySelector('#theme-slot-2 [aria-pressed="true"]').dataset.theme,
      }));
      assert.deepEqual(words, {
        theme: 'playful',
        brand: 'Nuvra Live ✨',
        status: 'All set 🎉',
        audioTab: 'Sound board 🎚️',
        demoButton: 'Play with the demo 🎈',
        colour: '#fff7ec',
        otherToggle: 'playful',
      });
      await page.locator('#theme-slot [data-theme="standard"]').click();
      assert.equal(await page.locator('#conn-text').textContent(), 'Connected');
      assert.equal(await page.locator('meta[name="theme-color"]').getAttribute('content'), '#0f1115');
    } finally {
      await page.context().close();
    }

    const playful = await openDemo({ query: '?theme=playful' });
    try {
      assert.equal(await playful.evaluate(() => document.documentElement.dataset.theme), 'playful');
      assert.equal(await playful.locator('#btn-settings').textContent(), 'Settings ⚙️');
      assert.equal(await playful.evaluate(() => localStorage.getItem('nuvra.theme')), 'playful');
    } finally {
      await playful.context().close();
    }
  });

  test('"Connecting…" stays through a look change while a start hangs, and the start controls wait for it', async () => {
    // Accepts TCP and never answers, so the WebSocket opening hangs until the socket is closed.
    const sockets = new Set();
    const silent = createServer((socket) => sockets.add(socket));
    await new Promise((done) => silent.listen(0, '127.0.0.1', done));
    const port = silent.address().port;
    const page = await openPanel({ hash: `#host=127.0.0.1&port=${port}` });
    try {
      await waitForStatus(page, 'connecting');
      await page.locator('#theme-slot [data-theme="playful"]').click();
      assert.equal(await page.locator('#conn-text').textContent(), 'Connecting…');
      // "Change" reaches the connect dialog while the first start still runs.
      await page.evaluate(() => {
        document.querySelector('#dlg-settings').showModal();
        document.querySelector('#btn-reconnect').click();
      });
      assert.equal(await page.locator('#form-connect [type="submit"]').isDisabled(), true);
      assert.equal(await page.locator('#btn-demo').isDisabled(), true);

      for (const socket of sockets) socket.destroy();
      await waitForStatus(page, 'disconnected');
      assert.equal(await page.locator('#conn-text').textContent(), 'Not connected 😴');
      assert.match(await page.locator('#connect-error').textContent(), /^Could not connect to OBS at ws:\/\/127\.0\.0\.1:\d+/);
      assert.equal(await page.locator('#form-connect [type="submit"]').isDisabled(), false);
      assert.equal(await page.locator('#btn-demo').isDisabled(), false);
      assert.equal(new URL(page.url()).hash, `#host=127.0.0.1&port=${port}`);
    } finally {
      await page.context().close();
      await new Promise((done) => silent.close(done));
    }
  });
});

describe('connect dialog', () => {
  test('no connection anywhere: the dialog opens without a message; the demo button starts the demo', async () => {
    // A static host: no companion API, nothing saved.
    const web = await serveWeb();
    const page = await openPanel({ info: null, base: web.baseUrl, query: 'index.html' });
    try {
      await page.locator('#dlg-connect[open]').waitFor();
      assert.equal(await page.locator('#connect-error').textContent(), '');
      assert.equal(await page.evaluate(() => document.body.dataset.status), undefined);
      await page.locator('#btn-demo').click();
      await waitForStatus(page, 'connected');
      // The banner comes with the studio, once the first load is in, a moment after the login.
      await page.locator('#demo-banner').waitFor({ state: 'visible', timeout: 5000 });
      assert.equal(await page.locator('#dlg-connect').evaluate((d) => d.open), false);
    } finally {
      await page.context().close();
      await web.close();
    }
  });

  test('the companion\'s details failing: status, message in the dialog, and a form start that fails keeps the dialog', async () => {
    const page = await openPanel();
    try {
      await waitForStatus(page, 'disconnected');
      await page.locator('#dlg-connect[open]').waitFor();
      assert.match(await page.locator('#connect-error').textContent(), new RegExp(`^Could not connect to OBS at ws://127\\.0\\.0\\.1:${companion.port}/obs\\.`));
      const closedPort = await freePort();
      await page.locator('#form-connect [name="port"]').fill(` ${closedPort} `);
      await page.locator('#form-connect [type="submit"]').click();
      await page.waitForFunction((p) => document.querySelector('#connect-error').textContent.includes(`:${p}.`), closedPort);
      assert.equal(await page.locator('#dlg-connect').evaluate((d) => d.open), true);
      assert.equal(await page.evaluate(() => localStorage.getItem('nuvra.connection')), null);
    } finally {
      await page.context().close();
    }
  });
});

describe('companion notices', () => {
  test('OBS not installed: the notice replaces the demo text and links to the download page in a new tab', async () => {
    const page = await openDemo({ info: { ...QUIET_INFO, obsFound: false, obsRunning: false } });
    try {
      await page.waitForFunction(() => document.querySelector('#demo-banner a'));
      assert.equal(await bannerText(page), 'OBS Studio is not installed on this computer yet. Install it, then open Nuvra Live again. Download OBS Studio');
      const link = await page.locator('#demo-banner a').evaluate((a) => ({ href: a.href, target: a.target, rel: a.rel, text: a.textContent }));
      assert.deepEqual(link, { href: 'https://obsproject.com/download', target: '_blank', rel: 'noopener noreferrer', text: 'Download OBS Studio' });
    } finally {
      await page.context().close();
    }
  });

  test('OBS must be restarted: the notice alone', async () => {
    const page = await openDemo({ info: { ...QUIET_INFO, restartObs: true } });
    try {
      const text = 'OBS was already open, so its remote control could not be switched on. Close OBS, then open Nuvra Live again.';
      await page.waitForFunction((t) => document.querySelector('#demo-banner').textContent === t, text);
      assert.equal(await page.locator('#demo-banner > *').count(), 0);
    } finally {
      await page.context().close();
    }
  });

  test('OBS closed: "Open OBS" reloads only after a 2xx answer and is disabled after its click', async () => {
    const cases = [
      { name: 'accepted', status: 200, body: '{"ok":true}', reloads: true },
      { name: 'refused', status: 500, body: 'OBS Studio is not installed. Download it from obsproject.com\n', reloads: false },
    ];
    for (const { name, status, body, reloads } of cases) {
      let launches = 0;
      const page = await openDemo({
        info: { ...QUIET_INFO, obsRunning: false },
        beforeLoad: async (p) => {
          await p.clock.install();
          await p.route('**/api/action/launch-obs', async (route) => {
            launches += 1;
            assert.equal(route.request().method(), 'POST');
            await route.fulfill({ status, contentType: status === 200 ? 'application/json' : 'text/plain', body });
          });
        },
      });
      try {
        const button = page.locator('#demo-banner button');
        await button.waitFor();
        assert.equal(await bannerText(page), 'OBS is closed. Open OBS', name);
        await page.evaluate(() => {
          window.stillHere = true;
        });
        await button.click();
        await page.waitForFunction(() => !document.querySelector('#demo-banner button') || document.querySelector('.toast') || document.querySelector('#demo-banner button').disabled);
        if (reloads) {
          assert.equal(await button.isDisabled(), true, name);
          const reloaded = page.waitForEvent('load');
          await page.clock.runFor(4000);
          await reloaded;
          assert.equal(await page.evaluate(() => window.stillHere), undefined, `${name}: the page reloaded`);
        } else {
          await page.locator('.toast--error').waitFor();
          assert.deepEqual(await page.locator('.toast--error').allInnerTexts(), ['OBS Studio is not installed. Download it from obsproject.com'], name);
          await page.clock.runFor(5000);
          assert.equal(await page.evaluate(() => window.stillHere), true, `${name}: no reload`);
          assert.equal(await button.isDisabled(), false, `${name}: the user may try again`);
        }
        assert.equal(launches, 1, name);
      } finally {
        await page.context().close();
      }
    }
  });
});

/** The phone area's QR code read back from its pixels, and the visible text. */
async function readPhoneArea(page) {
  const { width, height, pixels, text } = await page.evaluate(async () => {
    const img = document.querySelector('#phone-qr .qr img');
    await img.decode();
    const border = 10;
    const canvas = document.createElement('canvas');
    canvas.width = img.naturalWidth + 2 * border;
    canvas.height = img.naturalHeight + 2 * border;
    const g = canvas.getContext('2d');
    g.fillStyle = '#fff';
    g.fillRect(0, 0, canvas.width, canvas.height);
    g.drawImage(img, border, border);
    const data = g.getImageData(0, 0, canvas.width, canvas.height);
    return { width: canvas.width, height: canvas.height, pixels: [...data.data], text: document.querySelector('#phone-qr p').textContent };
  });
  const code = jsQR(Uint8ClampedArray.from(pixels), width, height);
  return { decoded: code?.data, text };
}

// The companion's exact format, pointing at this machine's loopback address.
function phoneUrl(port, encodedPassword) {
  return `http://127.0.0.1:${port}/panel/mobile.html#host=127.0.0.1&password=${encodedPassword}&path=%2Fobs&port=${port}`;
}

describe('settings dialog', () => {
  test('phone link: the QR code carries the whole link, the text hides the password; an empty one shows as it is', async () => {
    const cases = [
      { name: 'password', password: 'pa%2Fss+w%C3%B6rd%26', shown: phoneUrl(companion.port, '•••') },
      { name: 'empty password', password: '', shown: phoneUrl(companion.port, '') },
    ];
    for (const { name, password, shown } of cases) {
      const link = phoneUrl(companion.port, password);
      const page = await openDemo({ info: { ...QUIET_INFO, phoneUrl: link, panelUrls: ['http://127.0.0.1/panel/'] } });
      try {
        await page.locator('#btn-settings').click();
        await page.locator('#phone-qr .qr img').waitFor();
        assert.deepEqual(await readPhoneArea(page), { decoded: link, text: shown }, name);
        const size = await page.locator('#phone-qr .qr img').boundingBox();
        assert.deepEqual([size.width, size.height], [180, 180], name);
      } finally {
        await page.context().close();
      }
    }
  });

  test('opening twice quickly shows one QR code and one Quit button, whichever answer comes first', async () => {
    const link = phoneUrl(companion.port, 'secret');
    const page = await openDemo();
    try {
      // The notices took the first answer; the first opening's answer comes after the second's.
      await page.unroute('**/api/info');
      await answerInfo(page, async (count) => {
        if (count === 1) await new Promise((done) => setTimeout(done, 400));
        return { ...QUIET_INFO, phoneUrl: link };
      });
      await page.evaluate(() => {
        const dialog = document.querySelector('#dlg-settings');
        document.querySelector('#btn-settings').click();
        dialog.close();
        document.querySelector('#btn-settings').click();
      });
      await page.locator('#phone-qr .qr').waitFor();
      await page.waitForTimeout(700);
      assert.equal(await page.locator('#phone-qr .qr').count(), 1);
      assert.equal(await page.locator('#phone-qr p').count(), 1);
      assert.equal(await page.locator('#btn-quit').count(), 1);
      // Opening again rebuilds the phone area and keeps one Quit button.
      await page.locator('#btn-settings-done').click();
      await page.locator('#btn-settings').click();
      await page.waitForTimeout(300);
      assert.equal(await page.locator('#phone-qr .qr').count(), 1);
      assert.equal(await page.locator('#btn-quit').count(), 1);
    } finally {
      await page.context().close();
    }
  });

  test('not served by the companion: no Quit button and the explanation in place of the QR code', async () => {
    const web = await serveWeb();
    const page = await openPanel({ info: null, base: web.baseUrl, query: 'index.html', hash: '#demo=1' });
    try {
      await waitForStatus(page, 'connected');
      await page.locator('#btn-settings').click();
      await page.locator('#phone-qr p').waitFor();
      assert.equal(await page.locator('#phone-qr p').textContent(), 'The phone QR code appears when this panel is opened from the Nuvra Live desktop app on your computer.');
      assert.equal(await page.locator('#btn-quit').count(), 0);
      assert.equal(await page.locator('#demo-banner').textContent(), DEMO_TEXT);
    } finally {
      await page.context().close();
      await web.close();
    }
  });

  test('served by the desktop app on a computer with no private address: says the phone link needs one', async () => {
    // This machine has no private-range address, so the companion's own record has no phone link and no panel addresses.
    for (const info of [null, { ...QUIET_INFO, panelUrls: [] }]) {
      const page = await openDemo({ info });
      try {
        await page.locator('#btn-settings').click();
        await page.locator('#phone-qr p').waitFor();
        assert.equal(await page.locator('#phone-qr p').textContent(), 'No Wi-Fi address found on this computer (the phone link needs one)');
        assert.equal(await page.locator('#btn-quit').count(), 1, 'opened from the desktop app');
      } finally {
        await page.context().close();
      }
    }
  });

  test('says which OBS the panel controls, as its GetVersion answers, and nothing after the link is gone', async () => {
    const page = await openDemo();
    try {
      await page.locator('#btn-settings').click();
      await page.waitForFunction(() => document.querySelector('#set-obs').textContent !== '');
      assert.equal(await page.locator('#set-obs').textContent(), 'OBS 30.2.3-demo · WebSocket 5.5.2-mock');
      await page.locator('#btn-settings-done').click();
      await page.evaluate(() => window.nuvraApp.ctx.client.disconnect());
      await page.locator('#btn-settings').click();
      await page.waitForFunction(() => document.querySelector('#set-obs').textContent !== '');
      assert.equal(await page.locator('#set-obs').textContent(), 'Not connected');
    } finally {
      await page.context().close();
    }
  });

  test('"Change" closes Settings and opens the connect dialog without a message', async () => {
    const page = await openDemo();
    try {
      await page.locator('#btn-settings').click();
      await page.locator('#btn-reconnect').click();
      assert.equal(await page.locator('#dlg-settings').evaluate((d) => d.open), false);
      assert.equal(await page.locator('#dlg-connect').evaluate((d) => d.open), true);
      assert.equal(await page.locator('#connect-error').textContent(), '');
    } finally {
      await page.context().close();
    }
  });

  test('the Google client ID is saved trimmed and shown again on the next visit', async () => {
    const page = await openDemo();
    try {
      await page.locator('#btn-settings').click();
      const field = page.locator('#set-google-client');
      assert.equal(await field.inputValue(), '');
      await field.fill('  1234-abc.apps.googleusercontent.com \t');
      await field.press('Tab');
      assert.equal(await page.evaluate(() => localStorage.getItem('nuvra.googleClientId')), '1234-abc.apps.googleusercontent.com');
      await page.reload();
      await waitForStatus(page, 'connected');
      assert.equal(await page.locator('#set-google-client').inputValue(), '1234-abc.apps.googleusercontent.com');
      await page.locator('#btn-settings').click();
      await page.locator('#set-google-client').fill('   ');
      await page.locator('#set-google-client').press('Tab');
      assert.equal(await page.evaluate(() => localStorage.getItem('nuvra.googleClientId')), '');
    } finally {
      await page.context().close();
    }
  });

  test('Quit: a refusal shows the companion\'s text; a yes stops the real companion', async () => {
    const own = await startCompanion({ args: [...WEB_ARGS, '--obs-port', String(await freePort())] });
    const page = await openDemo({ base: own.baseUrl, info: null });
    try {
      const confirmations = [];
      page.on('dialog', (dialog) => {
        confirmations.push(dialog.message());
        dialog.accept();
      });
      await page.locator('#btn-settings').click();
      const quit = page.locator('#btn-quit');
      await quit.waitFor();
      assert.equal(await quit.textContent(), 'Quit the Nuvra Live desktop app');
      assert.equal(await page.evaluate(() => document.querySelector('#phone-qr').nextElementSibling.id), 'btn-quit');

      await page.route('**/api/action/quit', (route) => route.fulfill({ status: 403, contentType: 'text/plain', body: 'Not allowed\n' }));
      await quit.click();
      await page.locator('.toast--error').waitFor();
      assert.deepEqual(await page.locator('.toast--error').allInnerTexts(), ['Not allowed']);
      assert.equal(own.process.exitCode, null, 'the companion still runs');

      await page.unroute('**/api/action/quit');
      await quit.click();
      // The page says that the app has stopped and how to start it again, and looks it.
      await page.waitForFunction(() => !document.querySelector('#demo-banner').hidden && document.body.classList.contains('is-stale'));
      assert.equal(
        await page.textContent('#demo-banner'),
        'The Nuvra Live desktop app has stopped. To use this panel again, start Nuvra Live on this computer, then reload this page.',
      );
      assert.equal(await page.evaluate(() => document.body.dataset.status), 'disconnected');
      assert.deepEqual(await own.exited, { code: 0, signal: null });
      assert.deepEqual(confirmations, Array(2).fill('Stop the Nuvra Live desktop app? OBS keeps running.'));
    } finally {
      await page.context().close();
      await own.stop();
    }
  });
});

describe('layout and accessibility', () => {
  for (const theme of ['standard', 'playful']) {
    test(`${theme}: sound layout at 1280, 900 and 560 px; no serious axe finding with the dialogs closed and open`, async () => {
      for (const width of [1280, 900, 560]) {
        const page = await openDemo({ query: `?theme=${theme}`, viewport: { width, height: 900 }, info: { ...QUIET_INFO, phoneUrl: phoneUrl(companion.port, 'secret') } });
        try {
          await page.waitForTimeout(500);
          await expectSoundLayout(page, `${theme} ${width}`);
          await saveScreenshot(page, `panel-shell-${theme}-${width}`);
          const wide = width === 1280;
          if (wide) await expectNoSeriousA11y(page, `${theme}, dialogs closed`);
          await page.locator('#btn-settings').click();
          await page.locator('#phone-qr .qr img').waitFor();
          await page.waitForFunction(() => document.querySelector('#set-obs').textContent !== '');
          if (wide) await expectNoSeriousA11y(page, `${theme}, settings open`);
          await saveScreenshot(page, `panel-shell-${theme}-${width}-settings`);
          await page.locator('#btn-reconnect').click();
          await page.locator('#form-connect [name="password"]').fill('x');
          // The longest message a failed start shows.
          await page.evaluate(() => {
            document.querySelector('#connect-error').textContent = 'Could not connect to OBS at ws://127.0.0.1:4455. Is OBS open with its WebSocket server turned on?';
          });
          if (wide) await expectNoSeriousA11y(page, `${theme}, connect open`);
          await saveScreenshot(page, `panel-shell-${theme}-${width}-connect`);
        } finally {
          await page.context().close();
        }
      }
    });
  }
});
