import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import {
  gmailComposeUrl,
  googleCalendarUrl,
  inviteMessage,
  mailtoUrl,
} from '../../web/packages/integrations/src/google.js';

const GOOGLE_MODULE = fileURLToPath(new URL('../../web/packages/integrations/src/google.js', import.meta.url));
const SHARE_MODULE = fileURLToPath(new URL('../../web/panel/js/views/share.js', import.meta.url));

/** The parameter names of an address, in order. */
const names = (address) => [...new URL(address).searchParams.keys()];

/**
 * Runs `expression` (with the module's exports in scope as `m`) in a fresh
 * Node whose time zone and locale are fixed, and returns its JSON result.
 */
function inZone(zone, modulePath, expression) {
  const script = `const m = await import(${JSON.stringify(modulePath)}); console.log(JSON.stringify(${expression}));`;
  const output = execFileSync(process.execPath, ['--input-type=module', '-e', script], {
    env: { ...process.env, TZ: zone, LANG: 'en_US.UTF-8', LC_ALL: 'en_US.UTF-8' },
    encoding: 'utf8',
  });
  return JSON.parse(output);
}

describe('Gmail compose address', () => {
  test('with only a subject: view, fs and su, in that order', () => {
    assert.equal(gmailComposeUrl({ subject: 'Hi' }), 'https://mail.google.com/mail/?view=cm&fs=1&su=Hi');
  });

  test('every field, in the order view, fs, to, cc, su, body, encoded as URI components', () => {
    const address = gmailComposeUrl({
      to: 'ana@example.com, ben@example.com',
      cc: 'cy@example.com',
      subject: 'Rock & roll night',
      body: "Line one\nWe're live (today)! 100% ~fun* é",
    });
    assert.equal(
      address,
      'https://mail.google.com/mail/?view=cm&fs=1' +
        '&to=ana%40example.com%2C%20ben%40example.com' +
        '&cc=cy%40example.com' +
        '&su=Rock%20%26%20roll%20night' +
        "&body=Line%20one%0AWe're%20live%20(today)!%20100%25%20~fun*%20%C3%A9",
    );
    assert.deepEqual(names(address), ['view', 'fs', 'to', 'cc', 'su', 'body']);
    assert.ok(!address.includes('+'), 'a space is %20, never +');
  });

  test('with nothing given it is just the compose window', () => {
    assert.equal(gmailComposeUrl(), 'https://mail.google.com/mail/?view=cm&fs=1');
  });
});

describe('mailto address', () => {
  test('recipients only: no question mark, and the list is left as typed', () => {
    assert.equal(mailtoUrl({ to: 'ana@example.com, ben@example.com' }), 'mailto:ana@example.com, ben@example.com');
    assert.equal(mailtoUrl(), 'mailto:');
  });

  test('subject and body follow in that order, encoded; there is no cc', () => {
    assert.equal(
      mailtoUrl({ to: 'ana@example.com', subject: 'Rock & roll', body: 'a b\nc', cc: 'x@example.com' }),
      'mailto:ana@example.com?subject=Rock%20%26%20roll&body=a%20b%0Ac',
    );
    assert.equal(mailtoUrl({ body: 'Only a body' }), 'mailto:?body=Only%20a%20body');
  });
});

