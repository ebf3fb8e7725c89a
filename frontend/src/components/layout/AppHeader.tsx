import { Link, NavLink } from 'react-router';
import { useTranslation } from 'react-i18next';
import { ScanStatus } from '@/features/scan/ScanStatus';
import { cn } from '@/lib/utils';
import { LiveMark } from '@/features/live/LiveMark';
import { LanguageMenu } from './LanguageMenu';
import { wordmarkUrl } from './logo';

/** The header's page links, in order. */
const HEADER_LINKS = [
  { to: '/activity', slot: 'activity-link', label: 'activity.nav' },
  { to: '/settings', slot: 'settings-link', label: 'settings.nav' },
] as const;

export function AppHeader() {
  const { t } = useTranslation();
  return (
    <header className="mx-4 mb-6 flex items-center justify-between max-md:mb-2">
      <Link to="/devices" aria-label="Tamrix IBMS" className="flex shrink-0 items-center">
        <img src={wordmarkUrl} alt="Tamrix IBMS" className="h-8 w-auto shrink-0" />
      </Link>
      <div className="flex items-center gap-2">
        <ScanStatus />
        <LiveMark />
        <nav aria-label={t('settings.pages_nav')} className="flex items-center gap-1">
          {HEADER_LINKS.map(({ to, slot, label }) => (
            <NavLink
              key={to}
              to={to}
              data-slot={slot}
              className={({ isActive }) =>
                cn('rounded-small px-2 py-1 text-[13px] outline-none focus-visible:ring-2 focus-visible:ring-primary', isActive ? 'text-white' : 'text-muted hover-fine:text-white')
              }
            >
              {t(label)}
            </NavLink>
          ))}
        </nav>
        <LanguageMenu />
      </div>
    </header>
  );
}
