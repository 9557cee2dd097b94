/* A Windows host of TeskorinExtended.dll: loads it with LoadLibrary, binds
 * every call by name and checks its ordinal, and compares with the Linux
 * build's results bit for bit (the extended vectors file): thresholds, both
 * indicators in one call, a stream pushed, revised and seeded, and a panel of every case laid end
 * to end after bars that belong to no series. Every call must leave the stack (cdecl: the caller
 * removes the arguments), the x87 control word and the MXCSR as it found them.
 *
 * usage: extended_host PATH\TeskorinExtended.dll EXTENDED_VECTORS.bin
 * TESKORIN_PANEL_THREADS (default 4) caps the panel's threads. */
#include <emmintrin.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "host_checks.h"
#include "teskorin_extended.h"

/* Same shape as the DLL's indicator call: four price arrays, a bar count and one output buffer,
   which CheckThresholds sizes at six floats per bar. */
typedef void(__cdecl* ThresholdsFn)(const float*, const float*, const float*, const float*, int32_t,
                                    float*);
typedef void(__cdecl* InitFn)(TeskorinStream*);
/* The bar count is 64-bit, so on i386 Seed passes it as two 4-byte slots. */
typedef void(__cdecl* SeedFn)(TeskorinStream*, const float*, const float*, const float*,
                              const float*, int64_t);
typedef void(__cdecl* PushFn)(TeskorinStream*, float, float, float, float, float*, float*);
/* Unlike push, revise returns an int: CheckStream expects 0 on an empty stream and 1 after a push. */
typedef int(__cdecl* ReviseFn)(TeskorinStream*, float, float, float, float, float*, float*);
/* Offsets holds series + 1 entries, and CheckPanel expects a return of 1. */
typedef int(__cdecl* PanelFn)(const float*, const float*, const float*, const float*,
                              const int64_t*, int32_t, int32_t, float*, float*);
typedef void(__cdecl* CandlesFn)(const float*, const float*, const float*, const float*, int32_t,
                                 float*, float*);
typedef double(__cdecl* ConstantFn)(int32_t);

/* The calls in the order of their ordinals, 1 to 8. */
static const char* const kNames[] = {
    "TeskorinThresholds",   "TeskorinStreamInit", "TeskorinStreamSeed", "TeskorinStreamPush",
    "TeskorinStreamRevise", "TeskorinPanel",      "TeskorinCandles",    "TeskorinConstant"};
/* Index i of kNames and calls is ordinal i + 1, and main checks each name against that ordinal. */
enum { kCalls = sizeof kNames / sizeof kNames[0] };
/* Filled by main before any wrapper runs; each wrapper indexes it by its ordinal minus one. */
static FARPROC calls[kCalls];
/* Cleared by any wrapped call that disturbs the stack or the FP control state, and reported once
   at the end. */
static int callsOk = 1;
/* Label for failure messages: main sets it to the case's name and CheckPanel to a description of
   its run. */
static const char* current = "";

/* Packs the x87 control word into the high 16 bits and the MXCSR control bits into the low ones,
   so a single comparison covers both. */
static uint32_t FpState(void) {
    return ((uint32_t)X87ControlWord() << 16) | (_mm_getcsr() & 0xFFC0u);
}

#if defined(__i386__)
/* Call reads its return as the stack change in bytes across the call, and expects -4 per slot. */
int CallMeasured(void* fn, const uint32_t* slots, int count, uint32_t* result);

/* Pointers are 4 bytes on i386, so each fills exactly one slot. */
static uint32_t P(const void* p) { return (uint32_t)(uintptr_t)p; }
/* Passes a float as its bit pattern; memcpy copies it without breaking aliasing rules. */
static uint32_t F(float x) {
    uint32_t u;
    memcpy(&u, &x, 4);
    return u;
}

/* Calls the export with its arguments as 4-byte slots; notes a call that
 * removes its own arguments or changes the FP control state. */
