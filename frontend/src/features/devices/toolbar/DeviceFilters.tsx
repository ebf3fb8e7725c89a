// The page's search box, status filter, sort order and view switch.
import { memo, useId } from 'react';
import { useTranslation } from 'react-i18next';
import { LayoutGrid, Search, Table2 } from 'lucide-react';
import { Input } from '@/components/ui/input';
import { cn } from '@/lib/utils';
import { SORT_ORDERS, STATUS_FILTERS, VIEWS, type DeviceQuery } from '../device-query';

const selectClasses =
  'h-8 rounded-small border border-surface-3 bg-surface-1 px-2 text-[12px] text-white outline-none focus-visible:ring-2 focus-visible:ring-primary';

export interface DeviceFiltersProps {
  query: DeviceQuery;
  setQuery: (change: Partial<DeviceQuery>) => void;
  searchBox: React.RefObject<HTMLInputElement | null>;
}

// Memoised: the page draws again at every live change, these only when their own values change.
export const DeviceFilters = memo(function DeviceFilters({ query, setQuery, searchBox }: DeviceFiltersProps) {
  const { t } = useTranslation();
  const ids = useId();
  return (
  <div data-slot="device-filters" role="search" className="flex flex-wrap items-center gap-2">
    <label className="relative min-w-[12rem] flex-1 max-md:basis-full">
      <span className="sr-only">{t('devices.search_placeholder')}</span>
      <Search size={14} aria-hidden="true" className="pointer-events-none absolute top-1/2 left-2.5 z-10 -translate-y-1/2 text-muted" />
      <Input
        ref={searchBox}
        type="search"
        data-slot="device-search"
        value={query.q}
        placeholder={t('devices.search_placeholder')}
        aria-keyshortcuts="/"
        onChange={(e) => setQuery({ q: e.currentTarget.value })}
        className="pl-8"
      />
    </label>
    <span className="flex items-center gap-1.5 text-[11px] text-muted">
      <label htmlFor={`${ids}-status`}>{t('devices.filters.status_label')}</label>
      <select
        id={`${ids}-status`}
        data-slot="status-filter"
        className={selectClasses}
        value={query.status}
        onChange={(e) => setQuery({ status: e.currentTarget.value as DeviceQuery['status'] })}
      >
        {STATUS_FILTERS.map((s) => (
          <option key={s} value={s}>
            {t(`devices.filters.status.${s}`)}
          </option>
        ))}
      </select>
    </span>
    <span className="flex items-center gap-1.5 text-[11px] text-muted">
      <label htmlFor={`${ids}-sort`}>{t('devices.filters.sort_label')}</label>
      <select
        id={`${ids}-sort`}
        data-slot="sort-order"
        className={selectClasses}
        value={query.sort}
        onChange={(e) => setQuery({ sort: e.currentTarget.value as DeviceQuery['sort'] })}
      >
        {SORT_ORDERS.map((s) => (
          <option key={s} value={s}>
            {t(`devices.filters.sort.${s}`)}
          </option>
        ))}
        {!(SORT_ORDERS as readonly string[]).includes(query.sort) && (
          <option value={query.sort}>{t(`devices.columns.${query.sort.replace(/_(asc|desc)$/, '')}`)}</option>
        )}
      </select>
    </span>
    <div role="group" aria-label={t('devices.view.label')} data-slot="view-switch" className="flex rounded-small border border-surface-3 p-0.5">
      {VIEWS.map((v) => {
        const Icon = v === 'cards' ? LayoutGrid : Table2;
        return (
          <button
            key={v}
            type="button"
            aria-pressed={query.view === v}
            title={t(`devices.view.${v}`)}
            onClick={() => setQuery({ view: v })}
            className={cn(
              'reset-button flex h-7 items-center gap-1.5 rounded-extra-small px-2 text-[12px] outline-none focus-visible:ring-2 focus-visible:ring-primary',
              query.view === v ? 'bg-surface-2 text-white' : 'text-muted hover-fine:text-white',
            )}
          >
            <Icon size={14} aria-hidden="true" />
            <span className="max-lg:sr-only">{t(`devices.view.${v}`)}</span>
          </button>
        );
      })}
    </div>
  </div>
  );
});
