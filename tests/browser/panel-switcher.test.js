// The scene switcher, the outputs bar and the stats line in Chromium, on the
// demo panel (/panel/#demo=1) served by the companion as a real process:
// tiles and monitors, choosing and taking scenes, CUT, AUTO, the T-bar,
// transitions, studio mode, the keyboard shortcuts and their ignore rules,
// "+ Scene" and "Set up my studio", every output button and time code, and
// the bounds on screenshot requests. The same view against real OBS is in
// tests/obs/panel-switcher.test.js.
//
// The companion serves its built-in tree; NUVRA_WEB=web serves the working
// tree's web/ instead, without a rebuild.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startCompanion } from '../support/companion.js';
import { freePort } from '../support/network.js';
import { expectNoSeriousA11y, expectSoundLayout, saveScreenshot } from '../support/page-checks.js';
import { launchChromium } from '../support/static-web.js';

const WEB_ARGS = process.env.NUVRA_WEB ? ['--web', process.env.NUVRA_WEB] : [];
const SAMPLE_SCENES = ['Starting Soon', 'Camera', 'Screen + Camera', 'Interview', 'Be Right Back', 'Ending'];
const WAIT_MS = 5000;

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

/**
 * The demo panel in a fresh context, once the switcher shows its six tiles.
 * Every browser dialog is answered by `answers` (true accepts, false
 * dismisses, text is a prompt's answer), in order; with none left the test fails.
 */
async function openDemo({ viewport = { width: 1280, height: 900 }, theme, clock = false } = {}) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  const errors = [];
  const dialogs = [];
  page.answers = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('dialog', async (dialog) => {
    dialogs.push(dialog.message());
    const answer = page.answers.shift();
    if (answer === undefined || answer === false) await dialog.dismiss();
    else await dialog.accept(typeof answer === 'string' ? answer : undefined);
  });
  if (clock) await page.clock.install();
  await page.goto(`${companion.baseUrl}/panel/${theme ? `?theme=${theme}` : ''}#demo=1`);
  // The first refresh is done: scenes, transitions and stats are in.
  await page.waitForFunction(
    () => document.querySelectorAll('#scenes .scene-tile').length === 6 && document.querySelector('#sel-transition').options.length > 0 && document.querySelector('#stats').textContent !== '',
    null,
    { timeout: 15000 },
  );
  page.errors = errors;
  page.dialogs = dialogs;
  // From here on time moves only when the test says so. Each frame keeps a
  // clock of its own (the Titles preview is a frame), and the pause must lie
  // just ahead of all of them: a longer jump would fire due timers and shift
  // their rhythm. On a busy machine the clocks may pass that point before the
  // pause arrives, so it is tried again from the new time.
  for (let tries = 1; clock; tries += 1) {
    const nows = await Promise.all(page.frames().map((frame) => frame.evaluate(() => Date.now())));
    try {
      await page.clock.pauseAt(Math.max(...nows) + 10);
      break;
    } catch (error) {
      if (tries === 5 || !/past/.test(error.message)) throw error;
    }
  }
  return page;
}

async function withDemo(options, body) {
  const page = await openDemo(options);
  try {
    await body(page);
    assert.deepEqual(page.errors, [], 'no uncaught errors in the page');
  } finally {
    await page.context().close();
  }
}

/** Waits until `fn(arg)` is true in the page, with the view as `window.sw`. */
function until(page, fn, arg) {
  return page.waitForFunction(fn, arg, { timeout: WAIT_MS });
}

async function sceneState(page) {
  return page.evaluate(() => {
    const { program, preview, studioMode } = window.nuvraApp.ctx.state;
    return { program, preview, studioMode };
  });
}

/** What the pretend OBS itself holds, asked over the panel's own client. */
function obsCall(page, type, data) {
  return page.evaluate(([t, d]) => window.nuvraApp.ctx.client.call(t, d), [type, data]);
}

const tile = (page, name) => page.locator(`#scenes .scene-tile[data-scene="${name}"]`);
/** A control busy with its work: marked so, and ignoring clicks, while it keeps the focus. */
const isBusy = async (page, selector) => (await page.getAttribute(selector, 'aria-disabled')) === 'true';
const toastTexts = (page) => page.locator('.toast').allInnerTexts();

async function waitForToast(page, text) {
  await until(page, (t) => [...document.querySelectorAll('.toast')].some((el) => el.textContent === t), text);
}

async function programIs(page, name) {
  await until(page, (n) => window.nuvraApp.ctx.state.program === n, name);
}

async function previewIs(page, name) {
  await until(page, (n) => window.nuvraApp.ctx.state.preview === n, name);
}

/** Replaces one `ObsStudio` operation in the page; the view calls it on the same object. */
function replaceStudio(page, name, body) {
  return page.evaluate(
    ([n, source]) => {
      const studio = window.nuvraApp.ctx.studio;
      studio[`original_${n}`] ??= studio[n].bind(studio);
      studio[n] = new Function('original', `return ${source}`)(studio[`original_${n}`]);
    },
    [name, body],
  );
}

/** Keeps every T-bar request the page sends from now on in `window.tbarCalls`. */
function recordTBarCalls(page) {
  return page.evaluate(() => {
    const client = window.nuvraApp.ctx.client;
    const call = client.call.bind(client);
    window.tbarCalls = [];
    window.triggers = 0;
    client.call = (type, data) => {
      if (type === 'SetTBarPosition') window.tbarCalls.push(data);
      if (type === 'TriggerStudioModeTransition') window.triggers += 1;
      return call(type, data);
    };
  });
}

/** Counts the page's screenshot requests (monitors and tiles) from now on. */
async function countScreenshots(page) {
  await page.evaluate(() => {
    const studio = window.nuvraApp.ctx.studio;
    const thumbnail = studio.thumbnail.bind(studio);
    window.shots = [];
    studio.thumbnail = (name, width, quality) => {
      window.shots.push({ name, width, quality });
      return thumbnail(name, width, quality);
    };
  });
}

