// The Activity page: "Offline now" as a table, newest outage first, with the
// outages of more than a week folded into one line that opens; a scan's
// discoveries as one entry that opens; the program's own stop and start; both languages.
import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import axe from 'axe-core';
import i18n from 'i18next';
import { afterAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DeviceEvent, DeviceStates } from '@/api/types';
import { makeDevice, renderInApp, scriptApi, useEnglish } from '@/features/devices/__tests__/helpers';
import { formatHourMinute } from '@/features/devices/format';
import { groupScanDiscoveries, splitLongOutages, type OfflineDevice } from '@/features/history/history-view';
import ActivityPage from '@/pages/activity/ActivityPage';

const NOW = Date.parse('2026-03-07T12:00:00Z');
vi.useFakeTimers({ toFake: ['Date'] });
vi.setSystemTime(NOW);
afterAll(() => vi.useRealTimers());
beforeEach(useEnglish);

const H = 3_600_000;
const D = 24 * H;
const iso = (ms: number) => new Date(ms).toISOString();
const SCAN = '2026-03-07T10:03:00Z';

const ev = (id: number, kind: DeviceEvent['kind'], at: number, device_id: string, details: Record<string, unknown> = {}): DeviceEvent => ({ id, time: iso(at), device_id, kind, details });

describe('groupScanDiscoveries', () => {
  const found = (id: number, scan?: string) => ev(id, 'discovered', NOW - id * 1000, `d${id}`, scan ? { scan } : {});
  it.each<[string, DeviceEvent[], (string | number)[]]>([
    ['three of one scan are one entry, in the place of its newest', [found(1, SCAN), ev(9, 'online', NOW, 'x'), found(2, SCAN), found(3, SCAN)], ['scan:3', 9]],
    ['two of one scan stay as they are', [found(1, SCAN), found(2, SCAN)], [1, 2]],
    ['discoveries from the inventory file carry no scan', [found(1), found(2), found(3)], [1, 2, 3]],
    ['two scans are two entries', [found(1, SCAN), found(2, SCAN), found(3, SCAN), found(4, 'other'), found(5, 'other'), found(6, 'other')], ['scan:3', 'scan:3']],
  ])('%s', (_name, events, expected) => {
    expect(groupScanDiscoveries(events).map((e) => (e.type === 'scan' ? `scan:${e.events.length}` : e.event.id))).toEqual(expected);
  });

  it('dates the entry at the scan\'s start', () => {
    const [entry] = groupScanDiscoveries([1, 2, 3].map((i) => ev(i, 'discovered', NOW - i, `d${i}`, { scan: SCAN })));
    expect(entry.type === 'scan' && entry.at).toBe(Date.parse(SCAN));
  });
});

describe('splitLongOutages', () => {
  it('folds outages of more than 7 days and the never answered', () => {
    const item = (id: string, since: number | null): OfflineDevice => ({ device: makeDevice({ id }), since, lastAnswer: since });
    const { recent, long } = splitLongOutages([item('a', NOW - H), item('b', NOW - 7 * D), item('c', NOW - 7 * D - 1), item('d', null)], NOW);
    expect(recent.map((d) => d.device.id)).toEqual(['a', 'b']);
    expect(long.map((d) => d.device.id)).toEqual(['c', 'd']);
  });
});

