// The phone remote in a phone-sized Chromium with touch: demo mode, the
// scene pad's taps, the title buttons and the saved presets, "Change studio"
// (also while the link is down), the connect form, and a connection whose
// first load fails. A small stand-in OBS on loopback plays the studios that
// misbehave; the real OBS runs in tests/obs/mobile.test.js.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { join } from 'node:path';
import { FIRST_LOAD_FAILED } from '../../web/panel/js/dom.js';
import { ARTIFACTS_DIR, expectNoSeriousA11y, expectSoundLayout, saveScreenshot } from '../support/page-checks.js';
import { launchChromium, serveWeb } from '../support/static-web.js';
import { startStandInObs } from '../support/stand-in-obs.js';

const PHONE = { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true };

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

/**
 * Counts the page's running 1000 ms timers (the remote's two polling timers
 * per connection) and records vibrations; `vibrate: false` takes the
 * facility away, as on a device without it.
 */
function instrument({ vibrate = true } = {}) {
  const polls = new Set();
  const setInterval = window.setInterval;
  const clearInterval = window.clearInterval;
  window.setInterval = function (fn, ms, ...rest) {
    const id = setInterval.call(this, fn, ms, ...rest);
    if (ms === 1000) polls.add(id);
    return id;
  };
  window.clearInterval = function (id) {
    polls.delete(id);
    return clearInterval.call(this, id);
  };
  window.pollingTimers = () => polls.size;
  window.vibrations = [];
  Object.defineProperty(Navigator.prototype, 'vibrate', {
    configurable: true,
    value: vibrate ? (ms) => window.vibrations.push(ms) && true : undefined,
  });
}

async function openPhone(hash = '', { vibrate = true, presets, theme } = {}) {
  const context = await browser.newContext(PHONE);
  await context.addInitScript(instrument, { vibrate });
  if (presets !== undefined || theme) {
    await context.addInitScript(
      ({ presets, theme }) => {
        if (presets !== undefined) localStorage.setItem('nuvra.titlePresets', presets);
        if (theme) localStorage.setItem('nuvra.theme', theme);
      },
      { presets, theme },
    );
  }
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error));
  await page.goto(`${web.baseUrl}/panel/mobile.html${hash}`);
  await page.waitForFunction(() => !document.querySelector('#remote').hidden || !document.querySelector('#connect').hidden);
  return { page, context, errors };
}

/** Taps "Change studio" and answers its question; gives the question asked. */
async function changeStudio(page, { accept = true } = {}) {
  const asked = new Promise((resolve) => {
    page.once('dialog', (dialog) => {
      resolve(dialog.message());
      return accept ? dialog.accept() : dialog.dismiss();
    });
  });
  await page.tap('#m-disconnect');
  return asked;
}

const visible = (page) =>
  page.evaluate(() => ({ connect: !document.querySelector('#connect').hidden, remote: !document.querySelector('#remote').hidden }));

/** Waits until the page has no tap in progress and the pad shows `scene` on air. */
async function onAir(page, scene) {
  await page.waitForFunction(
    (scene) => document.querySelector('#m-scenes .is-program')?.dataset.scene === scene && !document.querySelector('#m-scenes[aria-busy]'),
    scene,
  );
}

