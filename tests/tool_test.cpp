// The command-line tool, run as a user would.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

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

    // `prefix`: shell commands before the tool's, such as a umask.
    Outcome Run(const std::string& args, const std::string& stdinFile = "",
                const std::string& prefix = "") {
        std::string command = prefix + "'" + TESKORIN_TOOL_PATH + "' " + args + " > '" +
                              (dir / "out").string() + "' 2> '" + (dir / "err").string() + "'";
        if (!stdinFile.empty()) command += " < '" + stdinFile + "'";
        const int raw = std::system(command.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(dir / "out"), Slurp(dir / "err")};
    }

    // Starts the tool with `args` and its standard output on `out`, with
    // the signals it handles at their defaults. With `gate`, the child
    // waits for a byte on it before it runs the tool; with `user`, it runs
    // the tool as that user (the test runs as root).
    pid_t Start(const std::vector<std::string>& args, int out, int gate = -1, uid_t user = 0) {
        std::vector<std::string> all{TESKORIN_TOOL_PATH};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string err = (dir / "err").string();
        const pid_t pid = ::fork();
        if (pid == 0) {
            char byte;
            if (gate >= 0)
                while (::read(gate, &byte, 1) < 0 && errno == EINTR) {
                }
            for (int s : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) ::signal(s, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::dup2(out, STDOUT_FILENO);
            std::FILE* e = std::fopen(err.c_str(), "w");
            if (e) ::dup2(fileno(e), STDERR_FILENO);
            if (user &&
                (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0))
                ::_exit(126);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        return pid;
    }

    // Waits for the child `pid` to end; a child stuck for minutes is killed
    // and counts as a failure, so that a fault cannot hang the suite.
    bool Reap(pid_t pid, int& raw) {
        for (int k = 0; k < 120000; ++k) {
            const pid_t got = ::waitpid(pid, &raw, WNOHANG);
            if (got == pid) return true;
            if (got < 0 && errno != EINTR) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &raw, 0);
        return false;
    }

    // The files in `dir` whose names hold ".tmp".
    std::vector<std::string> Temporaries() {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().filename().string().find(".tmp") != std::string::npos)
                found.push_back(entry.path().filename().string());
        return found;
    }
};

// A CSV of `bars` bars of a random walk, without a time column.
std::string WalkCsv(size_t bars, uint32_t seed) {
    const Series s = RandomWalk(bars, seed);
    std::ostringstream csv;
    csv << "Open,High,Low,Close\n";
    for (size_t k = 0; k < s.size(); ++k)
        csv << s.open[k] << ',' << s.high[k] << ',' << s.low[k] << ',' << s.close[k] << '\n';
    return csv.str();
}

// The bars of the example series that tests/golden/example-series.csv
// holds the outputs of.
constexpr size_t kExampleBars = 60;

// Day k of 2024 from 1 January, k < 60.
std::string Day(size_t k) {
    char text[16];
    std::snprintf(text, sizeof text, "2024-%02d-%02d", k < 31 ? 1 : 2,
                  int(k < 31 ? k + 1 : k - 30));
    return text;
}

// The example series' first bars, from tests/data, dated and with a volume.
std::string ExampleCsv(bool crlf = false) {
    const Series s = ReadDataFile("example-series.csv");
    if (s.size() < kExampleBars) {
        ADD_FAILURE() << "tests/data/example-series.csv holds " << s.size() << " bars";
        return "";
    }
    std::ostringstream csv;
    csv << std::setprecision(9);  // enough digits for any float to read back as itself
    const char* eol = crlf ? "\r\n" : "\n";
    csv << "\"Date\",open,HIGH,Low,\"Close\",Volume" << eol;
    for (size_t k = 0; k < kExampleBars; ++k)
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
    // Column names are matched in any case.
    const Outcome upper = Run("--by SYMBOL '" + (dir / "mixed.csv").string() + "'");
    ASSERT_EQ(upper.status, 0) << upper.err;
    EXPECT_EQ(upper.out, together.out);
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
        const char* message;
    };
    fs::create_directories(dir / "sub");
    const std::string fresh = (dir / "new.csv").string();
    const Refused refused[] = {
        {"the chart over the input", "--chart '" + csv.string() + "'", "will not overwrite"},
        {"the chart over the input by another name",
         "--chart '" + (dir / "sub" / ".." / "bars.csv").string() + "'", "will not overwrite"},
        {"the CSV over the input", "-o '" + csv.string() + "'", "will not overwrite"},
        {"both to standard output", "--chart -", "cannot both go to standard output"},
        {"the CSV and the chart to one file",
         "-o '" + out.string() + "' --chart '" + out.string() + "'",
         "the CSV and the chart cannot be one file"},
        {"the CSV and the chart to one new file", "-o '" + fresh + "' --chart '" + fresh + "'",
         "the CSV and the chart cannot be one file"},
        {"the CSV and the chart to one new file by two names",
         "-o '" + fresh + "' --chart '" + (dir / "sub" / ".." / "new.csv").string() + "'",
         "the CSV and the chart cannot be one file"},
    };
    const std::string before = Slurp(csv);
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.what);
        const Outcome got = Run("'" + csv.string() + "' " + r.args);
        EXPECT_EQ(got.status, 2) << got.err;
        EXPECT_EQ(got.out, "");
        EXPECT_NE(got.err.find(r.message), std::string::npos) << got.err;
        EXPECT_EQ(Slurp(csv), before);
        EXPECT_FALSE(fs::exists(fresh));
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

