// Real OBS headless with the companion in front of it, as a user runs them:
// OBS's settings in both files it may read (the server on, one port, one
// password), OBS started on them, then the companion, which finds OBS
// running, only reads those settings and relays /obs to OBS's port.
//
//   const studio = await startObsBehindCompanion();
//   try {
//     await page.goto(`${studio.companion.baseUrl}/panel/`);   // connects by itself
//     await other.connect(studio.obs.url, studio.password);    // a second client, straight to OBS
//   } finally {
//     await studio.stop();
//   }
//
// The companion serves its built-in tree; NUVRA_WEB=web serves the working
// tree's web/ instead, without a rebuild.

import { randomBytes } from 'node:crypto';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { startCompanion } from './companion.js';
import { freePort } from './network.js';
import { startObs } from './obs.js';

/** The `--web` option for the tree the tests should load. */
export const WEB_ARGS = process.env.NUVRA_WEB ? ['--web', process.env.NUVRA_WEB] : [];

/** OBS's settings in both files it may read, with the server on, so OBS and the companion agree. */
export function writeObsSettings(configHome, { port, password }) {
  const obsDir = join(configHome, 'obs-studio');
  mkdirSync(join(obsDir, 'plugin_config', 'obs-websocket'), { recursive: true });
  writeFileSync(
    join(obsDir, 'plugin_config', 'obs-websocket', 'config.json'),
    JSON.stringify({ alerts_enabled: false, auth_required: true, first_load: false, server_enabled: true, server_password: password, server_port: port }),
  );
  writeFileSync(
    join(obsDir, 'global.ini'),
    ['[General]', 'FirstRun=true', '', '[OBSWebSocket]', 'FirstLoad=false', 'ServerEnabled=true', `ServerPort=${port}`, 'AuthRequired=true', `ServerPassword=${password}`, ''].join('\n'),
  );
}

/**
 * A recording quality and folder in OBS's profile before it starts: OBS 30
 * and 32 here leave a recording in STARTING when the quality changes under
 * a running OBS, and a folder outside the home is a bad path in an OBS root.
 */
export function writeRecordingProfile(configHome, { quality, folder }) {
  const profile = join(configHome, 'obs-studio', 'basic', 'profiles', 'Untitled');
  mkdirSync(profile, { recursive: true });
  writeFileSync(join(profile, 'basic.ini'), ['[General]', 'Name=Untitled', '', '[SimpleOutput]', `RecQuality=${quality}`, `FilePath=${folder}`, ''].join('\n'));
}

/**
 * Starts OBS and then the companion in front of it, in one throw-away home.
 * @param {{args?: string[], recordQuality?: string}} [options] further companion options; the
 *   Simple output's recording quality ("Stream", "Small", …) to start OBS with, recording into the home
 * @returns {Promise<{obs: Awaited<ReturnType<typeof startObs>>, companion: Awaited<ReturnType<typeof startCompanion>>,
 *   password: string, port: number, home: string, stop: () => Promise<void>}>}
 */
export async function startObsBehindCompanion({ args = [], recordQuality } = {}) {
  const home = mkdtempSync(join(tmpdir(), 'nuvra-obs-companion-'));
  const configHome = join(home, '.config');
  const port = await freePort();
  const password = randomBytes(12).toString('base64url');
  let obs;
  let companion;
  const stop = async () => {
    await companion?.stop();
    await obs?.stop();
    rmSync(home, { recursive: true, force: true });
  };
  try {
    writeObsSettings(configHome, { port, password });
    if (recordQuality) writeRecordingProfile(configHome, { quality: recordQuality, folder: home });
    obs = await startObs({ configDir: configHome, port, password });
    companion = await startCompanion({
      home,
      args: [...WEB_ARGS, '--obs-port', String(port), ...args],
      env: { XDG_CONFIG_HOME: configHome },
    });
    return { obs, companion, password, port, home, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}
