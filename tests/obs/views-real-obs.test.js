// The Sources, Audio mixer and Screens views in Chromium against real OBS
// headless, reached through the companion's relay the way the panel reaches
// it. A second client, straight to OBS, checks what the views did.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import WebSocket from 'ws';
import { ObsClient } from '../../web/packages/obs-control/src/index.js';
import { startCompanion } from '../support/companion.js';
import { obsInstalled, startObs } from '../support/obs.js';
import { saveScreenshot } from '../support/page-checks.js';
import { launchChromium, webFolderWith } from '../support/static-web.js';
import { openView, viewPages } from '../support/view-page.js';

const skip = obsInstalled() ? false : 'OBS Studio and Xvfb are not installed';

let obs;
let companion;
let web;
let browser;
let witness;
let conn;

before(async () => {
  if (skip) return;
  obs = await startObs();
  // The test page is served by the companion beside the panel, so the views
  // reach OBS through its relay as the panel does.
  web = webFolderWith(viewPages());
  companion = await startCompanion({ args: ['--obs-port', String(obs.port), '--web', web.dir] });
  browser = await launchChromium();
  conn = { host: '127.0.0.1', port: companion.port, path: '/obs', password: obs.password };
  witness = new ObsClient({ WebSocket });
  await witness.connect(obs.url, obs.password);
});

after(async () => {
  witness?.disconnect();
  await browser?.close();
  await companion?.stop();
  web?.remove();
  await obs?.stop();
});

const open = (module, mount, tab) => openView(browser, companion.baseUrl, { module, mount, tab, conn });

/** Resolves with the witness's next `eventName` whose data passes `test`, or fails after `ms`. */
function nextEvent(eventName, test, ms = 10000) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      remove();
      reject(new Error(`no ${eventName} within ${ms} ms`));
    }, ms);
    const remove = witness.on(eventName, (data) => {
      if (!test(data)) return;
      clearTimeout(timer);
      remove();
      resolve(data);
    });
  });
}

async function addInView(page, role, name, extra) {
  await page.selectOption('#add-role', role);
  await page.fill('#add-name', name);
  if (extra !== undefined) await page.fill('#add-extra', extra);
  await page.click('#btn-add-source');
  await page.waitForFunction((name) => document.querySelector(`#source-list [data-source="${name}"]`), name, { timeout: 10000 });
}

