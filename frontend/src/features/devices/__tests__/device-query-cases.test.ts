// The page's search, status filter and sort rules against the table of cases
// the server's tests read too (tests/cases/device_query_cases.json): the
// export on the server and this page cannot drift apart.
import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import type { Device, DeviceStates } from '@/api/types';
import { applyDeviceQuery, readDeviceQuery, writeDeviceQuery, type DeviceQuery } from '../device-query';
import { compareText, lowerText } from '../text-order';

interface CaseFile {
  now: string;
  devices: Device[];
  states: DeviceStates;
  cases: { name: string; query: { q: string; status: string; sort: string }; ids: string[] }[];
}

const casesFile = resolve(dirname(fileURLToPath(import.meta.url)), '../../../../../tests/cases/device_query_cases.json');
const file: CaseFile = JSON.parse(readFileSync(casesFile, 'utf8'));
const now = Date.parse(file.now);

describe('the cases shared with the server', () => {
  it('has a table to read', () => {
    expect(file.cases.length).toBeGreaterThanOrEqual(30);
  });

  it.each(file.cases.map((c) => [c.name, c] as const))('%s', (_name, c) => {
    // Through the page's own address, as the export's query comes from it.
    const query: DeviceQuery = readDeviceQuery(new URLSearchParams(c.query));
    expect(writeDeviceQuery(query).get('sort') ?? 'model').toBe(c.query.sort);
    expect(applyDeviceQuery(file.devices, query, now, file.states).map((d) => d.id)).toEqual(c.ids);
  });
});

describe('compareText', () => {
  it.each([
    ['Relay 9', 'relay 10', -1],
    ['relay 010', 'Relay 10', 0],
    ['ABC', 'abc', 0],
    ['a', 'a0', -1],
    ['', 'a', -1],
    ['10.0.0.9', '10.0.0.10', -1],
    ['1.4.2', '1.4.2-g3c1f0e2', -1],
    ['Zulu', '配电柜', -1],
    ['Ölpumpe', 'öLPUMPE', 0],
    ['-x', '0', -1],
  ])('%j vs %j -> %i', (a, b, order) => {
    expect(Math.sign(compareText(a, b))).toBe(order);
    expect(Math.sign(compareText(b, a))).toBe(-order || 0);
  });

  it('lowers one code point at a time, as the server does', () => {
    expect(lowerText('KÜCHE Σ İ')).toBe('küche σ i');
  });
});
