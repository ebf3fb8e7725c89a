// The site's settings (alert rules, channels, mutes) and the alert deliveries,
// as the program's API gives them. Every answer is read defensively: the
// settings come from a file the program keeps, and what a receiver answered
// to a test is shown as text, never interpreted.
import { apiRequest, type RequestOptions } from './client';
import type { ApiResult } from './types';

export const CHANNEL_TYPES = ['webhook', 'ntfy', 'alertmanager'] as const;
export type ChannelType = (typeof CHANNEL_TYPES)[number];

export interface Mute {
  device_id: string;
  /** RFC 3339, or null: until unmuted. */
  until: string | null;
}

export interface AlertRules {
  offline_after_s: number;
  notify_online: boolean;
  notify_discovered: boolean;
  notify_address_changed: boolean;
  notify_update_available: boolean;
  quiet: boolean;
  muted: Mute[];
}

/** What the program says about a channel's last attempt (read-only, never sent back). */
export interface ChannelDelivery {
  time: string;
  /** The receiver's HTTP status, or 0 when none was reached. */
  status: number;
}

export interface ChannelError {
  time: string;
  message: string;
}

export interface Channel {
  id: string;
  type: ChannelType;
  name: string;
  url: string;
  enabled: boolean;
  /** Whether a secret (token or header values) is stored; its value never comes back. */
  secret_set: boolean;
  /** The names of the stored extra headers (their values never come back). */
  header_names: string[];
  priority_down: number;
  priority_up: number;
  last_delivery?: ChannelDelivery | null;
  last_error?: ChannelError | null;
}

/** A device's own user and password, used instead of the site's. */
export interface DeviceAuthOverride {
  device_id: string;
  user: string;
  /** Whether a password is stored; its value never comes back. */
  password_set: boolean;
}

/** The user and password the program answers the devices' password challenges with. */
export interface DeviceAuth {
  user: string;
  password_set: boolean;
  overrides: DeviceAuthOverride[];
}

/**
 * A password as written: a text sets it, null removes it, and left out the
 * stored one is kept.
 */
export interface PasswordWrite {
  password?: string | null;
}
export type DeviceAuthOverrideWrite = { device_id: string; user: string } & PasswordWrite;
export type DeviceAuthWrite = { user: string; overrides: DeviceAuthOverrideWrite[] } & PasswordWrite;

export interface ScanRangeSetting {
  range: string;
  label: string;
  enabled: boolean;
}

/** What a scan covers besides the defaults: attached networks left out, and extra ranges. */
export interface ScanSettings {
  excluded_networks: string[];
  ranges: ScanRangeSetting[];
}

export interface Settings {
  version: number;
  site: { name: string };
  alerts: AlertRules;
  channels: Channel[];
  /** Absent from a program that keeps no device passwords. */
  device_auth?: DeviceAuth;
  scan: ScanSettings;
}

/** A channel as written: its secrets only when they are replaced (omitted ones are kept). */
export type ChannelWrite = Omit<Channel, 'secret_set' | 'header_names' | 'last_delivery' | 'last_error'> & {
  secret?: string;
  headers?: Record<string, string>;
};

export interface SettingsWrite {
  version: number;
  site: { name: string };
  alerts: AlertRules;
  channels: ChannelWrite[];
  device_auth?: DeviceAuthWrite;
  scan: ScanSettings;
}

/** The exact outcome of a test message. */
export interface TestOutcome {
  /** Whether the receiver took it (a 2xx answer). */
  ok: boolean;
  /** The receiver's HTTP status; 0 when it could not be reached. */
  status: number;
  time: string;
  /** How long the attempt took; null when not said. */
  durationMs: number | null;
  /** The first 200 bytes of the receiver's answer. */
  body: string;
  /** Why nothing was delivered (connection refused, time-out…). */
  error: string;
}

export interface Delivery {
  id: number;
  time: string;
  channel_id: string;
  channel_name: string;
  /** delivered, failed, retrying, dropped. */
  outcome: string;
  /** The receiver's HTTP status; 0 when there was no reply. */
  status: number;
  /** Which attempt this was, from 1. */
  attempt: number;
  error: string;
  summary: string;
}

