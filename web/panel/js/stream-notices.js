// @ts-check
/**
 * What the panel and the phone say when the stream is in trouble beyond the
 * page's own link: OBS reconnecting to the stream server (a banner while it
 * lasts, then "Back on air after 14 s"), and OBS closed while live, which
 * stays until the user dismisses it. One module for both pages, so they say
 * the same.
 *
 *   const notices = mountStreamNotices($('#stream-notices'));
 *   const stop = notices.follow(state);      // the reconnect banner, for one connection
 *   notices.obsClosed('OBS has closed. …');  // kept until dismissed, across connections
 *
 * The outputs' buttons take their reconnecting words from `reconnectingText`.
 */

import { t } from '../../packages/theme-kit/theme.js';
import { clear, h } from './dom.js';

/** How long "Back on air after N s" stays. */
export const BACK_ON_AIR_MS = 10000;
const TICK_MS = 1000;

export const RECONNECTING_BANNER = 'OBS lost the stream server and is reconnecting. Viewers see a frozen picture.';

/**
 * Whole seconds since a reconnect began.
 * @param {{reconnectingSince: number}} stream
 * @param {number} now
 */
export function reconnectSeconds(stream, now) {
  return Math.max(0, Math.floor((now - stream.reconnectingSince) / 1000));
}

/**
 * The stream button's words while OBS reconnects, counting.
 * @param {{reconnectingSince: number}} stream
 * @param {number} [now]
 */
export function reconnectingText(stream, now = Date.now()) {
  return `Reconnecting… (${reconnectSeconds(stream, now)} s)`;
}

/**
 * Says, beside the reconnect's count, what a click on the stream button does.
 * @param {HTMLElement} el
 * @param {boolean} reconnecting
 */
export function sayEnds(el, reconnecting) {
  if (!reconnecting) {
    el.removeAttribute('title');
    el.removeAttribute('aria-label');
    return;
  }
  el.title = t('endLive');
  el.setAttribute('aria-label', `${el.textContent}, ${t('endLive')}`);
}

/**
 * Calls `tick` every second while the stream reconnects, so what counts the
 * reconnect's seconds moves on even when no status read comes.
 * @param {import('../../packages/obs-control/src/index.js').StudioState} state
 * @param {() => void} tick
 * @returns {() => void} stops it
 */
export function whileReconnecting(state, tick) {
  let timer = /** @type {any} */ (null);
  const follow = () => {
    const reconnecting = state.outputs.stream.active && state.outputs.stream.reconnecting;
    if (reconnecting && timer === null) timer = setInterval(tick, TICK_MS);
    if (!reconnecting && timer !== null) {
      clearInterval(timer);
      timer = null;
    }
  };
  const off = state.on('outputs', follow);
  follow();
  return () => {
    off();
    clearInterval(timer);
  };
}

/**
 * Mounts the notices into `root`, which it owns from now on.
 * @param {HTMLElement} root
 * @returns {{follow: (state: import('../../packages/obs-control/src/index.js').StudioState) => () => void,
 *   obsClosed: (text: string) => void, destroy: () => void}}
 */
export function mountStreamNotices(root) {
  clear(root);
  root.classList.add('stream-notices');
  root.setAttribute('role', 'status');
  root.setAttribute('aria-live', 'polite');
  // Dismissing works with OBS gone: the page's stale look leaves these controls alone.
  root.dataset.offline = '';
  /** @type {Map<string, HTMLElement>} each notice shown, by what it is about */
  const shown = new Map();
  let backTimer = /** @type {any} */ (null);

  /**
   * @param {'reconnecting' | 'back' | 'closed'} id
   * @param {string} text
   * @param {{dismissible?: boolean, tone?: 'warn' | 'ok' | 'alarm'}} [options]
   */
  function show(id, text, { dismissible = false, tone = 'warn' } = {}) {
    const notice = h(
      'p',
      { class: `stream-notice stream-notice--${tone}`, dataset: { notice: id } },
      h('span', { class: 'stream-notice-text' }, text),
      dismissible ? h('button', { class: 'n-btn', type: 'button', 'aria-label': `Dismiss: ${text}`, onclick: () => hide(id) }, 'Dismiss') : null,
    );
    const old = shown.get(id);
    if (old) old.replaceWith(notice);
    else root.append(notice);
    shown.set(id, notice);
  }

  /** @param {'reconnecting' | 'back' | 'closed'} id */
  function hide(id) {
    shown.get(id)?.remove();
    shown.delete(id);
  }

  function follow(state) {
    // The reconnect this page saw begin, so its length can be said at the end.
    let since = 0;
    const render = () => {
      const stream = state.outputs.stream;
      const reconnecting = stream.active && stream.reconnecting;
      if (reconnecting) {
        since = stream.reconnectingSince;
        clearTimeout(backTimer);
        hide('back');
        if (!shown.has('reconnecting')) show('reconnecting', RECONNECTING_BANNER);
        return;
      }
      hide('reconnecting');
      if (since === 0) return;
      const seconds = reconnectSeconds({ reconnectingSince: since }, Date.now());
      since = 0;
      // A stream that ended while OBS reconnected is not back on air.
      if (!stream.active) return;
      show('back', `Back on air after ${seconds} s`, { tone: 'ok' });
      clearTimeout(backTimer);
      backTimer = setTimeout(() => hide('back'), BACK_ON_AIR_MS);
    };
    const off = state.on('outputs', render);
    render();
    return () => {
      off();
      clearTimeout(backTimer);
      hide('reconnecting');
      hide('back');
    };
  }

  return {
    follow,
    obsClosed: (text) => show('closed', text, { dismissible: true, tone: 'alarm' }),
    destroy() {
      clearTimeout(backTimer);
      shown.clear();
      clear(root);
    },
  };
}
