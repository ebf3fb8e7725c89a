// The user and password the program answers the devices' password challenges
// with: one for the site, and per device an override chosen from the inventory.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useLocation } from 'react-router';
import { useQuery } from '@tanstack/react-query';
import { Plus, Trash2 } from 'lucide-react';
import { Button } from '@/components/ui/button';
import { Input } from '@/components/ui/input';
import { cardTitle } from '@/features/devices/device-view';
import { deviceListQuery } from '@/features/devices/queries/device-queries';
import { DEFAULT_DEVICE_USER, fieldPath, newOverride, type DeviceAuthDraft, type OverrideDraft } from '../settings-form';
import type { SettingsForm } from '../use-settings-form';
import { DevicePasswordField } from './DevicePasswordField';
import { FieldError, fieldId, labelClasses, selectClasses, SettingsSection, useFieldError } from './field';

/** Where the device dialog's hint leads: this section of the Settings page. */
export const DEVICE_AUTH_ANCHOR = 'device-passwords';

function UserField({ path, label, value, onChange, form }: { path: string; label: string; value: string; onChange: (user: string) => void; form: SettingsForm }) {
  const error = useFieldError(form.errors, path);
  return (
    <div className="flex w-64 max-w-full flex-col gap-1">
      <label htmlFor={error.props.id} className={labelClasses}>
        {label}
      </label>
      <Input {...error.props} error={Boolean(error.text)} data-slot="device-user" value={value} autoComplete="off" spellCheck={false} onChange={(e) => onChange(e.currentTarget.value)} />
      <FieldError path={path} text={error.text} />
    </div>
  );
}

function OverrideRow({ override, index, name, form, onChange, onRemove }: { override: OverrideDraft; index: number; name: string; form: SettingsForm; onChange: (c: Partial<OverrideDraft>) => void; onRemove: () => void }) {
  const { t } = useTranslation();
  const headingId = `settings-override-${index}-title`;
  return (
    <li data-slot="device-override" data-device-id={override.deviceId} aria-labelledby={headingId} className="flex flex-col gap-3 rounded-medium border border-surface-2 bg-surface-0 p-3">
      <div className="flex items-center justify-between gap-2">
        <h3 id={headingId} className="text-[13px] break-all text-white">
          {name}
          {name !== override.deviceId && <span className="ml-2 text-[11px] text-muted">{override.deviceId}</span>}
        </h3>
        <Button variant="dangerSecondary" size="sm" data-slot="remove-override" aria-label={t('settings.device_auth.remove_override', { name })} iconStart={<Trash2 size={12} aria-hidden="true" />} onClick={onRemove}>
          {t('settings.device_auth.remove_override_short')}
        </Button>
      </div>
      <div className="flex flex-wrap gap-4">
        <UserField path={fieldPath.override(index, 'user')} label={t('settings.device_auth.user')} value={override.user} form={form} onChange={(user) => onChange({ user })} />
        <DevicePasswordField path={fieldPath.override(index, 'password')} label={t('settings.device_auth.password_of', { name })} value={override} form={form} onChange={onChange} />
      </div>
    </li>
  );
}

export function DeviceAuthSection({ form, auth }: { form: SettingsForm; auth: DeviceAuthDraft }) {
  const { t } = useTranslation();
  const list = useQuery(deviceListQuery());
  const devices = list.data ?? [];
  const [picked, setPicked] = useState('');
  const nameOf = (id: string) => {
    const d = devices.find((x) => x.id === id);
    return d ? cardTitle(d) : id;
  };
  const change = (part: Partial<DeviceAuthDraft>) => form.update((d) => (d.deviceAuth ? { ...d, deviceAuth: { ...d.deviceAuth, ...part } } : d));
  const changeOverride = (index: number, part: Partial<OverrideDraft>) =>
    form.update((d) => (d.deviceAuth ? { ...d, deviceAuth: { ...d.deviceAuth, overrides: d.deviceAuth.overrides.map((o, i) => (i === index ? { ...o, ...part } : o)) } } : d));
  const removeOverride = (index: number) =>
    form.update((d) => (d.deviceAuth ? { ...d, deviceAuth: { ...d.deviceAuth, overrides: d.deviceAuth.overrides.filter((_, i) => i !== index) } } : d));

  const taken = new Set(auth.overrides.map((o) => o.deviceId));
  const choices = devices.filter((d) => !taken.has(d.id)).sort((a, b) => cardTitle(a).localeCompare(cardTitle(b)));
  const add = () => {
    if (!picked) return;
    const index = auth.overrides.length;
    form.update((d) => (d.deviceAuth ? { ...d, deviceAuth: { ...d.deviceAuth, overrides: [...d.deviceAuth.overrides, newOverride(picked, d.deviceAuth.user.trim() || DEFAULT_DEVICE_USER)] } } : d));
    setPicked('');
    // The new override's password is what the user types next.
    requestAnimationFrame(() => document.getElementById(fieldId(fieldPath.override(index, 'password')))?.focus());
  };

  // Led here from a device's dialog: the section comes into view.
  const location = useLocation();
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (location.hash === `#${DEVICE_AUTH_ANCHOR}`) ref.current?.scrollIntoView?.({ block: 'start' });
  }, [location.hash]);

  return (
    <div id={DEVICE_AUTH_ANCHOR} ref={ref} tabIndex={-1} className="scroll-mt-4 outline-none">
      <SettingsSection id="settings-device-auth-title" slot="settings-device-auth" title={t('settings.device_auth.title')} description={t('settings.device_auth.description')}>
        <div className="flex flex-wrap gap-4" data-slot="device-auth-site">
          <UserField path={fieldPath.deviceUser} label={t('settings.device_auth.site_user')} value={auth.user} form={form} onChange={(user) => change({ user })} />
          <DevicePasswordField path={fieldPath.devicePassword} label={t('settings.device_auth.site_password')} value={auth} form={form} onChange={change} />
        </div>

        <h3 className="text-[13px] text-white">{t('settings.device_auth.overrides')}</h3>
        {auth.overrides.length === 0 ? (
          <p data-slot="no-overrides" className="text-[12px] text-muted">
            {t('settings.device_auth.no_overrides')}
          </p>
        ) : (
          <ul className="flex flex-col gap-3">
            {auth.overrides.map((o, i) => (
              <OverrideRow key={o.deviceId} override={o} index={i} name={nameOf(o.deviceId)} form={form} onChange={(part) => changeOverride(i, part)} onRemove={() => removeOverride(i)} />
            ))}
          </ul>
        )}
        <div className="flex flex-wrap items-end gap-2">
          <div className="flex flex-col gap-1">
            <label htmlFor="settings-override-device" className={labelClasses}>
              {t('settings.device_auth.device')}
            </label>
            <select id="settings-override-device" data-slot="override-device" className={selectClasses} value={picked} onChange={(e) => setPicked(e.currentTarget.value)}>
              <option value="">{t(choices.length === 0 ? 'settings.device_auth.no_devices' : 'settings.device_auth.choose')}</option>
              {choices.map((d) => (
                <option key={d.id} value={d.id}>
                  {cardTitle(d) === d.id ? d.id : `${cardTitle(d)} (${d.id})`}
                </option>
              ))}
            </select>
          </div>
          <Button variant="secondary" data-slot="add-override" disabled={!picked} iconStart={<Plus size={14} aria-hidden="true" />} onClick={add}>
            {t('settings.device_auth.add_override')}
          </Button>
        </div>
      </SettingsSection>
    </div>
  );
}
