import { useCallback, useRef, useState } from 'react';
import { controlDevice } from '@/api/client';

/**
 * The on state of an output row with optimistic toggling: the switch flips at
 * once and flips back silently when the command fails. The state follows the
 * device's reported output whenever a new status object arrives.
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
      const reply = await controlDevice(deviceId, componentKey, next ? 'On' : 'Off');
      if (reply.code !== 200) setOn(previous);
    } catch {
      setOn(previous);
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  }, [deviceId, componentKey]);

  return { on, busy, toggle };
}
