// @ts-check
/**
 * The look of a page whose link to OBS is down. Pictures, figures and
 * buttons that stayed as they were would pass for a live studio, so while
 * the link is down the page says so everywhere: the pictures are dimmed
 * with how long ago OBS was last heard, the figures of now are cleared, and
 * every control that needs OBS is inert. All of it comes back with the link.
 *
 *   const stale = staleLook({ regions: [$('.outputs')], notes: [$('.screen')], lastSeenAt: () => client.lastHeardAt });
 *   stale.set(true);    // the link dropped
 *   stale.set(false);   // back
 *
 * The state is the regions' own (`data-stale`), not their controls': a
 * control drawn during the spell is as inert as one drawn before it, and
 * none is left behind when it ends. Controls keep their focus and their own
 * `disabled` and `aria-disabled`: their activations are stopped at the
 * region, before any of their listeners hear them. Views that show figures
 * read `isStale` again at each `stalechange` the document hears.
 */

const TICK_MS = 1000;
const STALE = 'data-stale';
/** Marks the parts needing no OBS that the stale look told assistive technology still work, so only those are untold. */
const FREED = 'data-stale-free';
/** What a user works; a control inside `[data-offline]` needs no OBS. */
const CONTROLS = 'button, input, select, textarea, [role="button"], [role="tab"], [tabindex]';
/** Keys that only move the focus or close something, and so still work. */
const FREE_KEYS = new Set(['Tab', 'Escape', 'Shift', 'Control', 'Alt', 'Meta']);
/** The events by which a control is worked; stopped on the way down to it. */
const ACTIVATIONS = ['click', 'dblclick', 'auxclick', 'mousedown', 'pointerdown', 'touchstart', 'keydown', 'beforeinput', 'submit', 'dragstart', 'drop', 'paste', 'wheel'];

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
 * Whether an element sits in a region whose link to OBS is down.
 * @param {Element | null | undefined} element
 */
export function isStale(element) {
  return Boolean(element?.closest(`[${STALE}]`));
}

/**
 * Stops an activation of a control inside a stale region. Runs in the
 * capture phase on the region, so the control's own listeners never run and
 * its default action (a click, a keystroke into a field) does not happen.
 * @param {Event} event
 */
function stopInStale(event) {
  const region = /** @type {Element} */ (event.currentTarget);
  const target = event.target instanceof Element ? event.target : null;
  const control = target?.closest(CONTROLS);
  if (!control || !region.contains(control) || control.closest('[data-offline]')) return;
  if (event instanceof KeyboardEvent && FREE_KEYS.has(event.key)) return;
  // The wheel only matters on a control that a turn would change.
  if (event.type === 'wheel' && !control.matches('input, select')) return;
  event.preventDefault();
  event.stopPropagation();
}

/**
 * @param {{regions: Element[], notes: Element[], cleared?: Element[], lastSeenAt?: () => number, now?: () => number}} parts
 *   `regions`: their controls need OBS (one inside `data-offline` does not);
 *   `notes`: each gets a counting "Last seen" line while stale; `cleared`:
 *   emptied when the link drops; `lastSeenAt`: the clock reading of the
 *   last message from OBS (0 for none), from which "Last seen" counts
 * @returns {{set: (stale: boolean) => void, readonly stale: boolean}}
 */
export function staleLook({ regions, notes, cleared = [], lastSeenAt = () => 0, now = () => Date.now() }) {
  let stale = false;
  let since = 0;
  /** @type {any} */
  let timer = null;
  /** @type {HTMLElement[]} */
  let noteLines = [];

  function tick() {
    const text = lastSeenText(now() - since);
    for (const line of noteLines) line.textContent = text;
  }

  function begin() {
    // The link is found dead some seconds after OBS fell silent.
    since = lastSeenAt() || now();
    document.body.classList.add('is-stale');
    for (const region of regions) {
      // Only while stale: a wheel or touch listener that may cancel makes the browser scroll the region the slow way.
      for (const type of ACTIVATIONS) region.addEventListener(type, stopInStale, { capture: true, passive: false });
      region.setAttribute(STALE, '');
      // Said to assistive technology for every control inside, as the look
      // says it to the eye; the parts that need no OBS say they still work.
      region.setAttribute('aria-disabled', 'true');
      for (const offline of region.querySelectorAll('[data-offline]:not([aria-disabled])')) {
        offline.setAttribute('aria-disabled', 'false');
        offline.setAttribute(FREED, '');
      }
    }
    for (const element of cleared) element.replaceChildren();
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
    for (const region of regions) {
      for (const type of ACTIVATIONS) region.removeEventListener(type, stopInStale, { capture: true });
      region.removeAttribute(STALE);
      region.removeAttribute('aria-disabled');
      for (const offline of region.querySelectorAll(`[${FREED}]`)) {
        offline.removeAttribute('aria-disabled');
        offline.removeAttribute(FREED);
      }
    }
    clearInterval(timer);
    timer = null;
    for (const line of noteLines) line.remove();
    noteLines = [];
  }

  return {
    set(next) {
      if (next === stale) return;
      stale = next;
      if (stale) begin();
      else end();
      document.dispatchEvent(new CustomEvent('stalechange', { detail: { stale } }));
    },
    get stale() {
      return stale;
    },
  };
}
