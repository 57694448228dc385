// @ts-check
/**
 * Small DOM helpers shared by the panel shell, its views and the mobile
 * remote: building elements, finding and emptying them, short notices, a
 * safe way to run user actions, busy buttons, answers that only count while
 * newest, labelled fields, and the audio scales.
 *
 *   list.append(h('button', { class: 'n-btn', dataset: { scene: name }, onclick: pick }, name));
 *   await attempt(() => studio.startStream(), 'Stream started');
 */

/**
 * Builds an element. Attribute values undefined, null or false are left out;
 * `on…` functions become listeners, `class`, `dataset` and a `style` record
 * are applied as such, non-text values for element properties (`selected`,
 * `value`, `min`) set the property, and anything else becomes an attribute
 * (true gives an empty one). Children are flattened by one level; null,
 * undefined and false are skipped and non-nodes become text.
 * @param {string} tag
 * @param {Record<string, unknown>|null} [attrs]
 * @param {...unknown} children
 * @returns {any} the element, typed loosely so callers reach its own properties
 */
export function h(tag, attrs, ...children) {
  const el = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs ?? {})) {
    if (value === undefined || value === null || value === false) continue;
    applyAttribute(el, key, value);
  }
  for (const child of children.flat(1)) {
    if (child === undefined || child === null || child === false) continue;
    el.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return el;
}

function applyAttribute(el, key, value) {
  if (key.startsWith('on') && typeof value === 'function') {
    el.addEventListener(key.slice(2), value);
  } else if (key === 'class') {
    el.className = value;
  } else if (key === 'dataset') {
    Object.assign(el.dataset, value);
  } else if (key === 'style' && typeof value === 'object') {
    for (const [name, styleValue] of Object.entries(value)) {
      // Hyphenated names (custom properties, `background-color`) only work through setProperty.
      if (name.includes('-')) el.style.setProperty(name, styleValue);
      else el.style[name] = styleValue;
    }
  } else if (key in el && typeof value !== 'string') {
    // Properties, not attributes, make `selected: true` select and `value: 5` fill a field.
    el[key] = value;
  } else {
    el.setAttribute(key, value === true ? '' : String(value));
  }
}

/**
 * The first element matching `selector`, or null. Typed as any element the
 * pages use (`value`, `disabled`, `hidden`…), since the selectors are theirs.
 * @param {string} selector
 * @param {ParentNode} [root] default: the document
 * @returns {any}
 */
export function $(selector, root = document) {
  return root.querySelector(selector);
}

/**
 * Every element matching `selector`, as an ordinary array.
 * @param {string} selector
 * @param {ParentNode} [root] default: the document
 * @returns {any[]}
 */
export function $$(selector, root = document) {
  return [...root.querySelectorAll(selector)];
}

/**
 * Removes every child of `element`.
 * @template {Element} T
 * @param {T} element
 * @returns {T} the same element
 */
export function clear(element) {
  element.replaceChildren();
  return element;
}

let toastZone = null;

// Created on first use so pages that never toast carry no empty live region.
function zone() {
  if (!toastZone) {
    toastZone = document.createElement('div');
    toastZone.className = 'toast-zone';
    toastZone.setAttribute('role', 'status');
    toastZone.setAttribute('aria-live', 'polite');
    document.body.append(toastZone);
  }
  return toastZone;
}

/** How long a notice stays: an error needs longer to read and act on. */
export const TOAST_MS = Object.freeze({ info: 3500, error: 6000 });

/**
 * Shows a short notice at the bottom of the page; newer ones stand below older ones.
 * @param {string} message
 * @param {'info' | 'error'} [kind] `info` (default) or `error`
 * @param {number} [ms] lifetime in milliseconds, `TOAST_MS` of the kind by default
 * @param {{label: string, run: () => void}} [action] a button in the notice that does the next step
 */
export function toast(message, kind = 'info', ms = TOAST_MS[kind] ?? TOAST_MS.info, action) {
  const item = document.createElement('div');
  item.className = `toast toast--${kind}`;
  item.textContent = message;
  if (action) {
    const button = h('button', { type: 'button', class: 'n-btn toast-action' }, action.label);
    button.addEventListener('click', () => {
      item.remove();
      action.run();
    });
    item.append(' ', button);
  }
  zone().append(item);
  setTimeout(() => item.remove(), ms);
}

/**
 * Runs a user action so that a failure becomes an error notice instead of an
 * exception. Callers that need to know whether it worked compare the result
 * with undefined, so such actions must yield a value on success.
 * @template T
 * @param {() => T|Promise<T>} fn
 * @param {string} [okMessage] shown as an info notice on success
 * @returns {Promise<T|undefined>} the action's result, or undefined when it failed
 */
export async function attempt(fn, okMessage) {
  try {
    const result = await fn();
    if (okMessage) toast(okMessage);
    return result;
  } catch (error) {
    toast(failureText(error), 'error');
    return undefined;
  }
}

/**
 * What to tell the user about a failure. OBS's refusals read as plain
 * sentences; their request, code and comment go to the console, where
 * whoever looks into it needs them.
 * @param {unknown} error
 * @returns {string}
 */
