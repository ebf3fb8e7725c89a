// The page's counts, each a button that filters the page to those devices.
import { memo } from 'react';
import { useTranslation } from 'react-i18next';
import { Archive, Layers, Loader, Lock, RefreshCw, SignalLow, TriangleAlert, Wifi, WifiOff, type LucideIcon } from 'lucide-react';
import { cn } from '@/lib/utils';
import type { StatusFilter } from '../device-query';
import type { DeviceCounts } from '../device-view';
import { formatCount } from '../format';

type CountFilter = Exclude<StatusFilter, 'any'>;

const COUNTS: { filter: CountFilter; icon: LucideIcon; tone: string; problem: boolean }[] = [
  { filter: 'online', icon: Wifi, tone: 'text-tamrix-online', problem: false },
  { filter: 'offline', icon: WifiOff, tone: 'text-muted', problem: false },
  { filter: 'update', icon: RefreshCw, tone: 'text-amber-300', problem: true },
  { filter: 'restart', icon: TriangleAlert, tone: 'text-red-300', problem: true },
  { filter: 'password', icon: Lock, tone: 'text-amber-300', problem: true },
  { filter: 'weak_signal', icon: SignalLow, tone: 'text-amber-300', problem: true },
  // Shown only while there are any, like a problem.
  { filter: 'retired', icon: Archive, tone: 'text-muted', problem: true },
];

export interface DeviceCountButtonsProps {
  counts: DeviceCounts;
  active: StatusFilter;
  onFilter: (filter: StatusFilter) => void;
}

// Memoised: the page draws again at every live change, these only when their own values change.
export const DeviceCountButtons = memo(function DeviceCountButtons({ counts, active, onFilter }: DeviceCountButtonsProps) {
  const { t, i18n } = useTranslation();
  const language = i18n.resolvedLanguage ?? i18n.language;
  return (
    <div data-slot="device-stats" className="flex flex-wrap items-center gap-x-1 gap-y-1 text-[11px] text-muted">
      <span className="mr-1 flex items-center gap-1.5">
        <Layers size={13} aria-hidden="true" />
        {t('devices.stats.total')}: <span data-slot="stat-total" className="text-white">{formatCount(counts.total, language)}</span>
      </span>
      {counts.checking > 0 && (
        // Devices not asked since the program started: neither online nor offline yet.
        <span data-slot="stat-checking" role="status" className="mr-1 flex items-center gap-1.5 text-white">
          <Loader size={13} aria-hidden="true" className="animate-spin motion-reduce:animate-none" />
          {t('devices.counts.checking', { count: formatCount(counts.checking, language) })}
        </span>
      )}
      <span aria-hidden="true" className="text-surface-3">
        |
      </span>
      {COUNTS.map(({ filter, icon: Icon, tone, problem }) => {
        const n = counts[filter];
        // A problem nobody has is not worth a button, unless it is the filter in use.
        if (problem && n === 0 && active !== filter) return null;
        const pressed = active === filter;
        const label = t(`devices.counts.${filter}`, { count: n, formattedCount: formatCount(n, language) });
        return (
          <button
            key={filter}
            type="button"
            data-slot={`stat-${filter}`}
            aria-pressed={pressed}
            title={label}
            onClick={() => onFilter(pressed ? 'any' : filter)}
            className={cn(
              'reset-button flex h-7 items-center gap-1 rounded-full px-2 outline-none hover-fine:bg-surface-1 focus-visible:ring-2 focus-visible:ring-primary',
              tone,
              pressed && 'bg-primary-10 inset-ring-1 inset-ring-primary',
            )}
          >
            <Icon size={13} aria-hidden="true" />
            <span data-slot="count">{formatCount(n, language)}</span>
            {/* The name is read out everywhere; problems also show it on wide screens. */}
            <span className={problem ? 'max-lg:sr-only' : 'sr-only'}> {t(`devices.filters.status.${filter}`)}</span>
          </button>
        );
      })}
    </div>
  );
});
