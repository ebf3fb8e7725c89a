import { Link } from 'react-router';
import { LanguageMenu } from './LanguageMenu';
import { wordmarkUrl } from './logo';

export function AppHeader() {
  return (
    <header className="mx-4 mb-6 flex items-center justify-between max-md:mb-2">
      <Link to="/devices" aria-label="Tamrix IBMS" className="flex shrink-0 items-center">
        <img src={wordmarkUrl} alt="Tamrix IBMS" className="h-8 w-auto shrink-0" />
      </Link>
      <div className="flex items-center gap-2">
        <LanguageMenu />
      </div>
    </header>
  );
}
