// Inputs: binary (switch or button), analog (percent) or counter. Display only.
import { memo } from 'react';
import { useCardText } from '../card-text';
import { ToggleLeft, ToggleRight } from 'lucide-react';
import { cn } from '@/lib/utils';
import { inputView, type InputProps } from '../row-values';
import { Metrics, OnOffLabel, RowBar, RowFrame, StatusDot } from './parts';

export const InputRow = memo(function InputRow({ componentKey, id, ...props }: InputProps & { componentKey: string }) {
  const t = useCardText();
  const view = inputView(props);
  if (!view) return null;
  const title = t('devices.modal.input', { value: id });

  if (view.form === 'binary') {
    const label = t(view.on ? 'device_card.on' : 'device_card.off');
    const Icon = view.on ? ToggleRight : ToggleLeft;
    return (
      <RowFrame
        componentKey={componentKey}
        dot={<StatusDot on={view.on} />}
        title={title}
        stateLine={
          <>
            <span className="text-muted">{t(view.typeKey)}</span>
            {view.showOnOff && <OnOffLabel on={view.on} />}
          </>
        }
        right={
          <span
            role="img"
            aria-label={label}
            data-slot="input-pill"
            className={cn(
              'flex h-7 items-center gap-1 rounded-full border px-2.5 text-[10px] font-semibold',
              view.pillLit ? 'border-tamrix-online/40 bg-tamrix-online/10 text-tamrix-online' : 'border-surface-2 text-muted',
            )}
          >
            <Icon size={14} aria-hidden="true" />
            {label}
          </span>
        }
      />
    );
  }

  if (view.form === 'analog') {
    return (
      <RowFrame
        componentKey={componentKey}
        dot={<StatusDot on={view.on} />}
        title={title}
        stateLine={<span className="text-muted">{t('devices.modal.input_type.analog')}</span>}
        right={<span className="font-mono text-[12px] text-white">{view.valueText}</span>}
      >
        <div className="mt-1.5 flex pl-3.5">
          <RowBar percent={view.barPercent} />
        </div>
      </RowFrame>
    );
  }

  return (
    <RowFrame
      componentKey={componentKey}
      dot={<StatusDot on={view.on} />}
      title={title}
      stateLine={<span className="text-muted">{t('devices.modal.input_type.count')}</span>}
      right={
        <span className="font-mono text-[12px] text-white" title={t('devices.modal.details.total')}>
          {view.valueText}
        </span>
      }
    >
      <Metrics values={view.metrics} />
    </RowFrame>
  );
});
