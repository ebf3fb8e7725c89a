// Which link a device actually uses, read from its status: a wired port with
// an address wins; otherwise Wi-Fi, when it is connected.
import type { Device } from '@/api/types';
import { readPath } from '@/lib/device';

export type LinkKind = 'ethernet' | 'wifi' | 'none';

export interface DeviceLink {
  kind: LinkKind;
  /** The address on that link; empty when the device reports none. */
  address: string;
  /** Wi-Fi only: the network's name, the access point and the signal in dBm. */
  ssid: string;
  bssid: string;
  rssi: number | null;
}

const str = (v: unknown): string => (typeof v === 'string' ? v : '');

/** Wi-Fi counts as connected when the station has an address and does not report itself disconnected. */
export function wifiConnected(status: unknown): boolean {
  const ip = str(readPath(status, 'wifi', 'sta_ip'));
  const state = str(readPath(status, 'wifi', 'status'));
  return ip !== '' && state !== 'disconnected';
}

export function deviceLink(device: Pick<Device, 'tamrix_status'>): DeviceLink {
  const status = device.tamrix_status;
  const ethIp = str(readPath(status, 'eth', 'ip'));
  if (ethIp) return { kind: 'ethernet', address: ethIp, ssid: '', bssid: '', rssi: null };
  if (wifiConnected(status)) {
    const rssi = readPath(status, 'wifi', 'rssi');
    return {
      kind: 'wifi',
      address: str(readPath(status, 'wifi', 'sta_ip')),
      ssid: str(readPath(status, 'wifi', 'ssid')),
      bssid: str(readPath(status, 'wifi', 'bssid')),
      rssi: typeof rssi === 'number' && Number.isFinite(rssi) ? rssi : null,
    };
  }
  return { kind: 'none', address: '', ssid: '', bssid: '', rssi: null };
}

/** Below this RSSI (dBm) a Wi-Fi link counts as weak. */
export const WEAK_SIGNAL_DBM = -80;

export function hasWeakSignal(device: Pick<Device, 'tamrix_status'>): boolean {
  const link = deviceLink(device);
  return link.kind === 'wifi' && link.rssi !== null && link.rssi < WEAK_SIGNAL_DBM;
}
