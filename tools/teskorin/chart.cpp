#include "teskorin/chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>

#include "teskorin/utf8.h"

namespace teskorin::tool {

namespace {

constexpr double kWidth = 1200, kHeight = 700;
constexpr double kLeft = 92, kRight = 1140;              // plot area, every pane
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

// Characters a label may show: XML 1.0's Char production without the
// control characters (C0, DEL, C1), which a label never needs.
bool Shown(char32_t c) {
    return (c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Text as XML character data that any input leaves well-formed: bytes that
// are not UTF-8 (a latin-1 date column, say) and characters XML or a label
// cannot hold become U+FFFD, markup characters become entities, and a label
// longer than `limit` characters is cut with an ellipsis.
std::string Escape(const std::string& text, size_t limit = 60) {
    static const std::string kReplacement = "\xEF\xBF\xBD";
    std::string out;
    size_t characters = 0;
    for (size_t i = 0; i < text.size() && characters < limit; ++characters) {
        const Utf8Char d = DecodeUtf8(text, i);
        if (!d.ok || !Shown(d.point)) {
            out += kReplacement;
        } else {
            switch (d.point) {
                case '&': out += "&amp;"; break;
                case '<': out += "&lt;"; break;
                case '>': out += "&gt;"; break;
                case '"': out += "&quot;"; break;
                case '\'': out += "&apos;"; break;
                default: out.append(text, i, d.length);
            }
        }
        i += d.length;
        if (characters + 1 == limit && i < text.size()) out += "\xE2\x80\xA6";  // …
    }
    return out;
}

// The first `count` characters of a label, cut between characters (a cut
// inside a sequence would show as a U+FFFD the label does not hold).
std::string Prefix(const std::string& text, size_t count) {
    size_t i = 0;
    for (size_t k = 0; k < count && i < text.size(); ++k) i += DecodeUtf8(text, i).length;
    return text.substr(0, i);
}

size_t Characters(const std::string& text) {
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++count) i += DecodeUtf8(text, i).length;
    return count;
}

std::string Num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    std::string s = buf;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s == "-0" ? "0" : s;
}

// Values as the library writes them. Anything else (the no-value marker, or
// a caller's slip) is drawn as no value rather than used as an index.
bool IsCode(float v) { return v >= 0 && v <= 127 && v == std::floor(v); }
bool IsWeight(float v) { return v >= -124 && v <= 124 && v == std::floor(v); }

// About `target` round tick values covering [lo, hi], at most 4 * target + 1
// of them for any finite bounds. Each tick is a whole multiple of the step,
// counted by an integer: adding the step to a running value stalls where
// the step is below its resolution (prices of 1e16 and up, or a range
// narrow for its magnitude) and never reached hi.
std::vector<double> Ticks(double lo, double hi, int target) {
    if (!(lo < hi) || !std::isfinite(lo) || !std::isfinite(hi)) return {};
    const double raw = (hi / 2 - lo / 2) / target * 2;  // halves: no overflow
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    double step = magnitude;
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (raw <= m * magnitude) {
            step = m * magnitude;
            break;
        }
    if (!(step > 0) || !std::isfinite(step)) return {};
    const double first = std::ceil(lo / step), last = std::floor(hi / step + 1e-9);
    // Past 2^52 neighbouring multiples are no longer distinct numbers.
    if (!(first <= last) || last - first > 4.0 * target || std::fabs(first) > 0x1p52 ||
        std::fabs(last) > 0x1p52)
        return {};
    std::vector<double> ticks;
    for (int k = 0; k <= int(last - first); ++k) {
        const double multiple = first + k;
        ticks.push_back(multiple == 0 ? 0.0 : multiple * step);  // never "-0"
    }
    return ticks;
}

std::string TickLabel(double v, int extraDigits) {
    char buf[40];
    const double a = std::fabs(v);
    const int digits = (a != 0 && (a >= 1e6 || a < 1e-3) ? 3 : 6) + extraDigits;
    std::snprintf(buf, sizeof buf, "%.*g", digits, v);
    return buf;
}

// Labels as short as they were, with more digits where neighbours would
// read alike (ticks 5e14 apart at 1e17, say).
std::vector<std::string> TickLabels(const std::vector<double>& ticks) {
    std::vector<std::string> labels;
    for (int extra = 0; extra <= 14; ++extra) {
        labels.clear();
        for (double t : ticks) labels.push_back(TickLabel(t, extra));
        if (std::adjacent_find(labels.begin(), labels.end()) == labels.end()) break;
    }
    return labels;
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
    if (!IsCode(code)) return "";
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
    if (lo == hi) {
        // One price: a range around it that its magnitude can resolve (at
        // 1e17, lo - 1 is lo).
        const double half = std::max(1.0, std::fabs(lo) / 100);
        lo -= half;
        hi += half;
    }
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

    // Panes, their axes and names.
    svg << "<g class=\"axes\" fill=\"#444\">\n";
    for (const auto& [top, bottom] :
         {std::pair{kPriceTop, kPriceBottom}, {kWeightTop, kWeightBottom}, {kCodeTop, kCodeBottom}})
        svg << "<rect class=\"pane\" x=\"" << kLeft << "\" y=\"" << top << "\" width=\""
            << kRight - kLeft << "\" height=\"" << bottom - top
            << "\" fill=\"none\" stroke=\"#cccccc\"/>\n";
    const std::vector<double> ticks = Ticks(lo, hi, 6);
    const std::vector<std::string> tickLabels = TickLabels(ticks);
    for (size_t k = 0; k < ticks.size(); ++k) {
        const double y = yPrice(ticks[k]);
        svg << "<line x1=\"" << kLeft << "\" y1=\"" << Num(y) << "\" x2=\"" << kRight << "\" y2=\""
            << Num(y) << "\" stroke=\"#eeeeee\"/><text x=\"" << kLeft - 6 << "\" y=\"" << Num(y + 4)
            << "\" text-anchor=\"end\">" << tickLabels[k] << "</text>\n";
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
    using Pane = std::tuple<const char*, double, double>;
    for (const auto& [name, top, bottom] :
         {Pane{"price", kPriceTop, kPriceBottom}, Pane{"weight", kWeightTop, kWeightBottom},
          Pane{"code", kCodeTop, kCodeBottom}}) {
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
            first[i] = Prefix(bars[i].label, 20);
        }
        widest = std::max({widest, Characters(first[i]), dated && timed ? size_t(10) : size_t(0)});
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

    // Bars without a value: shaded in the indicator panes, with a word why.
    svg << "<g class=\"blank\" fill=\"" << kBlank << "\">\n";
    bool noted = false;
    for (size_t i = 0; i < n;) {
        if (IsWeight(bars[i].weight)) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < n && !IsWeight(bars[j].weight)) ++j;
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
        if (IsCode(b.code)) {
            svg << "; CandleCode " << int(b.code) << " (" << CandleClassName(b.code) << ")";
            if (IsWeight(b.weight)) svg << ", CandleWeight " << int(b.weight);
        } else {
            svg << "; no value";
        }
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
        if (!IsWeight(bars[i].weight)) continue;
        const double y = yWeight(bars[i].weight);
        svg << "<rect class=\"weight\" x=\"" << Num(xCenter(i) - bodyWidth / 2) << "\" y=\""
            << Num(std::min(y, yZero)) << "\" width=\"" << Num(bodyWidth) << "\" height=\""
            << Num(std::fabs(y - yZero)) << "\" fill=\"" << Colour(bars[i]) << "\"/>\n";
    }
    svg << "</g>\n<g class=\"codes\">\n";
    for (size_t i = 0; i < n; ++i)
        if (IsCode(bars[i].code))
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
