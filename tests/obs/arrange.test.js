// Arranging the studio from the panel against real OBS headless, through
// the companion, checked with a second client straight to OBS: a scene
// renamed and removed, sources reordered, locked and renamed, each
// placement preset's transform as OBS holds it, a Text that fits the
// canvas, and an undo that puts the previous programme back.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import WebSocket from 'ws';
import { ObsClient, ObsStudio, PLACEMENT_PRESETS, placementTransform } from '../../web/packages/obs-control/src/index.js';
import { startObsBehindCompanion } from '../support/obs-behind-companion.js';
import { obsInstalled } from '../support/obs.js';
import { storedPosition } from '../support/obs-versions.js';
import { launchChromium } from '../support/static-web.js';

const skip = obsInstalled() ? false : 'OBS Studio and Xvfb are not installed';
const WAIT_MS = 20000;
const SCENE = 'Arrange Desk';

let running;
let browser;
let other;
let panel;

before(async () => {
  if (skip) return;
  running = await startObsBehindCompanion();
  other = new ObsClient({ WebSocket });
  await other.connect(running.obs.url, running.password);
  const studio = new ObsStudio(other);
  for (const sceneName of [SCENE, 'Arrange Spare', 'Arrange Old']) await studio.createScene(sceneName);
  await studio.addSource(SCENE, 'color', 'Arrange Back', { width: 1280, height: 720 });
  await studio.addSource(SCENE, 'color', 'Arrange Logo', { width: 400, height: 400 });
  await studio.addSource(SCENE, 'media', 'Arrange Clip');
  await studio.setProgram(SCENE);

  browser = await launchChromium();
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  panel = await context.newPage();
  panel.answers = [];
  panel.on('dialog', async (dialog) => {
    const answer = panel.answers.shift();
    if (answer === undefined || answer === false) await dialog.dismiss();
    else await dialog.accept(typeof answer === 'string' ? answer : undefined);
  });
  await panel.goto(`${running.companion.baseUrl}/panel/`);
  await until(() => document.querySelectorAll('#source-list .row').length === 3);
});

after(async () => {
  other?.disconnect();
  await browser?.close();
  await running?.stop();
});

function until(fn, arg) {
  return panel.waitForFunction(fn, arg, { timeout: WAIT_MS });
}

async function sceneNames() {
  const { scenes } = await new ObsStudio(other).scenes();
  return scenes;
}

/** OBS's order of a scene's items, the one drawn on top first. */
async function itemOrder(sceneName = SCENE) {
  return (await new ObsStudio(other).sceneItems(sceneName)).map((item) => item.source);
}

