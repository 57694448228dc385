// The T-bar on each OBS: which way a version drives it, and what the studio
// sends for a drag, a let-go part-way and a take at the end in each way.

import assert from 'node:assert/strict';
import { describe, mock, test } from 'node:test';

import { ObsStudio } from '../../web/packages/obs-control/src/studio.js';
import { tbarWay } from '../../web/packages/obs-control/src/tbar.js';

// What OBS does on a request that takes the scene: it reports the new programme.
const reportTake = (type, data, client) => {
  if (type === 'TriggerStudioModeTransition' || (type === 'SetTBarPosition' && data.position === 1 && data.release)) {
    client.emit('CurrentProgramSceneChanged', {});
  }
};

/** Records requests, answers GetVersion with `version`; OBS's events are `emit`ted by the test. */
class FakeClient {
  constructor(version, { onRequest = reportTake } = {}) {
    this.version = version;
    this.onRequest = onRequest;
    this.sent = [];
    this.listeners = new Map();
  }

  async call(type, data) {
    if (type === 'GetVersion') return this.version;
    this.sent.push(data === undefined ? [type] : [type, data]);
    this.onRequest(type, data, this);
    return {};
  }

  on(name, handler) {
    if (!this.listeners.has(name)) this.listeners.set(name, new Set());
    this.listeners.get(name).add(handler);
    return () => this.listeners.get(name)?.delete(handler);
  }

  emit(name, data) {
    for (const handler of [...(this.listeners.get(name) ?? [])]) handler(data);
  }
}

const OBS29 = { obsVersion: '29.0.2', obsWebSocketVersion: '5.1.0' };
const OBS30 = { obsVersion: '30.2.3', obsWebSocketVersion: '5.5.2' };
const OBS32 = { obsVersion: '32.2.2', obsWebSocketVersion: '5.7.4' };

test('each OBS version gets its way of driving the T-bar', () => {
  const cases = [
    ['29.0.2', '5.1.0', 'release-holds', 'a release part-way holds, the bar finishes'],
    ['29.1.3', '5.2.3', 'trigger-only', 'from 29.1 OBS cancels every released take'],
    ['30.2.3', '5.5.2', 'trigger-only', 'and obs-websocket releases every move'],
    ['31.0.3', '5.5.4', 'trigger-only', 'still before 5.7.1'],
    // A drag that is never released holds, but every way out of it is OBS's
    // cancel, which puts the old programme back on air first.
    ['32.0.1', '5.7.1', 'trigger-only', 'the first obs-websocket that honours release false'],
    ['32.2.2', '5.7.4', 'trigger-only', 'and its cancel on every release'],
    ['30.2.3-demo', '5.5.2-mock', 'trigger-only', 'the pretend OBS, by the version it claims'],
    [undefined, '5.7.4', 'trigger-only', 'no OBS version: the way that works everywhere'],
    ['32.2.2', 'unknown', 'trigger-only', 'no obs-websocket version either'],
  ];
  for (const [obsVersion, websocketVersion, way, reason] of cases) {
    assert.equal(tbarWay({ obsVersion, websocketVersion }).name, way, reason);
  }
});

