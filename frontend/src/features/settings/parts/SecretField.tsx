// A channel's secret, write-only: the page says whether one is stored and
// never shows it; the user keeps it or types a replacement (an access token,
// or extra request headers such as Authorization).
import { useTranslation } from 'react-i18next';
import { Plus, X } from 'lucide-react';
import { Button } from '@/components/ui/button';
import { Input } from '@/components/ui/input';
import { fieldPath, SECRET_KIND, type ChannelDraft } from '../settings-form';
import type { SettingsForm } from '../use-settings-form';
import { FieldError, labelClasses, useFieldError } from './field';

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
  const statusId = `${error.props.id}-status`;
  const mode = channel.secretMode;
  const title = t(kind === 'token' ? 'settings.secret.token' : 'settings.secret.headers');

  return (
    <div className="flex flex-col gap-1" data-slot="secret-field" data-kind={kind}>
      <span className={labelClasses}>{title}</span>
      <div className="flex flex-wrap items-center gap-2">
        <span id={statusId} data-slot="secret-status" data-set={channel.secretSet} className="rounded-full bg-surface-1 px-2 py-0.5 text-[11px] text-white">
          {t(channel.secretSet ? 'settings.secret.set' : 'settings.secret.not_set')}
          {kind === 'headers' && channel.headerNames.length > 0 && <span className="text-muted"> · {channel.headerNames.join(', ')}</span>}
        </span>
        {mode === 'keep' ? (
          <>
            <Button
              variant="secondary"
              size="sm"
              data-slot="secret-replace"
              onClick={() => onChange({ secretMode: 'replace', token: '', headers: kind === 'headers' ? [{ name: 'Authorization', value: '' }] : [] })}
            >
              {t(channel.secretSet ? 'settings.secret.replace' : 'settings.secret.add')}
            </Button>
            {channel.secretSet && (
              <Button variant="dangerSecondary" size="sm" data-slot="secret-clear" onClick={() => onChange({ secretMode: 'clear', token: '', headers: [] })}>
                {t('settings.secret.remove')}
              </Button>
            )}
          </>
        ) : (
          <Button variant="secondary" size="sm" data-slot="secret-keep" onClick={() => onChange({ secretMode: 'keep', token: '', headers: [] })}>
            {t(channel.secretSet ? 'settings.secret.keep' : 'settings.secret.cancel')}
          </Button>
        )}
        {mode === 'clear' && (
          <span data-slot="secret-clearing" className="text-[11px] text-amber-300">
            {t('settings.secret.removed_on_save')}
          </span>
        )}
      </div>
      {mode === 'replace' && kind === 'token' && (
        <div className="flex max-w-md flex-col gap-1">
          <label htmlFor={error.props.id} className="sr-only">
            {t('settings.secret.new_token')}
          </label>
          <Input
            {...error.props}
            error={Boolean(error.text)}
            type="password"
            autoComplete="new-password"
            data-slot="secret-token"
            placeholder={t('settings.secret.new_token')}
            value={channel.token}
            onChange={(e) => onChange({ token: e.currentTarget.value })}
          />
        </div>
      )}
      {mode === 'replace' && kind === 'headers' && (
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
      <FieldError path={path} text={error.text} />
    </div>
  );
}
