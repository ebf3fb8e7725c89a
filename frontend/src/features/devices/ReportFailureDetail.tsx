import { useTranslation } from 'react-i18next';

// Stands for the detail while the catalogue's sentence is split around it.
const SLOT = '\u0000';

/**
 * "Details: …" in the page's language around what the server or the
 * transport said. Their words come untranslated, so they are kept as they
 * came in an element of their own, apart from the page's sentence.
 */
export function ReportFailureDetail({ detail }: { detail: string }) {
  const { t } = useTranslation();
  const [before, after = ''] = t('devices.report_error_detail', { detail: SLOT }).split(SLOT);
  return (
    <>
      {before}
      <span data-slot="failure-detail" className="break-words">
        {detail}
      </span>
      {after}
    </>
  );
}
