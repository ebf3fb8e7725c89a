import { memo, startTransition, useEffect, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { useVirtualizer, type VirtualItem } from '@tanstack/react-virtual';
import { Box, Radar, SearchX } from 'lucide-react';
import type { Device } from '@/api/types';
import { usePageScroller, useScrollerViewAtMount } from '@/components/layout/page-scroller';
import { CardTextProvider, useCardText } from '../card-text';
import type { DurationKey, RelativeTimeKey } from '../device-query';
import { useScrollMargin } from '../use-scroll-margin';
import { onCardGridKeyDown, onCardGridPointerDown } from './card-keyboard';
import { DeviceCard } from './DeviceCard';

/** What a card needs besides its record; decided by the page, which owns the clock. */
export interface CardState {
  online: boolean;
  /** For an offline device: how long it has been silent; null when it never answered. Worded only for the cards drawn. */
  lastSeen: { key: DurationKey | RelativeTimeKey; count: number } | null;
}

export interface DeviceGridProps {
  /** The devices to show, already filtered and sorted. */
  devices: readonly Device[];
  /** Per device id; a device missing here counts as online. */
  states?: ReadonlyMap<string, CardState>;
  /** True only while no list has ever loaded: placeholders instead of cards. */
  isLoading: boolean;
  /** The site holds devices but the search and filter leave none. */
  noMatches?: boolean;
  /** No device yet, and a scan runs or may run: say so instead of "no devices". */
  scanning?: { desc: string } | null;
  onSelectDevice: (device: Device) => void;
}

const PLACEHOLDERS = Array.from({ length: 8 }, (_, i) => i);
const gridClasses = 'grid grid-cols-1 gap-3 sm:grid-cols-2 lg:grid-cols-3 xl:grid-cols-4';
const GAP_PX = 12;
/** Each step of drawing a row ahead waits at most this long for an idle moment. */
const IDLE_DRAW_TIMEOUT_MS = 150;
/** A typical card; rows are measured once shown. */
const ESTIMATED_ROW_PX = 250;

// The grid's columns follow the window width like the classes above, at the
// theme's breakpoints (--breakpoint-sm/lg/xl in styles/index.css).
const COLUMN_QUERIES: [string, number][] = [
  ['(min-width: 1280px)', 4],
  ['(min-width: 1124px)', 3],
  ['(min-width: 320px)', 2],
];

function currentColumns(): number {
  if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return 1;
  for (const [query, n] of COLUMN_QUERIES) if (window.matchMedia(query).matches) return n;
  return 1;
}

function subscribeColumns(onChange: () => void): () => void {
  if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return () => {};
  const lists = COLUMN_QUERIES.map(([q]) => window.matchMedia(q));
  for (const l of lists) l.addEventListener('change', onChange);
  return () => lists.forEach((l) => l.removeEventListener('change', onChange));
}

function useColumns(): number {
  return useSyncExternalStore(subscribeColumns, currentColumns, () => 1);
}

function EmptyPanel({ state, icon, title, desc }: { state: string; icon: ReactNode; title: string; desc: string }) {
  return (
    <div
      data-slot="device-grid"
      data-state={state}
      className="flex min-h-[280px] flex-col items-center justify-center gap-3 rounded-big border border-dashed border-surface-3 p-8 text-center"
    >
      <span className="flex size-12 items-center justify-center rounded-medium bg-surface-1 text-muted">{icon}</span>
      <h3 className="text-[15px] font-semibold text-white">{title}</h3>
      <p className="max-w-[320px] text-[12px] text-muted">{desc}</p>
    </div>
  );
}

interface RowProps {
  devices: readonly Device[];
  states?: ReadonlyMap<string, CardState>;
  onSelectDevice: (device: Device) => void;
}

/** The cards of one row. Each card is memoised: an unchanged record with an unchanged state is not drawn again. */
function RowCards({ devices, states, onSelectDevice }: RowProps) {
  const t = useCardText();
  return devices.map((device) => {
    const s = states?.get(device.id);
    const online = s?.online ?? true;
    const lastSeen = !online && s?.lastSeen ? t('devices.offline_for', { time: t(s.lastSeen.key, { count: s.lastSeen.count }) }) : '';
    return <DeviceCard key={device.id} device={device} online={online} offlineFor={lastSeen} onClick={onSelectDevice} />;
  });
}

interface VirtualRowProps extends RowProps {
  index: number;
  columns: number;
  top: number;
  /** The row is (partly) in view: its cards are drawn at once, not in later, idle passes. */
  inView: boolean;
  measure: (el: HTMLElement | null) => void;
}

/**
 * Runs `task` at an idle moment of the main thread (after the next frame when
 * `nextFrame`), or within IDLE_DRAW_TIMEOUT_MS; returns the cancel.
 */
function whenIdle(task: () => void, nextFrame: boolean): () => void {
  if (typeof requestIdleCallback !== 'function') {
    const id = window.setTimeout(task, 0);
    return () => window.clearTimeout(id);
  }
  let idle = 0;
  let frame = 0;
  const wait = () => {
    idle = requestIdleCallback(task, { timeout: IDLE_DRAW_TIMEOUT_MS });
  };
  if (nextFrame) frame = requestAnimationFrame(wait);
  else wait();
  return () => {
    cancelAnimationFrame(frame);
    cancelIdleCallback(idle);
  };
}

/**
 * One grid row. A row that enters the document outside the view (the
 * overscan) is drawn ahead in idle moments, one step per frame: its cards are
 * built one at a time while the row stays hidden (script only), then the row
 * is shown and measured (the browser's style, layout and paint). Building a
 * whole row or building and showing it at once would take more than a frame's
 * budget on a modest PC. A row in view is shown at once, whole.
 */
const VirtualRow = memo(function VirtualRow({ devices, states, onSelectDevice, index, columns, top, inView, measure }: VirtualRowProps) {
  const from = index * columns;
  const count = Math.min(columns, devices.length - from);
  const [built, setBuilt] = useState(inView ? count : 0);
  const [shown, setShown] = useState(inView);
  if (inView && !shown) setShown(true);
  useEffect(() => {
    if (shown) return;
    const step = built < count ? () => setBuilt(built + 1) : () => setShown(true);
    return whenIdle(() => startTransition(step), built > 0);
  }, [built, shown, count]);
  const cards = shown ? count : built;
  // Each row is a compositor layer of its own: a row that comes in is painted
  // and layered alone, instead of the browser layering the whole grid again.
  return (
    <div
      data-index={index}
      data-slot="device-row"
      data-stage={shown ? 'shown' : cards > 0 ? 'building' : 'none'}
      ref={shown ? measure : undefined}
      className="absolute top-0 left-0 grid w-full items-start gap-3 will-change-transform data-[stage=building]:hidden"
      style={{ transform: `translateY(${top}px)`, gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))` }}
    >
      {cards > 0 && <RowCards devices={devices.slice(from, from + cards)} states={states} onSelectDevice={onSelectDevice} />}
    </div>
  );
});

/**
 * Only the rows near the visible part of the page's scroller are in the
 * document; each row is measured as drawn, so cards keep their natural height.
 */
const VirtualRows = memo(function VirtualRows({ devices, states, onSelectDevice, scroller }: RowProps & { scroller: HTMLElement }) {
  const columns = useColumns();
  const rowCount = Math.ceil(devices.length / columns);
  const box = useRef<HTMLDivElement>(null);
  // Where the grid starts inside the scroller (the toolbar above it may wrap).
  const scrollMargin = useScrollMargin(box, scroller);
  const atMount = useScrollerViewAtMount(scroller);

  const virtualizer = useVirtualizer({
    count: rowCount,
    getScrollElement: () => scroller,
    // Until the scroller is measured (after the first render) the grid counts
    // as starting at the scroller's top: that takes in every row in view, and
    // at most a row more.
    initialRect: atMount?.rect,
    initialOffset: atMount?.offset,
    estimateSize: () => ESTIMATED_ROW_PX,
    gap: GAP_PX,
    // Rows beyond the view are drawn ahead, in slices, before they scroll in.
    // Two rows (about 500 px) give a steady scroll time to draw them; every
    // further row would add to what the browser lays out and paints each time
    // a row comes in.
    overscan: 2,
    scrollMargin,
    // A row is known by its first device, so a reload that changes nothing keeps every measurement.
    getItemKey: (i) => `${columns}:${devices[i * columns]?.id ?? i}`,
  });

  const rows = virtualizer.getVirtualItems();
  const viewTop = virtualizer.scrollOffset ?? 0;
  // Without a view yet only the first row counts as in view (the rest follow
  // in the same frame once it is known); a scroller without a height (no
  // layout) has every row in view.
  const view = virtualizer.scrollRect;
  const inView = (row: VirtualItem) =>
    view === null ? row.index === 0 : view.height <= 0 || (row.end > viewTop && row.start < viewTop + view.height);
  // The perspective (which changes nothing on screen: the rows only move in
  // the plane) makes the browser paint each row whole, once. Without it the
  // rows are painted only around the view, and all of them are painted again
  // each time the page has scrolled a few hundred pixels further.
  return (
    <div
      ref={box}
      data-slot="device-grid"
      data-state="ready"
      data-columns={columns}
      className="relative w-full perspective-[1000px]"
      style={{ height: virtualizer.getTotalSize() }}
      onKeyDown={onCardGridKeyDown}
      onPointerDown={onCardGridPointerDown}
    >
      {rows.map((row) => (
        <VirtualRow
          key={row.key}
          index={row.index}
          columns={columns}
          top={row.start - scrollMargin}
          inView={inView(row)}
          measure={virtualizer.measureElement}
          devices={devices}
          states={states}
          onSelectDevice={onSelectDevice}
        />
      ))}
    </div>
  );
});

/** Placeholders before the first list, the empty panels, or the cards (virtualised inside the page's scroller). */
export function DeviceGrid({ devices, states, isLoading, noMatches = false, scanning = null, onSelectDevice }: DeviceGridProps) {
  const { t } = useTranslation();
  // undefined before the page's frame is in the document; null when the grid has no scroller (then every card is drawn).
  const scroller = usePageScroller();

  if (isLoading) {
    return (
      <div data-slot="device-grid" data-state="loading" aria-busy="true" className={gridClasses}>
        {PLACEHOLDERS.map((i) => (
          <div key={i} data-slot="device-placeholder" className="h-[168px] animate-pulse rounded-big bg-surface-1/70" />
        ))}
      </div>
    );
  }
  if (devices.length === 0) {
    if (scanning && !noMatches) {
      return (
        <div role="status" aria-live="polite">
          <EmptyPanel state="scanning" icon={<Radar size={22} aria-hidden="true" className="animate-pulse" />} title={t('devices.scanning_title')} desc={scanning.desc} />
        </div>
      );
    }
    return noMatches ? (
      <EmptyPanel state="no-matches" icon={<SearchX size={22} aria-hidden="true" />} title={t('devices.empty_search_title')} desc={t('devices.empty_search_desc')} />
    ) : (
      <EmptyPanel state="empty" icon={<Box size={22} aria-hidden="true" />} title={t('devices.empty_title')} desc={t('devices.empty_desc')} />
    );
  }
  if (scroller === undefined) return <div data-slot="device-grid" data-state="measuring" />;
  if (scroller === null) {
    return (
      <div data-slot="device-grid" data-state="ready" className={`${gridClasses} items-start`} onKeyDown={onCardGridKeyDown} onPointerDown={onCardGridPointerDown}>
        <CardTextProvider>
          <RowCards devices={devices} states={states} onSelectDevice={onSelectDevice} />
        </CardTextProvider>
      </div>
    );
  }
  return (
    <CardTextProvider>
      <VirtualRows devices={devices} states={states} onSelectDevice={onSelectDevice} scroller={scroller} />
    </CardTextProvider>
  );
}
