import type { i18n as I18n } from 'i18next';

/** The document's lang attribute for a UI language: "en" for English, else "zh-CN". */
export function documentLangFor(code: string): string {
  return code === 'en' || code === 'en-US' ? 'en' : 'zh-CN';
}

/**
 * Keeps <html lang> in step with the UI language (it selects the font
 * stacks). Returns the function that stops following.
 */
export function syncDocumentLanguage(i18n: I18n): () => void {
  const apply = (code: string) => {
    document.documentElement.lang = documentLangFor(code);
  };
  apply(i18n.resolvedLanguage || i18n.language || 'zh');
  i18n.on('languageChanged', apply);
  return () => i18n.off('languageChanged', apply);
}
