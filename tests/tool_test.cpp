// The command-line tool, run as a user would.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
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

// Day k of 2024 from 1 January, k < 60.
std::string Day(size_t k) {
    char text[16];
    std::snprintf(text, sizeof text, "2024-%02d-%02d", k < 31 ? 1 : 2, int(k < 31 ? k + 1 : k - 30));
    return text;
}

std::string ExampleCsv(bool crlf = false) {
    const Series s = ExampleSeries();
    std::ostringstream csv;
    const char* eol = crlf ? "\r\n" : "\n";
    csv << "\"Date\",open,HIGH,Low,\"Close\",Volume" << eol;
    for (size_t k = 0; k < s.size(); ++k)
        csv << Day(k) << "," << s.open[k] << "," << s.high[k] << "," << s.low[k] << ","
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
            std::vector<std::string> lines = Lines(r.out);
            for (std::string& line : lines) {  // each line keeps the ending it came with
                ASSERT_EQ(!line.empty() && line.back() == '\r', crlf) << line;
                if (crlf) line.pop_back();
            }
            ASSERT_EQ(lines.size(), 61u);
            EXPECT_EQ(lines[0], "\"Date\",open,HIGH,Low,\"Close\",Volume,CandleCode,CandleWeight");
            EXPECT_EQ(lines[1], "2024-01-01,100,100,99.5,99.5,1000,,");
            const Golden want = ReadGolden("example-series.csv");
            for (size_t bar = 0; bar < want.code.size(); ++bar) {
                const std::string& line = lines[bar + 1];
                std::string tail = ",,";
                if (want.code[bar] != NoValue)
                    tail = "," + std::to_string(int(want.code[bar])) + "," +
                           std::to_string(int(want.weight[bar]));
                EXPECT_EQ(line.substr(line.size() - tail.size()), tail)
                    << line << "; " << RegenerateHint();
                EXPECT_EQ(line.rfind(Day(bar) + ",", 0), 0u) << line;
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

// The example series written with other delimiters and line endings gives
// the same values, each line keeping its ending.
TEST_F(Tool, DelimitersAndLineEndingsAsFilesComeFromVendors) {
    const std::string comma = ExampleCsv();
    const Outcome want = Run("'" + Write("comma.csv", comma).string() + "'");
    ASSERT_EQ(want.status, 0) << want.err;
    struct Variant {
        const char* what;
        char delimiter;
        const char* ending;
        const char* option;
    };
    const Variant variants[] = {{"semicolon", ';', "\n", ""},
                                {"tab", '\t', "\n", ""},
                                {"CR only", ',', "\r", ""},
                                {"CRLF", ',', "\r\n", ""},
                                {"pipe, named", '|', "\n", "--delimiter '|'"}};
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.what);
        std::string text = comma;
        std::replace(text.begin(), text.end(), ',', v.delimiter);
        std::string converted;
        for (char ch : text) converted += ch == '\n' ? std::string(v.ending) : std::string(1, ch);
        const Outcome got =
            Run(std::string(v.option) + " '" + Write("v.csv", converted).string() + "'");
        ASSERT_EQ(got.status, 0) << got.err;
        std::string expected = want.out;
        std::replace(expected.begin(), expected.end(), ',', v.delimiter);
        std::string expectedConverted;
        for (char ch : expected)
            expectedConverted += ch == '\n' ? std::string(v.ending) : std::string(1, ch);
        EXPECT_EQ(got.out, expectedConverted);
    }
}

TEST_F(Tool, NewestFirstReadsInReverseAndWritesRowsAsTheyCame) {
    const Series s = RandomWalk(120, 83);
    std::ostringstream oldest, newest;
    oldest << "Date,Open,High,Low,Close\n";
    newest << "Date,Open,High,Low,Close\n";
    std::vector<std::string> rows;
    for (size_t k = 0; k < s.size(); ++k) {
        std::ostringstream row;
        row << "2024-" << (k / 28 + 1 < 10 ? "0" : "") << k / 28 + 1 << "-"
            << (k % 28 + 1 < 10 ? "0" : "") << k % 28 + 1 << "," << s.open[k] << "," << s.high[k]
            << "," << s.low[k] << "," << s.close[k];
        rows.push_back(row.str());
        oldest << row.str() << "\n";
    }
    for (size_t k = rows.size(); k-- > 0;) newest << rows[k] << "\n";
    const Outcome forward = Run("'" + Write("oldest.csv", oldest.str()).string() + "'");
    const Outcome refused = Run("'" + Write("newest.csv", newest.str()).string() + "'");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("--newest-first"), std::string::npos) << refused.err;
    const Outcome reversed = Run("--newest-first '" + (dir / "newest.csv").string() + "'");
    ASSERT_EQ(reversed.status, 0) << reversed.err;
    std::vector<std::string> a = Lines(forward.out), b = Lines(reversed.out);
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(a[0], b[0]);
    std::reverse(b.begin() + 1, b.end());
    EXPECT_EQ(a, b);
}

