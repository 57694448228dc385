// The title overlay page in Chromium, as OBS's browser source shows it:
// what each message does, which messages get through on each of the three
// channels, the looks, the clock and ticker timing on a fake clock, and the
// way it keeps trying to reach OBS. A small obs-websocket stand-in on
// loopback plays OBS here; tests/obs/titles.test.js uses the real one.

import assert from 'node:assert/strict';
import { once } from 'node:events';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, beforeEach, describe, test } from 'node:test';
import { WebSocketServer } from 'ws';
import { authResponse } from '../../web/packages/obs-control/src/index.js';
import { freePort } from '../support/network.js';
import { ARTIFACTS_DIR, expectNoSeriousA11y } from '../support/page-checks.js';
import { launchChromium, serveWeb } from '../support/static-web.js';

const NS = 'nuvra-live';
const OVERLAY = '/packages/overlays/index.html';
const FRAME_PAGE = '/t/framed-overlay.html';
const VIEWPORT = { width: 1920, height: 1080 };
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

let web;
let browser;
let context;

before(async () => {
  web = await serveWeb({ [FRAME_PAGE]: `<!doctype html><title>Frame</title><iframe src="${OVERLAY}?ws=off" width="1920" height="1080"></iframe>` });
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await web?.close();
});

beforeEach(async () => {
  await context?.close();
  context = await browser.newContext({ viewport: VIEWPORT });
});

/**
 * Opens the overlay page with `query`. `still` switches the slides and fades
 * off, so positions are final at once (the ticker keeps scrolling); `pausedAt`
 * installs a fake clock standing still at that time until the test moves it.
 */
async function openOverlay(query = 'ws=off', { still = false, pausedAt, init } = {}) {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error));
  page.errors = errors;
  if (pausedAt !== undefined) {
    await page.clock.install({ time: pausedAt - 1 });
    await page.clock.pauseAt(pausedAt);
  }
  if (init) await page.addInitScript(init);
  await page.goto(`${web.baseUrl}${OVERLAY}?${query}`);
  await page.waitForFunction(() => window.nuvraOverlay);
  if (still) await page.addStyleTag({ content: '.layer, .lower-box { transition: none !important; animation: none !important; }' });
  return page;
}

const apply = (page, ...messages) =>
  page.evaluate((list) => {
    for (const message of list) window.nuvraOverlay.apply(message);
  }, messages);

/** What a viewer sees: which layers are in view, their texts, and the look. */
function picture(page) {
  return page.evaluate(() => {
    const byId = (id) => document.getElementById(id);
    const inView = (id) => {
      const el = byId(id);
      const box = el.getBoundingClientRect();
      const onPage = box.right > 0 && box.left < innerWidth && box.bottom > 0 && box.top < innerHeight;
      return onPage && Number(getComputedStyle(el).opacity) > 0;
    };
    const shown = ['card', 'lower', 'ticker', 'clock'].filter(inView);
    return {
      shown,
      theme: document.documentElement.dataset.theme,
      name: byId('lt-name').textContent,
      title: byId('lt-title').checkVisibility() ? byId('lt-title').textContent : null,
      tag: byId('tk-label').textContent,
      track: byId('tk-track').textContent,
      time: byId('clk-time').textContent,
      caption: byId('clk-label').textContent,
      heading: byId('card-heading').textContent,
      sub: byId('card-sub').textContent,
    };
  });
}

