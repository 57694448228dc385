// @ts-check
// The ready-made streaming destinations and the small rules that go with
// them: which platform an ingest address belongs to, whether an address can
// be handed to OBS, and how much of a stream key may be shown on screen.
//
//   const preset = findDestination(detectDestination('rtmp://a.rtmp.youtube.com/live2'));
//   preset.name;                          // "YouTube"
//   validateServer('https://example.com'); // "The address should start with rtmp://, rtmps:// or srt://"
//   maskKey('abcd-efgh-ijkl');             // "••••••••••ijkl"
//   checkStreamKey('twitch', 'abc').problem;  // "A Twitch stream key starts with live_, …"

/**
 * @typedef {object} Destination
 * @property {string} id stable identifier, the menu value
 * @property {string} name shown to the user
 * @property {string} server ingest address; empty when the platform gives one per event or the user supplies it
 * @property {string} [backupServer] a second ingest address of the same platform
 * @property {string} [keyHelpUrl] the platform page that shows the stream key
 * @property {string} keyHelp one sentence on where to find the key
 * @property {RegExp} [keyPattern] the shape of every key the platform gives, when it has one
 * @property {string} [keyShape] that shape in words, for a key that does not fit it
 */

/** @type {readonly Destination[]} in menu order */
export const DESTINATIONS = freezeRecords([
  {
    id: 'youtube',
    name: 'YouTube',
    server: 'rtmp://a.rtmp.youtube.com/live2',
    backupServer: 'rtmp://b.rtmp.youtube.com/live2?backup=1',
    keyHelpUrl: 'https://studio.youtube.com/',
    keyHelp: 'In YouTube Studio, choose Create, then Go live, then Stream. Copy the stream key.',
    keyPattern: /^[a-z0-9]{4}(-[a-z0-9]{4}){4}$/i,
    keyShape: 'A YouTube stream key is five groups of four letters or digits, like abcd-1234-efgh-5678-ijkl.',
  },
  {
    id: 'facebook',
    name: 'Facebook',
    server: 'rtmps://live-api-s.facebook.com:443/rtmp/',
    keyHelpUrl: 'https://www.facebook.com/live/producer',
    keyHelp: 'In Facebook Live Producer, choose Streaming software and copy the stream key.',
  },
  {
    id: 'twitch',
    name: 'Twitch',
    server: 'rtmp://live.twitch.tv/app',
    keyHelpUrl: 'https://dashboard.twitch.tv/settings/stream',
    keyHelp: 'In the Twitch creator dashboard, open Settings, then Stream, and copy the primary stream key.',
    keyPattern: /^live_\w+$/,
    keyShape: 'A Twitch stream key starts with live_ and holds only letters, digits and _, like live_123456789_AbCdEf.',
  },
  {
    id: 'linkedin',
    name: 'LinkedIn',
    server: '',
    keyHelpUrl: 'https://www.linkedin.com/video/golive/now',
    keyHelp: 'LinkedIn Live gives you both a stream URL and a stream key. Paste both.',
  },
  {
    id: 'custom',
    name: 'Other (RTMP)',
    server: '',
    keyHelp: 'Paste the RTMP server address and stream key from your streaming service.',
  },
]);

// Plain substring tests, in this order: every ingest host of a platform
// (primary, backup, rtmps) lives under its web domain.
const DETECTION = [
  ['youtube.com', 'youtube'],
  ['facebook.com', 'facebook'],
  ['twitch.tv', 'twitch'],
  ['linkedin', 'linkedin'],
];

const STREAM_SCHEMES = ['rtmp:', 'rtmps:', 'srt:'];
const BULLET = '\u2022';
const SHOWN_TAIL = 4;
const MOST_BULLETS = 12;

/**
 * The catalogue record with this id.
 * @param {string} id
 * @returns {Destination|null} null when no record has it
 */
export function findDestination(id) {
  return DESTINATIONS.find((destination) => destination.id === id) ?? null;
}

/**
 * The id of the preset a server address belongs to, `custom` when none fits.
 * @param {string} [server]
 * @returns {string}
 */
export function detectDestination(server = '') {
  const address = String(server).toLowerCase();
  for (const [domain, id] of DETECTION) {
    if (address.includes(domain)) return id;
  }
  return 'custom';
}

/**
 * What is wrong with a server address before it goes to OBS. Only the
 * scheme and the host are checked; path, port and query are the platform's.
 * @param {string} server
 * @returns {string} a sentence for the user, or empty text when the address is acceptable
 */
export function validateServer(server) {
  const address = String(server ?? '').trim();
  if (!address) return 'Please enter the server address.';
  let url;
  try {
    url = new URL(address);
  } catch {
    return 'That does not look like a web address.';
  }
  if (!STREAM_SCHEMES.includes(url.protocol)) return 'The address should start with rtmp://, rtmps:// or srt://';
  if (!url.hostname) return 'The address is missing the server name.';
  return '';
}

// A key field holding an address: something pasted into the wrong field.
const LOOKS_LIKE_ADDRESS = /^([a-z][a-z0-9+.-]*:\/\/|www\.)/i;

/**
 * A pasted stream key checked against the platform `id`'s shape, with every
 * space taken out (a copied key often brings a space or a line break along,
 * and no platform's key holds one).
 *
 *   checkStreamKey('twitch', ' live_1_ab ');  // {key: 'live_1_ab', problem: '', spacesRemoved: true}
 *   checkStreamKey('youtube', 'rtmp://a.rtmp.youtube.com/live2').problem;  // "That is an address, not a stream key. …"
 * @param {string} id the destination's id
 * @param {string} pasted
 * @returns {{key: string, problem: string, spacesRemoved: boolean}} `problem` is a sentence for the user, or empty
 */
export function checkStreamKey(id, pasted) {
  const text = String(pasted ?? '');
  const key = text.replace(/\s+/g, '');
  const spacesRemoved = key !== text;
  const destination = findDestination(id);
  let problem = '';
  if (LOOKS_LIKE_ADDRESS.test(key)) {
    problem = 'That is an address, not a stream key. Put the address in Server, and paste the key itself in Stream key.';
  } else if (key && destination?.keyPattern && !destination.keyPattern.test(key)) {
    problem = `${destination.keyShape} ${destination.keyHelp}`;
  }
  return { key, problem, spacesRemoved };
}

/**
 * A stream key as it may be shown: bullets, and the last four characters
 * only when at least one character stays hidden, so a short key is never
 * shown whole. At most twelve bullets, whatever the key's length.
 * @param {string} [key]
 * @returns {string}
 */
export function maskKey(key = '') {
  const characters = [...String(key)];
  if (characters.length <= SHOWN_TAIL) return BULLET.repeat(characters.length);
  const hidden = Math.min(MOST_BULLETS, characters.length - SHOWN_TAIL);
  return BULLET.repeat(hidden) + characters.slice(-SHOWN_TAIL).join('');
}

function freezeRecords(list) {
  for (const record of list) Object.freeze(record);
  return Object.freeze(list);
}
