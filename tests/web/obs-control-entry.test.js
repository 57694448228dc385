import assert from 'node:assert/strict';
import { test } from 'node:test';
import * as entry from '../../web/packages/obs-control/src/index.js';

test('the entry module exports exactly the public names', () => {
  assert.deepEqual(Object.keys(entry).sort(), [
    'BAD_NETWORK_SECONDS',
    'EventSubscription',
    'HEALTH_LIMITS',
    'HISTORY_MS',
    'HealthHistory',
    'LOST_SERVER_SECONDS',
    'OVERLAY_EVENT_NAMESPACE',
    'ObsClient',
    'ObsRequestError',
    'ObsStudio',
    'OpCode',
    'PAGE_HEARTBEAT',
    'PLACEMENT_PRESETS',
    'SAMPLE_EVERY_MS',
    'SOURCE_CANDIDATES',
    'StudioHealth',
    'StudioState',
    'VideoMix',
    'authResponse',
    'base64',
    'createMockState',
    'createMockWebSocket',
    'defaultSettings',
    'frameLosses',
    'keepReconnecting',
    'lossesText',
    'pickInputKind',
    'placementTransform',
    'roleOfKind',
    'sha256',
    'sha256Base64',
    'simulateBadNetwork',
    'simulateLostServer',
    'unversioned',
    'utf8Bytes',
  ]);
});
