import { useState } from 'react';
import { useNavigate, useParams } from 'react-router';
import { useTranslation } from 'react-i18next';
import { Button } from '@/components/ui/button';
import { wordmarkUrl } from '@/components/layout/logo';
import { errorPageContent } from './error-page-content';

export default function ErrorPage() {
  const { errmsg } = useParams();
  const { t } = useTranslation();
  const navigate = useNavigate();
  const content = errorPageContent(errmsg, t, () => navigate('/devices'));
  // The logo comes from another host; without it the page shows the wordmark it carries itself.
  const [logoFailed, setLogoFailed] = useState(false);
  return (
    <div className="flex min-h-screen items-center justify-center overflow-hidden p-4">
      <div className="flex w-full max-w-md flex-col items-center">
        <img
          src={logoFailed ? wordmarkUrl : content.logo}
          alt={t('app.title')}
          data-slot="error-logo"
          className="mb-8 h-10 w-auto"
          onError={() => setLogoFailed(true)}
        />
        <div className="w-full rounded-big border border-surface-3 bg-surface-1 p-8 text-center">
          <div className="mb-6 flex flex-col items-center gap-2">
            <h1 className="text-[64px] leading-none font-bold text-white">{content.errorCode}</h1>
            <div className="h-1 w-16 rounded-full bg-primary" />
          </div>
          <h2 className="mb-3 text-h1">{content.errorTitle}</h2>
          <p className="mb-8 text-[13px] leading-relaxed text-muted">{content.errorMessage}</p>
          <Button variant="primary" size="lg" className="w-full" onClick={content.onButtonClick}>
            {content.buttonText}
          </Button>
        </div>
        <p className="mt-6 text-center text-[13px] text-muted">{t('error.support_hint')}</p>
      </div>
    </div>
  );
}
