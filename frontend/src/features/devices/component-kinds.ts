// Which status keys are components, and in which order their rows appear.

export type ComponentKind =
  | 'switch'
  | 'light'
  | 'rgbw'
  | 'cover'
  | 'em'
  | 'emdata'
  | 'em1'
  | 'em1data'
  | 'temperature'
  | 'humidity'
  | 'input'
  | 'wifi';

export interface ComponentKindDef {
  prefix: string;
  weight: number;
  kind: ComponentKind;
}

/** Known kinds, first matching prefix wins. Weights group the rows: outputs, covers, meters, sensors, inputs. */
export const componentKinds: readonly ComponentKindDef[] = [
  { prefix: 'switch:', weight: 10, kind: 'switch' },
  { prefix: 'light:', weight: 20, kind: 'light' },
  { prefix: 'rgbw:', weight: 21, kind: 'rgbw' },
  { prefix: 'cover:', weight: 30, kind: 'cover' },
  { prefix: 'em:', weight: 40, kind: 'em' },
  { prefix: 'emdata:', weight: 41, kind: 'emdata' },
  { prefix: 'em1:', weight: 42, kind: 'em1' },
  { prefix: 'em1data:', weight: 43, kind: 'em1data' },
  { prefix: 'temperature:', weight: 50, kind: 'temperature' },
  { prefix: 'humidity:', weight: 51, kind: 'humidity' },
  { prefix: 'input:', weight: 60, kind: 'input' },
  { prefix: 'wifi', weight: 90, kind: 'wifi' },
];

export function componentKindOf(key: string): ComponentKindDef | undefined {
  return componentKinds.find((k) => key.startsWith(k.prefix));
}

/**
 * Kind weight plus the index after the first ":" divided by 100, so
 * "switch:2" (10.02) sorts before "switch:10" (10.10); 999 for unknown keys.
 */
export function componentSortKey(key: string): number {
  const def = componentKindOf(key);
  if (!def) return 999;
  const colon = key.indexOf(':');
  const index = colon < 0 ? NaN : Number(key.slice(colon + 1));
  return def.weight + (Number.isFinite(index) ? index / 100 : 0);
}

export interface ComponentEntry {
  key: string;
  kind: ComponentKind;
  value: unknown;
}

/** The status entries of known kinds in row order (stable for equal sort keys). */
export function sortedComponentEntries(status: Record<string, unknown>): ComponentEntry[] {
  const entries: ComponentEntry[] = [];
  for (const [key, value] of Object.entries(status)) {
    const def = componentKindOf(key);
    if (def) entries.push({ key, kind: def.kind, value });
  }
  // Array.prototype.sort is stable, so keys with equal weights keep the object's order.
  return entries.sort((a, b) => componentSortKey(a.key) - componentSortKey(b.key));
}
