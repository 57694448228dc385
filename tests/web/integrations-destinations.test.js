import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import * as integrations from '../../web/packages/integrations/src/index.js';
import {
  DESTINATIONS,
  checkStreamKey,
  detectDestination,
  findDestination,
  maskKey,
  validateServer,
} from '../../web/packages/integrations/src/destinations.js';

describe('destination catalogue', () => {
  test('lists the presets in menu order, with YouTube alone carrying a backup server', () => {
    assert.deepEqual(
      DESTINATIONS.map(({ id, name }) => [id, name]),
      [
        ['youtube', 'YouTube'],
        ['facebook', 'Facebook'],
        ['twitch', 'Twitch'],
        ['linkedin', 'LinkedIn'],
        ['custom', 'Other (RTMP)'],
      ],
    );
    assert.deepEqual(
      DESTINATIONS.filter((d) => d.backupServer).map((d) => [d.id, d.backupServer]),
      [['youtube', 'rtmp://b.rtmp.youtube.com/live2?backup=1']],
    );
    assert.deepEqual(
      DESTINATIONS.map((d) => d.server),
      ['rtmp://a.rtmp.youtube.com/live2', 'rtmps://live-api-s.facebook.com:443/rtmp/', 'rtmp://live.twitch.tv/app', '', ''],
    );
  });

  test('the stock servers have the published schemes, ports and paths, and each help page is https', () => {
    const parts = (address) => {
      const url = new URL(address);
      return [url.protocol, url.port, url.pathname, url.search];
    };
    assert.deepEqual(parts(findDestination('youtube').server), ['rtmp:', '', '/live2', '']);
    assert.deepEqual(parts(findDestination('youtube').backupServer), ['rtmp:', '', '/live2', '?backup=1']);
    // 443 is not rtmps's default port in the URL parser's eyes, so it stays visible.
    assert.deepEqual(parts(findDestination('facebook').server), ['rtmps:', '443', '/rtmp/', '']);
    assert.deepEqual(parts(findDestination('twitch').server), ['rtmp:', '', '/app', '']);
    assert.deepEqual(
      DESTINATIONS.map((d) => d.keyHelpUrl && new URL(d.keyHelpUrl).pathname),
      ['/', '/live/producer', '/settings/stream', '/video/golive/now', undefined],
    );
    for (const d of DESTINATIONS) {
      if (d.keyHelpUrl) assert.equal(new URL(d.keyHelpUrl).protocol, 'https:', d.id);
      assert.match(d.keyHelp, /\.$/, d.id);
    }
  });

  test('every preset server, and the backup, is detected as its own preset and passes the check', () => {
    for (const d of DESTINATIONS) {
      for (const address of [d.server, d.backupServer].filter(Boolean)) {
        assert.equal(detectDestination(address), d.id, address);
        assert.equal(validateServer(address), '', address);
      }
    }
  });

  test('the catalogue cannot be changed by a caller', () => {
    assert.throws(() => {
      findDestination('youtube').server = 'rtmp://elsewhere/live';
    }, TypeError);
    assert.throws(() => DESTINATIONS.push({}), TypeError);
  });

  test('findDestination', () => {
    assert.equal(findDestination('custom').name, 'Other (RTMP)');
    assert.equal(findDestination('myspace'), null);
    assert.equal(findDestination(undefined), null);
  });

  test('detectDestination', () => {
    const cases = [
      ['', 'custom'],
      [undefined, 'custom'],
      ['RTMP://A.RTMP.YOUTUBE.COM/LIVE2', 'youtube'],
      ['rtmps://a.rtmps.youtube.com:443/live2', 'youtube'],
      ['rtmps://live-api-s.facebook.com:443/rtmp/', 'facebook'],
      ['rtmp://fra05.contribute.live-video.net/app', 'custom'],
      ['rtmp://live-ams.twitch.tv/app', 'twitch'],
      ['rtmps://1a2b3c.channel.media.azure.net:2935/live/0123/ForLinkedIn', 'linkedin'],
      ['rtmp://stream.example.org/live', 'custom'],
      // Substring tests, in order: a YouTube address that names Twitch is still YouTube.
      ['rtmp://a.rtmp.youtube.com/live2?from=twitch.tv', 'youtube'],
    ];
    for (const [server, id] of cases) assert.equal(detectDestination(server), id, String(server));
  });

  test('validateServer', () => {
    const scheme = 'The address should start with rtmp://, rtmps:// or srt://';
    const cases = [
      [undefined, 'Please enter the server address.'],
      [null, 'Please enter the server address.'],
      ['', 'Please enter the server address.'],
      ['   ', 'Please enter the server address.'],
      ['\t\n', 'Please enter the server address.'],
      ['a.rtmp.youtube.com/live2', 'That does not look like a web address.'],
      ['rtmp://exa mple.com/live', 'That does not look like a web address.'],
      ['https://studio.youtube.com/', scheme],
      ['ftp://example.com/live', scheme],
      ['rtmp:', 'The address is missing the server name.'],
      ['rtmp://', 'The address is missing the server name.'],
      ['rtmps:///live2', 'The address is missing the server name.'],
      ['srt://ingest.example.com:9000?streamid=abc', ''],
      ['  rtmp://live.example.com/app  ', ''],
      ['RTMP://LIVE.EXAMPLE.COM/APP', ''],
      ['rtmp://192.168.1.20:1935/live', ''],
    ];
    for (const [server, message] of cases) assert.equal(validateServer(server), message, JSON.stringify(server));
  });

  test('maskKey shows at most twelve bullets and the last four characters of a longer key', () => {
    const cases = [
      [undefined, ''],
      ['', ''],
      ['a', '•'],
      ['abcd', '••••'],
      ['abcde', '•bcde'],
      ['0123456789', '••••••6789'],
      ['0123456789abcdef', '••••••••••••cdef'],
      ['x'.repeat(16) + 'WXYZ', '••••••••••••WXYZ'],
      ['k'.repeat(36) + 'tail', '••••••••••••tail'],
    ];
    for (const [key, shown] of cases) assert.equal(maskKey(key), shown, String(key));
  });

  test('the entry module re-exports the catalogue', () => {
    assert.equal(integrations.DESTINATIONS, DESTINATIONS);
    for (const name of ['findDestination', 'detectDestination', 'validateServer', 'maskKey']) {
      assert.equal(typeof integrations[name], 'function', name);
    }
  });
});

