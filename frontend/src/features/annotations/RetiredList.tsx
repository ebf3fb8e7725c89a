// The Retired filter's view: each retired device with when it was retired and
// a Restore action.
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { ArchiveRestore } from 'lucide-react';
import type { Annotations, Device } from '@/api/types';
import { Button } from '@/components/ui/button';
import { cardTitle } from '@/features/devices/device-view';
import { formatTimestamp } from '@/features/devices/format';
import { asApiFailure } from '@/features/devices/queries/api-failure';
import { deviceAddress } from '@/lib/device';
import { useSetRetired } from './annotations-queries';

export interface RetiredListProps {
  devices: readonly Device[];
  notes: Annotations | undefined;
  onSelectDevice: (device: Device) => void;
}

export function RetiredList({ devices, notes, onSelectDevice }: RetiredListProps) {
  const { t, i18n } = useTranslation();
  const change = useSetRetired();
  if (devices.length === 0) {
    return (
      <p data-slot="retired-empty" className="rounded-big border border-dashed border-surface-3 p-8 text-center text-[13px] text-muted">
        {t('retire.none')}
      </p>
    );
  }
  const restore = (device: Device) =>
    change.mutate(
      { ids: [device.id], retired: false },
      {
        onSuccess: (n) => toast.success(t('retire.restored_done', { count: n })),
        onError: (err) => toast.error(t('retire.error'), { description: asApiFailure(err).detail || undefined }),
      },
    );
  return (
    <ul data-slot="retired-list" aria-label={t('retire.list_label')} className="flex flex-col divide-y divide-surface-2 rounded-small border border-surface-2">
      {devices.map((d) => {
        const at = notes?.[d.id]?.retired_at;
        return (
          <li key={d.id} data-device-id={d.id} className="flex flex-wrap items-center gap-x-4 gap-y-1 px-3 py-2 text-[12px]">
            <button
              type="button"
              data-slot="row-title"
              onClick={() => onSelectDevice(d)}
              className="reset-button min-w-[10rem] flex-1 text-left text-white outline-none hover-fine:underline focus-visible:ring-2 focus-visible:ring-primary"
            >
              {cardTitle(d)}
            </button>
            <span className="font-mono text-muted">{deviceAddress(d) || '—'}</span>
            <span className="text-muted">{d.model || '—'}</span>
            <span data-slot="retired-on" className="text-muted">
              {at ? t('retire.retired_on', { time: formatTimestamp(at, i18n.resolvedLanguage) }) : t('retire.retired_chip')}
            </span>
            <Button variant="secondary" size="sm" data-slot="restore-device" aria-label={`${t('retire.restore')} ${cardTitle(d)}`} disabled={change.isPending} onClick={() => restore(d)}>
              <ArchiveRestore size={14} aria-hidden="true" />
              {t('retire.restore')}
            </Button>
          </li>
        );
      })}
    </ul>
  );
}
