// Finding devices on the devices page: the search text, the status filter and
// the sort order, as kept in the page address (?q=&status=&sort=).
import type { Device, DeviceStates } from '@/api/types';
import { deviceAddress, isDeviceOnline, lastSeenMs, readPath } from '@/lib/device';
import { perRecord } from '@/lib/per-record';
import { cardTitle, deviceName, firmwareVersion, recordFlags, sortDevices, updateVersion } from './device-view';
import { compareTextKeys, lowerText, textKey } from './text-order';

/**
 * Whether a device is online: the backend's decision (its history's states)
 * where it has one, else the page's own rule on updated_at. The export on the
 * server decides the same way.
 */
export function onlineOf(device: Device, now: number, states?: DeviceStates | null): boolean {
  const decided = states?.[device.id];
  return decided ? decided.state === 'online' : isDeviceOnline(device, now);
}

/** The operator retired the device: it shows under the retired filter alone. */
export function isRetired(device: Device, states?: DeviceStates | null): boolean {
  return states?.[device.id]?.retired === true;
}

/** Not asked since the program started: neither online nor offline until it is. */
export function isUnchecked(device: Device, states?: DeviceStates | null): boolean {
  return states?.[device.id]?.checked === false;
}

/**
 * Since when a device is offline (its last answer): the backend's decision,
 * else its last answer; null when online or never seen.
 */
export function outageStart(device: Device, now: number, states?: DeviceStates | null): number | null {
  const decided = states?.[device.id];
  if (decided) {
    if (decided.state === 'online') return null;
    const since = Date.parse(decided.since);
    return Number.isFinite(since) ? since : null;
  }
  return isDeviceOnline(device, now) ? null : lastSeenMs(device);
}

/** The status filters; besides online and offline, each problem a technician looks for, and the retired devices. */
export const STATUS_FILTERS = ['any', 'online', 'offline', 'update', 'restart', 'password', 'weak_signal', 'retired'] as const;
export type StatusFilter = (typeof STATUS_FILTERS)[number];

/** The table's columns, each also a sort key. */
export const TABLE_COLUMNS = ['status', 'name', 'address', 'model', 'app', 'gen', 'firmware', 'update', 'auth', 'last_seen'] as const;
export type TableColumn = (typeof TABLE_COLUMNS)[number];
export type ColumnSort = `${TableColumn}_${'asc' | 'desc'}`;

/** The named orders of the sort menu; "model" is the page's own order and the default. */
export const SORT_ORDERS = ['model', 'name_asc', 'name_desc', 'status', 'updated_desc', 'address', 'offline_first', 'recently_offline'] as const;
export type NamedSort = (typeof SORT_ORDERS)[number];
export type SortOrder = NamedSort | ColumnSort;

const COLUMN_SORTS: readonly ColumnSort[] = TABLE_COLUMNS.flatMap((c) => [`${c}_asc`, `${c}_desc`] as const);
const ALL_SORTS: readonly SortOrder[] = [...SORT_ORDERS, ...COLUMN_SORTS.filter((s) => !(SORT_ORDERS as readonly string[]).includes(s))];

export const VIEWS = ['cards', 'table'] as const;
export type DeviceView = (typeof VIEWS)[number];

export interface DeviceQuery {
  q: string;
  status: StatusFilter;
  sort: SortOrder;
  view: DeviceView;
}

export const DEFAULT_QUERY: DeviceQuery = { q: '', status: 'any', sort: 'model', view: 'cards' };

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
    sort: oneOf(ALL_SORTS, params.get('sort'), DEFAULT_QUERY.sort),
    view: oneOf(VIEWS, params.get('view'), DEFAULT_QUERY.view),
  };
}

/** The address query for the choices: defaults are left out, so the plain page keeps its plain address. */
export function writeDeviceQuery(query: DeviceQuery): URLSearchParams {
  const params = new URLSearchParams();
  if (query.q) params.set('q', query.q);
  if (query.status !== DEFAULT_QUERY.status) params.set('status', query.status);
  if (query.sort !== DEFAULT_QUERY.sort) params.set('sort', query.sort);
  if (query.view !== DEFAULT_QUERY.view) params.set('view', query.view);
  return params;
}

/** Whether the choices hide any device (the sort order and the view hide none; retired devices are hidden by default). */
export function isFiltering(query: DeviceQuery): boolean {
  return query.q.trim() !== '' || query.status !== 'any';
}

