// @ts-check
/**
 * Starts the control panel: applies the look and its words, shows the
 * connection status and the companion's notices, connects to OBS, mounts the
 * views with one shared context and switches the tabs. Everything that talks
 * to OBS lives in the views; this module only wires them.
 *
 * `window.nuvraApp` ({views, ctx, conn}) is there for debugging from the
 * browser console.
 */

import { StoredKey, readStored, writeStored } from '../../packages/theme-kit/storage.js';
import { getTheme, initTheme, onThemeChange, t, themeToggle } from '../../packages/theme-kit/theme.js';
import {
  PAGE_HEARTBEAT,
  companionInfo,
  companionObsDetails,
  connectObs,
  forgetConnection,
  readHashParams,
  resolveConnection,
  saveConnection,
} from './connection.js';
import { keepBannerRoom } from './banner-room.js';
import { $, $$, failureText, firstLoadFailureText, h, toast } from './dom.js';
import { renderQr } from './qr.js';
import { staleLook } from './stale.js';
import { mountStreamNotices } from './stream-notices.js';
import { watchObsClosed } from './obs-closed.js';
import { thisComputerOffer } from './this-computer.js';
import { mountSwitcher } from './views/switcher.js';
import { mountSceneManager } from './views/scene-manager.js';
import { mountSources } from './views/sources.js';
import { mountAudio } from './views/audio.js';
import { mountTitles } from './views/titles.js';
import { mountScreens } from './views/screens.js';
import { mountDestinations } from './views/destinations.js';
import { mountShare } from './views/share.js';
import { mountHealth } from './views/health.js';

/**
 * The views in mount order. The switcher comes first and drives the page's
 * fixed elements; every other view gets its tab panel. A further view is one
 * import above plus one entry here: `{ mount: mountAudio, tab: 'audio' }`.
 */
/** @type {{mount: (ctx: import('./types.js').ViewContext, root?: HTMLElement) => import('./types.js').View, tab?: string}[]} */
const VIEWS = [
  { mount: mountSwitcher },
  { mount: mountSceneManager },
  { mount: mountHealth },
  { mount: mountSources, tab: 'sources' },
  { mount: mountAudio, tab: 'audio' },
  { mount: mountTitles, tab: 'titles' },
  { mount: mountScreens, tab: 'screens' },
  { mount: mountDestinations, tab: 'destinations' },
  { mount: mountShare, tab: 'share' },
];

const OBS_DOWNLOAD_URL = 'https://obsproject.com/download';
const RELOAD_AFTER_LAUNCH_MS = 4000;
const THEME_COLOURS = { playful: '#fff7ec', standard: '#0f1115' };

const app = { views: [], ctx: null, conn: null };
/** @type {any} */ (window).nuvraApp = app;

// One start at a time: a second one would tear down the views and the
// client the first is still building.
let starting = false;
// Only the newest settings opening may fill the phone area.
let settingsOpening = 0;
// Set once a studio has been shown: from then on a dead link makes the page look stale.
let shownStudio = false;
/** @type {ReturnType<typeof staleLook> | null} */
let stale = null;
/** @type {ReturnType<typeof mountStreamNotices> | null} the stream's notices, kept across connections */
let notices = null;
/** @type {(() => void)[]} what follows the current connection for the notices */
let noticeWatchers = [];

// ---------- Words and look ----------

function applyWords() {
  for (const el of $$('[data-t]')) el.textContent = t(el.dataset.t);
  $('meta[name="theme-color"]')?.setAttribute('content', THEME_COLOURS[getTheme()] ?? THEME_COLOURS.standard);
}

function onLookChange() {
  applyWords();
  for (const view of app.views) view.onTheme?.();
}

// ---------- Status ----------

const STATUS_TEXT = { connecting: 'Connecting…', reconnecting: 'Reconnecting…' };

/** Shows a connection status in the header pill and on the body's `data-status`. */
function showStatus(status) {
  const dot = $('#conn-dot');
  const text = $('#conn-text');
  dot.className = status === 'connected' ? 'n-dot n-dot--ok' : 'n-dot';
  if (STATUS_TEXT[status]) {
    // Without a word key, a look change leaves these texts alone.
    delete text.dataset.t;
    text.textContent = STATUS_TEXT[status];
  } else {
    // `connected` and `disconnected` are words, so a look change re-words them.
    text.dataset.t = status;
    text.textContent = t(status);
  }
  document.body.dataset.status = status;
  // With no link at all, nothing is on air as far as this page can tell.
  if (status === 'disconnected') document.body.classList.remove('is-live');
  stale?.set(shownStudio && status !== 'connected');
}

