import { fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Device } from '@/api/types';
import { deviceImageUrl, UNKNOWN_DEVICE_IMAGE } from '@/lib/device';
import { DeviceCard } from '../card/DeviceCard';
import { makeDevice, useEnglish } from './helpers';

beforeEach(useEnglish);

function renderCard(device: Device, state: { online?: boolean; offlineFor?: string } = {}) {
  const { container } = render(<DeviceCard device={device} {...state} />);
  const slot = (name: string) => container.querySelector(`[data-slot="${name}"]`) as HTMLElement | null;
  const badges = [...container.querySelectorAll('[data-slot="card-badge"]')].map((b) => `${b.textContent}|${b.getAttribute('title')}`);
  return { container, slot, badges };
}

describe('DeviceCard texts', () => {
  it.each([
    [{ app: 'Relay', model: '', id: 'a1b2c3' }, 'Relay', 'Relay', 'Relay'],
    [{ app: 'Relay2PM', model: 'TRX-R2PM-EU' }, 'Relay2PM', 'TRX-R2PM-EU · Relay2PM', 'TRX-R2PM-EU · Relay2PM'],
    [{ app: '', model: 'TRX-PLG-S3' }, 'TRX-PLG-S3', 'TRX-PLG-S3', 'TRX-PLG-S3'],
    [{ app: '', model: '', id: 'ffee' }, 'ffee', '', ''],
    // The device's own name is the title; model and app stay below it.
    [{ app: 'Relay2PM', model: 'TRX-R2PM-EU', tamrix_setting: { sys: { device: { name: 'Kitchen relay' } } } }, 'Kitchen relay', 'TRX-R2PM-EU · Relay2PM', 'TRX-R2PM-EU · Relay2PM'],
    [{ app: 'Relay2PM', model: 'TRX-R2PM-EU', tamrix_setting: { sys: { device: { name: null } } } }, 'Relay2PM', 'TRX-R2PM-EU · Relay2PM', 'TRX-R2PM-EU · Relay2PM'],
  ])('%j -> title %s, subtitle %s', (over, title, subtitle, tooltip) => {
    const { slot } = renderCard(makeDevice(over));
    expect(slot('card-title')?.textContent).toBe(title);
    expect(slot('card-title')?.getAttribute('title')).toBe(title);
    expect(slot('card-subtitle')?.textContent).toBe(subtitle);
    expect(slot('card-subtitle')?.getAttribute('title')).toBe(tooltip);
    expect(slot('card-id')?.textContent).toBe((over as Partial<Device>).id ?? 'a1b2c3');
  });

  it.each([
    ['no flags', {}, { gen: 0, auth_enabled: false }, ['LAN|Disconnected']],
    [
      'every flag',
      { cloud: { connected: true }, mqtt: { connected: true }, matter: { commissionable: true } },
      { gen: 3, auth_enabled: true },
      ['Gen 3|Gen 3', 'LAN|Connected', 'MQTT|MQTT', 'Matter|Matter', 'Auth|Auth'],
    ],
    ['flags false', { cloud: { connected: false }, mqtt: { connected: false }, matter: { commissionable: false } }, { gen: 2 }, ['Gen 2|Gen 2', 'LAN|Disconnected']],
  ])('badges with %s', (_name, status, over, expected) => {
    expect(renderCard(makeDevice({ ...over, tamrix_status: status })).badges).toEqual(expected);
  });

  it.each([
    [{ sys: { restart_required: true, available_updates: { stable: { version: '1.5.0' } } } }, 'restart', 'Restart required'],
    [{ sys: { available_updates: { beta: { version: '1.6.0-beta2' } } } }, 'update', 'Update available'],
    [{ sys: { restart_required: false, available_updates: {} } }, null, null],
    [null, null, null],
  ])('marker for %j', (status, marker, title) => {
    const { slot } = renderCard(makeDevice({ tamrix_status: status }));
    expect(slot('card-marker')?.getAttribute('data-marker') ?? null).toBe(marker);
    expect(slot('card-marker')?.getAttribute('title') ?? null).toBe(title);
  });

  it.each([
    [{ tamrix_status: { wifi: { sta_ip: '10.0.0.7' } }, tamrix_setting: { wifi: { sta: { ip: '10.0.0.8' } } } }, 'http://10.0.0.7'],
    [{ tamrix_status: { wifi: { sta_ip: null } }, tamrix_setting: { wifi: { sta: { ip: '10.0.0.8' } } } }, 'http://10.0.0.8'],
    [{ tamrix_status: { wifi: { sta_ip: '' } }, tamrix_setting: null, scan_ip: '10.0.0.9' }, 'http://10.0.0.9'],
  ])('web link %#', (over, href) => {
    const link = renderCard(makeDevice(over)).slot('card-web-link') as HTMLAnchorElement;
    expect(link.getAttribute('href')).toBe(href);
    expect(link.getAttribute('rel')).toBe('noopener noreferrer');
    expect(link.getAttribute('title')).toBe('Open Web UI');
  });

  it('has its title as its one button, only when it has a click handler', () => {
    const { slot } = renderCard(makeDevice());
    expect(slot('device-card')?.getAttribute('role')).toBe('group');
    expect(slot('card-title')?.tagName).toBe('SPAN');
    const onClick = vi.fn();
    render(<DeviceCard device={makeDevice({ id: 'clickable', app: 'Clickable' })} onClick={onClick} />);
    const title = screen.getByRole('button', { name: 'Clickable' });
    expect(title.getAttribute('data-slot')).toBe('card-title');
    fireEvent.click(title);
    expect(onClick).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('group', { name: 'Clickable' }).getAttribute('tabindex')).toBeNull();
  });

  it.each([
    ['online', true, '', 'Online', null],
    ['offline, seen before', false, 'Offline for 4m', 'Offline', 'Offline for 4m'],
    ['offline, never answered', false, '', 'Offline', 'Never answered'],
  ])('%s: status pill, last-seen line and dimmed picture', (_name, online, lastSeen, pill, seenText) => {
    const { slot } = renderCard(makeDevice(), { online, offlineFor: lastSeen });
    expect(slot('card-status')?.textContent).toBe(pill);
    expect(slot('card-last-seen')?.textContent ?? null).toBe(seenText);
    expect(slot('card-picture')?.className.includes('opacity-40')).toBe(!online);
  });
});

