import { describe, expect, it } from 'vitest';
import type { DeviceStates } from '@/api/types';
import { isDeviceOnline } from '@/lib/device';
import { applyDeviceQuery, DEFAULT_QUERY, durationSince, isFiltering, matchesSearch, readDeviceQuery, relativeTime, writeDeviceQuery, type DeviceQuery } from '../device-query';
import { deviceCounts } from '../device-view';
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

  it('orders by model descending in the text order; models it holds equal keep the list order among them, no model comes last', () => {
    const fleet = [
      makeDevice({ id: 'r9a', model: 'relay 9' }),
      makeDevice({ id: 'none', model: '' }),
      makeDevice({ id: 'r10', model: 'Relay 10' }),
      makeDevice({ id: 'r9b', model: 'RELAY 9' }),
      makeDevice({ id: 'r9c', model: 'relay 09' }),
      makeDevice({ id: 'r9d', model: 'relay 9' }),
    ];
    expect(applyDeviceQuery(fleet, DEFAULT_QUERY, NOW).map((d) => d.id)).toEqual(['r10', 'r9a', 'r9b', 'r9c', 'r9d', 'none']);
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
    [{ status: 'retired' }, true],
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

describe('finding problems', () => {
  const wifi = (rssi: number, ip: string) => ({ wifi: { sta_ip: ip, status: 'got ip', ssid: 'SiteNet', rssi } });
  const mac = '027A0AFA0002';
  const devices = [
    makeDevice({ id: 'upd', model: 'M', app: 'Updater', scan_ip: '10.0.0.10', updated_at: ago(5), tamrix_status: { ...wifi(-60, '10.0.0.10'), sys: { mac, available_updates: { stable: { version: '1.5.0' } } } } }),
    makeDevice({ id: 'rst', model: 'M', app: 'Restarter', scan_ip: '10.0.0.9', updated_at: ago(5), tamrix_status: { sys: { restart_required: true } } }),
    makeDevice({ id: 'pwd', model: 'M', app: 'Locked', scan_ip: '10.0.0.100', updated_at: ago(5), auth_enabled: true, tamrix_status: null }),
    makeDevice({ id: 'weak', model: 'M', app: 'Far away', scan_ip: '10.0.0.2', updated_at: ago(600), tamrix_status: { ...wifi(-85, '10.0.0.2'), sys: { mac } } }),
    makeDevice({ id: 'eth', model: 'M', app: 'Wired', scan_ip: '10.0.0.7', updated_at: ago(3600), tamrix_status: { wifi: { sta_ip: null, status: 'disconnected', rssi: 0 }, eth: { ip: '10.0.0.7' } } }),
    makeDevice({ id: 'never', model: 'M', app: 'Silent', scan_ip: '', updated_at: '0001-01-01T00:00:00Z' }),
  ];
  const ids = (query: Partial<DeviceQuery>) => applyDeviceQuery(devices, { ...DEFAULT_QUERY, ...query }, NOW).map((d) => d.id);

  it.each<[Partial<DeviceQuery>, string[]]>([
    [{ status: 'update' }, ['upd']],
    [{ status: 'restart' }, ['rst']],
    // Auth on and no status read.
    [{ status: 'password' }, ['pwd']],
    // Below -80 dBm on a Wi-Fi link; a wired device's 0 dBm never counts.
    [{ status: 'weak_signal' }, ['weak']],
    // Addresses as numbers: .2 < .7 < .9 < .10 < .100; no address last.
    [{ sort: 'address' }, ['weak', 'eth', 'rst', 'upd', 'pwd', 'never']],
    [{ sort: 'address_desc' }, ['never', 'pwd', 'upd', 'rst', 'eth', 'weak']],
    // Offline first, the longest silent first; then the online ones by name.
    [{ sort: 'offline_first' }, ['never', 'eth', 'weak', 'pwd', 'rst', 'upd']],
    // Every word must match somewhere, in any field.
    [{ q: 'far 10.0.0' }, ['weak']],
    [{ q: 'wired away' }, []],
    // A MAC with or without separators.
    [{ q: '02:7a:0a:fa:00:02' }, ['upd', 'weak']],
    [{ q: '02-7A-0A-FA' }, ['upd', 'weak']],
    [{ q: '027a0afa0002' }, ['upd', 'weak']],
    // An exact address first, then the other matches in the page's order.
    [{ q: '10.0.0.10', sort: 'name_asc' }, ['upd', 'pwd']],
    [{ q: '10.0.0.1', sort: 'name_asc' }, ['pwd', 'upd']],
  ])('%j -> %j', (query, expected) => {
    expect(ids(query)).toEqual(expected);
  });

  it('counts every problem once per device', () => {
    expect(deviceCounts(devices, NOW)).toEqual({ total: 6, checking: 0, retired: 0, online: 3, offline: 3, update: 1, restart: 1, password: 1, weak_signal: 1 });
  });

  // The history's word: "weak" not asked since the start (it was offline at the stop),
  // "upd" not asked either (online at the stop), "rst" retired.
  const states: DeviceStates = {
    weak: { state: 'offline', since: ago(600), checked: false },
    upd: { state: 'online', since: ago(900), checked: false },
    rst: { state: 'online', since: ago(900), retired: true },
    eth: { state: 'offline', since: ago(3600) },
    pwd: { state: 'online', since: ago(60) },
  };
  const decided = (query: Partial<DeviceQuery>) => applyDeviceQuery(devices, { ...DEFAULT_QUERY, ...query }, NOW, states).map((d) => d.id);

  it('counts a device not yet asked as checking, neither online nor offline, and a retired one in no count', () => {
    expect(deviceCounts(devices, NOW, states)).toEqual({ total: 5, checking: 2, retired: 1, online: 1, offline: 2, update: 1, restart: 0, password: 1, weak_signal: 1 });
  });

  it.each<[Partial<DeviceQuery>, string[]]>([
    // Retired devices leave the default view and every filter but their own.
    [{}, ['upd', 'pwd', 'weak', 'eth', 'never']],
    [{ status: 'restart' }, []],
    [{ status: 'retired' }, ['rst']],
    [{ status: 'retired', q: 'restarter' }, ['rst']],
    [{ status: 'retired', q: 'wired' }, []],
    // Not yet asked: filtered by the state it had at the stop (the counts call it checking).
    [{ status: 'online' }, ['upd', 'pwd']],
    [{ status: 'offline' }, ['weak', 'eth', 'never']],
    // The newest outage first (the history's since, else the last answer), never answered last; then online by name.
    [{ sort: 'recently_offline' }, ['weak', 'eth', 'never', 'pwd', 'upd']],
    // The longest silent first.
    [{ sort: 'offline_first' }, ['never', 'eth', 'weak', 'pwd', 'upd']],
  ])('with the history: %j -> %j', (query, expected) => {
    expect(decided(query)).toEqual(expected);
  });
});

describe('durationSince', () => {
  it.each([
    [null, null],
    [5, { key: 'devices.duration.seconds', count: 5 }],
    [600, { key: 'devices.duration.minutes', count: 10 }],
    [7200, { key: 'devices.duration.hours', count: 2 }],
    [86_400 * 2, { key: 'devices.duration.days', count: 2 }],
  ])('%s s -> %j', (age, expected) => {
    expect(durationSince(age === null ? null : NOW - age * 1000, NOW)).toEqual(expected);
  });
});
