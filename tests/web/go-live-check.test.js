// The check before going live as a table: one small studio, changed by each
// case in the one way that decides its row.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { goLiveChecks } from '../../web/panel/js/go-live-check.js';

const NOW = 1_000_000;
const OVERLAY = 'http://127.0.0.1:8088/packages/overlays/index.html?port=8088&theme=standard';

/** A studio on air with one microphone heard a moment ago, a titles source showing the overlay, and a set destination. */
function studio(change = () => {}) {
  const s = {
    destination: { type: 'rtmp_custom', server: 'rtmp://live.example/app', key: 'k', service: '' },
    titlesUrl: OVERLAY,
    items: [
      { id: 1, source: 'Mic', visible: true, kind: 'pulse_input_capture', isGroup: false },
      { id: 2, source: 'Desktop', visible: true, kind: 'pulse_output_capture', isGroup: false },
      { id: 3, source: 'Nuvra Titles', visible: true, kind: 'browser_source', isGroup: false },
    ],
    inputs: new Map([
      ['Mic', { name: 'Mic', kind: 'pulse_input_capture', audio: true, muted: false }],
      ['Desktop', { name: 'Desktop', kind: 'pulse_output_capture', audio: true, muted: true }],
      ['Nuvra Titles', { name: 'Nuvra Titles', kind: 'browser_source', audio: false, muted: false }],
    ]),
    // Other scenes and groups, by name, and OBS's global Mic/Aux devices.
    scenes: {},
    groups: {},
    globalMics: [],
    recording: false,
    stats: { availableDiskSpace: 120_000 },
    heard: NOW - 2_000,
    samples: 10,
    active: [],
    lastAlertAt: -Infinity,
  };
  change(s);
  return {
    studio: {
      streamDestination: async () => (s.destination === null ? Promise.reject(new Error('no')) : s.destination),
      inputSettings: async () => ({ inputSettings: { url: s.titlesUrl } }),
      specialInputs: async () => ({ desktop: [], microphones: s.globalMics }),
      groupItems: async (name) => s.groups[name] ?? Promise.reject(new Error('no such group')),
    },
    state: {
      program: 'Live',
      items: (scene) => (scene === 'Live' ? s.items : s.scenes[scene]),
      inputs: s.inputs,
      outputs: { record: { active: s.recording } },
      stats: s.stats,
    },
    health: {
      history: { length: s.samples },
      episodes: { active: s.active, lastAlertAt: s.lastAlertAt },
      lastSignalAt: (name) => (name === 'Mic' ? s.heard : -Infinity),
    },
  };
}

const CASES = [
  // why, change, the rows expected ("check status text"; rows not named stay as in the ready studio)
  ['a ready studio passes every check that applies', () => {}, {
    destination: 'pass Streaming to rtmp://live.example/app.',
    microphone: 'pass Mic is on and picks up sound.',
    titles: 'pass Nuvra Titles is loaded.',
    alerts: 'pass No alerts in the last 30 s.',
  }],
  ['OBS would not say where it streams', (s) => (s.destination = null), { destination: "fail OBS did not say where it streams to." }],
  ['a custom destination without a server', (s) => (s.destination.server = ''), { destination: 'fail No stream server is set (Destinations tab).' }],
  ['no stream key', (s) => (s.destination.key = ''), { destination: 'fail The stream key is missing (Destinations tab).' }],
  ["a service of OBS's own needs only the key", (s) => (s.destination = { type: 'rtmp_common', server: '', key: 'k', service: 'Twitch' }), { destination: 'pass Streaming to Twitch.' }],
  ['a muted microphone', (s) => (s.inputs.get('Mic').muted = true), { microphone: 'fail Mic is muted.' }],
  ['a microphone silent for more than 10 s', (s) => (s.heard = NOW - 11_000), { microphone: 'warn Mic made no sound in the last 10 s.' }],
  ['a microphone hidden in the scene is not on air', (s) => (s.items[0].visible = false), { microphone: 'pass No microphone in this scene.' }],
  ['the titles source hidden', (s) => (s.items[2].visible = false), { titles: 'warn Nuvra Titles is hidden in this scene.' }],
  ['the titles source on a blank page', (s) => (s.titlesUrl = 'about:blank'), { titles: 'warn Nuvra Titles shows no title page.' }],
  ['no titles source in the scene: no row', (s) => s.items.splice(2, 1), { titles: undefined }],
  ['recording with plenty of room', (s) => (s.recording = true), { disk: 'pass 120.0 GB free for the recording.' }],
  ['recording with under 5 GB free', (s) => ((s.recording = true), (s.stats.availableDiskSpace = 4_200)), { disk: 'fail 4.2 GB free for the recording.' }],
  ['an alert running now', (s) => (s.active = [{ id: 'network', text: 'The network is slow.' }]), { alerts: 'warn The network is slow.' }],
  ['an alert that ended 20 s ago', (s) => (s.lastAlertAt = NOW - 20_000), { alerts: 'warn There was an alert in the last 30 s.' }],
  ['an alert that ended 40 s ago', (s) => (s.lastAlertAt = NOW - 40_000), { alerts: 'pass No alerts in the last 30 s.' }],
  ['no figures yet', (s) => (s.samples = 0), { alerts: 'warn No figures from OBS yet.' }],
];

