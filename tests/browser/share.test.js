// The Share view in Chromium: the start field under a fixed clock, the
// addresses the buttons open (window.open is recorded, so nothing loads),
// the mail-app link's target and the clipboard on http://127.0.0.1. Every
// request off this machine is aborted.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { expectNoSeriousA11y, expectSoundLayout, saveScreenshot } from '../support/page-checks.js';
import { launchChromium, serveWeb } from '../support/static-web.js';
import { openView, viewPages } from '../support/view-page.js';

const ZONE = 'Europe/Berlin';
// Thursday 31 December 2026, 10:40 in Berlin (UTC+1).
const MORNING = '2026-12-31T10:40:00+01:00';

let web;
let browser;

before(async () => {
  web = await serveWeb(viewPages());
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await web?.close();
});

/**
 * A new context in Berlin with the Share view mounted at the fixed time `now`.
 * `watchUrl` is stored first as the Destinations view would; `clipboard` false
 * takes the clipboard away as on a plain-HTTP page from another computer.
 */
async function openShare({ now = MORNING, watchUrl, clipboard = true, theme, viewport } = {}) {
  const context = await browser.newContext({
    timezoneId: ZONE,
    locale: 'en-US',
    permissions: clipboard ? ['clipboard-read', 'clipboard-write'] : [],
  });
  const offMachine = [];
  await context.route('**/*', (route) => {
    const { hostname } = new URL(route.request().url());
    if (hostname === '127.0.0.1' || hostname === 'localhost') return route.continue();
    offMachine.push(route.request().url());
    return route.abort();
  });
  await context.clock.setFixedTime(new Date(now));
  await context.addInitScript(
    ({ watchUrl, clipboard }) => {
      if (watchUrl) localStorage.setItem('nuvra.lastWatchUrl', watchUrl);
      if (!clipboard) Object.defineProperty(Navigator.prototype, 'clipboard', { get: () => undefined });
      window.opened = [];
      window.open = (url, target, features) => {
        window.opened.push({ url, target, features });
        return null;
      };
      // Runs after the link's own listener: keeps the address it was given and stops the mail program.
      document.addEventListener('click', (event) => {
        const link = event.target.closest?.('#btn-mailto');
        if (!link) return;
        window.mailtoTargets = [...(window.mailtoTargets ?? []), link.getAttribute('href')];
        event.preventDefault();
      });
    },
    { watchUrl, clipboard },
  );
  const page = await openView(context, web.baseUrl, { module: 'share', mount: 'mountShare', tab: 'share', theme, viewport });
  return { page, context, offMachine };
}

const value = (page, selector) => page.inputValue(selector);
const opened = (page) => page.evaluate(() => window.opened);
const toasts = (page) => page.evaluate(() => [...document.querySelectorAll('.toast')].map((el) => `${el.className.replace('toast toast--', '')}: ${el.textContent}`));
// ICU versions differ on the space before AM (narrow no-break or plain): compare them as plain spaces.
const plain = (text) => text.replace(/[\u202f\u00a0]/g, ' ');
const params = (address) => Object.fromEntries([...new URL(address).searchParams].map(([name, v]) => [name, plain(v)]));

async function fillInvite(page) {
  await page.fill('#sh-title', 'Carol night');
  await page.fill('#sh-link', 'https://www.youtube.com/watch?v=bc-42');
  await page.fill('#sh-to', 'ana@example.com, ben@example.com');
  await page.fill('#sh-host', 'Pastor Jo');
}

const BODY = [
  'Hello,',
  '',
  'We\'re going live with "Carol night" on Thursday, December 31, 2026 at 11:00 AM.',
  'Watch here: https://www.youtube.com/watch?v=bc-42',
  '',
  'See you there!',
  'Pastor Jo',
].join('\n');

