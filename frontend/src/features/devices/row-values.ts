// What each component row shows, derived from the component object the
// device reported. Kept apart from the row components so every text and
// metric can be checked without rendering.
import { readPath } from '@/lib/device';
import i18n from 'i18next';
import { fixed, formatCount, num, positive } from './format';

type Obj = Record<string, unknown>;

export function asObject(value: unknown): Obj {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Obj) : {};
}

function metric(value: number | undefined, decimals: number, unit: string): string[] {
  return value === undefined ? [] : [`${fixed(value, decimals)}${unit}`];
}

// ---- outputs ----------------------------------------------------------------

/** Power, voltage, current and energy of a relay channel, each only when above 0. */
export function switchMetrics(status: Obj): string[] {
  const total = positive(readPath(status, 'aenergy', 'total'));
  return [
    ...metric(positive(status.apower), 1, ' W'),
    ...metric(positive(status.voltage), 0, ' V'),
    ...metric(positive(status.current), 2, ' A'),
    ...metric(total === undefined ? undefined : total / 1000, 3, ' kWh'),
  ];
}

/** The relay metrics, then the device temperature. */
export function lightMetrics(status: Obj): string[] {
  return [...switchMetrics(status), ...metric(positive(readPath(status, 'temperature', 'tC')), 1, ' °C')];
}

// ---- covers -----------------------------------------------------------------

export const COVER_STATES = ['open', 'closed', 'opening', 'closing', 'stopped', 'calibrating'] as const;
export type CoverShownState = (typeof COVER_STATES)[number] | 'unknown';

export interface CoverProps {
  id: number;
  state: string;
  currentPos?: number;
  targetPos?: number;
  posControl: boolean;
  calibrating: boolean;
  apower: number;
  voltage: number;
  current: number;
  aenergyTotal: number;
  temperature: number;
}

/** A cover object with the defaults for what it leaves out. */
export function coverProps(value: unknown): CoverProps {
  const o = asObject(value);
  return {
    id: num(o.id) ?? 0,
    state: typeof o.state === 'string' && o.state ? o.state : 'stopped',
    currentPos: num(o.current_pos),
    targetPos: num(o.target_pos),
    posControl: Boolean(o.pos_control),
    calibrating: Boolean(o.calibrating),
    apower: num(o.apower) ?? 0,
    voltage: num(o.voltage) ?? 0,
    current: num(o.current) ?? 0,
    aenergyTotal: num(readPath(o, 'aenergy', 'total')) ?? 0,
    temperature: num(readPath(o, 'temperature', 'tC')) ?? 0,
  };
}

export interface CoverView {
  moving: boolean;
  shownState: CoverShownState;
  /** The target while moving to one, else the current position. */
  position: number;
  showPosition: boolean;
  metrics: string[];
}

export function coverView(p: Omit<CoverProps, 'id'>): CoverView {
  const moving = p.state === 'opening' || p.state === 'closing';
  const shownState = (COVER_STATES as readonly string[]).includes(p.state) ? (p.state as CoverShownState) : 'unknown';
  return {
    moving,
    shownState,
    position: p.targetPos ?? p.currentPos ?? 0,
    showPosition: p.posControl && (p.targetPos !== undefined || p.currentPos !== undefined),
    metrics: [
      ...metric(positive(p.apower), 1, ' W'),
      ...metric(positive(p.voltage), 0, ' V'),
      ...metric(positive(p.current), 2, ' A'),
      ...metric(positive(p.aenergyTotal) === undefined ? undefined : p.aenergyTotal / 1000, 3, ' kWh'),
      ...metric(positive(p.temperature), 1, ' °C'),
    ],
  };
}

// ---- inputs -----------------------------------------------------------------

export interface InputProps {
  id: number;
  type: string;
  state: unknown;
  percent?: number;
  counts?: unknown;
  freq?: unknown;
}

export function inputProps(value: unknown): InputProps {
  const o = asObject(value);
  return {
    id: num(o.id) ?? 0,
    type: typeof o.type === 'string' ? o.type : 'switch',
    state: o.state,
    percent: num(o.percent),
    counts: o.counts ?? undefined,
    freq: o.freq,
  };
}

export type InputView =
  | { form: 'binary'; typeKey: string; on: boolean; showOnOff: boolean; pillLit: boolean }
  | { form: 'analog'; on: boolean; valueText: string; barPercent: number }
  | { form: 'counter'; on: boolean; valueText: string; metrics: string[] };

export const clampPercent = (v: number): number => Math.min(100, Math.max(0, v));

