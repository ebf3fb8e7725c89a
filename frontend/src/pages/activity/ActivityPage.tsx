// The site's activity: the devices offline now (newest outage first, those of
// more than a week folded), then the site's events, filtered by kind and by
// device (the devices page's search), loaded page by page as the list is scrolled.
import { useEffect, useId, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { EventKind } from '@/api/types';
import { Button } from '@/components/ui/button';
import { EventKindFilters } from '@/features/activity/EventKindFilters';
import { OfflineNowTable } from '@/features/activity/OfflineNowTable';
import { SiteEventList } from '@/features/activity/SiteEventList';
import { useNow } from '@/lib/use-now';
import { useOfflineNow } from '@/features/activity/use-offline-now';
import { useSiteEvents } from '@/features/activity/use-site-events';
import { HistoryFileNotice } from '@/features/history/HistoryFileNotice';

export default function ActivityPage() {
  const { t } = useTranslation();
  const ids = useId();
  const now = useNow(15_000);
  const { devices, loaded, offline, recent, long } = useOfflineNow(now);

  const [kinds, setKinds] = useState<EventKind[]>([]);
  const [deviceSearch, setDeviceSearch] = useState('');
  const { events, shown, entries } = useSiteEvents(kinds, deviceSearch, devices);
  const byId = useMemo(() => new Map(devices.map((d) => [d.id, d])), [devices]);

  // Older pages load when the end of the list comes into view (again after a
  // page that folded into a scan's entry left it in view).
  const sentinel = useRef<HTMLDivElement>(null);
  const { hasNextPage, isFetchingNextPage, fetchNextPage } = events;
  useEffect(() => {
    const el = sentinel.current;
    if (!el || typeof IntersectionObserver !== 'function') return;
    const observer = new IntersectionObserver((seen) => {
      if (seen.some((e) => e.isIntersecting) && hasNextPage && !isFetchingNextPage) void fetchNextPage();
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, [hasNextPage, isFetchingNextPage, fetchNextPage, shown.length, entries.length]);

  const toggleKind = (kind: EventKind) => setKinds((k) => (k.includes(kind) ? k.filter((x) => x !== kind) : [...k, kind]));

  return (
    <div data-testid="activity-page" className="mx-auto flex w-full max-w-5xl flex-1 flex-col gap-6">
      <h1 className="text-[18px] text-white">{t('activity.title')}</h1>
      <HistoryFileNotice />

      <section aria-labelledby={`${ids}-offline`} data-slot="offline-now">
        <h2 id={`${ids}-offline`} className="mb-2 flex items-baseline gap-2 text-[14px] text-white">
          {t('activity.offline_now')}
          {offline.length > 0 && <span className="text-[12px] text-muted">{t('activity.offline_count', { count: offline.length })}</span>}
        </h2>
        {loaded && offline.length === 0 ? (
          <p className="text-[12px] text-muted">{t('activity.none_offline')}</p>
        ) : (
          offline.length > 0 && <OfflineNowTable recent={recent} long={long} now={now} />
        )}
      </section>

      <section aria-labelledby={`${ids}-events`} data-slot="site-events" className="flex flex-col gap-3">
        <h2 id={`${ids}-events`} className="text-[14px] text-white">{t('activity.events')}</h2>
        <EventKindFilters kinds={kinds} onToggleKind={toggleKind} deviceSearch={deviceSearch} onDeviceSearch={setDeviceSearch} />
        {events.isError ? (
          <p role="alert" className="text-[12px] text-danger">{t('activity.error')}</p>
        ) : events.isPending ? (
          <p className="text-[12px] text-muted">{t('history.loading')}</p>
        ) : shown.length === 0 && !hasNextPage ? (
          <p data-slot="events-empty" className="text-[12px] text-muted">{t('activity.no_events')}</p>
        ) : (
          <SiteEventList entries={entries} now={now} byId={byId} />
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