describe('checkStreamKey', () => {
  const ADDRESS = /^That is an address, not a stream key\./;
  const TWITCH_SHAPE = /^A Twitch stream key starts with live_/;
  const YOUTUBE_SHAPE = /^A YouTube stream key is five groups of four letters or digits/;
  // [why, service, pasted, key sent, problem, spaces removed]
  const CASES = [
    ['a Twitch key as Twitch gives it', 'twitch', 'live_123456789_AbCdEf0123', 'live_123456789_AbCdEf0123', null, false],
    ['a Twitch key without its live_ start', 'twitch', '123456789_AbCdEf0123', '123456789_AbCdEf0123', TWITCH_SHAPE, false],
    ['a Twitch key with a character no key holds', 'twitch', 'live_1234-abcd', 'live_1234-abcd', TWITCH_SHAPE, false],
    ['a YouTube key in five groups of four', 'youtube', 'abcd-1234-EFGH-5678-ijkl', 'abcd-1234-EFGH-5678-ijkl', null, false],
    ['a YouTube key with a group short', 'youtube', 'abcd-1234-efgh-5678-ijk', 'abcd-1234-efgh-5678-ijk', YOUTUBE_SHAPE, false],
    ['a YouTube key with a line break copied along', 'youtube', 'abcd-1234-efgh-5678-ijkl\n', 'abcd-1234-efgh-5678-ijkl', null, true],
    ['a YouTube key with spaces inside', 'youtube', 'abcd -1234- efgh-5678-ijkl', 'abcd-1234-efgh-5678-ijkl', null, true],
    ['the ingest address pasted into the key field', 'youtube', 'rtmp://a.rtmp.youtube.com/live2', 'rtmp://a.rtmp.youtube.com/live2', ADDRESS, false],
    ['a web page address, on a service with no key shape', 'facebook', ' https://www.facebook.com/live/producer', 'https://www.facebook.com/live/producer', ADDRESS, true],
    ['an address without a scheme', 'custom', 'www.example.com/live', 'www.example.com/live', ADDRESS, false],
    ['any key on a service with no key shape', 'facebook', 'FB-123-abc', 'FB-123-abc', null, false],
    ['an empty key is left to the caller', 'twitch', '  ', '', null, true],
  ];
  for (const [why, service, pasted, key, problem, spacesRemoved] of CASES) {
    test(why, () => {
      const checked = checkStreamKey(service, pasted);
      assert.equal(checked.key, key);
      assert.equal(checked.spacesRemoved, spacesRemoved);
      if (problem) assert.match(checked.problem, problem);
      else assert.equal(checked.problem, '');
    });
  }
});
