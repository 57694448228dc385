// @ts-check
// How the pretend OBS's answers look: the pictures that stand in for
// screenshots, and output durations as time-code text.

import { base64, utf8Bytes } from '../sha256.js';

const XML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&apos;' };

/**
 * Any value as text that is safe inside XML text and attribute values.
 * @param {*} value
 * @returns {string}
 */
export function escapeXml(value) {
  return String(value).replace(/[&<>"']/g, (ch) => XML_ESCAPES[ch]);
}

/**
 * A number with leading zeros up to the width.
 * @param {number} number
 * @param {number} width
 * @returns {string}
 */
export function pad(number, width) {
  return String(number).padStart(width, '0');
}

/**
 * The time-code text of a span of time, as OBS shows output durations:
 * hours:minutes:seconds.milliseconds, e.g. 01:02:03.004.
 * @param {number} ms whole milliseconds
 * @returns {string}
 */
export function tc(ms) {
  const seconds = Math.floor(ms / 1000);
  const hours = Math.floor(seconds / 3600);
  const minutes = Math.floor(seconds / 60) % 60;
  return `${pad(hours, 2)}:${pad(minutes, 2)}:${pad(seconds % 60, 2)}.${pad(ms % 1000, 3)}`;
}

/**
 * A 320 by 180 picture that stands in for a screenshot: a gradient in the
 * given colour, the label on a plate and, when live, a red LIVE badge.
 * @param {string} label
 * @param {string} color CSS colour
 * @param {boolean} live
 * @returns {string} data URL of an SVG document
 */
export function svgThumb(label, color, live) {
  const badge = live
    ? '<rect x="250" y="140" width="52" height="22" rx="4" fill="#e63946"/>' +
      '<text x="262" y="156" font-family="sans-serif" font-size="13" fill="#fff">LIVE</text>'
    : '';
  const svg =
    '<svg xmlns="http://www.w3.org/2000/svg" width="320" height="180" viewBox="0 0 320 180">' +
    '<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1">' +
    `<stop offset="0" stop-color="${escapeXml(color)}"/><stop offset="1" stop-color="#111"/>` +
    '</linearGradient></defs>' +
    '<rect width="320" height="180" fill="url(#g)"/>' +
    '<circle cx="270" cy="40" r="22" fill="#ffffff22"/>' +
    '<rect x="20" y="120" width="190" height="34" rx="6" fill="#00000088"/>' +
    `<text x="32" y="143" font-family="sans-serif" font-size="18" fill="#fff">${escapeXml(label)}</text>` +
    badge +
    '</svg>';
  // Encoded as UTF-8 first, so labels in any script survive Base64.
  return 'data:image/svg+xml;base64,' + base64(utf8Bytes(svg));
}
