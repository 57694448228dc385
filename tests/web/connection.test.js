import assert from 'node:assert/strict';
import { afterEach, beforeEach, describe, mock, test } from 'node:test';
import { ObsStudio } from '../../web/packages/obs-control/src/index.js';
import {
  companionInfo,
  connectObs,
  forgetConnection,
  readHashParams,
  resolveConnection,
  companionObsDetails,
  saveConnection,
  savedConnection,
} from '../../web/panel/js/connection.js';

const realFetch = globalThis.fetch;

/** A local-storage stand-in; `refuse` makes every access throw like a locked-down browser. */
function fakeStorage(entries = {}, { refuse = false } = {}) {
  const map = new Map(Object.entries(entries));
  const guard = () => {
    if (refuse) throw new Error('SecurityError: storage is disabled');
  };
  return {
    map,
    getItem: (key) => (guard(), map.has(key) ? map.get(key) : null),
    setItem: (key, value) => (guard(), map.set(key, String(value))),
    removeItem: (key) => (guard(), map.delete(key)),
  };
}

/** A fetch stand-in answering each path with a status and body text, or failing like an unreachable server. */
function fakeFetch(answers) {
  const calls = [];
  const fetch = async (path, init) => {
    calls.push({ path, init });
    const answer = answers[path];
    if (!answer || answer === 'unreachable') throw new TypeError('Failed to fetch');
    const [status, body] = answer;
    return { ok: status >= 200 && status < 300, status, json: async () => JSON.parse(body) };
  };
  return { fetch, calls };
}

function setPage({ hash = '', hostname = '127.0.0.1', storage = fakeStorage(), answers = {} } = {}) {
  globalThis.location = { hash, hostname };
  globalThis.localStorage = storage;
  const fake = fakeFetch(answers);
  globalThis.fetch = fake.fetch;
  return { storage, calls: fake.calls };
}

afterEach(() => {
  delete globalThis.location;
  delete globalThis.localStorage;
  globalThis.fetch = realFetch;
});

describe('readHashParams', () => {
  const cases = [
    ['', {}],
    ['#', {}],
    [
      '#host=192.168.1.20&password=a%26b+c&path=%2Fobs&port=8088',
      { host: '192.168.1.20', password: 'a&b c', path: '/obs', port: '8088' },
    ],
    ['#demo=1&theme=playful&other=x', { demo: '1' }],
    ['#port&host=', { port: '', host: '' }],
    ['password=%F0%9F%94%91', { password: '🔑' }],
  ];
  for (const [hash, want] of cases) {
    test(`reads ${JSON.stringify(hash)}`, () => assert.deepEqual(readHashParams(hash), want));
  }

  test("defaults to the page's own fragment", () => {
    setPage({ hash: '#port=4460' });
    assert.deepEqual(readHashParams(), { port: '4460' });
  });
});

const companionRecord = JSON.stringify({ host: '127.0.0.1', password: 'secret', path: '/obs', port: 8088 });
const savedRecord = JSON.stringify({ host: '10.0.0.7', port: '4455', path: '', password: 'pw', remember: true });
const fromSaved = { host: '10.0.0.7', port: '4455', path: '', password: 'pw', source: 'saved' };

