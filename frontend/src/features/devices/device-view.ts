// Device-level values shown on the devices page and in the detail dialog.
import type { Device } from '@/api/types';
import { isDeviceOnline, readPath } from '@/lib/device';
import { text } from './format';

/** The status object as the views read it: an empty object when the device sent none. */
export function statusOf(device: Device): Record<string, unknown> {
  const s = device.tamrix_status;
  return s !== null && typeof s === 'object' ? s : {};
}

/** The name the operator gave the device in its own settings; empty when none. */
export function deviceName(device: Device): string {
  return text(readPath(device.tamrix_setting, 'sys', 'device', 'name')).trim();
}

/** Card and dialog title: the device's own name, else the application name, else the model, else the id. */
export function cardTitle(device: Device): string {
  return deviceName(device) || device.app || device.model || device.id;
}

/** Card subtitle: model (or app), plus the app as a dimmer suffix when both exist. */
export function cardSubtitle(device: Device): { main: string; suffix: string; tooltip: string } {
  const main = device.model || device.app || '';
  const suffix = device.model && device.app ? device.app : '';
  return { main, suffix, tooltip: [device.model, device.app].filter(Boolean).join(' · ') };
}

export function hasGeneration(device: Device): boolean {
  return typeof device.gen === 'number' && device.gen > 0;
}

/** The firmware update the device offers: stable first, else beta; empty when none. */
export function updateVersion(device: Device): string {
  const updates = readPath(device.tamrix_status, 'sys', 'available_updates');
  return text(readPath(updates, 'stable', 'version')) || text(readPath(updates, 'beta', 'version'));
}

export function restartRequired(device: Device): boolean {
  return Boolean(readPath(device.tamrix_status, 'sys', 'restart_required'));
}

/** The card's corner marker: a pending restart outranks an available update. */
export function cardMarker(device: Device): 'restart' | 'update' | null {
  if (readPath(device.tamrix_status, 'sys', 'restart_required') === true) return 'restart';
  return updateVersion(device) ? 'update' : null;
}

export function flagTrue(device: Device, ...path: string[]): boolean {
  return readPath(device.tamrix_status, ...path) === true;
}

const collator = new Intl.Collator();

/**
 * Model descending (Z before A) in the browser's collation, stable, so a
 * device without a model (empty text) comes last and equal models keep the
 * order of the server's list.
 */
export function sortDevices(devices: readonly Device[]): Device[] {
  return [...devices].sort((a, b) => collator.compare(b.model ?? '', a.model ?? ''));
}

export function deviceCounts(devices: readonly Device[], now: number = Date.now()): { total: number; online: number; offline: number } {
  const total = devices.length;
  const online = devices.filter((d) => isDeviceOnline(d, now)).length;
  return { total, online, offline: total - online };
}
