// A user of OBS 28 or 29 keeps the WebSocket settings in global.ini only,
// with a port and password of their own that other remote tools log in
// with. The companion prepares that folder while OBS is closed; OBS started
// afterwards still takes those tools' logins on the same port with the same
// password, and the companion's panel connects to it too.
//
// Run as root, the companion runs as a user of its own, so that OBS
// instances other tests run at the same time do not count as this user's
// running OBS (which would leave the settings unprepared).

import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import WebSocket from 'ws';
import { startCompanion, throwAwayUser } from '../support/companion.js';
import { freePort } from '../support/network.js';
import { obsInstalled, startObs } from '../support/obs.js';
import { OBS } from '../support/obs-versions.js';
import { launchChromium } from '../support/static-web.js';

const skip = obsInstalled() ? false : 'OBS Studio and Xvfb are not installed';
const USER_PASSWORD = 'userpass123';

const sha256 = (text) => createHash('sha256').update(text).digest('base64');

/**
 * Logs in as any obs-websocket 5 tool would, with nothing of ours in the
 * way, and asks OBS its version.
 * @returns {Promise<string>} GetVersion's obsVersion
 */
function versionAsAnotherTool(url, password) {
  return new Promise((resolve, reject) => {
    const socket = new WebSocket(url, 'obswebsocket.json');
    const fail = (error) => {
      socket.terminate();
      reject(error);
    };
    socket.on('error', fail);
    socket.on('close', (code, reason) => fail(new Error(`OBS closed the connection: ${code} ${reason}`)));
    socket.on('message', (data) => {
      const { op, d } = JSON.parse(String(data));
      if (op === 0) {
        const identify = { rpcVersion: 1 };
        if (d.authentication) {
          const { salt, challenge } = d.authentication;
          identify.authentication = sha256(sha256(password + salt) + challenge);
        }
        socket.send(JSON.stringify({ op: 1, d: identify }));
      } else if (op === 2) {
        socket.send(JSON.stringify({ op: 6, d: { requestType: 'GetVersion', requestId: 'v' } }));
      } else if (op === 7) {
        socket.removeAllListeners('close');
        socket.close();
        resolve(d.responseData.obsVersion);
      }
    });
  });
}

test("the port and password an OBS 29 user set in global.ini still let other tools in after the companion prepared OBS, and the panel connects too", { skip, timeout: 120000 }, async () => {
  const home = mkdtempSync(join(tmpdir(), 'nuvra-kept-'));
  const obsDir = join(home, '.config', 'obs-studio');
  const globalIni = join(obsDir, 'global.ini');
  const configJson = join(obsDir, 'plugin_config', 'obs-websocket', 'config.json');
  let companion;
  let obs;
  let browser;
  try {
    const userPort = await freePort();
    mkdirSync(obsDir, { recursive: true });
    writeFileSync(
      globalIni,
      ['[General]', 'FirstRun=true', '', '[OBSWebSocket]', 'ServerEnabled=true', `ServerPort=${userPort}`, `ServerPassword=${USER_PASSWORD}`, ''].join('\n'),
    );
    // Another default port, so only the user's settings can lead to OBS.
    companion = await startCompanion({ home, args: ['--obs-port', String(await freePort())], user: throwAwayUser() ?? undefined });

    const log = readFileSync(companion.logPath, 'utf8');
    assert.ok(log.includes(`took the OBS WebSocket settings from ${globalIni}: kept its port ${userPort} and password; wrote them into ${configJson} too\n`), log);
    assert.ok(!log.includes(USER_PASSWORD), 'the log never shows the password');
    const ini = readFileSync(globalIni, 'utf8');
    assert.ok(ini.includes(`ServerPort=${userPort}\n`) && ini.includes(`ServerPassword=${USER_PASSWORD}\n`), ini);
    assert.equal((await (await fetch(`${companion.baseUrl}/api/connection`)).json()).password, USER_PASSWORD);

    // startObs resolves only once OBS's server greets a client on the user's port.
    obs = await startObs({ configDir: join(home, '.config'), port: userPort, password: USER_PASSWORD });
    assert.match(await versionAsAnotherTool(obs.url, USER_PASSWORD), OBS.version);

    browser = await launchChromium();
    const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    await page.goto(`${companion.baseUrl}/panel/`);
    await page.waitForFunction(() => document.body.dataset.status === 'connected', null, { timeout: 20000 });
    assert.equal(await page.locator('#conn-text').textContent(), 'Connected');
  } finally {
    await browser?.close();
    await companion?.stop();
    await obs?.stop();
    rmSync(home, { recursive: true, force: true });
  }
});
