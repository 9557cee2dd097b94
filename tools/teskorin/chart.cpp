#include "teskorin/chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>

#include "teskorin.h"

namespace teskorin::tool {

namespace {

constexpr double kWidth = 1200, kHeight = 700;
constexpr double kLeft = 92, kRight = 1140;              // plot area, every panel
constexpr double kPriceTop = 64, kPriceBottom = 386;     // candles
constexpr double kWeightTop = 404, kWeightBottom = 524;  // CandleWeight, bars from zero
constexpr double kCodeTop = 544, kCodeBottom = 634;      // CandleCode, markers
constexpr double kAxisY = 654;                           // time labels
constexpr double kCharWidth = 7.2;           // of a 12-unit sans-serif character, at most
constexpr size_t kThinFrom = 300;            // bars from which candles become lines
constexpr const char* kRising = "#1a9850";   // white (rising) bars
constexpr const char* kFalling = "#d73027";  // black (falling) bars
constexpr const char* kDoji = "#4d4d4d";
constexpr const char* kBlank = "#eeeeee";  // bars without a value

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
        ticks.push_back(std::fabs(t) < step * 1e-9 ? 0.0 : t);  // never "-0"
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

const char* Colour(const ChartBar& b) {
    return b.close > b.open ? kRising : b.close < b.open ? kFalling : kDoji;
}

// A label split into date and time when it is an ISO date and time.
struct Stamp {
    std::string date, time;  // time empty for a date alone; date empty when not a date
};

Stamp Split(const std::string& label) {
    int y, m, d;
    char rest;
    if (label.size() >= 10 && std::sscanf(label.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &rest) >= 3) {
        Stamp s{label.substr(0, 10), ""};
        if (label.size() > 11 && (label[10] == ' ' || label[10] == 'T'))
            s.time = label.substr(11, label.size() >= 16 && label[13] == ':' ? 5 : 8);
        return s;
    }
    return {"", ""};
}

}  // namespace

std::string CandleClassName(float code) {
    static const char* sizes[4] = {"none", "small", "medium", "large"};
    static const char* scales[8] = {"black-large", "black-medium", "black-small",  "doji",
                                    "doji",        "white-small",  "white-medium", "white-large"};
    if (!HasValue(code)) return "";
    const int c = int(code);
    return std::string(scales[c >> 4]) + " up-" + sizes[(c >> 2) & 3] + " lo-" + sizes[3 - (c & 3)];
}

std::string RenderChart(const std::vector<ChartBar>& bars, const std::string& title) {
    std::ostringstream svg;
    const size_t n = bars.size();
    const double slot = (kRight - kLeft) / double(std::max<size_t>(n, 1));
    const bool thin = n >= kThinFrom;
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
    const double yZero = (kWeightTop + kWeightBottom) / 2;
    auto yWeight = [&](double w) { return yZero - w / 128.0 * (kWeightBottom - kWeightTop) / 2; };
    auto yCode = [&](double c) {
        return kCodeBottom - 4 - c / 127.0 * (kCodeBottom - kCodeTop - 8);
    };

    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\""
        << kHeight << "\" viewBox=\"0 0 " << kWidth << ' ' << kHeight
        << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
        << "<title>" << Escape(title) << "</title>\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n"
        << "<text class=\"title\" x=\"" << kLeft
        << "\" y=\"24\" font-size=\"16\" font-weight=\"bold\" "
        << "fill=\"#222\">" << Escape(title, 90) << "</text>\n";

    // Legend, on a row of its own under the title.
    svg << "<g class=\"legend\">\n";
    double lx = kLeft;
    for (const auto& [label, colour] :
         {std::pair{"white (rising)", kRising}, {"black (falling)", kFalling}, {"doji", kDoji}}) {
        svg << "<rect x=\"" << lx << "\" y=\"37\" width=\"11\" height=\"11\" fill=\"" << colour
            << "\"/><text x=\"" << lx + 15 << "\" y=\"47\" fill=\"#222\">" << label << "</text>\n";
        lx += 15 + kCharWidth * double(std::string(label).size()) + 18;
    }
    svg << "<text x=\"" << lx << "\" y=\"47\" fill=\"#555\">CandleWeight: bars from zero; "
        << "CandleCode: a marker at its value; hover a candle for its values</text>\n</g>\n";

    // Panels, their axes and names.
    svg << "<g class=\"axes\" fill=\"#444\">\n";
    for (const auto& [top, bottom] :
         {std::pair{kPriceTop, kPriceBottom}, {kWeightTop, kWeightBottom}, {kCodeTop, kCodeBottom}})
        svg << "<rect class=\"panel\" x=\"" << kLeft << "\" y=\"" << top << "\" width=\""
            << kRight - kLeft << "\" height=\"" << bottom - top
            << "\" fill=\"none\" stroke=\"#cccccc\"/>\n";
    for (double t : Ticks(lo, hi, 6)) {
        const double y = yPrice(t);
        svg << "<line x1=\"" << kLeft << "\" y1=\"" << Num(y) << "\" x2=\"" << kRight << "\" y2=\""
            << Num(y) << "\" stroke=\"#eeeeee\"/><text x=\"" << kLeft - 6 << "\" y=\"" << Num(y + 4)
            << "\" text-anchor=\"end\">" << TickLabel(t) << "</text>\n";
    }
    for (int w : {-124, 0, 124})
        svg << "<line x1=\"" << kLeft << "\" y1=\"" << Num(yWeight(w)) << "\" x2=\"" << kRight
            << "\" y2=\"" << Num(yWeight(w)) << "\" stroke=\"" << (w == 0 ? "#999999" : "#eeeeee")
            << "\"/><text x=\"" << kLeft - 6 << "\" y=\"" << Num(yWeight(w) + 4)
            << "\" text-anchor=\"end\">" << w << "</text>\n";
    for (int c : {0, 64, 127})
        svg << "<line x1=\"" << kLeft << "\" y1=\"" << Num(yCode(c)) << "\" x2=\"" << kRight
            << "\" y2=\"" << Num(yCode(c)) << "\" stroke=\"#eeeeee\"/><text x=\"" << kLeft - 6
            << "\" y=\"" << Num(yCode(c) + 4) << "\" text-anchor=\"end\">" << c << "</text>\n";
    using Panel = std::tuple<const char*, double, double>;
    for (const auto& [name, top, bottom] :
         {Panel{"price", kPriceTop, kPriceBottom}, Panel{"weight", kWeightTop, kWeightBottom},
          Panel{"code", kCodeTop, kCodeBottom}}) {
        const double y = (top + bottom) / 2;
        svg << "<text x=\"16\" y=\"" << y << "\" transform=\"rotate(-90 16 " << y
            << ")\" text-anchor=\"middle\">" << name << "</text>\n";
    }
    svg << "</g>\n";

    // Time labels, spaced so that they never meet: dates for daily bars;
    // times, with the date under the first and wherever it changes, for
    // intraday bars; bar numbers or the label otherwise.
    std::vector<Stamp> stamps(n);
    bool dated = n > 0, timed = false;
    size_t widest = 1;
    for (size_t i = 0; i < n; ++i) {
        stamps[i] = Split(bars[i].label);
        dated &= !stamps[i].date.empty();
        timed |= !stamps[i].time.empty();
    }
    std::vector<std::string> first(n), second(n);
    for (size_t i = 0; i < n; ++i) {
        if (dated && timed) {
            first[i] = stamps[i].time;
        } else if (dated) {
            first[i] = stamps[i].date;
        } else {
            first[i] = bars[i].label.substr(0, 20);
        }
        widest = std::max({widest, first[i].size(), dated && timed ? size_t(10) : size_t(0)});
    }
    const double labelWidth = kCharWidth * double(widest) + 14;
    const size_t every = std::max<size_t>(1, size_t(std::ceil(labelWidth / slot)));
    std::vector<size_t> labelled;
    for (size_t i = 0; i < n; i += every) {
        const double x = xCenter(i);
        if (x - labelWidth / 2 >= 0 && x + labelWidth / 2 <= kWidth) labelled.push_back(i);
    }
    // Under a time, its date: at the first label and wherever it changes.
    for (size_t k = 0; dated && timed && k < labelled.size(); ++k)
        if (k == 0 || stamps[labelled[k]].date != stamps[labelled[k - 1]].date)
            second[labelled[k]] = stamps[labelled[k]].date;
    svg << "<g class=\"grid\" stroke=\"#f0f0f0\">\n";
    for (size_t i : labelled)
        svg << "<line x1=\"" << Num(xCenter(i)) << "\" y1=\"" << kPriceTop << "\" x2=\""
            << Num(xCenter(i)) << "\" y2=\"" << kCodeBottom << "\"/>\n";
    svg << "</g>\n";

    // Bars without a value: shaded in the indicator panels, with a word why.
    svg << "<g class=\"blank\" fill=\"" << kBlank << "\">\n";
    bool noted = false;
    for (size_t i = 0; i < n;) {
        if (HasValue(bars[i].weight)) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < n && !HasValue(bars[j].weight)) ++j;
        const double x = kLeft + slot * double(i), width = slot * double(j - i);
        for (const auto& [top, bottom] :
             {std::pair{kWeightTop, kWeightBottom}, {kCodeTop, kCodeBottom}})
            svg << "<rect x=\"" << Num(x) << "\" y=\"" << top << "\" width=\"" << Num(width)
                << "\" height=\"" << bottom - top << "\"/>\n";
        i = j;
        noted = true;
    }
    svg << "</g>\n";
    if (noted)
        svg << "<text class=\"note\" x=\"" << kLeft + 6 << "\" y=\"" << kWeightTop + 14
            << "\" fill=\"#777\" font-size=\"11\">shaded: no value (the first 55 bars of a series, "
            << "or a missing price in the bar's 55-bar window)</text>\n";