describe('applying messages', () => {
  test('at load every layer is out of view and holds its placeholder', async () => {
    const page = await openOverlay('ws=off&theme=playful', { still: true });
    const seen = await picture(page);
    assert.deepEqual(seen.shown, []);
    assert.equal(seen.theme, 'playful');
    assert.deepEqual([seen.heading, seen.name, seen.tag, seen.time], ['Starting soon', 'Name', 'NEWS', '00:00']);
  });

  // Each row: the messages applied in a fresh page, and what the viewer then sees.
  const rows = [
    {
      name: 'a name tag shows name and title',
      messages: [{ type: 'lowerThird', action: 'show', name: 'Ada Lovelace', title: 'Speaker' }],
      expect: { shown: ['lower'], name: 'Ada Lovelace', title: 'Speaker' },
    },
    {
      name: 'a name tag with an empty title shows only the name bar; a later one with a title shows both',
      messages: [{ type: 'lowerThird', action: 'show', name: 'Ada', title: '' }],
      expect: { shown: ['lower'], name: 'Ada', title: null },
      then: [{ type: 'lowerThird', action: 'show', name: 'Bo' , title: 'Guest' }],
      thenExpect: { shown: ['lower'], name: 'Bo', title: 'Guest' },
    },
    {
      name: 'a name tag hides on hide, on another action and on none, and keeps its texts',
      messages: [{ type: 'lowerThird', action: 'show', name: 'Al', title: 'Host' }, { type: 'lowerThird', action: 'hide' }],
      expect: { shown: [], name: 'Al', title: 'Host' },
      then: [{ type: 'lowerThird', action: 'show', name: 'Al', title: 'Host' }, { type: 'lowerThird' }],
      thenExpect: { shown: [] },
    },
    {
      name: 'a ticker with an empty label shows the tag LIVE',
      messages: [{ type: 'ticker', action: 'show', text: 'Welcome!', label: '' }],
      expect: { shown: ['ticker'], tag: 'LIVE', track: 'Welcome!' },
      then: [{ type: 'ticker', action: 'show', text: 'Next up', label: 'NEWS' }],
      thenExpect: { shown: ['ticker'], tag: 'NEWS', track: 'Next up' },
    },
    {
      name: 'a ticker drops out on hide and on any other action',
      messages: [{ type: 'ticker', action: 'show', text: 'x' }, { type: 'ticker', action: 'hide' }],
      expect: { shown: [] },
      then: [{ type: 'ticker', action: 'show', text: 'x' }, { type: 'ticker', action: 'blink' }],
      thenExpect: { shown: [] },
    },
    {
      name: 'a clock message without an action shows the clock; hide takes it away',
      messages: [{ type: 'clock', label: 'Local time' }],
      expect: { shown: ['clock'], caption: 'Local time' },
      then: [{ type: 'clock', action: 'hide' }],
      thenExpect: { shown: [] },
    },
    {
      name: 'a card shows heading and line, and fades out on anything but show',
      messages: [{ type: 'card', action: 'show', heading: 'Be right back', sub: 'Two minutes' }],
      expect: { shown: ['card'], heading: 'Be right back', sub: 'Two minutes' },
      then: [{ type: 'card', action: 'fade' }],
      thenExpect: { shown: [] },
    },
    {
      name: 'clearAll followed by a card leaves only the card',
      messages: [
        { type: 'lowerThird', action: 'show', name: 'Ada' },
        { type: 'ticker', action: 'show', text: 'x' },
        { type: 'clock', action: 'show' },
        { type: 'card', action: 'show', heading: 'A' },
        { type: 'clearAll', action: 'show' },
      ],
      expect: { shown: [] },
      then: [{ type: 'card', action: 'show', heading: 'Thanks', sub: '' }],
      thenExpect: { shown: ['card'], heading: 'Thanks', sub: '' },
    },
    {
      name: 'an unknown type changes only the look',
      messages: [{ type: 'lowerThird', action: 'show', name: 'Ada' }, { type: 'banner', action: 'hide', theme: 'playful' }],
      expect: { shown: ['lower'], theme: 'playful' },
    },
    {
      name: 'absent text fields count as empty, and markup stays text',
      messages: [
        { type: 'lowerThird', action: 'show', name: '<b>Ada</b> & <img src=x onerror=alert(1)>' },
        { type: 'card', action: 'show' },
      ],
      expect: { shown: ['card', 'lower'], name: '<b>Ada</b> & <img src=x onerror=alert(1)>', title: null, heading: '', sub: '' },
    },
  ];

  for (const row of rows) {
    test(row.name, async () => {
      const page = await openOverlay('ws=off', { still: true });
      await apply(page, ...row.messages);
      assert.deepEqual(pick(await picture(page), row.expect), row.expect);
      if (row.then) {
        await apply(page, ...row.then);
        assert.deepEqual(pick(await picture(page), row.thenExpect), row.thenExpect);
      }
      assert.deepEqual(page.errors, []);
    });
  }

  test('markup in a message never becomes elements', async () => {
    const page = await openOverlay('ws=off', { still: true });
    await apply(
      page,
      { type: 'lowerThird', action: 'show', name: '<b>Ada</b>', title: '<i>x</i>' },
      { type: 'ticker', action: 'show', text: '<script>window.ran = 1</script>', label: '<b>L</b>' },
      { type: 'card', action: 'show', heading: '<h2>H</h2>', sub: '<img src=x>' },
      { type: 'clock', label: '<b>c</b>' },
    );
    const elements = await page.evaluate(() =>
      ['lt-name', 'lt-title', 'tk-label', 'tk-track', 'card-heading', 'card-sub', 'clk-label'].map((id) => document.getElementById(id).children.length),
    );
    assert.deepEqual(elements, [0, 0, 0, 0, 0, 0, 0]);
    assert.equal(await page.evaluate(() => window.ran), undefined);
  });
});

