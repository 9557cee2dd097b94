//! polars expressions over the teskorin crate: each takes one struct of the
//! bars' columns (prices, and optionally the time and the group's name) and
//! gives Int8 codes and weights, or the six Float32 thresholds, with null
//! where a bar has no value.
//!
//! One struct input rather than four: polars hands a function of one input
//! its groups on all its threads (in `.over()` and `group_by().agg()`), and
//! the fields keep their names, so that the price columns can be found by
//! name in any case here, where the frame's names are known.
use std::ops::Range;

use polars::prelude::*;
use polars_arrow::bitmap::Bitmap;
use pyo3::prelude::*;
use pyo3_polars::derive::{polars_expr, CallerContext};
use pyo3_polars::PolarsAllocator;
use serde::Deserialize;
use teskorin::{Bars, Thresholds, NO_VALUE, WARMUP_BARS};

// Buffers handed to polars are freed by polars: one allocator for both.
#[global_allocator]
static ALLOC: PolarsAllocator = PolarsAllocator::new();

#[pymodule]
fn _teskorin_polars(_m: &Bound<'_, PyModule>) -> PyResult<()> {
    Ok(())
}

const PRICES: [&str; 4] = ["open", "high", "low", "close"];
/// Field names the Python side gives the inputs it was handed.
const GIVEN_PREFIX: &str = "teskorin:";
const TIME_FIELD: &str = "teskorin:time";
const GROUP_FIELD: &str = "teskorin:group";

#[derive(Deserialize)]
struct Options {
    /// Equal stamps in a row pass (bars that share a stamp).
    allow_repeated_times: bool,
    /// The name of the group's column, for errors.
    group_name: Option<String>,
}

const CODE: &str = "CandleCode";
const WEIGHT: &str = "CandleWeight";
const THRESHOLD_NAMES: [&str; 6] = [
    "body_lower",
    "body_upper",
    "upper_shadow_lower",
    "upper_shadow_upper",
    "lower_shadow_lower",
    "lower_shadow_upper",
];

fn candles_fields() -> Vec<Field> {
    vec![
        Field::new(CODE.into(), DataType::Int8),
        Field::new(WEIGHT.into(), DataType::Int8),
    ]
}

fn thresholds_fields() -> Vec<Field> {
    THRESHOLD_NAMES
        .iter()
        .map(|n| Field::new((*n).into(), DataType::Float32))
        .collect()
}

fn candles_type(_: &[Field]) -> PolarsResult<Field> {
    Ok(Field::new(
        "candles".into(),
        DataType::Struct(candles_fields()),
    ))
}

fn thresholds_type(_: &[Field]) -> PolarsResult<Field> {
    Ok(Field::new(
        "thresholds".into(),
        DataType::Struct(thresholds_fields()),
    ))
}

#[polars_expr(output_type=Int8)]
fn candle_code(inputs: &[Series], context: CallerContext, kwargs: Options) -> PolarsResult<Series> {
    let out = compute(inputs, &context, &kwargs, What::Code)?;
    Ok(out.code.unwrap().with_name(CODE.into()).into_series())
}

#[polars_expr(output_type=Int8)]
fn candle_weight(
    inputs: &[Series],
    context: CallerContext,
    kwargs: Options,
) -> PolarsResult<Series> {
    let out = compute(inputs, &context, &kwargs, What::Weight)?;
    Ok(out.weight.unwrap().with_name(WEIGHT.into()).into_series())
}

#[polars_expr(output_type_func=candles_type)]
fn candles(inputs: &[Series], context: CallerContext, kwargs: Options) -> PolarsResult<Series> {
    let out = compute(inputs, &context, &kwargs, What::Candles)?;
    let fields = [
        out.code.unwrap().with_name(CODE.into()).into_series(),
        out.weight.unwrap().with_name(WEIGHT.into()).into_series(),
    ];
    Ok(StructChunked::from_series("candles".into(), out.len, fields.iter())?.into_series())
}

#[polars_expr(output_type_func=thresholds_type)]
fn thresholds(inputs: &[Series], context: CallerContext, kwargs: Options) -> PolarsResult<Series> {
    let out = compute(inputs, &context, &kwargs, What::Thresholds)?;
    let fields: Vec<Series> = out
        .thresholds
        .unwrap()
        .into_iter()
        .zip(THRESHOLD_NAMES)
        .map(|(ca, name)| ca.with_name(name.into()).into_series())
        .collect();
    Ok(StructChunked::from_series("thresholds".into(), out.len, fields.iter())?.into_series())
}

#[derive(Clone, Copy, PartialEq)]
enum What {
    Code,
    Weight,
    Candles,
    Thresholds,
}