/** Letters and digits only, lower case: "02:7A-0A" and "027a0a" read the same. */
const compact = (s: string) => lowerText(s).replace(/[:\-.\s]/g, '');
/** A word that may be a MAC address (or a part of one) written with separators or without. */
const MAC_LIKE = /^[0-9a-f]{2}([:-]?[0-9a-f]{2})+$/i;

function searchFields(device: Device): string[] {
  const fields = [deviceName(device), device.app, device.model, device.id, deviceAddress(device), device.scan_ip, firmwareVersion(device)];
  const mac = readPath(device.tamrix_status, 'sys', 'mac');
  if (typeof mac === 'string') fields.push(mac);
  return fields.filter((f): f is string => typeof f === 'string' && f !== '').map(lowerText);
}

/** The words of a search text, lower case; blank text has none. */
export function searchWords(search: string): string[] {
  return lowerText(search.trim()).split(/\s+/).filter(Boolean);
}

function wordMatches(fields: readonly string[], word: string): boolean {
  if (fields.some((f) => f.includes(word))) return true;
  if (!MAC_LIKE.test(word)) return false;
  const bare = compact(word);
  return fields.some((f) => compact(f).includes(bare));
}

/**
 * Every word of the search text must be found (case-insensitively) in one of
 * the device's name, application, model, id, addresses, firmware or MAC; a MAC
 * matches with or without colons or dashes. Blank text matches every device.
 */
export function matchesSearch(device: Device, search: string): boolean {
  const words = searchWords(search);
  if (words.length === 0) return true;
  const fields = searchFields(device);
  return words.every((w) => wordMatches(fields, w));
}

/** The whole search text is the device's id or one of its addresses. */
export function exactMatch(device: Device, search: string): boolean {
  const needle = lowerText(search.trim());
  if (!needle) return false;
  return [device.id, deviceAddress(device), device.scan_ip].some((f) => typeof f === 'string' && lowerText(f) === needle);
}

/**
 * Retired devices match the retired filter alone. A device not asked since
 * the program started is filtered by the state it had at the stop, as the
 * export on the server does.
 */
export function matchesStatus(device: Device, status: StatusFilter, now: number, states?: DeviceStates | null): boolean {
  if (isRetired(device, states)) return status === 'retired';
  switch (status) {
    case 'retired':
      return false;
    case 'any':
      return true;
    case 'online':
      return onlineOf(device, now, states);
    case 'offline':
      return !onlineOf(device, now, states);
    case 'update':
      return recordFlags(device).update;
    case 'restart':
      return recordFlags(device).restart;
    case 'password':
      return recordFlags(device).password;
    case 'weak_signal':
      return recordFlags(device).weakSignal;
  }
}

// The sort keys of a record, worked out once per record rather than in every comparison.
const titleKey = perRecord((d: Device) => textKey(cardTitle(d)));
const textColumnKeys = {
  model: perRecord((d: Device) => textKey(d.model ?? '')),
  app: perRecord((d: Device) => textKey(d.app ?? '')),
  firmware: perRecord((d: Device) => textKey(firmwareVersion(d))),
  update: perRecord((d: Device) => textKey(updateVersion(d))),
};
const addressKey = perRecord((d: Device) => addressOrder(deviceAddress(d)));

/** Texts in the page's order, an empty text after every other. */
const byTextKey = (a: readonly number[], b: readonly number[]) => (a.length === 0 ? (b.length === 0 ? 0 : 1) : b.length === 0 ? -1 : compareTextKeys(a, b));
const byText = (key: (d: Device) => readonly number[]) => (a: Device, b: Device) => byTextKey(key(a), key(b));
const byTitle = (a: Device, b: Device) => compareTextKeys(titleKey(a), titleKey(b));

/** An IPv4 address as a number for sorting; anything else after every address. */
export function addressOrder(address: string): number {
  const m = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(address.trim());
  if (!m) return Number.POSITIVE_INFINITY;
  const parts = m.slice(1).map(Number);
  if (parts.some((p) => p > 255)) return Number.POSITIVE_INFINITY;
  return ((parts[0] * 256 + parts[1]) * 256 + parts[2]) * 256 + parts[3];
}

const byAddress = (a: Device, b: Device) => {
  const x = addressKey(a);
  const y = addressKey(b);
  return x === y ? 0 : x < y ? -1 : 1;
};
const seenOrNever = (d: Device) => lastSeenMs(d) ?? Number.NEGATIVE_INFINITY;

