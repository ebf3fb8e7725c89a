import { describe, expect, it } from 'vitest';
import {
  coverProps,
  coverView,
  energyMeterView,
  inputProps,
  inputView,
  lightMetrics,
  sensorView,
  singlePhaseMeterView,
  switchMetrics,
} from '../row-values';

describe('output metrics', () => {
  it.each([
    [{}, []],
    [{ apower: 0, voltage: 0, current: 0, aenergy: { total: 0 } }, []],
    [{ apower: 118.44, voltage: 231.2, current: 0.543, aenergy: { total: 15234.72 } }, ['118.4 W', '231 V', '0.54 A', '15.235 kWh']],
    [{ voltage: 229.6, temperature: { tC: 41.3 } }, ['230 V']],
  ])('switch %j -> %j', (status, metrics) => {
    expect(switchMetrics(status)).toEqual(metrics);
  });

  it('adds the temperature for lights', () => {
    expect(lightMetrics({ apower: 23.1, temperature: { tC: 38.25 } })).toEqual(['23.1 W', '38.3 °C']);
    expect(lightMetrics({ temperature: { tC: 0 } })).toEqual([]);
  });
});

describe('cover', () => {
  const view = (o: unknown) => coverView(coverProps(o));

  it('fills defaults for a bare object', () => {
    expect(coverProps({})).toEqual({
      id: 0,
      state: 'stopped',
      currentPos: undefined,
      targetPos: undefined,
      posControl: false,
      calibrating: false,
      apower: 0,
      voltage: 0,
      current: 0,
      aenergyTotal: 0,
      temperature: 0,
    });
    expect(view({})).toEqual({ moving: false, shownState: 'stopped', position: 0, showPosition: false, metrics: [] });
  });

  it.each([
    // state, pos_control, current, target -> shown state, moving, position, shown?
    ['opening', true, 20, 80, 'opening', true, 80, true],
    ['closing', true, 60, undefined, 'closing', true, 60, true],
    ['open', true, 100, undefined, 'open', false, 100, true],
    ['closed', false, undefined, undefined, 'closed', false, 0, false],
    ['open', false, 40, undefined, 'open', false, 40, false],
    ['calibrating', true, undefined, undefined, 'calibrating', false, 0, false],
    ['jammed', true, 12.6, undefined, 'unknown', false, 12.6, true],
  ])('%s (pos_control %s, at %s, to %s) -> %s', (state, posControl, current, target, shown, moving, position, showPosition) => {
    const v = view({ state, pos_control: posControl, current_pos: current, target_pos: target });
    expect(v).toMatchObject({ shownState: shown, moving, position, showPosition });
  });

  it('lists power, voltage, current, energy and temperature when above 0', () => {
    const v = view({ apower: 86.24, voltage: 230.4, current: 0.412, aenergy: { total: 5123.4 }, temperature: { tC: 39.5 } });
    expect(v.metrics).toEqual(['86.2 W', '230 V', '0.41 A', '5.123 kWh', '39.5 °C']);
    expect(view({ apower: 0, voltage: 230.4 }).metrics).toEqual(['230 V']);
  });
});

describe('input', () => {
  const view = (o: unknown) => inputView(inputProps(o));

  it.each([
    [{ state: true }, { form: 'binary', typeKey: 'devices.modal.input_type.switch', on: true, showOnOff: true, pillLit: true }],
    [{ type: 'switch', state: false }, { form: 'binary', on: false, showOnOff: true, pillLit: false }],
    [{ type: 'button', state: true }, { form: 'binary', typeKey: 'devices.modal.input_type.button', on: true, showOnOff: false, pillLit: false }],
    [{ type: '', state: true }, { form: 'binary', typeKey: 'devices.modal.input_type.switch', showOnOff: true }],
    [{ type: 'analog', state: true, percent: 42.4 }, { form: 'analog', on: true, valueText: '42%', barPercent: 42.4 }],
    [{ type: 'analog', state: true, percent: 120 }, { form: 'analog', valueText: '120%', barPercent: 100 }],
    [{ type: 'analog', state: true, percent: 0 }, { form: 'analog', on: false, valueText: '0%', barPercent: 0 }],
    [{ type: 'count', state: false, counts: { total: 12345 }, freq: 3.25 }, { form: 'counter', on: true, valueText: '12,345', metrics: ['3.25 Hz'] }],
    [{ type: 'count', state: false, counts: { total: 0 }, freq: 0 }, { form: 'counter', on: false, valueText: '0', metrics: [] }],
  ])('%j', (input, expected) => {
    expect(view(input)).toMatchObject(expected);
  });

  it.each([[{ type: 'analog', state: true }], [{ type: 'count', state: 1 }], [{ type: 'ev_sensor', state: true }]])('draws nothing for %j', (input) => {
    expect(view(input)).toBeNull();
  });
});

