// The Audio Mixer's pure rules: the name of a new microphone and the peak of
// one level-meter entry.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { microphoneName } from '../../web/panel/js/views/audio.js';
import { peakLevel } from '../../web/panel/js/formats.js';

test('a new microphone is Microphone, then Microphone n + 1, never a name an input or scene has', () => {
  const cases = [
    { inputs: [], scenes: ['Scene'], name: 'Microphone' },
    { inputs: ['Camera', 'Desktop Audio'], scenes: [], name: 'Microphone' },
    { inputs: ['Microphone'], scenes: [], name: 'Microphone 2' },
    { inputs: ['Microphone', 'Microphone 2'], scenes: [], name: 'Microphone 3' },
    // The count alone would pick a name already taken after a removal.
    { inputs: ['Microphone', 'Microphone 3'], scenes: [], name: 'Microphone 4' },
    { inputs: ['Microphone 2'], scenes: [], name: 'Microphone 3' },
    // Scenes and inputs share one name space in OBS.
    { inputs: [], scenes: ['Microphone'], name: 'Microphone 2' },
    { inputs: ['Microphone', 'Microphone 2'], scenes: ['Microphone 3', 'Microphone 4'], name: 'Microphone 5' },
    // Case counts, so "microphone" is not one of them.
    { inputs: ['microphone'], scenes: [], name: 'Microphone' },
    { inputs: ['Microphones'], scenes: [], name: 'Microphone 2' },
  ];
  for (const { inputs, scenes, name } of cases) {
    assert.equal(microphoneName(inputs, scenes), name, JSON.stringify({ inputs, scenes }));
  }
});

test('the peak of a meter entry is the loudest channel\'s second number, or its first, at least 0', () => {
  const cases = [
    { channels: [[0.1, 0.5, 0.1], [0.2, 0.3, 0.2]], peak: 0.5 },
    { channels: [[0.1, 0.2, 0.1], [0.2, 0.7, 0.2]], peak: 0.7 },
    { channels: [[0.4]], peak: 0.4 },
    { channels: [[], [0.3, 0.1]], peak: 0.1 },
    { channels: [], peak: 0 },
    { channels: undefined, peak: 0 },
    { channels: [[-1, -2]], peak: 0 },
  ];
  for (const { channels, peak } of cases) assert.equal(peakLevel(channels), peak, JSON.stringify(channels));
});
