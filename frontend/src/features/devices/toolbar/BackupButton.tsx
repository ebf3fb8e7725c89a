// Download backup: the site's db.json and history as one zip. A plain link,
// so that the browser streams the file to disk under the name the program
// gives it, however large the history is.
import { useTranslation } from 'react-i18next';
import { Archive } from 'lucide-react';
import { Button } from '@/components/ui/button';

export function BackupButton() {
  const { t } = useTranslation();
  const label = t('devices.backup');
  return (
    <Button asChild variant="secondary" size="icon-sm" className="lg:w-auto lg:px-3">
      <a href="/api/backup" download title={label} aria-label={label} data-slot="backup-link">
        <Archive size={15} aria-hidden="true" />
        <span className="text-[12px] max-lg:sr-only">{label}</span>
      </a>
    </Button>
  );
}