describe('tiles and monitors', () => {
  test('six tiles in OBS order with key hints, thumbnails, Starting Soon on air and Camera in preview', async () => {
    await withDemo({}, async (page) => {
      const tiles = await page.$$eval('#scenes .scene-tile', (els) =>
        els.map((el) => ({
          scene: el.dataset.scene,
          title: el.title,
          classes: el.className,
          badge: el.querySelector('.badge')?.textContent ?? null,
          key: el.querySelector('.name .key')?.textContent ?? null,
          name: el.querySelector('.name').lastChild.textContent,
        })),
      );
      assert.deepEqual(
        tiles.map((t) => t.scene),
        SAMPLE_SCENES,
      );
      assert.deepEqual(tiles[0], { scene: 'Starting Soon', title: 'Starting Soon', classes: 'n-btn scene-tile is-program', badge: 'Program', key: '1', name: 'Starting Soon' });
      assert.deepEqual(tiles[1], { scene: 'Camera', title: 'Camera', classes: 'n-btn scene-tile is-preview', badge: 'Preview', key: '2', name: 'Camera' });
      assert.deepEqual(tiles.slice(2).map((t) => [t.classes, t.badge, t.key]), [
        ['n-btn scene-tile', null, '3'],
        ['n-btn scene-tile', null, '4'],
        ['n-btn scene-tile', null, '5'],
        ['n-btn scene-tile', null, '6'],
      ]);
      assert.equal(await page.textContent('#program-name'), 'Starting Soon');
      assert.equal(await page.textContent('#preview-name'), 'Camera');
      assert.equal(await page.isVisible('#img-preview'), true);
      assert.equal(await page.isVisible('#preview-empty'), false);
      assert.equal(await page.isChecked('#chk-studio'), true);

      // One tile every 400 ms: all six within 2.4 s, each the scene's own picture.
      await until(page, () => [...document.querySelectorAll('#scenes .thumb')].every((el) => el.style.backgroundImage.startsWith('url("data:image/')));
      const thumbs = await page.evaluate(() => Object.keys(window.nuvraApp.views[0].thumbs));
      assert.deepEqual(thumbs.sort(), [...SAMPLE_SCENES].sort());
      await until(page, () => document.querySelector('#img-program').src.startsWith('data:image/') && document.querySelector('#img-preview').src.startsWith('data:image/'));

      // A re-render (a look change) shows the cached pictures at once.
      await page.click('#theme-slot [data-theme="playful"]');
      const rendered = await page.$$eval('#scenes .thumb', (els) => els.map((el) => el.style.backgroundImage !== ''));
      assert.deepEqual(rendered, SAMPLE_SCENES.map(() => true));
      assert.equal(await tile(page, 'Starting Soon').locator('.badge').textContent(), 'On air 📺');
      assert.equal(await tile(page, 'Camera').locator('.badge').textContent(), 'Up next 👀');
    });
  });

  test('more than nine scenes: no key hint from the tenth on, and a name with quotes and brackets gets its thumbnail', async () => {
    await withDemo({}, async (page) => {
      const odd = 'Q&A "live" [2] \\ end';
      for (const name of ['Seven', 'Eight', 'Nine', odd]) await obsCall(page, 'CreateScene', { sceneName: name });
      await until(page, () => document.querySelectorAll('#scenes .scene-tile').length === 10);
      const keys = await page.$$eval('#scenes .scene-tile', (els) => els.map((el) => el.querySelector('.key')?.textContent ?? null));
      assert.deepEqual(keys, ['1', '2', '3', '4', '5', '6', '7', '8', '9', null]);
      await until(page, (n) => {
        const el = [...document.querySelectorAll('#scenes .scene-tile')].find((t) => t.dataset.scene === n);
        return el.querySelector('.thumb').style.backgroundImage.startsWith('url("data:image/');
      }, odd);
      assert.equal(await page.evaluate((n) => window.nuvraApp.views[0].thumbs[n].startsWith('data:image/'), odd), true);
    });
  });
});