// Input without line ends, or without an end, is refused in bounded memory:
// each under a 1 GiB address-space limit, with a message, no output and no
// temporary file left.
TEST_F(Tool, EndlessInputIsRefusedInBoundedMemory) {
    const fs::path sparse = dir / "sparse.csv";
    std::ofstream(sparse, std::ios::binary).close();
    fs::resize_file(sparse, uint64_t(4) << 30);  // NUL bytes, no disk
    const fs::path commas = Write("commas.csv", std::string((16 << 20) - 1, ',') + "\n");
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitizer's shadow memory needs terabytes of address space: the
    // tool's own bounds still end each run, without the limit to show it.
    const std::string limit;
#else
    const std::string limit = "ulimit -v 1048576; ";
#endif
    struct Case {
        const char* what;
        std::string file, before;  // the tool's input, or what pipes into it
        std::string message;
    };
    const Case cases[] = {
        {"/dev/zero", "/dev/zero", "", "/dev/zero: more than 512 MiB to hold"},
        {"a sparse file of NUL bytes", sparse.string(), "",
         sparse.string() + ":1:1: a line longer than 16 MiB"},
        {"a pipe of endless bytes", "", "tr '\\0' x < /dev/zero | ",
         "<stdin>: more than 512 MiB to hold"},
        {"a pipe of endless bars", "", "{ echo Open,High,Low,Close; yes 1,2,0.5,1.5; } | ",
         "<stdin>: more than 512 MiB to hold"},
        {"a line of 16 MiB of delimiters", commas.string(), "",
         commas.string() + ":1:65537: more than 65536 fields"},
    };
    const fs::path out = dir / "o.csv", chart = dir / "c.svg";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = c.file.empty() ? "" : "'" + c.file + "' ";
        const Outcome r = Run(file + "-o '" + out.string() + "' --chart '" + chart.string() + "'",
                              "", limit + c.before);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("teskorin: " + c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(out));
        EXPECT_FALSE(fs::exists(chart));
        EXPECT_EQ(Temporaries(), std::vector<std::string>{});
    }
}

// A commit that fails at the CSV's rename, after the chart's, leaves both
// earlier files as they were: the chart's is put back, not lost.
TEST_F(Tool, FailedCommitLeavesBothEarlierFiles) {
    const fs::path csv = Write("bars.csv", WalkCsv(200000, 87));  // a second pass to stop in
    const std::string oldChart = "<svg>the earlier chart</svg>\n", oldCsv = "the earlier CSV\n";
    const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(sink, 0);
    struct Case {
        const char* what;
        bool directory;  // a folder put at the CSV's path during the second pass
        bool otherUser;  // the CSV's in a sticky folder and another user's (EPERM)
        const char* message;
    };
    const Case cases[] = {
        {"a folder at the CSV's path", true, false, "Is a directory"},
        {"the CSV another user's in a sticky folder", false, true, "Operation not permitted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.otherUser && ::geteuid() != 0) {
            std::cout << "skipped (needs root to run the tool as nobody): " << c.what << "\n";
            continue;
        }
        const fs::path folder = dir / (c.otherUser ? "sticky" : "plain");
        fs::create_directories(folder);
        const fs::path out = folder / "out.csv", chart = folder / "chart.svg";
        const uid_t nobody = 65534;
        if (c.otherUser) {
            ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
        }
        bool stopped = false;
        int raw = 0;
        // The tool is stopped once its CSV's temporary file is there and its
        // chart not yet renamed; a run that got past that is run again.
        for (int attempt = 0; attempt < 50; ++attempt) {
            fs::remove_all(out);
            fs::remove_all(chart);
            std::ofstream(out, std::ios::binary) << oldCsv;
            std::ofstream(chart, std::ios::binary) << oldChart;
            if (c.otherUser) {
                ASSERT_EQ(::chown(chart.c_str(), nobody, nobody), 0);
            }
            const pid_t pid = Start({csv.string(), "-o", out.string(), "--chart", chart.string()},
                                    sink, -1, c.otherUser ? nobody : 0);
            ASSERT_GT(pid, 0);
            if (c.directory) {
                const auto temporaryOf = [&](const fs::path& p) {
                    for (const auto& entry : fs::directory_iterator(folder))
                        if (entry.path().filename().string().rfind(p.filename().string() + ".tmp",
                                                                   0) == 0)
                            return true;
                    return false;
                };
                for (int k = 0; k < 200000 && !temporaryOf(out); ++k) {
                    if (::waitpid(pid, &raw, WNOHANG) == pid) break;
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                }
                if (::kill(pid, SIGSTOP) == 0 && ::waitpid(pid, &raw, WUNTRACED) == pid &&
                    WIFSTOPPED(raw)) {
                    stopped = temporaryOf(out) && Slurp(chart) == oldChart;
                    if (stopped) {
                        fs::remove(out);
                        fs::create_directory(out);
                    }
                    ::kill(pid, SIGCONT);
                }
            }
            ASSERT_TRUE(Reap(pid, raw));
            if (stopped || !c.directory) break;
        }
        if (c.directory) {
            ASSERT_TRUE(stopped) << "the tool was never stopped before its commit";
        }
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << raw;
        const std::string err = Slurp(dir / "err");
        EXPECT_NE(err.find("cannot create " + out.string() + ": " + c.message), std::string::npos)
            << err;
        EXPECT_EQ(Slurp(chart), oldChart);
        if (c.directory) {
            EXPECT_TRUE(fs::is_directory(out));
        } else {
            EXPECT_EQ(Slurp(out), oldCsv);
        }
        for (const auto& entry : fs::directory_iterator(folder))
            EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
    }
    ::close(sink);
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
        // Beyond double precision too: from_chars leaves such a double unset.
        {"beyond double precision", "Open,High,Low,Close\n1e400,2,1,1.5\n",
         ":2:1: '1e400' in column Open is out of single-precision range"},
        {"beyond double precision, negative", "Open,High,Low,Close\n1,2,-1e400,1.5\n",
         ":2:3: '-1e400' in column Low is out of single-precision range"},
        {"just beyond double precision", "Open,High,Low,Close\n1,1e309,1,1.5\n",
         ":2:2: '1e309' in column High is out of single-precision range"},
        {"control bytes in a field", "Open,High,Low,Close\n\x1B]0;x\x07\x1B[2J\t,2,1,1.5\n",
         ":2:1: '\\x1B]0;x\\x07\\x1B[2J\\t' in column Open is not a number"},
        {"bytes that are not UTF-8 and a C1 control",
         "Open,High,Low,Close\n\xC0\xAF\xED\xA0\x80\xC2\x9B"
         "1m\xC3\xA9,2,1,1.5\n",
         ":2:1: '\\xC0\\xAF\\xED\\xA0\\x80\\xC2\\x9B1m\xC3\xA9' in column Open is not a number"},
        {"a field of 10 MB", "Open,High,Low,Close\n" + std::string(10 << 20, 'x') + ",2,1,1.5\n",
         ":2:1: '" + std::string(60, 'x') + "...' in column Open is not a number"},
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
        EXPECT_LT(r.err.size(), 1000u);  // a message, not the field
        EXPECT_EQ(std::count_if(r.err.begin(), r.err.end(),
                                [](char ch) { return (unsigned char)ch < 0x20 && ch != '\n'; }),
                  0)
            << r.err;

        const Outcome piped = Run("", csv.string());
        EXPECT_NE(piped.status, 0);
        EXPECT_EQ(piped.out, "");
        EXPECT_NE(piped.err.find("<stdin>" + row.location), std::string::npos) << piped.err;
    }
}

