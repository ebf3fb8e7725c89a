// Whether a LAN scan may be running now, so an empty list is never shown as
// "no devices" while devices may still be found.
import { useEffect, useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import type { ScanProgress } from '@/api/types';
import { scanProgressQuery } from './device-queries';

/**
 * Without a progress answer, a scan counts as possibly running this long
 * after the page opened (the program scans as it starts, and opens the page
 * then) or after the page asked for one.
 */
export const SCAN_GRACE_MS = 60_000;

export interface ScanState {
  /** A scan runs, or may run (no progress answer within the grace time). */
  scanning: boolean;
  /** The scanner's own figures; null when unknown. */
  progress: ScanProgress | null;
}

export function useScanState({ listEmpty, scanStartedAt, scanPending }: { listEmpty: boolean; scanStartedAt: number | null; scanPending: boolean }): ScanState {
  const [openedAt] = useState(() => Date.now());
  const since = Math.max(openedAt, scanStartedAt ?? 0);
  const [graceOverFor, setGraceOverFor] = useState<number | null>(null);
  const inGrace = graceOverFor !== since;
  useEffect(() => {
    const left = since + SCAN_GRACE_MS - Date.now();
    if (left <= 0) {
      setGraceOverFor(since);
      return;
    }
    const timer = window.setTimeout(() => setGraceOverFor(since), left);
    return () => window.clearTimeout(timer);
  }, [since]);

  const wanted = listEmpty || scanPending;
  const { data } = useQuery({ ...scanProgressQuery(inGrace), enabled: wanted });
  const progress = wanted ? (data ?? null) : null;
  const scanning = scanPending || (progress ? progress.running : listEmpty && inGrace);
  return { scanning, progress };
}
