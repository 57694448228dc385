// @ts-check
/**
 * What the panel and the phone show of a connection's health: the strip
 * with the figures of now, the figures of any moment under the pointer or
 * finger, the alerts in plain words, and in demo mode "Simulate a bad
 * network". One module for both pages, so they never disagree.
 *
 *   const display = mountHealthDisplay({ strip: $('#health-strip'), alerts: $('#health-alerts'), health, client, demo });
 *   display.onTheme();    // after a look change
 *   display.destroy();
 *
 * It only draws: the readings are the health object's, started by the page.
 */

import { BAD_NETWORK_SECONDS, LOST_SERVER_SECONDS, frameLosses, lossesText, simulateBadNetwork, simulateLostServer } from '../../packages/obs-control/src/index.js';
import { attempt, clear, h, toast, whileBusy } from './dom.js';
import { timeOfDay } from './formats.js';
import { HealthStrip } from './health-strip.js';
import { isStale } from './stale.js';

/**
 * A bitrate as people read it.
 * @param {number} kbps
 * @returns {string} "5.8 Mbit/s", "640 kbit/s", or "not live" without a stream
 */
export function rateText(kbps) {
  if (!Number.isFinite(kbps)) return 'not live';
  return kbps >= 1000 ? `${(kbps / 1000).toFixed(1)} Mbit/s` : `${Math.round(kbps)} kbit/s`;
}

/**
 * One sample's figures, as the tip shows them.
 * @param {import('../../packages/obs-control/src/index.js').HealthHistory} history
 * @param {number} i
 */
export function sampleText(history, i) {
  const parts = [timeOfDay(history.at('at', i)), rateText(history.at('bitrate', i)), lossesText(frameLosses(history, i))];
  const cpu = history.at('cpu', i);
  if (Number.isFinite(cpu)) parts.push(`CPU ${Math.round(cpu)}%`);
  return parts.join(' · ');
}

/**
 * The strip's words for a screen reader: what it shows now, or, while the
 * link is down, that nothing shown is of now.
 */
function summaryText(history, stale) {
  if (history.length === 0) return 'Stream health over the last 10 minutes: no figures yet.';
  const last = history.length - 1;
  if (stale) return `Stream health over the last 10 minutes, up to ${timeOfDay(history.at('at', last))}: no figures of now while the link to OBS is down.`;
  const cpu = history.at('cpu', last);
  return `Stream health over the last 10 minutes: ${rateText(history.at('bitrate', last))} now, ${lossesText(frameLosses(history))}, CPU ${Number.isFinite(cpu) ? Math.round(cpu) : '–'}%.`;
}

/**
 * Mounts the strip and the alerts.
 * @param {{strip: HTMLElement, alerts: HTMLElement, health: import('../../packages/obs-control/src/index.js').StudioHealth,
 *   client: import('../../packages/obs-control/src/index.js').ObsClient, demo: boolean, compact?: boolean}} options
 *   `strip` and `alerts` are emptied and filled; `compact` is the phone's form
 * @returns {{onTheme: () => void, destroy: () => void}}
 */
