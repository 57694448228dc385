// @ts-check
/**
 * Whether this OBS can show the title overlay at all. The titles are a web
 * page that OBS shows through its Browser source, and some builds of OBS
 * (Debian's, for one) come without that source: there the title buttons
 * reach nothing on the stream, and the pages must say so rather than act as
 * if they did.
 *
 *   if (!(await showsWebPages(ctx.studio))) list.before(noWebPagesNote(PREVIEW_ONLY));
 */

import { pickInputKind } from '../../packages/obs-control/src/index.js';
import { h } from './dom.js';

export const NO_WEB_PAGES = 'This OBS cannot show web-page titles. Install an OBS build with the Browser source.';
/** What the panel's title buttons still do: its own preview shows them. */
export const PREVIEW_ONLY = 'The buttons below show titles in this preview only: nothing reaches the stream.';
/** What the phone's title buttons do there: the phone has no preview of its own. */
export const NOTHING_REACHES_STREAM = 'Nothing these buttons send reaches the stream.';

/**
 * Whether OBS has a source kind for web pages. The answer comes from the
 * kinds the studio keeps after its first read, so it is asked once per
 * connection. When OBS cannot be asked, it counts as able: a warning is
 * only given for what OBS has said.
 * @param {import('../../packages/obs-control/src/index.js').ObsStudio} studio
 * @returns {Promise<boolean>}
 */
export async function showsWebPages(studio) {
  try {
    return pickInputKind('browser', await studio.inputKinds()) !== null;
  } catch {
    return true;
  }
}

/**
 * The note that says so, with what the buttons still do.
 * @param {string} consequence `PREVIEW_ONLY` or `NOTHING_REACHES_STREAM`
 * @param {string} id the id of the consequence sentence, for the buttons' descriptions
 * @returns {HTMLElement}
 */
export function noWebPagesNote(consequence, id) {
  return h(
    'div',
    { class: 'warning-note', role: 'note' },
    h('strong', null, NO_WEB_PAGES),
    ' ',
    h('span', { id }, consequence),
  );
}

const PHONE_NOTE_ID = 'm-titles-note';

/**
 * Shows on the phone whether its title buttons reach the stream: where they
 * cannot, a note before them says why and what to do, and each button is
 * described by it. They still send, for an overlay page that OBS shows by
 * other means. A later studio that can show web pages takes the note away.
 * @param {HTMLElement} buttons the element that holds the title buttons
 * @param {boolean} shows what `showsWebPages` said for this connection
 */
export function showPhoneTitlesReach(buttons, shows) {
  document.getElementById(PHONE_NOTE_ID)?.remove();
  for (const button of buttons.querySelectorAll('button')) {
    if (shows) button.removeAttribute('aria-describedby');
    else button.setAttribute('aria-describedby', `${PHONE_NOTE_ID}-why`);
  }
  if (shows) return;
  const note = noWebPagesNote(NOTHING_REACHES_STREAM, `${PHONE_NOTE_ID}-why`);
  note.id = PHONE_NOTE_ID;
  buttons.before(note);
}