// A price that rounds to FLT_MAX is read; one that rounds to infinity is
// refused, naming its line and column. The midpoint between FLT_MAX and
// 2^128 is a tie, which goes to the even 2^128: infinity.
TEST_F(Tool, PricesAtTheEdgeOfSinglePrecision) {
    struct Case {
        std::string price;
        bool read;
    };
    const Case cases[] = {
        {"3.4028235e38", true},
        {"3.40282356e38", true},
        {"-3.40282356e38", true},
        {"340282356779733661637539395458142568447", true},   // the midpoint less 1
        {"340282356779733661637539395458142568448", false},  // the midpoint
        {"3.4028236e38", false},
        {"1e39", false},
        {"-1e39", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.price);
        // In the High column, the second, of the third line.
        const fs::path csv =
            Write("edge.csv", "Open,High,Low,Close\n1,2,0.5,1\n1," + c.price + ",0.5,1\n");
        const Outcome r = Run("'" + csv.string() + "'");
        if (c.read) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(Lines(r.out).at(2), "1," + c.price + ",0.5,1,,");
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find(csv.string() + ":3:2: '" + c.price +
                                 "' in column High is out of single-precision range"),
                      std::string::npos)
                << r.err;
        }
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

// Time stamps are compared exactly, as what they stand for; a stamp that
// cannot be ordered is an error unless its form is given or the check waived.
TEST_F(Tool, TimeStampsRunOneWayAtTimesOfTheirOwn) {
    struct Case {
        const char* what;
        std::vector<std::string> stamps;  // of the Date column, one bar each
        std::string args;
        int status;
        std::string message;  // in the error, when status != 0
    };
    const std::string ddmm = "--date-format %d.%m.%Y";
    const std::vector<std::string> newestDdmm = {"03.01.2024", "02.01.2024", "01.01.2024"};
    const Case cases[] = {
        {"back after a nan", {"5", "nan", "3"}, "", 1, "cannot order the time stamp 'nan'"},
        {"back after a nan, unchecked", {"5", "nan", "3"}, "--no-order-check", 0, ""},
        {"epoch nanoseconds 100 ns back",
         {"1704067200000000100", "1704067200000000000"},
         "",
         1,
         "'1704067200000000000' comes before the bar above it"},
        {"epoch nanoseconds 100 ns apart",
         {"1704067200000000000", "1704067200000000100", "1704067200000000200"},
         "",
         0,
         ""},
        {"epoch seconds with fractions back",
         {"1704067200.25", "1704067200.125"},
         "",
         1,
         "comes before"},
        {"an exponent", {"1.7e9", "1700000001"}, "", 0, ""},
        {"an exponent back", {"1e3", "999"}, "", 1, "'999' comes before"},
        {"an earlier instant at a later wall-clock time",
         {"2024-01-31T09:30:00+00:00", "2024-01-31T10:00:00+05:00"},
         "",
         1,
         "'2024-01-31T10:00:00+05:00' comes before"},
        {"a later instant at an earlier wall-clock time",
         {"2024-01-31T09:30Z", "2024-01-31T09:00-01:00"},
         "",
         0,
         ""},
        {"one instant in two zones",
         {"2024-01-31T09:30Z", "2024-01-31 14:30+0500"},
         "",
         1,
         "repeats"},
        {"a repeated stamp",
         {"2024-01-01", "2024-01-02", "2024-01-02"},
         "",
         1,
         "'2024-01-02' repeats that of the bar above it; a file of many series needs --by"},
        {"two equal stamps, allowed",
         {"2024-01-02", "2024-01-02"},
         "--allow-repeated-times",
         0,
         ""},
        {"equal stamps allowed, then back",
         {"2024-01-02", "2024-01-02", "2024-01-01"},
         "--allow-repeated-times",
         1,
         "'2024-01-01' comes before"},
        {"newest first, two equal stamps allowed",
         {"2024-01-02", "2024-01-02", "2024-01-01"},
         "--newest-first --allow-repeated-times",
         0,
         ""},
        {"oldest first with --newest-first",
         {"2024-01-01", "2024-01-02"},
         "--newest-first",
         1,
         "the bars must run newest first (--newest-first), and '2024-01-02' comes after the bar "
         "above it"},
        {"DD.MM.YYYY, newest first", newestDdmm, "", 1,
         "'02.01.2024' comes before the bar above it; for files that run newest first, pass "
         "--newest-first"},
        {"DD.MM.YYYY, as newest first", newestDdmm, "--newest-first", 0, ""},
        {"DD.MM.YYYY with times", {"31.12.2023 23:59", "01.01.2024 00:00:01"}, "", 0, ""},
        {"MM/DD/YYYY", {"12/31/2023", "01/01/2024", "01/02/2024"}, "", 0, ""},
        {"MM/DD/YYYY back", {"01/02/2024", "12/31/2023"}, "", 1, "'12/31/2023' comes before"},
        {"slash dates day first, the first past 12", {"13/01/2024", "01/02/2024"}, "", 0, ""},
        // 01/02 and 02/01 read either way; 13/02 reads only day first.
        {"slash dates, month first until a stamp reads only day first",
         {"02/01/2024", "03/01/2024", "13/01/2024"},
         "",
         0,
         ""},
        {"slash dates that go back month first, day first by a later stamp",
         {"02/01/2024", "01/02/2024", "13/02/2024"},
         "",
         0,
         ""},
        {"slash dates month first, forward, though day first would go back",
         {"01/02/2024", "02/01/2024"},
         "",
         0,
         ""},
        {"slash dates that go back month first, none read only day first",
         {"02/01/2024", "01/02/2024", "03/03/2024"},
         "",
         1,
         ":3:1: the bars must run oldest first, and '01/02/2024' comes before"},
        {"slash dates, day first, then back",
         {"13/01/2024", "12/01/2024"},
         "",
         1,
         "'12/01/2024' comes before"},
        {"a stamp of another form than the first",
         {"01.01.2024", "2024-01-02"},
         "",
         1,
         "cannot order the time stamp '2024-01-02' with those above it: not of the form of the "
         "first, '01.01.2024' (dd.mm.yyyy), to which all are held; give the form with "
         "--date-format"},
        {"a slash date of no form",
         {"01/13/2024", "13/01/2024"},
         "",
         1,
         "cannot order the time stamp '13/01/2024' with those above it: not of the form of the "
         "first, '01/13/2024' (mm/dd/yyyy)"},
        {"local times repeated at the end of summer time",
         {"2023-10-29 01:55", "2023-10-29 02:00", "2023-10-29 02:55", "2023-10-29 02:00"},
         "",
         1,
         ":5:1: the time stamp '2023-10-29 02:00' goes back, less than an hour before the bar "
         "above it, as local times do when summer time ends: give stamps with a UTC offset "
         "(2023-10-29T02:00+01:00), or, for rows known to be in order, pass --no-order-check"},
        {"back after running forward: no newest-first file",
         {"2024-01-01", "2024-01-02", "2024-01-01"},
         "",
         1,
         ":4:1: the bars must run oldest first, and '2024-01-01' comes before the bar above it, "
         "after bars that ran forward: the rows are out of order\n"},
        {"half an hour back at midday: no change of the clocks",
         {"2024-03-04 12:30", "2024-03-04 12:00"},
         "",
         1,
         "'2024-03-04 12:00' comes before the bar above it; for files that run newest first"},
        {"the same times with their offsets",
         {"2023-10-29T01:55+02:00", "2023-10-29T02:00+02:00", "2023-10-29T02:55+02:00",
          "2023-10-29T02:00+01:00"},
         "",
         0,
         ""},
        {"yyyymmdd in a date column", {"20231231", "20240101", "20240102"}, "", 0, ""},
        {"yyyymmdd back", {"20240102", "20240101"}, "", 1, "'20240101' comes before"},
        {"yyyymmdd of no day",
         {"20240101", "20240230"},
         "",
         1,
         "cannot order the time stamp '20240230' with those above it"},
        {"DD.MM.YYYY read, newest first", newestDdmm, ddmm, 1,
         "'02.01.2024' comes before the bar above it; for files that run newest first, pass "
         "--newest-first"},
        {"DD.MM.YYYY read, as newest first", newestDdmm, ddmm + " --newest-first", 0, ""},
        {"DD.MM.YYYY, unchecked", newestDdmm, "--no-order-check", 0, ""},
        {"not of the form given",
         {"01.01.2024", "2024-01-02"},
         ddmm,
         1,
         "'2024-01-02': not of the form '%d.%m.%Y'"},
        {"month names",
         {"31-Jan-2024 23:59", "01-feb-2024 00:00"},
         "--date-format '%d-%b-%Y %H:%M'",
         0,
         ""},
        {"no such day", {"2024-02-30"}, "", 1, "cannot order the time stamp '2024-02-30'"},
        {"numbers after dates",
         {"2024-01-01", "1704153600"},
         "",
         1,
         "cannot order the time stamp '1704153600' with those above it"},
        {"an empty stamp", {"2024-01-01", ""}, "", 1, "cannot order the time stamp ''"},
        {"a leap second, which no instant key holds apart from the next minute",
         {"2016-12-31T23:59:60Z", "2017-01-01T00:00:00Z"},
         "",
         1,
         "cannot order the time stamp '2016-12-31T23:59:60Z'"},
        {"--by naming no column, no bars",
         {},
         "--by nosuch",
         2,
         "no column named 'nosuch' to group by"},
        {"--time naming no column, no bars", {}, "--time nosuch", 2, "no column named 'nosuch'"},
        {"--newest-first with --by",
         {"2024-01-02", "2024-01-01"},
         "--newest-first --by date",
         0,
         ""},
        {"a date format without a day",
         {"2024-01"},
         "--date-format %Y-%m",
         2,
         "--date-format needs"},
        {"a date format field unknown",
         {"2024"},
         "--date-format %d.%m.%Q",
         2,
         "unknown field '%Q'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = "Date,Open,High,Low,Close\n";
        for (const std::string& stamp : c.stamps) text += stamp + ",1,2,0.5,1.5\n";
        const Outcome r = Run(c.args + " '" + Write("t.csv", text).string() + "'");
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 0) {
            EXPECT_EQ(Lines(r.out).size(), c.stamps.size() + 1);
        } else {
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        }
    }
}

