// What a live stream message changes in the page's query cache. Pure over the
// cached values: a record that did not change keeps its identity, so only the
// cards and rows of those that did are drawn again.
import type { QueryClient } from '@tanstack/react-query';
import type { Device, DeviceStates, ScanProgress } from '@/api/types';
import { deviceKeys } from '@/features/devices/queries/device-queries';
import { historyKeys, readStates } from '@/features/history/history-queries';

export type LiveMessageKind = 'devices' | 'states' | 'event' | 'scan' | 'resync';
export const LIVE_MESSAGE_KINDS: readonly LiveMessageKind[] = ['devices', 'states', 'event', 'scan', 'resync'];

/** The records of a "devices" message, in the list's form; anything else is dropped. */
export function readRecords(data: unknown): Device[] {
  if (!Array.isArray(data)) return [];
  return data.filter((r): r is Device => r !== null && typeof r === 'object' && typeof (r as { id?: unknown }).id === 'string' && (r as Device).id !== '');
}

/**
 * The list with `records` in it: each replaces the record of its id where it
 * stood, a new id is added at the end (where the store puts it until the next
 * load orders it). Unchanged when nothing came.
 */
export function applyDevices(list: readonly Device[] | undefined, records: readonly Device[]): Device[] | undefined {
  if (list === undefined || records.length === 0) return list as Device[] | undefined;
  const byId = new Map<string, Device>();
  for (const r of records) byId.set(r.id, r);
  let changed = false;
  const out = list.map((d) => {
    const r = byId.get(d.id);
    if (!r) return d;
    byId.delete(d.id);
    changed = true;
    return r;
  });
  for (const r of byId.values()) {
    out.push(r);
    changed = true;
  }
  return changed ? out : (list as Device[]);
}

/** The states with the changed ones of a "states" message; the others keep their identity. */
export function applyStates(states: DeviceStates | null | undefined, data: unknown): DeviceStates | null | undefined {
  const changes = readStates(data);
  // A program without a history has no states to change.
  if (!changes || Object.keys(changes).length === 0 || states === null || states === undefined) return states;
  return { ...states, ...changes };
}

/** The scan's progress of a "scan" message, or null when it is not one. */
export function readScan(data: unknown): ScanProgress | null {
  if (data === null || typeof data !== 'object') return null;
  const p = data as { running?: unknown; probed?: unknown; total?: unknown };
  if (typeof p.running !== 'boolean' || typeof p.probed !== 'number' || typeof p.total !== 'number') return null;
  return { running: p.running, probed: p.probed, total: p.total };
}

/** Applies one message to the cache. */
export function applyLiveMessage(client: QueryClient, kind: LiveMessageKind, data: unknown): void {
  switch (kind) {
    case 'devices': {
      const records = readRecords(data);
      client.setQueryData<Device[]>(deviceKeys.list(), (list) => applyDevices(list, records));
      return;
    }
    case 'states':
      client.setQueryData<DeviceStates | null>(historyKeys.states(), (states) => applyStates(states, data));
      return;
    case 'event': {
      // The lists of events and the device's history load what is new.
      void client.invalidateQueries({ queryKey: ['events'] });
      const device = (data as { device_id?: unknown } | null)?.device_id;
      if (typeof device === 'string' && device !== '') void client.invalidateQueries({ queryKey: [...deviceKeys.all, 'history', device] });
      return;
    }
    case 'scan': {
      const progress = readScan(data);
      if (!progress) return;
      // The message holds only the counts: what the cache knows besides
      // (found, the last scan, the next one) stays, and a scan's end loads
      // the whole progress, whose last scan is now this one.
      client.setQueryData<ScanProgress | null>(deviceKeys.scanProgress(), (cached) => (cached ? { ...cached, ...progress } : progress));
      if (!progress.running) void client.invalidateQueries({ queryKey: deviceKeys.scanProgress() });
      return;
    }
    case 'resync':
      // Messages were missed: the list and the states are loaded again.
      void client.invalidateQueries({ queryKey: deviceKeys.list() });
      void client.invalidateQueries({ queryKey: historyKeys.states() });
      return;
  }
}