describe('DeviceCard picture', () => {
  it('falls back to the generic picture once, then leaves the box empty', () => {
    const { container } = render(<DeviceCard device={makeDevice({ model: 'TRX-EM3-63A', app: 'Meter3Phase' })} />);
    const img = () => container.querySelector('img');
    expect(img()?.getAttribute('src')).toBe(deviceImageUrl('TRX-EM3-63A'));
    expect(img()?.getAttribute('loading')).toBe('lazy');
    expect(img()?.getAttribute('alt')).toBe('Meter3Phase');
    fireEvent.error(img()!);
    expect(img()?.getAttribute('src')).toBe(UNKNOWN_DEVICE_IMAGE);
    fireEvent.error(img()!);
    expect(img()).toBeNull();
  });

  it('a card drawn again for a model whose picture failed starts with the generic picture', () => {
    const device = makeDevice({ model: 'TRX-HT-G3', app: 'HTSensor' });
    const first = render(<DeviceCard device={device} />);
    fireEvent.error(first.container.querySelector('img')!);
    first.unmount();
    const { container } = render(<DeviceCard device={{ ...device, id: 'other' }} />);
    expect(container.querySelector('img')?.getAttribute('src')).toBe(UNKNOWN_DEVICE_IMAGE);
    // Other models still ask for their own picture.
    render(<DeviceCard device={makeDevice({ model: 'TRX-PLG-S3', app: 'PlugS' })} />);
    expect(screen.getByAltText('PlugS').getAttribute('src')).toBe(deviceImageUrl('TRX-PLG-S3'));
  });

  it('uses the generic picture straight away for a device without a model', () => {
    render(<DeviceCard device={makeDevice({ model: '', app: '', id: 'abc' })} />);
    expect(screen.getByAltText('abc').getAttribute('src')).toBe(UNKNOWN_DEVICE_IMAGE);
  });
});

describe('DeviceCard link and last-known readings', () => {
  const wired = { 'switch:0': { id: 0, output: true, apower: 12 }, wifi: { sta_ip: null, status: 'disconnected', ssid: null, rssi: 0 }, eth: { ip: '10.250.0.7' } };
  const wireless = { 'switch:0': { id: 0, output: true, apower: 12 }, wifi: { sta_ip: '10.250.0.2', status: 'got ip', ssid: 'SiteNet', rssi: -58 } };

  it.each([
    ['Ethernet', wired, 'eth', 'Ethernet 10.250.0.7', 'http://10.250.0.7'],
    ['Wi-Fi', wireless, 'wifi', 'SiteNet 10.250.0.2', 'http://10.250.0.2'],
  ])('shows the %s link the device uses, with its address', (_name, status, row, text, href) => {
    const { container } = render(<DeviceCard device={makeDevice({ tamrix_status: status })} />);
    const rows = [...container.querySelectorAll('[data-component]')].map((r) => r.getAttribute('data-component'));
    expect(rows[0]).toBe(row);
    expect(rows).not.toContain(row === 'eth' ? 'wifi' : 'eth');
    expect(container.querySelector(`[data-component="${row}"]`)?.textContent).toBe(text);
    expect(container.querySelector('[data-slot="card-web-link"]')?.getAttribute('href')).toBe(href);
  });

  it.each([
    [true, 'false', null],
    [false, 'true', 'Last known readings'],
  ])('online %s: readings stale %s, label %j', (online, stale, label) => {
    const { container } = render(<DeviceCard device={makeDevice({ tamrix_status: wireless })} online={online} offlineFor={online ? '' : 'Offline for 5m'} />);
    const readings = container.querySelector('[data-slot="card-readings"]');
    expect(readings?.getAttribute('data-stale')).toBe(stale);
    expect(readings?.className).toContain('data-[stale=true]:grayscale');
    expect(container.querySelector('[data-slot="last-known"]')?.textContent ?? null).toBe(label);
    // The rows stay: what the device last said is still shown.
    expect(container.querySelectorAll('[data-component="switch:0"]')).toHaveLength(1);
  });
});
