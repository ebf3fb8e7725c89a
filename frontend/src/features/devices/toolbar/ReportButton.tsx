// Report: opens the report dialog, unless the build has no report address,
// in which case the button is disabled and says why (an upload could only
// fail). Until the program has answered, the button works as before.
import { useQuery } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { Send } from 'lucide-react';
import { Button } from '@/components/ui/button';
import { buildInfoQuery } from '../queries/build-query';

export function ReportButton({ onOpen }: { onOpen: () => void }) {
  const { t } = useTranslation();
  const { data: build } = useQuery(buildInfoQuery());
  const noAddress = build?.report_address === false;
  const label = t('devices.report');
  return (
    <span title={noAddress ? t('devices.report_no_address') : undefined} data-slot="report-button">
      <Button
        variant="secondary"
        size="icon-sm"
        className="lg:w-auto lg:px-3"
        title={noAddress ? t('devices.report_no_address') : label}
        aria-label={noAddress ? `${label}: ${t('devices.report_no_address')}` : label}
        disabled={noAddress}
        onClick={onOpen}
      >
        <Send size={15} aria-hidden="true" />
        <span className="text-[12px] max-lg:sr-only">{label}</span>
      </Button>
    </span>
  );
}
