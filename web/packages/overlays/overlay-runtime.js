// @ts-check
/**
 * The message side of a title overlay page: reads the page's address
 * options, listens on the three channels that carry overlay messages and
 * hands on only the messages meant for Nuvra Live overlays.
 *
 *   import { startOverlay } from './overlay-runtime.js';
 *   startOverlay((message) => draw(message));
 *
 * Address options (query): `host` (127.0.0.1) and `port` (4455) of OBS's
 * WebSocket server, `path` (empty; "/obs" through the Nuvra Live companion's
 * relay), `password`, `theme` (the look at start) and `ws=off` (no OBS
 * connection, for a preview that only listens on the browser channel).
 */

import { EventSubscription, OVERLAY_EVENT_NAMESPACE, ObsClient, PAGE_HEARTBEAT, keepReconnecting } from '../obs-control/src/index.js';

/** The browser channel the panel posts its copy of every overlay message on. */
export const OVERLAY_CHANNEL = 'nuvra-overlays';

const DEFAULT_HOST = '127.0.0.1';
const DEFAULT_PORT = '4455';
// Every close is tried again, failed attempts included: 1, 2, 4, 8, then
// every 15 seconds, since OBS may be started at any time.
const RETRY_POLICY = Object.freeze({ firstWaitMs: 1000, growth: 2, longestWaitMs: 15000, everyClose: true, startNow: true });

/**
 * Starts listening. Messages from OBS's custom events, the browser channel
 * and window messages all pass the same gate: only records whose
 * `namespace` is "nuvra-live" reach `onMessage`, and an error it throws is
 * logged without stopping anything.
 * @param {(message: Record<string, unknown>) => void} onMessage
 * @param {{search?: string, WebSocket?: new (url: string, protocol: string) => object}} [options] `search`: the
 *   address query to read (the page's own by default); `WebSocket`: the
 *   socket class for the OBS client (the platform's by default)
 * @returns {{client: ObsClient | null}} the OBS client, or null with `ws=off`
 */
export function startOverlay(onMessage, { search = globalThis.location?.search ?? '', WebSocket } = {}) {
  const params = new URLSearchParams(search);
  const theme = params.get('theme');
  if (theme) document.documentElement.dataset.theme = theme;

  const gate = (data) => {
    if (data?.namespace !== OVERLAY_EVENT_NAMESPACE) return;
    try {
      onMessage(data);
    } catch (error) {
      console.error('[overlay]', error);
    }
  };

  if (typeof BroadcastChannel === 'function') {
    new BroadcastChannel(OVERLAY_CHANNEL).addEventListener('message', (event) => gate(event.data));
  }
  // Any frame or opener may post: the namespace is the only test, as for the other channels.
  window.addEventListener('message', (event) => gate(event.data));

  if (params.get('ws') === 'off') return { client: null };

  const address = obsAddress(params);
  if (!address) {
    console.error('[overlay] the page address names no usable OBS server');
    return { client: null };
  }
  // The page sits in OBS for hours and custom events are rare, so a quietly dead link must be noticed.
  const client = new ObsClient(WebSocket ? { ...PAGE_HEARTBEAT, WebSocket } : PAGE_HEARTBEAT);
  client.on('CustomEvent', gate);
  keepConnected(client, address, params.get('password') ?? '');
  return { client };
}

/**
 * "ws://host:port" plus the path, or null when the options make no address.
 * Built with URL, so a path can only ever be a path on that host.
 */
function obsAddress(params) {
  try {
    const url = new URL(`ws://${params.get('host') || DEFAULT_HOST}:${params.get('port') || DEFAULT_PORT}`);
    const path = params.get('path');
    if (!path) return url.origin;
    url.pathname = path;
    return url.href;
  } catch {
    return null;
  }
}

/** Connects for the General events (custom events among them) and never gives up. */
function keepConnected(client, address, password) {
  keepReconnecting(client, () => client.connect(address, password, { eventSubscriptions: EventSubscription.General }), RETRY_POLICY);
}
