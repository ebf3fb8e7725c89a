import { useQuery } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { HardDrive } from 'lucide-react';
import { storageStatusQuery } from './storage-query';

/** Stays for as long as the program's changes do not reach the disk; nothing while they do. */
export function StorageBanner() {
  const { t } = useTranslation();
  const { data } = useQuery(storageStatusQuery());
  if (!data?.problem) return null;
  return (
    <div
      role="alert"
      data-slot="storage-banner"
      data-problem={data.problem}
      className="mx-4 mb-4 flex items-start gap-3 rounded-medium border border-danger/40 bg-danger-10 px-3 py-2 text-[12px] text-white"
    >
      <HardDrive size={15} aria-hidden="true" className="mt-px shrink-0 text-danger" />
      <span className="min-w-0 flex-1 break-words">
        {t(`storage.${data.problem}`, { folder: data.folder, error: data.error })}
        {data.history_queued > 0 && <> {t('storage.history_queued', { count: data.history_queued })}</>}
      </span>
    </div>
  );
}
