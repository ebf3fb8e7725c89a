// The inventory of Tamrix devices: counts, search and filters, Report / Refresh / Scan LAN, and the card grid.
import { useCallback, useEffect, useId, useMemo, useRef, useState } from 'react';
import { useSearchParams } from 'react-router';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { replaceEqualDeep } from '@tanstack/react-query';
import { CircleAlert, Layers, Radar, RefreshCw, Search, Send, Wifi, WifiOff } from 'lucide-react';
import { getDevice, listDevices, reportDevices, scanDevices } from '@/api/client';
import type { Device } from '@/api/types';
import { Button } from '@/components/ui/button';
import { Input } from '@/components/ui/input';
import { isDeviceOnline, lastSeenMs } from '@/lib/device';
import { cn } from '@/lib/utils';
import { DeviceGrid, type CardState } from '@/features/devices/card/DeviceGrid';
import { DeviceDetailDialog } from '@/features/devices/detail/DeviceDetailDialog';
import {
  applyDeviceQuery,
  isFiltering,
  readDeviceQuery,
  relativeTime,
  SORT_ORDERS,
  STATUS_FILTERS,
  writeDeviceQuery,
  type DeviceQuery,
} from '@/features/devices/device-query';
import { deviceCounts } from '@/features/devices/device-view';
import { formatClockTime } from '@/features/devices/format';
import { ReportDialog } from '@/features/devices/ReportDialog';

/** The list is fetched again this often while the page is open, so the online state never goes stale. */
export const DEVICE_LIST_REFRESH_MS = 30_000;
/** How often the online state and the "… ago" texts are worked out again without a reload. */
export const ONLINE_RECHECK_MS = 15_000;

/** The scanner's answers for a scan that did not run, with the text the page shows for each. */
const SCAN_NOT_RUN: Record<string, string> = {
  'scan too frequent, please wait': 'devices.scan_too_frequent',
  'scan already in progress': 'devices.scan_in_progress',
};

function errorMessage(err: unknown): string {
  return err instanceof Error ? err.message : typeof err === 'string' ? err : '';
}

/** The current time, advanced every `period` ms while the page is open. */
function useNow(period: number): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = window.setInterval(() => setNow(Date.now()), period);
    return () => window.clearInterval(timer);
  }, [period]);
  return now;
}

const selectClasses =
  'h-8 rounded-small border border-surface-3 bg-surface-1 px-2 text-[12px] text-white outline-none focus-visible:ring-2 focus-visible:ring-primary';

