// Retiring devices on the devices page: one from its dialog, every device of a
// filtered view at once after a confirmation that says how many; the Retired
// filter lists them with when and a Restore action; retired devices leave the
// counts and the default view; devices not yet checked since the start show
// as "checking N". The notes' answer is read defensively.
import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { Route, Routes } from 'react-router';
import { toast } from 'sonner';
import i18n from 'i18next';
import { afterAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { createQueryClient } from '@/app/query-client';
import type { DeviceStates } from '@/api/types';
import { makeDevice, renderInApp, scriptApi, useEnglish, type ApiCall } from '@/features/devices/__tests__/helpers';
import DevicesPage from '@/pages/devices/DevicesPage';
import { historyKeys } from '@/features/history/history-queries';
import { idChunks, readAnnotations } from '../annotations-queries';

const NOW = Date.parse('2026-03-07T12:00:00Z');
vi.useFakeTimers({ toFake: ['Date'] });
vi.setSystemTime(NOW);
afterAll(() => vi.useRealTimers());
beforeEach(async () => {
  await useEnglish();
  toast.dismiss();
});

const iso = (ms: number) => new Date(ms).toISOString();
const RETIRED_AT = '2026-03-01T08:30:00Z';

describe('reading the notes', () => {
  it('keeps the readable members and drops the rest', () => {
    expect(
      readAnnotations({
        a: { retired: true, retired_at: RETIRED_AT },
        b: { retired: 'yes', retired_at: 'never' },
        c: null,
        d: { retired: false, other: 1 },
      }),
    ).toEqual({ a: { retired: true, retired_at: RETIRED_AT }, b: {}, d: { retired: false } });
    expect(readAnnotations([1, 2])).toEqual({});
    expect(readAnnotations(null)).toEqual({});
  });

  it('sends at most the route\'s bound of ids at once', () => {
    const ids = Array.from({ length: 25_001 }, (_, i) => `d${i}`);
    expect(idChunks(ids).map((c) => c.length)).toEqual([10_000, 10_000, 5_001]);
    expect(idChunks([])).toEqual([]);
  });
});

describe('retiring on the devices page', () => {
  const devices = [
    makeDevice({ id: 'live', app: 'Live relay', model: 'M', updated_at: iso(NOW - 5_000) }),
    makeDevice({ id: 'dead1', app: 'Dead one', model: 'M', scan_ip: '10.0.9.1', updated_at: iso(NOW - 30 * 86_400_000) }),
    makeDevice({ id: 'dead2', app: 'Dead two', model: 'M', scan_ip: '10.0.9.2', updated_at: iso(NOW - 31 * 86_400_000) }),
    makeDevice({ id: 'gone', app: 'Gone meter', model: 'M', scan_ip: '10.0.9.3', updated_at: iso(NOW - 40 * 86_400_000) }),
    makeDevice({ id: 'waiting', app: 'Waiting plug', model: 'M', updated_at: iso(NOW - 600_000) }),
  ];

  /** A scripted program whose notes follow the changes sent to it. */
  function program() {
    const retired = new Map<string, string>([['gone', RETIRED_AT]]);
    // Devices the program restored by itself (they answered again) before the page asked its notes again.
    const answered = new Set<string>();
    const calls = scriptApi((call: ApiCall) => {
      const url = call.url;
      if (url === '/api/devices') return { body: { code: 200, data: devices } };
      if (url === '/api/devices/states') {
        const states: DeviceStates = {
          live: { state: 'online', since: iso(NOW - 86_400_000) },
          dead1: { state: 'offline', since: devices[1].updated_at },
          dead2: { state: 'offline', since: devices[2].updated_at },
          gone: { state: 'offline', since: devices[3].updated_at },
          waiting: { state: 'offline', since: iso(NOW - 600_000), checked: false },
        };
        for (const id of retired.keys()) if (!answered.has(id)) states[id] = { ...states[id], retired: true };
        return { body: { code: 200, data: states } };
      }
      if (url === '/api/annotations' && call.method === 'GET') {
        return { body: { code: 200, data: Object.fromEntries([...retired].map(([id, at]) => [id, { retired: true, retired_at: at }])) } };
      }
      if (url === '/api/annotations' && call.method === 'PUT') {
        const { ids, set } = call.body as { ids: string[]; set: { retired: boolean } };
        for (const id of ids) {
          if (set.retired) retired.set(id, iso(NOW));
          else retired.delete(id);
        }
        return { body: { code: 200, data: { changed: ids.length, unknown: [] } } };
      }
      if (url.includes('/history?')) return { body: { code: 200, data: { events: [], availability: { from: iso(NOW - 86_400_000), to: iso(NOW), online_ratio: 1, intervals: [] } } } };
      if (url.startsWith('/api/devices/')) return { body: { code: 200, data: devices.find((d) => url.endsWith(d.id)) } };
      return { status: 404, body: { code: 404 } };
    });
    return { calls, retired, answered };
  }

  let client = createQueryClient();
  function renderAt(path: string) {
    client = createQueryClient();
    return renderInApp(
      <Routes>
        <Route path="/devices/:deviceId?" element={<DevicesPage />} />
      </Routes>,
      { path, client, toasts: true },
    );
  }
  const cards = () => [...document.querySelectorAll('[data-slot="device-card"]')].map((c) => c.getAttribute('data-device-id'));
  const puts = (calls: ApiCall[]) => calls.filter((c) => c.method === 'PUT').map((c) => c.body);
  const stats = () => document.querySelector('[data-slot="device-stats"]')?.textContent;

  it('leaves a retired device out of the counts and the default view, and counts the unchecked as checking', async () => {
    program();
    renderAt('/devices');
    await waitFor(() => expect(stats()).toBe('Total devices: 4checking 1|1 Online2 Offline1 Retired'));
    expect(cards()).toEqual(['live', 'dead1', 'dead2', 'waiting']);
    expect(document.querySelector('[data-slot="stat-checking"]')?.getAttribute('role')).toBe('status');
    // The retired count filters to them.
    fireEvent.click(screen.getByRole('button', { name: /^1\s*Retired$/ }));
    const list = await screen.findByRole('list', { name: 'Retired devices' });
    expect([...list.querySelectorAll('li')].map((li) => li.getAttribute('data-device-id'))).toEqual(['gone']);
  });

  it('lists the retired under their filter with when, restores one, and passes the filter to the export', async () => {
    const { calls, retired } = program();
    renderAt('/devices?status=retired');
    const list = await screen.findByRole('list', { name: 'Retired devices' });
    await waitFor(() => expect(within(list).getByText(/^retired on /)).toBeTruthy());
    const row = list.querySelector('li[data-device-id="gone"]') as HTMLElement;
    expect(row.textContent).toContain('Gone meter');
    expect(row.textContent).toContain('10.0.9.3');
    expect(row.querySelector('[data-slot="retired-on"]')?.textContent).toBe(`retired on ${new Date(Date.parse(RETIRED_AT)).toLocaleString('en-US')}`);

    // The export asks for the same view.
    const exported: string[] = [];
    const plain = globalThis.fetch;
    vi.stubGlobal('fetch', (url: string, init?: RequestInit) => {
      if (String(url).startsWith('/api/devices/export')) {
        exported.push(String(url));
        return Promise.resolve(new Response('[]', { headers: { 'Content-Type': 'application/json', 'X-Device-Count': '1' } }));
      }
      return plain(url, init);
    });
    fireEvent.click(screen.getByRole('button', { name: 'Export' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'JSON' }));
    await waitFor(() => expect(exported).toEqual(['/api/devices/export?status=retired&format=json']));
    vi.stubGlobal('fetch', plain);

    fireEvent.click(within(row).getByRole('button', { name: 'Restore Gone meter' }));
    await screen.findByText('Restored 1 device.');
    expect(puts(calls)).toEqual([{ ids: ['gone'], set: { retired: false } }]);
    expect(retired.size).toBe(0);
    await screen.findByText('No device is retired.');
  });

  it('drops a device the program restored by itself from the Retired list at the next states answer, whatever the notes still say', async () => {
    const { answered } = program();
    renderAt('/devices?status=retired');
    const list = await screen.findByRole('list', { name: 'Retired devices' });
    await waitFor(() => expect(list.querySelectorAll('li[data-device-id]')).toHaveLength(1));
    answered.add('gone');
    await client.invalidateQueries({ queryKey: historyKeys.states() });
    await screen.findByText('No device is retired.');
    await waitFor(() => expect(stats()).toBe('Total devices: 5checking 1|1 Online3 Offline0 Retired'));
  });

  it('retires every device of a filtered view after a confirmation that says how many', async () => {
    const { calls } = program();
    renderAt('/devices?q=dead');
    await waitFor(() => expect(cards()).toEqual(['dead1', 'dead2']));
    fireEvent.click(screen.getByRole('button', { name: 'Retire 2 shown' }));
    const confirm = await screen.findByRole('alertdialog', { name: 'Retire 2 devices?' });
    // Cancel changes nothing.
    fireEvent.click(within(confirm).getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull());
    expect(puts(calls)).toEqual([]);

    fireEvent.click(screen.getByRole('button', { name: 'Retire 2 shown' }));
    fireEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Retire 2 devices' }));
    await screen.findByText('Retired 2 devices.');
    expect(puts(calls)).toEqual([{ ids: ['dead1', 'dead2'], set: { retired: true } }]);
    await waitFor(() => expect(cards()).toEqual([]));
    expect(screen.queryByRole('button', { name: /^Retire \d+ shown$/ })).toBeNull();
  });

  it('offers no bulk retire on the unfiltered view', async () => {
    program();
    renderAt('/devices');
    await waitFor(() => expect(cards()).toHaveLength(4));
    expect(screen.queryByRole('button', { name: /^Retire \d+ shown$/ })).toBeNull();
  });

  it('retires and restores one device from its dialog, in Chinese too', async () => {
    await i18n.changeLanguage('zh-CN');
    const { calls } = program();
    renderAt('/devices/live');
    const dialog = await screen.findByTestId('device-detail-dialog');
    fireEvent.click(await within(dialog).findByRole('button', { name: '停用' }));
    await screen.findByText('已停用 1 台设备。');
    const restore = await within(dialog).findByRole('button', { name: '恢复' });
    expect(within(dialog).getByText(/^停用于 /)).toBeTruthy();
    fireEvent.click(restore);
    await screen.findByText('已恢复 1 台设备。');
    expect(puts(calls)).toEqual([
      { ids: ['live'], set: { retired: true } },
      { ids: ['live'], set: { retired: false } },
    ]);
  });
});