/** The 1920 × 1080 picture OBS would show (a full-page shot would add the layers waiting below). */
async function saveFrame(page, name) {
  mkdirSync(ARTIFACTS_DIR, { recursive: true });
  await page.screenshot({ path: join(ARTIFACTS_DIR, `${name}.png`) });
}

function pick(seen, expected) {
  return Object.fromEntries(Object.keys(expected).map((key) => [key, seen[key]]));
}

describe('looks', () => {
  /** The name bar's background and the card's text colour, as computed. */
  const lookOf = (page) =>
    page.evaluate(() => ({
      theme: document.documentElement.dataset.theme,
      nameBar: getComputedStyle(document.getElementById('lt-name')).backgroundImage,
      card: getComputedStyle(document.getElementById('card')).color,
    }));

  test('a message with a look switches at once, layers on screen included; one without leaves it', async () => {
    const page = await openOverlay('ws=off', { still: true });
    await apply(page, { type: 'lowerThird', action: 'show', name: 'Ada', theme: 'standard' });
    const standard = await lookOf(page);
    assert.equal(standard.nameBar, 'none');
    await apply(page, { type: 'card', action: 'show', heading: 'Hi', theme: 'playful' });
    const playful = await lookOf(page);
    assert.equal(playful.theme, 'playful');
    assert.match(playful.nameBar, /^linear-gradient/);
    assert.equal(playful.card, 'rgb(45, 27, 78)');
    await apply(page, { type: 'ticker', action: 'show', text: 'x' }, { type: 'card', action: 'hide', theme: '' });
    assert.deepEqual(await lookOf(page), playful);
    assert.deepEqual((await picture(page)).shown, ['lower', 'ticker']);
  });

  test('a look that is not playful, in the address or a message, gives the Standard look', async () => {
    const page = await openOverlay('ws=off&theme=dark', { still: true });
    const fromAddress = await lookOf(page);
    assert.equal(fromAddress.theme, 'dark');
    assert.equal(fromAddress.nameBar, 'none');
    assert.equal(fromAddress.card, 'rgb(255, 255, 255)');
    await apply(page, { type: 'clearAll', theme: 'playful' }, { type: 'clearAll', theme: 'neon' });
    assert.deepEqual(await lookOf(page), { ...fromAddress, theme: 'neon' });
  });
});