static uint32_t Call(int which, const uint32_t* slots, int count) {
    const uint32_t fp = FpState();
    uint32_t result = 0;
    const int moved = CallMeasured((void*)calls[which], slots, count, &result);
    /* For 7 slots the expected change is -28; anything else, or a changed FP state, fails the
       whole run through callsOk. */
    if (moved != -4 * count || FpState() != fp) {
        callsOk = 0;
        printf("FAILED: %s changed the stack by %d (cdecl: %d) or the FP control state (%s)\n",
               kNames[which], moved, -4 * count, current);
    }
    return result;
}
#else
/* Without CallMeasured only the FP state is checked; one static links Before to After, so wrapped
   calls must not nest. */
static uint32_t fpBefore;
static void Before(void) { fpBefore = FpState(); }
static void After(int which) {
    if (FpState() != fpBefore) {
        callsOk = 0;
        printf("FAILED: %s changed the FP control state (%s)\n", kNames[which], current);
    }
}
#endif

static void Thresholds(const float* o, const float* h, const float* l, const float* c, int32_t n,
                       float* out) {
#if defined(__i386__)
    /* The slot order is the ThresholdsFn parameter order. */
    const uint32_t s[] = {P(o), P(h), P(l), P(c), (uint32_t)n, P(out)};
    Call(0, s, 6);
#else
    Before();
    ((ThresholdsFn)(void*)calls[0])(o, h, l, c, n, out);
    After(0);
#endif
}

static void Init(TeskorinStream* st) {
#if defined(__i386__)
    const uint32_t s[] = {P(st)};
    Call(1, s, 1);
#else
    Before();
    ((InitFn)(void*)calls[1])(st);
    After(1);
#endif
}

static void Seed(TeskorinStream* st, const float* o, const float* h, const float* l, const float* c,
                 int64_t n) {
#if defined(__i386__)
    /* On i386 a 64-bit argument takes two slots, low word first. */
    const uint32_t s[] = {P(st), P(o), P(h), P(l), P(c), (uint32_t)n, (uint32_t)(n >> 32)};
    Call(2, s, 7);
#else
    Before();
    ((SeedFn)(void*)calls[2])(st, o, h, l, c, n);
    After(2);
#endif
}

static int PushOrRevise(int which, TeskorinStream* st, float o, float h, float l, float c,
                        float* code, float* weight) {
#if defined(__i386__)
    /* Push and revise share one argument list, so `which` (3 or 4) only picks the export; callers
       read the result only for revise. */
    const uint32_t s[] = {P(st), F(o), F(h), F(l), F(c), P(code), P(weight)};
    return (int)Call(which, s, 7);
#else
    /* Push returns nothing, so this path reports 1 for it; callers ignore that value. */
    int result = 1;
    Before();
    if (which == 3)
        ((PushFn)(void*)calls[3])(st, o, h, l, c, code, weight);
    else
        result = ((ReviseFn)(void*)calls[4])(st, o, h, l, c, code, weight);
    After(which);
    return result;
#endif
}

static void Candles(const float* o, const float* h, const float* l, const float* c, int32_t n,
                    float* code, float* weight) {
#if defined(__i386__)
    /* Seven slots, so Call expects the stack to move by -28. */
    const uint32_t s[] = {P(o), P(h), P(l), P(c), (uint32_t)n, P(code), P(weight)};
    Call(6, s, 7);
#else
    Before();
    ((CandlesFn)(void*)calls[6])(o, h, l, c, n, code, weight);
    After(6);
#endif
}

static int Panel(const float* o, const float* h, const float* l, const float* c,
                 const int64_t* offsets, int32_t series, int32_t threads, float* code,
                 float* weight) {
#if defined(__i386__)
    /* Nine slots, so Call expects -36. */
    const uint32_t s[] = {
        P(o),    P(h),     P(l), P(c), P(offsets), (uint32_t)series, (uint32_t)threads,
        P(code), P(weight)};
    return (int)Call(5, s, 9);
#else
    int result;
    Before();
    result = ((PanelFn)(void*)calls[5])(o, h, l, c, offsets, series, threads, code, weight);
    After(5);
    return result;
#endif
}

/* Compares bit patterns, not values: 0 and -0 differ, and NaNs match only when their bits agree,
   as the Linux vectors require. */
static int Same(const float* a, const float* b, size_t n) {
    return memcmp(a, b, sizeof(float) * n) == 0;
}

/* Succeeds only when all n bytes arrive; a short read counts as truncation. */
static int ReadExact(FILE* f, void* p, size_t n) { return fread(p, 1, n, f) == n; }

