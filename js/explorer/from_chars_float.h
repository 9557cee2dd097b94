// std::from_chars for float, which the libc++ of emscripten 3.1.6 lacks and
// the tool's price reader needs. Forced into the reader's units of the
// WebAssembly build only. The text it takes is from_chars' own (a '-' and
// no '+', decimal digits with a point and an exponent, inf, infinity, nan,
// nan(...), any case), rounded once, straight to single precision, as
// from_chars does: by one float operation where that is exact, else by
// musl's strtof. Out of range, as from_chars reports it:
// beyond the largest float, or a nonzero number that rounds to zero (the
// value is then left as it was).
#pragma once

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <system_error>

namespace std {

inline from_chars_result from_chars(const char* first, const char* last, float& value) {
    const char* p = first;
    if (p != last && *p == '-') ++p;
    const auto lower = [](char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); };
    const auto word = [&](const char* w) {
        const char* q = p;
        for (; *w; ++w, ++q)
            if (q == last || lower(*q) != *w) return (const char*)nullptr;
        return q;
    };
    const char* end = nullptr;
    bool nonzeroDigit = false;
    const char *infinity = word("infinity"), *inf = word("inf"), *nan = word("nan");
    if (infinity || inf) {
        end = infinity ? infinity : inf;
    } else if (nan) {
        end = nan;
        if (nan != last && *nan == '(') {
            const char* r = nan + 1;
            while (r != last && (isalnum((unsigned char)*r) || *r == '_')) ++r;
            if (r != last && *r == ')') end = r + 1;
        }
    } else {
        // The digits as a whole number times a power of ten, while it fits.
        uint64_t mantissa = 0;
        int32_t power = 0;
        bool exact = true;
        const auto take = [&](char digit) {
            nonzeroDigit |= digit != '0';
            if (mantissa < (uint64_t(1) << 60))
                mantissa = mantissa * 10 + uint64_t(digit - '0');
            else
                exact = false;
        };
        const char* q = p;
        size_t digits = 0;
        for (; q != last && *q >= '0' && *q <= '9'; ++q, ++digits) take(*q);
        if (q != last && *q == '.')
            for (++q; q != last && *q >= '0' && *q <= '9'; ++q, ++digits, --power) take(*q);
        if (digits == 0) return {first, errc::invalid_argument};
        end = q;
        if (q != last && (*q == 'e' || *q == 'E')) {
            const char* r = q + 1;
            const bool negative = r != last && *r == '-';
            if (r != last && (*r == '+' || *r == '-')) ++r;
            if (r != last && *r >= '0' && *r <= '9') {
                int32_t exponent = 0;
                for (; r != last && *r >= '0' && *r <= '9'; ++r)
                    exponent = exponent < 100000 ? exponent * 10 + (*r - '0') : exponent;
                power += negative ? -exponent : exponent;
                end = r;
            }
        }
        // The common price (47.38: 4738 / 100): a whole number below 2^24
        // and a power of ten up to 10^10 are floats exactly, so one float
        // multiplication or division rounds the number once, to nearest.
        // musl's strtof computes in software quad precision, six times as
        // slow on a file of a million bars.
        static const float kPowers[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f,
                                        1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
        if (exact && mantissa <= (uint64_t(1) << 24) && power >= -10 && power <= 10) {
            const float whole = float(mantissa);
            const float magnitude = power >= 0 ? whole * kPowers[power] : whole / kPowers[-power];
            value = first != last && *first == '-' ? -magnitude : magnitude;
            return {end, errc{}};
        }
    }
    const string text(first, end);
    errno = 0;
    const float parsed = strtof(text.c_str(), nullptr);
    if (errno == ERANGE &&
        (parsed == HUGE_VALF || parsed == -HUGE_VALF || (parsed == 0 && nonzeroDigit)))
        return {end, errc::result_out_of_range};
    value = parsed;
    return {end, errc{}};
}

}  // namespace std
