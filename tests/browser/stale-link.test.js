// A dead link looks dead: the panel and the phone remote against a stand-in
// OBS on loopback that freezes (answers nothing), drops its links and
// refuses new ones for a while. While the link is down the outputs keep what
// OBS last said of them, dimmed; the pictures are dimmed with a "Last seen"
// that counts from OBS's last message; no figure is shown as of now; and
// every control that needs OBS is inert, by a state of its region, also
// when it was drawn during the spell. Everything comes back with the link,
// and the health history with it when the OBS is the same one.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { expectNoSeriousA11y, expectSoundLayout, saveScreenshot } from '../support/page-checks.js';
import { freePort } from '../support/network.js';
import { startStandInObs } from '../support/stand-in-obs.js';
import { launchChromium, serveWeb } from '../support/static-web.js';

const PICTURE = `data:image/svg+xml;base64,${Buffer.from(
  '<svg xmlns="http://www.w3.org/2000/svg" width="320" height="180"><rect width="320" height="180" fill="#3a7"/></svg>',
).toString('base64')}`;

let web;
let browser;

before(async () => {
  web = await serveWeb();
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await web?.close();
});

/** A stand-in OBS with a picture for every screenshot, a few stats and a password (so a salt). */
async function standIn() {
  const stand = await startStandInObs();
  stand.salt = 'salt-of-this-run';
  stand.answers.GetSourceScreenshot = { imageData: PICTURE };
  stand.answers.GetStats = { cpuUsage: 4, activeFps: 30, renderSkippedFrames: 0, renderTotalFrames: 100, outputSkippedFrames: 0, outputTotalFrames: 100 };
  return stand;
}

/** Drops every link and keeps OBS away until `back()`. */
function loseLink(stand) {
  stand.refuseNew = true;
  stand.dropAll();
  return () => {
    stand.refuseNew = false;
  };
}

const look = (page) =>
  page.evaluate(() => ({
    stale: document.body.classList.contains('is-stale'),
    notes: [...document.querySelectorAll('.stale-note')].map((note) => note.textContent),
  }));

/**
 * Works a control as a user would, with the mouse, Enter and Space, and says
 * how many of those reached the control's own listeners and whether it kept
 * the focus.
 */
async function work(page, selector) {
  await page.$eval(selector, (el) => {
    el.heard = 0;
    if (el.counting) return;
    el.counting = true;
    // On the control itself and before its own listeners: nothing a click
    // would do happens in this test, only whether the click got there.
    el.addEventListener(
      'click',
      (event) => {
        el.heard += 1;
        event.preventDefault();
        event.stopImmediatePropagation();
      },
      { capture: true },
    );
  });
  await page.click(selector, { force: true });
  await page.focus(selector);
  await page.keyboard.press('Enter');
  await page.keyboard.press('Space');
  return page.$eval(selector, (el) => ({ heard: el.heard, focused: document.activeElement === el }));
}

const samples = (page) => page.evaluate(() => window.nuvraApp.ctx.health.history.length);

