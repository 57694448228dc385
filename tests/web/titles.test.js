// The Titles view's pure parts: the overlay page's address for a connection,
// and how stored name tags are read back.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { parsePresets } from '../../web/panel/js/formats.js';
import { overlayUrl } from '../../web/panel/js/titles-source.js';

const BASE = 'http://192.168.1.20:8088/panel/';
const PAGE = 'http://192.168.1.20:8088/packages/overlays/index.html';

describe('overlayUrl', () => {
  const cases = [
    { name: 'no record: only the look', conn: null, query: '?theme=standard' },
    { name: 'the demo: only the look', conn: { demo: true, port: 9999, password: 'x', path: '/obs' }, query: '?theme=standard' },
    { name: 'OBS directly', conn: { host: '10.0.0.2', port: 4455, path: '', password: 'pw' }, query: '?port=4455&password=pw&theme=standard' },
    { name: 'no port gives 4455', conn: { host: 'h', password: 'pw' }, query: '?port=4455&password=pw&theme=standard' },
    { name: 'no password, no password key', conn: { port: '4460', password: '' }, query: '?port=4460&theme=standard' },
    {
      // OBS runs beside the companion; the panel's LAN address may change.
      name: 'through the relay: from 127.0.0.1 at the companion\'s port and path, the path after the look',
      conn: { host: '192.168.1.20', port: 8089, path: '/obs', password: 'a&b c', source: 'fragment' },
      page: 'http://127.0.0.1:8089/packages/overlays/index.html',
      query: '?port=8089&password=a%26b+c&theme=standard&path=%2Fobs',
    },
  ];
  for (const { name, conn, query, page = PAGE } of cases) {
    test(name, () => {
      assert.equal(overlayUrl(conn, { theme: 'standard', base: BASE }), page + query);
    });
  }

  test('the look given, resolved against the page that asks', () => {
    assert.equal(
      overlayUrl({ port: 4455 }, { theme: 'playful', base: 'http://127.0.0.1:8088/panel/index.html#demo=1' }),
      'http://127.0.0.1:8088/packages/overlays/index.html?port=4455&theme=playful',
    );
  });

  test('never names a host, so the page reaches the OBS of the computer that shows it', () => {
    const url = new URL(overlayUrl({ host: '192.168.1.20', port: 4455, password: 'pw' }, { base: BASE }));
    assert.equal(url.searchParams.has('host'), false);
  });
});

describe('parsePresets', () => {
  const cases = [
    { name: 'nothing stored', stored: null, presets: [] },
    { name: 'not JSON', stored: '{oops', presets: [] },
    { name: 'not a list', stored: '{"name":"Ada","title":"Host"}', presets: [] },
    { name: 'a list of text', stored: '"Ada"', presets: [] },
    {
      name: 'saving order and duplicates kept',
      stored: JSON.stringify([{ name: 'Ada', title: 'Host' }, { name: 'Ada', title: 'Host' }, { name: 'Bo', title: '' }]),
      presets: [{ name: 'Ada', title: 'Host' }, { name: 'Ada', title: 'Host' }, { name: 'Bo', title: '' }],
    },
    {
      name: 'entries that are not records dropped, fields made text',
      stored: JSON.stringify([null, 'Ada', ['x'], 7, { name: 42, title: true }, { title: 'Guest' }, { name: 'Cy', extra: 1 }]),
      presets: [{ name: '42', title: 'true' }, { name: '', title: 'Guest' }, { name: 'Cy', title: '' }],
    },
  ];
  for (const { name, stored, presets } of cases) {
    test(name, () => {
      assert.deepEqual(parsePresets(stored), presets);
    });
  }
});
