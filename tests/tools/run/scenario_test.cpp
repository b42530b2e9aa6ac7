// The command line shared by the tools: good vectors against every parsed field, bad ones
// against the message, the run's end, tool flags and the chip configuration built from it.
#include "tools/run/scenario.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <unistd.h>

namespace pondus::tools {
namespace {

// Every field, so a flag that lands in the wrong field shows as a difference.
std::string describe(const Scenario& s) {
  // Scenarios are compared through this text, so a field missing here is not compared: a new
  // Scenario field needs its own entry. Doubles streamed directly show six significant digits, so
  // test values should differ within those digits; 8388608 as counts_per_kg appears as
  // 8.38861e+06.
  std::ostringstream o;
  // The enums are cast to int because a scoped enum has no stream output of its own. Codes print
  // in decimal, so 0x800000 shows as 8388608.
  o << "input=" << static_cast<int>(s.input) << " codes_path=" << s.codes_path << " codes=";
  for (uint32_t c : s.codes)
    o << c << ',';
  // Each point is closed by a comma, and an empty list prints nothing after the equals sign, so a
  // scenario without a profile differs from one holding a single 0 kg point.
  o << " weight=";
  for (const auto& p : s.weight)
    o << p.kg << '@' << p.t_s << ',';
  // An unset optional prints as a dash, or as "unknown" for the pull resistance, which keeps it
  // apart from a real zero: --disconnect-at=0 gives 0.000000, not a dash.
  o << " noise=" << s.noise_counts << " seed=" << s.seed << " rate=" << static_cast<int>(s.rate)
    << " measured=" << s.measured_oscillator
    << " readings=" << (s.readings ? std::to_string(*s.readings) : "-")
    << " seconds=" << (s.seconds ? std::to_string(*s.seconds) : "-")
    << " disconnect=" << (s.disconnect_at_s ? std::to_string(*s.disconnect_at_s) : "-")
    << " reconnect=" << (s.reconnect_at_s ? std::to_string(*s.reconnect_at_s) : "-")
    << " stuck=" << s.dout_stuck_low << " glitch=" << s.glitch_rate << " ppm=" << s.rate_ppm
    << " drift=" << s.drift_kg_per_hour << " counts_per_kg=" << s.counts_per_kg << " pull_ohms="
    << (s.electrical.pull_ohms ? std::to_string(*s.electrical.pull_ohms) : "unknown")
    << " pd_sck_board_pf=" << s.electrical.pd_sck_board_pf
    << " dout_board_pf=" << s.electrical.dout_board_pf << " capacity=" << s.cell.capacity_kg
    << " nonlinearity=" << s.cell.nonlinearity_pct << " hysteresis=" << s.cell.hysteresis_pct
    << " creep=" << s.cell.creep_pct << " creep_minutes=" << s.cell.creep_minutes
    << " tc_zero=" << s.cell.tc_zero_pct << " temperature=";
  for (const auto& p : s.cell.temperature)
    o << p.celsius << '@' << p.t_s << ',';
  return o.str();
}

// Stands in for main(): takes the arguments without a program name and hands them to
// parse_scenario with the given tool flags. The list is taken by value, so the strings behind argv
// belong to this call and live until it returns.
ParseResult parse(std::vector<std::string> args, Scenario& s,
                  const std::vector<ToolFlag>& tool_flags = {}) {
  // The program name must fill slot 0, as in a real argv, and must go in before any pointer is
  // taken: inserting moves the strings and would leave earlier c_str() pointers dangling.
  args.insert(args.begin(), "pondus-sim");
  std::vector<const char*> argv;
  for (const auto& a : args)
    argv.push_back(a.c_str());
  // No null pointer closes argv here, so the count is the only mark of its end.
  return parse_scenario(static_cast<int>(argv.size()), argv.data(), s, tool_flags);
}

// A codes file for the cases that need one, removed at the end of the suite.
class ScenarioTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. The process id in the directory name keeps test
  // processes running at the same time out of each other's files.
  static void SetUpTestSuite() {
    dir_ = std::filesystem::temp_directory_path() /
           ("pondus_scenario_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before a test reads it. The two lines parse to 0x800000 and, for -1 kept in 24 bits,
    // 0xFFFFFF.
    std::ofstream(dir_ / "codes.txt") << "0x800000\n-1\n";
  }
  // Takes the whole directory, so files that single tests write into it, such as bad.txt, need no
  // clean-up of their own.
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }
  static std::string codes_file() { return (dir_ / "codes.txt").string(); }
  // Static because googletest builds a new fixture object for each test while the directory is
  // shared by all of them. It is empty until SetUpTestSuite has run, so codes_file() may be called
  // from a test body but not from a static initialiser.
  static inline std::filesystem::path dir_;
};

// For each vector the expected scenario starts as a copy of the defaults, the case's function
// changes the fields its flags should set, and the two descriptions must match. A flag with a side
// effect on another field therefore fails too.
TEST_F(ScenarioTest, GoodCommandLinesSetExactlyTheirFields) {
  Scenario defaults;
  // The defaults come from parsing an empty command line, not from Scenario{}, because the parser
  // itself supplies the built-in weighing profile.
  ASSERT_TRUE(parse({}, defaults).ok);

  struct Case {
    std::vector<std::string> args;
    std::function<void(Scenario&)> expect;  // applied to the defaults
  };
  const std::string codes = codes_file();
  const Case cases[] = {
      {{}, [](Scenario&) {}},
      {{"--weight", "1.5@0s,-2@3,4@4.5s"},
       [](Scenario& s) {
         // The order turns round between text and struct: the command line says KG@SECONDS, the
         // point holds time first. So "-2@3" becomes {3, -2}, and the "s" after the seconds may be
         // left out.
         s.weight = {{0, 1.5}, {3, -2}, {4.5, 4}};
       }},
      {{"--weight=7@1s"},
       [](Scenario& s) {
         s.weight = {{1, 7}};
       }},
      {{"--noise", "0"}, [](Scenario& s) { s.noise_counts = 0; }},
      {{"--noise=12.5", "--seed", "18446744073709551615"},
       [](Scenario& s) {
         s.noise_counts = 12.5;
         // 18446744073709551615 is 2^64 - 1, the largest seed that fits; one more is refused in
         // the bad vectors.
         s.seed = UINT64_MAX;
       }},
      {{"--codes", codes},
       [&](Scenario& s) {
         // Drops the default weighing profile: a scenario that plays codes is expected to hold no
         // weight points. The lines after it then set what the flags ask for.
         s = Scenario{};
         s.input = Scenario::Input::Codes;
         s.codes_path = codes;
         s.codes = {0x800000, 0xFFFFFF};
       }},
      {{"--absent", "--rate", "80", "--seconds", "3"},
       [](Scenario& s) {
         s = Scenario{};
         s.input = Scenario::Input::Absent;
         s.rate = model::Rate::High;
         s.seconds = 3;
       }},
      {{"--rate=10", "--measured-oscillator", "--readings", "5"},
       [](Scenario& s) {
         // --rate=10 is on this command line but has no line here, since 10 is the default rate
         // and must leave the field as it was.
         s.measured_oscillator = true;
         s.readings = 5;
       }},
      {{"--disconnect-at", "2", "--reconnect-at=4.5", "--dout-stuck-low"},
       [](Scenario& s) {
         s.disconnect_at_s = 2;
         s.reconnect_at_s = 4.5;
         s.dout_stuck_low = true;
       }},
      {{"--disconnect-at=0"}, [](Scenario& s) { s.disconnect_at_s = 0; }},
      {{"--counts-per-kg", "-80000.5"}, [](Scenario& s) { s.counts_per_kg = -80000.5; }},
      {{"--counts-per-kg=8388608"}, [](Scenario& s) { s.counts_per_kg = 8388608; }},
      {{"--glitch-rate", "1", "--rate-ppm", "-250.5", "--drift", "-0.1"},
       [](Scenario& s) {
         s.glitch_rate = 1;
         s.rate_ppm = -250.5;
         s.drift_kg_per_hour = -0.1;
       }},
      {{"--pull-ohms", "8500", "--pd-sck-board-load", "30", "--dout-board-load=0"},
       [](Scenario& s) {
         s.electrical.pull_ohms = 8500;
         s.electrical.pd_sck_board_pf = 30;
         // Zero is the lowest board load accepted: it stands for a line with nothing but its two
         // pins, and -0.5 is refused below.
         s.electrical.dout_board_pf = 0;
       }},
      {{"--capacity", "3", "--nonlinearity", "0.02", "--hysteresis=-0.015", "--creep", "0.03",
        "--creep-minutes", "7.5", "--tc-zero", "-0.01", "--temperature", "20@0s,35.5@60,-10@90s"},
       [](Scenario& s) {
         s.cell.capacity_kg = 3;
         s.cell.nonlinearity_pct = 0.02;
         s.cell.hysteresis_pct = -0.015;
         s.cell.creep_pct = 0.03;
         s.cell.creep_minutes = 7.5;
         s.cell.tc_zero_pct = -0.01;
         // Time comes first here as well: "35.5@60" is 35.5 degrees at 60 s, stored as {60, 35.5}.
         // --temperature is accepted because --tc-zero is given, which in turn needs --capacity.
         s.cell.temperature = {{0, 20}, {60, 35.5}, {90, -10}};
       }},
      {{"--creep", "-0.05"}, [](Scenario& s) { s.cell.creep_pct = -0.05; }},
      {{"--codes", codes, "--glitch-rate=1e-3", "--seed=9"},
       [&](Scenario& s) {
         s = Scenario{};
         s.input = Scenario::Input::Codes;
         s.codes_path = codes;
         s.codes = {0x800000, 0xFFFFFF};
         s.glitch_rate = 1e-3;
         s.seed = 9;
       }},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args)
      line += a + " ";
    SCOPED_TRACE(line);
    Scenario want = defaults;
    // Applied to a fresh copy in each round, so the changes of one case cannot reach the next.
    c.expect(want);
    Scenario got;
    got.seed = 12345;  // parsing starts from a clean scenario, whatever `out` held
    const ParseResult r = parse(c.args, got);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_FALSE(r.help_requested);
    EXPECT_EQ(describe(got), describe(want));
  }
}