export function failureText(error) {
  const failure = /** @type {{message?: string, plainMessage?: string}} */ (error);
  if (failure?.plainMessage && failure.plainMessage !== failure.message) {
    console.warn(`[obs] ${failure.message}`);
    return failure.plainMessage;
  }
  return failure?.message || String(error);
}

export const FIRST_LOAD_FAILED =
  "Connected to OBS, but it would not give its scenes and sources. Try again; if it keeps happening, restart OBS.";

/**
 * What to tell the user when OBS let the page in but refused a request of
 * the first load. The connection itself was fine, which is worth knowing;
 * which request OBS refused, and why, only whoever looks into it needs.
 * @param {unknown} error
 * @returns {string}
 */
export function firstLoadFailureText(error) {
  console.warn('[obs] first load failed:', /** @type {{message?: string}} */ (error)?.message ?? error);
  return FIRST_LOAD_FAILED;
}

/**
 * Runs `action` with `control` marked busy until it settles, so a second
 * click cannot repeat it; a click on a control already busy does nothing.
 * Busy is `aria-disabled`, not `disabled`: a disabled element loses the
 * focus to the page, where the next Space would be a take.
 * @template T
 * @param {HTMLElement} control
 * @param {() => T|Promise<T>} action
 * @returns {Promise<T|undefined>} the action's result; undefined when the control was busy
 */
export async function whileBusy(control, action) {
  if (isBusy(control)) return undefined;
  markBusy(control, true);
  try {
    return await action();
  } finally {
    markBusy(control, false);
  }
}

/**
 * Marks a control busy, or no longer; it keeps the focus either way, and
 * looks as a disabled one does while busy.
 * @param {HTMLElement} control
 * @param {boolean} busy
 */
export function markBusy(control, busy) {
  if (busy) control.setAttribute('aria-disabled', 'true');
  else control.removeAttribute('aria-disabled');
}

/**
 * Whether a control is busy or disabled, so its activation is to be ignored.
 * @param {HTMLElement} control
 */
export function isBusy(control) {
  return control.getAttribute('aria-disabled') === 'true' || Boolean(/** @type {HTMLButtonElement} */ (control).disabled);
}

/**
 * Replaces the children of `container`, keeping the focus on the control
 * it was on: the new control with the same `data-key` gets it back, so a
 * row redrawn by an update does not drop the focus to the page.
 * @param {Element} container
 * @param {...(Node|string)} children
 */
export function replaceKeepingFocus(container, ...children) {
  const focused = /** @type {HTMLElement | null} */ (document.activeElement);
  const key = focused && container.contains(focused) ? focused.dataset.key : undefined;
  container.replaceChildren(...children);
  if (key === undefined) return;
  /** @type {HTMLElement | null} */ (container.querySelector(`[data-key="${CSS.escape(key)}"]`))?.focus({ preventScroll: true });
}

/**
 * A guard for answers that may arrive out of order: each `next()` starts a
 * turn, and only the newest turn's `current()` stays true.
 *
 *   const turns = latestWins();
 *   const mine = turns.next();
 *   const answer = await ask();
 *   if (!turns.current(mine)) return;   // a newer ask has begun
 *
 * @returns {{next: () => number, current: (turn: number) => boolean}}
 */
export function latestWins() {
  let newest = 0;
  return { next: () => ++newest, current: (turn) => turn === newest };
}

/**
 * A form field: the label's words and the control inside one label, so a
 * click on the words reaches the control and screen readers name it.
 * @param {string} label
 * @param {HTMLElement} control
 * @returns {HTMLElement}
 */
export function field(label, control) {
  return h('label', {}, h('span', {}, label), control);
}

const FADER_BOTTOM_DB = -60;
const FADER_TOP_DB = 6;
const FADER_RANGE_DB = FADER_TOP_DB - FADER_BOTTOM_DB;
const SILENCE_DB = -100;
const METER_FLOOR_DB = -60;

/**
 * Fader position for a volume: linear in dB from −60 dB (0) to +6 dB (1).
 * @param {number} db
 * @returns {number} 0 to 1
 */
export function dbToFader(db) {
  if (db <= FADER_BOTTOM_DB) return 0;
  return Math.min(1, (db - FADER_BOTTOM_DB) / FADER_RANGE_DB);
}

/**
 * Volume for a fader position; the very bottom is silence (−100 dB), which
 * OBS shows as −inf.
 * @param {number} pos 0 to 1
 * @returns {number} dB
 */
export function faderToDb(pos) {
  if (pos <= 0.001) return SILENCE_DB;
  return pos * FADER_RANGE_DB + FADER_BOTTOM_DB;
}

/**
 * Meter height for a peak level: linear in dB from −60 dB (0) to full scale (100).
 * @param {number} [mul] the level as a linear multiplier, 1 = full scale
 * @returns {number} 0 to 100
 */
export function levelToPercent(mul) {
  if (!(mul > 0)) return 0;
  const db = 20 * Math.log10(mul);
  const percent = ((db - METER_FLOOR_DB) / -METER_FLOOR_DB) * 100;
  return Math.min(100, Math.max(0, percent));
}
