import { useLayoutEffect, useState, type RefObject } from 'react';

/**
 * Where an element starts inside the page's scroller, in the scroller's own
 * coordinates: what a virtualizer needs as its scroll margin. Measured again
 * whenever the scroller's content changes size (the toolbar above may wrap).
 */
export function useScrollMargin(target: RefObject<Element | null>, scroller: HTMLElement | null | undefined): number {
  const [scrollMargin, setScrollMargin] = useState(0);
  useLayoutEffect(() => {
    const el = target.current;
    if (!el || !scroller) return;
    const measure = () => {
      const top = el.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
      setScrollMargin((old) => (Math.abs(old - top) < 1 ? old : top));
    };
    measure();
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(measure) : null;
    observer?.observe(scroller.firstElementChild ?? scroller);
    return () => observer?.disconnect();
  }, [target, scroller]);
  return scrollMargin;
}
