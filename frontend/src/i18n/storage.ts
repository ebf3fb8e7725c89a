/** Local-storage key under which the operator's language choice is remembered. */
export const LANGUAGE_STORAGE_KEY = 'tamrix.language';

/** Local storage, or null when it is absent or refuses writes (private modes, disabled storage). */
export function usableStorage(): Storage | null {
  try {
    const storage = window.localStorage;
    if (!storage) return null;
    const probe = '__tamrix_probe__';
    storage.setItem(probe, probe);
    storage.removeItem(probe);
    return storage;
  } catch {
    return null;
  }
}

export function readRememberedLanguage(): string | null {
  try {
    return usableStorage()?.getItem(LANGUAGE_STORAGE_KEY) ?? null;
  } catch {
    return null;
  }
}

export function rememberLanguage(code: string): void {
  try {
    usableStorage()?.setItem(LANGUAGE_STORAGE_KEY, code);
  } catch {
    // Nothing to remember into; the next load decides from the browser again.
  }
}

/** The candidates for the start-up language, best first. */
export function languageCandidates(): string[] {
  const nav = (typeof navigator !== 'undefined' ? navigator : {}) as Navigator & { userLanguage?: string };
  const out: string[] = [];
  const remembered = readRememberedLanguage();
  if (remembered) out.push(remembered);
  if (Array.isArray(nav.languages)) out.push(...nav.languages);
  if (nav.userLanguage) out.push(nav.userLanguage);
  if (nav.language) out.push(nav.language);
  return out;
}