TEST_F(ScenarioTest, DefaultScenarioIsTheNoisyWeighingProfile) {
  Scenario s;
  ASSERT_TRUE(parse({}, s).ok);
  EXPECT_EQ(s.input, Scenario::Input::Weight);
  // Must be an ASSERT: it ends the test on a shorter profile, before the indexing below reads past
  // its end.
  ASSERT_EQ(s.weight.size(), 5u);
  EXPECT_EQ(s.weight[0].kg, 0.0);
  EXPECT_EQ(s.weight[1].t_s, 2.0);  // unloaded through the tare
  EXPECT_EQ(s.weight[2].kg, 1.25);
  EXPECT_EQ(s.noise_counts, DEFAULT_NOISE_COUNTS);
  EXPECT_EQ(s.end_seconds(), std::optional<double>(DEFAULT_SECONDS));
}

// Each case must be refused, not taken for a help request, and its message must contain all the
// listed parts. The parts are looked up one by one, so their order in the message is free.
TEST_F(ScenarioTest, BadCommandLinesNameTheFlag) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> message_parts;
  };
  // A readable file, so that the cases pairing --codes with another flag are refused for the clash
  // and not because the file could not be opened.
  const std::string codes = codes_file();
  // Many cases sit just outside an accepted edge: 8388609 counts per kg against 2^23 = 8388608, a
  // glitch rate of 1.01 against 1. A following flag is not taken as a value, so "--codes --absent"
  // reports a missing value, while "--noise -1" reads -1 as the value and fails on its range.
  const Case cases[] = {
      {{"--bogus"}, {"unknown option", "--bogus"}},
      {{"--bogus=3"}, {"unknown option", "\"--bogus\""}},
      {{"-x"}, {"unknown option", "-x"}},
      {{"stray"}, {"unexpected argument", "stray"}},
      {{"--seed"}, {"--seed needs a value", "--seed N"}},
      {{"--codes", "--absent"}, {"--codes needs a value"}},
      {{"--absent=yes"}, {"--absent takes no value"}},
      {{"--seed", "1", "--seed", "2"}, {"--seed is given twice"}},
      {{"--noise", "abc"}, {"--noise", "\"abc\" is not a number"}},
      {{"--noise", "-1"}, {"--noise", "out of range"}},
      {{"--noise", "nan"}, {"--noise", "not a number"}},
      {{"--noise", "inf"}, {"--noise", "not a number"}},
      {{"--noise", " 3"}, {"--noise", "not a number"}},
      {{"--noise", "1e999"}, {"--noise", "not a number"}},
      {{"--seed", "-1"}, {"--seed", "not a whole number"}},
      {{"--seed", "18446744073709551616"}, {"--seed", "out of range"}},
      {{"--seed", "0x10"}, {"--seed", "not a whole number"}},
      {{"--rate", "20"}, {"--rate", "\"20\"", "10 or 80"}},
      {{"--readings", "0"}, {"--readings", "out of range"}},
      {{"--readings", "2.5"}, {"--readings", "not a whole number"}},
      {{"--seconds", "0"}, {"--seconds", "out of range"}},
      {{"--seconds", "1e8"}, {"--seconds", "out of range"}},
      {{"--seconds="}, {"--seconds", "\"\" is not a number"}},
      {{"--glitch-rate", "1.01"}, {"--glitch-rate", "out of range"}},
      {{"--glitch-rate", "-0.1"}, {"--glitch-rate", "out of range"}},
      {{"--rate-ppm", "600000"}, {"--rate-ppm", "out of range"}},
      {{"--drift", "fast"}, {"--drift", "not a number"}},
      {{"--counts-per-kg", "0"}, {"--counts-per-kg", "out of range"}},
      {{"--counts-per-kg", "-0.5"}, {"--counts-per-kg", "out of range"}},
      {{"--counts-per-kg", "8388609"}, {"--counts-per-kg", "out of range"}},
      {{"--counts-per-kg", "heavy"}, {"--counts-per-kg", "not a number"}},
      {{"--pull-ohms", "50"}, {"--pull-ohms", "out of range"}},
      // A line with less than its two pins on it.
      {{"--pd-sck-board-load", "-1"}, {"--pd-sck-board-load", "out of range", "its pins"}},
      {{"--dout-board-load", "-0.5"}, {"--dout-board-load", "out of range", "its pins"}},
      {{"--dout-board-load", "2000"}, {"--dout-board-load", "out of range"}},
      {{"--dout-board-load", "10pF"}, {"--dout-board-load", "not a number"}},
      // The whole line's capacitance is no option any more: the board's load is.
      {{"--pd-sck-load", "20"}, {"unknown option", "--pd-sck-load"}},
      {{"--disconnect-at", "-1"}, {"--disconnect-at", "out of range"}},
      {{"--weight", "1.25"}, {"--weight", "point 1", "KG@SECONDS"}},
      {{"--weight", "0@0s,"}, {"--weight", "point 2"}},
      {{"--weight", "0@0s,x@1s"}, {"--weight", "point 2", "\"x\""}},
      {{"--weight", "0@0s,1@1m"}, {"--weight", "point 2", "\"1m\""}},
      {{"--weight", "0@-1s"}, {"--weight", "point 1", "out of range"}},
      {{"--weight", "0@2s,1@2s"}, {"--weight", "point 2", "not after"}},
      {{"--weight", "0@2s,1@1s"}, {"--weight", "point 2", "not after"}},
      {{"--codes", codes, "--weight", "1@0s"}, {"--codes", "--weight"}},
      {{"--absent", "--codes", codes}, {"--codes", "--absent"}},
      {{"--absent", "--weight", "1@0s"}, {"--weight", "--absent"}},
      {{"--codes", codes, "--noise", "3"}, {"--noise", "--codes"}},
      {{"--drift", "1", "--codes", codes}, {"--drift", "--codes"}},
      {{"--counts-per-kg", "-8e4", "--codes", codes}, {"--counts-per-kg", "--codes"}},
      {{"--absent", "--counts-per-kg", "-8e4"}, {"--counts-per-kg", "--absent"}},
      {{"--absent", "--noise", "3"}, {"--noise", "--absent"}},
      {{"--absent", "--dout-stuck-low"}, {"--dout-stuck-low", "--absent"}},
      {{"--absent", "--disconnect-at", "1"}, {"--disconnect-at", "--absent"}},
      {{"--absent", "--glitch-rate", "0.1"}, {"--glitch-rate", "--absent"}},
      {{"--capacity", "0", "--creep", "1"}, {"--capacity", "out of range"}},
      {{"--capacity", "2e5"}, {"--capacity", "out of range"}},
      {{"--capacity", "3", "--nonlinearity", "10.5"}, {"--nonlinearity", "out of range"}},
      {{"--capacity", "3", "--hysteresis", "x"}, {"--hysteresis", "not a number"}},
      {{"--creep", "-11"}, {"--creep", "out of range"}},
      {{"--creep", "1", "--creep-minutes", "0"}, {"--creep-minutes", "out of range"}},
      {{"--capacity", "3", "--tc-zero", "1", "--temperature", "20@0s,300@5s"},
       {"--temperature", "point 2", "out of range"}},
      {{"--capacity", "3", "--tc-zero", "1", "--temperature", "20"},
       {"--temperature", "point 1", "CELSIUS@SECONDS"}},
      {{"--capacity", "3", "--tc-zero", "1", "--temperature", "warm@0s"},
       {"--temperature", "\"warm\" is not a number of degrees Celsius"}},
      {{"--nonlinearity", "0.02"}, {"--nonlinearity needs --capacity", "rated output"}},
      {{"--hysteresis", "0.02"}, {"--hysteresis needs --capacity"}},
      {{"--tc-zero", "0.02"}, {"--tc-zero needs --capacity"}},
      {{"--creep-minutes", "3"}, {"--creep-minutes needs --creep"}},
      {{"--capacity", "3", "--temperature", "30@0s"}, {"--temperature needs --tc-zero"}},
      {{"--capacity", "3"}, {"--capacity alone changes nothing"}},
      {{"--codes", codes, "--creep", "0.1"}, {"--creep", "--codes"}},
      {{"--absent", "--capacity", "3", "--hysteresis", "0.1"}, {"--capacity", "--absent"}},
      {{"--reconnect-at", "3"}, {"--reconnect-at needs --disconnect-at"}},
      {{"--disconnect-at", "3", "--reconnect-at", "2"},
       {"--reconnect-at", "later", "--disconnect-at"}},
      {{"--disconnect-at", "3", "--reconnect-at", "3"}, {"--reconnect-at", "later"}},
      {{"--codes="}, {"--codes", "empty"}},
      {{"--seed", "+5"}, {"--seed", "not a whole number"}},
      {{"--seed", " 5"}, {"--seed", "not a whole number"}},
      // A stuck DOUT reads zeros at once: the codes would never be used, the run never end.
      {{"--codes", codes, "--dout-stuck-low"}, {"--dout-stuck-low", "--codes", "never"}},
      {{"--noise", std::string(5'000'000, 'x')}, {"--noise", "(5000000 bytes)"}},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args)
      line += a + " ";
    SCOPED_TRACE(line);
    Scenario s;
    const ParseResult r = parse(c.args, s);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.help_requested);
    for (const auto& part : c.message_parts) {
      EXPECT_NE(r.error.find(part), std::string::npos) << "message: " << r.error;
    }
    // The five-million-character --noise value tests this bound: its message gives the size in
    // bytes in place of the full text.
    EXPECT_LT(r.error.size(), 200u) << "a message stays one short line, whatever the value";
  }
}

