// @ts-check
/**
 * What a tap on the phone's scene pad does in studio mode, said above the
 * pad: by default it puts the scene on air through the current transition;
 * with "Preview first" on (a choice kept on this device) it only sets the
 * preview, and a Take button puts the preview on air.
 *
 *   const choice = previewFirstChoice($('#m-preview-first'), redraw);
 *   choice.on;                                        // read at each tap
 *   $('#m-tap-says').textContent = tapWords('Fade', choice.on);
 */

import { StoredKey, readStored, writeStored } from '../../packages/theme-kit/storage.js';

/**
 * What a tap does, in the words shown above the pad.
 * @param {string} transition the current transition's name
 * @param {boolean} previewFirst
 * @returns {string}
 */
export function tapWords(transition, previewFirst) {
  const onAir = transition ? `on air with ${transition}` : 'on air';
  return previewFirst ? `Tap: preview · Take: ${onAir}` : `Tap: ${onAir}`;
}

/**
 * The "Preview first" switch, read from and kept on this device.
 * @param {HTMLInputElement} box the switch's checkbox
 * @param {() => void} changed called when the user turns it
 * @returns {{readonly on: boolean}}
 */
export function previewFirstChoice(box, changed) {
  box.checked = readStored(StoredKey.previewFirst) === 'on';
  box.addEventListener('change', () => {
    // A browser that keeps nothing still honours the choice on this page.
    writeStored(StoredKey.previewFirst, box.checked ? 'on' : 'off');
    changed();
  });
  return {
    get on() {
      return box.checked;
    },
  };
}
