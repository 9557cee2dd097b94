//! Every call of the crate held to tests/golden, bit for bit: the bundled
//! sample (examples/daily-bars.csv) and the example series.
use std::path::{Path, PathBuf};

use teskorin::{
    candle_code_into, candle_weight_into, candles, candles_into, has_value, library_constants,
    panel, panel_into, thresholds, thresholds_into, Bars, Candle, Error, Stream, Thresholds,
    NO_VALUE, THRESHOLDS_PER_BAR, WARMUP_BARS,
};

fn repository() -> PathBuf {
    Path::new(env!("CARGO_MANIFEST_DIR"))
        .parent()
        .unwrap()
        .to_path_buf()
}

struct Series {
    open: Vec<f32>,
    high: Vec<f32>,
    low: Vec<f32>,
    close: Vec<f32>,
}

impl Series {
    fn bars(&self) -> Bars<'_> {
        Bars::new(&self.open, &self.high, &self.low, &self.close).unwrap()
    }
}

/// The price columns of a CSV file, found by name in any case; each decimal
/// rounded once to the nearest float, as the tool reads it.
fn read_prices(path: &Path, bars: Option<usize>) -> Series {
    let text = std::fs::read_to_string(path).unwrap_or_else(|e| panic!("{}: {e}", path.display()));
    let mut lines = text.lines();
    let header: Vec<String> = lines
        .next()
        .unwrap()
        .split(',')
        .map(|f| f.trim_matches('"').to_lowercase())
        .collect();
    let at = |name: &str| header.iter().position(|h| h == name).unwrap();
    let columns = [at("open"), at("high"), at("low"), at("close")];
    let mut s = Series {
        open: vec![],
        high: vec![],
        low: vec![],
        close: vec![],
    };
    for line in lines.take(bars.unwrap_or(usize::MAX)) {
        let fields: Vec<&str> = line.split(',').collect();
        let p: Vec<f32> = columns
            .iter()
            .map(|&c| fields[c].parse::<f32>().unwrap())
            .collect();
        s.open.push(p[0]);
        s.high.push(p[1]);
        s.low.push(p[2]);
        s.close.push(p[3]);
    }
    s
}

/// "bar,CandleCode,CandleWeight", both empty where a bar has no value.
fn read_golden(name: &str) -> (Vec<f32>, Vec<f32>) {
    let path = repository().join("tests/golden").join(name);
    let text = std::fs::read_to_string(&path).unwrap_or_else(|e| panic!("{}: {e}", path.display()));
    let field = |f: &str| {
        if f.is_empty() {
            NO_VALUE
        } else {
            f.parse::<f32>().unwrap()
        }
    };
    let (mut code, mut weight) = (vec![], vec![]);
    for line in text.lines().skip(1) {
        let fields: Vec<&str> = line.split(',').collect();
        code.push(field(fields[1]));
        weight.push(field(fields[2]));
    }
    (code, weight)
}

