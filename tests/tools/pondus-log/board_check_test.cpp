// pondus-log --check on boards that really have each fault: the simulator's and the emulated
// chip's streams with the fault injected, and captures through lines that translate, lose or
// garble them. Each board gets its verdict and exit status, exactly its findings, and the
// figure that shows the fault; the boards as designed pass.
#include <gtest/gtest.h>

#include <termios.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "tests/support/json_value.h"
#include "tests/support/program.h"
#include "tests/support/serial_line.h"
#include "tools/cli/timed_capture.h"
#include "tools/pondus-log/console_log.h"

namespace {

using pondus::test::JsonValue;
using pondus::test::ProgramRun;
using pondus::test::run_program;
using pondus::test::TimedByte;

class Scratch {
 public:
  Scratch() {
    char name[] = "/tmp/pondus-check-test-XXXXXX";
    path_ = ::mkdtemp(name);
  }
  ~Scratch() { std::filesystem::remove_all(path_); }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<TimedByte> read_capture(const std::string& path) {
  pondus::tools::TimedCaptureReader reader;
  EXPECT_EQ(reader.feed(read_file(path)), "");
  EXPECT_EQ(reader.finish(), "");
  std::vector<TimedByte> bytes;
  for (const auto& a : reader.take()) {
    for (char c : a.bytes)
      bytes.push_back({a.seconds, c});
  }
  return bytes;
}

// Bytes of one time on one line, as a port's reads would give them.
void write_capture(const std::string& path, const std::vector<TimedByte>& bytes) {
  std::string text(pondus::tools::TIMED_CAPTURE_HEADER);
  for (size_t i = 0; i < bytes.size();) {
    std::string same;
    size_t k = i;
    for (; k < bytes.size() && bytes[k].s == bytes[i].s; ++k)
      same += bytes[k].byte;
    text += pondus::tools::timed_capture_line(bytes[i].s, same);
    i = k;
  }
  write_file(path, text);
}

// What lies between the board and the check.
enum class Path {
  Timed,           // the timed capture as the tool wrote it: the check sees the cadence
  File,            // the console bytes alone, as a file
  Swapped,         // a pseudo-terminal mapping CR to LF and LF to CR (stty icrnl inlcr)
  LfOnly,          // one ignoring CR (stty igncr)
  CrCrLf,          // CR and LF swapped, then CR LF put for LF on the way out (stty onlcr)
  At115200,        // a terminal at 115200 baud reading the 9600-baud line
  At9600,          // a terminal at 9600 baud reading a board whose clock is off (--imo-error)
  Joined,          // the capture started a few seconds in
  Lossy,           // a line that loses one character in 97
  NoNegativeZero,  // the board's printf prints "-0.00" as "0.00"
  NoFloat,         // the board's printf prints nothing for "%.2f"
  Restart,         // the board powered up twice during the capture
  UsbAdapter,      // a USB serial adapter handing the bytes over in packets (16 ms, 62 bytes)
  PowerUpNul,      // a framing error read as the line settles at power-up, before the first echo
  NoiseNul,        // one in the middle of the stream
};

struct Board {
  const char* name;
  const char* tool;  // "sim" or "emu"
  std::string args;
  Path path = Path::Timed;
  std::set<std::string> findings = {};  // none: PASS
  std::string check_args = "";
  std::function<void(const JsonValue&)> report = nullptr;  // more to hold the report to
};

// The figure `name` of the finding `id`.
double figure(const JsonValue& report, const std::string& id, const std::string& name) {
  for (const JsonValue& f : report.get("findings")->items) {
    if (f.get("id")->text == id) {
      const JsonValue* v = f.get("figures")->get(name);
      EXPECT_NE(v, nullptr) << id << " has no figure " << name;
      return v != nullptr ? v->number : NAN;
    }
  }
  ADD_FAILURE() << "no finding " << id;
  return NAN;
}

double cadence(const JsonValue& report, const std::string& name) {
  const JsonValue* v = report.get("cadence")->get(name);
  EXPECT_TRUE(v != nullptr && v->type == JsonValue::Type::Number) << "cadence." << name;
  return v != nullptr ? v->number : NAN;
}

// Rebuilds a clean stream from its records with each reading as `print` gives it.
std::string reprinted(const std::string& stream,
                      const std::function<std::string(const std::string&)>& print) {
  std::string out;
  for (const auto& r : pondus::log::decode(stream)) {
    EXPECT_NE(r.kind, pondus::log::Kind::Malformed);
    if (r.kind == pondus::log::Kind::StartupEcho) {
      out += "Count: " + std::to_string(*r.raw);
    } else if (r.kind == pondus::log::Kind::Reading) {
      out += "Count: " + std::to_string(*r.rearm_raw) +
             "Reading: Count: " + std::to_string(*r.raw) + print(r.reading) + "\n\r";
    } else if (r.kind == pondus::log::Kind::Notice) {
      out += "\n\rHX711 not responding\n\r";
    }
  }
  return out;
}

class BoardCheck : public ::testing::Test {
 protected:
  // Runs the board, takes its stream along `path` and checks it; returns the report.
  void judge(const Board& b) {
    SCOPED_TRACE(b.name);
    const std::string raw = scratch_.file("console.txt");
    const std::string timed = scratch_.file("console.timed");
    const std::string input = scratch_.file("input");
    const std::string report = scratch_.file("check.json");
    auto produce = [&](const std::string& args, const std::string& out, const std::string& cap) {
      const bool emu = std::string(b.tool) == "emu";
      std::string command = args + " --timed-capture " + cap;
      if (emu) command = "--image " + std::string(PONDUS_DEVICE_IMAGE) + " " + command;
      std::vector<std::string> argv = {emu ? PONDUS_EMU_EXE : PONDUS_SIM_EXE};
      std::istringstream words(command);
      for (std::string w; words >> w;)
        argv.push_back(w);
      pondus::test::RunOptions options;
      options.stdout_path = out;
      const ProgramRun run = run_program(argv, options);
      // A board with a fault may end its run as failed (late samples, a power-down): the
      // stream is what counts.
      ASSERT_TRUE(run.status == 0 || run.status == 1) << run.err;
    };
    produce(b.args, raw, timed);
    if (HasFatalFailure()) return;

    std::vector<std::string> argv = {PONDUS_LOG_EXE, "--check", "--report", report};
    std::string error;
    const std::string bytes = read_file(raw);
    switch (b.path) {
      case Path::Timed:
        argv.insert(argv.end(), {"--timed", timed});
        break;
      case Path::File:
        argv.push_back(raw);
        break;
      case Path::Swapped:
      case Path::LfOnly:
      case Path::CrCrLf: {
        const tcflag_t in = b.path == Path::LfOnly ? IGNCR : ICRNL | INLCR;
        const tcflag_t out = b.path == Path::CrCrLf ? ONLCR : 0;
        const std::string through = pondus::test::through_tty(bytes, in, out, error);
        ASSERT_EQ(error, "");
        ASSERT_NE(through, bytes);
        write_file(input, through);
        argv.push_back(input);
        break;
      }
      case Path::At115200:
      case Path::At9600: {
        // The transmitter's rate: 9600 baud, off by the emulated oscillator's error.
        double tx = 9600;
        if (const size_t at = b.args.find("--imo-error "); at != std::string::npos) {
          tx *= 1 + std::stod(b.args.substr(at + 12)) * 1e-6;
        }
        write_capture(input, pondus::test::receive(read_capture(timed), tx,
                                                   b.path == Path::At115200 ? 115200 : 9600));
        argv.insert(argv.end(), {"--timed", input});
        break;
      }
      case Path::UsbAdapter:
        write_capture(input, pondus::test::in_packets(read_capture(timed), 0.016, 62));
        argv.insert(argv.end(), {"--timed", input});
        break;
      case Path::PowerUpNul:
      case Path::NoiseNul: {
        std::string noisy = bytes;
        noisy.insert(b.path == Path::PowerUpNul ? 0 : noisy.size() / 2, 1, '\0');
        write_file(input, noisy);
        argv.push_back(input);
        break;
      }
      case Path::Joined:
        write_file(input, bytes.substr(bytes.size() / 3));
        argv.push_back(input);
        break;
      case Path::Lossy: {
        std::string lossy;
        for (size_t i = 0; i < bytes.size(); ++i) {
          if (i % 97 != 96) lossy += bytes[i];
        }
        write_file(input, lossy);
        argv.push_back(input);
        break;
      }
      case Path::NoNegativeZero:
        write_file(input, reprinted(bytes, [](const std::string& r) {
                     return r == "-0.00" ? std::string("0.00") : r;
                   }));
        argv.push_back(input);
        break;
      case Path::NoFloat:
        write_file(input, reprinted(bytes, [](const std::string&) { return std::string(); }));
        argv.push_back(input);
        break;
      case Path::Restart: {
        // The second power-up half a second after the first run's last character.
        std::vector<TimedByte> both = read_capture(timed);
        produce(b.args, scratch_.file("second.txt"), scratch_.file("second.timed"));
        if (HasFatalFailure()) return;
        const double later = both.back().s + 0.5;
        for (TimedByte t : read_capture(scratch_.file("second.timed"))) {
          t.s += later;
          both.push_back(t);
        }
        write_capture(input, both);
        argv.insert(argv.end(), {"--timed", input});
        break;
      }
    }
    std::istringstream more(b.check_args);
    for (std::string w; more >> w;)
      argv.push_back(w);

    const ProgramRun check = run_program(argv);
    const bool pass = b.findings.empty();
    EXPECT_EQ(check.status, pass ? 0 : 1) << check.out << check.err;
    EXPECT_EQ(check.out.rfind(pass ? "board check: PASS" : "board check: FAIL", 0), 0U)
        << check.out;
    const auto json = pondus::test::parse_json(read_file(report));
    ASSERT_TRUE(json.has_value()) << read_file(report);
    EXPECT_EQ(json->get("verdict")->text, pass ? "PASS" : "FAIL");
    std::set<std::string> found;
    for (const JsonValue& f : json->get("findings")->items) {
      found.insert(f.get("id")->text);
      // Every finding says what it saw and what to check.
      EXPECT_FALSE(f.get("evidence")->items.empty()) << f.get("id")->text;
      EXPECT_FALSE(f.get("check")->text.empty()) << f.get("id")->text;
    }
    EXPECT_EQ(found, b.findings) << check.out;
    if (b.report) b.report(*json);
  }