export default function DevicesPage() {
  const { t, i18n } = useTranslation();
  const ids = useId();
  const language = i18n.resolvedLanguage ?? i18n.language;
  // null until a list has loaded once.
  const [devices, setDevices] = useState<Device[] | null>(null);
  const [loadFailed, setLoadFailed] = useState(false);
  const [refreshing, setRefreshing] = useState(false);
  const [refreshedAt, setRefreshedAt] = useState<number | null>(null);
  const [selectedDevice, setSelectedDevice] = useState<Device | null>(null);
  const [scanning, setScanning] = useState(false);
  const [reportOpen, setReportOpen] = useState(false);
  const [reportEmail, setReportEmail] = useState('');
  const [reportSending, setReportSending] = useState(false);
  const now = useNow(ONLINE_RECHECK_MS);

  const [params, setParams] = useSearchParams();
  const query = useMemo(() => readDeviceQuery(params), [params]);
  // The choices as last set: two changes quicker than a render (a select, then
  // another) must each build on the one before, not on the address of the last render.
  const latestQuery = useRef(query);
  useEffect(() => {
    latestQuery.current = query;
  }, [query]);
  const setQuery = useCallback(
    (change: Partial<DeviceQuery>) => {
      const next = { ...latestQuery.current, ...change };
      latestQuery.current = next;
      setParams(writeDeviceQuery(next), { replace: true });
    },
    [setParams],
  );

  const loadDevices = useCallback(async () => {
    setRefreshing(true);
    try {
      const pending = listDevices();
      // Setting up the language's time formatter is slow: done while the list
      // is on its way, not between its arrival and the cards.
      formatClockTime(Date.now(), i18n.resolvedLanguage ?? i18n.language);
      const reply = await pending;
      if (reply.code !== 200 || reply.data === undefined) throw new Error(reply.msg || 'Failed to fetch devices');
      const list = reply.data;
      // Records that did not change keep their identity, so their cards are not drawn again.
      setDevices((old) => (old === null ? list : replaceEqualDeep(old, list)));
      setLoadFailed(false);
      setRefreshedAt(Date.now());
    } catch (err) {
      // The last list stays on screen.
      setLoadFailed(true);
      toast.error(errorMessage(err) || 'Failed to fetch devices');
    } finally {
      setRefreshing(false);
    }
  }, [i18n]);

  // The first load runs once per mount, also when effects run twice in development.
  const firstLoadDone = useRef(false);
  useEffect(() => {
    if (firstLoadDone.current) return;
    firstLoadDone.current = true;
    void loadDevices();
  }, [loadDevices]);

  // The timer always calls the current loader.
  const loadRef = useRef(loadDevices);
  loadRef.current = loadDevices;
  useEffect(() => {
    const timer = window.setInterval(() => void loadRef.current(), DEVICE_LIST_REFRESH_MS);
    return () => window.clearInterval(timer);
  }, []);

  const selectDevice = useCallback(async (device: Device) => {
    const reply = await getDevice(device.id);
    if (reply.code === 200 && reply.data !== undefined) {
      const fresh = reply.data;
      setDevices((list) => list && list.map((d) => (d.id === device.id ? { ...d, ...fresh } : d)));
      setSelectedDevice(fresh);
    } else {
      // Show what the card had, and say why it is not fresh.
      setSelectedDevice(device);
      toast.error(reply.msg || 'Failed to load device details');
    }
  }, []);

  const handleScan = async () => {
    setScanning(true);
    try {
      const reply = await scanDevices();
      if (reply.code !== 200) {
        toast.error(reply.msg || t('devices.scan_error'));
      } else if (typeof reply.data === 'string' && reply.data in SCAN_NOT_RUN) {
        // The server answered, but nothing was scanned.
        toast.info(t(SCAN_NOT_RUN[reply.data]));
      } else {
        toast.success(reply.msg || t('devices.scan_success'));
        await loadDevices();
      }
    } catch (err) {
      toast.error(errorMessage(err) || t('devices.scan_error'));
    } finally {
      setScanning(false);
    }
  };

  const handleSendReport = async () => {
    const email = reportEmail.trim();
    if (!email) {
      toast.error(t('devices.report_email_required'));
      return;
    }
    setReportSending(true);
    try {
      const reply = await reportDevices(email);
      if (reply.code !== 200) {
        toast.error(reply.msg || t('devices.report_error'));
        return;
      }
      setReportOpen(false);
      toast.success(t('devices.report_success'));
    } catch (err) {
      toast.error(errorMessage(err) || t('devices.report_error'));
    } finally {
      setReportSending(false);
    }
  };

  const all = devices ?? [];
  const shown = useMemo(() => applyDeviceQuery(devices ?? [], query, now), [devices, query, now]);
  const counts = useMemo(() => deviceCounts(devices ?? [], now), [devices, now]);
  // Primitive per-card values: a card whose state did not change is not drawn again.
  const states = useMemo(() => {
    const map = new Map<string, CardState>();
    for (const d of devices ?? []) {
      const online = isDeviceOnline(d, now);
      map.set(d.id, { online, lastSeen: online ? null : relativeTime(lastSeenMs(d), now) });
    }
    return map;
  }, [devices, now]);
  const closeDetail = useCallback(() => setSelectedDevice(null), []);
  const onSelectDevice = useCallback((device: Device) => void selectDevice(device), [selectDevice]);
  const filtering = isFiltering(query);
  const selectedOnline = selectedDevice ? isDeviceOnline(selectedDevice, now) : true;

  return (
    <div data-testid="devices-page" className="mx-auto flex w-full max-w-7xl flex-1 flex-col gap-4">
      <div className="flex flex-wrap items-center justify-between gap-3">
        <div data-slot="device-stats" className="flex flex-wrap items-center gap-2 text-[11px] text-muted">
          <span className="flex items-center gap-1.5">
            <Layers size={13} aria-hidden="true" />
            {t('devices.stats.total')}: <span data-slot="stat-total" className="text-white">{counts.total}</span>
          </span>
          <span aria-hidden="true" className="text-surface-3">
            |
          </span>
          <span data-slot="stat-online" title={t('devices.online_count', { count: counts.online })} className="flex items-center gap-1 text-tamrix-online">
            <Wifi size={13} aria-hidden="true" />
            {counts.online}
          </span>
          <span data-slot="stat-offline" title={t('devices.offline_count', { count: counts.offline })} className="flex items-center gap-1">
            <WifiOff size={13} aria-hidden="true" />
            {counts.offline}
          </span>
        </div>
        <div className="flex items-center gap-2">
          {refreshedAt !== null && (
            <span data-slot="last-refreshed" className="text-[11px] text-muted">
              {t('devices.last_refreshed', { time: formatClockTime(refreshedAt, language) })}
            </span>
          )}
          <Button variant="secondary" size="icon-sm" title={t('devices.report')} aria-label={t('devices.report')} onClick={() => setReportOpen(true)}>
            <Send size={15} aria-hidden="true" />
          </Button>
          <Button
            variant="secondary"
            size="icon-sm"
            title={refreshing ? t('devices.refreshing') : t('common.refresh')}
            aria-label={t('common.refresh')}
            disabled={refreshing}
            onClick={() => void loadDevices()}
          >
            <RefreshCw size={15} aria-hidden="true" className={cn(refreshing && 'animate-spin')} />
          </Button>
          <Button
            variant="secondary"
            size="icon-sm"
            title={scanning ? t('devices.scanning') : t('devices.scan_lan')}
            aria-label={t('devices.scan_lan')}
            disabled={scanning}
            onClick={() => void handleScan()}
          >
            <Radar size={15} aria-hidden="true" className={cn(scanning && 'animate-spin')} />
          </Button>
        </div>
      </div>

      <div data-slot="device-filters" role="search" className="flex flex-wrap items-center gap-2">
        <label className="relative min-w-[12rem] flex-1 max-md:basis-full">
          <span className="sr-only">{t('devices.search_placeholder')}</span>
          <Search size={14} aria-hidden="true" className="pointer-events-none absolute top-1/2 left-2.5 z-10 -translate-y-1/2 text-muted" />
          <Input
            type="search"
            data-slot="device-search"
            value={query.q}
            placeholder={t('devices.search_placeholder')}
            onChange={(e) => setQuery({ q: e.currentTarget.value })}
            className="pl-8"
          />
        </label>
        <span className="flex items-center gap-1.5 text-[11px] text-muted">
          <label htmlFor={`${ids}-status`}>{t('devices.filters.status_label')}</label>
          <select
            id={`${ids}-status`}
            data-slot="status-filter"
            className={selectClasses}
            value={query.status}
            onChange={(e) => setQuery({ status: e.currentTarget.value as DeviceQuery['status'] })}
          >
            {STATUS_FILTERS.map((s) => (
              <option key={s} value={s}>
                {t(`devices.filters.status.${s}`)}
              </option>
            ))}
          </select>
        </span>
        <span className="flex items-center gap-1.5 text-[11px] text-muted">
          <label htmlFor={`${ids}-sort`}>{t('devices.filters.sort_label')}</label>
          <select
            id={`${ids}-sort`}
            data-slot="sort-order"
            className={selectClasses}
            value={query.sort}
            onChange={(e) => setQuery({ sort: e.currentTarget.value as DeviceQuery['sort'] })}
          >
            {SORT_ORDERS.map((s) => (
              <option key={s} value={s}>
                {t(`devices.filters.sort.${s}`)}
              </option>
            ))}
          </select>
        </span>
      </div>

      {filtering && devices !== null && (
        <p data-slot="results-summary" role="status" className="-mt-2 text-[11px] text-muted">
          {t('devices.results_summary', { count: shown.length, total: all.length })}
        </p>
      )}

      {devices === null && loadFailed ? (
        <div data-slot="device-grid" data-state="error" className="flex min-h-[280px] flex-col items-center justify-center gap-3 rounded-big border border-dashed border-surface-3 p-8 text-center">
          <CircleAlert size={22} aria-hidden="true" className="text-danger" />
          <p className="text-[13px] text-white">{t('devices.fetch_error')}</p>
          <Button variant="secondary" disabled={refreshing} onClick={() => void loadDevices()}>
            {t('common.retry')}
          </Button>
        </div>
      ) : (
        <DeviceGrid
          devices={shown}
          states={states}
          isLoading={devices === null}
          noMatches={all.length > 0}
          onSelectDevice={onSelectDevice}
        />
      )}

      <DeviceDetailDialog
        isOpen={selectedDevice !== null}
        device={selectedDevice}
        online={selectedOnline}
        onClose={closeDetail}
      />

      <ReportDialog
        open={reportOpen}
        onOpenChange={setReportOpen}
        email={reportEmail}
        onEmailChange={setReportEmail}
        sending={reportSending}
        onSend={() => void handleSendReport()}
      />
    </div>
  );
}