describe('the panel', () => {
  test('a frozen OBS: the outputs as it last said, dimmed and inert, no figures of now, "Last seen" from its last message; then all back with the history', async () => {
    const stand = await standIn();
    stand.answers.GetStreamStatus = { outputActive: true, outputTimecode: '00:10:00.000', outputBytes: 1000, outputTotalFrames: 100, outputSkippedFrames: 0 };
    stand.answers.GetRecordStatus = { outputActive: true, outputPaused: true, outputTimecode: '00:05:00.000' };
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    const page = await context.newPage();
    try {
      await page.goto(`${web.baseUrl}/panel/index.html?theme=standard#host=127.0.0.1&port=${stand.port}`);
      await page.waitForFunction(() => document.body.dataset.status === 'connected' && document.querySelector('#stats').textContent !== '' && document.querySelector('#btn-live').textContent === 'End Stream');
      assert.deepEqual(await look(page), { stale: false, notes: [] });
      await page.waitForFunction(() => window.nuvraApp.ctx.health.history.length >= 3, null, { timeout: 10000 });

      stand.freeze();
      const frozenAt = Date.now();
      await page.waitForFunction(() => document.body.classList.contains('is-stale'), null, { timeout: 10000 });
      const firstNote = await page.textContent('.stale-note');
      const seen = Number(/^Last seen (\d+) s ago$/.exec(firstNote)?.[1]);
      // The link is found dead 5 s after the last frame; the note counts from that frame, not from then.
      assert.ok(seen >= 4 && seen <= Math.ceil((Date.now() - frozenAt) / 1000) + 1, firstNote);
      const shown = await page.evaluate(() => ({
        status: document.querySelector('#conn-text').textContent,
        live: document.querySelector('#btn-live').textContent,
        rec: document.querySelector('#btn-rec').textContent,
        pause: document.querySelector('#btn-rec-pause').textContent,
        recMark: Boolean(document.querySelector('#scenes .rec-mark')),
        liveClass: document.querySelector('#btn-live').classList.contains('n-btn--live'),
        outputsStale: document.querySelector('.outputs').hasAttribute('data-stale'),
        dimmed: getComputedStyle(document.querySelector('#btn-live')).opacity,
        stats: document.querySelector('#stats').textContent,
        rate: document.querySelector('.health-rate').textContent,
        cpu: document.querySelector('.health-cpu').textContent,
        summary: document.querySelector('.health-canvas').getAttribute('aria-label'),
      }));
      assert.match(shown.summary, /no figures of now while the link to OBS is down/);
      delete shown.summary;
      assert.deepEqual(shown, {
        status: 'Reconnecting…',
        live: 'End Stream',
        rec: 'Stop',
        pause: 'Resume',
        recMark: true,
        liveClass: true,
        outputsStale: true,
        dimmed: '0.5',
        stats: '',
        rate: '',
        cpu: '',
      });
      for (const selector of ['#btn-live', '#scenes .scene-tile', '#btn-rec-pause']) {
        assert.deepEqual(await work(page, selector), { heard: 0, focused: true }, selector);
      }
      // Studio mode's box keeps what OBS said.
      await page.click('#chk-studio', { force: true });
      assert.equal(await page.isChecked('#chk-studio'), false);
      assert.deepEqual(await work(page, '#tabs [data-tab="sources"]'), { heard: 3, focused: true }, 'the tabs need no OBS');
      // The greeting toast of the first connection has gone by now.
      await page.waitForFunction(() => !document.querySelector('.toast'));
      await page.evaluate(() => {
        /** @type {HTMLElement} */ (document.activeElement).blur();
        window.scrollTo(0, 0);
      });
      for (const theme of ['standard', 'playful']) {
        await page.click(`#theme-slot [data-theme="${theme}"]`);
        // The buttons fade to the new look's colours.
        await page.waitForTimeout(500);
        for (const width of [1280, 900, 560]) {
          await page.setViewportSize({ width, height: 900 });
          const label = `stale panel ${theme} ${width}`;
          await expectNoSeriousA11y(page, label);
          await expectSoundLayout(page, label);
          await saveScreenshot(page, `stale-panel-${width}-${theme}`);
        }
      }
      const before = await samples(page);

      stand.thaw();
      await page.waitForFunction(() => document.body.dataset.status === 'connected', null, { timeout: 15000 });
      assert.deepEqual(await look(page), { stale: false, notes: [] });
      assert.equal(await page.$eval('.outputs', (el) => el.hasAttribute('data-stale')), false);
      assert.ok((await samples(page)) >= before, 'the history from before the freeze is kept');
      assert.deepEqual(await work(page, '#scenes .scene-tile'), { heard: 3, focused: true });
      await page.waitForFunction(() => document.querySelector('#stats').textContent !== '' && document.querySelector('.health-rate').textContent !== '', null, { timeout: 10000 });
    } finally {
      await context.close();
      await stand.close();
    }
  });

  test('after a drop, another OBS (another salt) starts a new health history', async () => {
    const stand = await standIn();
    const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    try {
      await page.goto(`${web.baseUrl}/panel/index.html?theme=standard#host=127.0.0.1&port=${stand.port}`);
      await page.waitForFunction(() => window.nuvraApp.ctx?.health.history.length >= 3, null, { timeout: 15000 });
      const back = loseLink(stand);
      await page.waitForFunction(() => document.body.classList.contains('is-stale'), null, { timeout: 10000 });
      const before = await samples(page);
      stand.salt = 'salt-of-another-run';
      back();
      await page.waitForFunction(() => document.body.dataset.status === 'connected', null, { timeout: 15000 });
      assert.ok((await samples(page)) < before, 'a new history');
    } finally {
      await page.close();
      await stand.close();
    }
  });

  test('controls drawn during a stale spell are inert during it and usable after it', async () => {
    const stand = await standIn();
    const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    try {
      await page.goto(`${web.baseUrl}/panel/index.html?theme=standard#host=127.0.0.1&port=${stand.port}`);
      await page.waitForFunction(() => document.body.dataset.status === 'connected' && window.nuvraApp.ctx);
      const back = loseLink(stand);
      await page.waitForFunction(() => document.body.classList.contains('is-stale'), null, { timeout: 10000 });
      // A view draws its rows anew while the link is down, and a control
      // that was busy when the spell began carries the busy mark of its own.
      await page.evaluate(() => {
        const row = document.createElement('div');
        row.className = 'row';
        row.innerHTML = '<button type="button" class="n-btn" id="drawn-button">Drawn</button><input id="drawn-field" class="n-input" aria-label="Drawn field">';
        document.querySelector('#tab-sources').append(row);
        document.querySelector('#btn-rec').setAttribute('aria-disabled', 'true');
      });
      assert.deepEqual(await work(page, '#drawn-button'), { heard: 0, focused: true });
      await page.focus('#drawn-field');
      await page.keyboard.type('abc');
      assert.equal(await page.inputValue('#drawn-field'), '');

      back();
      await page.waitForFunction(() => document.body.dataset.status === 'connected', null, { timeout: 15000 });
      assert.deepEqual(await work(page, '#drawn-button'), { heard: 3, focused: true });
      await page.focus('#drawn-field');
      await page.keyboard.type('abc');
      assert.equal(await page.inputValue('#drawn-field'), 'abc');
      // The busy mark is the control's own: the end of the spell leaves it as it was.
      assert.equal(await page.getAttribute('#btn-rec', 'aria-disabled'), 'true');
    } finally {
      await page.close();
      await stand.close();
    }
  });

  test('the scene manager, open when the link drops, keeps only Done working until the link is back', async () => {
    const stand = await standIn();
    const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    try {
      await page.goto(`${web.baseUrl}/panel/index.html?theme=standard#host=127.0.0.1&port=${stand.port}`);
      // The button is in the page from the start; it answers once the views have mounted.
      await page.waitForFunction(() => document.body.dataset.status === 'connected' && window.nuvraApp.ctx);
      await page.click('#btn-manage-scenes');
      const rename = '#dlg-scenes button:text("✏️ Rename")';

      const back = loseLink(stand);
      await page.waitForFunction(() => document.body.classList.contains('is-stale'), null, { timeout: 10000 });
      assert.deepEqual(await work(page, rename), { heard: 0, focused: true });
      await saveScreenshot(page, 'stale-scene-manager-1280-standard');
      await page.click('#dlg-scenes button:text("Done")');
      assert.equal(await page.isVisible('#dlg-scenes'), false);

      back();
      await page.waitForFunction(() => document.body.dataset.status === 'connected', null, { timeout: 15000 });
      await page.click('#btn-manage-scenes');
      assert.deepEqual(await work(page, rename), { heard: 3, focused: true });
    } finally {
      await page.close();
      await stand.close();
    }
  });

  test('a failed connect to another OBS, closed with Esc, leaves the old studio stale and not live', async () => {
    const stand = await standIn();
    stand.answers.GetStreamStatus = { outputActive: true, outputTimecode: '00:10:00.000' };
    const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    try {
      await page.goto(`${web.baseUrl}/panel/index.html?theme=standard#host=127.0.0.1&port=${stand.port}`);
      await page.waitForFunction(() => document.body.classList.contains('is-live'));
      await page.click('#btn-settings');
      await page.click('#btn-reconnect');
      await page.fill('#form-connect [name="port"]', String(await freePort()));
      await page.click('#form-connect [type="submit"]');
      await page.waitForFunction(() => document.querySelector('#connect-error').textContent !== '');
      await page.keyboard.press('Escape');
      assert.deepEqual(
        await page.evaluate(() => ({
          open: document.querySelector('#dlg-connect').open,
          live: document.body.classList.contains('is-live'),
          stale: document.body.classList.contains('is-stale'),
          outputs: document.querySelector('.outputs').hasAttribute('data-stale'),
        })),
        { open: false, live: false, stale: true, outputs: true },
      );
      assert.equal((await work(page, '#btn-live')).heard, 0);
    } finally {
      await page.close();
      await stand.close();
    }
  });
});

