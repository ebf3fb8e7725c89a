// Mutes of single devices: the choices the menus offer, when each ends, and
// which mutes still hold at a moment. Pure, with the clock passed in.
import type { Mute } from '@/api/settings';

export const MUTE_CHOICES = ['1h', '4h', 'tomorrow', 'forever'] as const;
export type MuteChoice = (typeof MUTE_CHOICES)[number];

const HOUR_MS = 3_600_000;

/** When a mute chosen at `now` ends: null for "until unmuted"; "tomorrow" is the next local midnight. */
export function muteUntil(choice: MuteChoice, now: number): string | null {
  switch (choice) {
    case '1h':
      return new Date(now + HOUR_MS).toISOString();
    case '4h':
      return new Date(now + 4 * HOUR_MS).toISOString();
    case 'tomorrow': {
      const d = new Date(now);
      d.setHours(24, 0, 0, 0);
      return d.toISOString();
    }
    case 'forever':
      return null;
  }
}

/** Whether a mute still holds at `now` (one without an end always does; an unreadable end counts as over). */
export function muteHolds(mute: Mute, now: number): boolean {
  if (mute.until === null) return true;
  const end = Date.parse(mute.until);
  return Number.isFinite(end) && end > now;
}

/** The mute holding for a device at `now`, if any. */
export function activeMute(muted: readonly Mute[] | undefined, deviceId: string, now: number): Mute | null {
  return muted?.find((m) => m.device_id === deviceId && muteHolds(m, now)) ?? null;
}

/** The holding mutes, those ending soonest first and those without an end last. */
export function activeMutes(muted: readonly Mute[], now: number): Mute[] {
  const end = (m: Mute) => (m.until === null ? Infinity : Date.parse(m.until));
  return muted.filter((m) => muteHolds(m, now)).sort((a, b) => end(a) - end(b) || a.device_id.localeCompare(b.device_id));
}

/**
 * The mute list after muting (until: a time or null) or unmuting (undefined)
 * one device: its earlier entry is replaced, and mutes already over are dropped.
 */
export function withMute(muted: readonly Mute[], deviceId: string, until: string | null | undefined, now: number): Mute[] {
  const kept = muted.filter((m) => m.device_id !== deviceId && muteHolds(m, now));
  return until === undefined ? kept : [...kept, { device_id: deviceId, until }];
}