// ---------- Tabs ----------

/** Shows the tab `name` and tells every mounted view. */
function selectTab(name) {
  for (const button of $$('#tabs [data-tab]')) {
    const chosen = button.dataset.tab === name;
    button.setAttribute('aria-selected', String(chosen));
    button.tabIndex = chosen ? 0 : -1;
  }
  for (const panel of $$('.tabpanel')) panel.hidden = panel.id !== `tab-${name}`;
  for (const view of app.views) view.onTabShown?.(name);
}

function selectedTab() {
  return $('#tabs [aria-selected="true"]')?.dataset.tab ?? 'sources';
}

function wireTabs() {
  const tabs = $('#tabs');
  tabs.addEventListener('click', (event) => {
    const button = event.target.closest('[data-tab]');
    if (button && tabs.contains(button)) selectTab(button.dataset.tab);
  });
  // Arrow keys move between tabs, as in any tab list.
  tabs.addEventListener('keydown', (event) => {
    const step = { ArrowRight: 1, ArrowLeft: -1 }[event.key];
    if (!step) return;
    const buttons = $$('[data-tab]', tabs);
    const at = buttons.indexOf(document.activeElement);
    if (at < 0) return;
    const next = buttons[(at + step + buttons.length) % buttons.length];
    event.preventDefault();
    next.focus();
    selectTab(next.dataset.tab);
  });
}

// ---------- Starting with a connection ----------

/** Lets the stream's notices follow a connection: a reconnect to the stream server, OBS closing while live. */
function watchStream({ client, state }) {
  if (!notices) return;
  const shown = notices;
  noticeWatchers = [shown.follow(state), watchObsClosed({ client, state, onClosed: (text) => shown.obsClosed(text) })];
}

/** Ends a connection and its studio state for good. */
function dropConnection({ client, state }) {
  for (const stop of noticeWatchers.splice(0)) stop();
  client.stopReconnecting();
  client.disconnect();
  state.destroy();
}

function destroyViews() {
  for (const view of app.views) view.destroy?.();
  app.views = [];
}

function setStartControlsBusy(busy) {
  for (const button of [$('#form-connect [type="submit"]'), $('#btn-demo'), $('#btn-this-obs')]) {
    if (button) button.disabled = busy;
  }
}

function describeConnection(record) {
  return record.demo ? 'Demo' : `${record.host}:${record.port}`;
}

// A record with a path reaches OBS through the desktop app's relay, whose
// address is the app's own, not OBS's.
function connectedText(record) {
  return record.path ? 'Connected to OBS through Nuvra Live' : `Connected to OBS at ${describeConnection(record)}`;
}

/**
 * Connects with `record`, mounts and refreshes the views.
 * @returns {Promise<boolean>} whether the start succeeded
 */
async function start(record) {
  if (starting) return false;
  starting = true;
  setStartControlsBusy(true);
  let connected = null;
  // OBS let the page in and the first load runs: a failure now is OBS refusing a request.
  let loading = false;
  try {
    destroyViews();
    if (app.ctx) dropConnection(app.ctx);
    app.ctx = null;
    connected = await connectObs(record, { onStatus: showStatus, heartbeat: PAGE_HEARTBEAT });
    // Views draw from the state as they mount, so it is loaded first.
    loading = true;
    await connected.state.load();
    loading = false;
    app.conn = record;
    app.ctx = { ...connected, conn: record, selectTab };
    watchStream(connected);
    $('#demo-banner').hidden = !connected.demo;
    $('#set-conn').textContent = describeConnection(record);
    for (const { mount, tab } of VIEWS) {
      app.views.push(tab ? mount(app.ctx, $(`#tab-${tab}`)) : mount(app.ctx));
    }
    await Promise.all(app.views.map((view) => view.refresh?.()));
    shownStudio = true;
    document.body.classList.add('has-studio');
    selectTab(selectedTab());
    if (!connected.demo) toast(connectedText(record));
    return true;
  } catch (error) {
    // A client that logged in but whose views could not load must not keep
    // reconnecting behind a page that says it is not connected.
    if (connected) dropConnection(connected);
    destroyViews();
    app.ctx = null;
    showStatus('disconnected');
    openConnectDialog(loading ? firstLoadFailureText(error) : failureText(error));
    return false;
  } finally {
    starting = false;
    setStartControlsBusy(false);
  }
}

