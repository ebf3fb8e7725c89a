import { useId } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '@/components/ui/button';
import { Dialog, DialogBody, DialogContent, DialogHeader, DialogTitle } from '@/components/ui/dialog';
import { Input } from '@/components/ui/input';

export interface ReportDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  email: string;
  onEmailChange: (email: string) => void;
  sending: boolean;
  onSend: () => void;
}

/**
 * Asks for the address the device report is sent under. Not a form: Enter
 * does nothing and the browser never validates the address.
 */
export function ReportDialog({ open, onOpenChange, email, onEmailChange, sending, onSend }: ReportDialogProps) {
  const { t } = useTranslation();
  const emailId = useId();
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent variant="dialog" className="max-w-[448px]" data-testid="report-dialog" aria-label={t('devices.report')}>
        <DialogHeader className="px-0 pb-4">
          <DialogTitle>{t('devices.report')}</DialogTitle>
        </DialogHeader>
        <DialogBody className="flex flex-col gap-4 px-0">
          <p className="text-[12px] leading-relaxed text-muted">{t('devices.report_description')}</p>
          <label htmlFor={emailId} className="sr-only">
            {t('devices.report_email_label')}
          </label>
          <Input
            id={emailId}
            inputSize="l"
            type="email"
            autoComplete="email"
            data-autofocus
            value={email}
            placeholder={t('devices.report_email_placeholder')}
            onChange={(e) => onEmailChange(e.currentTarget.value)}
          />
          <div className="flex justify-end gap-2">
            <Button variant="secondary" disabled={sending} onClick={() => onOpenChange(false)}>
              {t('common.cancel')}
            </Button>
            <Button loading={sending} onClick={onSend}>
              {t('devices.report')}
            </Button>
          </div>
        </DialogBody>
      </DialogContent>
    </Dialog>
  );
}
