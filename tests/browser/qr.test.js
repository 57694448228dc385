import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import jsQR from 'jsqr';
import { launchChromium, serveWeb } from '../support/static-web.js';

let web;
let browser;

before(async () => {
  web = await serveWeb({ '/t/blank.html': '<!doctype html><html><body></body></html>' });
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await web?.close();
});

/**
 * Renders the code in the page and returns the image's size and its pixels
 * inside a white border, the way the settings dialog's white box frames it.
 */
async function renderInPage(text) {
  const page = await browser.newPage();
  await page.goto(`${web.baseUrl}/t/blank.html`);
  const drawn = await page.evaluate(async (text) => {
    const { renderQr } = await import('/panel/js/qr.js');
    const block = renderQr(text);
    document.body.append(block);
    const images = block.querySelectorAll('img');
    const img = images[0];
    await img.decode();
    const border = 10;
    const canvas = document.createElement('canvas');
    canvas.width = img.naturalWidth + 2 * border;
    canvas.height = img.naturalHeight + 2 * border;
    const g = canvas.getContext('2d');
    g.fillStyle = '#fff';
    g.fillRect(0, 0, canvas.width, canvas.height);
    g.drawImage(img, border, border);
    return {
      className: block.className,
      images: images.length,
      alt: img.alt,
      type: img.src.slice(0, img.src.indexOf(';')),
      width: img.naturalWidth,
      height: img.naturalHeight,
      canvas: { width: canvas.width, height: canvas.height, pixels: [...g.getImageData(0, 0, canvas.width, canvas.height).data] },
    };
  }, text);
  await page.close();
  return drawn;
}

const cases = [
  // Both sizes hold only at level M: level L would fit each link one version
  // smaller, level Q need one larger. A 16-character password gives version 7.
  { password: 'Xk3_pQ9-vL2mN8rT', modules: 45 },
  { password: 'a', modules: 41 },
];

for (const { password, modules } of cases) {
  test(`the phone link draws as a ${modules}-module GIF that decodes back to the link`, async () => {
    const link = `http://192.168.1.20:8088/panel/mobile.html#host=192.168.1.20&password=${password}&path=%2Fobs&port=8088`;
    const drawn = await renderInPage(link);
    assert.deepEqual(
      { className: drawn.className, images: drawn.images, alt: drawn.alt, type: drawn.type, width: drawn.width, height: drawn.height },
      { className: 'qr', images: 1, alt: 'QR code for the phone remote', type: 'data:image/gif', width: modules * 6 + 4, height: modules * 6 + 4 },
    );
    const { width, height, pixels } = drawn.canvas;
    const decoded = jsQR(Uint8ClampedArray.from(pixels), width, height);
    assert.equal(decoded?.data, link);
    assert.equal(decoded.version, (modules - 17) / 4);
  });
}
