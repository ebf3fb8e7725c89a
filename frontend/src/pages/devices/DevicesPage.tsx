// The inventory of Tamrix devices: counts that filter, search, filters and
// sort, Report / Refresh / Scan LAN, and the devices as cards or a table.
import { useCallback, useDeferredValue, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { useLocation, useNavigate, useParams } from 'react-router';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { CircleAlert } from 'lucide-react';
import type { Device } from '@/api/types';
import { Button } from '@/components/ui/button';
import { DeviceGrid, type CardState } from '@/features/devices/card/DeviceGrid';
import { DeviceDetailDialog } from '@/features/devices/detail/DeviceDetailDialog';
import { applyDeviceQuery, durationSince, isFiltering, isRetired, onlineOf, type DeviceQuery, type SortOrder } from '@/features/devices/device-query';
import { cardTitle, deviceCounts } from '@/features/devices/device-view';
import { formatClockTime, formatCount, formatHourMinute } from '@/features/devices/format';
import { asApiFailure } from '@/features/devices/queries/api-failure';
import { useScanDevices, useSendReport } from '@/features/devices/queries/device-mutations';
import { deviceAnswered, deviceDetailQuery, deviceKeys, deviceListQuery, scanProgressQuery } from '@/features/devices/queries/device-queries';
import { scanPossibleAt } from '@/features/scan/use-scan-status';
import { useScanState } from '@/features/devices/queries/use-scan-state';
import { useNow } from '@/lib/use-now';
import { ReportDialog } from '@/features/devices/ReportDialog';
import { ReportFailureDetail } from '@/features/devices/ReportFailureDetail';
import { DeviceTable } from '@/features/devices/table/DeviceTable';
import { DeviceCountButtons } from '@/features/devices/toolbar/DeviceCountButtons';
import { DeviceActions } from '@/features/devices/toolbar/DeviceActions';
import { DeviceFilters } from '@/features/devices/toolbar/DeviceFilters';
import { deviceStatesQuery } from '@/features/history/history-queries';
import { useLiveConnected } from '@/features/live/live-status';
import { offlineSince } from '@/features/history/history-view';
import { MuteMenu } from '@/features/settings/parts/MuteMenu';
import { UnreachableBanner } from '@/features/devices/toolbar/UnreachableBanner';
import { useDeviceQueryState } from '@/features/devices/use-device-query-state';
import { RetiredList } from '@/features/annotations/RetiredList';
import { useAnnotations } from '@/features/annotations/use-retired';

export { DEVICE_LIST_REFRESH_MS } from '@/features/devices/queries/device-queries';
/** How often the online state and the "… ago" texts are worked out again without a reload. */
export const ONLINE_RECHECK_MS = 15_000;

/** Typing "/" anywhere but in a field goes to the search box. */
function useSlashFocus(target: React.RefObject<HTMLInputElement | null>) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== '/' || e.ctrlKey || e.metaKey || e.altKey || e.defaultPrevented) return;
      const el = e.target as HTMLElement | null;
      if (el && (el.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(el.tagName))) return;
      if (document.querySelector('[role="dialog"]')) return;
      e.preventDefault();
      target.current?.focus();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [target]);
}