struct Output {
    len: usize,
    code: Option<Int8Chunked>,
    weight: Option<Int8Chunked>,
    thresholds: Option<Vec<Float32Chunked>>,
}

/// The struct's fields by role: the four prices, the time and the group.
struct Inputs {
    prices: [Series; 4],
    time: Option<Series>,
    group: Option<Series>,
}

fn find_inputs(inputs: &[Series]) -> PolarsResult<Inputs> {
    polars_ensure!(inputs.len() == 1, ComputeError: "expected one struct of the bars' columns, got {} inputs", inputs.len());
    let fields = inputs[0].struct_()?.fields_as_series();
    let mut prices: [Option<Series>; 4] = Default::default();
    let (mut time, mut group) = (None, None);
    for field in &fields {
        let name = field.name().as_str();
        if name == TIME_FIELD {
            time = Some(field.clone());
        } else if name == GROUP_FIELD {
            group = Some(field.clone());
        } else if let Some(role) = name.strip_prefix(GIVEN_PREFIX) {
            let k = PRICES.iter().position(|p| *p == role);
            let k = k.ok_or_else(|| polars_err!(ComputeError: "unknown input {name}"))?;
            prices[k] = Some(field.clone());
        }
    }
    // The columns found by name, in any case, where none was given.
    for (k, role) in PRICES.iter().enumerate() {
        if prices[k].is_some() {
            continue;
        }
        let found: Vec<&Series> = fields
            .iter()
            .filter(|f| {
                !f.name().starts_with(GIVEN_PREFIX) && f.name().trim().to_lowercase() == *role
            })
            .collect();
        match found.as_slice() {
            [one] => prices[k] = Some((*one).clone()),
            [] => {
                polars_bail!(ColumnNotFound: "no column named {role} (looked for it in any case): name it with {role}=")
            }
            _ => {
                let names: Vec<&str> = found.iter().map(|f| f.name().as_str()).collect();
                polars_bail!(Duplicate: "more than one column named {role} (any case): {}; name the one to use with {role}=", names.join(", "))
            }
        }
    }
    let [open, high, low, close] = prices;
    Ok(Inputs {
        prices: [open.unwrap(), high.unwrap(), low.unwrap(), close.unwrap()],
        time,
        group,
    })
}

/// Where an error happened: the row (within the group, in `.over()` and
/// `group_by()`) and the group's name when one was given.
fn place(row: usize, inputs: &Inputs, options: &Options) -> String {
    match (&inputs.group, &options.group_name) {
        (Some(group), name) if !group.is_empty() => {
            let name = name.as_deref().unwrap_or("group");
            let value = group.get(row).map(|v| v.to_string()).unwrap_or_default();
            format!("row {row} of {name} {value}")
        }
        _ => format!("row {row}"),
    }
}

/// Prices as contiguous f32: a float32 column without nulls in place,
/// anything else converted, nulls and NaN read as missing (NaN). A finite
/// price beyond single precision is refused rather than read as infinity.
enum Prices {
    Borrowed(Float32Chunked),
    Owned(Vec<f32>),
}

impl Prices {
    fn slice(&self) -> &[f32] {
        match self {
            Prices::Borrowed(ca) => ca.cont_slice().expect("one chunk without nulls"),
            Prices::Owned(v) => v,
        }
    }
}

fn prices_of(role: &str, s: &Series, inputs: &Inputs, options: &Options) -> PolarsResult<Prices> {
    let dtype = s.dtype();
    let as_f32 = match dtype {
        DataType::Float32 => s.f32()?.clone(),
        DataType::Float64 => {
            let ca = s.f64()?;
            let mut out = Vec::with_capacity(ca.len());
            for (row, x) in ca.iter().enumerate() {
                let x = x.unwrap_or(f64::NAN);
                let y = x as f32;
                if y.is_infinite() && x.is_finite() {
                    polars_bail!(ComputeError: "{role} is {x:e} at {}: beyond single precision (it would read as infinity)", place(row, inputs, options));
                }
                out.push(y);
            }
            return Ok(Prices::Owned(out));
        }
        d if d.is_integer() => s.cast(&DataType::Float32)?.f32()?.clone(),
        d => polars_bail!(InvalidOperation: "{role} must hold numbers, not {d}"),
    };
    if as_f32.chunks().len() == 1 && as_f32.null_count() == 0 {
        return Ok(Prices::Borrowed(as_f32));
    }
    Ok(Prices::Owned(
        as_f32.iter().map(|x| x.unwrap_or(f32::NAN)).collect(),
    ))
}

