import { describe, expect, it } from 'vitest';
import { countComponents, formatBytes, formatJson, formatTimestamp, formatUptime, signalQuality } from '../format';

describe('formatUptime', () => {
  it.each([
    [45, '45s'],
    [60, '1m'],
    [3599, '59m'],
    [3600, '1h'],
    [3661, '1h 1m'],
    [86400, '1d'],
    [90061, '1d 1h'],
    [2 * 86400 + 59 * 60, '2d'],
    [0, '—'],
    [-5, '—'],
    [undefined, '—'],
  ])('%s s -> %s', (seconds, text) => {
    expect(formatUptime(seconds)).toBe(text);
  });
});

describe('formatBytes', () => {
  it.each([
    [512, '512 B'],
    [1000, '1.0 KB'],
    [65536, '65.5 KB'],
    [999999, '1000.0 KB'],
    [1000000, '1.00 MB'],
    [262144, '262.1 KB'],
    [0, '—'],
    [-1, '—'],
    [undefined, '—'],
  ])('%s -> %s', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe('signalQuality', () => {
  it.each([
    [-40, 4, 'signal_excellent'],
    [-55, 4, 'signal_excellent'],
    [-56, 3, 'signal_good'],
    [-67, 3, 'signal_good'],
    [-68, 2, 'signal_fair'],
    [-75, 2, 'signal_fair'],
    [-76, 1, 'signal_weak'],
    [undefined, 0, 'signal_weak'],
    ['-50', 0, 'signal_weak'],
    [NaN, 0, 'signal_weak'],
  ])('%s dBm -> %i bars, %s', (rssi, bars, word) => {
    expect(signalQuality(rssi)).toEqual({ bars, key: `devices.dialog.network.${word}` });
  });
});

describe('formatTimestamp', () => {
  it('renders a zoned ISO time in the local format and passes other texts through', () => {
    const iso = '2024-03-07T14:05:09+01:00';
    expect(formatTimestamp(iso)).toBe(new Date(iso).toLocaleString());
    expect(formatTimestamp(iso)).not.toBe(iso);
    expect(formatTimestamp('not a date')).toBe('not a date');
    expect(formatTimestamp('')).toBe('');
    expect(formatTimestamp(undefined)).toBe('');
  });

  it('shows the zero time the server writes for a never-set time as a date, not a dash', () => {
    const zero = '0001-01-01T00:00:00Z';
    expect(formatTimestamp(zero)).toBe(new Date(zero).toLocaleString());
  });
});

describe('formatJson', () => {
  it('indents by two blanks and falls back to the text form', () => {
    expect(formatJson({ a: [1] })).toBe('{\n  "a": [\n    1\n  ]\n}');
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(formatJson(cyclic)).toBe('[object Object]');
    expect(formatJson(undefined)).toBe('undefined');
  });
});

describe('countComponents', () => {
  it.each([
    [null, 0],
    [{}, 0],
    [{ 'rgbw:0': {} }, 1],
    [{ 'input:0': { state: null } }, 1],
    [{ 'switch:0': {}, 'switch:1': {}, 'em:0': {}, 'emdata:0': {}, 'em1:0': {}, 'em1data:0': {}, wifi: {}, sys: {} }, 4],
    [{ 'cover:0': {}, 'humidity:0': {}, 'temperature:100': {}, 'light:0': {}, cloud: {} }, 4],
  ])('%j -> %i', (status, count) => {
    expect(countComponents(status)).toBe(count);
  });
});
