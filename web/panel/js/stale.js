// @ts-check
/**
 * The look of a page whose link to OBS is down. Pictures, figures and
 * buttons that stayed as they were would pass for a live studio, so while
 * the link is down the page says so everywhere: the pictures are dimmed
 * with how long ago they were last seen, the figures are cleared, and every
 * control that needs OBS is disabled. All of it comes back with the link.
 *
 *   const stale = staleLook({ regions: [$('.outputs')], notes: [$('.screen')] });
 *   stale.set(true);    // the link dropped
 *   stale.set(false);   // back
 */

const TICK_MS = 1000;
const CONTROLS = 'button, input, select, textarea';

/**
 * "Last seen 12 s ago", in minutes past the first minute.
 * @param {number} ms
 * @returns {string}
 */
export function lastSeenText(ms) {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  if (seconds < 60) return `Last seen ${seconds} s ago`;
  return `Last seen ${Math.floor(seconds / 60)} min ago`;
}

/**
 * @param {{regions: Element[], notes: Element[], cleared?: Element[], now?: () => number}} parts
 *   `regions`: their controls need OBS (one marked `data-offline` does not);
 *   `notes`: each gets a counting "Last seen" line while stale; `cleared`:
 *   emptied when the link drops
 * @returns {{set: (stale: boolean) => void, readonly stale: boolean}}
 */
export function staleLook({ regions, notes, cleared = [], now = () => Date.now() }) {
  let stale = false;
  let since = 0;
  /** @type {any} */
  let timer = null;
  /** @type {HTMLElement[]} */
  let noteLines = [];
  /** @type {Set<HTMLButtonElement | HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement>} */
  const disabledHere = new Set();

  function tick() {
    const text = lastSeenText(now() - since);
    for (const line of noteLines) line.textContent = text;
  }

  function begin() {
    since = now();
    document.body.classList.add('is-stale');
    for (const element of cleared) element.replaceChildren();
    for (const region of regions) {
      for (const control of /** @type {NodeListOf<HTMLButtonElement>} */ (region.querySelectorAll(CONTROLS))) {
        if (control.disabled || control.closest('[data-offline]')) continue;
        control.disabled = true;
        disabledHere.add(control);
      }
    }
    noteLines = notes.map((note) => {
      const line = document.createElement('p');
      line.className = 'stale-note';
      note.append(line);
      return line;
    });
    tick();
    timer = setInterval(tick, TICK_MS);
  }

  function end() {
    document.body.classList.remove('is-stale');
    clearInterval(timer);
    timer = null;
    for (const line of noteLines) line.remove();
    noteLines = [];
    for (const control of disabledHere) control.disabled = false;
    disabledHere.clear();
  }

  return {
    set(next) {
      if (next === stale) return;
      stale = next;
      if (stale) begin();
      else end();
    },
    get stale() {
      return stale;
    },
  };
}
