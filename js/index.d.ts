// Types of the teskorin package (src/index.js).

/** Prices of one column: single precision, double, or plain numbers (null: missing). */
export type PriceColumn = Float32Array | Float64Array | ReadonlyArray<number | null>;

/** Parallel columns of bars, bar 0 the oldest. */
export interface Bars {
  open: PriceColumn;
  high: PriceColumn;
  low: PriceColumn;
  close: PriceColumn;
}

/** A path of the library's table this module holds. */
export type PathName = "reference" | "portable" | "simd128";

export interface CallOptions {
  /** Force a path (tests); the fastest by default. */
  path?: PathName;
}

/** Codes and weights, NaN where a bar has no value. */
export interface Candles {
  code: Float32Array;
  weight: Float32Array;
  /** The path whose code ran. */
  path: PathName;
}

/** The six thresholds behind each bar's classes, NaN where a bar has no value. */
export interface Thresholds {
  bodyLower: Float32Array;
  bodyUpper: Float32Array;
  upperShadowLower: Float32Array;
  upperShadowUpper: Float32Array;
  lowerShadowLower: Float32Array;
  lowerShadowUpper: Float32Array;
  path: PathName;
}

export type Size = "none" | "small" | "medium" | "large";

/** The classes a CandleCode packs. */
export interface Classes {
  direction: "black" | "doji" | "white";
  body: Size;
  upperShadow: Size;
  lowerShadow: Size;
  /** As the tool's --explain writes it: "white-large up-small lo-none". */
  label: string;
}

/** One bar's code and weight, NaN without a value. */
export interface BarValue {
  code: number;
  weight: number;
}

/** A stream fed bar by bar; each value equals the batch's for that bar. */
export interface Stream {
  /** Appends a finished bar. */
  push(open: number, high: number, low: number, close: number): BarValue;
  /** Replaces the newest bar (the forming bar's latest tick); throws without one. */
  revise(open: number, high: number, low: number, close: number): BarValue;
  /** Starts again from these bars of history (the last 55 are kept). */
  seed(bars: Bars): void;
  /** Gives its 8 KiB of WebAssembly memory back now; the stream is unusable after. */
  free(): void;
}

export interface StreamConstructor {
  new (): Stream;
  fromHistory(bars: Bars): Stream;
}

export interface Teskorin {
  /** The paths this module holds, and the one it uses. */
  readonly paths: PathName[];
  readonly path: PathName;
  /** Whether this is the SIMD128 module. */
  readonly simd: boolean;
  /** Bars of a window: the first this many bars have no value. */
  readonly windowBars: number;
  candles(bars: Bars, options?: CallOptions): Candles;
  thresholds(bars: Bars, options?: CallOptions): Thresholds;
  decode(code: number | null): Classes | null;
  readonly Stream: StreamConstructor;
}

export interface LoadOptions {
  /** false: the module without SIMD; true: require SIMD128. Found out by default. */
  simd?: boolean;
  /** The module's bytes, or its URL, instead of the file beside the package. */
  wasm?: BufferSource | URL | string;
}

/** Loads the library's WebAssembly module. */
export function load(options?: LoadOptions): Promise<Teskorin>;
/** Whether this engine runs WebAssembly SIMD128. */
export function simdSupported(): boolean;
/** A code's classes; null for NaN or null (a bar without a value). */
export function decode(code: number | null): Classes | null;
/** A code's label; null for NaN or null. */
export function label(code: number | null): string | null;