describe('resolveConnection', () => {
  const cases = [
    {
      name: 'a demo flag wins over everything else',
      page: { hash: '#demo=1&host=10.0.0.9&port=4455', answers: { '/api/connection': [200, companionRecord] } },
      want: { demo: true },
    },
    {
      name: 'a fragment with only a port takes the page host and defaults',
      page: { hash: '#port=4460', hostname: 'studio.local' },
      want: { host: 'studio.local', port: '4460', path: '', password: '', source: 'link' },
    },
    {
      name: 'a page without a host name falls back to 127.0.0.1',
      page: { hash: '#password=pw', hostname: '' },
      want: { host: '127.0.0.1', port: '4455', path: '', password: 'pw', source: 'link' },
    },
    {
      name: 'the phone link goes to the relay',
      page: { hash: '#host=192.168.1.20&password=pw&path=%2Fobs&port=8088', answers: { '/api/connection': [200, companionRecord] } },
      want: { host: '192.168.1.20', port: '8088', path: '/obs', password: 'pw', source: 'link' },
    },
    {
      name: 'an empty demo value and a lone path count for nothing',
      page: { hash: '#demo=&path=%2Fobs', answers: { '/api/connection': [200, companionRecord] } },
      want: { host: '127.0.0.1', port: 8088, path: '/obs', password: 'secret', source: 'companion' },
    },
    {
      name: 'a refused /api/connection (another computer) falls through to the saved record',
      page: {
        storage: fakeStorage({ 'nuvra.connection': savedRecord }),
        answers: { '/api/connection': [403, '"Only available on the computer running Nuvra Live"'] },
      },
      want: fromSaved,
    },
    {
      name: 'an unreachable companion falls through to the saved record',
      page: { storage: fakeStorage({ 'nuvra.connection': savedRecord }), answers: { '/api/connection': 'unreachable' } },
      want: fromSaved,
    },
    {
      name: 'an answer that is not JSON is no companion',
      page: { storage: fakeStorage({ 'nuvra.connection': savedRecord }), answers: { '/api/connection': [200, '<html>'] } },
      want: fromSaved,
    },
    {
      name: 'a companion port of 0 is ignored',
      page: {
        storage: fakeStorage({ 'nuvra.connection': savedRecord }),
        answers: { '/api/connection': [200, JSON.stringify({ host: '127.0.0.1', password: '', path: '/obs', port: 0 })] },
      },
      want: fromSaved,
    },
    {
      name: 'a companion record without a port is ignored',
      page: {
        storage: fakeStorage({ 'nuvra.connection': savedRecord }),
        answers: { '/api/connection': [200, JSON.stringify({ host: '127.0.0.1', path: '/obs' })] },
      },
      want: fromSaved,
    },
    { name: 'a saved value that is not JSON counts as nothing saved', page: { storage: fakeStorage({ 'nuvra.connection': '{host:' }) }, want: null },
    { name: 'saved JSON that is not an object counts as nothing saved', page: { storage: fakeStorage({ 'nuvra.connection': '"10.0.0.7"' }) }, want: null },
    { name: 'a browser that refuses storage has nothing saved', page: { storage: fakeStorage({ 'nuvra.connection': savedRecord }, { refuse: true }) }, want: null },
    { name: 'nothing anywhere: ask the user', page: {}, want: null },
  ];
  for (const { name, page, want } of cases) {
    test(name, async () => {
      setPage(page);
      assert.deepEqual(await resolveConnection(), want);
    });
  }

  test('asks the companion at the page origin with the cache bypassed', async () => {
    const { calls } = setPage({ answers: { '/api/connection': [200, companionRecord] } });
    await resolveConnection();
    assert.deepEqual(calls, [{ path: '/api/connection', init: { cache: 'no-store' } }]);
  });
});

describe('companionObsDetails', () => {
  const record = (extra) => ({ '/api/connection': [200, JSON.stringify({ host: '127.0.0.1', port: 8088, path: '/obs', password: 'pw', ...extra })] });
  const cases = [
    { name: "OBS's own port and the password, for a direct connection", answers: record({ obsPort: 4456 }), want: { host: '127.0.0.1', port: 4456, password: 'pw' } },
    { name: 'a companion that does not know the port gives nothing', answers: record({ obsPort: 0 }), want: null },
    { name: 'an older companion without the field gives nothing', answers: record({}), want: null },
    { name: 'no companion gives nothing', answers: {}, want: null },
  ];
  for (const { name, answers, want } of cases) {
    test(name, async () => {
      setPage({ answers });
      assert.deepEqual(await companionObsDetails(), want);
    });
  }
});

describe('saved details', () => {
  test('save, read back and forget', () => {
    const { storage } = setPage();
    saveConnection({ host: '10.0.0.7', port: '4455', password: 'p w' });
    assert.deepEqual(JSON.parse(storage.map.get('nuvra.connection')), {
      host: '10.0.0.7',
      port: '4455',
      path: '',
      password: 'p w',
      remember: true,
    });
    assert.deepEqual(savedConnection(), { host: '10.0.0.7', port: '4455', path: '', password: 'p w' });
    forgetConnection();
    assert.equal(storage.map.has('nuvra.connection'), false);
    assert.equal(savedConnection(), null);
  });

  test('a browser that refuses storage saves and forgets nothing, quietly', () => {
    setPage({ storage: fakeStorage({}, { refuse: true }) });
    assert.doesNotThrow(() => saveConnection({ host: 'h', port: 1, password: '' }));
    assert.doesNotThrow(() => forgetConnection());
    delete globalThis.localStorage;
    assert.doesNotThrow(() => saveConnection({ host: 'h', port: 1, password: '' }));
    assert.equal(savedConnection(), null);
  });
});

