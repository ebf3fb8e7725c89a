import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Device } from '@/api/types';
import { DeviceDetailDialog } from '../detail/DeviceDetailDialog';
import { makeDevice, scriptApi, useEnglish } from './helpers';

beforeEach(useEnglish);
afterEach(() => vi.useRealTimers());

const fullStatus = {
  'switch:0': { id: 0, output: true },
  'input:0': { id: 0, type: 'switch', state: true },
  wifi: { sta_ip: '10.0.0.7', ssid: 'SiteNet', rssi: -58, bssid: '02:5c:8a:00:00:07' },
  cloud: { connected: true },
  mqtt: { connected: false },
  ws: { connected: true },
  matter: { commissionable: true, num_fabrics: 2 },
  sys: {
    mac: '027A0AFA0007',
    fw_id: '20240611-101500/1.4.2-g3c1f0e2',
    uptime: 90061,
    ram_free: 118240,
    ram_size: 262144,
    fs_free: 180224,
    fs_size: 458752,
    cfg_rev: 14,
    reset_reason: 3,
    restart_required: false,
    available_updates: { stable: { version: '1.5.0' } },
  },
};

function open(device: Device) {
  const onClose = vi.fn();
  const view = render(<DeviceDetailDialog isOpen device={device} onClose={onClose} />);
  return { ...view, onClose };
}

const dialog = () => screen.getByRole('dialog');
const tab = (name: string) => fireEvent.click(within(dialog()).getByRole('tab', { name: new RegExp(`^${name}`) }));
const fields = () =>
  [...dialog().querySelectorAll('[data-slot="info-field"]')].map(
    (f) => `${f.querySelector('[data-slot="info-label"]')?.textContent}=${f.querySelector('[data-slot="info-value"]')?.textContent}`,
  );

