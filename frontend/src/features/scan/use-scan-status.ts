// The scanner's state for the header, wherever the scan was started (the
// timer, another tab, this page): asked often while a scan runs, now and
// then otherwise so that a scan started elsewhere shows soon.
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { stopScan } from '@/api/client';
import type { ScanProgress } from '@/api/types';
import { deviceKeys, readScanProgress, SCAN_PROGRESS_POLL_MS, scanProgressQuery } from '@/features/devices/queries/device-queries';

/** How often the progress is asked for while no scan runs. */
export const SCAN_IDLE_POLL_MS = 10_000;
/** The least time from the end of one scan to the start of the next. */
export const SCAN_MIN_INTERVAL_MS = 80_000;

export function useScanStatus(): ScanProgress | null {
  const { data } = useQuery({
    ...scanProgressQuery(false),
    refetchInterval: (query) => (query.state.data?.running ? SCAN_PROGRESS_POLL_MS : SCAN_IDLE_POLL_MS),
    refetchIntervalInBackground: false,
  });
  return data ?? null;
}

/** When a scan will be possible again (epoch ms), or null when it is now. */
export function scanPossibleAt(progress: ScanProgress | null, now: number = Date.now()): number | null {
  const last = progress?.last;
  if (!last) return null;
  const at = last.finishedAt + SCAN_MIN_INTERVAL_MS;
  return at > now ? at : null;
}

export function useStopScan() {
  const client = useQueryClient();
  return useMutation({
    mutationKey: [...deviceKeys.all, 'scan-stop'],
    mutationFn: async () => {
      const reply = await stopScan();
      return reply.code === 200 ? readScanProgress(reply.data) : null;
    },
    onSuccess: (progress) => {
      if (progress) client.setQueryData(deviceKeys.scanProgress(), progress);
      return client.invalidateQueries({ queryKey: deviceKeys.scanProgress() });
    },
  });
}
