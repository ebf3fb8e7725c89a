// The site's settings: its name, the alert rules, the channels messages go
// to (with a test each), the devices' passwords, the devices muted now and
// the last deliveries.
import type { FormEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { CircleAlert } from 'lucide-react';
import type { Settings } from '@/api/settings';
import { Button } from '@/components/ui/button';
import { asApiFailure } from '@/features/devices/queries/api-failure';
import { ChannelsSection } from '@/features/settings/parts/ChannelsSection';
import { DeviceAuthSection } from '@/features/settings/parts/DeviceAuthSection';
import { DeliveriesSection } from '@/features/settings/parts/DeliveriesSection';
import { fieldId } from '@/features/settings/parts/field';
import { MutesSection } from '@/features/settings/parts/MutesSection';
import { RulesSection } from '@/features/settings/parts/RulesSection';
import { SaveBar } from '@/features/settings/parts/SaveBar';
import { ScanTargetsSection } from '@/features/settings/parts/ScanTargetsSection';
import { SiteSection } from '@/features/settings/parts/SiteSection';
import { useSettings } from '@/features/settings/settings-queries';
import { useSettingsForm } from '@/features/settings/use-settings-form';

function SettingsForm({ stored, now }: { stored: Settings; now?: () => number }) {
  const form = useSettingsForm(stored);
  const onSubmit = async (e: FormEvent) => {
    e.preventDefault();
    const wrong = await form.save();
    // The first field in error gets the focus, so its message is read with it.
    if (wrong) requestAnimationFrame(() => document.getElementById(fieldId(wrong))?.focus());
  };
  return (
    <>
      <form noValidate onSubmit={(e) => void onSubmit(e)} data-slot="settings-form" className="flex flex-col gap-4">
        <SiteSection form={form} />
        <RulesSection form={form} />
        <ChannelsSection form={form} stored={stored.channels} />
        {form.draft.deviceAuth && <DeviceAuthSection form={form} auth={form.draft.deviceAuth} />}
        <ScanTargetsSection form={form} />
        <SaveBar form={form} />
      </form>
      <MutesSection muted={stored.alerts.muted} now={now} />
      <DeliveriesSection />
    </>
  );
}

export default function SettingsPage({ now }: { now?: () => number }) {
  const { t } = useTranslation();
  const settings = useSettings();
  const failure = settings.isError ? asApiFailure(settings.error) : null;
  return (
    <div data-testid="settings-page" className="mx-auto flex w-full max-w-4xl flex-1 flex-col gap-4 pb-8">
      <h1 className="text-[18px] text-white">{t('settings.title')}</h1>
      {failure ? (
        <div role="alert" className="flex flex-col items-start gap-2 rounded-big border border-dashed border-surface-3 p-6">
          <p className="flex items-center gap-2 text-[13px] text-white">
            <CircleAlert size={16} aria-hidden="true" className="text-danger" />
            {t(failure.kind === 'unreachable' ? 'settings.unreachable' : 'settings.load_error')}
          </p>
          {failure.detail && <p className="text-[11px] break-words text-muted">{failure.detail}</p>}
          <Button variant="secondary" onClick={() => void settings.refetch()}>
            {t('common.retry')}
          </Button>
        </div>
      ) : settings.isPending ? (
        <p className="text-[12px] text-muted">{t('common.loading')}</p>
      ) : !settings.data ? (
        <p data-slot="no-settings" className="text-[12px] text-muted">
          {t('settings.unavailable')}
        </p>
      ) : (
        <SettingsForm stored={settings.data} now={now} />
      )}
    </div>
  );
}
