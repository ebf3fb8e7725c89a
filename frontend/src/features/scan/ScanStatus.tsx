// The header's scan state: while a scan runs a progress ring with "n / N",
// the devices found and new, and Stop; otherwise when the last scan ran,
// what it found and when the next is due.
import { useTranslation } from 'react-i18next';
import { Button } from '@/components/ui/button';
import { formatCount, formatHourMinute } from '@/features/devices/format';
import type { ScanProgress } from '@/api/types';
import { useScanStatus, useStopScan } from './use-scan-status';

function ProgressRing({ probed, total, label }: { probed: number; total: number; label: string }) {
  const share = total > 0 ? probed / total : 0;
  const r = 8;
  const length = 2 * Math.PI * r;
  return (
    <svg
      viewBox="0 0 20 20"
      className="size-5 shrink-0 -rotate-90"
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={total}
      aria-valuenow={probed}
    >
      <circle cx="10" cy="10" r={r} fill="none" strokeWidth="3" className="stroke-surface-3" />
      <circle cx="10" cy="10" r={r} fill="none" strokeWidth="3" className="stroke-primary" strokeDasharray={`${share * length} ${length}`} />
    </svg>
  );
}

function Running({ progress, language }: { progress: ScanProgress; language: string }) {
  const { t } = useTranslation();
  const stop = useStopScan();
  const stopping = progress.stopping || stop.isPending;
  const counts = t('scan_state.counts', { probed: formatCount(progress.probed, language), total: formatCount(progress.total, language) });
  return (
    <div className="flex items-center gap-2" data-slot="scan-running">
      <ProgressRing probed={progress.probed} total={progress.total} label={t('scan_state.ring_label')} />
      <span className="tabular-nums">{counts}</span>
      <span>{t('scan_state.found_new', { found: formatCount(progress.found ?? 0, language), new: formatCount(progress.new ?? 0, language) })}</span>
      <Button variant="outline" size="sm" onClick={() => stop.mutate()} disabled={stopping} data-slot="scan-stop">
        {stopping ? t('scan_state.stopping') : t('scan_state.stop')}
      </Button>
    </div>
  );
}

export function ScanStatus() {
  const { t, i18n } = useTranslation();
  const language = i18n.resolvedLanguage ?? i18n.language;
  const progress = useScanStatus();
  if (!progress) return null;
  return (
    <div role="status" aria-live="polite" className="flex items-center text-[13px] text-muted max-md:hidden" data-slot="scan-status">
      {progress.running ? (
        <Running progress={progress} language={language} />
      ) : progress.last ? (
        <span data-slot="scan-idle">
          {t(progress.last.stopped ? 'scan_state.last_stopped' : 'scan_state.last', {
            time: formatHourMinute(progress.last.finishedAt, language),
            found: formatCount(progress.last.found, language),
            new: formatCount(progress.last.new, language),
          })}
          {progress.nextAt ? ` · ${t('scan_state.next', { time: formatHourMinute(progress.nextAt, language) })}` : ''}
        </span>
      ) : null}
    </div>
  );
}
