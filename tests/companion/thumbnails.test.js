// The companion's shared screenshot cache as pages use it: the companion as
// a real process, logged in to a scripted OBS on loopback with the password
// from OBS's settings, answering /api/thumbnail for several viewers at once.

import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { startCompanion } from '../support/companion.js';
import { writeObsSettings } from '../support/obs-behind-companion.js';
import { startScriptedObs } from '../support/scripted-obs.js';

/** The process's resident memory in MB, from the kernel's own count. */
function residentMB(pid) {
  const kB = Number(/^VmRSS:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1]);
  return kB / 1024;
}

/** Writes one request and closes at once, reading nothing. */
function sendAndClose(port, bytes) {
  return new Promise((resolve) => {
    const socket = connect({ host: '127.0.0.1', port });
    socket.on('error', () => resolve());
    socket.on('connect', () => socket.end(bytes, () => (socket.destroy(), resolve())));
  });
}

/**
 * 10,000 requests for made-up names of up to 60 KB (a quarter short enough
 * to look up, some with a NUL), 32 at a time, each closed unread, sampling
 * the companion's memory; stops early once it is 20 MB above rest.
 * @returns {Promise<{sent: number, rest: number, peak: number, after: number, ms: number}>}
 */
async function madeUpNames(companion, total = 10000) {
  const pid = companion.process.pid;
  const rest = residentMB(pid);
  let peak = rest;
  const sampler = setInterval(() => (peak = Math.max(peak, residentMB(pid))), 20);
  let sent = 0;
  const started = Date.now();
  const worker = async () => {
    // Stops early once the bound is broken, so a faulty build cannot eat the machine.
    while (sent < total && peak - rest <= 20 && Date.now() - started < 60000) {
      const i = sent++;
      const length = i % 4 === 0 ? 1 + (i % 500) : 513 + ((i * 7919) % (60 * 1024 - 600));
      const name = (i % 3 === 0 ? 'Camera' : `Camera%00${i}-`) + 'x'.repeat(length);
      const request = `GET /api/thumbnail?scene=${name}&width=640 HTTP/1.1\r\nHost: 127.0.0.1:${companion.port}\r\n\r\n`;
      await sendAndClose(companion.port, request);
    }
  };
  await Promise.all(Array.from({ length: 32 }, worker));
  const ms = Date.now() - started;
  // Longer than the first picture's wait, so asks still waiting have ended.
  await sleep(3500);
  clearInterval(sampler);
  const after = residentMB(pid);
  return { sent, rest, peak: Math.max(peak, after), after, ms };
}

