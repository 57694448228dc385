// The health history (rings, rates from OBS's counters, counters that start
// again) and the alert rules with their episodes, as tables of readings.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  AlertEpisodes,
  HEALTH_LIMITS,
  HISTORY_SIZE,
  HealthHistory,
  Ring,
  checkAlerts,
  percentText,
} from '../../web/packages/obs-control/src/health.js';

const STEP = 2000;

/** A reading every 2 s: `fn(i)` gives what differs from a calm, idle OBS. */
function readings(count, fn = () => ({}), { start = 0 } = {}) {
  const list = [];
  for (let i = 0; i < count; i += 1) {
    const at = start + i * STEP;
    const frames = 1000 + i * 60;
    const base = {
      at,
      stats: { cpuUsage: 10, averageFrameRenderTime: 2, activeFps: 30, renderSkippedFrames: 0, renderTotalFrames: frames, outputSkippedFrames: 0, outputTotalFrames: frames, availableDiskSpace: 400_000 },
      stream: { active: false, bytes: 0, skippedFrames: 0, totalFrames: 0, congestion: 0 },
      record: { active: false, bytes: 0 },
    };
    const change = fn(i, at);
    list.push({ ...base, ...change, stats: { ...base.stats, ...change.stats }, stream: { ...base.stream, ...change.stream }, record: { ...base.record, ...change.record } });
  }
  return list;
}

function historyOf(list, size) {
  const history = new HealthHistory(size);
  for (const reading of list) history.add(reading);
  return history;
}

/** A stream at `kbps` that has sent 60 frames every 2 s since reading 0, dropping `drop(i)` of them. */
const streaming = (kbps, drop = () => 0, congestion = 0.02) => (i) => {
  let dropped = 0;
  for (let k = 1; k <= i; k += 1) dropped += drop(k);
  return { stream: { active: true, bytes: (i * kbps * 1000 * 2) / 8, totalFrames: i * 60, skippedFrames: dropped, congestion } };
};

describe('ring', () => {
  test('keeps the newest values in order and forgets the oldest once full', () => {
    const ring = new Ring(3);
    const cases = [
      // pushed so far, what it holds oldest first
      [[], []],
      [[1], [1]],
      [[1, 2, 3], [1, 2, 3]],
      [[1, 2, 3, 4, 5], [3, 4, 5]],
    ];
    for (const [pushed, held] of cases) {
      ring.clear();
      for (const v of pushed) ring.push(v);
      assert.deepEqual(Array.from({ length: ring.length }, (_, i) => ring.at(i)), held, `after ${pushed}`);
      assert.ok(Number.isNaN(ring.at(ring.length)), 'past the end is no number');
    }
  });

  test('the history holds ten minutes at one sample every 2 s, however many come', () => {
    assert.equal(HISTORY_SIZE, 300);
    const history = historyOf(readings(1000, streaming(6000)));
    assert.equal(history.length, 300);
    assert.equal(history.at('at', 0), 700 * STEP);
    assert.equal(history.latest('at'), 999 * STEP);
  });
});

describe('rates and counters', () => {
  const cases = [
    {
      why: 'bytes sent over 2 s give the bitrate; the first reading of a stream has none yet',
      list: readings(3, streaming(6000)),
      bitrate: [NaN, 6000, 6000],
    },
    {
      why: 'no stream, no bitrate, and no dropped frames counted',
      list: readings(3),
      bitrate: [NaN, NaN, NaN],
      dropped: [NaN, NaN, NaN],
    },
    {
      why: 'a stream that starts again between two readings counts its bytes from zero, never a negative rate',
      list: readings(4, (i) => ({ stream: { active: true, bytes: [1_500_000, 3_000_000, 250_000, 1_750_000][i], totalFrames: [60, 120, 10, 70][i], skippedFrames: [5, 9, 1, 1][i] } })),
      bitrate: [NaN, 6000, 1000, 6000],
      dropped: [NaN, 4, 1, 0],
      frames: [NaN, 60, 10, 60],
    },
    {
      why: 'a reading without a fresh status read adds nothing to the rates',
      list: readings(3, (i) => ({ ...streaming(6000)(Math.min(i, 1)), outputsAt: Math.min(i, 1) * STEP })),
      bitrate: [NaN, 6000, NaN],
    },
    {
      why: 'a stream stopped and started again across readings has no rate at its first reading',
      list: readings(4, (i) => (i === 1 ? {} : { stream: { active: true, bytes: i * 1_500_000, totalFrames: i * 60 } })),
      bitrate: [NaN, NaN, NaN, 6000],
    },
  ];
  for (const { why, list, ...expected } of cases) {
    test(why, () => {
      const history = historyOf(list);
      for (const [series, values] of Object.entries(expected)) {
        assert.deepEqual(Array.from({ length: history.length }, (_, i) => history.at(series, i)), values, series);
      }
    });
  }

  test('render and encoder counters of an OBS that restarted count from zero', () => {
    const history = historyOf(readings(3, (i) => ({ stats: { renderTotalFrames: [5000, 5060, 30][i], renderSkippedFrames: [40, 42, 0][i] } })));
    assert.deepEqual([1, 2].map((i) => history.at('renderFrames', i)), [60, 30]);
    assert.deepEqual([1, 2].map((i) => history.at('renderSkipped', i)), [2, 0]);
  });
});

