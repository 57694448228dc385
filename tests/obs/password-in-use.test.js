// OBS 29 keeps its WebSocket password in global.ini and never reads
// config.json, so after a change in OBS's own dialog the two files disagree.
// The companion must then hand out the password the running OBS accepts.

import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import WebSocket from 'ws';
import { ObsClient } from '../../web/packages/obs-control/src/index.js';
import { startCompanion } from '../support/companion.js';
import { freePort } from '../support/network.js';
import { obsInstalled, startObs } from '../support/obs.js';

const skip = obsInstalled() ? false : 'OBS Studio and Xvfb are not installed';

test('with global.ini holding password A and config.json password B, OBS 29 is reached with A', { skip, timeout: 90000 }, async () => {
  const home = mkdtempSync(join(tmpdir(), 'nuvra-password-'));
  const configHome = join(home, '.config');
  const obsDir = join(configHome, 'obs-studio');
  const configJson = join(obsDir, 'plugin_config', 'obs-websocket', 'config.json');
  const globalIni = join(obsDir, 'global.ini');
  let obs;
  let companion;
  const client = new ObsClient({ WebSocket });
  try {
    const port = await freePort();
    const passwordA = 'password-from-global-ini';
    const passwordB = 'password-from-config-json';
    mkdirSync(join(configJson, '..'), { recursive: true });
    writeFileSync(
      configJson,
      JSON.stringify({ alerts_enabled: false, auth_required: true, first_load: false, server_enabled: true, server_password: passwordB, server_port: port }),
    );
    writeFileSync(
      globalIni,
      ['[General]', 'FirstRun=true', '', '[OBSWebSocket]', 'FirstLoad=false', 'ServerEnabled=true', `ServerPort=${port}`,
        'AlertsEnabled=false', 'AuthRequired=true', `ServerPassword=${passwordA}`, ''].join('\n'),
    );
    obs = await startObs({ configDir: configHome, port, password: passwordA });
    const before = [readFileSync(configJson, 'latin1'), statSync(globalIni).mtimeMs];

    companion = await startCompanion({ home, args: ['--obs-port', String(await freePort())] });
    const connection = await (await fetch(`${companion.baseUrl}/api/connection`)).json();
    assert.equal(connection.password, passwordA);
    assert.equal((await (await fetch(`${companion.baseUrl}/api/connection`)).json()).password, passwordA);

    // The panel's own client, through the relay, with what it was given.
    const login = await client.connect(`ws://127.0.0.1:${companion.port}${connection.path}`, connection.password);
    assert.match(login.obsWebSocketVersion, /^5\./);
    assert.match((await client.call('GetVersion')).obsVersion, /^29\./);

    // OBS runs, so neither file was touched.
    assert.deepEqual([readFileSync(configJson, 'latin1'), statSync(globalIni).mtimeMs], before);
  } finally {
    client.disconnect();
    await companion?.stop();
    await obs?.stop();
    rmSync(home, { recursive: true, force: true });
  }
});
