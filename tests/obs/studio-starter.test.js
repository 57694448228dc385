// The starter studio built on a fresh, real OBS Studio (headless). Debian's
// OBS 29 has no web page source, so the titles source is left out and the
// card scenes get captions in OBS's own text instead.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import WebSocket from 'ws';

import { ObsClient } from '../../web/packages/obs-control/src/client.js';
import { ObsStudio } from '../../web/packages/obs-control/src/studio.js';
import { obsInstalled, startObs } from '../support/obs.js';

const SCENES = ['Starting Soon', 'Camera', 'Screen + Camera', 'Interview', 'Be Right Back', 'Ending'];

describe('starter studio on OBS Studio', { skip: !obsInstalled() && 'OBS Studio or Xvfb is not installed' }, () => {
  let obs;
  let client;

  before(async () => {
    obs = await startObs();
    client = new ObsClient({ WebSocket });
    await client.connect(obs.url, obs.password);
  });

  after(async () => {
    client?.disconnect();
    await obs?.stop();
  });

  test('a fresh OBS gets every scene and source but the web page source', async () => {
    const studio = new ObsStudio(client);
    const report = await studio.setupStarterStudio({ overlayUrl: 'http://127.0.0.1:8088/packages/overlays/overlay.html' });
    assert.deepEqual(report, {
      created: [
        'scene Starting Soon',
        'Background',
        // OBS's own text stands in for the titles this OBS cannot show.
        'Starting Soon Caption',
        'scene Camera',
        'Camera 1',
        'Microphone',
        'scene Screen + Camera',
        'Screen',
        'scene Interview',
        'Camera 2',
        'scene Be Right Back',
        'Be Right Back Caption',
        'scene Ending',
        'Ending Caption',
      ],
      skipped: ['Nuvra Titles'],
    });

    const { scenes } = await studio.scenes();
    for (const name of SCENES) assert.ok(scenes.includes(name), `${name} in ${scenes.join(', ')}`);

    // Top first: the last item added is drawn on top.
    const interview = await studio.sceneItems('Interview');
    assert.deepEqual(
      interview.map(({ source }) => source),
      ['Microphone', 'Camera 2', 'Camera 1', 'Background'],
    );
    const kinds = Object.fromEntries(interview.map(({ source, kind }) => [source, kind]));
    assert.deepEqual(kinds, {
      Microphone: 'pulse_input_capture',
      'Camera 2': 'v4l2_input',
      'Camera 1': 'v4l2_input',
      Background: 'color_source_v3',
    });

    const placed = async (scene, source) => {
      const item = (await studio.sceneItems(scene)).find((entry) => entry.source === source);
      const { sceneItemTransform: t } = await studio.call('GetSceneItemTransform', { sceneName: scene, sceneItemId: item.id });
      return [t.positionX, t.positionY, t.boundsWidth, t.boundsHeight, t.boundsType];
    };
    assert.deepEqual(await placed('Interview', 'Camera 2'), [979, 216, 902, 648, 'OBS_BOUNDS_SCALE_INNER']);
    assert.deepEqual(await placed('Screen + Camera', 'Camera 1'), [1382, 756, 480, 270, 'OBS_BOUNDS_SCALE_INNER']);

    const { inputSettings } = await studio.inputSettings('Background');
    assert.equal(inputSettings.color, 4281211422);
    assert.equal(inputSettings.width, 1920);
  });

  test('a second run finds everything there and makes nothing', async () => {
    const inputsBefore = await new ObsStudio(client).inputs();
    const report = await new ObsStudio(client).setupStarterStudio();
    assert.deepEqual(report, {
      created: [],
      skipped: SCENES.map((name) => `scene ${name} (already there)`),
    });
    assert.deepEqual(await new ObsStudio(client).inputs(), inputsBefore);
  });
});