// ---------- Connect dialog ----------

function openConnectDialog(message = '') {
  $('#connect-error').textContent = message;
  const dialog = $('#dlg-connect');
  if (!dialog.open) dialog.showModal();
}

function wireConnectDialog() {
  const form = $('#form-connect');
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    const fields = form.elements;
    const record = { host: fields.host.value.trim(), port: fields.port.value.trim(), password: fields.password.value };
    $('#connect-error').textContent = '';
    if (!(await start(record))) return;
    if (fields.remember.checked) saveConnection(record);
    else forgetConnection();
    $('#dlg-connect').close();
  });
  $('#btn-demo').addEventListener('click', () => {
    if (starting) return;
    $('#dlg-connect').close();
    start({ demo: true });
  });
}

/**
 * Fills the form with this computer's OBS as the desktop app knows it, so a
 * direct connection starts from OBS's own port and password instead of
 * OBS's usual 4455; fields the user has changed meanwhile stay theirs.
 */
async function fillConnectForm() {
  const record = await companionObsDetails();
  if (!record) return;
  const fields = $('#form-connect').elements;
  const untouched = (field) => field.value === field.defaultValue;
  if (![fields.host, fields.port, fields.password].every(untouched)) return;
  fields.host.value = record.host;
  fields.port.value = String(record.port);
  fields.password.value = record.password;
}

// ---------- Companion requests ----------

/**
 * Asks the companion for an action. Only a 2xx answer counts as done; the
 * failure's text is the companion's own message (for example why OBS could
 * not be started).
 */
async function companionAction(name) {
  let response;
  try {
    response = await fetch(`/api/action/${name}`, { method: 'POST', cache: 'no-store' });
  } catch {
    throw new Error('The Nuvra Live desktop app did not answer.');
  }
  if (response.ok) return;
  const text = (await response.text().catch(() => '')).trim();
  throw new Error(text || `The Nuvra Live desktop app answered ${response.status}.`);
}

// ---------- Settings dialog ----------

/** The phone link as shown on screen: the QR code carries the password, the text hides it. */
function maskedPhoneUrl(url) {
  return url.replace(/password=([^&]*)/, (whole, value) => (value === '' ? whole : 'password=•••'));
}

async function quitCompanion() {
  if (!window.confirm('Stop the Nuvra Live desktop app? OBS keeps running.')) return;
  try {
    await companionAction('quit');
  } catch (error) {
    toast(error.message, 'error');
    return;
  }
  // The relay went with it: no reconnecting to an address that is gone.
  if (app.ctx) dropConnection(app.ctx);
  showStatus('disconnected');
  $('#dlg-settings').close();
  const banner = $('#demo-banner');
  banner.textContent = 'The Nuvra Live desktop app has stopped. To use this panel again, start Nuvra Live on this computer, then reload this page.';
  banner.hidden = false;
}

function showPhoneArea(info) {
  const area = $('#phone-qr');
  area.replaceChildren();
  if (info && !$('#btn-quit')) {
    area.after(h('button', { id: 'btn-quit', class: 'n-btn', type: 'button', onclick: quitCompanion }, 'Quit the Nuvra Live desktop app'));
  }
  if (info?.phoneUrl) {
    area.append(renderQr(info.phoneUrl), h('p', { class: 'dim' }, maskedPhoneUrl(info.phoneUrl)));
  } else if (info && !info.panelUrls?.length) {
    // Opened from the desktop app, which found no private address to give the phone.
    area.append(h('p', { class: 'dim' }, 'No Wi-Fi address found on this computer (the phone link needs one)'));
  } else {
    area.append(h('p', { class: 'dim' }, 'The phone QR code appears when this panel is opened from the Nuvra Live desktop app on your computer.'));
  }
}

/** Which OBS the panel controls, as that OBS tells it: users run anything from OBS 29 to 32. */
async function obsVersionText() {
  const studio = app.ctx?.studio;
  if (!studio || !app.ctx.client.connected) return 'Not connected';
  try {
    const { obsVersion, websocketVersion } = await studio.info();
    return `OBS ${obsVersion} · WebSocket ${websocketVersion}`;
  } catch {
    return 'OBS did not say which version it is.';
  }
}

async function openSettings() {
  const opening = ++settingsOpening;
  const dialog = $('#dlg-settings');
  if (!dialog.open) dialog.showModal();
  $('#phone-qr').replaceChildren();
  $('#set-obs').textContent = '';
  // Apart, so an OBS slow to answer never holds the phone's QR code back.
  obsVersionText().then((version) => {
    if (opening === settingsOpening) $('#set-obs').textContent = version;
  });
  const info = await companionInfo();
  if (opening === settingsOpening) showPhoneArea(info);
}

