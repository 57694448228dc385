// The Audio Mixer view in Chromium against the pretend OBS: strips, the
// fader scale and its labels, mute as OBS reports it, level meters, the
// focus rule, "Add microphone", following the studio state, and how it looks.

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

const open = (options = {}) => openView(browser, web.baseUrl, { module: 'audio', mount: 'mountAudio', tab: 'audio', ...options });

beforeEach(async () => {
  await page?.close();
  page = await open();
});

/** Every strip as the user sees it. */
function strips() {
  return page.evaluate(() =>
    [...document.querySelectorAll('#mixer .strip')].map((strip) => {
      const mute = strip.querySelector('button');
      return {
        input: strip.dataset.input,
        fader: strip.querySelector('.fader').value,
        db: strip.querySelector('.db').textContent,
        mute: `${mute.textContent} ${mute.getAttribute('aria-pressed')} ${mute.className}`,
      };
    }),
  );
}

const strip = async (name) => (await strips()).find((s) => s.input === name);
// The meter shows a level by shrinking the cover over its zones: the level in per cent is what the cover leaves open.
const METER_LEVEL = `(strip) => 100 - Number(/scaleY\\(([\\d.]+)\\)/.exec(strip.querySelector('.meter-cover').style.transform)?.[1] ?? 1) * 100`;
const meterLevel = (name) => page.evaluate(([name, level]) => new Function(`return ${level}`)()(document.querySelector(`.strip[data-input="${name}"]`)), [name, METER_LEVEL]);
/** Waits until the meter of `name` (the first strip without one) shows a level above zero. */
const untilMeterMoves = (target, name) =>
  target.waitForFunction(
    ([name, level]) => new Function(`return ${level}`)()(document.querySelector(name ? `.strip[data-input="${name}"]` : '.strip')) > 0,
    [name, METER_LEVEL],
  );
const toasts = () => page.evaluate(() => [...document.querySelectorAll('.toast')].map((t) => `${t.className}: ${t.textContent}`));

/** Waits until OBS's report has reached the strip of `name`. */
const untilStrip = (name, test) =>
  page.waitForFunction(
    ([name, test]) => {
      const strip = document.querySelector(`.strip[data-input="${name}"]`);
      return strip && new Function('strip', `return ${test}`)(strip);
    },
    [name, test],
  );

describe('strips', () => {
  test('one per sound source in OBS order, with fader, level, mute word and labels naming the input', async () => {
    assert.deepEqual(await strips(), [
      { input: 'Microphone', fader: '909', db: '0.0 dB', mute: 'Mute false n-btn' },
      { input: 'Desktop Audio', fader: '909', db: '0.0 dB', mute: 'Mute false n-btn' },
      { input: 'Music Bed', fader: '636', db: '-18.0 dB', mute: 'Mute false n-btn' },
    ]);
    const labels = await page.evaluate(() =>
      [...document.querySelectorAll('.strip')].map((s) => [s.querySelector('.fader').getAttribute('aria-label'), s.querySelector('button').getAttribute('aria-label')]),
    );
    assert.deepEqual(labels[0], ['Microphone volume', 'Mute Microphone']);
    const spoken = await page.evaluate(() => [...document.querySelectorAll('.fader')].map((f) => f.getAttribute('aria-valuetext')));
    assert.deepEqual(spoken, ['0.0 dB', '0.0 dB', '-18.0 dB']);
  });

  test('with no sound sources the mixer shows only the hint', async () => {
    await page.evaluate(async () => {
      for (const { name } of window.ctx.state.audioInputs) await window.ctx.studio.removeInput(name);
    });
    await page.waitForFunction(() => !document.querySelector('#mixer .strip'));
    assert.deepEqual(await page.evaluate(() => document.querySelector('#mixer').textContent), 'No sound sources yet. Add a microphone to begin.');
  });

  test('volumes set elsewhere move the fader on the −60…+6 dB scale, 0 dB at 909', async () => {
    const cases = [
      [0, '909', '0.0 dB'],
      [-60, '0', '-60.0 dB'],
      [-80, '0', '-80.0 dB'],
      [6, '1000', '6.0 dB'],
      [20, '1000', '20.0 dB'],
      [-27, '500', '-27.0 dB'],
    ];
    for (const [db, fader, label] of cases) {
      await page.evaluate((db) => window.ctx.studio.setVolumeDb('Desktop Audio', db), db);
      await untilStrip('Desktop Audio', `strip.querySelector('.db').textContent === ${JSON.stringify(label)}`);
      assert.equal((await strip('Desktop Audio')).fader, fader, `${db} dB`);
    }
  });
});

