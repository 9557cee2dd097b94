/* A Windows host of Teskorin.dll: loads it with LoadLibrary, binds both
 * exports by name and by ordinal, calls them through cdecl pointers and
 * compares every result bit for bit with the Linux build's, read from the
 * vectors file. Also checks that a call leaves the stack, the x87 control
 * word and the MXCSR as it found them, and that results do not depend on
 * the x87 precision the host leaves set.
 *
 * usage: dll_host PATH\Teskorin.dll VECTORS.bin */
#include <emmintrin.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "host_checks.h"

typedef void(__cdecl* Indicator)(const float*, const float*, const float*, const float*, int32_t,
                                 float*);

#if defined(__i386__)
int CallMeasured(void* fn, const uint32_t* slots, int count, uint32_t* result);
#endif

/* Calls fn and reports whether the stack, the x87 control word and the
 * MXCSR came back as they were. */
static int CallChecked(Indicator fn, const float* o, const float* h, const float* l, const float* c,
                       int32_t count, float* out) {
    const unsigned short cw = X87ControlWord();
    const unsigned int csr = _mm_getcsr() & 0xFFC0u; /* control bits, not the sticky flags */
    int stackOk = 1;
#if defined(__i386__)
    const uint32_t slots[6] = {(uint32_t)(uintptr_t)o, (uint32_t)(uintptr_t)h,
                               (uint32_t)(uintptr_t)l, (uint32_t)(uintptr_t)c,
                               (uint32_t)count,        (uint32_t)(uintptr_t)out};
    stackOk = CallMeasured((void*)fn, slots, 6, NULL) == -24; /* the caller removes 24 bytes */
#else
    fn(o, h, l, c, count, out);
#endif
    return stackOk && X87ControlWord() == cw && (_mm_getcsr() & 0xFFC0u) == csr;
}

static int ReadExact(FILE* f, void* p, size_t n) { return fread(p, 1, n, f) == n; }

int main(int argc, char** argv) {
    HMODULE dll;
    Indicator code, weight;
    FILE* f;
    char magic[4];
    uint32_t cases, i;

    if (argc != 3) {
        fprintf(stderr, "usage: dll_host Teskorin.dll VECTORS.bin\n");
        return 2;
    }
    dll = LoadLibraryA(argv[1]);
    if (!dll) {
        printf("cannot load %s: error %lu\n", argv[1], (unsigned long)GetLastError());
        return 1;
    }
    code = (Indicator)(void*)GetProcAddress(dll, "CandleCode");
    weight = (Indicator)(void*)GetProcAddress(dll, "CandleWeight");
    Check(code && weight, "both exports bound by name", "exports");
    Check((void*)code == (void*)GetProcAddress(dll, MAKEINTRESOURCEA(1)), "CandleCode is ordinal 1",
          "exports");
    Check((void*)weight == (void*)GetProcAddress(dll, MAKEINTRESOURCEA(2)),
          "CandleWeight is ordinal 2", "exports");
    Check(GetProcAddress(dll, MAKEINTRESOURCEA(3)) == NULL, "no third export", "exports");
    if (!code || !weight) return 1;

    f = fopen(argv[2], "rb");
    if (!f || !ReadExact(f, magic, 4) || memcmp(magic, "TSKV", 4) != 0 ||
        !ReadExact(f, &cases, 4)) {
        printf("cannot read vectors %s\n", argv[2]);
        return 1;
    }
    for (i = 0; i < cases; ++i) {
        uint32_t length;
        int32_t count, k;
        char name[256] = {0};
        float* data;
        float *o, *h, *l, *c, *wantCode, *wantWeight, *got;
        int variant;
        if (!ReadExact(f, &length, 4) || length >= sizeof name || !ReadExact(f, name, length) ||
            !ReadExact(f, &count, 4) || count < 0) {
            printf("truncated vectors\n");
            return 1;
        }
        data = (float*)malloc(sizeof(float) * ((size_t)count * 7 + 1));
        if (!data || !ReadExact(f, data, sizeof(float) * (size_t)count * 6)) {
            printf("truncated vectors\n");
            return 1;
        }
        o = data;
        h = o + count;
        l = h + count;
        c = l + count;
        wantCode = c + count;
        wantWeight = wantCode + count;
        got = wantWeight + count;
        /* Once as the runtime left the x87 unit, once with it at single
         * precision: SSE2 arithmetic must not notice. */
        for (variant = 0; variant < 2; ++variant) {
            const unsigned short saved = X87ControlWord();
            if (variant == 1) SetX87ControlWord((unsigned short)(saved & ~0x0300u)); /* 24-bit */
            got[count] = -1.0f;                                                      /* sentinel */
            Check(CallChecked(code, o, h, l, c, count, got),
                  "CandleCode keeps stack and FP control", name);
            Check(memcmp(got, wantCode, sizeof(float) * (size_t)count) == 0,
                  "CandleCode equals Linux", name);
            Check(CallChecked(weight, o, h, l, c, count, got),
                  "CandleWeight keeps stack and FP control", name);
            Check(memcmp(got, wantWeight, sizeof(float) * (size_t)count) == 0,
                  "CandleWeight equals Linux", name);
            Check(got[count] == -1.0f, "nothing written past count", name);
            if (variant == 1) SetX87ControlWord(saved);
        }
        for (k = 0; k < count && k < 55; ++k)
            if (wantCode[k] != 3.4e38f) break;
        Check(k == (count < 55 ? count : 55), "warm-up bars hold the marker", name);
        free(data);
    }
    fclose(f);
    FreeLibrary(dll);
    printf("%d passed, %d failed\n", passed, failed);
    return failed != 0;
}
