// Relay channels and dimmable lights: an on/off switch and live metrics.
import { memo } from 'react';
import { useCardText } from '../card-text';
import { Lightbulb, Power } from 'lucide-react';
import type { Device } from '@/api/types';
import { num } from '../format';
import { clampPercent, lightMetrics, switchMetrics } from '../row-values';
import { Metrics, OnOffLabel, PowerToggle, RowBar, RowFrame, StatusDot } from './parts';
import { useOutputToggle } from './use-output-toggle';

export interface OutputRowProps {
  device: Device;
  componentKey: string;
  status: Record<string, unknown>;
}

export const SwitchRow = memo(function SwitchRow({ device, componentKey, status }: OutputRowProps) {
  const t = useCardText();
  const { on, busy, toggle } = useOutputToggle(device.id, componentKey, status);
  const title = t('devices.modal.channel', { value: num(status.id) ?? 0 });
  return (
    <RowFrame
      componentKey={componentKey}
      dot={<StatusDot on={on} />}
      title={title}
      stateLine={<OnOffLabel on={on} />}
      right={<PowerToggle on={on} loading={busy} onClick={toggle} icon={Power} ariaLabel={`${title}: ${t(on ? 'device_card.on' : 'device_card.off')}`} />}
    >
      <Metrics values={switchMetrics(status)} />
    </RowFrame>
  );
});

export const LightRow = memo(function LightRow({ device, componentKey, status }: OutputRowProps) {
  const t = useCardText();
  const { on, busy, toggle } = useOutputToggle(device.id, componentKey, status);
  const brightness = num(status.brightness) ?? 0;
  const title = t('devices.modal.light', { value: num(status.id) ?? 0 });
  return (
    <RowFrame
      componentKey={componentKey}
      dot={<StatusDot on={on} />}
      title={title}
      stateLine={
        <>
          <OnOffLabel on={on} />
          <span className="font-mono text-muted">{brightness}%</span>
        </>
      }
      right={<PowerToggle on={on} loading={busy} onClick={toggle} icon={Lightbulb} ariaLabel={`${title}: ${t(on ? 'device_card.on' : 'device_card.off')}`} />}
    >
      <div className="mt-1.5 flex items-center gap-2 pl-3.5">
        <span className="text-[9px] text-muted">{t('devices.modal.details.brightness')}</span>
        <RowBar percent={clampPercent(brightness)} />
        <span className="font-mono text-[10px] text-muted">{brightness}%</span>
      </div>
      <Metrics values={lightMetrics(status)} />
    </RowFrame>
  );
});
