// The Screens view in Chromium against the pretend OBS: the window target
// and OBS's monitors, the four projector kinds per target with their
// notices, and a new list each time the tab is shown.

import assert from 'node:assert/strict';
import { after, before, beforeEach, test } from 'node:test';
import { launchChromium, serveWeb } from '../support/static-web.js';
import { openView, viewPages } from '../support/view-page.js';
import { expectTabInEveryLook } from '../support/panel-tab.js';
import { expectNoSeriousA11y, expectSoundLayout, saveScreenshot } from '../support/page-checks.js';

let web;
let browser;
let page;

before(async () => {
  web = await serveWeb(viewPages());
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await web?.close();
});

const open = (options = {}) => openView(browser, web.baseUrl, { module: 'screens', mount: 'mountScreens', tab: 'screens', ...options });

beforeEach(async () => {
  await page?.close();
  page = await open();
  // Every request the view sends from here on, as [type, data].
  await page.evaluate(() => {
    const client = window.ctx.client;
    const call = client.call.bind(client);
    window.sent = [];
    client.call = (type, data) => {
      window.sent.push([type, data ?? null]);
      return call(type, data);
    };
  });
});

const rows = () =>
  page.evaluate(() =>
    [...document.querySelectorAll('#screen-list .row')].map((row) => ({
      monitor: row.dataset.monitor,
      label: row.querySelector('.grow').textContent,
      dim: row.querySelector('.grow .dim')?.textContent ?? null,
      buttons: [...row.querySelectorAll('button')].map((b) => b.textContent),
      scenes: [...row.querySelectorAll('option')].map((o) => (o.selected ? `[${o.value}]` : o.value)),
    })),
  );
const sent = () => page.evaluate(() => window.sent);
const toasts = () => page.evaluate(() => [...document.querySelectorAll('.toast')].map((t) => `${t.className}: ${t.textContent}`));

test('the window first, then OBS\'s monitors with their size in dim text, each with the projector buttons and the scenes', async () => {
  const scenes = ['[Starting Soon]', 'Camera', 'Screen + Camera', 'Interview', 'Be Right Back', 'Ending'];
  const buttons = ['Program', 'Preview', 'Multiview', 'Show scene'];
  assert.deepEqual(await rows(), [
    { monitor: '-1', label: '🪟 New window', dim: null, buttons, scenes },
    { monitor: '0', label: '🖥️ Main display 1920×1080', dim: '1920×1080', buttons, scenes },
    { monitor: '1', label: '🖥️ Stage screen 1920×1080', dim: '1920×1080', buttons, scenes },
  ]);
});

test('each button opens its projector on its target and says so', async () => {
  // A scene goes by its UUID where OBS gives one, as the pretend OBS does.
  const scene = (name) => page.evaluate((n) => window.ctx.state.sceneUuid(n), name);
  const cases = [
    ['-1', 'Program', ['OpenVideoMixProjector', { videoMixType: 'OBS_WEBSOCKET_VIDEO_MIX_TYPE_PROGRAM' }], 'Program sent to screen'],
    ['0', 'Preview', ['OpenVideoMixProjector', { videoMixType: 'OBS_WEBSOCKET_VIDEO_MIX_TYPE_PREVIEW', monitorIndex: 0 }], 'Preview sent to screen'],
    ['1', 'Multiview', ['OpenVideoMixProjector', { videoMixType: 'OBS_WEBSOCKET_VIDEO_MIX_TYPE_MULTIVIEW', monitorIndex: 1 }], 'Multiview sent to screen'],
    ['-1', 'Show scene', ['OpenSourceProjector', { sourceUuid: await scene('Starting Soon') }], 'Starting Soon sent to screen'],
  ];
  for (const [monitor, button, request, message] of cases) {
    await page.evaluate(() => (window.sent = []));
    await page.click(`[data-monitor="${monitor}"] button:text-is("${button}")`);
    await page.waitForFunction((message) => [...document.querySelectorAll('.toast')].some((t) => t.textContent === message), message);
    assert.deepEqual(await sent(), [request], `${button} on ${monitor}`);
  }
  await page.evaluate(() => (window.sent = []));
  await page.selectOption('[data-monitor="1"] select', 'Interview');
  await page.click('[data-monitor="1"] button:text-is("Show scene")');
  await page.waitForFunction(() => [...document.querySelectorAll('.toast')].some((t) => t.textContent === 'Interview sent to screen'));
  assert.deepEqual(await sent(), [['OpenSourceProjector', { sourceUuid: await scene('Interview'), monitorIndex: 1 }]]);
});

