import { describe, expect, it } from 'vitest';
import { isDeviceOnline } from '@/lib/device';
import { applyDeviceQuery, DEFAULT_QUERY, isFiltering, matchesSearch, readDeviceQuery, relativeTime, writeDeviceQuery, type DeviceQuery } from '../device-query';
import { makeDevice } from './helpers';

const NOW = Date.parse('2026-03-07T12:00:00Z');
const ago = (s: number) => new Date(NOW - s * 1000).toISOString();

describe('isDeviceOnline', () => {
  it.each([
    ['just refreshed', ago(0), true],
    ['refreshed 150 s ago (the last online moment)', ago(150), true],
    ['refreshed 150.001 s ago', new Date(NOW - 150_001).toISOString(), false],
    ['refreshed an hour ago', ago(3600), false],
    ['a local-offset time 100 s ago', '2026-03-07T13:58:20+01:00', true],
    ['a time slightly ahead (another clock)', ago(-20), true],
    ['the zero time', '0001-01-01T00:00:00Z', false],
    ['an empty text', '', false],
    ['no time at all', 'never', false],
  ])('%s -> %s', (_name, updated_at, online) => {
    expect(isDeviceOnline({ updated_at }, NOW)).toBe(online);
  });
});

describe('matchesSearch', () => {
  const device = makeDevice({
    id: '027a0afa0002',
    app: 'Relay2PM',
    model: 'TRX-R2PM-EU',
    scan_ip: '10.250.0.2',
    tamrix_status: { wifi: { sta_ip: '192.168.7.20' } },
    tamrix_setting: { sys: { device: { name: 'Kitchen Relay' } } },
  });
  it.each([
    ['', true],
    ['   ', true],
    ['kitchen', true],
    ['KITCHEN RELAY', true],
    ['relay2', true],
    ['r2pm-eu', true],
    ['0AFA0002', true],
    ['192.168.7', true],
    ['10.250.0.2', true],
    [' kitchen ', true],
    ['hall', false],
    ['10.250.0.3', false],
  ])('%j -> %s', (search, expected) => {
    expect(matchesSearch(device, search)).toBe(expected);
  });

  it('does not trip over a device without name, status or setting', () => {
    expect(matchesSearch(makeDevice({ tamrix_status: null, tamrix_setting: null }), 'anything')).toBe(false);
  });
});

describe('applyDeviceQuery', () => {
  const devices = [
    makeDevice({ id: 'b', model: 'M-B', app: 'beta', updated_at: ago(500) }),
    makeDevice({ id: 'a', model: 'M-A', app: 'Alpha', updated_at: ago(10) }),
    makeDevice({ id: 'c', model: 'M-C', app: 'gamma', updated_at: ago(60), tamrix_setting: { sys: { device: { name: 'Zulu' } } } }),
    makeDevice({ id: 'z', model: 'M-B', app: 'delta', updated_at: '0001-01-01T00:00:00Z' }),
  ];
  const ids = (query: Partial<DeviceQuery>) => applyDeviceQuery(devices, { ...DEFAULT_QUERY, ...query }, NOW).map((d) => d.id);

  it.each<[Partial<DeviceQuery>, string[]]>([
    // Model descending, equal models in the server's order.
    [{}, ['c', 'b', 'z', 'a']],
    // By the shown title (own name first), without regard to case.
    [{ sort: 'name_asc' }, ['a', 'b', 'z', 'c']],
    [{ sort: 'name_desc' }, ['c', 'z', 'b', 'a']],
    // Online first, then by title.
    [{ sort: 'status' }, ['a', 'c', 'b', 'z']],
    // Most recent first, never refreshed last.
    [{ sort: 'updated_desc' }, ['a', 'c', 'b', 'z']],
    [{ status: 'online' }, ['c', 'a']],
    [{ status: 'offline' }, ['b', 'z']],
    [{ status: 'offline', sort: 'name_desc' }, ['z', 'b']],
    [{ q: 'a', sort: 'name_asc' }, ['a', 'b', 'z', 'c']],
    [{ q: 'zulu' }, ['c']],
    [{ q: 'nope' }, []],
  ])('%j -> %j', (query, expected) => {
    expect(ids(query)).toEqual(expected);
  });
});

describe('address query', () => {
  it.each<[string, DeviceQuery, string]>([
    ['', DEFAULT_QUERY, ''],
    ['q=relay&status=offline&sort=name_desc', { q: 'relay', status: 'offline', sort: 'name_desc', view: 'cards' }, 'q=relay&status=offline&sort=name_desc'],
    ['view=table&sort=address_desc&status=weak_signal', { q: '', status: 'weak_signal', sort: 'address_desc', view: 'table' }, 'status=weak_signal&sort=address_desc&view=table'],
    ['view=list&sort=colour_asc', DEFAULT_QUERY, ''],
    // Unknown values fall back; defaults are left out of the address.
    ['status=broken&sort=random', DEFAULT_QUERY, ''],
    ['status=any&sort=model&q=', DEFAULT_QUERY, ''],
    ['q=' + 'x'.repeat(300), { ...DEFAULT_QUERY, q: 'x'.repeat(200) }, 'q=' + 'x'.repeat(200)],
  ])('%j', (input, query, written) => {
    expect(readDeviceQuery(new URLSearchParams(input))).toEqual(query);
    expect(writeDeviceQuery(query).toString()).toBe(written);
  });

  it.each<[Partial<DeviceQuery>, boolean]>([
    [{}, false],
    [{ sort: 'status' }, false],
    [{ q: '  ' }, false],
    [{ q: 'a' }, true],
    [{ status: 'offline' }, true],
  ])('%j filters: %s', (query, expected) => {
    expect(isFiltering({ ...DEFAULT_QUERY, ...query })).toBe(expected);
  });
});

describe('relativeTime', () => {
  it.each([
    [null, null],
    [0, { key: 'devices.time.just_now', count: 0 }],
    [-30, { key: 'devices.time.just_now', count: 0 }],
    [9, { key: 'devices.time.just_now', count: 0 }],
    [10, { key: 'devices.time.seconds_ago', count: 10 }],
    [59, { key: 'devices.time.seconds_ago', count: 59 }],
    [60, { key: 'devices.time.minutes_ago', count: 1 }],
    [3599, { key: 'devices.time.minutes_ago', count: 59 }],
    [3600, { key: 'devices.time.hours_ago', count: 1 }],
    [86_399, { key: 'devices.time.hours_ago', count: 23 }],
    [86_400 * 3, { key: 'devices.time.days_ago', count: 3 }],
  ])('%s s ago -> %j', (age, expected) => {
    expect(relativeTime(age === null ? null : NOW - age * 1000, NOW)).toEqual(expected);
  });
});
