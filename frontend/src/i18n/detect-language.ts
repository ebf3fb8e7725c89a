export const SUPPORTED_LANGUAGES = ['en-US', 'zh-CN'] as const;
export type SupportedLanguage = (typeof SUPPORTED_LANGUAGES)[number];
export const FALLBACK_LANGUAGE: SupportedLanguage = 'en-US';

function isSupported(code: string): code is SupportedLanguage {
  return (SUPPORTED_LANGUAGES as readonly string[]).includes(code);
}

/** Standard letter case of a language tag: zh-cn -> zh-CN, zh-hant-hk -> zh-Hant-HK. */
export function canonicalTag(code: string): string {
  return code
    .split('-')
    .map((part, i) => {
      if (i === 0) return part.toLowerCase();
      if (part.length === 2) return part.toUpperCase();
      if (part.length === 4) return part[0].toUpperCase() + part.slice(1).toLowerCase();
      return part.toLowerCase();
    })
    .join('-');
}

/**
 * Chooses the UI language from candidate codes, best first (remembered
 * choice, then the browser's preferences). An exact supported code first in
 * line wins; then any candidate that is supported up to letter case; then the
 * first candidate whose primary language we speak; else English.
 */
export function detectLanguage(candidates: readonly (string | null | undefined)[]): SupportedLanguage {
  const list = candidates.filter((c): c is string => typeof c === 'string' && c.length > 0);
  if (list.length > 0 && isSupported(list[0])) return list[0];
  for (const c of list) {
    const canonical = canonicalTag(c);
    if (isSupported(canonical)) return canonical;
  }
  for (const c of list) {
    const primary = c.split('-')[0].toLowerCase();
    const match = SUPPORTED_LANGUAGES.find((s) => s.split('-')[0] === primary);
    if (match) return match;
  }
  return FALLBACK_LANGUAGE;
}
