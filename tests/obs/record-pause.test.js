// Pausing a recording from the panel on real OBS, through the companion.
// With a recording quality of its own ("Small") OBS pauses, and reports the
// pause with `outputActive` false: the panel shows Resume, the paused time
// and REC throughout, as OBS's own status says, then resumes. With "Same as
// stream" OBS answers the pause and goes on recording: the panel says why.
// OBS starts with the quality in its profile, since OBS 30 and 32 here
// leave the next recording in STARTING when it changes under them.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import WebSocket from 'ws';
import { ObsClient } from '../../web/packages/obs-control/src/index.js';
import { SHARED_ENCODER_TEXT } from '../../web/panel/js/pause-refusal.js';
import { startObsBehindCompanion } from '../support/obs-behind-companion.js';
import { obsInstalled } from '../support/obs.js';
import { saveScreenshot } from '../support/page-checks.js';
import { bar, clickPauseAndWatch } from '../support/record-bar.js';
import { launchChromium } from '../support/static-web.js';
import { OBS } from '../support/obs-versions.js';

const skip = obsInstalled() ? false : 'OBS Studio and Xvfb are not installed';
const WAIT_MS = 20000;
// Longer than the outputs' 1 s poll, so a poll that would undo the pause has run.
const HELD_MS = 2500;

let browser;

before(async () => {
  if (!skip) browser = await launchChromium();
});

after(async () => {
  await browser?.close();
});

/** OBS behind the companion with a recording quality, a second client straight to it, and the panel. */
async function studioWith(recordQuality) {
  const running = await startObsBehindCompanion({ recordQuality });
  const other = new ObsClient({ WebSocket });
  await other.connect(running.obs.url, running.password);
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await page.goto(`${running.companion.baseUrl}/panel/?theme=standard`);
  await page.waitForFunction(() => document.body.dataset.status === 'connected' && window.nuvraApp?.ctx?.state.loaded, null, { timeout: WAIT_MS });
  const stop = async () => {
    await other.call('StopRecord').catch(() => {});
    other.disconnect();
    await page.close();
    await running.stop();
  };
  return { other, page, stop };
}

async function startRecording(page) {
  await page.click('#btn-rec');
  await page.waitForFunction(() => !document.querySelector('#btn-rec-pause').hidden, null, { timeout: WAIT_MS });
}

describe(`a recording of its own quality on OBS ${OBS.name}`, { skip }, () => {
  let studio;
  before(async () => {
    studio = await studioWith('Small');
  });
  after(async () => {
    await studio?.stop();
  });

  test('pauses and resumes, with Resume, the paused time and REC throughout', async () => {
    const { page, other } = studio;
    const events = [];
    other.on('RecordStateChanged', ({ outputActive, outputState }) => events.push(`${outputState.replace('OBS_WEBSOCKET_OUTPUT_', '')} ${outputActive}`));
    await startRecording(page);
    const running = JSON.stringify({ rec: 'Stop', pause: 'Pause', paused: false, recMark: true });
    const paused = JSON.stringify({ rec: 'Stop', pause: 'Resume', paused: true, recMark: true });
    // From the click on, the bar goes from recording to paused and never shows the recording gone.
    const pausing = await clickPauseAndWatch(page, () => document.querySelector('#btn-rec-pause').textContent === 'Resume', HELD_MS);
    assert.deepEqual(pausing.filter((look) => look !== running), [paused]);
    assert.equal((await other.call('GetRecordStatus')).outputPaused, true);
    await saveScreenshot(page, `record-paused-real-obs-${OBS.name}-1280-standard`);

    const resuming = await clickPauseAndWatch(page, () => document.querySelector('#btn-rec-pause').textContent === 'Pause', HELD_MS);
    assert.deepEqual(resuming.filter((look) => look !== paused), [running]);
    assert.deepEqual(await bar(page), JSON.parse(running));
    assert.equal((await other.call('GetRecordStatus')).outputPaused, false);
    // What OBS says of a pause, which the pretend OBS says too.
    assert.deepEqual(events.filter((event) => /PAUSED|RESUMED/.test(event)), ['PAUSED false', 'RESUMED true']);
  });
});

describe(`a recording that shares the stream's encoder on OBS ${OBS.name}`, { skip }, () => {
  let studio;
  before(async () => {
    studio = await studioWith('Stream');
  });
  after(async () => {
    await studio?.stop();
  });

  test('a pause OBS answers and does not make is refused in plain words, and the recording runs on', async () => {
    const { page, other } = studio;
    await startRecording(page);
    await clickPauseAndWatch(page, () => document.querySelector('.toast--error'), 0);
    assert.deepEqual(await page.$$eval('.toast--error', (toasts) => toasts.map((toast) => toast.textContent)), [SHARED_ENCODER_TEXT]);
    assert.deepEqual(await bar(page), { rec: 'Stop', pause: 'Pause', paused: false, recMark: true });
    const status = await other.call('GetRecordStatus');
    assert.deepEqual([status.outputActive, status.outputPaused], [true, false]);
    await saveScreenshot(page, `record-pause-refused-real-obs-${OBS.name}-1280-standard`);
  });
});