describe('Google Calendar address', () => {
  test('the dates are start/end in compact UTC, the slash encoded; empty details and location are left out', () => {
    const address = googleCalendarUrl({ title: 'Rock & roll', start: new Date(Date.UTC(2024, 4, 3, 14, 0, 0, 123)) });
    assert.equal(
      address,
      'https://calendar.google.com/calendar/render?action=TEMPLATE&text=Rock%20%26%20roll&dates=20240503T140000Z%2F20240503T150000Z',
    );
  });

  test('takes anything a date can be made from, a duration, details and a location', () => {
    const address = googleCalendarUrl({
      title: 'Late show',
      start: '2024-12-31T23:30:00Z',
      durationMinutes: 90,
      details: 'Watch here: https://www.youtube.com/watch?v=abc',
      location: 'https://www.youtube.com/watch?v=abc',
    });
    assert.deepEqual(names(address), ['action', 'text', 'dates', 'details', 'location']);
    const params = new URL(address).searchParams;
    assert.equal(params.get('dates'), '20241231T233000Z/20250101T010000Z');
    assert.equal(params.get('location'), 'https://www.youtube.com/watch?v=abc');
    assert.match(address, /&location=https%3A%2F%2Fwww\.youtube\.com%2Fwatch%3Fv%3Dabc$/);
  });

  test('the start as epoch milliseconds works too, and an empty title is left out', () => {
    const address = googleCalendarUrl({ start: Date.UTC(2024, 0, 1, 9), durationMinutes: 30 });
    assert.equal(address, 'https://calendar.google.com/calendar/render?action=TEMPLATE&dates=20240101T090000Z%2F20240101T093000Z');
  });

  test('fails for a start that is missing or no valid date', () => {
    for (const start of [undefined, null, '', 'next Tuesday-ish', new Date(Number.NaN)]) {
      assert.throws(() => googleCalendarUrl({ title: 'x', start }), RangeError, String(start));
    }
  });
});

describe('invitation', () => {
  test('without a link or a host: greeting, one empty line, the announcement, one empty line, the closing', () => {
    const { subject, body } = inviteMessage({ title: 'Sunday service' });
    assert.equal(subject, 'Join us live: Sunday service');
    assert.equal(body, 'Hello,\n\nWe\'re going live with "Sunday service" on soon.\n\nSee you there!');
  });

  test('an invalid start counts as absent', () => {
    for (const start of [undefined, null, '', 'garbage', new Date(Number.NaN)]) {
      assert.match(inviteMessage({ title: 'x', start }).body, /"x" on soon\.$/m, String(start));
    }
  });

  test('a link and a host add their lines; the whole is trimmed and never ends with a line break', () => {
    const { body } = inviteMessage({ title: 'Choir', watchUrl: 'https://www.youtube.com/watch?v=abc', host: 'Ana  ' });
    assert.deepEqual(body.split('\n'), [
      'Hello,',
      '',
      'We\'re going live with "Choir" on soon.',
      'Watch here: https://www.youtube.com/watch?v=abc',
      '',
      'See you there!',
      'Ana',
    ]);
  });

  test('the start reads in the full date style and short time style of the local zone', () => {
    const lines = inZone('Europe/Berlin', GOOGLE_MODULE, "m.inviteMessage({ title: 'Choir', start: '2024-05-03T14:00:00Z' }).body.split('\\n')[2]");
    assert.match(lines, /^We're going live with "Choir" on Friday, May 3, 2024 at 4:00\sPM\.$/);
  });
});

describe('next whole hour for the Share view', () => {
  // Kolkata is UTC+5:30: rounding in UTC would land on :30 there.
  const expression = (iso) => `m.localDateTimeValue(m.nextWholeHour(new Date(${JSON.stringify(iso)})))`;

  test('is computed on the local clock, also half an hour off UTC', () => {
    const cases = [
      ['Asia/Kolkata', '2026-12-31T10:40:00+05:30', '2026-12-31T11:00'],
      ['Asia/Kolkata', '2026-12-31T23:10:00+05:30', '2027-01-01T00:00'],
      ['Asia/Kolkata', '2026-12-31T10:00:00+05:30', '2026-12-31T11:00'],
      ['America/New_York', '2026-02-28T23:59:59.999-05:00', '2026-03-01T00:00'],
      // Clocks spring from 02:00 to 03:00: one hour after 01:30 is 03:30, so the next whole hour is 03:00.
      ['America/New_York', '2026-03-08T01:30:00-05:00', '2026-03-08T03:00'],
    ];
    for (const [zone, now, shown] of cases) {
      assert.equal(inZone(zone, SHARE_MODULE, expression(now)), shown, `${zone} ${now}`);
    }
  });

  test('pads the year, month, day, hours and minutes', () => {
    assert.equal(inZone('UTC', SHARE_MODULE, "m.localDateTimeValue(new Date('0999-01-02T03:04:00Z'))"), '0999-01-02T03:04');
  });
});
