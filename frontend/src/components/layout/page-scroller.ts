// The working screens' scrolling element, handed to the lists inside it: a
// virtualised list knows its scroller from its first render, so it draws the
// rows around the view at once instead of drawing nothing (or everything) and
// again in a second pass once it has looked for it.
import { createContext, useContext, useState } from 'react';

/**
 * The frame's scroller: undefined while the frame is not in the document yet;
 * null outside the frame (a list drawn on its own), where a list draws every
 * entry.
 */
export const PageScrollerContext = createContext<HTMLElement | null | undefined>(null);

export function usePageScroller(): HTMLElement | null | undefined {
  return useContext(PageScrollerContext);
}

/** Where the scroller's view is as a list mounts: its size and how far it is scrolled. */
export interface ScrollerView {
  rect: { width: number; height: number };
  offset: number;
}

/**
 * The scroller's view read once, as a list mounts: its virtualizer starts
 * from it, so the rows in view are drawn in the list's first render (a render
 * that yields to the browser) rather than in a second one, at once, after the
 * virtualizer has measured the scroller itself. Null without a scroller.
 */
export function useScrollerViewAtMount(scroller: HTMLElement | null | undefined): ScrollerView | null {
  const [view] = useState(() => (scroller ? { rect: { width: scroller.clientWidth, height: scroller.clientHeight }, offset: scroller.scrollTop } : null));
  return view;
}