TEST_F(Tool, OutputsAreWrittenWholeBothOrNeitherAndNeverOverTheInput) {
    const fs::path csv = Write("bars.csv", ExampleCsv());
    const fs::path out = dir / "out.csv", chart = dir / "chart.svg";
    const Outcome ok =
        Run("'" + csv.string() + "' -o '" + out.string() + "' --chart '" + chart.string() + "'");
    ASSERT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out, "");
    EXPECT_EQ(Slurp(out), Run("'" + csv.string() + "'").out);
    EXPECT_EQ(Slurp(chart).rfind("<?xml", 0), 0u);
    struct Refused {
        const char* what;
        std::string args;
    };
    fs::create_directories(dir / "sub");
    const Refused refused[] = {
        {"the chart over the input", "--chart '" + csv.string() + "'"},
        {"the chart over the input by another name",
         "--chart '" + (dir / "sub" / ".." / "bars.csv").string() + "'"},
        {"the CSV over the input", "-o '" + csv.string() + "'"},
        {"both to standard output", "--chart -"},
    };
    const std::string before = Slurp(csv);
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.what);
        const Outcome got = Run("'" + csv.string() + "' " + r.args);
        EXPECT_EQ(got.status, 2) << got.err;
        EXPECT_EQ(got.out, "");
        EXPECT_EQ(Slurp(csv), before);
    }
    // The chart to standard output, the CSV to a file.
    const Outcome chartOut = Run("'" + csv.string() + "' -o '" + out.string() + "' --chart -");
    ASSERT_EQ(chartOut.status, 0) << chartOut.err;
    EXPECT_EQ(chartOut.out.rfind("<?xml", 0), 0u);
    // A CSV that cannot be written leaves no chart.
    fs::remove(chart);
    const Outcome noCsv = Run("'" + csv.string() + "' -o '" + (dir / "none" / "x.csv").string() +
                              "' --chart '" + chart.string() + "'");
    EXPECT_EQ(noCsv.status, 1);
    EXPECT_FALSE(fs::exists(chart));
}

// Renaming into place must not replace what the output names: a symbolic
// link is followed, a pipe or a device (/dev/null) is written through.
TEST_F(Tool, OutputThroughALinkOrAPipeKeepsIt) {
    const fs::path csv = Write("bars.csv", ExampleCsv());
    const std::string want = Run("'" + csv.string() + "'").out;
    const fs::path real = dir / "real.csv", link = dir / "link.csv", fifo = dir / "fifo";
    Write("real.csv", "old");
    fs::create_symlink(real, link);
    ASSERT_EQ(Run("'" + csv.string() + "' -o '" + link.string() + "'").status, 0);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Slurp(real), want);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string command = "cat '" + fifo.string() + "' > '" + (dir / "piped").string() +
                                "' & '" + TESKORIN_TOOL_PATH + "' '" + csv.string() + "' -o '" +
                                fifo.string() + "'; status=$?; wait; exit $status";
    const int raw = std::system(command.c_str());
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 0);
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(Slurp(dir / "piped"), want);
}

TEST_F(Tool, WarningsAndReasons) {
    const Outcome headerOnly = Run("'" + Write("h.csv", "Open,High,Low,Close\n").string() + "'");
    EXPECT_EQ(headerOnly.status, 0);
    EXPECT_EQ(headerOnly.out, "Open,High,Low,Close,CandleCode,CandleWeight\n");
    EXPECT_NE(headerOnly.err.find("a header and no bars"), std::string::npos) << headerOnly.err;

    const Outcome contradictory = Run(
        "'" +
        Write("c.csv", "Open,High,Low,Close\n1,2,0.5,1.5\n1,1.2,0.5,1.5\n1,2,1.2,1.5\n").string() +
        "'");
    EXPECT_EQ(contradictory.status, 0);
    EXPECT_NE(contradictory.err.find(
                  "2 bar(s) with a high below the body or a low above it, the first on line 3"),
              std::string::npos)
        << contradictory.err;

    const Outcome directory = Run("'" + dir.string() + "'");
    EXPECT_EQ(directory.status, 1);
    EXPECT_NE(directory.err.find("is a directory"), std::string::npos) << directory.err;

    const Outcome renamed =
        Run("--open Eröffnung --high Hoch --low Tief --close Schluss '" +
            Write("de.csv", "Eröffnung;Hoch;Tief;Schluss\n1;2;0.5;1.5\n").string() + "'");
    EXPECT_EQ(renamed.status, 0) << renamed.err;
}

