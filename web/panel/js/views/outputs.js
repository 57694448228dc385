// @ts-check
/**
 * The outputs bar under the panel's header (stream, recording with its
 * pause, replay buffer with its save button, virtual camera, and the running
 * times) and the stats line in the header. It drives the page's fixed
 * elements; the scene switcher composes it into its own view object.
 *
 *   const outputs = mountOutputs(ctx);   // draws from ctx.state
 *   outputs.render();                    // after a look change
 *   outputs.destroy();
 */

import { $, $$, TOAST_MS, attempt, h, toast, whileBusy } from '../dom.js';
import { frameLosses, lossesText } from '../../../packages/obs-control/src/index.js';
import { t } from '../../../packages/theme-kit/theme.js';
import { outcomeText, outputOutcome } from '../output-outcome.js';
import { pauseRefusalText } from '../pause-refusal.js';
import { everyIdle } from '../polling.js';
import { confirmGoLive } from '../go-live-check.js';
import { reconnectingText, sayEnds, whileReconnecting } from '../stream-notices.js';

/** What the stream and record buttons say while OBS has not yet reported the outcome. */
const PENDING_TEXT = { start: 'Starting…', stop: 'Stopping…' };

// OBS's events say when an output starts or stops, but not its running
// time, so that is read on this timer; the figures come from the health
// readings, which take their own.
const OUTPUTS_EVERY_MS = 1000;

/**
 * The stats line's two parts for the newest health sample: the figures that
 * may be cut short on a narrow screen, and the lost frames, named and
 * windowed as the strip and the alerts name them, which never are.
 * @param {import('../../../packages/obs-control/src/index.js').HealthHistory} history
 * @returns {[string, string]} both empty before the first sample
 */
export function statsParts(history) {
  if (history.length === 0) return ['', ''];
  const whole = (/** @type {number} */ value) => (Number.isFinite(value) ? Math.round(value) : '–');
  return [`CPU ${whole(history.latest('cpu'))}% · ${whole(history.latest('fps'))} fps · `, lossesText(frameLosses(history))];
}

/**
 * Sets up the outputs bar and the stats line.
 * @param {import('../types.js').ViewContext} ctx
 * @returns {{render: () => void, destroy: () => void}}
 */
