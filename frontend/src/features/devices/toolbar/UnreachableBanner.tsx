import { useTranslation } from 'react-i18next';
import { CloudOff } from 'lucide-react';
import { Button } from '@/components/ui/button';
import { formatHourMinute } from '../format';

/** Stays while the program cannot be reached; the page keeps showing the data of `dataAt`. */
export function UnreachableBanner({ dataAt, retrying, onRetry }: { dataAt: number | null; retrying: boolean; onRetry: () => void }) {
  const { t, i18n } = useTranslation();
  const language = i18n.resolvedLanguage ?? i18n.language;
  return (
    <div
      role="alert"
      data-slot="unreachable-banner"
      className="flex flex-wrap items-center gap-x-3 gap-y-2 rounded-medium border border-danger/40 bg-danger-10 px-3 py-2 text-[12px] text-white"
    >
      <CloudOff size={15} aria-hidden="true" className="shrink-0 text-danger" />
      <span className="min-w-0 flex-1">
        {dataAt === null ? t('devices.unreachable_never') : t('devices.unreachable_banner', { time: formatHourMinute(dataAt, language) })}
      </span>
      <Button variant="secondary" size="sm" loading={retrying} onClick={onRetry}>
        {t('common.retry')}
      </Button>
    </div>
  );
}
