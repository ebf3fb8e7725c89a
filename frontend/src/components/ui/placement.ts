export type MenuSide = 'top' | 'bottom' | 'left' | 'right';
export type MenuAlign = 'start' | 'center' | 'end';

export interface Rect {
  top: number;
  left: number;
  width: number;
  height: number;
}

/** Keeps a floating panel at least this far from every edge of the viewport. */
export const VIEWPORT_MARGIN = 8;

/**
 * Where a panel of `panel` size goes next to `trigger` (both in viewport
 * coordinates). Panels that do not fit are clamped inside the viewport,
 * never flipped to the other side.
 */
export function placePanel(
  trigger: Rect,
  panel: { width: number; height: number },
  side: MenuSide,
  align: MenuAlign,
  offset: number,
  viewport: { width: number; height: number },
): { top: number; left: number } {
  const tRight = trigger.left + trigger.width;
  const tBottom = trigger.top + trigger.height;
  let top: number;
  let left: number;
  if (side === 'top' || side === 'bottom') {
    top = side === 'bottom' ? tBottom + offset : trigger.top - panel.height - offset;
    left =
      align === 'start' ? trigger.left : align === 'center' ? trigger.left + trigger.width / 2 - panel.width / 2 : tRight - panel.width;
  } else {
    left = side === 'right' ? tRight + offset : trigger.left - panel.width - offset;
    top =
      align === 'start' ? trigger.top : align === 'center' ? trigger.top + trigger.height / 2 - panel.height / 2 : tBottom - panel.height;
  }
  left = Math.max(VIEWPORT_MARGIN, Math.min(left, viewport.width - panel.width - VIEWPORT_MARGIN));
  top = Math.max(VIEWPORT_MARGIN, Math.min(top, viewport.height - panel.height - VIEWPORT_MARGIN));
  return { top, left };
}
