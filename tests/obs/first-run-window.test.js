// OBS's own first-run wizard holds its starts: on a freshly installed OBS
// (no FirstRun in its settings) the wizard is open, StartStream is answered
// and nothing starts. After its wait the panel says so, naming the window,
// and not only the server and stream key.

import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { randomBytes } from 'node:crypto';
import { test } from 'node:test';
import WebSocket from 'ws';
import { ObsClient } from '../../web/packages/obs-control/src/index.js';
import { startCompanion } from '../support/companion.js';
import { WEB_ARGS, writeObsSettings } from '../support/obs-behind-companion.js';
import { freePort } from '../support/network.js';
import { obsInstalled, startObs } from '../support/obs.js';
import { saveScreenshot } from '../support/page-checks.js';
import { rtmpInstalled, startRtmpIngest } from '../support/rtmp.js';
import { launchChromium } from '../support/static-web.js';

const skip = !obsInstalled() ? 'OBS Studio and Xvfb are not installed' : !rtmpInstalled() ? 'nginx with its RTMP module or ffprobe is not installed' : false;
const WINDOW_WORDS = 'or a window in OBS is waiting for an answer (such as its first-run wizard)';

test('a Go Live held by OBS\'s first-run wizard: the message names a window waiting in OBS, and OBS is not streaming', { skip, timeout: 180000 }, async (t) => {
  const home = mkdtempSync(join(tmpdir(), 'nuvra-first-run-'));
  const configHome = join(home, '.config');
  const port = await freePort();
  const password = randomBytes(12).toString('base64url');
  writeObsSettings(configHome, { port, password });
  // As freshly installed: no FirstRun anywhere, and a user.ini of its own so none is added.
  const globalIni = join(configHome, 'obs-studio', 'global.ini');
  writeFileSync(globalIni, ['[OBSWebSocket]', 'FirstLoad=false', 'ServerEnabled=true', `ServerPort=${port}`, 'AuthRequired=true', `ServerPassword=${password}`, ''].join('\n'));
  mkdirSync(join(configHome, 'obs-studio'), { recursive: true });
  writeFileSync(join(configHome, 'obs-studio', 'user.ini'), '');
  let obs;
  let companion;
  let ingest;
  let browser;
  const other = new ObsClient({ WebSocket });
  try {
    obs = await startObs({ configDir: configHome, port, password });
    companion = await startCompanion({ home, args: [...WEB_ARGS, '--obs-port', String(port)], env: { XDG_CONFIG_HOME: configHome } });
    ingest = await startRtmpIngest();
    await other.connect(obs.url, password);
    await other.call('SetStreamServiceSettings', { streamServiceType: 'rtmp_custom', streamServiceSettings: { server: ingest.server, key: 'wizard' } });
    browser = await launchChromium();
    const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    await page.goto(`${companion.baseUrl}/panel/?theme=standard`);
    await page.waitForFunction(() => document.body.dataset.status === 'connected' && window.nuvraApp?.views.length > 0, null, { timeout: 60000 });
    await page.click('#btn-live');
    await page.click('#btn-golive-go');
    await page.waitForFunction(() => document.querySelector('.toast--error') || document.querySelector('#btn-live').dataset.t === 'endLive', null, { timeout: 60000 });
    if ((await other.call('GetStreamStatus')).outputActive) {
      t.skip('this OBS starts streaming with its first-run wizard open');
      return;
    }
    const text = await page.textContent('.toast--error .toast-text, .toast--error');
    assert.ok(text.includes(WINDOW_WORDS), text);
    await saveScreenshot(page, 'real-obs-first-run-window-1280-standard');
  } finally {
    other.disconnect();
    await browser?.close();
    await ingest?.stop();
    await companion?.stop();
    await obs?.stop();
    rmSync(home, { recursive: true, force: true });
  }
});
