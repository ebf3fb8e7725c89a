import { useId, useState } from 'react';
import { toast } from 'sonner';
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
  /** Called with a checked, trimmed address only. */
  onSend: (email: string) => void;
}

/** An address of the form name@host.domain, without blanks. */
export function isEmailAddress(text: string): boolean {
  return /^[^\s@]+@[^\s@.]+(\.[^\s@.]+)+$/.test(text);
}

/**
 * Asks for the address the device report is sent under, checks it, and
 * sends on Enter as on the button.
 */
export function ReportDialog({ open, onOpenChange, email, onEmailChange, sending, onSend }: ReportDialogProps) {
  const { t } = useTranslation();
  const emailId = useId();
  const [invalid, setInvalid] = useState(false);
  const send = () => {
    if (sending) return;
    const address = email.trim();
    const problem = !address ? 'devices.report_email_required' : !isEmailAddress(address) ? 'devices.report_email_invalid' : null;
    setInvalid(problem !== null);
    if (problem) {
      toast.error(t(problem));
      return;
    }
    onSend(address);
  };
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
            error={invalid}
            placeholder={t('devices.report_email_placeholder')}
            onChange={(e) => {
              setInvalid(false);
              onEmailChange(e.currentTarget.value);
            }}
            onKeyDown={(e) => {
              if (e.key !== 'Enter' || e.nativeEvent.isComposing) return;
              e.preventDefault();
              send();
            }}
          />
          <div className="flex justify-end gap-2">
            <Button variant="secondary" disabled={sending} onClick={() => onOpenChange(false)}>
              {t('common.cancel')}
            </Button>
            <Button loading={sending} onClick={send}>
              {t('devices.report')}
            </Button>
          </div>
        </DialogBody>
      </DialogContent>
    </Dialog>
  );
}
