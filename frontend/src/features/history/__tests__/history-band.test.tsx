// The History tab's band: its three windows, "no data" hatched with its own
// legend entry (the program stopped, the device not yet seen), the online
// share of the known time only, and the events of the program's own stop and start.
import { StrictMode, type ReactNode } from 'react';
import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { QueryClientProvider } from '@tanstack/react-query';
import i18n from 'i18next';
import { afterAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { createQueryClient } from '@/app/query-client';
import type { AvailabilityState, DeviceEvent, DeviceHistory } from '@/api/types';
import { scriptApi, useEnglish } from '@/features/devices/__tests__/helpers';
import { DeviceDetailDialog } from '@/features/devices/detail/DeviceDetailDialog';
import { makeDevice } from '@/features/devices/__tests__/helpers';
import { HistoryPanel } from '../HistoryPanel';
import { eventText } from '../event-text';
import { bandSegments, knownOnlineRatio } from '../history-view';

const NOW = Date.parse('2026-03-07T12:00:00Z');
vi.useFakeTimers({ toFake: ['Date'] });
vi.setSystemTime(NOW);
afterAll(() => vi.useRealTimers());
beforeEach(useEnglish);

const H = 3_600_000;
const iso = (ms: number) => new Date(ms).toISOString();
type Span = [number, number, AvailabilityState];

/** A history over the last `days` days with spans given in hours before now. */
function historyOf(days: number, spans: Span[], events: DeviceEvent[] = []): DeviceHistory {
  return {
    events,
    availability: {
      from: iso(NOW - days * 24 * H),
      to: iso(NOW),
      online_ratio: 0,
      intervals: spans.map(([a, b, state]) => ({ from: iso(NOW - a * H), to: iso(NOW - b * H), state })),
    },
  };
}

function wrap(children: ReactNode) {
  return render(
    <StrictMode>
      <QueryClientProvider client={createQueryClient()}>{children}</QueryClientProvider>
    </StrictMode>,
  );
}

describe('knownOnlineRatio', () => {
  it.each<[string, Span[], number | null]>([
    // Stopped for two of ten hours while online throughout: online all the known time.
    ['online around a stop', [[10, 6, 'online'], [6, 4, 'no_data'], [4, 0, 'online']], 1],
    ['half offline of the known time', [[10, 8, 'no_data'], [8, 4, 'online'], [4, 0, 'offline']], 0.5],
    ['nothing known', [[10, 0, 'no_data']], null],
    // Gaps the answer leaves are no data too.
    ['a gap counts for nothing', [[10, 9, 'offline'], [1, 0, 'online']], 0.5],
  ])('%s', (_name, spans, ratio) => {
    expect(knownOnlineRatio(bandSegments(historyOf(10 / 24, spans)))).toBe(ratio);
  });
});

describe('the History tab band', () => {
  const answers: Record<string, DeviceHistory> = {
    '1': historyOf(1, [[24, 20, 'online'], [20, 18, 'no_data'], [18, 0, 'online']]),
    '7': historyOf(7, [[168, 100, 'no_data'], [100, 50, 'online'], [50, 40, 'offline'], [40, 0, 'online']], [
      { id: 2, time: iso(NOW - 20 * H), device_id: 'relay', kind: 'online', details: { offline_ms: 6 * 60_000 + 5_000 } },
      { id: 1, time: iso(NOW - 100 * H), device_id: 'relay', kind: 'discovered', details: { address: '10.0.0.5' } },
    ]),
    '30': historyOf(30, [[720, 0, 'no_data']]),
  };

  it('shows 24 hours, 7 days or 30 days, "no data" hatched with its legend, and the share of the known time', async () => {
    const calls = scriptApi(({ url }) => ({ body: { code: 200, data: answers[new URL(url, 'http://x').searchParams.get('days') ?? ''] } }));
    const view = wrap(<HistoryPanel deviceId="relay" />);
    const band = () => [...view.container.querySelectorAll('[data-slot="history-band"] [role="listitem"]')];
    const share = () => view.container.querySelector('[data-slot="online-share"]')?.textContent;
    const pressed = () => screen.getAllByRole('button').filter((b) => b.getAttribute('aria-pressed') === 'true').map((b) => b.textContent);

    // 7 days first: unknown before the discovery, then 90 h of online out of 100 known.
    await waitFor(() => expect(share()).toBe('Online 90% of the time'));
    expect(pressed()).toEqual(['7 days']);
    expect(band().map((s) => s.getAttribute('data-state'))).toEqual(['no_data', 'online', 'offline', 'online']);
    expect(band()[0].className).toContain('history-no-data');
    expect(view.container.querySelector('[data-slot="known-since"]')?.textContent).toMatch(/^Known since 3\/3\/2026, /);
    const legend = within(screen.getByRole('list', { name: 'Legend' })).getAllByRole('listitem');
    expect(legend.map((li) => [li.getAttribute('data-state'), li.textContent])).toEqual([
      ['online', 'Online'],
      ['offline', 'Offline'],
      ['no_data', 'No data'],
    ]);
    expect(legend[2].querySelector('span')?.className).toContain('history-no-data');
    // "Back online after" is the outage's length the event gives, from the last answer to the first.
    expect(view.container.querySelector('[data-kind="online"] span')?.textContent).toBe('Back online after 6m');

    // 24 hours: the program's stop is no data, and online the whole known time.
    fireEvent.click(screen.getByRole('button', { name: '24 hours' }));
    await waitFor(() => expect(share()).toBe('Online 100% of the time'));
    expect(pressed()).toEqual(['24 hours']);
    expect(screen.getByRole('heading', { name: 'Online and offline over the last 24 hours' })).toBeTruthy();
    expect(band().map((s) => s.getAttribute('data-state'))).toEqual(['online', 'no_data', 'online']);
    expect(band()[1].getAttribute('aria-label')).toMatch(/^No data from .+ to .+$/);

    // 30 days of nothing known.
    fireEvent.click(screen.getByRole('button', { name: '30 days' }));
    await waitFor(() => expect(share()).toBe('Nothing known of this time'));
    expect(calls.map((c) => c.url)).toEqual(['/api/devices/relay/history?days=7', '/api/devices/relay/history?days=1', '/api/devices/relay/history?days=30']);
  });

  it('words the window, the legend and the share in Chinese', async () => {
    await i18n.changeLanguage('zh-CN');
    scriptApi(() => ({ body: { code: 200, data: answers['7'] } }));
    const view = wrap(<HistoryPanel deviceId="relay" />);
    await waitFor(() => expect(view.container.querySelector('[data-slot="online-share"]')?.textContent).toBe('在线时间占 90%'));
    expect(screen.getByRole('group', { name: '显示时段' })).toBeTruthy();
    expect(within(screen.getByRole('list', { name: '图例' })).getAllByRole('listitem').map((li) => li.textContent)).toEqual(['在线', '离线', '无数据']);
    expect(view.container.querySelector('[data-kind="online"] span')?.textContent).toBe('离线 6 分钟 后恢复在线');
  });
});

describe('eventText for the program\'s own events and the notes', () => {
  const t = i18n.t.bind(i18n);
  const ev = (kind: DeviceEvent['kind'], details: Record<string, unknown> = {}): DeviceEvent => ({ id: 1, time: iso(NOW), device_id: '', kind, details });
  it.each<[DeviceEvent, string]>([
    [ev('monitoring_stopped'), 'Monitoring stopped'],
    [ev('monitoring_started', { clean_stop: true }), 'Monitoring started'],
    [ev('monitoring_started', { clean_stop: false }), 'Monitoring started; the program had not been stopped in an orderly way'],
    [ev('retired'), 'Retired'],
    [ev('restored', { by: 'operator' }), 'Restored'],
    [ev('restored', { by: 'answer' }), 'Restored: it answered again'],
    [ev('online', { offline_ms: 2 * H }), 'Back online after 2h'],
    [ev('online', { offline_ms: 'soon' }), 'Back online'],
  ])('%j', (event, text) => {
    expect(eventText(event, t)).toBe(text);
  });
});

describe('the Overview\'s creation time', () => {
  const created = () => {
    const label = screen.getByText('Created');
    return label.closest('[data-slot="info-field"]')?.textContent ?? label.parentElement?.parentElement?.textContent;
  };

  it('shows the history\'s first sighting where the record has none, and the record\'s own where it has one', async () => {
    const found = NOW - 50 * 24 * H;
    const calls = scriptApi(() => ({ body: { code: 200, data: historyOf(400, [[50 * 24, 0, 'online']], [{ id: 1, time: iso(found), device_id: 'relay', kind: 'discovered', details: {} }]) } }));
    const view = wrap(<DeviceDetailDialog isOpen device={makeDevice({ id: 'relay' })} withHistory onClose={() => {}} />);
    await waitFor(() => expect(created()).toContain(new Date(found).toLocaleString('en-US')));
    expect(calls.map((c) => c.url).filter((u) => u.includes('/history'))).toEqual(['/api/devices/relay/history?days=400']);
    view.unmount();

    const own = '2026-01-02T03:04:05Z';
    const later = scriptApi(() => ({ body: { code: 200, data: historyOf(1, []) } }));
    wrap(<DeviceDetailDialog isOpen device={makeDevice({ id: 'relay', created_at: own })} withHistory onClose={() => {}} />);
    expect(created()).toContain(new Date(Date.parse(own)).toLocaleString('en-US'));
    expect(later.filter((c) => c.url.includes('days=400'))).toEqual([]);
  });
});
