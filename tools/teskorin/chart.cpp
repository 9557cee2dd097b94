#include "teskorin/chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "teskorin.h"

namespace teskorin::tool {

namespace {

constexpr double kWidth = 1200, kHeight = 700;
constexpr double kLeft = 78, kRight = 1130;            // plot area, both panels
constexpr double kPriceTop = 64, kPriceBottom = 420;   // candle panel
constexpr double kLowerTop = 462, kLowerBottom = 622;  // weight and code panel
constexpr const char* kRising = "#1a9850";             // white (rising) candles
constexpr const char* kFalling = "#d73027";            // black (falling) candles
constexpr const char* kDoji = "#4d4d4d";
constexpr const char* kWeightUp = "#74add1";
constexpr const char* kWeightDown = "#4575b4";
constexpr const char* kCode = "#f46d43";

// Text as XML character data that any input leaves well-formed: bytes that
// are not UTF-8 (a latin-1 date column, say) and control characters become
// U+FFFD, markup characters become entities, and a label longer than
// `limit` characters is cut with an ellipsis.
std::string Escape(const std::string& text, size_t limit = 60) {
    static const std::string kReplacement = "\xEF\xBF\xBD";
    std::string out;
    size_t characters = 0;
    for (size_t i = 0; i < text.size() && characters < limit; ++characters) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // The length of a well-formed UTF-8 sequence starting here, or 0.
        size_t length = byte < 0x80           ? 1
                        : (byte >> 5) == 0x6  ? 2
                        : (byte >> 4) == 0xE  ? 3
                        : (byte >> 3) == 0x1E ? 4
                                              : 0;
        if (length > 1) {
            if (i + length > text.size()) length = 0;
            for (size_t k = 1; k < length; ++k)
                if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) length = 0;
            if (length == 2 && byte < 0xC2) length = 0;  // overlong
        }
        if (length == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        if (length == 1) {
            switch (byte) {
                case '&': out += "&amp;"; break;
                case '<': out += "&lt;"; break;
                case '>': out += "&gt;"; break;
                case '"': out += "&quot;"; break;
                case '\'': out += "&apos;"; break;
                default:
                    out += byte < 0x20 || byte == 0x7F ? kReplacement : std::string(1, char(byte));
            }
        } else {
            out.append(text, i, length);
        }
        i += length;
        if (characters + 1 == limit && i < text.size()) out += "\xE2\x80\xA6";  // …
    }
    return out;
}

std::string Num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    std::string s = buf;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s == "-0" ? "0" : s;
}

bool HasValue(float v) { return v != TESKORIN_NO_VALUE && std::isfinite(v); }

// About `target` round tick values covering [lo, hi].
std::vector<double> Ticks(double lo, double hi, int target) {
    const double span = hi > lo ? hi - lo : 1.0;
    const double raw = span / target;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    double step = magnitude;
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (raw <= m * magnitude) {
            step = m * magnitude;
            break;
        }
    std::vector<double> ticks;
    for (double t = std::ceil(lo / step) * step; t <= hi + step * 1e-9; t += step)
        ticks.push_back(t);
    return ticks;
}

std::string TickLabel(double v) {
    char buf[32];
    const double a = std::fabs(v);
    if (a != 0 && (a >= 1e6 || a < 1e-3))
        std::snprintf(buf, sizeof buf, "%.3g", v);
    else
        std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

}  // namespace

