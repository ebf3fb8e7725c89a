import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { Route, Routes, useLocation } from 'react-router';
import { createQueryClient } from '@/app/query-client';
import { toast } from 'sonner';
import i18n from 'i18next';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { BuildInfo, Device } from '@/api/types';
import { buildInfoQuery } from '@/features/devices/queries/build-query';
import { deferred, makeDevice, renderInApp, scriptApi, useEnglish, type ApiCall } from '@/features/devices/__tests__/helpers';
import DevicesPage, { DEVICE_LIST_REFRESH_MS, ONLINE_RECHECK_MS } from './DevicesPage';

beforeEach(useEnglish);
afterEach(() => vi.useRealTimers());

type Reply = { status?: number; body: unknown };

let search = '';
let pathname = '';
function SearchProbe() {
  const location = useLocation();
  search = location.search;
  pathname = location.pathname;
  return null;
}

// The build's facts are asked once per page; the tests that do not look at
// them start with a build that can report, so that the replies they script
// are the page's own.
const reportingBuild: BuildInfo = { product: 'p', version: '1.2.0', commit: 'c', build_date: '2027-01-01T00:00:00Z', report_address: true };

function renderPage(path = '/devices', build: BuildInfo | null = reportingBuild) {
  const client = createQueryClient();
  if (build) client.setQueryData(buildInfoQuery().queryKey, build);
  return renderInApp(
    <>
      <Routes>
        <Route path="/devices/:deviceId?" element={<DevicesPage />} />
      </Routes>
      <SearchProbe />
    </>,
    { path, client, toasts: true },
  );
}

/** A record refreshed `ageS` seconds ago. */
const seen = (ageS: number) => new Date(Date.now() - ageS * 1000).toISOString();

const listOf = (devices: Device[]): Reply => ({ body: { code: 200, data: devices } });
const PROGRESS = '/api/scan/progress';
const scanIdle: Reply = { body: { code: 200, data: { running: false, probed: 254, total: 254 } } };
const STATES = '/api/devices/states';
const NOTES = '/api/annotations';
// The mute menus' settings, asked once for the whole page.
const SETTINGS = '/api/settings';
/**
 * The calls of the page itself, without its questions about the scanner's
 * progress, the backend's online states, the notes, the settings, a device's history
 * (the Overview asks it when the first sighting of the device was) and its
 * id conflicts (the dialog's notice asks for them).
 */
const pageCalls = (calls: ApiCall[]) =>
  calls.filter(
    (c) => c.url !== PROGRESS && c.url !== STATES && c.url !== NOTES && c.url !== SETTINGS && !/\/history\?/.test(c.url) && !c.url.startsWith('/api/events?kinds=id_conflict&'),
  );
const gridState = () => document.querySelector('[data-slot="device-grid"]')?.getAttribute('data-state');
const titles = () => [...document.querySelectorAll('[data-slot="card-title"]')].map((el) => el.textContent);
const listCalls = (calls: ApiCall[]) => calls.filter((c) => c.url === '/api/devices').length;
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;

