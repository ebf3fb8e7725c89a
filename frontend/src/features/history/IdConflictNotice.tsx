import { useQuery } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { Fingerprint } from 'lucide-react';
import { idConflictQuery } from './history-queries';

/** A conflict older than this is history only (the backend records one a day while it lasts). */
export const ID_CONFLICT_SHOWN_MS = 36 * 3_600_000;

/** In the device's dialog: another device reports this one's id (its newest id_conflict event, while recent). */
export function IdConflictNotice({ deviceId, now = Date.now() }: { deviceId: string; now?: number }) {
  const { t } = useTranslation();
  const { data: conflict } = useQuery(idConflictQuery(deviceId));
  if (!conflict || !(now - Date.parse(conflict.time) < ID_CONFLICT_SHOWN_MS)) return null;
  const text = (v: unknown) => (typeof v === 'string' && v ? v : '—');
  return (
    <p data-slot="detail-id-conflict" className="flex items-start gap-2 border-b border-surface-2 bg-amber-400/10 px-4 py-2.5 text-[12px] text-white">
      <Fingerprint size={14} aria-hidden="true" className="mt-px shrink-0 text-amber-300" />
      {t('devices.dialog.id_conflict', { address: text(conflict.details?.address), other: text(conflict.details?.other_address) })}
    </p>
  );
}
