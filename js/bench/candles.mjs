// Bars per second of candles() in Node on 1,000,000 bars: the sample
// repeated (real prices) and a random walk, each module and path, inputs as
// Float32Array, Float64Array and plain arrays; median of the repetitions.
//   node bench/candles.mjs [repetitions]
import { load } from "../src/index.js";
import { randomWalk, readBars } from "../test/helpers.mjs";

const repetitions = Number(process.argv[2] ?? 11);
const n = 1000000;
const sample = readBars("examples/daily-bars.csv");
const real = {};
for (const k of Object.keys(sample)) {
  real[k] = new Float32Array(n);
  for (let at = 0; at < n; at += sample[k].length) real[k].set(sample[k].subarray(0, Math.min(sample[k].length, n - at)), at);
}
const series = { "real prices": real, "random walk": randomWalk(n, 5) };

function median(f) {
  const times = [];
  for (let r = 0; r < repetitions; r++) {
    const t0 = process.hrtime.bigint();
    f();
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  return times.sort((a, b) => a - b)[times.length >> 1];
}
const rate = (ms) => `${(n / ms / 1000).toFixed(1)} M bars/s (${ms.toFixed(2)} ms)`;

for (const simd of [true, false]) {
  const t = await load({ simd });
  for (const [what, bars] of Object.entries(series)) {
    for (const path of t.paths.filter((p) => p !== "reference")) {
      const ms = median(() => t.candles(bars, { path }));
      console.log(`${simd ? "simd module" : "baseline module"}, ${path}, ${what}, Float32Array: ${rate(ms)}`);
    }
    if (simd) {
      const f64 = Object.fromEntries(Object.entries(bars).map(([k, v]) => [k, Float64Array.from(v)]));
      const plain = Object.fromEntries(Object.entries(bars).map(([k, v]) => [k, Array.from(v)]));
      console.log(`simd module, best, ${what}, Float64Array: ${rate(median(() => t.candles(f64)))}`);
      console.log(`simd module, best, ${what}, array of numbers: ${rate(median(() => t.candles(plain)))}`);
      const rows = Math.min(n, 200000), stream = new t.Stream();
      const ms = median(() => { for (let k = 0; k < rows; k++) stream.push(bars.open[k], bars.high[k], bars.low[k], bars.close[k]); });
      console.log(`simd module, stream push, ${what}: ${((ms * 1e6) / rows).toFixed(0)} ns a bar`);
      stream.free();
    }
  }
}