test('a refused projector shows OBS\'s message as an error for 6 s', async () => {
  await page.evaluate(() => {
    window.ctx.studio.openProjector = async () => {
      throw new Error('Projectors are not available on this OBS.');
    };
  });
  await page.clock.install();
  // Time stands still from here, so a slow machine cannot age the notice meanwhile.
  await page.clock.pauseAt(Date.now() + 1000);
  await page.click('[data-monitor="0"] button:text-is("Program")');
  await page.waitForFunction(() => document.querySelector('.toast--error'));
  assert.deepEqual(await toasts(), ['toast toast--error: Projectors are not available on this OBS.']);
  await page.clock.runFor(5900);
  assert.equal((await toasts()).length, 1);
  await page.clock.runFor(200);
  assert.equal((await toasts()).length, 0);
});

test('with no monitors only the window is listed; showing the tab asks OBS again each time', async () => {
  await page.evaluate(async () => {
    window.ctx.studio.monitors = async () => [];
    await window.view.refresh();
  });
  assert.deepEqual((await rows()).map((row) => row.label), ['🪟 New window']);
  await page.evaluate(() => {
    delete window.ctx.studio.monitors;
    window.sent = [];
    window.view.onTabShown('audio');
    window.view.onTabShown('screens');
    window.view.onTabShown('screens');
  });
  await page.waitForFunction(() => document.querySelectorAll('#screen-list .row').length === 3);
  const asked = (await sent()).filter(([type]) => type === 'GetMonitorList');
  assert.equal(asked.length, 2);
});

test('a refresh failing after a tab opening is ignored; destroy empties the tab', async () => {
  await page.evaluate(async () => {
    window.unhandled = [];
    window.addEventListener('unhandledrejection', (event) => window.unhandled.push(String(event.reason)));
    window.ctx.studio.monitors = async () => {
      throw new Error('Not connected to OBS');
    };
    window.view.onTabShown('screens');
    await new Promise((resolve) => setTimeout(resolve, 50));
  });
  assert.deepEqual(await page.evaluate(() => window.unhandled), []);
  assert.equal((await rows()).length, 3);
  await page.evaluate(() => window.view.destroy());
  assert.equal(await page.evaluate(() => document.querySelector('#tab-screens').childElementCount), 0);
});

test('in the panel: the Output Screens tab in both looks at 1280, 900 and 560 px, with no serious accessibility fault', async () => {
  await expectTabInEveryLook(browser, web.baseUrl, 'screens');
});

test('looks: no serious accessibility fault and a sound layout in both looks at 1280, 900 and 560 px', async () => {
  for (const theme of ['standard', 'playful']) {
    for (const width of [1280, 900, 560]) {
      const view = await open({ theme, viewport: { width, height: 600 } });
      try {
        // A long scene name widens every scene menu.
        await view.evaluate(async () => {
          await window.ctx.studio.createScene('Sunday service – second camera, wide shot of the stage');
          await window.view.refresh();
        });
        const label = `screens ${theme} ${width}`;
        await expectNoSeriousA11y(view, label);
        await expectSoundLayout(view, label);
        await saveScreenshot(view, `screens-${width}-${theme}`);
      } finally {
        await view.close();
      }
    }
  }
});