std::string RenderChart(const std::vector<ChartBar>& bars, const std::string& title) {
    std::ostringstream svg;
    const size_t n = bars.size();
    const double slot = (kRight - kLeft) / double(std::max<size_t>(n, 1));
    const double bodyWidth = std::max(1.0, slot * 0.62);
    auto xCenter = [&](size_t i) { return kLeft + slot * (double(i) + 0.5); };

    double lo = INFINITY, hi = -INFINITY;
    for (const ChartBar& b : bars)
        for (float v : {b.open, b.high, b.low, b.close})
            if (std::isfinite(v)) {
                lo = std::min(lo, double(v));
                hi = std::max(hi, double(v));
            }
    if (!(lo <= hi)) lo = 0, hi = 1;
    if (lo == hi) lo -= 1, hi += 1;
    const double pad = (hi - lo) * 0.04;
    lo -= pad;
    hi += pad;
    auto yPrice = [&](double p) {
        return kPriceBottom - (p - lo) / (hi - lo) * (kPriceBottom - kPriceTop);
    };
    const double yZero = (kLowerTop + kLowerBottom) / 2;
    auto yWeight = [&](double w) { return yZero - w / 128.0 * (kLowerBottom - kLowerTop) / 2; };
    auto yCode = [&](double c) { return kLowerBottom - c / 127.0 * (kLowerBottom - kLowerTop); };

    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\""
        << kHeight << "\" viewBox=\"0 0 " << kWidth << ' ' << kHeight
        << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
        << "<title>" << Escape(title) << "</title>\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n"
        << "<text x=\"" << kLeft
        << "\" y=\"24\" font-size=\"16\" font-weight=\"bold\" fill=\"#222\">" << Escape(title)
        << "</text>\n";

    // Legend, top right.
    struct Key {
        const char* label;
        const char* colour;
        const char* shape;
    };
    const Key keys[] = {{"white (rising)", kRising, "box"},
                        {"black (falling)", kFalling, "box"},
                        {"doji", kDoji, "line"},
                        {"CandleWeight", kWeightDown, "box"},
                        {"CandleCode", kCode, "line"}};
    double lx = 560;
    svg << "<g class=\"legend\">\n";
    for (const Key& k : keys) {
        if (std::string(k.shape) == "box")
            svg << "<rect x=\"" << lx << "\" y=\"14\" width=\"12\" height=\"12\" fill=\""
                << k.colour << "\"/>";
        else
            svg << "<line x1=\"" << lx << "\" y1=\"20\" x2=\"" << lx + 12
                << "\" y2=\"20\" stroke=\"" << k.colour << "\" stroke-width=\"2.5\"/>";
        svg << "<text x=\"" << lx + 17 << "\" y=\"25\" fill=\"#222\">" << k.label << "</text>\n";
        lx += 17 + 7.2 * double(std::string(k.label).size()) + 18;
    }
    svg << "</g>\n";

    // Price grid and axis.
    svg << "<g class=\"price-axis\" fill=\"#444\" text-anchor=\"end\">\n";
    for (double t : Ticks(lo, hi, 7)) {
        const double y = yPrice(t);
        svg << "<line x1=\"" << kLeft << "\" y1=\"" << Num(y) << "\" x2=\"" << kRight << "\" y2=\""
            << Num(y) << "\" stroke=\"#e6e6e6\"/><text x=\"" << kLeft - 6 << "\" y=\"" << Num(y + 4)
            << "\">" << TickLabel(t) << "</text>\n";
    }
    svg << "<text x=\"18\" y=\"" << (kPriceTop + kPriceBottom) / 2
        << "\" transform=\"rotate(-90 18 " << (kPriceTop + kPriceBottom) / 2
        << ")\" text-anchor=\"middle\">price</text>\n</g>\n";

    // Candles.
    svg << "<g class=\"candles\">\n";
    for (size_t i = 0; i < n; ++i) {
        const ChartBar& b = bars[i];
        if (!(std::isfinite(b.open) && std::isfinite(b.high) && std::isfinite(b.low) &&
              std::isfinite(b.close)))
            continue;
        const char* kind = b.close > b.open ? "white" : b.close < b.open ? "black" : "doji";
        const char* colour = b.close > b.open ? kRising : b.close < b.open ? kFalling : kDoji;
        const double x = xCenter(i);
        const double top = yPrice(std::max(b.open, b.close)),
                     bottom = yPrice(std::min(b.open, b.close));
        svg << "<g class=\"candle " << kind << "\"><title>" << Escape(b.label) << ": O " << b.open
            << " H " << b.high << " L " << b.low << " C " << b.close << "</title>"
            << "<line x1=\"" << Num(x) << "\" y1=\"" << Num(yPrice(b.high)) << "\" x2=\"" << Num(x)
            << "\" y2=\"" << Num(yPrice(b.low)) << "\" stroke=\"" << colour << "\"/>";
        if (b.close == b.open)
            svg << "<line x1=\"" << Num(x - bodyWidth / 2) << "\" y1=\"" << Num(top) << "\" x2=\""
                << Num(x + bodyWidth / 2) << "\" y2=\"" << Num(top) << "\" stroke=\"" << colour
                << "\" stroke-width=\"1.5\"/>";
        else
            svg << "<rect x=\"" << Num(x - bodyWidth / 2) << "\" y=\"" << Num(top) << "\" width=\""
                << Num(bodyWidth) << "\" height=\"" << Num(std::max(1.0, bottom - top))
                << "\" fill=\"" << colour << "\"/>";
        svg << "</g>\n";
    }
    svg << "</g>\n";

    // Lower panel: weight bars from zero, code on its own scale.
    svg << "<g class=\"indicator-axes\" fill=\"#444\">\n"
        << "<rect x=\"" << kLeft << "\" y=\"" << kLowerTop << "\" width=\"" << kRight - kLeft
        << "\" height=\"" << kLowerBottom - kLowerTop << "\" fill=\"#fafafa\" stroke=\"#ddd\"/>\n";
    for (int w : {-124, -64, 0, 64, 124})
        svg << "<line x1=\"" << kLeft << "\" y1=\"" << Num(yWeight(w)) << "\" x2=\"" << kRight
            << "\" y2=\"" << Num(yWeight(w)) << "\" stroke=\"" << (w == 0 ? "#999" : "#eee")
            << "\"/><text x=\"" << kLeft - 6 << "\" y=\"" << Num(yWeight(w) + 4)
            << "\" text-anchor=\"end\" fill=\"" << kWeightDown << "\">" << w << "</text>\n";
    for (int c : {0, 32, 64, 96, 127})
        svg << "<text x=\"" << kRight + 6 << "\" y=\"" << Num(yCode(c) + 4) << "\" fill=\"" << kCode
            << "\">" << c << "</text>\n";
    svg << "<text x=\"18\" y=\"" << yZero << "\" transform=\"rotate(-90 18 " << yZero
        << ")\" text-anchor=\"middle\" fill=\"" << kWeightDown << "\">weight</text>\n"
        << "<text x=\"" << kWidth - 14 << "\" y=\"" << yZero << "\" transform=\"rotate(90 "
        << kWidth - 14 << ' ' << yZero << ")\" text-anchor=\"middle\" fill=\"" << kCode
        << "\">code</text>\n</g>\n";

    svg << "<g class=\"weights\">\n";
    for (size_t i = 0; i < n; ++i) {
        if (!HasValue(bars[i].weight)) continue;
        const double y = yWeight(bars[i].weight);
        svg << "<rect class=\"weight\" x=\"" << Num(xCenter(i) - bodyWidth / 2) << "\" y=\""
            << Num(std::min(y, yZero)) << "\" width=\"" << Num(bodyWidth) << "\" height=\""
            << Num(std::fabs(y - yZero)) << "\" fill=\""
            << (bars[i].weight > 0 ? kWeightUp : kWeightDown) << "\"/>\n";
    }
    svg << "</g>\n<g class=\"codes\" fill=\"" << kCode << "\">\n";
    std::string run;  // the code line breaks where a bar has no value
    auto flush = [&] {
        if (!run.empty())
            svg << "<polyline fill=\"none\" stroke=\"" << kCode
                << "\" stroke-width=\"1.5\" points=\"" << run << "\"/>\n";
        run.clear();
    };
    for (size_t i = 0; i < n; ++i) {
        if (!HasValue(bars[i].code)) {
            flush();
            continue;
        }
        run += (run.empty() ? "" : " ") + Num(xCenter(i)) + "," + Num(yCode(bars[i].code));
    }
    flush();
    for (size_t i = 0; i < n; ++i)
        if (HasValue(bars[i].code))
            svg << "<circle class=\"code\" cx=\"" << Num(xCenter(i)) << "\" cy=\""
                << Num(yCode(bars[i].code)) << "\" r=\"" << Num(std::min(2.5, slot * 0.3))
                << "\"/>\n";
    svg << "</g>\n";

    // Time axis: about ten labels, under the lower panel.
    svg << "<g class=\"time-axis\" fill=\"#444\" text-anchor=\"middle\">\n";
    const size_t every = std::max<size_t>(1, (n + 9) / 10);
    for (size_t i = 0; i < n; i += every)
        svg << "<line x1=\"" << Num(xCenter(i)) << "\" y1=\"" << kLowerBottom << "\" x2=\""
            << Num(xCenter(i)) << "\" y2=\"" << kLowerBottom + 5 << "\" stroke=\"#888\"/><text x=\""
            << Num(xCenter(i)) << "\" y=\"" << kLowerBottom + 20 << "\">" << Escape(bars[i].label)
            << "</text>\n";
    svg << "</g>\n</svg>\n";
    return svg.str();
}

}  // namespace teskorin::tool
