import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { Toaster } from 'sonner';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { ComponentList } from '../ComponentList';
import { DeviceCard } from '../card/DeviceCard';
import { SLIDER_KEY_SETTLE_MS } from '../rows/use-slider-commit';
import { commandDone, deferred, deviceSilent, makeDevice, routeNotFound, scriptApi, useEnglish } from './helpers';

beforeEach(useEnglish);

function rows(container: HTMLElement) {
  return [...container.querySelectorAll('[data-component]')].map((el) => {
    const title = el.querySelector('[data-slot="row-title"]')?.textContent ?? el.textContent;
    return `${el.getAttribute('data-component')}|${title}`;
  });
}

function renderList(status: Record<string, unknown>) {
  return render(<ComponentList device={makeDevice({ id: 'dev1' })} tamrixStatus={status} />);
}

describe('ComponentList', () => {
  it('draws Wi-Fi first, then the rows in kind and index order', () => {
    const { container } = renderList({
      'switch:1': { id: 1, output: false },
      'switch:0': { id: 0, output: true },
      'input:0': { id: 0, type: 'switch', state: true },
      'em:0': { id: 0, act_power: 5 },
      'emdata:0': { id: 0, total_act_energy: 2500 },
      wifi: { ssid: 'SiteNet', sta_ip: '10.0.0.9' },
      sys: { mac: 'x' },
    });
    expect(rows(container)).toEqual([
      'wifi|SiteNet 10.0.0.9',
      'switch:0|Channel 0',
      'switch:1|Channel 1',
      'em:0|Energy meter 0',
      'input:0|Input 0',
    ]);
    // The meter reads its totals from the data entry of the same index.
    expect(container.querySelector('[data-component="em:0"]')?.textContent).toContain('2.500 kWh');
  });

  it.each([
    ['only sys and cloud', { sys: {}, cloud: { connected: true } }, []],
    ['only wifi', { wifi: { ssid: 'SiteNet', sta_ip: '' } }, ['wifi|SiteNet —']],
    ['wired device (no Wi-Fi values)', { wifi: { ssid: null, sta_ip: null }, 'switch:0': { id: 0 } }, ['switch:0|Channel 0']],
    ['switch:10 after switch:9', { 'switch:10': { id: 10 }, 'switch:9': { id: 9 } }, ['switch:9|Channel 9', 'switch:10|Channel 10']],
    ['inputs without a state', { 'input:0': { type: 'button', state: null }, 'input:1': { type: 'switch' } }, []],
    ['sensors with errors', { 'temperature:0': { tC: 20, errors: ['out_of_range'] }, 'humidity:0': { rh: 40, errors: [] } }, ['humidity:0|Humidity 0']],
    ['a component without id', { 'light:3': { output: true } }, ['light:3|Light 0']],
  ])('%s', (_name, status, expected) => {
    expect(rows(renderList(status).container)).toEqual(expected);
  });

  it('links the Wi-Fi row to the device address in a new tab', () => {
    renderList({ wifi: { ssid: 'SiteNet', sta_ip: '10.0.0.9' }, 'switch:0': {} });
    const link = screen.getByRole('link', { name: 'SiteNet 10.0.0.9' });
    expect(link.getAttribute('href')).toBe('http://10.0.0.9');
    expect(link.getAttribute('target')).toBe('_blank');
    expect(link.getAttribute('rel')).toBe('noopener noreferrer');
    expect(link.getAttribute('title')).toBe('10.0.0.9');
  });
});

