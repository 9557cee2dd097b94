// Reading UTF-8 strictly: the chart's labels and the fields quoted in
// messages go through the one decoder.
#pragma once

#include <cstddef>
#include <string_view>

namespace teskorin::tool {

// The code point of the UTF-8 sequence at text[i] and its length; for a
// sequence that is not well-formed (an overlong form, a surrogate, a value
// past U+10FFFF, a stray or missing continuation byte), no code point and
// the length of its longest well-formed prefix, at least 1: one U+FFFD per
// such prefix, as Unicode recommends and Python's decoder does.
struct Utf8Char {
    size_t length;
    char32_t point;
    bool ok;
};

// Header-only: the fuzz targets compile the chart and the CSV reader alone.
inline Utf8Char DecodeUtf8(std::string_view text, size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) return {1, lead, true};
    size_t more;
    char32_t point;
    unsigned char low = 0x80, high = 0xBF;  // the range of the next byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        more = 1, point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2, point = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3, point = lead & 0x07;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
    } else {
        return {1, 0, false};  // a continuation byte, C0, C1 or F5 to FF
    }
    for (size_t k = 1; k <= more; ++k) {
        if (i + k >= text.size()) return {k, 0, false};
        const auto byte = static_cast<unsigned char>(text[i + k]);
        if (byte < low || byte > high) return {k, 0, false};
        point = point << 6 | (byte & 0x3F);
        low = 0x80, high = 0xBF;
    }
    return {more + 1, point, true};
}

}  // namespace teskorin::tool
