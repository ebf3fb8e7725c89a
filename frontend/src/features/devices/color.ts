// Colour conversions for the colour-light row and its native colour input.

export type Rgb = readonly [number, number, number];

function channelHex(v: number): string {
  const c = Math.min(255, Math.max(0, Math.round(Number.isFinite(v) ? v : 0)));
  return c.toString(16).padStart(2, '0');
}

/** "#rrggbb" in lower case; channels are rounded and clamped to 0-255. */
export function rgbToHex(rgb: Rgb): string {
  return `#${channelHex(rgb[0])}${channelHex(rgb[1])}${channelHex(rgb[2])}`;
}

/** Reads "#RRGGBB" or "RRGGBB" (either case); any other text keeps the current colour. */
export function hexToRgb(hex: string, current: Rgb): Rgb {
  const m = /^#?([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(hex.trim());
  if (!m) return current;
  return [parseInt(m[1], 16), parseInt(m[2], 16), parseInt(m[3], 16)];
}

/** The colour a device reports as "rgb", or white when it reports none usable. */
export function statusRgb(value: unknown): Rgb {
  if (Array.isArray(value) && value.length >= 3 && value.slice(0, 3).every((v) => typeof v === 'number')) {
    return [value[0] as number, value[1] as number, value[2] as number];
  }
  return [255, 255, 255];
}
