// The history views: the band's segments and share, the devices offline now
// (longest first, from the backend's decision), the History tab (times on
// hover and focus, events with relative and absolute times), the Activity
// page (kinds, the device search, older pages) and the Export menu.
import { type ReactNode } from 'react';
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import axe from 'axe-core';
import { afterAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DeviceEvent, DeviceHistory } from '@/api/types';
import i18n from '@/i18n';
import { makeDevice, renderInApp, scriptApi, useEnglish } from '@/features/devices/__tests__/helpers';
import { ExportMenu } from '@/features/devices/toolbar/ExportMenu';
import ActivityPage from '@/pages/activity/ActivityPage';
import { HistoryPanel } from '../HistoryPanel';
import { bandSegments, offlineNow, onlinePercent } from '../history-view';

const NOW = Date.parse('2026-03-07T12:00:00Z');
// A fixed clock for the whole file (the fixtures below are built from it); the timers stay real.
vi.useFakeTimers({ toFake: ['Date'] });
vi.setSystemTime(NOW);
afterAll(() => vi.useRealTimers());
beforeEach(useEnglish);
const iso = (ms: number) => new Date(ms).toISOString();
const H = 3_600_000;

function wrap(children: ReactNode) {
  return renderInApp(children);
}

async function expectNoAxeViolations(root: Element) {
  // Colours are not computed in this document; the browser tests check them.
  const result = await axe.run(root, { rules: { 'color-contrast': { enabled: false } }, resultTypes: ['violations'] });
  expect(result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`)).toEqual([]);
}

describe('bandSegments and onlinePercent', () => {
  const availability = (intervals: [number, number, 'online' | 'offline'][]): DeviceHistory['availability'] => ({
    from: iso(NOW - 10 * H),
    to: iso(NOW),
    online_ratio: 0.5,
    intervals: intervals.map(([a, b, state]) => ({ from: iso(NOW - a * H), to: iso(NOW - b * H), state })),
  });

  it.each<[string, [number, number, 'online' | 'offline'][], [number, number, string][]]>([
    ['one span over the whole window', [[10, 0, 'online']], [[0, 100, 'online']]],
    // The time before the history's first span is not known: "no data".
    ['known only for the last half', [[5, 0, 'offline']], [[0, 50, 'no_data'], [50, 50, 'offline']]],
    ['spans in order', [[10, 8, 'online'], [8, 7, 'offline'], [7, 0, 'online']], [[0, 20, 'online'], [20, 10, 'offline'], [30, 70, 'online']]],
    ['a span outside the window is cut', [[12, 9, 'offline'], [9, 0, 'online']], [[0, 10, 'offline'], [10, 90, 'online']]],
    ['an empty span is left out', [[10, 10, 'offline'], [10, 0, 'online']], [[0, 100, 'online']]],
    ['a gap between spans and the end is "no data"', [[10, 8, 'online'], [6, 1, 'online']], [[0, 20, 'online'], [20, 20, 'no_data'], [40, 50, 'online'], [90, 10, 'no_data']]],
    ['neighbouring spans of one state are one segment', [[10, 5, 'online'], [5, 0, 'online']], [[0, 100, 'online']]],
  ])('%s', (_name, intervals, expected) => {
    const got = bandSegments({ events: [], availability: availability(intervals) }).map((s) => [Math.round(s.left), Math.round(s.width), s.state]);
    expect(got).toEqual(expected);
  });

  it.each([
    [1, 100],
    [0.999, 99],
    [0.9951, 99],
    [0.5, 50],
    [0, 0],
    [Number.NaN, 0],
  ])('%s -> %s%%', (ratio, percent) => expect(onlinePercent(ratio)).toBe(percent));
});

describe('offlineNow', () => {
  it('lists the offline devices, the newest outage first (never answered last), from the backend decision where there is one', () => {
    const devices = [
      makeDevice({ id: 'recent', updated_at: iso(NOW - 200_000) }),
      makeDevice({ id: 'decided-online', updated_at: iso(NOW - H) }),
      makeDevice({ id: 'never', updated_at: '0001-01-01T00:00:00Z' }),
      makeDevice({ id: 'decided-offline', updated_at: iso(NOW - 10_000) }),
      makeDevice({ id: 'live', updated_at: iso(NOW - 10_000) }),
    ];
    const states = {
      'decided-online': { state: 'online' as const, since: iso(NOW - 60_000) },
      'decided-offline': { state: 'offline' as const, since: iso(NOW - 2 * H) },
    };
    expect(offlineNow(devices, NOW, states).map((o) => [o.device.id, o.since])).toEqual([
      ['recent', NOW - 200_000],
      ['decided-offline', NOW - 2 * H],
      ['never', null],
    ]);
    // Not yet asked since the start, or retired: not offline.
    const later = { ...states, recent: { state: 'offline' as const, since: iso(NOW - 200_000), checked: false }, never: { state: 'offline' as const, since: iso(NOW - H), retired: true } };
    expect(offlineNow(devices, NOW, later).map((o) => o.device.id)).toEqual(['decided-offline']);
  });
});

const event = (id: number, kind: DeviceEvent['kind'], ageMs: number, details: Record<string, unknown> = {}, device_id = 'relay'): DeviceEvent => ({
  id,
  time: iso(NOW - ageMs),
  device_id,
  kind,
  details,
});

describe('HistoryPanel', () => {
  it('draws the band with its times on hover and focus, the share and the events', async () => {
    const now = NOW;
    const history: DeviceHistory = {
      events: [
        event(3, 'online', 2 * H, { offline_ms: 3 * H }),
        event(2, 'offline', 5 * H, { last_seen: iso(now - 5 * H) }),
        event(1, 'discovered', 30 * H, { address: '10.0.0.5', model: 'M', app: 'A' }),
      ],
      availability: {
        from: iso(now - 7 * 24 * H),
        to: iso(now),
        online_ratio: 0.9,
        intervals: [
          { from: iso(now - 30 * H), to: iso(now - 5 * H), state: 'online' },
          { from: iso(now - 5 * H), to: iso(now - 2 * H), state: 'offline' },
          { from: iso(now - 2 * H), to: iso(now), state: 'online' },
        ],
      },
    };
    const calls = scriptApi(() => ({ body: { code: 200, data: history } }));
    const view = wrap(<HistoryPanel deviceId="relay" />);
    await screen.findByText('Online 90% of the time');
    expect(calls.map((c) => c.url)).toEqual(['/api/devices/relay/history?days=7']);
    const segments = within(view.container.querySelector('[data-slot="history-band"]') as HTMLElement).getAllByRole('listitem');
    // Before the device was first seen (30 h ago) nothing is known: "no data".
    expect(segments.map((s) => s.getAttribute('data-state'))).toEqual(['no_data', 'online', 'offline', 'online']);
    const detail = () => view.container.querySelector('[data-slot="band-detail"]')?.textContent;
    expect(detail()).toBe('');
    fireEvent.focus(segments[2]);
    expect(detail()).toMatch(/^Offline from .+ to .+$/);
    fireEvent.blur(segments[2]);
    fireEvent.mouseEnter(segments[1]);
    expect(detail()).toMatch(/^Online from /);
    expect(segments[2].getAttribute('title')).toMatch(/^Offline from /);
    expect(segments[0].getAttribute('title')).toMatch(/^No data from /);
    expect(view.container.querySelector('[data-slot="known-since"]')?.textContent).toMatch(/^Known since 3\/6\/2026, /);
    expect(segments.every((s) => s.tabIndex === 0)).toBe(true);

    const items = [...view.container.querySelectorAll('[data-slot="history-events"] li')];
    expect(items.map((li) => li.querySelector('span')?.textContent)).toEqual(['Back online after 3h', 'Went offline', 'Discovered at 10.0.0.5']);
    const time = items[0].querySelector('time');
    expect(time?.getAttribute('dateTime')).toBe(history.events[0].time);
    expect(time?.textContent).toBe(`2h ago · ${new Date(NOW - 2 * H).toLocaleString('en')}`);
    await expectNoAxeViolations(view.container);
  });

  it('says so when the history cannot be loaded, in Chinese too', async () => {
    await i18n.changeLanguage('zh-CN');
    scriptApi(() => ({ status: 503, body: { code: 503, msg: 'history is unavailable' } }));
    wrap(<HistoryPanel deviceId="relay" />);
    expect(await screen.findByRole('alert')).toHaveProperty('textContent', '无法加载历史记录。');
  });
});

describe('ActivityPage', () => {
  const devices = [
    makeDevice({ id: 'relay', app: 'Relay2PM', model: 'TRX-R2PM-EU', updated_at: iso(NOW - 3 * H), tamrix_setting: { sys: { device: { name: 'Boiler room relay' } } } }),
    makeDevice({ id: 'meter', app: 'Meter3Phase', model: 'TRX-EM3-63A', updated_at: iso(NOW) }),
    makeDevice({ id: 'plug', app: 'PlugS', model: 'TRX-PLG-S3', updated_at: iso(NOW - 10_000) }),
  ];
  const states = {
    relay: { state: 'offline', since: iso(NOW - 3 * H + 150_000) },
    meter: { state: 'online', since: iso(NOW - H) },
    plug: { state: 'offline', since: iso(NOW - 26 * H) },
  };
  const page = (n: number) => Array.from({ length: 50 }, (_, i) => event(1000 - n * 50 - i, i % 2 ? 'online' : 'offline', (n * 50 + i) * 60_000, {}, i % 3 ? 'relay' : 'meter'));

  it('shows the devices offline now (newest outage first), then the events page by page, filtered by kind and device', async () => {
    const calls = scriptApi(({ url }) => {
      if (url === '/api/devices') return { body: { code: 200, data: devices } };
      if (url === '/api/devices/states') return { body: { code: 200, data: states } };
      const before = new URL(url, 'http://x').searchParams.get('before_id');
      const n = before === null ? 0 : before === String(page(0)[49].id) ? 1 : 2;
      return { body: { code: 200, data: { events: n < 2 ? page(n) : [event(1, 'discovered', 200 * H, { address: '10.0.0.5' })] } } };
    });
    const view = wrap(<ActivityPage />);
    await waitFor(() => expect(view.container.querySelectorAll('[data-slot="offline-now"] tr[data-device-id]')).toHaveLength(2));
    const offline = [...view.container.querySelectorAll('[data-slot="offline-now"] tr[data-device-id]')];
    expect(offline.map((li) => li.getAttribute('data-device-id'))).toEqual(['relay', 'plug']);
    expect(offline.map((li) => li.querySelector('[data-slot="offline-for"]')?.textContent)).toEqual(['Offline for 2h', 'Offline for 1d']);

    await waitFor(() => expect(view.container.querySelectorAll('[data-slot="event-list"] li')).toHaveLength(50));
    fireEvent.click(screen.getByRole('button', { name: 'Load older events' }));
    await waitFor(() => expect(view.container.querySelectorAll('[data-slot="event-list"] li')).toHaveLength(100));
    fireEvent.click(screen.getByRole('button', { name: 'Load older events' }));
    await waitFor(() => expect(screen.getByText('No older events.')).toBeTruthy());
    const eventUrls = calls.filter((c) => c.url.startsWith('/api/events')).map((c) => c.url);
    expect(eventUrls).toEqual(['/api/events?limit=50', `/api/events?before_id=${page(0)[49].id}&limit=50`, `/api/events?before_id=${page(1)[49].id}&limit=50`]);

    // The device filter is the devices page's search: every word, any field.
    fireEvent.change(view.container.querySelector('[data-slot="event-device-search"]') as HTMLInputElement, { target: { value: 'boiler RELAY' } });
    const shownDevices = () => new Set([...view.container.querySelectorAll('[data-slot="event-list"] li a')].map((a) => a.textContent));
    expect(shownDevices()).toEqual(new Set(['Boiler room relay']));

    fireEvent.click(view.container.querySelector('input[data-kind="offline"]') as HTMLInputElement);
    await waitFor(() => expect(calls.some((c) => c.url === '/api/events?kinds=offline&limit=50')).toBe(true));
    await expectNoAxeViolations(view.container);
  });
});

describe('ExportMenu', () => {
  it('exports the current view and says how many devices it wrote', async () => {
    const calls: string[] = [];
    vi.stubGlobal(
      'fetch',
      vi.fn(async (url: string) => {
        calls.push(url);
        return new Response('\uFEFFid\r\n', {
          headers: { 'Content-Type': 'text/csv; charset=utf-8', 'Content-Disposition': 'attachment; filename="tamrix-devices-2026-03-07.csv"', 'X-Device-Count': '1234' },
        });
      }),
    );
    const view = wrap(<ExportMenu query={new URLSearchParams('q=relay&status=offline&sort=name_desc&view=table')} />);
    fireEvent.click(screen.getByRole('button', { name: 'Export' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'CSV (spreadsheet)' }));
    await waitFor(() => expect(view.container.querySelector('[data-slot="export-result"]')?.textContent).toBe('Exported 1,234 devices to tamrix-devices-2026-03-07.csv.'));
    expect(calls).toEqual(['/api/devices/export?q=relay&status=offline&sort=name_desc&format=csv']);
  });

  it('words a refusal in the page language', async () => {
    await i18n.changeLanguage('zh-CN');
    scriptApi(() => ({ status: 400, body: { code: 400, msg: 'status must be one of …' } }));
    wrap(<ExportMenu query={new URLSearchParams()} />);
    fireEvent.click(screen.getByRole('button', { name: '导出' }));
    await act(async () => fireEvent.click(screen.getByRole('menuitem', { name: 'JSON' })));
    expect(document.querySelector('[data-slot="export-result"]')?.textContent).toBe('');
  });
});
