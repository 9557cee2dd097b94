// CandleCode and CandleWeight in JavaScript: the library compiled to
// WebAssembly, two modules of it (with the SIMD128 kernel, and without for
// engines that lack SIMD), loaded by `load()`.
import { decode, label } from "./decode.js";

export { decode, label };

// A module with one function returning a v128 (i32.const 0, i8x16.splat):
// valid only where the engine has SIMD128.
const SIMD_PROBE = new Uint8Array([
  0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 8, 1, 6, 0, 65, 0, 253,
  15, 11,
]);

/** Whether this engine runs WebAssembly SIMD128. */
export function simdSupported() {
  return WebAssembly.validate(SIMD_PROBE);
}

// The paths of the library's table, by their number there.
const PATHS = ["reference", "portable", "sse2", "avx2", "avx512", "neon", "simd128"];
const THRESHOLDS = [
  "bodyLower",
  "bodyUpper",
  "upperShadowLower",
  "upperShadowUpper",
  "lowerShadowLower",
  "lowerShadowUpper",
];
const PRICES = ["open", "high", "low", "close"];
const STREAM_BYTES = 8192;
const INT32_MAX = 2147483647;
const MAX_BYTES = 4294967295 - 65536;

const isNode = typeof process === "object" && process.versions != null && process.versions.node != null;

// Literal URLs beside this file, which bundlers see and ship with the code.
function moduleUrl(simd) {
  return simd
    ? new URL("../wasm/teskorin-simd.wasm", import.meta.url)
    : new URL("../wasm/teskorin.wasm", import.meta.url);
}

async function fetchBytes(url) {
  if (isNode && url.protocol === "file:") {
    const { readFile } = await import(/* webpackIgnore: true */ /* @vite-ignore */ "node:fs/promises");
    return readFile(url);
  }
  const response = await fetch(url);
  if (!response.ok) throw new Error(`teskorin: cannot fetch ${url}: HTTP ${response.status}`);
  return response.arrayBuffer();
}

// The module needs nothing from its host but a note that its memory grew;
// anything else it imports would be a build fault, reported when called.
function importsFor(module) {
  const imports = {};
  for (const { module: from, name, kind } of WebAssembly.Module.imports(module)) {
    if (kind !== "function") continue;
    imports[from] ??= {};
    imports[from][name] =
      name === "emscripten_notify_memory_growth"
        ? () => {}
        : () => {
            throw new Error(`teskorin: the WebAssembly module called its import ${from}.${name}`);
          };
  }
  return imports;
}

/**
 * Loads the library: the SIMD128 module where the engine validates SIMD,
 * else the portable one. Options: `simd` (false forces the module without
 * SIMD; true requires it), `wasm` (the module's bytes or URL, instead of
 * the file beside this one).
 */
export async function load(options = {}) {
  const simd = options.simd ?? simdSupported();
  if (simd && !simdSupported()) throw new Error("teskorin: this engine has no WebAssembly SIMD128");
  const source = options.wasm ?? moduleUrl(simd);
  const bytes =
    source instanceof URL || typeof source === "string"
      ? await fetchBytes(source instanceof URL ? source : new URL(source, import.meta.url))
      : source;
  const module = await WebAssembly.compile(bytes);
  const instance = await WebAssembly.instantiate(module, importsFor(module));
  instance.exports._initialize?.();
  return new Teskorin(instance.exports);
}

function describe(value) {
  if (value === null) return "null";
  if (Array.isArray(value)) return "an array";
  return typeof value === "object" ? (value.constructor?.name ?? "an object") : typeof value;
}

// A price as the library takes it, in single precision; NaN and null are
// missing. Refuses what is no number, and a finite number that single
// precision cannot hold (it would round to infinity), naming it.
function single(value, where) {
  if (typeof value !== "number") {
    if (value === null) return NaN;
    throw new TypeError(`teskorin: ${where} is ${describe(value)}, not a number`);
  }
  const rounded = Math.fround(value);
  if (rounded !== value && Number.isFinite(value) && !Number.isFinite(rounded))
    throw new RangeError(
      `teskorin: ${where} is ${value}, beyond single precision (at most 3.4028235e38 in magnitude)`,
    );
  return rounded;
}