describe('Sources against OBS', { skip }, () => {
  let page;
  before(async () => {
    page = await open('sources', 'mountSources', 'sources');
  });
  after(() => page?.close());

  test('a colour background and a text added in the view are in OBS, in the scene on air', async () => {
    const { currentProgramSceneName: scene } = await witness.call('GetSceneList');
    assert.equal(await page.locator('#tab-sources .section-head strong').textContent(), scene);
    await addInView(page, 'color', 'Backdrop');
    await addInView(page, 'text', 'Caption', 'Hello from the panel');

    const { inputs } = await witness.call('GetInputList');
    const kinds = Object.fromEntries(inputs.map((input) => [input.inputName, input.inputKind]));
    assert.match(kinds.Backdrop, /^color_source/);
    assert.match(kinds.Caption, /^text_/);
    const { inputSettings } = await witness.call('GetInputSettings', { inputName: 'Caption' });
    assert.equal(inputSettings.text, 'Hello from the panel');
    const { sceneItems } = await witness.call('GetSceneItemList', { sceneName: scene });
    assert.deepEqual(sceneItems.map((item) => item.sourceName).sort(), ['Backdrop', 'Caption']);
    // The row comes with OBS's event, the notice with its answer a moment later.
    await page.waitForFunction((text) => [...document.querySelectorAll('.toast')].some((t) => t.textContent === text), `Caption added to ${scene}`, { timeout: 5000 });
    // The view's rows name each source's role, with OBS's own kind at hand.
    const shown = page.locator('[data-source="Backdrop"] .dim');
    assert.deepEqual([await shown.textContent(), await shown.getAttribute('title')], ['Colour background', kinds.Backdrop]);
    assert.equal(await page.locator('[data-source="Caption"] .dim').textContent(), 'Text');
  });

  test('a visibility click is seen by another client, and a change made there is shown', async () => {
    const { currentProgramSceneName: sceneName } = await witness.call('GetSceneList');
    const seen = nextEvent('SceneItemEnableStateChanged', (data) => data.sceneName === sceneName && data.sceneItemEnabled === false);
    await page.click('[data-source="Backdrop"] button[aria-pressed]');
    await seen;
    await page.waitForSelector('[data-source="Backdrop"] button[aria-pressed="false"]');

    const { sceneItemId } = await witness.call('GetSceneItemId', { sceneName, sourceName: 'Backdrop' });
    await witness.call('SetSceneItemEnabled', { sceneName, sceneItemId, sceneItemEnabled: true });
    await page.waitForSelector('[data-source="Backdrop"] button[aria-pressed="true"]');
  });

  test('"⚙️" on a camera and a microphone shows OBS\'s device list, or no row when it is empty', async (t) => {
    const cases = [
      { role: 'camera', name: 'Webcam', property: 'device_id' },
      { role: 'microphone', name: 'Lectern mic', property: 'device_id' },
    ];
    for (const { role, name, property } of cases) {
      await addInView(page, role, name);
      const { propertyItems } = await witness.call('GetInputPropertiesListPropertyItems', { inputName: name, propertyName: property });
      const { inputKind } = await witness.call('GetInputSettings', { inputName: name });
      // The device choice runs by itself after an add; "⚙️" runs it again, and the newer one wins.
      await page.click(`[data-source="${name}"] button[title="Choose device"]`);
      if (propertyItems.length === 0) {
        await page.waitForTimeout(500);
        assert.equal(await page.locator('#device-box .row').count(), 0, `${inputKind} with no devices`);
        t.diagnostic(`${inputKind}: no devices, no row`);
        continue;
      }
      await page.waitForSelector('#device-box .row');
      const options = await page.evaluate(() => [...document.querySelectorAll('#sel-device option')].map((o) => [o.value, o.textContent, o.disabled]));
      assert.deepEqual(
        options,
        propertyItems.map((item) => [String(item.itemValue), item.itemName || String(item.itemValue), !item.itemEnabled]),
        inputKind,
      );
      t.diagnostic(`${inputKind}: ${propertyItems.length} devices listed`);
      assert.equal(await page.locator('#device-box label').textContent(), `Device for ${name}`);
    }
  });

  test('looks as it should with OBS\'s own kinds', async () => {
    await saveScreenshot(page, 'obs-sources-1280-standard');
  });
});

