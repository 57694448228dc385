// @ts-check
/**
 * The OBS source that shows the title overlay page, as the switcher's
 * starter studio and the Titles view both add it.
 *
 *   overlayUrl({ port: 8088, path: '/obs', password: 'pw' }, { base: 'http://192.168.1.20:8088/panel/' })
 *   // "http://127.0.0.1:8088/packages/overlays/index.html?port=8088&password=pw&theme=standard&path=%2Fobs"
 */

import { getTheme } from '../../packages/theme-kit/theme.js';

/** The OBS input (a browser source) that shows the overlay page. */
export const TITLES_SOURCE = 'Nuvra Titles';

const OVERLAY_PAGE = '../packages/overlays/index.html';
const OBS_DEFAULT_PORT = '4455';

/**
 * The address of the title overlay page for a connection. It carries OBS's
 * port and password but never a host, so the page reaches the OBS of the
 * computer that shows it. Through the companion's relay the record's port is
 * the companion's and its `path` is "/obs": the address then carries that
 * path too (after the look, so older addresses keep their order), and the
 * page inside OBS reaches OBS through the same relay as the panel. That OBS
 * runs beside the companion, so the page is then fetched from 127.0.0.1 at
 * the companion's port: the panel's own address may be a LAN address, which
 * changes with the network.
 *
 * @param {{port?: string|number, path?: string, password?: string, demo?: boolean}|null} [conn]
 * @param {{theme?: string, base?: string}} [options] default: the current look and page address
 * @returns {string} for the demo, or without a record, an address with only the look
 */
export function overlayUrl(conn, { theme = getTheme(), base = globalThis.location?.href } = {}) {
  const real = Boolean(conn) && !conn?.demo;
  const relayed = real && Boolean(conn?.path) && Boolean(conn?.port);
  const url = new URL(OVERLAY_PAGE, relayed ? `http://127.0.0.1:${conn?.port}/panel/` : base);
  if (real && conn) {
    url.searchParams.set('port', String(conn.port || OBS_DEFAULT_PORT));
    if (conn.password) url.searchParams.set('password', conn.password);
  }
  url.searchParams.set('theme', theme);
  if (real && conn?.path) url.searchParams.set('path', conn.path);
  return url.href;
}
