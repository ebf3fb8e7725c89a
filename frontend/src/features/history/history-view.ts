// What the history views show, worked out from the answers: the band's
// segments (with the time nothing is known of), the online share of the known
// time, the devices offline now and the site's events as the list shows them.
import type { AvailabilityInterval, AvailabilityState, Device, DeviceEvent, DeviceHistory, DeviceStates } from '@/api/types';
import { isRetired, isUnchecked, onlineOf, outageStart } from '@/features/devices/device-query';
import { lastSeenMs, recordTime } from '@/lib/device';

export interface BandSegment {
  from: number;
  to: number;
  state: AvailabilityState;
  /** Position and width in percent of the band. */
  left: number;
  width: number;
}

const ms = (text: string | undefined) => (text === undefined ? Number.NaN : Date.parse(text));

/**
 * When the history first saw the device: the answer's own first_seen, else
 * its oldest discovered event; null when it does not say.
 */
export function discoveredAt(history: DeviceHistory): number | null {
  const first = recordTime(history.availability.first_seen);
  if (first !== null) return first;
  const times = history.events.filter((e) => e.kind === 'discovered').map((e) => ms(e.time)).filter(Number.isFinite);
  return times.length > 0 ? times.reduce((a, b) => Math.min(a, b)) : null;
}

/**
 * The band's segments over the answer's window. Time no interval covers (the
 * device not yet known, the program not running) is drawn as "no data" like
 * the intervals that say so.
 */
export function bandSegments(history: DeviceHistory): BandSegment[] {
  const from = ms(history.availability.from);
  const to = ms(history.availability.to);
  const span = to - from;
  if (!(span > 0)) return [];
  const known = history.availability.intervals
    .map((iv: AvailabilityInterval) => ({ from: Math.max(from, ms(iv.from)), to: Math.min(to, ms(iv.to)), state: iv.state }))
    .filter((s) => Number.isFinite(s.from) && Number.isFinite(s.to) && s.to > s.from)
    .sort((a, b) => a.from - b.from);
  const parts: { from: number; to: number; state: AvailabilityState }[] = [];
  let at = from;
  for (const s of known) {
    if (s.from > at) parts.push({ from: at, to: s.from, state: 'no_data' });
    const start = Math.max(at, s.from);
    if (s.to <= start) continue;
    const last = parts[parts.length - 1];
    if (last && last.state === s.state && last.to === start) last.to = s.to;
    else parts.push({ from: start, to: s.to, state: s.state });
    at = s.to;
  }
  if (at < to && known.length > 0) parts.push({ from: at, to, state: 'no_data' });
  return parts.map((s) => ({ ...s, left: ((s.from - from) / span) * 100, width: ((s.to - s.from) / span) * 100 }));
}

/** The online share of the known time (online and offline alone); null when nothing is known. */
export function knownOnlineRatio(segments: readonly BandSegment[]): number | null {
  let online = 0;
  let known = 0;
  for (const s of segments) {
    if (s.state === 'no_data') continue;
    known += s.to - s.from;
    if (s.state === 'online') online += s.to - s.from;
  }
  return known > 0 ? online / known : null;
}

export interface MuteSpan {
  from: number;
  to: number;
  left: number;
  width: number;
}

/**
 * The spans a device was muted within the band's window, from its mute and
 * unmute events: a mute lasts until its end, an unmute or the next mute
 * (which replaces it); one still holding reaches the window's end.
 */
export function muteSpans(events: readonly DeviceEvent[], availability: DeviceHistory['availability']): MuteSpan[] {
  const from = ms(availability.from);
  const to = ms(availability.to);
  const span = to - from;
  if (!(span > 0)) return [];
  const raw: { from: number; to: number }[] = [];
  let open: { from: number; end: number } | null = null;
  const close = (at: number) => {
    if (open) raw.push({ from: open.from, to: Math.min(open.end, at) });
    open = null;
  };
  const ordered = events.filter((e) => e.kind === 'muted' || e.kind === 'unmuted').sort((a, b) => ms(a.time) - ms(b.time) || a.id - b.id);
  for (const e of ordered) {
    const at = ms(e.time);
    if (!Number.isFinite(at)) continue;
    close(at);
    if (e.kind === 'muted') {
      const until = typeof e.details?.until === 'string' ? ms(e.details.until) : Infinity;
      open = { from: at, end: Number.isNaN(until) ? Infinity : until };
    }
  }
  close(to);
  return raw
    .map((r) => ({ from: Math.max(from, r.from), to: Math.min(to, r.to) }))
    .filter((r) => r.to > r.from)
    .map((r) => ({ ...r, left: ((r.from - from) / span) * 100, width: ((r.to - r.from) / span) * 100 }));
}

