// The compact view of the devices: one row each, sortable by any column, and
// only the rows near the view in the document (as the card grid).
import { memo, useRef, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { useVirtualizer } from '@tanstack/react-virtual';
import { ArrowDown, ArrowUp, Lock } from 'lucide-react';
import type { Device } from '@/api/types';
import { usePageScroller, useScrollerViewAtMount } from '@/components/layout/page-scroller';
import { deviceAddress, lastSeenMs } from '@/lib/device';
import { cn } from '@/lib/utils';
import type { CardState } from '../card/DeviceGrid';
import { columnSortOf, relativeTime, TABLE_COLUMNS, type SortOrder, type TableColumn } from '../device-query';
import { cardTitle, firmwareVersion, hasGeneration, updateVersion } from '../device-view';
import { useScrollMargin } from '../use-scroll-margin';

/** A row's height before it is measured. */
const ESTIMATED_ROW_PX = 37;

/** Columns a phone-width screen leaves out: the rest stay readable. */
const WIDE_ONLY: ReadonlySet<TableColumn> = new Set(['model', 'app', 'gen', 'firmware', 'update', 'auth']);

export interface DeviceTableProps {
  devices: readonly Device[];
  states?: ReadonlyMap<string, CardState>;
  now: number;
  sort: SortOrder;
  onSort: (sort: SortOrder) => void;
  onSelectDevice: (device: Device) => void;
  /** Controls at each row's end (the mute menu); clicks on them do not open the device. */
  rowActions?: (device: Device) => ReactNode;
}

const cellBase = 'px-2 py-2 text-left align-middle';
const hideOnPhone = (c: TableColumn) => (WIDE_ONLY.has(c) ? 'max-md:hidden' : '');

interface RowProps {
  device: Device;
  index: number;
  online: boolean;
  lastSeen: string;
  onSelectDevice: (device: Device) => void;
  measure: (el: HTMLElement | null) => void;
  rowActions?: (device: Device) => ReactNode;
}

const DeviceRow = memo(function DeviceRow({ device, index, online, lastSeen, onSelectDevice, measure, rowActions }: RowProps) {
  const { t } = useTranslation();
  const update = updateVersion(device);
  const cells: Record<TableColumn, React.ReactNode> = {
    status: (
      <span className={cn('flex items-center gap-1.5 whitespace-nowrap', online ? 'text-tamrix-online' : 'text-muted')}>
        <span aria-hidden="true" className={cn('size-1.5 rounded-full', online ? 'bg-tamrix-online' : 'bg-muted/60')} />
        {t(online ? 'device_status_items.online' : 'device_status_items.offline')}
      </span>
    ),
    name: (
      <button
        type="button"
        data-slot="row-title"
        onClick={(e) => {
          e.stopPropagation();
          onSelectDevice(device);
        }}
        className="reset-button scroll-mt-[calc(var(--devices-toolbar-h,0px)+48px)] text-left font-semibold break-words text-white outline-none hover-fine:text-cyan-300 focus-visible:ring-2 focus-visible:ring-primary"
      >
        {cardTitle(device)}
      </button>
    ),
    address: <span className="font-mono break-all">{deviceAddress(device) || '—'}</span>,
    model: device.model || '—',
    app: device.app || '—',
    gen: hasGeneration(device) ? device.gen : '—',
    firmware: <span className="font-mono break-all">{firmwareVersion(device) || '—'}</span>,
    update: update ? <span className="font-mono text-amber-300">{update}</span> : '—',
    auth:
      device.auth_enabled === true ? (
        <span className="flex items-center gap-1 text-amber-300">
          <Lock size={12} aria-hidden="true" />
          {t('devices.columns.auth_on')}
        </span>
      ) : (
        t('devices.columns.auth_off')
      ),
    last_seen: lastSeen || '—',
  };
  return (
    <tr
      ref={measure}
      data-index={index}
      data-slot="device-table-row"
      data-device-id={device.id}
      data-online={online}
      aria-rowindex={index + 2}
      onClick={() => onSelectDevice(device)}
      className="cursor-pointer border-b border-surface-2 text-[12px] text-muted hover-fine:bg-surface-1/60"
    >
      {TABLE_COLUMNS.map((c) => (
        <td key={c} data-column={c} className={cn(cellBase, hideOnPhone(c))}>
          {cells[c]}
        </td>
      ))}
      {rowActions && (
        <td data-column="actions" className={cn(cellBase, 'w-px whitespace-nowrap')} onClick={(e) => e.stopPropagation()}>
          {rowActions(device)}
        </td>
      )}
    </tr>
  );
});

export function DeviceTable({ devices, states, now, sort, onSort, onSelectDevice, rowActions }: DeviceTableProps) {
  const columnCount = TABLE_COLUMNS.length + (rowActions ? 1 : 0);
  const { t } = useTranslation();
  const scroller = usePageScroller();
  const body = useRef<HTMLTableSectionElement>(null);
  const active = columnSortOf(sort);

  // Where the table's body starts inside the scroller.
  const scrollMargin = useScrollMargin(body, scroller);
  // Until the scroller is measured the body counts as starting at its top:
  // the first render draws every row in view (and a few more).
  const atMount = useScrollerViewAtMount(scroller);

  const virtualizer = useVirtualizer({
    count: devices.length,
    getScrollElement: () => scroller ?? null,
    initialRect: atMount?.rect,
    initialOffset: atMount?.offset,
    estimateSize: () => ESTIMATED_ROW_PX,
    overscan: 10,
    scrollMargin,
    getItemKey: (i) => devices[i]?.id ?? i,
    enabled: Boolean(scroller),
  });

  // Before the page's frame is in the document no row is drawn: drawing every
  // row meanwhile would cost seconds at thousands of devices. Without a
  // scroller every row is drawn.
  const items = scroller
    ? virtualizer.getVirtualItems()
    : scroller === null
      ? devices.map((_, index) => ({ index, start: 0, end: 0, key: index }))
      : [];
  const padTop = scroller && items.length ? items[0].start - scrollMargin : 0;
  const padBottom = scroller && items.length ? virtualizer.getTotalSize() - (items[items.length - 1].end - scrollMargin) : 0;

  const headerSort = (c: TableColumn) => {
    const current = active?.column === c ? (active.descending ? 'descending' : 'ascending') : 'none';
    const next: SortOrder = current === 'ascending' ? `${c}_desc` : `${c}_asc`;
    return { current, next } as const;
  };

  return (
    <table
      data-slot="device-table"
      aria-rowcount={devices.length + 1}
      aria-label={t('devices.view.table')}
      className="w-full border-collapse"
    >
      <thead>
        <tr aria-rowindex={1} className="text-[11px] text-muted">
          {TABLE_COLUMNS.map((c) => {
            const { current, next } = headerSort(c);
            return (
              <th
                key={c}
                scope="col"
                aria-sort={current}
                data-column={c}
                className={cn('sticky top-[var(--devices-toolbar-h,0px)] z-10 border-b border-surface-3 bg-base font-normal', cellBase, hideOnPhone(c))}
              >
                <button
                  type="button"
                  onClick={() => onSort(next)}
                  className="reset-button flex items-center gap-1 whitespace-nowrap uppercase outline-none hover-fine:text-white focus-visible:ring-2 focus-visible:ring-primary"
                >
                  {t(`devices.columns.${c}`)}
                  {current === 'ascending' && <ArrowUp size={11} aria-hidden="true" />}
                  {current === 'descending' && <ArrowDown size={11} aria-hidden="true" />}
                </button>
              </th>
            );
          })}
          {rowActions && (
            <th scope="col" data-column="actions" className={cn('sticky top-[var(--devices-toolbar-h,0px)] z-10 border-b border-surface-3 bg-base font-normal', cellBase)}>
              <span className="sr-only">{t('devices.columns.actions')}</span>
            </th>
          )}
        </tr>
      </thead>
      <tbody ref={body}>
        {padTop > 0 && (
          <tr aria-hidden="true">
            <td colSpan={columnCount} style={{ height: padTop, padding: 0 }} />
          </tr>
        )}
        {items.map((item) => {
          const device = devices[item.index];
          const s = states?.get(device.id);
          const online = s?.online ?? true;
          const seen = online ? relativeTime(lastSeenMs(device), now) : s?.lastSeen;
          const lastSeen = !seen ? '' : online ? t(seen.key, { count: seen.count }) : t('devices.offline_for', { time: t(seen.key, { count: seen.count }) });
          return (
            <DeviceRow
              key={device.id}
              device={device}
              index={item.index}
              online={online}
              lastSeen={lastSeen}
              onSelectDevice={onSelectDevice}
              measure={virtualizer.measureElement}
              rowActions={rowActions}
            />
          );
        })}
        {padBottom > 0 && (
          <tr aria-hidden="true">
            <td colSpan={columnCount} style={{ height: padBottom, padding: 0 }} />
          </tr>
        )}
      </tbody>
    </table>
  );
}