/** Ascending comparison for each table column (ties fall back to the page's own order). */
function columnCompare(column: TableColumn, online: (d: Device) => boolean): (a: Device, b: Device) => number {
  switch (column) {
    case 'status':
      return (a, b) => Number(online(b)) - Number(online(a));
    case 'name':
      return byTitle;
    case 'address':
      return byAddress;
    case 'model':
    case 'app':
    case 'firmware':
    case 'update':
      return byText(textColumnKeys[column]);
    case 'gen':
      return (a, b) => (a.gen ?? 0) - (b.gen ?? 0);
    case 'auth':
      return (a, b) => Number(b.auth_enabled === true) - Number(a.auth_enabled === true);
    case 'last_seen':
      // Ascending is "most recent first", as a technician reads a last-seen column.
      return (a, b) => seenOrNever(b) - seenOrNever(a);
  }
}

/** The column and direction a sort order stands for in the table, if any. */
export function columnSortOf(sort: SortOrder): { column: TableColumn; descending: boolean } | null {
  if (sort === 'address') return { column: 'address', descending: false };
  const m = /^(.+)_(asc|desc)$/.exec(sort);
  if (!m || !(TABLE_COLUMNS as readonly string[]).includes(m[1])) return null;
  return { column: m[1] as TableColumn, descending: m[2] === 'desc' };
}

function compareFor(sort: SortOrder, online: (d: Device) => boolean, since: (d: Device) => number | null): ((a: Device, b: Device) => number) | null {
  switch (sort) {
    case 'model':
      return null;
    case 'status':
      // Online first; within each group by name.
      return (a, b) => Number(online(b)) - Number(online(a)) || byTitle(a, b);
    case 'updated_desc':
      // Most recently refreshed first; never-refreshed records last.
      return (a, b) => seenOrNever(b) - seenOrNever(a) || 0;
    case 'offline_first':
      // Offline first, the longest silent first (never answered before all); then online by name.
      return (a, b) => {
        const offA = !online(a);
        const offB = !online(b);
        if (offA !== offB) return offA ? -1 : 1;
        return offA ? seenOrNever(a) - seenOrNever(b) || byTitle(a, b) : byTitle(a, b);
      };
    case 'recently_offline':
      // Offline first, the newest outage first (never answered after those that did); then online by name.
      return (a, b) => {
        const offA = !online(a);
        const offB = !online(b);
        if (offA !== offB) return offA ? -1 : 1;
        if (!offA) return byTitle(a, b);
        const x = since(a) ?? Number.NEGATIVE_INFINITY;
        const y = since(b) ?? Number.NEGATIVE_INFINITY;
        return (x === y ? 0 : x < y ? 1 : -1) || byTitle(a, b);
      };
  }
  const col = columnSortOf(sort);
  if (!col) return null;
  const cmp = columnCompare(col.column, online);
  return col.descending ? (a, b) => cmp(b, a) : cmp;
}

/**
 * The devices to show, in the chosen order. Every order is stable and falls
 * back to the model order for ties, so equal entries keep the server's order.
 * A device whose id or address is exactly the search text comes first.
 * `states` are the backend's online decisions (see onlineOf).
 */
export function applyDeviceQuery(devices: readonly Device[], query: DeviceQuery, now: number, states?: DeviceStates | null): Device[] {
  const shown = sortDevices(devices).filter((d) => matchesStatus(d, query.status, now, states) && matchesSearch(d, query.q));
  // Decided once per device for this clock and these states, not in every comparison.
  const online = perRecord((d: Device) => onlineOf(d, now, states));
  const cmp = compareFor(query.sort, online, perRecord((d: Device) => outageStart(d, now, states)));
  if (cmp) shown.sort(cmp);
  if (searchWords(query.q).length !== 1) return shown;
  const exact = shown.filter((d) => exactMatch(d, query.q));
  return exact.length === 0 ? shown : [...exact, ...shown.filter((d) => !exact.includes(d))];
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

export type DurationKey = 'devices.duration.seconds' | 'devices.duration.minutes' | 'devices.duration.hours' | 'devices.duration.days';

/** How long since a moment, as a catalogue key and its count ("offline for 5m"); null for no moment. */
export function durationSince(then: number | null, now: number): { key: DurationKey; count: number } | null {
  if (then === null) return null;
  const s = Math.max(0, Math.floor((now - then) / 1000));
  if (s < 60) return { key: 'devices.duration.seconds', count: s };
  if (s < 3600) return { key: 'devices.duration.minutes', count: Math.floor(s / 60) };
  if (s < 86400) return { key: 'devices.duration.hours', count: Math.floor(s / 3600) };
  return { key: 'devices.duration.days', count: Math.floor(s / 86400) };
}