describe('choosing and taking scenes', () => {
  test('studio mode: a click sets the preview, a double-click takes it, AUTO transitions', async () => {
    await withDemo({}, async (page) => {
      await tile(page, 'Interview').click();
      await previewIs(page, 'Interview');
      assert.equal((await sceneState(page)).program, 'Starting Soon');
      assert.match(await tile(page, 'Interview').getAttribute('class'), /is-preview/);
      assert.equal(await page.textContent('#preview-name'), 'Interview');

      await tile(page, 'Ending').dblclick();
      await programIs(page, 'Ending');
      assert.match(await tile(page, 'Ending').getAttribute('class'), /is-program/);
      assert.equal(await page.textContent('#program-name'), 'Ending');

      const before = await sceneState(page);
      await page.click('#btn-auto');
      await programIs(page, before.preview);
      await previewIs(page, before.program);
    });
  });

  test('studio mode off: the box switches OBS, a click goes on air, CUT, AUTO and the T-bar are disabled', async () => {
    await withDemo({}, async (page) => {
      await page.uncheck('#chk-studio');
      await until(page, () => window.nuvraApp.ctx.state.studioMode === false);
      assert.equal((await obsCall(page, 'GetStudioModeEnabled')).studioModeEnabled, false);
      assert.deepEqual(await page.$$eval('#btn-auto, #btn-cut, #tbar', (els) => els.map((el) => el.disabled)), [true, true, true]);
      // No empty preview box: the programme takes the monitor area.
      assert.equal(await page.isVisible('#mon-preview'), false);
      assert.equal(await page.isVisible('#img-preview'), false);
      const widths = await page.evaluate(() => [document.querySelector('.monitor--program').offsetWidth, document.querySelector('.monitors').offsetWidth]);
      assert.ok(widths[0] > widths[1] * 0.7, `the programme is ${widths[0]} of ${widths[1]} px wide`);
      assert.equal(await page.textContent('#preview-name'), '');
      assert.equal(await page.locator('#scenes .is-preview').count(), 0);

      await tile(page, 'Screen + Camera').click();
      await programIs(page, 'Screen + Camera');
      // A double-click outside studio mode is two clicks and nothing more.
      await tile(page, 'Camera').dblclick();
      await programIs(page, 'Camera');

      await page.check('#chk-studio');
      await until(page, () => window.nuvraApp.ctx.state.studioMode === true);
      assert.deepEqual(await page.$$eval('#btn-auto, #btn-cut, #tbar', (els) => els.map((el) => el.disabled)), [false, false, false]);
    });
  });

  test("a refused studio-mode switch puts the box back and shows OBS's message", async () => {
    await withDemo({}, async (page) => {
      await replaceStudio(page, 'setStudioMode', `() => Promise.reject(new Error('Studio mode is busy'))`);
      await page.click('#chk-studio');
      await waitForToast(page, 'Studio mode is busy');
      assert.equal(await page.isChecked('#chk-studio'), true);
      assert.equal((await obsCall(page, 'GetStudioModeEnabled')).studioModeEnabled, true);
    });
  });

  test('CUT takes the preview with Cut and puts the chosen transition back, one cut at a time', async () => {
    await withDemo({}, async (page) => {
      const used = [];
      await page.exposeFunction('noteTransition', (name) => used.push(name));
      await page.evaluate(() => window.nuvraApp.ctx.client.on('SceneTransitionStarted', ({ transitionName }) => window.noteTransition(transitionName)));
      await page.click('#btn-cut');
      await programIs(page, 'Camera');
      await until(page, () => document.querySelector('#sel-transition').value === 'Fade' && !document.querySelector('#btn-cut').ariaDisabled);
      assert.deepEqual(used, ['Cut']);
      assert.equal((await obsCall(page, 'GetCurrentSceneTransition')).transitionName, 'Fade');
      assert.equal(await page.inputValue('#inp-duration'), '500');

      // One cut at a time: while one runs, CUT is busy (and keeps the focus) and C does nothing.
      await replaceStudio(page, 'cut', `() => { window.cuts = (window.cuts ?? 0) + 1; return new Promise((done) => (window.finishCut = () => done(original()))); }`);
      await page.click('#btn-cut');
      assert.equal(await isBusy(page, '#btn-cut'), true);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'btn-cut');
      await page.keyboard.press('c');
      await obsCall(page, 'SetCurrentPreviewScene', { sceneName: 'Ending' });
      await until(page, () => document.querySelector('#scenes .is-preview')?.dataset.scene === 'Ending');
      assert.equal(await isBusy(page, '#btn-cut'), true, 'a render during the cut keeps CUT busy');
      assert.equal(await page.evaluate(() => window.cuts), 1);
      await page.evaluate(() => window.finishCut());
      await programIs(page, 'Ending');
      await until(page, () => !document.querySelector('#btn-cut').ariaDisabled);
    });
  });

  // The pretend OBS claims OBS 30, whose T-bar obs-websocket cannot drive
  // (every move is released, and each release cancels): the bar then only
  // takes the scene when let go at the end, by a transition, and says so
  // when let go part-way. OBS 29.0's own way is tested on real OBS.
  const demoCannotHold = async (page) =>
    assert.equal((await page.evaluate(() => window.nuvraApp.ctx.studio.tbarWay())).name, 'trigger-only', 'the pretend OBS claims OBS 30');

  test('the T-bar on OBS 30: nothing moves OBS; let go half-way, it says so and goes home; let go at 99, the transition takes the scene', async () => {
    await withDemo({}, async (page) => {
      await demoCannotHold(page);
      const moveTo = (value, event) =>
        page.evaluate(([v, e]) => {
          const bar = document.querySelector('#tbar');
          bar.value = String(v);
          bar.dispatchEvent(new Event(e, { bubbles: true }));
        }, [value, event]);
      await recordTBarCalls(page);
      await moveTo(40, 'input');
      await moveTo(50, 'change');
      await until(page, () => !document.querySelector('.tbar-note').hidden);
      assert.match(await page.textContent('.tbar-note'), /^This OBS can't hold a take part-way\. Drag the T-bar to the end to take the scene\.$/);
      assert.equal(await page.inputValue('#tbar'), '0');
      assert.deepEqual(await sceneState(page), { program: 'Starting Soon', preview: 'Camera', studioMode: true });
      assert.equal(await page.textContent('#program-name'), 'Starting Soon', 'nothing is held, so no take is labelled');
      await saveScreenshot(page, 'switcher-tbar-note-1280');

      await moveTo(60, 'input');
      assert.equal(await page.isHidden('.tbar-note'), true, 'a new drag puts the note away');
      await moveTo(99, 'input');
      await moveTo(99, 'change');
      await programIs(page, 'Camera');
      await previewIs(page, 'Starting Soon');
      await until(page, () => !document.querySelector('#btn-undo-take').hidden);
      assert.equal(await page.inputValue('#tbar'), '0');
      assert.deepEqual(await page.evaluate(() => [window.tbarCalls, window.triggers]), [[], 1]);
    });
  });

  // OBS 29.0 holds a take let go part-way; the pretend OBS does too once the
  // studio drives it as it drives that OBS. Everywhere else nothing is held.
  test('a take held part-way is labelled as OBS holds it: the target and how far the take stands', async () => {
    await withDemo({}, async (page) => {
      await page.evaluate(() => {
        const studio = window.nuvraApp.ctx.studio;
        studio.tbarWay = async () => ({ name: 'release-holds', moves: true, highestMove: 0.89, holds: true, finish: 'bar' });
      });
      await page.evaluate(() => {
        const bar = document.querySelector('#tbar');
        for (const [value, type] of [[30, 'input'], [50, 'input'], [50, 'change']]) {
          bar.value = String(value);
          bar.dispatchEvent(new Event(type, { bubbles: true }));
        }
      });
      await until(page, () => document.querySelector('#program-name').textContent === 'Taking: Camera (50%)');
      assert.equal(await page.textContent('#preview-name'), 'Camera');
      await saveScreenshot(page, 'switcher-tbar-held-1280');
      await page.click('#btn-auto');
      await programIs(page, 'Camera');
      await until(page, () => document.querySelector('#program-name').textContent === 'Camera' && document.querySelector('#tbar').value === '0');
    });
  });

  test('the T-bar: arrow keys move the bar and let it go only when the key comes up', async () => {
    await withDemo({}, async (page) => {
      await demoCannotHold(page);
      await page.focus('#tbar');
      await page.keyboard.down('ArrowUp');
      await page.keyboard.down('ArrowUp');
      await page.waitForTimeout(200);
      assert.equal(await page.isHidden('.tbar-note'), true, 'not let go while the key is down');
      await page.keyboard.up('ArrowUp');
      await until(page, () => !document.querySelector('.tbar-note').hidden);
      assert.equal(await page.inputValue('#tbar'), '0');
    });
  });
});

