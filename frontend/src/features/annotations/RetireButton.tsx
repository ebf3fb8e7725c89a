// The device dialog's Retire / Restore action, with "retired on …" while retired.
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { Archive, ArchiveRestore } from 'lucide-react';
import { Button } from '@/components/ui/button';
import { asApiFailure } from '@/features/devices/queries/api-failure';
import { formatTimestamp } from '@/features/devices/format';
import { useSetRetired } from './annotations-queries';
import { useAnnotations } from './use-retired';

/** `retired`: the states' word on the device. */
export function RetireButton({ deviceId, retired }: { deviceId: string; retired: boolean }) {
  const { t, i18n } = useTranslation();
  const notes = useAnnotations();
  const change = useSetRetired();
  const note = notes.data?.[deviceId];

  const run = () =>
    change.mutate(
      { ids: [deviceId], retired: !retired },
      {
        onSuccess: (n) => toast.success(t(retired ? 'retire.restored_done' : 'retire.retired_done', { count: n })),
        onError: (err) => toast.error(t('retire.error'), { description: asApiFailure(err).detail || undefined }),
      },
    );

  return (
    <span data-slot="retire-action" className="flex items-center gap-2">
      {retired && (
        <span data-slot="retired-on" className="text-[12px] text-muted">
          {note?.retired_at ? t('retire.retired_on', { time: formatTimestamp(note.retired_at, i18n.resolvedLanguage) }) : t('retire.retired_chip')}
        </span>
      )}
      <Button variant="secondary" size="sm" data-slot={retired ? 'restore-device' : 'retire-device'} disabled={change.isPending} onClick={run}>
        {retired ? <ArchiveRestore size={14} aria-hidden="true" /> : <Archive size={14} aria-hidden="true" />}
        {t(retired ? 'retire.restore' : 'retire.retire')}
      </Button>
    </span>
  );
}
