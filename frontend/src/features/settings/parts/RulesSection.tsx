// The alert rules: after how long a silent device is reported, which other
// changes are sent, and the quiet switch that holds every message.
import { useTranslation } from 'react-i18next';
import { Input } from '@/components/ui/input';
import { fieldPath, MAX_OFFLINE_MINUTES, MIN_OFFLINE_MINUTES, type SettingsDraft } from '../settings-form';
import type { SettingsForm } from '../use-settings-form';
import { CheckField, FieldError, labelClasses, SettingsSection, useFieldError } from './field';

const NOTIFY = ['notify_online', 'notify_discovered', 'notify_address_changed', 'notify_update_available'] as const;

export function RulesSection({ form }: { form: SettingsForm }) {
  const { t } = useTranslation();
  const offline = useFieldError(form.errors, fieldPath.offline);
  const set = <K extends keyof SettingsDraft>(key: K, value: SettingsDraft[K]) => form.update((d) => ({ ...d, [key]: value }));
  return (
    <SettingsSection id="settings-rules-title" slot="settings-rules" title={t('settings.rules.title')} description={t('settings.rules.description')}>
      <div className="flex max-w-md flex-col gap-1">
        <label htmlFor={offline.props.id} className={labelClasses}>
          {t('settings.rules.offline_after')}
        </label>
        <div className="flex items-center gap-2">
          <Input
            {...offline.props}
            error={Boolean(offline.text)}
            type="number"
            inputMode="decimal"
            min={MIN_OFFLINE_MINUTES}
            max={MAX_OFFLINE_MINUTES}
            step="any"
            value={form.draft.offlineMinutes}
            onChange={(e) => set('offlineMinutes', e.currentTarget.value)}
            wrapperClassName="w-28"
          />
          <span className="text-[12px] text-muted">{t('settings.rules.minutes')}</span>
        </div>
        <FieldError path={fieldPath.offline} text={offline.text} />
      </div>
      <fieldset className="flex flex-col gap-2">
        <legend className={`${labelClasses} mb-1`}>{t('settings.rules.also_send')}</legend>
        {NOTIFY.map((key) => (
          <CheckField key={key} id={`settings-${key}`} slot={key} label={t(`settings.rules.${key}`)} checked={form.draft[key]} onChange={(v) => set(key, v)} />
        ))}
      </fieldset>
      <CheckField id="settings-quiet" slot="quiet" label={t('settings.rules.quiet')} hint={t('settings.rules.quiet_hint')} checked={form.draft.quiet} onChange={(v) => set('quiet', v)} />
    </SettingsSection>
  );
}