  Scratch scratch_;
};

// The character time and the delay as measured, against the design's (the delay is measured
// from the pause to the next line's first character, which takes the re-arming read's tens of
// microseconds too).
void holds_the_clock(const JsonValue& r, double error) {
  EXPECT_NEAR(cadence(r, "char_time_s"), 10.0 / 9600 / (1 + error), 2e-7);
  EXPECT_NEAR(cadence(r, "delay_s"), 0.100 / (1 + error), 1e-4);
}

// A port that hands the bytes over in packets: the line period and the rate, no clock.
void holds_a_chunked_port(const JsonValue& r) {
  EXPECT_TRUE(r.get("cadence")->get("chunked")->boolean);
  EXPECT_EQ(r.get("cadence")->get("char_time_s")->type, JsonValue::Type::Null);
  EXPECT_EQ(r.get("cadence")->get("delay_s")->type, JsonValue::Type::Null);
  EXPECT_GT(cadence(r, "rate_sps"), 0);
}

// Given back, the tare conversions of a board that reads late are the chip's: an empty scale
// with 40 counts of noise.
void holds_the_tare(const JsonValue& r) {
  EXPECT_NEAR(figure(r, "late_samples", "restored_tare"), 8388608, 100);
}

// The design on the simulated board, at both rates, on the bench's oscillator, with another
// cell, and as a file without times: nothing to find.
TEST_F(BoardCheck, SimulatedBoardsAsDesignedPass) {
  const Board boards[] = {
      {"as designed, 10 SPS",
       "sim",
       "--seconds 8",
       Path::Timed,
       {},
       "--rate 10",
       [](const JsonValue& r) {
         holds_the_clock(r, 0);
         EXPECT_EQ(cadence(r, "rate_sps"), 10);
         EXPECT_NEAR(cadence(r, "conversion_period_s"), 0.100, 1e-6);
         EXPECT_EQ(r.get("readings")->get("agree")->number,
                   r.get("stream")->get("reading_lines")->number);
       }},
      {"as designed, 80 SPS",
       "sim",
       "--rate 80 --seconds 6",
       Path::Timed,
       {},
       "--rate 80",
       [](const JsonValue& r) {
         holds_the_clock(r, 0);
         EXPECT_EQ(cadence(r, "rate_sps"), 80);
         EXPECT_EQ(r.get("cadence")->get("bound_by")->text, "console");
       }},
      {"the bench's fast oscillator",
       "sim",
       "--measured-oscillator --seconds 8",
       Path::Timed,
       {},
       "",
       [](const JsonValue& r) { EXPECT_NEAR(cadence(r, "conversion_period_s"), 0.0856, 1e-5); }},
      {"10 SPS through a USB adapter's packets",
       "sim",
       "--seconds 8",
       Path::UsbAdapter,
       {},
       "--rate 10",
       holds_a_chunked_port},
      {"80 SPS through a USB adapter's packets",
       "sim",
       "--rate 80 --seconds 6",
       Path::UsbAdapter,
       {},
       "--rate 80",
       holds_a_chunked_port},
      {"another cell, a noisy one", "sim", "--counts-per-kg -80000 --noise 300 --seconds 8",
       Path::Timed},
      {"as designed, a file",
       "sim",
       "--seconds 8",
       Path::File,
       {},
       "",
       [](const JsonValue& r) { EXPECT_FALSE(r.get("cadence")->get("measured")->boolean); }},
  };
  for (const Board& b : boards)
    judge(b);
}

// What the chip, its clock and its wires do wrong, and a board that restarts.
TEST_F(BoardCheck, SimulatedChipAndWiringFaults) {
  const Board boards[] = {
      {"a 30 pF board on the design's drive: samples late",
       "sim",
       "--pd-sck-board-load 30 --dout-board-load 30 --seconds 6",
       Path::Timed,
       {"late_samples"},
       "",
       holds_the_tare},
      {"an HX711 40 % fast",
       "sim",
       "--rate-ppm 400000 --seconds 8",
       Path::Timed,
       {"adc_rate_off"},
       "",
       [](const JsonValue& r) {
         EXPECT_NEAR(figure(r, "adc_rate_off", "conversion_period_s"), 0.1 / 1.4, 1e-4);
       }},
      {"RATE high on a 10 SPS build",
       "sim",
       "--rate 80 --seconds 6",
       Path::Timed,
       {"adc_rate"},
       "--rate 10",
       [](const JsonValue& r) { EXPECT_EQ(figure(r, "adc_rate", "rate_sps"), 80); }},
      {"chip unplugged for good",
       "sim",
       "--disconnect-at 4 --seconds 7",
       Path::Timed,
       {"not_responding"},
       "",
       [](const JsonValue& r) { EXPECT_EQ(figure(r, "not_responding", "resumed"), 0); }},
      {"chip unplugged for 2 s",
       "sim",
       "--disconnect-at 3 --reconnect-at 5 --seconds 8",
       Path::Timed,
       {"not_responding"},
       "",
       [](const JsonValue& r) { EXPECT_EQ(figure(r, "not_responding", "resumed"), 1); }},
      {"DOUT shorted to ground",
       "sim",
       "--dout-stuck-low --seconds 4",
       Path::Timed,
       {"stuck"},
       "",
       [](const JsonValue& r) { EXPECT_EQ(figure(r, "stuck", "count"), 8388608); }},
      {"a load past the cell's range",
       "sim",
       "--weight 0@0s,0@2s,100@3s --seconds 6",
       Path::Timed,
       {"rails"},
       "",
       [](const JsonValue& r) { EXPECT_GT(figure(r, "rails", "at_0"), 10); }},
      {"restarted", "sim", "--seconds 4", Path::Restart, {"restart"}},
  };
  for (const Board& b : boards)
    judge(b);
}

// Readings that do not follow their counts, or are missing, and a stream too short to judge.
TEST_F(BoardCheck, SimulatedArithmeticAndFormattingFaults) {
  const Board boards[] = {
      {"read with the scale of another image",
       "sim",
       "--seconds 8",
       Path::File,
       {"wrong_scale"},
       "--scale -80000",
       [](const JsonValue& r) {
         EXPECT_LE(figure(r, "wrong_scale", "scale_lo"), -96650);
         EXPECT_GE(figure(r, "wrong_scale", "scale_hi"), -96650);
       }},
      {"a printf without negative zero",
       "sim",
       "--seconds 8",
       Path::NoNegativeZero,
       {"readings_off"}},
      {"a printf without float conversion",
       "sim",
       "--seconds 8",
       Path::NoFloat,
       {"readings_missing"}},
      {"too short", "sim", "--readings 4", Path::Timed, {"too_short"}},
  };
  for (const Board& b : boards)
    judge(b);
}

// What the way to the capture does: translated line ends, the wrong baud rate, a late start,
// lost characters.
TEST_F(BoardCheck, CaptureFaults) {
  const Board boards[] = {
      {"through a line swapping CR and LF",
       "sim",
       "--seconds 6",
       Path::Swapped,
       {"line_ends_translated"}},
      {"through a line dropping CR", "sim", "--seconds 6", Path::LfOnly, {"line_ends_translated"}},
      {"through a line making CR CR LF",
       "sim",
       "--seconds 6",
       Path::CrCrLf,
       {"line_ends_translated"}},
      {"a terminal at 115200 baud",
       "sim",
       "--seconds 6",
       Path::At115200,
       {"garbled"},
       "",
       [](const JsonValue& r) { EXPECT_GT(figure(r, "garbled", "foreign_share"), 0.5); }},
      {"joined midway", "sim", "--seconds 8", Path::Joined, {"no_startup"}},
      {"a NUL as the board powers up",
       "sim",
       "--seconds 8",
       Path::PowerUpNul,
       {},
       "",
       [](const JsonValue& r) { EXPECT_EQ(r.get("notes")->items.size(), 1U); }},
      {"a NUL in the middle", "sim", "--seconds 8", Path::NoiseNul, {"garbled"}},
      {"a line losing characters", "sim", "--seconds 8", Path::Lossy, {"unexplained"}},
  };
  for (const Board& b : boards)
    judge(b);
}

}  // namespace

TEST_F(BoardCheck, EmulatedBoards) {
  if (!PONDUS_HEAVY) GTEST_SKIP() << "the release build runs the emulated boards";
  ASSERT_TRUE(std::filesystem::exists(PONDUS_DEVICE_IMAGE))
      << "build the device image first: " PONDUS_DEVICE_IMAGE;
  const Board boards[] = {
      {"as designed, 10 SPS",
       "emu",
       "--seconds 6",
       Path::Timed,
       {},
       "--rate 10",
       [](const JsonValue& r) { holds_the_clock(r, 0); }},
      {"as designed, 80 SPS",
       "emu",
       "--rate 80 --seconds 5",
       Path::Timed,
       {},
       "--rate 80",
       [](const JsonValue& r) { holds_the_clock(r, 0); }},
      {"a 30 pF board on the design's drive: samples late",
       "emu",
       "--pd-sck-board-load 30 --dout-board-load 30 --seconds 6",
       Path::Timed,
       {"late_samples"},
       "",
       holds_the_tare},
      {"no chip", "emu", "--absent --seconds 3", Path::Timed, {"not_responding"}},
      {"bits glitching",
       "emu",
       "--glitch-rate 0.002 --seed 3 --seconds 8",
       Path::Timed,
       {"slipped_bits"}},
      {"a main oscillator 3 % fast",
       "emu",
       "--imo-error 30000 --seconds 6",
       Path::Timed,
       {"clock_off"},
       "",
       [](const JsonValue& r) {
         holds_the_clock(r, 0.03);
         EXPECT_NEAR(figure(r, "clock_off", "char_time_error"), 1 / 1.03 - 1, 1e-3);
         EXPECT_NEAR(figure(r, "clock_off", "delay_error"), 1 / 1.03 - 1, 1e-3);
       }},
      {"a main oscillator 3 % slow at 80 SPS",
       "emu",
       "--rate 80 --imo-error -30000 --seconds 5",
       Path::Timed,
       {"clock_off"},
       "",
       [](const JsonValue& r) { holds_the_clock(r, -0.03); }},
      {"a main oscillator 8 % slow on a 9600-baud terminal",
       "emu",
       "--imo-error -80000 --seconds 6",
       Path::At9600,
       {"garbled"}},
      {"the chip off for 0.3 s",
       "emu",
       "--disconnect-at 3 --reconnect-at 3.3 --seconds 8",
       Path::Timed,
       {"power_down"},
       "",
       [](const JsonValue& r) { EXPECT_EQ(figure(r, "power_down", "pauses"), 1); }},
  };
  for (const Board& b : boards)
    judge(b);
}

TEST_F(BoardCheck, NothingOnStandardInputIsASilentBoard) {
  // Standard input is /dev/null: a port that never heard the board.
  const std::string report = scratch_.file("silent.json");
  const ProgramRun run = run_program({PONDUS_LOG_EXE, "--check", "--report", report});
  EXPECT_EQ(run.status, 1) << run.err;
  const auto json = pondus::test::parse_json(read_file(report));
  ASSERT_TRUE(json.has_value());
  ASSERT_EQ(json->get("findings")->items.size(), 1U);
  EXPECT_EQ(json->get("findings")->items[0].get("id")->text, "silent");
}
