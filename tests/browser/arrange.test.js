// Arranging the studio from the demo panel and the phone remote in Chromium:
// undoing a take (button, Ctrl+Z, its time limit, another take), renaming
// and removing scenes with their refusals, the Sources arranging box
// (order, lock, placement, rename, remove, a new Text that fits), the
// mixer's meters, and how each looks in both looks at every width. The
// same against real OBS is in tests/obs/arrange.test.js.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { placementTransform } from '../../web/packages/obs-control/src/index.js';
import { expectNoSeriousA11y, expectSoundLayout, saveScreenshot } from '../support/page-checks.js';
import { LOOKS, PANEL_WIDTHS } from '../support/panel-tab.js';
import { launchChromium, serveWeb } from '../support/static-web.js';

const WAIT_MS = 5000;
const PHONE = { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true };

let web;
let browser;

before(async () => {
  web = await serveWeb();
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await web?.close();
});

/**
 * The demo panel in a fresh context, connected. Browser dialogs are answered
 * from `page.answers` in order (true accepts, false dismisses, text answers
 * a prompt) and their messages kept in `page.dialogs`.
 */
async function openPanel({ width = 1280, theme = 'standard', tab } = {}) {
  const context = await browser.newContext({ viewport: { width, height: 900 } });
  const page = await context.newPage();
  page.errors = [];
  page.answers = [];
  page.dialogs = [];
  page.on('pageerror', (error) => page.errors.push(error.message));
  page.on('dialog', async (dialog) => {
    page.dialogs.push(dialog.message());
    const answer = page.answers.shift();
    if (answer === undefined || answer === false) await dialog.dismiss();
    else await dialog.accept(typeof answer === 'string' ? answer : undefined);
  });
  await page.goto(`${web.baseUrl}/panel/index.html?theme=${theme}#demo=1`);
  await page.waitForFunction(() => document.body.dataset.status === 'connected' && document.querySelectorAll('#scenes .scene-tile').length === 6);
  if (tab) await page.click(`#tabs [data-tab="${tab}"]`);
  return page;
}

async function withPanel(options, body) {
  const page = await openPanel(options);
  try {
    await body(page);
    assert.deepEqual(page.errors, [], 'no uncaught errors in the page');
  } finally {
    await page.context().close();
  }
}

const until = (page, fn, arg) => page.waitForFunction(fn, arg, { timeout: WAIT_MS });
const programIs = (page, name) => until(page, (n) => window.nuvraApp.ctx.state.program === n, name);
const waitForToast = (page, text) => until(page, (t) => [...document.querySelectorAll('.toast')].some((el) => el.textContent === t), text);
const undoShown = (page) => page.evaluate(() => (document.querySelector('#btn-undo-take').hidden ? null : document.querySelector('#btn-undo-take').title));
const undoOffers = (page, scene) => until(page, (s) => !document.querySelector('#btn-undo-take').hidden && document.querySelector('#btn-undo-take').title.includes(`“${s}”`), scene);
const undoGone = (page) => until(page, () => document.querySelector('#btn-undo-take').hidden);
/** A request over the panel's own client, to see what the pretend OBS holds. */
const obsCall = (page, type, data) => page.evaluate(([t, d]) => window.nuvraApp.ctx.client.call(t, d), [type, data]);

