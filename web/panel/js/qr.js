// @ts-check
/**
 * Draws the phone link as a QR code, so a phone on the same network can open
 * the mobile remote by scanning the settings dialog.
 *
 *   $('#phone-qr').append(renderQr(info.phoneUrl));
 */

import qrcode from '../vendor/qrcode.mjs';
import { h } from './dom.js';

// 6 px per module keeps a dense version 7 code crisp when shown at 180 px;
// the 2 px margin is small because the `.qr` box adds white padding around it.
const PIXELS_PER_MODULE = 6;
const MARGIN_PIXELS = 2;

/**
 * A `.qr` block holding one GIF image of the QR code for `text` (automatic
 * version, error correction M, one byte per character: the phone link is
 * plain ASCII). The image is (modules × 6 + 4) pixels square.
 * @param {string} text
 * @returns {HTMLElement}
 */
export function renderQr(text) {
  const code = qrcode(0, 'M');
  code.addData(text, 'Byte');
  code.make();
  return h(
    'div',
    { class: 'qr' },
    h('img', { src: code.createDataURL(PIXELS_PER_MODULE, MARGIN_PIXELS), alt: 'QR code for the phone remote' }),
  );
}
