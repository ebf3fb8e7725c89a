// "Offline now": name, address, model, last answer and since when, newest
// outage first; outages of more than a week folded into one line that opens.
import { useState } from 'react';
import { Link } from 'react-router';
import { useTranslation } from 'react-i18next';
import { ChevronRight } from 'lucide-react';
import { durationSince } from '@/features/devices/device-query';
import { cardTitle } from '@/features/devices/device-view';
import { formatCount, formatTimestamp } from '@/features/devices/format';
import type { OfflineDevice } from '@/features/history/history-view';
import { deviceAddress } from '@/lib/device';
import { cn } from '@/lib/utils';

const COLUMNS = ['name', 'address', 'model', 'last_answer', 'offline_since'] as const;
const cell = 'px-3 py-2 text-left align-baseline';

function OfflineRow({ item, now, when }: { item: OfflineDevice; now: number; when: (ms: number) => string }) {
  const { t } = useTranslation();
  const { device, since, lastAnswer } = item;
  const took = durationSince(since, now);
  return (
    <tr data-device-id={device.id} className="border-t border-surface-2">
      <td className={cell}>
        <Link to={`/devices/${encodeURIComponent(device.id)}`} className="text-white underline-offset-2 outline-none hover-fine:underline focus-visible:ring-2 focus-visible:ring-primary">
          {cardTitle(device)}
        </Link>
      </td>
      <td className={cn(cell, 'font-mono text-muted')}>{deviceAddress(device) || '—'}</td>
      <td className={cn(cell, 'text-muted')}>{device.model || '—'}</td>
      <td className={cn(cell, 'text-muted')} data-slot="last-answer">
        {lastAnswer === null ? t('activity.never_answered') : when(lastAnswer)}
      </td>
      <td className={cn(cell, 'text-muted')}>
        {since !== null && (
          <time data-slot="offline-since" dateTime={new Date(since).toISOString()} className="block">
            {when(since)}
          </time>
        )}
        <span data-slot="offline-for" className="text-white">
          {took ? t('devices.offline_for', { time: t(took.key, { count: took.count }) }) : t('activity.never_answered')}
        </span>
      </td>
    </tr>
  );
}

export interface OfflineNowTableProps {
  recent: readonly OfflineDevice[];
  long: readonly OfflineDevice[];
  now: number;
}

export function OfflineNowTable({ recent, long, now }: OfflineNowTableProps) {
  const { t, i18n } = useTranslation();
  const language = i18n.resolvedLanguage ?? i18n.language;
  const [open, setOpen] = useState(false);
  const when = (ms: number) => formatTimestamp(new Date(ms).toISOString(), language);
  return (
    <div className="overflow-x-auto rounded-small border border-surface-2">
      <table data-slot="offline-table" className="w-full border-collapse text-[12px]">
        <thead className="text-[11px] text-muted">
          <tr>
            {COLUMNS.map((c) => (
              <th key={c} scope="col" className={cn(cell, 'font-normal')}>
                {t(`activity.columns.${c}`)}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {recent.map((item) => (
            <OfflineRow key={item.device.id} item={item} now={now} when={when} />
          ))}
          {long.length > 0 && (
            <tr data-slot="long-outages" className="border-t border-surface-2">
              <td colSpan={COLUMNS.length} className="p-0">
                <button
                  type="button"
                  aria-expanded={open}
                  onClick={() => setOpen((o) => !o)}
                  className="reset-button flex w-full items-center gap-1.5 px-3 py-2 text-left text-[12px] text-white outline-none hover-fine:bg-surface-1 focus-visible:ring-2 focus-visible:ring-primary focus-visible:ring-inset"
                >
                  <ChevronRight size={14} aria-hidden="true" className={cn('transition-transform', open && 'rotate-90')} />
                  {t('activity.long_outages', { count: formatCount(long.length, language) })}
                </button>
              </td>
            </tr>
          )}
          {open && long.map((item) => <OfflineRow key={item.device.id} item={item} now={now} when={when} />)}
        </tbody>
      </table>
    </div>
  );
}
