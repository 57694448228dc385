import { test } from 'node:test';
import assert from 'node:assert/strict';
import { escapeXml, svgThumb, tc } from '../../web/packages/obs-control/src/mock/presentation.js';
import { createMockState, SCENE_COLORS } from '../../web/packages/obs-control/src/mock/sample-studio.js';

function decodeThumb(url) {
  const prefix = 'data:image/svg+xml;base64,';
  assert.ok(url.startsWith(prefix), url.slice(0, 40));
  return Buffer.from(url.slice(prefix.length), 'base64').toString('utf8');
}

test('every createMockState call gives its own studio', () => {
  const a = createMockState();
  const b = createMockState();
  a.scenes[0].items.push({ id: 99, source: 'Screen', visible: true });
  a.inputs.get('Microphone').muted = true;
  a.stream.active = true;
  a.monitors.pop();
  assert.deepEqual(b, createMockState());
});

test('the sample studio numbers its items 1 to 15 and keeps the music bed low', () => {
  const state = createMockState();
  const ids = state.scenes.flatMap((scene) => scene.items.map((item) => item.id));
  assert.deepEqual(ids, Array.from({ length: 15 }, (_, i) => i + 1));
  assert.equal(state.nextItemId, 16);
  assert.deepEqual(
    [...state.inputs.values()].map((input) => [input.name, input.volumeDb]),
    [['Camera 1', 0], ['Camera 2', 0], ['Screen', 0], ['Microphone', 0], ['Desktop Audio', 0], ['Music Bed', -18], ['Titles', 0]],
  );
  assert.deepEqual(
    state.scenes.map((scene) => scene.name),
    ['Starting Soon', 'Camera', 'Screen + Camera', 'Interview', 'Be Right Back', 'Ending'],
  );
  assert.equal('tbar' in state, false);
  assert.equal('lastReplay' in state, false);
});

test('tc writes hours, minutes, seconds and milliseconds with leading zeros', () => {
  const cases = [
    [0, '00:00:00.000'],
    [3723004, '01:02:03.004'],
    [59999, '00:00:59.999'],
    [100 * 3600 * 1000, '100:00:00.000'],
  ];
  for (const [ms, text] of cases) assert.equal(tc(ms), text, `tc(${ms})`);
});

test('escapeXml escapes the five special characters once, and any value', () => {
  assert.equal(escapeXml(`Q&A <b> "x" 'y'`), 'Q&amp;A &lt;b&gt; &quot;x&quot; &apos;y&apos;');
  assert.equal(escapeXml('&amp;'), '&amp;amp;');
  assert.equal(escapeXml(42), '42');
  assert.equal(escapeXml(null), 'null');
});

test('a thumbnail is a 320 by 180 SVG in the given colour with the label escaped', () => {
  const svg = decodeThumb(svgThumb('Q&A <live>', SCENE_COLORS[1], false));
  assert.match(svg, /^<svg xmlns="http:\/\/www.w3.org\/2000\/svg" width="320" height="180" viewBox="0 0 320 180">/);
  assert.match(svg, /<linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#4ecdc4"\/><stop offset="1" stop-color="#111"\/>/);
  assert.match(svg, /<rect width="320" height="180" fill="url\(#g\)"\/><circle cx="270" cy="40" r="22" fill="#ffffff22"\/>/);
  assert.match(svg, /<text x="32" y="143" font-family="sans-serif" font-size="18" fill="#fff">Q&amp;A &lt;live&gt;<\/text><\/svg>$/);
  assert.doesNotMatch(svg, /LIVE|e63946/);
});

test('a live thumbnail carries the red LIVE badge', () => {
  const svg = decodeThumb(svgThumb('Camera', '#fff', true));
  assert.match(svg, /<rect x="250" y="140" width="52" height="22" rx="4" fill="#e63946"\/><text x="262" y="156" font-family="sans-serif" font-size="13" fill="#fff">LIVE<\/text><\/svg>$/);
});

test('thumbnail labels in any script survive the Base64 encoding', () => {
  for (const label of ['Café Müller', '演播室 ライブ', 'Stage 🎤']) {
    assert.ok(decodeThumb(svgThumb(label, '#000', false)).includes(`>${label}</text>`), label);
  }
});
