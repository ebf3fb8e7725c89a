// Whether the program's changes reach the disk, as query options: asked when
// the page opens and then every half minute, so a disk that fills up (or
// gets room again) shows within that time.
import { queryOptions } from '@tanstack/react-query';
import { getStorageStatus } from '@/api/client';
import type { StorageProblem, StorageStatus } from '@/api/types';

export const STORAGE_STATUS_POLL_MS = 30_000;

export const storageKeys = { status: ['storage', 'status'] as const };

const PROBLEMS: readonly StorageProblem[] = ['folder_not_writable', 'disk_full', 'write_failed'];

/** The status when it has the expected shape, else null (an older program, a failed request). */
export function readStorageStatus(data: unknown): StorageStatus | null {
  if (data === null || typeof data !== 'object') return null;
  const o = data as Record<string, unknown>;
  if (typeof o.folder !== 'string' || typeof o.saving !== 'boolean') return null;
  const problem = PROBLEMS.find((p) => p === o.problem) ?? null;
  if (o.problem !== null && problem === null) return null;
  const queued = typeof o.history_queued === 'number' && Number.isFinite(o.history_queued) && o.history_queued > 0 ? Math.floor(o.history_queued) : 0;
  return {
    folder: o.folder,
    saving: o.saving,
    problem,
    error: typeof o.error === 'string' ? o.error : '',
    inventory_saving: o.inventory_saving !== false,
    history_saving: o.history_saving !== false,
    history_queued: queued,
  };
}

export function storageStatusQuery() {
  return queryOptions({
    queryKey: storageKeys.status,
    queryFn: async (): Promise<StorageStatus | null> => {
      const reply = await getStorageStatus();
      return reply.code === 200 ? readStorageStatus(reply.data) : null;
    },
    retry: false,
    staleTime: 0,
    refetchInterval: STORAGE_STATUS_POLL_MS,
    refetchIntervalInBackground: false,
  });
}
