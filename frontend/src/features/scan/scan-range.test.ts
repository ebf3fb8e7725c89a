// @vitest-environment node
// The page checks ranges as the program does: the table of cases both read.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { longestScanSeconds, parseScanRange, type RangeProblem } from './scan-range';

const table = JSON.parse(readFileSync(new URL('../../../../tests/cases/scan_range_cases.json', import.meta.url), 'utf8')) as {
  cases: { range: string; first?: string; last?: string; addresses?: number; error?: string }[];
};

const text = (n: number) => [n >>> 24, (n >>> 16) & 255, (n >>> 8) & 255, n & 255].join('.');

/** The program's refusal text for each kind of problem. */
function programText(p: RangeProblem): string {
  switch (p.kind) {
    case 'empty':
      return 'must not be empty';
    case 'syntax':
      return 'is not an IPv4 address, a CIDR or a first-last range';
    case 'reversed':
      return 'ends before it starts';
    case 'reserved':
      return `holds ${{ '0.0.0.0/8': '"this network"', '127.0.0.0/8': 'loopback', '169.254.0.0/16': 'link-local', '224.0.0.0/4': 'multicast', '240.0.0.0/4': 'reserved or broadcast' }[p.block]} (${p.block}) addresses`;
    case 'too_many':
      return `holds ${p.addresses.toLocaleString('en-US')} addresses; at most 65,536 per range`;
  }
}

describe('parseScanRange', () => {
  it.each(table.cases.map((c) => [c.range, c] as const))('%j', (_, c) => {
    const r = parseScanRange(c.range);
    if (c.error) {
      expect('problem' in r ? programText(r.problem) : r).toBe(c.error);
    } else {
      expect('problem' in r ? r.problem : { first: text(r.first), last: text(r.last), addresses: r.addresses }).toEqual({ first: c.first, last: c.last, addresses: c.addresses });
    }
  });

  it('gives the longest scan in rounds of 24 silent addresses', () => {
    expect(longestScanSeconds(254)).toBeCloseTo(11 * 3.4);
    expect(longestScanSeconds(0)).toBe(0);
  });
});
