// ObsStudio against a real OBS Studio, headless. One OBS for the whole file;
// each test makes the scenes and sources it needs under its own names.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { isDeepStrictEqual } from 'node:util';
import WebSocket from 'ws';

import { EventSubscription, ObsClient, ObsRequestError } from '../../web/packages/obs-control/src/client.js';
import { ObsStudio } from '../../web/packages/obs-control/src/studio.js';
import { obsInstalled, startObs } from '../support/obs.js';
import { OBS, withNewScene, withoutUuids } from '../support/obs-versions.js';

/** Width and height from a JPEG's start-of-frame segment, or null when it has none. */
function jpegSize(bytes) {
  if (bytes[0] !== 0xff || bytes[1] !== 0xd8) return null;
  let at = 2;
  while (at + 9 < bytes.length && bytes[at] === 0xff) {
    const marker = bytes[at + 1];
    const length = bytes.readUInt16BE(at + 2);
    // Baseline, extended and progressive frames carry the size at the same place.
    if (marker >= 0xc0 && marker <= 0xc2) {
      return { height: bytes.readUInt16BE(at + 5), width: bytes.readUInt16BE(at + 7) };
    }
    at += 2 + length;
  }
  return null;
}

describe('ObsStudio with OBS Studio', { skip: !obsInstalled() && 'OBS Studio or Xvfb is not installed' }, () => {
  let obs;
  let client;
  let studio;

  before(async () => {
    obs = await startObs();
    client = new ObsClient({ WebSocket });
    await client.connect(obs.url, obs.password);
    studio = new ObsStudio(client);
  });

  after(async () => {
    client?.disconnect();
    await obs?.stop();
  });

  /** Resolves with the data of the next event of that name on a client, or fails after `ms`. */
  function nextEvent(name, from = client, ms = 5000) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        remove();
        reject(new Error(`no ${name} within ${ms} ms`));
      }, ms);
      const remove = from.on(name, (data) => {
        clearTimeout(timer);
        remove();
        resolve(data);
      });
    });
  }

  /** Reads until the value equals `expected`, for at most `ms`; then asserts it. */
  async function until(read, expected, ms = 3000) {
    const deadline = Date.now() + ms;
    for (;;) {
      const value = await read();
      if (isDeepStrictEqual(value, expected) || Date.now() > deadline) return assert.deepEqual(value, expected);
      await sleep(20);
    }
  }

  // OBS answers studio mode, preview and transition changes at once and
  // applies them a moment later on its interface thread, so the helpers
  // below wait until the change shows.

  async function studioModeTo(on) {
    await studio.setStudioMode(on);
    await until(() => studio.studioMode(), on);
  }

  async function previewTo(name) {
    await studio.setPreview(name);
    await until(async () => (await studio.scenes()).preview, name);
  }

  async function transitionTo(name) {
    await studio.setTransition(name);
    await until(async () => (await studio.transitions()).current, name);
  }

  /**
   * Puts a scene on program outside studio mode and waits for the switch's
   * transition to end: OBS mishandles studio mode switched on mid-transition.
   */
  async function putOnProgram(name) {
    await studioModeTo(false);
    if ((await studio.scenes()).program === name) return;
    const ended = nextEvent('SceneTransitionEnded');
    await studio.setProgram(name);
    await ended;
  }

  /** Studio mode on with one new scene on program and another on preview. */
  async function stageTwoScenes(program, preview) {
    await studio.createScene(program);
    await studio.createScene(preview);
    await putOnProgram(program);
    await studioModeTo(true);
    await previewTo(preview);
  }

  test('version and input kinds of this OBS', async () => {
    const info = await studio.info();
    assert.match(info.obsVersion, /^\d+\.\d+/);
    assert.match(info.websocketVersion, /^5\./);
    const kinds = await studio.inputKinds();
    assert.ok(kinds.includes('color_source_v3'), kinds.join(', '));
  });

  test('scenes and studio mode', async () => {
    await studioModeTo(false);
    const before = await studio.scenes();
    await studio.createScene('Scenes A');
    await studio.createScene('Scenes B');
    await putOnProgram('Scenes B');
    let state = await studio.scenes();
    const added = withNewScene(withNewScene(before.scenes, before.program, 'Scenes A'), before.program, 'Scenes B');
    assert.deepEqual(state.scenes, added);
    assert.equal(state.program, 'Scenes B');
    assert.equal(state.preview, null);
    assert.equal(await studio.studioMode(), false);
    await assert.rejects(studio.setPreview('Scenes A'), ObsRequestError);

    await studioModeTo(true);
    await previewTo('Scenes A');

    const ended = nextEvent('SceneTransitionEnded');
    await studio.transition();
    await ended;
    state = await studio.scenes();
    assert.equal(state.program, 'Scenes A');
    assert.equal(state.preview, 'Scenes B');

    await studioModeTo(false);
    await studio.removeScene('Scenes B');
    assert.ok(!(await studio.scenes()).scenes.includes('Scenes B'));
    await assert.rejects(studio.createScene('Scenes A'), { name: 'ObsRequestError', requestType: 'CreateScene' });
  });

  test('transitions and their duration', async () => {
    await transitionTo('Cut');
    let state = await studio.transitions();
    assert.equal(state.duration, null);
    // Cut has no duration to set; the order is this OBS version's own.
    assert.deepEqual(
      state.list.map(({ name, fixed }) => [name, fixed]),
      OBS.transitions.map((name) => [name, name === 'Cut']),
    );

    await transitionTo('Fade');
    // OBS refuses durations below 50 ms; the studio keeps them inside.
    await assert.rejects(studio.call('SetCurrentSceneTransitionDuration', { transitionDuration: 10 }), { code: 402 });
    // OBS applies a duration a moment after it answers.
    let changed = nextEvent('CurrentSceneTransitionDurationChanged');
    await studio.setTransitionDuration(10);
    assert.deepEqual(await changed, { transitionDuration: 50 });
    assert.equal((await studio.transitions()).duration, 50);
    changed = nextEvent('CurrentSceneTransitionDurationChanged');
    await studio.setTransitionDuration(300);
    await changed;
    state = await studio.transitions();
    assert.equal(state.current, 'Fade');
    assert.equal(state.duration, 300);
    await assert.rejects(studio.setTransition('Wipe of dreams'), { name: 'ObsRequestError', requestType: 'SetCurrentSceneTransition' });
  });

  test('cut switches with the Cut transition and restores Fade', async () => {
    await transitionTo('Fade');
    await stageTwoScenes('Cut A', 'Cut B');
    const started = [];
    const remove = client.on('SceneTransitionStarted', ({ transitionName }) => started.push(transitionName));
    try {
      assert.deepEqual(await studio.cut(), {});
    } finally {
      remove();
    }
    assert.deepEqual(started, ['Cut']);
    const state = await studio.scenes();
    assert.equal(state.program, 'Cut B');
    assert.equal(state.preview, 'Cut A');
    assert.equal((await studio.transitions()).current, 'Fade');
  });

  test('cut with studio mode off fails and still leaves Fade current', async () => {
    await transitionTo('Fade');
    await studioModeTo(false);
    await assert.rejects(studio.cut(), { name: 'ObsRequestError', requestType: 'TriggerStudioModeTransition' });
    assert.equal((await studio.transitions()).current, 'Fade');
  });

  test("the T-bar moves the transition and takes the scene at the end, in this OBS version's way", async () => {
    await transitionTo('Fade');
    await stageTwoScenes('T-bar A', 'T-bar B');
    await studio.moveTBar(0.5);
    const ended = nextEvent('SceneTransitionEnded');
    await studio.finishTBar({ durationMs: 300 });
    await ended;
    const state = await studio.scenes();
    assert.equal(state.program, 'T-bar B');
    assert.equal(state.preview, 'T-bar A');
    await studioModeTo(false);
  });

  test('scene items: a colour source, hidden, reused and placed', async () => {
    await studio.createScene('Items');
    await studio.createScene('Items Too');
    const added = await studio.addSource('Items', 'color', 'Items Colour', { width: 640, height: 360 });
    assert.equal(added.inputName, 'Items Colour');
    assert.equal(added.inputKind, 'color_source_v3');
    assert.equal(typeof added.sceneItemId, 'number');
    const { inputKind, inputSettings } = await studio.inputSettings('Items Colour');
    assert.equal(inputKind, 'color_source_v3');
    assert.equal(inputSettings.width, 640);
    assert.equal(inputSettings.color, 4280163886);

    const mic = await studio.addSource('Items', 'microphone', 'Items Mic');
    await studio.setItemVisible('Items', added.sceneItemId, false);
    assert.deepEqual(await studio.sceneItems('Items'), [
      { id: mic.sceneItemId, source: 'Items Mic', visible: true, kind: mic.inputKind, isGroup: false, locked: false },
      { id: added.sceneItemId, source: 'Items Colour', visible: false, kind: 'color_source_v3', isGroup: false, locked: false },
    ]);

    const reusedId = await studio.reuseSource('Items Too', 'Items Colour');
    assert.deepEqual(
      (await studio.sceneItems('Items Too')).map(({ id, source, visible }) => [id, source, visible]),
      [[reusedId, 'Items Colour', true]],
    );

    await studio.placeItem('Items Too', reusedId, { x: 100, y: 50, width: 320, height: 240 });
    const { sceneItemTransform } = await studio.call('GetSceneItemTransform', { sceneName: 'Items Too', sceneItemId: reusedId });
    assert.equal(sceneItemTransform.positionX, 100);
    assert.equal(sceneItemTransform.positionY, 50);
    assert.equal(sceneItemTransform.boundsWidth, 320);
    assert.equal(sceneItemTransform.boundsHeight, 240);
    assert.equal(sceneItemTransform.boundsType, 'OBS_BOUNDS_SCALE_INNER');
    assert.equal(sceneItemTransform.alignment, 5);

    await assert.rejects(studio.addSource('Items', 'browser', 'Items Web'), {
      message: 'This OBS has no source type for "browser"',
    });
    const removed = nextEvent('InputRemoved');
    await studio.removeInput('Items Colour');
    assert.deepEqual(withoutUuids(await removed), { inputName: 'Items Colour' });
  });

  test('audioInputs lists the sources with sound, with volume and mute', async () => {
    await studio.createScene('Audio');
    await studio.addSource('Audio', 'color', 'Audio Colour');
    await studio.addSource('Audio', 'microphone', 'Audio Mic');
    await studio.setVolumeDb('Audio Mic', -6);
    await studio.setMuted('Audio Mic', true);

    const inputs = await studio.audioInputs();
    assert.ok(!inputs.some(({ name }) => name === 'Audio Colour'));
    const mic = inputs.find(({ name }) => name === 'Audio Mic');
    assert.ok(mic, JSON.stringify(inputs));
    assert.equal(mic.kind, 'pulse_input_capture');
    assert.ok(Math.abs(mic.volumeDb - -6) < 0.01, String(mic.volumeDb));
    assert.ok(Math.abs(mic.volumeMul - 10 ** (-6 / 20)) < 0.001, String(mic.volumeMul));
    assert.equal(mic.muted, true);

    assert.equal(await studio.toggleMute('Audio Mic'), false);
    await studio.setVolumeDb('Audio Mic', 40);
    const loud = (await studio.audioInputs()).find(({ name }) => name === 'Audio Mic');
    assert.ok(Math.abs(loud.volumeDb - 26) < 0.01, String(loud.volumeDb));
    assert.equal(loud.muted, false);
  });

  test('outputs: nothing running, no replay buffer and no virtual camera on this OBS', async () => {
    const status = await studio.outputs();
    assert.equal(status.streaming, false);
    assert.equal(status.recording, false);
    assert.equal(status.recordPaused, false);
    assert.match(status.streamTimecode, /^00:00:00/);
    assert.match(status.recordTimecode, /^00:00:00/);
    assert.equal(status.streamCongestion, 0);
    assert.equal(status.replayBuffer, null);
    assert.equal(status.virtualCam, null);
  });

  test('monitors lists the X screen', async () => {
    const [first] = await studio.monitors();
    assert.deepEqual({ index: first.index, width: first.width, height: first.height }, { index: 0, width: 1920, height: 1080 });
    assert.equal(typeof first.name, 'string');
  });

  test('thumbnail is a real JPEG of the asked width', async () => {
    await studio.createScene('Thumb');
    await studio.addSource('Thumb', 'color', 'Thumb Colour', { width: 1920, height: 1080 });
    const url = await studio.thumbnail('Thumb');
    assert.match(url, /^data:image\/jpe?g;base64,/);
    const bytes = Buffer.from(url.slice(url.indexOf(',') + 1), 'base64');
    assert.deepEqual(jpegSize(bytes), { width: 320, height: 180 });
    await assert.rejects(studio.thumbnail('No such scene'), ObsRequestError);
  });

  test('setStreamDestination is read back as a custom RTMP server', async () => {
    await studio.setStreamDestination('rtmp://127.0.0.1:1935/live', 'nuvra-test-key');
    assert.deepEqual(await studio.streamDestination(), {
      type: 'rtmp_custom',
      server: 'rtmp://127.0.0.1:1935/live',
      key: 'nuvra-test-key',
      service: '',
    });
    const { streamServiceSettings } = await studio.call('GetStreamServiceSettings');
    assert.equal(streamServiceSettings.use_auth, false);
  });

  test('sendToOverlays reaches another client subscribed to General as CustomEvent', async () => {
    const overlay = new ObsClient({ WebSocket });
    await overlay.connect(obs.url, obs.password, { eventSubscriptions: EventSubscription.General });
    try {
      const received = nextEvent('CustomEvent', overlay);
      const echoed = nextEvent('CustomEvent');
      await studio.sendToOverlays({ type: 'lowerThird', action: 'show', name: 'Ada Lovelace' });
      const expected = { namespace: 'nuvra-live', type: 'lowerThird', action: 'show', name: 'Ada Lovelace' };
      assert.deepEqual(await received, expected);
      assert.deepEqual(await echoed, expected);
    } finally {
      overlay.disconnect();
    }
  });
});