    // Candles, each with its values as a tooltip; lines past kThinFrom bars.
    svg << "<g class=\"candles\">\n";
    for (size_t i = 0; i < n; ++i) {
        const ChartBar& b = bars[i];
        if (!(std::isfinite(b.open) && std::isfinite(b.high) && std::isfinite(b.low) &&
              std::isfinite(b.close)))
            continue;
        const char* kind = b.close > b.open ? "white" : b.close < b.open ? "black" : "doji";
        const char* colour = Colour(b);
        const double x = xCenter(i);
        const double top = yPrice(std::max(b.open, b.close)),
                     bottom = yPrice(std::min(b.open, b.close));
        svg << "<g class=\"candle " << kind << "\"><title>" << Escape(b.label) << ": open "
            << b.open << ", high " << b.high << ", low " << b.low << ", close " << b.close;
        if (HasValue(b.code))
            svg << "; CandleCode " << int(b.code) << " (" << CandleClassName(b.code)
                << "), CandleWeight " << int(b.weight);
        else
            svg << "; no value";
        svg << "</title><line x1=\"" << Num(x) << "\" y1=\"" << Num(yPrice(b.high)) << "\" x2=\""
            << Num(x) << "\" y2=\"" << Num(yPrice(b.low)) << "\" stroke=\"" << colour << "\"/>";
        if (!thin) {
            if (b.close == b.open)
                svg << "<line x1=\"" << Num(x - bodyWidth / 2) << "\" y1=\"" << Num(top)
                    << "\" x2=\"" << Num(x + bodyWidth / 2) << "\" y2=\"" << Num(top)
                    << "\" stroke=\"" << colour << "\" stroke-width=\"1.5\"/>";
            else
                svg << "<rect x=\"" << Num(x - bodyWidth / 2) << "\" y=\"" << Num(top)
                    << "\" width=\"" << Num(bodyWidth) << "\" height=\""
                    << Num(std::max(1.0, bottom - top)) << "\" fill=\"" << colour << "\"/>";
        }
        svg << "</g>\n";
    }
    svg << "</g>\n";

