// Building blocks of the detail dialog's panels.
import type { ComponentType, ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { cn } from '@/lib/utils';
import { signalQuality } from '../format';

type Icon = ComponentType<{ size?: number; className?: string; 'aria-hidden'?: boolean | 'true' }>;

export function InfoField({ icon: Icon, label, children }: { icon: Icon; label: string; children?: ReactNode }) {
  return (
    <div data-slot="info-field" className="flex min-w-0 items-center gap-3 rounded-medium bg-surface-1/60 px-3 py-2.5">
      <span className="flex size-7 shrink-0 items-center justify-center rounded-small bg-surface-2/70 text-muted">
        <Icon size={14} aria-hidden="true" />
      </span>
      <div className="min-w-0 flex-1">
        <div data-slot="info-label" className="text-[11px] break-words tracking-wide text-muted uppercase">
          {label}
        </div>
        <div data-slot="info-value" className="text-[13px] break-words text-white">
          {children}
        </div>
      </div>
    </div>
  );
}

export function StatusChip({ title, className, children }: { title?: string; className?: string; children?: ReactNode }) {
  return (
    <span
      title={title}
      data-slot="status-chip"
      className={cn('inline-flex h-6 max-w-full min-w-0 items-center gap-1.5 rounded-full bg-surface-1 px-2.5 text-[11px] text-muted', className)}
    >
      {children}
    </span>
  );
}

export function ConnectivityTile({ icon: Icon, label, connected, detail }: { icon: Icon; label: string; connected: boolean; detail?: string }) {
  const { t } = useTranslation();
  return (
    <div
      data-slot="connectivity-tile"
      data-connected={connected}
      className="flex min-w-0 items-center gap-3 rounded-medium bg-surface-1/60 px-3 py-2.5"
    >
      <span
        className={cn(
          'flex size-7 shrink-0 items-center justify-center rounded-small',
          connected ? 'bg-tamrix-online/15 text-tamrix-online' : 'bg-surface-2/70 text-muted',
        )}
      >
        <Icon size={14} aria-hidden="true" />
      </span>
      <div className="min-w-0 flex-1">
        <div className="text-[13px] break-words text-white">{label}</div>
        {detail && <div className="text-[11px] break-words text-muted">{detail}</div>}
      </div>
      <span
        className={cn(
          'flex shrink-0 items-center gap-1.5 rounded-full px-2 py-0.5 text-[11px]',
          connected ? 'bg-tamrix-online/10 text-tamrix-online' : 'bg-surface-2/70 text-muted',
        )}
      >
        <span aria-hidden="true" className={cn('size-1.5 rounded-full', connected ? 'bg-tamrix-online' : 'bg-surface-3')} />
        {t(connected ? 'devices.dialog.network.connected' : 'devices.dialog.network.disconnected')}
      </span>
    </div>
  );
}

const BAR_HEIGHTS = [6, 8, 10, 12];

export function SignalBars({ rssi }: { rssi: unknown }) {
  const { t } = useTranslation();
  const { bars, key } = signalQuality(rssi);
  const isNumber = typeof rssi === 'number' && !Number.isNaN(rssi);
  return (
    <span data-slot="signal" data-bars={bars} className="flex items-center gap-2">
      <span aria-hidden="true" className="flex h-3 items-end gap-0.5">
        {BAR_HEIGHTS.map((h, i) => (
          <span
            key={h}
            data-lit={i < bars}
            className={cn('w-1 rounded-[1px]', i < bars ? 'bg-tamrix-online' : 'bg-surface-3/70')}
            style={{ height: h }}
          />
        ))}
      </span>
      <span className="text-[12px] text-white">{t(key)}</span>
      {isNumber && <span className="font-mono text-[11px] text-muted">{`${rssi} dBm`}</span>}
    </span>
  );
}

export function EmptyState({ icon: Icon, title, desc }: { icon: Icon; title: string; desc: string }) {
  return (
    <div
      data-slot="empty-state"
      className="flex min-h-40 flex-col items-center justify-center gap-2 rounded-medium border border-dashed border-surface-3 p-6 text-center"
    >
      <span className="flex size-10 items-center justify-center rounded-medium bg-surface-1 text-muted">
        <Icon size={18} aria-hidden="true" />
      </span>
      <div className="text-[14px] text-white">{title}</div>
      <p className="max-w-[280px] text-[12px] text-muted">{desc}</p>
    </div>
  );
}

/** A titled grid of tiles: one column, two from 320 px. */
export function TileGrid({ title, children }: { title?: string; children?: ReactNode }) {
  return (
    <section className="flex flex-col gap-2">
      {title && <h3 className="text-[11px] font-semibold tracking-wide text-muted uppercase">{title}</h3>}
      <div className="grid grid-cols-1 gap-2 sm:grid-cols-2">{children}</div>
    </section>
  );
}
