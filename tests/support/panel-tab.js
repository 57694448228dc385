// The control panel itself in demo mode on one of its tabs, and the check
// every tab gets: accessibility, layout and a screenshot in both looks at
// every panel width.
//
//   const panel = await openPanelTab(browser, web.baseUrl, 'audio', { theme: 'playful', width: 560 });
//   await expectTabInEveryLook(browser, web.baseUrl, 'audio');

import { expectNoSeriousA11y, expectSoundLayout, saveScreenshot } from './page-checks.js';

export const LOOKS = ['standard', 'playful'];
export const PANEL_WIDTHS = [1280, 900, 560];

/**
 * Opens /panel/ in demo mode in a look and at a width, showing `tab`.
 * @param {import('playwright-core').Browser} browser
 * @param {string} baseUrl where the web tree is served
 * @param {string} tab a `data-tab` name
 * @param {{theme: string, width: number}} look
 */
export async function openPanelTab(browser, baseUrl, tab, { theme, width }) {
  const panel = await browser.newPage({ viewport: { width, height: 900 } });
  await panel.goto(`${baseUrl}/panel/index.html?theme=${theme}#demo=1`);
  await panel.waitForFunction(() => document.body.dataset.status === 'connected');
  await panel.click(`#tabs [data-tab="${tab}"]`);
  await panel.waitForFunction((tab) => !document.querySelector(`#tab-${tab}`).hidden && document.querySelector(`#tab-${tab}`).childElementCount > 0, tab);
  // The click may scroll the page; the layout check reads it from the top, where the sticky header covers nothing.
  await panel.evaluate(() => window.scrollTo(0, 0));
  return panel;
}

/** The tab passes axe (inside its panel) and the layout check, and is saved as a screenshot, in every look and width. */
export async function expectTabInEveryLook(browser, baseUrl, tab) {
  for (const theme of LOOKS) {
    for (const width of PANEL_WIDTHS) {
      const panel = await openPanelTab(browser, baseUrl, tab, { theme, width });
      try {
        const label = `panel ${tab} ${theme} ${width}`;
        await expectNoSeriousA11y(panel, label, { context: { include: [`#tab-${tab}`] } });
        await expectSoundLayout(panel, label);
        await saveScreenshot(panel, `panel-${tab}-${width}-${theme}`);
      } finally {
        await panel.close();
      }
    }
  }
}
