// Width and JPEG quality of the shared thumbnails: what each screenshot
// size costs real OBS and weighs, and sheets of the pictures at the sizes
// pages show them (tile, monitor and phone, 1× and 2× screens) to look at.
// Prints its figures and where the sheets are; see bench/README.md.
//
//   node bench/thumbnails/quality.js [--shots 40]

import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import WebSocket from 'ws';

import { ObsClient } from '../../web/packages/obs-control/src/index.js';
import { obsInstalled, startObs } from '../../tests/support/obs.js';
import { ARTIFACTS_DIR } from '../../tests/support/page-checks.js';
import { launchChromium } from '../../tests/support/static-web.js';
import { median } from '../support/http-load.js';

const { values: options } = parseArgs({ options: { shots: { type: 'string', default: '40' } } });
const SHOTS = Number(options.shots);
const WIDTHS = [240, 320, 480, 640];
const QUALITIES = [30, 40, 50, 60, 70];
const CLOCK_TICKS = 100;

const cpuSeconds = (pid) => {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / CLOCK_TICKS;
};
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A busy picture, as a studio shows one: small and large text, fine lines,
// faces of colour. Rendered once by Chromium and shown in OBS as an image.
const TEST_CARD = `<body style="margin:0;width:1920px;height:1080px;font-family:sans-serif;background:linear-gradient(135deg,#1d3557,#e63946)">
  <div style="position:absolute;left:80px;top:60px;color:white;font-size:120px;font-weight:800">Live from the studio</div>
  <div style="position:absolute;left:80px;top:230px;color:#f1faee;font-size:36px;width:900px">Grace Hopper · Rear admiral, computer scientist · talks about compilers, COBOL and the first bug</div>
  <div style="position:absolute;right:80px;top:60px;width:600px;height:600px;border-radius:50%;background:repeating-radial-gradient(circle,#ffd166 0 6px,#118ab2 6px 12px)"></div>
  <div style="position:absolute;left:80px;bottom:80px;width:1760px;height:200px;background:repeating-linear-gradient(90deg,#000 0 2px,#fff 2px 4px)"></div>
  <div style="position:absolute;left:80px;bottom:300px;color:#ffd166;font-size:18px">Small print: 1234567890 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ</div>
</body>`;

async function testCard(browser, folder) {
  const page = await browser.newPage({ viewport: { width: 1920, height: 1080 } });
  await page.setContent(TEST_CARD);
  const path = join(folder, 'test-card.png');
  await page.screenshot({ path });
  await page.close();
  return path;
}

/** OBS CPU per screenshot at one size: shots one after the other, minus an idle period as long. */
async function costOf(client, pid, width, quality) {
  const bytes = [];
  let image = '';
  const cpu0 = cpuSeconds(pid);
  const t0 = Date.now();
  for (let i = 0; i < SHOTS; i += 1) {
    const { imageData } = await client.call('GetSourceScreenshot', { sourceName: 'Card', imageFormat: 'jpg', imageWidth: width, imageCompressionQuality: quality });
    image = imageData;
    bytes.push(Buffer.from(imageData.split(',')[1], 'base64').length);
  }
  const busy = cpuSeconds(pid) - cpu0;
  const ms = Date.now() - t0;
  const cpu1 = cpuSeconds(pid);
  await sleep(ms);
  const idle = cpuSeconds(pid) - cpu1;
  return { msPerShot: (1000 * (busy - idle)) / SHOTS, bytes: median(bytes), image: image.replace('data:image/jpg', 'data:image/jpeg') };
}

// Pictures side by side as pages show them. On a 2× screen only the left
// half of each is shown, so that the sheet stays small enough to look at
// pixel for pixel.
const SHEETS = [
  { place: 'tile', cssWidth: 196, pick: [[240, 50], [320, 30], [320, 40], [320, 60], [640, 70]] },
  { place: 'monitor', cssWidth: 470, pick: [[480, 60], [640, 40], [640, 50], [640, 60], [640, 70]] },
  { place: 'phone', cssWidth: 366, pick: [[480, 60], [640, 40], [640, 50], [640, 60], [640, 70]] },
];

async function sheets(browser, pictures, folder) {
  const written = [];
  for (const { place, cssWidth, pick } of SHEETS) {
    for (const scale of [1, 2]) {
      const page = await browser.newPage({ viewport: { width: Math.round(1400 / scale), height: 600 }, deviceScaleFactor: scale });
      const shown = scale === 1 ? cssWidth : cssWidth / 2;
      const cells = pick
        .map(([width, quality]) => pictures.find((p) => p.width === width && p.quality === quality))
        .map(
          ({ width, quality, image }) =>
            `<figure style="margin:4px"><div style="width:${shown}px;overflow:hidden"><img src="${image}" style="width:${cssWidth}px;display:block"></div><figcaption style="font:11px sans-serif">${width} px q${quality}</figcaption></figure>`,
        )
        .join('');
      await page.setContent(`<body style="margin:4px;display:flex;flex-wrap:wrap;background:#222;color:#eee">${cells}</body>`);
      const path = join(folder, `thumbnail-quality-${place}-${scale}x.png`);
      await page.screenshot({ path, fullPage: true });
      written.push(path);
      await page.close();
    }
  }
  return written;
}

if (!obsInstalled()) {
  console.log('Real OBS: skipped (OBS Studio and Xvfb are not installed)');
  process.exit(0);
}
const work = mkdtempSync(join(tmpdir(), 'nuvra-bench-quality-'));
const browser = await launchChromium();
const obs = await startObs();
const client = new ObsClient({ WebSocket });
try {
  await client.connect(obs.url, obs.password);
  const file = await testCard(browser, work);
  await client.call('CreateScene', { sceneName: 'Card' });
  await client.call('CreateInput', { sceneName: 'Card', inputName: 'Test card', inputKind: 'image_source', inputSettings: { file } });
  await sleep(5000);
  const video = await client.call('GetVideoSettings');
  const pictures = [];
  for (const width of WIDTHS) {
    for (const quality of QUALITIES) pictures.push({ width, quality, ...(await costOf(client, obs.pid, width, quality)) });
  }
  console.log(`\nReal OBS ${(await client.call('GetVersion')).obsVersion} headless, ${video.baseWidth}×${video.baseHeight} canvas, a busy test card, ${SHOTS} JPEG screenshots per size`);
  console.log('  width  quality   OBS CPU ms/shot   KB (median)');
  for (const p of pictures) console.log(`  ${String(p.width).padStart(5)}  ${String(p.quality).padStart(7)}   ${p.msPerShot.toFixed(1).padStart(15)}   ${(p.bytes / 1024).toFixed(1).padStart(11)}`);
  mkdirSync(ARTIFACTS_DIR, { recursive: true });
  const written = await sheets(browser, pictures, ARTIFACTS_DIR);
  console.log(`\nSheets to look at (pictures at the size pages show them):\n  ${written.join('\n  ')}`);
} finally {
  client.disconnect();
  await obs.stop();
  await browser.close();
  rmSync(work, { recursive: true, force: true });
}