/** The online share as a whole percentage, never rounded up to 100 while there was any offline time. */
export function onlinePercent(ratio: number): number {
  if (!Number.isFinite(ratio)) return 0;
  const p = Math.round(Math.min(1, Math.max(0, ratio)) * 100);
  return p === 100 && ratio < 1 ? 99 : p;
}

/** Since when a device is offline (its last answer); null when online or never seen. */
export const offlineSince = outageStart;

export interface OfflineDevice {
  device: Device;
  /** The outage's start, its last answer; null: never answered. */
  since: number | null;
  /** Its last answer as the record has it. */
  lastAnswer: number | null;
}

/** A device's last answer: the history's word where it has one, else the record's. */
function lastAnswerOf(device: Device, states?: DeviceStates | null): number | null {
  const said = states?.[device.id]?.last_seen;
  if (said === null) return null;
  return said === undefined ? lastSeenMs(device) : recordTime(said);
}

/**
 * The devices offline now, the newest outage first (never answered last).
 * Retired devices and those not asked since the start are not offline.
 */
export function offlineNow(devices: readonly Device[], now: number, states?: DeviceStates | null): OfflineDevice[] {
  const out: OfflineDevice[] = [];
  for (const device of devices) {
    if (isRetired(device, states) || isUnchecked(device, states) || onlineOf(device, now, states)) continue;
    out.push({ device, since: outageStart(device, now, states), lastAnswer: lastAnswerOf(device, states) });
  }
  const key = (d: OfflineDevice) => d.since ?? Number.NEGATIVE_INFINITY;
  return out.sort((a, b) => (key(a) === key(b) ? 0 : key(a) < key(b) ? 1 : -1));
}

/** Outages longer than this are folded into one line. */
export const LONG_OUTAGE_MS = 7 * 24 * 3600 * 1000;

/** The devices offline now, parted into recent outages and those longer than a week (never answered among those). */
export function splitLongOutages(offline: readonly OfflineDevice[], now: number): { recent: OfflineDevice[]; long: OfflineDevice[] } {
  const recent: OfflineDevice[] = [];
  const long: OfflineDevice[] = [];
  for (const d of offline) (d.since === null || now - d.since > LONG_OUTAGE_MS ? long : recent).push(d);
  return { recent, long };
}

/** This many discoveries of one scan or more are shown as one entry. */
export const SCAN_GROUP_MIN = 3;

export type EventEntry = { type: 'event'; event: DeviceEvent } | { type: 'scan'; key: string; events: DeviceEvent[]; at: number };

/** The scan a discovery came from (its start time as the history wrote it); '' for none. */
const scanOf = (e: DeviceEvent) => (e.kind === 'discovered' && typeof e.details?.scan === 'string' ? e.details.scan : '');

/**
 * The events as the list shows them, newest first: the discoveries of one
 * scan (other events may come between them), SCAN_GROUP_MIN or more, are one
 * entry in the place of its newest, dated at the scan's start.
 */
export function groupScanDiscoveries(events: readonly DeviceEvent[]): EventEntry[] {
  const byScan = new Map<string, DeviceEvent[]>();
  for (const event of events) {
    const scan = scanOf(event);
    if (!scan) continue;
    const list = byScan.get(scan);
    if (list) list.push(event);
    else byScan.set(scan, [event]);
  }
  const out: EventEntry[] = [];
  for (const event of events) {
    const scan = scanOf(event);
    const mine = scan ? byScan.get(scan) : undefined;
    if (!mine || mine.length < SCAN_GROUP_MIN) out.push({ type: 'event', event });
    else if (mine[0] === event) {
      const started = ms(scan);
      const first = mine.reduce((min, e) => (ms(e.time) < min ? ms(e.time) : min), Number.POSITIVE_INFINITY);
      out.push({ type: 'scan', key: `scan-${scan}`, events: mine, at: Number.isFinite(started) ? started : first });
    }
  }
  return out;
}
