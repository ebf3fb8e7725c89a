// Device-level values shown on the devices page and in the detail dialog.
import type { Device, DeviceStates } from '@/api/types';
import { isDeviceOnline, readPath } from '@/lib/device';
import { perRecord } from '@/lib/per-record';
import { text } from './format';
import { hasWeakSignal } from './network-link';
import { compareTextKeys, textKey } from './text-order';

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

/**
 * Model descending (Z before A) in the page's text order, stable, so a
 * device without a model (empty text) comes last and equal models keep the
 * order of the server's list.
 */
export function sortDevices(devices: readonly Device[]): Device[] {
  // A site has a few models and thousands of devices: the models are put in
  // order once, and the devices by their model's place in it.
  const models = [...new Set(devices.map((d) => d.model ?? ''))].map((model) => ({ model, key: textKey(model) }));
  models.sort((a, b) => compareTextKeys(b.key, a.key));
  const rank = new Map<string, number>();
  let place = 0;
  models.forEach((m, i) => {
    // Models the order holds equal ("ABC", "abc") share a place: their devices keep the list's order.
    if (i > 0 && compareTextKeys(models[i - 1].key, m.key) !== 0) place = i;
    rank.set(m.model, place);
  });
  const ranked = devices.map((device) => ({ device, rank: rank.get(device.model ?? '') ?? 0 }));
  ranked.sort((a, b) => a.rank - b.rank);
  return ranked.map((r) => r.device);
}

/** The device protects its API with a password and the program could not read its status. */
export function passwordNeeded(device: Device): boolean {
  return device.auth_enabled === true && device.tamrix_status === null;
}

/** The firmware the device runs: the part after the build stamp ("1.4.2-g3c1f0e2"); empty when unknown. */
export function firmwareVersion(device: Device): string {
  const id = text(readPath(device.tamrix_status, 'sys', 'fw_id')) || text(readPath(device.tamrix_status, 'fw_id'));
  const slash = id.indexOf('/');
  return slash >= 0 ? id.slice(slash + 1) : id;
}

/** What the problem filters and counts ask of a record. */
export interface RecordFlags {
  update: boolean;
  restart: boolean;
  password: boolean;
  weakSignal: boolean;
}

/** The record's flags, worked out once per record (the list is counted and filtered on every change). */
export const recordFlags = perRecord(
  (device: Device): RecordFlags => ({
    update: updateVersion(device) !== '',
    restart: restartRequired(device),
    password: passwordNeeded(device),
    weakSignal: hasWeakSignal(device),
  }),
);

export interface DeviceCounts {
  /** Every device but the retired ones. */
  total: number;
  /** Not asked since the program started: counted neither online nor offline. */
  checking: number;
  retired: number;
  online: number;
  offline: number;
  update: number;
  restart: number;
  password: number;
  weak_signal: number;
}

export function deviceCounts(devices: readonly Device[], now: number = Date.now(), states?: DeviceStates | null): DeviceCounts {
  const c: DeviceCounts = { total: 0, checking: 0, retired: 0, online: 0, offline: 0, update: 0, restart: 0, password: 0, weak_signal: 0 };
  for (const d of devices) {
    const decided = states?.[d.id];
    if (decided?.retired) {
      c.retired++;
      continue;
    }
    c.total++;
    if (decided?.checked === false) c.checking++;
    else if (decided ? decided.state === 'online' : isDeviceOnline(d, now)) c.online++;
    else c.offline++;
    const flags = recordFlags(d);
    if (flags.update) c.update++;
    if (flags.restart) c.restart++;
    if (flags.password) c.password++;
    if (flags.weakSignal) c.weak_signal++;
  }
  return c;
}
