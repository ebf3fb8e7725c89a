// The Activity page's event filters: the kinds shown and the device search.
import { useTranslation } from 'react-i18next';
import { Search } from 'lucide-react';
import type { EventKind } from '@/api/types';
import { Input } from '@/components/ui/input';

export const EVENT_KINDS: readonly EventKind[] = [
  'offline',
  'online',
  'discovered',
  'address_changed',
  'firmware_changed',
  'update_available',
  'restart_required',
  'name_changed',
  'retired',
  'restored',
  'monitoring_stopped',
  'monitoring_started',
  'muted',
  'unmuted',
  'command',
  'id_conflict',
];

export interface EventKindFiltersProps {
  kinds: readonly EventKind[];
  onToggleKind: (kind: EventKind) => void;
  deviceSearch: string;
  onDeviceSearch: (text: string) => void;
}

export function EventKindFilters({ kinds, onToggleKind, deviceSearch, onDeviceSearch }: EventKindFiltersProps) {
  const { t } = useTranslation();
  return (
    <div className="flex flex-wrap items-end gap-3">
      <fieldset className="flex flex-wrap gap-x-3 gap-y-1 text-[12px] text-muted">
        <legend className="sr-only">{t('activity.kinds_label')}</legend>
        {EVENT_KINDS.map((kind) => (
          <label key={kind} className="flex items-center gap-1">
            <input type="checkbox" data-kind={kind} checked={kinds.includes(kind)} onChange={() => onToggleKind(kind)} />
            {t(`history.kind_names.${kind}`)}
          </label>
        ))}
      </fieldset>
      <label className="relative min-w-[14rem] flex-1">
        <span className="sr-only">{t('activity.device_filter')}</span>
        <Search size={14} aria-hidden="true" className="pointer-events-none absolute top-1/2 left-2.5 z-10 -translate-y-1/2 text-muted" />
        <Input
          type="search"
          data-slot="event-device-search"
          value={deviceSearch}
          placeholder={t('activity.device_placeholder')}
          onChange={(e) => onDeviceSearch(e.currentTarget.value)}
          className="pl-8"
        />
      </label>
    </div>
  );
}
