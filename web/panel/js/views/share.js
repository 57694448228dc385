// @ts-check
// The Share & Invite tab: invitations to a live programme, opened ready-made
// in the user's own Gmail, Google Calendar or mail program, or copied as
// text. Nothing is sent from here; the user presses Send on their own page.
// The view talks neither to OBS nor to the companion.

import { gmailComposeUrl, googleCalendarUrl, inviteMessage, mailtoUrl } from '../../../packages/integrations/src/index.js';
import { StoredKey, readStored } from '../../../packages/theme-kit/storage.js';
import { clear, field, h, toast } from '../dom.js';

const HOUR_MS = 3600000;

/**
 * Builds the Share view in `root` (the tab panel `#tab-share`). Its fields
 * live until the next connection re-mounts it.
 * @param {object} ctx the view context (unused: this view needs no OBS)
 * @param {HTMLElement} root
 * @returns {{destroy: () => void}}
 */
export function mountShare(ctx, root) {
  const title = h('input', { id: 'sh-title', class: 'n-input', type: 'text', value: 'Our live programme' });
  const when = h('input', { id: 'sh-when', class: 'n-input', type: 'datetime-local', value: localDateTimeValue(nextWholeHour()) });
  const link = h('input', {
    id: 'sh-link',
    class: 'n-input',
    type: 'text',
    placeholder: 'https://www.youtube.com/watch?v=…',
    value: readStored(StoredKey.lastWatchUrl),
  });
  const to = h('input', { id: 'sh-to', class: 'n-input', type: 'text', placeholder: 'ana@example.com, ben@example.com', autocomplete: 'off' });
  const host = h('input', { id: 'sh-host', class: 'n-input', type: 'text', placeholder: 'Your name', autocomplete: 'name' });

  /** The start the user chose, or null when the field is empty or incomplete. */
  const start = () => (when.value ? new Date(when.value) : null);
  const message = () => inviteMessage({ title: title.value.trim(), watchUrl: link.value.trim(), start: start(), host: host.value.trim() });

  const mailto = h(
    'a',
    {
      id: 'btn-mailto',
      class: 'n-btn',
      href: 'mailto:',
      // Built at the click, before the browser follows the link, so it carries the fields as they are now.
      onclick: () => {
        const { subject, body } = message();
        mailto.href = mailtoUrl({ to: to.value.trim(), subject, body });
      },
    },
    'Other mail app',
  );

  root.append(
    h('p', { class: 'dim view-note' }, 'These open Gmail or Google Calendar in a new tab with everything filled in. Nothing is sent until you press Send there.'),
    h(
      'form',
      { class: 'form', onsubmit: (event) => event.preventDefault() },
      field('Event title', title),
      field('Starts', when),
      field('Watch link', link),
      field('Invite (emails)', to),
      field('From (your name)', host),
    ),
    h(
      'div',
      { class: 'btns share-buttons' },
      h('button', { id: 'btn-gmail', class: 'n-btn n-btn--primary', type: 'button', onclick: openGmail }, '✉️ Invite with Gmail'),
      h('button', { id: 'btn-gcal', class: 'n-btn', type: 'button', onclick: openCalendar }, '📅 Add to Google Calendar'),
      mailto,
      h('button', { id: 'btn-copy-invite', class: 'n-btn', type: 'button', onclick: copyInvite }, '📋 Copy invite'),
    ),
  );

  function openGmail() {
    const { subject, body } = message();
    openTab(gmailComposeUrl({ to: to.value.trim(), subject, body }));
  }

  function openCalendar() {
    const chosen = start();
    if (!chosen || Number.isNaN(chosen.getTime())) {
      toast('Please choose when the event starts.', 'error');
      when.focus();
      return;
    }
    const { body } = message();
    openTab(googleCalendarUrl({ title: title.value.trim(), start: chosen, details: body, location: link.value.trim() }));
  }

  async function copyInvite() {
    // Pages served over plain HTTP from another computer get no clipboard at all.
    if (!navigator.clipboard?.writeText) return;
    const { subject, body } = message();
    try {
      await navigator.clipboard.writeText(`${subject}\n\n${body}`);
    } catch {
      toast('Could not copy the invite. Your browser did not allow it.', 'error');
      return;
    }
    toast('Invite copied');
  }

  return {
    destroy() {
      clear(root);
    },
  };
}

/**
 * The start of the next hour in local time: one hour from `now`, with its
 * minutes, seconds and milliseconds then set to zero. Local, so that a time
 * zone half an hour off UTC still gets a whole hour on its own clock.
 * @param {Date} [now]
 * @returns {Date}
 */
export function nextWholeHour(now = new Date()) {
  const next = new Date(now.getTime() + HOUR_MS);
  next.setMinutes(0, 0, 0);
  return next;
}

/**
 * A date in the form a local date-and-time field takes: 2026-12-31T11:00.
 * @param {Date} date
 * @returns {string}
 */
export function localDateTimeValue(date) {
  const two = (number) => String(number).padStart(2, '0');
  const year = String(date.getFullYear()).padStart(4, '0');
  return `${year}-${two(date.getMonth() + 1)}-${two(date.getDate())}T${two(date.getHours())}:${two(date.getMinutes())}`;
}

// The new tab gets no handle on the panel (noopener), so Google's page cannot steer it.
function openTab(address) {
  window.open(address, '_blank', 'noopener');
}
