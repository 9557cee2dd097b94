// Run from a folder where the packed package was installed: it loads as
// its users load it, and gives the example series' golden values.
//   node consumer.mjs EXAMPLE_SERIES.csv GOLDEN.csv
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { decode, load } from "teskorin";

const [prices, golden] = process.argv.slice(2).map((p) => readFileSync(p, "utf8").trim().split("\n").slice(1));
const bars = { open: [], high: [], low: [], close: [] };
for (const row of prices.slice(0, golden.length)) {
  const [o, h, l, c] = row.split(",").map(Number);
  bars.open.push(o), bars.high.push(h), bars.low.push(l), bars.close.push(c);
}
for (const simd of [true, false]) {
  const teskorin = await load({ simd });
  const { code, weight } = teskorin.candles(bars);
  golden.forEach((row, bar) => {
    const [, c, w] = row.split(",");
    assert.ok(c === "" ? Number.isNaN(code[bar]) : code[bar] === Number(c), `bar ${bar}: code ${code[bar]}, expected ${c}`);
    assert.ok(w === "" ? Number.isNaN(weight[bar]) : weight[bar] === Number(w), `bar ${bar}: weight ${weight[bar]}`);
  });
  const stream = teskorin.Stream.fromHistory(bars);
  assert.equal(typeof stream.push(101, 102, 100.5, 101.5).code, "number");
  stream.free();
  console.log(`installed package: ${teskorin.path}, ${golden.length} bars as the golden file, last ${decode(code.at(-1)).label}`);
}