describe('clock and countdown (fake clock)', () => {
  const T0 = Date.parse('2026-12-31T10:00:00.000Z');
  const iso = (ms) => new Date(ms).toISOString();
  const time = (page) => page.locator('#clk-time').textContent();

  const pausedPage = () => openOverlay('ws=off', { pausedAt: T0 });

  test('a five-minute countdown: 05:00 for its first second, 04:59 after, 00:00 from the target on', async () => {
    const page = await pausedPage();
    await apply(page, { type: 'clock', action: 'show', mode: 'countdown', to: iso(T0 + 5 * 60000), label: 'Starting in' });
    assert.equal(await time(page), '05:00');
    await page.clock.runFor(999);
    assert.equal(await time(page), '05:00');
    await page.clock.runFor(1);
    assert.equal(await time(page), '04:59');
    await page.clock.runFor(298000);
    assert.equal(await time(page), '00:01');
    await page.clock.runFor(999);
    assert.equal(await time(page), '00:01');
    await page.clock.runFor(1);
    assert.equal(await time(page), '00:00');
    await page.clock.runFor(60000);
    assert.equal(await time(page), '00:00');
    assert.deepEqual((await picture(page)).shown, ['clock']);
    assert.equal(await page.locator('#clk-label').textContent(), 'Starting in');
  });

  test('ten hours start at 600:00; a target in the past shows 00:00 at once', async () => {
    const page = await pausedPage();
    await apply(page, { type: 'clock', mode: 'countdown', to: iso(T0 + 600 * 60000) });
    assert.equal(await time(page), '600:00');
    await page.clock.runFor(61000);
    assert.equal(await time(page), '598:59');
    await apply(page, { type: 'clock', mode: 'countdown', to: iso(T0 - 5000) });
    assert.equal(await time(page), '00:00');
  });

  test('the time of day for the clock, for a countdown without a target, and for one whose target cannot be read', async () => {
    const page = await pausedPage();
    const localTime = () => page.evaluate(() => new Date().toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' }));
    for (const message of [
      { type: 'clock', action: 'show', mode: 'clock' },
      { type: 'clock', action: 'show', mode: 'countdown' },
      { type: 'clock', action: 'show', mode: 'countdown', to: 'in five minutes' },
    ]) {
      await apply(page, message);
      assert.equal(await time(page), await localTime(), JSON.stringify(message));
    }
    const before = await time(page);
    await page.clock.runFor(60000);
    assert.notEqual(await time(page), before, 'the clock moves on');
    assert.equal(await time(page), await localTime());
    assert.equal(await page.locator('#clk-label').textContent(), '', 'no label, no caption');
  });

  test('hiding stops the clock, and a new clock message replaces the running one', async () => {
    const page = await pausedPage();
    const timers = () => page.evaluate(() => document.getElementById('clk-time').textContent);
    await apply(page, { type: 'clock', mode: 'countdown', to: iso(T0 + 60000) });
    await apply(page, { type: 'clock', mode: 'countdown', to: iso(T0 + 120000) });
    await page.clock.runFor(10000);
    assert.equal(await timers(), '01:50', 'the later countdown is the one that ticks');
    await apply(page, { type: 'clock', action: 'hide' });
    await page.clock.runFor(10000);
    assert.equal(await timers(), '01:50');
    await apply(page, { type: 'clock', mode: 'countdown', to: iso(T0 + 120000) }, { type: 'clearAll' });
    await page.clock.runFor(5000);
    assert.equal(await timers(), '01:40');
  });
});

describe('ticker', () => {
  test('one pass takes max(8, characters ÷ 4) seconds', async () => {
    const page = await openOverlay('ws=off');
    const cases = [
      ['', '8s'],
      ['x'.repeat(20), '8s'],
      ['x'.repeat(40), '10s'],
      ['x'.repeat(100), '25s'],
    ];
    for (const [text, duration] of cases) {
      await apply(page, { type: 'ticker', action: 'show', text });
      assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('tk-track')).animationDuration), duration, `${text.length} characters`);
    }
  });

  test('enters at the right edge, leaves at the left, and a new show does not restart the pass', async () => {
    const page = await openOverlay('ws=off');
    await apply(page, { type: 'ticker', action: 'show', text: 'x'.repeat(100) });
    const start = await page.evaluate(() => {
      const track = document.getElementById('tk-track');
      window.pass = track.getAnimations()[0];
      window.pass.pause();
      window.pass.currentTime = 0;
      const atStart = track.getBoundingClientRect();
      const textStart = atStart.left + parseFloat(getComputedStyle(track).paddingLeft);
      window.pass.currentTime = 25000 - 1;
      const atEnd = track.getBoundingClientRect();
      window.pass.currentTime = 3000;
      window.pass.play();
      return { textStart, endRight: atEnd.right, tickerWidth: document.getElementById('ticker').clientWidth };
    });
    assert.equal(Math.round(start.textStart), start.tickerWidth, 'the text starts at the right edge');
    assert.ok(Math.abs(start.endRight) < 2, `the pass ends with the text's end at the left edge (${start.endRight})`);

    await sleep(200);
    await apply(page, { type: 'ticker', action: 'show', text: 'short' });
    const after = await page.evaluate(() => {
      const [animation] = document.getElementById('tk-track').getAnimations();
      return { same: animation === window.pass, currentTime: animation.currentTime, duration: getComputedStyle(document.getElementById('tk-track')).animationDuration };
    });
    assert.equal(after.same, true, 'the same running animation');
    assert.ok(after.currentTime >= 3000, `carried on from where it was (${after.currentTime} ms)`);
    assert.equal(after.duration, '8s');
  });
});