describe('a T-bar take in each way', () => {
  const cases = [
    {
      obs: OBS29,
      // Moves stop short of where OBS 29 would finish the take by itself.
      drag: [['SetTBarPosition', { position: 0.3, release: false }], ['SetTBarPosition', { position: 0.89, release: false }]],
      held: [['SetTBarPosition', { position: 0.5, release: true }]],
      holds: true,
      finish: [['SetTBarPosition', { position: 1, release: true }]],
    },
    { obs: OBS30, drag: [], held: [], holds: false, finish: [['TriggerStudioModeTransition']] },
    { obs: OBS32, drag: [], held: [], holds: false, finish: [['TriggerStudioModeTransition']] },
  ];
  for (const { obs, drag, held, holds, finish } of cases) {
    test(`OBS ${obs.obsVersion}`, async () => {
      const client = new FakeClient(obs);
      const studio = new ObsStudio(client);
      await studio.moveTBar(0.3);
      await studio.moveTBar(0.95);
      assert.deepEqual(client.sent.splice(0), drag, 'the drag');
      assert.equal(await studio.letGoTBar(0.5), holds);
      assert.deepEqual(client.sent.splice(0), held, 'let go part-way');
      await studio.finishTBar();
      assert.deepEqual(client.sent.splice(0), finish, 'the take');
    });
  }

  test('let go at home calls the take off where a move reached OBS', async () => {
    for (const [obs, sent] of [
      [OBS29, [['SetTBarPosition', { position: 0, release: true }]]],
      [OBS30, []],
      [OBS32, []],
    ]) {
      const client = new FakeClient(obs);
      assert.equal(await new ObsStudio(client).letGoTBar(0), false);
      assert.deepEqual(client.sent, sent, obs.obsVersion);
    }
  });

  test('a cut finishes with the Cut transition where the take is a trigger, and puts the chosen one back', async () => {
    const client = new FakeClient(OBS32, {
      onRequest: (type, data, c) => {
        reportTake(type, data, c);
        if (type === 'TriggerStudioModeTransition') c.emit('SceneTransitionEnded', {});
      },
    });
    // The transitions read after the restore say Fade is back.
    client.call = async function call(type, data) {
      if (type === 'GetVersion') return OBS32;
      this.sent.push(data === undefined ? [type] : [type, data]);
      this.onRequest(type, data, this);
      return type === 'GetSceneTransitionList' ? { currentSceneTransitionName: 'Fade', transitions: [] } : {};
    };
    const transitions = { current: 'Fade', list: [{ name: 'Cut' }, { name: 'Fade' }] };
    await new ObsStudio(client).finishTBar({ cut: true, transitions });
    assert.deepEqual(client.sent.map(([type, data]) => (type === 'SetCurrentSceneTransition' ? `${type} ${data.transitionName}` : type)), [
      'SetCurrentSceneTransition Cut',
      'TriggerStudioModeTransition',
      'SetCurrentSceneTransition Fade',
      'GetSceneTransitionList',
      'GetCurrentSceneTransition',
    ]);
  });

  test('the take is done when OBS reports the new programme, and fails when it never does', async () => {
    mock.timers.enable({ apis: ['setTimeout'] });
    try {
      const client = new FakeClient(OBS30, { onRequest: () => {} });
      const studio = new ObsStudio(client);
      let done = false;
      const take = studio.finishTBar({ durationMs: 1000 }).then(() => (done = true));
      await new Promise((resolve) => setImmediate(resolve));
      assert.equal(done, false, 'not done at the answer');
      client.emit('CurrentProgramSceneChanged', { sceneName: 'Camera' });
      await take;

      const never = studio.finishTBar({ durationMs: 1000 });
      await new Promise((resolve) => setImmediate(resolve));
      mock.timers.tick(3999);
      await new Promise((resolve) => setImmediate(resolve));
      mock.timers.tick(1);
      await assert.rejects(never, { message: 'OBS did not take the scene.' });
      assert.equal(client.listeners.get('CurrentProgramSceneChanged').size, 0, 'nothing left listening');
    } finally {
      mock.timers.reset();
    }
  });

  test('the version is asked once per studio, and again after a failed ask', async () => {
    let asks = 0;
    const client = new FakeClient(OBS32);
    const call = client.call.bind(client);
    client.call = async (type, data) => {
      if (type === 'GetVersion' && (asks += 1) === 1) throw new Error('Not connected to OBS');
      return call(type, data);
    };
    const studio = new ObsStudio(client);
    await assert.rejects(studio.moveTBar(0.5), { message: 'Not connected to OBS' });
    await studio.moveTBar(0.5);
    await studio.moveTBar(0.6);
    assert.equal(asks, 2);
  });
});

test('a take held on the bar is found from the transition cursor, where this OBS can hold one', async () => {
  for (const [obs, cursor, held] of [
    [OBS29, 0.49, 0.49],
    [OBS29, 1, null],
    [OBS29, 0, null],
    [OBS30, 0.5, null],
    [OBS32, 0.5, null],
  ]) {
    const client = new FakeClient(obs);
    const call = client.call.bind(client);
    client.call = async (type, data) => (type === 'GetCurrentSceneTransitionCursor' ? { transitionCursor: cursor } : call(type, data));
    assert.equal(await new ObsStudio(client).heldTBar(), held, `${obs.obsVersion} at ${cursor}`);
  }
});