// Separate Date and Time columns make the stamp only when no column is
// named: --time names the one to check.
TEST_F(Tool, TimeNamedWinsOverDateAndTimeColumns) {
    std::string text = "Date,Time,Stamp,Open,High,Low,Close\n";
    for (int k = 1; k <= 3; ++k)  // Date and Time repeat; Stamp runs forward
        text += "2024-01-01,09:30,2024-01-0" + std::to_string(k) + ",1,2,0.5,1.5\n";
    const fs::path csv = Write("dt.csv", text);
    EXPECT_EQ(Run("'" + csv.string() + "'").status, 1);
    const Outcome named = Run("--time stamp '" + csv.string() + "'");
    EXPECT_EQ(named.status, 0) << named.err;
}

// The time column goes by the names data/time-columns.txt lists, in any
// case, the first listed winning; a column of another name orders nothing.
TEST_F(Tool, TimeColumnsAreTheNamesListed) {
    std::ifstream list(fs::path(TESKORIN_SAMPLE_CSV).parent_path().parent_path() / "data" /
                       "time-columns.txt");
    std::vector<std::string> names;
    for (std::string line; std::getline(list, line);)
        if (!line.empty()) names.push_back(line.substr(0, line.find(' ')));
    ASSERT_FALSE(names.empty());
    const std::string backwards = "\n2024-01-02,1,2,0.5,1.5\n2024-01-01,1,2,0.5,1.5\n";
    const auto upper = [](std::string name) {
        for (char& ch : name) ch = char(std::toupper((unsigned char)ch));
        return name;
    };
    struct Case {
        std::string header;  // a time column, then the prices
        int status;
    };
    std::vector<Case> cases{{"When", 0}};
    for (const std::string& name : names) {
        cases.push_back({name, 1});
        cases.push_back({upper(name), 1});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        const std::string text = c.header + ",Open,High,Low,Close" + backwards;
        const Outcome r = Run("'" + Write("t.csv", text).string() + "'");
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status) {
            EXPECT_NE(r.err.find("'2024-01-01' comes before"), std::string::npos) << r.err;
        }
    }
    // Each later name beside the first, its stamps going back: the first
    // orders the bars. (Date and Time together make one stamp instead.)
    for (size_t k = 1; k < names.size(); ++k) {
        if ((names[0] == "date" && names[k] == "time") ||
            (names[0] == "time" && names[k] == "date"))
            continue;
        SCOPED_TRACE(names[k]);
        const std::string text = names[k] + "," + names[0] + ",Open,High,Low,Close\n" +
                                 "2024-01-02,2024-01-01,1,2,0.5,1.5\n" +
                                 "2024-01-01,2024-01-02,1,2,0.5,1.5\n";
        const Outcome r = Run("'" + Write("t.csv", text).string() + "'");
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

// Two symbols' rows interleaved repeat every time stamp: without --by that
// is an error naming --by, with it each series is checked on its own.
TEST_F(Tool, InterleavedSeriesNeedBy) {
    std::string text = "Date,Symbol,Open,High,Low,Close\n";
    for (int day = 1; day <= 20; ++day)
        for (const char* symbol : {"AAA", "BBB"})
            text += "2024-01-" + std::string(day < 10 ? "0" : "") + std::to_string(day) + "," +
                    symbol + ",1,2,0.5,1.5\n";
    const fs::path csv = Write("two.csv", text);
    const Outcome alone = Run("'" + csv.string() + "'");
    EXPECT_EQ(alone.status, 1);
    EXPECT_EQ(alone.out, "");
    EXPECT_NE(alone.err.find(":3:1: the time stamp '2024-01-01' repeats that of the bar above "
                             "it; a file of many series needs --by COLUMN"),
              std::string::npos)
        << alone.err;
    const Outcome by = Run("--by symbol '" + csv.string() + "'");
    EXPECT_EQ(by.status, 0) << by.err;
    const Outcome byUpper = Run("--by SYMBOL --time DATE '" + csv.string() + "'");
    EXPECT_EQ(byUpper.status, 0) << byUpper.err;
    EXPECT_EQ(byUpper.out, by.out);
    // Within a series a repeat is still one.
    const Outcome repeated =
        Run("--by symbol '" + Write("r.csv", text + "2024-01-20,AAA,1,2,0.5,1.5\n").string() + "'");
    EXPECT_EQ(repeated.status, 1);
    EXPECT_NE(repeated.err.find("repeats that of the last bar of its series"), std::string::npos)
        << repeated.err;
}

// The chart of a newest-first file is that of the same bars oldest first:
// the newest bars, time running left to right.
TEST_F(Tool, NewestFirstChartShowsTheNewestBarsOldestLeft) {
    const Series s = RandomWalk(200, 84);
    std::vector<std::string> rows;
    for (size_t k = 0; k < s.size(); ++k) {
        std::ostringstream row;
        row << "2024-" << (k / 28 + 1 < 10 ? "0" : "") << k / 28 + 1 << "-"
            << (k % 28 + 1 < 10 ? "0" : "") << k % 28 + 1 << "," << s.open[k] << "," << s.high[k]
            << "," << s.low[k] << "," << s.close[k] << "\n";
        rows.push_back(row.str());
    }
    std::string oldest = "Date,Open,High,Low,Close\n", newest = oldest;
    for (size_t k = 0; k < rows.size(); ++k) {
        oldest += rows[k];
        newest += rows[rows.size() - 1 - k];
    }
    const fs::path a = Write("oldest.csv", oldest), b = Write("newest.csv", newest);
    for (const char* last : {"--last 120", "--last 2000"}) {
        SCOPED_TRACE(last);
        // Both from standard input, so that the titles agree.
        const std::string outputs = std::string(last) + " -o '" + (dir / "o.csv").string() +
                                    "' --chart '" + (dir / "c.svg").string() + "'";
        ASSERT_EQ(Run(outputs, a.string()).status, 0);
        const std::string want = Slurp(dir / "c.svg");
        const Outcome r = Run("--newest-first " + outputs, b.string());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(Slurp(dir / "c.svg") == want);  // (a diff of two charts says little)
    }
}

// A temporary file is never one a link planted at a name it could have
// points to, and the file it becomes has the permissions of the one it
// replaces, or those the umask leaves.
TEST_F(Tool, TemporaryFilesAreOursAlone) {
    const fs::path csv = Write("bars.csv", ExampleCsv());
    const std::string want = Run("'" + csv.string() + "'").out;
    const fs::path out = dir / "out.csv", chart = dir / "c.svg", victim = dir / "victim";
    Write("victim", "keep");
    int gate[2];
    ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
    const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid =
        Start({csv.string(), "-o", out.string(), "--chart", chart.string()}, sink, gate[0]);
    ASSERT_GT(pid, 0);
    // The names earlier versions used: the output's, then ".tmp" and the pid.
    for (const fs::path& p : {out, chart})
        fs::create_symlink(victim, p.string() + ".tmp" + std::to_string(pid));
    ASSERT_EQ(::write(gate[1], "x", 1), 1);
    int raw = 0;
    ASSERT_TRUE(Reap(pid, raw));
    ::close(gate[0]);
    ::close(gate[1]);
    ::close(sink);
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << Slurp(dir / "err");
    EXPECT_EQ(Slurp(victim), "keep");
    EXPECT_EQ(Slurp(out), want);
    EXPECT_EQ(Slurp(chart).rfind("<?xml", 0), 0u);

    struct Mode {
        const char* what;
        int existing;  // the mode of the file replaced, or -1 for none
        const char* umask;
        fs::perms expected;
    };
    using P = fs::perms;
    const Mode modes[] = {
        {"new, umask 022", -1, "022",
         P::owner_read | P::owner_write | P::group_read | P::others_read},
        {"new, umask 077", -1, "077", P::owner_read | P::owner_write},
        {"replacing 0640, umask 022", 0640, "022", P::owner_read | P::owner_write | P::group_read},
        {"replacing 0604, umask 077", 0604, "077", P::owner_read | P::owner_write | P::others_read},
    };
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.what);
        const fs::path target = dir / "moded.csv";
        fs::remove(target);
        if (m.existing >= 0) {
            Write("moded.csv", "old");
            ASSERT_EQ(::chmod(target.c_str(), mode_t(m.existing)), 0);
        }
        const Outcome r = Run("'" + csv.string() + "' -o '" + target.string() + "'", "",
                              std::string("umask ") + m.umask + "; ");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(fs::status(target).permissions(), m.expected);
        EXPECT_EQ(Slurp(target), want);
    }
}

