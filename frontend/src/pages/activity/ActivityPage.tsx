// The site's activity: the devices offline now (longest first), then the
// site's events, filtered by kind and by device (the devices page's search),
// loaded page by page as the list is scrolled.
import { useEffect, useId, useMemo, useRef, useState } from 'react';
import { Link } from 'react-router';
import { useTranslation } from 'react-i18next';
import { useInfiniteQuery, useQuery } from '@tanstack/react-query';
import { Search } from 'lucide-react';
import type { DeviceEvent, EventKind } from '@/api/types';
import { Button } from '@/components/ui/button';
import { Input } from '@/components/ui/input';
import { durationSince, matchesSearch, relativeTime, searchWords } from '@/features/devices/device-query';
import { cardTitle } from '@/features/devices/device-view';
import { formatTimestamp } from '@/features/devices/format';
import { deviceListQuery } from '@/features/devices/queries/device-queries';
import { eventText } from '@/features/history/event-text';
import { HistoryFileNotice } from '@/features/history/HistoryFileNotice';
import { deviceStatesQuery, eventsQuery } from '@/features/history/history-queries';
import { offlineNow } from '@/features/history/history-view';

export const EVENT_KINDS: readonly EventKind[] = [
  'offline',
  'online',
  'discovered',
  'address_changed',
  'firmware_changed',
  'update_available',
  'restart_required',
  'name_changed',
  'id_conflict',
];

function useNow(period: number): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = window.setInterval(() => setNow(Date.now()), period);
    return () => window.clearInterval(timer);
  }, [period]);
  return now;
}