/// A series' name, its prices and its expected code and weight.
type Case = (&'static str, Series, (Vec<f32>, Vec<f32>));

fn cases() -> Vec<Case> {
    let root = repository();
    vec![
        (
            "daily-bars.csv",
            read_prices(&root.join("examples/daily-bars.csv"), None),
            read_golden("daily-bars.csv"),
        ),
        (
            "example-series.csv",
            read_prices(&root.join("tests/data/example-series.csv"), Some(60)),
            read_golden("example-series.csv"),
        ),
    ]
}

fn expect_bits(what: &str, got: &[f32], want: &[f32]) {
    assert_eq!(got.len(), want.len(), "{what}: length");
    for (bar, (g, w)) in got.iter().zip(want).enumerate() {
        assert_eq!(
            g.to_bits(),
            w.to_bits(),
            "{what}: bar {bar} is {g}, tests/golden has {w}"
        );
    }
}

fn stream_values(candle: Option<Candle>) -> (f32, f32) {
    candle.map_or((NO_VALUE, NO_VALUE), |c| {
        (f32::from(c.code), f32::from(c.weight))
    })
}

#[test]
fn batch_calls_match_the_golden_files() {
    for (name, series, (code, weight)) in cases() {
        let bars = series.bars();
        assert_eq!(bars.len(), code.len(), "{name}");
        let (mut c, mut w) = (vec![0.0; bars.len()], vec![0.0; bars.len()]);
        candles_into(bars, &mut c, &mut w).unwrap();
        expect_bits(&format!("{name} candles_into code"), &c, &code);
        expect_bits(&format!("{name} candles_into weight"), &w, &weight);

        let mut one = vec![0.0; bars.len()];
        candle_code_into(bars, &mut one).unwrap();
        expect_bits(&format!("{name} candle_code_into"), &one, &code);
        candle_weight_into(bars, &mut one).unwrap();
        expect_bits(&format!("{name} candle_weight_into"), &one, &weight);

        let both = candles(bars).unwrap();
        expect_bits(&format!("{name} candles code"), &both.code, &code);
        expect_bits(&format!("{name} candles weight"), &both.weight, &weight);
    }
}

#[test]
fn panel_of_both_series_matches_the_golden_files() {
    let cases = cases();
    let mut all = Series {
        open: vec![],
        high: vec![],
        low: vec![],
        close: vec![],
    };
    let (mut code, mut weight) = (vec![], vec![]);
    let mut offsets = vec![0i64];
    for (_, s, (c, w)) in &cases {
        all.open.extend(&s.open);
        all.high.extend(&s.high);
        all.low.extend(&s.low);
        all.close.extend(&s.close);
        code.extend(c);
        weight.extend(w);
        offsets.push(all.open.len() as i64);
        offsets.push(all.open.len() as i64); // an empty series between
    }
    for threads in [0, 1, 3] {
        let got = panel(all.bars(), &offsets, threads).unwrap();
        expect_bits(&format!("panel code, {threads} threads"), &got.code, &code);
        expect_bits(
            &format!("panel weight, {threads} threads"),
            &got.weight,
            &weight,
        );
    }
}

#[test]
fn streams_match_the_golden_files_bar_by_bar() {
    for (name, s, (code, weight)) in cases() {
        let mut stream = Stream::new();
        for bar in 0..s.open.len() {
            let got =
                stream_values(stream.push(s.open[bar], s.high[bar], s.low[bar], s.close[bar]));
            assert_eq!(
                (got.0.to_bits(), got.1.to_bits()),
                (code[bar].to_bits(), weight[bar].to_bits()),
                "{name}: push of bar {bar}"
            );
        }
        // Seeded with a history, then pushed; a forming bar revised into the
        // bar it became; a clone fed other bars leaves the original alone.
        let split = s.open.len() / 2;
        let mut seeded = Stream::from_history(s.bars().slice(0..split));
        for bar in split..s.open.len() {
            let mut other = seeded.clone();
            other.push(1.0, 2.0, 0.5, 1.5);
            seeded.push(s.close[bar], s.close[bar], s.close[bar], s.close[bar]);
            let got = stream_values(
                seeded
                    .revise(s.open[bar], s.high[bar], s.low[bar], s.close[bar])
                    .unwrap(),
            );
            assert_eq!(
                (got.0.to_bits(), got.1.to_bits()),
                (code[bar].to_bits(), weight[bar].to_bits()),
                "{name}: revised bar {bar} after a history of {split}"
            );
        }
    }
}

#[test]
fn a_missing_price_blanks_exactly_its_windows() {
    let (_, mut s, (code, weight)) = cases().into_iter().next().unwrap();
    let gap = 1000;
    s.high[gap] = f32::NAN;
    let got = candles(s.bars()).unwrap();
    let mut stream = Stream::new();
    for bar in 0..s.open.len() {
        let blank = (gap..gap + WARMUP_BARS).contains(&bar);
        let (want_code, want_weight) = if blank {
            (NO_VALUE, NO_VALUE)
        } else {
            (code[bar], weight[bar])
        };
        assert_eq!(
            got.code[bar].to_bits(),
            want_code.to_bits(),
            "code of bar {bar}"
        );
        assert_eq!(
            got.weight[bar].to_bits(),
            want_weight.to_bits(),
            "weight of bar {bar}"
        );
        let pushed = stream_values(stream.push(s.open[bar], s.high[bar], s.low[bar], s.close[bar]));
        assert_eq!(pushed.0.to_bits(), want_code.to_bits(), "pushed bar {bar}");
    }
}

#[test]
fn thresholds_have_values_where_the_codes_do() {
    for (name, s, (code, _)) in cases() {
        let all = thresholds(s.bars()).unwrap();
        let mut again = vec![Thresholds::default(); s.open.len()];
        thresholds_into(s.bars(), &mut again).unwrap();
        assert_eq!(all, again, "{name}");
        for (bar, t) in all.iter().enumerate() {
            let six = t.to_array();
            if has_value(code[bar]) {
                assert!(
                    six.iter().all(|x| x.is_finite()),
                    "{name}: bar {bar}: {t:?}"
                );
                assert!(t.body_lower <= t.body_upper, "{name}: bar {bar}: {t:?}");
            } else {
                assert!(
                    six.iter().all(|&x| !has_value(x)),
                    "{name}: bar {bar}: {t:?}"
                );
            }
        }
    }
}

#[test]
fn refusals_write_nothing() {
    const UNTOUCHED: f32 = -7.0;
    let p = vec![10.0f32; 80];
    let bars = Bars::new(&p, &p, &p, &p).unwrap();
    assert_eq!(
        Bars::new(&p, &p[..79], &p, &p).unwrap_err(),
        Error::UnequalLengths {
            lengths: [80, 79, 80, 80]
        }
    );
    let short = |n: usize| vec![UNTOUCHED; n];
    type Call = fn(Bars<'_>, &mut [f32], &mut [f32]) -> Result<(), Error>;
    let calls: [(&str, Call, usize, usize); 6] = [
        ("code short", |b, c, w| candles_into(b, c, w), 79, 80),
        ("weight long", |b, c, w| candles_into(b, c, w), 80, 81),
        ("candle_code_into", |b, c, _| candle_code_into(b, c), 81, 80),
        (
            "candle_weight_into",
            |b, _, w| candle_weight_into(b, w),
            80,
            0,
        ),
        (
            "panel code short",
            |b, c, w| panel_into(b, &[0, 80], 0, c, w),
            79,
            80,
        ),
        (
            "panel offsets past the bars",
            |b, c, w| panel_into(b, &[0, 40, 81], 0, c, w),
            80,
            80,
        ),
    ];
    for (what, call, code_len, weight_len) in calls {
        let (mut c, mut w) = (short(code_len), short(weight_len));
        let result = call(bars, &mut c, &mut w);
        assert!(
            matches!(
                result,
                Err(Error::OutputLength { .. } | Error::Offsets { .. })
            ),
            "{what}: {result:?}"
        );
        assert!(c.iter().chain(&w).all(|&x| x == UNTOUCHED), "{what} wrote");
    }
    let mut t = vec![Thresholds::default(); 79];
    assert!(matches!(
        thresholds_into(bars, &mut t),
        Err(Error::OutputLength { expected: 80, .. })
    ));
    assert_eq!(
        Stream::new().revise(1.0, 1.0, 1.0, 1.0),
        Err(Error::EmptyStream)
    );
}

#[test]
fn the_library_agrees_with_the_crate_on_its_numbers() {
    let (window, stream_bytes, per_bar, marker) = library_constants();
    assert_eq!(window, WARMUP_BARS as f64);
    assert_eq!(stream_bytes, 8192.0);
    assert_eq!(per_bar, THRESHOLDS_PER_BAR as f64);
    assert_eq!(marker.to_bits(), f64::from(NO_VALUE).to_bits());
}
