// The settings' server data as query options and hooks: one hook per query
// or action, sharing one cache with the devices page (its mute menus).
import { queryOptions, useMutation, useQuery, useQueryClient, type QueryClient } from '@tanstack/react-query';
import {
  getSettings,
  listDeliveries,
  muteDevice,
  putSettings,
  readDeliveries,
  readSettings,
  readTestOutcome,
  testChannel,
  unmuteDevice,
  type Settings,
  type SettingsWrite,
  type TestOutcome,
} from '@/api/settings';
import type { ApiResult } from '@/api/types';
import { ApiFailure } from '@/features/devices/queries/api-failure';

/** The deliveries list is asked again this often while the page is open. */
export const DELIVERIES_REFRESH_MS = 15_000;

export const settingsKeys = {
  all: ['settings'] as const,
  object: () => [...settingsKeys.all, 'object'] as const,
  deliveries: () => [...settingsKeys.all, 'deliveries'] as const,
};

/** A program without the settings route (404) has no alerts: null, and the views leave them out. */
async function fetchSettings(): Promise<Settings | null> {
  const reply = await getSettings();
  if (reply.code === 404) return null;
  if (reply.code !== 200) throw new ApiFailure(reply.code, reply.msg ?? '');
  const settings = readSettings(reply.data);
  if (!settings) throw new ApiFailure(500, 'unreadable settings');
  return settings;
}

export function settingsQuery() {
  return queryOptions({
    queryKey: settingsKeys.object(),
    queryFn: fetchSettings,
    retry: false,
    staleTime: 10_000,
  });
}

export function deliveriesQuery() {
  return queryOptions({
    queryKey: settingsKeys.deliveries(),
    queryFn: async () => {
      const reply = await listDeliveries();
      if (reply.code !== 200) throw new ApiFailure(reply.code, reply.msg ?? '');
      return readDeliveries(reply.data);
    },
    retry: false,
    staleTime: 5_000,
    refetchInterval: DELIVERIES_REFRESH_MS,
  });
}

export const useSettings = () => useQuery(settingsQuery());
export const useDeliveries = () => useQuery(deliveriesQuery());

/** What a save came to; other failures are thrown as ApiFailure. */
export type SaveOutcome =
  | { kind: 'saved'; settings: Settings }
  | { kind: 'conflict' }
  | { kind: 'invalid'; field: string; message: string };

/**
 * The field a refusal names. The program names it in `data.field` or at the
 * start of its message ("channels[1].url: …"); empty when it names none.
 */
export function refusedField(reply: ApiResult<unknown>): string {
  const data = reply.data as { field?: unknown } | undefined;
  if (data && typeof data.field === 'string') return data.field;
  const m = /^\s*([a-z_]+(?:\[\d+\])?(?:\.[a-z_A-Z]+(?:\[\d+\])?)*)\s*[:,]/.exec(reply.msg ?? '');
  return m ? m[1] : '';
}

async function writeSettings(client: QueryClient, write: SettingsWrite): Promise<SaveOutcome> {
  const reply = await putSettings(write);
  if (reply.code === 409) return { kind: 'conflict' };
  if (reply.code === 400) return { kind: 'invalid', field: refusedField(reply), message: reply.msg ?? '' };
  if (reply.code !== 200) throw new ApiFailure(reply.code, reply.msg ?? '');
  // The answer is the stored object; an answer without it is read again.
  const settings = readSettings(reply.data) ?? (await fetchSettings());
  if (!settings) throw new ApiFailure(404, reply.msg ?? '');
  client.setQueryData(settingsKeys.object(), settings);
  return { kind: 'saved', settings };
}

export function useSaveSettings() {
  const client = useQueryClient();
  return useMutation({
    mutationKey: [...settingsKeys.all, 'save'],
    mutationFn: (write: SettingsWrite) => writeSettings(client, write),
  });
}

export function useSendTest() {
  const client = useQueryClient();
  return useMutation({
    mutationKey: [...settingsKeys.all, 'test'],
    // The test is now the channel's last delivery (or error) and the newest line of the log.
    onSettled: () => client.invalidateQueries({ queryKey: settingsKeys.all }),
    mutationFn: async (channelId: string): Promise<TestOutcome> => {
      const reply = await testChannel(channelId);
      const outcome = readTestOutcome(reply.data);
      if (reply.code !== 200 || !outcome) throw new ApiFailure(reply.code, reply.msg ?? '');
      return outcome;
    },
  });
}

export interface MuteRequest {
  deviceId: string;
  /** A time, null for "until unmuted", undefined to unmute. */
  until: string | null | undefined;
}

/**
 * Mutes or unmutes one device through the program's own mute routes (they
 * change nothing else, so a draft on the Settings page stays valid). The
 * answer is the whole new settings object.
 */
export function useMuteDevice() {
  const client = useQueryClient();
  return useMutation({
    mutationKey: [...settingsKeys.all, 'mute'],
    mutationFn: async ({ deviceId, until }: MuteRequest): Promise<Settings> => {
      const reply = until === undefined ? await unmuteDevice(deviceId) : await muteDevice(deviceId, until);
      if (reply.code !== 200) throw new ApiFailure(reply.code, reply.msg ?? '');
      const settings = readSettings(reply.data) ?? (await fetchSettings());
      if (!settings) throw new ApiFailure(404, reply.msg ?? '');
      client.setQueryData(settingsKeys.object(), settings);
      return settings;
    },
  });
}