TEST_F(ScenarioTest, BadCodesFileIsReportedWithItsNameAndLine) {
  const std::string bad = (dir_ / "bad.txt").string();
  std::ofstream(bad) << "# header\n0\n\n0x1000000\n";
  const std::string missing = (dir_ / "missing.txt").string();
  struct Case {
    std::string path;
    std::string message;
  };
  // Whole messages are compared here, not parts. The endings for the missing file and the
  // directory are the system's own error texts, as Linux words them.
  const Case cases[] = {
      {bad, bad + ":4: \"0x1000000\" is out of range (0x000000 to 0xFFFFFF)"},
      {missing, "cannot read " + missing + ": No such file or directory"},
      {dir_.string(), "cannot read " + dir_.string() + ": Is a directory"},
  };
  for (const Case& c : cases) {
    Scenario s;
    const ParseResult r = parse({"--codes", c.path}, s);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.message);
  }
}

TEST_F(ScenarioTest, HelpWinsOverEverythingElse) {
  // Help is asked for after an unknown flag and after a bad seed as well, so the parser may not
  // give up at the first error before it has looked for -h or --help.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-h"}, {"--help"}, {"--bogus", "--help"}, {"--seed", "x", "-h"}}) {
    Scenario s;
    const ParseResult r = parse(args, s);
    // A help request counts as success, so ok alone does not mean a run was asked for; a caller
    // has to look at help_requested too.
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.help_requested) << args.front();
  }
}

