// The page's actions: when the list was last loaded, Retire (a filtered
// view), Export, Download backup, Report, Refresh and Scan LAN.
import { useTranslation } from 'react-i18next';
import { Radar, RefreshCw, type LucideIcon } from 'lucide-react';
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
      <BusyButton icon={RefreshCw} label={t('common.refresh')} busyTitle={t('devices.refreshing')} busy={refreshing} onClick={onRefresh} />
      <BusyButton icon={Radar} label={t('devices.scan_lan')} busyTitle={t('devices.scanning')} busy={scanning} onClick={onScan} />
    </div>
  );
}

interface BusyButtonProps {
  icon: LucideIcon;
  label: string;
  /** The title while busy (the name stays the label). */
  busyTitle: string;
  busy: boolean;
  onClick: () => void;
}

/** An action that cannot be started again while it runs (its icon turns meanwhile); its label shows on wide screens. */
function BusyButton({ icon: Icon, label, busyTitle, busy, onClick }: BusyButtonProps) {
  return (
    <Button variant="secondary" size="icon-sm" className="lg:w-auto lg:px-3" title={busy ? busyTitle : label} aria-label={label} disabled={busy} onClick={onClick}>
      <Icon size={15} aria-hidden="true" className={cn(busy && 'animate-spin')} />
      <span className="text-[12px] max-lg:sr-only">{label}</span>
    </Button>
  );
}