describe('Audio mixer against OBS', { skip }, () => {
  let page;
  before(async () => {
    page = await open('audio', 'mountAudio', 'audio');
  });
  after(() => page?.close());

  test('"Add microphone" adds one that gets a strip; a fader move reaches another client as InputVolumeChanged', async () => {
    const { inputs } = await witness.call('GetInputList');
    const count = inputs.filter((input) => input.inputName.startsWith('Microphone')).length;
    const name = count === 0 ? 'Microphone' : `Microphone ${count + 1}`;
    await page.click('#btn-add-mic');
    await page.waitForSelector(`.strip[data-input="${name}"]`, { timeout: 10000 });

    const changed = nextEvent('InputVolumeChanged', (data) => data.inputName === name);
    await page.evaluate((name) => {
      const fader = document.querySelector(`.strip[data-input="${name}"] .fader`);
      fader.focus();
      fader.value = '500';
      fader.dispatchEvent(new Event('input', { bubbles: true }));
    }, name);
    const { inputVolumeDb } = await changed;
    assert.ok(Math.abs(inputVolumeDb - -27) < 0.01, `${inputVolumeDb} dB`);
    assert.equal(await page.locator(`.strip[data-input="${name}"] .db`).textContent(), '-27.0 dB');
  });

  test('mute, volume and a rename made in OBS by another client show in the strip', async () => {
    const { inputs } = await witness.call('GetInputList');
    const name = inputs.find((input) => input.inputName.startsWith('Microphone')).inputName;
    const strip = (n) => `.strip[data-input="${n}"]`;
    await page.focus('#btn-add-mic');

    await witness.call('SetInputMute', { inputName: name, inputMuted: true });
    await page.waitForSelector(`${strip(name)} button[aria-pressed="true"]`);
    assert.equal(await page.locator(`${strip(name)} .db`).textContent(), 'muted');
    await witness.call('SetInputVolume', { inputName: name, inputVolumeDb: -9.5 });
    await page.waitForFunction((sel) => document.querySelector(`${sel} .fader`).value === String(Math.round(((-9.5 + 60) / 66) * 1000)), strip(name));
    await witness.call('SetInputMute', { inputName: name, inputMuted: false });
    await page.waitForSelector(`${strip(name)} button[aria-pressed="false"]`);
    assert.equal(await page.locator(`${strip(name)} .db`).textContent(), '-9.5 dB');

    // Silence set elsewhere as a multiplier of 0 arrives as OBS's −100 dB and
    // reads as the fader's own bottom does, as OBS shows it.
    await witness.call('SetInputVolume', { inputName: name, inputVolumeMul: 0 });
    await page.waitForFunction((sel) => document.querySelector(`${sel} .fader`).value === '0', strip(name));
    assert.equal(await page.locator(`${strip(name)} .db`).textContent(), '-∞ dB');

    await witness.call('SetInputName', { inputName: name, newInputName: 'Pulpit' });
    await page.waitForSelector(strip('Pulpit'));
    assert.equal(await page.locator(strip(name)).count(), 0);
    await page.waitForSelector(`${strip('Pulpit')} .fader[aria-label="Pulpit volume"]`);
  });

  test('looks as it should with OBS\'s own sources', async () => {
    await saveScreenshot(page, 'obs-audio-1280-standard');
  });
});

describe('Screens against OBS', { skip }, () => {
  let page;
  before(async () => {
    page = await open('screens', 'mountScreens', 'screens');
  });
  after(() => page?.close());

  test('lists "New window" and the Xvfb screen; projectors open on both', async () => {
    const { monitors } = await witness.call('GetMonitorList');
    assert.ok(monitors.length >= 1);
    const rows = await page.evaluate(() =>
      [...document.querySelectorAll('#screen-list .row')].map((row) => [row.dataset.monitor, row.querySelector('.grow').textContent]),
    );
    assert.deepEqual(rows, [
      ['-1', '🪟 New window'],
      ...monitors.map((m) => [String(m.monitorIndex), `🖥️ ${m.monitorName} ${m.monitorWidth}×${m.monitorHeight}`]),
    ]);
    assert.ok(rows.some(([, label]) => label.endsWith('1920×1080')), 'the Xvfb screen is 1920×1080');

    const cases = [
      ['-1', 'Program', 'Program sent to screen'],
      ['-1', 'Show scene', `${(await witness.call('GetSceneList')).currentProgramSceneName} sent to screen`],
      ['0', 'Preview', null],
      ['0', 'Multiview', 'Multiview sent to screen'],
    ];
    for (const [monitor, button, message] of cases) {
      await page.evaluate(() => document.querySelectorAll('.toast').forEach((t) => t.remove()));
      await page.click(`[data-monitor="${monitor}"] button:text-is("${button}")`);
      await page.waitForFunction(() => document.querySelector('.toast'));
      const shown = await page.evaluate(() => [...document.querySelectorAll('.toast')].map((t) => `${t.className}: ${t.textContent}`));
      // OBS refuses a Preview projector while studio mode is off; that refusal is shown as it is.
      if (message) assert.deepEqual(shown, [`toast toast--info: ${message}`], `${button} on ${monitor}`);
      else assert.equal(shown.length, 1);
    }
  });
});
