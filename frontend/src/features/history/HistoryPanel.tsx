// The detail dialog's History tab: a band of the last 24 hours, 7 days or 30
// days (online, offline and "no data"), the online share of the known time
// and the device's events.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useQuery } from '@tanstack/react-query';
import { formatTimestamp } from '@/features/devices/format';
import { AvailabilityBand } from './AvailabilityBand';
import { HistoryEventList } from './HistoryEventList';
import { HistoryWindowPicker } from './HistoryWindowPicker';
import { deviceHistoryQuery, type HistoryDays } from './history-queries';
import { bandSegments, discoveredAt, knownOnlineRatio, muteSpans, onlinePercent } from './history-view';
import { MuteStrip } from './MuteStrip';

export function HistoryPanel({ deviceId, now = Date.now() }: { deviceId: string; now?: number }) {
  const { t, i18n } = useTranslation();
  const language = i18n.resolvedLanguage ?? i18n.language;
  const [days, setDays] = useState<HistoryDays>(7);
  const history = useQuery(deviceHistoryQuery(deviceId, days));
  const when = (ms: number) => formatTimestamp(new Date(ms).toISOString(), language);
  const bandLabel = t(`history.band_labels.${days}`);

  let body: React.ReactNode;
  if (history.isPending) body = <p data-slot="history-loading" className="text-[12px] text-muted">{t('history.loading')}</p>;
  else if (history.isError) body = <p data-slot="history-error" role="alert" className="text-[12px] text-danger">{t('history.error')}</p>;
  else {
    const segments = bandSegments(history.data);
    const span = { from: Date.parse(history.data.availability.from), to: Date.parse(history.data.availability.to) };
    // A device known for less than the window: its record is drawn from its discovery, "no data" before.
    const found = discoveredAt(history.data);
    const knownSince = found !== null && found > span.from ? found : null;
    const ratio = knownOnlineRatio(segments);
    body = (
      <>
        <section aria-labelledby={`${deviceId}-band`}>
          <div className="mb-1.5 flex items-baseline justify-between gap-2">
            <h3 id={`${deviceId}-band`} className="text-[12px] text-muted">{bandLabel}</h3>
            <span data-slot="online-share" className="text-[12px] text-white">
              {ratio === null ? t('history.no_known_time') : t('history.online_share', { percent: onlinePercent(ratio) })}
            </span>
          </div>
          <AvailabilityBand label={bandLabel} segments={segments} from={span.from} to={span.to} when={when} />
          <MuteStrip spans={muteSpans(history.data.events, history.data.availability)} when={when} />
          {knownSince !== null && (
            <p data-slot="known-since" className="text-[11px] text-muted">
              {t('history.known_since', { time: when(knownSince) })}
            </p>
          )}
        </section>
        <section aria-labelledby={`${deviceId}-events`}>
          <h3 id={`${deviceId}-events`} className="mb-1.5 text-[12px] text-muted">{t('history.events_title')}</h3>
          <HistoryEventList events={history.data.events} now={now} when={when} />
        </section>
      </>
    );
  }

  return (
    <div data-slot="history-panel" className="flex flex-col gap-4">
      <HistoryWindowPicker days={days} onChange={setDays} />
      {body}
    </div>
  );
}
