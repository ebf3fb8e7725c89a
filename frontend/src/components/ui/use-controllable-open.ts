import { useCallback, useState } from 'react';

/**
 * One open/closed flag that the owner may control (`open` given) or leave to
 * the component (`defaultOpen`). Every requested change goes to onOpenChange.
 */
export function useControllableOpen(open: boolean | undefined, defaultOpen: boolean, onOpenChange?: (open: boolean) => void) {
  const [own, setOwn] = useState(defaultOpen);
  const controlled = open !== undefined;
  const value = controlled ? open : own;
  const setValue = useCallback(
    (next: boolean) => {
      if (!controlled) setOwn(next);
      onOpenChange?.(next);
    },
    [controlled, onOpenChange],
  );
  return [value, setValue] as const;
}
