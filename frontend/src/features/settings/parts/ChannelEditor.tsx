// One channel: its name, URL (with a note when it is sent in the clear),
// whether it is on, the priorities an ntfy topic gets, its secret, its last
// delivery and error, and "Send test".
import { useTranslation } from 'react-i18next';
import { Trash2, TriangleAlert } from 'lucide-react';
import type { Channel } from '@/api/settings';
import { Button } from '@/components/ui/button';
import { Input } from '@/components/ui/input';
import { fieldPath, isPlainHttp, PRIORITIES, type ChannelDraft } from '../settings-form';
import type { SettingsForm } from '../use-settings-form';
import { ChannelStatus } from './ChannelStatus';
import { ChannelTest } from './ChannelTest';
import { CheckField, FieldError, labelClasses, selectClasses, useFieldError } from './field';
import { SecretField } from './SecretField';

interface Props {
  channel: ChannelDraft;
  index: number;
  form: SettingsForm;
  /** The channel as stored (absent for one not saved yet). */
  stored: Channel | undefined;
}

function PrioritySelect({ path, label, value, form, onChange }: { path: string; label: string; value: number; form: SettingsForm; onChange: (v: number) => void }) {
  const { t } = useTranslation();
  const error = useFieldError(form.errors, path);
  return (
    <div className="flex flex-col gap-1">
      <label htmlFor={error.props.id} className={labelClasses}>
        {label}
      </label>
      <select {...error.props} className={selectClasses} value={value} onChange={(e) => onChange(Number(e.currentTarget.value))}>
        {PRIORITIES.map((p) => (
          <option key={p} value={p}>
            {t(`settings.channel.priority_names.${p}`)}
          </option>
        ))}
      </select>
      <FieldError path={path} text={error.text} />
    </div>
  );
}

export function ChannelEditor({ channel, index, form, stored }: Props) {
  const { t } = useTranslation();
  const name = useFieldError(form.errors, fieldPath.channel(index, 'name'));
  const url = useFieldError(form.errors, fieldPath.channel(index, 'url'));
  const change = (part: Partial<ChannelDraft>) => form.update((d) => ({ ...d, channels: d.channels.map((c, i) => (i === index ? { ...c, ...part } : c)) }));
  const remove = () => form.update((d) => ({ ...d, channels: d.channels.filter((_, i) => i !== index) }));
  const headingId = `settings-channel-${channel.id}-title`;
  const edited = stored !== undefined && (stored.name !== channel.name || stored.url !== channel.url || channel.secretMode !== 'keep' || stored.enabled !== channel.enabled);
  const plain = isPlainHttp(channel.url);

  return (
    <li data-slot="channel" data-channel-id={channel.id} data-type={channel.type} aria-labelledby={headingId} className="flex flex-col gap-3 rounded-medium border border-surface-2 bg-surface-0 p-3">
      <div className="flex items-center justify-between gap-2">
        <h3 id={headingId} className="flex items-center gap-2 text-[13px] text-white">
          <span className="rounded-full bg-surface-2 px-2 py-0.5 text-[10px] tracking-wide text-secondary uppercase">{t(`settings.channel.types.${channel.type}`)}</span>
          <span className="break-all">{channel.name.trim() || t('settings.channel.unnamed')}</span>
        </h3>
        <Button variant="dangerSecondary" size="sm" data-slot="remove-channel" iconStart={<Trash2 size={12} aria-hidden="true" />} onClick={remove}>
          {t('settings.channel.remove')}
        </Button>
      </div>

      <div className="grid gap-3 md:grid-cols-2">
        <div className="flex flex-col gap-1">
          <label htmlFor={name.props.id} className={labelClasses}>
            {t('settings.channel.name')}
          </label>
          <Input {...name.props} error={Boolean(name.text)} data-slot="channel-name" value={channel.name} autoComplete="off" onChange={(e) => change({ name: e.currentTarget.value })} />
          <FieldError path={fieldPath.channel(index, 'name')} text={name.text} />
        </div>
        <div className="flex flex-col gap-1">
          <label htmlFor={url.props.id} className={labelClasses}>
            {t(`settings.channel.url_label.${channel.type}`)}
          </label>
          <Input
            {...url.props}
            error={Boolean(url.text)}
            type="url"
            inputMode="url"
            spellCheck={false}
            autoComplete="off"
            data-slot="channel-url"
            placeholder={t(`settings.channel.url_placeholder.${channel.type}`)}
            value={channel.url}
            onChange={(e) => change({ url: e.currentTarget.value })}
            aria-describedby={[url.props['aria-describedby'], plain ? `${url.props.id}-plain` : ''].filter(Boolean).join(' ') || undefined}
          />
          <FieldError path={fieldPath.channel(index, 'url')} text={url.text} />
          {plain && (
            <p id={`${url.props.id}-plain`} data-slot="plain-http-note" className="flex items-start gap-1.5 text-[11px] text-amber-300">
              <TriangleAlert size={12} aria-hidden="true" className="mt-px shrink-0" />
              {t('settings.channel.plain_http')}
            </p>
          )}
        </div>
      </div>

      <CheckField id={`settings-channel-${channel.id}-enabled`} slot="channel-enabled" label={t('settings.channel.enabled')} checked={channel.enabled} onChange={(enabled) => change({ enabled })} />

      {channel.type === 'ntfy' && (
        <div className="flex flex-wrap gap-4">
          <PrioritySelect path={fieldPath.channel(index, 'priority_down')} label={t('settings.channel.priority_down')} value={channel.priority_down} form={form} onChange={(priority_down) => change({ priority_down })} />
          <PrioritySelect path={fieldPath.channel(index, 'priority_up')} label={t('settings.channel.priority_up')} value={channel.priority_up} form={form} onChange={(priority_up) => change({ priority_up })} />
        </div>
      )}

      <SecretField channel={channel} index={index} form={form} onChange={change} />

      {stored && <ChannelStatus channel={stored} />}
      <ChannelTest channelId={channel.id} isNew={stored === undefined} edited={edited} />
    </li>
  );
}
