// @ts-check
// The pretend OBS's running figures: bytes sent and frames dropped by the
// stream, bytes recorded, frames drawn, and the disk filling up, moved on by
// the clock each time something reads them. "Simulate a bad network" makes
// the stream congested and drop frames for a while, so the health strip and
// its alerts can be tried without OBS.

const FPS = 30;
const STREAM_KBPS = 6000;
const BAD_STREAM_KBPS = 2200;
const RECORD_KBPS = 12000;
const DISK_MB = 412_000;
/** The vendor name the demo's own requests go under (OBS's CallVendorRequest). */
export const DEMO_VENDOR = 'nuvra-demo';

/** Fresh figures for a new sample studio; their clock starts at the first read. */
export function createFigures() {
  return {
    at: 0,
    renderFrames: 1000,
    badUntil: 0,
    stream: { bytes: 0, frames: 0, dropped: 0 },
    record: { bytes: 0 },
    recordedMb: 0,
  };
}

/**
 * Moves the figures on to `now`: each output that runs sends or writes at its
 * rate, with a little noise, as a real one does.
 * @param {any} state the pretend studio, with its `figures`
 * @param {number} [now]
 */
export function advanceFigures(state, now = Date.now()) {
  const f = state.figures;
  const seconds = f.at === 0 ? 0 : Math.max(0, (now - f.at) / 1000);
  f.at = now;
  if (seconds === 0) return f;
  f.renderFrames += seconds * FPS;
  if (state.stream.active) {
    const bad = now < f.badUntil;
    const kbps = (bad ? BAD_STREAM_KBPS : STREAM_KBPS) * (0.9 + 0.2 * Math.random());
    const frames = seconds * FPS;
    f.stream.bytes += (kbps * 1000 * seconds) / 8;
    f.stream.frames += frames;
    if (bad) f.stream.dropped += frames * (0.03 + 0.04 * Math.random());
  }
  if (state.record.active && !state.record.paused) {
    const bytes = (RECORD_KBPS * (0.95 + 0.1 * Math.random()) * 1000 * seconds) / 8;
    f.record.bytes += bytes;
    f.recordedMb += bytes / 1e6;
  }
  return f;
}

/** Counters of an output that starts again begin at zero, as OBS's do. */
export function restartFigures(state, output) {
  const f = advanceFigures(state);
  if (output === 'stream') f.stream = { bytes: 0, frames: 0, dropped: 0 };
  else f.record = { bytes: 0 };
}

/** @param {any} state */
export function streamFigures(state) {
  const f = advanceFigures(state);
  const active = state.stream.active;
  const bad = active && f.at < f.badUntil;
  return {
    outputCongestion: active ? (bad ? 0.6 + 0.3 * Math.random() : 0.05 * Math.random()) : 0,
    outputBytes: active ? Math.floor(f.stream.bytes) : 0,
    outputSkippedFrames: active ? Math.floor(f.stream.dropped) : 0,
    outputTotalFrames: active ? Math.floor(f.stream.frames) : 0,
  };
}

/** @param {any} state */
export function recordBytes(state) {
  return state.record.active ? Math.floor(advanceFigures(state).record.bytes) : 0;
}

/** @param {any} state */
export function statsFigures(state) {
  const f = advanceFigures(state);
  const frames = Math.floor(f.renderFrames);
  return {
    cpuUsage: 7 + 4 * Math.random(),
    memoryUsage: 512,
    availableDiskSpace: Math.max(0, DISK_MB - f.recordedMb),
    activeFps: FPS,
    averageFrameRenderTime: 1.8 + 0.6 * Math.random(),
    renderSkippedFrames: 0,
    renderTotalFrames: frames,
    outputSkippedFrames: 0,
    outputTotalFrames: frames,
  };
}

/**
 * The demo's vendor requests: "SimulateBadNetwork" {seconds} makes the
 * stream struggle from now for that long (60 s when not given).
 * @param {any} state
 * @param {{vendorName?: string, requestType?: string, requestData?: {seconds?: number}}} data
 * @returns {{until: number} | null} null for a request the demo does not know
 */
export function vendorRequest(state, { vendorName, requestType, requestData }) {
  if (vendorName !== DEMO_VENDOR || requestType !== 'SimulateBadNetwork') return null;
  const seconds = Number(requestData?.seconds ?? 60);
  const f = advanceFigures(state);
  f.badUntil = f.at + Math.max(0, Number.isFinite(seconds) ? seconds : 60) * 1000;
  return { until: f.badUntil };
}
