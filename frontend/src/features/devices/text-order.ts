// Text handling the server's export repeats character for character (it must
// show the devices in the page's order): lower case one code point at a time
// and the order of names. A locale's collation would differ between browsers
// and from the server, so the order is spelled out here.

/** Every code point in its simple lower-case form. */
export function lowerText(s: string): string {
  let out = '';
  for (const ch of s) {
    const lower = ch.toLowerCase();
    // "İ" lowers to two code points; its simple form is the first.
    out += String.fromCodePoint(lower.codePointAt(0) ?? 0);
  }
  return out;
}

const isDigit = (c: number) => c >= 48 && c <= 57;

/**
 * A text as compareTextKeys orders it: its lower-case code points. Sorting
 * many records works a key out once for each, not once per comparison.
 */
export function textKey(s: string): number[] {
  const out: number[] = [];
  for (const ch of lowerText(s)) out.push(ch.codePointAt(0) ?? 0);
  return out;
}

/**
 * The order of names and texts: case-insensitive, runs of ASCII digits
 * compared as numbers ("Relay 9" before "Relay 10"), everything else by code
 * point. Negative, zero or positive.
 */
export function compareText(a: string, b: string): number {
  return compareTextKeys(textKey(a), textKey(b));
}

/** compareText on the texts' keys (textKey). */
export function compareTextKeys(x: readonly number[], y: readonly number[]): number {
  let i = 0;
  let j = 0;
  while (i < x.length && j < y.length) {
    if (isDigit(x[i]) && isDigit(y[j])) {
      // Leading zeros do not count; a longer run is the larger number.
      while (i < x.length && x[i] === 48) i++;
      while (j < y.length && y[j] === 48) j++;
      let ie = i;
      let je = j;
      while (ie < x.length && isDigit(x[ie])) ie++;
      while (je < y.length && isDigit(y[je])) je++;
      if (ie - i !== je - j) return ie - i < je - j ? -1 : 1;
      for (; i < ie; i++, j++) if (x[i] !== y[j]) return x[i] < y[j] ? -1 : 1;
      continue;
    }
    if (x[i] !== y[j]) return x[i] < y[j] ? -1 : 1;
    i++;
    j++;
  }
  if (i < x.length) return 1;
  if (j < y.length) return -1;
  return 0;
}