async function eventually(read, expected) {
  const deadline = Date.now() + WAIT_MS;
  for (;;) {
    const value = await read();
    try {
      assert.deepEqual(value, expected);
      return;
    } catch (error) {
      if (Date.now() > deadline) throw error;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
}

async function openArrange(source) {
  const isOpen = await panel.evaluate((s) => !document.querySelector('#item-box').hidden && document.querySelector('#item-box').textContent.includes(`“${s}”`), source);
  if (!isOpen) await panel.click(`#source-list .row[data-source="${source}"] [aria-label="Arrange ${source}"]`);
  await until((s) => !document.querySelector('#item-box').hidden && document.querySelector('#item-box').textContent.includes(`“${s}”`), source);
}

const action = (name) => panel.locator(`#item-box [data-action="${name}"]`);

test('a scene renamed and one removed from the panel are renamed and removed in OBS; the scene on air is refused', { skip }, async () => {
  await panel.click('#btn-manage-scenes');
  panel.answers.push('Arrange Renamed');
  await panel.click('#scene-list button[data-scene="Arrange Spare"][data-action="rename"]');
  await eventually(async () => (await sceneNames()).includes('Arrange Renamed'), true);
  await until(() => document.querySelector('#scenes .scene-tile[data-scene="Arrange Renamed"]'));

  panel.answers.push('Arrange Desk');
  await panel.click('#scene-list button[data-scene="Arrange Renamed"][data-action="rename"]');
  await until(() => document.querySelector('#scene-list .row[data-scene="Arrange Renamed"] .row-error').textContent === 'A scene or source is already called “Arrange Desk”. Choose another name.');

  panel.answers.push(true);
  await panel.click('#scene-list button[data-scene="Arrange Old"][data-action="remove"]');
  await eventually(async () => (await sceneNames()).includes('Arrange Old'), false);
  await until(() => !document.querySelector('#scenes .scene-tile[data-scene="Arrange Old"]'));

  const onAirRemove = panel.locator(`#scene-list button[data-scene="${SCENE}"][data-action="remove"]`);
  assert.equal(await onAirRemove.isDisabled(), true);
  assert.match(await onAirRemove.getAttribute('title'), /is on air\. Put another scene on air first/);
  assert.ok((await sceneNames()).includes(SCENE));
  await panel.click('#dlg-scenes .dialog-end .n-btn');
});

test('sources reorder, lock and rename in OBS from the arranging box', { skip }, async () => {
  await eventually(() => itemOrder(), ['Arrange Clip', 'Arrange Logo', 'Arrange Back']);
  await openArrange('Arrange Back');
  // Each move is checked in OBS, then in the panel's list before the next
  // click, as someone would look before pressing again.
  for (const [move, order] of [
    ['top', ['Arrange Back', 'Arrange Clip', 'Arrange Logo']],
    ['down', ['Arrange Clip', 'Arrange Back', 'Arrange Logo']],
    ['bottom', ['Arrange Clip', 'Arrange Logo', 'Arrange Back']],
    ['up', ['Arrange Clip', 'Arrange Back', 'Arrange Logo']],
  ]) {
    await action(move).click();
    await eventually(() => itemOrder(), order);
    await until((shown) => [...document.querySelectorAll('#source-list .row')].map((row) => row.dataset.source).join('|') === shown, order.join('|'));
  }

  await action('lock').click();
  await eventually(async () => (await new ObsStudio(other).sceneItems(SCENE)).find((item) => item.source === 'Arrange Back').locked, true);
  await until(() => document.querySelector('#source-list .row[data-source="Arrange Back"]').textContent.includes('🔒'));
  await action('unlock').click();
  await eventually(async () => (await new ObsStudio(other).sceneItems(SCENE)).find((item) => item.source === 'Arrange Back').locked, false);

  panel.answers.push('Arrange Background');
  await action('rename').click();
  await eventually(async () => (await new ObsStudio(other).inputs()).some((input) => input.name === 'Arrange Background'), true);
  await until(() => document.querySelector('#source-list .row[data-source="Arrange Background"]'));
});

test('each placement preset and Reset leave OBS holding the preset’s transform; a source without a picture is refused', { skip }, async () => {
  const studio = new ObsStudio(other);
  const canvas = await studio.canvasSize();
  const { sceneItemId } = await other.call('GetSceneItemId', { sceneName: SCENE, sourceName: 'Arrange Logo' });
  await openArrange('Arrange Logo');
  for (const { id: preset } of PLACEMENT_PRESETS) {
    if (preset === 'reset') await action('reset').click();
    else {
      await panel.selectOption('#sel-place', preset);
      await action('place').click();
    }
    const expected = placementTransform(preset, canvas, { sourceWidth: 400, sourceHeight: 400 });
    await eventually(async () => {
      const held = await studio.itemTransform(SCENE, sceneItemId);
      return Object.fromEntries(Object.keys(expected).map((key) => [key, typeof held[key] === 'number' ? Math.round(held[key] * 1000) / 1000 : held[key]]));
    }, Object.fromEntries(Object.entries(expected).map(([key, value]) => {
      // The position as this OBS stores it, in whole or half pixels.
      const stored = key.startsWith('position') ? storedPosition(value) : value;
      return [key, typeof stored === 'number' ? Math.round(stored * 1000) / 1000 : stored];
    })));
  }

  await openArrange('Arrange Clip');
  await action('place').click();
  await until(() => [...document.querySelectorAll('.toast')].some((t) => t.textContent === 'This source has no picture to place yet.'));
});

test('a Text source added from the panel comes in inside the canvas', { skip }, async () => {
  await panel.selectOption('#add-role', 'text');
  await panel.fill('#add-name', 'Arrange Words');
  await panel.fill('#add-extra', 'A very long line of words that OBS would draw far past the edge');
  await panel.click('#btn-add-source');
  const studio = new ObsStudio(other);
  const canvas = await studio.canvasSize();
  await eventually(async () => {
    const id = (await studio.sceneItems(SCENE)).find((item) => item.source === 'Arrange Words')?.id;
    if (id === undefined) return 'not there yet';
    const t = await studio.itemTransform(SCENE, id);
    return t.sourceWidth > canvas.width && t.width <= canvas.width + 0.5 && t.height <= canvas.height + 0.5;
  }, true);
});

test('a source another client locks is held in the panel: its order, placement and removal are disabled and change nothing in OBS, until it is unlocked', { skip }, async () => {
  const studio = new ObsStudio(other);
  const { sceneItemId } = await other.call('GetSceneItemId', { sceneName: SCENE, sourceName: 'Arrange Clip' });
  await openArrange('Arrange Clip');
  const held = ['top', 'up', 'down', 'bottom', 'place', 'reset', 'remove'];
  const disabled = () => panel.evaluate((names) => names.map((name) => document.querySelector(`#item-box [data-action="${name}"]`)?.disabled), held);
  const order = await itemOrder();
  const transform = await studio.itemTransform(SCENE, sceneItemId);

  await other.call('SetSceneItemLocked', { sceneName: SCENE, sceneItemId, sceneItemLocked: true });
  await until(() => document.querySelector('#item-box-locked')?.textContent === '🔒 Locked in OBS: unlock it to move or remove it.');
  assert.deepEqual(await disabled(), held.map(() => true));
  for (const name of held) await action(name).click({ force: true });
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.deepEqual(await itemOrder(), order);
  assert.deepEqual(await studio.itemTransform(SCENE, sceneItemId), transform);

  await other.call('SetSceneItemLocked', { sceneName: SCENE, sceneItemId, sceneItemLocked: false });
  await until(() => !document.querySelector('#item-box-locked') && !document.querySelector('#item-box [data-action="remove"]').disabled);
  assert.deepEqual(await disabled(), held.map((name) => (order[0] === 'Arrange Clip' && ['top', 'up'].includes(name)) || (order.at(-1) === 'Arrange Clip' && ['down', 'bottom'].includes(name))));
});

test('a rename and a reorder made by another client show in the panel from OBS’s events', { skip }, async () => {
  await other.call('SetSceneName', { sceneName: 'Arrange Renamed', newSceneName: 'Arrange Elsewhere' });
  await until(() => document.querySelector('#scenes .scene-tile[data-scene="Arrange Elsewhere"]') && !document.querySelector('#scenes .scene-tile[data-scene="Arrange Renamed"]'));
  const { sceneItemId } = await other.call('GetSceneItemId', { sceneName: SCENE, sourceName: 'Arrange Logo' });
  await other.call('SetSceneItemIndex', { sceneName: SCENE, sceneItemId, sceneItemIndex: 99 });
  await until(() => document.querySelector('#source-list .row')?.dataset.source === 'Arrange Logo');
});

test('an undo puts the previous programme back in OBS', { skip }, async () => {
  await panel.evaluate(() => window.scrollTo(0, 0));
  await panel.click('#scenes .scene-tile[data-scene="Arrange Elsewhere"]');
  await eventually(async () => (await new ObsStudio(other).scenes()).program, 'Arrange Elsewhere');
  await until(() => !document.querySelector('#btn-undo-take').hidden);
  await panel.click('#btn-undo-take');
  await eventually(async () => (await new ObsStudio(other).scenes()).program, SCENE);
  await until(() => document.querySelector('#scenes .is-program')?.dataset.scene === 'Arrange Desk');
});

test('in studio mode, an undo of AUTO sends the previous programme back through a transition', { skip }, async () => {
  const studio = new ObsStudio(other);
  await studio.setStudioMode(true);
  await until(() => document.querySelector('#chk-studio').checked && !document.querySelector('#btn-auto').disabled);
  await studio.setPreview('Arrange Elsewhere');
  await until(() => window.nuvraApp.ctx.state.preview === 'Arrange Elsewhere');
  await panel.click('#btn-auto');
  await eventually(async () => (await studio.scenes()).program, 'Arrange Elsewhere');
  await until(() => !document.querySelector('#btn-undo-take').hidden);
  await panel.keyboard.press('Control+z');
  await eventually(async () => (await studio.scenes()).program, SCENE);
});
