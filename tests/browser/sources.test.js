// The Sources view in Chromium against the pretend OBS: the scene being
// worked on, the item rows, adding by role, the device choice, keeping up
// with OBS's events, and how it looks in both looks at three widths.

import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import { launchChromium, serveWeb } from '../support/static-web.js';
import { openView, viewPages } from '../support/view-page.js';
import { expectTabInEveryLook, openPanelTab } from '../support/panel-tab.js';
import { expectNoSeriousA11y, expectSoundLayout, saveScreenshot } from '../support/page-checks.js';

let web;
let browser;
let page;

before(async () => {
  web = await serveWeb(viewPages());
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await web?.close();
});

const open = (options = {}) => openView(browser, web.baseUrl, { module: 'sources', mount: 'mountSources', tab: 'sources', ...options });

beforeEach(async () => {
  await page?.close();
  page = await open();
});

/** What the list shows: each row's source, button state and kind, or the empty line. */
function listed() {
  return page.evaluate(() =>
    [...document.querySelector('#source-list').children].map((row) => {
      if (!row.classList.contains('row')) return row.textContent;
      const [visibility, name, kind] = row.children;
      return {
        source: row.dataset.source,
        name: name.textContent,
        kind: kind.textContent,
        button: `${visibility.textContent} ${visibility.title} ${visibility.getAttribute('aria-pressed')} ${visibility.className}`,
      };
    }),
  );
}

/** Waits until the list shows exactly these sources, in this order. */
const untilListed = (...sources) =>
  page.waitForFunction(
    (sources) => [...document.querySelectorAll('#source-list .row')].map((row) => row.dataset.source).join('|') === sources.join('|'),
    sources,
  );
const sceneShown = () => page.locator('#tab-sources .section-head strong').textContent();
const toasts = () => page.evaluate(() => [...document.querySelectorAll('.toast')].map((t) => `${t.className}: ${t.textContent}`));
const deviceBox = () =>
  page.evaluate(() => {
    const row = document.querySelector('#device-box .row');
    if (!row) return null;
    return {
      label: row.querySelector('label').textContent,
      options: [...row.querySelectorAll('option')].map((o) => `${o.value}|${o.textContent}|${o.selected ? 'selected' : ''}|${o.disabled ? 'disabled' : ''}`),
    };
  });

/**
 * Mounts the view again on a stand-in studio state holding one scene's
 * items, for what the pretend OBS cannot hold (groups, no scene at all).
 */
async function remountOn(items, workingScene = 'Stand-in') {
  await page.evaluate(
    async ({ items, workingScene }) => {
      const { mountSources } = await import('/panel/js/views/sources.js');
      window.view.destroy();
      const state = { workingScene, items: () => items, scenes: [], inputs: new Map(), on: () => () => {} };
      window.view = mountSources({ ...window.ctx, state }, document.querySelector('#tab-sources'));
    },
    { items, workingScene },
  );
}

async function addSource(role, name, extra) {
  await page.selectOption('#add-role', role);
  if (name !== undefined) await page.fill('#add-name', name);
  if (extra !== undefined) await page.fill('#add-extra', extra);
  await page.click('#btn-add-source');
}

