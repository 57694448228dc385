// @ts-check
/**
 * "This computer's OBS": the way from the demo, or from a studio typed by
 * hand, to the OBS that the Nuvra Live desktop app runs beside. The app
 * gives OBS a private password that the user never sees, so the panel takes
 * the app's own connection record rather than asking for it. The offer is
 * made only where the app answers, which is on its own computer.
 *
 *   const offer = await thisComputerOffer();           // null: no desktop app here
 *   if (offer) banner.append(' ', offer.button('btn-banner-this-obs', () => start(offer.record)));
 */

import { companionConnection } from './connection.js';
import { h } from './dom.js';

export const THIS_COMPUTER = "This computer's OBS";

/**
 * The desktop app's connection record with a maker of buttons that pick it,
 * or null when this page was not served by the app on this computer.
 * @returns {Promise<{record: object, button: (id: string, pick: (record: object) => unknown) => HTMLButtonElement} | null>}
 */
export async function thisComputerOffer() {
  const found = await companionConnection();
  if (!found) return null;
  const record = { ...found, source: 'companion' };
  return {
    record,
    button: (id, pick) =>
      h(
        'button',
        { id, class: 'n-btn', type: 'button', title: `Through the Nuvra Live desktop app on port ${record.port}`, onclick: () => pick(record) },
        THIS_COMPUTER,
      ),
  };
}
