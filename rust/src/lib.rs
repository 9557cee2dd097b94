//! CandleCode and CandleWeight over price bars, through the Teskorin C library.
//!
//! Each bar of a series of open/high/low/close prices gets a shape code (a
//! whole number 0 to 127) and a signed weight (a multiple of 4 from -124 to
//! 124, never 0), sized against thresholds that adapt to the 55 bars ending
//! at it. The values are those of the C library, bit for bit: this crate
//! builds it from the repository with the project's CMake and links it
//! statically.
//!
//! Series are slices of `f32`, bar 0 the oldest. A bar without a value (the
//! first [`WARMUP_BARS`], and every bar whose 55-bar window holds a NaN or
//! infinite price) gets [`NO_VALUE`]; [`has_value`] tells them apart.
//!
//! ```
//! use teskorin::{candles, has_value, Bars, WARMUP_BARS};
//!
//! let n = 100;
//! let open: Vec<f32> = (0..n).map(|k| 100.0 + 0.5 * (k % 7) as f32).collect();
//! let close: Vec<f32> = (0..n).map(|k| open[k] + 0.25 * (k % 5) as f32 - 0.5).collect();
//! let high: Vec<f32> = (0..n).map(|k| open[k].max(close[k]) + 0.25).collect();
//! let low: Vec<f32> = (0..n).map(|k| open[k].min(close[k]) - 0.25).collect();
//!
//! let bars = Bars::new(&open, &high, &low, &close)?;
//! let result = candles(bars)?;
//! assert!(!has_value(result.code[WARMUP_BARS - 1]));
//! assert!(result.code[WARMUP_BARS..].iter().all(|&c| (0.0..=127.0).contains(&c)));
//! assert!(result.weight[WARMUP_BARS..].iter().all(|&w| w != 0.0 && w % 4.0 == 0.0));
//! # Ok::<(), teskorin::Error>(())
//! ```
//!
//! The calls hold no state and allocate nothing (the `Vec`-returning
//! conveniences allocate their results, in Rust): any number of threads may
//! call at once. Outputs are `&mut` slices, so they never lie over the
//! prices or each other.
#![deny(missing_docs)]

use std::cell::Cell;
use std::fmt;
use std::marker::PhantomData;

mod ffi;

/// Bars at the start of every series without a value: each value is judged
/// against the 55 bars ending at it.
pub const WARMUP_BARS: usize = 55;

/// The marker of a bar without a value: 3.4e38 rounded to single precision
/// (bits `7F7FC99E`), deliberately not `f32::MAX`.
pub const NO_VALUE: f32 = f32::from_bits(0x7F7F_C99E);

/// Thresholds a bar: lower and upper for the body, the upper shadow and the
/// lower shadow.
pub const THRESHOLDS_PER_BAR: usize = 6;

const _: () = assert!(std::mem::size_of::<ffi::TeskorinStream>() == 8192);
const _: () = assert!(std::mem::size_of::<Thresholds>() == 4 * THRESHOLDS_PER_BAR);

/// Whether `x` is a value rather than [`NO_VALUE`] (compared by bit pattern).
#[inline]
pub fn has_value(x: f32) -> bool {
    x.to_bits() != NO_VALUE.to_bits()
}

/// Why a call was refused; nothing was written.
#[derive(Clone, Debug, PartialEq, Eq)]
#[non_exhaustive]
pub enum Error {
    /// The four price slices differ in length.
    UnequalLengths {
        /// Bars of each of open, high, low and close.
        lengths: [usize; 4],
    },
    /// An output slice does not hold exactly what the call writes.
    OutputLength {
        /// Which output.
        output: &'static str,
        /// Elements it must hold.
        expected: usize,
        /// Elements it holds.
        found: usize,
    },
    /// A series longer than a 32-bit count of bars (`i32::MAX`).
    TooManyBars {
        /// Its bars.
        bars: usize,
    },
    /// More series than a 32-bit count holds.
    TooManySeries {
        /// Their number.
        series: usize,
    },
    /// Panel offsets that do not lay the series end to end over the bars.
    Offsets {
        /// The first offending entry.
        index: usize,
        /// What is wrong with it.
        reason: &'static str,
    },
    /// [`Stream::revise`] on a stream that holds no bar.
    EmptyStream,
    /// The library refused a call that passed every check here.
    Refused,
}