describe('undoing a take', () => {
  test('AUTO, CUT and a finished T-bar can each be undone, by the button or Ctrl+Z, with the same kind of take', async () => {
    await withPanel({}, async (page) => {
      // The demo starts in studio mode with Starting Soon on air and Camera in preview.
      await page.click('#btn-auto');
      await programIs(page, 'Camera');
      await undoOffers(page, 'Starting Soon');
      await page.click('#btn-undo-take');
      await programIs(page, 'Starting Soon');
      // The undo is a take of its own, so it can be undone in turn.
      await undoOffers(page, 'Camera');

      await page.locator('#scenes .scene-tile[data-scene="Interview"]').click();
      await until(page, () => window.nuvraApp.ctx.state.preview === 'Interview');
      const cuts = [];
      await page.exposeFunction('noteCut', () => cuts.push('cut'));
      await page.evaluate(() => {
        const studio = window.nuvraApp.ctx.studio;
        const cut = studio.cut.bind(studio);
        studio.cut = (...args) => (window.noteCut(), cut(...args));
        // A slow OBS: the cut is on air well before its transition is put back.
        const client = window.nuvraApp.ctx.client;
        const call = client.call.bind(client);
        client.call = async (type, data) => {
          if (type === 'SetCurrentSceneTransition') await new Promise((resolve) => setTimeout(resolve, 800));
          return call(type, data);
        };
      });
      await page.click('#btn-cut');
      await programIs(page, 'Interview');
      await undoOffers(page, 'Starting Soon');
      // Undone at once, while the cut is still putting the transition back.
      await page.evaluate(() => document.activeElement.blur());
      await page.keyboard.press('Control+z');
      await programIs(page, 'Starting Soon');
      assert.equal(cuts.length, 2, 'a cut is undone by a cut');

      const letGoAt = (value) =>
        page.evaluate((v) => {
          const tbar = document.querySelector('#tbar');
          tbar.value = v;
          tbar.dispatchEvent(new Event('input'));
          tbar.dispatchEvent(new Event('change'));
        }, value);
      await letGoAt('100');
      await until(page, () => window.nuvraApp.ctx.state.program !== 'Starting Soon');
      await undoOffers(page, 'Starting Soon');
      await page.click('#btn-undo-take');
      await programIs(page, 'Starting Soon');

      // Let go part-way, the take is held; it is over, and can be undone,
      // only once AUTO finishes it.
      await page.locator('#scenes .scene-tile[data-scene="Ending"]').click();
      await until(page, () => window.nuvraApp.ctx.state.preview === 'Ending');
      await page.waitForFunction(() => document.querySelector('#btn-undo-take').hidden, null, { timeout: 8000 });
      await letGoAt('40');
      await page.waitForTimeout(300);
      assert.equal(await undoShown(page), null, 'nothing to undo while the take is held');
      await page.click('#btn-auto');
      await programIs(page, 'Ending');
      await undoOffers(page, 'Starting Soon');
      await page.click('#btn-undo-take');
      await programIs(page, 'Starting Soon');
    });
  });

  test('outside studio mode a tile click can be undone; another take replaces the offer, and it ends after 5 s', async () => {
    await withPanel({}, async (page) => {
      await page.click('#chk-studio');
      await until(page, () => !window.nuvraApp.ctx.state.studioMode);
      await page.locator('#scenes .scene-tile[data-scene="Interview"]').click();
      await programIs(page, 'Interview');
      await undoOffers(page, 'Starting Soon');
      await page.locator('#scenes .scene-tile[data-scene="Ending"]').click();
      await programIs(page, 'Ending');
      await undoOffers(page, 'Interview');
      const shownAt = Date.now();
      await page.waitForFunction(() => document.querySelector('#btn-undo-take').hidden, null, { timeout: 8000 });
      const lasted = Date.now() - shownAt;
      assert.ok(lasted > 4000, `the offer lasted ${lasted} ms`);
      await page.keyboard.press('Control+z');
      await page.waitForTimeout(300);
      assert.equal(await page.evaluate(() => window.nuvraApp.ctx.state.program), 'Ending', 'nothing to undo any more');
    });
  });

  test('Ctrl+Z while typing is the field’s, and a take OBS refuses offers nothing', async () => {
    await withPanel({}, async (page) => {
      await page.click('#btn-auto');
      await undoOffers(page, 'Starting Soon');
      await page.fill('#add-name', 'Typed');
      await page.focus('#add-name');
      await page.keyboard.press('Control+z');
      await page.waitForTimeout(300);
      assert.equal(await page.evaluate(() => window.nuvraApp.ctx.state.program), 'Camera');
      assert.ok(await undoShown(page), 'the offer is still there');

      // Another page turns studio mode off: this page's AUTO is refused, and the old offer is gone with the take.
      await obsCall(page, 'SetStudioModeEnabled', { studioModeEnabled: false });
      await page.evaluate(() => {
        document.querySelector('#btn-auto').disabled = false;
        window.nuvraApp.ctx.state.studioMode = true;
      });
      await page.click('#btn-auto');
      await waitForToast(page, 'Studio mode is off. Turn it on first.');
      assert.equal(await undoShown(page), null);
    });
  });
});

