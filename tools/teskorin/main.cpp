// teskorin [FILE]: reads CSV bars, writes them back with CandleCode and
// CandleWeight appended. Nothing is written unless the whole input was read
// and understood. A regular file is read twice, so that only the prices and
// the results stay in memory; standard input and pipes are held whole, up
// to kMaxHeldBytes.
#include <new>

#include "teskorin/compute.h"
#include "teskorin/input_file.h"
#include "teskorin/messages.h"
#include "teskorin/options.h"
#include "teskorin/output.h"
#include "teskorin/read_input.h"
#include "teskorin/write_results.h"

namespace {

int Run(int argc, char** argv) {
    using namespace teskorin::tool;
    Options options;
    if (const auto status = ParseCommandLine(argc, argv, options)) return *status;
    InputFile input(options.input);
    if (auto refused = CheckOutputs(options, input)) return Fail(*refused);
    RemoveTemporariesOnSignals();
    if (auto error = input.Open()) return Fail({*error});
    InputBars bars;
    if (auto failure = ReadInput(input, options, bars)) return Fail(*failure);
    const Candles candles = ComputeCandles(bars, options.newestFirst);
    if (auto failure = WriteResults(input, options, bars, candles)) return Fail(*failure);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Memory that runs out (a ulimit, a huge series) ends the tool with a
    // message, its temporary files removed as the outputs unwind.
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        return teskorin::tool::Fail({"out of memory"});
    }
}
