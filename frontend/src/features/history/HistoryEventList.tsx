// A device's events with relative and absolute times.
import { useTranslation } from 'react-i18next';
import type { DeviceEvent } from '@/api/types';
import { relativeTime } from '@/features/devices/device-query';
import { eventText } from './event-text';

export function HistoryEventList({ events, now, when }: { events: readonly DeviceEvent[]; now: number; when: (ms: number) => string }) {
  const { t, i18n } = useTranslation();
  if (events.length === 0) return <p data-slot="history-empty" className="text-[12px] text-muted">{t('history.no_events')}</p>;
  return (
    <ol data-slot="history-events" className="flex flex-col divide-y divide-surface-2">
      {events.map((e) => {
        const at = Date.parse(e.time);
        const ago = relativeTime(at, now);
        return (
          <li key={e.id} data-kind={e.kind} className="flex flex-wrap items-baseline justify-between gap-x-3 py-1.5 text-[12px]">
            <span className="text-white">{eventText(e, t, i18n.resolvedLanguage)}</span>
            <time dateTime={e.time} title={when(at)} className="text-[11px] text-muted">
              {ago ? t(ago.key, { count: ago.count }) : ''} · {when(at)}
            </time>
          </li>
        );
      })}
    </ol>
  );
}
