// The mixer meter's scale and peak hold, worked out without a page.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { PEAK_HOLD_MS, ZONE_DB, dbToShare, holdPeak, scaleMarks } from '../../web/panel/js/meter.js';

test('the scale runs from -60 dB at the foot to 0 dB at the top, with its zones at -20 and -9 dB', () => {
  assert.deepEqual(scaleMarks(), [
    { text: '0', share: 1 },
    { text: '−10', share: 5 / 6 },
    { text: '−20', share: 2 / 3 },
    { text: '−40', share: 1 / 3 },
    { text: '−60', share: 0 },
  ]);
  assert.deepEqual([dbToShare(ZONE_DB.yellow), dbToShare(ZONE_DB.red)], [2 / 3, 0.85], 'the stylesheet paints its zones at these heights');
  assert.deepEqual([dbToShare(6), dbToShare(-100), dbToShare(-Infinity)], [1, 0, 0], 'out of range stays on the meter');
});

test('the peak mark jumps up at once, holds 1.5 s, then follows the level down', () => {
  const cases = [
    // held, new level, now, expected, why
    [{ share: 0.5, at: 0 }, 0.7, 100, { share: 0.7, at: 100 }, 'a higher level moves it up at once'],
    [{ share: 0.7, at: 100 }, 0.2, 100 + PEAK_HOLD_MS - 1, { share: 0.7, at: 100 }, 'a lower one within the hold leaves it'],
    [{ share: 0.7, at: 100 }, 0.2, 100 + PEAK_HOLD_MS, { share: 0.2, at: 100 + PEAK_HOLD_MS }, 'after the hold it drops to the level'],
    [{ share: 0.7, at: 100 }, 0.7, 900, { share: 0.7, at: 900 }, 'the same peak again starts the hold anew'],
  ];
  for (const [held, share, now, expected, why] of cases) assert.deepEqual(holdPeak(held, share, now), expected, why);
});
