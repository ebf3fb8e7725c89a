// A channel's secret, write-only: the user keeps it, types a replacement (an
// access token, or extra request headers such as Authorization), or removes it.
import { useTranslation } from 'react-i18next';
import { Plus, X } from 'lucide-react';
import { Button } from '@/components/ui/button';
import { Input } from '@/components/ui/input';
import { fieldPath, SECRET_KIND, type ChannelDraft } from '../settings-form';
import type { SettingsForm } from '../use-settings-form';
import { useFieldError } from './field';
import { SecretInput, WriteOnlySecret } from './WriteOnlySecret';

interface Props {
  channel: ChannelDraft;
  index: number;
  form: SettingsForm;
  onChange: (change: Partial<ChannelDraft>) => void;
}

export function SecretField({ channel, index, form, onChange }: Props) {
  const { t } = useTranslation();
  const kind = SECRET_KIND[channel.type];
  const path = fieldPath.channel(index, kind === 'token' ? 'secret' : 'headers');
  const error = useFieldError(form.errors, path);
  const title = t(kind === 'token' ? 'settings.secret.token' : 'settings.secret.headers');

  return (
    <WriteOnlySecret
      data-slot="secret-field"
      data-kind={kind}
      slotPrefix="secret"
      title={title}
      isSet={channel.secretSet}
      mode={channel.secretMode}
      error={error}
      path={path}
      statusDetail={kind === 'headers' && channel.headerNames.length > 0 && <span className="text-muted"> · {channel.headerNames.join(', ')}</span>}
      replaceText={t(channel.secretSet ? 'settings.secret.replace' : 'settings.secret.add')}
      removeText={t('settings.secret.remove')}
      onMode={(secretMode) => onChange({ secretMode, token: '', headers: secretMode === 'replace' && kind === 'headers' ? [{ name: 'Authorization', value: '' }] : [] })}
    >
      {kind === 'token' ? (
        <SecretInput error={error} label={t('settings.secret.new_token')} slot="secret-token" placeholder={t('settings.secret.new_token')} value={channel.token} onChange={(token) => onChange({ token })} />
      ) : (
        <fieldset className="flex flex-col gap-1.5" aria-describedby={error.props['aria-describedby']}>
          <legend className="sr-only">{t('settings.secret.headers')}</legend>
          {channel.headers.map((h, i) => (
            <div key={i} className="flex flex-wrap items-center gap-2" data-slot="header-row">
              <Input
                id={i === 0 ? error.props.id : undefined}
                aria-label={t('settings.secret.header_name')}
                aria-invalid={error.props['aria-invalid']}
                data-slot="header-name"
                value={h.name}
                placeholder={t('settings.secret.header_name')}
                onChange={(e) => {
                  const name = e.currentTarget.value;
                  onChange({ headers: channel.headers.map((x, j) => (j === i ? { ...x, name } : x)) });
                }}
                wrapperClassName="w-44"
              />
              <Input
                type="password"
                autoComplete="new-password"
                aria-label={t('settings.secret.header_value', { name: h.name || '—' })}
                aria-invalid={error.props['aria-invalid']}
                data-slot="header-value"
                value={h.value}
                placeholder={t('settings.secret.header_value_placeholder')}
                onChange={(e) => {
                  const value = e.currentTarget.value;
                  onChange({ headers: channel.headers.map((x, j) => (j === i ? { ...x, value } : x)) });
                }}
                wrapperClassName="min-w-40 flex-1"
              />
              <Button variant="ghost" size="icon-xs" aria-label={t('settings.secret.remove_header', { name: h.name || '—' })} onClick={() => onChange({ headers: channel.headers.filter((_, j) => j !== i) })}>
                <X size={13} aria-hidden="true" />
              </Button>
            </div>
          ))}
          <div>
            <Button variant="secondary" size="sm" iconStart={<Plus size={12} aria-hidden="true" />} onClick={() => onChange({ headers: [...channel.headers, { name: '', value: '' }] })}>
              {t('settings.secret.add_header')}
            </Button>
          </div>
          {channel.secretSet && <p className="text-[11px] text-muted">{t('settings.secret.headers_replace_all')}</p>}
        </fieldset>
      )}
    </WriteOnlySecret>
  );
}