describe('transitions', () => {
  test('choosing a transition and a duration; an empty duration is not sent; Cut has no duration', async () => {
    await withDemo({}, async (page) => {
      const options = await page.$$eval('#sel-transition option', (els) => els.map((el) => el.value));
      assert.ok(options.includes('Cut') && options.includes('Fade'));
      assert.equal(await page.inputValue('#sel-transition'), 'Fade');
      assert.equal(await page.inputValue('#inp-duration'), '500');

      await page.fill('#inp-duration', '800');
      await page.locator('#inp-duration').blur();
      await page.waitForFunction(async () => (await window.nuvraApp.ctx.client.call('GetCurrentSceneTransition')).transitionDuration === 800, null, { timeout: WAIT_MS });
      // OBS's duration event makes the view read the transitions again.
      await page.waitForTimeout(100);

      const sent = await page.evaluate(() => {
        const client = window.nuvraApp.ctx.client;
        const call = client.call.bind(client);
        window.durations = [];
        client.call = (type, data) => {
          if (type === 'SetCurrentSceneTransitionDuration') window.durations.push(data);
          return call(type, data);
        };
        const field = document.querySelector('#inp-duration');
        field.value = '';
        field.dispatchEvent(new Event('change', { bubbles: true }));
        return { durations: window.durations, shown: field.value };
      });
      assert.deepEqual(sent, { durations: [], shown: '800' });

      await page.selectOption('#sel-transition', 'Cut');
      await until(page, () => document.querySelector('#inp-duration').disabled);
      assert.equal(await page.inputValue('#inp-duration'), '');
      assert.equal((await obsCall(page, 'GetCurrentSceneTransition')).transitionName, 'Cut');
    });
  });
});

describe('keyboard shortcuts', () => {
  test('1–9 choose, Space takes, C cuts; numbers beyond the list do nothing', async () => {
    await withDemo({}, async (page) => {
      await page.keyboard.press('4');
      await previewIs(page, 'Interview');
      await page.keyboard.press('9');
      await page.keyboard.press(' ');
      await programIs(page, 'Interview');
      await page.keyboard.press('3');
      await previewIs(page, 'Screen + Camera');
      await page.keyboard.press('c');
      await programIs(page, 'Screen + Camera');
      await until(page, () => document.querySelector('#sel-transition').value === 'Fade');
    });
  });

  test('ignored in fields, selects, sliders, tab buttons, open dialogs, with modifiers and when held down', async () => {
    await withDemo({}, async (page) => {
      const focused = async (selector, key) => {
        await page.focus(selector);
        await page.keyboard.press(key);
      };
      await focused('#inp-duration', '5');
      await focused('#sel-transition', '5');
      await focused('#tbar', ' ');
      await focused('#chk-studio', '5');
      await focused('#tabs [data-tab="audio"]', '5');
      await page.focus('#btn-new-scene');
      await page.keyboard.press('Control+5');
      await page.keyboard.press('Alt+5');
      // Held down: the browser repeats the keydown with `repeat` set.
      await page.evaluate(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: '5', repeat: true, bubbles: true, cancelable: true })));
      await page.click('#btn-settings');
      await until(page, () => document.querySelector('#dlg-settings').open);
      await page.keyboard.press('5');
      await page.keyboard.press('c');
      await page.evaluate(() => document.querySelector('#dlg-settings').close());
      await page.waitForTimeout(200);
      assert.deepEqual(await sceneState(page), { program: 'Starting Soon', preview: 'Camera', studioMode: true });

      // The same key, not held and with the focus let go of (Escape) onto the page, does choose.
      await page.keyboard.press('Escape');
      await page.evaluate(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: '5', bubbles: true, cancelable: true })));
      await previewIs(page, 'Be Right Back');
    });
  });

  test('Space or Enter on a focused tile picks that tile as a click does; outside studio mode Space and C do nothing', async () => {
    await withDemo({}, async (page) => {
      await page.focus('#scenes .scene-tile[data-scene="Ending"]');
      await page.keyboard.press(' ');
      await previewIs(page, 'Ending');
      await page.waitForTimeout(200);
      assert.equal((await sceneState(page)).program, 'Starting Soon', 'nothing was taken');
      // Numbers and C still work from a tile.
      await page.keyboard.press('c');
      await programIs(page, 'Ending');

      await page.uncheck('#chk-studio');
      await until(page, () => window.nuvraApp.ctx.state.studioMode === false);
      await page.keyboard.press('Escape');
      await page.keyboard.press(' ');
      await page.keyboard.press('c');
      await page.waitForTimeout(200);
      assert.equal((await sceneState(page)).program, 'Ending');
      await page.keyboard.press('2');
      await programIs(page, 'Camera');

      // Enter on a focused tile outside studio mode is its click; the focus stays on it.
      await page.focus('#scenes .scene-tile[data-scene="Interview"]');
      await page.keyboard.press('Enter');
      await programIs(page, 'Interview');
      await until(page, () => document.querySelector('#scenes .is-program')?.dataset.scene === 'Interview');
      assert.equal(await page.evaluate(() => document.activeElement.dataset.scene), 'Interview');
    });
  });

  test('a key on any other control is that control\'s: Space on Mute mutes, Enter on Go Live goes the Go Live way, nothing goes on air', async () => {
    await withDemo({}, async (page) => {
      await page.click('#tabs [data-tab="audio"]');
      await page.focus('#mixer .strip[data-input="Microphone"] button');
      await page.keyboard.press(' ');
      await until(page, () => window.nuvraApp.ctx.state.inputs.get('Microphone').muted === true);
      // The demo has no stream server yet, so Go Live sends the user to Destinations.
      await page.focus('#btn-live');
      await page.keyboard.press('Enter');
      await until(page, () => document.querySelector('#tabs [aria-selected="true"]').dataset.tab === 'destinations');
      for (const selector of ['#btn-settings', '#btn-rec']) {
        await page.focus(selector);
        await page.keyboard.press('5');
        await page.keyboard.press('c');
      }
      await page.evaluate(() => document.querySelectorAll('dialog[open]').forEach((dialog) => dialog.close()));
      await page.waitForTimeout(200);
      assert.deepEqual(await sceneState(page), { program: 'Starting Soon', preview: 'Camera', studioMode: true });
    });
  });
});