describe('ActivityPage', () => {
  // Two fresh outages, 150 records dead for weeks, one retired, one not yet checked, one online.
  const fresh = [
    makeDevice({ id: 'boiler', app: 'Relay2PM', model: 'TRX-R2PM-EU', scan_ip: '10.0.0.2', updated_at: iso(NOW - 3 * H), tamrix_setting: { sys: { device: { name: 'Boiler relay' } } } }),
    makeDevice({ id: 'hall', app: 'Dimmer', model: 'TRX-DIM-2', scan_ip: '10.0.0.3', updated_at: iso(NOW - 20 * 60_000) }),
  ];
  const dead = Array.from({ length: 150 }, (_, i) => makeDevice({ id: `dead${i}`, app: `Dead ${i}`, scan_ip: `10.0.1.${i}`, updated_at: iso(NOW - (10 + i) * D) }));
  const others = [
    makeDevice({ id: 'gone', app: 'Retired one', updated_at: iso(NOW - 2 * H) }),
    makeDevice({ id: 'waiting', app: 'Not yet asked', updated_at: iso(NOW - H) }),
    makeDevice({ id: 'live', app: 'Live', updated_at: iso(NOW) }),
  ];
  const devices = [...others, ...dead, ...fresh];
  const states: DeviceStates = {
    boiler: { state: 'offline', since: iso(NOW - 3 * H), last_seen: iso(NOW - 3 * H) },
    hall: { state: 'offline', since: iso(NOW - 20 * 60_000), last_seen: iso(NOW - 20 * 60_000) },
    gone: { state: 'offline', since: iso(NOW - 2 * H), retired: true },
    waiting: { state: 'offline', since: iso(NOW - H), checked: false },
    live: { state: 'online', since: iso(NOW - D) },
    ...Object.fromEntries(dead.map((d) => [d.id, { state: 'offline' as const, since: d.updated_at, last_seen: d.updated_at }])),
  };
  const events: DeviceEvent[] = [
    ev(700, 'monitoring_started', NOW - 10 * 60_000, '', { clean_stop: false }),
    ev(699, 'monitoring_stopped', NOW - 15 * 60_000, ''),
    ev(698, 'offline', NOW - 3 * H, 'boiler', { decided_at: iso(NOW - 3 * H + 150_000) }),
    ...Array.from({ length: 5 }, (_, i) => ev(600 - i, 'discovered', Date.parse(SCAN) + (5 - i) * 1000, `dead${i}`, { address: `10.0.1.${i}`, scan: SCAN })),
    ev(500, 'retired', NOW - 5 * D, 'gone'),
  ];

  function renderPage() {
    scriptApi(({ url }) => {
      if (url === '/api/devices') return { body: { code: 200, data: devices } };
      if (url === '/api/devices/states') return { body: { code: 200, data: states } };
      if (url === '/api/annotations') return { body: { code: 200, data: { gone: { retired: true, retired_at: iso(NOW - 5 * D) } } } };
      return { body: { code: 200, data: { events } } };
    });
    return renderInApp(<ActivityPage />);
  }
  const rows = (root: HTMLElement) => [...root.querySelectorAll('[data-slot="offline-table"] tbody tr[data-device-id]')];

  it.each([
    {
      language: 'en-US',
      columns: ['Name', 'Address', 'Model', 'Last answer', 'Offline since'],
      fold: '150 offline for more than 7 days',
      scan: (time: string) => `5 devices discovered by the scan at ${time}`,
      started: 'This program · Monitoring started; the program had not been stopped in an orderly way',
      offlineFor: ['Offline for 20m', 'Offline for 3h'],
    },
    {
      language: 'zh-CN',
      columns: ['名称', '地址', '型号', '最后响应', '离线起始'],
      fold: '150 台离线超过 7 天',
      scan: (time: string) => `扫描于 ${time} 发现 5 台设备`,
      started: '本程序 · 监控已启动；程序上次未正常停止',
      offlineFor: ['已离线 20 分钟', '已离线 3 小时'],
    },
  ])('in $language: offline now newest first, week-long outages folded, a scan as one entry', async (text) => {
    await i18n.changeLanguage(text.language);
    const view = renderPage();
    await waitFor(() => expect(rows(view.container)).toHaveLength(2));
    const table = view.container.querySelector('[data-slot="offline-table"]') as HTMLElement;
    expect(within(table).getAllByRole('columnheader').map((th) => th.textContent)).toEqual(text.columns);
    // Newest outage first; the retired, the not yet checked and the online are not offline.
    expect(rows(view.container).map((r) => r.getAttribute('data-device-id'))).toEqual(['hall', 'boiler']);
    expect(rows(view.container).map((r) => r.querySelector('[data-slot="offline-for"]')?.textContent)).toEqual(text.offlineFor);
    const boiler = rows(view.container)[1];
    expect([...boiler.querySelectorAll('td')].slice(0, 3).map((td) => td.textContent)).toEqual(['Boiler relay', '10.0.0.2', 'TRX-R2PM-EU']);
    expect(boiler.querySelector('[data-slot="offline-since"]')?.getAttribute('dateTime')).toBe(iso(NOW - 3 * H));

    // The 150 dead records are one line that opens (and closes) from the keyboard as from the pointer.
    const fold = screen.getByRole('button', { name: text.fold });
    expect(fold.getAttribute('aria-expanded')).toBe('false');
    fireEvent.click(fold);
    expect(fold.getAttribute('aria-expanded')).toBe('true');
    expect(rows(view.container)).toHaveLength(152);
    expect(rows(view.container)[2].getAttribute('data-device-id')).toBe('dead0');
    fireEvent.click(fold);
    expect(rows(view.container)).toHaveLength(2);

    // The scan's five discoveries are one entry that opens to list them.
    await waitFor(() => expect(view.container.querySelector('[data-slot="scan-group"]')).toBeTruthy());
    const group = view.container.querySelector('[data-slot="scan-group"]') as HTMLElement;
    const open = within(group).getByRole('button', { name: text.scan(formatHourMinute(Date.parse(SCAN), text.language)) });
    expect(group.querySelectorAll('[data-slot="scan-group-events"] li')).toHaveLength(0);
    fireEvent.click(open);
    expect(group.querySelectorAll('[data-slot="scan-group-events"] li[data-kind="discovered"]')).toHaveLength(5);
    const entries = [...view.container.querySelectorAll('[data-slot="event-list"] > li')];
    expect(entries.map((li) => li.getAttribute('data-kind'))).toEqual(['monitoring_started', 'monitoring_stopped', 'offline', 'discovered', 'retired']);
    expect(entries[0].querySelector('span')?.textContent).toBe(text.started);
    expect(entries[0].querySelector('a')).toBeNull();

    const result = await axe.run(view.container, { rules: { 'color-contrast': { enabled: false } }, resultTypes: ['violations'] });
    expect(result.violations.map((v) => v.id)).toEqual([]);
  });
});