function pricesOf(bars) {
  if (bars === null || typeof bars !== "object")
    throw new TypeError(`teskorin: expected {open, high, low, close}, got ${describe(bars)}`);
  const columns = PRICES.map((name) => {
    const column = bars[name];
    if (column === undefined) throw new TypeError(`teskorin: no '${name}' prices`);
    if (!(column instanceof Float32Array || column instanceof Float64Array || Array.isArray(column)))
      throw new TypeError(
        `teskorin: '${name}' is ${describe(column)}, not a Float32Array, Float64Array or array of numbers`,
      );
    return column;
  });
  const count = columns[0].length;
  columns.forEach((column, k) => {
    if (column.length !== count)
      throw new RangeError(
        `teskorin: '${PRICES[k]}' holds ${column.length} prices and 'open' ${count}: the four must be of one length`,
      );
  });
  if (count > INT32_MAX) throw new RangeError(`teskorin: ${count} bars, more than a call takes`);
  return { columns, count };
}

class Teskorin {
  #exports;
  #registry;

  constructor(exports) {
    this.#exports = exports;
    const paths = exports.teskorin_js_paths();
    /** The paths this module runs, fastest last, and the one it uses. */
    this.paths = PATHS.filter((_, k) => paths & (1 << k));
    this.path = PATHS[paths >>> 16];
    this.simd = this.paths.includes("simd128");
    this.windowBars = exports.TeskorinConstant(1);
    this.#registry = new FinalizationRegistry((pointer) => exports.free(pointer));
    const library = this;
    const e = exports;
    const registry = this.#registry;

    /** A stream fed bar by bar: each value equals the batch's for that bar. */
    this.Stream = class Stream {
      #state = 0;

      constructor() {
        const pointer = e.malloc(STREAM_BYTES + 8) >>> 0;
        if (!pointer) throw new RangeError("teskorin: out of WebAssembly memory for a stream");
        e.TeskorinStreamInit(pointer);
        this.#state = pointer;
        registry.register(this, pointer, this);
      }

      /** A stream that has seen these bars (only the last 55 are kept). */
      static fromHistory(bars) {
        const stream = new Stream();
        stream.seed(bars);
        return stream;
      }

      #live() {
        if (!this.#state) throw new Error("teskorin: this stream was freed");
        return this.#state;
      }

      #result(pointer) {
        const heap = library.#heap(), at = (pointer + STREAM_BYTES) >>> 2;
        return { code: heap[at], weight: heap[at + 1] };
      }

      /** Appends a finished bar: its {code, weight}, NaN without a value. */
      push(open, high, low, close) {
        const pointer = this.#live();
        e.teskorin_js_stream_push(pointer, single(open, "the open price"), single(high, "the high price"),
          single(low, "the low price"), single(close, "the close price"), pointer + STREAM_BYTES);
        return this.#result(pointer);
      }

      /** Replaces the newest bar (the forming bar's latest tick): its
       * {code, weight}; throws when the stream holds no bar. */
      revise(open, high, low, close) {
        const pointer = this.#live();
        const revised = e.teskorin_js_stream_revise(pointer, single(open, "the open price"),
          single(high, "the high price"), single(low, "the low price"), single(close, "the close price"),
          pointer + STREAM_BYTES);
        if (!revised) throw new Error("teskorin: revise needs a bar pushed first");
        return this.#result(pointer);
      }

      /** Starts again from these bars of history. */
      seed(bars) {
        const pointer = this.#live();
        library.#withPrices(bars, 0, (p, count) => {
          e.TeskorinStreamSeed(pointer, p[0], p[1], p[2], p[3], BigInt(count));
        });
      }

      /** Gives the state back now rather than when the stream is collected. */
      free() {
        if (!this.#state) return;
        registry.unregister(this);
        e.free(this.#state);
        this.#state = 0;
      }
    };
  }

  // Copies the prices into the module's memory with `outputs` floats after
  // them, calls `work(pricePointers, count, outputPointer)`, frees it all.
  #withPrices(bars, outputs, work) {
    const { columns, count } = pricesOf(bars);
    const e = this.#exports;
    const bytes = 4 * (4 * count + outputs * count);
    // malloc takes a 32-bit size: a larger one would wrap around.
    if (bytes > MAX_BYTES) throw new RangeError(`teskorin: ${count} bars need more than WebAssembly's 4 GiB`);
    // Addresses past 2 GiB come back from the module as negative numbers.
    const block = e.malloc(Math.max(bytes, 4)) >>> 0;
    if (!block) throw new RangeError(`teskorin: out of WebAssembly memory for ${count} bars`);
    try {
      const heap = this.#heap();
      const pointers = columns.map((column, k) => {
        const at = block + 4 * k * count, base = at >>> 2;
        if (column instanceof Float32Array) {
          heap.set(column, base);
          return at;
        }
        const name = PRICES[k];
        if (column instanceof Float64Array) heap.set(column, base);
        else
          for (let bar = 0; bar < count; bar++) {
            const value = column[bar];
            heap[base + bar] = typeof value === "number" ? value : single(value, `${name}[${bar}]`);
          }
        // Rounded to single precision on the way in: a finite price beyond it
        // came out infinite.
        for (let bar = 0; bar < count; bar++) {
          const rounded = heap[base + bar];
          if (rounded === Infinity || rounded === -Infinity) single(column[bar], `${name}[${bar}]`);
        }
        return at;
      });
      return work(pointers, count, block + 16 * count);
    } finally {
      e.free(block);
    }
  }

  // A view of the module's memory, made again after it grew.
  #view = null;
  #heap() {
    if (this.#view === null || this.#view.buffer !== this.#exports.memory.buffer)
      this.#view = new Float32Array(this.#exports.memory.buffer);
    return this.#view;
  }

  #path(options) {
    if (options?.path === undefined) return -1;
    const index = PATHS.indexOf(options.path);
    if (index < 0 || !this.paths.includes(options.path))
      throw new RangeError(`teskorin: no path '${options.path}' here (${this.paths.join(", ")})`);
    return index;
  }

  /**
   * CandleCode and CandleWeight of every bar: {code, weight}, Float32Arrays
   * with NaN where a bar has no value (the first 55, and windows holding a
   * missing or infinite price).
   */
  candles(bars, options) {
    const path = this.#path(options);
    return this.#withPrices(bars, 2, (p, count, out) => {
      const ran = this.#exports.teskorin_js_candles(path, p[0], p[1], p[2], p[3], count, out, out + 4 * count);
      const heap = this.#exports.memory.buffer;
      return {
        code: new Float32Array(heap, out, count).slice(),
        weight: new Float32Array(heap, out + 4 * count, count).slice(),
        path: PATHS[ran],
      };
    });
  }

  /** The six thresholds behind every bar's classes, one Float32Array each,
   * NaN where a bar has no value. */
  thresholds(bars, options) {
    const path = this.#path(options);
    return this.#withPrices(bars, 6, (p, count, out) => {
      const ran = this.#exports.teskorin_js_thresholds(path, p[0], p[1], p[2], p[3], count, out);
      const all = new Float32Array(this.#exports.memory.buffer, out, 6 * count);
      const result = { path: PATHS[ran] };
      THRESHOLDS.forEach((name, t) => {
        const column = new Float32Array(count);
        for (let bar = 0; bar < count; bar++) column[bar] = all[6 * bar + t];
        result[name] = column;
      });
      return result;
    });
  }

  decode(code) {
    return decode(code);
  }
}
