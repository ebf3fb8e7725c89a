// The page's actions: when the list was last loaded, Retire (a filtered
// view), Export, Download backup, Report, Refresh and Scan LAN.
import { useTranslation } from 'react-i18next';
import { Radar, RefreshCw } from 'lucide-react';
import { Button } from '@/components/ui/button';
import { RetireShownButton } from '@/features/annotations/RetireShownButton';
import { cn } from '@/lib/utils';
import { writeDeviceQuery, type DeviceQuery } from '../device-query';
import { formatClockTime } from '../format';
import { BackupButton } from './BackupButton';
import { ExportMenu } from './ExportMenu';
import { ReportButton } from './ReportButton';

export interface DeviceActionsProps {
  /** When the list was last loaded (epoch ms); 0 for never. */
  refreshedAt: number;
  query: DeviceQuery;
  /** The devices the bulk retire would retire; none hides it. */
  retirable: readonly string[];
  refreshing: boolean;
  scanning: boolean;
  onReport: () => void;
  onRefresh: () => void;
  onScan: () => void;
}

export function DeviceActions({ refreshedAt, query, retirable, refreshing, scanning, onReport, onRefresh, onScan }: DeviceActionsProps) {
  const { t, i18n } = useTranslation();
  const language = i18n.resolvedLanguage ?? i18n.language;
  return (
    <div className="flex flex-wrap items-center gap-2">
      {refreshedAt > 0 && (
        <span data-slot="last-refreshed" className="text-[11px] text-muted">
          {t('devices.last_refreshed', { time: formatClockTime(refreshedAt, language) })}
        </span>
      )}
      {retirable.length > 0 && <RetireShownButton ids={retirable} />}
      <ExportMenu query={writeDeviceQuery(query)} />
      <BackupButton />
      <ReportButton onOpen={onReport} />
      <Button
        variant="secondary"
        size="icon-sm"
        className="lg:w-auto lg:px-3"
        title={refreshing ? t('devices.refreshing') : t('common.refresh')}
        aria-label={t('common.refresh')}
        disabled={refreshing}
        onClick={onRefresh}
      >
        <RefreshCw size={15} aria-hidden="true" className={cn(refreshing && 'animate-spin')} />
        <span className="text-[12px] max-lg:sr-only">{t('common.refresh')}</span>
      </Button>
      <Button
        variant="secondary"
        size="icon-sm"
        className="lg:w-auto lg:px-3"
        title={scanning ? t('devices.scanning') : t('devices.scan_lan')}
        aria-label={t('devices.scan_lan')}
        disabled={scanning}
        onClick={onScan}
      >
        <Radar size={15} aria-hidden="true" className={cn(scanning && 'animate-spin')} />
        <span className="text-[12px] max-lg:sr-only">{t('devices.scan_lan')}</span>
      </Button>
    </div>
  );
}
