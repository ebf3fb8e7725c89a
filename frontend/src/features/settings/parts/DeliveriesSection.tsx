// The last 200 deliveries of alert messages, newest first: when, through
// which channel, about what, and what came of it.
import { useTranslation } from 'react-i18next';
import { formatTimestamp } from '@/features/devices/format';
import { useDeliveries } from '../settings-queries';
import { SettingsSection } from './field';

export function DeliveriesSection() {
  const { t, i18n } = useTranslation();
  const deliveries = useDeliveries();
  const rows = deliveries.data ?? [];
  const th = 'px-2 py-1.5 text-left font-normal';
  return (
    <SettingsSection id="settings-deliveries-title" slot="settings-deliveries" title={t('settings.deliveries.title')} description={t('settings.deliveries.description')}>
      {deliveries.isError ? (
        <p role="alert" className="text-[12px] text-red-300">
          {t('settings.deliveries.error')}
        </p>
      ) : deliveries.isPending ? (
        <p className="text-[12px] text-muted">{t('common.loading')}</p>
      ) : rows.length === 0 ? (
        <p data-slot="no-deliveries" className="text-[12px] text-muted">
          {t('settings.deliveries.none')}
        </p>
      ) : (
        <div className="max-h-[28rem] overflow-auto" tabIndex={0} role="region" aria-labelledby="settings-deliveries-title">
          <table data-slot="delivery-list" className="w-full border-collapse text-[12px]">
            <thead className="sticky top-0 bg-base text-[11px] text-muted">
              <tr>
                <th scope="col" className={th}>{t('settings.deliveries.time')}</th>
                <th scope="col" className={th}>{t('settings.deliveries.channel')}</th>
                <th scope="col" className={th}>{t('settings.deliveries.message')}</th>
                <th scope="col" className={th}>{t('settings.deliveries.outcome')}</th>
              </tr>
            </thead>
            <tbody>
              {rows.slice(0, 200).map((d) => (
                <tr key={d.id} data-slot="delivery" data-outcome={d.outcome} className="border-t border-surface-2 align-top text-muted">
                  <td className="px-2 py-1.5 whitespace-nowrap">{formatTimestamp(d.time, i18n.resolvedLanguage)}</td>
                  <td className="px-2 py-1.5 text-white">{d.channel_name || d.channel_id}</td>
                  <td className="px-2 py-1.5 break-words">{d.summary}</td>
                  <td className="px-2 py-1.5">
                    <span className={d.outcome === 'delivered' ? 'text-tamrix-online' : d.outcome === 'failed' || d.outcome === 'dropped' ? 'text-red-300' : 'text-amber-300'}>
                      {t(`settings.deliveries.outcomes.${d.outcome}`, { defaultValue: d.outcome })}
                    </span>
                    {d.status > 0 && <span> · {d.status}</span>}
                    {d.attempt > 1 && <span> · {t('settings.deliveries.attempt', { count: d.attempt })}</span>}
                    {d.error && <span className="block break-words text-red-300">{d.error}</span>}
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </SettingsSection>
  );
}
