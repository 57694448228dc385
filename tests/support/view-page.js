// A test page that mounts one panel view on its own, the way the panel's
// shell does: a connection (the pretend OBS by default), an `ObsStudio` and
// its loaded studio state, the view's element, then `refresh()` where the
// view has one. The page is kept in memory, never under
// web/; serve it with `serveWeb(viewPages())` from static-web.js, or give the
// companion's address as `baseUrl` when it serves them (`webFolderWith`).
//
//   const web = await serveWeb(viewPages());
//   const page = await openView(browser, web.baseUrl, { module: 'audio', mount: 'mountAudio' });
//   await page.evaluate(() => window.ctx.state.program);
//
// In the page: `window.view` (the view object), `window.ctx` (its context),
// `window.selectedTabs` (every name passed to `ctx.selectTab`).

export const VIEW_PAGE_PATH = '/t/view.html';

const VIEW_PAGE = `<!doctype html>
<html lang="en" data-theme="standard"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>View under test</title>
<link rel="stylesheet" href="/packages/theme-kit/themes.css">
<link rel="stylesheet" href="/panel/panel.css">
</head><body class="n-app"><main class="layout"><section class="n-panel tabs-panel" aria-label="View">
<div id="view-root" class="tabpanel" role="tabpanel"></div></section></main>
<script type="module">
import { connectObs } from '/panel/js/connection.js';
import { initTheme } from '/packages/theme-kit/theme.js';
const params = new URLSearchParams(location.search);
initTheme();
const root = document.getElementById('view-root');
root.id = 'tab-' + (params.get('tab') || 'view');
const record = params.get('conn') ? JSON.parse(params.get('conn')) : { demo: true };
window.selectedTabs = [];
try {
  const { client, studio, state, demo } = await connectObs(record, {});
  await state.load();
  const ctx = { client, studio, state, demo, conn: record, selectTab: (name) => window.selectedTabs.push(name) };
  const module = await import('/panel/js/views/' + params.get('module') + '.js');
  const mount = module[params.get('mount')];
  const view = params.get('element') === 'none' ? mount(ctx) : mount(ctx, root);
  window.ctx = ctx;
  window.view = view;
  await view.refresh?.();
  window.viewReady = true;
} catch (error) {
  window.viewError = String(error?.stack || error);
}
</script></body></html>`;

/** The in-memory pages to hand to `serveWeb`. */
export function viewPages() {
  return { [VIEW_PAGE_PATH]: VIEW_PAGE };
}

/**
 * Opens a new page (own storage) with one view mounted and refreshed.
 * @param {import('playwright-core').Browser|import('playwright-core').BrowserContext} browserOrContext
 * @param {string} baseUrl where the web tree and the view page are served
 * @param {object} options
 * @param {string} options.module file name under /panel/js/views/, without ".js"
 * @param {string} options.mount the mount function's name
 * @param {string} [options.tab] the tab name, so the element is `#tab-NAME`
 * @param {object} [options.conn] a connection record; the pretend OBS when absent
 * @param {'none'} [options.element] 'none' mounts without an element (the switcher)
 * @param {string} [options.theme] 'standard' or 'playful'
 * @param {{width: number, height: number}} [options.viewport]
 * @returns {Promise<import('playwright-core').Page>}
 */
export async function openView(browserOrContext, baseUrl, { module, mount, tab, conn, element, theme, viewport } = {}) {
  const page = await browserOrContext.newPage();
  if (viewport) await page.setViewportSize(viewport);
  const query = new URLSearchParams({ module, mount });
  if (tab) query.set('tab', tab);
  if (conn) query.set('conn', JSON.stringify(conn));
  if (element) query.set('element', element);
  if (theme) query.set('theme', theme);
  await page.goto(`${baseUrl}${VIEW_PAGE_PATH}?${query}`);
  await page.waitForFunction(() => window.viewReady || window.viewError, null, { timeout: 15000 });
  const error = await page.evaluate(() => window.viewError);
  if (error) throw new Error(`the view failed to mount: ${error}`);
  return page;
}
