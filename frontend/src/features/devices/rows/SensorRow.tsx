import { memo, type ComponentType } from 'react';
import { cn } from '@/lib/utils';
import type { SensorAccent } from '../row-values';

const ACCENT: Record<SensorAccent, string> = {
  good: 'bg-tamrix-online/15 text-tamrix-online',
  warn: 'bg-amber-400/15 text-amber-300',
  danger: 'bg-danger/15 text-danger',
  muted: 'bg-surface-2 text-muted',
};

export interface SensorRowProps {
  componentKey: string;
  icon: ComponentType<{ size?: number; 'aria-hidden'?: boolean | 'true' }>;
  label: string;
  value: string;
  accent: SensorAccent;
}

/** A humidity or temperature reading: tinted icon, label, value. */
export const SensorRow = memo(function SensorRow({ componentKey, icon: Icon, label, value, accent }: SensorRowProps) {
  return (
    <div data-component={componentKey} data-accent={accent} className="flex items-center gap-2 border-b border-surface-2/25 py-2 last:border-b-0">
      <span className={cn('flex size-6 shrink-0 items-center justify-center rounded-extra-small', ACCENT[accent])}>
        <Icon size={13} aria-hidden="true" />
      </span>
      <span data-slot="row-title" className="min-w-0 flex-1 truncate text-[11px] text-white/85">
        {label}
      </span>
      <span className="shrink-0 font-mono text-[12px] text-white">{value}</span>
    </div>
  );
});
