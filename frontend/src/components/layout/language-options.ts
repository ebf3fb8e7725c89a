/** The languages offered in the header menu, in menu order; labels are not translated. */
export const languageOptions = [
  { value: 'zh-CN', label: '简体中文' },
  { value: 'en-US', label: 'English' },
] as const;

/**
 * Maps a language code to the menu's value. Codes the menu does not offer map
 * to a value that marks no item (zh-TW, zh), so the menu then shows no choice.
 */
export function normalizeLanguage(code: string | null | undefined): string {
  const lng = code || 'zh';
  const exact = languageOptions.find((o) => o.value === lng);
  if (exact) return exact.value;
  if (lng.startsWith('zh-TW') || lng.startsWith('zh-HK')) return 'zh-TW';
  if (lng.startsWith('zh')) return 'zh';
  const prefixed = languageOptions.find((o) => lng.startsWith(o.value));
  return prefixed ? prefixed.value : 'zh';
}
