// libFuzzer target: input bytes become a title and a handful of chart bars
// (labels of raw bytes, prices of raw float bits, codes and weights from the
// values the library writes and a few it never does); the SVG RenderChart
// returns must parse as well-formed XML with libxml2, hold one candle group
// for each bar with four finite prices, and stay within a size bounded by
// the number of bars. CandleClassName must name any code, or give "".
//
// Input: byte 0 the number of bars (0 to 7), byte 1 flags, then the title
// (a length byte and its bytes), then per bar a label (a length byte and its
// bytes), 16 bytes of prices, a code byte and a weight byte.
// Flags: bit 0, every bar takes bar 0's prices; bit 1, each bar is flat at
// its open; bits 2 and 3 both, the bars repeat to 320 (thin candles).
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "teskorin.h"
#include "teskorin/chart.h"

namespace {

using teskorin::tool::ChartBar;

void Require(bool ok) {
    if (!ok) __builtin_trap();
}

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kCodes[] = {TESKORIN_NO_VALUE,
                        0,
                        1,
                        15,
                        16,
                        63,
                        64,
                        79,
                        112,
                        127,
                        128,
                        -1,
                        0.5f,
                        255,
                        1e9f,
                        -1e9f,
                        kNaN,
                        kInf,
                        -kInf,
                        FLT_MAX};
const float kWeights[] = {TESKORIN_NO_VALUE,
                          -124,
                          -64,
                          -4,
                          4,
                          60,
                          124,
                          0,
                          128,
                          -128,
                          200,
                          2.5f,
                          1e9f,
                          -1e9f,
                          kNaN,
                          kInf,
                          -kInf,
                          -FLT_MAX};

// Bytes of the input, read front to back; zeros once it runs out.
struct Reader {
    const uint8_t* data;
    size_t size, at = 0;
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    std::string Text() {
        const size_t want = Byte() % 64, length = std::min(want, size - std::min(at, size));
        std::string text(reinterpret_cast<const char*>(data) + at, length);
        at += length;
        return text;
    }
    float Float() {
        uint32_t bits = 0;
        for (int k = 0; k < 4; ++k) bits = bits << 8 | Byte();
        float v;
        std::memcpy(&v, &bits, 4);
        return v;
    }
    bool Done() const { return at >= size; }
};

size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

void Quiet(void*, const char*, ...) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    xmlInitParser();
    xmlSetGenericErrorFunc(nullptr, Quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    const size_t wanted = in.Byte() % 8;
    const uint8_t flags = in.Byte();
    const std::string title = in.Text();
    std::vector<ChartBar> bars;
    for (size_t k = 0; k < wanted && !in.Done(); ++k) {
        ChartBar b;
        b.label = in.Text();
        b.open = in.Float(), b.high = in.Float(), b.low = in.Float(), b.close = in.Float();
        if (flags & 1 && !bars.empty())
            b.open = bars[0].open, b.high = bars[0].high, b.low = bars[0].low,
            b.close = bars[0].close;
        if (flags & 2) b.high = b.low = b.close = b.open;
        b.code = kCodes[in.Byte() % (sizeof kCodes / sizeof *kCodes)];
        b.weight = kWeights[in.Byte() % (sizeof kWeights / sizeof *kWeights)];
        bars.push_back(b);
    }
    if ((flags & 12) == 12 && !bars.empty())
        for (size_t k = bars.size(); k < 320; ++k) bars.push_back(bars[k % bars.size()]);

    for (const ChartBar& b : bars) {
        const std::string name = teskorin::tool::CandleClassName(b.code);
        const bool code = b.code >= 0 && b.code <= 127 && b.code == std::floor(b.code);
        Require(name.empty() != code);
        Require(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz- ") == std::string::npos);
    }
    if (size >= 4) {
        float any;  // the last four bytes, any bits: no index past the names
        std::memcpy(&any, data + size - 4, 4);
        Require(teskorin::tool::CandleClassName(any).size() < 40);
    }

    const std::string svg = teskorin::tool::RenderChart(bars, title);
    // A fixed frame, then per bar a tooltip of at most 60 characters (six
    // bytes each, escaped), its numbers and shapes, and two axis labels.
    Require(svg.size() <= 16384 + 4096 * bars.size());

    size_t candles = 0;
    for (const ChartBar& b : bars)
        candles += std::isfinite(b.open) && std::isfinite(b.high) && std::isfinite(b.low) &&
                   std::isfinite(b.close);
    Require(Count(svg, "<g class=\"candle ") == candles);

    // Well-formed XML: no network, no DTD loading, no entity substitution.
    xmlParserCtxtPtr context = xmlNewParserCtxt();
    Require(context != nullptr);
    xmlDocPtr doc = xmlCtxtReadMemory(context, svg.data(), int(svg.size()), "chart.svg", nullptr,
                                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    Require(doc != nullptr && context->wellFormed && context->nsWellFormed);
    const xmlNode* root = xmlDocGetRootElement(doc);
    Require(root != nullptr && std::strcmp(reinterpret_cast<const char*>(root->name), "svg") == 0);
    xmlFreeDoc(doc);
    xmlFreeParserCtxt(context);
    return 0;
}