describe('row texts', () => {
  function rowText(status: Record<string, unknown>, key: string) {
    const el = renderList(status).container.querySelector(`[data-component="${key}"]`) as HTMLElement;
    // The dots between the values of a metric line are drawn by the style sheet; written in here.
    for (const line of el.querySelectorAll('[data-slot="metric-line"]')) {
      line.textContent = [...line.children].map((value) => value.textContent).join('·');
    }
    return el.textContent;
  }

  it.each([
    ['relay on with metering', { 'switch:0': { id: 0, output: true, apower: 118.4, voltage: 231.2, current: 0.54, aenergy: { total: 15234.72 } } }, 'switch:0', 'Channel 0ON118.4 W·231 V·0.54 A·15.235 kWh'],
    ['relay without fields', { 'switch:2': {} }, 'switch:2', 'Channel 0OFF'],
    ['dimmer', { 'light:0': { id: 0, output: true, brightness: 65, temperature: { tC: 38.2 } } }, 'light:0', 'Light 0ON65%Brightness65%38.2 °C'],
    ['cover opening', { 'cover:0': { id: 0, state: 'opening', current_pos: 20, target_pos: 80, pos_control: true } }, 'cover:0', 'Cover 0Opening80%80%'],
    ['cover in an unknown state', { 'cover:1': { id: 1, state: 'jammed' } }, 'cover:1', 'Cover 1IdleCalibrate'],
    ['analog input', { 'input:2': { id: 2, type: 'analog', state: true, percent: 42.4 } }, 'input:2', 'Input 2Analog42%'],
    ['counter input', { 'input:3': { id: 3, type: 'count', state: false, counts: { total: 12345 }, freq: 3.25 } }, 'input:3', 'Input 3Counter12,3453.25 Hz'],
    ['button input', { 'input:1': { id: 1, type: 'button', state: false } }, 'input:1', 'Input 1ButtonOFF'],
    ['switch input', { 'input:0': { id: 0, state: true } }, 'input:0', 'Input 0SwitchONON'],
    ['single-phase channel', { 'em1:1': { id: 1, act_power: 0, voltage: 230.9, pf: 0 }, 'em1data:1': { total_act_energy: 1520.8 } }, 'em1:1', 'Energy meter 11-Φ0.0 W231 V·0.00·1.521 kWh'],
    ['humidity', { 'humidity:0': { id: 0, rh: 71.2 } }, 'humidity:0', 'Humidity 071.2 %'],
  ])('%s', (_name, status, key, text) => {
    expect(rowText(status, key)).toBe(text);
  });

  it('tints sensors by their reading', () => {
    const { container } = renderList({ 'humidity:0': { rh: 71.2 }, 'temperature:0': { tC: 22.4 }, 'temperature:1': {} });
    const accents = [...container.querySelectorAll('[data-accent]')].map((el) => el.getAttribute('data-accent'));
    expect(accents).toEqual(['good', 'muted', 'warn']);
  });

  it('marks the cover buttons by state and locks Stop while not moving', () => {
    renderList({ 'cover:0': { id: 0, state: 'closed', pos_control: true, current_pos: 0 } });
    expect(screen.getByRole('button', { name: 'Close' }).getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByRole('button', { name: 'Open' }).getAttribute('aria-pressed')).toBe('false');
    expect((screen.getByRole('button', { name: 'Stop' }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.queryByText('Calibrate')).toBeNull();
  });
});

describe('row controls', () => {
  it('shows a toggled relay as pending until the fresh status confirms it', async () => {
    const reply = deferred<ReturnType<typeof commandDone>>();
    const calls = scriptApi(() => reply.promise);
    render(<ComponentList device={makeDevice({ id: 'dev 1' })} tamrixStatus={{ 'switch:0': { id: 0, output: false } }} />);
    // The switch is named with its row, so a screen reader tells channels apart.
    const toggle = screen.getByRole('button', { name: 'Channel 0: OFF' });
    fireEvent.click(toggle);
    expect(toggle.getAttribute('aria-pressed')).toBe('true');
    expect(toggle.getAttribute('aria-busy')).toBe('true');
    fireEvent.click(toggle);
    expect(calls).toEqual([{ method: 'POST', url: '/api/devices/dev%201/control', body: { component: 'switch:0', method: 'On' } }]);
    await act(async () => reply.resolve(commandDone({ 'switch:0': { id: 0, output: true } })));
    await waitFor(() => expect(toggle.getAttribute('aria-busy')).toBeNull());
    expect(toggle.getAttribute('aria-pressed')).toBe('true');
  });

  it('puts a relay back with a toast in the page language when the command fails', async () => {
    scriptApi(() => deviceSilent());
    render(
      <>
        <Toaster />
        <ComponentList device={makeDevice()} tamrixStatus={{ 'switch:0': { id: 0, output: false } }} />
      </>,
    );
    const toggle = screen.getByRole('button', { name: 'Channel 0: OFF' });
    fireEvent.click(toggle);
    expect(await screen.findByText('The device did not answer the command.')).toBeTruthy();
    await waitFor(() => expect(toggle.getAttribute('aria-pressed')).toBe('false'));
  });

  it('takes the state the fresh status reports, not the one asked for', async () => {
    scriptApi(() => commandDone({ 'light:0': { id: 0, output: false } }));
    render(<ComponentList device={makeDevice()} tamrixStatus={{ 'light:0': { id: 0, output: false } }} />);
    fireEvent.click(screen.getByRole('button', { name: 'Light 0: OFF' }));
    await waitFor(() => expect(screen.getByRole('button', { name: 'Light 0: OFF' }).getAttribute('aria-busy')).toBeNull());
  });

  it('sends a cover command and says in the page language why it failed', async () => {
    const calls = scriptApi(() => ({ status: 502, body: { code: 502, msg: 'the device refused the command: busy' } }));
    render(
      <>
        <Toaster />
        <ComponentList device={makeDevice({ id: 'c0ffee' })} tamrixStatus={{ 'cover:0': { id: 0, state: 'stopped', pos_control: true, current_pos: 10 } }} />
      </>,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Open' }));
    expect(await screen.findByText('The device refused the command.')).toBeTruthy();
    expect(calls).toEqual([{ method: 'POST', url: '/api/devices/c0ffee/control', body: { component: 'cover:0', method: 'Open' } }]);
  });

  it('falls back to the catalogue text when a cover command cannot be sent', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(new TypeError('Failed to fetch'))));
    vi.spyOn(console, 'error').mockImplementation(() => {});
    render(
      <>
        <Toaster />
        <ComponentList device={makeDevice()} tamrixStatus={{ 'cover:0': { id: 0, state: 'closed', pos_control: false } }} />
      </>,
    );
    fireEvent.click(screen.getByText('Calibrate'));
    expect(await screen.findByText('Command failed. Device may be offline.')).toBeTruthy();
  });

  it('ignores cover buttons while the cover calibrates', () => {
    const calls = scriptApi(({ url }) => routeNotFound(url));
    render(<ComponentList device={makeDevice()} tamrixStatus={{ 'cover:0': { state: 'calibrating', calibrating: true } }} />);
    for (const name of ['Open', 'Stop', 'Close']) fireEvent.click(screen.getByRole('button', { name }));
    expect(calls).toEqual([]);
    expect(screen.queryByText('Calibrate')).toBeNull();
  });

  it('shows the state line in amber while the cover calibrates, whatever its state says', () => {
    render(<ComponentList device={makeDevice()} tamrixStatus={{ 'cover:0': { state: 'stopped', calibrating: true } }} />);
    expect(screen.getByText('Stopped').className).toContain('text-amber-300');
  });

  it('sends brightness Set once the pointer is released, and goes back when it fails', async () => {
    const calls = scriptApi(() => deviceSilent());
    render(
      <>
        <Toaster />
        <ComponentList device={makeDevice({ id: 'rgb1' })} tamrixStatus={{ 'rgbw:0': { id: 0, output: true, brightness: 80, rgb: [255, 120, 40], white: 30 } }} />
      </>,
    );
    const slider = screen.getByRole('slider', { name: 'Brightness' }) as HTMLInputElement;
    fireEvent.pointerUp(slider);
    expect(calls).toEqual([]);

    for (const value of ['70', '55', '40']) fireEvent.change(slider, { target: { value } });
    expect(screen.getByText('Brightness').closest('[data-component]')?.textContent).toContain('40%');
    expect(calls).toEqual([]);
    fireEvent.pointerUp(slider);
    expect(calls.map((c) => c.body)).toEqual([
      { component: 'rgbw:0', method: 'Set', params: { id: 0, transition_duration: 0.4, on: true, brightness: 40 } },
    ]);
    expect(await screen.findByText('The device did not answer the command.')).toBeTruthy();
    await waitFor(() => expect(slider.value).toBe('80'));
  });

  it('sends a slider moved by keys once, 400 ms after the last key', async () => {
    vi.useFakeTimers();
    try {
      const calls = scriptApi(() => commandDone({ 'rgbw:0': { id: 0, output: true, brightness: 77 } }));
      render(<ComponentList device={makeDevice({ id: 'rgb1' })} tamrixStatus={{ 'rgbw:0': { id: 0, output: true, brightness: 80 } }} />);
      const slider = screen.getByRole('slider', { name: 'Brightness' }) as HTMLInputElement;
      for (const value of ['79', '78', '77']) {
        fireEvent.change(slider, { target: { value } });
        fireEvent.keyUp(slider, { key: 'ArrowLeft' });
        act(() => vi.advanceTimersByTime(SLIDER_KEY_SETTLE_MS - 1));
      }
      expect(calls).toEqual([]);
      await act(async () => vi.advanceTimersByTime(1));
      expect(calls.map((c) => (c.body as { params: { brightness: number } }).params.brightness)).toEqual([77]);
    } finally {
      vi.useRealTimers();
    }
  });

  it('sends colour and white together, each only when it changed', async () => {
    const calls = scriptApi(() => commandDone({ 'rgbw:0': { output: false, brightness: 50, rgb: [255, 128, 0], white: 30 } }));
    render(<ComponentList device={makeDevice({ id: 'rgb1' })} tamrixStatus={{ 'rgbw:0': { output: false, brightness: 50, rgb: [255, 120, 40], white: 30 } }} />);
    const swatch = screen.getByRole('button', { name: 'RGBW 0: Color' });
    expect(swatch.getAttribute('aria-expanded')).toBe('false');
    fireEvent.click(swatch);
    expect(swatch.getAttribute('aria-expanded')).toBe('true');

    const white = screen.getByRole('slider', { name: 'White' }) as HTMLInputElement;
    expect(white.disabled).toBe(false);
    fireEvent.pointerUp(white);
    const picker = screen.getByLabelText('Color', { selector: 'input' }) as HTMLInputElement;
    expect(picker.value).toBe('#ff7828');
    fireEvent.blur(picker);
    expect(calls).toEqual([]);
    fireEvent.change(picker, { target: { value: '#FF8000' } });
    fireEvent.blur(picker);
    // No id in the status object: the command carries none.
    expect(calls.map((c) => c.body)).toEqual([
      { component: 'rgbw:0', method: 'Set', params: { transition_duration: 0.4, on: true, rgb: [255, 128, 0], white: 30 } },
    ]);
    await waitFor(() => expect((screen.getByRole('slider', { name: 'Brightness' }) as HTMLInputElement).disabled).toBe(true));
  });

  it.each([
    ['offline', { updated_at: '2024-03-07T14:05:09+01:00' }, false, 'The device is offline: commands cannot reach it.'],
  ])('locks the controls of a device that is %s, with the reason on hover and focus', (_what, fields, online, reason) => {
    const calls = scriptApi(() => commandDone({}));
    const device = makeDevice(fields);
    const status = { 'switch:0': { id: 0, output: false }, 'cover:0': { id: 0, state: 'stopped', pos_control: true, current_pos: 5 } };
    render(<DeviceCard device={{ ...device, tamrix_status: status }} online={online} onClick={() => {}} />);
    const toggle = screen.getByRole('button', { name: 'Channel 0: OFF' });
    expect(toggle.getAttribute('aria-disabled')).toBe('true');
    expect(toggle.getAttribute('title')).toBe(reason);
    expect(toggle.getAttribute('aria-description')).toBe(reason);
    fireEvent.click(toggle);
    fireEvent.click(screen.getByRole('button', { name: 'Open' }));
    expect(calls).toEqual([]);
    expect(toggle.getAttribute('aria-pressed')).toBe('false');
  });

  it('says "Password needed" on the card of an online device whose status is refused', () => {
    render(<DeviceCard device={makeDevice({ auth_enabled: true, tamrix_status: null })} online onClick={() => {}} />);
    expect(document.querySelector('[data-slot="card-password"]')?.textContent).toBe('Password needed');
  });

  it('keeps clicks on row controls away from the card', () => {
    scriptApi(({ url }) => routeNotFound(url));
    const onClick = vi.fn();
    const device = makeDevice({
      tamrix_status: {
        wifi: { ssid: 'SiteNet', sta_ip: '10.0.0.9' },
        'switch:0': { output: true },
        'rgbw:0': { output: true, brightness: 50 },
        'cover:0': { state: 'closing', pos_control: false },
      },
    });
    render(<DeviceCard device={device} onClick={onClick} />);
    const card = document.querySelector('[data-slot="device-card"]') as HTMLElement;
    const controls = [
      screen.getByRole('button', { name: 'Channel 0: ON' }),
      screen.getByRole('button', { name: 'RGBW 0: ON' }),
      screen.getByRole('button', { name: 'RGBW 0: Color' }),
      screen.getByRole('slider', { name: 'Brightness' }),
      screen.getByRole('button', { name: 'Stop' }),
      screen.getByText('Calibrate'),
      screen.getByRole('link', { name: 'SiteNet 10.0.0.9' }),
      within(card).getByTitle('Open Web UI'),
    ];
    // Some of them are disabled by then (busy or switched off); those clicks must not leak either.
    for (const el of controls) fireEvent.click(el);
    fireEvent.click(screen.getByRole('slider', { name: 'White' }));
    fireEvent.keyDown(screen.getByRole('button', { name: 'RGBW 0: Color' }), { key: 'Enter' });
    expect(onClick).not.toHaveBeenCalled();

    fireEvent.click(screen.getByText('Channel 0'));
    fireEvent.click(within(card).getByRole('button', { name: 'Relay2PM' }));
    expect(onClick).toHaveBeenCalledTimes(2);
    expect(onClick).toHaveBeenCalledWith(device);
  });
});