/**
 * Where the thumb of `name`'s fader stands, in page pixels from the top: the
 * middle of the rows where the thumb, wider than the track, is drawn. Read
 * from a picture of the fader, since a page cannot ask where a slider's
 * thumb is.
 */
async function thumbCentre(name) {
  const fader = page.locator(`.strip[data-input="${name}"] .fader`);
  const box = await fader.boundingBox();
  const picture = (await fader.screenshot()).toString('base64');
  const rows = await page.evaluate(async (png) => {
    const image = new Image();
    image.src = `data:image/png;base64,${png}`;
    await image.decode();
    const canvas = Object.assign(document.createElement('canvas'), { width: image.width, height: image.height });
    const g = canvas.getContext('2d');
    g.drawImage(image, 0, 0);
    const { data, width, height } = g.getImageData(0, 0, image.width, image.height);
    const at = (x, y) => data.slice((y * width + x) * 4, (y * width + x) * 4 + 3);
    const ground = at(0, 0);
    const drawn = (x, y) => at(x, y).some((c, i) => Math.abs(c - ground[i]) > 40);
    const widths = [];
    for (let y = 0; y < height; y += 1) {
      let count = 0;
      for (let x = 0; x < width; x += 1) if (drawn(x, y)) count += 1;
      widths.push(count);
    }
    const widest = Math.max(...widths);
    const thumb = widths.flatMap((count, y) => (count >= widest - 1 ? [y] : []));
    return { first: thumb[0], last: thumb[thumb.length - 1], height };
  }, picture);
  const scale = box.height / rows.height;
  return box.y + ((rows.first + rows.last + 1) / 2) * scale;
}

describe('the fader beside the meter', () => {
  test('the fader set to 0 dB and to −60 dB stands at the meter scale\'s 0 and −60 marks, in both looks', async () => {
    for (const theme of ['standard', 'playful']) {
      await page.evaluate((look) => (document.documentElement.dataset.theme = look), theme);
      for (const [db, mark] of [[0, '0'], [-60, '−60']]) {
        await page.evaluate((v) => window.ctx.studio.setVolumeDb('Desktop Audio', v), db);
        await untilStrip('Desktop Audio', `strip.querySelector('.db').textContent === ${JSON.stringify(`${db.toFixed(1)} dB`)}`);
        const tick = await page.evaluate((text) => {
          const label = [...document.querySelectorAll('.strip[data-input="Desktop Audio"] .meter-scale span')].find((s) => s.textContent === text);
          const box = label.getBoundingClientRect();
          return box.top + box.height / 2 + window.scrollY;
        }, mark);
        const thumb = await thumbCentre('Desktop Audio');
        assert.ok(Math.abs(thumb - tick) <= 1.5, `${theme}: the thumb at ${db} dB stands at ${thumb.toFixed(1)} px, the ${mark} mark at ${tick.toFixed(1)} px`);
      }
    }
  });
});