// --explain names each bar's classes; the names come from the code's layout.
TEST_F(Tool, ExplainNamesTheClasses) {
    const Outcome r = Run("--explain '" + Write("bars.csv", ExampleCsv()).string() + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    EXPECT_NE(lines[0].find(",CandleCode,CandleWeight,CandleClass"), std::string::npos);
    const std::pair<size_t, const char*> rows[] = {
        {55 + 1, ",8,-120,black-large up-medium lo-large"},  // code 8
        {57 + 1, ",49,-68,doji up-none lo-medium"},          // code 49
        {59 + 1, ",124,124,white-large up-large lo-large"},  // code 124
        {1, ",,,"},                                          // no value
    };
    for (const auto& [line, tail] : rows)
        EXPECT_EQ(lines[line].substr(lines[line].size() - std::string(tail).size()), tail)
            << lines[line];
}

// Separate Date and Time columns label the chart's bars together.
TEST_F(Tool, SeparateDateAndTimeColumnsMakeOneLabel) {
    std::ostringstream csv;
    csv << "Date,Time,Open,High,Low,Close\n";
    for (int k = 0; k < 70; ++k)
        csv << "2024-03-0" << 1 + k / 30 << ',' << 10 + k % 30 / 3 << ':' << k % 3 * 2 << '0'
            << ",1,2,0.5,1.5\n";
    const fs::path chart = dir / "c.svg";
    const Outcome r = Run("'" + Write("dt.csv", csv.str()).string() + "' -o '" +
                          (dir / "o.csv").string() + "' --chart '" + chart.string() + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(Slurp(chart).find("2024-03-03 13:00"), std::string::npos);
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
        {"short row", "Date,Open,High,Low,Close\n2024-01-01,1,2,0.5,1\n2024-01-02,1,2,0.5\n",
         ":3:5: expected 5 fields, found 4"},
        {"unterminated quote", "Open,High,Low,Close\n\"1,2,0.5,1\n",
         ":2:1: unterminated quoted field"},
        {"two close columns", "Open,High,Low,Close,close\n1,2,0.5,1,1\n",
         ":1:5: second column named 'close'"},
        {"no header", "", ":1:1: no header row"},
        {"a sign after a sign", "Open,High,Low,Close\n+-3.40,2,1,1.5\n",
         ":2:1: '+-3.40' in column Open is not a number"},
        {"beyond single precision", "Open,High,Low,Close\n1e39,2,1,1.5\n",
         ":2:1: '1e39' in column Open is out of single-precision range"},
        {"UTF-16", std::string("\xFF\xFEO\0p\0e\0n\0\n\0", 12), ":1:1: UTF-16 text"},
        {"header read as one field", "Open|High|Low|Close\n1|2|0.5|1.5\n",
         ":1:1: missing column 'open' (the header was read as one field with the comma as "
         "delimiter; give another with --delimiter)"},
        {"newest first",
         "Date,Open,High,Low,Close\n2024-01-03,1,2,0.5,1.5\n2024-01-02,1,2,0.5,1.5\n",
         ":3:1: the bars must run oldest first, and '2024-01-02' comes before the bar above it"},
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
    EXPECT_NE(missing.err.find("nope.csv: No such file or directory"), std::string::npos)
        << missing.err;

    const Outcome version = Run("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_NE(version.out.find("teskorin "), std::string::npos);

    const Outcome help = Run("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("FILE"), std::string::npos);

    const Outcome bad = Run("--no-such-option");
    EXPECT_EQ(bad.status, 2);  // a bad command line
    EXPECT_EQ(bad.err.rfind("teskorin: ", 0), 0u) << bad.err;
}

TEST_F(Tool, ChartFailureLeavesNothingBehind) {
    const fs::path csv = Write("bars.csv", ExampleCsv());
    const fs::path nowhere = dir / "missing-folder" / "chart.svg";
    const Outcome r = Run("'" + csv.string() + "' --chart '" + nowhere.string() + "'");
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("cannot create " + nowhere.string()), std::string::npos) << r.err;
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