export function mountHealthDisplay({ strip: stripRoot, alerts: alertsRoot, health, client, demo, compact = false }) {
  const history = health.history;
  const canvas = h('canvas', { class: 'health-canvas', tabindex: '0', role: 'img' });
  const tip = h('div', { class: 'health-tip', hidden: true });
  const rate = h('span', { class: 'health-rate' });
  const cpu = h('span', { class: 'health-cpu' });
  const simulate = demo ? h('button', { class: 'n-btn health-sim', type: 'button' }, 'Simulate a bad network') : null;
  // The phone's strip keeps to one simulation, so its scene pad stays in reach.
  const loseServer = demo && !compact ? lostServerButton(client) : null;
  clear(stripRoot).append(
    h(
      'div',
      { class: compact ? 'health health--compact' : 'health', role: 'group', 'aria-label': 'Stream health' },
      h('div', { class: 'health-graph' }, canvas, tip),
      h('div', { class: 'health-now' }, rate, cpu),
      simulate,
      loseServer,
    ),
  );
  clear(alertsRoot);
  alertsRoot.classList.add('health-alerts');
  alertsRoot.setAttribute('role', 'status');
  alertsRoot.setAttribute('aria-live', 'polite');

  const strip = new HealthStrip(canvas, history);
  /** @type {(() => void)[]} */
  const removers = [];
  /** Episodes the user dismissed; a new episode of the same cause shows again. */
  const dismissed = new Set();
  let shownAlerts = '';
  let tipped = -1;
  let tippedAt = NaN;
  let tipTimer = /** @type {any} */ (null);
  let destroyed = false;

  // While the link is down the figures of now are blank rather than the last
  // known: the strip keeps every earlier moment with its time in the tip,
  // and a figure beside it would read as of now however it were dimmed.
  function renderFigures() {
    const stale = isStale(stripRoot);
    const last = stale ? -1 : history.length - 1;
    rate.textContent = last < 0 ? '' : rateText(history.at('bitrate', last));
    const load = last < 0 ? NaN : history.at('cpu', last);
    cpu.textContent = Number.isFinite(load) ? `CPU ${Math.round(load)}%` : '';
    canvas.setAttribute('aria-label', summaryText(history, stale));
  }

  function renderAlerts() {
    const shown = health.episodes.active.filter((alert) => !dismissed.has(alert.id));
    const key = shown.map((alert) => `${alert.id}:${alert.text}`).join('\n');
    if (key === shownAlerts) return;
    shownAlerts = key;
    clear(alertsRoot).append(
      ...shown.map((alert) =>
        h(
          'p',
          { class: 'health-alert', dataset: { alert: alert.id } },
          h('span', { class: 'health-alert-text' }, alert.text),
          h('button', { class: 'n-btn', type: 'button', 'aria-label': `Dismiss: ${alert.text}`, onclick: () => dismiss(alert.id) }, 'Dismiss'),
        ),
      ),
    );
  }

  function dismiss(id) {
    dismissed.add(id);
    renderAlerts();
  }

  function onSample() {
    // The tip stays on its moment as the strip moves on, until it leaves the strip.
    showTip(tipped < 0 ? -1 : indexOf(tippedAt));
    renderFigures();
    renderAlerts();
  }

  function indexOf(at) {
    for (let i = history.length - 1; i >= 0; i -= 1) if (history.at('at', i) === at) return i;
    return -1;
  }

  function onAlerts({ cleared } = { cleared: [] }) {
    for (const id of cleared) dismissed.delete(id);
    renderAlerts();
  }

  function showTip(index) {
    tipped = index;
    tippedAt = index < 0 ? NaN : history.at('at', index);
    strip.marked = index;
    strip.draw();
    if (index < 0) {
      tip.hidden = true;
      return;
    }
    tip.textContent = sampleText(history, index);
    tip.hidden = false;
    // Kept inside the strip: the tip's own width is not read, so it is
    // anchored by its left or its right edge depending on the half.
    const x = Math.min(strip.width, Math.max(0, strip.xOf(index)));
    const left = x < strip.width / 2;
    tip.style.left = left ? `${x}px` : '';
    tip.style.right = left ? '' : `${strip.width - x}px`;
    // On a narrow strip the figures wrap rather than run past its edge.
    tip.style.maxWidth = `${Math.max(160, left ? strip.width - x : x)}px`;
  }

  function hideTip() {
    clearTimeout(tipTimer);
    showTip(-1);
  }

  /** @param {PointerEvent} event */
  function onPointer(event) {
    showTip(strip.sampleAt(event.offsetX));
    // A finger has no hover to leave: the tip goes away by itself.
    clearTimeout(tipTimer);
    if (event.pointerType === 'touch') tipTimer = setTimeout(hideTip, 4000);
  }

  /** @param {KeyboardEvent} event */
  function onKey(event) {
    const step = { ArrowLeft: -1, ArrowRight: 1 }[event.key];
    if (event.key === 'Escape') hideTip();
    if (!step || history.length === 0) return;
    event.preventDefault();
    const from = tipped < 0 ? history.length : tipped;
    showTip(Math.min(history.length - 1, Math.max(0, from + step)));
  }

  canvas.addEventListener('pointermove', onPointer);
  canvas.addEventListener('pointerdown', onPointer);
  canvas.addEventListener('pointerleave', (event) => event.pointerType !== 'touch' && hideTip());
  canvas.addEventListener('keydown', onKey);
  canvas.addEventListener('blur', hideTip);

  if (simulate) {
    simulate.addEventListener('click', () =>
      whileBusy(simulate, async () => {
        const done = await attempt(() => simulateBadNetwork(client));
        if (done === undefined || destroyed) return;
        const live = health.history.latest('streaming') === 1;
        toast(`The network goes bad for ${BAD_NETWORK_SECONDS} s.${live ? '' : ' Go live to see it.'}`);
      }),
    );
  }

  removers.push(health.on('sample', onSample), health.on('alerts', onAlerts));
  document.addEventListener('stalechange', renderFigures);
  removers.push(() => document.removeEventListener('stalechange', renderFigures));
  onSample();

  return {
    onTheme: () => strip.onTheme(),
    destroy() {
      destroyed = true;
      clearTimeout(tipTimer);
      for (const remove of removers.splice(0)) remove();
      strip.destroy();
      clear(stripRoot);
      clear(alertsRoot);
    },
  };
}

/**
 * The demo's "Simulate a lost server": the pretend OBS's stream loses its
 * server and reconnects, as OBS does, so the reconnect can be seen without OBS.
 * @param {import('../../packages/obs-control/src/index.js').ObsClient} client
 */
function lostServerButton(client) {
  const button = h('button', { class: 'n-btn health-sim', type: 'button' }, 'Simulate a lost server');
  button.addEventListener('click', () =>
    whileBusy(button, async () => {
      const lost = await attempt(() => simulateLostServer(client).catch((error) => {
        throw error?.code === 501 ? new Error('Go live first: only a live stream has a server to lose.') : error;
      }));
      if (lost !== undefined) toast(`The stream server goes away for ${LOST_SERVER_SECONDS} s.`);
    }),
  );
  return button;
}
