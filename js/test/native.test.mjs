// The WebAssembly build against the native Linux build, bit for bit: the
// vectors files its test programs write (tests/vectors_main.cpp and
// tests/extended_vectors_main.cpp, the files the Windows DLLs are held to),
// and long series of the kinds that hide faults, through a native helper
// (native_candles.c). TESKORIN_NATIVE_DIR holds vectors.bin,
// extended-vectors.bin and the helper; without it these tests are skipped.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { load } from "../src/index.js";
import { random, randomWalk, readBars, sameBits } from "./helpers.mjs";

const dir = process.env.TESKORIN_NATIVE_DIR;
const skip = dir ? false : "TESKORIN_NATIVE_DIR is not set";
const modules = [await load({ simd: true }), await load({ simd: false })];
const runs = modules.flatMap((t) =>
  [undefined, ...t.paths].map((path) => ({ t, path, name: `${t.simd ? "simd module" : "baseline module"}, ${path ?? "best"}` })),
);

// The native marker, 3.4e38f, is NaN here.
const MARKER = 0x7f7fc99e;
function markerToNaN(floats) {
  const bits = new Uint32Array(floats.buffer, floats.byteOffset, floats.length);
  const out = Float32Array.from(floats);
  for (let k = 0; k < bits.length; k++) if (bits[k] === MARKER) out[k] = NaN;
  return out;
}

function readVectors(path, magic, columns) {
  const bytes = readFileSync(path);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  assert.equal(bytes.subarray(0, 4).toString(), magic);
  let at = 8;
  const cases = [];
  for (let c = view.getUint32(4, true); c > 0; c--) {
    const length = view.getUint32(at, true);
    const name = bytes.subarray(at + 4, at + 4 + length).toString();
    at += 4 + length;
    const count = view.getInt32(at, true);
    at += 4;
    const column = (n) => {
      const floats = new Float32Array(bytes.buffer.slice(bytes.byteOffset + at, bytes.byteOffset + at + 4 * n));
      at += 4 * n;
      return floats;
    };
    const [open, high, low, close, code, weight] = Array.from({ length: 6 }, () => column(count));
    cases.push({ name, bars: { open, high, low, close }, code, weight, thresholds: columns > 6 ? column(6 * count) : null });
  }
  return cases;
}

test("the native build's vectors, on every path of both modules", { skip }, () => {
  const cases = readVectors(join(dir ?? "", "vectors.bin"), "TSKV", 6);
  assert.ok(cases.length >= 20);
  for (const c of cases)
    for (const { t, path, name } of runs) {
      const got = t.candles(c.bars, { path });
      sameBits(assert, got.code, markerToNaN(c.code), `${c.name} codes, ${name}`);
      sameBits(assert, got.weight, markerToNaN(c.weight), `${c.name} weights, ${name}`);
    }
});

const THRESHOLDS = ["bodyLower", "bodyUpper", "upperShadowLower", "upperShadowUpper", "lowerShadowLower", "lowerShadowUpper"];
function interleaved(thresholds) {
  const n = thresholds.bodyLower.length, out = new Float32Array(6 * n);
  THRESHOLDS.forEach((key, t) => thresholds[key].forEach((v, bar) => (out[6 * bar + t] = v)));
  return out;
}

test("the native extended library's vectors: thresholds, and streams fed bar by bar", { skip }, () => {
  const cases = readVectors(join(dir ?? "", "extended-vectors.bin"), "TSKX", 7);
  for (const c of cases) {
    for (const { t, path, name } of runs)
      sameBits(assert, interleaved(t.thresholds(c.bars, { path })), markerToNaN(c.thresholds), `${c.name} thresholds, ${name}`);
    for (const t of modules) {
      const stream = new t.Stream();
      const n = c.bars.open.length, code = new Float32Array(n);
      for (let k = 0; k < n; k++) code[k] = stream.push(c.bars.open[k], c.bars.high[k], c.bars.low[k], c.bars.close[k]).code;
      sameBits(assert, code, markerToNaN(c.code), `${c.name} stream codes, ${t.simd ? "simd" : "baseline"} module`);
      stream.free();
    }
  }
});

function native(bars) {
  const n = bars.open.length;
  const input = Buffer.alloc(4 + 16 * n);
  input.writeInt32LE(n, 0);
  ["open", "high", "low", "close"].forEach((k, i) => Buffer.from(Float32Array.from(bars[k]).buffer).copy(input, 4 + 4 * i * n));
  const out = execFileSync(join(dir, "native_candles"), { input, maxBuffer: 64 * n + 1024 });
  const floats = markerToNaN(new Float32Array(out.buffer.slice(out.byteOffset, out.byteOffset + out.length)));
  return { code: floats.subarray(0, n), weight: floats.subarray(n, 2 * n), thresholds: floats.subarray(2 * n) };
}

// Series that hide faults, long enough for the sliding sums' passes.
function longSeries() {
  const n = 200000;
  const series = {
    "random walk, 0.01 tick": randomWalk(n, 31),
    "random walk, unrounded": randomWalk(n, 32, { tick: 0 }),
    "subnormal prices": randomWalk(n / 4, 33, { scale: 1e-42 }),
    "prices about 1e30": randomWalk(n / 4, 34, { scale: 1e30, tick: 0 }),
    "NaN and infinite gaps": randomWalk(n, 35),
    "ties: few ticks, dojis and equal measures": randomWalk(n, 36, { tick: 0.5 }),
  };
  const gaps = series["NaN and infinite gaps"], next = random(37);
  for (let k = 0; k < 200; k++) {
    const at = Math.floor(next() * n);
    gaps[["open", "high", "low", "close"][k % 4]][at] = [NaN, Infinity, -Infinity][k % 3];
  }
  // Random bit patterns: every kind of float, NaNs, infinities and subnormals among them.
  const bits = new Uint32Array(4 * 20000);
  for (let k = 0; k < bits.length; k++) bits[k] = Math.floor(next() * 4294967296);
  const floats = new Float32Array(bits.buffer);
  series["random bit patterns"] = { open: floats.subarray(0, 20000), high: floats.subarray(20000, 40000), low: floats.subarray(40000, 60000), close: floats.subarray(60000) };
  const sample = readBars("examples/daily-bars.csv");
  const repeated = {};
  for (const k of Object.keys(sample)) {
    repeated[k] = new Float32Array(sample[k].length * 20);
    for (let r = 0; r < 20; r++) repeated[k].set(sample[k], r * sample[k].length);
  }
  series["the sample, repeated"] = repeated;
  return series;
}

test("long series of every kind against the native helper, on every path of both modules", { skip }, () => {
  for (const [what, bars] of Object.entries(longSeries())) {
    const expected = native(bars);
    for (const { t, path, name } of runs) {
      if (path === "reference" && bars.open.length > 50000) continue; // one bar at a time: slow, and held to the kernels above
      const got = t.candles(bars, { path });
      sameBits(assert, got.code, expected.code, `${what} codes, ${name}`);
      sameBits(assert, got.weight, expected.weight, `${what} weights, ${name}`);
    }
    for (const t of modules)
      sameBits(assert, interleaved(t.thresholds(bars)), expected.thresholds, `${what} thresholds, ${t.simd ? "simd" : "baseline"} module`);
  }
});