export default function ActivityPage() {
  const { t, i18n } = useTranslation();
  const language = i18n.resolvedLanguage ?? i18n.language;
  const ids = useId();
  const now = useNow(15_000);
  const list = useQuery(deviceListQuery());
  const states = useQuery(deviceStatesQuery());
  const devices = useMemo(() => list.data ?? [], [list.data]);
  const offline = useMemo(() => offlineNow(devices, now, states.data), [devices, now, states.data]);

  const [kinds, setKinds] = useState<EventKind[]>([]);
  const [deviceSearch, setDeviceSearch] = useState('');
  const events = useInfiniteQuery(eventsQuery(kinds, ''));
  // The device filter is the devices page's search, applied to the device of each event.
  const matching = useMemo(() => {
    if (searchWords(deviceSearch).length === 0) return null;
    return new Set(devices.filter((d) => matchesSearch(d, deviceSearch)).map((d) => d.id));
  }, [devices, deviceSearch]);
  const shown: DeviceEvent[] = useMemo(() => {
    const all = events.data?.pages.flat() ?? [];
    return matching ? all.filter((e) => matching.has(e.device_id)) : all;
  }, [events.data, matching]);
  const byId = useMemo(() => new Map(devices.map((d) => [d.id, d])), [devices]);

  // Older pages load when the end of the list comes into view.
  const sentinel = useRef<HTMLDivElement>(null);
  const { hasNextPage, isFetchingNextPage, fetchNextPage } = events;
  useEffect(() => {
    const el = sentinel.current;
    if (!el || typeof IntersectionObserver !== 'function') return;
    const observer = new IntersectionObserver((entries) => {
      if (entries.some((e) => e.isIntersecting) && hasNextPage && !isFetchingNextPage) void fetchNextPage();
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, [hasNextPage, isFetchingNextPage, fetchNextPage, shown.length]);

  const toggleKind = (kind: EventKind) => setKinds((k) => (k.includes(kind) ? k.filter((x) => x !== kind) : [...k, kind]));
  const when = (ms: number) => formatTimestamp(new Date(ms).toISOString(), language);

  return (
    <div data-testid="activity-page" className="mx-auto flex w-full max-w-5xl flex-1 flex-col gap-6">
      <h1 className="text-[18px] text-white">{t('activity.title')}</h1>
      <HistoryFileNotice />

      <section aria-labelledby={`${ids}-offline`} data-slot="offline-now">
        <h2 id={`${ids}-offline`} className="mb-2 flex items-baseline gap-2 text-[14px] text-white">
          {t('activity.offline_now')}
          {offline.length > 0 && <span className="text-[12px] text-muted">{t('activity.offline_count', { count: offline.length })}</span>}
        </h2>
        {list.data && offline.length === 0 ? (
          <p className="text-[12px] text-muted">{t('activity.none_offline')}</p>
        ) : (
          <ul className="flex flex-col divide-y divide-surface-2 rounded-small border border-surface-2">
            {offline.map(({ device, since }) => {
              const took = durationSince(since, now);
              return (
                <li key={device.id} data-device-id={device.id} className="flex flex-wrap items-baseline justify-between gap-x-3 px-3 py-2 text-[12px]">
                  <Link to={`/devices/${encodeURIComponent(device.id)}`} className="text-white underline-offset-2 outline-none hover-fine:underline focus-visible:ring-2 focus-visible:ring-primary">
                    {cardTitle(device)}
                  </Link>
                  <span data-slot="offline-for" className="text-muted" title={since === null ? undefined : when(since)}>
                    {took ? t('devices.offline_for', { time: t(took.key, { count: took.count }) }) : t('activity.never_answered')}
                  </span>
                </li>
              );
            })}
          </ul>
        )}
      </section>

      <section aria-labelledby={`${ids}-events`} data-slot="site-events" className="flex flex-col gap-3">
        <h2 id={`${ids}-events`} className="text-[14px] text-white">{t('activity.events')}</h2>
        <div className="flex flex-wrap items-end gap-3">
          <fieldset className="flex flex-wrap gap-x-3 gap-y-1 text-[12px] text-muted">
            <legend className="sr-only">{t('activity.kinds_label')}</legend>
            {EVENT_KINDS.map((kind) => (
              <label key={kind} className="flex items-center gap-1">
                <input type="checkbox" data-kind={kind} checked={kinds.includes(kind)} onChange={() => toggleKind(kind)} />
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
              onChange={(e) => setDeviceSearch(e.currentTarget.value)}
              className="pl-8"
            />
          </label>
        </div>

        {events.isError ? (
          <p role="alert" className="text-[12px] text-danger">{t('activity.error')}</p>
        ) : events.isPending ? (
          <p className="text-[12px] text-muted">{t('history.loading')}</p>
        ) : shown.length === 0 && !hasNextPage ? (
          <p data-slot="events-empty" className="text-[12px] text-muted">{t('activity.no_events')}</p>
        ) : (
          <ol data-slot="event-list" className="flex flex-col divide-y divide-surface-2">
            {shown.map((e) => {
              const at = Date.parse(e.time);
              const ago = relativeTime(at, now);
              const device = byId.get(e.device_id);
              return (
                <li key={e.id} data-kind={e.kind} data-event-id={e.id} className="flex flex-wrap items-baseline justify-between gap-x-3 py-1.5 text-[12px]">
                  <span>
                    <Link to={`/devices/${encodeURIComponent(e.device_id)}`} className="text-white outline-none hover-fine:underline focus-visible:ring-2 focus-visible:ring-primary">
                      {device ? cardTitle(device) : e.name || e.model || e.device_id}
                    </Link>
                    <span className="text-muted"> · {eventText(e, t)}</span>
                  </span>
                  <time dateTime={e.time} title={when(at)} className="text-[11px] text-muted">
                    {ago ? t(ago.key, { count: ago.count }) : ''} · {when(at)}
                  </time>
                </li>
              );
            })}
          </ol>
        )}
        <div ref={sentinel} data-slot="events-end" className="flex justify-center py-2 text-[12px] text-muted">
          {isFetchingNextPage ? (
            t('activity.loading_more')
          ) : hasNextPage ? (
            <Button variant="secondary" onClick={() => void fetchNextPage()}>
              {t('activity.load_more')}
            </Button>
          ) : events.isSuccess && shown.length > 0 ? (
            t('activity.end')
          ) : null}
        </div>
      </section>
    </div>
  );
}
