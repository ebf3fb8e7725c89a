// The row frame and the small pieces every component row shares.
import { Children, memo, type ComponentType, type MouseEvent, type ReactNode } from 'react';
import { useCardText } from '../card-text';
import { useControlLock } from './control-lock';
import { cn } from '@/lib/utils';

/**
 * Row controls live inside a clickable device card; their clicks must do
 * their own work only and never open the detail dialog. (Key presses are not
 * stopped: the card only reacts to keys aimed at itself, and the dialog's
 * Escape listener sits on the document.)
 */
export function stopClick(e: MouseEvent | { stopPropagation(): void }): void {
  e.stopPropagation();
}

export interface RowFrameProps {
  componentKey: string;
  dot?: ReactNode;
  title: ReactNode;
  stateLine?: ReactNode;
  right?: ReactNode;
  children?: ReactNode;
  className?: string;
}

/** One component row: dot, title and state line on the left, the control or main value on the right. */
export function RowFrame({ componentKey, dot, title, stateLine, right, children, className }: RowFrameProps) {
  return (
    <div data-component={componentKey} className={cn('border-b border-surface-2/25 py-2 last:border-b-0', className)}>
      {/* When the controls leave the title too little room they wrap below it. */}
      <div className="flex flex-wrap items-center gap-x-2 gap-y-1.5">
        {dot}
        <div className="min-w-[5.5rem] flex-1">
          <div data-slot="row-title" className="truncate text-[11px] leading-4 text-white/85">
            {title}
          </div>
          {stateLine != null && (
            <div data-slot="row-state" className="flex min-w-0 items-center gap-1.5 text-[10px] leading-3">
              {stateLine}
            </div>
          )}
        </div>
        {right != null && <div className="ml-auto flex shrink-0 items-center gap-2">{right}</div>}
      </div>
      {children}
    </div>
  );
}

export const StatusDot = memo(function StatusDot({ on, className }: { on: boolean; className?: string }) {
  return (
    <span
      aria-hidden="true"
      data-on={on}
      className={cn(
        'size-1.5 shrink-0 rounded-full transition-colors duration-300',
        on ? 'bg-tamrix-online shadow-[0_0_6px_var(--color-tamrix-online)]' : 'bg-surface-3/60',
        className,
      )}
    />
  );
});

export function OnOffLabel({ on }: { on: boolean }) {
  const t = useCardText();
  return (
    <span className={cn('text-[9px] font-semibold tracking-wider uppercase', on ? 'text-tamrix-online' : 'text-muted')}>
      {t(on ? 'device_card.on' : 'device_card.off')}
    </span>
  );
}

export interface PowerToggleProps {
  on: boolean;
  loading: boolean;
  onClick: () => void;
  icon: ComponentType<{ size?: number; className?: string; 'aria-hidden'?: boolean | 'true' }>;
  ariaLabel: string;
}

/** The round on/off switch of an output row. */
export function PowerToggle({ on, loading, onClick, icon: Icon, ariaLabel }: PowerToggleProps) {
  const tint = on ? 'text-tamrix-online bg-tamrix-online' : 'text-muted bg-muted';
  // A locked switch stays focusable, so its reason is read out on focus as well as shown on hover.
  const locked = useControlLock();
  // The wrapper also stops clicks on the disabled button, which browsers may pass to the card.
  return (
    <span className="contents" onClick={stopClick}>
      <button
        type="button"
        aria-pressed={on}
        aria-label={ariaLabel}
        aria-busy={loading ? 'true' : undefined}
        aria-disabled={locked ? 'true' : undefined}
        aria-description={locked ?? undefined}
        title={locked ?? undefined}
        disabled={loading}
        data-slot="power-toggle"
        onClick={(e) => {
          stopClick(e);
          if (!locked) onClick();
        }}
        className={cn(
          'reset-button relative flex size-10 shrink-0 items-center justify-center rounded-full transition-colors',
          on ? 'bg-primary' : 'bg-surface-2',
          loading && 'animate-pulse cursor-wait',
          locked && 'cursor-not-allowed opacity-50',
          'focus-visible:ring-2 focus-visible:ring-secondary',
        )}
      >
        <span className="flex size-[30px] flex-col items-center justify-center gap-0.5 rounded-full bg-white shadow-[0_1px_4px_#0008]">
          <Icon size={11} aria-hidden="true" className={on ? 'text-tamrix-online' : 'text-muted'} />
          <span className={cn('h-2 w-0.5 rounded-full', tint)} />
        </span>
      </button>
    </span>
  );
}

/** A 3 px bar filled to percent (already clamped by the caller). */
export function RowBar({ percent, className }: { percent: number; className?: string }) {
  return (
    <div className="h-[3px] min-w-0 flex-1 overflow-hidden rounded-full bg-surface-2">
      <div data-slot="row-bar-fill" className={cn('h-full rounded-full bg-tamrix-online', className)} style={{ width: `${percent}%` }} />
    </div>
  );
}

export function MetricValue({ value, label }: { value: string; label?: string }) {
  return (
    <span data-slot="metric" title={label}>
      {value}
    </span>
  );
}

/**
 * The closing line of a row: values separated by dim middle dots. The dots are
 * drawn by the style sheet (hidden from screen readers), one element per value.
 */
export function MetricLine({ children }: { children?: ReactNode }) {
  const items = Children.toArray(children);
  if (items.length === 0) return null;
  return (
    <div
      data-slot="metric-line"
      className="mt-1 flex flex-wrap items-center pl-3.5 font-mono text-[10px] leading-4 text-muted *:not-last:after:mr-2.5 *:not-last:after:ml-1 *:not-last:after:text-surface-3 *:not-last:after:content-['·'_/_'']"
    >
      {items}
    </div>
  );
}

/** A MetricLine of plain metric texts, each with an optional name (its tooltip). */
export function Metrics({ values, labels }: { values: readonly string[]; labels?: readonly (string | undefined)[] }) {
  return (
    <MetricLine>
      {values.map((v, i) => (
        // Texts may repeat (three phases at 0 W), so position is the key.
        <MetricValue key={i} value={v} label={labels?.[i]} />
      ))}
    </MetricLine>
  );
}
