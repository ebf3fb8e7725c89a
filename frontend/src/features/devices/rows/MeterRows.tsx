// Energy meters: three-phase or single-phase "em:" meters and "em1:" channels.
import { memo } from 'react';
import { useCardText } from '../card-text';
import { Zap } from 'lucide-react';
import { energyMeterView, singlePhaseMeterView, type MeterView } from '../row-values';
import { Metrics, RowFrame, StatusDot } from './parts';

export interface MeterRowProps {
  componentKey: string;
  id: number;
  value: unknown;
  totalEnergy: unknown;
}

function MeterFrame({ componentKey, id, view }: { componentKey: string; id: number; view: MeterView }) {
  const t = useCardText();
  return (
    <RowFrame
      componentKey={componentKey}
      dot={<StatusDot on={view.on} />}
      title={t('devices.modal.meter', { value: id })}
      stateLine={<span className="font-mono text-muted">{view.phaseText}</span>}
      right={
        <span className="flex items-center gap-1 font-mono text-[12px] text-white">
          <Zap size={12} aria-hidden="true" className="text-amber-400" />
          {view.powerText}
        </span>
      }
    >
      <Metrics values={view.metrics} labels={view.labels.map((l) => t(`devices.modal.details.${l}`))} />
    </RowFrame>
  );
}

export const EnergyMeterRow = memo(function EnergyMeterRow({ componentKey, id, value, totalEnergy }: MeterRowProps) {
  return <MeterFrame componentKey={componentKey} id={id} view={energyMeterView(value, totalEnergy)} />;
});

export const SinglePhaseMeterRow = memo(function SinglePhaseMeterRow({ componentKey, id, value, totalEnergy }: MeterRowProps) {
  return <MeterFrame componentKey={componentKey} id={id} view={singlePhaseMeterView(value, totalEnergy)} />;
});