impl fmt::Display for Error {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        match self {
            Error::UnequalLengths {
                lengths: [o, h, l, c],
            } => write!(
                f,
                "open, high, low and close must have equal lengths: open has {o}, high {h}, \
                 low {l}, close {c}"
            ),
            Error::OutputLength {
                output,
                expected,
                found,
            } => {
                write!(
                    f,
                    "{output} holds {found} elements, not the {expected} the call writes"
                )
            }
            Error::TooManyBars { bars } => {
                write!(
                    f,
                    "{bars} bars is more than a 32-bit count holds ({})",
                    i32::MAX
                )
            }
            Error::TooManySeries { series } => {
                write!(
                    f,
                    "{series} series is more than a 32-bit count holds ({})",
                    i32::MAX
                )
            }
            Error::Offsets { index, reason } => write!(f, "offsets[{index}] {reason}"),
            Error::EmptyStream => write!(f, "the stream holds no bar to revise"),
            Error::Refused => write!(f, "the library refused the call"),
        }
    }
}

impl std::error::Error for Error {}

/// The prices of a series, bar 0 the oldest: four slices of equal length.
#[derive(Clone, Copy, Debug)]
pub struct Bars<'a> {
    open: &'a [f32],
    high: &'a [f32],
    low: &'a [f32],
    close: &'a [f32],
}

impl<'a> Bars<'a> {
    /// The bars of four price slices, refused when their lengths differ.
    ///
    /// ```
    /// let p = [1.0f32; 3];
    /// assert!(teskorin::Bars::new(&p, &p, &p, &p[..2]).is_err());
    /// ```
    pub fn new(
        open: &'a [f32],
        high: &'a [f32],
        low: &'a [f32],
        close: &'a [f32],
    ) -> Result<Self, Error> {
        let lengths = [open.len(), high.len(), low.len(), close.len()];
        if lengths.iter().any(|&n| n != lengths[0]) {
            return Err(Error::UnequalLengths { lengths });
        }
        Ok(Bars {
            open,
            high,
            low,
            close,
        })
    }

    /// The number of bars.
    pub fn len(&self) -> usize {
        self.open.len()
    }

    /// Whether there are no bars.
    pub fn is_empty(&self) -> bool {
        self.open.is_empty()
    }

    /// The opening prices.
    pub fn open(&self) -> &'a [f32] {
        self.open
    }

    /// The highs.
    pub fn high(&self) -> &'a [f32] {
        self.high
    }

    /// The lows.
    pub fn low(&self) -> &'a [f32] {
        self.low
    }

    /// The closing prices.
    pub fn close(&self) -> &'a [f32] {
        self.close
    }

    /// The bars `range` of these, as a series of their own.
    ///
    /// # Panics
    ///
    /// When `range` does not lie within the bars, as slicing does.
    pub fn slice(&self, range: std::ops::Range<usize>) -> Bars<'a> {
        Bars {
            open: &self.open[range.clone()],
            high: &self.high[range.clone()],
            low: &self.low[range.clone()],
            close: &self.close[range],
        }
    }

    /// The bar count of one series as the library takes it.
    fn count(&self) -> Result<i32, Error> {
        count_of(self.len())
    }
}

fn count_of(bars: usize) -> Result<i32, Error> {
    i32::try_from(bars).map_err(|_| Error::TooManyBars { bars })
}

fn check_output(output: &'static str, found: usize, expected: usize) -> Result<(), Error> {
    if found == expected {
        Ok(())
    } else {
        Err(Error::OutputLength {
            output,
            expected,
            found,
        })
    }
}

/// One of the two exports, as the C header declares them.
type Indicator =
    unsafe extern "C" fn(*const f32, *const f32, *const f32, *const f32, i32, *mut f32);

fn indicator_into(
    export: Indicator,
    name: &'static str,
    bars: Bars<'_>,
    result: &mut [f32],
) -> Result<(), Error> {
    let count = bars.count()?;
    check_output(name, result.len(), bars.len())?;
    // SAFETY: four readable slices and one writable slice of `count` floats;
    // the borrow rules keep the output off the prices.
    unsafe {
        export(
            bars.open.as_ptr(),
            bars.high.as_ptr(),
            bars.low.as_ptr(),
            bars.close.as_ptr(),
            count,
            result.as_mut_ptr(),
        )
    };
    Ok(())
}

