import { useCallback, useRef, useState } from 'react';
import { useControl } from './use-control';

/**
 * The on state of an output row. A press shows the new state as pending (the
 * switch shows it, busy) until the device's fresh status in the answer
 * confirms it; a failed command puts the switch back, with a toast saying why.
 * The state follows the device's reported output whenever a new status object
 * arrives.
 */
export function useOutputToggle(deviceId: string, componentKey: string, status: Record<string, unknown>) {
  const reported = status.output === true;
  const [on, setOn] = useState(reported);
  const [busy, setBusy] = useState(false);
  const [seenStatus, setSeenStatus] = useState(status);
  if (seenStatus !== status) {
    // A new status object: show what the device says now.
    setSeenStatus(status);
    setOn(reported);
  }
  const send = useControl(deviceId, componentKey);

  // The click handler reads these through refs so it stays the same function.
  const onRef = useRef(on);
  onRef.current = on;
  const busyRef = useRef(false);

  const toggle = useCallback(async () => {
    if (busyRef.current) return;
    const previous = onRef.current;
    const next = !previous;
    busyRef.current = true;
    setOn(next);
    setBusy(true);
    try {
      const fresh = await send(next ? 'On' : 'Off');
      const confirmed = fresh?.[componentKey] as Record<string, unknown> | undefined;
      if (fresh === null) setOn(previous);
      else if (confirmed && typeof confirmed.output === 'boolean') setOn(confirmed.output);
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  }, [send, componentKey]);

  return { on, busy, toggle };
}
