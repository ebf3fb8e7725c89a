import { useEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '@/components/ui/button';
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuLabel,
  DropdownMenuRadioGroup,
  DropdownMenuRadioItem,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from '@/components/ui/dropdown-menu';
import type { MenuAlign, MenuSide } from '@/components/ui/placement';
import { cn } from '@/lib/utils';
import { languageOptions, normalizeLanguage } from './language-options';
import { LanguagesIcon, type LanguagesIconHandle } from './LanguagesIcon';

/** How long one click keeps the globe turning. */
const ICON_TURN_MS = 700;

export interface LanguageMenuProps {
  align?: MenuAlign;
  side?: MenuSide;
  buttonClassName?: string;
  contentClassName?: string;
}

export function LanguageMenu({ align = 'start', side = 'bottom', buttonClassName, contentClassName }: LanguageMenuProps) {
  const { t, i18n } = useTranslation();
  const value = normalizeLanguage(i18n.resolvedLanguage || i18n.language);
  const iconRef = useRef<LanguagesIconHandle>(null);
  const timers = useRef<number[]>([]);

  useEffect(() => {
    const pending = timers.current;
    return () => pending.forEach((id) => window.clearTimeout(id));
  }, []);

  const startTurn = () => {
    iconRef.current?.startAnimation();
    // A second click does not prolong the turn: the first click's timer stops it.
    timers.current.push(window.setTimeout(() => iconRef.current?.stopAnimation(), ICON_TURN_MS));
  };

  const label = t('topbar.language', { defaultValue: 'Language' });
  return (
    <DropdownMenu>
      <DropdownMenuTrigger asChild>
        <Button
          variant="ghost"
          size="icon-sm"
          aria-label={label}
          className={cn('text-muted hover-fine:text-white', buttonClassName)}
          onClick={startTurn}
        >
          <LanguagesIcon ref={iconRef} size={16} />
        </Button>
      </DropdownMenuTrigger>
      <DropdownMenuContent align={align} side={side} sideOffset={12} className={cn('min-w-44', contentClassName)}>
        <DropdownMenuLabel>{label}</DropdownMenuLabel>
        <DropdownMenuSeparator />
        <DropdownMenuRadioGroup value={value} onValueChange={(lng) => void i18n.changeLanguage(lng)}>
          {languageOptions.map((o) => (
            <DropdownMenuRadioItem key={o.value} value={o.value}>
              {o.label}
            </DropdownMenuRadioItem>
          ))}
        </DropdownMenuRadioGroup>
      </DropdownMenuContent>
    </DropdownMenu>
  );
}
