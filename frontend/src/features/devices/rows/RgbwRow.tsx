// Colour light: on/off, brightness slider, colour picker and white channel.
import { memo, useRef, useState, type ChangeEvent, type SyntheticEvent } from 'react';
import { useCardText } from '../card-text';
import { Lightbulb } from 'lucide-react';
import type { ControlParams } from '@/api/types';
import { cn } from '@/lib/utils';
import { hexToRgb, rgbToHex, statusRgb, type Rgb } from '../color';
import { num } from '../format';
import { lightMetrics } from '../row-values';
import { Metrics, OnOffLabel, PowerToggle, RowFrame, StatusDot, stopClick } from './parts';
import type { OutputRowProps } from './OutputRows';
import { useControlLock } from './control-lock';
import { useControl } from './use-control';
import { useOutputToggle } from './use-output-toggle';
import { useSliderCommit } from './use-slider-commit';

type Pending = 'brightness' | 'color' | null;

interface Settings {
  brightness: number;
  rgb: Rgb;
  white: number;
}

function reportedSettings(status: Record<string, unknown>): Settings {
  return { brightness: num(status.brightness) ?? 100, rgb: statusRgb(status.rgb), white: num(status.white) ?? 0 };
}

const rangeBase =
  'h-[3px] min-w-0 flex-1 cursor-pointer appearance-none rounded-full outline-none disabled:cursor-not-allowed disabled:opacity-50 ' +
  '[&::-webkit-slider-thumb]:size-3 [&::-webkit-slider-thumb]:appearance-none [&::-webkit-slider-thumb]:rounded-full ' +
  '[&::-webkit-slider-thumb]:bg-white [&::-webkit-slider-thumb]:shadow-[0_0_4px_#000a] ' +
  '[&::-moz-range-thumb]:size-3 [&::-moz-range-thumb]:rounded-full [&::-moz-range-thumb]:border-0 [&::-moz-range-thumb]:bg-white ' +
  'focus-visible:ring-2 focus-visible:ring-secondary';