describe('the scene being worked on', () => {
  test('in studio mode it is the preview scene, top item first, each row with visibility, name and role', async () => {
    assert.equal(await sceneShown(), 'Camera');
    assert.deepEqual(await listed(), [
      { source: 'Titles', name: 'Titles', kind: 'Web page', button: '👁️ Hide true n-btn' },
      { source: 'Microphone', name: 'Microphone', kind: 'Microphone', button: '👁️ Hide true n-btn' },
      { source: 'Camera 1', name: 'Camera 1', kind: 'Camera', button: '👁️ Hide true n-btn' },
    ]);
  });

  test('changing the preview or turning studio mode off moves the list without a click', async () => {
    await page.evaluate(() => window.ctx.studio.setPreview('Be Right Back'));
    await untilListed('Music Bed');
    assert.equal(await sceneShown(), 'Be Right Back');

    await page.evaluate(() => window.ctx.studio.setStudioMode(false));
    await untilListed('Titles', 'Music Bed');
    assert.equal(await sceneShown(), 'Starting Soon');
  });

  test('an empty scene shows only the empty line', async () => {
    await page.evaluate(async () => {
      await window.ctx.studio.createScene('Empty');
      await window.ctx.studio.setPreview('Empty');
    });
    await page.waitForFunction(() => !document.querySelector('#source-list .row'));
    assert.equal(await sceneShown(), 'Empty');
    assert.deepEqual(await listed(), ['This scene is empty. Add a camera, screen or microphone below.']);
  });

  test('Linux kinds read as their roles, a kind no role lists as OBS names it, a nested scene "scene" and a group "group"', async () => {
    await remountOn([
      { id: 1, source: 'Lower third', visible: true, kind: null, isGroup: true },
      { id: 2, source: 'Intro', visible: false, kind: null, isGroup: false },
      { id: 3, source: 'Caption', visible: true, kind: 'text_ft2_source_v2', isGroup: false },
      { id: 4, source: 'Mic/Aux', visible: true, kind: 'pulse_input_capture', isGroup: false },
      { id: 5, source: 'Photos', visible: true, kind: 'slideshow', isGroup: false },
    ]);
    assert.deepEqual(await listed(), [
      { source: 'Lower third', name: 'Lower third', kind: 'group', button: '👁️ Hide true n-btn' },
      { source: 'Intro', name: 'Intro', kind: 'scene', button: '🚫 Show false n-btn muted' },
      { source: 'Caption', name: 'Caption', kind: 'Text', button: '👁️ Hide true n-btn' },
      { source: 'Mic/Aux', name: 'Mic/Aux', kind: 'Microphone', button: '👁️ Hide true n-btn' },
      { source: 'Photos', name: 'Photos', kind: 'slideshow', button: '👁️ Hide true n-btn' },
    ]);
    // OBS's own kind is at hand on the role's name.
    assert.equal(await page.locator('#source-list [data-source="Caption"] .dim').getAttribute('title'), 'text_ft2_source_v2');
  });

  test('a visibility click hides the item in OBS and the row follows', async () => {
    await page.click('[data-source="Titles"] button[aria-pressed]');
    await page.waitForFunction(() => document.querySelector('[data-source="Titles"] button').getAttribute('aria-pressed') === 'false');
    assert.equal((await listed())[0].button, '🚫 Show false n-btn muted');
    const visible = await page.evaluate(async () => (await window.ctx.studio.sceneItems('Camera')).find((i) => i.source === 'Titles').visible);
    assert.equal(visible, false);
  });
});

