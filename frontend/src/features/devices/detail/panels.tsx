// The five tab panels of the detail dialog.
import { useTranslation } from 'react-i18next';
import {
  Box,
  Cable,
  Calendar,
  Clock,
  Cpu,
  Globe,
  HardDrive,
  Hash,
  Layers,
  MemoryStick,
  Network,
  Radio,
  RefreshCw,
  Signal,
  TriangleAlert,
  Wifi,
} from 'lucide-react';
import type { Device } from '@/api/types';
import { readPath, recordTime } from '@/lib/device';
import { CardTextProvider } from '../card-text';
import { ComponentList } from '../ComponentList';
import { formatBytes, formatJson, formatTimestamp, formatUptime, num, text } from '../format';
import { CopyableValue } from './copy';
import { deviceLink } from '../network-link';
import { ConnectivityTile, EmptyState, InfoField, SignalBars, TileGrid } from './parts';

type Status = Record<string, unknown>;

/** `discovered`: when the history first saw the device, shown where the record has no creation time. */
export function OverviewPanel({ device, address, discovered = null }: { device: Device; address: string; discovered?: number | null }) {
  const { t, i18n } = useTranslation();
  return (
    <TileGrid>
      <InfoField icon={Hash} label={t('devices.table.id')}>
        <CopyableValue fieldKey="id" value={device.id} mono />
      </InfoField>
      <InfoField icon={Box} label={t('devices.table.app')}>
        {device.app || '—'}
      </InfoField>
      <InfoField icon={Cpu} label={t('devices.table.model')}>
        {device.model || '—'}
      </InfoField>
      <InfoField icon={Layers} label={t('devices.table.gen')}>
        {t('devices.table.gen_value', { value: device.gen })}
      </InfoField>
      <InfoField icon={Network} label={t('devices.table.ip')}>
        <CopyableValue fieldKey="ip" value={address} mono />
      </InfoField>
      <InfoField icon={Calendar} label={t('devices.table.updated_at')}>
        {formatTimestamp(device.updated_at, i18n.resolvedLanguage)}
      </InfoField>
      <InfoField icon={Calendar} label={t('devices.dialog.created_at')}>
        {formatTimestamp(recordTime(device.created_at) === null && discovered !== null ? new Date(discovered).toISOString() : device.created_at, i18n.resolvedLanguage)}
      </InfoField>
    </TileGrid>
  );
}

export function ComponentsPanel({ device, status, count }: { device: Device; status: Status; count: number }) {
  const { t } = useTranslation();
  if (count === 0) {
    return <EmptyState icon={Cpu} title={t('devices.dialog.no_components_title')} desc={t('devices.dialog.no_components_desc')} />;
  }
  return (
    <div className="rounded-medium border border-surface-2 bg-surface-1/30 px-3">
      <CardTextProvider>
        <ComponentList device={device} tamrixStatus={status} />
      </CardTextProvider>
    </div>
  );
}