/** Which of the three input forms to draw, or null for a type the UI does not know. */
export function inputView(p: Omit<InputProps, 'id'>): InputView | null {
  if (p.type === 'switch' || p.type === 'button' || p.type === '') {
    const type = p.type || 'switch';
    const on = p.state === true;
    return { form: 'binary', typeKey: `devices.modal.input_type.${type}`, on, showOnOff: type === 'switch', pillLit: type === 'switch' && on };
  }
  if (p.type === 'analog' && p.percent !== undefined) {
    return { form: 'analog', on: p.percent > 0, valueText: `${Math.round(p.percent)}%`, barPercent: clampPercent(p.percent) };
  }
  if (p.type === 'count' && p.counts !== undefined && p.counts !== null) {
    const total = num(readPath(p.counts, 'total'));
    return {
      form: 'counter',
      on: total !== undefined && total > 0,
      valueText: total === undefined ? '—' : formatCount(total, i18n.resolvedLanguage),
      metrics: metric(positive(p.freq), 2, ' Hz'),
    };
  }
  return null;
}

// ---- meters -----------------------------------------------------------------

/** Total and returned energy from a meter's data companion ("emdata:N" / "em1data:N"). */
/** A catalogue key under devices.modal.details naming one meter value. */
export type MeterLabel =
  | 'phase_a'
  | 'phase_b'
  | 'phase_c'
  | 'voltage'
  | 'current'
  | 'frequency'
  | 'power_factor'
  | 'aprt_power'
  | 'total'
  | 'returned';

type Labelled = [string, MeterLabel][];

function labelled(values: string[], label: MeterLabel): Labelled {
  return values.map((v) => [v, label]);
}

function energyTotals(totalEnergy: unknown): Labelled {
  const o = asObject(totalEnergy);
  const total = positive(o.total_act_energy);
  const ret = positive(o.total_act_ret_energy);
  return [
    ...labelled(metric(total === undefined ? undefined : total / 1000, 3, ' kWh'), 'total'),
    ...labelled(metric(ret === undefined ? undefined : ret / 1000, 3, ' kWh'), 'returned'),
  ];
}

function lineValues(o: Obj, withApparent: boolean): Labelled {
  return [
    ...labelled(metric(positive(o.voltage), 0, ' V'), 'voltage'),
    ...labelled(metric(positive(o.current), 2, ' A'), 'current'),
    ...labelled(metric(positive(o.freq), 1, ' Hz'), 'frequency'),
    ...labelled(metric(num(o.pf), 2, ''), 'power_factor'),
    ...(withApparent ? labelled(metric(positive(o.aprt_power), 1, ' VA'), 'aprt_power') : []),
  ];
}

export interface MeterView {
  phaseText: '3-Φ' | '1-Φ';
  power: number;
  powerText: string;
  on: boolean;
  metrics: string[];
  /** What each metric is, in the same order (shown as its tooltip). */
  labels: MeterLabel[];
}

function meterView(threePhase: boolean, power: number, values: Labelled): MeterView {
  return {
    phaseText: threePhase ? '3-Φ' : '1-Φ',
    power,
    powerText: `${fixed(power, 1)} W`,
    on: Math.abs(power) > 0,
    metrics: values.map(([v]) => v),
    labels: values.map(([, l]) => l),
  };
}

const PHASES = [
  ['a_act_power', 'phase_a'],
  ['b_act_power', 'phase_b'],
  ['c_act_power', 'phase_c'],
] as const;

/** An "em:" meter: three-phase when it reports a phase-A power at all (even null). */
export function energyMeterView(value: unknown, totalEnergy: unknown): MeterView {
  const o = asObject(value);
  const threePhase = 'a_act_power' in o;
  const power = num(threePhase ? o.total_act_power : o.act_power) ?? 0;
  const values: Labelled = threePhase ? PHASES.map(([k, label]) => [`${fixed(num(o[k]) ?? 0, 0)} W`, label]) : lineValues(o, false);
  return meterView(threePhase, power, [...values, ...energyTotals(totalEnergy)]);
}

/** An "em1:" single-phase meter channel. */
export function singlePhaseMeterView(value: unknown, totalEnergy: unknown): MeterView {
  const o = asObject(value);
  return meterView(false, num(o.act_power) ?? 0, [...lineValues(o, true), ...energyTotals(totalEnergy)]);
}

// ---- sensors ----------------------------------------------------------------

export type SensorAccent = 'good' | 'warn' | 'danger' | 'muted';

/** Humidity above 70 % or a temperature above 50 °C deserves a look; 0 and below reads as no reading. */
export function sensorView(kind: 'humidity' | 'temperature', value: unknown): { value: string; accent: SensorAccent } {
  const o = asObject(value);
  const v = num(kind === 'humidity' ? o.rh : o.tC) ?? 0;
  const limit = kind === 'humidity' ? 70 : 50;
  return {
    value: `${fixed(v, 1)}${kind === 'humidity' ? ' %' : ' °C'}`,
    accent: v > limit ? 'warn' : v > 0 ? 'good' : 'muted',
  };
}

/** A sensor that reports errors has no trustworthy value and draws no row. */
export function sensorHasErrors(value: unknown): boolean {
  const errors = asObject(value).errors;
  return Array.isArray(errors) && errors.length > 0;
}