/// Writes the CandleCode of every bar into `code` (as long as the bars).
pub fn candle_code_into(bars: Bars<'_>, code: &mut [f32]) -> Result<(), Error> {
    indicator_into(ffi::CandleCode, "code", bars, code)
}

/// Writes the CandleWeight of every bar into `weight` (as long as the bars).
pub fn candle_weight_into(bars: Bars<'_>, weight: &mut [f32]) -> Result<(), Error> {
    indicator_into(ffi::CandleWeight, "weight", bars, weight)
}

/// Writes both indicators in one pass, at the cost of one: `code` and
/// `weight` hold what [`candle_code_into`] and [`candle_weight_into`] write.
///
/// ```
/// # use teskorin::{candles_into, Bars, NO_VALUE};
/// let p = vec![10.0f32; 60];
/// let (mut code, mut weight) = (vec![0.0; 60], vec![0.0; 60]);
/// candles_into(Bars::new(&p, &p, &p, &p)?, &mut code, &mut weight)?;
/// assert_eq!(code[54].to_bits(), NO_VALUE.to_bits());
/// # Ok::<(), teskorin::Error>(())
/// ```
pub fn candles_into(bars: Bars<'_>, code: &mut [f32], weight: &mut [f32]) -> Result<(), Error> {
    let count = bars.count()?;
    check_output("code", code.len(), bars.len())?;
    check_output("weight", weight.len(), bars.len())?;
    // SAFETY: as in candle_code_into; code and weight are distinct borrows.
    unsafe {
        ffi::TeskorinCandles(
            bars.open.as_ptr(),
            bars.high.as_ptr(),
            bars.low.as_ptr(),
            bars.close.as_ptr(),
            count,
            code.as_mut_ptr(),
            weight.as_mut_ptr(),
        )
    };
    Ok(())
}

/// Both indicators of a series, as [`candles`] returns them.
#[derive(Clone, Debug, Default, PartialEq)]
pub struct Candles {
    /// CandleCode of every bar, [`NO_VALUE`] where it has none.
    pub code: Vec<f32>,
    /// CandleWeight of every bar, [`NO_VALUE`] where it has none.
    pub weight: Vec<f32>,
}

/// Both indicators of every bar, in new vectors.
pub fn candles(bars: Bars<'_>) -> Result<Candles, Error> {
    bars.count()?;
    let mut out = Candles {
        code: vec![0.0; bars.len()],
        weight: vec![0.0; bars.len()],
    };
    candles_into(bars, &mut out.code, &mut out.weight)?;
    Ok(out)
}

/// The six thresholds a bar's body and shadows were sized against.
#[repr(C)]
#[derive(Clone, Copy, Debug, Default, PartialEq)]
pub struct Thresholds {
    /// Lower threshold of the body.
    pub body_lower: f32,
    /// Upper threshold of the body.
    pub body_upper: f32,
    /// Lower threshold of the upper shadow.
    pub upper_shadow_lower: f32,
    /// Upper threshold of the upper shadow.
    pub upper_shadow_upper: f32,
    /// Lower threshold of the lower shadow.
    pub lower_shadow_lower: f32,
    /// Upper threshold of the lower shadow.
    pub lower_shadow_upper: f32,
}

impl Thresholds {
    /// The six in the library's order: body, upper shadow, lower shadow,
    /// each lower then upper.
    pub fn to_array(self) -> [f32; THRESHOLDS_PER_BAR] {
        [
            self.body_lower,
            self.body_upper,
            self.upper_shadow_lower,
            self.upper_shadow_upper,
            self.lower_shadow_lower,
            self.lower_shadow_upper,
        ]
    }
}