struct Case {
    char name[256];
    int32_t count;
    /* Stored back to back in one block: four price arrays, then code and weight with count floats
       each, then thresholds with 6 * count. */
    float *o, *h, *l, *c, *code, *weight, *thresholds; /* one allocation, at o */
};

/* The stream pushed bar by bar, as it forms (first tick, then revised to the
 * finished bar) and after a seed: the Linux batch values at every bar. */
static void CheckStream(const struct Case* k) {
    static TeskorinStream stream; /* 8 KiB: off the small Windows stack */
    const int32_t n = k->count;
    /* Each flag is ANDed over every bar, so a single mismatch fails its phase while the check is
       reported once per case. */
    int32_t bar, pushOk = 1, reviseOk = 1, seedOk = 1;
    int64_t histories[3];
    int i;
    float code, weight;
    Init(&stream);
    /* Revising before any push must return 0; the outputs are not compared. */
    Check(PushOrRevise(4, &stream, 1, 1, 1, 1, &code, &weight) == 0,
          "revising an empty stream returns 0", k->name);
    for (bar = 0; bar < n; ++bar) {
        PushOrRevise(3, &stream, k->o[bar], k->h[bar], k->l[bar], k->c[bar], &code, &weight);
        pushOk &= Same(&code, &k->code[bar], 1) && Same(&weight, &k->weight[bar], 1);
    }
    Check(pushOk, "stream pushes equal the Linux batch", k->name);
    /* Second phase: each bar is first pushed as a flat tick at its open, then revised to the
       finished bar, which must return 1 and give the batch values. */
    Init(&stream);
    for (bar = 0; bar < n; ++bar) {
        const float o = k->o[bar];
        /* No outputs are asked for the tick; only the revised values are compared. */
        PushOrRevise(3, &stream, o, o, o, o, NULL, NULL);
        reviseOk &=
            PushOrRevise(4, &stream, o, k->h[bar], k->l[bar], k->c[bar], &code, &weight) == 1;
        reviseOk &= Same(&code, &k->code[bar], 1) && Same(&weight, &k->weight[bar], 1);
    }
    Check(reviseOk, "revised bars equal the Linux batch", k->name);
    /* History lengths to seed: none, the 55-bar window (all bars if fewer), and half; count 100
       gives 0, 55 and 50. */
    histories[0] = 0;
    histories[1] = n < 55 ? n : 55;
    histories[2] = n / 2;
    for (i = 0; i < 3; ++i) {
        /* Seeded over a stream left by earlier pushes, with no Init first, so the seed must
           replace whatever the stream held. */
        Seed(&stream, k->o, k->h, k->l, k->c, histories[i]);
        for (bar = (int32_t)histories[i]; bar < n; ++bar) {
            PushOrRevise(3, &stream, k->o[bar], k->h[bar], k->l[bar], k->c[bar], &code, &weight);
            seedOk &= Same(&code, &k->code[bar], 1) && Same(&weight, &k->weight[bar], 1);
        }
    }
    Check(seedOk, "seeded streams go on as the Linux batch", k->name);
}

static void CheckThresholds(const struct Case* k) {
    /* Six thresholds per bar: count 10 needs 60 floats, plus one sentinel. */
    const size_t n = 6 * (size_t)k->count;
    float* got = (float*)malloc(sizeof(float) * (n + 1));
    if (!got) return;
    got[n] = -1.0f;
    Thresholds(k->o, k->h, k->l, k->c, k->count, got);
    Check(Same(got, k->thresholds, n), "thresholds equal Linux", k->name);
    Check(got[n] == -1.0f, "nothing written past 6 * count", k->name);
    free(got);
}

/* Both indicators in one call: the Linux batch values, nothing past count. */
static void CheckCandles(const struct Case* k) {
    const size_t n = (size_t)k->count;
    /* One block: code at [0, n), a sentinel at n, weight at [n + 1, 2n + 1), a sentinel at 2n + 1. */
    float* code = (float*)malloc(sizeof(float) * (2 * n + 2));
    float* weight = code + n + 1;
    if (!code) return;
    code[n] = weight[n] = -1.0f;
    Candles(k->o, k->h, k->l, k->c, k->count, code, weight);
    Check(Same(code, k->code, n) && Same(weight, k->weight, n), "TeskorinCandles equals Linux",
          k->name);
    Check(code[n] == -1.0f && weight[n] == -1.0f, "nothing written past count", k->name);
    free(code);
}

