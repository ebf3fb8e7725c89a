// The channels messages go to: any number of each type, added, edited and
// removed in the draft and saved with the rest of the settings.
import { useTranslation } from 'react-i18next';
import { Plus } from 'lucide-react';
import { CHANNEL_TYPES, type Channel } from '@/api/settings';
import { Button } from '@/components/ui/button';
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from '@/components/ui/dropdown-menu';
import { fieldId } from './field';
import { newChannel } from '../settings-form';
import type { SettingsForm } from '../use-settings-form';
import { ChannelEditor } from './ChannelEditor';
import { SettingsSection } from './field';

function AddChannelMenu({ form }: { form: SettingsForm }) {
  const { t } = useTranslation();
  const add = (type: (typeof CHANNEL_TYPES)[number]) => {
    const channel = newChannel(type, t(`settings.channel.types.${type}`));
    const index = form.draft.channels.length;
    form.update((d) => ({ ...d, channels: [...d.channels, channel] }));
    // The new channel's URL is what the user types next.
    requestAnimationFrame(() => document.getElementById(fieldId(`channels[${index}].url`))?.focus());
  };
  return (
    <DropdownMenu>
      <DropdownMenuTrigger asChild>
        <Button variant="secondary" data-slot="add-channel" iconStart={<Plus size={14} aria-hidden="true" />}>
          {t('settings.channels.add')}
        </Button>
      </DropdownMenuTrigger>
      <DropdownMenuContent>
        {CHANNEL_TYPES.map((type) => (
          <DropdownMenuItem key={type} data-type={type} onClick={() => add(type)}>
            {t(`settings.channel.types.${type}`)}
          </DropdownMenuItem>
        ))}
      </DropdownMenuContent>
    </DropdownMenu>
  );
}

export function ChannelsSection({ form, stored }: { form: SettingsForm; stored: readonly Channel[] }) {
  const { t } = useTranslation();
  const byId = new Map(stored.map((c) => [c.id, c]));
  return (
    <SettingsSection id="settings-channels-title" slot="settings-channels" title={t('settings.channels.title')} description={t('settings.channels.description')}>
      {form.draft.channels.length === 0 ? (
        <p data-slot="no-channels" className="text-[12px] text-muted">
          {t('settings.channels.none')}
        </p>
      ) : (
        <ul className="flex flex-col gap-3">
          {form.draft.channels.map((c, i) => (
            <ChannelEditor key={c.id} channel={c} index={i} form={form} stored={c.isNew ? undefined : byId.get(c.id)} />
          ))}
        </ul>
      )}
      <div>
        <AddChannelMenu form={form} />
      </div>
    </SettingsSection>
  );
}
