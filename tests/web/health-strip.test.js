// The strip's drawing against a context that records what it is told:
// where the lines break, where drops are marked, and the scale.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { HealthHistory } from '../../web/packages/obs-control/src/health.js';
import { drawStrip } from '../../web/panel/js/health-strip.js';

const COLOURS = { bitrate: 'b', fill: 'f', cpu: 'c', dropped: 'd', grid: 'g', marker: 'm' };

/** A 2-D context that keeps every path as a list of points and every filled box. */
function recorder() {
  const g = { paths: [], boxes: [], strokeStyle: '', fillStyle: '' };
  let path = null;
  Object.assign(g, {
    clearRect() {},
    setLineDash() {},
    beginPath: () => g.paths.push((path = { style: '', points: [] })),
    moveTo: (x, y) => path.points.push([x, y]),
    lineTo: (x, y) => path.points.push([x, y]),
    closePath() {},
    stroke: () => (path.style ||= g.strokeStyle),
    fill: () => (path.style ||= `fill ${g.fillStyle}`),
    fillRect: (x, y, w, h) => g.boxes.push({ style: g.fillStyle, x, y, w, h }),
  });
  return g;
}

/** A stream sampled every 2 s at 6 Mbit/s for `count` readings, with `skip` readings never taken. */
function history({ count, skip = [], drops = [] }) {
  const h = new HealthHistory();
  for (let i = 0; i < count; i += 1) {
    if (skip.includes(i)) continue;
    const dropped = drops.filter((k) => k <= i).length * 5;
    h.add({ at: i * 2000, stats: { cpuUsage: 50 }, stream: { active: true, bytes: i * 1_500_000, totalFrames: i * 60, skippedFrames: dropped, congestion: 0 }, record: { active: false, bytes: 0 } });
  }
  return h;
}

const draw = (h) => {
  const g = recorder();
  drawStrip(g, h, { width: 300, height: 40, now: h.latest('at'), colours: COLOURS });
  return g;
};
const strokes = (g, style) => g.paths.filter((p) => p.style === style);

test('the bitrate and CPU lines break where no reading was taken, not only where a value is missing', () => {
  const unbroken = draw(history({ count: 40 }));
  assert.equal(strokes(unbroken, 'b').length, 1);
  assert.equal(strokes(unbroken, 'c').length, 1);
  // Readings 10 to 19 never came (a hidden page): two runs each side of the gap.
  const gapped = draw(history({ count: 40, skip: [10, 11, 12, 13, 14, 15, 16, 17, 18, 19] }));
  assert.equal(strokes(gapped, 'b').length, 2);
  assert.equal(strokes(gapped, 'c').length, 2);
});

test('a mark across the strip at each reading that dropped frames, at its time', () => {
  const g = draw(history({ count: 300, drops: [100, 250] }));
  const marks = g.boxes.filter((box) => box.style === 'd');
  assert.equal(marks.length, 2);
  // 300 readings are ten minutes across 300 px, the newest at the right edge: reading i sits at x = i + 1.
  assert.deepEqual(marks.map((m) => [Math.round(m.x + m.w / 2), m.y, m.h]), [[101, 0, 40], [251, 0, 40]]);
});

test('the highest bitrate stays below the top edge; CPU 50% sits half-way up', () => {
  const g = draw(history({ count: 30 }));
  const ys = strokes(g, 'b')[0].points.map(([, y]) => y);
  assert.ok(Math.min(...ys) > 0, 'headroom above the line');
  assert.ok(strokes(g, 'c')[0].points.every(([, y]) => y === 20));
});
