// Retires every device of the page's current filtered view at once, after a
// confirmation that says how many.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { Archive } from 'lucide-react';
import { Button } from '@/components/ui/button';
import { Dialog, DialogBody, DialogContent, DialogHeader, DialogTitle } from '@/components/ui/dialog';
import { asApiFailure } from '@/features/devices/queries/api-failure';
import { formatCount } from '@/features/devices/format';
import { useSetRetired } from './annotations-queries';

export function RetireShownButton({ ids }: { ids: readonly string[] }) {
  const { t, i18n } = useTranslation();
  const language = i18n.resolvedLanguage ?? i18n.language;
  const [open, setOpen] = useState(false);
  const change = useSetRetired();
  const count = formatCount(ids.length, language);

  // Awaited rather than given as mutate's callbacks: the live page can drop
  // the retired devices from the view (and this button with them) before the
  // answer arrives, and a callback of an unmounted caller never runs.
  const confirm = () =>
    change.mutateAsync({ ids, retired: true }).then(
      (n) => {
        setOpen(false);
        toast.success(t('retire.retired_done', { count: formatCount(n, language) }));
      },
      (err) => toast.error(t('retire.error'), { description: asApiFailure(err).detail || undefined }),
    );

  return (
    <>
      <Button variant="secondary" size="icon-sm" className="lg:w-auto lg:px-3" data-slot="retire-shown" aria-label={t('retire.retire_shown', { count })} title={t('retire.retire_shown', { count })} onClick={() => setOpen(true)}>
        <Archive size={15} aria-hidden="true" />
        <span className="text-[12px] max-lg:sr-only">{t('retire.retire_shown', { count })}</span>
      </Button>
      <Dialog open={open} onOpenChange={(o) => !change.isPending && setOpen(o)}>
        <DialogContent variant="dialog" role="alertdialog" className="max-w-[448px]" data-testid="retire-confirm" aria-label={t('retire.confirm_title', { count })}>
          <DialogHeader className="px-0 pb-4">
            <DialogTitle>{t('retire.confirm_title', { count })}</DialogTitle>
          </DialogHeader>
          <DialogBody className="flex flex-col gap-4 px-0">
            <p className="text-[12px] leading-relaxed text-muted">{t('retire.confirm_desc')}</p>
            <div className="flex justify-end gap-2">
              <Button variant="secondary" data-autofocus disabled={change.isPending} onClick={() => setOpen(false)}>
                {t('common.cancel')}
              </Button>
              <Button variant="dangerSecondary" className="inset-ring-1 inset-ring-danger" loading={change.isPending} data-slot="retire-confirm" onClick={confirm}>
                {t('retire.confirm', { count })}
              </Button>
            </div>
          </DialogBody>
        </DialogContent>
      </Dialog>
    </>
  );
}
