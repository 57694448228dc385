// @ts-check
// Where a scene item goes for each placement preset, worked out from the
// canvas and the item's own picture size, so OBS gets plain positions and
// scales it can show as they are.
//
//   const canvas = { width: 1920, height: 1080 };
//   const picture = { sourceWidth: 1280, sourceHeight: 720 };   // from GetSceneItemTransform
//   placementTransform('pipBottomRight', canvas, picture);
//   // → { positionX: 1411.2, positionY: 793.8, scaleX: 0.375, scaleY: 0.375, … }
//
// Every preset answers with the same members, so a preset applied after
// another one (or after a rotation or a bounding box set in OBS) replaces
// it fully instead of mixing with it.

/** The presets in menu order, with the words the panel shows. */
export const PLACEMENT_PRESETS = Object.freeze([
  { id: 'fill', label: 'Fill the screen' },
  { id: 'fit', label: 'Fit inside' },
  { id: 'leftHalf', label: 'Left half' },
  { id: 'rightHalf', label: 'Right half' },
  { id: 'pipTopLeft', label: 'Picture in picture, top left' },
  { id: 'pipTopRight', label: 'Picture in picture, top right' },
  { id: 'pipBottomLeft', label: 'Picture in picture, bottom left' },
  { id: 'pipBottomRight', label: 'Picture in picture, bottom right' },
  { id: 'reset', label: 'Reset' },
]);

// A picture in picture is a quarter of the canvas wide and high at most,
// kept clear of the edges by a small margin of the canvas height.
const PIP_SHARE = 0.25;
const PIP_MARGIN_SHARE = 0.03;
// OBS's alignment flags: left (1) plus top (4), so the position is the top-left corner.
const TOP_LEFT = 5;

/**
 * @typedef {{width: number, height: number}} CanvasSize
 * @typedef {{sourceWidth: number, sourceHeight: number, cropLeft?: number, cropRight?: number,
 *   cropTop?: number, cropBottom?: number}} PictureSize
 *   OBS's own figures for the item; the crop is kept and only what shows is fitted
 * @typedef {{positionX: number, positionY: number, scaleX: number, scaleY: number, rotation: number,
 *   alignment: number, boundsType: string, cropLeft?: number, cropRight?: number, cropTop?: number,
 *   cropBottom?: number}} PlacedTransform
 */

/**
 * The transform that puts an item where a preset says.
 * @param {string} preset one of `PLACEMENT_PRESETS`' ids
 * @param {CanvasSize} canvas
 * @param {PictureSize} picture
 * @returns {PlacedTransform}
 * @throws {Error} for an unknown preset, or a picture of no size (a sound
 *   source, a file not loaded yet), which no scale could place
 */
export function placementTransform(preset, canvas, picture) {
  if (preset === 'reset') {
    // What OBS's own "Reset Transform" does: the picture as it comes, at the top-left corner.
    return { ...unplaced(0, 0, 1), cropLeft: 0, cropRight: 0, cropTop: 0, cropBottom: 0 };
  }
  const box = presetBox(preset, canvas);
  const width = picture.sourceWidth - (picture.cropLeft ?? 0) - (picture.cropRight ?? 0);
  const height = picture.sourceHeight - (picture.cropTop ?? 0) - (picture.cropBottom ?? 0);
  if (!(width > 0 && height > 0)) throw new Error('This source has no picture to place yet.');
  const scale = box.cover ? Math.max(box.width / width, box.height / height) : Math.min(box.width / width, box.height / height);
  const shownWidth = width * scale;
  const shownHeight = height * scale;
  // Inside its box the picture sits centred, or against the corner it is named after.
  const x = box.x + (box.width - shownWidth) * box.alignX;
  const y = box.y + (box.height - shownHeight) * box.alignY;
  return unplaced(x, y, scale);
}

/** @returns {PlacedTransform} */
function unplaced(x, y, scale) {
  return { positionX: x, positionY: y, scaleX: scale, scaleY: scale, rotation: 0, alignment: TOP_LEFT, boundsType: 'OBS_BOUNDS_NONE' };
}

/**
 * The box a preset fills, and where the picture sits in it (0 left or top, 0.5 centred, 1 right or bottom).
 * @param {string} preset
 * @param {CanvasSize} canvas
 */
function presetBox(preset, { width: W, height: H }) {
  const whole = { x: 0, y: 0, width: W, height: H, alignX: 0.5, alignY: 0.5, cover: false };
  if (preset === 'fill') return { ...whole, cover: true };
  if (preset === 'fit') return whole;
  if (preset === 'leftHalf') return { ...whole, width: W / 2 };
  if (preset === 'rightHalf') return { ...whole, x: W / 2, width: W / 2 };
  const corner = /^pip(Top|Bottom)(Left|Right)$/.exec(preset);
  if (!corner) throw new Error(`Unknown placement "${preset}"`);
  const margin = H * PIP_MARGIN_SHARE;
  const width = W * PIP_SHARE;
  const height = H * PIP_SHARE;
  const right = corner[2] === 'Right';
  const bottom = corner[1] === 'Bottom';
  return {
    x: right ? W - margin - width : margin,
    y: bottom ? H - margin - height : margin,
    width,
    height,
    alignX: right ? 1 : 0,
    alignY: bottom ? 1 : 0,
    cover: false,
  };
}
