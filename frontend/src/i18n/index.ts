import i18n from 'i18next';
import LanguageDetector from 'i18next-browser-languagedetector';
import { initReactI18next } from 'react-i18next';
import enUS from './en-US';
import zhCN from './zh-CN';
import { detectLanguage, FALLBACK_LANGUAGE, SUPPORTED_LANGUAGES } from './detect-language';
import { languageCandidates, rememberLanguage } from './storage';

// The detector only hands i18next our own choice (and stores changes), so the
// start-up language follows detectLanguage exactly rather than the library's
// own matching rules.
const detector = new LanguageDetector();
detector.addDetector({
  name: 'tamrix',
  lookup: () => detectLanguage(languageCandidates()),
  cacheUserLanguage: (lng: string) => rememberLanguage(lng),
});

// Both catalogues are bundled, so initialisation is synchronous: the
// language is settled before the first render.
void i18n
  .use(detector)
  .use(initReactI18next)
  .init({
    resources: { 'en-US': { translation: enUS }, 'zh-CN': { translation: zhCN } },
    supportedLngs: [...SUPPORTED_LANGUAGES],
    nonExplicitSupportedLngs: false,
    fallbackLng: FALLBACK_LANGUAGE,
    load: 'currentOnly',
    initAsync: false,
    interpolation: { escapeValue: false },
    returnNull: false,
    detection: { order: ['tamrix'], caches: ['tamrix'] },
    react: { useSuspense: false },
  });

export default i18n;
