// @ts-check
/**
 * Plain words for OBS's refusal of a new name, shared by the views that
 * rename scenes and sources.
 *
 *   try { await studio.renameScene('Intro', 'Camera'); }
 *   catch (error) { throw plainRenameError(error, 'Camera'); }
 */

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
 * Asks for a new name with the browser's prompt.
 * @param {string} question
 * @param {string} current
 * @returns {string | null} the trimmed answer, or null when it is blank or unchanged
 */
export function askNewName(question, current) {
  const answer = prompt(question, current)?.trim();
  return answer && answer !== current ? answer : null;
}
