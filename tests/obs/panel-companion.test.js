// The control panel in Chromium against real OBS headless, through the
// companion as a real process: the panel finds OBS by itself through
// /api/connection and the relay, a link with the details connects, saves
// them and drops the password from the address, the connect dialog's
// messages and its remember box, and a start whose first load fails leaves
// no client behind.
//
// The companion serves its built-in tree; NUVRA_WEB=web serves the working
// tree's web/ instead, without a rebuild.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { FIRST_LOAD_FAILED } from '../../web/panel/js/dom.js';
import { startObsBehindCompanion } from '../support/obs-behind-companion.js';
import { obsInstalled } from '../support/obs.js';
import { launchChromium } from '../support/static-web.js';

const skip = obsInstalled() ? false : 'OBS Studio and Xvfb are not installed';
const CONNECT_MS = 20000;

let running;
let obs;
let companion;
let browser;

before(async () => {
  if (skip) return;
  running = await startObsBehindCompanion();
  ({ obs, companion } = running);
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await running?.stop();
});

async function openPanel(hash = '', { beforeLoad } = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  page.on('pageerror', (error) => console.error(`page error: ${error.message}`));
  await beforeLoad?.(page);
  await page.goto(`${companion.baseUrl}/panel/${hash}`);
  return page;
}

async function waitForStatus(page, status) {
  await page.waitForFunction((s) => document.body.dataset.status === s, status, { timeout: CONNECT_MS });
}

const saved = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('nuvra.connection')));
const hasToast = (page, text) => page.waitForFunction((t) => [...document.querySelectorAll('.toast')].some((el) => el.textContent === t), text, { timeout: CONNECT_MS });