/// Writes the thresholds of every bar into `out` (one per bar); every field
/// is [`NO_VALUE`] where the bar has no value.
pub fn thresholds_into(bars: Bars<'_>, out: &mut [Thresholds]) -> Result<(), Error> {
    let count = bars.count()?;
    check_output("thresholds", out.len(), bars.len())?;
    // SAFETY: Thresholds is six f32 in a row (repr(C), size checked above),
    // so `out` is 6 * count writable floats.
    unsafe {
        ffi::TeskorinThresholds(
            bars.open.as_ptr(),
            bars.high.as_ptr(),
            bars.low.as_ptr(),
            bars.close.as_ptr(),
            count,
            out.as_mut_ptr().cast::<f32>(),
        )
    };
    Ok(())
}

/// The thresholds of every bar, in a new vector.
pub fn thresholds(bars: Bars<'_>) -> Result<Vec<Thresholds>, Error> {
    bars.count()?;
    let mut out = vec![Thresholds::default(); bars.len()];
    thresholds_into(bars, &mut out)?;
    Ok(out)
}

/// Many series laid end to end: series `s` is bars `offsets[s]` to
/// `offsets[s + 1] - 1`. Writes code and weight of every bar as one call per
/// series would, on up to `threads` threads (0: one per processor).
///
/// `offsets` starts at 0, never decreases (an empty series is allowed), ends
/// at the number of bars, and spans no series longer than `i32::MAX` bars.
///
/// ```
/// # use teskorin::{candles, panel_into, Bars};
/// let p: Vec<f32> = (0..300).map(|k| 50.0 + (k % 11) as f32).collect();
/// let q: Vec<f32> = p.iter().map(|x| x + 0.5).collect();
/// let bars = Bars::new(&p, &q, &p, &q)?;
/// let (mut code, mut weight) = (vec![0.0; 300], vec![0.0; 300]);
/// panel_into(bars, &[0, 100, 300], 0, &mut code, &mut weight)?;
/// assert_eq!(code[100..], candles(bars.slice(100..300))?.code[..]);
/// # Ok::<(), teskorin::Error>(())
/// ```
pub fn panel_into(
    bars: Bars<'_>,
    offsets: &[i64],
    threads: usize,
    code: &mut [f32],
    weight: &mut [f32],
) -> Result<(), Error> {
    let series = check_offsets(offsets, bars.len())?;
    check_output("code", code.len(), bars.len())?;
    check_output("weight", weight.len(), bars.len())?;
    let threads = i32::try_from(threads).unwrap_or(i32::MAX);
    // SAFETY: the offsets lie within the bars (checked), every series within
    // a 32-bit count; the outputs hold every bar and are distinct borrows.
    let done = unsafe {
        ffi::TeskorinPanel(
            bars.open.as_ptr(),
            bars.high.as_ptr(),
            bars.low.as_ptr(),
            bars.close.as_ptr(),
            offsets.as_ptr(),
            series,
            threads,
            code.as_mut_ptr(),
            weight.as_mut_ptr(),
        )
    };
    if done == 1 {
        Ok(())
    } else {
        Err(Error::Refused)
    }
}

/// Both indicators of many series laid end to end (as [`panel_into`]), in
/// new vectors.
pub fn panel(bars: Bars<'_>, offsets: &[i64], threads: usize) -> Result<Candles, Error> {
    check_offsets(offsets, bars.len())?;
    let mut out = Candles {
        code: vec![0.0; bars.len()],
        weight: vec![0.0; bars.len()],
    };
    panel_into(bars, offsets, threads, &mut out.code, &mut out.weight)?;
    Ok(out)
}

/// The number of series the offsets describe, once they are found to lay
/// the series end to end over `bars` bars.
fn check_offsets(offsets: &[i64], bars: usize) -> Result<i32, Error> {
    let Some((&first, _)) = offsets.split_first() else {
        return Err(Error::Offsets {
            index: 0,
            reason: "is missing: offsets hold series + 1 entries",
        });
    };
    let series = offsets.len() - 1;
    let series = i32::try_from(series).map_err(|_| Error::TooManySeries { series })?;
    if first != 0 {
        return Err(Error::Offsets {
            index: 0,
            reason: "is not 0",
        });
    }
    for (index, pair) in offsets.windows(2).enumerate() {
        let (from, to) = (pair[0], pair[1]);
        if to < from {
            return Err(Error::Offsets {
                index: index + 1,
                reason: "is below the one before it",
            });
        }
        if to - from > i64::from(i32::MAX) {
            return Err(Error::Offsets {
                index: index + 1,
                reason: "ends a series longer than a 32-bit count of bars",
            });
        }
    }
    let last = offsets[offsets.len() - 1];
    if u64::try_from(last).ok() != u64::try_from(bars).ok() {
        return Err(Error::Offsets {
            index: offsets.len() - 1,
            reason: "is not the number of bars (the last entry ends the last series)",
        });
    }
    Ok(series)
}