export default function DevicesPage() {
  const { t, i18n } = useTranslation();
  const language = i18n.resolvedLanguage ?? i18n.language;
  const now = useNow(ONLINE_RECHECK_MS);
  const navigate = useNavigate();
  const location = useLocation();
  const { deviceId } = useParams();
  const [query, setQuery] = useDeviceQueryState();
  // The box shows every key at once; the list follows when the page has time.
  const shownQuery = useDeferredValue(query);

  const scan = useScanDevices();
  const queryClient = useQueryClient();
  const report = useSendReport();
  const [scanStartedAt, setScanStartedAt] = useState<number | null>(null);
  const [reportOpen, setReportOpen] = useState(false);
  const [reportEmail, setReportEmail] = useState('');

  // ---- the list ----
  const [fastPoll, setFastPoll] = useState(false);
  const live = useLiveConnected();
  const list = useQuery(deviceListQuery(fastPoll, live));
  const devices = list.data ?? null;
  // The backend's online decisions (its history), once there is a list to decide about.
  const decided = useQuery({ ...deviceStatesQuery(live), enabled: devices !== null && devices.length > 0 });
  const backendStates = decided.data ?? null;
  // The operator's notes: since when each retired device is retired.
  const notes = useAnnotations(devices !== null && devices.length > 0);
  const failure = list.status === 'error' ? asApiFailure(list.error) : null;
  const unreachable = failure?.kind === 'unreachable' && devices !== null;
  const scanState = useScanState({ listEmpty: devices !== null && devices.length === 0, scanStartedAt, scanPending: scan.isPending });
  const scanningEmpty = devices !== null && devices.length === 0 && scanState.scanning;
  if (fastPoll !== scanningEmpty) setFastPoll(scanningEmpty);

  // A server error is said once per run of failures (polling retries quietly); "not reachable" is the banner's.
  const toastedFailureAt = useRef(0);
  const manualRefresh = useRef(false);
  useEffect(() => {
    if (!failure || list.errorUpdatedAt === toastedFailureAt.current) return;
    const firstOfRun = toastedFailureAt.current < list.dataUpdatedAt || toastedFailureAt.current === 0;
    toastedFailureAt.current = list.errorUpdatedAt;
    if (failure.kind === 'server' && (firstOfRun || manualRefresh.current)) {
      toast.error(t('devices.list_error'), { description: failure.detail || undefined });
    }
    manualRefresh.current = false;
  }, [failure, list.errorUpdatedAt, list.dataUpdatedAt, t]);
  const refresh = useCallback(() => {
    manualRefresh.current = true;
    // Setting up the language's time formatter is slow: done while the list is on its way.
    formatClockTime(Date.now(), language);
    void list.refetch();
  }, [list, language]);

  // While the list cannot be loaded, every device keeps the state it had at the last load.
  const clock = failure && devices !== null ? Math.min(now, list.dataUpdatedAt) : now;

  // ---- the open device ----
  const detail = useQuery({ ...deviceDetailQuery(deviceId ?? ''), enabled: deviceId !== undefined });
  const listed = useMemo(() => (deviceId === undefined ? undefined : devices?.find((d) => d.id === deviceId)), [devices, deviceId]);
  const selected: Device | undefined = listed ?? (detail.isSuccess ? detail.data : undefined);
  const detailFailedAt = useRef(0);
  useEffect(() => {
    if (detail.status !== 'error' || detail.errorUpdatedAt === detailFailedAt.current || deviceId === undefined) return;
    detailFailedAt.current = detail.errorUpdatedAt;
    const f = asApiFailure(detail.error);
    if (f.code === 404 && devices !== null && !listed) {
      toast.error(t('devices.device_not_found', { id: deviceId }));
      navigate({ pathname: '/devices', search: location.search }, { replace: true });
      return;
    }
    toast.error(t(f.kind === 'unreachable' ? 'devices.unreachable' : 'devices.detail_error'), { description: f.detail || undefined });
  }, [detail.status, detail.error, detail.errorUpdatedAt, deviceId, devices, listed, navigate, location.search, t]);

  const openDevice = useCallback(
    (device: Device) => navigate({ pathname: `/devices/${encodeURIComponent(device.id)}`, search: location.search }, { state: { fromList: true } }),
    [navigate, location.search],
  );
  const closeDetail = useCallback(() => {
    // Opened from the list: going back leaves the list as it was (search included).
    if ((location.state as { fromList?: boolean } | null)?.fromList) navigate(-1);
    else navigate({ pathname: '/devices', search: location.search }, { replace: true });
  }, [navigate, location.state, location.search]);

  // ---- actions ----
  const handleScan = () => {
    setScanStartedAt(Date.now());
    scan.mutate(undefined, {
      onSuccess: async (outcome) => {
        if (outcome === 'too_frequent') {
          // Says when the 80 s after the last scan are over.
          const progress = await queryClient.fetchQuery({ ...scanProgressQuery(false), staleTime: 0 }).catch(() => null);
          const at = scanPossibleAt(progress);
          toast.info(at ? t('scan_state.possible_at', { time: formatHourMinute(at, language) }) : t('devices.scan_too_frequent'));
        } else if (outcome === 'in_progress') {
          // The scan that runs is shown in the header instead of a refusal.
          void queryClient.invalidateQueries({ queryKey: deviceKeys.scanProgress() });
          toast.info(t('scan_state.showing_running'));
        } else toast.success(t('devices.scan_success'));
      },
      onError: (err) => {
        const f = asApiFailure(err);
        toast.error(t(f.kind === 'unreachable' ? 'devices.unreachable' : 'devices.scan_error'), { description: f.detail || undefined });
      },
    });
  };
  const handleSendReport = (email: string) => {
    report.mutate(email, {
      onSuccess: () => {
        setReportOpen(false);
        toast.success(t('devices.report_success'));
      },
      onError: (err) => {
        const f = asApiFailure(err);
        toast.error(t(f.kind === 'unreachable' ? 'devices.unreachable' : 'devices.report_error'), {
          description: f.detail ? <ReportFailureDetail detail={f.detail} /> : undefined,
        });
      },
    });
  };

  // ---- what is shown ----
  // The list, its counts and the cards or rows follow a new list, new states,
  // the clock and the choices in a render of their own that yields to the
  // browser between the parts it draws: working out and drawing thousands of
  // devices at once would hold the page for longer than a frame. The urgent
  // render (the reply's arrival, a key, a click) only marks what changed.
  const shownList = useDeferredValue(devices);
  const shownStates = useDeferredValue(backendStates);
  const shownClock = useDeferredValue(clock);
  const all = shownList ?? [];
  const shown = useMemo(() => applyDeviceQuery(shownList ?? [], shownQuery, shownClock, shownStates), [shownList, shownQuery, shownClock, shownStates]);
  const counts = useMemo(() => deviceCounts(shownList ?? [], shownClock, shownStates), [shownList, shownClock, shownStates]);
  // Primitive per-card values: a card whose state did not change is not drawn again.
  const states = useMemo(() => {
    const map = new Map<string, CardState>();
    for (const d of shownList ?? []) {
      const online = onlineOf(d, shownClock, shownStates);
      // "Offline for …" counts from when the backend saw it go offline.
      map.set(d.id, { online, lastSeen: online ? null : durationSince(offlineSince(d, shownClock, shownStates), shownClock) });
    }
    return map;
  }, [shownList, shownClock, shownStates]);
  const filtering = isFiltering(shownQuery);
  // Every device of a filtered view can be retired at once (the retired ones are restored one by one).
  const retirable = filtering && shownQuery.status !== 'retired' && shownList !== null ? shown.map((d) => d.id) : [];
  const selectedOnline = selected ? onlineOf(selected, clock, backendStates) : true;
  const scanningPanel = scanningEmpty
    ? {
        desc: scanState.progress?.running
          ? t('devices.scanning_progress', { probed: formatCount(scanState.progress.probed, language), total: formatCount(scanState.progress.total, language) })
          : t('devices.scanning_desc'),
      }
    : null;

  // ---- keyboard and layout ----
  const searchBox = useRef<HTMLInputElement>(null);
  useSlashFocus(searchBox);
  const page = useRef<HTMLDivElement>(null);
  const toolbar = useRef<HTMLDivElement>(null);
  const results = useRef<HTMLDivElement>(null);
  // Cards and rows scrolled to by the keyboard stop below the sticky toolbar.
  useLayoutEffect(() => {
    const el = toolbar.current;
    if (!el || typeof ResizeObserver !== 'function') return;
    const set = () => page.current?.style.setProperty('--devices-toolbar-h', `${el.offsetHeight}px`);
    set();
    const observer = new ResizeObserver(set);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  const skipToDevices = (e: React.MouseEvent) => {
    e.preventDefault();
    const first = results.current?.querySelector<HTMLElement>('[data-slot="card-title"], [data-slot="row-title"]');
    (first ?? results.current)?.focus();
  };

  const refreshing = list.isFetching;
  const scanning = scan.isPending;
  const muteMenu = useCallback((device: Device) => <MuteMenu compact deviceId={device.id} deviceName={cardTitle(device)} />, []);
  const onFilter = useCallback((status: DeviceQuery['status']) => setQuery({ status }), [setQuery]);
  const onSort = useCallback((sort: SortOrder) => setQuery({ sort }), [setQuery]);

  return (
    <div ref={page} data-testid="devices-page" className="mx-auto flex w-full max-w-7xl flex-1 flex-col gap-4">
      <a
        href="#device-results"
        data-slot="skip-link"
        onClick={skipToDevices}
        className="sr-only rounded-small bg-primary px-3 py-2 text-[13px] text-white focus:not-sr-only focus:fixed focus:top-2 focus:left-2 focus:z-50"
      >
        {t('devices.skip_to_devices')}
      </a>
      <div ref={toolbar} data-slot="devices-toolbar" className="sticky top-0 z-20 -mx-1 flex flex-col gap-3 bg-base px-1 pt-1 pb-3">
        <div className="flex flex-wrap items-center justify-between gap-3">
          <DeviceCountButtons counts={counts} active={query.status} onFilter={onFilter} />
          <DeviceActions
            refreshedAt={list.dataUpdatedAt}
            query={query}
            retirable={retirable}
            refreshing={refreshing}
            scanning={scanning}
            onReport={() => setReportOpen(true)}
            onRefresh={refresh}
            onScan={handleScan}
          />
        </div>

        <DeviceFilters query={query} setQuery={setQuery} searchBox={searchBox} />

        {unreachable && <UnreachableBanner dataAt={list.dataUpdatedAt || null} retrying={refreshing} onRetry={refresh} />}

        {filtering && shownList !== null && (
          <p data-slot="results-summary" role="status" className="-mt-1 text-[11px] text-muted">
            {t('devices.results_summary', { count: formatCount(shown.length, language), total: formatCount(counts.total, language) })}
          </p>
        )}
      </div>

      <div id="device-results" ref={results} tabIndex={-1} aria-label={t('devices.skip_to_devices')} className="outline-none">
        {devices === null && failure ? (
          <div data-slot="device-grid" data-state="error" className="flex min-h-[280px] flex-col items-center justify-center gap-3 rounded-big border border-dashed border-surface-3 p-8 text-center">
            <CircleAlert size={22} aria-hidden="true" className="text-danger" />
            <p className="text-[13px] text-white">{t(failure.kind === 'unreachable' ? 'devices.unreachable' : 'devices.fetch_error')}</p>
            {failure.detail && <p className="max-w-[420px] text-[11px] break-words text-muted">{failure.detail}</p>}
            <Button variant="secondary" disabled={refreshing} onClick={refresh}>
              {t('common.retry')}
            </Button>
          </div>
        ) : shownQuery.status === 'retired' && shownList !== null ? (
          <RetiredList devices={shown} notes={notes.data} onSelectDevice={openDevice} />
        ) : shownQuery.view === 'table' && shownList !== null && shown.length > 0 ? (
          <DeviceTable devices={shown} states={states} now={shownClock} sort={shownQuery.sort} onSort={onSort} onSelectDevice={openDevice} rowActions={muteMenu} />
        ) : (
          <DeviceGrid devices={shown} states={states} isLoading={shownList === null} noMatches={all.length > 0} scanning={scanningPanel} onSelectDevice={openDevice} />
        )}
      </div>

      <DeviceDetailDialog
        isOpen={deviceId !== undefined && selected !== undefined}
        device={selected}
        online={selectedOnline}
        refreshing={detail.isFetching}
        noAnswer={detail.isSuccess && !detail.isFetching && !deviceAnswered(detail.data)}
        withHistory
        retired={selected ? isRetired(selected, backendStates) : false}
        statusActions={selected && <MuteMenu deviceId={selected.id} deviceName={cardTitle(selected)} />}
        onClose={closeDetail}
      />

      <ReportDialog
        open={reportOpen}
        onOpenChange={setReportOpen}
        email={reportEmail}
        onEmailChange={setReportEmail}
        sending={report.isPending}
        onSend={handleSendReport}
      />
    </div>
  );
}
