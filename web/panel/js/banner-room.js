// @ts-check
/**
 * Keeps `--banners-height` on the page's root at the height of the banners
 * lying over the foot of the window, so the page's end and the floating
 * controls stay clear of them, whatever banner comes or goes.
 *
 *   const stop = keepBannerRoom(document.querySelector('#banners'));
 *   stop();   // the root forgets the height
 */

/**
 * @param {HTMLElement} banners the fixed container of every banner
 * @returns {() => void} stops following it
 */
export function keepBannerRoom(banners) {
  const root = document.documentElement;
  const follow = () => root.style.setProperty('--banners-height', `${banners.offsetHeight}px`);
  const observer = new ResizeObserver(follow);
  observer.observe(banners);
  follow();
  return () => {
    observer.disconnect();
    root.style.removeProperty('--banners-height');
  };
}
