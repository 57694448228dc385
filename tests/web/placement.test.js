// Placement presets against worked figures: a 4:3 picture on a 16:9 canvas
// tells "fill" from "fit" and shows where each box puts it.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { PLACEMENT_PRESETS, placementTransform } from '../../web/packages/obs-control/src/index.js';

const CANVAS = { width: 1920, height: 1080 };
const PICTURE = { sourceWidth: 800, sourceHeight: 600 };
const round = (value) => Math.round(value * 1e6) / 1e6;

test('each preset puts a 4:3 picture where its name says, with the shape kept', () => {
  const cases = [
    // preset, x, y, scale, why
    ['fill', 0, -180, 2.4, 'covers the canvas: the width fits, the extra height hangs over top and bottom alike'],
    ['fit', 240, 0, 1.8, 'inside the canvas: the height fits, centred across'],
    ['leftHalf', 0, 180, 1.2, 'fits the left 960 px, centred from top to bottom'],
    ['rightHalf', 960, 180, 1.2, 'the same in the right half'],
    ['pipTopLeft', 32.4, 32.4, 0.45, 'a quarter of the canvas high, 3 % of the height from both edges'],
    ['pipTopRight', 1527.6, 32.4, 0.45, 'its right edge 32.4 px from the canvas edge'],
    ['pipBottomLeft', 32.4, 777.6, 0.45, 'its foot 32.4 px above the bottom'],
    ['pipBottomRight', 1527.6, 777.6, 0.45, 'against the bottom-right corner'],
  ];
  for (const [preset, x, y, scale, why] of cases) {
    const t = placementTransform(preset, CANVAS, PICTURE);
    assert.deepEqual(
      [round(t.positionX), round(t.positionY), round(t.scaleX), round(t.scaleY)],
      [x, y, scale, scale],
      `${preset}: ${why}`,
    );
    // Every preset replaces a rotation or a bounding box set before it.
    assert.deepEqual([t.rotation, t.alignment, t.boundsType], [0, 5, 'OBS_BOUNDS_NONE'], preset);
  }
});

test('a cropped picture is fitted by what shows; Reset undoes crop, scale and position', () => {
  const cropped = placementTransform('fit', CANVAS, { ...PICTURE, cropLeft: 150, cropRight: 50 });
  assert.deepEqual([cropped.positionX, cropped.positionY, cropped.scaleX], [420, 0, 1.8]);
  assert.deepEqual(placementTransform('reset', CANVAS, PICTURE), {
    positionX: 0,
    positionY: 0,
    scaleX: 1,
    scaleY: 1,
    rotation: 0,
    alignment: 5,
    boundsType: 'OBS_BOUNDS_NONE',
    cropLeft: 0,
    cropRight: 0,
    cropTop: 0,
    cropBottom: 0,
  });
});

test('a picture of no size and an unknown preset are refused; the menu lists every preset once', () => {
  assert.throws(() => placementTransform('fit', CANVAS, { sourceWidth: 0, sourceHeight: 0 }), /no picture to place yet/);
  assert.throws(() => placementTransform('fit', CANVAS, { sourceWidth: 100, sourceHeight: 100, cropLeft: 100 }), /no picture/);
  assert.throws(() => placementTransform('middle', CANVAS, PICTURE), /Unknown placement "middle"/);
  assert.equal(new Set(PLACEMENT_PRESETS.map((preset) => preset.id)).size, 9);
  for (const { id } of PLACEMENT_PRESETS) assert.doesNotThrow(() => placementTransform(id, CANVAS, PICTURE), id);
});