describe('DeviceDetailDialog', () => {
  it('shows the device in every tab', () => {
    const device = makeDevice({ gen: 2, tamrix_status: fullStatus });
    open(device);
    expect(within(dialog()).getByRole('heading').textContent).toBe('Relay2PM');
    expect(dialog().querySelector('[data-slot="dialog-subtitle"]')?.textContent).toBe('TRX-R2PM-EU · a1b2c3');
    const strip = dialog().querySelector('[data-slot="status-strip"]') as HTMLElement;
    expect(strip.textContent).toBe('Online10.0.0.7Gen 21.5.0');
    expect(within(strip).getByTitle('Open Web UI').getAttribute('href')).toBe('http://10.0.0.7');

    expect(fields()).toEqual([
      'Device ID=a1b2c3',
      'App=Relay2PM',
      'Model=TRX-R2PM-EU',
      'Gen=Gen 2',
      'IP Address=10.0.0.7',
      `Last Updated=${new Date(device.updated_at).toLocaleString('en-US')}`,
      // The zero time the server keeps for "never".
      'Created=—',
    ]);

    tab('Components');
    expect(within(dialog()).getByRole('tab', { name: /^Components/ }).textContent).toBe('Components2');
    expect([...dialog().querySelectorAll('[data-component]')].map((r) => r.getAttribute('data-component'))).toEqual(['wifi', 'switch:0', 'input:0']);

    tab('Network');
    expect(fields()).toEqual([
      'Wi-Fi SSID=SiteNet',
      'Wi-Fi IP=10.0.0.7',
      'Signal (RSSI)=Good-58 dBm',
      'MAC=027A0AFA0007',
      'BSSID=02:5c:8a:00:00:07',
    ]);
    const tiles = [...dialog().querySelectorAll('[data-slot="connectivity-tile"]')].map((t) => t.textContent);
    expect(tiles).toEqual(['Tamrix CloudConnected', 'MQTTDisconnected', 'WebSocketConnected', 'Matter2 fabricsConnected']);
    expect(dialog().querySelector('[data-slot="signal"]')?.getAttribute('data-bars')).toBe('3');

    tab('System');
    expect(fields()).toEqual([
      'Uptime=1d 1h',
      'Firmware=20240611-101500/1.4.2-g3c1f0e2',
      'Update available=1.5.0',
      'Memory=118.2 KB / 262.1 KB',
      'Storage=180.2 KB / 458.8 KB',
      'Config rev.=14',
      'Last reset reason=3',
    ]);

    tab('Raw Data');
    expect(JSON.parse(dialog().querySelector('[data-slot="raw-json"]')?.textContent ?? '')).toEqual(device);
  });

  it('shows what it can when the device could not be reached (status null)', () => {
    open(makeDevice({ gen: 0, tamrix_status: null, tamrix_setting: { wifi: { sta: { ip: '10.0.0.8' } } } }));
    const strip = dialog().querySelector('[data-slot="status-strip"]') as HTMLElement;
    expect(strip.textContent).toBe('Online10.0.0.8');
    expect(fields()).toContain('Gen=Gen 0');

    tab('Components');
    expect(dialog().textContent).toContain('No components');
    tab('Network');
    // No link reported: no Wi-Fi name and no signal figure, only the address to reach it at.
    expect(fields()).toEqual(['Link=Not connected', 'IP Address=10.0.0.8', 'MAC=—']);
    expect(dialog().querySelector('[data-slot="signal"]')).toBeNull();
    expect([...dialog().querySelectorAll('[data-slot="connectivity-tile"]')].every((t) => t.textContent?.endsWith('Disconnected'))).toBe(true);
    tab('System');
    expect(fields()).toEqual(['Uptime=—', 'Firmware=—', 'Memory=— / —', 'Storage=— / —', 'Config rev.=—']);
    tab('Raw Data');
    expect(dialog().textContent).toContain('No raw status');
  });

  it.each([
    ['a restart outranks an update', { sys: { restart_required: true, available_updates: { beta: { version: '2.0b' } } } }, 'Online10.0.0.5Gen 2Restart required'],
    ['a beta update when no stable one', { sys: { available_updates: { beta: { version: '2.0b' } } } }, 'Online10.0.0.5Gen 22.0b'],
  ])('status strip: %s', (_name, status, text) => {
    open(makeDevice({ tamrix_status: status }));
    expect(dialog().querySelector('[data-slot="status-strip"]')?.textContent).toBe(text);
  });

  it.each([
    ['firmware from the top level and config rev 0', { fw_id: 'top/1.0', sys: { cfg_rev: 0 } }, ['Firmware=top/1.0', 'Config rev.=0']],
    ['no sys at all', { fw_id: 'top/1.0', 'switch:0': {} }, ['Firmware=top/1.0', 'Config rev.=—']],
  ])('system tab: %s', (_name, status, expected) => {
    open(makeDevice({ tamrix_status: status }));
    tab('System');
    for (const f of expected) expect(fields()).toContain(f);
  });

  it.each([
    ['only a colour light', { 'rgbw:0': { output: false } }, 1, ['rgbw:0']],
    ['only an input without state', { 'input:0': { type: 'switch', state: null } }, 1, []],
  ])('components tab with %s', (_name, status, count, rows) => {
    open(makeDevice({ tamrix_status: status }));
    tab('Components');
    expect(dialog().querySelector('[data-slot="component-count"]')?.textContent).toBe(String(count));
    expect(dialog().textContent).not.toContain('No components');
    expect([...dialog().querySelectorAll('[data-component]')].map((r) => r.getAttribute('data-component'))).toEqual(rows);
  });

  it('starts on Overview at every opening and closes through onClose', () => {
    const device = makeDevice({ tamrix_status: fullStatus });
    const { rerender, onClose } = open(device);
    tab('Raw Data');
    expect(dialog().querySelector('[data-panel]')?.getAttribute('data-panel')).toBe('raw');
    rerender(<DeviceDetailDialog isOpen={false} device={device} onClose={onClose} />);
    expect(screen.queryByRole('dialog')).toBeNull();
    rerender(<DeviceDetailDialog isOpen device={device} onClose={onClose} />);
    expect(dialog().querySelector('[data-panel]')?.getAttribute('data-panel')).toBe('overview');

    tab('System');
    rerender(<DeviceDetailDialog isOpen device={{ ...device, id: 'other' }} onClose={onClose} />);
    expect(dialog().querySelector('[data-panel]')?.getAttribute('data-panel')).toBe('overview');

    fireEvent.keyDown(document, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('shows the box tile when the picture fails', () => {
    open(makeDevice());
    expect(dialog().querySelector('[data-slot="picture-fallback"]')).toBeNull();
    fireEvent.error(dialog().querySelector('[data-slot="dialog-header"] img') as HTMLImageElement);
    expect(dialog().querySelector('[data-slot="picture-fallback"]')).not.toBeNull();
  });
});

describe('DeviceDetailDialog title, status and keyboard', () => {
  it.each([
    ['no own name', {}, true, 'Relay2PM', 'TRX-R2PM-EU · a1b2c3', 'Online'],
    ['its own name', { tamrix_setting: { sys: { device: { name: 'Kitchen relay' } } } }, true, 'Kitchen relay', 'TRX-R2PM-EU · Relay2PM · a1b2c3', 'Online'],
    ['a blank name', { tamrix_setting: { sys: { device: { name: '  ' } } } }, false, 'Relay2PM', 'TRX-R2PM-EU · a1b2c3', 'Offline'],
  ])('with %s: title, subtitle and status chip', (_name, over, online, title, subtitle, chip) => {
    render(<DeviceDetailDialog isOpen device={makeDevice(over)} online={online} onClose={() => {}} />);
    expect(within(dialog()).getByRole('heading').textContent).toBe(title);
    expect(dialog().getAttribute('aria-label')).toBe(title);
    expect(dialog().querySelector('[data-slot="dialog-subtitle"]')?.textContent).toBe(subtitle);
    expect((dialog().querySelector('[data-slot="status-strip"]') as HTMLElement).textContent?.startsWith(chip)).toBe(true);
  });

  it('moves focus in, keeps Tab inside, and gives it back to the opener', () => {
    const opener = document.createElement('button');
    document.body.append(opener);
    opener.focus();
    const { rerender } = render(<DeviceDetailDialog isOpen device={makeDevice()} onClose={() => {}} />);
    expect(dialog().contains(document.activeElement)).toBe(true);
    // Shift+Tab from the dialog itself wraps to its last control, Tab from there to its first.
    fireEvent.keyDown(dialog(), { key: 'Tab', shiftKey: true });
    const last = document.activeElement as HTMLElement;
    expect(dialog().contains(last)).toBe(true);
    fireEvent.keyDown(last, { key: 'Tab' });
    expect(dialog().contains(document.activeElement)).toBe(true);
    expect(document.activeElement).not.toBe(last);
    rerender(<DeviceDetailDialog isOpen={false} device={makeDevice()} onClose={() => {}} />);
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });

  it('follows the tabs pattern: one tab in the Tab order, arrows, Home and End select', () => {
    open(makeDevice({ tamrix_status: fullStatus }));
    const tabs = within(dialog()).getAllByRole('tab');
    const panel = within(dialog()).getByRole('tabpanel');
    const selected = () => tabs.find((t) => t.getAttribute('aria-selected') === 'true');
    for (const t of tabs) expect(t.getAttribute('aria-controls')).toBe(panel.id);
    expect(tabs.map((t) => t.tabIndex)).toEqual([0, -1, -1, -1, -1]);
    const steps: [string, string][] = [
      ['ArrowRight', 'components'],
      ['ArrowRight', 'network'],
      ['ArrowLeft', 'components'],
      ['End', 'raw'],
      ['ArrowRight', 'overview'],
      ['ArrowLeft', 'raw'],
      ['Home', 'overview'],
    ];
    for (const [key, expected] of steps) {
      fireEvent.keyDown(selected()!, { key });
      expect(selected()?.getAttribute('data-tab'), key).toBe(expected);
      expect(document.activeElement).toBe(selected());
      expect(panel.getAttribute('aria-labelledby')).toBe(selected()?.id);
    }
  });
});

describe('CopyableValue', () => {
  it('marks the copied field for 1200 ms and moves the mark to the next copy', async () => {
    vi.useFakeTimers();
    const writeText = vi.fn(async () => {});
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } });
    open(makeDevice({ tamrix_status: fullStatus }));
    const copied = () => [...dialog().querySelectorAll('[data-copied="true"]')].map((el) => el.getAttribute('data-field'));

    const id = dialog().querySelector('[data-field="id"]') as HTMLElement;
    expect(id.getAttribute('title')).toBe('Copy');
    await act(async () => fireEvent.click(id));
    expect(writeText).toHaveBeenCalledWith('a1b2c3');
    expect(copied()).toEqual(['id']);
    expect(id.getAttribute('title')).toBe('Copied');
    await act(async () => vi.advanceTimersByTime(1199));
    expect(copied()).toEqual(['id']);
    await act(async () => vi.advanceTimersByTime(1));
    expect(copied()).toEqual([]);

    await act(async () => fireEvent.click(id));
    tab('Network');
    await act(async () => fireEvent.click(dialog().querySelector('[data-field="mac"]') as HTMLElement));
    expect(writeText).toHaveBeenLastCalledWith('027A0AFA0007');
    expect(copied()).toEqual(['mac']);
  });

  it('ignores a refused clipboard and offers no copy for an empty value', async () => {
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText: vi.fn(async () => Promise.reject(new Error('denied'))) } });
    open(makeDevice({ tamrix_status: { 'switch:0': {} } }));
    const id = dialog().querySelector('[data-field="id"]') as HTMLElement;
    await act(async () => fireEvent.click(id));
    expect(id.getAttribute('data-copied')).toBeNull();
    tab('Network');
    expect(dialog().querySelector('[data-field="mac"]')).toBeNull();
  });
});

