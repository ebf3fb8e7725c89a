// The band of online, offline and "no data" spans (each one's times on hover
// and on focus) with its legend; "no data" is hatched.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { AvailabilityState } from '@/api/types';
import { cn } from '@/lib/utils';
import type { BandSegment } from './history-view';

const SEGMENT_LOOK: Record<AvailabilityState, string> = {
  online: 'bg-tamrix-online/70',
  offline: 'bg-danger/70',
  no_data: 'history-no-data',
};
const STATES: readonly AvailabilityState[] = ['online', 'offline', 'no_data'];

export interface AvailabilityBandProps {
  label: string;
  segments: readonly BandSegment[];
  from: number;
  to: number;
  when: (ms: number) => string;
}

export function AvailabilityBand({ label, segments, from, to, when }: AvailabilityBandProps) {
  const { t } = useTranslation();
  const [pointed, setPointed] = useState<BandSegment | null>(null);
  const stateName = (s: AvailabilityState) => t(`history.states.${s}`);
  const segmentText = (s: BandSegment) => t('history.segment', { state: stateName(s.state), from: when(s.from), to: when(s.to) });

  return (
    <>
      <div data-slot="history-band" role="list" aria-label={label} className="relative h-6 w-full overflow-hidden rounded-small bg-surface-1">
        {segments.map((s) => (
          <span
            key={s.from}
            role="listitem"
            tabIndex={0}
            data-state={s.state}
            title={segmentText(s)}
            aria-label={segmentText(s)}
            onMouseEnter={() => setPointed(s)}
            onMouseLeave={() => setPointed(null)}
            onFocus={() => setPointed(s)}
            onBlur={() => setPointed(null)}
            style={{ left: `${s.left}%`, width: `max(${s.width}%, 2px)` }}
            className={cn('absolute top-0 h-full outline-none focus-visible:ring-2 focus-visible:ring-primary focus-visible:ring-inset', SEGMENT_LOOK[s.state])}
          />
        ))}
      </div>
      <div className="mt-1 flex justify-between text-[10px] text-muted">
        <span data-slot="band-from">{when(from)}</span>
        <span>{when(to)}</span>
      </div>
      <ul data-slot="band-legend" aria-label={t('history.legend')} className="mt-1 flex flex-wrap gap-x-3 text-[11px] text-muted">
        {STATES.map((s) => (
          <li key={s} data-state={s} className="flex items-center gap-1">
            <span aria-hidden="true" className={cn('inline-block size-2.5 rounded-[2px]', SEGMENT_LOOK[s])} />
            {stateName(s)}
          </li>
        ))}
      </ul>
      <p data-slot="band-detail" aria-live="polite" className="mt-1 min-h-4 text-[11px] text-white">
        {pointed ? segmentText(pointed) : ''}
      </p>
    </>
  );
}
