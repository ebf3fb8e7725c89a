import { createContext, useContext } from 'react';

/**
 * Why a device's controls cannot be used right now (it is offline, or its
 * status is refused for want of a password), or null. The card and the
 * dialog provide it around a device's rows; the controls show it on hover
 * and focus and send nothing.
 */
export const ControlLockContext = createContext<string | null>(null);

export function useControlLock(): string | null {
  return useContext(ControlLockContext);
}
