// @ts-check
// Invitations to a live event, and the addresses that open them ready-made in
// Gmail, in another mail program or in Google Calendar. These only build
// text: nothing is sent until the user presses Send or Save on Google's page.
//
//   const { subject, body } = inviteMessage({ title: 'Sunday service', start, watchUrl });
//   window.open(gmailComposeUrl({ to: 'ana@example.com', subject, body }), '_blank', 'noopener');
//   window.open(googleCalendarUrl({ title: 'Sunday service', start, details: body }), '_blank', 'noopener');

const GMAIL_COMPOSE = 'https://mail.google.com/mail/';
const CALENDAR_TEMPLATE = 'https://calendar.google.com/calendar/render';
const DEFAULT_DURATION_MINUTES = 60;
const MINUTE_MS = 60000;

/**
 * The invitation text for a live event. A start that is missing or no valid
 * date reads "soon", so an unfinished form still gives a usable invitation.
 * @param {{title?: string, watchUrl?: string, start?: Date|string|number, host?: string}} fields
 *   `host` is the inviter's name, signed under the message
 * @returns {{subject: string, body: string}} the body's lines are joined with line feeds
 */
export function inviteMessage({ title = '', watchUrl = '', start, host = '' } = {}) {
  const date = validDate(start);
  const when = date ? date.toLocaleString(undefined, { dateStyle: 'full', timeStyle: 'short' }) : 'soon';
  const lines = ['Hello,', '', `We're going live with "${title}" on ${when}.`];
  if (watchUrl) lines.push(`Watch here: ${watchUrl}`);
  lines.push('', 'See you there!');
  if (host) lines.push(host);
  return { subject: `Join us live: ${title}`, body: lines.join('\n').trim() };
}

/**
 * Gmail's compose window with the fields filled in; empty fields are left out.
 * @param {{to?: string, cc?: string, subject?: string, body?: string}} fields
 *   `to` and `cc` may list several addresses separated by commas
 * @returns {string}
 */
export function gmailComposeUrl({ to = '', cc = '', subject = '', body = '' } = {}) {
  const query = joinParameters([
    ['view', 'cm'],
    ['fs', '1'],
    ['to', to],
    ['cc', cc],
    ['su', subject],
    ['body', body],
  ]);
  return `${GMAIL_COMPOSE}?${query}`;
}

/**
 * A `mailto:` address for the user's own mail program. The recipients stay
 * as typed: mail programs read a comma-separated list there, not escapes.
 * @param {{to?: string, subject?: string, body?: string}} fields
 * @returns {string}
 */
export function mailtoUrl({ to = '', subject = '', body = '' } = {}) {
  const query = joinParameters([
    ['subject', subject],
    ['body', body],
  ]);
  return `mailto:${to}${query ? `?${query}` : ''}`;
}

/**
 * Google Calendar's new-event page with the event filled in.
 * @param {{title?: string, start?: Date|string|number, durationMinutes?: number, details?: string, location?: string}} [fields]
 *   `start` is needed
 * @returns {string}
 * @throws {RangeError} when `start` is missing or no valid date, since the event needs a time
 */
export function googleCalendarUrl({ title = '', start, durationMinutes = DEFAULT_DURATION_MINUTES, details = '', location = '' } = {}) {
  const from = validDate(start);
  if (!from) throw new RangeError('The start time is not a valid date.');
  const until = new Date(from.getTime() + durationMinutes * MINUTE_MS);
  if (Number.isNaN(until.getTime())) throw new RangeError('The duration is not a number of minutes.');
  const query = joinParameters([
    ['action', 'TEMPLATE'],
    ['text', title],
    ['dates', `${compactUtc(from)}/${compactUtc(until)}`],
    ['details', details],
    ['location', location],
  ]);
  return `${CALENDAR_TEMPLATE}?${query}`;
}

/** name=value pairs of the non-empty values, each value a URI component (a space is %20). */
function joinParameters(pairs) {
  return pairs
    .filter(([, value]) => value !== undefined && value !== null && value !== '')
    .map(([name, value]) => `${name}=${encodeURIComponent(value)}`)
    .join('&');
}

/** 20240503T140000Z: the ISO form in UTC without dashes, colons or milliseconds. */
function compactUtc(date) {
  return date.toISOString().replace(/[-:]/g, '').replace(/\.\d{3}/, '');
}

// null, undefined and the empty text are "no start" rather than 1970 or an error.
function validDate(value) {
  if (value === undefined || value === null || value === '') return null;
  const date = new Date(value instanceof Date ? value.getTime() : value);
  return Number.isNaN(date.getTime()) ? null : date;
}