describe('new scenes and the starter studio', () => {
  test('"+ Scene" asks for a name and creates the trimmed one; a blank answer creates nothing', async () => {
    await withDemo({}, async (page) => {
      page.answers.push('   ');
      await page.click('#btn-new-scene');
      page.answers.push('  Q&A Corner ');
      await page.click('#btn-new-scene');
      await until(page, () => document.querySelectorAll('#scenes .scene-tile').length === 7);
      assert.deepEqual(page.dialogs, ['Name for the new scene', 'Name for the new scene']);
      // As OBS 30 and later place it: just below the scene in preview, "Camera".
      assert.equal(await page.locator('#scenes .scene-tile').nth(2).getAttribute('data-scene'), 'Q&A Corner');

      page.answers.push('Q&A Corner');
      await page.click('#btn-new-scene');
      await waitForToast(page, 'That name is already taken in OBS. Choose another name.');
    });
  });

  test('"Set up my studio" on the sample studio: asks first, is busy while it runs, reports the scenes already there', async () => {
    await withDemo({}, async (page) => {
      await page.click('#btn-setup');
      assert.equal(page.dialogs.length, 1);
      assert.match(page.dialogs[0], /^Add ready-made scenes \(Starting Soon, Camera, Screen \+ Camera, Interview, Be Right Back, Ending\)\?/);
      assert.deepEqual(await toastTexts(page), [], 'declined: nothing done');

      await replaceStudio(page, 'setupStarterStudio', `(options) => (window.setupOptions = options, new Promise((done) => (window.finishSetup = () => done(original(options)))))`);
      page.answers.push(true);
      await page.click('#btn-setup');
      await until(page, () => typeof window.finishSetup === 'function');
      assert.equal(await isBusy(page, '#btn-setup'), true);
      // A real click: Playwright's own would wait for the button to be free.
      await page.evaluate(() => document.querySelector('#btn-setup').click());
      assert.equal(page.dialogs.length, 2, 'a click while busy asks nothing');
      await page.evaluate(() => window.finishSetup());
      await waitForToast(page, 'Your studio already has these scenes.');
      await until(page, () => !document.querySelector('#btn-setup').ariaDisabled);
      // The demo's titles source carries only the look.
      const { overlayUrl } = await page.evaluate(() => window.setupOptions);
      assert.equal(overlayUrl, `${companion.baseUrl}/packages/overlays/index.html?theme=standard`);
    });
  });

  test('"Set up my studio" counts the new scenes and says when this OBS has no web page source', async () => {
    await withDemo({}, async (page) => {
      await replaceStudio(page, 'setupStarterStudio', `async () => ({ created: ['scene Camera', 'Camera 1', 'scene Ending'], skipped: ['scene Starting Soon (already there)', 'Nuvra Titles'] })`);
      page.answers.push(true);
      await page.click('#btn-setup');
      await waitForToast(page, 'This OBS has no web page source, so titles were left out.');
      assert.deepEqual(await toastTexts(page), ['Added 2 scenes. Pick your camera and microphone in Sources ⚙️.', 'This OBS has no web page source, so titles were left out.']);
      assert.equal(await page.locator('.toast--error').innerText(), 'This OBS has no web page source, so titles were left out.');
    });
  });
});

