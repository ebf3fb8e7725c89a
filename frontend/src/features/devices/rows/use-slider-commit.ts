import { useCallback, useEffect, useRef, type KeyboardEvent, type SyntheticEvent } from 'react';

/** How long after the last key press a slider's value is sent. */
export const SLIDER_KEY_SETTLE_MS = 400;

const ADJUSTING_KEYS = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End', 'PageUp', 'PageDown']);

/**
 * One command per adjustment of a slider: when the pointer is released, or
 * SLIDER_KEY_SETTLE_MS after the last key that moved it, never one per key.
 * `commit` gets the slider's value then (a key that did not move the slider,
 * as on a card's slider that is not engaged, leaves it as reported: the
 * caller sends nothing for an unchanged value).
 */
export function useSliderCommit(commit: (value: number) => void) {
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const commitRef = useRef(commit);
  commitRef.current = commit;
  const cancel = useCallback(() => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  }, []);
  useEffect(() => cancel, [cancel]);

  const onPointerUp = useCallback(
    (e: SyntheticEvent<HTMLInputElement>) => {
      cancel();
      commitRef.current(Number(e.currentTarget.value));
    },
    [cancel],
  );
  const onKeyUp = useCallback(
    (e: KeyboardEvent<HTMLInputElement>) => {
      if (!ADJUSTING_KEYS.has(e.key)) return;
      const input = e.currentTarget;
      cancel();
      timer.current = setTimeout(() => {
        timer.current = null;
        commitRef.current(Number(input.value));
      }, SLIDER_KEY_SETTLE_MS);
    },
    [cancel],
  );
  return { onPointerUp, onKeyUp };
}
