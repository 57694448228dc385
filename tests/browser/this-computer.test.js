// From the demo to the OBS beside the desktop app. The companion runs as a
// real process in front of a small stand-in OBS on loopback that demands
// the companion's own password, so a login can only come from the
// companion's connection record: the panel's demo banner and its connect
// dialog offer "This computer's OBS"; the phone asks before "Change studio"
// forgets a studio, and its form offers the companion's relay. Pages that
// no companion served offer neither. The user guides that Destinations
// links to open from the same companion. Against real OBS:
// tests/obs/this-computer.test.js.

import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { WebSocketServer } from 'ws';
import { authResponse } from '../../web/packages/obs-control/src/index.js';
import { startCompanion } from '../support/companion.js';
import { WEB_ARGS, writeObsSettings } from '../support/obs-behind-companion.js';
import { ARTIFACTS_DIR, expectNoSeriousA11y, expectSoundLayout, saveScreenshot } from '../support/page-checks.js';
import { LOOKS, PANEL_WIDTHS } from '../support/panel-tab.js';
import { launchChromium, serveWeb } from '../support/static-web.js';

const PHONE = { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true };
const THIS_COMPUTER = "This computer's OBS";
const SALT = 'salt-of-the-test';
const CHALLENGE = 'challenge-of-the-test';

let obs;
let companion;
let web;
let browser;
let password;

/**
 * An obs-websocket server on loopback that logs in only with `password` and
 * answers what the pages read at start with one scene; it counts logins.
 */
async function startStandInObs() {
  const server = new WebSocketServer({ host: '127.0.0.1', port: 0, handleProtocols: () => 'obswebsocket.json' });
  const stand = { logins: 0, refused: 0, password: '' };
  const answers = {
    GetSceneList: { scenes: [{ sceneName: 'Desk', sceneIndex: 0 }], currentProgramSceneName: 'Desk', currentPreviewSceneName: null },
    GetStudioModeEnabled: { studioModeEnabled: false },
    GetInputList: { inputs: [] },
    GetInputKindList: { inputKinds: ['browser_source', 'text_ft2_source_v2'] },
    GetStreamStatus: { outputActive: false, outputTimecode: '00:00:00.000' },
    GetRecordStatus: { outputActive: false, outputTimecode: '00:00:00.000' },
    GetStreamServiceSettings: { streamServiceType: 'rtmp_custom', streamServiceSettings: {} },
    GetVideoSettings: { baseWidth: 1920, baseHeight: 1080 },
    GetSceneTransitionList: { currentSceneTransitionName: 'Cut', transitions: [{ transitionName: 'Cut', transitionKind: 'cut_transition', transitionFixed: true }] },
    GetCurrentSceneTransition: { transitionName: 'Cut', transitionFixed: true },
    GetSceneItemList: { sceneItems: [] },
    GetMonitorList: { monitors: [] },
  };
  server.on('connection', (socket) => {
    socket.send(JSON.stringify({ op: 0, d: { obsWebSocketVersion: '5.1.0', rpcVersion: 1, authentication: { salt: SALT, challenge: CHALLENGE } } }));
    socket.on('message', (raw) => {
      const { op, d } = JSON.parse(String(raw));
      if (op === 1) {
        if (d.authentication !== authResponse(stand.password, SALT, CHALLENGE)) {
          stand.refused++;
          socket.close(4009, 'Authentication failed.');
          return;
        }
        stand.logins++;
        socket.send(JSON.stringify({ op: 2, d: { negotiatedRpcVersion: 1 } }));
      }
      if (op !== 6) return;
      const requestStatus = { result: true, code: 100 };
      socket.send(JSON.stringify({ op: 7, d: { requestType: d.requestType, requestId: d.requestId, requestStatus, responseData: answers[d.requestType] ?? {} } }));
    });
  });
  await new Promise((resolve) => server.once('listening', resolve));
  stand.port = server.address().port;
  stand.close = () =>
    new Promise((resolve) => {
      for (const socket of server.clients) socket.terminate();
      server.close(() => resolve());
    });
  return stand;
}

const home = mkdtempSync(join(tmpdir(), 'nuvra-this-computer-'));

before(async () => {
  obs = await startStandInObs();
  // OBS's settings as the companion leaves them: the server on, with a password the user never typed.
  obs.password = 'private-password-of-the-test';
  writeObsSettings(join(home, '.config'), { port: obs.port, password: obs.password });
  companion = await startCompanion({ home, args: [...WEB_ARGS, '--obs-port', String(obs.port)] });
  // Only the companion's own computer gets its record, and this test runs there.
  ({ password } = await (await fetch(`${companion.baseUrl}/api/connection`)).json());
  assert.equal(password, obs.password, 'the companion hands out OBS\'s password');
  web = await serveWeb();
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await web?.close();
  await companion?.stop();
  await obs?.close();
  rmSync(home, { recursive: true, force: true });
});