describe('DevicesPage list', () => {
  it('loads once on mount, sorts by model descending and counts', async () => {
    const devices = [
      makeDevice({ id: 'b1', model: 'B', app: 'first B' }),
      makeDevice({ id: 'a1', model: 'A', app: 'A' }),
      makeDevice({ id: 'none', model: '', app: 'no model' }),
      makeDevice({ id: 'c1', model: 'C', app: 'C' }),
      makeDevice({ id: 'b2', model: 'B', app: 'second B' }),
      makeDevice({ id: 'a-lower', model: 'a', app: 'a lower' }),
    ];
    const calls = scriptApi(() => listOf(devices));
    renderPage();
    expect(document.querySelectorAll('[data-slot="device-placeholder"]')).toHaveLength(8);
    await waitFor(() => expect(gridState()).toBe('ready'));
    // Locale-aware and stable: equal models keep the server's order; no model last.
    expect(titles()).toEqual(['C', 'first B', 'second B', 'A', 'a lower', 'no model']);
    expect(listCalls(calls)).toBe(1);
    expect(pageCalls(calls)).toHaveLength(1);
  });

  it('shows total, online and offline counts, and marks offline cards', async () => {
    // Ages in seconds: up to 150 s is online; the zero time never answered.
    const ages = [0, 30, 140, 160, 200, 600, 86_400];
    const devices = [
      ...ages.map((age, i) => makeDevice({ id: `d${i}`, updated_at: seen(age) })),
      makeDevice({ id: 'never', updated_at: '0001-01-01T00:00:00Z' }),
    ];
    scriptApi(() => listOf(devices));
    renderPage();
    await waitFor(() => expect(gridState()).toBe('ready'));
    expect(document.querySelector('[data-slot="device-stats"]')?.textContent).toBe('Total devices: 8|3 Online5 Offline');
    expect(screen.getByRole('button', { name: /^5\s*Offline$/ }).getAttribute('title')).toBe('5 offline');
    const state = (id: string) => document.querySelector(`[data-device-id="${id}"]`);
    expect(state('d0')?.getAttribute('data-online')).toBe('true');
    expect(state('d4')?.getAttribute('data-online')).toBe('false');
    expect(state('d4')?.querySelector('[data-slot="card-status"]')?.textContent).toBe('Offline');
    expect(state('d5')?.querySelector('[data-slot="card-last-seen"]')?.textContent).toBe('Offline for 10m');
    expect(state('d6')?.querySelector('[data-slot="card-last-seen"]')?.textContent).toBe('Offline for 1d');
    expect(state('never')?.querySelector('[data-slot="card-last-seen"]')?.textContent).toBe('Never answered');
    expect(state('d0')?.querySelector('[data-slot="card-last-seen"]')).toBeNull();
  });

  it('turns a card offline when its time runs out, without a reload', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    const calls = scriptApi(() => listOf([makeDevice({ id: 'fading', updated_at: seen(140) })]));
    renderPage();
    await waitFor(() => expect(gridState()).toBe('ready'));
    const status = () => document.querySelector('[data-slot="card-status"]')?.textContent;
    expect(status()).toBe('Online');
    act(() => vi.advanceTimersByTime(ONLINE_RECHECK_MS));
    expect(status()).toBe('Offline');
    expect(listCalls(calls)).toBe(1);
  });

  it('shows the empty panel for an empty inventory once no scan runs, without a message', async () => {
    scriptApi(({ url }) => (url === PROGRESS ? scanIdle : listOf([])));
    renderPage();
    await waitFor(() => expect(gridState()).toBe('empty'));
    expect(screen.getByText('No devices found')).toBeTruthy();
    expect(screen.getByText('There are no devices matching this source.')).toBeTruthy();
    expect(document.querySelector('[data-sonner-toast]')).toBeNull();
  });

  it.each<[string, Reply, string]>([
    // An older program without the progress route: the wording without figures.
    ['no progress route', { status: 404, body: { code: 404, msg: 'route /api/scan/progress not found' } }, 'Devices appear here as they are found.'],
    ['a running scan', { body: { code: 200, data: { running: true, probed: 1200, total: 65534 } } }, 'Probed 1,200 of 65,534 addresses'],
  ])('says it is scanning, never "No devices found", while the first scan may run (%s)', async (_name, progress, desc) => {
    scriptApi(({ url }) => (url === PROGRESS ? progress : listOf([])));
    renderPage();
    await waitFor(() => expect(gridState()).toBe('scanning'));
    expect(screen.getByText('Scanning the network…')).toBeTruthy();
    await waitFor(() => expect(screen.getByText(desc)).toBeTruthy());
    expect(screen.queryByText('No devices found')).toBeNull();
  });

  it.each([
    ['a server message', { status: 500, body: { code: 500, msg: 'inventory unavailable' } }, 'inventory unavailable'],
    ['no data', { body: { code: 200 } }, 'The device list could not be loaded.'],
    ['the server unreachable', null, /^The program is not reachable; the data is from \d\d:\d\d$/],
  ])('reports a failed load with %s and keeps the list', async (_name, reply, message) => {
    let first = true;
    scriptApi(() => {
      if (first) {
        first = false;
        return listOf([makeDevice({ id: 'kept', app: 'Kept' })]);
      }
      if (reply === null) throw new TypeError('Failed to fetch');
      return reply;
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    renderPage();
    await waitFor(() => expect(gridState()).toBe('ready'));
    fireEvent.click(button('Refresh'));
    expect(await screen.findByText(message)).toBeTruthy();
    await waitFor(() => expect(gridState()).toBe('ready'));
    expect(titles()).toEqual(['Kept']);
  });

  it('reloads every 30 s, keeping the cards while the request runs', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    expect(DEVICE_LIST_REFRESH_MS).toBe(30_000);
    const reply = deferred<Reply>();
    let n = 0;
    const calls = scriptApi(() => {
      n += 1;
      return n === 1 ? listOf([makeDevice({ id: 'one', app: 'One' })]) : reply.promise;
    });
    renderPage();
    await waitFor(() => expect(titles()).toEqual(['One']));
    expect(document.querySelector('[data-slot="last-refreshed"]')?.textContent).toMatch(/^Last refreshed /);
    act(() => vi.advanceTimersByTime(DEVICE_LIST_REFRESH_MS - 1));
    expect(listCalls(calls)).toBe(1);
    act(() => vi.advanceTimersByTime(1));
    expect(listCalls(calls)).toBe(2);
    await waitFor(() => expect(button('Refresh').disabled).toBe(true));
    expect(button('Refresh').getAttribute('title')).toBe('Refreshing…');
    expect(button('Refresh').querySelector('svg')?.getAttribute('class')).toContain('animate-spin');
    expect(gridState()).toBe('ready');
    expect(titles()).toEqual(['One']);
    await act(async () => reply.resolve(listOf([makeDevice({ id: 'two', app: 'Two' })])));
    await waitFor(() => expect(titles()).toEqual(['Two']));
  });

  it('keeps the same card element for a record that did not change', async () => {
    const devices = [makeDevice({ id: 'same', app: 'Same' }), makeDevice({ id: 'moves', app: 'Moves' })];
    let n = 0;
    scriptApi(() => {
      n += 1;
      // A fresh copy of the same data, one record changed on the second load.
      const list = structuredClone(devices);
      if (n > 1) list[1].tamrix_status = { 'switch:0': { output: true } };
      return listOf(list);
    });
    renderPage();
    await waitFor(() => expect(titles()).toEqual(['Same', 'Moves']));
    const before = document.querySelector('[data-device-id="same"] [data-slot="card-title"]');
    fireEvent.click(button('Refresh'));
    await waitFor(() => expect(document.querySelectorAll('[data-device-id="moves"] [data-component]')).toHaveLength(1));
    expect(document.querySelector('[data-device-id="same"] [data-slot="card-title"]')).toBe(before);
  });

  it('keeps every device as it was, and the banner, while the program cannot be reached for 200 s', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    let down = false;
    // At each answer one device is fresh and one near the end of its 150 s;
    // the third stopped answering 600 s before the test began.
    const awayLastSeen = seen(600);
    const fleet = () => [
      makeDevice({ id: 'fresh', app: 'Fresh', updated_at: seen(10) }),
      makeDevice({ id: 'fading', app: 'Fading', updated_at: seen(140) }),
      makeDevice({ id: 'away', app: 'Away', updated_at: awayLastSeen }),
    ];
    // The program's own decisions: it saw "away" go offline 150 s after its last answer.
    const states = { fresh: { state: 'online', since: seen(3600) }, fading: { state: 'online', since: seen(3600) }, away: { state: 'offline', since: seen(450) } };
    const calls = scriptApi(({ url }) => {
      if (down) throw new TypeError('Failed to fetch');
      if (url === PROGRESS) return scanIdle;
      if (url === STATES) return { body: { code: 200, data: states } };
      return listOf(fleet());
    });
    renderPage();
    await waitFor(() => expect(calls.some((c) => c.url === STATES)).toBe(true));
    await waitFor(() => expect(document.querySelector('[data-device-id="away"] [data-slot="card-last-seen"]')?.textContent).toBe('Offline for 7m'));
    const stats = () => document.querySelector('[data-slot="device-stats"]')?.textContent;
    const cards = () =>
      [...document.querySelectorAll('[data-slot="device-card"]')].map((el) => [
        el.getAttribute('data-device-id'),
        el.getAttribute('data-online'),
        el.querySelector('[data-slot="card-last-seen"]')?.textContent ?? null,
      ]);
    const banner = () => document.querySelector('[data-slot="unreachable-banner"]');
    const before = { stats: stats(), cards: cards() };
    expect(before.stats).toBe('Total devices: 3|2 Online1 Offline');

    down = true;
    // The next reload fails; from then on the list is asked for every 5 s.
    const step = async (ms: number) => {
      const asked = listCalls(calls);
      act(() => vi.advanceTimersByTime(ms));
      await waitFor(() => expect(listCalls(calls)).toBe(asked + 1));
      await waitFor(() => expect(button('Refresh').disabled).toBe(false));
    };
    await step(DEVICE_LIST_REFRESH_MS);
    expect(banner()?.textContent).toMatch(/^The program is not reachable; the data is from \d\d:\d\dRetry$/);
    const shownBanner = banner()?.textContent;
    // 200 s in all, well past the 150 s after which "fading" would count as offline by its age.
    for (let elapsed = DEVICE_LIST_REFRESH_MS; elapsed < 200_000; elapsed += 5_000) {
      await step(5_000);
      expect({ stats: stats(), cards: cards() }, `after ${elapsed + 5_000} ms`).toEqual(before);
      expect(banner()?.textContent).toBe(shownBanner);
    }

    // Back: the banner goes and the time runs again ("away" has been offline 205 s longer).
    down = false;
    await step(5_000);
    await waitFor(() => expect(banner()).toBeNull());
    expect(stats()).toBe(before.stats);
    // The cards follow the new list in a render of their own, a moment later.
    await waitFor(() =>
      expect(cards()).toEqual([
        ['fresh', 'true', null],
        ['fading', 'true', null],
        ['away', 'false', 'Offline for 10m'],
      ]),
    );
  });

  it('shows a retry panel, never the empty-site panel, when the first load fails', async () => {
    let n = 0;
    scriptApi(() => (++n === 1 ? { status: 500, body: { code: 500, msg: 'inventory unavailable' } } : listOf([makeDevice({ id: 'x', app: 'X' })])));
    renderPage();
    expect(await screen.findByText('inventory unavailable')).toBeTruthy();
    await waitFor(() => expect(gridState()).toBe('error'));
    expect(screen.queryByText('No devices found')).toBeNull();
    fireEvent.click(button('Retry'));
    await waitFor(() => expect(titles()).toEqual(['X']));
  });
});

