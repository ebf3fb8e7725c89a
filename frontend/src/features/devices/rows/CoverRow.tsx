// Roller shutters and blinds: state, position and Open / Stop / Close.
import { memo, useRef, useState, type ComponentType, type ReactNode } from 'react';
import { useCardText } from '../card-text';
import { ArrowDown, Blinds, ChevronsUp, Square } from 'lucide-react';
import { useControl } from './use-control';
import { useControlLock } from './control-lock';
import type { Device } from '@/api/types';
import { cn } from '@/lib/utils';
import { clampPercent, coverView, type CoverProps } from '../row-values';
import { Metrics, RowBar, RowFrame, StatusDot, stopClick } from './parts';

type CoverAction = 'open' | 'stop' | 'close' | 'calibrate';
const METHOD: Record<CoverAction, string> = { open: 'Open', stop: 'Stop', close: 'Close', calibrate: 'Calibrate' };

export interface CoverButtonProps {
  active: boolean;
  onClick: () => void;
  disabled: boolean;
  loading: boolean;
  icon: ComponentType<{ size?: number; 'aria-hidden'?: boolean | 'true' }>;
  label: string;
  direction: 'up' | 'down';
  stop?: boolean;
}

export function CoverButton({ active, onClick, disabled, loading, icon: Icon, label, direction, stop = false }: CoverButtonProps) {
  const locked = useControlLock();
  const activeLook = stop
    ? 'border-amber-400/60 bg-amber-400/15 text-amber-300'
    : direction === 'up'
      ? 'border-tamrix-online/60 bg-tamrix-online/15 text-tamrix-online'
      : 'border-white/40 bg-surface-2 text-white';
  return (
    <button
      type="button"
      aria-pressed={active}
      aria-label={label}
      title={locked ?? label}
      aria-description={locked ?? undefined}
      aria-busy={loading ? 'true' : undefined}
      aria-disabled={locked ? 'true' : undefined}
      disabled={disabled}
      onClick={(e) => {
        stopClick(e);
        if (!locked) onClick();
      }}
      className={cn(
        'reset-button flex size-8 items-center justify-center rounded-small border transition-colors focus-visible:ring-2 focus-visible:ring-secondary',
        active ? activeLook : 'border-surface-2 text-muted hover-fine:border-surface-3 hover-fine:text-white',
        'disabled:cursor-not-allowed disabled:opacity-40',
        loading && 'animate-pulse',
        'focus-visible:ring-2 focus-visible:ring-secondary',
      )}
    >
      <Icon size={14} aria-hidden="true" />
    </button>
  );
}

export const CoverRow = memo(function CoverRow({ device, channelKey, id, ...props }: CoverProps & { device: Device; channelKey: string }) {
  const t = useCardText();
  const [busy, setBusy] = useState<CoverAction | null>(null);
  const send = useControl(device.id, channelKey);
  const lockedReason = useControlLock();
  const busyRef = useRef<CoverAction | null>(null);
  const view = coverView(props);
  const { moving, shownState, position, showPosition } = view;
  const { calibrating } = props;

  async function run(action: CoverAction) {
    // One action at a time, and none while the cover calibrates itself (or the device cannot take one).
    if (busyRef.current || calibrating || lockedReason) return;
    busyRef.current = action;
    setBusy(action);
    try {
      await send(METHOD[action]);
    } finally {
      busyRef.current = null;
      setBusy(null);
    }
  }

  const stateTone =
    moving || calibrating || shownState === 'calibrating'
      ? 'text-amber-300'
      : shownState === 'open'
        ? 'text-tamrix-online'
        : shownState === 'closed'
          ? 'text-muted/45'
          : 'text-muted/65';
  const locked = busy !== null || calibrating;

  let calibrateButton: ReactNode = null;
  if (!props.posControl && !calibrating) {
    const running = busy === 'calibrate';
    calibrateButton = (
      <span className="flex" onClick={stopClick}>
        <button
          type="button"
          disabled={busy !== null}
          aria-busy={running ? 'true' : undefined}
          onClick={(e) => {
            stopClick(e);
            void run('calibrate');
          }}
          className={cn(
            'reset-button mt-1.5 ml-3.5 flex items-center gap-1.5 rounded-extra-small text-[9px] font-semibold tracking-wider uppercase transition-colors focus-visible:ring-2 focus-visible:ring-secondary',
            running ? 'text-amber-300' : 'text-muted hover-fine:text-white',
            'disabled:cursor-not-allowed disabled:opacity-40',
          )}
        >
          <span className={cn('size-1 rounded-full', running ? 'animate-pulse bg-amber-300' : 'bg-current')} />
          {t('devices.modal.cover_actions.calibrate')}
        </button>
      </span>
    );
  }

  return (
    <RowFrame
      componentKey={channelKey}
      dot={<StatusDot on={shownState === 'open' || moving} className={cn(moving && 'animate-pulse', calibrating && 'bg-amber-400 shadow-none')} />}
      title={t('devices.modal.cover', { value: id })}
      stateLine={
        <>
          <span data-slot="cover-state" className={stateTone}>
            {t(`devices.modal.cover_states.${shownState}`)}
          </span>
          {showPosition && <span className="font-mono text-muted">{Math.round(position)}%</span>}
        </>
      }
      right={
        // Disabled buttons included: no click in this group reaches the card.
        <span className="flex items-center gap-1.5" onClick={stopClick}>
          <CoverButton
            active={shownState === 'open'}
            disabled={locked}
            loading={busy === 'open'}
            onClick={() => void run('open')}
            icon={ChevronsUp}
            label={t('devices.modal.cover_actions.open')}
            direction="up"
          />
          <CoverButton
            active={moving}
            disabled={locked || !moving}
            loading={busy === 'stop'}
            onClick={() => void run('stop')}
            icon={Square}
            label={t('devices.modal.cover_actions.stop')}
            direction="down"
            stop
          />
          <CoverButton
            active={shownState === 'closed'}
            disabled={locked}
            loading={busy === 'close'}
            onClick={() => void run('close')}
            icon={ArrowDown}
            label={t('devices.modal.cover_actions.close')}
            direction="down"
          />
        </span>
      }
    >
      {showPosition && (
        <div className="mt-1.5 flex items-center gap-2 pl-3.5">
          <Blinds size={11} aria-hidden="true" className="shrink-0 text-muted" />
          <RowBar percent={clampPercent(position)} className={moving ? 'bg-amber-400' : undefined} />
          <span className="font-mono text-[10px] text-muted">{Math.round(position)}%</span>
        </div>
      )}
      {calibrateButton}
      <Metrics values={view.metrics} />
    </RowFrame>
  );
});