/**
 * A stand-in for OBS's WebSocket server on 127.0.0.1: Hello with a password
 * challenge, Identified for the right answer (close 4009 otherwise), a
 * success for every request, and custom events on request. `freeze()` makes
 * the open connections go silent, as a hung OBS does.
 */
async function startFakeObs(port, password = 'secret') {
  const server = new WebSocketServer({ host: '127.0.0.1', port, handleProtocols: () => 'obswebsocket.json' });
  await once(server, 'listening');
  const sockets = new Set();
  const frozen = new Set();
  const logins = [];
  const requests = [];
  server.on('connection', (socket, request) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    const salt = 'c2FsdA==';
    const challenge = 'Y2hhbGxlbmdl';
    socket.send(JSON.stringify({ op: 0, d: { obsWebSocketVersion: '5.1.0', rpcVersion: 1, authentication: { salt, challenge } } }));
    socket.on('message', (data) => {
      const { op, d } = JSON.parse(data);
      if (frozen.has(socket)) return;
      if (op === 6) {
        requests.push(d.requestType);
        socket.send(JSON.stringify({ op: 7, d: { requestType: d.requestType, requestId: d.requestId, requestStatus: { result: true, code: 100 } } }));
        return;
      }
      if (op !== 1) return;
      if (d.authentication !== authResponse(password, salt, challenge)) {
        socket.close(4009);
        return;
      }
      logins.push({ path: request.url, eventSubscriptions: d.eventSubscriptions });
      socket.send(JSON.stringify({ op: 2, d: { negotiatedRpcVersion: 1 } }));
    });
  });
  return {
    logins,
    requests,
    freeze() {
      for (const socket of sockets) frozen.add(socket);
    },
    emit(eventData) {
      for (const socket of sockets) socket.send(JSON.stringify({ op: 5, d: { eventType: 'CustomEvent', eventIntent: 1, eventData } }));
    },
    dropAll() {
      for (const socket of sockets) socket.terminate();
    },
    close: () =>
      new Promise((resolve) => {
        for (const socket of sockets) socket.terminate();
        server.close(() => resolve());
      }),
  };
}

/** Counts the page's WebSocket attempts, with the (possibly fake) time of each and whether it closed. */
const COUNT_SOCKETS = () => {
  const Real = window.WebSocket;
  window.sockets = [];
  window.WebSocket = class extends Real {
    constructor(...args) {
      super(...args);
      const record = { at: Date.now(), url: String(args[0]), closed: false };
      window.sockets.push(record);
      this.addEventListener('close', () => (record.closed = true));
    }
  };
};