function wireSettingsDialog() {
  const field = $('#set-google-client');
  field.value = readStored(StoredKey.googleClientId);
  field.addEventListener('change', () => {
    field.value = field.value.trim();
    // A browser that refuses storage keeps the ID for this page only.
    writeStored(StoredKey.googleClientId, field.value);
  });
  $('#btn-settings').addEventListener('click', () => {
    openSettings().catch((error) => console.error(error));
  });
  $('#btn-reconnect').addEventListener('click', () => {
    $('#dlg-settings').close();
    openConnectDialog();
  });
  $('#btn-settings-done').addEventListener('click', () => $('#dlg-settings').close());
}

// ---------- This computer's OBS ----------

/** Offers the desktop app's own OBS in the connect dialog and beside the demo's words. */
async function offerThisComputer() {
  const offer = await thisComputerOffer();
  if (!offer) return;
  const pick = async (record) => {
    if (starting) return;
    $('#dlg-connect').close();
    // A reload then stays with this OBS instead of going back to the demo.
    if (await start(record)) history.replaceState(history.state, '', location.pathname + location.search);
  };
  $('#btn-demo').before(offer.button('btn-this-obs', pick));
  const banner = $('#demo-banner');
  // A companion notice in the banner has its own control.
  if (banner.textContent.startsWith('Demo mode')) banner.append(' ', offer.button('btn-banner-this-obs', pick));
}

// ---------- Companion notices ----------

function launchObsButton() {
  const button = h('button', { class: 'n-btn', type: 'button' }, 'Open OBS');
  button.addEventListener('click', async () => {
    button.disabled = true;
    try {
      await companionAction('launch-obs');
      setTimeout(() => location.reload(), RELOAD_AFTER_LAUNCH_MS);
    } catch (error) {
      toast(error.message, 'error');
      button.disabled = false;
    }
  });
  return button;
}

function noticeFor(info) {
  if (info.obsFound === false) {
    return {
      text: 'OBS Studio is not installed on this computer yet. Install it, then open Nuvra Live again.',
      control: h('a', { href: OBS_DOWNLOAD_URL, target: '_blank', rel: 'noopener noreferrer' }, 'Download OBS Studio'),
    };
  }
  if (info.restartObs === true) {
    return { text: 'OBS was already open, so its remote control could not be switched on. Close OBS, then open Nuvra Live again.' };
  }
  if (info.obsRunning === false) return { text: 'OBS is closed.', control: launchObsButton() };
  return null;
}

async function showCompanionNotices() {
  const info = await companionInfo();
  const notice = info && noticeFor(info);
  if (!notice) return;
  const banner = $('#demo-banner');
  banner.replaceChildren(notice.text);
  if (notice.control) banner.append(' ', notice.control);
  banner.hidden = false;
}

// ---------- Page start ----------

async function main() {
  initTheme({ fallback: 'standard' });
  keepBannerRoom($('#banners'));
  $('#theme-slot').append(themeToggle());
  $('#theme-slot-2').append(themeToggle());
  applyWords();
  onThemeChange(onLookChange);
  notices = mountStreamNotices($('#stream-notices'));
  stale = staleLook({
    regions: [
      $('.outputs'),
      $('#health-strip'),
      $('.monitors'),
      $('.scenes-panel'),
      $('#dlg-scenes'),
      ...['sources', 'audio', 'titles', 'screens', 'destinations'].map((tab) => $(`#tab-${tab}`)),
    ],
    notes: $$('.monitors .screen'),
    cleared: [$('#stats')],
    lastSeenAt: () => app.ctx?.client.lastHeardAt ?? 0,
  });
  wireTabs();
  wireConnectDialog();
  wireSettingsDialog();
  selectTab('sources');
  showCompanionNotices().catch((error) => console.error(error));
  offerThisComputer().catch((error) => console.error(error));
  fillConnectForm().catch((error) => console.error(error));

  const params = readHashParams();
  const record = await resolveConnection();
  if (!record) {
    openConnectDialog();
    return;
  }
  if (!(await start(record))) return;
  if (record.source === 'link' && !params.demo) saveConnection(record);
  // The password must not stay in the address bar or the history.
  if ('password' in params) history.replaceState(history.state, '', location.pathname + location.search);
}

main().catch((error) => console.error(error));