const isObject = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object' && !Array.isArray(v);
const str = (v: unknown): string => (typeof v === 'string' ? v : '');
const int = (v: unknown, fallback = 0): number => (typeof v === 'number' && Number.isFinite(v) ? Math.trunc(v) : fallback);
const bool = (v: unknown, fallback = false): boolean => (typeof v === 'boolean' ? v : fallback);

function readMute(v: unknown): Mute | null {
  if (!isObject(v) || typeof v.device_id !== 'string' || v.device_id === '') return null;
  return { device_id: v.device_id, until: typeof v.until === 'string' ? v.until : null };
}

function readChannel(v: unknown): Channel | null {
  if (!isObject(v) || typeof v.id !== 'string') return null;
  const type = (CHANNEL_TYPES as readonly unknown[]).includes(v.type) ? (v.type as ChannelType) : null;
  if (!type) return null;
  const delivery = isObject(v.last_delivery) ? { time: str(v.last_delivery.time), status: int(v.last_delivery.status) } : null;
  const error = isObject(v.last_error) ? { time: str(v.last_error.time), message: str(v.last_error.message) } : null;
  // Only the fields named here are kept: a secret the server should not have sent is never held.
  return {
    id: v.id,
    type,
    name: str(v.name),
    url: str(v.url),
    enabled: bool(v.enabled, true),
    secret_set: bool(v.secret_set),
    header_names: (Array.isArray(v.header_names) ? v.header_names : []).filter((n): n is string => typeof n === 'string'),
    priority_down: int(v.priority_down, 4),
    priority_up: int(v.priority_up, 2),
    last_delivery: delivery,
    last_error: error,
  };
}

function readDeviceAuth(v: unknown): DeviceAuth | undefined {
  if (!isObject(v)) return undefined;
  // Only the fields named here are kept: a password the server should not have sent is never held.
  const overrides = (Array.isArray(v.overrides) ? v.overrides : [])
    .filter(isObject)
    .filter((o) => typeof o.device_id === 'string' && o.device_id !== '')
    .map((o) => ({ device_id: o.device_id as string, user: str(o.user) || 'admin', password_set: bool(o.password_set) }));
  return { user: str(v.user) || 'admin', password_set: bool(v.password_set), overrides };
}

/** The settings object when it has the expected shape, else null. */
export function readSettings(data: unknown): Settings | null {
  if (!isObject(data) || typeof data.version !== 'number' || !isObject(data.alerts)) return null;
  const a = data.alerts;
  return {
    version: data.version,
    site: { name: str(isObject(data.site) ? data.site.name : '') },
    alerts: {
      offline_after_s: int(a.offline_after_s, 300),
      notify_online: bool(a.notify_online, true),
      notify_discovered: bool(a.notify_discovered),
      notify_address_changed: bool(a.notify_address_changed),
      notify_update_available: bool(a.notify_update_available),
      quiet: bool(a.quiet),
      muted: (Array.isArray(a.muted) ? a.muted : []).map(readMute).filter((m): m is Mute => m !== null),
    },
    channels: (Array.isArray(data.channels) ? data.channels : []).map(readChannel).filter((c): c is Channel => c !== null),
    ...(isObject(data.device_auth) ? { device_auth: readDeviceAuth(data.device_auth) } : {}),
    scan: readScan(data.scan),
  };
}

function readScan(v: unknown): ScanSettings {
  if (!isObject(v)) return { excluded_networks: [], ranges: [] };
  return {
    excluded_networks: (Array.isArray(v.excluded_networks) ? v.excluded_networks : []).filter((c): c is string => typeof c === 'string'),
    ranges: (Array.isArray(v.ranges) ? v.ranges : [])
      .filter(isObject)
      .map((r) => ({ range: str(r.range), label: str(r.label), enabled: bool(r.enabled, true) })),
  };
}

