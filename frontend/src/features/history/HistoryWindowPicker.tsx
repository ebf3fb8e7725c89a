// The History tab's window: 24 hours, 7 days or 30 days, as a group of toggle buttons.
import { useTranslation } from 'react-i18next';
import { cn } from '@/lib/utils';
import { HISTORY_WINDOWS, type HistoryDays } from './history-queries';

export function HistoryWindowPicker({ days, onChange }: { days: HistoryDays; onChange: (days: HistoryDays) => void }) {
  const { t } = useTranslation();
  return (
    <div role="group" aria-label={t('history.window_label')} data-slot="history-window" className="flex w-fit self-start rounded-small border border-surface-3 p-0.5">
      {HISTORY_WINDOWS.map((d) => (
        <button
          key={d}
          type="button"
          data-days={d}
          aria-pressed={days === d}
          onClick={() => onChange(d)}
          className={cn(
            'reset-button h-6 rounded-extra-small px-2 text-[11px] outline-none focus-visible:ring-2 focus-visible:ring-primary',
            days === d ? 'bg-surface-2 text-white' : 'text-muted hover-fine:text-white',
          )}
        >
          {t(`history.windows.${d}`)}
        </button>
      ))}
    </div>
  );
}
