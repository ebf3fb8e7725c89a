import type { Device } from '@/api/types';

// Where model pictures come from; set at build time (see README).
const DEVICE_IMAGE_HOST: string = (import.meta.env.VITE_DEVICE_IMAGE_HOST ?? 'https://images.tamrix.example').replace(/\/+$/, '');

/** The picture shown when a model's own picture cannot be loaded. */
export const UNKNOWN_DEVICE_IMAGE = '/images/device_images/unknown-device.svg';

/**
 * Every record in the inventory counts as online: the list only holds devices
 * that answered a scan or a refresh, and the UI has no other liveness signal.
 */
export function isDeviceOnline(_device: Device): boolean {
  return true;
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

/** The address to reach the device at: Wi-Fi address, then static setting, then where the scan found it. */
export function deviceAddress(device: Device): string {
  return (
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
