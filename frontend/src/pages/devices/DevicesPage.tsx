// The inventory of Tamrix devices: counts, Report / Refresh / Scan LAN, and the card grid.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { Layers, Radar, RefreshCw, Send, Wifi, WifiOff } from 'lucide-react';
import { getDevice, listDevices, reportDevices, scanDevices } from '@/api/client';
import type { Device } from '@/api/types';
import { Button } from '@/components/ui/button';
import { cn } from '@/lib/utils';
import { DeviceGrid } from '@/features/devices/card/DeviceGrid';
import { DeviceDetailDialog } from '@/features/devices/detail/DeviceDetailDialog';
import { deviceCounts, sortDevices } from '@/features/devices/device-view';
import { ReportDialog } from '@/features/devices/ReportDialog';

/** The list is fetched again this often while the page is open. */
export const DEVICE_LIST_REFRESH_MS = 180_000;

function errorMessage(err: unknown): string {
  return err instanceof Error ? err.message : typeof err === 'string' ? err : '';
}

export default function DevicesPage() {
  const { t } = useTranslation();
  const [devices, setDevices] = useState<Device[]>([]);
  const [loading, setLoading] = useState(true);
  const [selectedDevice, setSelectedDevice] = useState<Device | null>(null);
  const [scanning, setScanning] = useState(false);
  const [reportOpen, setReportOpen] = useState(false);
  const [reportEmail, setReportEmail] = useState('');
  const [reportSending, setReportSending] = useState(false);

  const loadDevices = useCallback(async () => {
    setLoading(true);
    try {
      const reply = await listDevices();
      if (reply.code !== 200 || reply.data === undefined) throw new Error(reply.msg || 'Failed to fetch devices');
      setDevices(reply.data);
    } catch (err) {
      toast.error(errorMessage(err) || 'Failed to fetch devices');
    } finally {
      setLoading(false);
    }
  }, []);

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
      setDevices((list) => list.map((d) => (d.id === device.id ? { ...d, ...fresh } : d)));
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

  const sortedDevices = useMemo(() => sortDevices(devices), [devices]);
  const counts = useMemo(() => deviceCounts(devices), [devices]);
  const closeDetail = useCallback(() => setSelectedDevice(null), []);
  const onSelectDevice = useCallback((device: Device) => void selectDevice(device), [selectDevice]);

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
          <span data-slot="stat-online" className="flex items-center gap-1 text-tamrix-online">
            <Wifi size={13} aria-hidden="true" />
            {counts.online}
          </span>
          <span data-slot="stat-offline" className="flex items-center gap-1">
            <WifiOff size={13} aria-hidden="true" />
            {counts.offline}
          </span>
        </div>
        <div className="flex items-center gap-2">
          <Button variant="secondary" size="icon-sm" title={t('devices.report')} aria-label={t('devices.report')} onClick={() => setReportOpen(true)}>
            <Send size={15} aria-hidden="true" />
          </Button>
          <Button
            variant="secondary"
            size="icon-sm"
            title={loading ? t('devices.refreshing') : t('common.refresh')}
            aria-label={t('common.refresh')}
            disabled={loading}
            onClick={() => void loadDevices()}
          >
            <RefreshCw size={15} aria-hidden="true" className={cn(loading && 'animate-spin')} />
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

      <DeviceGrid devices={sortedDevices} isLoading={loading} onSelectDevice={onSelectDevice} />

      <DeviceDetailDialog isOpen={selectedDevice !== null} device={selectedDevice} onClose={closeDetail} />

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