TEST_F(ScenarioTest, ToolFlagsGetTheirValuesAndTheirErrorsNameThem) {
  std::string report;
  int realtime = 0;
  // A tool flag is its name, the name of its value (empty if it takes none), its help text and a
  // handler. The handler returns an empty string to accept, or an error text. These handlers write
  // to report and realtime by reference, so both must outlive the list.
  const std::vector<ToolFlag> flags = {
      {"--report", "FILE", "Write a JSON report.",
       [&](const std::string& v) {
         report = v;
         // The refusal carries no flag name; the parser puts "--report: " in front, as the first
         // case below expects.
         return v == "/nonexistent/x.json" ? std::string("cannot write here") : std::string();
       }},
      {"--realtime", "", "Pace the output.",
       [&](const std::string&) {
         // Counts calls, so the check for 1 below shows both that a flag without a value reaches
         // its handler and that it does so once.
         ++realtime;
         return std::string();
       }},
  };
  Scenario s;
  // Tool flags and shared options may be mixed on one command line: --seed still lands in the
  // scenario while the other two go to their handlers.
  ParseResult r = parse({"--report=out.json", "--realtime", "--seed", "3"}, s, flags);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(report, "out.json");
  EXPECT_EQ(realtime, 1);
  EXPECT_EQ(s.seed, 3u);

  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Tool flags follow the same rules as the shared options for a missing value, an unwanted value
  // and a repeat. The hint "--report FILE" is built from the value name given above.
  const Case cases[] = {
      {{"--report", "/nonexistent/x.json"}, "--report: cannot write here"},
      {{"--report"}, "--report needs a value (--report FILE)"},
      {{"--realtime=1"}, "--realtime takes no value"},
      {{"--realtime", "--realtime"}, "--realtime is given twice"},
  };
  for (const Case& c : cases) {
    r = parse(c.args, s, flags);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.message);
  }

  const std::string help = usage("pondus-sim", "Runs the firmware.", flags);
  // rfind with position 0 can match only at the very start, so a result of 0 means the help begins
  // with this text.
  EXPECT_EQ(help.rfind("usage: pondus-sim [options]\nRuns the firmware.\n", 0), 0u);
  EXPECT_NE(help.find("  --report FILE"), std::string::npos);
  EXPECT_NE(help.find("Pace the output."), std::string::npos);
}

