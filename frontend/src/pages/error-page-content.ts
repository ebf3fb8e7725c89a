import type { TFunction } from 'i18next';

// Where the error page's logo comes from; set at build time (see README).
export const ERROR_LOGO_URL: string = import.meta.env.VITE_ERROR_LOGO_URL ?? 'https://www.tamrix.example/logo.svg';

export interface ErrorPageContent {
  logo: string;
  errorCode: string;
  errorTitle: string;
  errorMessage: string;
  buttonText: string;
  onButtonClick: () => void;
}

/** "unauthorization" (exactly) is the 401 card; every other value the 404 card. */
export function errorPageContent(errmsg: string | undefined, t: TFunction, goHome: () => void): ErrorPageContent {
  const unauthorized = errmsg === 'unauthorization';
  return {
    logo: ERROR_LOGO_URL,
    errorCode: unauthorized ? '401' : '404',
    errorTitle: t(unauthorized ? 'error.unauthorized_title' : 'error.not_found_title'),
    errorMessage: t(unauthorized ? 'error.unauthorized_message' : 'error.not_found_message'),
    buttonText: t('error.back_to_home'),
    onButtonClick: goHome,
  };
}
