// @ts-check
/**
 * The panel's health strip beside the outputs bar and its alerts under it.
 * The readings run while this view is mounted and the page is visible.
 *
 *   const view = mountHealth(ctx);   // fills #health-strip and #health-alerts
 *   view.destroy();                  // stops the readings too
 */

import { $ } from '../dom.js';
import { mountHealthDisplay } from '../health-display.js';

/**
 * @param {import('../types.js').ViewContext} ctx
 * @returns {import('../types.js').View}
 */
export function mountHealth(ctx) {
  const { health, client, demo } = ctx;
  if (!health) return { destroy() {} };
  const display = mountHealthDisplay({ strip: $('#health-strip'), alerts: $('#health-alerts'), health, client, demo });
  health.start();
  return {
    health,
    onTheme: display.onTheme,
    destroy() {
      display.destroy();
      health.destroy();
    },
  };
}
