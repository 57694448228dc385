// @ts-check
/**
 * Works out where OBS can be reached and connects to it, for the control
 * panel and the mobile remote, then keeps reconnecting when the link drops
 * (and, with a heartbeat, when it stops answering).
 *
 *   const record = await resolveConnection();      // null: ask the user
 *   const { client, studio, state, demo } = await connectObs(record, { onStatus: show, heartbeat: PAGE_HEARTBEAT });
 *   await state.load();
 *   ...
 *   client.stopReconnecting();
 *   client.disconnect();
 *   state.destroy();
 *
 * A connection record is {host, port, path, password, source, demo}: `path`
 * is "/obs" through the companion's relay and empty straight to OBS;
 * `source` is `link`, `companion` or `saved` (absent when the user typed it).
 */

import {
  EventSubscription,
  ObsClient,
  ObsStudio,
  PAGE_HEARTBEAT,
  StudioHealth,
  StudioState,
  createMockWebSocket,
  keepReconnecting,
} from '../../packages/obs-control/src/index.js';
import { StoredKey, forgetStored, readStored, writeStored } from '../../packages/theme-kit/storage.js';

const HASH_KEYS = ['host', 'port', 'password', 'demo', 'path'];
const DEFAULT_HOST = '127.0.0.1';
const DEFAULT_PORT = '4455';
// After a drop: 1.5 s, then 1.6 times longer after each failed attempt, 10 s at most.
const RECONNECT_POLICY = Object.freeze({ firstWaitMs: 1500, growth: 1.6, longestWaitMs: 10000 });

/** The heartbeat the panel and the phone remote pass to `connectObs`. */
export { PAGE_HEARTBEAT };

/**
 * The connection keys found in an address fragment, each as text (a key
 * without a value gives the empty text). The phone QR code carries `host`,
 * `password`, `path` and `port` this way.
 * @param {string} [hash] default: the page's own fragment
 * @returns {{host?: string, port?: string, password?: string, demo?: string, path?: string}}
 */