describe('the fader', () => {
  async function drag(name, value) {
    await page.evaluate(
      ([name, value]) => {
        const fader = document.querySelector(`.strip[data-input="${name}"] .fader`);
        fader.focus();
        fader.value = String(value);
        fader.dispatchEvent(new Event('input', { bubbles: true }));
      },
      [name, value],
    );
  }
  const obsVolume = (name) => page.evaluate(async (name) => (await window.ctx.client.call('GetInputVolume', { inputName: name })).inputVolumeDb, name);

  test('the bottom shows "-∞ dB" and sends −100 dB; the middle −27 dB', async () => {
    await drag('Microphone', 0);
    assert.equal((await strip('Microphone')).db, '-∞ dB');
    assert.equal(await page.getAttribute('.strip[data-input="Microphone"] .fader', 'aria-valuetext'), '-∞ dB');
    assert.equal(await obsVolume('Microphone'), -100);
    await drag('Microphone', 500);
    assert.equal((await strip('Microphone')).db, '-27.0 dB');
    assert.equal(await obsVolume('Microphone'), -27);
  });

  test('a held fader is not moved by reports; one that only has the focus follows them', async () => {
    const box = await page.locator('.strip[data-input="Microphone"] .fader').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.evaluate(() => window.ctx.studio.setVolumeDb('Microphone', -40));
    await page.waitForTimeout(100);
    const held = (await strip('Microphone')).fader;
    await page.mouse.up();
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('fader')), true, 'the fader has the focus');
    await page.evaluate(() => window.ctx.studio.setVolumeDb('Microphone', -33));
    await untilStrip('Microphone', `strip.querySelector('.fader').value === '409'`);
    assert.notEqual(held, '303', 'the report of -40 dB did not move the held fader');
    assert.equal((await strip('Microphone')).db, '-33.0 dB');

    // A key held on the fader holds it too, until the key comes up.
    await page.keyboard.down('ArrowUp');
    await page.evaluate(() => window.ctx.studio.setVolumeDb('Microphone', -50));
    await page.waitForTimeout(100);
    assert.notEqual((await strip('Microphone')).fader, '152');
    await page.keyboard.up('ArrowUp');
    await page.evaluate(() => window.ctx.studio.setVolumeDb('Microphone', -50));
    await untilStrip('Microphone', `strip.querySelector('.fader').value === '152'`);
  });

  test('a muted fader moved by the user goes on saying "muted"', async () => {
    await page.evaluate(() => window.ctx.studio.setMuted('Music Bed', true));
    await untilStrip('Music Bed', `strip.querySelector('.db').textContent === 'muted'`);
    await drag('Music Bed', 500);
    assert.equal((await strip('Music Bed')).db, 'muted');
    assert.equal(await page.getAttribute('.strip[data-input="Music Bed"] .fader', 'aria-valuetext'), '-27.0 dB');
  });

  test('a refused volume change leaves the fader where the user put it, without a notice', async () => {
    await page.evaluate(() => {
      window.ctx.studio.setVolumeDb = async () => {
        throw new Error('Not an audio source');
      };
    });
    await drag('Music Bed', 300);
    await page.waitForTimeout(50);
    assert.equal((await strip('Music Bed')).fader, '300');
    assert.deepEqual(await toasts(), []);
  });
});

