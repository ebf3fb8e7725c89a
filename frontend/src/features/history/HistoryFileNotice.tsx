// Why the site's events are not being recorded, when they are not: the
// history's file cannot be written, is a newer program's, or cannot be used.
import { useQuery } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { TriangleAlert } from 'lucide-react';
import { historyStatusQuery } from './history-queries';

export function HistoryFileNotice() {
  const { t } = useTranslation();
  const { data: state } = useQuery(historyStatusQuery());
  if (!state || state === 'opening' || state === 'recording') return null;
  return (
    <p role="status" data-slot="history-file-notice" data-state={state} className="flex items-start gap-2 rounded-small border border-amber-400/40 px-3 py-2 text-[12px] text-amber-300">
      <TriangleAlert size={14} aria-hidden="true" className="mt-0.5 shrink-0" />
      {t(`activity.history_file.${state}`)}
    </p>
  );
}
