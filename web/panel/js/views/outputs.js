/**
 * The outputs bar under the panel's header (stream, recording with its
 * pause, replay buffer with its save button, virtual camera, and the running
 * times) and the stats line in the header. It drives the page's fixed
 * elements; the scene switcher composes it into its own view object.
 *
 *   const outputs = mountOutputs(ctx, state);   // writes state.outputs
 *   await Promise.all([outputs.loadOutputs(), outputs.loadStats()]);
 *   outputs.render();                           // after a look change
 *   outputs.destroy();
 */

import { $, $$, attempt, toast } from '../dom.js';
import { t } from '../../../packages/theme-kit/theme.js';
import { everyIdle } from '../polling.js';

const OUTPUTS_EVERY_MS = 1000;
const STATS_EVERY_MS = 3000;
// OBS announces a state change as it begins; a moment later the status
// requests report the finished change (running time, paused flag).
const AFTER_EVENT_MS = 150;
const ERROR_TOAST_MS = 6000;

const OUTPUT_EVENTS = ['StreamStateChanged', 'RecordStateChanged', 'ReplayBufferStateChanged', 'VirtualcamStateChanged'];

/**
 * The running time as hours:minutes:seconds. OBS writes
 * "HH:MM:SS.mmm"; the hours may run past two digits, so the text before
 * the "." is taken rather than a fixed length.
 * @param {string} [timecode]
 * @returns {string}
 */
export function clockText(timecode = '') {
  return String(timecode).split('.')[0];
}

/**
 * The stats line's text for OBS's statistics record.
 * @param {{cpuUsage?: number, activeFps?: number, outputSkippedFrames?: number}} stats
 * @returns {string}
 */
export function statsText(stats) {
  const cpu = Math.round(stats.cpuUsage ?? 0);
  const fps = Math.round(stats.activeFps ?? 0);
  return `CPU ${cpu}% · ${fps} fps · dropped ${stats.outputSkippedFrames ?? 0}`;
}

/**
 * Sets up the outputs bar and the stats line.
 * @param {{studio: import('../../../packages/obs-control/src/studio.js').ObsStudio,
 *   client: import('../../../packages/obs-control/src/client.js').ObsClient,
 *   selectTab: (name: string) => void}} ctx
 * @param {{outputs: object}} state the switcher's state; `outputs` is kept here
 * @returns {{loadOutputs: () => Promise<void>, loadStats: () => Promise<void>, render: () => void, destroy: () => void}}
 */
export function mountOutputs(ctx, state) {
  const { studio, client } = ctx;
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
  const removers = [];
  let destroyed = false;
  let reloadTimer = null;

  async function loadOutputs() {
    const outputs = await studio.outputs();
    if (destroyed) return;
    state.outputs = outputs;
    render();
  }

  async function loadStats() {
    try {
      const stats = await studio.stats();
      if (!destroyed) els.stats.textContent = statsText(stats);
    } catch {
      // The line keeps its last figures until OBS answers again.
    }
  }

  function render() {
    const o = state.outputs;
    setWord(els.live, o.streaming ? 'endLive' : 'goLive');
    els.live.classList.toggle('n-btn--live', Boolean(o.streaming));
    els.tcLive.textContent = o.streaming ? clockText(o.streamTimecode) : '';

    setWord(els.rec, o.recording ? 'stopRecord' : 'record');
    els.rec.classList.toggle('n-btn--on', Boolean(o.recording));
    els.recPause.hidden = !o.recording;
    setWord(els.recPause, o.recordPaused ? 'resume' : 'pause');
    els.tcRec.textContent = o.recording ? clockText(o.recordTimecode) + (o.recordPaused ? ' ⏸' : '') : '';

    // null: this OBS offers no such output (undefined: not loaded yet).
    els.replay.hidden = o.replayBuffer === null;
    els.replay.classList.toggle('n-btn--on', o.replayBuffer === true);
    els.replaySave.hidden = o.replayBuffer !== true;
    els.vcam.hidden = o.virtualCam === null;
    els.vcam.classList.toggle('n-btn--on', o.virtualCam === true);

    document.body.classList.toggle('is-live', Boolean(o.streaming));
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

  function reloadSoon() {
    if (reloadTimer !== null) return;
    reloadTimer = setTimeout(() => {
      reloadTimer = null;
      loadOutputs().catch(() => {});
    }, AFTER_EVENT_MS);
  }

  async function toggleStream() {
    if (state.outputs.streaming) {
      if (!confirm(t('confirmEnd'))) return;
      await attempt(() => studio.stopStream());
      return;
    }
    const destination = await studio.streamDestination().catch(() => null);
    if (destroyed) return;
    if (destination?.type === 'rtmp_custom' && !destination.server) {
      toast('Choose where to stream first (Destinations tab).', 'error', ERROR_TOAST_MS);
      ctx.selectTab('destinations');
      return;
    }
    if (!confirm(t('confirmLive'))) return;
    await attempt(() => studio.startStream());
  }

  async function toggleRecord() {
    if (!state.outputs.recording) {
      await attempt(() => studio.startRecord());
      return;
    }
    const path = await attempt(() => studio.stopRecord());
    if (path && !destroyed) toast(`Saved to ${path}`);
  }

  const actions = [
    [els.live, toggleStream],
    [els.rec, toggleRecord],
    [els.recPause, () => attempt(() => (state.outputs.recordPaused ? studio.resumeRecord() : studio.pauseRecord()))],
    [els.replay, () => attempt(() => (state.outputs.replayBuffer ? studio.stopReplayBuffer() : studio.startReplayBuffer()))],
    [els.replaySave, () => attempt(() => studio.saveReplay(), 'Replay saved')],
    [els.vcam, () => attempt(() => (state.outputs.virtualCam ? studio.stopVirtualCam() : studio.startVirtualCam()))],
  ];
  for (const [button, action] of actions) {
    const onClick = () => runOnce(button, action);
    button.addEventListener('click', onClick);
    removers.push(() => button.removeEventListener('click', onClick));
  }
  for (const name of OUTPUT_EVENTS) removers.push(client.on(name, reloadSoon));
  removers.push(client.on('ReplayBufferSaved', ({ savedReplayPath }) => toast(`Replay saved: ${savedReplayPath}`)));
  // Nobody reads the bar of a hidden page, so a panel left in a background
  // tab costs OBS nothing; events still reach it, and the next tick after the
  // page shows again brings it up to date.
  removers.push(everyIdle(OUTPUTS_EVERY_MS, () => (document.hidden ? undefined : loadOutputs().catch(() => {}))));
  removers.push(everyIdle(STATS_EVERY_MS, () => (document.hidden ? undefined : loadStats())));

  return {
    loadOutputs,
    loadStats,
    render,
    destroy() {
      destroyed = true;
      clearTimeout(reloadTimer);
      reloadTimer = null;
      for (const remove of removers.splice(0)) remove();
    },
  };
}

/** Shows a look's word and keeps its key, so the shell's re-wording agrees. */
function setWord(el, key) {
  el.dataset.t = key;
  el.textContent = t(key);
}

/** Keeps a button disabled while its action runs, so a second click cannot repeat it. */
async function runOnce(button, action) {
  if (button.disabled) return;
  button.disabled = true;
  try {
    await action();
  } finally {
    button.disabled = false;
  }
}
