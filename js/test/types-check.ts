// Compiled by tsc --noEmit only: the declared types serve a typical use.
import { decode, load, type Bars, type Candles } from "teskorin";

async function use(): Promise<number> {
  const teskorin = await load({ simd: false });
  const bars: Bars = { open: [1, 2], high: new Float64Array(2), low: new Float32Array(2), close: [1, null] };
  const result: Candles = teskorin.candles(bars, { path: "portable" });
  const stream = teskorin.Stream.fromHistory(bars);
  const { code } = stream.push(1, 2, 0.5, 1.5);
  stream.free();
  const classes = decode(code);
  return result.code[0] + teskorin.thresholds(bars).bodyLower[0] + (classes?.label.length ?? 0);
}
void use;