describe('the panel with real OBS through the companion', { skip }, () => {
  test('at /panel/ it connects by itself through /api/connection and the relay', async () => {
    const page = await openPanel();
    try {
      await waitForStatus(page, 'connected');
      assert.equal(await page.locator('#conn-text').textContent(), 'Connected');
      assert.equal(await page.locator('#conn-dot').getAttribute('class'), 'n-dot n-dot--ok');
      const where = `127.0.0.1:${companion.port}`;
      // The address is the desktop app's relay, not OBS's: the notice names the app.
      await hasToast(page, 'Connected to OBS through Nuvra Live');
      assert.equal(await page.locator('#set-conn').textContent(), where);
      assert.deepEqual(await page.evaluate(() => ({ source: window.nuvraApp.conn.source, path: window.nuvraApp.conn.path, demo: window.nuvraApp.ctx.demo })), {
        source: 'companion',
        path: '/obs',
        demo: false,
      });
      // OBS is installed and open with its server on: no notice, and no banner after a real start.
      await page.waitForTimeout(300);
      assert.equal(await page.locator('#demo-banner').isVisible(), false);
      assert.equal(await saved(page), null);
      // A fresh OBS has one scene, and the switcher shows it.
      await page.locator('#scenes [data-scene="Scene"]').waitFor({ timeout: CONNECT_MS });
    } finally {
      await page.context().close();
    }
  });

  test('a link with host, port, path and password connects, saves the details and leaves the address bar', async () => {
    const hash = `#host=127.0.0.1&port=${companion.port}&path=%2Fobs&password=${encodeURIComponent(obs.password)}`;
    const page = await openPanel(hash, { beforeLoad: (p) => p.addInitScript(() => (window.historyAtLoad = history.length)) });
    try {
      await page.waitForFunction(() => location.hash === '', null, { timeout: CONNECT_MS });
      assert.equal(await page.evaluate(() => document.body.dataset.status), 'connected');
      assert.deepEqual(await saved(page), { host: '127.0.0.1', port: String(companion.port), path: '/obs', password: obs.password, remember: true });
      assert.equal(page.url(), `${companion.baseUrl}/panel/`);
      assert.equal(await page.evaluate(() => history.length - window.historyAtLoad), 0, 'the entry was replaced, not added');
    } finally {
      await page.context().close();
    }
  });

  test('a link with a wrong password keeps its fragment and shows the message; the form then works as asked', async () => {
    const hash = `#host=127.0.0.1&port=${obs.port}&password=wrong-one`;
    const page = await openPanel(hash, {
      beforeLoad: (p) =>
        // Details saved earlier, which an unticked remember box must forget.
        p.addInitScript(() => {
          if (!sessionStorage.getItem('seeded')) {
            sessionStorage.setItem('seeded', '1');
            localStorage.setItem('nuvra.connection', JSON.stringify({ host: '10.0.0.9', port: '4455', path: '', password: 'old', remember: true }));
          }
        }),
    });
    try {
      await waitForStatus(page, 'disconnected');
      await page.locator('#dlg-connect[open]').waitFor();
      assert.equal(await page.locator('#connect-error').textContent(), 'Wrong OBS WebSocket password');
      assert.equal(new URL(page.url()).hash, hash);
      assert.equal((await saved(page)).host, '10.0.0.9', 'a failed link start saves nothing');

      const form = page.locator('#form-connect');
      await form.locator('[name="port"]').fill(String(obs.port));
      await form.locator('[name="password"]').fill('still wrong');
      await form.locator('[type="submit"]').click();
      await page.waitForFunction(() => document.body.dataset.status === 'disconnected' && document.querySelector('#connect-error').textContent !== '', null, { timeout: CONNECT_MS });
      assert.equal(await page.locator('#connect-error').textContent(), 'Wrong OBS WebSocket password');

      await form.locator('[name="password"]').fill(obs.password);
      await form.locator('[name="remember"]').uncheck();
      await form.locator('[type="submit"]').click();
      await page.waitForFunction(() => !document.querySelector('#dlg-connect').open, null, { timeout: CONNECT_MS });
      assert.equal(await page.evaluate(() => document.body.dataset.status), 'connected');
      assert.equal(await saved(page), null, 'unticked: the saved details are forgotten');
      await hasToast(page, `Connected to OBS at 127.0.0.1:${obs.port}`);

      await page.locator('#btn-settings').click();
      // Settings names the OBS it controls, as that OBS answers GetVersion.
      await page.waitForFunction(() => document.querySelector('#set-obs').textContent !== '');
      assert.match(await page.locator('#set-obs').textContent(), /^OBS \d+\.\d+\.\d+ · WebSocket 5\.\d+\.\d+$/);
      await page.locator('#btn-reconnect').click();
      await form.locator('[name="remember"]').check();
      await form.locator('[type="submit"]').click();
      await page.waitForFunction(() => !document.querySelector('#dlg-connect').open, null, { timeout: CONNECT_MS });
      assert.deepEqual(await saved(page), { host: '127.0.0.1', port: String(obs.port), path: '', password: obs.password, remember: true });
    } finally {
      await page.context().close();
    }
  });

  test('a dropped link shows "Reconnecting…" through a look change, then the connected word again', async () => {
    const links = [];
    const page = await openPanel('', {
      beforeLoad: (p) =>
        p.routeWebSocket(/\/obs$/, (ws) => {
          links.push(ws);
          const server = ws.connectToServer();
          ws.onClose(() => server.close());
        }),
    });
    try {
      // The toast comes once the start has finished, views loaded.
      await hasToast(page, 'Connected to OBS through Nuvra Live');
      // A re-mount would replace the list of mounted views with a new one.
      await page.evaluate(() => (window.viewsBeforeDrop = window.nuvraApp.views));
      await links[0].close({ code: 1001, reason: 'going away' });
      await waitForStatus(page, 'reconnecting');
      await page.locator('#theme-slot [data-theme="playful"]').click();
      assert.equal(await page.locator('#conn-text').textContent(), 'Reconnecting…');
      await waitForStatus(page, 'connected');
      assert.equal(await page.locator('#conn-text').textContent(), 'All set 🎉');
      assert.equal(links.length, 2, 'one reconnect');
      assert.ok(
        await page.evaluate(() => window.nuvraApp.views === window.viewsBeforeDrop && window.nuvraApp.views.length > 0),
        'the views stay mounted',
      );
    } finally {
      await page.context().close();
    }
  });

  test('a start whose first load fails disconnects its client and does not reconnect', async () => {
    let sockets = 0;
    let closed = false;
    const page = await openPanel('', {
      beforeLoad: (p) =>
        p.routeWebSocket(/\/obs$/, (ws) => {
          sockets += 1;
          const server = ws.connectToServer();
          ws.onMessage((message) => {
            const { op, d } = JSON.parse(message);
            // The scene list is the switcher's first load: refuse it, pass everything else.
            if (op === 6 && d.requestType === 'GetSceneList') {
              ws.send(JSON.stringify({ op: 7, d: { requestType: d.requestType, requestId: d.requestId, requestStatus: { result: false, code: 600, comment: 'refused for the test' } } }));
            } else {
              server.send(message);
            }
          });
          ws.onClose(() => {
            closed = true;
            server.close();
          });
        }),
    });
    try {
      await waitForStatus(page, 'disconnected');
      await page.locator('#dlg-connect[open]').waitFor();
      assert.equal(await page.locator('#connect-error').textContent(), FIRST_LOAD_FAILED);
      // The failed start leaves no connection behind it.
      await page.waitForFunction(() => window.nuvraApp.ctx === null);
      // Longer than the first reconnect wait.
      await page.waitForTimeout(2500);
      assert.equal(closed, true, 'the page closed its socket');
      assert.equal(sockets, 1, 'no reconnect attempt');
      assert.equal(await page.evaluate(() => document.body.dataset.status), 'disconnected');
    } finally {
      await page.context().close();
    }
  });
});