async function until(what, check, ms = 5000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(25);
  }
}

describe('the three channels', () => {
  const valid = { namespace: NS, type: 'lowerThird', action: 'show', name: 'Through', title: '' };
  const strays = [
    { type: 'card', action: 'show', heading: 'no namespace' },
    { namespace: 'other-app', type: 'card', action: 'show', heading: 'other namespace' },
    { namespace: 'NUVRA-LIVE', type: 'card', action: 'show', heading: 'other case' },
    null,
    'nuvra-live',
  ];

  test('window messages and the browser channel: only the namespace "nuvra-live" gets through', async () => {
    const page = await openOverlay('ws=off', { still: true });
    await page.evaluate((list) => list.forEach((message) => window.postMessage(message, '*')), strays);
    await page.evaluate((list) => {
      const channel = new BroadcastChannel('nuvra-overlays');
      list.forEach((message) => channel.postMessage(message));
      channel.close();
    }, strays);
    await sleep(200);
    assert.deepEqual((await picture(page)).shown, []);

    await page.evaluate((message) => window.postMessage(message, '*'), valid);
    await until('the window message', async () => (await picture(page)).name === 'Through');
    await page.evaluate(() => {
      const channel = new BroadcastChannel('nuvra-overlays');
      channel.postMessage({ namespace: 'nuvra-live', type: 'card', action: 'show', heading: 'By channel' });
      channel.close();
    });
    await until('the channel message', async () => (await picture(page)).heading === 'By channel');
    assert.deepEqual((await picture(page)).shown, ['card', 'lower']);
    assert.deepEqual(page.errors, []);
  });

  test('the same records given to apply directly are applied without the namespace test', async () => {
    const page = await openOverlay('ws=off', { still: true });
    await apply(page, strays[0]);
    assert.deepEqual((await picture(page)).shown, ['card']);
  });

  test('a message from a parent page reaches the overlay in a frame', async () => {
    const page = await context.newPage();
    await page.goto(`${web.baseUrl}${FRAME_PAGE}`);
    const frame = await (await page.waitForSelector('iframe')).contentFrame();
    await frame.waitForFunction(() => window.nuvraOverlay);
    await page.evaluate(() =>
      document.querySelector('iframe').contentWindow.postMessage({ namespace: 'nuvra-live', type: 'card', action: 'show', heading: 'Framed' }, '*'),
    );
    await frame.waitForFunction(() => document.getElementById('card-heading').textContent === 'Framed');
  });

  test('OBS custom events: logs in with the address options for General events only, and gates the same way', async () => {
    const port = await freePort();
    const obs = await startFakeObs(port, 'p@ss word&');
    try {
      const query = new URLSearchParams({ port: String(port), password: 'p@ss word&', theme: 'standard', path: '/obs' });
      const page = await openOverlay(String(query), { still: true });
      await until('the login', () => obs.logins.length === 1);
      assert.deepEqual(obs.logins, [{ path: '/obs', eventSubscriptions: 1 }]);
      for (const message of strays) obs.emit(message);
      obs.emit({ ...valid, name: 'From OBS', theme: 'playful' });
      await until('the custom event', async () => (await picture(page)).name === 'From OBS');
      const seen = await picture(page);
      assert.deepEqual([seen.shown, seen.theme], [['lower'], 'playful'], 'the strays before it changed nothing');
    } finally {
      await obs.close();
    }
  });

  test('with ws=off no connection is tried, ever', async () => {
    const page = await openOverlay('ws=off&port=1', { pausedAt: Date.now(), init: COUNT_SOCKETS });
    await page.clock.runFor(120000);
    assert.deepEqual(await page.evaluate(() => window.sockets), []);
  });
});