// A signal that ends the tool removes its temporary files; the tool then
// ends by that signal. The tool is held mid-write: its CSV goes to a pipe
// nobody reads, while the chart waits in its temporary file.
TEST_F(Tool, SignalsLeaveNoTemporaryFiles) {
    const fs::path csv = Write("bars.csv", WalkCsv(6000, 85));  // well over a pipe's 64 KiB
    const fs::path chart = dir / "c.svg";
    struct Case {
        const char* what;
        int signal;
        bool closeReader;  // the reader goes away instead of a kill
    };
    const Case cases[] = {{"SIGTERM", SIGTERM, false},
                          {"SIGINT", SIGINT, false},
                          {"SIGHUP", SIGHUP, false},
                          {"SIGPIPE", SIGPIPE, false},
                          {"the reader of standard output closes", SIGPIPE, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int pipeFds[2];
        ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);  // the child holds no reader of its own
        const pid_t pid = Start({csv.string(), "--chart", chart.string()}, pipeFds[1]);
        ASSERT_GT(pid, 0);
        ::close(pipeFds[1]);
        // Waits for the chart's temporary file (the child cannot finish
        // before it is killed: its output does not fit the pipe).
        int raw = 0;
        for (int k = 0; k < 20000 && Temporaries().empty(); ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_FALSE(Temporaries().empty());
        if (c.closeReader) {
            ::close(pipeFds[0]);
        } else {
            ::kill(pid, c.signal);
        }
        ASSERT_TRUE(Reap(pid, raw));
        if (!c.closeReader) ::close(pipeFds[0]);
        EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == c.signal) << raw;
        EXPECT_EQ(Temporaries(), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(chart));
    }
}