describe('Share view', () => {
  test('five labelled fields with their first values; an empty link without a stored one', async () => {
    const { page, context } = await openShare();
    const fields = await page.evaluate(() =>
      [...document.querySelectorAll('#tab-share form label')].map((label) => {
        const input = label.querySelector('input');
        return [label.firstChild.textContent, input.id, input.type, input.className, input.value, input.placeholder];
      }),
    );
    assert.deepEqual(fields, [
      ['Event title', 'sh-title', 'text', 'n-input', 'Our live programme', ''],
      ['Starts', 'sh-when', 'datetime-local', 'n-input', '2026-12-31T11:00', ''],
      ['Watch link', 'sh-link', 'text', 'n-input', '', 'https://www.youtube.com/watch?v=…'],
      ['Invite (emails)', 'sh-to', 'text', 'n-input', '', 'ana@example.com, ben@example.com'],
      ['From (your name)', 'sh-host', 'text', 'n-input', '', 'Your name'],
    ]);
    const buttons = await page.evaluate(() => [...document.querySelector('.share-buttons').children].map((el) => [el.id || el.tagName, el.textContent]));
    assert.deepEqual(buttons.map(([, text]) => text), ['✉️ Invite with Gmail', '📅 Add to Google Calendar', 'Other mail app', '📋 Copy invite']);
    assert.deepEqual(buttons.slice(0, 3).map(([id]) => id), ['btn-gmail', 'btn-gcal', 'btn-mailto']);
    assert.equal(
      await page.textContent('#tab-share > p'),
      'These open Gmail or Google Calendar in a new tab with everything filled in. Nothing is sent until you press Send there.',
    );

    await page.evaluate(() => window.view.destroy());
    assert.equal(await page.evaluate(() => document.querySelector('#tab-share').childElementCount), 0);
    assert.deepEqual(Object.keys(await page.evaluate(() => window.view)), ['destroy']);
    await context.close();
  });

  test('the start is the next whole hour on the local clock', async () => {
    const cases = [
      ['2026-12-31T10:40:00+01:00', '2026-12-31T11:00'],
      ['2026-12-31T23:10:00+01:00', '2027-01-01T00:00'],
      ['2026-12-31T10:00:00+01:00', '2026-12-31T11:00'],
    ];
    for (const [now, shown] of cases) {
      const { page, context } = await openShare({ now });
      assert.equal(await value(page, '#sh-when'), shown, now);
      await context.close();
    }
  });

  test('a watch link stored by the Destinations view fills the link field', async () => {
    const { page, context } = await openShare({ watchUrl: 'https://www.youtube.com/watch?v=bc-42' });
    assert.equal(await value(page, '#sh-link'), 'https://www.youtube.com/watch?v=bc-42');
    await context.close();
  });

  test('Gmail and Calendar open in a new tab with no access back, built from the fields at the click', async () => {
    const { page, context, offMachine } = await openShare();
    await fillInvite(page);
    await page.click('#btn-gmail');
    await page.click('#btn-gcal');
    const [gmail, calendar] = await opened(page);

    assert.equal(gmail.target, '_blank');
    assert.equal(gmail.features, 'noopener');
    assert.ok(gmail.url.startsWith('https://mail.google.com/mail/?view=cm&fs=1&to=ana%40example.com%2C%20ben%40example.com&su=Join%20us%20live'));
    assert.deepEqual(params(gmail.url), { view: 'cm', fs: '1', to: 'ana@example.com, ben@example.com', su: 'Join us live: Carol night', body: BODY });

    assert.equal(calendar.features, 'noopener');
    assert.ok(calendar.url.startsWith('https://calendar.google.com/calendar/render?action=TEMPLATE&text=Carol%20night&dates=20261231T100000Z%2F20261231T110000Z&'));
    assert.deepEqual(params(calendar.url), {
      action: 'TEMPLATE',
      text: 'Carol night',
      dates: '20261231T100000Z/20261231T110000Z',
      details: BODY,
      location: 'https://www.youtube.com/watch?v=bc-42',
    });

    // Changed fields count at the next click.
    await page.fill('#sh-when', '2027-01-06T19:30');
    await page.fill('#sh-title', 'Epiphany');
    await page.click('#btn-gcal');
    assert.equal(params((await opened(page))[2].url).dates, '20270106T183000Z/20270106T193000Z');
    assert.deepEqual(offMachine, []);
    await context.close();
  });

  test('without a start, Calendar asks for one and opens nothing; Gmail invites for "soon"', async () => {
    const { page, context } = await openShare();
    await page.fill('#sh-when', '');
    await page.click('#btn-gcal');
    assert.deepEqual(await opened(page), []);
    assert.deepEqual(await toasts(page), ['error: Please choose when the event starts.']);
    await page.click('#btn-gmail');
    const { body } = params((await opened(page))[0].url);
    assert.equal(body, 'Hello,\n\nWe\'re going live with "Our live programme" on soon.\n\nSee you there!');
    await context.close();
  });

  test('"Other mail app" gets its mailto: target at the click, also with no invitees', async () => {
    const { page, context } = await openShare();
    await page.click('#btn-mailto');
    await fillInvite(page);
    await page.click('#btn-mailto');
    const [bare, filled] = await page.evaluate(() => window.mailtoTargets);
    assert.ok(bare.startsWith('mailto:?subject=Join%20us%20live%3A%20Our%20live%20programme&body=Hello%2C%0A%0A'), bare);
    assert.ok(filled.startsWith('mailto:ana@example.com, ben@example.com?subject=Join%20us%20live%3A%20Carol%20night&body='), filled);
    assert.equal(plain(decodeURIComponent(filled.split('&body=')[1])), BODY);
    assert.deepEqual(await opened(page), [], 'the link opens no tab');
    await context.close();
  });

  test('Copy puts subject, an empty line and body on the clipboard of a page on http://127.0.0.1', async () => {
    const { page, context } = await openShare();
    await fillInvite(page);
    await page.click('text=📋 Copy invite');
    await page.waitForFunction(() => document.querySelector('.toast'));
    assert.equal(plain(await page.evaluate(() => navigator.clipboard.readText())), `Join us live: Carol night\n\n${BODY}`);
    assert.deepEqual(await toasts(page), ['info: Invite copied']);
    await context.close();
  });

  test('where the browser offers no clipboard, Copy does nothing and says nothing', async () => {
    const { page, context } = await openShare({ clipboard: false });
    await page.click('text=📋 Copy invite');
    await page.waitForTimeout(200);
    assert.deepEqual(await toasts(page), []);
    await context.close();
  });
});

describe('Share view: accessibility and looks', () => {
  for (const theme of ['standard', 'playful']) {
    test(`no serious accessibility problem and a sound layout in the ${theme} look, at 1280, 900 and 560 px`, async () => {
      for (const width of [1280, 900, 560]) {
        const { page, context } = await openShare({ theme, viewport: { width, height: 700 }, watchUrl: 'https://www.youtube.com/watch?v=bc-42' });
        await expectNoSeriousA11y(page, `share ${theme} ${width}`);
        await expectSoundLayout(page, `share ${theme} ${width}`);
        await saveScreenshot(page, `share-${width}-${theme}`);
        await context.close();
      }
    });
  }
});