describe('managing scenes', () => {
  const manage = async (page) => {
    await page.click('#btn-manage-scenes');
    await until(page, () => document.querySelector('#dlg-scenes').open);
  };
  const button = (page, scene, action) => page.locator(`#scene-list button[data-scene="${scene}"][data-action="${action}"]`);
  const sceneNames = (page) => page.evaluate(() => [...document.querySelectorAll('#scenes .scene-tile')].map((tile) => tile.dataset.scene));

  const rowError = (scene) => `#scene-list .row[data-scene="${scene}"] .row-error`;

  test('a rename shows on the tiles and in the list; a name already taken or left blank is refused in plain words by its row', async () => {
    await withPanel({}, async (page) => {
      await manage(page);
      page.answers.push('Back Soon');
      await button(page, 'Be Right Back', 'rename').click();
      await until(page, () => document.querySelector('#scenes .scene-tile[data-scene="Back Soon"]') !== null);
      assert.ok(await button(page, 'Back Soon', 'rename').isVisible());
      assert.deepEqual(page.dialogs, ['New name for the scene “Be Right Back”']);

      for (const taken of ['Camera', 'Microphone']) {
        page.answers.push(taken);
        await button(page, 'Ending', 'rename').click();
        await until(page, ([sel, t]) => document.querySelector(sel)?.textContent === t, [rowError('Ending'), `A scene or source is already called “${taken}”. Choose another name.`]);
      }
      // Said by the row it concerns, in sight, not at the foot of the dialog.
      assert.ok(await page.locator(rowError('Ending')).isVisible());
      assert.equal(await page.locator(`${rowError('Camera')}:not([hidden])`).count(), 0);
      page.answers.push('   ');
      await button(page, 'Interview', 'rename').click();
      await until(page, ([sel, t]) => document.querySelector(sel)?.textContent === t, [rowError('Interview'), 'A name cannot be empty. Type a name, or press Cancel.']);
      // A name differing from another only in letter case is asked about; a no keeps the old name.
      page.answers.push('camera', false);
      await button(page, 'Interview', 'rename').click();
      while (page.answers.length > 0) await new Promise((resolve) => setTimeout(resolve, 20));
      await page.waitForTimeout(200);
      assert.deepEqual(await sceneNames(page), ['Starting Soon', 'Camera', 'Screen + Camera', 'Interview', 'Back Soon', 'Ending']);
      assert.equal(page.dialogs.at(-1), '“camera” differs from “Camera” only in letter case, so the two are easy to mix up. Use it anyway?');
    });
  });

  test('a remove asks first, naming the scene; the scene on air is refused without asking', async () => {
    await withPanel({}, async (page) => {
      await manage(page);
      assert.match(await page.locator('#dlg-scenes').innerText(), /OBS 29 takes no order from other programs/);
      // The on-air scene's Remove cannot be pressed, and says why.
      assert.equal(await button(page, 'Starting Soon', 'remove').isDisabled(), true);
      assert.equal(await button(page, 'Starting Soon', 'remove').getAttribute('title'), '“Starting Soon” is on air. Put another scene on air first, then remove it.');
      assert.equal(await button(page, 'Camera', 'remove').isDisabled(), false);
      assert.deepEqual(page.dialogs, [], 'nothing asked');
      // A focused Remove whose scene goes on air meanwhile hands the focus to Done, not to the page, where Space would take.
      await button(page, 'Camera', 'remove').focus();
      await page.evaluate(() => window.nuvraApp.ctx.client.call('SetCurrentProgramScene', { sceneName: 'Camera' }));
      await until(page, () => document.querySelector('#scene-list button[data-scene="Camera"][data-action="remove"]').disabled);
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Done');
      await page.evaluate(() => window.nuvraApp.ctx.client.call('SetCurrentProgramScene', { sceneName: 'Starting Soon' }));
      await until(page, () => document.querySelector('#scene-list button[data-scene="Starting Soon"][data-action="remove"]').disabled);

      page.answers.push(false);
      await button(page, 'Ending', 'remove').click();
      page.answers.push(true);
      await button(page, 'Ending', 'remove').click();
      await until(page, () => !window.nuvraApp.ctx.state.scenes.includes('Ending'));
      assert.deepEqual(page.dialogs, Array(2).fill('Remove the scene “Ending”? Sources that no other scene shows are removed with it.'));
      assert.deepEqual(await sceneNames(page), ['Starting Soon', 'Camera', 'Screen + Camera', 'Interview', 'Be Right Back']);
      assert.equal(await button(page, 'Ending', 'remove').count(), 0);
    });
  });
});