// A write that fails names the system's reason.
TEST_F(Tool, FailedWritesSayWhy) {
    const fs::path csv = Write("bars.csv", ExampleCsv());
    struct Case {
        const char* what;
        std::string args, redirect, message;
    };
    const Case cases[] = {
        {"-o /dev/full", "-o /dev/full", "", "cannot write /dev/full: No space left on device"},
        {"--chart /dev/full", "--chart /dev/full -o '" + (dir / "o.csv").string() + "'", "",
         "cannot write /dev/full: No space left on device"},
        {"standard output on /dev/full", "", " > /dev/full",
         "cannot write to standard output: No space left on device"},
    };
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string command = std::string("'") + TESKORIN_TOOL_PATH + "' '" + csv.string() +
                                    "' " + c.args + " 2> '" + (dir / "err").string() + "'" +
                                    c.redirect;
        const int raw = std::system(command.c_str());
        EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1);
        const std::string err = Slurp(dir / "err");
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_FALSE(fs::exists(dir / "o.csv"));
    }
}

// A file that changes between the two passes is refused before a row that
// does not match what was read goes out. The tool is held between the
// passes by its chart: a FIFO that the shell opens, changes the file, and
// only then drains.
TEST_F(Tool, InputChangedBetweenThePassesIsRefused) {
    const std::string text = WalkCsv(3000, 86);
    const fs::path csv = Write("bars.csv", text);
    const std::string want = Run("'" + csv.string() + "'").out;
    const size_t firstPrice = text.find('\n') + 1;
    ASSERT_TRUE(text[firstPrice] >= '0' && text[firstPrice] <= '9');
    const char other = char('0' + (text[firstPrice] - '0' + 1) % 10);
    struct Case {
        const char* what;
        std::string change;  // a shell command
    };
    const Case cases[] = {
        {"rows appended", "printf '1,2,0.5,1.5\\n1,2,0.5,1.5\\n' >> '" + csv.string() + "'"},
        {"a price rewritten in place",
         "printf '" + std::string(1, other) + "' | dd of='" + csv.string() +
             "' bs=1 seek=" + std::to_string(firstPrice) + " conv=notrunc 2> /dev/null"},
    };
    const fs::path fifo = dir / "chart.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write("bars.csv", text);
        const std::string command = "'" + std::string(TESKORIN_TOOL_PATH) + "' '" + csv.string() +
                                    "' --last 2000 --chart '" + fifo.string() + "' > '" +
                                    (dir / "out").string() + "' 2> '" + (dir / "err").string() +
                                    "' & exec 3< '" + fifo.string() + "'; " + c.change +
                                    "; cat <&3 > /dev/null; wait $!";
        const int raw = std::system(command.c_str());
        EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1);
        const std::string out = Slurp(dir / "out"), err = Slurp(dir / "err");
        EXPECT_NE(err.find("changed while it was read"), std::string::npos) << err;
        EXPECT_EQ(want.rfind(out, 0), 0u) << "rows that were not read went out";
    }
}

// Input from a pipe, by name or not, is read once and gives what the file
// gives; nothing goes out before all of it was read.
TEST_F(Tool, PipesAreReadOnce) {
    const fs::path csv = Write("bars.csv", ExampleCsv());
    const std::string want = Run("'" + csv.string() + "'").out;
    const std::string tool = std::string("'") + TESKORIN_TOOL_PATH + "'";
    const fs::path fifo = dir / "in.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* what;
        std::string command;  // its standard output is compared
    };
    const Case cases[] = {
        {"/dev/stdin on a pipe", "cat '" + csv.string() + "' | " + tool + " /dev/stdin"},
        {"a FIFO by name", "cat '" + csv.string() + "' > '" + fifo.string() + "' & " + tool + " '" +
                               fifo.string() + "'; status=$?; wait; exit $status"},
        {"/dev/fd/N on a pipe", "cat '" + csv.string() + "' | " + tool + " /dev/fd/0"},
        // Not a pipe, but read from where standard input stands, not from the start.
        {"standard input part-way into a file",
         "{ read -r skipped; " + tool + "; } < '" +
             Write("after-a-line.csv", "a line before the header\n" + ExampleCsv()).string() + "'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string command = "( " + c.command + " ) > '" + (dir / "out").string() +
                                    "' 2> '" + (dir / "err").string() + "'";
        const int raw = std::system(command.c_str());
        EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 0) << Slurp(dir / "err");
        EXPECT_EQ(Slurp(dir / "out"), want);
    }
    // A bad row at the end of a pipe: nothing went out.
    const std::string bad = ExampleCsv() + "2024-03-01,1,2,x,1,5\n";
    const int raw = std::system(("cat '" + Write("bad.csv", bad).string() + "' | " + tool +
                                 " /dev/stdin > '" + (dir / "out").string() + "' 2> /dev/null")
                                    .c_str());
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1);
    EXPECT_EQ(Slurp(dir / "out"), "");
}