describe('DevicesPage search, filter and sort', () => {
  const fleet = [
    makeDevice({ id: 'aa01', model: 'TRX-R2PM-EU', app: 'Relay2PM', scan_ip: '10.0.0.2', updated_at: seen(5), tamrix_setting: { sys: { device: { name: 'Kitchen relay' } } } }),
    makeDevice({ id: 'bb02', model: 'TRX-PLG-S3', app: 'PlugS', scan_ip: '10.0.0.3', updated_at: seen(900) }),
    makeDevice({ id: 'cc03', model: 'TRX-DIM1-G3', app: 'Dimmer', scan_ip: '10.0.0.4', updated_at: seen(20), tamrix_setting: { sys: { device: { name: 'Hall dimmer' } } } }),
  ];
  const summary = () => document.querySelector('[data-slot="results-summary"]')?.textContent ?? null;
  const searchBox = () => screen.getByRole('searchbox') as HTMLInputElement;
  const select = (slot: string) => document.querySelector(`[data-slot="${slot}"]`) as HTMLSelectElement;

  it('titles a card with the device name and keeps model and app below it', async () => {
    scriptApi(() => listOf(fleet));
    renderPage();
    await waitFor(() => expect(titles()).toEqual(['Relay2PM', 'PlugS', 'Dimmer'].map((a) => ({ Relay2PM: 'Kitchen relay', Dimmer: 'Hall dimmer' })[a] ?? a)));
    expect(document.querySelector('[data-device-id="aa01"] [data-slot="card-subtitle"]')?.textContent).toBe('TRX-R2PM-EU · Relay2PM');
  });

  it.each([
    ['kitchen', '', ['Kitchen relay'], 'Showing 1 of 3 devices'],
    ['TRX-', 'offline', ['PlugS'], 'Showing 1 of 3 devices'],
    ['', 'online', ['Kitchen relay', 'Hall dimmer'], 'Showing 2 of 3 devices'],
    ['10.0.0.4', '', ['Hall dimmer'], 'Showing 1 of 3 devices'],
  ])('search %j with status %j shows %j and the summary', async (q, status, shown, text) => {
    scriptApi(() => listOf(fleet));
    renderPage();
    await waitFor(() => expect(titles()).toHaveLength(3));
    expect(summary()).toBeNull();
    fireEvent.change(searchBox(), { target: { value: q } });
    if (status) fireEvent.change(select('status-filter'), { target: { value: status } });
    expect(titles()).toEqual(shown);
    expect(summary()).toBe(text);
    const params = new URLSearchParams(search);
    expect(params.get('q') ?? '').toBe(q);
    expect(params.get('status')).toBe(status || null);
  });

  it('shows the empty-search state when nothing matches', async () => {
    scriptApi(() => listOf(fleet));
    renderPage();
    await waitFor(() => expect(titles()).toHaveLength(3));
    fireEvent.change(searchBox(), { target: { value: 'nothing like this' } });
    expect(gridState()).toBe('no-matches');
    expect(screen.getByText('No matching devices')).toBeTruthy();
    expect(summary()).toBe('Showing 0 of 3 devices');
  });

  it('takes its choices from the address, so a reload or a bookmark keeps them', async () => {
    scriptApi(() => listOf(fleet));
    renderPage('/devices?q=trx&status=any&sort=name_desc');
    await waitFor(() => expect(titles()).toEqual(['PlugS', 'Kitchen relay', 'Hall dimmer']));
    expect(searchBox().value).toBe('trx');
    expect(select('sort-order').value).toBe('name_desc');
    fireEvent.change(select('sort-order'), { target: { value: 'updated_desc' } });
    expect(titles()).toEqual(['Kitchen relay', 'Hall dimmer', 'PlugS']);
    expect(search).toBe('?q=trx&sort=updated_desc');
    // Each change keeps the others.
    fireEvent.change(select('status-filter'), { target: { value: 'online' } });
    fireEvent.change(searchBox(), { target: { value: '' } });
    expect(search).toBe('?status=online&sort=updated_desc');
    expect(titles()).toEqual(['Kitchen relay', 'Hall dimmer']);
  });
});