async function openPanel(baseUrl, { theme = 'standard', width = 1280 } = {}) {
  const page = await browser.newPage({ viewport: { width, height: 900 } });
  // Whether an OBS process runs on this machine depends on who else is at
  // work on it; the banner's notices would then take its place. Here OBS runs.
  await page.route('**/api/info', (route) =>
    route.fulfill({ json: { version: '1.0.0', obsFound: true, obsRunning: true, restartObs: false, platform: 'linux' } }),
  );
  page.errors = [];
  page.on('pageerror', (error) => page.errors.push(error.message));
  await page.goto(`${baseUrl}/panel/index.html?theme=${theme}#demo=1`);
  await page.waitForFunction(() => document.body.dataset.status === 'connected');
  return page;
}

/** Waits until the page has asked the companion and put its offer in place (or found none). */
async function offerSettled(page) {
  await page.waitForLoadState('networkidle');
}

describe('the panel', () => {
  test('the demo banner offers this computer\'s OBS, which logs in with the companion\'s record and leaves the demo for good', async () => {
    const page = await openPanel(companion.baseUrl);
    try {
      const banner = page.locator('#demo-banner');
      await banner.getByRole('button', { name: THIS_COMPUTER }).waitFor();
      assert.equal(
        await banner.textContent(),
        `Demo mode: this is a pretend OBS so you can try every button. Connect your real OBS from Settings. ${THIS_COMPUTER}`,
      );
      const logins = obs.logins;
      await banner.getByRole('button', { name: THIS_COMPUTER }).click();
      // The demo's fragment goes once the start is complete.
      await page.waitForFunction(() => window.nuvraApp.ctx && !window.nuvraApp.ctx.demo && document.body.dataset.status === 'connected' && !location.hash);
      // The companion may log in too, for pictures of its own; nobody was refused.
      assert.ok(obs.logins > logins, 'the page logged in');
      assert.equal(obs.refused, 0);
      assert.deepEqual(
        await page.evaluate(() => ({
          banner: document.querySelector('#demo-banner').hidden,
          conn: document.querySelector('#set-conn').textContent,
          hash: location.hash,
          program: window.nuvraApp.ctx.state.program,
        })),
        { banner: true, conn: `127.0.0.1:${companion.port}`, hash: '', program: 'Desk' },
      );
      assert.deepEqual(page.errors, []);
    } finally {
      await page.close();
    }
  });

  test('Settings → Change offers it beside the form and the demo', async () => {
    const page = await openPanel(companion.baseUrl);
    try {
      await page.locator('#btn-this-obs').waitFor({ state: 'attached' });
      await page.click('#btn-settings');
      await page.click('#btn-reconnect');
      const offered = await page.$$eval('#dlg-connect button', (buttons) => buttons.map((b) => b.textContent));
      assert.deepEqual(offered.slice(-3), ['Connect', THIS_COMPUTER, 'Try demo (no OBS)']);
      await page.click('#btn-this-obs');
      await page.waitForFunction(() => window.nuvraApp.ctx && !window.nuvraApp.ctx.demo && document.body.dataset.status === 'connected');
      assert.equal(await page.evaluate(() => document.querySelector('#dlg-connect').open), false);
      assert.equal(await page.textContent('#set-conn'), `127.0.0.1:${companion.port}`);
    } finally {
      await page.close();
    }
  });

  test('a panel that no companion served offers neither', async () => {
    const page = await openPanel(web.baseUrl);
    try {
      await offerSettled(page);
      assert.equal(await page.locator(`button:has-text("${THIS_COMPUTER}")`).count(), 0);
    } finally {
      await page.close();
    }
  });

  for (const theme of LOOKS) {
    test(`the banner and the dialog with the offer in the ${theme} look at every width`, async () => {
      for (const width of PANEL_WIDTHS) {
        const page = await openPanel(companion.baseUrl, { theme, width });
        try {
          await page.locator('#btn-banner-this-obs').waitFor();
          const label = `offer ${theme} ${width}`;
          await expectNoSeriousA11y(page, `banner ${label}`, { context: { include: ['#demo-banner'] } });
          await expectSoundLayout(page, `banner ${label}`);
          await page.screenshot({ path: windowShot(`this-computer-banner-${width}-${theme}`) });
          await page.click('#btn-settings');
          await page.click('#btn-reconnect');
          await expectNoSeriousA11y(page, `dialog ${label}`, { context: { include: ['#dlg-connect'] } });
          await page.screenshot({ path: windowShot(`this-computer-dialog-${width}-${theme}`) });
        } finally {
          await page.close();
        }
      }
    });
  }
});