/// A bar's code and weight, from a [`Stream`].
#[derive(Clone, Copy, Debug, PartialEq, Eq, Hash)]
pub struct Candle {
    /// CandleCode, 0 to 127.
    pub code: u8,
    /// CandleWeight, a multiple of 4 from -124 to 124, never 0.
    pub weight: i8,
}

impl Candle {
    fn from_values(code: f32, weight: f32) -> Option<Candle> {
        if has_value(code) && has_value(weight) {
            Some(Candle {
                code: code as u8,
                weight: weight as i8,
            })
        } else {
            None
        }
    }
}

/// A series fed bar by bar: its values equal the batch calls' for the same
/// bar, bit for bit.
///
/// The stream owns its 8 KiB state (the last 55 bars), on the heap. It may
/// move to another thread (`Send`) but serves one at a time (not `Sync`);
/// `clone` gives an independent stream.
///
/// ```
/// use teskorin::Stream;
///
/// let mut stream = Stream::new();
/// let mut last = None;
/// for k in 0..60 {
///     let open = 100.0 + 0.5 * (k % 7) as f32;
///     let close = open + 0.25 * (k % 5 - 2) as f32;
///     let high = open.max(close) + 0.25 * (k % 3) as f32;
///     let low = open.min(close) - 0.25 * (k % 4) as f32;
///     last = stream.push(open, high, low, close);
///     assert_eq!(last.is_some(), k >= 55);
/// }
/// assert_eq!(last.map(|c| (c.code, c.weight)), Some((124, 124)));
/// // The next bar is forming: push its first tick, then revise it.
/// stream.push(101.0, 101.0, 101.0, 101.0);
/// let forming = stream.revise(101.0, 101.5, 100.75, 101.25)?.unwrap();
/// assert_eq!((forming.code, forming.weight), (105, 100));
/// # Ok::<(), teskorin::Error>(())
/// ```
///
/// Shared between threads, it would be; so it is not `Sync`:
///
/// ```compile_fail
/// fn shared<T: Sync>(_: &T) {}
/// shared(&teskorin::Stream::new());
/// ```
pub struct Stream {
    state: Box<ffi::TeskorinStream>,
    // The state serves one thread at a time.
    _not_sync: PhantomData<Cell<()>>,
}

impl Stream {
    fn uninitialised() -> Stream {
        Stream {
            state: Box::new(ffi::TeskorinStream {
                opaque: [0.0; 1024],
            }),
            _not_sync: PhantomData,
        }
    }

    /// An empty stream.
    pub fn new() -> Stream {
        let mut stream = Stream::uninitialised();
        // SAFETY: a state of the library's size, owned here.
        unsafe { ffi::TeskorinStreamInit(&mut *stream.state) };
        stream
    }

    /// A stream that has seen the bars of `history` (only the last 55 are
    /// kept); the next push continues that series.
    pub fn from_history(history: Bars<'_>) -> Stream {
        let mut stream = Stream::uninitialised();
        // SAFETY: four readable slices of len() floats; a slice never holds
        // more than i64::MAX elements of 4 bytes.
        unsafe {
            ffi::TeskorinStreamSeed(
                &mut *stream.state,
                history.open.as_ptr(),
                history.high.as_ptr(),
                history.low.as_ptr(),
                history.close.as_ptr(),
                history.len() as i64,
            )
        };
        stream
    }

    /// Appends a finished bar; its code and weight, or `None` while it has
    /// no value (the first 55 bars, or a NaN or infinite price in its window).
    pub fn push(&mut self, open: f32, high: f32, low: f32, close: f32) -> Option<Candle> {
        let (mut code, mut weight) = (NO_VALUE, NO_VALUE);
        // SAFETY: the state is ours; the outputs are two locals.
        unsafe {
            ffi::TeskorinStreamPush(
                &mut *self.state,
                open,
                high,
                low,
                close,
                &mut code,
                &mut weight,
            )
        };
        Candle::from_values(code, weight)
    }

