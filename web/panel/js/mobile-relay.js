// @ts-check
/**
 * The phone's connect form, where the page came from the Nuvra Live desktop
 * app: it offers the app's relay (this page's own address, its port and
 * "/obs"), the way the QR code connects, instead of OBS's own port, which a
 * phone may not reach.
 *
 *   offerRelay();                        // shows the choice where the app answers
 *   const record = typedRecord();        // {host, port, password} and, through the relay, path
 */

import { companionInfo } from './connection.js';
import { $ } from './dom.js';

const RELAY_PATH = '/obs';
const OBS_PORT = '4455';

/** The page's own port: the desktop app's, since it served this page. */
function relayPort() {
  return location.port || (location.protocol === 'https:' ? '443' : '80');
}

/** Follows the relay choice: through the relay the port is the app's and not typed. */
function followChoice() {
  const port = $('#c-port');
  const through = $('#c-relay').checked;
  port.disabled = through;
  port.value = through ? relayPort() : OBS_PORT;
}

/**
 * Shows the relay choice, ticked, when the desktop app answers at this
 * page's address; a page from anywhere else keeps the plain form.
 * @returns {Promise<void>}
 */
export async function offerRelay() {
  if (!(await companionInfo())) return;
  $('#c-relay-text').textContent = `Through the Nuvra Live desktop app at ${location.hostname}:${relayPort()}`;
  $('#c-relay-row').hidden = false;
  $('#c-relay').checked = true;
  $('#c-relay').addEventListener('change', followChoice);
  followChoice();
}

/**
 * The details typed into the form, host and port trimmed, the password as typed.
 * @returns {{host: string, port: string, password: string, path?: string}}
 */
export function typedRecord() {
  const record = { host: $('#c-host').value.trim(), port: $('#c-port').value.trim(), password: $('#c-pass').value };
  const relay = $('#c-relay');
  return relay && !$('#c-relay-row').hidden && relay.checked ? { ...record, path: RELAY_PATH } : record;
}