describe('the user guides', () => {
  test('Destinations\' links open the guides the companion serves, as text a browser shows', async () => {
    const page = await openPanel(companion.baseUrl);
    try {
      await page.click('#tabbtn-destinations');
      const [guide] = await Promise.all([
        page.context().waitForEvent('page'),
        page.getByRole('link', { name: 'the guide to streaming to several places ↗' }).click(),
      ]);
      await guide.waitForLoadState();
      assert.equal(new URL(guide.url()).pathname, '/docs/MULTISTREAM.md');
      // Shown in the tab, not handed over as a download.
      assert.match(await guide.locator('body').innerText(), /^# Streaming to several places at once/);
      await guide.screenshot({ path: windowShot('guide-multistream-1280') });
      await guide.close();
    } finally {
      await page.close();
    }
  });
});

/** Where a window-sized screenshot goes, beside the whole-page ones. */
function windowShot(name) {
  mkdirSync(ARTIFACTS_DIR, { recursive: true });
  return join(ARTIFACTS_DIR, `${name}.png`);
}

describe('the phone', () => {
  async function openPhone(baseUrl, theme = 'playful') {
    const context = await browser.newContext(PHONE);
    const page = await context.newPage();
    await page.goto(`${baseUrl}/panel/mobile.html?theme=${theme}#demo=1`);
    await page.waitForFunction(() => !document.querySelector('#remote').hidden);
    return page;
  }

  async function changeStudio(page) {
    page.once('dialog', (dialog) => dialog.accept());
    await page.tap('#m-disconnect');
    await page.waitForFunction(() => !document.querySelector('#connect').hidden);
  }

  test('the form offers the companion\'s relay; through it the companion\'s password logs in and the relay is saved', async () => {
    const page = await openPhone(companion.baseUrl);
    try {
      await page.waitForFunction(() => !document.querySelector('#c-relay-row').hidden);
      await changeStudio(page);
      const form = () =>
        page.evaluate(() => ({
          relay: document.querySelector('#c-relay').checked,
          text: document.querySelector('#c-relay-text').textContent,
          host: document.querySelector('#c-host').value,
          port: document.querySelector('#c-port').value,
          portTyped: !document.querySelector('#c-port').disabled,
        }));
      const offered = { relay: true, text: `Through the Nuvra Live desktop app at 127.0.0.1:${companion.port}`, host: '127.0.0.1', port: String(companion.port), portTyped: false };
      assert.deepEqual(await form(), offered);
      // Unticked, the form goes back to OBS's own port, typed by hand.
      await page.tap('#c-relay');
      assert.deepEqual(await form(), { ...offered, relay: false, port: '4455', portTyped: true });
      await page.tap('#c-relay');
      assert.deepEqual(await form(), offered);

      const logins = obs.logins;
      await page.fill('#c-pass', password);
      await page.tap('#c-go');
      // Saved once the remote runs.
      const saved = await page.waitForFunction(() => !document.querySelector('#remote').hidden && localStorage.getItem('nuvra.connection'));
      assert.ok(obs.logins > logins, 'the phone logged in');
      assert.equal(obs.refused, 0);
      assert.deepEqual(JSON.parse(await saved.jsonValue()), {
        host: '127.0.0.1',
        port: String(companion.port),
        path: '/obs',
        password,
        remember: true,
      });
    } finally {
      await page.context().close();
    }
  });

  test('a phone page that no companion served keeps the plain form', async () => {
    const page = await openPhone(web.baseUrl);
    try {
      await offerSettled(page);
      await changeStudio(page);
      assert.equal(await page.locator('#c-relay-row').isHidden(), true);
      assert.equal(await page.inputValue('#c-port'), '4455');
    } finally {
      await page.context().close();
    }
  });

  for (const theme of LOOKS) {
    test(`the form with the relay in the ${theme} look at 390 × 844`, async () => {
      const page = await openPhone(companion.baseUrl, theme);
      try {
        await page.waitForFunction(() => !document.querySelector('#c-relay-row').hidden);
        await changeStudio(page);
        await expectNoSeriousA11y(page, `phone relay form ${theme}`);
        await expectSoundLayout(page, `phone relay form ${theme}`);
        await saveScreenshot(page, `mobile-relay-form-390-${theme}`);
      } finally {
        await page.context().close();
      }
    });
  }
});