export function readHashParams(hash = globalThis.location?.hash ?? '') {
  const params = new URLSearchParams(hash.replace(/^#/, ''));
  const found = {};
  for (const key of HASH_KEYS) {
    if (params.has(key)) found[key] = params.get(key);
  }
  return found;
}

function isRecord(value) {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/**
 * The connection details saved in this browser, or null when nothing is
 * saved or what is saved cannot be read.
 * @returns {{host: string, port: string|number, path: string, password: string}|null}
 */
export function savedConnection() {
  try {
    const saved = JSON.parse(readStored(StoredKey.connection) || 'null');
    if (!isRecord(saved)) return null;
    return { host: saved.host, port: saved.port, path: saved.path ?? '', password: saved.password ?? '' };
  } catch {
    return null;
  }
}

/**
 * Saves the details so a later visit connects without asking. The password
 * is kept as typed: the page must hand it to OBS again and has no secret of
 * its own to lock it with. A browser that refuses storage saves nothing.
 * @param {{host?: string, port?: string|number, path?: string, password?: string}} record
 */
export function saveConnection(record) {
  const saved = { host: record.host, port: record.port, path: record.path ?? '', password: record.password ?? '', remember: true };
  // A refusal saves nothing: the next visit asks again.
  writeStored(StoredKey.connection, JSON.stringify(saved));
}

/** Removes the saved details; a browser that refuses storage has none to remove. */
export function forgetConnection() {
  forgetStored(StoredKey.connection);
}

// The companion's endpoints at the page's own origin. Anything but a success
// with a JSON object (unreachable, refused for another computer, a static
// host's error page) counts as no answer.
async function fetchCompanion(path) {
  try {
    const response = await fetch(path, { cache: 'no-store' });
    if (!response.ok) return null;
    const body = await response.json();
    return isRecord(body) ? body : null;
  } catch {
    return null;
  }
}

/**
 * The companion's details for reaching OBS through its relay, or null. Only
 * the computer running the companion gets an answer; one without a usable
 * port counts as none.
 * @returns {Promise<{host: string, port: number, path: string, password: string}|null>}
 */
export async function companionConnection() {
  const body = await fetchCompanion('/api/connection');
  if (!body || body.port === undefined || body.port === null || Number(body.port) === 0) return null;
  return { host: body.host, port: body.port, path: body.path ?? '', password: body.password ?? '' };
}

/**
 * This computer's OBS itself, as the companion knows it: its own WebSocket
 * port and password, for a direct connection without the relay. Null where
 * no companion answers or it does not know the port.
 * @returns {Promise<{host: string, port: number, password: string}|null>}
 */
export async function companionObsDetails() {
  const body = await fetchCompanion('/api/connection');
  const port = Number(body?.obsPort);
  if (!body || !Number.isInteger(port) || port <= 0) return null;
  return { host: body.host, port, password: body.password ?? '' };
}

/**
 * The companion's info record (`product`, `version`, `obsFound`, `obsPath`,
 * `obsRunning`, `restartObs`, `configPath`, `platform`, `phoneUrl`,
 * `panelUrls`), or null when the page is not served by a companion.
 * @returns {Promise<object|null>}
 */
export function companionInfo() {
  return fetchCompanion('/api/info');
}

/**
 * The best connection found without asking the user, or null. First match
 * wins: a demo flag in the fragment; details in the fragment (from the phone
 * QR code); the companion's details; the details saved in this browser.
 * @returns {Promise<object|null>}
 */
export async function resolveConnection() {
  const params = readHashParams();
  if (params.demo) return { demo: true };
  // A fragment with only a path names no OBS.
  if (params.port || params.host || params.password) {
    return {
      host: params.host || globalThis.location?.hostname || DEFAULT_HOST,
      port: params.port || DEFAULT_PORT,
      path: params.path || '',
      password: params.password || '',
      source: 'link',
    };
  }
  const fromCompanion = await companionConnection();
  if (fromCompanion) return { ...fromCompanion, source: 'companion' };
  const saved = savedConnection();
  if (saved) return { ...saved, source: 'saved' };
  return null;
}

/**
 * Connects and logs in, then keeps reconnecting after every drop of an
 * identified connection until `client.stopReconnecting()` is called. Callers
 * call that, then `client.disconnect()`, before they drop a connection.
 * @param {{host?: string, port?: string|number, path?: string, password?: string, demo?: boolean}} [record]
 * @param {{meters?: boolean, onStatus?: (status: 'connecting'|'connected'|'reconnecting') => void, WebSocket?: Function,
 *   heartbeat?: {heartbeatMs: number, deadAfterMs?: number}}} [options]
 *   `meters` (default true) subscribes to input level meters too; `onStatus`
 *   is told the connection status; `WebSocket` replaces the platform's
 *   socket class for a real OBS (Node has none: pass the `ws` package's);
 *   `heartbeat` (default none) makes the client notice a link that stopped
 *   answering (pages pass `PAGE_HEARTBEAT`), which then reconnects like any drop.
 * @returns {Promise<{client: ObsClient & {stopReconnecting: () => void}, studio: ObsStudio, state: StudioState,
 *   health: StudioHealth, demo: boolean}>}
 *   once OBS has accepted the login; fails with the client's error. The
 *   state is not loaded yet: the caller awaits `state.load()`, and it
 *   reloads itself at every later login. The health readings start when a
 *   page shows them (`health.start()`), and only while the page is visible.
 */
export async function connectObs(record, { meters = true, onStatus = () => {}, WebSocket, heartbeat } = {}) {
  record ??= {};
  const demo = Boolean(record.demo);
  const eventSubscriptions = EventSubscription.All | (meters ? EventSubscription.InputVolumeMeters : 0);
  /** @type {{heartbeatMs?: number, deadAfterMs?: number}} */
  const clientOptions = { ...heartbeat };
  let client;
  let address;
  let password;
  if (demo) {
    client = new ObsClient({ ...clientOptions, WebSocket: createMockWebSocket({ password: '' }) });
    address = 'ws://demo';
    password = '';
  } else {
    client = new ObsClient(WebSocket ? { ...clientOptions, WebSocket: /** @type {any} */ (WebSocket) } : clientOptions);
    address = `ws://${record.host || DEFAULT_HOST}:${record.port || DEFAULT_PORT}${record.path || ''}`;
    password = record.password ?? '';
  }

  onStatus('connecting');
  await client.connect(address, password, { eventSubscriptions });
  onStatus('connected');
  const page = /** @type {ObsClient & {stopReconnecting: () => void}} */ (client);
  page.stopReconnecting = keepReconnecting(client, () => client.connect(address, password, { eventSubscriptions }), {
    ...RECONNECT_POLICY,
    onDrop: () => onStatus('reconnecting'),
    onReconnected: () => onStatus('connected'),
  });
  const studio = new ObsStudio(client);
  const state = new StudioState(studio);
  const health = new StudioHealth(state, client, { isVisible: () => !globalThis.document?.hidden });
  return { client: page, studio, state, health, demo };
}
