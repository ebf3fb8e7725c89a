// The Settings page's form as plain data: the draft made from the stored
// settings, its checks (each naming the field it is about, by the same path
// the program uses in its refusals) and the object a save writes.
import { settingsWrite, type ChannelType, type ChannelWrite, type DeviceAuth, type DeviceAuthWrite, type PasswordWrite, type ScanRangeSetting, type Settings, type SettingsWrite } from '@/api/settings';
import { MAX_SCAN_ADDRESSES, parseScanRange } from '@/features/scan/scan-range';

/** The UI's bounds; the program checks its own too and names the field it refuses. */
export const MIN_OFFLINE_MINUTES = 1;
export const MAX_OFFLINE_MINUTES = 1_440;
export const MAX_NAME_LENGTH = 100;
export const MAX_HEADERS = 20;
export const MAX_CHANNELS = 20;
export const MAX_URL_LENGTH = 2_000;
export const MAX_SECRET_LENGTH = 4_000;
export const PRIORITIES = [1, 2, 3, 4, 5] as const;
export const MAX_DEVICE_USER_LENGTH = 64;
export const MAX_DEVICE_PASSWORD_LENGTH = 256;
export const DEFAULT_DEVICE_USER = 'admin';

/** How a channel type takes its secret: an access token, or extra request headers. */
export type SecretKind = 'token' | 'headers';
export const SECRET_KIND: Record<ChannelType, SecretKind> = { webhook: 'headers', ntfy: 'token', alertmanager: 'headers' };

export type SecretMode = 'keep' | 'replace' | 'clear';

export interface HeaderDraft {
  name: string;
  value: string;
}

export interface ChannelDraft {
  id: string;
  type: ChannelType;
  name: string;
  url: string;
  enabled: boolean;
  priority_down: number;
  priority_up: number;
  /** Not saved yet: nothing of it is stored, so it cannot send a test. */
  isNew: boolean;
  /** Whether the program holds a secret for it (its value is never known here). */
  secretSet: boolean;
  /** The names of its stored extra headers. */
  headerNames: string[];
  /** Keep what is stored, replace it with what is typed, or remove it. */
  secretMode: SecretMode;
  token: string;
  headers: HeaderDraft[];
}

/** A device password, write-only: kept as stored, replaced by what is typed, or removed. */
export interface PasswordDraft {
  /** Whether the program holds one (its value is never known here). */
  passwordSet: boolean;
  passwordMode: SecretMode;
  password: string;
}

export interface OverrideDraft extends PasswordDraft {
  deviceId: string;
  user: string;
}

export interface DeviceAuthDraft extends PasswordDraft {
  user: string;
  overrides: OverrideDraft[];
}

export interface SettingsDraft {
  siteName: string;
  /** As typed; minutes. */
  offlineMinutes: string;
  notify_online: boolean;
  notify_discovered: boolean;
  notify_address_changed: boolean;
  notify_update_available: boolean;
  quiet: boolean;
  channels: ChannelDraft[];
  /** Null when the program keeps no device passwords. */
  deviceAuth: DeviceAuthDraft | null;
  /** Attached networks left out of scans, by their CIDR as listed. */
  excludedNetworks: string[];
  ranges: ScanRangeSetting[];
}

/** Field paths, as the program names them in a refusal. */
export const fieldPath = {
  siteName: 'site.name',
  offline: 'alerts.offline_after_s',
  channel: (i: number, field: 'name' | 'url' | 'secret' | 'headers' | 'priority_down' | 'priority_up' | 'type' | 'id') => `channels[${i}].${field}`,
  deviceUser: 'device_auth.user',
  devicePassword: 'device_auth.password',
  override: (i: number, field: 'device_id' | 'user' | 'password') => `device_auth.overrides[${i}].${field}`,
  range: (i: number, field: 'range' | 'label') => `scan.ranges[${i}].${field}`,
};

/** A checking result: the text key (with its values) per field path. */
export type FieldErrors = Record<string, { key: string; values?: Record<string, string | number> } | { text: string }>;

function minutesText(seconds: number): string {
  const minutes = seconds / 60;
  return Number.isInteger(minutes) ? String(minutes) : String(Math.round(minutes * 100) / 100);
}

export function channelDraft(c: Settings['channels'][number]): ChannelDraft {
  return {
    id: c.id,
    type: c.type,
    name: c.name,
    url: c.url,
    enabled: c.enabled,
    priority_down: c.priority_down,
    priority_up: c.priority_up,
    isNew: false,
    secretSet: c.secret_set,
    headerNames: [...c.header_names],
    secretMode: 'keep',
    token: '',
    headers: [],
  };
}