describe('companionInfo', () => {
  test('the info record, or null when no companion answers', async () => {
    const info = { version: '1.0.0', obsFound: true, phoneUrl: 'http://192.168.1.20:8088/panel/mobile.html#x' };
    const { calls } = setPage({ answers: { '/api/info': [200, JSON.stringify(info)] } });
    assert.deepEqual(await companionInfo(), info);
    assert.deepEqual(calls[0], { path: '/api/info', init: { cache: 'no-store' } });
    setPage({ answers: { '/api/info': [404, '"404 page not found"'] } });
    assert.equal(await companionInfo(), null);
    setPage({ answers: { '/api/info': 'unreachable' } });
    assert.equal(await companionInfo(), null);
  });
});

/**
 * A pretend OBS server reached through a socket class. Everything happens on
 * microtasks, so only the reconnect waits use timers.
 */
function fakeObs() {
  const server = { up: true, refusePassword: false, sockets: [], current: null };
  class FakeSocket {
    constructor(url, protocol) {
      this.url = url;
      this.protocol = protocol;
      this.at = Date.now();
      this.sent = [];
      server.sockets.push(this);
      queueMicrotask(() => {
        if (!server.up) {
          this.onerror?.({});
          this.#close(1006);
          return;
        }
        server.current = this;
        this.onopen?.({});
        this.#deliver({ op: 0, d: { obsWebSocketVersion: '5.1.0', rpcVersion: 1 } });
      });
    }

    send(text) {
      const message = JSON.parse(text);
      this.sent.push(message);
      if (message.op !== 1) return;
      queueMicrotask(() => {
        if (server.refusePassword) this.#close(4009);
        else this.#deliver({ op: 2, d: { negotiatedRpcVersion: 1 } });
      });
    }

    close(code = 1000) {
      queueMicrotask(() => this.#close(code));
    }

    #deliver(message) {
      if (!this.closed) this.onmessage?.({ data: JSON.stringify(message) });
    }

    #close(code) {
      if (this.closed) return;
      this.closed = true;
      if (server.current === this) server.current = null;
      this.onclose?.({ code, reason: '' });
    }
  }
  server.Socket = FakeSocket;
  // OBS quits: the open socket drops as a lost connection.
  server.drop = () => {
    server.up = false;
    server.current?.close(1006);
  };
  return server;
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

