import assert from 'node:assert/strict';
import { test } from 'node:test';
import { dbToFader, faderToDb, levelToPercent } from '../../web/panel/js/dom.js';

const close = (actual, expected) => assert.ok(Math.abs(actual - expected) < 1e-9, `${actual} is not ${expected}`);

test('dbToFader: linear from -60 dB to +6 dB, clamped', () => {
  const cases = [
    [-100, 0],
    [-60, 0],
    [-27, 0.5],
    [0, 60 / 66],
    [6, 1],
    [26, 1],
  ];
  for (const [db, want] of cases) close(dbToFader(db), want);
});

test('faderToDb: the bottom is silence, the top +6 dB', () => {
  const cases = [
    [0, -100],
    [0.001, -100],
    [0.5, -27],
    [1, 6],
  ];
  for (const [pos, want] of cases) close(faderToDb(pos), want);
  close(faderToDb(dbToFader(-12)), -12);
});

test('levelToPercent: -60 dB to full scale over 0 to 100', () => {
  const cases = [
    [undefined, 0],
    [0, 0],
    [-0.5, 0],
    [0.0001, 0],
    [0.001, 0],
    [0.1, 200 / 3],
    [1, 100],
    [4, 100],
  ];
  for (const [mul, want] of cases) close(levelToPercent(mul), want);
});
