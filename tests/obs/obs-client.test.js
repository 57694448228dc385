import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import WebSocket from 'ws';
import { EventSubscription, ObsClient, ObsRequestError } from '../../web/packages/obs-control/src/client.js';
import { freePort } from '../support/network.js';
import { obsInstalled, startObs } from '../support/obs.js';
import { OBS } from '../support/obs-versions.js';

const skip = obsInstalled() ? false : 'OBS Studio and Xvfb are not installed';

describe('ObsClient against real OBS', { skip }, () => {
  let obs;
  const clients = [];
  const newClient = () => {
    const client = new ObsClient({ WebSocket });
    clients.push(client);
    return client;
  };

  before(async () => {
    obs = await startObs();
  });

  after(async () => {
    for (const client of clients) client.disconnect();
    await obs?.stop();
  });

  test('logs in with the right password', async () => {
    const client = newClient();
    const login = await client.connect(obs.url, obs.password);
    assert.match(login.obsWebSocketVersion, OBS.webSocketVersion);
    assert.equal(login.negotiatedRpcVersion, 1);
    assert.equal(client.connected, true);
  });

  test('a wrong or missing password fails with 4009', async () => {
    for (const password of ['wrong-password', undefined]) {
      const client = newClient();
      const closed = client.once('ConnectionClosed');
      await assert.rejects(client.connect(obs.url, password), { message: 'Wrong OBS WebSocket password' });
      assert.deepEqual(await closed, { code: 4009, reason: 'Wrong OBS WebSocket password', wasIdentified: false });
      assert.equal(client.connected, false);
    }
  });

  test('nothing listening on the port fails with the connection hint', async () => {
    const client = newClient();
    const address = `ws://127.0.0.1:${await freePort()}`;
    await assert.rejects(client.connect(address), {
      message: `Could not connect to OBS at ${address}. Is OBS open with its WebSocket server turned on?`,
    });
  });

  test('requests and batches get their answers, and failures become ObsRequestError', async () => {
    const client = newClient();
    await client.connect(obs.url, obs.password);

    const version = await client.call('GetVersion');
    assert.match(version.obsVersion, OBS.version);
    assert.equal(version.rpcVersion, 1);

    // Many requests at once, answered by id.
    const names = Array.from({ length: 20 }, (_, i) => `Client test ${i}`);
    await Promise.all(names.map((sceneName) => client.call('CreateScene', { sceneName })));
    const { scenes } = await client.call('GetSceneList');
    for (const name of names) assert.ok(scenes.some((scene) => scene.sceneName === name), name);

    await assert.rejects(client.call('SetCurrentProgramScene', { sceneName: 'No such scene' }), (error) => {
      assert.ok(error instanceof ObsRequestError);
      assert.equal(error.requestType, 'SetCurrentProgramScene');
      assert.equal(error.code, 600);
      assert.match(error.message, /^SetCurrentProgramScene failed \(600\): ./);
      return true;
    });

    const results = await client.callBatch([
      { requestType: 'GetVersion' },
      { requestType: 'SetCurrentProgramScene', requestData: { sceneName: 'No such scene' } },
      { requestType: 'GetCurrentProgramScene' },
    ]);
    assert.deepEqual(
      results.map((result) => [result.requestType, result.requestStatus.result]),
      [
        ['GetVersion', true],
        ['SetCurrentProgramScene', false],
        ['GetCurrentProgramScene', true],
      ],
    );
  });

  test('events reach every subscribed client, and reidentify changes the subscription', async () => {
    const sender = newClient();
    const receiver = newClient();
    await sender.connect(obs.url, obs.password, { eventSubscriptions: EventSubscription.None });
    await receiver.connect(obs.url, obs.password, { eventSubscriptions: EventSubscription.General | EventSubscription.Scenes });

    const created = receiver.once('SceneCreated');
    await sender.call('CreateScene', { sceneName: 'Events test' });
    const { sceneName, isGroup } = await created;
    assert.deepEqual({ sceneName, isGroup }, { sceneName: 'Events test', isGroup: false });

    const custom = receiver.once('CustomEvent');
    const star = new Promise((resolve) => {
      const off = receiver.on('*', (event) => {
        if (event.eventType !== 'CustomEvent') return;
        off();
        resolve(event);
      });
    });
    await sender.call('BroadcastCustomEvent', { eventData: { namespace: 'test', n: 1 } });
    assert.deepEqual(await custom, { namespace: 'test', n: 1 });
    assert.deepEqual(await star, { eventType: 'CustomEvent', eventData: { namespace: 'test', n: 1 } });

    // OBS answers Reidentify with Identified; meters then flow to the receiver.
    const reidentified = receiver.once('Identified');
    const meters = receiver.once('InputVolumeMeters');
    receiver.reidentify(EventSubscription.All | EventSubscription.InputVolumeMeters);
    assert.equal((await reidentified).negotiatedRpcVersion, 1);
    assert.ok(Array.isArray((await meters).inputs));
  });

  test('disconnect closes the connection and fails what still waits', async () => {
    const client = newClient();
    await client.connect(obs.url, obs.password);
    const closed = client.once('ConnectionClosed');
    const waiting = client.call('Sleep', { sleepMillis: 0 }).catch((error) => error);
    client.disconnect();
    assert.equal(client.connected, false);
    const close = await closed;
    assert.equal(close.wasIdentified, false);
    const outcome = await waiting;
    // The answer may beat the close; what must never happen is a request left hanging.
    assert.ok(!(outcome instanceof Error) || outcome.message === 'Connection closed', String(outcome));
  });
});

describe('ObsClient against real OBS without a password', { skip }, () => {
  let obs;
  before(async () => {
    obs = await startObs({ auth: false });
  });
  after(() => obs?.stop());

  test('logs in even when the caller passes a password', async () => {
    const client = new ObsClient({ WebSocket });
    try {
      const login = await client.connect(obs.url, 'not asked for');
      assert.equal(login.negotiatedRpcVersion, 1);
      assert.equal(typeof (await client.call('GetVersion')).obsVersion, 'string');
    } finally {
      client.disconnect();
    }
  });
});
