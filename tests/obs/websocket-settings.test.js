// The WebSocket settings the companion writes are ones real OBS obeys:
// from a settings folder with only an old global.ini, its keys in small
// letters, the companion (with --no-obs) writes config.json and global.ini,
// and OBS started on that folder serves its WebSocket server on the port
// written there, with the password written there. OBS 29 reads only
// global.ini, so there this proves the legacy section; newer OBS reads
// config.json.
//
// Only the current user's OBS counts as running: run as root, the companion
// runs as a user of its own here, so the OBS instances of anyone else on
// this machine are another user's, and must not stop it writing the
// settings; and while OBS runs, a companion of another user writes its own
// settings, one of OBS's user only reads.

import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import WebSocket from 'ws';
import { ObsClient } from '../../web/packages/obs-control/src/index.js';
import { startCompanion, throwAwayUser } from '../support/companion.js';
import { freePort } from '../support/network.js';
import { obsInstalled, startObs } from '../support/obs.js';
import { OBS } from '../support/obs-versions.js';

const skip = obsInstalled() ? false : 'OBS Studio and Xvfb are not installed';

test(`OBS ${OBS.name} serves on the port and with the password the companion wrote into a settings folder with only an old global.ini`, { skip, timeout: 90000 }, async () => {
  const home = mkdtempSync(join(tmpdir(), 'nuvra-settings-'));
  const configHome = join(home, '.config');
  let obs;
  const clients = [];
  try {
    // OBS reads its keys whatever their letter case: these are the ones it
    // would use. A password too short to keep and port 0, which names none:
    // both are filled in.
    mkdirSync(join(configHome, 'obs-studio'), { recursive: true });
    writeFileSync(join(configHome, 'obs-studio', 'global.ini'), '[General]\nFirstRun=true\n\n[obswebsocket]\nserverpassword=stale\nserverport=0\n');
    const port = await freePort();
    const companion = await startCompanion({ home, args: ['--obs-port', String(port)], user: throwAwayUser() ?? undefined });
    const connection = await (await fetch(`${companion.baseUrl}/api/connection`)).json();
    await companion.stop();

    const config = JSON.parse(
      readFileSync(join(configHome, 'obs-studio', 'plugin_config', 'obs-websocket', 'config.json'), 'utf8'),
    );
    assert.equal(config.server_port, port);
    assert.equal(config.server_password, connection.password);
    const ini = readFileSync(join(configHome, 'obs-studio', 'global.ini'), 'utf8');
    assert.ok(ini.includes(`ServerPassword=${config.server_password}\nServerPort=${port}\n`), ini);
    assert.doesNotMatch(ini, /serverpassword=stale\n|serverport=0/i, 'the old keys are rewritten in place, not left before ours');

    // startObs resolves only once OBS's server greets a client on `port`.
    obs = await startObs({ configDir: configHome, port, password: config.server_password });

    const client = new ObsClient({ WebSocket });
    clients.push(client);
    const login = await client.connect(obs.url, config.server_password);
    assert.match(login.obsWebSocketVersion, /^5\./);
    assert.match((await client.call('GetVersion')).obsVersion, OBS.version);

    // The server demands that password, not just any.
    const stranger = new ObsClient({ WebSocket });
    clients.push(stranger);
    await assert.rejects(stranger.connect(obs.url, `${config.server_password}x`), {
      message: 'Wrong OBS WebSocket password',
    });

    // This OBS runs as the test's user: another user's companion does not count it.
    const configJson = (companion) => join(companion.configHome, 'obs-studio', 'plugin_config', 'obs-websocket', 'config.json');
    const obsRunningFor = async (user) => {
      const other = await startCompanion({ user });
      try {
        const info = await (await fetch(`${other.baseUrl}/api/info`)).json();
        return { running: info.obsRunning, wroteSettings: existsSync(configJson(other)) };
      } finally {
        await other.stop();
      }
    };
    assert.deepEqual(await obsRunningFor(undefined), { running: true, wroteSettings: false });
    const anotherUser = throwAwayUser();
    if (anotherUser) assert.deepEqual(await obsRunningFor(anotherUser), { running: false, wroteSettings: true });
  } finally {
    for (const client of clients) client.disconnect();
    await obs?.stop();
    rmSync(home, { recursive: true, force: true });
  }
});