const keptPassword = (set: boolean): PasswordDraft => ({ passwordSet: set, passwordMode: 'keep', password: '' });

export function deviceAuthDraft(a: DeviceAuth): DeviceAuthDraft {
  return {
    user: a.user,
    ...keptPassword(a.password_set),
    overrides: a.overrides.map((o) => ({ deviceId: o.device_id, user: o.user, ...keptPassword(o.password_set) })),
  };
}

export function newOverride(deviceId: string, user: string): OverrideDraft {
  return { deviceId, user, ...keptPassword(false), passwordMode: 'replace' };
}

export function draftOf(settings: Settings): SettingsDraft {
  const a = settings.alerts;
  return {
    siteName: settings.site.name,
    offlineMinutes: minutesText(a.offline_after_s),
    notify_online: a.notify_online,
    notify_discovered: a.notify_discovered,
    notify_address_changed: a.notify_address_changed,
    notify_update_available: a.notify_update_available,
    quiet: a.quiet,
    channels: settings.channels.map(channelDraft),
    deviceAuth: settings.device_auth ? deviceAuthDraft(settings.device_auth) : null,
    excludedNetworks: [...settings.scan.excluded_networks],
    ranges: settings.scan.ranges.map((r) => ({ ...r })),
  };
}

function newId(): string {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  const bytes = new Uint8Array(16);
  c.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

export function newChannel(type: ChannelType, name: string): ChannelDraft {
  return {
    id: newId(),
    type,
    name,
    url: '',
    enabled: true,
    priority_down: 4,
    priority_up: 2,
    isNew: true,
    secretSet: false,
    headerNames: [],
    secretMode: 'keep',
    token: '',
    headers: [],
  };
}

/** A URL a channel can post to (http or https, with a host), or the key of what is wrong. */
export function urlProblem(url: string): string | null {
  const text = url.trim();
  if (text === '') return 'required';
  if (text.length > MAX_URL_LENGTH) return 'too_long';
  let parsed: URL;
  try {
    parsed = new URL(text);
  } catch {
    return /^[a-z][a-z0-9+.-]*:/i.test(text) ? 'url_invalid' : 'url_scheme';
  }
  if (parsed.protocol !== 'http:' && parsed.protocol !== 'https:') return 'url_scheme';
  if (parsed.hostname === '') return 'url_invalid';
  return null;
}

/** Whether a URL is sent in the clear (the page says so beside it). */
export const isPlainHttp = (url: string) => /^\s*http:\/\//i.test(url);

const HEADER_NAME = /^[!#$%&'*+.^_`|~0-9A-Za-z-]+$/;

/** What is wrong with a device user name, as the program checks it, or null. */
function deviceUserProblem(user: string): FieldErrors[string] | null {
  const text = user.trim();
  if (text === '') return { key: 'required' };
  if ([...text].length > MAX_DEVICE_USER_LENGTH) return { key: 'too_long', values: { max: MAX_DEVICE_USER_LENGTH } };
  if (/[\u0000-\u001f\u007f:"]/.test(text)) return { key: 'device_user_chars' };
  return null;
}

function devicePasswordProblem(p: PasswordDraft): FieldErrors[string] | null {
  if (p.passwordMode !== 'replace') return null;
  if (p.password === '') return { key: p.passwordSet ? 'password_empty' : 'password_empty_new' };
  if ([...p.password].length > MAX_DEVICE_PASSWORD_LENGTH) return { key: 'too_long', values: { max: MAX_DEVICE_PASSWORD_LENGTH } };
  if (/[\u0000-\u001f\u007f]/.test(p.password)) return { key: 'password_chars' };
  return null;
}

function checkDeviceAuth(a: DeviceAuthDraft, errors: FieldErrors) {
  const user = deviceUserProblem(a.user);
  if (user) errors[fieldPath.deviceUser] = user;
  const password = devicePasswordProblem(a);
  if (password) errors[fieldPath.devicePassword] = password;
  a.overrides.forEach((o, i) => {
    const u = deviceUserProblem(o.user);
    if (u) errors[fieldPath.override(i, 'user')] = u;
    const p = devicePasswordProblem(o);
    if (p) errors[fieldPath.override(i, 'password')] = p;
  });
}

/** Checks the draft; an empty result means it may be saved. `initial` is the draft as loaded. */
export function checkDraft(draft: SettingsDraft, initial: SettingsDraft): FieldErrors {
  const errors: FieldErrors = {};
  // Empty is allowed: the program then names the site after the PC.
  const name = draft.siteName.trim();
  if (name.length > MAX_NAME_LENGTH) errors[fieldPath.siteName] = { key: 'too_long', values: { max: MAX_NAME_LENGTH } };

  // A stored value below the UI's minimum (set through the API) may stay as it is.
  if (draft.offlineMinutes !== initial.offlineMinutes) {
    const text = draft.offlineMinutes.trim();
    const minutes = Number(text);
    if (text === '' || !Number.isFinite(minutes)) errors[fieldPath.offline] = { key: 'minutes_number' };
    else if (minutes < MIN_OFFLINE_MINUTES) errors[fieldPath.offline] = { key: 'minutes_min', values: { min: MIN_OFFLINE_MINUTES } };
    else if (minutes > MAX_OFFLINE_MINUTES) errors[fieldPath.offline] = { key: 'minutes_max', values: { max: MAX_OFFLINE_MINUTES } };
  }

  draft.channels.forEach((c, i) => {
    const cname = c.name.trim();
    if (cname === '') errors[fieldPath.channel(i, 'name')] = { key: 'required' };
    else if (cname.length > MAX_NAME_LENGTH) errors[fieldPath.channel(i, 'name')] = { key: 'too_long', values: { max: MAX_NAME_LENGTH } };
    const url = urlProblem(c.url);
    if (url) errors[fieldPath.channel(i, 'url')] = url === 'too_long' ? { key: url, values: { max: MAX_URL_LENGTH } } : { key: url };
    if (c.secretMode !== 'replace') return;
    if (SECRET_KIND[c.type] === 'token') {
      if (c.token === '') errors[fieldPath.channel(i, 'secret')] = { key: 'secret_empty' };
      else if (c.token.length > MAX_SECRET_LENGTH) errors[fieldPath.channel(i, 'secret')] = { key: 'too_long', values: { max: MAX_SECRET_LENGTH } };
    } else {
      const bad = c.headers.find((h) => !HEADER_NAME.test(h.name.trim()) || h.name.trim().length > MAX_NAME_LENGTH || h.value === '' || h.value.length > MAX_SECRET_LENGTH || /[\r\n]/.test(h.value));
      const names = c.headers.map((h) => h.name.trim().toLowerCase());
      if (c.headers.length === 0) errors[fieldPath.channel(i, 'headers')] = { key: 'headers_empty' };
      else if (c.headers.length > MAX_HEADERS) errors[fieldPath.channel(i, 'headers')] = { key: 'headers_many', values: { max: MAX_HEADERS } };
      else if (new Set(names).size !== names.length) errors[fieldPath.channel(i, 'headers')] = { key: 'header_twice' };
      else if (bad) errors[fieldPath.channel(i, 'headers')] = { key: 'header_invalid', values: { name: bad.name.trim() || '—' } };
    }
  });
  if (draft.deviceAuth) checkDeviceAuth(draft.deviceAuth, errors);
  let total = 0;
  draft.ranges.forEach((r, i) => {
    const parsed = parseScanRange(r.range);
    if ('problem' in parsed) {
      const p = parsed.problem;
      errors[fieldPath.range(i, 'range')] =
        p.kind === 'reserved' ? { key: 'range_reserved', values: { block: p.block } } : p.kind === 'too_many' ? { key: 'range_too_many', values: { max: '65,536' } } : { key: `range_${p.kind}` };
    } else if (r.enabled) {
      total += parsed.addresses;
      if (total > MAX_SCAN_ADDRESSES) errors[fieldPath.range(i, 'range')] = { key: 'range_total', values: { max: '262,144' } };
    }
    if (r.label.trim().length > MAX_NAME_LENGTH) errors[fieldPath.range(i, 'label')] = { key: 'too_long', values: { max: MAX_NAME_LENGTH } };
  });
  return errors;
}

/** A password as the program takes it: typed sets it, null removes it, left out keeps it. */
function passwordWrite(p: PasswordDraft): PasswordWrite {
  if (p.passwordMode === 'replace') return { password: p.password };
  if (p.passwordMode === 'clear') return { password: null };
  return {};
}

function deviceAuthWrite(a: DeviceAuthDraft): DeviceAuthWrite {
  return {
    user: a.user.trim(),
    ...passwordWrite(a),
    overrides: a.overrides.map((o) => ({ device_id: o.deviceId, user: o.user.trim(), ...passwordWrite(o) })),
  };
}

function channelWrite(c: ChannelDraft): ChannelWrite {
  const out: ChannelWrite = {
    id: c.id,
    type: c.type,
    name: c.name.trim(),
    url: c.url.trim(),
    enabled: c.enabled,
    priority_down: c.priority_down,
    priority_up: c.priority_up,
  };
  // Left out unless replaced or removed: the program keeps what it stores.
  const token = SECRET_KIND[c.type] === 'token';
  if (c.secretMode === 'replace') {
    if (token) out.secret = c.token;
    else out.headers = Object.fromEntries(c.headers.map((h) => [h.name.trim(), h.value]));
  } else if (c.secretMode === 'clear') {
    // Removing clears every secret of the channel (a token set through the API too).
    out.secret = '';
    if (!token) out.headers = {};
  }
  return out;
}

/**
 * The object a save writes: the draft on the stored settings `base` (its
 * version and its mutes, which the page changes on its own).
 */
export function draftWrite(draft: SettingsDraft, base: Settings): SettingsWrite {
  const initial = draftOf(base);
  const offline = draft.offlineMinutes === initial.offlineMinutes ? base.alerts.offline_after_s : Math.round(Number(draft.offlineMinutes) * 60);
  return {
    version: base.version,
    site: { name: draft.siteName.trim() },
    alerts: {
      offline_after_s: offline,
      notify_online: draft.notify_online,
      notify_discovered: draft.notify_discovered,
      notify_address_changed: draft.notify_address_changed,
      notify_update_available: draft.notify_update_available,
      quiet: draft.quiet,
      muted: base.alerts.muted.map((m) => ({ ...m })),
    },
    channels: draft.channels.map(channelWrite),
    ...(draft.deviceAuth ? { device_auth: deviceAuthWrite(draft.deviceAuth) } : {}),
    scan: { excluded_networks: [...draft.excludedNetworks], ranges: draft.ranges.map((r) => ({ range: r.range.trim(), label: r.label.trim(), enabled: r.enabled })) },
  };
}

/** The parts of the settings the form edits (not the version, not the mutes). */
function formPart(w: SettingsWrite): string {
  return JSON.stringify({ site: w.site, alerts: { ...w.alerts, muted: undefined }, channels: w.channels, scan: w.scan, device_auth: w.device_auth });
}

/** Whether the draft holds anything not saved. */
export function isDirty(draft: SettingsDraft, base: Settings): boolean {
  return formPart(draftWrite(draft, base)) !== formPart(settingsWrite(base));
}

/** Whether two stored objects differ only in what the form does not edit (the mutes, the version). */
export function sameFormPart(a: Settings, b: Settings): boolean {
  return formPart(settingsWrite(a)) === formPart(settingsWrite(b));
}

const CHANNEL_FIELDS = ['name', 'url', 'secret', 'headers', 'priority_down', 'priority_up'] as const;

/**
 * The form field a refusal's path names ("channels[1].headers.Authorization"
 * is the channel's headers), or '' when the form shows no such field.
 */
export function shownField(path: string, draft: SettingsDraft): string {
  if (path === fieldPath.siteName || path === fieldPath.offline) return path;
  if (path.startsWith('device_auth')) {
    if (!draft.deviceAuth) return '';
    if (path === fieldPath.deviceUser || path === fieldPath.devicePassword) return path;
    const o = /^device_auth\.overrides\[(\d+)\]\.(device_id|user|password)$/.exec(path);
    if (!o || Number(o[1]) >= draft.deviceAuth.overrides.length) return '';
    // A device refused is shown beside the override's user: the device itself is not a field.
    return fieldPath.override(Number(o[1]), o[2] === 'device_id' ? 'user' : (o[2] as 'user' | 'password'));
  }
  const r = /^scan\.ranges\[(\d+)\]\.(range|label)/.exec(path);
  if (r) return Number(r[1]) < draft.ranges.length ? `scan.ranges[${r[1]}].${r[2]}` : '';
  const m = /^channels\[(\d+)\]\.([a-z_]+)/.exec(path);
  if (!m || Number(m[1]) >= draft.channels.length) return '';
  const field = m[2] === 'token' ? 'secret' : m[2];
  return (CHANNEL_FIELDS as readonly string[]).includes(field) ? `channels[${m[1]}].${field}` : '';
}
