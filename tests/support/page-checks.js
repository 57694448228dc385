// Checks that every page test runs the same way: accessibility with axe-core,
// layout (nothing wider than the window, no control hidden under another),
// and screenshots saved outside the repository for a person to look at.
//
//   await expectNoSeriousA11y(page, 'panel, dialogs closed');
//   await expectSoundLayout(page);
//   await saveScreenshot(page, 'panel-1280-playful');

import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const AXE_PATH = resolve(fileURLToPath(new URL('../../node_modules/axe-core/axe.min.js', import.meta.url)));

/** Where screenshots go: $NUVRA_ARTIFACTS, or nuvra-artifacts in the system's temporary folder. */
export const ARTIFACTS_DIR = process.env.NUVRA_ARTIFACTS || join(tmpdir(), 'nuvra-artifacts');

/**
 * Runs axe-core in the page and fails on any serious or critical violation,
 * naming each rule and the first elements it found.
 * @param {import('playwright-core').Page} page
 * @param {string} [label] what state the page is in, for the failure message
 * @param {object} [options] passed to axe.run (for example `{ include: ['#tab-audio'] }` as context)
 */
export async function expectNoSeriousA11y(page, label = '', { context } = {}) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.addScriptTag({ path: AXE_PATH });
  const violations = await page.evaluate(async (ctx) => {
    const result = await window.axe.run(ctx ?? document, { resultTypes: ['violations'] });
    return result.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.impact} ${v.id}: ${v.help} -> ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(' | ')}`);
  }, context ?? null);
  assert.deepEqual(violations, [], `axe violations ${label}`);
}

/**
 * Fails when the page scrolls sideways or when a visible control (button,
 * link, field, select, tab) is covered by another element at its centre.
 * @param {import('playwright-core').Page} page
 * @param {string} [label]
 */
export async function expectSoundLayout(page, label = '') {
  const problems = await page.evaluate(() => {
    const found = [];
    const doc = document.documentElement;
    if (doc.scrollWidth > doc.clientWidth + 1) found.push(`page is ${doc.scrollWidth}px wide in a ${doc.clientWidth}px window`);
    const name = (el) => el.id ? `#${el.id}` : `${el.tagName.toLowerCase()}${el.className ? '.' + String(el.className).split(' ').join('.') : ''} "${(el.textContent || '').trim().slice(0, 20)}"`;
    const controls = document.querySelectorAll('button, a[href], input, select, textarea, [role="tab"]');
    for (const el of controls) {
      const box = el.getBoundingClientRect();
      const style = getComputedStyle(el);
      if (box.width === 0 || box.height === 0 || style.visibility === 'hidden') continue;
      if (el.closest('dialog:not([open])')) continue;
      const x = box.left + box.width / 2;
      const y = box.top + box.height / 2;
      if (x < 0 || y < 0 || x > window.innerWidth || y > window.innerHeight) continue;
      const top = document.elementFromPoint(x, y);
      // The banners lie over the window's foot by design; the page's foot grows by their height, so what they cover scrolls into sight.
      if (top?.closest('#banners')) continue;
      if (top && top !== el && !el.contains(top) && !top.contains(el) && !(el.labels && [...el.labels].some((l) => l.contains(top)))) {
        found.push(`${name(el)} is covered by ${name(top)}`);
      }
      if (box.right > doc.clientWidth + 1) found.push(`${name(el)} ends at ${Math.round(box.right)}px, past the window`);
    }
    return found;
  });
  assert.deepEqual(problems, [], `layout ${label}`);
}

/**
 * Saves a full-page screenshot as ARTIFACTS_DIR/NAME.png and returns its path.
 * @param {import('playwright-core').Page} page
 * @param {string} name
 */
export async function saveScreenshot(page, name) {
  mkdirSync(ARTIFACTS_DIR, { recursive: true });
  const path = join(ARTIFACTS_DIR, `${name}.png`);
  await page.screenshot({ path, fullPage: true });
  return path;
}