describe('mute and meters', () => {
  test('mute follows OBS: a muted strip reads "muted" and its meter stays at zero; unmuting brings back the last volume and the meter', async () => {
    await untilMeterMoves(page, 'Microphone');
    await page.click('.strip[data-input="Microphone"] button');
    await untilStrip('Microphone', `strip.querySelector('button').getAttribute('aria-pressed') === 'true'`);
    assert.deepEqual(await strip('Microphone'), { input: 'Microphone', fader: '909', db: 'muted', mute: 'Unmute true n-btn muted' });
    assert.equal(await page.getAttribute('.strip[data-input="Microphone"] button', 'aria-label'), 'Unmute Microphone');

    // Levels keep coming while muted; the meter ignores them.
    await page.evaluate((level) => {
      const read = new Function(`return ${level}`)();
      window.heights = [];
      window.ctx.client.on('InputVolumeMeters', () => window.heights.push(read(document.querySelector('.strip[data-input="Microphone"]'))));
    }, METER_LEVEL);
    await page.waitForTimeout(450);
    const heights = await page.evaluate(() => window.heights);
    assert.ok(heights.length >= 3, `${heights.length} meter events`);
    assert.ok(heights.every((h) => h === 0), heights.join(' '));

    // The label, written while muted, comes back after the unmute.
    await page.evaluate(() => window.ctx.studio.setVolumeDb('Microphone', -12.25));
    await page.waitForTimeout(50);
    assert.equal((await strip('Microphone')).db, 'muted');
    await page.click('.strip[data-input="Microphone"] button');
    await untilStrip('Microphone', `strip.querySelector('button').getAttribute('aria-pressed') === 'false'`);
    assert.equal((await strip('Microphone')).db, '-12.3 dB');
    await untilMeterMoves(page, 'Microphone');
  });

  test('the button changes only when OBS reports, and a refused mute is shown', async () => {
    await page.evaluate(() => {
      window.ctx.studio.setMuted = async () => {
        throw new Error('Not an audio source');
      };
    });
    await page.click('.strip[data-input="Desktop Audio"] button');
    await page.waitForFunction(() => document.querySelector('.toast--error'));
    assert.deepEqual(await toasts(), ['toast toast--error: Not an audio source']);
    assert.equal((await strip('Desktop Audio')).mute, 'Mute false n-btn');
  });

  test('meter levels follow the peak on the −60…0 dB scale', async () => {
    await page.evaluate(async () => {
      // The pretend OBS sends events on its own; replace the view's with ones of known level.
      const { mountAudio } = await import('/panel/js/views/audio.js');
      window.view.destroy();
      const handlers = {};
      const client = { on: (name, fn) => ((handlers[name] = fn), () => delete handlers[name]) };
      window.fire = (name, data) => handlers[name]?.(data);
      window.view = mountAudio({ ...window.ctx, client }, document.querySelector('#tab-audio'));
      window.fire('InputVolumeMeters', {
        inputs: [
          { inputName: 'Microphone', inputLevelsMul: [[0.5, 1, 0.5], [0.2, 0.1, 0.2]] },
          { inputName: 'Desktop Audio', inputLevelsMul: [[0.001, 0.001, 0.001]] },
          { inputName: 'Music Bed', inputLevelsMul: [[0.1, 0.0316227766, 0.1], [0.05]] },
          { inputName: 'Not a strip', inputLevelsMul: [[1, 1, 1]] },
        ],
      });
    });
    assert.equal(await meterLevel('Microphone'), 100);
    assert.equal(await meterLevel('Desktop Audio'), 0);
    // The second channel has no peak, so its first number (0.05, −26 dB) is the louder: 34 dB above the floor of 60.
    const music = await meterLevel('Music Bed');
    assert.ok(Math.abs(music - (34 / 60) * 100) < 0.1, `${music}`);
  });
});

describe('following the studio state', () => {
  test('a new or removed input changes the strips, a mute changes only its own strip', async () => {
    await page.evaluate(() => window.ctx.studio.addSource('Camera', 'microphone', 'Guest'));
    await page.waitForFunction(() => document.querySelector('.strip[data-input="Guest"]'));
    await page.evaluate(() => {
      window.keptStrip = document.querySelector('.strip[data-input="Microphone"]');
      return window.ctx.studio.setMuted('Guest', true);
    });
    await untilStrip('Guest', `strip.querySelector('button').getAttribute('aria-pressed') === 'true'`);
    assert.ok(await page.evaluate(() => document.querySelector('.strip[data-input="Microphone"]') === window.keptStrip), 'the other strips stay');
    await page.evaluate(() => window.ctx.studio.removeInput('Guest'));
    await page.waitForFunction(() => !document.querySelector('.strip[data-input="Guest"]'));
    assert.deepEqual((await strips()).map((s) => s.input), ['Microphone', 'Desktop Audio', 'Music Bed']);
  });

  test('a look change re-words the mute buttons and asks OBS nothing; destroy stops listening and empties the tab', async () => {
    await page.evaluate(async () => {
      window.asked = [];
      const call = window.ctx.client.call.bind(window.ctx.client);
      window.ctx.client.call = (type, data) => (window.asked.push(type), call(type, data));
      const { setTheme } = await import('/packages/theme-kit/theme.js');
      setTheme('playful', { persist: false });
      window.view.onTheme();
    });
    assert.equal((await strip('Microphone')).mute, 'Shh 🤫 false n-btn');
    assert.deepEqual(await page.evaluate(() => window.asked), []);
    await page.evaluate(async () => {
      window.view.destroy();
      await window.ctx.studio.addSource('Camera', 'microphone', 'After destroy');
      await new Promise((resolve) => setTimeout(resolve, 200));
    });
    assert.equal(await page.evaluate(() => document.querySelector('#tab-audio').childElementCount), 0);
  });
});

