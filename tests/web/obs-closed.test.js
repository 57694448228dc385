// What the pages say when OBS closed while live, and when they ask the
// companion: only after a link that was logged in drops, only while it is
// down, and only about outputs the page knew were running.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { obsClosedText, watchObsClosed } from '../../web/panel/js/obs-closed.js';

const AT = new Date(2027, 0, 4, 20, 14, 3).getTime();

test('the words name the outputs that were running, at the local time OBS was last heard', () => {
  const cases = [
    [{ stream: true, record: true }, 'OBS has closed. The stream and the recording stopped at 20:14:03.'],
    [{ stream: true, record: false }, 'OBS has closed. The stream stopped at 20:14:03.'],
    [{ stream: false, record: true }, 'OBS has closed. The recording stopped at 20:14:03.'],
    [{ stream: false, record: false }, null],
  ];
  for (const [running, words] of cases) assert.equal(obsClosedText(running, AT), words, JSON.stringify(running));
});

/** A client and a state that the test drives, and a companion whose answers it sets. */
function watched({ stream = true, record = false, answers = [{ obsRunning: false }], heardAt = AT } = {}) {
  const listeners = new Map();
  const client = {
    connected: true,
    lastHeardAt: heardAt,
    on(name, fn) {
      listeners.set(name, fn);
      return () => listeners.delete(name);
    },
  };
  const outputsListeners = new Set();
  const state = {
    outputs: { stream: { active: stream }, record: { active: record } },
    on: (topic, fn) => (outputsListeners.add(fn), () => outputsListeners.delete(fn)),
  };
  const said = [];
  let asked = 0;
  const info = async () => answers[Math.min(asked++, answers.length - 1)];
  const stop = watchObsClosed({ client, state, onClosed: (text) => said.push(text), info, everyMs: 1 });
  const close = (wasIdentified = true) => {
    client.connected = false;
    listeners.get('ConnectionClosed')?.({ wasIdentified });
  };
  const change = (kind, active) => {
    state.outputs[kind].active = active;
    for (const fn of outputsListeners) fn();
  };
  return { said, close, change, stop, asked: () => asked, listeners };
}

const settle = () => new Promise((done) => setTimeout(done, 20));

test('a dropped link asks the companion until it says OBS is not running, then says it once', async () => {
  const w = watched({ answers: [{ obsRunning: true }, { obsRunning: true }, { obsRunning: false }] });
  w.close();
  await settle();
  assert.deepEqual(w.said, ['OBS has closed. The stream stopped at 20:14:03.']);
  assert.equal(w.asked(), 3);
});

test('nothing is said for a link that never logged in, with nothing running, without a companion, or once the link is back', async () => {
  const neverIn = watched();
  neverIn.close(false);
  const idle = watched({ stream: false });
  idle.close();
  const noCompanion = watched({ answers: [null] });
  noCompanion.close();
  const back = watched({ answers: [{ obsRunning: true }] });
  back.close();
  back.listeners.get('Identified')();
  await settle();
  assert.deepEqual([neverIn.said, idle.said, noCompanion.said, back.said], [[], [], [], []]);
  assert.equal(neverIn.asked() + idle.asked(), 0, 'the companion is not asked');
  assert.equal(noCompanion.asked(), 1);
  back.stop();
});

test('an output OBS stopped as it quit still counts as stopped by the close', async () => {
  const w = watched({ stream: true, record: true, heardAt: Date.now() });
  // OBS quitting by itself reports its outputs stopped just before the link goes.
  w.change('stream', false);
  w.change('record', false);
  w.close();
  await settle();
  assert.equal(w.said.length, 1);
  assert.match(w.said[0], /^OBS has closed\. The stream and the recording stopped at \d\d:\d\d:\d\d\.$/);
  // One stopped long before is not.
  const earlier = watched({ stream: true, heardAt: Date.now() + 60_000 });
  earlier.change('stream', false);
  earlier.close();
  await settle();
  assert.deepEqual(earlier.said, []);
});
