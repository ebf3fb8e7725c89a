// The devices page's server data as query options: one cache for the list, a
// device's detail and the scanner's progress, shared by every view of the page.
import { queryOptions, type QueryClient } from '@tanstack/react-query';
import { getDevice, getDevicePassword, getScanProgress, listDevices } from '@/api/client';
import type { Device, ScanProgress } from '@/api/types';
import { lastSeenMs } from '@/lib/device';
import { dataOrThrow } from './api-failure';

/** The list is fetched again this often while the page is open, so the online state never goes stale. */
export const DEVICE_LIST_REFRESH_MS = 30_000;
/** While the live stream brings the changes, the whole list is loaded only this often. */
export const DEVICE_LIST_LIVE_REFRESH_MS = 300_000;
/** While the program cannot be reached (or a scan may still be finding devices) it is asked again sooner. */
export const DEVICE_LIST_RETRY_MS = 5_000;
/** A list load that takes longer than this counts as "not reachable". */
export const DEVICE_LIST_TIMEOUT_MS = 10_000;
/** How often a running scan's progress is asked for. */
export const SCAN_PROGRESS_POLL_MS = 2_000;

export const deviceKeys = {
  all: ['devices'] as const,
  list: () => [...deviceKeys.all, 'list'] as const,
  detail: (id: string) => [...deviceKeys.all, 'detail', id] as const,
  scanProgress: () => [...deviceKeys.all, 'scan-progress'] as const,
  password: (id: string) => [...deviceKeys.all, 'password', id] as const,
};

/** Whether the device refused the password set for it (asked when its dialog shows one is needed). */
export function devicePasswordQuery(id: string) {
  return queryOptions({
    queryKey: deviceKeys.password(id),
    queryFn: async () => dataOrThrow(await getDevicePassword(id)),
    retry: false,
    staleTime: 0,
  });
}

export function deviceListQuery(fastRetry = false, live = false) {
  return queryOptions({
    queryKey: deviceKeys.list(),
    // The query's own abort signal is left unused on purpose: reading it makes
    // the cache cancel a load whenever its last view unmounts, and start it over.
    queryFn: async () => dataOrThrow(await listDevices({ timeoutMs: DEVICE_LIST_TIMEOUT_MS })),
    // Polling is the retry: a failed load is tried again at the next tick, which is sooner while failing.
    retry: false,
    // A view that mounts again soon after (another route and back) uses the list it has.
    staleTime: DEVICE_LIST_RETRY_MS,
    refetchInterval: (query) =>
      fastRetry || query.state.status === 'error' || query.state.fetchFailureCount > 0 ? DEVICE_LIST_RETRY_MS : live ? DEVICE_LIST_LIVE_REFRESH_MS : DEVICE_LIST_REFRESH_MS,
    refetchIntervalInBackground: false,
    // Records that did not change keep their identity (the default structural
    // sharing), so their cards are not drawn again.
    structuralSharing: true,
  });
}

export function deviceDetailQuery(id: string) {
  return queryOptions({
    queryKey: deviceKeys.detail(id),
    queryFn: async ({ client }) => {
      const fresh = dataOrThrow(await getDevice(id));
      // The list shows what the device just said, never less than it knew.
      mergeDetailIntoList(client, fresh);
      return fresh;
    },
    retry: false,
    // Every opening asks the device again; the last answer is shown meanwhile.
    staleTime: 0,
    gcTime: 60_000,
  });
}

/**
 * The scanner's progress. The route may be missing (an older program) or
 * fail: then the answer is null, "unknown", and the page words it without figures.
 */
export function scanProgressQuery(poll: boolean) {
  return queryOptions({
    queryKey: deviceKeys.scanProgress(),
    queryFn: async (): Promise<ScanProgress | null> => {
      const reply = await getScanProgress();
      return reply.code === 200 ? readScanProgress(reply.data) : null;
    },
    retry: false,
    staleTime: 0,
    // Asked again while a scan runs (or may run); a finished scan is not asked about again.
    refetchInterval: (query) => (poll || query.state.data?.running ? SCAN_PROGRESS_POLL_MS : false),
  });
}

const count = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) && v >= 0 ? Math.floor(v) : null);

/** The progress object when it has the expected shape, else null. */
export function readScanProgress(data: unknown): ScanProgress | null {
  if (data === null || typeof data !== 'object') return null;
  const o = data as Record<string, unknown>;
  const probed = count(o.probed);
  const total = count(o.total);
  if (typeof o.running !== 'boolean' || probed === null || total === null) return null;
  const out: ScanProgress = { running: o.running, probed: Math.min(probed, total), total };
  out.found = count(o.found) ?? 0;
  out.new = count(o.new) ?? 0;
  out.stopping = o.stopping === true;
  out.nextAt = timeOf(o.next_at);
  out.targets = (Array.isArray(o.targets) ? o.targets : [])
    .filter((t): t is Record<string, unknown> => t !== null && typeof t === 'object' && typeof (t as Record<string, unknown>).name === 'string')
    .map((t) => ({ name: t.name as string, total: count(t.total) ?? 0, probed: count(t.probed) ?? 0, found: count(t.found) ?? 0 }));
  out.last = null;
  if (o.last !== null && typeof o.last === 'object') {
    const l = o.last as Record<string, unknown>;
    const finishedAt = timeOf(l.finished_at);
    if (finishedAt !== null)
      out.last = { finishedAt, probed: count(l.probed) ?? 0, found: count(l.found) ?? 0, new: count(l.new) ?? 0, stopped: l.stopped === true };
  }
  return out;
}

function timeOf(v: unknown): number | null {
  if (typeof v !== 'string') return null;
  const ms = Date.parse(v);
  return Number.isFinite(ms) ? ms : null;
}

/** Whether a detail answer is the device's own: null objects mean the device did not answer. */
export function deviceAnswered(fresh: Device): boolean {
  return fresh.tamrix_status !== null || fresh.tamrix_setting !== null;
}

/**
 * The list entry after a detail answer: fresh objects replace the stored
 * ones, but a null (the device did not answer) never wipes what was known,
 * and the last-seen time never moves back.
 */
export function mergeDetail(stored: Device, fresh: Device): Device {
  const freshSeen = lastSeenMs(fresh) ?? -Infinity;
  const storedSeen = lastSeenMs(stored) ?? -Infinity;
  return {
    ...stored,
    ...fresh,
    tamrix_status: fresh.tamrix_status ?? stored.tamrix_status,
    tamrix_setting: fresh.tamrix_setting ?? stored.tamrix_setting,
    updated_at: freshSeen >= storedSeen ? fresh.updated_at : stored.updated_at,
  };
}

/** Writes a detail answer into the cached list, keeping the identity of every other entry. */
export function mergeDetailIntoList(client: QueryClient, fresh: Device): void {
  client.setQueryData<Device[]>(deviceKeys.list(), (list) => {
    if (!list) return list;
    let changed = false;
    const next = list.map((d) => {
      if (d.id !== fresh.id) return d;
      changed = true;
      return mergeDetail(d, fresh);
    });
    return changed ? next : list;
  });
}
