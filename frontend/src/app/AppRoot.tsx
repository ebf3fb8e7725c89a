import { Suspense, useEffect } from 'react';
import { BrowserRouter } from 'react-router';
import { QueryClientProvider } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { queryClient } from './query-client';
import { AppRoutes } from './AppRoutes';
import { AppToaster } from './AppToaster';
import { syncDocumentLanguage } from './sync-document-language';

export function AppRoot() {
  const { i18n } = useTranslation();
  useEffect(() => syncDocumentLanguage(i18n), [i18n]);
  return (
    <QueryClientProvider client={queryClient}>
      <BrowserRouter basename="/">
        {/* Empty while page modules load; the toaster sits outside so toasts stay visible. */}
        <Suspense fallback={null}>
          <AppRoutes />
        </Suspense>
        <AppToaster />
      </BrowserRouter>
    </QueryClientProvider>
  );
}
