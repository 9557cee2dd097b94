//! The C declarations of include/teskorin.h and include/teskorin_extended.h.
#![allow(non_snake_case)]

/// `TeskorinStream`: 8 KiB of caller-owned state, 8-byte aligned.
#[repr(C)]
#[derive(Clone, Copy)]
pub struct TeskorinStream {
    pub opaque: [f64; 1024],
}

pub const CONSTANT_WINDOW_BARS: i32 = 1;
pub const CONSTANT_STREAM_BYTES: i32 = 2;
pub const CONSTANT_THRESHOLDS_PER_BAR: i32 = 3;
pub const CONSTANT_NO_VALUE: i32 = 4;

extern "C" {
    pub fn CandleCode(
        open: *const f32,
        high: *const f32,
        low: *const f32,
        close: *const f32,
        count: i32,
        result: *mut f32,
    );
    pub fn CandleWeight(
        open: *const f32,
        high: *const f32,
        low: *const f32,
        close: *const f32,
        count: i32,
        result: *mut f32,
    );
    pub fn TeskorinCandles(
        open: *const f32,
        high: *const f32,
        low: *const f32,
        close: *const f32,
        count: i32,
        code: *mut f32,
        weight: *mut f32,
    );
    pub fn TeskorinConstant(which: i32) -> f64;
    pub fn TeskorinThresholds(
        open: *const f32,
        high: *const f32,
        low: *const f32,
        close: *const f32,
        count: i32,
        out: *mut f32,
    );
    pub fn TeskorinStreamInit(stream: *mut TeskorinStream);
    pub fn TeskorinStreamSeed(
        stream: *mut TeskorinStream,
        open: *const f32,
        high: *const f32,
        low: *const f32,
        close: *const f32,
        count: i64,
    );
    pub fn TeskorinStreamPush(
        stream: *mut TeskorinStream,
        open: f32,
        high: f32,
        low: f32,
        close: f32,
        code: *mut f32,
        weight: *mut f32,
    );
    pub fn TeskorinStreamRevise(
        stream: *mut TeskorinStream,
        open: f32,
        high: f32,
        low: f32,
        close: f32,
        code: *mut f32,
        weight: *mut f32,
    ) -> i32;
    pub fn TeskorinPanel(
        open: *const f32,
        high: *const f32,
        low: *const f32,
        close: *const f32,
        offsets: *const i64,
        series: i32,
        threads: i32,
        code: *mut f32,
        weight: *mut f32,
    ) -> i32;
}