describe('connectObs', () => {
  beforeEach(() => mock.timers.enable({ apis: ['setTimeout', 'Date'] }));
  afterEach(() => mock.timers.reset());

  test('connects to the record with meters, reporting connecting then connected', async () => {
    const obs = fakeObs();
    const statuses = [];
    const conn = await connectObs(
      { host: '10.0.0.5', port: 8088, path: '/obs', password: 'pw' },
      { WebSocket: obs.Socket, onStatus: (status) => statuses.push(status) },
    );
    assert.deepEqual(statuses, ['connecting', 'connected']);
    assert.equal(conn.demo, false);
    assert.ok(conn.studio instanceof ObsStudio);
    assert.equal(conn.studio.client, conn.client);
    assert.equal(conn.client.connected, true);
    assert.equal(typeof conn.client.stopReconnecting, 'function');
    const [socket] = obs.sockets;
    assert.equal(socket.url, 'ws://10.0.0.5:8088/obs');
    assert.equal(socket.sent[0].d.eventSubscriptions, 2047 | 65536);
  });

  test('defaults to 127.0.0.1:4455 and can leave the meters out', async () => {
    const obs = fakeObs();
    await connectObs({}, { WebSocket: obs.Socket, meters: false });
    assert.equal(obs.sockets[0].url, 'ws://127.0.0.1:4455');
    assert.equal(obs.sockets[0].sent[0].d.eventSubscriptions, 2047);
  });

  test('a first connection that fails passes the error on and starts no attempts', async () => {
    const obs = fakeObs();
    obs.up = false;
    const statuses = [];
    await assert.rejects(
      connectObs({ host: '127.0.0.1', port: 4455 }, { WebSocket: obs.Socket, onStatus: (status) => statuses.push(status) }),
      { message: 'Could not connect to OBS at ws://127.0.0.1:4455. Is OBS open with its WebSocket server turned on?' },
    );
    mock.timers.tick(60000);
    await settle();
    assert.equal(obs.sockets.length, 1);
    assert.deepEqual(statuses, ['connecting']);
  });

  test('after a drop, attempts wait 1500, 2400, 3840, 6144, ~9830 and then 10000 ms until one succeeds', async () => {
    const obs = fakeObs();
    const statuses = [];
    const { client } = await connectObs({ password: 'pw' }, { WebSocket: obs.Socket, onStatus: (status) => statuses.push(status) });
    let identified = 0;
    client.on('Identified', () => identified++);

    /** Runs the clock `ms` ahead and returns the number of new sockets, each a new attempt. */
    const advance = async (ms) => {
      const before = obs.sockets.length;
      mock.timers.tick(ms);
      await settle();
      return obs.sockets.length - before;
    };
    const expectAttemptAfter = async (waitMs) => {
      assert.equal(await advance(waitMs - 1), 0, `no attempt before ${waitMs} ms`);
      assert.equal(await advance(1), 1, `an attempt at ${waitMs} ms`);
    };

    obs.drop();
    await settle();
    assert.deepEqual(statuses, ['connecting', 'connected', 'reconnecting']);
    for (const waitMs of [1500, 2400, 3840, 6144]) await expectAttemptAfter(waitMs);
    assert.equal(await advance(9830), 0);
    assert.equal(await advance(1), 1);
    await expectAttemptAfter(10000);

    // OBS is back but refuses the password: attempts go on every 10000 ms.
    obs.up = true;
    obs.refusePassword = true;
    await expectAttemptAfter(10000);
    await expectAttemptAfter(10000);
    assert.deepEqual(statuses, ['connecting', 'connected', 'reconnecting']);
    assert.equal(client.connected, false);

    obs.refusePassword = false;
    await expectAttemptAfter(10000);
    assert.equal(client.connected, true);
    assert.equal(identified, 1);
    assert.deepEqual(statuses, ['connecting', 'connected', 'reconnecting', 'connected']);
    assert.equal(obs.sockets.at(-1).sent[0].d.authentication, undefined);

    // The next drop starts again at 1500 ms.
    obs.drop();
    await settle();
    obs.up = true;
    await expectAttemptAfter(1500);
    assert.equal(client.connected, true);
    assert.equal(identified, 2);
    assert.equal(await advance(60000), 0);
  });

  test("the page's own disconnect starts no attempts", async () => {
    const obs = fakeObs();
    const statuses = [];
    const { client } = await connectObs({}, { WebSocket: obs.Socket, onStatus: (status) => statuses.push(status) });
    client.disconnect();
    await settle();
    mock.timers.tick(60000);
    await settle();
    assert.equal(obs.sockets.length, 1);
    assert.deepEqual(statuses, ['connecting', 'connected']);
  });

  test('stopReconnecting ends a chain, also with an attempt under way', async () => {
    const obs = fakeObs();
    const { client } = await connectObs({}, { WebSocket: obs.Socket });
    obs.drop();
    await settle();
    mock.timers.tick(1500);
    // The attempt's socket exists but has not opened yet: stop and cut it off.
    assert.equal(obs.sockets.length, 2);
    client.stopReconnecting();
    client.disconnect();
    await settle();
    mock.timers.tick(60000);
    await settle();
    assert.equal(obs.sockets.length, 2);

    const second = await connectObs({}, { WebSocket: (obs.up = true, obs.Socket) });
    obs.drop();
    await settle();
    second.client.stopReconnecting();
    mock.timers.tick(60000);
    await settle();
    assert.equal(obs.sockets.length, 3);
  });

  test('an attempt that logs in after stopReconnecting reports nothing', async () => {
    const obs = fakeObs();
    const statuses = [];
    const { client } = await connectObs({}, { WebSocket: obs.Socket, onStatus: (status) => statuses.push(status) });
    obs.drop();
    await settle();
    obs.up = true;
    mock.timers.tick(1500);
    client.stopReconnecting();
    await settle();
    assert.equal(client.connected, true);
    assert.deepEqual(statuses, ['connecting', 'connected', 'reconnecting']);
    client.disconnect();
  });
});

describe('demo', () => {
  test('connects to the pretend OBS at ws://demo with no password', async () => {
    setPage({ hash: '#demo=1' });
    const statuses = [];
    const record = await resolveConnection();
    const { client, studio, demo } = await connectObs(record, { onStatus: (status) => statuses.push(status) });
    try {
      assert.equal(demo, true);
      assert.deepEqual(statuses, ['connecting', 'connected']);
      assert.equal(client.connected, true);
      const { scenes } = await studio.scenes();
      assert.ok(scenes.length > 0);
    } finally {
      client.stopReconnecting();
      client.disconnect();
    }
  });
});
