// @ts-check
// Source roles and input kinds. OBS names the same kind of source
// differently on Windows, macOS and Linux, and newer versions append a
// version suffix to some kinds, so the rest of the library speaks of roles
// ("camera", "microphone") and turns them into whatever this OBS offers.
//
//   const kind = pickInputKind('color', ['image_source', 'color_source_v3']);
//   // → 'color_source_v3'

const VERSION_SUFFIX = /_v(\d+)$/;

/**
 * Candidate input kinds per source role, most preferred first, without
 * version suffixes. Windows kinds come first, then macOS, then Linux, so a
 * machine that offers several picks the native one.
 * @type {Readonly<Record<string, readonly string[]>>}
 */
export const SOURCE_CANDIDATES = Object.freeze({
  camera: Object.freeze(['dshow_input', 'macos-avcapture', 'av_capture_input', 'v4l2_input']),
  screen: Object.freeze([
    'monitor_capture',
    'screen_capture',
    'display_capture',
    'pipewire-desktop-capture-source',
    'xshm_input',
  ]),
  window: Object.freeze([
    'window_capture',
    'screen_capture',
    'pipewire-window-capture-source',
    'xcomposite_input',
  ]),
  microphone: Object.freeze([
    'wasapi_input_capture',
    'coreaudio_input_capture',
    'pulse_input_capture',
    'alsa_input_capture',
  ]),
  desktopAudio: Object.freeze([
    'wasapi_output_capture',
    'sck_audio_capture',
    'coreaudio_output_capture',
    'pulse_output_capture',
  ]),
  media: Object.freeze(['ffmpeg_source', 'vlc_source']),
  browser: Object.freeze(['browser_source']),
  image: Object.freeze(['image_source']),
  color: Object.freeze(['color_source']),
  text: Object.freeze(['text_gdiplus', 'text_ft2_source']),
});

/** Starting settings per role; roles not listed start empty. */
const STARTING_SETTINGS = Object.freeze({
  browser: { url: 'about:blank', width: 1920, height: 1080, reroute_audio: false },
  // OBS stores a colour as one 32-bit number, alpha in the top byte.
  color: { color: 0xff1e1e2e, width: 1920, height: 1080 },
  text: { text: 'Nuvra Live' },
  media: { local_file: '', looping: false, restart_on_activate: true },
  screen: { capture_cursor: true, show_cursor: true },
});

/**
 * An input kind without its version suffix ("color_source_v3" → "color_source").
 * @param {string} kind
 * @returns {string}
 */
export function unversioned(kind) {
  return kind.replace(VERSION_SUFFIX, '');
}

/** The number in a kind's version suffix; a kind without one is version 1. */
function versionOf(kind) {
  const match = VERSION_SUFFIX.exec(kind);
  return match ? Number(match[1]) : 1;
}

/**
 * The input kind to create for a role on this OBS: the first candidate of
 * the role that OBS offers, at the highest version offered.
 * @param {string} role a key of `SOURCE_CANDIDATES`
 * @param {readonly string[]} offered the kinds OBS lists, with their suffixes
 * @returns {string | null} the kind with its suffix, or null when OBS offers none
 * @throws {Error} "Unknown source role: <role>" for a role outside the table
 */
export function pickInputKind(role, offered) {
  if (!Object.hasOwn(SOURCE_CANDIDATES, role)) throw new Error(`Unknown source role: ${role}`);
  for (const candidate of SOURCE_CANDIDATES[role]) {
    let best = null;
    for (const kind of offered) {
      // Strictly greater keeps the first of equal versions.
      if (unversioned(kind) === candidate && (best === null || versionOf(kind) > versionOf(best))) best = kind;
    }
    if (best !== null) return best;
  }
  return null;
}

/**
 * The role a kind of input plays, for showing it by the role's name rather
 * than OBS's kind: the first role, in table order, that lists the kind
 * (without its version suffix) among its candidates. "screen_capture",
 * candidate of both, is a screen, as macOS's capture of a whole display is
 * its first use.
 * @param {string | null | undefined} kind an input kind as OBS reports it, suffix and all
 * @returns {string | null} a key of `SOURCE_CANDIDATES`, or null for a kind no role lists
 */
export function roleOfKind(kind) {
  if (!kind) return null;
  const plain = unversioned(kind);
  for (const [role, candidates] of Object.entries(SOURCE_CANDIDATES)) {
    if (candidates.includes(plain)) return role;
  }
  return null;
}

/**
 * Input settings for a new source of a role: the role's starting settings
 * with every key of the caller's settings laid over them.
 * @param {string} role any text; roles without starting settings start empty
 * @param {Record<string, unknown>} [settings] the caller's settings; its keys always win
 * @returns {Record<string, unknown>} a new record
 */
export function defaultSettings(role, settings = {}) {
  const start = Object.hasOwn(STARTING_SETTINGS, role) ? STARTING_SETTINGS[role] : {};
  return { ...start, ...settings };
}
