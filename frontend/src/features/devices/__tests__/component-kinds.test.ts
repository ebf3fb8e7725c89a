import { describe, expect, it } from 'vitest';
import { componentSortKey, sortedComponentEntries } from '../component-kinds';
import { hexToRgb, rgbToHex } from '../color';

describe('componentSortKey', () => {
  it.each([
    ['switch:0', 10],
    ['switch:2', 10.02],
    ['switch:10', 10.1],
    ['light:1', 20.01],
    ['rgbw:0', 21],
    ['cover:1', 30.01],
    ['em:0', 40],
    ['emdata:0', 41],
    ['em1:1', 42.01],
    ['em1data:1', 43.01],
    ['temperature:100', 51],
    ['humidity:0', 51],
    ['input:3', 60.03],
    ['wifi', 90],
    ['switch:', 10],
    ['switch:x', 10],
    ['sys', 999],
    ['cloud', 999],
  ])('%s -> %d', (key, weight) => {
    expect(componentSortKey(key)).toBeCloseTo(weight, 10);
  });
});

describe('sortedComponentEntries', () => {
  it('keeps known kinds only, in row order, indexes numerically', () => {
    const status = { 'input:0': { state: true }, 'switch:10': {}, sys: {}, 'switch:9': {}, 'emdata:0': {}, wifi: {}, 'em:0': {}, 'switch:1': {} };
    expect(sortedComponentEntries(status).map((e) => e.key)).toEqual(['switch:1', 'switch:9', 'switch:10', 'em:0', 'emdata:0', 'input:0', 'wifi']);
  });

  it('is stable for equal sort keys (the object order decides)', () => {
    expect(sortedComponentEntries({ 'temperature:100': {}, 'humidity:0': {} }).map((e) => e.key)).toEqual(['temperature:100', 'humidity:0']);
    expect(sortedComponentEntries({ 'humidity:0': {}, 'temperature:100': {} }).map((e) => e.key)).toEqual(['humidity:0', 'temperature:100']);
  });
});

describe('colour conversions', () => {
  it.each([
    ['#FF8000', [255, 128, 0]],
    ['ff8000', [255, 128, 0]],
    ['  #0a0B0c ', [10, 11, 12]],
    ['#f80', [1, 2, 3]],
    ['#gg8000', [1, 2, 3]],
    ['', [1, 2, 3]],
  ])('hexToRgb(%j) with current 1,2,3 -> %j', (hex, rgb) => {
    expect(hexToRgb(hex, [1, 2, 3])).toEqual(rgb);
  });

  it.each([
    [[255, 128, 0], '#ff8000'],
    [[0, 0, 0], '#000000'],
    [[300, -4, 127.6], '#ff0080'],
  ] as const)('rgbToHex(%j) -> %s', (rgb, hex) => {
    expect(rgbToHex(rgb)).toBe(hex);
  });
});
