// OBS 29 keeps its WebSocket settings in global.ini and never reads
// config.json, so after a change in OBS's own dialog the two files disagree.
// Newer OBS moves global.ini's section into config.json as it starts, so
// there the two cannot disagree and these cases do not arise.
// The companion must then hand out the password, and dial the port, that the
// running OBS uses; finding out may take a login, which must never hold up
// the rest of the API, not even when OBS is frozen or something else sits on
// a port and never answers.

import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import WebSocket from 'ws';
import { ObsClient } from '../../web/packages/obs-control/src/index.js';
import { startCompanion } from '../support/companion.js';
import { freePort } from '../support/network.js';
import { obsInstalled, startObs } from '../support/obs.js';
import { OBS } from '../support/obs-versions.js';

const skip = !obsInstalled()
  ? 'OBS Studio and Xvfb are not installed'
  : !OBS.readsGlobalIniWebSocket && `OBS ${OBS.name} keeps its WebSocket settings only in config.json`;
const passwordA = 'password-from-global-ini';

describe('OBS 29 with its WebSocket settings in global.ini', { skip, timeout: 120000 }, () => {
  let home;
  let configJson;
  let globalIni;
  let obs;
  let companion;
  let obsPort;

  const connection = async () => (await fetch(`${companion.baseUrl}/api/connection`)).json();
  const writeConfigJson = (password, port) =>
    writeFileSync(
      configJson,
      JSON.stringify({ alerts_enabled: false, auth_required: true, first_load: false, server_enabled: true, server_password: password, server_port: port }),
    );

  /** Logs in through the companion's relay with what /api/connection handed out, and asks OBS its version. */
  async function versionThroughRelay(record) {
    const client = new ObsClient({ WebSocket });
    try {
      await client.connect(`ws://127.0.0.1:${companion.port}${record.path}`, record.password);
      return (await client.call('GetVersion')).obsVersion;
    } finally {
      client.disconnect();
    }
  }

  /**
   * Six /api/connection calls at once, then /api/info and an action while
   * they wait: in which order they answered, and what.
   */
  async function otherRoutesWhileConnectionsWait() {
    const order = [];
    const calls = Array.from({ length: 6 }, () => connection().then((record) => (order.push('connection'), record)));
    await new Promise((resolve) => setTimeout(resolve, 300));
    const info = await (await fetch(`${companion.baseUrl}/api/info`)).json();
    order.push('info');
    // OBS runs, so this starts nothing.
    const action = await fetch(`${companion.baseUrl}/api/action/launch-obs`, { method: 'POST' });
    order.push(`action ${action.status}`);
    return { order, info, records: await Promise.all(calls) };
  }

  before(async () => {
    home = mkdtempSync(join(tmpdir(), 'nuvra-password-'));
    const obsDir = join(home, '.config', 'obs-studio');
    configJson = join(obsDir, 'plugin_config', 'obs-websocket', 'config.json');
    globalIni = join(obsDir, 'global.ini');
    mkdirSync(join(configJson, '..'), { recursive: true });
    obsPort = await freePort();
    writeFileSync(
      globalIni,
      ['[General]', 'FirstRun=true', '', '[OBSWebSocket]', 'FirstLoad=false', 'ServerEnabled=true', `ServerPort=${obsPort}`,
        'AlertsEnabled=false', 'AuthRequired=true', `ServerPassword=${passwordA}`, ''].join('\n'),
    );
    obs = await startObs({ configDir: join(home, '.config'), port: obsPort, password: passwordA });
    // The companion's own default port is another one, so only global.ini can lead to OBS.
    companion = await startCompanion({ home, args: ['--obs-port', String(await freePort())] });
  });

  after(async () => {
    if (obs) process.kill(obs.pid, 'SIGCONT');
    await companion?.stop();
    await obs?.stop();
    rmSync(home, { recursive: true, force: true });
  });

  test('without config.json, the open OBS needs no restart and is reached by global.ini\'s port and password', async () => {
    const info = await (await fetch(`${companion.baseUrl}/api/info`)).json();
    assert.equal(info.obsRunning, true);
    assert.equal(info.restartObs, false);
    const record = await connection();
    assert.equal(record.password, passwordA);
    assert.match(await versionThroughRelay(record), OBS.version);
  });

  test('config.json naming another port, where a listener never answers: one login, and the relay reaches OBS at global.ini\'s port', async () => {
    let silentConnections = 0;
    const held = [];
    const silent = createServer((socket) => {
      silentConnections += 1;
      held.push(socket);
    });
    await new Promise((resolve) => silent.listen(0, '127.0.0.1', resolve));
    try {
      writeConfigJson('password-from-config-json', silent.address().port);
      const before = [readFileSync(configJson, 'latin1'), statSync(globalIni).mtimeMs];

      const { order, info, records } = await otherRoutesWhileConnectionsWait();
      assert.deepEqual(order.slice(0, 2), ['info', 'action 200'], `other routes wait for the login: ${order}`);
      assert.equal(info.obsRunning, true);
      for (const record of records) assert.equal(record.password, passwordA);
      assert.equal(silentConnections, 1, 'one login for every caller');

      assert.match(await versionThroughRelay(await connection()), OBS.version);
      assert.equal(silentConnections, 1, 'the outcome is remembered');
      // OBS runs, so neither file was touched.
      assert.deepEqual([readFileSync(configJson, 'latin1'), statSync(globalIni).mtimeMs], before);
    } finally {
      for (const socket of held) socket.destroy();
      silent.close();
    }
  });

  test('while OBS is frozen other routes answer at once, the log says OBS could not be asked, and its answer counts once it thaws', async () => {
    // A change of the files is what makes the companion ask again.
    writeConfigJson('password-from-config-json', obsPort);
    process.kill(obs.pid, 'SIGSTOP');
    try {
      const { order, records } = await otherRoutesWhileConnectionsWait();
      assert.deepEqual(order.slice(0, 2), ['info', 'action 200'], `other routes wait for the login: ${order}`);
      for (const record of records) assert.equal(record.password, 'password-from-config-json');
      assert.match(
        readFileSync(companion.logPath, 'utf8'),
        new RegExp(`could not ask OBS at port ${obsPort} which WebSocket password it uses \\(OBS did not answer the login in time\\); handing out the port and password of config\\.json`),
      );
    } finally {
      process.kill(obs.pid, 'SIGCONT');
    }
    // Asked again a few seconds later, the thawed OBS settles it.
    const deadline = Date.now() + 20000;
    let record;
    while ((record = await connection()).password !== passwordA && Date.now() < deadline) {
      await new Promise((resolve) => setTimeout(resolve, 500));
    }
    assert.equal(record.password, passwordA);
    assert.match(await versionThroughRelay(record), OBS.version);
  });
});
