// One device in a modal: identity, components, network, system and raw record.
import { useId, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { useQuery } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { Link } from 'react-router';
import { Box, ExternalLink, Layers, Lock, Network, RefreshCw, TriangleAlert } from 'lucide-react';
import type { Device } from '@/api/types';
import { Dialog, DialogBody, DialogContent, DialogTitle } from '@/components/ui/dialog';
import { deviceAddress, deviceImageUrl, lastSeenMs, recordTime } from '@/lib/device';
import { cn } from '@/lib/utils';
import { countComponents, formatTimestamp } from '../format';
import { cardTitle, deviceName, hasGeneration, passwordNeeded, restartRequired, statusOf, updateVersion } from '../device-view';
import { useCopyMark } from './copy';
import { StatusChip } from './parts';
import { ComponentsPanel, NetworkPanel, OverviewPanel, RawPanel, SystemPanel } from './panels';
import { HistoryPanel } from '@/features/history/HistoryPanel';
import { IdConflictNotice } from '@/features/history/IdConflictNotice';
import { devicePasswordQuery } from '../queries/device-queries';
import { useDiscoveredAt } from '@/features/history/use-discovered-at';
import { RetireButton } from '@/features/annotations/RetireButton';
import { DEVICE_AUTH_ANCHOR } from '@/features/settings/parts/DeviceAuthSection';

export const DETAIL_TABS = ['overview', 'components', 'network', 'system', 'raw'] as const;
/** With the site history: its tab before the raw record. */
export const DETAIL_TABS_WITH_HISTORY = ['overview', 'components', 'network', 'system', 'history', 'raw'] as const;
export type DetailTab = (typeof DETAIL_TABS_WITH_HISTORY)[number];

export interface DeviceDetailDialogProps {
  isOpen: boolean;
  device: Device | null | undefined;
  /** Whether the device answered recently (the page decides, with its clock). */
  online?: boolean;
  /** The device is being asked for fresh objects; the stored record is shown meanwhile. */
  refreshing?: boolean;
  /** The device did not answer the last request; the stored objects are shown. */
  noAnswer?: boolean;
  /** Shows the History tab (it loads the device's history from the server) and the Retire action. */
  withHistory?: boolean;
  /** The history calls the device retired. */
  retired?: boolean;
  /** Controls of the page's own beside the status (the mute menu). */
  statusActions?: ReactNode;
  onClose: () => void;
}

/** Why a protected device shows no status, and where to set its password. */
function PasswordNotice({ deviceId }: { deviceId: string }) {
  const { t } = useTranslation();
  const refused = useQuery(devicePasswordQuery(deviceId)).data?.state === 'refused';
  return (
    <p data-slot="password-notice" className="flex items-start gap-2 border-b border-surface-2 bg-amber-400/10 px-4 py-2.5 text-[12px] text-amber-200">
      <Lock size={14} aria-hidden="true" className="mt-0.5 shrink-0" />
      <span>
        <strong className="font-semibold">{t(refused ? 'devices.password_refused' : 'devices.password_needed')}.</strong>{' '}
        {t(refused ? 'devices.password_refused_where' : 'devices.password_where')}{' '}
        <Link to={`/settings#${DEVICE_AUTH_ANCHOR}`} data-slot="password-settings-link" className="font-semibold text-amber-100 underline underline-offset-2 hover:text-white focus-visible:ring-2 focus-visible:ring-primary focus-visible:outline-none">
          {t('devices.password_link')}
        </Link>
      </span>
    </p>
  );
}

/** The Overview where a history is at hand: a record without a creation time shows when the history first saw the device. */
function OverviewWithDiscovery({ device, address }: { device: Device; address: string }) {
  const discovered = useDiscoveredAt(device.id, recordTime(device.created_at) === null);
  return <OverviewPanel device={device} address={address} discovered={discovered} />;
}

export function DeviceDetailDialog({ isOpen, device, online = true, refreshing = false, noAnswer = false, withHistory = false, retired = false, statusActions, onClose }: DeviceDetailDialogProps) {
  const tabs: readonly DetailTab[] = withHistory ? DETAIL_TABS_WITH_HISTORY : DETAIL_TABS;
  const { t, i18n } = useTranslation();
  const [tab, setTab] = useState<DetailTab>('overview');
  const ids = useId();
  const tabList = useRef<HTMLDivElement>(null);
  const [pictureFailed, setPictureFailed] = useState(false);

  // Each opening (or another device while open) starts afresh on Overview.
  const openKey = isOpen && device ? device.id : null;
  const [seenKey, setSeenKey] = useState<string | null>(null);
  if (seenKey !== openKey) {
    setSeenKey(openKey);
    if (openKey !== null) {
      setTab('overview');
      setPictureFailed(false);
    }
  }
  const copy = useCopyMark(openKey);

  if (!device) return null;

  const status = statusOf(device);
  const address = deviceAddress(device);
  const picture = deviceImageUrl(device.model);
  const componentCount = countComponents(status);
  const update = updateVersion(device);
  const restart = restartRequired(device);
  const title = cardTitle(device);
  // With its own name as the title, the application moves to the subtitle, so nothing drops out.
  const subtitleHead = [device.model || device.app, deviceName(device) && device.model ? device.app : ''].filter(Boolean).join(' · ');
  const tabId = (id: DetailTab) => `${ids}-tab-${id}`;
  const panelId = `${ids}-panel`;
  // Arrow keys, Home and End move between tabs and select them (the tabs pattern).
  const onTabKey = (e: KeyboardEvent<HTMLButtonElement>) => {
    const at = tabs.indexOf(tab);
    const next =
      e.key === 'ArrowRight' ? (at + 1) % tabs.length
      : e.key === 'ArrowLeft' ? (at - 1 + tabs.length) % tabs.length
      : e.key === 'Home' ? 0
      : e.key === 'End' ? tabs.length - 1
      : -1;
    if (next < 0) return;
    e.preventDefault();
    setTab(tabs[next]);
    tabList.current?.querySelector<HTMLElement>(`[data-tab="${tabs[next]}"]`)?.focus();
  };

  return (
    <Dialog open={isOpen} onOpenChange={(open) => !open && onClose()}>
      <DialogContent
        // A fixed height: switching tabs never moves the title.
        className="h-[min(85vh,760px)] overflow-hidden p-0 max-md:h-[85vh] max-md:p-0"
        data-testid="device-detail-dialog"
        aria-label={title}
      >
        <copy.Provider value={copy}>
          <div data-slot="dialog-header" className="flex min-w-0 items-center gap-3 py-4 pr-14 pl-4 max-md:pt-6">
            {picture && !pictureFailed ? (
              <img
                src={picture}
                alt=""
                width={36}
                height={36}
                loading="lazy"
                className="size-9 shrink-0 object-contain"
                onError={() => setPictureFailed(true)}
              />
            ) : (
              <span data-slot="picture-fallback" className="flex size-9 shrink-0 items-center justify-center rounded-small bg-surface-1 text-muted">
                <Box size={18} aria-hidden="true" />
              </span>
            )}
            <div className="min-w-0 flex-1">
              <DialogTitle className="truncate">{title}</DialogTitle>
              <div data-slot="dialog-subtitle" className="truncate text-[11px] text-muted">
                {subtitleHead && <>{subtitleHead} · </>}
                <span className="font-mono">{device.id}</span>
              </div>
            </div>
          </div>

          <DialogBody className="px-0">
            {passwordNeeded(device) && <PasswordNotice deviceId={device.id} />}
            <div data-slot="status-strip" className="flex flex-wrap items-center gap-2 border-b border-surface-2 bg-surface-0 p-4">
              <StatusChip className={cn('h-7 text-[12px]', online ? 'text-tamrix-online' : 'text-muted')}>
                <span
                  aria-hidden="true"
                  className={cn('size-1.5 rounded-full', online ? 'bg-tamrix-online shadow-[0_0_6px_var(--color-tamrix-online)]' : 'bg-muted/60')}
                />
                {t(online ? 'device_status_items.online' : 'device_status_items.offline')}
              </StatusChip>
              <a
                href={`http://${address}`}
                target="_blank"
                rel="noopener noreferrer"
                title={t('devices.dialog.open_web_ui')}
                data-slot="dialog-web-link"
                className={cn(
                  'inline-flex h-7 max-w-full min-w-0 items-center gap-1.5 rounded-full bg-surface-1 px-2.5 outline-none hover-fine:text-cyan-400 focus-visible:ring-2 focus-visible:ring-primary',
                  online ? 'text-cyan-300' : 'text-muted',
                )}
              >
                <Network size={13} aria-hidden="true" className="shrink-0" />
                <span className="font-mono text-[12px] break-all">{address}</span>
                <ExternalLink size={12} aria-hidden="true" className="shrink-0" />
              </a>
              {hasGeneration(device) && (
                <StatusChip className="h-7 text-[12px]">
                  <Layers size={13} aria-hidden="true" />
                  {t('devices.table.gen_value', { value: device.gen })}
                </StatusChip>
              )}
              {refreshing && (
                <StatusChip className="h-7 text-[12px] text-muted">
                  <RefreshCw size={13} aria-hidden="true" className="animate-spin" />
                  <span data-slot="detail-refreshing">{t('devices.dialog.refreshing')}</span>
                </StatusChip>
              )}
              {restart ? (
                <StatusChip title={t('devices.dialog.system.restart_required')} className="h-7 bg-danger/15 text-[12px] text-red-300">
                  <TriangleAlert size={13} aria-hidden="true" />
                  {t('devices.dialog.system.restart_required')}
                </StatusChip>
              ) : (
                update && (
                  <StatusChip title={t('devices.dialog.system.available_update')} className="h-7 bg-amber-400/15 text-[12px] text-amber-300">
                    <RefreshCw size={13} aria-hidden="true" />
                    <span className="font-mono">{update}</span>
                  </StatusChip>
                )
              )}
              {statusActions && <span className="ml-auto">{statusActions}</span>}
            </div>

            {withHistory && (
              <div data-slot="retire-strip" className="flex justify-end border-b border-surface-2 bg-surface-0 px-4 py-2">
                <RetireButton deviceId={device.id} retired={retired} />
              </div>
            )}

            <div role="status" className="empty:hidden">
              {withHistory && <IdConflictNotice deviceId={device.id} />}
              {noAnswer && !refreshing && (
                <p data-slot="detail-no-answer" className="flex items-start gap-2 border-b border-surface-2 bg-danger-10 px-4 py-2.5 text-[12px] text-white">
                  <TriangleAlert size={14} aria-hidden="true" className="mt-px shrink-0 text-danger" />
                  {lastSeenMs(device) === null
                    ? t('devices.dialog.no_answer_never')
                    : t('devices.dialog.no_answer', { time: formatTimestamp(device.updated_at, i18n.resolvedLanguage) })}
                </p>
              )}
            </div>

            <div
              ref={tabList}
              role="tablist"
              aria-label={title}
              data-slot="tab-bar"
              className="sticky top-0 z-10 flex overflow-x-auto border-b border-surface-2 bg-surface-0 [scrollbar-width:none] [&::-webkit-scrollbar]:hidden"
            >
              {tabs.map((id) => (
                <button
                  key={id}
                  type="button"
                  role="tab"
                  id={tabId(id)}
                  aria-selected={tab === id}
                  aria-controls={panelId}
                  tabIndex={tab === id ? 0 : -1}
                  data-tab={id}
                  onClick={() => setTab(id)}
                  onKeyDown={onTabKey}
                  className={cn(
                    'reset-button flex min-w-fit flex-1 items-center justify-center gap-1.5 px-3 py-2.5 text-[12px] whitespace-nowrap transition-colors outline-none focus-visible:ring-2 focus-visible:ring-primary focus-visible:ring-inset',
                    tab === id ? 'bg-surface-1 text-white' : 'text-muted hover-fine:text-white',
                  )}
                >
                  {t(`devices.dialog.tabs.${id}`)}
                  {id === 'components' && componentCount > 0 && (
                    <span data-slot="component-count" className="rounded-full bg-surface-2 px-1.5 text-[10px] leading-4 text-white">
                      {componentCount}
                    </span>
                  )}
                </button>
              ))}
            </div>

            <div role="tabpanel" id={panelId} aria-labelledby={tabId(tab)} tabIndex={0} data-panel={tab} className="px-4 pt-4 pb-8 outline-none focus-visible:ring-2 focus-visible:ring-primary focus-visible:ring-inset">
              {tab === 'overview' && (withHistory ? <OverviewWithDiscovery device={device} address={address} /> : <OverviewPanel device={device} address={address} />)}
              {tab === 'components' && <ComponentsPanel device={device} status={status} count={componentCount} />}
              {tab === 'network' && <NetworkPanel status={status} address={address} />}
              {tab === 'system' && <SystemPanel status={status} update={update} />}
              {tab === 'history' && <HistoryPanel deviceId={device.id} />}
              {tab === 'raw' && <RawPanel device={device} status={status} />}
            </div>
          </DialogBody>
        </copy.Provider>
      </DialogContent>
    </Dialog>
  );
}