describe('adding a source', () => {
  test('a camera with no name is "Camera" in the current scene, toasted, then offered its devices', async () => {
    await addSource('camera');
    await page.waitForSelector('#device-box .row');
    assert.ok((await toasts()).includes('toast toast--info: Camera added to Camera'));
    // The row comes with OBS's report of the new item.
    await untilListed('Camera', 'Titles', 'Microphone', 'Camera 1');
    assert.deepEqual(await deviceBox(), {
      label: 'Device for Camera',
      // Nothing current yet, so the first device stands chosen.
      options: ['dev1|Demo device 1|selected|', 'dev2|Demo device 2||'],
    });
  });

  test('the address field shows only for roles that use it, with their placeholder', async () => {
    const field = async () => ({ hidden: !(await page.isVisible('#add-extra')), placeholder: await page.getAttribute('#add-extra', 'placeholder') });
    assert.deepEqual(await field(), { hidden: true, placeholder: '' });
    const cases = [
      ['browser', 'https://…'],
      ['media', 'Full path to the file on the OBS computer'],
      ['image', 'Full path to the file on the OBS computer'],
      ['text', 'Words to show'],
    ];
    for (const [role, placeholder] of cases) {
      await page.selectOption('#add-role', role);
      assert.deepEqual(await field(), { hidden: false, placeholder }, role);
    }
    await page.selectOption('#add-role', 'screen');
    assert.equal((await field()).hidden, true);
  });

  test('a web page passes its address as url; a camera ignores what the hidden field still holds', async () => {
    await addSource('browser', '  Chat  ', ' https://example.org/chat ');
    await page.waitForFunction(() => document.querySelector('[data-source="Chat"]'));
    assert.equal(await page.inputValue('#add-name'), '');
    assert.equal(await page.inputValue('#add-extra'), '');

    await page.selectOption('#add-role', 'browser');
    await page.fill('#add-extra', 'https://left.over');
    await addSource('camera', 'Side camera');
    await page.waitForFunction(() => document.querySelector('[data-source="Side camera"]'));
    const settings = await page.evaluate(async () => ({
      chat: (await window.ctx.studio.inputSettings('Chat')).inputSettings,
      camera: (await window.ctx.studio.inputSettings('Side camera')).inputSettings,
    }));
    assert.equal(settings.chat.url, 'https://example.org/chat');
    assert.deepEqual(settings.camera, {});
  });

  test('with no scene to work on the head reads "—" and an add explains why nothing happens', async () => {
    await remountOn([], null);
    assert.equal(await sceneShown(), '—');
    assert.deepEqual(await listed(), ['This scene is empty. Add a camera, screen or microphone below.']);
    await addSource('camera');
    await page.waitForFunction(() => document.querySelector('.toast--error'));
    assert.deepEqual(await toasts(), ['toast toast--error: There is no scene to add to. Make a scene first.']);
  });

  test('a name OBS refuses says so in plain words, OBS\'s code and comment go to the console, and the form stays', async () => {
    const consoleLines = [];
    page.on('console', (message) => consoleLines.push(message.text()));
    await addSource('microphone', 'Microphone');
    await page.waitForFunction(() => document.querySelector('.toast--error'));
    const shown = await toasts();
    assert.equal(shown.length, 1);
    assert.equal(shown[0], 'toast toast--error: That name is already taken in OBS. Choose another name.');
    assert.ok(consoleLines.includes('[obs] CreateInput failed (601): A source with that name already exists'), consoleLines.join('\n'));
    assert.equal(await page.inputValue('#add-name'), 'Microphone');
    assert.equal(await page.locator('#btn-add-source').isDisabled(), false);
  });
});

describe('the device choice', () => {
  test('lists OBS\'s devices in order, the current one chosen, unavailable ones disabled; "Use" writes it', async () => {
    await page.evaluate(async () => {
      const studio = window.ctx.studio;
      studio.propertyItems = async () => [
        { name: 'Built-in', value: 'usb-1', enabled: true },
        { name: '', value: 'usb-2', enabled: true },
        { name: 'Unplugged cam', value: 'usb-3', enabled: false },
      ];
      await studio.setInputSettings('Camera 1', { video_device_id: 'usb-2', resolution: '1280x720' });
    });
    await page.click('[data-source="Camera 1"] button[title="Choose device"]');
    await page.waitForSelector('#device-box .row');
    assert.deepEqual(await deviceBox(), {
      label: 'Device for Camera 1',
      options: ['usb-1|Built-in||', 'usb-2|usb-2|selected|', 'usb-3|Unplugged cam||disabled'],
    });
    await page.selectOption('#sel-device', 'usb-1');
    await page.click('#device-box .n-btn--primary');
    await page.waitForFunction(() => !document.querySelector('#device-box .row'));
    assert.ok((await toasts()).includes('toast toast--info: Device set'));
    const settings = await page.evaluate(async () => (await window.ctx.studio.inputSettings('Camera 1')).inputSettings);
    assert.deepEqual(settings, { video_device_id: 'usb-1', resolution: '1280x720' });
  });

  test('no row for a kind without a device setting, an empty list or a list OBS will not give', async () => {
    const cases = [
      { kind: 'screen_capture', list: 'one device' },
      { kind: 'display_capture', list: 'one device' },
      { kind: 'dshow_input', list: 'empty' },
      { kind: 'dshow_input', list: 'refused' },
    ];
    for (const { kind, list } of cases) {
      await remountOn([{ id: 1, source: 'Camera 1', visible: true, kind, isGroup: false }]);
      await page.evaluate((list) => {
        const lists = {
          'one device': async () => [{ name: 'Only one', value: 1, enabled: true }],
          empty: async () => [],
          refused: async () => {
            throw new Error('No such property');
          },
        };
        window.ctx.studio.propertyItems = lists[list];
      }, list);
      await page.click('[data-source="Camera 1"] button[title="Choose device"]');
      await page.waitForTimeout(100);
      assert.equal(await deviceBox(), null, `${kind}, ${list}`);
    }
  });

  test('"✕" closes the choice, and a change of the list leaves an open choice alone', async () => {
    await page.click('[data-source="Microphone"] button[title="Choose device"]');
    await page.waitForSelector('#device-box .row');
    await page.click('[data-source="Titles"] button[aria-pressed]');
    await page.waitForFunction(() => document.querySelector('[data-source="Titles"] button').getAttribute('aria-pressed') === 'false');
    assert.equal((await deviceBox()).label, 'Device for Microphone');
    await page.click('#device-box button[aria-label="Close the device choice"]');
    assert.equal(await deviceBox(), null);
  });
});

