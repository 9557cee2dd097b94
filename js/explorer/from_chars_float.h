// std::from_chars for float, which the libc++ of emscripten 3.1.6 lacks and
// the tool's price reader needs. Forced into the reader's units of the
// WebAssembly build only. The text it takes is from_chars' own (a '-' and
// no '+', decimal digits with a point and an exponent, inf, infinity, nan,
// nan(...), any case); musl's strtof rounds it once, straight to single
// precision, as from_chars does. Out of range, as from_chars reports it:
// beyond the largest float, or a nonzero number that rounds to zero (the
// value is then left as it was).
#pragma once

#include <cerrno>
#include <charconv>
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
        const char* q = p;
        size_t digits = 0;
        for (; q != last && *q >= '0' && *q <= '9'; ++q, ++digits) nonzeroDigit |= *q != '0';
        if (q != last && *q == '.')
            for (++q; q != last && *q >= '0' && *q <= '9'; ++q, ++digits) nonzeroDigit |= *q != '0';
        if (digits == 0) return {first, errc::invalid_argument};
        end = q;
        if (q != last && (*q == 'e' || *q == 'E')) {
            const char* r = q + 1;
            if (r != last && (*r == '+' || *r == '-')) ++r;
            if (r != last && *r >= '0' && *r <= '9') {
                while (r != last && *r >= '0' && *r <= '9') ++r;
                end = r;
            }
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