// A date column and a time-of-day column beside it make one stamp, the
// time written as vendors write it.
TEST_F(Tool, DateAndTimeOfDayColumnsMakeOneStamp) {
    struct Case {
        const char* what;
        std::string header;  // the date and time columns'
        std::vector<std::pair<std::string, std::string>> stamps;
        std::string args;
        int status;
        std::string message;
    };
    using Stamps = std::vector<std::pair<std::string, std::string>>;
    const std::string both = "--date-format '%Y/%m/%d %Hh%M'";
    const Case cases[] = {
        {"yyyymmdd and HHMMSS", "<DATE>,<TIME>",
         Stamps{{"20240304", "093000"}, {"20240304", "093500"}}, "", 0, ""},
        {"HHMMSS back", "<DATE>,<TIME>", Stamps{{"20240304", "093500"}, {"20240304", "093000"}}, "",
         1, ":3:1: the bars must run oldest first, and '20240304 093000' comes before"},
        {"HHMM", "Date,Time", Stamps{{"2024-03-04", "0930"}, {"2024-03-04", "0935"}}, "", 0, ""},
        {"HH:MM and HH:MM:SS", "Date,Time",
         Stamps{{"2024-03-04", "9:30"}, {"2024-03-04", "09:30:01"}}, "", 0, ""},
        {"the next day, earlier in it", "Date,Time",
         Stamps{{"2024-03-04", "23:59"}, {"2024-03-05", "00:00"}}, "", 0, ""},
        {"dd.mm.yyyy and a time", "Datum,Zeit",
         Stamps{{"04.03.2024", "09:30"}, {"04.03.2024", "09:35"}}, "", 0, ""},
        {"blank times of daily bars", "Date,Time", Stamps{{"2024-03-04", ""}, {"2024-03-05", " "}},
         "", 0, ""},
        {"blank times of daily bars, back", "Date,Time",
         Stamps{{"2024-03-05", ""}, {"2024-03-04", ""}}, "", 1, "'2024-03-04 ' comes before"},
        {"no such time", "Date,Time", Stamps{{"2024-03-04", "25:00"}}, "", 1,
         "cannot order the time stamp '2024-03-04 25:00'"},
        {"a time beside a date and time", "Date,Time", Stamps{{"2024-03-04 09:30", "09:30"}}, "", 1,
         "cannot order the time stamp '2024-03-04 09:30 09:30'"},
        {"a format for the date", "Date,Time",
         Stamps{{"04-Mar-2024", "23:59"}, {"05-Mar-2024", "0000"}}, "--date-format %d-%b-%Y", 0,
         ""},
        // Formats written for the two joined, as they were before times of
        // day were read on their own.
        {"a format for the date and the time", "Date,Time",
         Stamps{{"2024/03/04", "23h59"}, {"2024/03/05", "00h00"}}, both, 0, ""},
        {"a format for the date and the time, back", "Date,Time",
         Stamps{{"2024/03/04", "23h59"}, {"2024/03/04", "00h00"}}, both, 1,
         "'2024/03/04 00h00' comes before"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = c.header + ",Open,High,Low,Close\n";
        for (const auto& [date, time] : c.stamps) text += date + "," + time + ",1,2,0.5,1.5\n";
        const Outcome r = Run(c.args + " '" + Write("t.csv", text).string() + "'");
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 0) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        }
    }
}

// Files as vendors write them: decimal commas found in semicolon files,
// files without a header given their columns, and errors that say which
// option reads them.
TEST_F(Tool, VendorFiles) {
    const fs::path layouts = fs::path(TESKORIN_TEST_DATA_DIR) / "layouts";
    const std::string commas = (layouts / "decimal-comma.csv").string();
    const Outcome found = Run("'" + commas + "'");
    ASSERT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(found.err, "");
    const Outcome given = Run("--decimal-comma --delimiter semicolon '" + commas + "'");
    ASSERT_EQ(given.status, 0) << given.err;
    EXPECT_EQ(found.out, given.out);

    // Without a header: the same values as with one, and no header added.
    std::string body = Slurp(layouts / "daily.csv");
    body.erase(0, body.find('\n') + 1);
    const Outcome headed = Run("'" + (layouts / "daily.csv").string() + "'");
    const Outcome headless =
        Run("--columns Date,Open,High,Low,Close,Volume '" + Write("h.csv", body).string() + "'");
    ASSERT_EQ(headless.status, 0) << headless.err;
    EXPECT_EQ(headless.err, "");
    EXPECT_EQ(headless.out, headed.out.substr(headed.out.find('\n') + 1));
    // A byte order mark before the first bar stays, the bar read without it.
    const Outcome marked = Run("--columns Date,Open,High,Low,Close,Volume '" +
                               Write("m.csv", "\xEF\xBB\xBF" + body).string() + "'");
    ASSERT_EQ(marked.status, 0) << marked.err;
    EXPECT_EQ(marked.err, "");
    EXPECT_EQ(marked.out, "\xEF\xBB\xBF" + headless.out);

    struct Case {
        const char* what;
        std::string text, args, message;
    };
    const std::string longHeader = "Date,Open,High,Low,\x1B[31mLast" + std::string(80, 'x');
    const Case cases[] = {
        {"a point where commas were given",
         "Date;Open;High;Low;Close\n2024-01-01;1,5;2;0,5;1\n"
         "2024-01-02;1.5;2;0,5;1\n",
         "--decimal-comma",
         ":3:2: '1.5' in column Open is not a number (a point, where prices have a decimal "
         "comma)"},
        {"a point where commas were found",
         "Date;Open;High;Low;Close\n2024-01-01;1,5;2;0,5;1\n"
         "2024-01-02;1.5;2;0,5;1\n",
         "",
         ":3:2: '1.5' in column Open is not a number (a point, where prices have a decimal "
         "comma)"},
        {"a comma where points were found",
         "Date;Open;High;Low;Close\n2024-01-01;1.5;2;0.5;1\n"
         "2024-01-02;1,5;2;0.5;1\n",
         "",
         ":3:2: '1,5' in column Open is not a number (for prices with a decimal comma, pass "
         "--decimal-comma)"},
        {"a missing column shows the header, escaped and cut", longHeader + "\n1,2,3,4,5\n", "",
         ":1:5: missing column 'close'; the header: 'Date,Open,High,Low,\\x1B[31mLast" +
             std::string(60 - 28, 'x') +  // the escape counts once
             "...'; name the price columns with --open, --high, --low and --close, or give "
             "every column of a file without a header with --columns"},
        {"a missing column among those given", "1,2,3,4\n", "--columns date,open,high,low",
         ":1:4: missing column 'close'; the columns given: 'date,open,high,low'"},
        {"more fields than columns given", "2024-01-01,1,2,0.5,1.5,9\n",
         "--columns date,open,high,low,close", ":1:6: expected 5 fields, found 6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path csv = Write("v.csv", c.text);
        const Outcome r = Run(c.args + " '" + csv.string() + "'");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(csv.string() + c.message), std::string::npos) << r.err;
    }
}

