// @ts-check
// OBS's refusals in words a user knows. obs-websocket answers a failed
// request with a status code and a comment written for developers
// ("CreateInput failed (601): A source with that name already exists"); a
// person at a live show needs to know what went wrong and what to do. The
// code and the comment stay on the error for the console.
//
//   plainRequestFailure('StartStream', 500)   // → "The stream is already running."
//   plainRequestFailure('CreateScene', 601)   // → "That name is already taken in OBS. Choose another name."
//   plainRequestFailure('Anything', 999)      // → null: no plain sentence known

/**
 * What an output request is about, by the words in its request type.
 * @type {ReadonlyArray<[RegExp, string]>}
 */
const OUTPUT_NAMES = [
  [/ReplayBuffer|Replay/, 'The replay buffer'],
  [/VirtualCam/, 'The virtual camera'],
  [/Record/, 'The recording'],
  [/Stream/, 'The stream'],
];

/** @param {string} requestType */
function outputName(requestType) {
  return OUTPUT_NAMES.find(([pattern]) => pattern.test(requestType))?.[1] ?? 'That output';
}

/**
 * obs-websocket 5's request status codes with a sentence each. A function
 * gets the request type, for the codes whose sentence names an output.
 * @type {Readonly<Record<number, string | ((requestType: string) => string)>>}
 */
const SENTENCES = Object.freeze({
  204: 'This OBS does not know that request. It may be too old for this part of Nuvra Live.',
  205: 'OBS could not do that.',
  207: 'OBS is still starting up. Try again in a moment.',
  300: 'OBS was not told everything it needs for that.',
  301: 'OBS was not told everything it needs for that.',
  400: 'OBS would not take that value.',
  401: 'OBS would not take that value.',
  402: 'That value is outside what OBS accepts.',
  403: 'OBS needs a value there, and it was empty.',
  500: (type) => `${outputName(type)} is already running.`,
  501: (type) => `${outputName(type)} is not running.`,
  502: (type) => `${outputName(type)} is already paused.`,
  503: (type) => `${outputName(type)} is not paused.`,
  504: (type) => `${outputName(type)} is switched off in OBS's settings.`,
  505: 'That cannot be done while studio mode is on.',
  506: 'Studio mode is off. Turn it on first.',
  600: 'OBS has nothing by that name. It may have been renamed or removed in OBS.',
  601: 'That name is already taken in OBS. Choose another name.',
  602: 'OBS cannot do that with this kind of source.',
  603: 'OBS has not got enough of those for that.',
  604: 'OBS cannot do that right now.',
  605: 'This OBS has no source of that kind.',
  606: 'That source has no settings to change.',
  607: 'This OBS has no filter of that kind.',
  700: 'OBS could not make it.',
  701: 'OBS tried, but could not do that.',
  702: 'OBS tried, but could not do that.',
  703: 'OBS cannot do that.',
});

/**
 * A plain sentence for OBS's refusal of a request, or null when the code has none.
 * @param {string} requestType the request OBS refused
 * @param {number} code the status code OBS answered with
 * @returns {string | null}
 */
export function plainRequestFailure(requestType, code) {
  const sentence = Object.hasOwn(SENTENCES, code) ? SENTENCES[code] : null;
  return typeof sentence === 'function' ? sentence(requestType) : sentence;
}