describe('reaching OBS (fake clock)', () => {
  test('retries after 1, 2, 4, 8, 15, 15 s, and from 1 s again after a login', { timeout: 60000 }, async () => {
    const port = await freePort();
    const T0 = Date.parse('2026-12-31T09:00:00.000Z');
    const page = await openOverlay(`port=${port}&password=pw`, { pausedAt: T0, init: COUNT_SOCKETS });
    const sockets = () => page.evaluate(() => window.sockets);
    const settled = async (count) => until(`attempt ${count} to end`, async () => {
      const list = await sockets();
      return list.length === count && list.every((s) => s.closed);
    });

    /** Checks that attempt `count + 1` comes exactly `waitMs` after the last close. */
    async function nextAttemptAfter(waitMs, count) {
      await page.clock.runFor(waitMs - 1);
      await sleep(50);
      assert.equal((await sockets()).length, count, `no attempt before ${waitMs} ms`);
      await page.clock.runFor(1);
      await until(`attempt ${count + 1}`, async () => (await sockets()).length === count + 1);
    }

    await settled(1);
    const waits = [1000, 2000, 4000, 8000, 15000, 15000];
    for (const [index, wait] of waits.entries()) {
      await nextAttemptAfter(wait, index + 1);
      await settled(index + 2);
    }
    const list = await sockets();
    assert.deepEqual(list.slice(1).map((s, i) => s.at - list[i].at), waits);
    assert.equal(list[0].url, `ws://127.0.0.1:${port}`);

    const obs = await startFakeObs(port, 'pw');
    try {
      await nextAttemptAfter(15000, 7);
      await until('the login', () => obs.logins.length === 1);
      obs.emit({ namespace: NS, type: 'card', action: 'show', heading: 'OBS is back' });
      await until('the first message after OBS started', async () => (await page.locator('#card-heading').textContent()) === 'OBS is back');
      obs.dropAll();
      await settled(8);
      await nextAttemptAfter(1000, 8);
      await until('the second login', () => obs.logins.length === 2);
      await obs.close();
      await settled(9);
      await nextAttemptAfter(1000, 9);
      await settled(10);
      await nextAttemptAfter(2000, 10);
    } finally {
      await obs.close();
    }
  });
});

describe('a link that stops answering (fake clock)', () => {
  test('is asked after 2 s of silence, dropped after 5 s, and tried again 1 s later', { timeout: 30000 }, async () => {
    const port = await freePort();
    const obs = await startFakeObs(port, 'pw');
    try {
      const page = await openOverlay(`port=${port}&password=pw`, { pausedAt: Date.parse('2026-12-31T09:00:00.000Z'), init: COUNT_SOCKETS });
      await until('the login', () => obs.logins.length === 1);
      // An answered probe keeps the link.
      await page.clock.runFor(2000);
      await until('the probe', () => obs.requests.length === 1);
      assert.deepEqual(obs.requests, ['GetVersion']);
      await sleep(100);
      await page.clock.runFor(4000);
      assert.deepEqual(await page.evaluate(() => window.sockets.map((s) => s.closed)), [false]);

      obs.freeze();
      await page.clock.runFor(4999);
      await sleep(100);
      assert.deepEqual(await page.evaluate(() => window.sockets.map((s) => s.closed)), [false]);
      await page.clock.runFor(1);
      await until('the frozen link to close', () => page.evaluate(() => window.sockets[0].closed));
      await page.clock.runFor(1000);
      await until('the second login', () => obs.logins.length === 2);
      obs.emit({ namespace: NS, type: 'card', action: 'show', heading: 'Back again' });
      await until('a message on the new link', async () => (await page.locator('#card-heading').textContent()) === 'Back again');
    } finally {
      await obs.close();
    }
  });
});