describe('outputs bar', () => {
  test('before and after the first load, the time codes', async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    try {
      // Hold back the panel's module, so the markup shows as it loads.
      await page.route('**/js/app.js', (route) => route.fulfill({ contentType: 'text/javascript', body: '' }));
      await page.goto(`${companion.baseUrl}/panel/#demo=1`);
      assert.deepEqual(await page.$$eval('#tc-live, #tc-rec', (els) => els.map((el) => el.textContent)), ['00:00:00', '00:00:00']);
    } finally {
      await context.close();
    }
    await withDemo({}, async (page) => {
      await until(page, () => document.querySelector('#tc-live').textContent === '');
      assert.equal(await page.textContent('#tc-rec'), '');
      assert.equal(await page.isVisible('#btn-rec-pause'), false);
      assert.equal(await page.isVisible('#btn-replay-save'), false);
    });
  });

  test('Go Live with no server: error toast and the Destinations tab, no confirmation', async () => {
    await withDemo({}, async (page) => {
      await page.click('#btn-live');
      await waitForToast(page, 'Choose where to stream first (Destinations tab).');
      assert.equal(await page.locator('.toast--error').count(), 1);
      assert.deepEqual(page.dialogs, []);
      assert.equal(await page.getAttribute('#tabs [data-tab="destinations"]', 'aria-selected'), 'true');
      assert.equal(await page.evaluate(() => document.querySelector('#tab-destinations').hidden), false);
      assert.equal((await obsCall(page, 'GetStreamStatus')).outputActive, false);
    });
  });

  test('going live and ending: confirmations, the button, the time code and the body class', async () => {
    await withDemo({}, async (page) => {
      await page.evaluate(() => window.nuvraApp.ctx.studio.setStreamDestination('rtmp://127.0.0.1/live', 'key'));
      // Going live asks through the check before going live, in the page.
      await page.click('#btn-live');
      await page.waitForSelector('#dlg-golive[open]');
      assert.equal(await page.textContent('#golive-title'), 'Start streaming now?');
      await page.click('#btn-golive-cancel');
      await page.waitForTimeout(300);
      assert.deepEqual(page.dialogs, []);
      assert.equal((await obsCall(page, 'GetStreamStatus')).outputActive, false, 'declined: nothing sent');

      await page.click('#btn-live');
      await page.click('#btn-golive-go');
      await until(page, () => document.querySelector('#btn-live').textContent === 'End Stream');
      assert.match(await page.getAttribute('#btn-live', 'class'), /n-btn--live/);
      assert.equal(await page.evaluate(() => document.body.classList.contains('is-live')), true);
      await until(page, () => /^00:00:0\d$/.test(document.querySelector('#tc-live').textContent));
      assert.equal(await tile(page, 'Starting Soon').locator('.badge').textContent(), 'LIVE', 'live only while streaming');

      await page.click('#btn-live');
      await page.waitForTimeout(300);
      assert.equal(page.dialogs.at(-1), 'End the live stream?');
      assert.equal((await obsCall(page, 'GetStreamStatus')).outputActive, true, 'declined: still live');
      page.answers.push(true);
      await page.click('#btn-live');
      await until(page, () => document.querySelector('#btn-live').textContent === 'Go Live');
      assert.doesNotMatch(await page.getAttribute('#btn-live', 'class'), /n-btn--live/);
      assert.equal(await page.evaluate(() => document.body.classList.contains('is-live')), false);
      assert.equal(await page.textContent('#tc-live'), '');
      assert.equal(await tile(page, 'Starting Soon').locator('.badge').textContent(), 'Program');
    });
  });

  test('record, pause, resume and stop with the saved path', async () => {
    await withDemo({}, async (page) => {
      await page.click('#btn-rec');
      await until(page, () => document.querySelector('#btn-rec').textContent === 'Stop' && !document.querySelector('#btn-rec-pause').hidden);
      assert.match(await page.getAttribute('#btn-rec', 'class'), /n-btn--on/);
      assert.equal(await page.textContent('#btn-rec-pause'), 'Pause');
      await until(page, () => /^00:00:0\d$/.test(document.querySelector('#tc-rec').textContent));
      // Recording is marked on the programme tile, and is not "live".
      assert.deepEqual(await tile(page, 'Starting Soon').locator('.badge, .rec-mark').allTextContents(), ['REC', 'Program']);
      await saveScreenshot(page, 'switcher-recording-1280');

      await page.click('#btn-rec-pause');
      await until(page, () => document.querySelector('#btn-rec-pause').textContent === 'Resume');
      assert.match(await page.textContent('#tc-rec'), /^00:00:0\d ⏸$/);
      await page.click('#btn-rec-pause');
      await until(page, () => document.querySelector('#btn-rec-pause').textContent === 'Pause');
      assert.doesNotMatch(await page.textContent('#tc-rec'), /⏸/);

      await page.click('#btn-rec');
      await waitForToast(page, 'Saved to C:/Videos/nuvra-demo.mkv');
      await until(page, () => document.querySelector('#btn-rec').textContent === 'Record' && document.querySelector('#btn-rec-pause').hidden);
      assert.equal(await page.textContent('#tc-rec'), '');
      assert.equal(await tile(page, 'Starting Soon').locator('.rec-mark').count(), 0);
    });
  });

  test('a stop without a file path shows no toast; 100 hours and more keep every digit', async () => {
    await withDemo({}, async (page) => {
      await replaceStudio(
        page,
        'outputs',
        `async () => ({ ...(await original()), recording: true, recordPaused: true, recordTimecode: '123:04:05.678', streaming: true, streamTimecode: '100:00:01.002' })`,
      );
      await until(page, () => document.querySelector('#tc-rec').textContent === '123:04:05 ⏸');
      assert.equal(await page.textContent('#tc-live'), '100:00:01');
      await replaceStudio(page, 'stopRecord', `async () => undefined`);
      await page.click('#btn-rec');
      await page.waitForTimeout(300);
      assert.deepEqual(await toastTexts(page), []);
    });
  });

  test('replay buffer with its save (two toasts) and the virtual camera', async () => {
    await withDemo({}, async (page) => {
      await page.click('#btn-replay');
      await until(page, () => !document.querySelector('#btn-replay-save').hidden);
      assert.match(await page.getAttribute('#btn-replay', 'class'), /n-btn--on/);
      await page.click('#btn-replay-save');
      await waitForToast(page, 'Replay saved');
      await until(page, () => [...document.querySelectorAll('.toast')].some((el) => /^Replay saved: C:\/Videos\/Replay \d\d:\d\d:\d\d\.mkv$/.test(el.textContent)));
      await page.click('#btn-replay');
      await until(page, () => document.querySelector('#btn-replay-save').hidden);
      assert.doesNotMatch(await page.getAttribute('#btn-replay', 'class'), /n-btn--on/);

      await page.click('#btn-vcam');
      await until(page, () => document.querySelector('#btn-vcam').classList.contains('n-btn--on'));
      assert.equal((await obsCall(page, 'GetVirtualCamStatus')).outputActive, true);
      await page.click('#btn-vcam');
      await until(page, () => !document.querySelector('#btn-vcam').classList.contains('n-btn--on'));
    });
  });

  test('an OBS without replay buffer and virtual camera hides their buttons and their empty groups', async () => {
    await withDemo({}, async (page) => {
      await replaceStudio(page, 'outputs', `async () => ({ ...(await original()), replayBuffer: null, virtualCam: null })`);
      await until(page, () => document.querySelector('#btn-replay').hidden && document.querySelector('#btn-vcam').hidden);
      const groups = await page.$$eval('.outputs .out-group', (els) => els.map((el) => el.offsetParent !== null));
      assert.deepEqual(groups, [true, true, false, false, true]);
      await saveScreenshot(page, 'switcher-outputs-no-replay-1280');
    });
  });

  test("a refused start shows OBS's message; the bar follows the look", async () => {
    await withDemo({}, async (page) => {
      await obsCall(page, 'StartRecord');
      await until(page, () => document.querySelector('#btn-rec').textContent === 'Stop');
      await replaceStudio(page, 'stopRecord', `() => Promise.reject(new Error('Not recording'))`);
      await page.click('#btn-rec');
      await waitForToast(page, 'Not recording');
      await page.click('#theme-slot [data-theme="playful"]');
      assert.deepEqual(await page.$$eval('#btn-live, #btn-rec, #btn-rec-pause, #btn-replay, #btn-vcam', (els) => els.map((el) => el.textContent)), [
        'Go live 🚀',
        'Stop ⏹',
        'Pause ⏸',
        'Replay 🔁',
        'Virtual cam 📷',
      ]);
    });
  });
});

