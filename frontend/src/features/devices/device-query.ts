// Finding devices on the devices page: the search text, the status filter and
// the sort order, as kept in the page address (?q=&status=&sort=).
import type { Device } from '@/api/types';
import { deviceAddress, isDeviceOnline, lastSeenMs } from '@/lib/device';
import { cardTitle, deviceName, sortDevices } from './device-view';

export const STATUS_FILTERS = ['any', 'online', 'offline'] as const;
export type StatusFilter = (typeof STATUS_FILTERS)[number];

/** "model" is the page's own order and the default. */
export const SORT_ORDERS = ['model', 'name_asc', 'name_desc', 'status', 'updated_desc'] as const;
export type SortOrder = (typeof SORT_ORDERS)[number];

export interface DeviceQuery {
  q: string;
  status: StatusFilter;
  sort: SortOrder;
}

export const DEFAULT_QUERY: DeviceQuery = { q: '', status: 'any', sort: 'model' };

/** Longest search text taken from the address. */
const MAX_QUERY_LENGTH = 200;

function oneOf<T extends string>(allowed: readonly T[], value: string | null, fallback: T): T {
  return value !== null && (allowed as readonly string[]).includes(value) ? (value as T) : fallback;
}

/** The choices an address carries; unknown values fall back to the defaults. */
export function readDeviceQuery(params: URLSearchParams): DeviceQuery {
  return {
    q: (params.get('q') ?? '').slice(0, MAX_QUERY_LENGTH),
    status: oneOf(STATUS_FILTERS, params.get('status'), DEFAULT_QUERY.status),
    sort: oneOf(SORT_ORDERS, params.get('sort'), DEFAULT_QUERY.sort),
  };
}

/** The address query for the choices: defaults are left out, so the plain page keeps its plain address. */
export function writeDeviceQuery(query: DeviceQuery): URLSearchParams {
  const params = new URLSearchParams();
  if (query.q) params.set('q', query.q);
  if (query.status !== DEFAULT_QUERY.status) params.set('status', query.status);
  if (query.sort !== DEFAULT_QUERY.sort) params.set('sort', query.sort);
  return params;
}

/** Whether the choices hide any device (the sort order hides none). */
export function isFiltering(query: DeviceQuery): boolean {
  return query.q.trim() !== '' || query.status !== 'any';
}

/**
 * Case-insensitive substring match of the search text against the device's
 * name, application, model, id and address. Blank text matches every device.
 */
export function matchesSearch(device: Device, search: string): boolean {
  const needle = search.trim().toLocaleLowerCase();
  if (!needle) return true;
  return [deviceName(device), device.app, device.model, device.id, deviceAddress(device), device.scan_ip].some(
    (field) => typeof field === 'string' && field.toLocaleLowerCase().includes(needle),
  );
}

const collator = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true });
const byTitle = (a: Device, b: Device) => collator.compare(cardTitle(a), cardTitle(b));

/**
 * The devices to show, in the chosen order. Every order is stable and falls
 * back to the model order for ties, so equal entries keep the server's order.
 */
export function applyDeviceQuery(devices: readonly Device[], query: DeviceQuery, now: number): Device[] {
  const shown = sortDevices(devices).filter(
    (d) => matchesSearch(d, query.q) && (query.status === 'any' || isDeviceOnline(d, now) === (query.status === 'online')),
  );
  switch (query.sort) {
    case 'model':
      return shown;
    case 'name_asc':
      return shown.sort(byTitle);
    case 'name_desc':
      return shown.sort((a, b) => byTitle(b, a));
    case 'status':
      // Online first; within each group by name.
      return shown.sort((a, b) => Number(isDeviceOnline(b, now)) - Number(isDeviceOnline(a, now)) || byTitle(a, b));
    case 'updated_desc':
      // Most recently refreshed first; never-refreshed records last.
      return shown.sort((a, b) => (lastSeenMs(b) ?? -Infinity) - (lastSeenMs(a) ?? -Infinity) || 0);
  }
}

export type RelativeTimeKey =
  | 'devices.time.just_now'
  | 'devices.time.seconds_ago'
  | 'devices.time.minutes_ago'
  | 'devices.time.hours_ago'
  | 'devices.time.days_ago';

/** How long ago a moment was, as a catalogue key and its count; null for no moment. */
export function relativeTime(then: number | null, now: number): { key: RelativeTimeKey; count: number } | null {
  if (then === null) return null;
  const s = Math.max(0, Math.floor((now - then) / 1000));
  if (s < 10) return { key: 'devices.time.just_now', count: 0 };
  if (s < 60) return { key: 'devices.time.seconds_ago', count: s };
  if (s < 3600) return { key: 'devices.time.minutes_ago', count: Math.floor(s / 60) };
  if (s < 86400) return { key: 'devices.time.hours_ago', count: Math.floor(s / 3600) };
  return { key: 'devices.time.days_ago', count: Math.floor(s / 86400) };
}
