// @ts-check
// Entry point of @nuvra/obs-control: the only module that code outside the
// library imports.

export { ObsClient, ObsRequestError, OpCode, EventSubscription } from './client.js';
export { authResponse, sha256, sha256Base64, base64, utf8Bytes } from './sha256.js';
export { ObsStudio, VideoMix, OVERLAY_EVENT_NAMESPACE } from './studio.js';
export { StudioState } from './studio-state.js';
export { HealthHistory, HEALTH_LIMITS, HISTORY_MS, SAMPLE_EVERY_MS } from './health.js';
export { StudioHealth } from './health-sampler.js';
export { frameLosses, lossesText } from './health-figures.js';
export { PAGE_HEARTBEAT, keepReconnecting } from './reconnect.js';
export { PLACEMENT_PRESETS, placementTransform } from './placement.js';
export { pickInputKind, defaultSettings, unversioned, roleOfKind, SOURCE_CANDIDATES } from './platform.js';
export { createMockWebSocket, simulateBadNetwork, BAD_NETWORK_SECONDS, simulateLostServer, LOST_SERVER_SECONDS } from './mock.js';
export { createMockState } from './mock/sample-studio.js';
