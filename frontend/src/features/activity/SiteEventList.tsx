// The site's events, newest first: each with its device (or the program
// itself) and its times; a scan's many discoveries as one entry that opens.
import { useState } from 'react';
import { Link } from 'react-router';
import { useTranslation } from 'react-i18next';
import { ChevronRight } from 'lucide-react';
import type { Device, DeviceEvent } from '@/api/types';
import { relativeTime } from '@/features/devices/device-query';
import { cardTitle } from '@/features/devices/device-view';
import { formatCount, formatHourMinute, formatTimestamp } from '@/features/devices/format';
import { eventText } from '@/features/history/event-text';
import type { EventEntry } from '@/features/history/history-view';
import { cn } from '@/lib/utils';

const linkLook = 'text-white outline-none hover-fine:underline focus-visible:ring-2 focus-visible:ring-primary';

interface ListContext {
  now: number;
  byId: ReadonlyMap<string, Device>;
  when: (ms: number) => string;
}

function EventTime({ time, at, now, when }: { time: string; at: number; now: number; when: (ms: number) => string }) {
  const { t } = useTranslation();
  const ago = relativeTime(Number.isFinite(at) ? at : null, now);
  return (
    <time dateTime={time} title={Number.isFinite(at) ? when(at) : undefined} className="text-[11px] text-muted">
      {ago ? t(ago.key, { count: ago.count }) : ''} · {Number.isFinite(at) ? when(at) : '—'}
    </time>
  );
}

/** Who an event is about: its device (linked to its dialog), or the program for its own stop and start. */
function EventSubject({ event, byId }: { event: DeviceEvent; byId: ReadonlyMap<string, Device> }) {
  const { t } = useTranslation();
  if (event.device_id === '') return <span data-slot="event-program" className="text-white">{t('activity.program')}</span>;
  const device = byId.get(event.device_id);
  return (
    <Link to={`/devices/${encodeURIComponent(event.device_id)}`} className={linkLook}>
      {device ? cardTitle(device) : event.name || event.model || event.device_id}
    </Link>
  );
}

function EventRow({ event, ctx }: { event: DeviceEvent; ctx: ListContext }) {
  const { t, i18n } = useTranslation();
  return (
    <li data-kind={event.kind} data-event-id={event.id} className="flex flex-wrap items-baseline justify-between gap-x-3 py-1.5 text-[12px]">
      <span>
        <EventSubject event={event} byId={ctx.byId} />
        <span className="text-muted"> · {eventText(event, t, i18n.resolvedLanguage)}</span>
      </span>
      <EventTime time={event.time} at={Date.parse(event.time)} now={ctx.now} when={ctx.when} />
    </li>
  );
}

function ScanGroupRow({ entry, ctx }: { entry: Extract<EventEntry, { type: 'scan' }>; ctx: ListContext }) {
  const { t, i18n } = useTranslation();
  const language = i18n.resolvedLanguage ?? i18n.language;
  const [open, setOpen] = useState(false);
  const first = entry.events[entry.events.length - 1];
  return (
    <li data-kind="discovered" data-slot="scan-group" data-count={entry.events.length} className="py-1.5 text-[12px]">
      <div className="flex flex-wrap items-baseline justify-between gap-x-3">
        <button
          type="button"
          aria-expanded={open}
          onClick={() => setOpen((o) => !o)}
          className="reset-button flex items-center gap-1 text-left text-white outline-none hover-fine:underline focus-visible:ring-2 focus-visible:ring-primary"
        >
          <ChevronRight size={14} aria-hidden="true" className={cn('shrink-0 transition-transform', open && 'rotate-90')} />
          {t('activity.scan_group', {
            count: formatCount(entry.events.length, language),
            time: Number.isFinite(entry.at) ? formatHourMinute(entry.at, language) : '—',
          })}
        </button>
        <EventTime time={first.time} at={entry.at} now={ctx.now} when={ctx.when} />
      </div>
      {open && (
        <ol data-slot="scan-group-events" className="mt-1 ml-5 flex flex-col divide-y divide-surface-2">
          {entry.events.map((e) => (
            <EventRow key={e.id} event={e} ctx={ctx} />
          ))}
        </ol>
      )}
    </li>
  );
}

export function SiteEventList({ entries, now, byId }: { entries: readonly EventEntry[]; now: number; byId: ReadonlyMap<string, Device> }) {
  const { i18n } = useTranslation();
  const language = i18n.resolvedLanguage ?? i18n.language;
  const ctx: ListContext = { now, byId, when: (ms) => formatTimestamp(new Date(ms).toISOString(), language) };
  return (
    <ol data-slot="event-list" className="flex flex-col divide-y divide-surface-2">
      {entries.map((entry) =>
        entry.type === 'scan' ? <ScanGroupRow key={entry.key} entry={entry} ctx={ctx} /> : <EventRow key={entry.event.id} event={entry.event} ctx={ctx} />,
      )}
    </ol>
  );
}