/** The settings as a PUT carries them: the read-only fields left out. */
export function settingsWrite(settings: Settings): SettingsWrite {
  return {
    version: settings.version,
    site: { ...settings.site },
    alerts: { ...settings.alerts, muted: settings.alerts.muted.map((m) => ({ ...m })) },
    channels: settings.channels.map(({ id, type, name, url, enabled, priority_down, priority_up }) => ({ id, type, name, url, enabled, priority_down, priority_up })),
    // The passwords left out: the stored ones are kept.
    ...(settings.device_auth
      ? { device_auth: { user: settings.device_auth.user, overrides: settings.device_auth.overrides.map(({ device_id, user }) => ({ device_id, user })) } }
      : {}),
    scan: { excluded_networks: [...settings.scan.excluded_networks], ranges: settings.scan.ranges.map((r) => ({ ...r })) },
  };
}

/** An attached network as a scan sees it (GET /api/networks). */
export interface AttachedNetwork {
  interface: string;
  cidr: string;
  addresses: number;
  excluded: boolean;
  /** Wider than /16: left out of scans; a range may name part of it. */
  wide: boolean;
}

export function readNetworks(data: unknown): AttachedNetwork[] {
  return (Array.isArray(data) ? data : []).filter(isObject).map((n) => ({
    interface: str(n.interface),
    cidr: str(n.cidr),
    addresses: int(n.addresses, 0),
    excluded: bool(n.excluded),
    wide: bool(n.wide),
  }));
}

export function getNetworks(options?: RequestOptions): Promise<ApiResult<unknown>> {
  return apiRequest<unknown>('GET', '/api/networks', options);
}

export function readTestOutcome(data: unknown): TestOutcome | null {
  if (!isObject(data)) return null;
  const status = int(data.status);
  return {
    ok: bool(data.ok, status >= 200 && status < 300),
    status,
    time: str(data.time),
    durationMs: typeof data.duration_ms === 'number' && Number.isFinite(data.duration_ms) ? data.duration_ms : null,
    // Bounded here too: the page never shows more than the first 200 bytes.
    body: firstBytes(str(data.body), 200),
    error: str(data.error),
  };
}

export function readDeliveries(data: unknown): Delivery[] {
  const list = Array.isArray(data) ? data : isObject(data) && Array.isArray(data.deliveries) ? data.deliveries : [];
  return list.filter(isObject).map((d, i) => ({
    id: int(d.id, i),
    time: str(d.time),
    channel_id: str(d.channel_id),
    channel_name: str(d.channel_name),
    outcome: str(d.outcome),
    status: int(d.status),
    attempt: int(d.attempt, 1),
    error: str(d.error),
    summary: str(d.summary),
  }));
}

/** At most `limit` bytes of UTF-8, never cutting a character in two. */
export function firstBytes(text: string, limit: number): string {
  const bytes = new TextEncoder().encode(text);
  if (bytes.length <= limit) return text;
  return new TextDecoder().decode(bytes.subarray(0, limit)).replace(/\uFFFD$/, '');
}

export function getSettings(options?: RequestOptions): Promise<ApiResult<unknown>> {
  return apiRequest<unknown>('GET', '/api/settings', options);
}

/** Writes the whole settings object; a stale version is refused with 409. */
export function putSettings(settings: SettingsWrite): Promise<ApiResult<unknown>> {
  return apiRequest<unknown>('PUT', '/api/settings', { body: settings });
}

/** Sends a test message through a saved channel; the answer says exactly what the receiver did. */
export function testChannel(id: string): Promise<ApiResult<unknown>> {
  return apiRequest<unknown>('POST', `/api/alerts/channels/${encodeURIComponent(id)}/test`, { body: {} });
}

/** The last 200 deliveries, newest first. */
export function listDeliveries(options?: RequestOptions): Promise<ApiResult<unknown>> {
  return apiRequest<unknown>('GET', '/api/alerts/deliveries', options);
}

/** Mutes one device until a time (or, with null, until unmuted); answers the whole new settings. */
export function muteDevice(deviceId: string, until: string | null): Promise<ApiResult<unknown>> {
  return apiRequest<unknown>('POST', '/api/alerts/mute', { body: { device_id: deviceId, until } });
}

export function unmuteDevice(deviceId: string): Promise<ApiResult<unknown>> {
  return apiRequest<unknown>('POST', '/api/alerts/unmute', { body: { device_id: deviceId } });
}
