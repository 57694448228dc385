// OBS closing while live, as a user meets it, run in a PID namespace of its
// own (obs-closed.test.js starts it with `unshare --pid --fork --mount-proc`),
// so the OBS the companion starts, and `pgrep`, see no other OBS: the
// companion starts real OBS, the panel and the phone go live to a real RTMP
// ingest and record, OBS is killed, and then started again through the
// companion. It prints one JSON line of what the pages said.
//
//   unshare --pid --fork --mount-proc node obs-closed-scenario.js

import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { connect } from 'node:net';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import WebSocket from 'ws';
import { ObsClient } from '../../web/packages/obs-control/src/index.js';
import { startCompanion } from '../support/companion.js';
import { freePort } from '../support/network.js';
import { skipFirstRunWizard, startDisplay } from '../support/obs.js';
import { saveScreenshot } from '../support/page-checks.js';
import { startRtmpIngest } from '../support/rtmp.js';
import { launchChromium } from '../support/static-web.js';

const REPO = resolve(fileURLToPath(new URL('../..', import.meta.url)));
const WAIT_MS = 45000;
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

const obsPids = () => {
  try {
    return execFileSync('pgrep', ['-x', 'obs'], { encoding: 'utf8' }).split('\n').filter(Boolean).map(Number);
  } catch {
    return [];
  }
};

/** Resolves once something listens on the loopback port. */
async function listening(port) {
  for (const deadline = Date.now() + WAIT_MS; Date.now() < deadline; await sleep(250)) {
    const open = await new Promise((done) => {
      const socket = connect({ host: '127.0.0.1', port }, () => {
        socket.destroy();
        done(true);
      });
      socket.once('error', () => done(false));
    });
    if (open) return;
  }
  throw new Error(`nothing listens on port ${port}`);
}

/** A client through the companion's relay, once the OBS it started listens. */
async function obsThrough(companion, obsPort) {
  await listening(obsPort);
  const { password, path } = await (await fetch(`${companion.baseUrl}/api/connection`)).json();
  const client = new ObsClient({ WebSocket });
  await client.connect(`ws://127.0.0.1:${companion.port}${path}`, password);
  return client;
}

const closedNotice = (page, root) => page.waitForFunction((sel) => document.querySelector(`${sel} [data-notice="closed"] .stream-notice-text`)?.textContent, root, { timeout: WAIT_MS });
const noticeTexts = (page, root) => page.$$eval(`${root} .stream-notice-text`, (els) => els.map((el) => el.textContent));
const linkBack = (page) => page.waitForFunction(() => (window.nuvraApp?.ctx ?? window.nuvraRemote?.session)?.client.connected, null, { timeout: WAIT_MS });

const home = mkdtempSync(join(tmpdir(), 'nuvra-obs-closed-'));
const configHome = join(home, '.config');
mkdirSync(join(configHome, 'obs-studio'), { recursive: true });
// Past OBS's first-run wizard, whichever file this OBS reads it from.
writeFileSync(join(configHome, 'obs-studio', 'global.ini'), '[General]\nFirstRun=true\n');
skipFirstRunWizard(configHome);
const web = process.env.NUVRA_WEB ? ['--web', resolve(REPO, process.env.NUVRA_WEB)] : [];

const display = await startDisplay();
const ingest = await startRtmpIngest();
let companion;
let browser;
let other;
try {
  const obsPort = await freePort();
  companion = await startCompanion({
    home,
    cwd: home,
    noObs: false,
    args: [...web, '--obs-port', String(obsPort)],
    env: { XDG_CONFIG_HOME: configHome, DISPLAY: display.display, LIBGL_ALWAYS_SOFTWARE: '1' },
  });
  other = await obsThrough(companion, obsPort);
  await other.call('SetStreamServiceSettings', { streamServiceType: 'rtmp_custom', streamServiceSettings: { server: ingest.server, key: 'closed' } });
  await other.call('SetProfileParameter', { parameterCategory: 'SimpleOutput', parameterName: 'FilePath', parameterValue: home });

  browser = await launchChromium();
  const panel = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  panel.on('dialog', (dialog) => dialog.accept());
  await panel.goto(`${companion.baseUrl}/panel/?theme=standard`);
  await panel.waitForFunction(() => document.body.dataset.status === 'connected' && window.nuvraApp?.views.length > 0, null, { timeout: WAIT_MS });
  const phoneContext = await browser.newContext({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true });
  const phone = await phoneContext.newPage();
  await phone.goto(`${companion.baseUrl}/panel/mobile.html?theme=playful`);
  await phone.waitForFunction(() => window.nuvraRemote?.session?.display, null, { timeout: WAIT_MS });

  await panel.click('#btn-live');
  await panel.click('#btn-golive-go');
  await panel.waitForFunction(() => document.querySelector('#btn-live').dataset.t === 'endLive', null, { timeout: WAIT_MS });
  await panel.click('#btn-rec');
  await panel.waitForFunction(() => document.querySelector('#btn-rec').dataset.t === 'stopRecord', null, { timeout: WAIT_MS });
  await phone.waitForFunction(() => document.body.classList.contains('live'), null, { timeout: WAIT_MS });
  await sleep(2000);

  const [pid, ...others] = obsPids();
  if (!pid || others.length) throw new Error(`expected the one OBS the companion started, found ${[pid, ...others]}`);
  const killedAt = await panel.evaluate(() => Date.now());
  process.kill(pid, 'SIGKILL');
  const panelText = await (await closedNotice(panel, '#stream-notices')).jsonValue();
  const phoneText = await (await closedNotice(phone, '#m-notices')).jsonValue();
  for (const theme of ['standard', 'playful']) {
    for (const [page, name] of [[panel, 'panel-1280'], [phone, 'phone-390']]) {
      await page.click(`#theme-slot [data-theme="${theme}"]`);
      await sleep(300);
      await saveScreenshot(page, `real-obs-closed-${name}-${theme}`);
    }
  }

  // OBS started again, as the panel's "Open OBS" does.
  const launched = await fetch(`${companion.baseUrl}/api/action/launch-obs`, { method: 'POST' });
  if (!launched.ok) throw new Error(`launch-obs answered ${launched.status}: ${await launched.text()}`);
  await linkBack(panel);
  await linkBack(phone);
  await sleep(2000);
  const afterBack = { panel: await noticeTexts(panel, '#stream-notices'), phone: await noticeTexts(phone, '#m-notices') };
  for (const [page, name] of [[panel, 'panel-1280'], [phone, 'phone-390']]) await saveScreenshot(page, `real-obs-closed-back-${name}-playful`);
  const killedTime = await panel.evaluate((at) => new Date(at).toTimeString().slice(0, 8), killedAt);
  console.log(JSON.stringify({ panelText, phoneText, killedAt: killedTime, afterBack, obsAgain: obsPids().length }));
} catch (error) {
  console.error(error, companion ? `\ncompanion:\n${companion.stdout()}\n${companion.stderr()}` : '');
  process.exitCode = 1;
} finally {
  other?.disconnect();
  await browser?.close();
  await companion?.stop();
  for (const pid of obsPids()) process.kill(pid, 'SIGKILL');
  await ingest.stop();
  await display.stop();
  rmSync(home, { recursive: true, force: true });
}