describe('DevicesPage scan', () => {
  it('shows the success text and reloads the list after a scan', async () => {
    const scan = deferred<Reply>();
    let lists = 0;
    const calls = scriptApi(({ url }) => {
      if (url === '/api/devices/scan') return scan.promise;
      if (url === PROGRESS) return scanIdle;
      if (url === STATES) return { body: { code: 200, data: {} } };
      lists += 1;
      return listOf(lists === 1 ? [] : [makeDevice({ id: 'found', app: 'Found' })]);
    });
    renderPage();
    await waitFor(() => expect(gridState()).toBe('empty'));
    fireEvent.click(button('Scan LAN'));
    expect(button('Scan LAN').disabled).toBe(true);
    expect(button('Scan LAN').getAttribute('title')).toBe('Scanning…');
    await act(async () => scan.resolve({ body: { code: 200, data: 'scan done: 1 device' } }));
    expect(await screen.findByText('LAN scan completed.')).toBeTruthy();
    await waitFor(() => expect(titles()).toEqual(['Found']));
    expect(button('Scan LAN').disabled).toBe(false);
    expect(pageCalls(calls).map((c) => c.url)).toEqual(['/api/devices', '/api/devices/scan', '/api/devices']);
  });

  it.each([
    ['scan too frequent, please wait', 'A scan ran a moment ago; try again in a minute or two.'],
    ['scan already in progress', 'A scan is running; its progress is shown at the top.'],
  ])('says a scan did not run (%j) with an info toast and no reload', async (data, message) => {
    const calls = scriptApi(({ url }) => (url === '/api/devices/scan' ? { body: { code: 200, data } } : url === PROGRESS ? scanIdle : listOf([])));
    renderPage();
    await waitFor(() => expect(gridState()).toBe('empty'));
    fireEvent.click(button('Scan LAN'));
    const shown = await screen.findByText(message);
    expect(shown.closest('[data-sonner-toast]')?.getAttribute('data-type')).toBe('info');
    expect(listCalls(calls)).toBe(1);
  });

  it.each([
    [{ status: 500, body: { code: 500, msg: 'scan broke' } }, 'scan broke'],
    [{ status: 500, body: { code: 500 } }, 'LAN scan failed.'],
  ])('reports a failed scan (%j) and does not reload', async (reply, message) => {
    const calls = scriptApi(({ url }) => (url === '/api/devices/scan' ? reply : url === PROGRESS ? scanIdle : listOf([])));
    renderPage();
    await waitFor(() => expect(gridState()).toBe('empty'));
    fireEvent.click(button('Scan LAN'));
    expect(await screen.findByText(message)).toBeTruthy();
    expect(listCalls(calls)).toBe(1);
    await waitFor(() => expect(button('Scan LAN').disabled).toBe(false));
  });
});