// tests/data/layouts: every row of the shared table that applies to the
// tool, with the outcome its README asks of every binding.
TEST_F(Tool, LayoutsGiveTheOutcomesEveryBindingGives) {
    const fs::path folder = fs::path(TESKORIN_TEST_DATA_DIR) / "layouts";
    std::ifstream table(folder / "layouts.tsv");
    ASSERT_TRUE(table) << "no " << (folder / "layouts.tsv");
    const auto split = [](const std::string& text, char by) {
        std::vector<std::string> parts;
        std::string part;
        std::istringstream in(text);
        while (std::getline(in, part, by)) parts.push_back(part);
        if (!text.empty() && text.back() == by) parts.emplace_back();
        return parts;
    };
    const auto lower = [](std::string text) {
        for (char& ch : text) ch = char(std::tolower((unsigned char)ch));
        return text;
    };
    const auto quoted = [](const std::string& arg) { return " '" + arg + "'"; };
    // The tool's spelling of the neutral words.
    const auto option = [](const std::string& word) {
        if (word == "check_order") return std::string("--no-order-check");
        std::string spelled = "--" + word;
        std::replace(spelled.begin(), spelled.end(), '_', '-');
        return spelled;
    };
    const auto callArgs = [&](const std::string& call) {
        std::string args;
        if (call == "-") return args;
        for (const std::string& item : split(call, ' ')) {
            const size_t eq = item.find('=');
            const std::string key = item.substr(0, eq);
            if (item == "check_order=off") {
                args += " --no-order-check";
            } else if (eq == std::string::npos) {
                args += " " + option(key);
            } else {
                args += " " + option(key) + quoted(item.substr(eq + 1));
            }
        }
        return args;
    };
    std::string line;
    std::getline(table, line);
    const std::vector<std::string> columns = split(line, '\t');
    size_t rows = 0;
    while (std::getline(table, line)) {
        if (line.empty()) continue;
        const std::vector<std::string> fields = split(line, '\t');
        ASSERT_EQ(fields.size(), columns.size()) << line;
        std::map<std::string, std::string> row;
        for (size_t k = 0; k < columns.size(); ++k) row[columns[k]] = fields[k];
        const std::string bindings = row["bindings"];
        if (bindings != "all" && bindings.find("tool") == std::string::npos) continue;
        SCOPED_TRACE(row["name"]);
        ++rows;
        std::string args, names;
        bool header = true;
        char delimiter = ',';
        if (row["read"] != "-") {
            for (const std::string& item : split(row["read"], ' ')) {
                const std::string key = item.substr(0, item.find('=')),
                                  value = item.substr(item.find('=') + 1);
                if (key == "sep") {
                    args += " --delimiter" + quoted(value);
                    delimiter = value[0];
                } else if (key == "decimal") {
                    EXPECT_EQ(value, ",");
                    args += " --decimal-comma";
                } else if (key == "header") {
                    header = value != "none";
                } else if (key == "names") {
                    names = value;
                } else if (key != "partitions") {  // a file read whole
                    ADD_FAILURE() << "a way of reading the tool does not know: " << item;
                }
            }
        }
        if (!header) args += " --columns" + quoted(names);
        args += callArgs(row["call"]) + quoted((folder / row["file"]).string());
        // The values of a run, a line a data row: code,weight.
        const auto values = [&](const std::string& out) {
            std::vector<std::string> got;
            const std::vector<std::string> lines = Lines(out);
            for (size_t k = header ? 1 : 0; k < lines.size(); ++k) {
                const std::vector<std::string> parts = split(lines[k], delimiter);
                got.push_back(parts.size() < 2 ? "?"
                                               : parts[parts.size() - 2] + "," + parts.back());
            }
            return got;
        };
        std::vector<std::string> expected;
        if (row["expected"] != "-") {
            expected = Lines(Slurp(folder / row["expected"]));
            ASSERT_FALSE(expected.empty());
            expected.erase(expected.begin());
        }
        const std::string outcome = row["outcome"];
        const Outcome r = Run(args);
        if (outcome == "values") {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
        } else if (outcome == "warned") {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.err, "");
        } else {
            EXPECT_EQ(outcome, "refused");
            EXPECT_NE(r.status, 0);
            EXPECT_EQ(r.out, "");
        }
        if (row["words"] != "-") {
            for (const std::string& word : split(row["words"], '|'))
                EXPECT_NE(lower(r.err).find(lower(word)), std::string::npos) << r.err;
        }
        if (row["row"] != "-") {
            const std::string at = std::to_string(std::stoul(row["row"]) + (header ? 2 : 1));
            EXPECT_TRUE(r.err.find(":" + at + ":") != std::string::npos ||
                        r.err.find("line " + at) != std::string::npos)
                << "line " << at << ": " << r.err;
        }
        if (row["hint"] != "-") {
            EXPECT_NE(r.err.find(option(row["hint"])), std::string::npos) << r.err;
        }
        if (outcome != "refused") {
            EXPECT_EQ(values(r.out), expected);
        }
        if (row["then"] != "-") {
            const Outcome then = Run(callArgs(row["then"]) + args);
            EXPECT_EQ(then.status, 0) << then.err;
            EXPECT_EQ(then.err, "");
            EXPECT_EQ(values(then.out), expected);
        }
    }
    EXPECT_GT(rows, 0u);
}

}  // namespace
}  // namespace teskorin::test