TEST_F(ScenarioTest, HelpTextStaysWithinWidth) {
  // No tool flags are passed, so only the shared options' help is measured; a tool's own help
  // lines are not covered here.
  const std::string help = usage("pondus-emu", "Runs the device image.", {});
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);)
    EXPECT_LE(line.size(), 100u) << line;
}

// --seconds sets the end whenever it is given. Without it, a reading count or a codes file leaves
// the run with no time limit, unless the chip is absent or is disconnected for good: then the
// count might not be reached nor the codes used up, and DEFAULT_SECONDS applies.
TEST_F(ScenarioTest, EndOfRun) {
  struct Case {
    std::vector<std::string> args;
    // Empty means no time limit; the run is then ended by its readings or by the end of the codes.
    std::optional<double> end;
  };
  const std::string codes = codes_file();
  const Case cases[] = {
      {{}, DEFAULT_SECONDS},
      {{"--seconds", "2.5"}, 2.5},
      {{"--readings", "3"}, std::nullopt},
      {{"--readings", "3", "--seconds", "60"}, 60},
      {{"--codes", codes}, std::nullopt},
      {{"--codes", codes, "--seconds", "1"}, 1},
      {{"--absent"}, DEFAULT_SECONDS},
      {{"--absent", "--readings", "3"}, DEFAULT_SECONDS},
      {{"--absent", "--seconds", "30"}, 30},
      {{"--codes", codes, "--disconnect-at", "1"}, DEFAULT_SECONDS},
      {{"--readings", "3", "--disconnect-at", "1", "--reconnect-at", "2"}, std::nullopt},
  };
  for (const Case& c : cases) {
    Scenario s;
    ASSERT_TRUE(parse(c.args, s).ok);
    // Compares the optionals themselves, so an empty one equals only another empty one, and a
    // missing limit cannot pass for 0 seconds.
    EXPECT_EQ(s.end_seconds(), c.end) << (c.args.empty() ? "(none)" : c.args.front());
  }
}