describe('a device behind a password', () => {
  function Where() {
    const location = useLocation();
    return <p data-testid="where">{location.pathname + location.hash}</p>;
  }
  it.each([
    ['untried', 'Password needed.', 'on the Settings page under Device passwords'],
    ['refused', 'Password refused.', 'The device refused the password set for it.'],
  ])('says why it shows no status (%s) and where to set the password', async (state, heading, text) => {
    await useEnglish();
    const calls = scriptApi(() => ({ body: { code: 200, data: { state } } }));
    const client = new QueryClient();
    render(
      <QueryClientProvider client={client}>
        <MemoryRouter initialEntries={['/devices']}>
          <Routes>
            <Route path="/devices" element={<DeviceDetailDialog isOpen device={makeDevice({ id: 'locked1', auth_enabled: true, tamrix_status: null })} onClose={() => {}} />} />
            <Route path="/settings" element={<Where />} />
          </Routes>
        </MemoryRouter>
      </QueryClientProvider>,
    );
    const notice = await screen.findByText(heading);
    await waitFor(() => expect(notice.closest('[data-slot="password-notice"]')?.textContent).toContain(text));
    expect(calls.map((c) => c.url)).toContain('/api/devices/locked1/password');
    // The hint leads to the Settings page's section for device passwords.
    const link = screen.getByRole('link', { name: 'Open Device passwords' });
    expect(link.getAttribute('href')).toBe('/settings#device-passwords');
    fireEvent.click(link);
    expect((await screen.findByTestId('where')).textContent).toBe('/settings#device-passwords');
  });
});
