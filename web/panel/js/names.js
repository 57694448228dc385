// @ts-check
/**
 * Asking for a name and plain words for OBS's refusal of one, shared by the
 * views that create and rename scenes and sources.
 *
 *   const next = askNewName('New name for “Intro”', 'Intro', { taken: state.scenes });
 *   try { await studio.renameScene('Intro', next); }
 *   catch (error) { throw plainRenameError(error, next); }
 */

import { toast } from './dom.js';

// OBS's code for a name that a scene or source already has: the two share one set of names.
const NAME_TAKEN = 601;

/**
 * What the user is told when OBS refuses a new name; OBS's own words name
 * its request and call a scene a source.
 * @param {unknown} error
 * @param {string} name the name asked for
 * @returns {unknown} an error with a plain message, or the one given
 */
export function plainRenameError(error, name) {
  if (/** @type {{code?: number}} */ (error)?.code === NAME_TAKEN) {
    return new Error(`A scene or source is already called “${name}”. Choose another name.`);
  }
  return error;
}

/**
 * Asks for a new name with the browser's prompt. A blank answer is said as
 * refused (a toast), and one differing from a name in `taken` only in
 * letter case is asked about.
 * @param {string} question
 * @param {string} current
 * @param {{taken?: Iterable<string>, refuse?: (message: string) => void}} [options]
 * @returns {string | null} the trimmed answer, or null when it is cancelled, blank or unchanged
 */
export function askNewName(question, current, { taken = [], refuse = (message) => toast(message, 'error') } = {}) {
  const answer = prompt(question, current);
  if (answer === null) return null;
  const name = answer.trim();
  if (name === '') {
    refuse(BLANK_NAME);
    return null;
  }
  if (name === current || !confirmCaseTwin(name, taken)) return null;
  return name;
}

/**
 * The name already in `taken` that differs from `name` only in letter case,
 * or undefined. OBS keeps "Camera" and "camera" apart, but an operator
 * picking one in a hurry does not.
 * @param {string} name
 * @param {Iterable<string>} taken
 * @returns {string | undefined}
 */
export function caseTwin(name, taken) {
  const folded = name.toLocaleLowerCase();
  for (const other of taken) if (other !== name && other.toLocaleLowerCase() === folded) return other;
  return undefined;
}

/**
 * Whether a new name may go ahead: asks first when it differs from one in
 * `taken` only in letter case.
 * @param {string} name
 * @param {Iterable<string>} taken
 * @returns {boolean}
 */
export function confirmCaseTwin(name, taken) {
  const twin = caseTwin(name, taken);
  return twin === undefined || confirm(`“${name}” differs from “${twin}” only in letter case, so the two are easy to mix up. Use it anyway?`);
}

/** Said when a name is left blank. */
export const BLANK_NAME = 'A name cannot be empty. Type a name, or press Cancel.';
