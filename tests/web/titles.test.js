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
      name: 'through the relay: the port and path of the companion, the path after the look',
      conn: { host: '127.0.0.1', port: 8088, path: '/obs', password: 'a&b c', source: 'companion' },
      query: '?port=8088&password=a%26b+c&theme=standard&path=%2Fobs',
    },
  ];
  for (const { name, conn, query } of cases) {
    test(name, () => {
      assert.equal(overlayUrl(conn, { theme: 'standard', base: BASE }), PAGE + query);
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