describe('alert rules', () => {
  const alertIds = (list) => checkAlerts(historyOf(list)).map((alert) => alert.id);
  const cases = [
    ['a calm stream', readings(20, streaming(6000)), []],
    ['1% of frames dropped over 30 s is still within the limit', readings(20, streaming(6000, () => 0.6)), []],
    ['3% of frames dropped over 30 s', readings(20, streaming(6000, () => 1.8)), ['network']],
    ['drops older than 30 s are forgotten', readings(40, streaming(6000, (k) => (k < 10 ? 30 : 0))), []],
    ['congestion above one half', readings(20, streaming(6000, () => 0, 0.7)), ['network']],
    ['a stopped stream cannot be congested', readings(20, () => ({ stream: { active: false, congestion: 0.9 } })), []],
    ['drawing a frame takes longer than a frame lasts', readings(10, () => ({ stats: { averageFrameRenderTime: 40 } })), ['render']],
    ['render-skipped frames rising', readings(10, (i) => ({ stats: { renderSkippedFrames: i * 3 } })), ['render']],
    ['encoder-skipped frames rising', readings(20, (i) => ({ stats: { outputSkippedFrames: i * 3 } })), ['encoder']],
    ['under 5 GB free while recording', readings(10, (i) => ({ record: { active: true, bytes: i * 3_000_000 }, stats: { availableDiskSpace: 4_200 } })), ['disk']],
    ['under 5 GB free without recording', readings(10, () => ({ stats: { availableDiskSpace: 4_200 } })), []],
    // 12 Mbit/s is 90 MB a minute: 2,500 MB last under half an hour.
    ['under 30 minutes left at the recording bitrate', readings(10, (i) => ({ record: { active: true, bytes: i * 3_000_000 }, stats: { availableDiskSpace: 2_500 } })), ['disk']],
    ['plenty of room for the recording', readings(10, (i) => ({ record: { active: true, bytes: i * 3_000_000 }, stats: { availableDiskSpace: 400_000 } })), []],
  ];
  for (const [why, list, ids] of cases) {
    test(why, () => assert.deepEqual(alertIds(list), ids));
  }

  test('the words say what is wrong and what to do, with the figures', () => {
    const words = (list) => checkAlerts(historyOf(list)).map((alert) => alert.text);
    assert.deepEqual(words(readings(20, streaming(6000, () => 1.8))), [
      "The network can't keep up: 3% of frames dropped by the network in the last 30 s. Lower the bitrate in OBS's output settings.",
    ]);
    assert.deepEqual(words(readings(20, streaming(6000, () => 0, 0.62))), [
      "The network can't keep up: the connection is 62% congested. Lower the bitrate in OBS's output settings.",
    ]);
    assert.deepEqual(words(readings(10, () => ({ stats: { averageFrameRenderTime: 40, cpuUsage: 96.4 } }))), ["OBS can't draw frames fast enough (CPU 96%)."]);
    assert.deepEqual(words(readings(10, (i) => ({ record: { active: true, bytes: i * 3_000_000 }, stats: { availableDiskSpace: 4_200 } }))), [
      'The recording disk is nearly full: 4.2 GB left, about 46 minutes of recording at the current bitrate.',
    ]);
    assert.deepEqual(['0.014', '0.03', '0.625'].map((share) => percentText(Number(share))), ['1.4%', '3%', '63%']);
  });

  test('every threshold lives in the one table', () => {
    const stricter = { ...HEALTH_LIMITS, networkDropShare: 0.005 };
    assert.deepEqual(checkAlerts(historyOf(readings(20, streaming(6000, () => 0.6))), stricter).map((a) => a.id), ['network']);
  });
});

describe('episodes', () => {
  test('an alert is raised once per episode, keeps its newest words, and is cleared when its cause ends', () => {
    const episodes = new AlertEpisodes();
    const net = (pct) => ({ id: 'network', text: `${pct}% dropped` });
    const steps = [
      // alerts found, raised, cleared, active words
      [[], [], [], []],
      [[net(3)], ['3% dropped'], [], ['3% dropped']],
      [[net(4)], [], [], ['4% dropped']],
      [[net(4), { id: 'render', text: 'slow' }], ['slow'], [], ['4% dropped', 'slow']],
      [[{ id: 'render', text: 'slow' }], [], ['network'], ['slow']],
      [[], [], ['render'], []],
      [[net(2)], ['2% dropped'], [], ['2% dropped']],
    ];
    steps.forEach(([alerts, raised, cleared, active], i) => {
      const change = episodes.update(alerts, i * STEP);
      assert.deepEqual(change.raised.map((a) => a.text), raised, `step ${i} raised`);
      assert.deepEqual(change.cleared, cleared, `step ${i} cleared`);
      assert.deepEqual(episodes.active.map((a) => a.text), active, `step ${i} active`);
    });
    assert.equal(episodes.lastAlertAt, 6 * STEP);
  });

  test('a bad spell raises the network alert once and clears it within 30 s of the recovery', () => {
    const list = readings(60, streaming(6000, (k) => (k >= 10 && k < 30 ? 3 : 0)));
    const history = new HealthHistory();
    const episodes = new AlertEpisodes();
    const raisedAt = [];
    const clearedAt = [];
    for (const reading of list) {
      history.add(reading);
      const { raised, cleared } = episodes.update(checkAlerts(history), reading.at);
      if (raised.length) raisedAt.push(reading.at / 1000);
      if (cleared.length) clearedAt.push(reading.at / 1000);
    }
    // 3 of every 60 frames from 20 s: past 1% of the last 30 s at the third such reading.
    assert.deepEqual(raisedAt, [24]);
    assert.equal(clearedAt.length, 1);
    assert.ok(clearedAt[0] > 58 && clearedAt[0] <= 60 + 30, String(clearedAt));
  });
});