describe('DevicesPage report', () => {
  function reportDialog() {
    return screen.getByTestId('report-dialog');
  }

  // A build without a report address: the button says so and opens nothing,
  // in either language; a build with one keeps it working.
  it.each<[string, boolean, string, string]>([
    ['en-US', false, 'Report', 'This build has no report address'],
    ['zh-CN', false, '上报', '此版本没有上报地址'],
    ['en-US', true, 'Report', ''],
  ])('in %s with report_address %s: the Report button', async (language, reportAddress, label, why) => {
    await act(() => i18n.changeLanguage(language));
    const build = { product: 'p', version: '1.2.0', commit: 'c', build_date: '2027-01-01T00:00:00Z', report_address: reportAddress };
    const calls = scriptApi(({ url }) => (url === '/api/build' ? { body: { code: 200, data: build } } : url === PROGRESS ? scanIdle : listOf([])));
    renderPage('/devices', null);
    await waitFor(() => expect(gridState()).toBe('empty'));
    await waitFor(() => expect(calls.some((c) => c.url === '/api/build')).toBe(true));
    const report = await screen.findByRole('button', { name: why ? `${label}: ${why}` : label });
    await waitFor(() => expect((report as HTMLButtonElement).disabled).toBe(!reportAddress));
    if (why) {
      expect(report.title).toBe(why);
      fireEvent.click(report);
      expect(screen.queryByTestId('report-dialog')).toBeNull();
    } else {
      fireEvent.click(report);
      expect(screen.getByTestId('report-dialog')).toBeTruthy();
    }
  });

  it.each([
    ['en-US', 'Download backup'],
    ['zh-CN', '下载备份'],
  ])('in %s: beside Export, a link downloads the backup', async (language, label) => {
    await act(() => i18n.changeLanguage(language));
    scriptApi(({ url }) => (url === PROGRESS ? scanIdle : listOf([])));
    renderPage();
    await waitFor(() => expect(gridState()).toBe('empty'));
    const link = screen.getByRole('link', { name: label }) as HTMLAnchorElement;
    expect(link.getAttribute('href')).toBe('/api/backup');
    expect(link.hasAttribute('download')).toBe(true);
    const exportMenu = document.querySelector('[data-slot="export-menu"]')!;
    expect(exportMenu.compareDocumentPosition(link) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(exportMenu.closest('[data-slot="devices-toolbar"]')).toBe(link.closest('[data-slot="devices-toolbar"]'));
  });

  it('refuses a blank or malformed address and sends a trimmed, encoded one on Enter', async () => {
    const calls = scriptApi(({ url }) => (url.startsWith('/api/devices/report') ? { body: { code: 200, msg: 'ok' } } : url === PROGRESS ? scanIdle : listOf([])));
    renderPage();
    await waitFor(() => expect(gridState()).toBe('empty'));
    fireEvent.click(button('Report'));
    const email = within(reportDialog()).getByPlaceholderText('Enter your email address') as HTMLInputElement;
    expect(document.activeElement).toBe(email);
    expect(email.type).toBe('email');

    fireEvent.change(email, { target: { value: '   ' } });
    fireEvent.click(within(reportDialog()).getByRole('button', { name: 'Report' }));
    expect(await screen.findByText('Email is required.')).toBeTruthy();
    expect(calls.filter((c) => c.method === 'POST')).toEqual([]);
    expect(reportDialog()).toBeTruthy();

    for (const bad of ['not-an-email', 'a@b', 'a b@example.com', '@example.com']) {
      fireEvent.change(email, { target: { value: bad } });
      fireEvent.keyDown(email, { key: 'Enter' });
      expect(email.getAttribute('aria-invalid'), bad).toBe('true');
    }
    expect(await screen.findAllByText('Enter a valid e-mail address, such as name@example.com.')).not.toHaveLength(0);
    expect(calls.filter((c) => c.method === 'POST')).toEqual([]);

    fireEvent.change(email, { target: { value: '  ops+site@example.com ' } });
    expect(email.getAttribute('aria-invalid')).toBeNull();
    fireEvent.keyDown(email, { key: 'Enter' });
    expect(await screen.findByText('Device report sent.')).toBeTruthy();
    expect(calls.filter((c) => c.method === 'POST').map((c) => c.url)).toEqual(['/api/devices/report?email=ops%2Bsite%40example.com']);
    expect(screen.queryByTestId('report-dialog')).toBeNull();

    // The field keeps its text for the next time (an e-mail field drops outer blanks by itself).
    fireEvent.click(button('Report'));
    expect((within(reportDialog()).getByPlaceholderText('Enter your email address') as HTMLInputElement).value).toBe('ops+site@example.com');
  });

  it('keeps the dialog open with the server message when the upload fails', async () => {
    const upload = deferred<Reply>();
    scriptApi(({ url }) => (url.startsWith('/api/devices/report') ? upload.promise : url === PROGRESS ? scanIdle : listOf([])));
    renderPage();
    await waitFor(() => expect(gridState()).toBe('empty'));
    fireEvent.click(button('Report'));
    fireEvent.change(within(reportDialog()).getByPlaceholderText('Enter your email address'), { target: { value: 'a@b.c' } });
    fireEvent.click(within(reportDialog()).getByRole('button', { name: 'Report' }));
    const send = within(reportDialog()).getByRole('button', { name: 'Report' });
    await waitFor(() => expect(send.getAttribute('aria-busy')).toBe('true'));
    expect((within(reportDialog()).getByRole('button', { name: 'Cancel' }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => upload.resolve({ status: 500, body: { code: 500, msg: 'upload failed: 503' } }));
    expect(await screen.findByText('upload failed: 503')).toBeTruthy();
    expect(reportDialog()).toBeTruthy();
    expect(send.getAttribute('aria-busy')).toBeNull();
    fireEvent.click(within(reportDialog()).getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByTestId('report-dialog')).toBeNull();
  });

  it.each([
    ['en-US', 'a server message', 'Report', { status: 500, body: { code: 500, msg: 'upload failed: 503' } }, 'Failed to send device report.', 'Details: upload failed: 503'],
    ['zh-CN', 'a server message', '上报', { status: 500, body: { code: 500, msg: 'upload failed: 503' } }, '发送设备报告失败。', '详情：upload failed: 503'],
    ['en-US', 'no server message', 'Report', { status: 500, body: { code: 500 } }, 'Failed to send device report.', null],
    ['zh-CN', 'no server message', '上报', { status: 500, body: { code: 500 } }, '发送设备报告失败。', null],
    ['en-US', 'the server unreachable', 'Report', null, 'The program is not reachable.', 'Details: Network error: Failed to fetch'],
    ['zh-CN', 'the server unreachable', '上报', null, '无法连接到程序。', '详情：Network error: Failed to fetch'],
  ])('words a failed upload in the page language (%s, %s), the server detail following', async (language, _case, send, reply, title, description) => {
    await act(() => i18n.changeLanguage(language));
    // Toasts of earlier tests would still be handed to this page's toaster.
    toast.dismiss();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    scriptApi(({ url }) => {
      if (!url.startsWith('/api/devices/report')) return url === PROGRESS ? scanIdle : listOf([]);
      if (reply === null) throw new TypeError('Failed to fetch');
      return reply;
    });
    renderPage();
    await waitFor(() => expect(gridState()).toBe('empty'));
    fireEvent.click(button(send));
    fireEvent.change(within(reportDialog()).getByRole('textbox'), { target: { value: 'a@b.c' } });
    fireEvent.click(within(reportDialog()).getByRole('button', { name: send }));
    const toastTitle = await waitFor(() => {
      const el = document.querySelector('[data-sonner-toast][data-type="error"] [data-title]');
      expect(el).not.toBeNull();
      return el!;
    });
    expect(toastTitle.textContent).toBe(title);
    const detail = toastTitle.closest('[data-sonner-toast]')!.querySelector('[data-description]');
    expect(detail?.textContent ?? null).toBe(description);
    // The failure is said after the title; the dialog stays for another try.
    expect(reportDialog()).toBeTruthy();
  });
});

describe('DevicesPage errors in Chinese', () => {
  beforeEach(async () => {
    await act(() => i18n.changeLanguage('zh-CN'));
    // Toasts of earlier tests would still be handed to this page's toaster.
    toast.dismiss();
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });

  // The control pressed is named in Chinese too; none: the first load fails.
  it.each<[string, 'server' | 'unreachable', string, string | null, string | RegExp]>([
    ['the first list load', 'server', '/api/devices', null, '加载设备失败。'],
    ['the first list load', 'unreachable', '/api/devices', null, '无法连接到程序。'],
    ['a list load', 'server', '/api/devices', '刷新', '无法加载设备列表。'],
    ['a list load', 'unreachable', '/api/devices', '刷新', /^无法连接到程序；数据来自 \d\d:\d\d$/],
    ['a detail', 'server', '/api/devices/kept', 'Kept', '加载设备详情失败。'],
    ['a detail', 'unreachable', '/api/devices/kept', 'Kept', '无法连接到程序。'],
    ['a scan', 'server', '/api/devices/scan', '扫描局域网', '局域网扫描失败。'],
    ['a scan', 'unreachable', '/api/devices/scan', '扫描局域网', '无法连接到程序。'],
    ['a report', 'server', '/api/devices/report', '上报', '发送设备报告失败。'],
    ['a report', 'unreachable', '/api/devices/report', '上报', '无法连接到程序。'],
  ])('says in the catalogue\'s Chinese that %s failed (%s)', async (_name, failure, route, control, text) => {
    let broken = control === null;
    scriptApi(({ url }) => {
      if (broken && url.split('?')[0] === route) {
        if (failure === 'unreachable') throw new TypeError('Failed to fetch');
        // No message of the server's own: whatever is shown is the page's.
        return { status: 500, body: { code: 500 } };
      }
      return url === PROGRESS ? scanIdle : listOf([makeDevice({ id: 'kept', app: 'Kept' })]);
    });
    renderPage();
    if (control !== null) {
      await waitFor(() => expect(titles()).toEqual(['Kept']));
      broken = true;
      fireEvent.click(button(control));
      if (route === '/api/devices/report') {
        fireEvent.change(within(screen.getByTestId('report-dialog')).getByRole('textbox'), { target: { value: 'a@b.c' } });
        fireEvent.click(within(screen.getByTestId('report-dialog')).getByRole('button', { name: control }));
      }
    }
    const shown = await screen.findByText(text);
    // A toast, the banner or the panel in place of the list: without a word of English of the page's own.
    const holder = shown.closest('[data-sonner-toast], [data-slot="unreachable-banner"], [data-slot="device-grid"]');
    expect(holder).not.toBeNull();
    if (failure === 'server') expect(holder!.textContent).not.toMatch(/[A-Za-z]/);
    else expect(shown.textContent).not.toMatch(/[A-Za-z]/);
  });
});

describe('DevicesPage selection', () => {
  it('opens the dialog at once with the stored record, then merges the answer without losing what was known', async () => {
    const listed = makeDevice({ id: 'x1', app: 'Old name', updated_at: seen(400), tamrix_status: { 'switch:0': { output: false } } });
    // The device did not answer: the server sends its record with null objects.
    const fresh = { ...listed, app: 'New name', tamrix_status: null, tamrix_setting: null };
    const answer = deferred<Reply>();
    const calls = scriptApi(({ url }) => (url === '/api/devices/x1' ? answer.promise : listOf([listed])));
    renderPage('/devices?q=x1');
    await waitFor(() => expect(titles()).toEqual(['Old name']));
    expect(document.querySelectorAll('[data-slot="device-card"] [data-component]')).toHaveLength(1);
    fireEvent.click(document.querySelector('[data-slot="device-card"]')!);
    // Before the device answers: the stored record, marked as refreshing, at the device's own address.
    const dialog = await screen.findByTestId('device-detail-dialog');
    expect(within(dialog).getByRole('heading').textContent).toBe('Old name');
    expect(dialog.querySelector('[data-slot="detail-refreshing"]')?.textContent).toBe('Asking the device…');
    expect(pathname).toBe('/devices/x1');
    expect(search).toBe('?q=x1');
    await act(async () => answer.resolve({ body: { code: 200, data: fresh } }));
    await waitFor(() => expect(within(dialog).getByRole('heading').textContent).toBe('New name'));
    expect(dialog.querySelector('[data-slot="detail-refreshing"]')).toBeNull();
    expect(dialog.querySelector('[data-slot="detail-no-answer"]')?.textContent).toBe(
      `The device did not answer. It last answered ${new Date(listed.updated_at).toLocaleString('en-US')}.`,
    );
    // The list follows in its own render, a moment later.
    await waitFor(() => expect(titles()).toEqual(['New name']));
    // The null objects never wipe the card: its rows stay.
    expect(document.querySelectorAll('[data-slot="device-card"] [data-component]')).toHaveLength(1);
    expect(pageCalls(calls).map((c) => c.url)).toEqual(['/api/devices', '/api/devices/x1']);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Close' }));
    await waitFor(() => expect(screen.queryByTestId('device-detail-dialog')).toBeNull());
    // Closing goes back to the list's address, search included.
    expect(pathname).toBe('/devices');
    expect(search).toBe('?q=x1');
  });

  it.each([
    [{ status: 404, body: { code: 404, msg: 'device not found' } }, 'device not found'],
    [{ status: 500, body: { code: 500 } }, 'Failed to load device details.'],
  ])('opens the card data when the detail fails (%j)', async (reply, message) => {
    scriptApi(({ url }) => (url === '/api/devices/gone' ? reply : listOf([makeDevice({ id: 'gone', app: 'Gone' })])));
    renderPage();
    await waitFor(() => expect(titles()).toEqual(['Gone']));
    fireEvent.click(screen.getByRole('button', { name: 'Gone' }));
    expect(await screen.findByText(message)).toBeTruthy();
    expect(within(screen.getByTestId('device-detail-dialog')).getByRole('heading').textContent).toBe('Gone');
  });
});
