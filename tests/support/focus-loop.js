// A keyboard user on the panel's controls that start work: focus one,
// press its key, wait until its work has settled, and see where the focus
// is and whether anything went on air. Shared by the demo test and the one
// against real OBS, which differ only in who makes the studio busy.
//
//   await countTakes(page);
//   const misses = await keyboardTries(page, { tries: 200, waitMs: 5000 });
//   assert.deepEqual(misses, []);
//   assert.equal(await takesSent(page), 0);

/**
 * The controls, each with the tab it lives on, where to find the first of
 * its kind, and the key that works it. Go Live opens its dialog, which
 * Escape closes again.
 */
export const WORKING_CONTROLS = [
  { name: 'Mute', tab: 'audio', find: '#mixer .strip button[aria-pressed]', key: ' ' },
  { name: 'transition menu', tab: null, find: '#sel-transition', key: 'ArrowDown' },
  { name: 'eye of a source', tab: 'sources', find: '#source-list .row button[aria-pressed]', key: ' ' },
  { name: 'Record', tab: null, find: '#btn-rec', key: ' ' },
  { name: "Go Live's dialog", tab: null, find: '#btn-live', key: ' ', dialog: '#dlg-golive' },
];

/**
 * Counts, in the page, every take the panel asks of OBS from now on
 * (anything that puts a scene on air, or a preview scene to the programme).
 */
export function countTakes(page) {
  return page.evaluate(() => {
    window.takes = [];
    const studio = window.nuvraApp.ctx.studio;
    for (const name of ['setProgram', 'transition', 'cut', 'finishTBar']) {
      const original = studio[name].bind(studio);
      studio[name] = (...args) => {
        window.takes.push(name);
        return original(...args);
      };
    }
  });
}

/** The takes counted so far. */
export function takesSent(page) {
  return page.evaluate(() => window.takes.length);
}

/** Where the focus is, in words a failure can show. */
function focusNow(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return 'the page';
    return el.id ? `#${el.id}` : `${el.tagName.toLowerCase()}[data-key="${el.dataset.key ?? ''}"]`;
  });
}

/**
 * Works each control `tries / controls` times in a row, and returns every
 * try after which the focus was not on the control.
 * @param {import('playwright-core').Page} page
 * @param {{tries: number, waitMs: number, controls?: typeof WORKING_CONTROLS}} options
 * @returns {Promise<string[]>}
 */
export async function keyboardTries(page, { tries, waitMs, controls = WORKING_CONTROLS }) {
  const misses = [];
  const each = Math.ceil(tries / controls.length);
  for (const control of controls) {
    if (control.tab) await page.click(`#tabs [data-tab="${control.tab}"]`);
    await page.waitForSelector(control.find, { timeout: waitMs });
    // The same control every time, also when its row is drawn again: by its id, or by its row's name.
    const selector = await page.$eval(control.find, (el) => {
      if (el.id) return `#${el.id}`;
      const row = el.closest('[data-input], [data-source]');
      const attribute = 'input' in row.dataset ? 'data-input' : 'data-source';
      return `#${row.parentElement.id} [${attribute}="${CSS.escape(row.getAttribute(attribute))}"] button[aria-pressed]`;
    });
    await page.focus(selector);
    for (let i = 0; i < each; i += 1) {
      // The menu goes down and back up, so it never runs out of transitions.
      const press = control.key === 'ArrowDown' && i % 2 === 1 ? 'ArrowUp' : control.key;
      await page.keyboard.press(press);
      if (control.dialog) {
        await page.waitForSelector(`${control.dialog}[open]`, { timeout: waitMs });
        await page.keyboard.press('Escape');
        await page.waitForSelector(control.dialog, { state: 'detached', timeout: waitMs });
      }
      await settled(page, control, selector, waitMs);
      const kept = await page.evaluate((s) => document.activeElement === document.querySelector(s), selector);
      if (!kept) {
        misses.push(`${control.name}, try ${i + 1}: the focus is on ${await focusNow(page)}`);
        // The user's next Space, wherever the focus went; the next try starts from the control again.
        await page.keyboard.press(' ');
        await page.focus(selector);
      }
    }
  }
  return misses;
}

/** The control's work is over: it is no longer busy, and what it changed OBS has reported. */
function settled(page, control, selector, waitMs) {
  return page.waitForFunction(
    ([s, menu]) => {
      const el = document.querySelector(s);
      if (!el || el.getAttribute('aria-disabled') === 'true') return false;
      if (menu) return window.nuvraApp.ctx.state.transitions.current === el.value;
      return !/…/.test(el.textContent);
    },
    [selector, control.find === '#sel-transition'],
    { timeout: waitMs },
  );
}
