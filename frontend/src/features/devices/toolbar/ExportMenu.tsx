// Export (CSV, JSON): the devices of the current view as a file from the
// server, which applies the page's own query; says how many it wrote.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { Download } from 'lucide-react';
import { exportDevices } from '@/api/client';
import { Button } from '@/components/ui/button';
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from '@/components/ui/dropdown-menu';
import { formatCount } from '../format';

/** Hands a file to the browser as a download. */
function saveFile(blob: Blob, fileName: string) {
  if (typeof URL.createObjectURL !== 'function') return;
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = fileName;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10_000);
}

export function ExportMenu({ query }: { query: URLSearchParams }) {
  const { t, i18n } = useTranslation();
  const language = i18n.resolvedLanguage ?? i18n.language;
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState('');

  const run = async (format: 'csv' | 'json') => {
    setBusy(true);
    const file = await exportDevices(format, query);
    setBusy(false);
    if ('blob' in file) {
      saveFile(file.blob, file.fileName);
      const text = t('devices.export.done', { count: formatCount(file.count, language), file: file.fileName });
      setResult(text);
      toast.success(text);
    } else {
      setResult('');
      toast.error(t('devices.export.error'), { description: file.msg || undefined });
    }
  };

  return (
    <>
      <DropdownMenu>
        <DropdownMenuTrigger asChild>
          <Button variant="secondary" size="icon-sm" className="lg:w-auto lg:px-3" title={t('devices.export.label')} aria-label={t('devices.export.label')} disabled={busy} data-slot="export-menu">
            <Download size={15} aria-hidden="true" />
            <span className="text-[12px] max-lg:sr-only">{t('devices.export.label')}</span>
          </Button>
        </DropdownMenuTrigger>
        <DropdownMenuContent align="end">
          <DropdownMenuItem data-format="csv" onClick={() => void run('csv')}>
            {t('devices.export.csv')}
          </DropdownMenuItem>
          <DropdownMenuItem data-format="json" onClick={() => void run('json')}>
            {t('devices.export.json')}
          </DropdownMenuItem>
        </DropdownMenuContent>
      </DropdownMenu>
      <span data-slot="export-result" role="status" className="sr-only">
        {result}
      </span>
    </>
  );
}