test('the list follows OBS: an item added or removed elsewhere, each one read from the state without a request of its own', async () => {
  await page.evaluate(() => {
    const client = window.ctx.client;
    const call = client.call.bind(client);
    window.asked = [];
    client.call = (type, data) => (window.asked.push(type), call(type, data));
  });
  await page.evaluate(() => window.ctx.studio.addSource('Camera', 'color', 'Backdrop'));
  await untilListed('Backdrop', 'Titles', 'Microphone', 'Camera 1');
  // The state's read of the new item's scene is done before the next change.
  await page.waitForTimeout(200);
  await page.evaluate(() => window.ctx.studio.removeInput('Backdrop'));
  await untilListed('Titles', 'Microphone', 'Camera 1');
  const asked = await page.evaluate(() => window.asked.filter((type) => type.startsWith('Get')));
  // The new item's list is read once by the state, for every view.
  assert.deepEqual(asked.filter((type) => type !== 'GetInputKindList' && type !== 'GetInputVolume' && type !== 'GetInputMute'), ['GetSceneItemList']);
});

test('destroy stops listening to OBS and empties the tab', async () => {
  await page.evaluate(async () => {
    window.view.destroy();
    await window.ctx.studio.setPreview('Ending');
    await new Promise((resolve) => setTimeout(resolve, 100));
  });
  assert.equal(await page.evaluate(() => document.querySelector('#tab-sources').childElementCount), 0);
});

test('in the panel: a look change re-words the "Add Source" heading', async () => {
  const panel = await openPanelTab(browser, web.baseUrl, 'sources', { theme: 'standard', width: 1280 });
  try {
    assert.equal(await panel.locator('#tab-sources h3').textContent(), 'Add Source');
    await panel.click('#theme-slot [data-theme="playful"]');
    assert.equal(await panel.locator('#tab-sources h3').textContent(), 'Add something ➕');
  } finally {
    await panel.close();
  }
});

test('in the panel: the Sources tab in both looks at 1280, 900 and 560 px, with no serious accessibility fault', async () => {
  await expectTabInEveryLook(browser, web.baseUrl, 'sources');
});

test('looks: no serious accessibility fault and a sound layout in both looks at 1280, 900 and 560 px', async () => {
  for (const theme of ['standard', 'playful']) {
    for (const width of [1280, 900, 560]) {
      const view = await open({ theme, viewport: { width, height: 900 } });
      try {
        // A long name in a row and in the device choice must not push the page wider.
        await view.evaluate(() => window.ctx.studio.addSource('Camera', 'microphone', 'Wireless lavalier microphone for the guest speaker at the lectern'));
        await view.waitForSelector('#source-list .row:nth-child(4)');
        await view.click('#source-list .row:first-child button[title="Choose device"]');
        await view.waitForSelector('#device-box .row');
        await view.selectOption('#add-role', 'browser');
        const label = `sources ${theme} ${width}`;
        await expectNoSeriousA11y(view, label);
        await expectSoundLayout(view, label);
        await saveScreenshot(view, `sources-${width}-${theme}`);
      } finally {
        await view.close();
      }
    }
  }
});