describe('outputs that OBS does not carry out', () => {
  const buttonText = (page, selector) => page.evaluate((sel) => document.querySelector(sel).textContent, selector);
  /** Runs `body` in the page while the paused clock moves on: the pretend OBS answers on its timers. */
  async function withTime(page, body, arg) {
    const running = page.evaluate(body, arg);
    await page.clock.runFor(200);
    return running;
  }

  test('a stream OBS never starts: "Starting…" until 15 s have passed, then a plain message with the way to Destinations', async () => {
    await withDemo({ clock: true }, async (page) => {
      await withTime(page, () => window.nuvraApp.ctx.studio.setStreamDestination('rtmp://127.0.0.1:1/live', 'key'));
      // OBS answers the start and then stays quiet, as it does without a usable server.
      await replaceStudio(page, 'startStream', `async () => ({})`);
      await page.click('#btn-live');
      // The destination is read, then the check before going live asks.
      await page.clock.runFor(200);
      await page.click('#btn-golive-go');
      await page.clock.runFor(200);
      assert.equal(await buttonText(page, '#btn-live'), 'Starting…');
      assert.equal(await page.isDisabled('#btn-live'), true);
      await saveScreenshot(page, 'switcher-stream-starting-1280');
      await page.clock.runFor(14000);
      assert.equal(await buttonText(page, '#btn-live'), 'Starting…');
      await page.clock.runFor(1500);
      assert.deepEqual(await toastTexts(page), [
        'OBS did not start the stream. The server or stream key may be wrong, or a window in OBS is waiting for an answer (such as its first-run wizard). Open Destinations',
      ]);
      assert.equal(await buttonText(page, '#btn-live'), 'Go Live');
      await saveScreenshot(page, 'switcher-stream-failed-1280');
      await page.click('.toast .toast-action');
      assert.equal(await page.evaluate(() => document.querySelector('#tabs [aria-selected="true"]').dataset.tab), 'destinations');
    });
  });

  test('a recording OBS never starts, and a pause OBS does not report, are said in plain words', async () => {
    await withDemo({ clock: true }, async (page) => {
      await withTime(page, () => window.nuvraApp.ctx.client.call('StartRecord'));
      assert.equal(await buttonText(page, '#btn-rec'), 'Stop');
      await replaceStudio(page, 'pauseRecord', `async () => ({})`);
      await page.click('#btn-rec-pause');
      await page.clock.runFor(3500);
      assert.deepEqual(await toastTexts(page), ['OBS did not pause the recording.']);
      assert.equal(await buttonText(page, '#btn-rec-pause'), 'Pause');

      await withTime(page, () => window.nuvraApp.ctx.client.call('StopRecord'));
      await page.clock.runFor(7000);
      assert.equal(await buttonText(page, '#btn-rec'), 'Record');
      // The start is answered, and then nothing comes.
      await replaceStudio(page, 'startRecord', `async () => ({})`);
      await page.click('#btn-rec');
      await page.clock.runFor(500);
      assert.equal(await buttonText(page, '#btn-rec'), 'Starting…');
      await page.clock.runFor(15000);
      assert.deepEqual(await toastTexts(page), [
        'OBS did not start recording. The recording folder may be wrong, or a window in OBS is waiting for an answer (such as its first-run wizard).',
      ]);
      assert.equal(await buttonText(page, '#btn-rec'), 'Record');
    });
  });
});

describe('timers and requests', () => {
  test('the stats line follows the health readings, every 2000 ms; a failed reading leaves it as it was', async () => {
    await withDemo({ clock: true }, async (page) => {
      await until(page, () => /^CPU \d+% · 30 fps · no frames lost in the last 30 s$/.test(document.querySelector('#stats').textContent));
      await replaceStudio(page, 'stats', `() => { window.statsAsked = (window.statsAsked ?? 0) + 1; return Promise.resolve({ cpuUsage: 41.6, activeFps: 29.97 }); }`);
      await page.clock.runFor(6000);
      assert.equal(await page.evaluate(() => window.statsAsked), 3);
      assert.equal(await page.textContent('#stats'), 'CPU 42% · 30 fps · no frames lost in the last 30 s');
      await replaceStudio(page, 'stats', `() => Promise.reject(new Error('Not connected to OBS'))`);
      await page.clock.runFor(2000);
      assert.equal(await page.textContent('#stats'), 'CPU 42% · 30 fps · no frames lost in the last 30 s');
      assert.deepEqual(await toastTexts(page), []);
    });
  });

  test('monitors every 700 ms and one tile every 400 ms, at their sizes and qualities', async () => {
    await withDemo({ clock: true }, async (page) => {
      await countScreenshots(page);
      await page.clock.runFor(2800);
      const shots = await page.evaluate(() => window.shots);
      const monitors = shots.filter((s) => s.width === 640 && s.quality === 70);
      const tiles = shots.filter((s) => s.width === 240 && s.quality === 50);
      assert.equal(monitors.length + tiles.length, shots.length);
      // Four rounds of program then preview (the last preview may still be
      // waiting for the program's answer), and seven tiles in turn.
      assert.equal(monitors.filter((s) => s.name === 'Starting Soon').length, 4);
      assert.ok(monitors.filter((s) => s.name === 'Camera').length >= 3);
      assert.equal(tiles.length, 7);
      const start = SAMPLE_SCENES.indexOf(tiles[0].name);
      assert.deepEqual(tiles.map((s) => s.name), [0, 1, 2, 3, 4, 5, 6].map((i) => SAMPLE_SCENES[(start + i) % 6]));
    });
  });

  test('a slow OBS: at most one screenshot in flight per timer', async () => {
    await withDemo({}, async (page) => {
      await replaceStudio(page, 'thumbnail', `(name, width) => { (window.hung ??= []).push(width); return new Promise(() => {}); }`);
      await page.waitForTimeout(2500);
      const hung = await page.evaluate(() => window.hung);
      assert.deepEqual([...hung].sort(), [240, 640]);
    });
  });

  test('no screenshots, outputs or stats polling while the page is hidden', async () => {
    await withDemo({}, async (page) => {
      await page.evaluate(() => {
        Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
        document.dispatchEvent(new Event('visibilitychange'));
      });
      await page.waitForTimeout(300);
      await countScreenshots(page);
      await replaceStudio(page, 'outputs', `() => { window.outputsAsked = (window.outputsAsked ?? 0) + 1; return original(); }`);
      await replaceStudio(page, 'stats', `() => { window.statsAsked = (window.statsAsked ?? 0) + 1; return original(); }`);
      await page.waitForTimeout(3500);
      assert.deepEqual(await page.evaluate(() => [window.shots, window.outputsAsked, window.statsAsked]), [[], undefined, undefined]);
      await page.evaluate(() => {
        delete document.hidden;
        document.dispatchEvent(new Event('visibilitychange'));
      });
      await until(page, () => window.shots.length >= 2 && window.outputsAsked >= 1);
    });
  });

  test('a failing reload after an OBS event stays quiet', async () => {
    await withDemo({}, async (page) => {
      await replaceStudio(page, 'scenes', `() => Promise.reject(new Error('Not connected to OBS'))`);
      await replaceStudio(page, 'transitions', `() => Promise.reject(new Error('Not connected to OBS'))`);
      await obsCall(page, 'CreateScene', { sceneName: 'Later' });
      await obsCall(page, 'SetCurrentSceneTransitionDuration', { transitionDuration: 700 });
      await page.waitForTimeout(300);
      assert.deepEqual(await toastTexts(page), []);
    });
  });

  test('destroy(): timers, listeners and pending reloads stop, and late answers are dropped', async () => {
    await withDemo({}, async (page) => {
      await page.evaluate(() => {
        const studio = window.nuvraApp.ctx.studio;
        window.late = [];
        studio.thumbnail = () => new Promise((done) => window.late.push(done));
      });
      await until(page, () => window.late.length >= 1);
      const before = await page.evaluate(() => ({ program: document.querySelector('#img-program').src }));
      await page.evaluate(async () => {
        const { ctx, views } = window.nuvraApp;
        window.outputsAsked = 0;
        const outputs = ctx.studio.outputs.bind(ctx.studio);
        ctx.studio.outputs = () => {
          window.outputsAsked += 1;
          return outputs();
        };
        // The answer and its event are in, so the bar shows the stream before the view goes.
        await ctx.client.call('StartStream');
        // The health readings are a view of their own, which reads the outputs while a stream runs.
        views.find((view) => view.health).destroy();
        views[0].destroy();
        window.liveAtDestroy = document.querySelector('#btn-live').textContent;
        window.asked = window.late.length;
        for (const done of window.late) done('data:image/gif;base64,R0lGODlhAQABAAAAACw=');
      });
      await page.waitForTimeout(1500);
      await page.keyboard.press('4');
      await obsCall(page, 'SetCurrentProgramScene', { sceneName: 'Ending' });
      await page.waitForTimeout(200);
      const after = await page.evaluate(() => ({
        program: document.querySelector('#img-program').src,
        live: document.querySelector('#btn-live').textContent,
        liveAtDestroy: window.liveAtDestroy,
        outputsAsked: window.outputsAsked,
        newShots: window.late.length - window.asked,
        tile: document.querySelector('#scenes .is-program').dataset.scene,
      }));
      // The connection's state goes on following OBS; the destroyed view draws none of it.
      assert.equal(await page.evaluate(() => window.nuvraApp.ctx.state.program), 'Ending');
      assert.deepEqual(after, { program: before.program, live: 'End Stream', liveAtDestroy: 'End Stream', outputsAsked: 0, newShots: 0, tile: 'Starting Soon' });
      assert.equal((await obsCall(page, 'GetSceneList')).currentPreviewSceneName, 'Camera', 'the keys are no longer heard');
    });
  });
});