describe('arranging sources', () => {
  // The working scene is the preview, Camera: Titles on top, then Microphone, then Camera 1.
  const rows = (page) => page.evaluate(() => [...document.querySelectorAll('#source-list .row')].map((row) => row.dataset.source));
  const rowsAre = (page, ...sources) => until(page, (s) => [...document.querySelectorAll('#source-list .row')].map((row) => row.dataset.source).join('|') === s.join('|'), sources);
  const arrange = async (page, source) => {
    await page.click(`#source-list .row[data-source="${source}"] [aria-label="Arrange ${source}"]`);
    await until(page, (s) => !document.querySelector('#item-box').hidden && document.querySelector('#item-box').textContent.includes(`“${s}”`), source);
  };
  const action = (page, name) => page.locator(`#item-box [data-action="${name}"]`);
  const itemId = (page, source) => page.evaluate((s) => window.nuvraApp.ctx.state.items('Camera').find((item) => item.source === s).id, source);

  test('up, down, to the top and to the bottom, each only where it can go', async () => {
    await withPanel({ tab: 'sources' }, async (page) => {
      await rowsAre(page, 'Titles', 'Microphone', 'Camera 1');
      await arrange(page, 'Camera 1');
      assert.deepEqual([await action(page, 'down').isDisabled(), await action(page, 'bottom').isDisabled(), await action(page, 'up').isDisabled()], [true, true, false]);
      await action(page, 'top').click();
      await rowsAre(page, 'Camera 1', 'Titles', 'Microphone');
      await until(page, () => document.querySelector('#item-box [data-action="up"]').disabled);
      await action(page, 'down').click();
      await rowsAre(page, 'Titles', 'Camera 1', 'Microphone');
      await action(page, 'bottom').click();
      await rowsAre(page, 'Titles', 'Microphone', 'Camera 1');
      await action(page, 'up').click();
      await rowsAre(page, 'Titles', 'Camera 1', 'Microphone');
      await page.keyboard.press('Escape');
      await until(page, () => document.querySelector('#item-box').hidden && document.activeElement?.getAttribute('aria-label') === 'Arrange Camera 1');
      const obsOrder = (await obsCall(page, 'GetSceneItemList', { sceneName: 'Camera' })).sceneItems.map((item) => item.sourceName);
      assert.deepEqual(obsOrder, ['Microphone', 'Camera 1', 'Titles'], 'OBS lists from the bottom');
    });
  });

  test('lock and unlock; every placement preset and Reset reach OBS as the preset’s transform; a source without a picture is refused', async () => {
    await withPanel({ tab: 'sources' }, async (page) => {
      await arrange(page, 'Camera 1');
      await action(page, 'lock').click();
      await until(page, () => document.querySelector('#source-list .row[data-source="Camera 1"]').textContent.includes('🔒'));
      await action(page, 'unlock').click();
      await until(page, () => !document.querySelector('#source-list .row[data-source="Camera 1"]').textContent.includes('🔒'));

      const id = await itemId(page, 'Camera 1');
      const presets = await page.evaluate(() => [...document.querySelectorAll('#sel-place option')].map((option) => option.value));
      assert.equal(presets.length, 8);
      for (const preset of [...presets, 'reset']) {
        if (preset === 'reset') await action(page, 'reset').click();
        else {
          await page.selectOption('#sel-place', preset);
          await action(page, 'place').click();
        }
        const expected = placementTransform(preset, { width: 1920, height: 1080 }, { sourceWidth: 1280, sourceHeight: 720 });
        // The write brings no event: the pretend OBS is asked until it holds the preset's figures.
        await page.waitForFunction(
          async ([itemId, want]) => {
            const { sceneItemTransform: held } = await window.nuvraApp.ctx.client.call('GetSceneItemTransform', { sceneName: 'Camera', sceneItemId: itemId });
            return Object.entries(want).every(([key, value]) => held[key] === value);
          },
          [id, expected],
          { timeout: WAIT_MS, polling: 50 },
        );
      }

      await arrange(page, 'Microphone');
      await action(page, 'place').click();
      await waitForToast(page, 'This source has no picture to place yet.');
    });
  });

  test('a source locked in OBS is held: order, placement and removal are disabled with the reason, and come back the moment it is unlocked', async () => {
    await withPanel({ tab: 'sources' }, async (page) => {
      const id = await itemId(page, 'Microphone');
      const held = ['top', 'up', 'down', 'bottom', 'place', 'reset', 'remove'];
      const controls = () =>
        page.evaluate(() =>
          Object.fromEntries([...document.querySelectorAll('#item-box [data-action], #sel-place')].map((el) => [el.dataset.action ?? el.id, { disabled: el.disabled, title: el.title }])),
        );
      await arrange(page, 'Microphone');
      // Locked by another client: the box follows OBS's event.
      await obsCall(page, 'SetSceneItemLocked', { sceneName: 'Camera', sceneItemId: id, sceneItemLocked: true });
      await until(page, () => document.querySelector('#item-box-locked')?.textContent === '🔒 Locked in OBS: unlock it to move or remove it.');
      const locked = await controls();
      for (const name of held) assert.equal(locked[name].disabled, true, `${name} is disabled while locked`);
      assert.equal(locked['sel-place'].disabled, true);
      assert.equal(locked.up.title, 'Locked in OBS: unlock it to move it.');
      assert.equal(locked.remove.title, 'Locked in OBS: unlock it to remove it.');
      assert.deepEqual([locked.unlock.disabled, locked.rename.disabled], [false, false], 'unlocking and renaming stay offered, as in OBS');

      const before = await obsCall(page, 'GetSceneItemTransform', { sceneName: 'Camera', sceneItemId: id });
      for (const name of held) await action(page, name).click({ force: true });
      await page.waitForTimeout(300);
      assert.deepEqual((await obsCall(page, 'GetSceneItemList', { sceneName: 'Camera' })).sceneItems.map((item) => item.sourceName), ['Camera 1', 'Microphone', 'Titles']);
      assert.deepEqual(await obsCall(page, 'GetSceneItemTransform', { sceneName: 'Camera', sceneItemId: id }), before);
      assert.deepEqual(page.dialogs, [], 'no remove was asked for');

      // Unlocked from the box itself: everything is offered again at once, and the focus stays on the lock button.
      await action(page, 'unlock').click();
      await until(page, () => !document.querySelector('#item-box-locked') && !document.querySelector('#item-box [data-action="up"]').disabled);
      const unlocked = await controls();
      for (const name of held) assert.equal(unlocked[name].disabled, false, `${name} is offered once unlocked`);
      assert.equal(unlocked.up.title, '');
      assert.equal(await page.evaluate(() => document.activeElement?.dataset.action), 'lock');
    });
  });

  test('a rename follows OBS, a taken name is refused, and a remove asks first, saying when OBS deletes the source too', async () => {
    await withPanel({ tab: 'sources' }, async (page) => {
      await arrange(page, 'Titles');
      page.answers.push('Overlay');
      await action(page, 'rename').click();
      await rowsAre(page, 'Overlay', 'Microphone', 'Camera 1');
      // The box stays with its item under the new name.
      await until(page, () => document.querySelector('#item-box').textContent.includes('“Overlay”'));
      page.answers.push('Camera 1');
      await action(page, 'rename').click();
      await waitForToast(page, 'A scene or source is already called “Camera 1”. Choose another name.');

      page.answers.push(true);
      await action(page, 'remove').click();
      await rowsAre(page, 'Microphone', 'Camera 1');
      assert.equal(await page.locator('#item-box').isHidden(), true, 'the box closes with its item');

      page.answers.push('Only here', true);
      await page.selectOption('#add-role', 'color');
      await page.fill('#add-name', 'Only here');
      await page.click('#btn-add-source');
      await rowsAre(page, 'Only here', 'Microphone', 'Camera 1');
      await arrange(page, 'Only here');
      await action(page, 'remove').click();
      await rowsAre(page, 'Microphone', 'Camera 1');
      assert.deepEqual(page.dialogs.slice(-2), [
        'Remove “Overlay” from the scene “Camera”?',
        'Remove “Only here” from the scene “Camera”? It is in no other scene, so OBS deletes the source too.',
      ]);
      await until(page, () => !window.nuvraApp.ctx.state.inputs.has('Only here'));
      assert.ok(await page.evaluate(() => window.nuvraApp.ctx.state.inputs.has('Titles')) === false);
      assert.ok(await page.evaluate(() => window.nuvraApp.ctx.state.inputs.has('Overlay')), 'a source other scenes show stays');
    });
  });

  test('a Text source added from the panel fits the canvas', async () => {
    await withPanel({ tab: 'sources' }, async (page) => {
      await page.selectOption('#add-role', 'text');
      await page.fill('#add-name', 'Long line');
      await page.fill('#add-extra', 'Welcome to the show, everybody, and thank you for coming along tonight');
      await page.click('#btn-add-source');
      await until(page, () => document.querySelector('#source-list .row[data-source="Long line"]'));
      const id = await itemId(page, 'Long line');
      await page.waitForFunction(
        async (itemId) => {
          const { sceneItemTransform: t } = await window.nuvraApp.ctx.client.call('GetSceneItemTransform', { sceneName: 'Camera', sceneItemId: itemId });
          return t.width <= 1920 && t.height <= 1080 && t.positionX >= 0 && t.sourceWidth > 1920;
        },
        id,
        { timeout: WAIT_MS },
      );
    });
  });
});