    // CandleWeight as bars coloured like their candles; CandleCode as markers.
    svg << "<g class=\"weights\">\n";
    for (size_t i = 0; i < n; ++i) {
        if (!HasValue(bars[i].weight)) continue;
        const double y = yWeight(bars[i].weight);
        svg << "<rect class=\"weight\" x=\"" << Num(xCenter(i) - bodyWidth / 2) << "\" y=\""
            << Num(std::min(y, yZero)) << "\" width=\"" << Num(bodyWidth) << "\" height=\""
            << Num(std::fabs(y - yZero)) << "\" fill=\"" << Colour(bars[i]) << "\"/>\n";
    }
    svg << "</g>\n<g class=\"codes\">\n";
    for (size_t i = 0; i < n; ++i)
        if (HasValue(bars[i].code))
            svg << "<circle class=\"code\" cx=\"" << Num(xCenter(i)) << "\" cy=\""
                << Num(yCode(bars[i].code)) << "\" r=\"" << Num(std::clamp(slot * 0.35, 0.8, 3.0))
                << "\" fill=\"" << Colour(bars[i]) << "\"/>\n";
    svg << "</g>\n";

    svg << "<g class=\"time-axis\" fill=\"#444\" text-anchor=\"middle\">\n";
    for (size_t i : labelled) {
        svg << "<line x1=\"" << Num(xCenter(i)) << "\" y1=\"" << kCodeBottom << "\" x2=\""
            << Num(xCenter(i)) << "\" y2=\"" << kCodeBottom + 5 << "\" stroke=\"#888\"/><text x=\""
            << Num(xCenter(i)) << "\" y=\"" << kAxisY << "\">" << Escape(first[i], 20)
            << "</text>\n";
        if (!second[i].empty())
            svg << "<text x=\"" << Num(xCenter(i)) << "\" y=\"" << kAxisY + 15 << "\">"
                << Escape(second[i], 20) << "</text>\n";
    }
    svg << "</g>\n</svg>\n";
    return svg.str();
}

}  // namespace teskorin::tool
