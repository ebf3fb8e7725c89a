// A device password, write-only: the user keeps it, types a replacement, or removes it.
import { useTranslation } from 'react-i18next';
import type { PasswordDraft } from '../settings-form';
import type { SettingsForm } from '../use-settings-form';
import { useFieldError } from './field';
import { SecretInput, WriteOnlySecret } from './WriteOnlySecret';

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
  return (
    <WriteOnlySecret
      data-slot="device-password"
      data-path={path}
      slotPrefix="password"
      title={t('settings.device_auth.password')}
      isSet={value.passwordSet}
      mode={value.passwordMode}
      error={error}
      path={path}
      replaceText={t(value.passwordSet ? 'settings.device_auth.replace' : 'settings.device_auth.set')}
      removeText={t('settings.device_auth.remove')}
      describeReplace
      onMode={(passwordMode) => onChange({ passwordMode, password: '' })}
    >
      <SecretInput error={error} label={label} slot="password-input" placeholder={t('settings.device_auth.new_password')} value={value.password} onChange={(password) => onChange({ password })} />
    </WriteOnlySecret>
  );
}
