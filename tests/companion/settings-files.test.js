// OBS's settings files as the companion finds them after a crash or as a
// user left them: temporary files of a write that was cut short, values that
// OBS's files cannot take, and a global.ini that needs no change.

import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, test } from 'node:test';

import { startCompanion } from '../support/companion.js';

const homes = [];
after(() => homes.forEach((home) => rmSync(home, { recursive: true, force: true })));

/** A fresh HOME with OBS's settings folder inside it. */
function freshHome() {
  const home = mkdtempSync(join(tmpdir(), 'nuvra-files-'));
  homes.push(home);
  chmodSync(home, 0o755);
  const configHome = join(home, '.config');
  const obsDir = join(configHome, 'obs-studio');
  const wsDir = join(obsDir, 'plugin_config', 'obs-websocket');
  mkdirSync(wsDir, { recursive: true });
  return { home, configHome, obsDir, wsDir, configJson: join(wsDir, 'config.json'), globalIni: join(obsDir, 'global.ini') };
}

/** Starts the companion in `where` as on a computer without OBS, whatever runs on this one. */
function companionIn(where) {
  const emptyPath = join(where.home, 'no-programs');
  mkdirSync(emptyPath, { recursive: true });
  return startCompanion({ home: where.home, env: { PATH: emptyPath } });
}

const READY_CONFIG = JSON.stringify({
  alerts_enabled: false,
  auth_required: true,
  first_load: false,
  server_enabled: true,
  server_password: 'ready-password-1',
  server_port: 4460,
});

describe('after a crash in the middle of a settings write', () => {
  test('the temporary files it left, with the password inside, are removed at start; nothing else is', async () => {
    const where = freshHome();
    writeFileSync(where.configJson, READY_CONFIG);
    const stale = [join(where.wsDir, '.config.json.tmp-Ab12Cd'), join(where.obsDir, '.global.ini.tmp-xY98zW')];
    const kept = [join(where.wsDir, '.config.json.tmp-notmine'), join(where.obsDir, 'global.ini.tmp'), join(where.obsDir, 'global.ini.bak')];
    for (const path of stale) writeFileSync(path, 'ServerPassword=ready-password-1\n', { mode: 0o644 });
    for (const path of kept) writeFileSync(path, 'keep\n');

    const companion = await companionIn(where);
    try {
      for (const path of stale) assert.equal(existsSync(path), false, `${path} is still there`);
      for (const path of kept) assert.equal(readFileSync(path, 'utf8'), 'keep\n');
      // Nothing else of ours is left beside the files either.
      const ours = (dir) => readdirSync(dir).filter((name) => /^\.(config\.json|global\.ini)\.tmp-[A-Za-z0-9]{6}$/.test(name));
      assert.deepEqual([...ours(where.wsDir), ...ours(where.obsDir)], []);
    } finally {
      await companion.stop();
    }
  });
});

describe('values in config.json that OBS\'s files cannot take', () => {
  test('a port out of range or a password with a line break is refused with a log line, and nothing is written', async () => {
    const cases = [
      { port: 70000, password: 'ready-password-1', cause: '"server_port" is a number, not a whole number that fits a port' },
      {
        port: 4460,
        password: 'ready-password-1\n[General]\nFirstRun=false',
        cause: 'the OBS WebSocket password holds a line break or another control character; choose another password in OBS',
      },
    ];
    for (const { port, password, cause } of cases) {
      const where = freshHome();
      const config = JSON.stringify({ ...JSON.parse(READY_CONFIG), server_port: port, server_password: password });
      writeFileSync(where.configJson, config);
      writeFileSync(where.globalIni, '[General]\nFirstRun=true\n');
      const companion = await companionIn(where);
      try {
        const log = readFileSync(companion.logPath, 'utf8');
        assert.ok(log.includes(`could not update OBS WebSocket settings: `) && log.includes(`${cause}\n`), log);
        assert.equal(readFileSync(where.configJson, 'utf8'), config);
        assert.equal(readFileSync(where.globalIni, 'utf8'), '[General]\nFirstRun=true\n');
        assert.equal((await (await fetch(`${companion.baseUrl}/api/connection`)).json()).password, '');
      } finally {
        await companion.stop();
      }
    }
  });
});

describe('the connection record', () => {
  test("names OBS's own WebSocket port and password beside the relay's, for a page's direct connection", async () => {
    const where = freshHome();
    writeFileSync(where.configJson, READY_CONFIG);
    const companion = await companionIn(where);
    try {
      const record = await (await fetch(`${companion.baseUrl}/api/connection`)).json();
      assert.deepEqual(record, { host: '127.0.0.1', obsPort: 4460, password: 'ready-password-1', path: '/obs', port: companion.port });
    } finally {
      await companion.stop();
    }
  });
});

describe('a global.ini that already holds the settings', () => {
  test('is not rewritten at the next start', async () => {
    const where = freshHome();
    writeFileSync(where.globalIni, '[General]\nFirstRun=true\n');
    const first = await companionIn(where);
    await first.stop();
    const written = readFileSync(where.globalIni, 'utf8');
    assert.match(written, /\[OBSWebSocket\]\n/);
    const before = statSync(where.globalIni);

    const second = await companionIn(where);
    try {
      const after = statSync(where.globalIni);
      assert.equal(readFileSync(where.globalIni, 'utf8'), written);
      assert.deepEqual([after.ino, after.mtimeMs], [before.ino, before.mtimeMs]);
    } finally {
      await second.stop();
    }
  });
});