TEST_F(ScenarioTest, ChipConfigCarriesTheFaultsInNanoseconds) {
  Scenario s;
  ASSERT_TRUE(parse({"--rate", "80", "--measured-oscillator", "--rate-ppm", "-120",
                     "--disconnect-at", "1.5", "--reconnect-at", "2.000000001", "--dout-stuck-low",
                     "--glitch-rate", "0.25", "--seed", "77"},
                    s)
                  .ok);
  // Seconds become whole nanoseconds here: 1.5 gives 1,500,000,000, and 2.000000001 must keep its
  // last nanosecond, which a conversion through float or whole milliseconds would lose.
  const model::ChipConfig c = chip_config(s);
  EXPECT_EQ(c.rate, model::Rate::High);
  EXPECT_TRUE(c.measured_oscillator);
  EXPECT_EQ(c.oscillator_ppm, -120.0);
  EXPECT_FALSE(c.absent);
  EXPECT_EQ(c.disconnect_at_ns, 1'500'000'000u);
  EXPECT_EQ(c.reconnect_at_ns, 2'000'000'001u);
  EXPECT_TRUE(c.dout_stuck_low);
  EXPECT_EQ(c.glitch_rate, 0.25);
  // The glitches have no seed flag of their own; they take the value of --seed.
  EXPECT_EQ(c.glitch_seed, 77u);

  // Reuses the scenario filled above on purpose of the checks that follow: parsing resets it, so
  // the earlier disconnect times and the 80 Hz rate must be gone from the new configuration.
  ASSERT_TRUE(parse({"--absent"}, s).ok);
  const model::ChipConfig absent = chip_config(s);
  EXPECT_TRUE(absent.absent);
  EXPECT_EQ(absent.disconnect_at_ns, UINT64_MAX);  // no fault scheduled
  EXPECT_EQ(absent.reconnect_at_ns, UINT64_MAX);
  EXPECT_EQ(absent.rate, model::Rate::Low);
}

}  // namespace
}  // namespace pondus::tools
