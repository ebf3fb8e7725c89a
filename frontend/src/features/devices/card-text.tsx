// Texts for the device cards and their component rows. A grid mounts dozens of
// cards with a dozen rows each: one language subscription for all of them, and
// each text worked out once per language instead of once per card.
import { createContext, useContext, useMemo, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import i18n from '@/i18n';

export type CardT = (key: string, options?: Record<string, unknown>) => string;

/** Beyond this many different texts the cache starts again (the "… ago" texts keep changing). */
const MAX_CACHED = 5000;

/** t with a cache of its answers; t changes with the language, so a new language gets a new cache. */
export function cachedT(t: (key: string, options?: Record<string, unknown>) => string): CardT {
  const cache = new Map<string, string>();
  return (key, options) => {
    const id = options === undefined ? key : `${key}\u0000${JSON.stringify(options)}`;
    let text = cache.get(id);
    if (text === undefined) {
      if (cache.size >= MAX_CACHED) cache.clear();
      text = t(key, options);
      cache.set(id, text);
    }
    return text;
  };
}

const CardTextContext = createContext<CardT | null>(null);

export function CardTextProvider({ children }: { children: ReactNode }) {
  const { t } = useTranslation();
  const value = useMemo(() => cachedT(t as (key: string, options?: Record<string, unknown>) => string), [t]);
  return <CardTextContext.Provider value={value}>{children}</CardTextContext.Provider>;
}

// Outside a provider (a card drawn on its own) the current language, uncached.
const plainT: CardT = (key, options) => i18n.t(key, options) as string;

/** The provider's t; everything under a provider draws again when the language changes. */
export function useCardText(): CardT {
  return useContext(CardTextContext) ?? plainT;
}
