// Keys that never take by accident, on the demo panel served by the
// companion as a real process: a control that starts work keeps the focus
// while it is busy and when an update draws it again, so the next Space is
// that control's and not a take; a Space takes only from a page focus the
// user put there. The same loop against real OBS is in
// tests/obs/keyboard-focus.test.js.
//
// NUVRA_WEB=web serves the working tree's web/ instead of the built-in tree.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startCompanion } from '../support/companion.js';
import { countTakes, keyboardTries, takesSent } from '../support/focus-loop.js';
import { freePort } from '../support/network.js';
import { launchChromium } from '../support/static-web.js';

const WEB_ARGS = process.env.NUVRA_WEB ? ['--web', process.env.NUVRA_WEB] : [];
const WAIT_MS = 5000;
const TRIES = 200;
// The whole loop, however slow the machine: it fails instead of running on.
const LOOP_MS = 240_000;

let browser;
let companion;

before(async () => {
  browser = await launchChromium();
  companion = await startCompanion({ args: [...WEB_ARGS, '--obs-port', String(await freePort())] });
});

after(async () => {
  await browser?.close();
  await companion?.stop();
});

async function openDemo() {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  page.errors = [];
  page.on('pageerror', (error) => page.errors.push(error.message));
  await page.goto(`${companion.baseUrl}/panel/#demo=1`);
  await page.waitForFunction(() => document.querySelectorAll('#scenes .scene-tile').length === 6 && document.querySelector('#sel-transition').options.length > 1, null, {
    timeout: 15000,
  });
  return page;
}

/**
 * Keeps the studio changing under the user's hands, as a second client
 * would: another input's mute, the programme scene (the preview stays,
 * so the Sources list is the same), and the pretend OBS's own level reports.
 */
function busyStudio(page) {
  return page.evaluate(() => {
    const { client, state } = window.nuvraApp.ctx;
    const other = state.audioInputs.map(({ name }) => name).find((name) => name !== 'Microphone');
    const scenes = state.scenes.filter((name) => name !== state.preview);
    let round = 0;
    window.storm = setInterval(() => {
      round += 1;
      if (round % 2) client.call('SetInputMute', { inputName: other, inputMuted: round % 4 === 1 }).catch(() => {});
      else client.call('SetCurrentProgramScene', { sceneName: scenes[round % scenes.length] }).catch(() => {});
    }, 25);
  });
}

test(`${TRIES} tries over the controls that start work: the focus stays on the control and nothing is taken`, { timeout: LOOP_MS }, async () => {
  const page = await openDemo();
  try {
    // Go Live asks its checks only with a server to stream to.
    await page.evaluate(() =>
      window.nuvraApp.ctx.client.call('SetStreamServiceSettings', {
        streamServiceType: 'rtmp_custom',
        streamServiceSettings: { server: 'rtmp://127.0.0.1/live', key: 'demo' },
      }),
    );
    await countTakes(page);
    await busyStudio(page);
    const misses = await keyboardTries(page, { tries: TRIES, waitMs: WAIT_MS });
    assert.deepEqual(misses, []);
    assert.equal(await takesSent(page), 0, 'no take');
    assert.deepEqual(page.errors, []);
  } finally {
    await page.close();
  }
});

test('Space takes from a focus the user put on the page, never from one that fell there', async () => {
  const page = await openDemo();
  try {
    await countTakes(page);
    const state = () => page.evaluate(() => ({ program: window.nuvraApp.ctx.state.program, takes: window.takes.length }));
    // A control that goes away: the tile of a scene OBS removes.
    await page.focus('#scenes .scene-tile[data-scene="Ending"]');
    await page.evaluate(() => window.nuvraApp.ctx.client.call('RemoveScene', { sceneName: 'Ending' }));
    await page.waitForFunction(() => !document.querySelector('#scenes .scene-tile[data-scene="Ending"]'));
    assert.equal(await page.evaluate(() => document.activeElement === document.body), true, 'the focus fell to the page');
    await page.keyboard.press(' ');
    await page.waitForTimeout(300);
    assert.deepEqual(await state(), { program: 'Starting Soon', takes: 0 });

    // A CUT made disabled by OBS's state, with the focus on it.
    await page.focus('#btn-cut');
    await page.evaluate(() => window.nuvraApp.ctx.client.call('SetStudioModeEnabled', { studioModeEnabled: false }));
    await page.waitForFunction(() => document.querySelector('#btn-cut').disabled && document.activeElement === document.body);
    await page.evaluate(() => window.nuvraApp.ctx.client.call('SetStudioModeEnabled', { studioModeEnabled: true }));
    await page.waitForFunction(() => !document.querySelector('#btn-cut').disabled && window.nuvraApp.ctx.state.preview);
    await page.keyboard.press(' ');
    await page.waitForTimeout(300);
    assert.equal((await state()).takes, 0, 'a focus that fell from a disabled control does not take');

    // Escape on a control, then Space: the user let go of the control.
    await page.focus('#btn-settings');
    await page.keyboard.press('Escape');
    await page.keyboard.press(' ');
    await page.waitForFunction(() => window.takes.length === 1);

    // A click on the page background, then Space.
    await page.focus('#btn-settings');
    await page.click('#program-name');
    await page.keyboard.press(' ');
    await page.waitForFunction(() => window.takes.length === 2);
    assert.deepEqual(page.errors, []);
  } finally {
    await page.close();
  }
});
