import { describe, expect, it } from 'vitest';
import { QueryClient } from '@tanstack/react-query';
import type { Device, DeviceStates } from '@/api/types';
import { deviceKeys } from '@/features/devices/queries/device-queries';
import { historyKeys } from '@/features/history/history-queries';
import { applyDevices, applyLiveMessage, applyStates, readRecords } from '../apply-live-message';

const rec = (id: string, extra: Partial<Device> = {}): Device => ({ id, model: 'M', scan_ip: '10.0.0.1', ...extra }) as Device;

describe('applyDevices', () => {
  const a = rec('a');
  const b = rec('b');
  const c = rec('c');
  const cases: { name: string; list: Device[] | undefined; records: Device[]; want: string[] | undefined; kept: string[] }[] = [
    { name: 'no list yet', list: undefined, records: [rec('a')], want: undefined, kept: [] },
    { name: 'nothing came', list: [a, b], records: [], want: ['a', 'b'], kept: ['a', 'b'] },
    { name: 'one replaced in place', list: [a, b, c], records: [rec('b', { model: 'N' })], want: ['a', 'b', 'c'], kept: ['a', 'c'] },
    { name: 'a new one at the end', list: [a, b], records: [rec('d')], want: ['a', 'b', 'd'], kept: ['a', 'b'] },
    { name: 'the last copy of an id wins', list: [a], records: [rec('a', { model: 'X' }), rec('a', { model: 'Y' })], want: ['a'], kept: [] },
  ];
  for (const t of cases) {
    it(t.name, () => {
      const out = applyDevices(t.list, t.records);
      if (t.want === undefined) return expect(out).toBeUndefined();
      expect(out!.map((d) => d.id)).toEqual(t.want);
      for (const id of t.kept) expect(out!.find((d) => d.id === id)).toBe(t.list!.find((d) => d.id === id));
    });
  }
  it('keeps the list itself when nothing changed', () => {
    const list = [a, b];
    expect(applyDevices(list, [])).toBe(list);
  });
  it('takes the last copy of an id', () => {
    expect(applyDevices([a], [rec('a', { model: 'X' }), rec('a', { model: 'Y' })])![0].model).toBe('Y');
  });
});

describe('readRecords', () => {
  it('drops what is not a record', () => {
    expect(readRecords([rec('a'), null, 5, { id: '' }, { id: 3 }, 'x']).map((d) => d.id)).toEqual(['a']);
    expect(readRecords({ id: 'a' })).toEqual([]);
  });
});

describe('applyStates', () => {
  const states: DeviceStates = { a: { state: 'online', since: '2027-01-01T00:00:00Z' }, b: { state: 'online', since: '2027-01-01T00:00:00Z' } };
  it('replaces the changed states and keeps the others', () => {
    const out = applyStates(states, { b: { state: 'offline', since: '2027-01-02T00:00:00Z', checked: true } })!;
    expect(out.b.state).toBe('offline');
    expect(out.a).toBe(states.a);
  });
  it('leaves a site without a history, and a bad message, as they are', () => {
    expect(applyStates(null, { a: { state: 'offline', since: 'x' } })).toBeNull();
    expect(applyStates(states, 'nonsense')).toBe(states);
    expect(applyStates(states, { a: { state: 'gone' } })).toBe(states);
  });
});

describe('applyLiveMessage', () => {
  it('updates the cached list, states and scan without loading them again', async () => {
    const client = new QueryClient();
    const list = [rec('a'), rec('b')];
    client.setQueryData(deviceKeys.list(), list);
    client.setQueryData(historyKeys.states(), { a: { state: 'online', since: '2027-01-01T00:00:00Z' } });
    applyLiveMessage(client, 'devices', [rec('b', { model: 'Z' })]);
    const after = client.getQueryData<Device[]>(deviceKeys.list())!;
    expect(after[0]).toBe(list[0]);
    expect(after[1].model).toBe('Z');
    applyLiveMessage(client, 'states', { a: { state: 'offline', since: '2027-01-02T00:00:00Z' } });
    expect(client.getQueryData<DeviceStates>(historyKeys.states())!.a.state).toBe('offline');
    applyLiveMessage(client, 'scan', { running: true, probed: 3, total: 254 });
    expect(client.getQueryData(deviceKeys.scanProgress())).toEqual({ running: true, probed: 3, total: 254 });
    expect(client.getQueryState(deviceKeys.list())!.isInvalidated).toBe(false);
  });
  it('a scan message keeps what the cached progress knows besides its counts, and its end loads the progress again', () => {
    const client = new QueryClient();
    const last = { finishedAt: 1, probed: 14, found: 10, new: 0, stopped: false };
    client.setQueryData(deviceKeys.scanProgress(), { running: true, probed: 1, total: 254, found: 2, new: 1, last, nextAt: 5 });
    applyLiveMessage(client, 'scan', { running: true, probed: 3, total: 254 });
    expect(client.getQueryData(deviceKeys.scanProgress())).toEqual({ running: true, probed: 3, total: 254, found: 2, new: 1, last, nextAt: 5 });
    expect(client.getQueryState(deviceKeys.scanProgress())!.isInvalidated).toBe(false);
    applyLiveMessage(client, 'scan', { running: false, probed: 40, total: 254 });
    expect(client.getQueryData(deviceKeys.scanProgress())).toMatchObject({ running: false, probed: 40, last });
    expect(client.getQueryState(deviceKeys.scanProgress())!.isInvalidated).toBe(true);
  });
  it('a resync marks the list and the states to be loaded again', () => {
    const client = new QueryClient();
    client.setQueryData(deviceKeys.list(), [rec('a')]);
    client.setQueryData(historyKeys.states(), {});
    applyLiveMessage(client, 'resync', {});
    expect(client.getQueryState(deviceKeys.list())!.isInvalidated).toBe(true);
    expect(client.getQueryState(historyKeys.states())!.isInvalidated).toBe(true);
  });
});