describe('energy meters', () => {
  const threePhase = {
    id: 0,
    a_act_power: 912.4,
    b_act_power: 221.8,
    c_act_power: -540.2,
    total_act_power: 594.04,
  };

  it.each([
    [
      'three-phase with energy totals',
      threePhase,
      { total_act_energy: 1313321.9, total_act_ret_energy: 1234567.8 },
      { phaseText: '3-Φ', powerText: '594.0 W', on: true, metrics: ['912 W', '222 W', '-540 W', '1313.322 kWh', '1234.568 kWh'], labels: ['phase_a', 'phase_b', 'phase_c', 'total', 'returned'] },
    ],
    ['three-phase with phase A null', { a_act_power: null }, undefined, { phaseText: '3-Φ', powerText: '0.0 W', on: false, metrics: ['0 W', '0 W', '0 W'] }],
    [
      'single-phase with pf 0',
      { act_power: 64.8, voltage: 228.6, current: 0.31, freq: 49.9, pf: 0 },
      { total_act_energy: 48211.3, total_act_ret_energy: 0 },
      { phaseText: '1-Φ', powerText: '64.8 W', on: true, metrics: ['229 V', '0.31 A', '49.9 Hz', '0.00', '48.211 kWh'], labels: ['voltage', 'current', 'frequency', 'power_factor', 'total'] },
    ],
    ['single-phase without pf', { act_power: -12 }, null, { powerText: '-12.0 W', on: true, metrics: [] }],
    ['empty', {}, undefined, { phaseText: '1-Φ', powerText: '0.0 W', on: false, metrics: [] }],
  ])('em: %s', (_name, value, totals, expected) => {
    expect(energyMeterView(value, totals)).toMatchObject(expected);
  });

  it.each([
    [
      { act_power: 701.3, voltage: 230.9, current: 3.12, freq: 50, pf: 0.97, aprt_power: 720.4 },
      { total_act_energy: 402331.2, total_act_ret_energy: 0 },
      ['231 V', '3.12 A', '50.0 Hz', '0.97', '720.4 VA', '402.331 kWh'],
    ],
    [{ act_power: 0, voltage: 230.9, current: 0, pf: 0, aprt_power: 0 }, { total_act_energy: 1520.8, total_act_ret_energy: 88.1 }, ['231 V', '0.00', '1.521 kWh', '0.088 kWh']],
  ])('em1: %j', (value, totals, metrics) => {
    const v = singlePhaseMeterView(value, totals);
    expect(v.phaseText).toBe('1-Φ');
    expect(v.metrics).toEqual(metrics);
  });
});

describe('sensors', () => {
  it.each([
    ['humidity', { rh: 70.0 }, '70.0 %', 'good'],
    ['humidity', { rh: 70.1 }, '70.1 %', 'warn'],
    ['humidity', {}, '0.0 %', 'muted'],
    ['temperature', { tC: 50.0 }, '50.0 °C', 'good'],
    ['temperature', { tC: 50.5 }, '50.5 °C', 'warn'],
    ['temperature', { tC: -3.0 }, '-3.0 °C', 'muted'],
    ['temperature', { tC: 21.7 }, '21.7 °C', 'good'],
  ] as const)('%s %j -> %s (%s)', (kind, value, text, accent) => {
    expect(sensorView(kind, value)).toEqual({ value: text, accent });
  });
});
