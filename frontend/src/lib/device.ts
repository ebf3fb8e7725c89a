import type { Device } from '@/api/types';
import { perRecord } from './per-record';

// Where model pictures come from; set at build time (see README).
const DEVICE_IMAGE_HOST: string = (import.meta.env.VITE_DEVICE_IMAGE_HOST ?? 'https://images.tamrix.example').replace(/\/+$/, '');

/** The picture shown when a model's own picture cannot be loaded. */
export const UNKNOWN_DEVICE_IMAGE = '/images/device_images/unknown-device.svg';

/** The server refreshes every device each 60 s; one that missed 2.5 of those refreshes is offline. */
export const ONLINE_WINDOW_MS = 150_000;

/** A time of the record in epoch milliseconds; null for a missing, unreadable or zero (year 1) time. */
export function recordTime(text: string | undefined | null): number | null {
  const ms = Date.parse(text ?? '');
  if (Number.isNaN(ms) || new Date(ms).getUTCFullYear() <= 1) return null;
  return ms;
}

/**
 * When the record was last refreshed from an answer of the device itself, in
 * epoch milliseconds; null for a missing, unreadable or zero (year 1) time.
 * Read once per record: every render decides each device's online state.
 */
export const lastSeenMs: (device: Pick<Device, 'updated_at'>) => number | null = perRecord((device) => recordTime(device.updated_at));

/**
 * A device is online when it answered a refresh at most 150 s ago. A time
 * slightly ahead of this clock (another machine's clock) also counts as online.
 */
export function isDeviceOnline(device: Pick<Device, 'updated_at'>, now: number = Date.now()): boolean {
  const seen = lastSeenMs(device);
  return seen !== null && now - seen <= ONLINE_WINDOW_MS;
}

/** Reads a path of object keys; any missing or non-object step gives undefined. */
export function readPath(root: unknown, ...path: string[]): unknown {
  let cur: unknown = root;
  for (const key of path) {
    if (cur === null || typeof cur !== 'object') return undefined;
    cur = (cur as Record<string, unknown>)[key];
  }
  return cur;
}

function nonEmptyText(v: unknown): string {
  return typeof v === 'string' ? v : '';
}

/**
 * The address to reach the device at: its wired address, then its Wi-Fi
 * address, then the static setting, then where the scan found it.
 */
export function deviceAddress(device: Device): string {
  return (
    nonEmptyText(readPath(device.tamrix_status, 'eth', 'ip')) ||
    nonEmptyText(readPath(device.tamrix_status, 'wifi', 'sta_ip')) ||
    nonEmptyText(readPath(device.tamrix_setting, 'wifi', 'sta', 'ip')) ||
    nonEmptyText(device.scan_ip)
  );
}

/** The model's picture on the image host; the model text goes in unchanged. */
export function deviceImageUrl(model: string | null | undefined): string {
  if (!model) return '';
  return `${DEVICE_IMAGE_HOST}/images/device_images/${model}.png`;
}