describe('the mixer’s meters', () => {
  test('each meter has its dB scale and moves by transform around the demo’s -18 dB, with a held peak; a muted one stays empty', async () => {
    await withPanel({ tab: 'audio' }, async (page) => {
      const marks = await page.evaluate(() => [...document.querySelectorAll('.strip[data-input="Microphone"] .meter-scale span')].map((s) => s.textContent));
      assert.deepEqual(marks, ['0', '−10', '−20', '−40', '−60']);
      await page.click('.strip[data-input="Desktop Audio"] .n-btn');
      await page.waitForTimeout(1200);
      const meters = await page.evaluate(() =>
        Object.fromEntries(
          [...document.querySelectorAll('.strip')].map((strip) => {
            const cover = strip.querySelector('.meter-cover');
            const peak = strip.querySelector('.meter-peak');
            const share = 1 - Number(/scaleY\(([\d.]+)\)/.exec(cover.style.transform)?.[1] ?? 1);
            const held = -Number(/translateY\((-?[\d.]+)%\)/.exec(peak.style.transform)?.[1] ?? 0) / 100;
            return [strip.dataset.input, { share, held, height: cover.style.height, transition: getComputedStyle(cover).transitionProperty }];
          }),
        ),
      );
      const mic = meters.Microphone;
      // -18 dB with the demo's spread: between -24 dB and -14 dB, green to the edge of yellow.
      assert.ok(mic.share > 0.55 && mic.share < 0.8, `Microphone at ${mic.share}`);
      // Both figures are read back from CSS through 1 − x and ×100, so a mark
      // held exactly at the level can read a few ulps under it.
      assert.ok(mic.held >= mic.share - 1e-9, `the peak mark (${mic.held}) is never below the level (${mic.share})`);
      assert.equal(mic.height, '', 'no height is written');
      assert.ok(!/height/.test(mic.transition), 'no height transition');
      assert.equal(meters['Desktop Audio'].share, 0, 'muted');
    });
  });
});