/** Custom events the page's own client gets back from OBS, in `window.customEvents`. */
async function collectCustomEvents(page) {
  await page.evaluate(() => {
    window.customEvents = [];
    window.nuvraRemote.session.client.on('CustomEvent', (data) => window.customEvents.push(data));
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

describe('demo mode', () => {
  test('opens the remote on the pretend OBS without the connect panel, saves nothing, and re-words on a look change', async () => {
    const { page, context, errors } = await openPhone('#demo=1');
    try {
      assert.deepEqual(await visible(page), { connect: false, remote: true });
      assert.equal(await page.textContent('#status'), 'All set 🎉');
      assert.equal(await page.getAttribute('html', 'data-theme'), 'playful');
      assert.ok((await page.locator('#m-scenes button').count()) > 1);
      assert.ok((await page.locator('#m-mics .mic').count()) > 0);
      await page.waitForFunction(() => document.querySelector('#program').src.startsWith('data:image/'));
      assert.equal(await page.evaluate(() => localStorage.getItem('nuvra.connection')), null);
      assert.equal(await page.evaluate(() => window.pollingTimers()), 2);
      // Levels move the bars by scaling them, which lays nothing out again.
      await page.waitForFunction(() =>
        [...document.querySelectorAll('#m-mics .level-fill')].some((fill) => new DOMMatrix(getComputedStyle(fill).transform).a > 0),
      );
      assert.deepEqual(
        await page.$$eval('#m-mics .level-fill', (fills) => [...new Set(fills.map((fill) => `${fill.style.width}|${getComputedStyle(fill).transitionDuration}`))]),
        ['|0s'],
      );

      // The pretend OBS starts in studio mode: CUT and AUTO show.
      assert.equal(await page.isVisible('#m-trans'), true);
      await page.click('#theme-slot button[data-theme="standard"]');
      assert.deepEqual(
        await page.evaluate(() => ({
          status: document.querySelector('#status').textContent,
          live: document.querySelector('#m-live').textContent,
          cut: document.querySelector('#m-cut').textContent,
          mute: document.querySelector('#m-mics .mic .n-btn').textContent,
          saved: localStorage.getItem('nuvra.theme'),
        })),
        { status: 'Connected', live: 'Go Live', cut: 'CUT', mute: 'Mute', saved: 'standard' },
      );
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('the on-air picture comes once a second, and nothing is asked of OBS while the page is hidden', async () => {
    const { page, context } = await openPhone('#demo=1');
    try {
      const count = () =>
        page.evaluate(async () => {
          const client = window.nuvraRemote.session.client;
          const call = client.call.bind(client);
          let pictures = 0;
          let requests = 0;
          client.call = (type, data) => {
            requests++;
            if (type === 'GetSourceScreenshot') {
              pictures++;
              if (data.imageWidth !== 480 || data.imageCompressionQuality !== 60) throw new Error(JSON.stringify(data));
            }
            return call(type, data);
          };
          await new Promise((resolve) => setTimeout(resolve, 3100));
          client.call = call;
          return { pictures, requests };
        });
      const shown = await count();
      assert.ok(shown.pictures >= 2 && shown.pictures <= 4, `${shown.pictures} pictures in 3.1 s`);
      assert.ok(shown.requests > shown.pictures, 'the outputs are polled too');
      await page.evaluate(() => {
        Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
        document.dispatchEvent(new Event('visibilitychange'));
      });
      assert.deepEqual(await count(), { pictures: 0, requests: 0 });
    } finally {
      await context.close();
    }
  });

  test('a tap sends the scene on air through the transition; the scene on air never wears the preview ring', async () => {
    for (const vibrate of [true, false]) {
      const { page, context } = await openPhone('#demo=1', { vibrate });
      try {
        const target = await page.evaluate(() => [...document.querySelectorAll('#m-scenes button:not(.is-program):not(.is-preview)')][0].dataset.scene);
        await page.tap(`#m-scenes button[data-scene="${target}"]`);
        await onAir(page, target);
        assert.equal(await page.locator('#m-scenes .is-program.is-preview').count(), 0);
        assert.deepEqual(await page.evaluate(() => window.vibrations), vibrate ? [15] : [], `vibrate ${vibrate}`);
      } finally {
        await context.close();
      }
    }
  });

  test('taps are taken one at a time, and a scene OBS will not preview is not followed by a transition', async () => {
    const { page, context } = await openPhone('#demo=1');
    try {
      const sent = await page.evaluate(async () => {
        const requests = [];
        const { client, state } = window.nuvraRemote.session;
        const call = client.call.bind(client);
        // Scenes go by UUID where OBS gives one; the test names them.
        const scene = (data) => data?.sceneName ?? state.scenes.find((name) => data?.sceneUuid && state.sceneUuid(name) === data.sceneUuid);
        client.call = (type, data) => {
          requests.push(scene(data) ? `${type} ${scene(data)}` : type);
          return call(type, data);
        };
        const [first, second] = [...document.querySelectorAll('#m-scenes button:not(.is-program)')];
        first.click();
        second.click();
        while (document.querySelector('#m-scenes[aria-busy]')) await new Promise((resolve) => setTimeout(resolve, 10));
        return { requests: requests.filter((r) => !r.startsWith('Get')), first: first.dataset.scene };
      });
      assert.deepEqual(sent.requests, [`SetCurrentPreviewScene ${sent.first}`, 'TriggerStudioModeTransition']);
      await onAir(page, sent.first);

      const afterRefusal = await page.evaluate(async () => {
        const client = window.nuvraRemote.session.client;
        const requests = [];
        const call = client.call.bind(client);
        client.call = (type, data) => {
          requests.push(type);
          return call(type, type === 'SetCurrentPreviewScene' ? { sceneName: 'No such scene' } : data);
        };
        document.querySelector('#m-scenes button:not(.is-program)').click();
        while (document.querySelector('#m-scenes[aria-busy]')) await new Promise((resolve) => setTimeout(resolve, 10));
        return { requests: requests.filter((r) => !r.startsWith('Get')), toast: document.querySelector('.toast--error')?.textContent };
      });
      assert.deepEqual(afterRefusal.requests, ['SetCurrentPreviewScene']);
      assert.equal(afterRefusal.toast, 'OBS has nothing by that name. It may have been renamed or removed in OBS.');
      await onAir(page, sent.first);
    } finally {
      await context.close();
    }
  });
});

describe('output and transition buttons', () => {
  test('a second tap while Record, CUT or mute is still running does nothing', async () => {
    const { page, context } = await openPhone('#demo=1');
    try {
      const outcome = await page.evaluate(async () => {
        const client = window.nuvraRemote.session.client;
        const call = client.call.bind(client);
        const requests = [];
        client.call = (type, data) => {
          if (!type.startsWith('Get')) requests.push(type);
          return call(type, data);
        };
        const settled = () => new Promise((resolve) => setTimeout(resolve, 800));
        for (const selector of ['#m-rec', '#m-cut', '#m-mics .mic button']) {
          const button = document.querySelector(selector);
          button.click();
          button.click();
          await settled();
        }
        return { requests, errors: [...document.querySelectorAll('.toast--error')].map((t) => t.textContent) };
      });
      assert.equal(outcome.requests.filter((type) => type === 'StartRecord').length, 1);
      assert.equal(outcome.requests.filter((type) => type === 'SetInputMute').length, 1);
      // A cut switches to Cut, triggers and puts the chosen transition back: once.
      assert.equal(outcome.requests.filter((type) => type === 'TriggerStudioModeTransition').length, 1);
      assert.deepEqual(outcome.errors, []);
      await page.waitForFunction(() => document.querySelector('#m-rec').classList.contains('n-btn--on'));
    } finally {
      await context.close();
    }
  });
});

describe('going live in demo mode', () => {
  test('Go Live asks, then the button shows the stream time, the picture turns to the program colour and wears the live tag; ending asks too', async () => {
    const { page, context } = await openPhone('#demo=1', { theme: 'standard' });
    try {
      const asked = [];
      page.on('dialog', (dialog) => {
        asked.push(dialog.message());
        dialog.accept();
      });
      const look = () =>
        page.evaluate(() => ({
          live: document.body.classList.contains('live'),
          tag: getComputedStyle(document.querySelector('.live-tag')).display !== 'none',
          button: document.querySelector('#m-live').classList.contains('n-btn--live'),
        }));
      assert.deepEqual(await look(), { live: false, tag: false, button: false });
      await page.tap('#m-live');
      await page.waitForSelector('#dlg-golive[open]');
      asked.push(await page.textContent('#golive-title'));
      await page.tap('#btn-golive-go');
      await page.waitForFunction(() => {
        const button = document.querySelector('#m-live');
        return /^End Stream · \d\d:\d\d:\d\d$/.test(button.textContent) && button.ariaDisabled !== 'true';
      });
      assert.deepEqual(await look(), { live: true, tag: true, button: true });
      assert.equal(await page.textContent('.live-tag'), 'LIVE');
      // The button's colour fades in over 0.15 s: let it finish before the picture.
      await sleep(300);
      await saveScreenshot(page, 'mobile-remote-live-390-standard');
      await page.tap('#m-live');
      await page.waitForFunction(() => document.querySelector('#m-live').textContent === 'Go Live');
      assert.deepEqual(await look(), { live: false, tag: false, button: false });
      assert.deepEqual(asked, ['Start streaming now?', 'End the live stream?']);
    } finally {
      await context.close();
    }
  });
});

describe('time codes', () => {
  test('a stream past 99 hours keeps every digit, and the time runs between reads', async () => {
    const stand = await startStandInObs();
    stand.answers.GetStreamStatus = { outputActive: true, outputTimecode: '100:02:03.004' };
    stand.answers.GetRecordStatus = { outputActive: true, outputPaused: false, outputTimecode: '123:04:05.678' };
    const { page, context } = await openPhone(`#host=127.0.0.1&port=${stand.port}`, { theme: 'standard' });
    try {
      await page.waitForFunction(() => /^End Stream · 100:02:0\d$/.test(document.querySelector('#m-live').textContent));
      assert.match(await page.textContent('#m-rec'), /^Stop · 123:04:0\d$/);
    } finally {
      await context.close();
      await stand.close();
    }
  });
});

describe('outputs OBS does not carry out', () => {
  test('a start that OBS answers and then reports stopped: "Starting…", then a plain message and Go Live again', async () => {
    const stand = await startStandInObs();
    const stopped = { eventType: 'StreamStateChanged', eventData: { outputActive: false, outputState: 'OBS_WEBSOCKET_OUTPUT_STOPPED' } };
    const { page, context } = await openPhone(`#host=127.0.0.1&port=${stand.port}`, { theme: 'standard' });
    try {
      // The answer first, the stop a moment later, as OBS sends them.
      stand.eventsAfter.StartStream = stopped;
      stand.answers.StartStream = {};
      await page.tap('#m-live');
      await page.tap('#btn-golive-go');
      await page.waitForFunction(() => document.querySelector('.toast--error'));
      assert.equal(await page.textContent('.toast--error'), 'OBS could not start the stream. Check the server and stream key in Destinations.');
      assert.equal(await page.textContent('#m-live'), 'Go Live');
      await saveScreenshot(page, 'mobile-stream-failed-390-standard');
    } finally {
      await context.close();
      await stand.close();
    }
  });
});

describe('title buttons', () => {
  const others = [
    ['#m-lt-hide', { type: 'lowerThird', action: 'hide' }],
    ['#m-brb', { type: 'card', action: 'show', heading: 'Be right back', sub: 'Stay with us' }],
    ['#m-clear', { type: 'clearAll' }],
  ];
  // The name tag comes from the first preset the panel's Titles view saved.
  const presetCases = [
    { name: 'nothing stored', stored: undefined, want: { name: 'Welcome', title: 'Nuvra Live' } },
    { name: 'unreadable text', stored: '[{"name":', want: { name: 'Welcome', title: 'Nuvra Live' } },
    { name: 'not a list', stored: '{"name":"Ann","title":"Host"}', want: { name: 'Welcome', title: 'Nuvra Live' } },
    { name: 'entries that are not records are dropped', stored: '[7, null, ["x"], {"name":"Ann","title":"Host"}, {"name":"Bo","title":"Guest"}]', want: { name: 'Ann', title: 'Host' } },
    { name: 'names and titles become text', stored: '[{"name":42}]', want: { name: '42', title: '' } },
  ];
  for (const { name, stored, want } of presetCases) {
    test(`"Show name tag", ${name}`, async () => {
      const { page, context } = await openPhone('#demo=1', { presets: stored });
      try {
        await collectCustomEvents(page);
        await page.tap('#m-lt');
        await page.waitForFunction(() => window.customEvents.length === 1);
        assert.deepEqual(await page.evaluate(() => window.customEvents), [{ namespace: 'nuvra-live', type: 'lowerThird', action: 'show', ...want }]);
      } finally {
        await context.close();
      }
    });
  }

  test('hide, "Be right back" and clear send their messages, without a look name', async () => {
    const { page, context } = await openPhone('#demo=1');
    try {
      await collectCustomEvents(page);
      for (const [button] of others) await page.tap(button);
      await page.waitForFunction((n) => window.customEvents.length === n, others.length);
      assert.deepEqual(
        await page.evaluate(() => window.customEvents),
        others.map(([, message]) => ({ namespace: 'nuvra-live', ...message })),
      );
    } finally {
      await context.close();
    }
  });
});

describe('changing the studio', () => {
  test('asks first; then forgets the details and leaves exactly one pair of polling timers after connecting again; Connect counts once', async () => {
    const { page, context } = await openPhone('#demo=1');
    try {
      const saved = '{"host":"10.0.0.9","port":"4455","path":"","password":"x","remember":true}';
      await page.evaluate((saved) => localStorage.setItem('nuvra.connection', saved), saved);
      assert.equal(await page.evaluate(() => window.pollingTimers()), 2);
      // Saying no keeps the studio and its details.
      const question = await changeStudio(page, { accept: false });
      assert.match(question, /forgets the details/);
      assert.deepEqual(await visible(page), { connect: false, remote: true });
      assert.equal(await page.evaluate(() => localStorage.getItem('nuvra.connection')), saved);
      assert.equal(await page.evaluate(() => window.pollingTimers()), 2);

      await changeStudio(page);
      assert.deepEqual(await visible(page), { connect: true, remote: false });
      assert.deepEqual(
        await page.evaluate(() => ({
          timers: window.pollingTimers(),
          saved: localStorage.getItem('nuvra.connection'),
          status: document.querySelector('#status').textContent,
          session: window.nuvraRemote.session,
          url: location.href,
        })),
        { timers: 0, saved: null, status: 'Not connected 😴', session: null, url: `${web.baseUrl}/panel/mobile.html#demo=1` },
      );

      // Two presses before the first has connected start one connection.
      await page.evaluate(() => {
        document.querySelector('#c-demo').click();
        document.querySelector('#c-demo').click();
      });
      await page.waitForFunction(() => !document.querySelector('#remote').hidden);
      await sleep(300);
      assert.equal(await page.evaluate(() => window.pollingTimers()), 2);
    } finally {
      await context.close();
    }
  });

  test('after a dropped link the remote keeps its last state, then loads what changed once it is back', async () => {
    const stand = await startStandInObs();
    const { page, context } = await openPhone(`#host=127.0.0.1&port=${stand.port}`);
    try {
      stand.dropAll();
      await page.waitForFunction(() => document.querySelector('#status').textContent === 'reconnecting');
      assert.deepEqual(await page.$$eval('#m-scenes button', (buttons) => buttons.map((b) => b.textContent)), ['Main']);
      stand.answers.GetSceneList = {
        scenes: [{ sceneName: 'Main', sceneIndex: 1 }, { sceneName: 'Added while away', sceneIndex: 0 }],
        currentProgramSceneName: 'Added while away',
        currentPreviewSceneName: null,
      };
      await page.waitForFunction(() => document.querySelector('#status').textContent === 'All set 🎉');
      await onAir(page, 'Added while away');
      assert.equal(await page.evaluate(() => window.pollingTimers()), 2);
    } finally {
      await context.close();
      await stand.close();
    }
  });

  test('while the link is down, "Change studio" stops the reconnecting client for good', async () => {
    const stand = await startStandInObs();
    const { page, context } = await openPhone(`#host=127.0.0.1&port=${stand.port}`);
    try {
      assert.deepEqual(await visible(page), { connect: false, remote: true });
      stand.refuseNew = true;
      stand.dropAll();
      await page.waitForFunction(() => document.querySelector('#status').textContent === 'reconnecting');
      // Let one attempt meet the refusing server, then change the studio while the next is pending.
      const attemptsBefore = stand.connections;
      for (let waited = 0; stand.connections === attemptsBefore && waited < 5000; waited += 50) await sleep(50);
      assert.ok(stand.connections > attemptsBefore, 'an attempt was made');
      await changeStudio(page);
      const attempts = stand.connections;
      stand.refuseNew = false;
      // The next attempt would come 2.4 s after the failed one, and would now succeed.
      await sleep(4000);
      assert.equal(stand.connections, attempts);
      assert.deepEqual(await visible(page), { connect: true, remote: false });
      assert.equal(await page.textContent('#status'), 'Not connected 😴');
      assert.equal(await page.evaluate(() => localStorage.getItem('nuvra.connection')), null);
    } finally {
      await context.close();
      await stand.close();
    }
  });
});

describe('connecting', () => {
  test('typed details connect and are saved; the host field starts with the page\'s own host', async () => {
    const stand = await startStandInObs();
    const { page, context } = await openPhone();
    try {
      assert.deepEqual(await visible(page), { connect: true, remote: false });
      assert.equal(await page.inputValue('#c-host'), '127.0.0.1');
      await page.fill('#c-port', ` ${stand.port} `);
      await page.fill('#c-pass', ' secret ');
      await page.tap('#c-go');
      await page.waitForFunction(() => !document.querySelector('#remote').hidden);
      assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('nuvra.connection'))), {
        host: '127.0.0.1',
        port: String(stand.port),
        path: '',
        password: ' secret ',
        remember: true,
      });
      assert.deepEqual(await page.$$eval('#m-scenes button', (buttons) => buttons.map((b) => b.textContent)), ['Main']);
    } finally {
      await context.close();
      await stand.close();
    }
  });

  test('a connection whose first load fails counts as failed: message, no timers, no saved link, no reconnecting', async () => {
    const stand = await startStandInObs({ failRequests: ['GetSceneList'] });
    const { page, context } = await openPhone(`#host=127.0.0.1&port=${stand.port}&password=pw`);
    try {
      await page.waitForFunction(() => document.querySelector('#c-err').textContent !== '');
      assert.deepEqual(await visible(page), { connect: true, remote: false });
      assert.deepEqual(
        await page.evaluate(() => ({
          error: document.querySelector('#c-err').textContent,
          status: document.querySelector('#status').textContent,
          timers: window.pollingTimers(),
          saved: localStorage.getItem('nuvra.connection'),
        })),
        { error: FIRST_LOAD_FAILED, status: 'Not connected 😴', timers: 0, saved: null },
      );
      await saveScreenshot(page, 'mobile-connect-error-390-playful');
      await sleep(2500);
      assert.equal(stand.connections, 1, 'no reconnect attempt');
      assert.equal(stand.closedByClient, 1, 'the page closed its connection');
    } finally {
      await context.close();
      await stand.close();
    }
  });
});

describe('looks', () => {
  for (const theme of ['standard', 'playful']) {
    test(`remote and connect panel at 390 × 844 in the ${theme} look: no serious accessibility fault, sound layout`, async () => {
      const { page, context } = await openPhone('#demo=1', { theme });
      try {
        await page.waitForFunction(() => document.querySelector('#program').src.startsWith('data:image/'));
        await expectNoSeriousA11y(page, `remote ${theme}`);
        await saveScreenshot(page, `mobile-remote-390-${theme}-full`);
        // What the phone shows at first, with the bar at the bottom of the screen.
        await page.screenshot({ path: join(ARTIFACTS_DIR, `mobile-remote-390-${theme}.png`) });
        // The bar stays over the content while scrolling; at the end of the page it covers nothing.
        await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
        await expectSoundLayout(page, `remote ${theme}`);
        await changeStudio(page);
        await expectNoSeriousA11y(page, `connect panel ${theme}`);
        await expectSoundLayout(page, `connect panel ${theme}`);
        await saveScreenshot(page, `mobile-connect-390-${theme}`);
      } finally {
        await context.close();
      }
    });
  }
});
