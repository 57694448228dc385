/**
 * Works out where OBS can be reached and connects to it, for the control
 * panel and the mobile remote, then keeps reconnecting when the link drops
 * (and, with a heartbeat, when it stops answering).
 *
 *   const record = await resolveConnection();      // null: ask the user
 *   const { client, studio, demo } = await connectObs(record, { onStatus: show, heartbeat: PAGE_HEARTBEAT });
 *   ...
 *   client.stopReconnecting();
 *   client.disconnect();
 *
 * A connection record is {host, port, path, password, source, demo}: `path`
 * is "/obs" through the companion's relay and empty straight to OBS;
 * `source` is `link`, `companion` or `saved` (absent when the user typed it).
 */

import { EventSubscription, ObsClient, ObsStudio, createMockWebSocket } from '../../packages/obs-control/src/index.js';
import { storage } from '../../packages/theme-kit/storage.js';

const STORAGE_KEY = 'nuvra.connection';
const HASH_KEYS = ['host', 'port', 'password', 'demo', 'path'];
const DEFAULT_HOST = '127.0.0.1';
const DEFAULT_PORT = '4455';
const FIRST_WAIT_MS = 1500;
const WAIT_GROWTH = 1.6;
const LONGEST_WAIT_MS = 10000;

/**
 * The heartbeat of the pages people watch during a show: OBS is asked after
 * 2 s of silence, and a link silent for 5 s counts as dead, so the status
 * turns to "Reconnecting…" within 5 s of a link dying. An idle page sends at
 * most 30 probes a minute; a busy one (meters, pictures) sends none.
 */
export const PAGE_HEARTBEAT = Object.freeze({ heartbeatMs: 2000, deadAfterMs: 5000 });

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
    const saved = JSON.parse(storage()?.getItem(STORAGE_KEY) ?? 'null');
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
  try {
    storage()?.setItem(STORAGE_KEY, JSON.stringify(saved));
  } catch {
    // Nothing saved: the next visit asks again.
  }
}

/** Removes the saved details; a browser that refuses storage has none to remove. */
export function forgetConnection() {
  try {
    storage()?.removeItem(STORAGE_KEY);
  } catch {
    // Nothing to do.
  }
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
 * The companion's info record (`version`, `obsFound`, `obsPath`,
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
 * @returns {Promise<{client: ObsClient & {stopReconnecting: () => void}, studio: ObsStudio, demo: boolean}>}
 *   once OBS has accepted the login; fails with the client's error.
 */
export async function connectObs(record, { meters = true, onStatus = () => {}, WebSocket, heartbeat } = {}) {
  record ??= {};
  const demo = Boolean(record.demo);
  const eventSubscriptions = EventSubscription.All | (meters ? EventSubscription.InputVolumeMeters : 0);
  const clientOptions = { ...heartbeat };
  let client;
  let address;
  let password;
  if (demo) {
    client = new ObsClient({ ...clientOptions, WebSocket: createMockWebSocket({ password: '' }) });
    address = 'ws://demo';
    password = '';
  } else {
    client = new ObsClient(WebSocket ? { ...clientOptions, WebSocket } : clientOptions);
    address = `ws://${record.host || DEFAULT_HOST}:${record.port || DEFAULT_PORT}${record.path || ''}`;
    password = record.password ?? '';
  }

  onStatus('connecting');
  await client.connect(address, password, { eventSubscriptions });
  onStatus('connected');
  client.stopReconnecting = keepReconnecting(client, () => client.connect(address, password, { eventSubscriptions }), onStatus);
  return { client, studio: new ObsStudio(client), demo };
}

/**
 * Reconnects after each drop of an identified connection, waiting 1500 ms
 * and then 1.6 times longer after every failed attempt, at most 10 s, with no
 * limit on the attempts.
 * @returns {() => void} ends the reconnecting for good
 */
function keepReconnecting(client, reconnect, onStatus) {
  let stopped = false;
  let waitMs = FIRST_WAIT_MS;
  let timer = null;

  const tryAgain = async () => {
    timer = null;
    if (stopped) return;
    try {
      await reconnect();
    } catch {
      // A stop while this attempt ran (the page's disconnect cuts it off) must schedule nothing.
      if (stopped) return;
      waitMs = Math.min(waitMs * WAIT_GROWTH, LONGEST_WAIT_MS);
      timer = setTimeout(tryAgain, waitMs);
      return;
    }
    waitMs = FIRST_WAIT_MS;
    // A page that stopped reconnecting while this attempt logged in has moved on: tell it nothing.
    if (!stopped) onStatus('connected');
  };

  // Closes of connections that never logged in (failed attempts) and of ones
  // the page closed itself (the client clears its identified flag first)
  // carry wasIdentified false, so only a real drop starts a chain.
  const removeListener = client.on('ConnectionClosed', ({ wasIdentified }) => {
    if (stopped || !wasIdentified) return;
    onStatus('reconnecting');
    timer = setTimeout(tryAgain, waitMs);
  });

  return () => {
    stopped = true;
    clearTimeout(timer);
    timer = null;
    removeListener();
  };
}