export const RgbwRow = memo(function RgbwRow({ device, componentKey, status }: OutputRowProps) {
  const t = useCardText();
  const { on, busy, toggle } = useOutputToggle(device.id, componentKey, status);
  const send = useControl(device.id, componentKey);
  const locked = useControlLock();
  const [settings, setSettings] = useState<Settings>(() => reportedSettings(status));
  const [seenStatus, setSeenStatus] = useState(status);
  if (seenStatus !== status) {
    setSeenStatus(status);
    setSettings(reportedSettings(status));
  }
  const [pickerOpen, setPickerOpen] = useState(false);
  const [pending, setPending] = useState<Pending>(null);

  // Handlers run after an await; they must see the latest values.
  const statusRef = useRef(status);
  statusRef.current = status;
  const settingsRef = useRef(settings);
  settingsRef.current = settings;

  const { brightness, rgb, white } = settings;
  const hex = rgbToHex(rgb);

  async function sendSet(kind: Exclude<Pending, null>, params: ControlParams) {
    setPending(kind);
    const fresh = await send('Set', {
      id: num(statusRef.current.id),
      transition_duration: 0.4,
      on: true,
      ...params,
    });
    // A failed command shows what the device reported before (the toast says why).
    if (fresh === null) setSettings(reportedSettings(statusRef.current));
    setPending(null);
  }

  const brightnessCommit = useSliderCommit((value) => {
    if (value === num(statusRef.current.brightness)) return;
    void sendSet('brightness', { brightness: value });
  });

  const whiteCommit = useSliderCommit((value) => {
    if (value === num(statusRef.current.white)) return;
    void sendSet('color', { rgb: [...settingsRef.current.rgb], white: value });
  });

  function commitColor(e: SyntheticEvent<HTMLInputElement>) {
    const next = hexToRgb(e.currentTarget.value, settingsRef.current.rgb);
    const reported = reportedSettings(statusRef.current).rgb;
    if (next.every((c, i) => c === reported[i])) return;
    void sendSet('color', { rgb: [...next], white: settingsRef.current.white });
  }

  const whiteShare = Math.round((white / 255) * 100);
  const onOff = t(on ? 'device_card.on' : 'device_card.off');
  const rowTitle = t('devices.modal.rgbw', { value: num(status.id) ?? 0 });

  return (
    <RowFrame
      componentKey={componentKey}
      dot={<StatusDot on={on} />}
      title={rowTitle}
      stateLine={
        <>
          <OnOffLabel on={on} />
          <span className="font-mono text-muted">{brightness}%</span>
        </>
      }
      right={
        <>
          <button
            type="button"
            aria-label={`${rowTitle}: ${t('devices.modal.details.color')}`}
            aria-expanded={pickerOpen}
            aria-disabled={locked ? 'true' : undefined}
            aria-description={locked ?? undefined}
            title={locked ?? undefined}
            data-slot="color-swatch"
            onClick={(e) => {
              stopClick(e);
              if (!locked) setPickerOpen((open) => !open);
            }}
            className={cn(
              'reset-button size-7 shrink-0 rounded-full border border-white/20 transition-shadow focus-visible:ring-2 focus-visible:ring-secondary',
              !on && 'opacity-50',
              pickerOpen && 'ring-2 ring-secondary ring-offset-2 ring-offset-base',
            )}
            style={{ backgroundColor: hex }}
          />
          <PowerToggle on={on} loading={busy} onClick={toggle} icon={Lightbulb} ariaLabel={`${rowTitle}: ${onOff}`} />
        </>
      }
    >
      {/* Slider lines are controls as a whole: a click there (even on a disabled slider) stays out of the card. */}
      <div className="mt-1.5 flex items-center gap-2 pl-3.5" onClick={stopClick}>
        <span className="text-[9px] text-muted">{t('devices.modal.details.brightness')}</span>
        <input
          type="range"
          min={1}
          max={100}
          step={1}
          value={brightness}
          disabled={!on || locked !== null}
          title={locked ?? undefined}
          aria-label={t('devices.modal.details.brightness')}
          aria-valuetext={`${brightness}%`}
          aria-keyshortcuts="Enter"
          data-slot="brightness-slider"
          onClick={stopClick}
          onChange={(e: ChangeEvent<HTMLInputElement>) => {
            const value = Number(e.currentTarget.value);
            setSettings((s) => ({ ...s, brightness: value }));
          }}
          onPointerUp={brightnessCommit.onPointerUp}
          onKeyUp={brightnessCommit.onKeyUp}
          className={cn(rangeBase, pending === 'brightness' && 'animate-pulse')}
          style={{ background: `linear-gradient(to right, ${hex} 0%, ${hex} ${brightness}%, var(--color-surface-2) ${brightness}%, var(--color-surface-2) 100%)` }}
        />
        <span className="w-8 text-right font-mono text-[10px] text-muted">{brightness}%</span>
      </div>
      {pickerOpen && (
        <div data-slot="color-picker" className="mt-2 flex items-center gap-3 rounded-small bg-surface-1/60 p-2 pl-3.5" onClick={stopClick}>
          <span className="relative size-8 shrink-0 overflow-hidden rounded-full border border-white/20" style={{ backgroundColor: hex }}>
            <input
              type="color"
              value={hex}
              title={t('devices.modal.details.color')}
              aria-label={t('devices.modal.details.color')}
              data-slot="color-input"
              onClick={stopClick}
              onChange={(e) => {
                const next = hexToRgb(e.currentTarget.value, settingsRef.current.rgb);
                setSettings((s) => ({ ...s, rgb: next }));
              }}
              onBlur={commitColor}
              className="absolute inset-0 size-full cursor-pointer opacity-0"
            />
          </span>
          <span className="text-[9px] text-muted">{t('devices.modal.details.white')}</span>
          <input
            type="range"
            min={0}
            max={255}
            step={1}
            value={white}
            aria-label={t('devices.modal.details.white')}
            data-slot="white-slider"
            onClick={stopClick}
            onChange={(e) => {
              const value = Number(e.currentTarget.value);
              setSettings((s) => ({ ...s, white: value }));
            }}
            onPointerUp={whiteCommit.onPointerUp}
            onKeyUp={whiteCommit.onKeyUp}
            className={cn(rangeBase, pending === 'color' && 'animate-pulse')}
            style={{ background: 'linear-gradient(to right, #000, #808080, #fff)' }}
          />
          <span className="w-8 text-right font-mono text-[10px] text-muted">{whiteShare}%</span>
        </div>
      )}
      <Metrics values={lightMetrics(status)} />
    </RowFrame>
  );
});