/* Every case end to end after `lead` bars of no series: offsets[0] = lead. */
static void CheckPanel(const struct Case* cases, uint32_t count, int32_t maxThreads) {
    /* The seven lead bars belong to no series, so total is 7 plus the sum of the case counts. */
    enum { lead = 7 };
    size_t total = lead, at, i;
    uint32_t k;
    int32_t threads;
    int64_t* offsets = (int64_t*)malloc(sizeof(int64_t) * (count + 1));
    float *bars, *code, *weight, *wantCode, *wantWeight;
    for (k = 0; k < count; ++k) total += (size_t)cases[k].count;
    /* Eight planes of total floats each: open, high, low, close, code, weight, wantCode,
       wantWeight. */
    bars = (float*)malloc(sizeof(float) * total * 8);
    if (!offsets || !bars) return;
    code = bars + 4 * total;
    weight = code + total;
    wantCode = weight + total;
    wantWeight = wantCode + total;
    for (i = 0; i < lead; ++i) {
        /* Lead bars are flat at prices 1 to 7; their expected outputs stay -1, matching the fill
           before each run, so any write to them fails. */
        bars[i] = bars[total + i] = bars[2 * total + i] = bars[3 * total + i] = 1.0f + (float)i;
        wantCode[i] = wantWeight[i] = -1.0f; /* untouched */
    }
    at = lead;
    for (k = 0; k < count; ++k) {
        const size_t n = (size_t)cases[k].count;
        /* Series k spans [offsets[k], offsets[k + 1]); counts 100 and 60 give offsets 7, 107 and
           167. */
        offsets[k] = (int64_t)at;
        memcpy(bars + at, cases[k].o, sizeof(float) * n);
        memcpy(bars + total + at, cases[k].h, sizeof(float) * n);
        memcpy(bars + 2 * total + at, cases[k].l, sizeof(float) * n);
        memcpy(bars + 3 * total + at, cases[k].c, sizeof(float) * n);
        memcpy(wantCode + at, cases[k].code, sizeof(float) * n);
        memcpy(wantWeight + at, cases[k].weight, sizeof(float) * n);
        at += n;
    }
    offsets[count] = (int64_t)at;
    /* Runs on 1 thread, then on maxThreads: a step of maxThreads - 1 turns 4 into the runs 1 and
       4; a maxThreads of 1 gives the single run 1. */
    for (threads = 1; threads <= maxThreads; threads += maxThreads > 1 ? maxThreads - 1 : 1) {
        char what[64];
        /* Refilled before each run, so a run cannot pass on the output an earlier run left. */
        for (i = 0; i < total; ++i) code[i] = weight[i] = -1.0f;
        sprintf(what, "panel on %d thread(s)", (int)threads);
        current = what;
        Check(Panel(bars, bars + total, bars + 2 * total, bars + 3 * total, offsets, (int32_t)count,
                    threads, code, weight) == 1,
              "the panel returns 1", what);
        Check(Same(code, wantCode, total) && Same(weight, wantWeight, total),
              "panel equals the Linux batch per series, bars before offsets[0] untouched", what);
    }
    free(bars);
    free(offsets);
}

