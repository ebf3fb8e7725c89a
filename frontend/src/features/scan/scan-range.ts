// Extra scan ranges as technicians write them, checked as the program checks
// them (the same table of cases tests both): a CIDR, "first-last" or one
// IPv4 address; no loopback, link-local, multicast, "this network" or
// broadcast addresses; at most 65,536 addresses per range, 262,144 in all.
export const MAX_RANGE_ADDRESSES = 65_536;
export const MAX_SCAN_ADDRESSES = 262_144;
/** What a silent address costs a probe; 24 are probed at a time. */
export const SILENT_ADDRESS_COST_S = 3.4;
export const PROBES_AT_ONCE = 24;

export type RangeProblem =
  | { kind: 'empty' }
  | { kind: 'syntax' }
  | { kind: 'reversed' }
  | { kind: 'reserved'; block: string }
  | { kind: 'too_many'; addresses: number };

export type ParsedRange = { first: number; last: number; addresses: number } | { problem: RangeProblem };

const OCTET = /^(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)$/;

function address(text: string): number | null {
  const parts = text.split('.');
  if (parts.length !== 4 || !parts.every((p) => OCTET.test(p))) return null;
  return parts.reduce((n, p) => n * 256 + Number(p), 0);
}

const FORBIDDEN: [number, number, string][] = [
  [0x00000000, 0x00ffffff, '0.0.0.0/8'],
  [0x7f000000, 0x7fffffff, '127.0.0.0/8'],
  [0xa9fe0000, 0xa9feffff, '169.254.0.0/16'],
  [0xe0000000, 0xefffffff, '224.0.0.0/4'],
  [0xf0000000, 0xffffffff, '240.0.0.0/4'],
];

export function parseScanRange(raw: string): ParsedRange {
  const text = raw.replace(/^[ \t]+|[ \t]+$/g, '');
  if (text === '') return { problem: { kind: 'empty' } };
  if (text.length > 40) return { problem: { kind: 'syntax' } };
  let first: number;
  let last: number;
  if (text.includes('/')) {
    const [ip, prefixText, ...rest] = text.split('/');
    const a = address(ip);
    if (a === null || rest.length > 0 || !/^(3[0-2]|[12]?\d)$/.test(prefixText)) return { problem: { kind: 'syntax' } };
    const prefix = Number(prefixText);
    const size = 2 ** (32 - prefix);
    const network = a - (a % size);
    const broadcast = network + size - 1;
    [first, last] = prefix <= 30 ? [network + 1, broadcast - 1] : [network, broadcast];
  } else if (text.includes('-')) {
    const dash = text.indexOf('-');
    const a = address(text.slice(0, dash).trim());
    const b = address(text.slice(dash + 1).trim());
    if (a === null || b === null) return { problem: { kind: 'syntax' } };
    if (b < a) return { problem: { kind: 'reversed' } };
    [first, last] = [a, b];
  } else {
    const a = address(text);
    if (a === null) return { problem: { kind: 'syntax' } };
    [first, last] = [a, a];
  }
  for (const [lo, hi, block] of FORBIDDEN) if (first <= hi && lo <= last) return { problem: { kind: 'reserved', block } };
  const addresses = last - first + 1;
  if (addresses > MAX_RANGE_ADDRESSES) return { problem: { kind: 'too_many', addresses } };
  return { first, last, addresses };
}

/** The longest a scan of this many addresses takes, in seconds (every address silent). */
export function longestScanSeconds(addresses: number): number {
  return Math.ceil(addresses / PROBES_AT_ONCE) * SILENT_ADDRESS_COST_S;
}
