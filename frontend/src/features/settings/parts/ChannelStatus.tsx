// A channel's last delivery and last error, as the program recorded them.
import { useTranslation } from 'react-i18next';
import type { Channel } from '@/api/settings';
import { formatTimestamp } from '@/features/devices/format';

export function ChannelStatus({ channel }: { channel: Channel }) {
  const { t, i18n } = useTranslation();
  const when = (time: string) => formatTimestamp(time, i18n.resolvedLanguage);
  const delivery = channel.last_delivery;
  const error = channel.last_error;
  return (
    <dl data-slot="channel-status" className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-0.5 text-[12px]">
      <dt className="text-muted">{t('settings.channel.last_delivery')}</dt>
      <dd data-slot="last-delivery" className="text-white">
        {delivery ? t('settings.channel.delivery_at', { time: when(delivery.time), status: delivery.status }) : t('settings.channel.never')}
      </dd>
      <dt className="text-muted">{t('settings.channel.last_error')}</dt>
      <dd data-slot="last-error" className={error ? 'break-words text-red-300' : 'text-white'}>
        {error ? `${when(error.time)} · ${error.message}` : t('settings.channel.none')}
      </dd>
    </dl>
  );
}
