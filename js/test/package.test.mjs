// The package's calls on both modules (with SIMD128 and without) and every
// path each holds: the golden files bit for bit, the stream against the
// batch, the input rules and their messages.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";
import { decode, label, load, simdSupported } from "../src/index.js";
import { fromRepo, randomWalk, readBars, readGolden, sameBits, slice } from "./helpers.mjs";

const modules = [await load({ simd: true }), await load({ simd: false })];
const [simd, baseline] = modules;
// Every module with every path it runs, "best" its own choice.
const runs = modules.flatMap((t) =>
  [undefined, ...t.paths].map((path) => ({ t, path, name: `${t.simd ? "simd module" : "baseline module"}, ${path ?? "best"}` })),
);

test("the SIMD module is chosen where the engine validates SIMD128, and it runs the SIMD kernel", async () => {
  assert.equal(simdSupported(), true);
  const chosen = await load();
  assert.equal(chosen.path, "simd128");
  assert.deepEqual(simd.paths, ["reference", "portable", "simd128"]);
  assert.deepEqual(baseline.paths, ["reference", "portable"]);
  assert.equal(baseline.path, "portable");
});

test("golden files bit for bit on every module and path, and the path asked for ran", () => {
  for (const [prices, golden] of [
    ["examples/daily-bars.csv", "tests/golden/daily-bars.csv"],
    ["tests/data/example-series.csv", "tests/golden/example-series.csv"],
  ]) {
    const expected = readGolden(golden);
    // The example series' golden file holds its first 60 bars.
    const bars = slice(readBars(prices), 0, expected.code.length);
    for (const { t, path, name } of runs) {
      const got = t.candles(bars, { path });
      sameBits(assert, got.code, expected.code, `${golden} codes, ${name}`);
      sameBits(assert, got.weight, expected.weight, `${golden} weights, ${name}`);
      assert.equal(got.path, path ?? t.path, name);
    }
  }
});

test("long series: every path of both modules equals the reference bit for bit", () => {
  const walk = randomWalk(20000, 7);
  const unrounded = randomWalk(20000, 8, { tick: 0 });
  const subnormal = randomWalk(5000, 9, { scale: 1e-42 });
  const gaps = randomWalk(20000, 10);
  gaps.high[3000] = NaN;
  gaps.close[9000] = Infinity;
  gaps.low[19999] = -Infinity;
  for (const [what, bars] of Object.entries({ walk, unrounded, subnormal, gaps })) {
    const reference = simd.candles(bars, { path: "reference" });
    for (const { t, path, name } of runs) {
      const got = t.candles(bars, { path });
      sameBits(assert, got.code, reference.code, `${what} codes, ${name}`);
      sameBits(assert, got.weight, reference.weight, `${what} weights, ${name}`);
      const thresholds = t.thresholds(bars, { path });
      const expected = simd.thresholds(bars, { path: "reference" });
      for (const key of Object.keys(expected).filter((k) => k !== "path"))
        sameBits(assert, thresholds[key], expected[key], `${what} ${key}, ${name}`);
    }
  }
});

test("Float32Array, Float64Array and arrays of numbers give the same values", () => {
  const f32 = readBars("examples/daily-bars.csv");
  const f64 = {}, plain = {};
  for (const k of Object.keys(f32)) {
    f64[k] = Float64Array.from(f32[k]);
    plain[k] = Array.from(f32[k]);
  }
  const expected = simd.candles(f32);
  for (const bars of [f64, plain]) {
    const got = simd.candles(bars);
    sameBits(assert, got.code, expected.code, "codes");
    sameBits(assert, got.weight, expected.weight, "weights");
  }
});

test("a missing price (NaN or null) blanks the windows that hold it, and only those", () => {
  const bars = slice(readBars("examples/daily-bars.csv"), 0, 300);
  const plain = Object.fromEntries(Object.entries(bars).map(([k, v]) => [k, Array.from(v)]));
  plain.close[150] = null;
  const withNull = simd.candles(plain);
  bars.close[150] = NaN;
  const withNaN = simd.candles(bars);
  sameBits(assert, withNull.code, withNaN.code, "null as NaN");
  for (let bar = 0; bar < 300; bar++)
    assert.equal(Number.isNaN(withNaN.code[bar]), bar < 55 || (bar >= 150 && bar < 205), `bar ${bar}`);
});

test("refused input: its message names the column and the bar", () => {
  const bars = () => ({ open: [1, 2, 3], high: [1, 2, 3], low: [1, 2, 3], close: [1, 2, 3] });
  const cases = [
    [{ ...bars(), low: [1, 2] }, RangeError, /'low' holds 2 prices and 'open' 3/],
    [{ ...bars(), high: [1, "2", 3] }, TypeError, /high\[1\] is string, not a number/],
    [{ ...bars(), close: [1, 2, undefined] }, TypeError, /close\[2\] is undefined/],
    [{ ...bars(), open: [1, true, 3] }, TypeError, /open\[1\] is boolean/],
    [{ ...bars(), open: [1, 2, 3n] }, TypeError, /open\[2\] is bigint/],
    [{ ...bars(), close: [1, 1e39, 3] }, RangeError, /close\[1\] is 1e\+39, beyond single precision/],
    [{ ...bars(), low: Float64Array.of(1, 2, -1e39) }, RangeError, /low\[2\] is -1e\+39/],
    [{ ...bars(), close: "1,2,3" }, TypeError, /'close' is string/],
    [{ open: [1], high: [1], low: [1] }, TypeError, /no 'close' prices/],
    [[1, 2, 3], TypeError, /no 'open' prices/],
    [null, TypeError, /expected \{open, high, low, close\}, got null/],
  ];
  for (const t of modules)
    for (const [input, kind, message] of cases) {
      assert.throws(() => t.candles(input), kind, String(message));
      assert.throws(() => t.candles(input), message);
      assert.throws(() => t.thresholds(input), message);
    }
  // Infinity itself is a price the library blanks, not refuses; 3.4028235e38 is the largest float.
  const edge = { open: [Infinity, 3.4028235e38], high: [-Infinity, 1], low: [1, 1], close: [1, 1] };
  assert.equal(simd.candles(edge).code.length, 2);
  assert.throws(() => new simd.Stream().push(1, 2, 1e39, 1), /low price is 1e\+39/);
  assert.throws(() => new simd.Stream().push(1, 2, "1", 1), /low price is string/);
  assert.throws(() => simd.candles({ ...bars(), open: [1, 2, 3] }, { path: "avx2" }), /no path 'avx2'/);
});

