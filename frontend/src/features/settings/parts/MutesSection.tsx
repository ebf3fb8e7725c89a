// The devices muted now, with when each mute ends and a way to end it, and a
// device picker to mute one from here.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { useQuery } from '@tanstack/react-query';
import type { Mute } from '@/api/settings';
import { Button } from '@/components/ui/button';
import { cardTitle } from '@/features/devices/device-view';
import { formatTimestamp } from '@/features/devices/format';
import { asApiFailure } from '@/features/devices/queries/api-failure';
import { deviceListQuery } from '@/features/devices/queries/device-queries';
import { activeMutes } from '../mutes';
import { useMuteDevice } from '../settings-queries';
import { labelClasses, selectClasses, SettingsSection } from './field';
import { MuteMenu } from './MuteMenu';

export function MutesSection({ muted, now = Date.now }: { muted: readonly Mute[]; now?: () => number }) {
  const { t, i18n } = useTranslation();
  const list = useQuery(deviceListQuery());
  const unmute = useMuteDevice();
  const [picked, setPicked] = useState('');
  const devices = list.data ?? [];
  const nameOf = (id: string) => {
    const d = devices.find((x) => x.id === id);
    return d ? cardTitle(d) : id;
  };
  const holding = activeMutes(muted, now());

  return (
    <SettingsSection id="settings-mutes-title" slot="settings-mutes" title={t('settings.mutes.title')} description={t('settings.mutes.description')}>
      {holding.length === 0 ? (
        <p data-slot="no-mutes" className="text-[12px] text-muted">
          {t('settings.mutes.none')}
        </p>
      ) : (
        <ul className="flex flex-col divide-y divide-surface-2 rounded-small border border-surface-2">
          {holding.map((m) => (
            <li key={m.device_id} data-slot="mute" data-device-id={m.device_id} className="flex flex-wrap items-center justify-between gap-2 px-3 py-2 text-[12px]">
              <span className="text-white">
                {nameOf(m.device_id)} <span className="font-mono text-[11px] text-muted">{m.device_id}</span>
              </span>
              <span className="flex items-center gap-3">
                <span className="text-muted">{m.until === null ? t('settings.mute.muted_forever') : t('settings.mute.muted_until', { time: formatTimestamp(m.until, i18n.resolvedLanguage) })}</span>
                <Button
                  variant="secondary"
                  size="sm"
                  data-slot="unmute"
                  aria-label={t('settings.mutes.unmute_named', { name: nameOf(m.device_id) })}
                  disabled={unmute.isPending}
                  onClick={() =>
                    unmute.mutate(
                      { deviceId: m.device_id, until: undefined },
                      {
                        onSuccess: () => toast.success(t('settings.mute.unmuted', { name: nameOf(m.device_id) })),
                        onError: (err) => toast.error(t('settings.mute.failed'), { description: asApiFailure(err).detail || undefined }),
                      },
                    )
                  }
                >
                  {t('settings.mute.unmute')}
                </Button>
              </span>
            </li>
          ))}
        </ul>
      )}
      {devices.length > 0 && (
        <div className="flex flex-wrap items-end gap-2">
          <div className="flex flex-col gap-1">
            <label htmlFor="settings-mute-device" className={labelClasses}>
              {t('settings.mutes.pick')}
            </label>
            <select id="settings-mute-device" data-slot="mute-device-pick" className={selectClasses} value={picked} onChange={(e) => setPicked(e.currentTarget.value)}>
              <option value="">{t('settings.mutes.pick_none')}</option>
              {devices.map((d) => (
                <option key={d.id} value={d.id}>
                  {cardTitle(d)} ({d.id})
                </option>
              ))}
            </select>
          </div>
          {picked && <MuteMenu deviceId={picked} deviceName={nameOf(picked)} now={now} />}
        </div>
      )}
    </SettingsSection>
  );
}