int main(int argc, char** argv) {
    HMODULE dll;
    FILE* f;
    char magic[4];
    uint32_t count, i;
    struct Case* cases;
    int32_t maxThreads = 4;
    const char* threads = getenv("TESKORIN_PANEL_THREADS");
    int variant, ordinalsOk = 1;

    if (argc != 3) {
        fprintf(stderr, "usage: extended_host TeskorinExtended.dll EXTENDED_VECTORS.bin\n");
        return 2;
    }
    /* Only a positive number replaces the default of 4; "0" or text keeps 4. */
    if (threads && atoi(threads) > 0) maxThreads = atoi(threads);
    /* The header's size must match the 8192 the DLL reports through TeskorinConstant. */
    Check(sizeof(TeskorinStream) == 8192, "sizeof(TeskorinStream) is 8192", "header");
    dll = LoadLibraryA(argv[1]);
    if (!dll) {
        printf("cannot load %s: error %lu\n", argv[1], (unsigned long)GetLastError());
        return 1;
    }
    for (i = 0; i < kCalls; ++i) {
        calls[i] = GetProcAddress(dll, kNames[i]);
        /* A missing name aborts the run, since every wrapper calls through this table; a wrong
           ordinal is only a failed check. */
        if (!calls[i]) {
            printf("FAILED: %s is not exported\n", kNames[i]);
            return 1;
        }
        ordinalsOk &= calls[i] == GetProcAddress(dll, MAKEINTRESOURCEA(i + 1));
    }
    Check(ordinalsOk, "every call at its ordinal, 1 to 8", "exports");
    /* Ordinal 9 must not resolve: eight exports exactly. */
    Check(GetProcAddress(dll, MAKEINTRESOURCEA(kCalls + 1)) == NULL, "no ninth export", "exports");
    /* Called directly rather than through a wrapper, so these two calls are not checked for stack
       or FP state; results are compared exactly as doubles. */
    Check(((ConstantFn)(void*)calls[7])(TESKORIN_CONSTANT_WINDOW_BARS) == 55.0 &&
              ((ConstantFn)(void*)calls[7])(TESKORIN_CONSTANT_STREAM_BYTES) == 8192.0,
          "TeskorinConstant gives the window and the stream's size", "exports");

    f = fopen(argv[2], "rb");
    if (!f || !ReadExact(f, magic, 4) || memcmp(magic, "TSKX", 4) != 0 ||
        !ReadExact(f, &count, 4) || count > 1000) {
        printf("cannot read extended vectors %s\n", argv[2]);
        return 1;
    }
    /* Zeroed, so every name read below stays NUL-terminated. */
    cases = (struct Case*)calloc(count, sizeof *cases);
    for (i = 0; i < count; ++i) {
        struct Case* k = &cases[i];
        uint32_t length;
        size_t n;
        /* The length must leave room for the terminating zero in name. */
        if (!ReadExact(f, &length, 4) || length >= sizeof k->name ||
            !ReadExact(f, k->name, length) || !ReadExact(f, &k->count, 4) || k->count < 0) {
            printf("truncated extended vectors\n");
            return 1;
        }
        n = (size_t)k->count;
        /* 6n floats of bars and expected indicators plus 6n thresholds make 12n; the extra float
           keeps the request nonzero when count is 0. */
        k->o = (float*)malloc(sizeof(float) * (12 * n + 1));
        if (!k->o || !ReadExact(f, k->o, sizeof(float) * 12 * n)) {
            printf("truncated extended vectors\n");
            return 1;
        }
        k->h = k->o + n;
        k->l = k->h + n;
        k->c = k->l + n;
        k->code = k->c + n;
        k->weight = k->code + n;
        k->thresholds = k->weight + n;
    }
    /* The file is closed before any call; every case stays in memory for both variants. */
    fclose(f);

    /* Once as the runtime left the x87 unit, once at single precision:
     * SSE2 arithmetic must not notice. */
    for (variant = 0; variant < 2; ++variant) {
        const unsigned short saved = X87ControlWord();
        /* Clearing bits 8 and 9 of the control word selects 24-bit precision; the saved word is
           restored after this variant. */
        if (variant == 1) SetX87ControlWord((unsigned short)(saved & ~0x0300u));
        for (i = 0; i < count; ++i) {
            current = cases[i].name;
            CheckThresholds(&cases[i]);
            CheckCandles(&cases[i]);
            CheckStream(&cases[i]);
        }
        /* The panel runs after all single-case checks, once per variant. */
        CheckPanel(cases, count, maxThreads);
        if (variant == 1) SetX87ControlWord(saved);
    }
    /* Covers every wrapped call across both variants, including the panel runs. */
    Check(callsOk, "every call kept the stack and the FP control state", "all calls");
    FreeLibrary(dll);
    printf("%d passed, %d failed (panel on up to %d thread(s))\n", passed, failed, (int)maxThreads);
    /* Exits with 1 when any check failed, 0 otherwise. */
    return failed != 0;
}
