// @ts-check
/**
 * The check before going live, on the panel and the phone: the Go Live
 * confirmation lists what is ready and what is not, each with a pass, a
 * warning or a problem, and going live stays possible whatever it finds.
 *
 *   if (await confirmGoLive(ctx)) await studio.startStream();
 *   const checks = await goLiveChecks(ctx);   // [{id, status, text}, …]
 *
 * Everything comes from the studio state and the health readings, except
 * the stream destination (one read, unless the caller has it already), the
 * titles source's page address (one read, only when the scene has one), and
 * OBS's global audio devices and the groups on air (one read each).
 */

import { HEALTH_LIMITS } from '../../packages/obs-control/src/index.js';
import { t } from '../../packages/theme-kit/theme.js';
import { h } from './dom.js';
import { microphonesOnAir } from './microphones-on-air.js';
import { TITLES_SOURCE } from './titles-source.js';

/** How recent a microphone's sound must be to count as working. */
export const SIGNAL_WITHIN_MS = 10_000;
/** How long the stream must have been free of alerts. */
export const QUIET_FOR_MS = 30_000;

const OVERLAY_PAGE = /\/packages\/overlays\/(index\.html)?(\?|$)/;

/** The words each outcome shows as. */
export const CHECK_WORDS = Object.freeze({ pass: 'Ready', warn: 'Warning', fail: 'Problem' });

/**
 * @typedef {{id: 'destination' | 'microphone' | 'titles' | 'disk' | 'alerts', status: 'pass' | 'warn' | 'fail', text: string, name?: string}} Check
 *   `name`: the microphone a microphone's row is for
 */

/**
 * Runs every check that applies, in a fixed order.
 * @param {{studio: import('../../packages/obs-control/src/index.js').ObsStudio, state: import('../../packages/obs-control/src/index.js').StudioState,
 *   health?: import('../../packages/obs-control/src/index.js').StudioHealth}} ctx
 * @param {{destination?: {type?: string, server: string, key: string} | null, now?: number}} [options]
 *   `destination`: OBS's stream destination when the caller has just read it
 * @returns {Promise<Check[]>} never fails: a read that fails counts against its check
 */
export async function goLiveChecks({ studio, state, health }, { destination, now = Date.now() } = {}) {
  const scene = state.program;
  const items = state.items(scene) ?? [];
  const [where, titles, microphones] = await Promise.all([
    destination === undefined ? studio.streamDestination().catch(() => null) : destination,
    titlesCheck(studio, items),
    microphonesOnAir({ studio, state }, scene),
  ]);
  /** @type {Check[]} */
  const checks = [destinationCheck(where), ...microphoneChecks(state, health, microphones, now)];
  if (titles) checks.push(titles);
  if (state.outputs.record.active) checks.push(diskCheck(state.stats));
  checks.push(alertsCheck(health, now));
  return checks;
}

/** @returns {Check} */
function destinationCheck(where) {
  const id = 'destination';
  if (!where) return { id, status: 'fail', text: "OBS did not say where it streams to." };
  // A built-in service of OBS's knows its own server; a custom one needs both.
  if (where.type === 'rtmp_custom' && !where.server) return { id, status: 'fail', text: 'No stream server is set (Destinations tab).' };
  if (!where.key) return { id, status: 'fail', text: 'The stream key is missing (Destinations tab).' };
  return { id, status: 'pass', text: `Streaming to ${where.server || where.service || 'the chosen service'}.` };
}

/**
 * One row per microphone on air, keyed by its name.
 * @param {string[]} names
 * @returns {Check[]}
 */
function microphoneChecks(state, health, names, now) {
  const id = 'microphone';
  if (names.length === 0) return [{ id, status: 'pass', text: 'No microphone in this scene.' }];
  return names.map((name) => {
    const input = state.inputs.get(name);
    if (input?.muted) return { id, name, status: 'fail', text: `${name} is muted.` };
    if (!health) return { id, name, status: 'pass', text: `${name} is on.` };
    if (now - health.lastSignalAt(name) > SIGNAL_WITHIN_MS) return { id, name, status: 'warn', text: `${name} made no sound in the last 10 s.` };
    return { id, name, status: 'pass', text: `${name} is on and picks up sound.` };
  });
}

