// The command-line tool, run as a user would.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "definition/constants.h"
#include "fixtures.h"
#include "golden.h"

namespace teskorin::test {
namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status;
    std::string out, err;
};

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class Tool : public ::testing::Test {
protected:
    fs::path dir = fs::temp_directory_path() /
                   ("teskorin-tool-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }

    fs::path Write(const std::string& name, const std::string& text) {
        std::ofstream(dir / name, std::ios::binary) << text;
        return dir / name;
    }

    Outcome Run(const std::string& args, const std::string& stdinFile = "") {
        std::string command = std::string("'") + TESKORIN_TOOL_PATH + "' " + args + " > '" +
                              (dir / "out").string() + "' 2> '" + (dir / "err").string() + "'";
        if (!stdinFile.empty()) command += " < '" + stdinFile + "'";
        const int raw = std::system(command.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(dir / "out"), Slurp(dir / "err")};
    }
};

std::string ExampleCsv(bool crlf = false) {
    const Series s = ExampleSeries();
    std::ostringstream csv;
    const char* eol = crlf ? "\r\n" : "\n";
    csv << "\"Date\",open,HIGH,Low,\"Close\",Volume" << eol;
    for (size_t k = 0; k < s.size(); ++k)
        csv << "2024-01-" << k << "," << s.open[k] << "," << s.high[k] << "," << s.low[k] << ","
            << s.close[k] << "," << 1000 + k << eol;
    return csv.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST_F(Tool, AppendsCodeAndWeightAndCarriesOtherColumns) {
    for (bool crlf : {false, true}) {
        const fs::path csv = Write("bars.csv", ExampleCsv(crlf));
        for (const Outcome& r :
             {Run("'" + csv.string() + "'"), Run("", csv.string()), Run("-", csv.string())}) {
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            const std::vector<std::string> lines = Lines(r.out);
            ASSERT_EQ(lines.size(), 61u);
            EXPECT_EQ(lines[0], "\"Date\",open,HIGH,Low,\"Close\",Volume,CandleCode,CandleWeight");
            EXPECT_EQ(lines[1], "2024-01-0,100,100,99.5,99.5,1000,,");
            const Golden want = ReadGolden("example-series.csv");
            for (size_t bar = 0; bar < want.code.size(); ++bar) {
                const std::string& line = lines[bar + 1];
                std::string tail = ",,";
                if (want.code[bar] != NoValue)
                    tail = "," + std::to_string(int(want.code[bar])) + "," +
                           std::to_string(int(want.weight[bar]));
                EXPECT_EQ(line.substr(line.size() - tail.size()), tail)
                    << line << "; " << RegenerateHint();
                EXPECT_EQ(line.rfind("2024-01-" + std::to_string(bar) + ",", 0), 0u) << line;
            }
        }
    }
}

TEST_F(Tool, BundledSampleGivesTheExpectedOutputs) {
    const Outcome r = Run(std::string("'") + TESKORIN_SAMPLE_CSV + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    const Golden want = ReadGolden("daily-bars.csv");
    ASSERT_EQ(lines.size(), want.code.size() + 1);
    std::vector<float> code, weight;
    for (size_t bar = 0; bar < want.code.size(); ++bar) {
        const std::string& line = lines[bar + 1];
        const size_t b = line.rfind(','), a = line.rfind(',', b - 1);
        const std::string c = line.substr(a + 1, b - a - 1), w = line.substr(b + 1);
        code.push_back(c.empty() ? NoValue : std::stof(c));
        weight.push_back(w.empty() ? NoValue : std::stof(w));
    }
    ExpectGolden("daily-bars.csv", code, weight);
}

// Two symbols' bars interleaved row by row: with --by each row gets the
// values its symbol's rows give alone, in file order.
TEST_F(Tool, BySymbolEqualsEachSymbolAlone) {
    const Series a = RandomWalk(150, 81), b = RandomWalk(120, 82);
    std::ostringstream mixed, onlyA, onlyB;
    const char* header = "Symbol,Open,High,Low,Close\n";
    mixed << header;
    onlyA << header;
    onlyB << header;
    auto row = [](std::ostream& out, const char* symbol, const Series& s, size_t k) {
        out << symbol << ',' << s.open[k] << ',' << s.high[k] << ',' << s.low[k] << ','
            << s.close[k] << '\n';
    };
    for (size_t k = 0; k < 150; ++k) {
        row(mixed, "AAA", a, k);
        row(onlyA, "AAA", a, k);
        if (k < 120) {
            row(mixed, "BBB", b, k);
            row(onlyB, "BBB", b, k);
        }
    }
    const Outcome together = Run("--by symbol '" + Write("mixed.csv", mixed.str()).string() + "'");
    ASSERT_EQ(together.status, 0) << together.err;
    const std::vector<std::string> aLines =
        Lines(Run("'" + Write("a.csv", onlyA.str()).string() + "'").out);
    const std::vector<std::string> bLines =
        Lines(Run("'" + Write("b.csv", onlyB.str()).string() + "'").out);
    size_t nextA = 1, nextB = 1;
    for (const std::string& line : Lines(together.out)) {
        if (line.rfind("AAA,", 0) == 0) {
            EXPECT_EQ(line, aLines.at(nextA++));
        } else if (line.rfind("BBB,", 0) == 0) {
            EXPECT_EQ(line, bLines.at(nextB++));
        }
    }
    EXPECT_EQ(nextA, 151u);
    EXPECT_EQ(nextB, 121u);
    const Outcome missing = Run("--by ticker '" + (dir / "mixed.csv").string() + "'");
    EXPECT_NE(missing.status, 0);
    EXPECT_NE(missing.err.find("no column named 'ticker'"), std::string::npos) << missing.err;
}

TEST_F(Tool, MalformedInputFailsWithALocationAndNoOutput) {
    struct Row {
        const char* what;
        std::string text;
        std::string location;  // expected after the file name
    };
    const Row rows[] = {
        {"missing column", "Date,Open,High,Low\n1,2,3,4\n", ":1:4: missing column 'close'"},
        {"price is not a number", "Open,High,Low,Close\n1,2,0.5,1\n1,2,abc,1\n",
         ":3:3: 'abc' in column Low is not a number"},
        {"empty price", "Open,High,Low,Close\n1,2,,1\n", ":2:3: '' in column Low is not a number"},
        {"short row", "Date,Open,High,Low,Close\nx,1,2,0.5,1\ny,1,2,0.5\n",
         ":3:5: expected 5 fields, found 4"},
        {"unterminated quote", "Open,High,Low,Close\n\"1,2,0.5,1\n",
         ":2:1: unterminated quoted field"},
        {"two close columns", "Open,High,Low,Close,close\n1,2,0.5,1,1\n",
         ":1:5: second column named 'close'"},
        {"no header", "", ":1:1: no header row"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const fs::path csv = Write("bad.csv", row.text);
        const Outcome r = Run("'" + csv.string() + "'");
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(csv.string() + row.location), std::string::npos) << r.err;

        const Outcome piped = Run("", csv.string());
        EXPECT_NE(piped.status, 0);
        EXPECT_EQ(piped.out, "");
        EXPECT_NE(piped.err.find("<stdin>" + row.location), std::string::npos) << piped.err;
    }
}

TEST_F(Tool, MissingFileAndUsage) {
    const Outcome missing = Run("'" + (dir / "nope.csv").string() + "'");
    EXPECT_NE(missing.status, 0);
    EXPECT_EQ(missing.out, "");
    EXPECT_NE(missing.err.find("nope.csv: cannot open"), std::string::npos) << missing.err;

    const Outcome version = Run("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_NE(version.out.find("teskorin "), std::string::npos);

    const Outcome help = Run("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("FILE"), std::string::npos);

    EXPECT_NE(Run("--no-such-option").status, 0);
}

TEST_F(Tool, ChartFailureLeavesNothingBehind) {
    const fs::path csv = Write("bars.csv", ExampleCsv());
    const fs::path nowhere = dir / "missing-folder" / "chart.svg";
    const Outcome r = Run("'" + csv.string() + "' --chart '" + nowhere.string() + "'");
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("cannot create chart " + nowhere.string()), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "missing-folder"));

    const Outcome zero =
        Run("'" + csv.string() + "' --chart '" + (dir / "c.svg").string() + "' --last 0");
    EXPECT_NE(zero.status, 0);
    EXPECT_EQ(zero.out, "");
    EXPECT_FALSE(fs::exists(dir / "c.svg"));

    const Outcome ok = Run("'" + csv.string() + "' --chart '" + (dir / "c.svg").string() + "'");
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(Slurp(dir / "c.svg").rfind("<?xml", 0), 0u);
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace teskorin::test
