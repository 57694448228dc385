// Undoing a take, against a small stand-in for the studio state: when an
// offer appears (OBS's report of the scene the take asked for, not the
// request, nor another client's change), what ends it (time, another take,
// anybody's change of programme), and what an undo puts back.
import assert from 'node:assert/strict';
import { afterEach, beforeEach, test, mock } from 'node:test';
import { UNDO_MS, takeUndo } from '../../web/panel/js/undo-take.js';

beforeEach(() => mock.timers.enable({ apis: ['setTimeout'] }));
afterEach(() => mock.timers.reset());

/** A state that holds a programme and tells its listeners when OBS reports another. */
function fakeState(program = 'A') {
  const listeners = new Set();
  return {
    program,
    scenes: ['A', 'B', 'C'],
    on(topic, fn) {
      assert.equal(topic, 'scenes');
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    report(scene) {
      this.program = scene;
      for (const fn of listeners) fn();
    },
  };
}

function setUp() {
  const state = fakeState();
  const shown = [];
  const putBacks = [];
  const undo = takeUndo({
    state,
    putBack: async (scene, kind) => putBacks.push([scene, kind]),
    onChange: (offer) => shown.push(offer && `${offer.scene}/${offer.kind}`),
  });
  return { state, shown, putBacks, undo };
}

test('the offer comes with OBS’s report and lasts 5 s', async () => {
  const { state, shown, undo } = setUp();
  await undo.take('transition', 'B', async () => 'answer');
  assert.deepEqual(shown, [], 'nothing before OBS reports the new programme');
  state.report('B');
  assert.deepEqual(undo.offer, { scene: 'A', kind: 'transition' });
  mock.timers.tick(UNDO_MS - 1);
  assert.ok(undo.offer);
  mock.timers.tick(1);
  assert.deepEqual(shown, ['A/transition', null]);
});

test('an undo puts the scene back with the same kind of take, and is a take itself', async () => {
  const { state, putBacks, undo } = setUp();
  await undo.take('cut', 'C', async () => {
    // OBS may report before it answers.
    state.report('C');
  });
  await undo.undo();
  assert.deepEqual(putBacks, [['A', 'cut']]);
  assert.equal(undo.offer, null, 'gone at once');
  await undo.undo();
  assert.deepEqual(putBacks, [['A', 'cut']], 'a second undo has nothing to do');
});

test('what ends an offer or keeps one from coming', async () => {
  const cases = [
    ['another take of this page', async ({ state, undo }) => {
      await undo.take('program', 'C', async () => {});
      assert.equal(undo.offer, null, 'gone as the take starts');
      state.report('C');
    }, { scene: 'B', kind: 'program' }],
    ['a change of programme from elsewhere', async ({ state }) => state.report('C'), null],
    ['a take OBS refuses', async ({ undo, state }) => {
      await assert.rejects(undo.take('transition', 'C', async () => {
        throw new Error('Studio mode is off');
      }));
      state.report('C');
    }, null],
    ['a take OBS never reports, then a change from elsewhere', async ({ undo, state }) => {
      await undo.take('program', 'C', async () => {});
      mock.timers.tick(UNDO_MS);
      state.report('C');
    }, null],
    ['the scene to put back is removed while offered', async ({ state }) => {
      state.scenes = ['B', 'C'];
      state.report('B');
    }, null],
    ['the scene to put back is gone', async ({ undo, state }) => {
      await undo.take('program', 'C', async () => {});
      state.scenes = ['A', 'C'];
      state.report('C');
    }, null],
  ];
  for (const [why, after, expected] of cases) {
    const setup = setUp();
    await setup.undo.take('program', 'B', async () => {});
    setup.state.report('B');
    await after(setup);
    assert.deepEqual(setup.undo.offer, expected, why);
    setup.undo.destroy();
  }
});

test('only the take this page asked for is credited, matched by its scene', async () => {
  const cases = [
    ['another client’s change lands while the take is on its way', async ({ state, undo }) => {
      const sent = undo.take('program', 'B', async () => {});
      state.report('C');
      await sent;
    }, null],
    ['another client’s change, then the take’s own scene: undo goes back to what was on air before it', async ({ state, undo }) => {
      await undo.take('transition', 'B', async () => {});
      state.report('C');
      state.report('B');
    }, { scene: 'C', kind: 'transition' }],
    ['two quick takes: the offer is for the last, back to what the first put on air', async ({ state, undo }) => {
      await undo.take('program', 'B', async () => {});
      await undo.take('cut', 'C', async () => {});
      state.report('B');
      assert.equal(undo.offer, null, 'no offer while the later take is on its way');
      state.report('C');
    }, { scene: 'B', kind: 'cut' }],
    ['two quick takes reported only as the last', async ({ state, undo }) => {
      await undo.take('program', 'B', async () => {});
      await undo.take('program', 'C', async () => {});
      state.report('C');
    }, { scene: 'A', kind: 'program' }],
  ];
  for (const [why, run, expected] of cases) {
    const setup = setUp();
    await run(setup);
    assert.deepEqual(setup.undo.offer, expected, why);
    setup.undo.destroy();
  }
});

test('a take of the scene already on air leaves the offer alone', async () => {
  const { state, undo } = setUp();
  await undo.take('program', 'B', async () => {});
  state.report('B');
  let ran = false;
  await undo.take('program', 'B', async () => (ran = true));
  assert.ok(ran, 'the request still goes to OBS');
  assert.deepEqual(undo.offer, { scene: 'A', kind: 'program' });
});

test('destroy stops listening and telling', async () => {
  const { state, shown, undo } = setUp();
  await undo.take('program', 'B', async () => {});
  undo.destroy();
  state.report('B');
  mock.timers.tick(UNDO_MS);
  assert.deepEqual(shown, []);
});