/// Time that runs forward within the series, each bar at a stamp of its own
/// (or, with allow_repeated_times, never going back); no stamp missing.
fn check_time(time: &Series, inputs: &Inputs, options: &Options) -> PolarsResult<()> {
    let physical = time.to_physical_repr();
    match time.dtype() {
        DataType::Date | DataType::Datetime(_, _) | DataType::Duration(_) | DataType::Time => {}
        d if d.is_integer() => {}
        d => {
            polars_bail!(InvalidOperation: "time must hold dates, date-times or integer stamps, not {d}{}", if d.is_string() { " (parse it first, e.g. with .str.to_datetime())" } else { "" })
        }
    }
    let physical = physical.as_ref();
    match physical.dtype() {
        DataType::Int8 => check_order(physical.i8()?, time, inputs, options),
        DataType::Int16 => check_order(physical.i16()?, time, inputs, options),
        DataType::Int32 => check_order(physical.i32()?, time, inputs, options),
        DataType::Int64 => check_order(physical.i64()?, time, inputs, options),
        DataType::UInt8 => check_order(physical.u8()?, time, inputs, options),
        DataType::UInt16 => check_order(physical.u16()?, time, inputs, options),
        DataType::UInt32 => check_order(physical.u32()?, time, inputs, options),
        DataType::UInt64 => check_order(physical.u64()?, time, inputs, options),
        d => {
            polars_bail!(InvalidOperation: "time must hold dates, date-times or integer stamps, not {d}")
        }
    }
}

fn check_order<T>(
    ca: &ChunkedArray<T>,
    time: &Series,
    inputs: &Inputs,
    options: &Options,
) -> PolarsResult<()>
where
    T: PolarsNumericType,
{
    let stamp = |row: usize| time.get(row).map(|v| v.to_string()).unwrap_or_default();
    let mut before: Option<T::Native> = None;
    for (row, t) in ca.iter().enumerate() {
        let Some(t) = t else {
            polars_bail!(ComputeError: "time is missing at {}", place(row, inputs, options));
        };
        if let Some(b) = before {
            if t < b {
                polars_bail!(ComputeError: "time goes back at {}: {} after {} (bars run oldest first)", place(row, inputs, options), stamp(row), stamp(row - 1));
            }
            if t == b && !options.allow_repeated_times {
                polars_bail!(ComputeError: "time repeats at {}: {} (several series in one column? compute each on its own with .over(...); bars that share a stamp pass with allow_repeated_times=True)", place(row, inputs, options), stamp(row));
            }
        }
        before = Some(t);
    }
    Ok(())
}

fn compute(
    inputs: &[Series],
    context: &CallerContext,
    options: &Options,
    what: What,
) -> PolarsResult<Output> {
    let inputs = find_inputs(inputs)?;
    let len = inputs.prices[0].len();
    if let Some(time) = &inputs.time {
        check_time(time, &inputs, options)?;
    }
    let mut prices = Vec::with_capacity(4);
    for (role, s) in PRICES.iter().zip(&inputs.prices) {
        prices.push(prices_of(role, s, &inputs, options)?);
    }
    let bars = Bars::new(
        prices[0].slice(),
        prices[1].slice(),
        prices[2].slice(),
        prices[3].slice(),
    )
    .map_err(|e| polars_err!(ShapeMismatch: "{e}"))?;
    if len > i32::MAX as usize {
        polars_bail!(ComputeError: "{len} bars is more than a 32-bit count holds ({}): compute each series on its own with .over(...)", i32::MAX);
    }
    let threads = if context.parallel() {
        1
    } else {
        std::thread::available_parallelism().map_or(1, |n| n.get())
    };
    let mut code = if matches!(what, What::Code | What::Candles) {
        vec![0i8; len]
    } else {
        vec![]
    };
    let mut weight = if matches!(what, What::Weight | What::Candles) {
        vec![0i8; len]
    } else {
        vec![]
    };
    let mut table: Vec<Vec<f32>> = (0..6)
        .map(|_| {
            if what == What::Thresholds {
                vec![0.0f32; len]
            } else {
                vec![]
            }
        })
        .collect();
    let mut valid = vec![false; len];
    {
        let [t0, t1, t2, t3, t4, t5] = table.as_mut_slice() else {
            unreachable!()
        };
        let out = Out {
            code: &mut code,
            weight: &mut weight,
            table: [t0, t1, t2, t3, t4, t5],
            valid: &mut valid,
        };
        run(bars, what, threads, out);
    }
    let validity = Bitmap::from_iter(valid.iter().copied());
    let column = |values: Vec<i8>| {
        (!values.is_empty())
            .then(|| Int8Chunked::from_vec_validity("".into(), values, Some(validity.clone())))
    };
    let thresholds = (what == What::Thresholds).then(|| {
        table
            .into_iter()
            .map(|values| {
                Float32Chunked::from_vec_validity("".into(), values, Some(validity.clone()))
            })
            .collect()
    });
    Ok(Output {
        len,
        code: column(code),
        weight: column(weight),
        thresholds,
    })
}

