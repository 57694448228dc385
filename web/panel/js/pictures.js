// @ts-check
/**
 * Where the switcher and the phone remote get their pictures. A page that
 * the companion served and that reaches OBS through its relay loads them
 * from the companion's shared screenshot cache, so any number of open pages
 * cost OBS one set of screenshots; in demo mode, or connected straight to
 * an OBS, the page asks OBS itself.
 *
 *   const pictures = picturesFor(ctx);
 *   tile.style.backgroundImage = cssUrl(await pictures.tile('Camera'));
 *   img.src = await pictures.monitor('program', state.program);
 *   img.src = await pictures.phone(state.program);
 *
 * Each function completes with a data address of a JPEG, or fails like the
 * screenshot request it stands for; callers ignore failures and try again
 * on their next round. When the companion has no picture to give, or will
 * not give it to this device, the page asks OBS itself for 10 s before it
 * tries the companion again.
 */

// The companion offers 320 and 640 px and picks the JPEG quality per width.
const CACHED_TILE_WIDTH = 320;
const CACHED_MONITOR_WIDTH = 640;
// Straight to OBS, each page pays for its own screenshots, at these sizes.
const TILE = { width: 240, quality: 50 };
const MONITOR = { width: 640, quality: 70 };
const PHONE = { width: 480, quality: 60 };
// How long a page asks OBS itself after the companion had no picture for it.
const DIRECT_FOR_MS = 10000;

const LOOPBACK_NAMES = new Set(['127.0.0.1', 'localhost', '[::1]', '::1']);

/**
 * True when this page came from the companion that relays the connection,
 * so that its own "/api/thumbnail" is the same companion's.
 * @param {import('./types.js').ConnectionRecord} conn
 * @param {{protocol: string, hostname: string, port: string}} place the page's own address
 */
export function servedByCompanion(conn, place) {
  if (conn.demo || conn.path !== '/obs' || !/^https?:$/.test(place.protocol)) return false;
  const pagePort = place.port || (place.protocol === 'https:' ? '443' : '80');
  if (String(conn.port) !== pagePort) return false;
  const host = String(conn.host ?? '');
  return host === place.hostname || (LOOPBACK_NAMES.has(host) && LOOPBACK_NAMES.has(place.hostname));
}

/**
 * The picture source for one connection.
 * @param {{studio: import('../../packages/obs-control/src/index.js').ObsStudio, demo?: boolean,
 *   conn: import('./types.js').ConnectionRecord}} ctx
 * @param {{place?: {protocol: string, hostname: string, port: string}, fetch?: typeof fetch, now?: () => number}} [options]
 *   the page's address, fetch and clock, replaceable in tests
 * @returns {{tile: (scene: string) => Promise<string>,
 *   monitor: (output: 'program'|'preview', scene: string) => Promise<string>,
 *   phone: (scene: string) => Promise<string>}}
 */
export function picturesFor(ctx, { place = globalThis.location, fetch = globalThis.fetch, now = Date.now } = {}) {
  const { studio } = ctx;
  const direct = {
    tile: (/** @type {string} */ scene) => studio.thumbnail(scene, TILE.width, TILE.quality),
    monitor: (/** @type {string} */ output, /** @type {string} */ scene) => studio.thumbnail(scene, MONITOR.width, MONITOR.quality),
    phone: (/** @type {string} */ scene) => studio.thumbnail(scene, PHONE.width, PHONE.quality),
  };
  if (ctx.demo || !servedByCompanion(ctx.conn, place)) return direct;
  const cached = cachedPictures(fetch);
  // When the companion has no picture to give (its own login to OBS may be
  // refused while the page's succeeded), the page asks OBS itself for a
  // while rather than show nothing, and then tries the companion again.
  let directUntil = 0;
  const either = async (/** @type {URLSearchParams} */ query, /** @type {() => Promise<string>} */ fallback) => {
    if (now() < directUntil) return fallback();
    try {
      return await cached(query);
    } catch (error) {
      if (!(error instanceof NoSharedPicture)) throw error;
      directUntil = now() + DIRECT_FOR_MS;
      return fallback();
    }
  };
  return {
    tile: (scene) => either(new URLSearchParams({ scene, width: String(CACHED_TILE_WIDTH) }), () => direct.tile(scene)),
    monitor: (output, scene) =>
      either(new URLSearchParams({ output, width: String(CACHED_MONITOR_WIDTH) }), () => direct.monitor(output, scene)),
    // The same picture as the panel's program monitor; while only phones
    // ask, the companion renews it at their slower pace.
    phone: (scene) =>
      either(new URLSearchParams({ output: 'program', width: String(CACHED_MONITOR_WIDTH), for: 'phone' }), () => direct.phone(scene)),
  };
}

/** The companion answered that it has no picture for this page. */
class NoSharedPicture extends Error {}

/**
 * Loads pictures from "/api/thumbnail", sending the tag of the last copy so
 * that an unchanged picture comes back as a bodiless 304 and is not decoded again.
 * @param {typeof fetch} fetch
 */
function cachedPictures(fetch) {
  /** @type {Map<string, {etag: string, url: string}>} */
  const last = new Map();
  return async (/** @type {URLSearchParams} */ query) => {
    const address = `/api/thumbnail?${query}`;
    const held = last.get(address);
    const res = await fetch(address, { cache: 'no-store', headers: held ? { 'If-None-Match': held.etag } : {} });
    if (res.status === 304 && held) return held.url;
    // 503: none yet; 403: the companion does not count this device as let in.
    if (res.status === 503 || res.status === 403) throw new NoSharedPicture('No picture from the companion');
    if (!res.ok) throw new Error(`No picture (${res.status})`);
    const url = await dataAddress(await res.blob());
    const etag = res.headers.get('ETag');
    if (etag) last.set(address, { etag, url });
    return url;
  };
}

/** @param {Blob} blob */
async function dataAddress(blob) {
  const bytes = new Uint8Array(await blob.arrayBuffer());
  let binary = '';
  // In slices: one call with every byte as an argument overflows the stack.
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return `data:image/jpeg;base64,${btoa(binary)}`;
}
