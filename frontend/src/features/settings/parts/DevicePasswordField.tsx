// A device password, write-only: the page says whether one is stored and
// never shows it; the user keeps it, types a replacement, or removes it.
import { useTranslation } from 'react-i18next';
import { Button } from '@/components/ui/button';
import { Input } from '@/components/ui/input';
import type { PasswordDraft } from '../settings-form';
import type { SettingsForm } from '../use-settings-form';
import { FieldError, labelClasses, useFieldError } from './field';

interface Props {
  path: string;
  /** Names the password for screen readers ("Password of Kitchen light"). */
  label: string;
  value: PasswordDraft;
  form: SettingsForm;
  onChange: (change: Partial<PasswordDraft>) => void;
}

export function DevicePasswordField({ path, label, value, form, onChange }: Props) {
  const { t } = useTranslation();
  const error = useFieldError(form.errors, path);
  const mode = value.passwordMode;
  const statusId = `${error.props.id}-status`;
  return (
    <div className="flex flex-col gap-1" data-slot="device-password" data-path={path}>
      <span className={labelClasses}>{t('settings.device_auth.password')}</span>
      <div className="flex flex-wrap items-center gap-2">
        <span id={statusId} data-slot="password-status" data-set={value.passwordSet} className="rounded-full bg-surface-1 px-2 py-0.5 text-[11px] text-white">
          {t(value.passwordSet ? 'settings.secret.set' : 'settings.secret.not_set')}
        </span>
        {mode === 'keep' ? (
          <>
            <Button variant="secondary" size="sm" data-slot="password-replace" aria-describedby={statusId} onClick={() => onChange({ passwordMode: 'replace', password: '' })}>
              {t(value.passwordSet ? 'settings.device_auth.replace' : 'settings.device_auth.set')}
            </Button>
            {value.passwordSet && (
              <Button variant="dangerSecondary" size="sm" data-slot="password-clear" onClick={() => onChange({ passwordMode: 'clear', password: '' })}>
                {t('settings.device_auth.remove')}
              </Button>
            )}
          </>
        ) : (
          <Button variant="secondary" size="sm" data-slot="password-keep" onClick={() => onChange({ passwordMode: 'keep', password: '' })}>
            {t(value.passwordSet ? 'settings.secret.keep' : 'settings.secret.cancel')}
          </Button>
        )}
        {mode === 'clear' && (
          <span data-slot="password-clearing" className="text-[11px] text-amber-300">
            {t('settings.secret.removed_on_save')}
          </span>
        )}
      </div>
      {mode === 'replace' && (
        <div className="flex max-w-md flex-col gap-1">
          <label htmlFor={error.props.id} className="sr-only">
            {label}
          </label>
          <Input
            {...error.props}
            error={Boolean(error.text)}
            type="password"
            autoComplete="new-password"
            data-slot="password-input"
            placeholder={t('settings.device_auth.new_password')}
            value={value.password}
            onChange={(e) => onChange({ password: e.currentTarget.value })}
          />
        </div>
      )}
      <FieldError path={path} text={error.text} />
    </div>
  );
}
