// What the tests share: the repository's files, bit patterns, series.
import { readFileSync } from "node:fs";

export const repo = new URL("../../", import.meta.url);
export const fromRepo = (path) => new URL(path, repo);

// A CSV of bars (a header naming open, high, low and close in any case) as
// four Float32Arrays, each decimal rounded to single precision.
export function readBars(path) {
  const [header, ...rows] = readFileSync(fromRepo(path), "utf8").trim().split(/\r?\n/);
  const names = header.split(",").map((n) => n.replace(/"/g, "").toLowerCase());
  const bars = {};
  for (const name of ["open", "high", "low", "close"]) {
    const at = names.indexOf(name);
    bars[name] = Float32Array.from(rows, (row) => Number(row.split(",")[at]));
  }
  return bars;
}

// tests/golden/*.csv: bar,CandleCode,CandleWeight, empty without a value.
export function readGolden(path) {
  const rows = readFileSync(fromRepo(path), "utf8").trim().split(/\r?\n/).slice(1);
  const column = (k) => Float32Array.from(rows, (row) => (row.split(",")[k] === "" ? NaN : Number(row.split(",")[k])));
  return { code: column(1), weight: column(2) };
}

export const bits = (floats) => new Uint32Array(Float32Array.from(floats).buffer);

// The first bar whose bit pattern differs, or -1.
export function firstDifference(a, b) {
  const x = bits(a), y = bits(b);
  if (x.length !== y.length) return Math.min(x.length, y.length);
  for (let k = 0; k < x.length; k++) if (x[k] !== y[k]) return k;
  return -1;
}

export function sameBits(assert, actual, expected, what) {
  const at = firstDifference(actual, expected);
  assert.equal(at, -1, `${what}: bar ${at} is ${actual[at]}, expected ${expected[at]}`);
}

// A seeded generator (xorshift32), for series every run makes alike.
export function random(seed) {
  let s = seed >>> 0 || 1;
  return () => {
    s ^= s << 13;
    s >>>= 0;
    s ^= s >>> 17;
    s ^= s << 5;
    s >>>= 0;
    return s / 4294967296;
  };
}

// A random walk of n bars near `start`, prices on a grid of `tick` (0: none).
export function randomWalk(n, seed, { start = 100, tick = 0.01, scale = 1 } = {}) {
  const next = random(seed);
  const bars = { open: new Float32Array(n), high: new Float32Array(n), low: new Float32Array(n), close: new Float32Array(n) };
  const round = (x) => (tick ? Math.round(x / tick) * tick : x);
  let price = start;
  for (let k = 0; k < n; k++) {
    const open = round(price);
    const close = round(price + (next() - 0.5) * 2);
    bars.open[k] = open * scale;
    bars.close[k] = close * scale;
    bars.high[k] = round(Math.max(open, close) + next() * (next() < 0.1 ? 0 : 1)) * scale;
    bars.low[k] = round(Math.min(open, close) - next() * (next() < 0.1 ? 0 : 1)) * scale;
    price = Math.max(close, 1);
  }
  return bars;
}

export function slice(bars, from, to) {
  const out = {};
  for (const name of ["open", "high", "low", "close"]) out[name] = bars[name].slice(from, to);
  return out;
}