/** Polls until `check` gives something truthy, or fails after `ms`. */
async function eventually(check, ms = 5000, what = 'the condition') {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

describe('made-up names while OBS is away', () => {
  test('10,000 of them, closed unread, leave memory within 20 MB of rest, with no scene list to check them against', async (t) => {
    // Nothing listens at the OBS port: every short name waits for a list that never comes.
    const companion = await startCompanion({ args: ['--obs-port', '1'] });
    try {
      const { sent, rest, peak, after, ms } = await madeUpNames(companion);
      t.diagnostic(`${sent} requests in ${ms} ms: rest ${rest.toFixed(1)} MB, peak ${peak.toFixed(1)} MB, after ${after.toFixed(1)} MB`);
      assert.equal(sent, 10000, 'every request was sent');
      assert.ok(peak - rest < 20, `peak ${peak.toFixed(1)} MB against ${rest.toFixed(1)} MB at rest`);
    } finally {
      await companion.stop();
    }
  });
});

describe('shared thumbnails', () => {
  const password = randomBytes(9).toString('base64url');
  let obs;
  let companion;
  let home;

  before(async () => {
    obs = await startScriptedObs({ password, scenes: ['Camera', 'Interview', 'Screen'] });
    home = mkdtempSync(join(tmpdir(), 'nuvra-thumbnails-'));
    writeObsSettings(join(home, '.config'), { port: obs.port, password });
    companion = await startCompanion({ home, args: ['--obs-port', String(obs.port)] });
  });

  after(async () => {
    await companion?.stop();
    await obs?.close();
    if (home) rmSync(home, { recursive: true, force: true });
  });

  const picture = (query, headers = {}) => fetch(`${companion.baseUrl}/api/thumbnail?${query}`, { headers });
  const text = async (res) => Buffer.from(await res.arrayBuffer()).toString();

  test('opens its link to OBS at the first ask, with the password, for collection, scene and studio-mode events only', async () => {
    await sleep(500);
    assert.equal(obs.openLinks(), 0, 'no link while no page wants pictures');
    const first = await picture('output=program&width=640');
    assert.equal(first.status, 200, 'the first ask waits for the login and the first picture');
    assert.match(await text(first), /^jpeg of Camera at 640 q50/);
    assert.equal(obs.logins.length, 1);
    // Config, Scenes and Ui: no meters, inputs or outputs to carry for nothing.
    assert.equal(obs.logins[0].eventSubscriptions, (1 << 1) | (1 << 2) | (1 << 10));
  });

  test('many viewers polling at once cost OBS one set of screenshots', async () => {
    const before = obs.screenshots().length;
    const viewers = 4;
    const seconds = 2.8;
    const polls = [];
    const stop = Date.now() + seconds * 1000;
    for (let v = 0; v < viewers; v++) {
      polls.push(
        (async () => {
          const tags = {};
          let tile = v;
          while (Date.now() < stop) {
            const scene = ['Camera', 'Interview', 'Screen'][tile++ % 3];
            for (const query of [`scene=${scene}&width=320`, 'output=program&width=640']) {
              const res = await picture(query, tags[query] ? { 'If-None-Match': tags[query] } : {});
              assert.ok(res.status === 200 || res.status === 304, `${query}: ${res.status}`);
              if (res.status === 200) {
                assert.equal(res.headers.get('content-type'), 'image/jpeg');
                assert.equal(res.headers.get('cache-control'), 'no-cache');
                tags[query] = res.headers.get('etag');
              }
              await res.arrayBuffer();
            }
            await sleep(400);
          }
        })(),
      );
    }
    await Promise.all(polls);
    const shots = obs.screenshots().slice(before);
    const tiles = shots.filter((s) => s.imageWidth === 320);
    const programs = shots.filter((s) => s.imageWidth === 640);
    assert.ok(tiles.length >= 3 && programs.length >= 1, 'the viewers got pictures');
    // One panel's rates: a tile every 400 ms, the program every 700 ms, plus the first pictures.
    assert.ok(tiles.length <= seconds / 0.4 + 3, `${tiles.length} tile screenshots`);
    assert.ok(programs.length <= seconds / 0.7 + 2, `${programs.length} program screenshots`);
    assert.ok(tiles.every((s) => s.imageCompressionQuality === 40 && s.imageFormat === 'jpg'));
    assert.ok(programs.every((s) => s.sourceName === 'Camera' && s.imageCompressionQuality === 50));
  });

  test('a repeated request for an unchanged picture is a 304', async () => {
    const first = await picture('scene=Screen&width=640');
    assert.equal(first.status, 200);
    const body = await text(first);
    const tag = first.headers.get('etag');
    assert.match(tag, /^"[^"]+"$/, 'a strong tag');
    const again = await picture('scene=Screen&width=640', { 'If-None-Match': tag });
    // The picture may have been renewed in between; then the bytes and the tag change together.
    if (again.status === 200) assert.notEqual(again.headers.get('etag'), tag);
    else assert.equal(again.status, 304);
    assert.match(body, /^jpeg of Screen at 640 q50/);
  });

  test('widths that are not offered are refused without a screenshot', async () => {
    const before = obs.screenshots().length;
    for (const query of ['scene=Camera&width=1920', 'output=program&width=0', 'output=program']) {
      const res = await picture(query);
      assert.equal(res.status, 400, query);
      assert.equal(await text(res), 'Thumbnails come 320 or 640 pixels wide\n');
    }
    assert.ok(obs.screenshots().slice(before).every((s) => s.imageWidth === 320 || s.imageWidth === 640));
  });

  test('only scenes OBS lists are pictured: other names get 404, long ones 414, without a screenshot', async () => {
    const before = obs.screenshots().length;
    const cases = [
      [`scene=Nowhere&width=320`, 404, 'OBS has no scene of that name\n'],
      [`scene=${'x'.repeat(512)}&width=320`, 404, 'OBS has no scene of that name\n'],
      [`scene=${'x'.repeat(513)}&width=320`, 414, 'Scene names are at most 512 bytes long\n'],
      [`scene=${'%C3%A9'.repeat(257)}&width=320`, 414, 'Scene names are at most 512 bytes long\n'],
    ];
    for (const [query, status, body] of cases) {
      const res = await picture(query);
      assert.equal(res.status, status, query.slice(0, 40));
      assert.equal(await text(res), body);
    }
    obs.addScene('Stage');
    await eventually(async () => (await picture('scene=Stage&width=320')).status === 200, 3000, 'the new scene');
    assert.ok(obs.screenshots().slice(before).every((s) => s.sourceName === 'Stage'));
  });

  test('names with control characters are refused (400) and never reach OBS', async () => {
    const before = obs.screenshots().length;
    for (let n = 0; n < 40; n++) {
      const res = await picture(`scene=Camera%00${n}&width=640`);
      assert.equal(res.status, 400);
      assert.equal(await text(res), 'Scene names hold no control characters\n');
    }
    for (const control of ['%0A', '%1B', '%7F', '%C2%9B']) {
      assert.equal((await picture(`scene=Camera${control}&width=640`)).status, 400, control);
    }
    const shots = obs.screenshots().slice(before);
    assert.ok(shots.every((s) => !/[\u0000-\u001f\u007f-\u009f]/.test(s.sourceName)), 'no aliased name was drawn');
  });

  test('names that are not UTF-8 are refused (400) and the shared session stays up', async () => {
    assert.equal((await picture('scene=Camera&width=320')).status, 200);
    const logins = obs.logins.length;
    const closes = obs.closes.length;
    for (const bad of ['%FF', 'Camera%C3', '%C0%AF', '%ED%A0%80', '%80abc']) {
      const res = await picture(`scene=${bad}&width=320`);
      assert.equal(res.status, 400, bad);
      assert.equal(await text(res), 'Scene names are UTF-8\n');
    }
    await sleep(300);
    assert.deepEqual(obs.closes.slice(closes), [], 'OBS closed no link');
    assert.equal(obs.logins.length, logins);
    assert.equal((await picture(`scene=Camera&width=320`)).status, 200);
  });

  test('10,000 requests for made-up names of up to 60 KB, closed unread, leave memory within 20 MB of rest', async (t) => {
    const { sent, rest, peak, after, ms } = await madeUpNames(companion);
    t.diagnostic(`${sent} requests in ${ms} ms: rest ${rest.toFixed(1)} MB, peak ${peak.toFixed(1)} MB, after ${after.toFixed(1)} MB`);
    assert.equal(sent, 10000, 'every request was sent');
    assert.ok(peak - rest < 20, `peak ${peak.toFixed(1)} MB against ${rest.toFixed(1)} MB at rest`);
    assert.equal((await picture('scene=Camera&width=320')).status, 200, 'pictures are still served');
  });

  test('a renamed scene drops its picture and the program follows the change', async () => {
    assert.equal((await picture('scene=Interview&width=320')).status, 200);
    obs.renameScene('Interview', 'Two Shot');
    await eventually(async () => (await picture('scene=Interview&width=320')).status === 404, 3000, 'the old name to go');
    const renamed = await picture(`scene=${encodeURIComponent('Two Shot')}&width=320`);
    assert.equal(renamed.status, 200);
    assert.match(await text(renamed), /^jpeg of Two Shot/);

    obs.setProgram('Screen');
    await eventually(async () => /^jpeg of Screen/.test(await text(await picture('output=program&width=640'))), 3000, 'the new program');
  });

  test('asks OBS nothing while it changes scene collection, then pictures the new collection', async () => {
    assert.equal((await picture('scene=Camera&width=320')).status, 200);
    const first = [...obs.state.scenes];
    const changed = obs.changeCollection(['Stage', 'Backstage'], 1500);
    await sleep(100);
    const asked = obs.requests.length;
    // Pages go on asking meanwhile, for pictures held and not held.
    const asks = Promise.all(['scene=Camera&width=640', 'output=program&width=320', 'scene=Screen&width=480'].map((q) => picture(q)));
    await sleep(1000);
    assert.deepEqual(obs.requests.slice(asked), [], 'no request while OBS changes collection');
    await changed;
    await asks;
    await eventually(async () => /^jpeg of Stage/.test(await text(await picture('output=program&width=640'))), 3000, 'the new collection on air');
    assert.equal((await picture('scene=Backstage&width=320')).status, 200);
    assert.equal((await picture('scene=Camera&width=320')).status, 404, 'the old collection is gone');

    await obs.changeCollection(first, 100);
    await eventually(async () => (await picture('scene=Camera&width=320')).status === 200, 3000, 'the first collection back');
  });

  test('the companion logs in again after OBS drops the link, and pictures come again', async () => {
    const logins = obs.logins.length;
    obs.dropLinks();
    await eventually(() => obs.logins.length > logins, 6000, 'a new login');
    obs.setProgram('Camera');
    await eventually(async () => /^jpeg of Camera/.test(await text(await picture('output=program&width=640'))), 3000, 'a picture after the login');
  });

  test('follows a new port and password picked in OBS while the companion runs', async () => {
    const movedPassword = randomBytes(9).toString('base64url');
    const moved = await startScriptedObs({ password: movedPassword, scenes: ['Stage'] });
    writeObsSettings(join(home, '.config'), { port: moved.port, password: movedPassword });
    await obs.close();
    obs = moved;
    await eventually(() => moved.logins.length > 0, 15000, 'a login at the new port');
    await eventually(async () => /^jpeg of Stage/.test(await text(await picture('output=program&width=640'))), 3000, 'a picture of the new OBS');
  });

  test('an OBS that has only just started, and is not ready for a moment, still gets its programme asked', async () => {
    const startingPassword = randomBytes(9).toString('base64url');
    const starting = await startScriptedObs({ password: startingPassword, scenes: ['Opening', 'Stage'], notReadyMs: 700 });
    writeObsSettings(join(home, '.config'), { port: starting.port, password: startingPassword });
    await obs.close();
    obs = starting;
    await eventually(() => starting.logins.length > 0, 15000, 'a login at the new port');
    await eventually(async () => /^jpeg of Opening/.test(await text(await picture('output=program&width=640'))), 5000, 'the program picture');
    const asked = starting.requests.filter((r) => r.requestType === 'GetCurrentProgramScene').length;
    assert.ok(asked > 1, `asked ${asked} times`);
  });

  test('stops asking OBS and closes its link 10 s after the last ask', async () => {
    const asked = obs.screenshots().length;
    await eventually(() => obs.openLinks() === 0, 14000, 'the link to close');
    const closedAfter = obs.screenshots().length;
    assert.ok(closedAfter > asked, 'pictures went on being renewed for a while');
    await sleep(1000);
    assert.equal(obs.screenshots().length, closedAfter, 'and then no more');
  });
});