export function NetworkPanel({ status, address }: { status: Status; address: string }) {
  const { t } = useTranslation();
  const link = deviceLink({ tamrix_status: status });
  const fabrics = num(readPath(status, 'matter', 'num_fabrics'));
  const mac = (
    <InfoField icon={Radio} label={t('devices.dialog.network.mac')}>
      <CopyableValue fieldKey="mac" value={text(readPath(status, 'sys', 'mac'))} mono />
    </InfoField>
  );
  return (
    <div className="flex flex-col gap-5">
      {link.kind === 'wifi' ? (
        <TileGrid title={t('devices.dialog.section.network')}>
          <InfoField icon={Wifi} label={t('devices.dialog.network.ssid')}>
            {link.ssid || '—'}
          </InfoField>
          <InfoField icon={Network} label={t('devices.dialog.network.sta_ip')}>
            <CopyableValue fieldKey="sta_ip" value={address} mono />
          </InfoField>
          <InfoField icon={Signal} label={t('devices.dialog.network.rssi')}>
            <SignalBars rssi={readPath(status, 'wifi', 'rssi')} />
          </InfoField>
          {mac}
          {link.bssid && (
            <InfoField icon={Radio} label={t('devices.dialog.network.bssid')}>
              <CopyableValue fieldKey="bssid" value={link.bssid} mono />
            </InfoField>
          )}
        </TileGrid>
      ) : (
        // A wired device, or one on no link it reports: no Wi-Fi name and no signal figure.
        <TileGrid title={t('devices.dialog.section.network')}>
          <InfoField icon={link.kind === 'ethernet' ? Cable : Network} label={t('devices.dialog.network.link')}>
            {t(link.kind === 'ethernet' ? 'devices.dialog.network.ethernet' : 'devices.dialog.network.no_link')}
          </InfoField>
          <InfoField icon={Network} label={t(link.kind === 'ethernet' ? 'devices.dialog.network.eth_ip' : 'devices.table.ip')}>
            <CopyableValue fieldKey="ip" value={address} mono />
          </InfoField>
          {mac}
        </TileGrid>
      )}
      <TileGrid title={t('devices.dialog.section.connectivity')}>
        <ConnectivityTile icon={Globe} label={t('devices.dialog.network.cloud')} connected={Boolean(readPath(status, 'cloud', 'connected'))} />
        <ConnectivityTile icon={Radio} label={t('devices.dialog.network.mqtt')} connected={Boolean(readPath(status, 'mqtt', 'connected'))} />
        <ConnectivityTile icon={Network} label={t('devices.dialog.network.ws')} connected={Boolean(readPath(status, 'ws', 'connected'))} />
        <ConnectivityTile
          icon={Layers}
          label={t('devices.dialog.network.matter')}
          connected={Boolean(readPath(status, 'matter', 'commissionable'))}
          detail={fabrics === undefined ? undefined : t('devices.dialog.network.fabrics', { count: fabrics })}
        />
      </TileGrid>
    </div>
  );
}

export function SystemPanel({ status, update }: { status: Status; update: string }) {
  const { t } = useTranslation();
  const sys = (key: string) => readPath(status, 'sys', key);
  const firmware = text(sys('fw_id')) || text(status.fw_id);
  const cfgRev = sys('cfg_rev');
  const resetReason = num(sys('reset_reason'));
  const bytes = (v: unknown) => formatBytes(num(v));
  return (
    <TileGrid>
      <InfoField icon={Clock} label={t('devices.dialog.system.uptime')}>
        {formatUptime(num(sys('uptime')))}
      </InfoField>
      <InfoField icon={RefreshCw} label={t('devices.dialog.system.fw_version')}>
        <span className="font-mono text-[12px]">{firmware || '—'}</span>
      </InfoField>
      {update && (
        <InfoField icon={TriangleAlert} label={t('devices.dialog.system.available_update')}>
          <span className="font-mono text-amber-300">{update}</span>
        </InfoField>
      )}
      <InfoField icon={MemoryStick} label={t('devices.dialog.system.ram')}>
        <span className="font-mono">
          {bytes(sys('ram_free'))} / {bytes(sys('ram_size'))}
        </span>
      </InfoField>
      <InfoField icon={HardDrive} label={t('devices.dialog.system.fs')}>
        <span className="font-mono">
          {bytes(sys('fs_free'))} / {bytes(sys('fs_size'))}
        </span>
      </InfoField>
      <InfoField icon={Hash} label={t('devices.dialog.system.cfg_rev')}>
        {cfgRev === undefined || cfgRev === null ? '—' : String(cfgRev)}
      </InfoField>
      {resetReason !== undefined && (
        <InfoField icon={TriangleAlert} label={t('devices.dialog.system.reset_reason')}>
          {resetReason}
        </InfoField>
      )}
    </TileGrid>
  );
}

export function RawPanel({ device, status }: { device: Device; status: Status }) {
  const { t } = useTranslation();
  if (Object.keys(status).length === 0) {
    return <EmptyState icon={Box} title={t('devices.dialog.no_raw_title')} desc={t('devices.dialog.no_raw_desc')} />;
  }
  return (
    <pre
      data-slot="raw-json"
      tabIndex={0}
      className="max-h-[420px] overflow-auto rounded-medium border border-surface-2 bg-surface-0 p-3 font-mono text-[11px] leading-4 whitespace-pre text-muted outline-none focus-visible:ring-2 focus-visible:ring-primary"
    >
      {formatJson(device)}
    </pre>
  );
}
