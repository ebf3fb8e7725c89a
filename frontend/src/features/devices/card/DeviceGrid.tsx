import { useTranslation } from 'react-i18next';
import { Box } from 'lucide-react';
import type { Device } from '@/api/types';
import { DeviceCard } from './DeviceCard';

export interface DeviceGridProps {
  devices: readonly Device[];
  isLoading: boolean;
  onSelectDevice: (device: Device) => void;
}

const PLACEHOLDERS = Array.from({ length: 8 }, (_, i) => i);
const gridClasses = 'grid grid-cols-1 gap-3 sm:grid-cols-2 lg:grid-cols-3 xl:grid-cols-4';

/** Placeholders while a load runs, the empty panel, or one card per device (already sorted). */
export function DeviceGrid({ devices, isLoading, onSelectDevice }: DeviceGridProps) {
  const { t } = useTranslation();
  if (isLoading) {
    return (
      <div data-slot="device-grid" data-state="loading" aria-busy="true" className={gridClasses}>
        {PLACEHOLDERS.map((i) => (
          <div key={i} data-slot="device-placeholder" className="h-[168px] animate-pulse rounded-big bg-surface-1/70" />
        ))}
      </div>
    );
  }
  if (devices.length === 0) {
    return (
      <div
        data-slot="device-grid"
        data-state="empty"
        className="flex min-h-[280px] flex-col items-center justify-center gap-3 rounded-big border border-dashed border-surface-3 p-8 text-center"
      >
        <span className="flex size-12 items-center justify-center rounded-medium bg-surface-1 text-muted">
          <Box size={22} aria-hidden="true" />
        </span>
        <h3 className="text-[15px] font-semibold text-white">{t('devices.empty_title')}</h3>
        <p className="max-w-[320px] text-[12px] text-muted">{t('devices.empty_desc')}</p>
      </div>
    );
  }
  return (
    <div data-slot="device-grid" data-state="ready" className={gridClasses}>
      {devices.map((device) => (
        <DeviceCard key={device.id} device={device} onClick={onSelectDevice} />
      ))}
    </div>
  );
}
