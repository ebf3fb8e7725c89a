// The site's name: it titles every message and labels every alert.
import { useTranslation } from 'react-i18next';
import { Input } from '@/components/ui/input';
import { fieldPath } from '../settings-form';
import type { SettingsForm } from '../use-settings-form';
import { FieldError, labelClasses, SettingsSection, useFieldError } from './field';

export function SiteSection({ form }: { form: SettingsForm }) {
  const { t } = useTranslation();
  const name = useFieldError(form.errors, fieldPath.siteName);
  return (
    <SettingsSection id="settings-site-title" slot="settings-site" title={t('settings.site.title')}>
      <div className="flex max-w-md flex-col gap-1">
        <label htmlFor={name.props.id} className={labelClasses}>
          {t('settings.site.name')}
        </label>
        <Input
          {...name.props}
          error={Boolean(name.text)}
          value={form.draft.siteName}
          autoComplete="off"
          onChange={(e) => {
            const siteName = e.currentTarget.value;
            form.update((d) => ({ ...d, siteName }));
          }}
          aria-describedby={[name.props['aria-describedby'], 'settings-site-hint'].filter(Boolean).join(' ')}
        />
        <span id="settings-site-hint" className="text-[11px] text-muted">
          {t('settings.site.hint')}
        </span>
        <FieldError path={fieldPath.siteName} text={name.text} />
      </div>
    </SettingsSection>
  );
}
