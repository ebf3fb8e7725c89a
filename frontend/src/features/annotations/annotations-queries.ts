// The operator's notes on devices (retired, and since when) as server data:
// one query for all of them and the change that retires or restores devices.
import { queryOptions, useMutation, useQueryClient } from '@tanstack/react-query';
import { ANNOTATION_IDS_MAX, getAnnotations, setRetired } from '@/api/client';
import type { Annotations, DeviceAnnotation } from '@/api/types';
import { ApiFailure } from '@/features/devices/queries/api-failure';
import { historyKeys } from '@/features/history/history-queries';

export const annotationKeys = {
  all: () => ['annotations'] as const,
};

/** The answer when it has the expected shape; unreadable entries are left out. */
export function readAnnotations(data: unknown): Annotations {
  const out: Annotations = {};
  if (data === null || typeof data !== 'object' || Array.isArray(data)) return out;
  for (const [id, v] of Object.entries(data as Record<string, unknown>)) {
    if (v === null || typeof v !== 'object') continue;
    const a = v as Record<string, unknown>;
    const note: DeviceAnnotation = {};
    if (typeof a.retired === 'boolean') note.retired = a.retired;
    if (typeof a.retired_at === 'string' && Number.isFinite(Date.parse(a.retired_at))) note.retired_at = a.retired_at;
    out[id] = note;
  }
  return out;
}

export function annotationsQuery() {
  return queryOptions({
    queryKey: annotationKeys.all(),
    // A program without notes answers 404: then no device is retired.
    queryFn: async () => {
      const reply = await getAnnotations();
      if (reply.code < 0) throw new ApiFailure(reply.code, reply.msg ?? '');
      return reply.code === 200 ? readAnnotations(reply.data) : {};
    },
    retry: false,
    staleTime: 10_000,
  });
}

/** The ids in pieces the route takes at once. */
export function idChunks(ids: readonly string[], size = ANNOTATION_IDS_MAX): string[][] {
  const out: string[][] = [];
  for (let i = 0; i < ids.length; i += size) out.push(ids.slice(i, i + size));
  return out;
}

export interface RetireChange {
  ids: readonly string[];
  retired: boolean;
}

/** Retires or restores devices; the counts, the states and the events follow. */
export function useSetRetired() {
  const client = useQueryClient();
  return useMutation({
    mutationKey: ['annotations', 'retired'],
    mutationFn: async ({ ids, retired }: RetireChange): Promise<number> => {
      let changed = 0;
      for (const chunk of idChunks(ids)) {
        const reply = await setRetired(chunk, retired);
        if (reply.code !== 200) throw new ApiFailure(reply.code, reply.msg ?? '');
        changed += typeof reply.data?.changed === 'number' ? reply.data.changed : 0;
      }
      return changed;
    },
    onSettled: () =>
      Promise.all([
        client.invalidateQueries({ queryKey: annotationKeys.all() }),
        client.invalidateQueries({ queryKey: historyKeys.states() }),
        client.invalidateQueries({ queryKey: ['events'] }),
      ]),
  });
}