/** @returns {Promise<Check | null>} null when the scene shows no titles */
async function titlesCheck(studio, items) {
  const item = items.find((entry) => entry.source === TITLES_SOURCE);
  if (!item) return null;
  const id = 'titles';
  if (!item.visible) return { id, status: 'warn', text: `${TITLES_SOURCE} is hidden in this scene.` };
  const url = await studio
    .inputSettings(TITLES_SOURCE)
    .then((answer) => String(answer.inputSettings?.url ?? ''))
    .catch(() => '');
  if (!OVERLAY_PAGE.test(url)) return { id, status: 'warn', text: `${TITLES_SOURCE} shows no title page.` };
  return { id, status: 'pass', text: `${TITLES_SOURCE} is loaded.` };
}

/** @returns {Check} */
function diskCheck(stats) {
  const id = 'disk';
  const mb = Number(stats?.availableDiskSpace);
  if (!Number.isFinite(mb)) return { id, status: 'warn', text: 'OBS did not say how much disk space is left.' };
  const text = `${(mb / 1000).toFixed(1)} GB free for the recording.`;
  if (mb < HEALTH_LIMITS.diskMinMb) return { id, status: 'fail', text };
  return { id, status: 'pass', text };
}

/** @returns {Check} */
function alertsCheck(health, now) {
  const id = 'alerts';
  if (!health || health.history.length === 0) return { id, status: 'warn', text: 'No figures from OBS yet.' };
  const active = health.episodes.active;
  if (active.length) return { id, status: 'warn', text: active.map((alert) => alert.text).join(' ') };
  if (now - health.episodes.lastAlertAt < QUIET_FOR_MS) return { id, status: 'warn', text: 'There was an alert in the last 30 s.' };
  return { id, status: 'pass', text: 'No alerts in the last 30 s.' };
}

/**
 * Shows the checks in a modal dialog with Go Live and Cancel.
 * @param {Parameters<typeof goLiveChecks>[0]} ctx
 * @param {Parameters<typeof goLiveChecks>[1]} [options]
 * @returns {Promise<boolean>} true when the user chose to go live
 */
export async function confirmGoLive(ctx, options) {
  const checks = await goLiveChecks(ctx, options);
  const go = h('button', { id: 'btn-golive-go', class: 'n-btn n-btn--live', type: 'button', value: 'go' }, t('goLive'));
  const cancel = h('button', { id: 'btn-golive-cancel', class: 'n-btn', type: 'button', value: 'cancel' }, 'Cancel');
  const dialog = h(
    'dialog',
    { id: 'dlg-golive', class: 'golive', 'aria-labelledby': 'golive-title' },
    h('h2', { id: 'golive-title' }, t('confirmLive')),
    h(
      'ul',
      { class: 'golive-checks', 'aria-label': 'Checks before going live' },
      checks.map((check) =>
        h('li', { class: 'golive-check', dataset: { check: check.id, status: check.status, ...(check.name && { name: check.name }) } }, h('span', { class: 'golive-mark' }, CHECK_WORDS[check.status]), h('span', null, check.text)),
      ),
    ),
    h('div', { class: 'golive-buttons' }, cancel, go),
  );
  document.body.append(dialog);
  return new Promise((resolve) => {
    const finish = (/** @type {boolean} */ yes) => {
      dialog.close();
      dialog.remove();
      resolve(yes);
    };
    go.addEventListener('click', () => finish(true));
    cancel.addEventListener('click', () => finish(false));
    // Escape closes the dialog by itself: that is a no.
    dialog.addEventListener('close', () => dialog.isConnected && finish(false));
    dialog.showModal();
    // A problem makes the safe answer the one under the Enter key.
    (checks.some((check) => check.status === 'fail') ? cancel : go).focus();
  });
}
