// OBS's refusals as the user reads them: a sentence per common status code,
// while the error keeps OBS's own message with the code for the console.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { ObsRequestError } from '../../web/packages/obs-control/src/index.js';

describe('a refusal in plain words', () => {
  const cases = [
    // A new source under a name already in use.
    ['CreateInput', 601, 'A source with that name already exists', 'That name is already taken in OBS. Choose another name.'],
    // Output codes name the output the request was about.
    ['StartStream', 500, '', 'The stream is already running.'],
    ['StopRecord', 501, '', 'The recording is not running.'],
    ['PauseRecord', 502, '', 'The recording is already paused.'],
    ['ResumeRecord', 503, '', 'The recording is not paused.'],
    ['SaveReplayBuffer', 501, '', 'The replay buffer is not running.'],
    ['StartVirtualCam', 504, '', 'The virtual camera is switched off in OBS\'s settings.'],
    ['ToggleOutput', 500, '', 'That output is already running.'],
    // A duration under 50 ms, as OBS 29 refuses it.
    ['SetCurrentSceneTransitionDuration', 402, 'The field value of `transitionDuration` is below the minimum of `50`', 'That value is outside what OBS accepts.'],
    ['TriggerStudioModeTransition', 506, 'Studio mode is not active.', 'Studio mode is off. Turn it on first.'],
    ['SetCurrentProgramScene', 600, 'No source was found by the name of `Gone`.', 'OBS has nothing by that name. It may have been renamed or removed in OBS.'],
    ['GetVersion', 207, 'OBS is not ready to perform the request.', 'OBS is still starting up. Try again in a moment.'],
  ];
  for (const [requestType, code, comment, plain] of cases) {
    test(`${requestType} ${code}`, () => {
      const error = new ObsRequestError(requestType, code, comment);
      assert.equal(error.plainMessage, plain);
      // The console still gets what OBS said.
      assert.equal(error.message, `${requestType} failed (${code}): ${comment || 'no details'}`);
      assert.equal(error.code, code);
    });
  }

  test('a code without a sentence keeps OBS\'s own message', () => {
    const error = new ObsRequestError('CallVendorRequest', 999, 'vendor said no');
    assert.equal(error.plainMessage, 'CallVendorRequest failed (999): vendor said no');
  });
});
