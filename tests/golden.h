// Expected outputs checked in under tests/golden: one line per bar,
// "bar,CandleCode,CandleWeight", both empty where the bar has no value.
// The reference writes them (the `golden` target); every test that needs
// them reads them from there.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "definition/constants.h"
#include "fixtures.h"

namespace teskorin::test {

struct Golden {
    std::vector<float> code, weight;  // NoValue where the file's field is empty
};

inline const char* RegenerateHint() {
    return "if the change is intended, regenerate the expected outputs with "
           "`cmake --build build --target golden` and review the diff of tests/golden";
}

inline Golden ReadGolden(const std::string& name) {
    Golden g;
    std::ifstream in(std::string(TESKORIN_GOLDEN_DIR) + "/" + name);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        const size_t a = line.find(','), b = line.find(',', a + 1);
        const std::string code = line.substr(a + 1, b - a - 1), weight = line.substr(b + 1);
        g.code.push_back(code.empty() ? NoValue : std::strtof(code.c_str(), nullptr));
        g.weight.push_back(weight.empty() ? NoValue : std::strtof(weight.c_str(), nullptr));
    }
    return g;
}

inline void ExpectGolden(const std::string& name, const std::vector<float>& code,
                         const std::vector<float>& weight) {
    const Golden want = ReadGolden(name);
    ASSERT_FALSE(want.code.empty()) << "cannot read tests/golden/" << name;
    ASSERT_EQ(code.size(), want.code.size()) << name;
    for (size_t bar = 0; bar < code.size(); ++bar) {
        ASSERT_EQ(Bits(code[bar]), Bits(want.code[bar]))
            << "CandleCode of bar " << bar << " differs from tests/golden/" << name << "; "
            << RegenerateHint();
        ASSERT_EQ(Bits(weight[bar]), Bits(want.weight[bar]))
            << "CandleWeight of bar " << bar << " differs from tests/golden/" << name << "; "
            << RegenerateHint();
    }
}

}  // namespace teskorin::test