/// The outputs of a run of bars, all of its length (those not asked for
/// empty).
struct Out<'a> {
    code: &'a mut [i8],
    weight: &'a mut [i8],
    table: [&'a mut [f32]; 6],
    valid: &'a mut [bool],
}

impl<'a> Out<'a> {
    fn split_at(self, mid: usize) -> (Out<'a>, Out<'a>) {
        fn cut<T>(s: &mut [T], mid: usize) -> (&mut [T], &mut [T]) {
            if s.is_empty() {
                (&mut [], &mut [])
            } else {
                s.split_at_mut(mid)
            }
        }
        let (c0, c1) = cut(self.code, mid);
        let (w0, w1) = cut(self.weight, mid);
        let (v0, v1) = cut(self.valid, mid);
        let [a, b, c, d, e, f] = self.table;
        let (a0, a1) = cut(a, mid);
        let (b0, b1) = cut(b, mid);
        let (x0, x1) = cut(c, mid);
        let (d0, d1) = cut(d, mid);
        let (e0, e1) = cut(e, mid);
        let (f0, f1) = cut(f, mid);
        (
            Out {
                code: c0,
                weight: w0,
                table: [a0, b0, x0, d0, e0, f0],
                valid: v0,
            },
            Out {
                code: c1,
                weight: w1,
                table: [a1, b1, x1, d1, e1, f1],
                valid: v1,
            },
        )
    }
}

/// Bars computed at a time: the scratch of a block stays in cache, and a
/// block's lead of WARMUP_BARS bars before it costs under 0.1%.
const BLOCK: usize = 1 << 16;
/// Bars a thread takes at least: below that, starting it costs more than
/// it saves.
const PIECE: usize = 1 << 18;

/// Every bar of `bars` into `out`, on up to `threads` threads. A bar's
/// values depend only on the window of bars ending at it, so a piece
/// computed with the WARMUP_BARS bars before it gives what the whole series
/// gives.
fn run(bars: Bars<'_>, what: What, threads: usize, out: Out<'_>) {
    let len = bars.len();
    let pieces = (len / PIECE).clamp(1, threads.max(1));
    if pieces == 1 {
        run_piece(bars, 0..len, what, out);
        return;
    }
    let step = len.div_ceil(pieces);
    std::thread::scope(|scope| {
        let mut rest = out;
        let mut start = 0;
        while start < len {
            let end = (start + step).min(len);
            let (mine, others) = rest.split_at(end - start);
            rest = others;
            scope.spawn(move || run_piece(bars, start..end, what, mine));
            start = end;
        }
    });
}

fn run_piece(bars: Bars<'_>, range: Range<usize>, what: What, out: Out<'_>) {
    // Scratch for one block and its lead: a group in .over() is often far
    // shorter than a block, and its call should not clear 512 KiB.
    let scratch = range.len().min(BLOCK) + WARMUP_BARS;
    let (mut code, mut weight, mut table) = if what == What::Thresholds {
        (vec![], vec![], vec![Thresholds::default(); scratch])
    } else {
        (vec![0.0f32; scratch], vec![0.0f32; scratch], vec![])
    };
    let mut rest = out;
    let mut start = range.start;
    while start < range.end {
        let end = (start + BLOCK).min(range.end);
        let (mut mine, others) = rest.split_at(end - start);
        rest = others;
        let from = start.saturating_sub(WARMUP_BARS);
        let block = bars.slice(from..end);
        let skip = start - from;
        let n = end - from;
        // Lengths match by construction and every block is below 2^31 bars.
        if what == What::Thresholds {
            teskorin::thresholds_into(block, &mut table[..n]).expect("block");
            for (k, t) in table[skip..n].iter().enumerate() {
                let six = t.to_array();
                let has = six[0].to_bits() != NO_VALUE.to_bits();
                mine.valid[k] = has;
                for (column, x) in mine.table.iter_mut().zip(six) {
                    column[k] = if has { x } else { 0.0 };
                }
            }
        } else {
            teskorin::candles_into(block, &mut code[..n], &mut weight[..n]).expect("block");
            for k in 0..(end - start) {
                let c = code[skip + k];
                let has = c.to_bits() != NO_VALUE.to_bits();
                mine.valid[k] = has;
                if !mine.code.is_empty() {
                    mine.code[k] = if has { c as i8 } else { 0 };
                }
                if !mine.weight.is_empty() {
                    mine.weight[k] = if has { weight[skip + k] as i8 } else { 0 };
                }
            }
        }
        start = end;
    }
}
