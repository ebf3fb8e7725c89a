// One device on the devices page: picture, names, badges and its component rows.
import { memo, useState } from 'react';
import { useCardText } from '../card-text';
import { Cloud, CloudOff, ExternalLink, Layers, Lock, Radio, TriangleAlert, Wifi } from 'lucide-react';
import type { Device } from '@/api/types';
import { deviceAddress, deviceImageUrl, UNKNOWN_DEVICE_IMAGE } from '@/lib/device';
import { cn } from '@/lib/utils';
import { ComponentList } from '../ComponentList';
import { cardMarker, cardSubtitle, cardTitle, flagTrue, hasGeneration, passwordNeeded, statusOf } from '../device-view';
import { ControlLockContext } from '../rows/control-lock';
import { stopClick } from '../rows/parts';
import { CardBadge } from './CardBadge';

// The corner marker: a restart the device asks for outranks an update.
const MARKERS = {
  restart: { label: 'devices.dialog.system.restart_required', tone: 'bg-danger/15 text-danger' },
  update: { label: 'devices.dialog.system.available_update', tone: 'bg-amber-400/15 text-amber-300' },
} as const;

/**
 * Model pictures that failed to load in this page: a card drawn again (scrolled
 * back into view) starts with the generic one instead of asking the image host again.
 */
const failedModelPictures = new Set<string>();

function firstStage(modelUrl: string): 0 | 1 {
  return modelUrl && !failedModelPictures.has(modelUrl) ? 0 : 1;
}

/**
 * The model's picture, then the generic one once; when that fails too the
 * box stays empty and nothing more is requested.
 */
function DevicePicture({ device, dimmed }: { device: Device; dimmed: boolean }) {
  const modelUrl = deviceImageUrl(device.model);
  const [stage, setStage] = useState<0 | 1 | 2>(() => firstStage(modelUrl));
  const src = stage === 0 ? modelUrl : stage === 1 ? UNKNOWN_DEVICE_IMAGE : '';
  return (
    <div
      data-slot="card-picture"
      className={cn(
        'flex size-16 shrink-0 items-center justify-center overflow-hidden rounded-medium bg-surface-1 transition-opacity',
        dimmed && 'opacity-40 grayscale',
      )}
    >
      {src && (
        <img
          key={src}
          src={src}
          alt={device.app || device.model || device.id}
          width={48}
          height={48}
          loading="lazy"
          decoding="async"
          draggable={false}
          className="size-12 object-contain"
          onError={() => {
            if (stage === 0) failedModelPictures.add(src);
            setStage((s) => (s === 0 ? 1 : 2));
          }}
        />
      )}
    </div>
  );
}

export interface DeviceCardProps {
  device: Device;
  /** Whether the device answered recently (decided by the page, which owns the clock). */
  online?: boolean;
  /** For an offline device: how long it has been silent, already worded ("Offline for 3m"); empty when it never answered. */
  offlineFor?: string;
  onClick?: (device: Device) => void;
}

