// The header's small mark: whether the page follows the program live or loads
// the list on a timer.
import { useTranslation } from 'react-i18next';
import { cn } from '@/lib/utils';
import { useLiveStatus } from './live-status';

export function LiveMark() {
  const { t } = useTranslation();
  const live = useLiveStatus() === 'live';
  return (
    <span
      data-slot="live-mark"
      data-live={live ? 'true' : 'false'}
      role="status"
      title={live ? t('live.live_hint') : t('live.polling_hint')}
      className={cn('flex items-center gap-1.5 rounded-small px-2 py-1 text-[12px]', live ? 'text-white' : 'text-muted')}
    >
      <span aria-hidden="true" className={cn('size-2 rounded-full', live ? 'bg-success' : 'bg-muted')} />
      {live ? t('live.live') : t('live.polling')}
    </span>
  );
}
