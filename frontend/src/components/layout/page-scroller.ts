// The working screens' scrolling element, handed to the lists inside it: a
// virtualised list knows its scroller from its first render, so it draws the
// rows around the view at once instead of drawing nothing (or everything) and
// again in a second pass once it has looked for it.
import { createContext, useContext } from 'react';

/**
 * The frame's scroller: undefined while the frame is not in the document yet;
 * null outside the frame (a list drawn on its own), where a list draws every
 * entry.
 */
export const PageScrollerContext = createContext<HTMLElement | null | undefined>(null);

export function usePageScroller(): HTMLElement | null | undefined {
  return useContext(PageScrollerContext);
}
