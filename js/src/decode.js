// The classes a CandleCode packs: bits 4-6 the body scale (long black 0 ..
// long white 7; 3 and 4 are dojis, 4 when the upper shadow is at least as
// long as the lower), bits 2-3 the upper shadow, bits 0-1 the lower shadow
// inverted.
const SIZES = ["none", "small", "medium", "large"];
const SCALES = [
  ["black", "large"],
  ["black", "medium"],
  ["black", "small"],
  ["doji", "none"],
  ["doji", "none"],
  ["white", "small"],
  ["white", "medium"],
  ["white", "large"],
];

/**
 * A code's classes: {direction, body, upperShadow, lowerShadow, label}, the
 * label as the tool's --explain writes it; null for a bar without a value
 * (NaN or null).
 */
export function decode(code) {
  if (code === null || (typeof code === "number" && Number.isNaN(code))) return null;
  if (typeof code !== "number" || !Number.isInteger(code) || code < 0 || code > 127)
    throw new RangeError(`teskorin: ${String(code)} is not a CandleCode (a whole number from 0 to 127)`);
  const [direction, body] = SCALES[code >> 4];
  const upperShadow = SIZES[(code >> 2) & 3];
  const lowerShadow = SIZES[3 - (code & 3)];
  const scale = direction === "doji" ? "doji" : `${direction}-${body}`;
  return { direction, body, upperShadow, lowerShadow, label: `${scale} up-${upperShadow} lo-${lowerShadow}` };
}

/** The label alone ("white-large up-small lo-none"), null without a value. */
export function label(code) {
  return decode(code)?.label ?? null;
}