describe('motion', () => {
  test('a running ticker pass and a lower-third slide lay nothing out once they have started', { timeout: 30000 }, async () => {
    const page = await openOverlay('ws=off&theme=playful');
    const cdp = await page.context().newCDPSession(page);
    const events = [];
    cdp.on('Tracing.dataCollected', ({ value }) => events.push(...value));
    const complete = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
    await cdp.send('Tracing.start', { categories: 'devtools.timeline', transferMode: 'ReportEvents' });
    await page.evaluate(async () => {
      window.nuvraOverlay.apply({ type: 'ticker', action: 'show', text: 'Welcome to our live programme. Thank you for joining!' });
      window.nuvraOverlay.apply({ type: 'lowerThird', action: 'show', name: 'Ada Lovelace', title: 'Speaker' });
      // Two frames: the new texts are laid out once, then only motion remains.
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      console.timeStamp('motion-started');
      // The slide (0.6 s) and the wiggle (0.8 s after 0.6 s), with the ticker scrolling throughout.
      await new Promise((resolve) => setTimeout(resolve, 1600));
      window.lowerMoving = document.getElementById('lower').getAnimations().length + document.querySelector('.lower-box').getAnimations().length;
    });
    await cdp.send('Tracing.end');
    await complete;

    const marker = events.find((e) => e.name === 'TimeStamp' && e.args?.data?.message === 'motion-started');
    assert.ok(marker, 'the trace holds the start marker');
    const frames = events.filter((e) => e.name === 'Layout' && e.pid === marker.pid && e.ts > marker.ts);
    assert.deepEqual(frames.map((e) => e.args?.beginData), [], 'no layout while the titles move');
    const painted = events.filter((e) => e.pid === marker.pid && e.ts > marker.ts && /^(Animation|UpdateLayer|Commit)/.test(e.name));
    assert.ok(painted.length > 0, 'the trace saw the motion being drawn');
  });

  test('every layer moves by transform and fades by opacity, nothing else', async () => {
    const page = await openOverlay('ws=off');
    const transitions = await page.evaluate(() =>
      ['card', 'lower', 'ticker', 'clock'].map((id) => getComputedStyle(document.getElementById(id)).transitionProperty),
    );
    assert.deepEqual(transitions, Array(4).fill('transform, opacity'));
    const animated = await page.evaluate(() =>
      [...document.styleSheets[0].cssRules]
        .filter((rule) => rule instanceof CSSKeyframesRule)
        .flatMap((rule) => [...rule.cssRules].flatMap((frame) => [...frame.style])),
    );
    assert.deepEqual([...new Set(animated)], ['transform']);
  });
});

describe('as a viewer sees it', () => {
  const everything = [
    { type: 'card', action: 'show', heading: 'Starting soon', sub: 'We will begin in a few minutes' },
    { type: 'lowerThird', action: 'show', name: 'Ada Lovelace', title: 'Speaker' },
    { type: 'ticker', action: 'show', text: 'Welcome to our live programme. Thank you for joining!', label: '' },
    { type: 'clock', action: 'show', mode: 'countdown', to: new Date(Date.now() + 300000).toISOString(), label: 'Starting in' },
  ];

  for (const theme of ['standard', 'playful']) {
    test(`each layer on its own and all together, ${theme} look (screenshots; axe-core)`, async () => {
      const page = await openOverlay(`ws=off&theme=${theme}`, { still: true });
      // A stand-in for the scene below: the page itself is transparent.
      await page.addStyleTag({ content: 'html { background: linear-gradient(135deg, #5a6472, #2b3038); }' });
      for (const message of everything) {
        await apply(page, { type: 'clearAll' }, message);
        // The ticker shows its text mid-pass, as it would a few seconds in.
        await page.evaluate(() =>
          document.getElementById('tk-track').getAnimations().forEach((pass) => {
            pass.pause();
            pass.currentTime = 4000;
          }),
        );
        await saveFrame(page, `overlay-${message.type}-${theme}`);
      }
      await apply(page, ...everything);
      await saveFrame(page, `overlay-all-${theme}`);
      await expectNoSeriousA11y(page, `overlay, every layer shown, ${theme}`);
    });
  }
});