test("more bars than WebAssembly's 4 GiB hold are refused, not wrapped to a smaller block", () => {
  const huge = new Float64Array(120e6); // 960 MB, never written: its pages stay untouched
  const bars = { open: huge, high: huge, low: huge, close: huge };
  assert.throws(() => simd.thresholds(bars), /120000000 bars need more than WebAssembly's 4 GiB/);
});

test("no bars and fewer than a window: all NaN, no failure", () => {
  for (const t of modules) {
    assert.equal(t.candles({ open: [], high: [], low: [], close: [] }).code.length, 0);
    const short = t.candles(slice(readBars("examples/daily-bars.csv"), 0, 55));
    assert.ok(short.code.every(Number.isNaN) && short.weight.every(Number.isNaN));
  }
});

test("a stream equals the batch at every bar: pushed, revised and seeded, on both modules", () => {
  const series = {
    sample: slice(readBars("examples/daily-bars.csv"), 0, 1500),
    gaps: randomWalk(600, 21),
    tie: readBars("tests/data/rounding-tie-56-bars.csv"),
  };
  series.gaps.open[0] = NaN;
  series.gaps.high[200] = NaN;
  series.gaps.close[400] = Infinity;
  for (const t of modules)
    for (const [what, bars] of Object.entries(series)) {
      const n = bars.open.length;
      const batch = t.candles(bars);
      const stream = new t.Stream();
      const code = new Float32Array(n), weight = new Float32Array(n);
      for (let k = 0; k < n; k++) {
        // Each bar first forms (a flat tick), then is revised to its prices.
        stream.push(bars.open[k], bars.open[k], bars.open[k], bars.open[k]);
        ({ code: code[k], weight: weight[k] } = stream.revise(bars.open[k], bars.high[k], bars.low[k], bars.close[k]));
      }
      sameBits(assert, code, batch.code, `${what}: revised stream codes`);
      sameBits(assert, weight, batch.weight, `${what}: revised stream weights`);
      for (const at of [0, 1, 54, 55, 56, n - 1].filter((a) => a < n)) {
        const seeded = t.Stream.fromHistory(slice(bars, 0, at));
        const got = seeded.push(bars.open[at], bars.high[at], bars.low[at], bars.close[at]);
        sameBits(assert, [got.code, got.weight], [batch.code[at], batch.weight[at]], `${what}: seeded at ${at}`);
        seeded.free();
      }
      stream.free();
    }
});

test("a stream: revise before any push, and any use after free(), throw; free() twice is harmless", () => {
  const stream = new simd.Stream();
  assert.throws(() => stream.revise(1, 2, 0.5, 1.5), /revise needs a bar pushed first/);
  stream.free();
  stream.free();
  assert.throws(() => stream.push(1, 2, 0.5, 1.5), /this stream was freed/);
  assert.throws(() => stream.seed({ open: [], high: [], low: [], close: [] }), /this stream was freed/);
});

test("streams leave no memory behind, freed or collected", async () => {
  const t = await load({ simd: true });
  const bars = slice(readBars("examples/daily-bars.csv"), 0, 100);
  t.candles(bars);
  const stream = new t.Stream();
  stream.free();
  const before = t.candles(bars) && process.memoryUsage().arrayBuffers;
  for (let k = 0; k < 20000; k++) new t.Stream().free();
  for (let k = 0; k < 200; k++) t.candles(bars);
  // 20,000 streams of 8 KiB would take 160 MB.
  assert.ok(process.memoryUsage().arrayBuffers - before < 32 << 20);
});

test("decode names all 128 codes as docs/codes.md does; NaN and null decode to null", () => {
  const rows = readFileSync(fromRepo("docs/codes.md"), "utf8").split("\n").filter((l) => /^\| \d+ \|/.test(l));
  assert.equal(rows.length, 128);
  for (const row of rows) {
    const [code, direction, body, upper, lower, , text] = row.split("|").slice(1, -1).map((s) => s.trim());
    assert.deepEqual(decode(Number(code)), { direction, body, upperShadow: upper, lowerShadow: lower, label: text });
    assert.equal(label(Number(code)), text);
  }
  assert.equal(decode(NaN), null);
  assert.equal(decode(null), null);
  assert.equal(label(NaN), null);
  for (const bad of [128, -1, 1.5, "5", undefined]) assert.throws(() => decode(bad), /is not a CandleCode/);
});
