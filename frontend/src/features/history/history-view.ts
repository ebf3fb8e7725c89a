// What the history views show, worked out from the answers: the band's
// segments, the devices offline now (longest first) and since when.
import type { AvailabilityInterval, Device, DeviceEvent, DeviceHistory, DeviceStates } from '@/api/types';
import { isDeviceOnline, lastSeenMs } from '@/lib/device';

export interface BandSegment {
  from: number;
  to: number;
  state: 'online' | 'offline';
  /** Position and width in percent of the band. */
  left: number;
  width: number;
}

const ms = (text: string) => Date.parse(text);

/** The band's segments over the answer's window; the time before the device was known is left empty. */
export function bandSegments(availability: DeviceHistory['availability']): BandSegment[] {
  const from = ms(availability.from);
  const to = ms(availability.to);
  const span = to - from;
  if (!(span > 0)) return [];
  return availability.intervals
    .map((iv: AvailabilityInterval) => ({ from: Math.max(from, ms(iv.from)), to: Math.min(to, ms(iv.to)), state: iv.state }))
    .filter((s) => Number.isFinite(s.from) && Number.isFinite(s.to) && s.to > s.from)
    .map((s) => ({ ...s, left: ((s.from - from) / span) * 100, width: ((s.to - s.from) / span) * 100 }));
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

/** Since when a device is offline: the backend's decision, else its last answer; null when online or never seen. */
export function offlineSince(device: Device, now: number, states?: DeviceStates | null): number | null {
  const decided = states?.[device.id];
  if (decided) {
    if (decided.state === 'online') return null;
    const since = ms(decided.since);
    return Number.isFinite(since) ? since : null;
  }
  return isDeviceOnline(device, now) ? null : lastSeenMs(device);
}

export interface OfflineDevice {
  device: Device;
  /** null: never answered. */
  since: number | null;
}

/** The devices offline now, the longest first (never answered before all). */
export function offlineNow(devices: readonly Device[], now: number, states?: DeviceStates | null): OfflineDevice[] {
  const out: OfflineDevice[] = [];
  for (const device of devices) {
    const decided = states?.[device.id];
    const online = decided ? decided.state === 'online' : isDeviceOnline(device, now);
    if (!online) out.push({ device, since: offlineSince(device, now, states) });
  }
  // Never answered first; two of those compare equal (not NaN) and keep the list's order.
  return out.sort((a, b) => (a.since === null || b.since === null ? Number(b.since === null) - Number(a.since === null) : a.since - b.since));
}