export function mountOutputs(ctx) {
  const { studio, client, state } = ctx;
  const els = {
    live: $('#btn-live'),
    tcLive: $('#tc-live'),
    rec: $('#btn-rec'),
    recPause: $('#btn-rec-pause'),
    tcRec: $('#tc-rec'),
    replay: $('#btn-replay'),
    replaySave: $('#btn-replay-save'),
    vcam: $('#btn-vcam'),
    stats: $('#stats'),
  };
  /** @type {(() => void)[]} */
  const removers = [];
  let destroyed = false;
  /** @type {{stream: 'start' | 'stop' | null, record: 'start' | 'stop' | null}} a request OBS has not settled yet */
  const pending = { stream: null, record: null };

  function renderStats() {
    // No reading comes while the link is down, and the stale look has cleared the line.
    if (!ctx.health || ctx.health.history.length === 0) return;
    const [figures, lost] = statsParts(ctx.health.history);
    els.stats.replaceChildren(h('span', { class: 'stats-figures' }, figures), h('span', { class: 'stats-dropped' }, lost));
  }

  function render() {
    const o = state.outputs;
    const streaming = o.stream.active;
    const recording = o.record.active;
    // While OBS reconnects, a click still ends the stream, as End Stream's does.
    const reconnecting = streaming && o.stream.reconnecting && !pending.stream;
    if (reconnecting) showText(els.live, reconnectingText(o.stream));
    else showOutputWord(els.live, pending.stream, streaming ? 'endLive' : 'goLive');
    sayEnds(els.live, reconnecting);
    els.live.classList.toggle('n-btn--live', streaming && !reconnecting);
    els.live.classList.toggle('is-reconnecting', reconnecting);
    els.tcLive.textContent = streaming ? state.timecode('stream') : '';

    showOutputWord(els.rec, pending.record, recording ? 'stopRecord' : 'record');
    els.rec.classList.toggle('n-btn--on', recording);
    els.recPause.hidden = !recording;
    setWord(els.recPause, o.record.paused ? 'resume' : 'pause');
    els.tcRec.textContent = recording ? state.timecode('record') + (o.record.paused ? ' ⏸' : '') : '';

    // null: this OBS offers no such output (undefined: not loaded yet).
    els.replay.hidden = o.replayBuffer === null;
    els.replay.classList.toggle('n-btn--on', o.replayBuffer === true);
    els.replaySave.hidden = o.replayBuffer !== true;
    els.vcam.hidden = o.virtualCam === null;
    els.vcam.classList.toggle('n-btn--on', o.virtualCam === true);

    document.body.classList.toggle('is-live', streaming);
    hideEmptyGroups();
  }

  // A group whose every control is hidden (no replay buffer on this OBS)
  // would stay as an empty box in the bar.
  function hideEmptyGroups() {
    for (const group of $$('.outputs .out-group')) {
      const buttons = $$('button', group);
      group.hidden = buttons.length > 0 && buttons.every((button) => button.hidden);
    }
  }

  /**
   * Sends an output request and keeps its button saying so until OBS's
   * events settle it; one that OBS did not carry out is said in plain words.
   * @param {'stream' | 'record'} kind
   * @param {'start' | 'stop'} action
   * @param {() => Promise<unknown>} request
   * @returns {Promise<boolean>} whether OBS did it
   */
  async function follow(kind, action, request) {
    pending[kind] = action;
    render();
    const outcome = await attempt(() => outputOutcome(ctx, kind, action, request));
    pending[kind] = null;
    if (destroyed) return false;
    render();
    if (outcome === 'failed' || outcome === 'unanswered') failed(kind, action, outcome);
    return outcome === 'done';
  }

  function failed(kind, action, outcome) {
    const text = outcomeText(kind, action, outcome);
    if (kind === 'stream' && action === 'start') {
      toast(text, 'error', TOAST_MS.error * 2, { label: 'Open Destinations', run: () => ctx.selectTab('destinations') });
    } else {
      toast(text, 'error');
    }
  }

  async function togglePause() {
    const action = state.outputs.record.paused ? 'resume' : 'pause';
    const outcome = await attempt(() => outputOutcome(ctx, 'record', action, () => (action === 'pause' ? studio.pauseRecord() : studio.resumeRecord())));
    if ((outcome !== 'failed' && outcome !== 'unanswered') || destroyed) return;
    const text = action === 'pause' ? await pauseRefusalText(studio) : outcomeText('record', action, outcome);
    if (!destroyed) toast(text, 'error', TOAST_MS.error * 2);
  }

  async function toggleStream() {
    if (state.outputs.stream.active) {
      if (!confirm(t('confirmEnd'))) return;
      await follow('stream', 'stop', () => studio.stopStream());
      return;
    }
    const destination = await studio.streamDestination().catch(() => null);
    if (destroyed) return;
    if (destination?.type === 'rtmp_custom' && !destination.server) {
      toast('Choose where to stream first (Destinations tab).', 'error');
      ctx.selectTab('destinations');
      return;
    }
    if (!(await confirmGoLive(ctx, { destination })) || destroyed) return;
    await follow('stream', 'start', () => studio.startStream());
  }

  async function toggleRecord() {
    if (!state.outputs.record.active) {
      await follow('record', 'start', () => studio.startRecord());
      return;
    }
    let path;
    const stopped = await follow('record', 'stop', async () => (path = await studio.stopRecord()));
    if (stopped && path) toast(`Saved to ${path}`);
  }

  const actions = [
    [els.live, toggleStream],
    [els.rec, toggleRecord],
    [els.recPause, togglePause],
    [els.replay, () => attempt(() => (state.outputs.replayBuffer ? studio.stopReplayBuffer() : studio.startReplayBuffer()))],
    [els.replaySave, () => attempt(() => studio.saveReplay(), 'Replay saved')],
    [els.vcam, () => attempt(() => (state.outputs.virtualCam ? studio.stopVirtualCam() : studio.startVirtualCam()))],
  ];
  for (const [button, action] of actions) {
    const onClick = () => whileBusy(button, action);
    button.addEventListener('click', onClick);
    removers.push(() => button.removeEventListener('click', onClick));
  }
  removers.push(state.on('outputs', render), whileReconnecting(state, render));
  if (ctx.health) removers.push(ctx.health.on('sample', renderStats));
  removers.push(client.on('ReplayBufferSaved', ({ savedReplayPath }) => toast(`Replay saved: ${savedReplayPath}`)));
  // Nobody reads the bar of a hidden page, so a panel left in a background
  // tab costs OBS nothing; events still reach it, and the next tick after the
  // page shows again brings it up to date.
  removers.push(everyIdle(OUTPUTS_EVERY_MS, () => (document.hidden ? undefined : state.refreshOutputs())));
  render();
  renderStats();

  return {
    render,
    destroy() {
      destroyed = true;
      for (const remove of removers.splice(0)) remove();
    },
  };
}

/**
 * An output button's word: the look's word for what a click would do, or,
 * while a request waits for OBS, what is happening (a text the look leaves alone).
 * @param {HTMLElement} el
 * @param {'start' | 'stop' | null} pendingAction
 * @param {string} key
 */
function showOutputWord(el, pendingAction, key) {
  if (!pendingAction) {
    setWord(el, key);
    return;
  }
  showText(el, PENDING_TEXT[pendingAction]);
}

/** Shows a text the look leaves alone. */
function showText(el, text) {
  delete el.dataset.t;
  el.textContent = text;
}

/** Shows a look's word and keeps its key, so the shell's re-wording agrees. */
function setWord(el, key) {
  el.dataset.t = key;
  el.textContent = t(key);
}
