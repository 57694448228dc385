// A scene that shares its name with an input, against real OBS through the
// companion. From OBS 32 OBS allows it (29 and 30 refuse with 601), and a
// request that names the scene by name reaches the input instead: the panel
// names scenes and inputs by UUID wherever OBS gives them.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, test } from 'node:test';
import WebSocket from 'ws';
import { ObsClient, ObsRequestError } from '../../web/packages/obs-control/src/index.js';
import { startObsBehindCompanion } from '../support/obs-behind-companion.js';
import { obsInstalled } from '../support/obs.js';
import { OBS } from '../support/obs-versions.js';
import { launchChromium } from '../support/static-web.js';

const skip = obsInstalled() ? false : 'OBS Studio and Xvfb are not installed';
const WAIT_MS = 20000;
const INPUT = 'Logo';
// Where OBS refuses the shared name, the scene gets one of its own and the test still runs the same way.
const SCENE = OBS.sceneMayTakeInputName ? 'Logo' : 'Logo Scene';

let running;
let browser;
let other;

before(async () => {
  if (skip) return;
  running = await startObsBehindCompanion();
  other = new ObsClient({ WebSocket });
  await other.connect(running.obs.url, running.password);
  await other.call('CreateInput', { sceneName: 'Scene', inputName: INPUT, inputKind: 'color_source_v3', inputSettings: {} });
  browser = await launchChromium();
});

after(async () => {
  other?.disconnect();
  await browser?.close();
  await running?.stop();
});

test(`a scene beside an input of the same name on OBS ${OBS.name}: its tile puts it on air and its items show`, { skip }, async () => {
  if (!OBS.sceneMayTakeInputName) {
    await assert.rejects(other.call('CreateScene', { sceneName: INPUT }), (error) => error instanceof ObsRequestError && error.code === 601);
  }
  const { sceneUuid } = await other.call('CreateScene', { sceneName: SCENE });
  // By UUID, since on OBS 32 the scene's name reaches the input.
  const scene = sceneUuid ? { sceneUuid } : { sceneName: SCENE };
  await other.call('CreateInput', { ...scene, inputName: 'Logo Card', inputKind: 'color_source_v3', inputSettings: {} });

  const page = await (await browser.newContext({ viewport: { width: 1280, height: 900 } })).newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(`${running.companion.baseUrl}/panel/`);
  await page.waitForFunction((name) => document.querySelector(`#scenes .scene-tile[data-scene="${name}"]`), SCENE, { timeout: WAIT_MS });

  await page.click(`#scenes .scene-tile[data-scene="${SCENE}"]`);
  await page.waitForFunction((name) => document.querySelector('#scenes .is-program')?.dataset.scene === name, SCENE, { timeout: WAIT_MS });
  const program = await other.call('GetCurrentProgramScene');
  assert.equal(program.sceneName ?? program.currentProgramSceneName, SCENE);
  await page.waitForFunction(() => document.querySelector('#source-list [data-source="Logo Card"]'), null, { timeout: WAIT_MS });
  assert.deepEqual(await page.$$eval('.toast--error', (toasts) => toasts.map((toast) => toast.textContent)), []);
  assert.deepEqual(errors, []);
});

/** A JPEG's average colour, [red, green, blue], by ffmpeg. */
function averageColour(jpeg) {
  const pixel = execFileSync('ffmpeg', ['-v', 'error', '-i', 'pipe:0', '-vf', 'scale=1:1', '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'rgb24', 'pipe:1'], { input: jpeg });
  return [...pixel];
}

test(`the companion's picture of a scene beside an input of the same name on OBS ${OBS.name} is the scene's`, { skip }, async () => {
  const { inputs } = await other.call('GetInputList');
  const inputUuid = inputs.find((input) => input.inputName === INPUT)?.inputUuid;
  // Told apart by colour: the input red, the scene's only source green.
  await other.call('SetInputSettings', { inputName: 'Logo Card', inputSettings: { color: 0xff00ff00 } });
  await other.call('SetInputSettings', { ...(inputUuid ? { inputUuid } : { inputName: INPUT }), inputSettings: { color: 0xff0000ff } });

  let colour = [];
  for (const deadline = Date.now() + WAIT_MS; Date.now() < deadline; await new Promise((resolve) => setTimeout(resolve, 250))) {
    const res = await fetch(`${running.companion.baseUrl}/api/thumbnail?scene=${encodeURIComponent(SCENE)}&width=320`);
    if (res.status !== 200) continue;
    colour = averageColour(Buffer.from(await res.arrayBuffer()));
    // Until OBS has drawn the new colours, the card is still white.
    if (colour[0] < 64 || colour[2] < 64) break;
  }
  const [red, green, blue] = colour;
  assert.ok(green > 192 && red < 64 && blue < 64, `the scene's green card, not the input's red: ${colour}`);
});