    /// Replaces the newest bar (the forming bar's latest tick) and gives its
    /// code and weight again; [`Error::EmptyStream`] when no bar was pushed.
    pub fn revise(
        &mut self,
        open: f32,
        high: f32,
        low: f32,
        close: f32,
    ) -> Result<Option<Candle>, Error> {
        let (mut code, mut weight) = (NO_VALUE, NO_VALUE);
        // SAFETY: as in push.
        let revised = unsafe {
            ffi::TeskorinStreamRevise(
                &mut *self.state,
                open,
                high,
                low,
                close,
                &mut code,
                &mut weight,
            )
        };
        if revised == 0 {
            return Err(Error::EmptyStream);
        }
        Ok(Candle::from_values(code, weight))
    }
}

impl Default for Stream {
    fn default() -> Stream {
        Stream::new()
    }
}

impl Clone for Stream {
    /// An independent copy: the library's state is valid copied byte for byte.
    fn clone(&self) -> Stream {
        Stream {
            state: self.state.clone(),
            _not_sync: PhantomData,
        }
    }
}

impl fmt::Debug for Stream {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("Stream").finish_non_exhaustive()
    }
}

/// The library's own numbers, read through `TeskorinConstant`: the window,
/// the size of a stream's state, thresholds a bar and the marker, for a
/// check that the crate and the library agree.
pub fn library_constants() -> (f64, f64, f64, f64) {
    // SAFETY: a pure function of its argument.
    unsafe {
        (
            ffi::TeskorinConstant(ffi::CONSTANT_WINDOW_BARS),
            ffi::TeskorinConstant(ffi::CONSTANT_STREAM_BYTES),
            ffi::TeskorinConstant(ffi::CONSTANT_THRESHOLDS_PER_BAR),
            ffi::TeskorinConstant(ffi::CONSTANT_NO_VALUE),
        )
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn counts_beyond_32_bits_are_refused() {
        assert_eq!(count_of(i32::MAX as usize), Ok(i32::MAX));
        assert_eq!(
            count_of(i32::MAX as usize + 1),
            Err(Error::TooManyBars {
                bars: i32::MAX as usize + 1
            })
        );
    }

    #[test]
    fn offsets_are_checked_before_the_library_reads_them() {
        let big = i64::from(i32::MAX);
        let cases: &[(&[i64], usize, Result<i32, Error>)] = &[
            (&[0, 3, 3, 10], 10, Ok(3)),
            (&[0], 0, Ok(0)),
            (
                &[],
                0,
                Err(Error::Offsets {
                    index: 0,
                    reason: "",
                }),
            ),
            (
                &[1, 10],
                10,
                Err(Error::Offsets {
                    index: 0,
                    reason: "",
                }),
            ),
            (
                &[0, 5, 4, 10],
                10,
                Err(Error::Offsets {
                    index: 2,
                    reason: "",
                }),
            ),
            (
                &[0, 5, 11],
                10,
                Err(Error::Offsets {
                    index: 2,
                    reason: "",
                }),
            ),
            (
                &[0, 5, 9],
                10,
                Err(Error::Offsets {
                    index: 2,
                    reason: "",
                }),
            ),
            (
                &[0, -1, 10],
                10,
                Err(Error::Offsets {
                    index: 1,
                    reason: "",
                }),
            ),
            (
                &[0, big + 1],
                big as usize + 1,
                Err(Error::Offsets {
                    index: 1,
                    reason: "",
                }),
            ),
        ];
        for (offsets, bars, want) in cases {
            let got = check_offsets(offsets, *bars);
            match (want, &got) {
                (Ok(n), Ok(m)) => assert_eq!(n, m, "{offsets:?}"),
                (Err(Error::Offsets { index, .. }), Err(Error::Offsets { index: at, .. })) => {
                    assert_eq!(index, at, "{offsets:?}: {got:?}")
                }
                _ => panic!("{offsets:?} over {bars} bars: {got:?}, expected {want:?}"),
            }
        }
    }

    #[test]
    fn stream_is_send() {
        fn send<T: Send>() {}
        send::<Stream>();
    }
}
