// A device's status object as a column of component rows.
import { memo, type ReactNode } from 'react';
import { useCardText } from './card-text';
import { Droplets, Thermometer } from 'lucide-react';
import type { Device } from '@/api/types';
import { num, text } from './format';
import { sortedComponentEntries, type ComponentEntry } from './component-kinds';
import { asObject, coverProps, inputProps, sensorHasErrors, sensorView } from './row-values';
import { CoverRow } from './rows/CoverRow';
import { InputRow } from './rows/InputRow';
import { EnergyMeterRow, SinglePhaseMeterRow } from './rows/MeterRows';
import { LightRow, SwitchRow } from './rows/OutputRows';
import { RgbwRow } from './rows/RgbwRow';
import { SensorRow } from './rows/SensorRow';
import { EthernetRow, WifiRow } from './rows/WifiRow';
import { deviceLink } from './network-link';

export interface ComponentListProps {
  device: Device;
  tamrixStatus: Record<string, unknown>;
  className?: string;
}

export const ComponentList = memo(function ComponentList({ device, tamrixStatus, className }: ComponentListProps) {
  const t = useCardText();
  const entries = sortedComponentEntries(tamrixStatus);
  if (entries.length === 0) return null;

  function row({ key, kind, value }: ComponentEntry): ReactNode {
    const obj = asObject(value);
    switch (kind) {
      case 'switch':
        return <SwitchRow key={key} device={device} componentKey={key} status={obj} />;
      case 'light':
        return <LightRow key={key} device={device} componentKey={key} status={obj} />;
      case 'rgbw':
        return <RgbwRow key={key} device={device} componentKey={key} status={obj} />;
      case 'cover':
        return <CoverRow key={key} device={device} channelKey={key} {...coverProps(obj)} />;
      case 'em':
      case 'em1': {
        const id = num(obj.id) ?? 0;
        const Row = kind === 'em' ? EnergyMeterRow : SinglePhaseMeterRow;
        return <Row key={key} componentKey={key} id={id} value={obj} totalEnergy={tamrixStatus[`${kind}data:${id}`]} />;
      }
      case 'temperature':
      case 'humidity': {
        if (sensorHasErrors(obj)) return null;
        const { value: reading, accent } = sensorView(kind, obj);
        return (
          <SensorRow
            key={key}
            componentKey={key}
            icon={kind === 'humidity' ? Droplets : Thermometer}
            label={t(`devices.modal.${kind}`, { value: num(obj.id) ?? 0 })}
            value={reading}
            accent={accent}
          />
        );
      }
      case 'input':
        // An input that reports no state (a momentary button between presses) has nothing to show.
        if (obj.state === undefined || obj.state === null) return null;
        return <InputRow key={key} componentKey={key} {...inputProps(obj)} />;
      default:
        // "emdata:"/"em1data:" are read by their meter rows; "wifi" is drawn first.
        return null;
    }
  }

  const wifi = tamrixStatus.wifi;
  // The link the device uses: a wired one is shown as such, never as a disconnected Wi-Fi.
  const link = deviceLink({ tamrix_status: tamrixStatus });
  return (
    <div data-slot="component-list" className={className}>
      {link.kind === 'ethernet' ? (
        <EthernetRow address={link.address} />
      ) : wifi ? (
        <WifiRow ssid={text(asObject(wifi).ssid)} sta_ip={text(asObject(wifi).sta_ip)} />
      ) : null}
      {entries.map(row)}
    </div>
  );
});