describe('one studio state', () => {
  // Reads the timers make on their own; everything else an action costs is counted.
  const PERIODIC = ['GetSourceScreenshot', 'GetStats', 'GetStreamStatus', 'GetRecordStatus', 'GetReplayBufferStatus', 'GetVirtualCamStatus'];

  /** Counts the requests the current connection sends, leaving out the timers' own. */
  function countRequests(page) {
    return page.evaluate((periodic) => {
      const client = window.nuvraApp.ctx.client;
      const call = client.call.bind(client);
      window.asked = [];
      client.call = (type, data) => {
        if (!periodic.includes(type)) window.asked.push(type);
        return call(type, data);
      };
    }, PERIODIC);
  }

  test('a second demo start on the same scenes: a tile click reaches the new connection', async () => {
    await withDemo({}, async (page) => {
      await page.click('#btn-settings');
      await page.click('#btn-reconnect');
      await page.click('#btn-demo');
      await until(page, () => document.querySelectorAll('#scenes .scene-tile').length === 6 && !document.querySelector('#dlg-connect').open);
      await tile(page, 'Interview').click();
      await previewIs(page, 'Interview');
      await until(page, () => document.querySelector('#scenes .is-preview')?.dataset.scene === 'Interview');
      assert.deepEqual(await toastTexts(page), []);
    });
  });

  test('a click costs its write, a look change nothing', async () => {
    await withDemo({}, async (page) => {
      await countRequests(page);
      await tile(page, 'Interview').click();
      await previewIs(page, 'Interview');
      await page.selectOption('#sel-transition', 'Cut');
      await until(page, () => window.nuvraApp.ctx.state.transitions.current === 'Cut');
      await page.click('#btn-auto');
      await programIs(page, 'Interview');
      await page.waitForTimeout(300);
      assert.deepEqual(await page.evaluate(() => window.asked), ['SetCurrentPreviewScene', 'SetCurrentSceneTransition', 'TriggerStudioModeTransition']);

      await countRequests(page);
      await page.click('#theme-slot [data-theme="playful"]');
      await page.waitForTimeout(300);
      assert.deepEqual(await page.evaluate(() => window.asked), []);
    });
  });
});

describe('accessibility, layout and looks', () => {
  for (const theme of ['standard', 'playful']) {
    test(`${theme}: axe-core, no overflow or covered control at 1280, 900 and 560 px, screenshots`, async () => {
      for (const width of [1280, 900, 560]) {
        await withDemo({ theme, viewport: { width, height: 900 } }, async (page) => {
          await until(page, () => [...document.querySelectorAll('#scenes .thumb')].every((el) => el.style.backgroundImage !== ''));
          await until(page, () => document.querySelector('#img-program').src.startsWith('data:'));
          await expectSoundLayout(page, `${theme} ${width}`);
          if (width === 1280) await expectNoSeriousA11y(page, `${theme}, switcher mounted`);
          await saveScreenshot(page, `switcher-${width}-${theme}`);
          // Studio mode off and on air: the other states of the monitors and the bar.
          await page.uncheck('#chk-studio');
          await until(page, () => window.nuvraApp.ctx.state.studioMode === false);
          await obsCall(page, 'StartRecord');
          await obsCall(page, 'StartReplayBuffer');
          await until(page, () => !document.querySelector('#btn-rec-pause').hidden && !document.querySelector('#btn-replay-save').hidden);
          await expectSoundLayout(page, `${theme} ${width}, recording, studio mode off`);
          if (width === 1280) await expectNoSeriousA11y(page, `${theme}, recording, studio mode off`);
          await saveScreenshot(page, `switcher-${width}-${theme}-recording`);
          // A stream OBS has not yet reported started.
          await page.evaluate(() => window.nuvraApp.ctx.studio.setStreamDestination('rtmp://127.0.0.1:1/live', 'key'));
          await replaceStudio(page, 'startStream', `async () => ({})`);
          await page.click('#btn-live');
          await page.click('#btn-golive-go');
          await until(page, () => document.querySelector('#btn-live').textContent === 'Starting…');
          await expectSoundLayout(page, `${theme} ${width}, starting the stream`);
          await expectNoSeriousA11y(page, `${theme} ${width}, starting the stream`);
          await saveScreenshot(page, `switcher-${width}-${theme}-starting`);
        });
      }
    });
  }
});
