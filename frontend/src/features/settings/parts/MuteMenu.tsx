// Mutes one device for 1 h, 4 h, until tomorrow or until unmuted, or
// unmutes it: the same menu in the device dialog, the table row and the
// Settings page. Absent where the program keeps no settings.
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { Bell, BellOff } from 'lucide-react';
import { Button } from '@/components/ui/button';
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuSeparator, DropdownMenuTrigger } from '@/components/ui/dropdown-menu';
import { formatTimestamp } from '@/features/devices/format';
import { asApiFailure } from '@/features/devices/queries/api-failure';
import { cn } from '@/lib/utils';
import { activeMute, MUTE_CHOICES, muteUntil, type MuteChoice } from '../mutes';
import { useMuteDevice, useSettings } from '../settings-queries';

export interface MuteMenuProps {
  deviceId: string;
  /** The device as the page names it (in the button's label and the toasts). */
  deviceName: string;
  /** Only the icon (the table row); the label stays for screen readers. */
  compact?: boolean;
  /** The clock (tests fix it). */
  now?: () => number;
  className?: string;
}

export function MuteMenu({ deviceId, deviceName, compact = false, now = Date.now, className }: MuteMenuProps) {
  const { t, i18n } = useTranslation();
  const settings = useSettings();
  const mute = useMuteDevice();
  if (!settings.data) return null;
  const current = activeMute(settings.data.alerts.muted, deviceId, now());
  const until = (iso: string | null) => (iso === null ? '' : formatTimestamp(iso, i18n.resolvedLanguage));
  const state = current === null ? t('settings.mute.not_muted') : current.until === null ? t('settings.mute.muted_forever') : t('settings.mute.muted_until', { time: until(current.until) });
  const label = t('settings.mute.menu_label', { name: deviceName, state });

  const apply = (choice: MuteChoice | 'unmute') => {
    const end = choice === 'unmute' ? undefined : muteUntil(choice, now());
    mute.mutate(
      { deviceId, until: end },
      {
        onSuccess: () => {
          if (end === undefined) toast.success(t('settings.mute.unmuted', { name: deviceName }));
          else toast.success(end === null ? t('settings.mute.done_forever', { name: deviceName }) : t('settings.mute.done_until', { name: deviceName, time: until(end) }));
        },
        onError: (err) => {
          const f = asApiFailure(err);
          toast.error(t(f.kind === 'unreachable' ? 'settings.unreachable' : 'settings.mute.failed'), { description: f.detail || undefined });
        },
      },
    );
  };

  return (
    <DropdownMenu>
      <DropdownMenuTrigger asChild>
        <Button
          variant="secondary"
          size={compact ? 'icon-xs' : 'sm'}
          data-slot="mute-menu"
          data-muted={current !== null}
          aria-label={label}
          title={label}
          disabled={mute.isPending}
          className={cn(current !== null && 'text-amber-300', className)}
        >
          {current ? <BellOff size={13} aria-hidden="true" /> : <Bell size={13} aria-hidden="true" />}
          {!compact && <span>{current === null ? t('settings.mute.mute') : state}</span>}
        </Button>
      </DropdownMenuTrigger>
      <DropdownMenuContent align="end" aria-label={label}>
        {MUTE_CHOICES.map((choice) => (
          <DropdownMenuItem key={choice} data-choice={choice} onClick={() => apply(choice)}>
            {t(`settings.mute.choices.${choice}`)}
          </DropdownMenuItem>
        ))}
        {current !== null && (
          <>
            <DropdownMenuSeparator />
            <DropdownMenuItem data-choice="unmute" onClick={() => apply('unmute')}>
              {t('settings.mute.unmute')}
            </DropdownMenuItem>
          </>
        )}
      </DropdownMenuContent>
    </DropdownMenu>
  );
}