describe('adding a microphone', () => {
  test('Microphone 2, then Microphone 3, into the preview scene, each toasted and given a strip', async () => {
    for (const name of ['Microphone 2', 'Microphone 3']) {
      await page.click('#btn-add-mic');
      await page.waitForFunction((name) => document.querySelector(`.strip[data-input="${name}"]`), name);
      assert.ok((await toasts()).includes(`toast toast--info: ${name} added. Pick the device in the Sources tab ⚙️.`), name);
    }
    const items = await page.evaluate(async () => (await window.ctx.studio.sceneItems('Camera')).map((i) => i.source));
    assert.deepEqual(items.slice(0, 2), ['Microphone 3', 'Microphone 2']);
  });

  test('in the programme scene when studio mode is off, and never under a name a scene has', async () => {
    await page.evaluate(async () => {
      await window.ctx.studio.setStudioMode(false);
      await window.ctx.studio.createScene('Microphone 2');
    });
    await page.click('#btn-add-mic');
    await page.waitForFunction(() => document.querySelector('.strip[data-input="Microphone 3"]'));
    const items = await page.evaluate(async () => (await window.ctx.studio.sceneItems('Starting Soon')).map((i) => i.source));
    assert.equal(items[0], 'Microphone 3');
  });
});

test('in the panel: a look change re-words the mute buttons', async () => {
  const panel = await openPanelTab(browser, web.baseUrl, 'audio', { theme: 'standard', width: 1280 });
  try {
    await panel.waitForSelector('#mixer .strip');
    await panel.click('#theme-slot [data-theme="playful"]');
    await panel.waitForFunction(() => document.querySelector('#mixer .strip button').textContent === 'Shh 🤫');
  } finally {
    await panel.close();
  }
});

test('in the panel: the Audio Mixer tab in both looks at 1280, 900 and 560 px, with no serious accessibility fault', async () => {
  await expectTabInEveryLook(browser, web.baseUrl, 'audio');
});

test('looks: no serious accessibility fault and a sound layout in both looks at 1280, 900 and 560 px', async () => {
  for (const theme of ['standard', 'playful']) {
    for (const width of [1280, 900, 560]) {
      const view = await open({ theme, viewport: { width, height: 700 } });
      try {
        await view.evaluate(() => window.ctx.studio.addSource('Camera', 'microphone', 'Wireless lavalier microphone for the guest speaker at the lectern'));
        await view.waitForSelector('#mixer .strip:nth-child(4)');
        await view.click('.strip[data-input="Desktop Audio"] button');
        await view.waitForSelector('.strip[data-input="Desktop Audio"] button[aria-pressed="true"]');
        // The button's colour eases into the muted look; contrast counts once it is there.
        await view.waitForFunction(() => document.querySelector('.strip[data-input="Desktop Audio"] button').getAnimations().length === 0);
        await untilMeterMoves(view);
        const label = `audio ${theme} ${width}`;
        await expectNoSeriousA11y(view, label);
        await expectSoundLayout(view, label);
        await saveScreenshot(view, `audio-${width}-${theme}`);
      } finally {
        await view.close();
      }
    }
  }
});