describe('the phone remote', () => {
  test('a tap can be undone with a full-width button under the pad', async () => {
    const context = await browser.newContext(PHONE);
    const page = await context.newPage();
    try {
      await page.goto(`${web.baseUrl}/panel/mobile.html#demo=1`);
      await page.waitForFunction(() => document.querySelectorAll('#m-scenes .n-btn').length === 6);
      await page.tap('#m-scenes [data-scene="Interview"]');
      await page.waitForFunction(() => window.nuvraRemote.state.program === 'Interview');
      await page.waitForFunction(() => !document.querySelector('#m-undo').hidden);
      const widths = await page.evaluate(() => [document.querySelector('#m-undo').offsetWidth, document.querySelector('#m-scenes').offsetWidth]);
      assert.equal(widths[0], widths[1]);
      await page.tap('#m-undo');
      await page.waitForFunction(() => window.nuvraRemote.state.program === 'Starting Soon');

      // A slow OBS reports the take on air before it answers it: an undo
      // tapped then waits for the tap it undoes instead of being ignored.
      await page.waitForFunction(() => document.querySelector('#m-undo').hidden, null, { timeout: 8000 });
      await page.evaluate(() => {
        const client = window.nuvraRemote.session.client;
        const call = client.call.bind(client);
        client.call = async (type, data) => {
          const answer = call(type, data);
          if (type === 'TriggerStudioModeTransition') await new Promise((resolve) => setTimeout(resolve, 800));
          return answer;
        };
      });
      await page.tap('#m-scenes [data-scene="Ending"]');
      await page.waitForFunction(() => window.nuvraRemote.state.program === 'Ending' && !document.querySelector('#m-undo').hidden);
      await page.tap('#m-undo');
      await page.waitForFunction(() => window.nuvraRemote.state.program === 'Starting Soon');
    } finally {
      await context.close();
    }
  });
});

