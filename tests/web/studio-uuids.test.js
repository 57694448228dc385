// Scenes and inputs by UUID: the studio state keeps OBS's UUIDs beside the
// names, and the studio's writes name what they mean by UUID wherever OBS
// gave one, so a scene sharing its name with an input (OBS 32) is reached.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { ObsStudio, StudioState } from '../../web/packages/obs-control/src/index.js';

/** Answers the state's reads from a small studio whose scene "Logo" shares its name with an input. */
class FakeClient {
  constructor({ uuids }) {
    const id = (uuid) => (uuids ? uuid : undefined);
    this.answers = {
      GetSceneList: {
        scenes: [
          { sceneName: 'Logo', sceneIndex: 0, sceneUuid: id('s-logo') },
          { sceneName: 'Scene', sceneIndex: 1, sceneUuid: id('s-scene') },
        ],
        currentProgramSceneName: 'Scene',
      },
      GetInputList: { inputs: [{ inputName: 'Logo', inputKind: 'image_source', inputUuid: id('i-logo') }] },
      GetSceneTransitionList: { currentSceneTransitionName: 'Fade', transitions: [] },
    };
    this.sent = [];
    this.listeners = new Map();
  }

  async call(type, data) {
    this.sent.push([type, data]);
    return structuredClone(this.answers[type] ?? {});
  }

  on(name, handler) {
    if (!this.listeners.has(name)) this.listeners.set(name, new Set());
    this.listeners.get(name).add(handler);
    return () => this.listeners.get(name)?.delete(handler);
  }

  emit(name, data) {
    for (const handler of [...(this.listeners.get(name) ?? [])]) handler(data);
  }

  /** The data of every request of a type sent from now on. */
  take(type) {
    const found = this.sent.filter(([sent]) => sent === type).map(([, data]) => data);
    this.sent = [];
    return found;
  }
}

async function loaded(uuids) {
  const client = new FakeClient({ uuids });
  const studio = new ObsStudio(/** @type {any} */ (client));
  const state = new StudioState(studio);
  await state.load();
  return { client, studio, state };
}

test('with UUIDs, reads and writes reach the scene or the input meant, though they share a name', async () => {
  const { client, studio, state } = await loaded(true);
  assert.deepEqual([state.sceneUuid('Logo'), state.inputUuid('Logo'), state.scenes], ['s-logo', 'i-logo', ['Scene', 'Logo']]);
  assert.deepEqual(client.take('GetSceneItemList'), [{ sceneUuid: 's-scene' }, { sceneUuid: 's-logo' }]);

  const writes = [
    [() => studio.setProgram('Logo'), 'SetCurrentProgramScene', { sceneUuid: 's-logo' }],
    [() => studio.setPreview('Logo'), 'SetCurrentPreviewScene', { sceneUuid: 's-logo' }],
    [() => studio.setItemVisible('Logo', 3, false), 'SetSceneItemEnabled', { sceneUuid: 's-logo', sceneItemId: 3, sceneItemEnabled: false }],
    [() => studio.renameScene('Logo', 'Brand'), 'SetSceneName', { sceneUuid: 's-logo', newSceneName: 'Brand' }],
    [() => studio.setMuted('Logo', true), 'SetInputMute', { inputUuid: 'i-logo', inputMuted: true }],
    [() => studio.inputSettings('Logo'), 'GetInputSettings', { inputUuid: 'i-logo' }],
    // A scene's picture, not the input's; a reused source is the input.
    [() => studio.thumbnail('Logo', 240, 50), 'GetSourceScreenshot', { sourceUuid: 's-logo', imageFormat: 'jpg', imageWidth: 240, imageCompressionQuality: 50 }],
    [() => studio.reuseSource('Scene', 'Logo'), 'CreateSceneItem', { sceneUuid: 's-scene', sourceUuid: 'i-logo', sceneItemEnabled: true }],
    // Names that are not OBS's (yet) go by name.
    [() => studio.setProgram('Not Yet'), 'SetCurrentProgramScene', { sceneName: 'Not Yet' }],
  ];
  for (const [write, type, data] of writes) {
    await write();
    assert.deepEqual(client.take(type), [data], type);
  }
});

test("OBS's events keep the UUIDs beside the names", async () => {
  const { client, state } = await loaded(true);
  client.emit('SceneNameChanged', { sceneUuid: 's-logo', oldSceneName: 'Logo', sceneName: 'Brand' });
  assert.deepEqual([state.sceneUuid('Brand'), state.sceneUuid('Logo')], ['s-logo', null], 'a rename');
  client.emit('SceneCreated', { sceneName: 'New', sceneUuid: 's-new', isGroup: false });
  assert.equal(state.sceneUuid('New'), 's-new', 'known at once, before the list is read again');
  client.emit('SceneListChanged', {
    scenes: [
      { sceneName: 'New', sceneIndex: 2, sceneUuid: 's-new' },
      { sceneName: 'Brand', sceneIndex: 1, sceneUuid: 's-logo' },
    ],
  });
  assert.deepEqual([state.scenes, state.sceneUuid('Scene')], [['New', 'Brand'], null], 'a list without "Scene"');
  client.emit('SceneRemoved', { sceneName: 'New', sceneUuid: 's-new' });
  assert.equal(state.sceneUuid('New'), null, 'a removal');

  client.emit('InputCreated', { inputName: 'Mic', inputKind: 'pulse_input_capture', inputUuid: 'i-mic' });
  client.emit('InputNameChanged', { inputUuid: 'i-mic', oldInputName: 'Mic', inputName: 'Voice' });
  assert.deepEqual([state.inputUuid('Voice'), state.inputUuid('Mic')], ['i-mic', null]);
});

test('without UUIDs (obs-websocket before 5.4) everything goes by name, and so it does once the state is gone', async () => {
  const { client, studio, state } = await loaded(false);
  assert.deepEqual([state.sceneUuid('Logo'), state.inputUuid('Logo')], [null, null]);
  assert.deepEqual(client.take('GetSceneItemList'), [{ sceneName: 'Scene' }, { sceneName: 'Logo' }]);
  await studio.setProgram('Logo');
  assert.deepEqual(client.take('SetCurrentProgramScene'), [{ sceneName: 'Logo' }]);

  const withIds = await loaded(true);
  withIds.state.destroy();
  await withIds.studio.setMuted('Logo', false);
  assert.deepEqual(withIds.client.take('SetInputMute'), [{ inputName: 'Logo', inputMuted: false }]);
});
