// The site history's server data as query options: the backend's online
// decisions, a device's history and the site's events page by page.
import { infiniteQueryOptions, queryOptions } from '@tanstack/react-query';
import { getDeviceHistory, getDeviceStates, getHistoryStatus, listEvents } from '@/api/client';
import type { DeviceEvent, DeviceHistory, DeviceState, DeviceStates, EventKind, HistoryFileState } from '@/api/types';
import { ApiFailure, dataOrThrow } from '@/features/devices/queries/api-failure';
import { deviceKeys } from '@/features/devices/queries/device-queries';

/** The backend evaluates every 15 s; the page asks as often. */
export const DEVICE_STATES_REFRESH_MS = 15_000;
export const EVENTS_PAGE_SIZE = 50;

export const historyKeys = {
  states: () => [...deviceKeys.all, 'states'] as const,
  device: (id: string, days: number) => [...deviceKeys.all, 'history', id, days] as const,
  events: (kinds: readonly EventKind[], device: string) => ['events', { kinds: [...kinds].sort(), device }] as const,
  status: () => ['history', 'status'] as const,
};

/** The states answer when it has the expected shape; anything else counts as no decision. */
export function readStates(data: unknown): DeviceStates | null {
  if (data === null || typeof data !== 'object' || Array.isArray(data)) return null;
  const out: DeviceStates = {};
  for (const [id, v] of Object.entries(data as Record<string, unknown>)) {
    const s = v as { state?: unknown; since?: unknown; last_seen?: unknown; checked?: unknown; retired?: unknown } | null;
    if (!s || (s.state !== 'online' && s.state !== 'offline') || typeof s.since !== 'string') continue;
    const state: DeviceState = { state: s.state, since: s.since };
    // Only an explicit false marks a device not yet asked (an older program sends no flag).
    if (s.checked === false) state.checked = false;
    if (s.retired === true) state.retired = true;
    if (s.last_seen === null || (typeof s.last_seen === 'string' && Number.isFinite(Date.parse(s.last_seen)))) state.last_seen = s.last_seen;
    out[id] = state;
  }
  return out;
}

/** While the live stream brings the state changes, they are loaded whole only this often. */
export const DEVICE_STATES_LIVE_REFRESH_MS = 300_000;

export function deviceStatesQuery(live = false) {
  return queryOptions({
    queryKey: historyKeys.states(),
    // A program without a history answers 404: the page then decides alone.
    // One that cannot be reached has not changed its mind: the cache keeps its
    // last decisions (a failed load keeps the data), so no device changes state.
    queryFn: async () => {
      const reply = await getDeviceStates();
      if (reply.code < 0) throw new ApiFailure(reply.code, reply.msg ?? '');
      return reply.code === 200 ? readStates(reply.data) : null;
    },
    retry: false,
    refetchInterval: live ? DEVICE_STATES_LIVE_REFRESH_MS : DEVICE_STATES_REFRESH_MS,
    staleTime: 5_000,
  });
}

/** A device history answer when it has the expected shape (events and availability spans); null otherwise. */
export function readHistory(data: unknown): DeviceHistory | null {
  if (data === null || typeof data !== 'object') return null;
  const h = data as { events?: unknown; availability?: unknown };
  const a = h.availability as { from?: unknown; to?: unknown; intervals?: unknown } | null | undefined;
  if (!Array.isArray(h.events) || !a || typeof a !== 'object' || typeof a.from !== 'string' || typeof a.to !== 'string' || !Array.isArray(a.intervals)) return null;
  return data as DeviceHistory;
}

/** The windows the History tab offers, in days. */
export const HISTORY_WINDOWS = [1, 7, 30] as const;
export type HistoryDays = (typeof HISTORY_WINDOWS)[number];

/** The longest window the history answers for: asked when the first sighting is looked for. */
export const HISTORY_DAYS_MAX = 400;

export function deviceHistoryQuery(id: string, days: HistoryDays | typeof HISTORY_DAYS_MAX = 7) {
  return queryOptions({
    queryKey: historyKeys.device(id, days),
    queryFn: async () => {
      const history = readHistory(dataOrThrow(await getDeviceHistory(id, days)));
      if (!history) throw new ApiFailure(500, 'unreadable history');
      return history;
    },
    retry: false,
    staleTime: 10_000,
  });
}

/** The site's events, newest first, a page at a time (paged by id). */
export function eventsQuery(kinds: readonly EventKind[], device: string) {
  return infiniteQueryOptions({
    queryKey: historyKeys.events(kinds, device),
    queryFn: async ({ pageParam }) =>
      dataOrThrow(await listEvents({ beforeId: pageParam ?? undefined, kinds, device: device || undefined, limit: EVENTS_PAGE_SIZE })).events,
    initialPageParam: null as number | null,
    getNextPageParam: (last: DeviceEvent[]) => (last.length < EVENTS_PAGE_SIZE ? null : last[last.length - 1].id),
    retry: false,
  });
}

const FILE_STATES: readonly HistoryFileState[] = ['opening', 'recording', 'read_only_file', 'read_only_folder', 'newer_version', 'unavailable'];

/** The status answer's state when it is one the page knows; anything else counts as none. */
export function readFileState(data: unknown): HistoryFileState | null {
  const state = (data as { state?: unknown } | null)?.state;
  return typeof state === 'string' && (FILE_STATES as readonly string[]).includes(state) ? (state as HistoryFileState) : null;
}

/**
 * What the history does with its file. It is decided once at start: asked
 * again only while the program is still opening the file. A program without
 * a history (404) has nothing to say.
 */
export function historyStatusQuery() {
  return queryOptions({
    queryKey: historyKeys.status(),
    queryFn: async () => {
      const reply = await getHistoryStatus();
      if (reply.code < 0) throw new ApiFailure(reply.code, reply.msg ?? '');
      return reply.code === 200 ? readFileState(reply.data) : null;
    },
    retry: false,
    refetchInterval: (query) => (query.state.data === 'opening' ? 2_000 : false),
    staleTime: Infinity,
  });
}

/**
 * The device's newest id_conflict event (another device reports its id), or
 * null: one event of one kind, for the notice in the device's dialog.
 */
export function idConflictQuery(deviceId: string) {
  return queryOptions({
    queryKey: [...deviceKeys.all, 'id-conflict', deviceId] as const,
    queryFn: async (): Promise<DeviceEvent | null> => {
      const reply = await listEvents({ kinds: ['id_conflict'], device: deviceId, limit: 1 });
      // An older program (or a device the history does not know) answers otherwise.
      const events: unknown = reply.code === 200 ? reply.data?.events : null;
      const first = Array.isArray(events) ? (events[0] as DeviceEvent | undefined) : undefined;
      return first && first.kind === 'id_conflict' && typeof first.time === 'string' ? first : null;
    },
    retry: false,
    staleTime: 10_000,
  });
}