describe('how it looks', () => {
  test('panel: the undo offer, the scene manager, the arranging box and the mixer, in both looks at every width', async () => {
    for (const theme of LOOKS) {
      for (const width of PANEL_WIDTHS) {
        await withPanel({ width, theme, tab: 'sources' }, async (page) => {
          const label = `${theme} ${width}`;
          await page.click('#btn-auto');
          await page.waitForFunction(() => !document.querySelector('#btn-undo-take').hidden);
          // Where the tiles lie far below it, the offer floats over the page for its few seconds, as a notice does.
          const undoOnTop = await page.evaluate(() => {
            const box = document.querySelector('#btn-undo-take').getBoundingClientRect();
            const top = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
            return box.bottom <= window.innerHeight && Boolean(top?.closest('#btn-undo-take'));
          });
          assert.ok(undoOnTop, `the Undo button is in sight and on top, ${label}`);

          // After AUTO the preview, the scene worked on, is Starting Soon.
          // Shown locked, so the pictures hold the lock's note and its disabled controls.
          const musicBed = await page.evaluate(() => window.nuvraApp.ctx.state.items('Starting Soon').find((item) => item.source === 'Music Bed').id);
          await obsCall(page, 'SetSceneItemLocked', { sceneName: 'Starting Soon', sceneItemId: musicBed, sceneItemLocked: true });
          await page.click('#source-list .row[data-source="Music Bed"] [aria-label="Arrange Music Bed"]');
          await page.waitForFunction(() => !document.querySelector('#item-box').hidden);
          await page.waitForFunction(() => document.querySelector('#item-box-locked'));
          await page.evaluate(() => window.scrollTo(0, 0));
          await expectNoSeriousA11y(page, `arrange ${label}`);
          // The floating offer covers what lies under it by design; the page beneath is checked without it.
          const floats = width <= 900;
          if (floats) await page.evaluate(() => (document.querySelector('#btn-undo-take').style.visibility = 'hidden'));
          await expectSoundLayout(page, `arrange ${label}`);
          if (floats) await page.evaluate(() => (document.querySelector('#btn-undo-take').style.visibility = ''));
          await saveScreenshot(page, `arrange-sources-${width}-${theme}`);

          await page.click('#tabs [data-tab="audio"]');
          await page.waitForTimeout(400);
          // The header is held at the top: a full-page picture taken scrolled would show it mid-page.
          await page.evaluate(() => window.scrollTo(0, 0));
          await expectNoSeriousA11y(page, `mixer ${label}`, { context: { include: ['#tab-audio'] } });
          await saveScreenshot(page, `arrange-mixer-${width}-${theme}`);

          await page.click('#btn-manage-scenes');
          // With a refusal said by its row.
          page.answers.push('Interview');
          await page.click('#scene-list button[data-scene="Camera"][data-action="rename"]');
          await page.waitForFunction(() => document.querySelector('#scene-list .row[data-scene="Camera"] .row-error').textContent !== '');
          await page.evaluate(() => window.scrollTo(0, 0));
          await expectNoSeriousA11y(page, `scene manager ${label}`);
          await saveScreenshot(page, `arrange-scenes-${width}-${theme}`);
        });
      }
    }
  });

  test('phone: the undo button, in both looks', async () => {
    for (const theme of LOOKS) {
      const context = await browser.newContext(PHONE);
      const page = await context.newPage();
      try {
        await page.goto(`${web.baseUrl}/panel/mobile.html?theme=${theme}#demo=1`);
        await page.waitForFunction(() => document.querySelectorAll('#m-scenes .n-btn').length === 6);
        await page.tap('#m-scenes [data-scene="Camera"]');
        await page.waitForFunction(() => !document.querySelector('#m-undo').hidden);
        // The bar at the foot of the screen stays over the content; at the end of the page it covers nothing.
        await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
        await expectNoSeriousA11y(page, `phone ${theme}`);
        await expectSoundLayout(page, `phone ${theme}`);
        await saveScreenshot(page, `arrange-phone-${theme}`);
      } finally {
        await context.close();
      }
    }
  });
});
