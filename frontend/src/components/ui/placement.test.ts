import { describe, expect, it } from 'vitest';
import { placePanel, type MenuAlign, type MenuSide } from './placement';

const viewport = { width: 1000, height: 800 };
const panel = { width: 200, height: 100 };
const trigger = { top: 300, left: 400, width: 40, height: 30 }; // right 440, bottom 330

describe('placePanel', () => {
  it.each<[MenuSide, MenuAlign, { top: number; left: number }]>([
    ['bottom', 'start', { top: 336, left: 400 }],
    ['bottom', 'center', { top: 336, left: 320 }],
    ['bottom', 'end', { top: 336, left: 240 }],
    ['top', 'start', { top: 194, left: 400 }],
    ['right', 'start', { top: 300, left: 446 }],
    ['right', 'center', { top: 265, left: 446 }],
    ['left', 'end', { top: 230, left: 194 }],
  ])('%s/%s', (side, align, expected) => {
    expect(placePanel(trigger, panel, side, align, 6, viewport)).toEqual(expected);
  });

  it.each([
    // trigger at the right edge, aligned start: shifted left to end 8px before the edge
    [{ top: 10, left: 960, width: 32, height: 32 }, 'bottom', { top: 48, left: 792 }],
    // no room below: clamped 8px above the bottom edge, overlapping the trigger, not flipped
    [{ top: 760, left: 100, width: 32, height: 32 }, 'bottom', { top: 692, left: 100 }],
    // no room above or to the left: clamped to 8px from the top-left corner
    [{ top: 20, left: 2, width: 32, height: 32 }, 'top', { top: 8, left: 8 }],
  ] as const)('clamps %j %s', (t, side, expected) => {
    expect(placePanel(t, panel, side, 'start', 6, viewport)).toEqual(expected);
  });
});
