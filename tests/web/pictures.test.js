// Where the switcher and the phone get their pictures: the companion's
// shared cache for pages it served and relays, OBS itself otherwise.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { picturesFor, servedByCompanion } from '../../web/panel/js/pictures.js';

const companionPage = { protocol: 'http:', hostname: '127.0.0.1', port: '8088' };
const relayed = { host: '127.0.0.1', port: 8088, path: '/obs', password: 'pw' };

describe('servedByCompanion', () => {
  const cases = [
    ['the panel on the companion computer', relayed, companionPage, true],
    ['the phone on the LAN address', { ...relayed, host: '192.168.1.20', port: '8088' }, { ...companionPage, hostname: '192.168.1.20' }, true],
    ['localhost and 127.0.0.1 are the same computer', relayed, { ...companionPage, hostname: 'localhost' }, true],
    ['straight to OBS (no relay path)', { host: '127.0.0.1', port: 4455, path: '' }, companionPage, false],
    ['demo mode', { ...relayed, demo: true }, companionPage, false],
    ['a relay on another companion than the page came from', { ...relayed, host: '192.168.1.30' }, companionPage, false],
    ['another port', { ...relayed, port: 9000 }, companionPage, false],
    ['the site on a static host, port implied', { ...relayed, port: 8088 }, { protocol: 'https:', hostname: '127.0.0.1', port: '' }, false],
    ['a page opened from a file', relayed, { protocol: 'file:', hostname: '', port: '' }, false],
  ];
  for (const [name, conn, place, expected] of cases) {
    test(name, () => assert.equal(servedByCompanion(conn, place), expected));
  }
});

/** A fetch that answers from a script and records what was asked. */
function scriptedFetch(answers) {
  const asked = [];
  const fetch = async (address, init) => {
    asked.push({ address, ifNoneMatch: init.headers['If-None-Match'] ?? null, cache: init.cache });
    const { status, etag, bytes = [] } = answers.shift();
    return new Response(status === 304 ? null : new Uint8Array(bytes), { status, headers: etag ? { ETag: etag } : {} });
  };
  return { fetch, asked };
}

describe('picturesFor', () => {
  const studio = {
    calls: [],
    async thumbnail(...args) {
      this.calls.push(args);
      return 'data:image/jpg;base64,AAAA';
    },
  };

  test('through the companion, pictures come from its cache and revalidate by tag', async () => {
    const { fetch, asked } = scriptedFetch([
      { status: 200, etag: '"t1"', bytes: [0xff, 0xd8, 0x01] },
      { status: 304, etag: '"t1"' },
      { status: 200, etag: '"t2"', bytes: [0xff, 0xd8, 0x02] },
      { status: 404 },
    ]);
    const pictures = picturesFor({ studio, conn: relayed }, { place: companionPage, fetch });
    const first = await pictures.tile('Two Shot & "Q"');
    assert.equal(first, 'data:image/jpeg;base64,/9gB');
    assert.equal(await pictures.tile('Two Shot & "Q"'), first, 'a 304 keeps the picture held');
    assert.equal(await pictures.tile('Two Shot & "Q"'), 'data:image/jpeg;base64,/9gC');
    await assert.rejects(pictures.monitor('program', 'Camera'), /No picture \(404\)/);
    assert.deepEqual(
      asked.map(({ address, ifNoneMatch }) => [address, ifNoneMatch]),
      [
        ['/api/thumbnail?scene=Two+Shot+%26+%22Q%22&width=320', null],
        ['/api/thumbnail?scene=Two+Shot+%26+%22Q%22&width=320', '"t1"'],
        ['/api/thumbnail?scene=Two+Shot+%26+%22Q%22&width=320', '"t1"'],
        ['/api/thumbnail?output=program&width=640', null],
      ],
    );
    // The page's own HTTP cache stays out of it, so the 304 reaches this code.
    assert.ok(asked.every(({ cache }) => cache === 'no-store'));
    assert.deepEqual(studio.calls, [], 'OBS is not asked by the page');
  });

  test('when the companion has no picture or refuses this device, the page asks OBS itself for 10 s, then the companion again', async () => {
    for (const status of [503, 403]) await askingOBSAfter(status);
  });

  async function askingOBSAfter(status) {
    studio.calls = [];
    const { fetch, asked } = scriptedFetch([{ status }, { status: 200, etag: '"p"', bytes: [1] }]);
    let clock = 0;
    const pictures = picturesFor({ studio, conn: relayed }, { place: companionPage, fetch, now: () => clock });
    assert.equal(await pictures.monitor('program', 'Camera'), 'data:image/jpg;base64,AAAA');
    clock = 9000;
    await pictures.tile('Screen');
    assert.deepEqual(studio.calls, [
      ['Camera', 640, 70],
      ['Screen', 240, 50],
    ]);
    assert.equal(asked.length, 1);
    clock = 10001;
    assert.equal(await pictures.phone('Camera'), 'data:image/jpeg;base64,AQ==');
    assert.equal(asked.length, 2);
  }

  test('the phone asks for the program picture at its own pace', async () => {
    const { fetch, asked } = scriptedFetch([{ status: 200, etag: '"p"', bytes: [1] }]);
    await picturesFor({ studio, conn: relayed }, { place: companionPage, fetch }).phone('Camera');
    assert.equal(asked[0].address, '/api/thumbnail?output=program&width=640&for=phone');
  });

  test('in demo mode and straight to OBS, the page asks OBS for each picture as before', async () => {
    for (const ctx of [{ studio, demo: true, conn: { demo: true } }, { studio, conn: { host: '10.0.0.5', port: 4455, path: '' } }]) {
      studio.calls = [];
      const pictures = picturesFor(ctx, { place: companionPage, fetch: () => assert.fail('no fetch') });
      await pictures.tile('Camera');
      await pictures.monitor('preview', 'Interview');
      await pictures.phone('Camera');
      assert.deepEqual(studio.calls, [
        ['Camera', 240, 50],
        ['Interview', 640, 70],
        ['Camera', 480, 60],
      ]);
    }
  });
});
