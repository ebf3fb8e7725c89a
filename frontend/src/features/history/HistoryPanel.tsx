// The detail dialog's History tab: a band of the last 7 days (online and
// offline spans, each one's times on hover and on focus), the online share
// and the device's events with relative and absolute times.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useQuery } from '@tanstack/react-query';
import { relativeTime } from '@/features/devices/device-query';
import { formatTimestamp } from '@/features/devices/format';
import { cn } from '@/lib/utils';
import { eventText } from './event-text';
import { deviceHistoryQuery } from './history-queries';
import { bandSegments, muteSpans, onlinePercent, type BandSegment } from './history-view';

export function HistoryPanel({ deviceId, now = Date.now() }: { deviceId: string; now?: number }) {
  const { t, i18n } = useTranslation();
  const language = i18n.resolvedLanguage ?? i18n.language;
  const history = useQuery(deviceHistoryQuery(deviceId));
  const [pointed, setPointed] = useState<BandSegment | null>(null);

  if (history.isPending) return <p data-slot="history-loading" className="text-[12px] text-muted">{t('history.loading')}</p>;
  if (history.isError) return <p data-slot="history-error" role="alert" className="text-[12px] text-danger">{t('history.error')}</p>;

  const { events, availability } = history.data;
  const segments = bandSegments(availability);
  const mutes = muteSpans(events, availability);
  const when = (ms: number) => formatTimestamp(new Date(ms).toISOString(), language);
  const segmentText = (s: BandSegment) =>
    t('history.segment', { state: t(`device_status_items.${s.state}`), from: when(s.from), to: when(s.to) });

  return (
    <div data-slot="history-panel" className="flex flex-col gap-4">
      <section aria-labelledby={`${deviceId}-band`}>
        <div className="mb-1.5 flex items-baseline justify-between gap-2">
          <h3 id={`${deviceId}-band`} className="text-[12px] text-muted">{t('history.band_label')}</h3>
          <span data-slot="online-share" className="text-[12px] text-white">
            {t('history.online_share', { percent: onlinePercent(availability.online_ratio) })}
          </span>
        </div>
        <div data-slot="history-band" role="list" aria-label={t('history.band_label')} className="relative h-6 w-full overflow-hidden rounded-small bg-surface-1">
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
              className={cn(
                'absolute top-0 h-full outline-none focus-visible:ring-2 focus-visible:ring-primary focus-visible:ring-inset',
                s.state === 'online' ? 'bg-tamrix-online/70' : 'bg-danger/70',
              )}
            />
          ))}
        </div>
        {mutes.length > 0 && (
          <div data-slot="mute-band" role="list" aria-label={t('history.mutes_label')} className="relative mt-0.5 h-1.5 w-full">
            {mutes.map((m) => {
              const said = t('history.muted_span', { from: when(m.from), to: when(m.to) });
              return (
                <span
                  key={m.from}
                  role="listitem"
                  tabIndex={0}
                  title={said}
                  aria-label={said}
                  style={{ left: `${m.left}%`, width: `max(${m.width}%, 2px)` }}
                  className="absolute top-0 h-full rounded-full bg-amber-300/80 outline-none focus-visible:ring-2 focus-visible:ring-primary"
                />
              );
            })}
          </div>
        )}
        <div className="mt-1 flex justify-between text-[10px] text-muted">
          <span>{when(Date.parse(availability.from))}</span>
          <span>{when(Date.parse(availability.to))}</span>
        </div>
        <p data-slot="band-detail" aria-live="polite" className="mt-1 min-h-4 text-[11px] text-white">
          {pointed ? segmentText(pointed) : ''}
        </p>
      </section>

      <section aria-labelledby={`${deviceId}-events`}>
        <h3 id={`${deviceId}-events`} className="mb-1.5 text-[12px] text-muted">{t('history.events_title')}</h3>
        {events.length === 0 ? (
          <p data-slot="history-empty" className="text-[12px] text-muted">{t('history.no_events')}</p>
        ) : (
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
        )}
      </section>
    </div>
  );
}
