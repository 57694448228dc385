import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  SOURCE_CANDIDATES,
  defaultSettings,
  pickInputKind,
  roleOfKind,
  unversioned,
} from '../../web/packages/obs-control/src/platform.js';

describe('unversioned', () => {
  for (const [kind, expected] of [
    ['color_source_v3', 'color_source'],
    ['text_gdiplus', 'text_gdiplus'],
    ['text_ft2_source_v2', 'text_ft2_source'],
    ['ffmpeg_source_v', 'ffmpeg_source_v'],
    ['some_v2_kind', 'some_v2_kind'],
  ]) {
    test(`${kind} → ${expected}`, () => assert.equal(unversioned(kind), expected));
  }
});

describe('pickInputKind', () => {
  const cases = [
    ['highest version, offered last', 'color', ['color_source', 'color_source_v3'], 'color_source_v3'],
    ['highest version, offered first', 'color', ['color_source_v3', 'color_source'], 'color_source_v3'],
    ['version above 9 compares as a number', 'color', ['color_source_v9', 'color_source_v10'], 'color_source_v10'],
    ['first of equal versions', 'color', ['color_source_v2', 'color_source_v1', 'color_source'], 'color_source_v2'],
    ['suffixed text kind', 'text', ['text_gdiplus_v3'], 'text_gdiplus_v3'],
    ['later candidate when the first is missing', 'text', ['text_ft2_source'], 'text_ft2_source'],
    ['table order beats offered order', 'camera', ['v4l2_input', 'dshow_input'], 'dshow_input'],
    ['window falls back to screen_capture', 'window', ['monitor_capture', 'screen_capture'], 'screen_capture'],
    ['nothing offered', 'camera', [], null],
    ['none of the candidates offered', 'browser', ['image_source', 'color_source_v3'], null],
    // Debian's OBS 29 list, as this machine's OBS reports it
    [
      'Linux OBS microphone',
      'microphone',
      ['alsa_input_capture', 'pulse_input_capture', 'jack_output_capture'],
      'pulse_input_capture',
    ],
  ];
  for (const [name, role, offered, expected] of cases) {
    test(name, () => assert.equal(pickInputKind(role, offered), expected));
  }

  test('a role outside the table fails whatever the list', () => {
    for (const role of ['hologram', 'toString', '']) {
      assert.throws(() => pickInputKind(role, ['dshow_input']), { message: `Unknown source role: ${role}` });
    }
  });

  test('every candidate is listed without a version suffix', () => {
    for (const kinds of Object.values(SOURCE_CANDIDATES)) {
      for (const kind of kinds) assert.equal(unversioned(kind), kind);
    }
  });

  test('the candidate table cannot be changed', () => {
    assert.throws(() => {
      SOURCE_CANDIDATES.camera.push('x');
    }, TypeError);
    assert.throws(() => {
      SOURCE_CANDIDATES.extra = [];
    }, TypeError);
  });
});

describe('defaultSettings', () => {
  test('the caller’s keys win, even when empty, zero or false', () => {
    assert.deepEqual(defaultSettings('browser', { url: 'http://x/overlay.html' }), {
      url: 'http://x/overlay.html',
      width: 1920,
      height: 1080,
      reroute_audio: false,
    });
    assert.equal(defaultSettings('browser', { width: 0 }).width, 0);
    assert.equal(defaultSettings('text', { text: '' }).text, '');
    assert.equal(defaultSettings('media', { restart_on_activate: false }).restart_on_activate, false);
  });

  test('starting records per role', () => {
    assert.deepEqual(defaultSettings('camera'), {});
    assert.deepEqual(defaultSettings('text'), { text: 'Nuvra Live' });
    assert.deepEqual(defaultSettings('color'), { color: 4280163886, width: 1920, height: 1080 });
    assert.deepEqual(defaultSettings('media'), { local_file: '', looping: false, restart_on_activate: true });
    assert.deepEqual(defaultSettings('screen', { monitor: 1 }), { capture_cursor: true, show_cursor: true, monitor: 1 });
  });

  test('an unknown role gets a copy of the caller’s record', () => {
    const mine = { a: 1 };
    const result = defaultSettings('hologram', mine);
    assert.deepEqual(result, { a: 1 });
    assert.notEqual(result, mine);
  });

  test('results are fresh records', () => {
    defaultSettings('browser').url = 'changed';
    assert.equal(defaultSettings('browser').url, 'about:blank');
  });
});

describe('roleOfKind', () => {
  const cases = [
    ['a Windows microphone', 'wasapi_input_capture', 'microphone'],
    ['a Linux text source, version suffix dropped', 'text_ft2_source_v2', 'text'],
    ['a Windows text source at version 3', 'text_gdiplus_v3', 'text'],
    ['a colour source at version 3', 'color_source_v3', 'color'],
    ['a Linux camera', 'v4l2_input', 'camera'],
    ['computer sound on Linux', 'pulse_output_capture', 'desktopAudio'],
    ['a kind two roles list goes to the first of them', 'screen_capture', 'screen'],
    ['a window capture on Linux', 'xcomposite_input', 'window'],
    ['the second media kind', 'vlc_source', 'media'],
    // Kinds OBS 29 offers that no role lists
    ['a slideshow', 'slideshow', null],
    ['JACK sound', 'jack_output_capture', null],
    ['a nested scene has no kind', null, null],
    ['an empty kind', '', null],
  ];
  for (const [name, kind, expected] of cases) {
    test(name, () => assert.equal(roleOfKind(kind), expected));
  }
});
