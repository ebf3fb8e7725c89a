import { describe, expect, it } from 'vitest';
import { countComponents, formatBytes, formatClockTime, formatCount, formatJson, formatTimestamp, formatUptime, signalQuality } from '../format';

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
  const iso = '2024-03-07T14:05:09+01:00';
  it.each([
    ['a zoned time in English', iso, 'en-US', new Date(iso).toLocaleString('en-US')],
    ['a zoned time in Chinese', iso, 'zh-CN', new Date(iso).toLocaleString('zh-CN')],
    ['a text that is no time', 'not a date', 'en-US', 'not a date'],
    ['the empty text', '', 'en-US', '—'],
    ['no value', undefined, 'en-US', '—'],
    ['the zero time the server writes for "never"', '0001-01-01T00:00:00Z', 'en-US', '—'],
    ['the zero time with an offset', '0001-01-01T00:00:00+01:00', 'zh-CN', '—'],
  ])('%s', (_name, value, language, expected) => {
    expect(formatTimestamp(value, language)).toBe(expected);
  });

  it('formats by the page language, not the browser default', () => {
    expect(formatTimestamp(iso, 'zh-CN')).not.toBe(formatTimestamp(iso, 'en-US'));
    expect(formatTimestamp(iso, 'zh-CN')).toMatch(/^2024\/3\/7/);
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

describe('formatClockTime and formatCount', () => {
  it('format in the language asked for, each time (formatters are kept per language)', () => {
    const ms = Date.UTC(2024, 2, 7, 13, 5, 9);
    expect(formatCount(1234567, 'en-US')).toBe('1,234,567');
    expect(formatCount(1234567, 'de-DE')).toBe('1.234.567');
    expect(formatCount(7654321, 'en-US')).toBe('7,654,321');
    expect(formatClockTime(ms, 'en-US')).toBe(new Date(ms).toLocaleTimeString('en-US'));
    expect(formatClockTime(ms, 'zh-CN')).toBe(new Date(ms).toLocaleTimeString('zh-CN'));
  });

  it('fall back to the browser default for a language it rejects', () => {
    expect(formatCount(1234, 'not a language!')).toBe((1234).toLocaleString());
    expect(formatClockTime(0, 'not a language!')).toBe(new Date(0).toLocaleTimeString());
  });
});
