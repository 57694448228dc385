// @ts-check
/**
 * Whether the focus is on the page itself because the user put it there.
 * A take by key (Space) needs that: a focus that fell to the page because
 * its control went away (removed, or disabled by OBS's state) is still
 * the user's work on that control, and a Space then must not go on air.
 *
 *   watchPageFocus();                  // at mount; once per page however often it is called
 *   if (focusPutOnPage()) transition();
 *
 * The user puts the focus on the page by pressing on something that takes
 * no focus (the page background, a heading), or by Escape on a control,
 * which lets go of it. A page just opened has its focus there too. The
 * watch lasts as long as the page, so a view mounted anew knows what the
 * user did before it.
 */

/** What a press lands on when it gives the focus to a control instead of the page. */
const TAKES_FOCUS = 'button, input, select, textarea, a[href], summary, label, [tabindex], [contenteditable="true"]';

let putThere = true;
let watching = false;

/** Starts watching where the focus goes, unless that is already done. */
export function watchPageFocus() {
  if (watching) return;
  watching = true;
  document.addEventListener(
    'focusin',
    (event) => {
      if (event.target !== document.body) putThere = false;
    },
    true,
  );
  document.addEventListener(
    'pointerdown',
    (event) => {
      const target = /** @type {Element | null} */ (event.target);
      if (!target?.closest?.(TAKES_FOCUS)) putThere = true;
    },
    true,
  );
  // Escape in a dialog is the dialog's, and so is one that a control has
  // acted on (a box that closed and gave the focus back to its opener).
  // On any other control it lets go of the control.
  /** @type {Element | null} */
  let focusedAtEscape = null;
  document.addEventListener(
    'keydown',
    (event) => {
      if (event.key === 'Escape') focusedAtEscape = document.activeElement;
    },
    true,
  );
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || event.defaultPrevented || document.querySelector('dialog[open]')) return;
    const focused = /** @type {HTMLElement | null} */ (document.activeElement);
    if (!focused || focused === document.body || focused !== focusedAtEscape) return;
    focused.blur();
    putThere = true;
  });
}

/**
 * Whether the focus is on the page itself, put there by the user.
 * @returns {boolean}
 */
export function focusPutOnPage() {
  const focused = document.activeElement;
  return putThere && (!focused || focused === document.body || focused === document.documentElement);
}