describe('the phone remote', () => {
  test('a frozen OBS: a banner, End Stream dimmed, "Last seen" from its last message, and no control works, also one drawn anew; then all back', async () => {
    const stand = await standIn();
    stand.answers.GetStreamStatus = { outputActive: true, outputTimecode: '00:10:00.000' };
    stand.answers.GetInputList = { inputs: [{ inputName: 'Mic', inputKind: 'pulse_input_capture' }] };
    stand.answers.GetInputVolume = { inputVolumeDb: 0, inputVolumeMul: 1 };
    stand.answers.GetInputMute = { inputMuted: false };
    const context = await browser.newContext({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true });
    const page = await context.newPage();
    try {
      await page.goto(`${web.baseUrl}/panel/mobile.html?theme=playful#host=127.0.0.1&port=${stand.port}`);
      await page.waitForFunction(() => !document.querySelector('#remote').hidden && document.body.classList.contains('live'));
      assert.equal(await page.isVisible('#m-stale'), false);
      const endWord = (await page.textContent('#m-live')).split(' · ')[0];

      stand.freeze();
      await page.waitForFunction(() => document.body.classList.contains('is-stale'), null, { timeout: 10000 });
      assert.equal(await page.isVisible('#m-stale'), true);
      assert.match(await page.textContent('#m-stale .stale-note'), /^Last seen [4-9] s ago$/);
      assert.equal((await page.textContent('#m-live')).split(' · ')[0], endWord);
      assert.equal(await page.evaluate(() => document.body.classList.contains('live')), true);
      assert.equal(await page.textContent('#m-strip .health-rate'), '');
      for (const selector of ['#m-live', '#m-scenes button', '#m-mics .mic button']) {
        assert.equal((await work(page, selector)).heard, 0, selector);
      }
      const width = await page.evaluate(() => [document.querySelector('#m-stale').offsetWidth, document.querySelector('#remote').offsetWidth]);
      assert.equal(width[0], width[1], 'the banner is as wide as the remote');
      for (const theme of ['playful', 'standard']) {
        // A look change draws the microphone rows anew: their buttons are as inert.
        await page.click(`#theme-slot [data-theme="${theme}"]`);
        await page.waitForTimeout(500);
        assert.equal((await work(page, '#m-mics .mic button')).heard, 0, `redrawn in ${theme}`);
        await expectNoSeriousA11y(page, `stale phone ${theme}`);
        await saveScreenshot(page, `stale-phone-390-${theme}`);
      }

      stand.thaw();
      await page.waitForFunction(() => !document.body.classList.contains('is-stale'), null, { timeout: 15000 });
      assert.equal(await page.isVisible('#m-stale'), false);
      // The reload at the new login draws the rows again; the ones it draws work.
      await page.waitForFunction(() => window.nuvraRemote.state.loaded);
      await page.waitForTimeout(300);
      assert.equal((await work(page, '#m-mics .mic button')).heard, 3);
    } finally {
      await context.close();
      await stand.close();
    }
  });
});
