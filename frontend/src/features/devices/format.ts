// Text forms of the values the device views show. Pure functions, so the
// card, the rows and the detail dialog agree on every number.

/** A number with a fixed count of decimals and "." as the decimal point. */
export function fixed(value: number, decimals: number): string {
  return value.toFixed(decimals);
}

/** The value when it is a finite number, else undefined (device objects are free-form). */
export function num(value: unknown): number | undefined {
  return typeof value === 'number' && Number.isFinite(value) ? value : undefined;
}

/** The value when it is a finite number above 0. */
export function positive(value: unknown): number | undefined {
  const n = num(value);
  return n !== undefined && n > 0 ? n : undefined;
}

/** The value when it is a text, else the empty text. */
export function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

/** True for the zero time (year 1 or earlier) the server writes for "never". */
function isZeroTime(ms: number): boolean {
  return new Date(ms).getUTCFullYear() <= 1;
}

/**
 * A timestamp in the page's language and the browser's time zone. Empty input
 * and the zero time give "—"; anything that is not a date-time (or cannot be
 * rendered) comes back unchanged, so the operator still sees what the server sent.
 */
export function formatTimestamp(value: string | null | undefined, language?: string): string {
  if (!value) return '—';
  const ms = Date.parse(value);
  if (Number.isNaN(ms)) return value;
  if (isZeroTime(ms)) return '—';
  try {
    return new Date(ms).toLocaleString(language);
  } catch {
    return value;
  }
}

// Formatters are costly to create and a page formats many values: one per
// language, made on first use. A language the browser rejects falls back to its default.
const formatters = new Map<string, Intl.DateTimeFormat | Intl.NumberFormat>();

function cached<T extends Intl.DateTimeFormat | Intl.NumberFormat>(kind: string, language: string | undefined, make: (language: string | undefined) => T): T {
  const key = `${kind}|${language ?? ''}`;
  let f = formatters.get(key) as T | undefined;
  if (!f) {
    try {
      f = make(language);
    } catch {
      f = make(undefined);
    }
    formatters.set(key, f);
  }
  return f;
}

/** The time of day of a moment (epoch ms) in the page's language. */
export function formatClockTime(ms: number, language?: string): string {
  // The options toLocaleTimeString uses.
  return cached('time', language, (l) => new Intl.DateTimeFormat(l, { hour: 'numeric', minute: 'numeric', second: 'numeric' })).format(ms);
}

/** The hour and minute of a moment (epoch ms) in the page's language ("14:05"). */
export function formatHourMinute(ms: number, language?: string): string {
  return cached('hm', language, (l) => new Intl.DateTimeFormat(l, { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' })).format(ms);
}

/** A whole number with the page language's digit grouping. */
export function formatCount(value: number, language?: string): string {
  return cached('count', language, (l) => new Intl.NumberFormat(l)).format(value);
}

/** Uptime in days, hours and minutes; seconds only for spans under a minute. */
export function formatUptime(seconds: number | null | undefined): string {
  if (typeof seconds !== 'number' || !(seconds > 0)) return '—';
  const days = Math.floor(seconds / 86400);
  const hours = Math.floor((seconds % 86400) / 3600);
  const minutes = Math.floor((seconds % 3600) / 60);
  const parts: string[] = [];
  if (days > 0) parts.push(`${days}d`);
  if (hours > 0) parts.push(`${hours}h`);
  if (minutes > 0 && days === 0) parts.push(`${minutes}m`);
  if (parts.length === 0) return `${seconds}s`;
  return parts.join(' ');
}

/** A byte count in decimal units (the devices report RAM and flash that way). */
export function formatBytes(bytes: number | null | undefined): string {
  if (typeof bytes !== 'number' || !(bytes > 0)) return '—';
  if (bytes >= 1_000_000) return `${fixed(bytes / 1_000_000, 2)} MB`;
  if (bytes >= 1_000) return `${fixed(bytes / 1_000, 1)} KB`;
  return `${bytes} B`;
}

/** The whole record as indented JSON; a value JSON cannot hold falls back to its text form. */
export function formatJson(value: unknown): string {
  try {
    const json = JSON.stringify(value, null, 2);
    return json === undefined ? String(value) : json;
  } catch {
    return String(value);
  }
}

export type SignalQualityKey =
  | 'devices.dialog.network.signal_excellent'
  | 'devices.dialog.network.signal_good'
  | 'devices.dialog.network.signal_fair'
  | 'devices.dialog.network.signal_weak';

/** Bars (0-4) and the catalogue key of the quality word for a Wi-Fi RSSI in dBm. */
export function signalQuality(rssi: unknown): { bars: number; key: SignalQualityKey } {
  if (typeof rssi !== 'number' || Number.isNaN(rssi)) return { bars: 0, key: 'devices.dialog.network.signal_weak' };
  if (rssi >= -55) return { bars: 4, key: 'devices.dialog.network.signal_excellent' };
  if (rssi >= -67) return { bars: 3, key: 'devices.dialog.network.signal_good' };
  if (rssi >= -75) return { bars: 2, key: 'devices.dialog.network.signal_fair' };
  return { bars: 1, key: 'devices.dialog.network.signal_weak' };
}

// Component kinds the dialog counts; data companions ("emdata:") and "wifi" are not components.
const COUNTED_PREFIXES = ['switch:', 'light:', 'rgbw:', 'cover:', 'input:', 'em:', 'em1:', 'humidity:', 'temperature:'];

/** How many components a status object reports (hidden input rows included). */
export function countComponents(status: Record<string, unknown> | null | undefined): number {
  if (!status) return 0;
  return Object.keys(status).filter((key) => COUNTED_PREFIXES.some((p) => key.startsWith(p))).length;
}