const rows = (checks) => Object.fromEntries(checks.map((check) => [check.id, `${check.status} ${check.text}`]));
const micRows = (checks) => checks.filter((check) => check.id === 'microphone').map((check) => `${check.name ?? '-'}: ${check.status} ${check.text}`);

const input = (name, muted = false, kind = 'pulse_input_capture') => ({ name, kind, audio: true, muted });
const item = (source, { kind = 'pulse_input_capture', visible = true, isGroup = false } = {}) => ({ id: source.length, source, visible, kind, isGroup });
const nested = (source, visible = true) => item(source, { kind: null, visible });
const group = (source) => ({ ...item(source, { kind: null }), isGroup: true });

const MIC_CASES = [
  // why, change, the microphone rows expected
  ['a muted global Mic/Aux is a microphone on air, and not "no microphone"', (s) => {
    s.items.splice(0, 1);
    s.inputs.set('Mic/Aux', input('Mic/Aux', true));
    s.globalMics = ['Mic/Aux'];
  }, ['Mic/Aux: fail Mic/Aux is muted.']],
  ['a muted microphone in a nested scene, and one in a group inside it', (s) => {
    s.items.push(nested('Desk'));
    s.scenes.Desk = [item('Desk Mic'), group('Guests')];
    s.groups.Guests = [item('Guest Mic')];
    for (const name of ['Desk Mic', 'Guest Mic']) s.inputs.set(name, input(name, name === 'Desk Mic'));
  }, ['Mic: pass Mic is on and picks up sound.', 'Desk Mic: fail Desk Mic is muted.', 'Guest Mic: warn Guest Mic made no sound in the last 10 s.']],
  ['a microphone reached twice, and a global one also in the scene, is one row each', (s) => {
    s.items.push(nested('Desk'), nested('Desk Again'));
    s.scenes.Desk = [item('Mic')];
    s.scenes['Desk Again'] = [nested('Desk')];
    s.globalMics = ['Mic'];
  }, ['Mic: pass Mic is on and picks up sound.']],
  ['scenes that show each other are walked once each', (s) => {
    s.items.push(nested('Loop A'));
    s.scenes['Loop A'] = [nested('Loop B'), item('Mic')];
    s.scenes['Loop B'] = [nested('Loop A'), nested('Live')];
  }, ['Mic: pass Mic is on and picks up sound.']],
  ['a hidden nested scene is not heard, nor a group OBS will not list', (s) => {
    s.items.splice(0, 1);
    s.items.push(nested('Desk', false), group('Gone'));
    s.scenes.Desk = [item('Mic')];
  }, ['-: pass No microphone in this scene.']],
  ['a global device OBS has no sound for is left out', (s) => {
    s.items.splice(0, 1);
    s.globalMics = ['Unknown'];
  }, ['-: pass No microphone in this scene.']],
];

test('the microphones on air', async (t) => {
  for (const [why, change, expected] of MIC_CASES) {
    await t.test(why, async () => assert.deepEqual(micRows(await goLiveChecks(studio(change), { now: NOW })), expected));
  }
});

test('the check before going live', async (t) => {
  const ready = rows(await goLiveChecks(studio(), { now: NOW }));
  for (const [why, change, expected] of CASES) {
    await t.test(why, async () => {
      const found = rows(await goLiveChecks(studio(change), { now: NOW }));
      const want = { ...ready, ...expected };
      for (const key of Object.keys(want)) if (want[key] === undefined) delete want[key];
      assert.deepEqual(found, want);
    });
  }
});

test('the checks keep their order: destination, microphones, titles, disk, alerts', async () => {
  const checks = await goLiveChecks(studio((s) => (s.recording = true)), { now: NOW });
  assert.deepEqual(checks.map((check) => check.id), ['destination', 'microphone', 'titles', 'disk', 'alerts']);
});
