import { useLayoutEffect, useState, type RefObject } from 'react';

/**
 * The page's scrolling element around `probe`: undefined until the first
 * layout, null when there is none (then a list draws every entry).
 */
export function usePageScroller(probe: RefObject<HTMLElement | null>, ...redo: unknown[]): HTMLElement | null | undefined {
  const [scroller, setScroller] = useState<HTMLElement | null | undefined>(undefined);
  useLayoutEffect(() => {
    if (scroller !== undefined || !probe.current) return;
    setScroller(probe.current.closest<HTMLElement>('[data-slot="page-scroll"]'));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [scroller, probe, ...redo]);
  return scroller;
}