export const DeviceCard = memo(function DeviceCard({ device, online = true, offlineFor = '', onClick }: DeviceCardProps) {
  const t = useCardText();
  const controlLock = !online ? t('devices.control_locked.offline') : passwordNeeded(device) ? t('devices.control_locked.password') : null;
  const interactive = typeof onClick === 'function';
  const title = cardTitle(device);
  const subtitle = cardSubtitle(device);
  const marker = cardMarker(device);
  const cloud = flagTrue(device, 'cloud', 'connected');
  const address = deviceAddress(device);
  const cloudText = t(cloud ? 'devices.dialog.network.connected' : 'devices.dialog.network.disconnected');

  const activate = () => onClick?.(device);

  // The title is the card's one control for keyboards and screen readers (a
  // card holding switches cannot itself be a button); a click anywhere else on
  // the card that no row control takes opens the device too.
  return (
    <div
      data-slot="device-card"
      data-device-id={device.id}
      data-online={online}
      role="group"
      aria-label={title}
      onClick={interactive ? activate : undefined}
      className={cn(
        // A container: on phones two columns leave a card about 170 px, and the card rearranges itself.
        '@container group relative flex min-w-0 flex-col overflow-hidden rounded-big border border-surface-2 bg-surface-0 transition-[background-color,border-color,transform] duration-150',
        interactive &&
          'cursor-pointer hover-fine:-translate-y-px hover-fine:border-surface-3 hover-fine:bg-surface-1/70 has-[[data-slot=card-title]:focus-visible]:ring-2 has-[[data-slot=card-title]:focus-visible]:ring-primary',
      )}
    >
      <div
        aria-hidden="true"
        className={cn('h-px w-full bg-linear-to-r from-transparent to-transparent', online ? 'via-tamrix-online/70' : 'via-surface-3/70')}
      />

      {marker && (
        <span
          role="img"
          title={t(MARKERS[marker].label)}
          aria-label={t(MARKERS[marker].label)}
          data-slot="card-marker"
          data-marker={marker}
          className={cn(
            'absolute top-2.5 right-2.5 flex size-5 items-center justify-center rounded-full',
            MARKERS[marker].tone,
          )}
        >
          <TriangleAlert size={11} aria-hidden="true" />
        </span>
      )}

      <div className="flex gap-3 p-3.5 pb-2.5 @max-[16rem]:flex-col @max-[16rem]:gap-2">
        <DevicePicture key={device.model} device={device} dimmed={!online} />
        <div className={cn('flex min-w-0 flex-1 flex-col gap-0.5', marker && 'pr-6 @max-[16rem]:pr-0')}>
          <div className="flex min-w-0 items-center gap-2">
            {interactive ? (
              <button
                type="button"
                data-slot="card-title"
                title={title}
                onClick={(e) => {
                  stopClick(e);
                  activate();
                }}
                className="reset-button min-w-0 flex-1 scroll-mt-[calc(var(--devices-toolbar-h,0px)+16px)] truncate text-left text-[13px] font-semibold text-white outline-none"
              >
                {title}
              </button>
            ) : (
              <span data-slot="card-title" title={title} className="min-w-0 flex-1 truncate text-[13px] font-semibold text-white">
                {title}
              </span>
            )}
            <span
              data-slot="card-status"
              className={cn('flex shrink-0 items-center gap-1 text-[10px]', online ? 'text-tamrix-online' : 'text-muted')}
            >
              <span
                aria-hidden="true"
                className={cn('size-1.5 rounded-full', online ? 'bg-tamrix-online shadow-[0_0_6px_var(--color-tamrix-online)]' : 'bg-muted/60')}
              />
              {t(online ? 'device_status_items.online' : 'device_status_items.offline')}
            </span>
          </div>
          <div data-slot="card-subtitle" title={subtitle.tooltip} className="truncate text-[11px] text-muted">
            {subtitle.main}
            {subtitle.suffix && <span className="text-muted"> · {subtitle.suffix}</span>}
          </div>
          <div data-slot="card-id" title={device.id} className="font-mono text-[10px] break-all text-muted/80">
            {device.id}
          </div>
          {online && passwordNeeded(device) && (
            <div data-slot="card-password" className="flex items-center gap-1 text-[10px] text-amber-300" title={t('devices.password_where')}>
              <Lock size={10} aria-hidden="true" />
              {t('devices.password_needed')}
            </div>
          )}
          {!online && (
            <div data-slot="card-last-seen" className="text-[10px] break-words text-muted">
              {offlineFor || t('devices.never_seen')}
            </div>
          )}
          <div className="mt-1 flex flex-wrap gap-1">
            {hasGeneration(device) && (
              <CardBadge icon={Layers} title={t('devices.table.gen_value', { value: device.gen })}>
                {t('devices.table.gen_value', { value: device.gen })}
              </CardBadge>
            )}
            <CardBadge
              icon={cloud ? Cloud : CloudOff}
              title={cloudText}
              className={cloud ? 'border-primary/30 bg-primary/10 text-primary' : undefined}
            >
              LAN
            </CardBadge>
            {flagTrue(device, 'mqtt', 'connected') && (
              <CardBadge icon={Radio} title="MQTT" className="border-emerald-400/30 bg-emerald-400/10 text-emerald-300">
                MQTT
              </CardBadge>
            )}
            {flagTrue(device, 'matter', 'commissionable') && (
              <CardBadge icon={Wifi} title="Matter" className="border-indigo-400/30 bg-indigo-400/10 text-indigo-300">
                Matter
              </CardBadge>
            )}
            {device.auth_enabled === true && (
              <CardBadge icon={Lock} title={t('devices.auth_enabled')} className="border-amber-400/30 bg-amber-400/10 text-amber-300">
                {t('devices.auth_enabled')}
              </CardBadge>
            )}
          </div>
        </div>
      </div>

      {/* An offline device's readings are what it last said: muted, without live colours. */}
      <div
        data-slot="card-readings"
        data-stale={!online}
        className="mx-3.5 mb-3.5 rounded-medium bg-surface-1/40 px-3 empty:hidden data-[stale=true]:opacity-70 data-[stale=true]:grayscale @max-[16rem]:mx-2 @max-[16rem]:px-2"
      >
        {!online && device.tamrix_status !== null && (
          <div data-slot="last-known" className="pt-2 text-[10px] text-muted italic">
            {t('devices.last_known')}
          </div>
        )}
        <ControlLockContext.Provider value={controlLock}>
          <ComponentList device={device} tamrixStatus={statusOf(device)} />
        </ControlLockContext.Provider>
      </div>

      <a
        href={`http://${address}`}
        target="_blank"
        rel="noopener noreferrer"
        title={t('devices.dialog.open_web_ui')}
        data-slot="card-web-link"
        onClick={stopClick}
        className={cn(
          'absolute right-2 bottom-1.5 flex items-center gap-1 rounded-extra-small bg-base/90 px-1.5 py-0.5 font-mono text-[10px] opacity-0 transition-opacity outline-none pointer-fine:group-hover:opacity-100 focus-visible:opacity-100 focus-visible:ring-2 focus-visible:ring-primary',
          online ? 'text-cyan-300' : 'text-muted',
        )}
      >
        <ExternalLink size={10} aria-hidden="true" />
        {address}
      </a>
    </div>
  );
});
