// pondus-sim and pondus-emu side by side: one verdict for every fault option (a violation the
// scenario injects is not a failure, anything else is), and one report schema, the emulator's a
// superset of the simulator's with the same names, types and, where the quantity is the same,
// the same values.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/json_value.h"
#include "tests/support/program.h"

namespace {

using pondus::test::JsonValue;

struct ToolRun {
  pondus::test::ProgramRun program;
  std::optional<JsonValue> report;
};

ToolRun run_with_report(const std::string& exe, const std::string& args, const std::string& tag) {
  const std::string path =
      testing::TempDir() + "pondus_builds_" + std::to_string(getpid()) + "_" + tag + ".json";
  ToolRun r;
  r.program = pondus::test::run_program(exe, args + " --report " + path);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  r.report = pondus::test::parse_json(text.str());
  std::remove(path.c_str());
  return r;
}

double number_at(const JsonValue& report, const std::string& object, const std::string& key) {
  const JsonValue* o = object.empty() ? &report : report.get(object);
  const JsonValue* v = o != nullptr ? o->get(key) : nullptr;
  return v != nullptr && v->type == JsonValue::Type::Number ? v->number : -1;
}

TEST(FaultVerdicts, EveryFaultOptionGetsTheSameVerdictOnBothBuilds) {
  const char* const faults[] = {
      "--dout-stuck-low --readings 4",
      "--glitch-rate 0.3 --seconds 3",
      "--disconnect-at 1.3 --reconnect-at 2 --seconds 4",
      "--disconnect-at 1.3 --seconds 2.5",
      "--absent --seconds 1.5",
      "--rate-ppm 300000 --seconds 3",
      "--rate-ppm -300000 --seconds 3",
      "--drift 20 --seconds 3",
  };
  for (const char* args : faults) {
    SCOPED_TRACE(args);
    const ToolRun sim = run_with_report(PONDUS_SIM, args, "sim");
    const ToolRun emu = run_with_report(PONDUS_EMU, args, "emu");
    EXPECT_EQ(sim.program.status, 0) << sim.program.err;
    EXPECT_EQ(emu.program.status, 0) << emu.program.err;
    ASSERT_TRUE(sim.report && emu.report);
    for (const ToolRun* r : {&sim, &emu}) {
      // Whatever the fault caused is accounted for as injected, and nothing else went wrong.
      EXPECT_EQ(number_at(*r->report, "timing", "violations"),
                number_at(*r->report, "timing", "injected_violations"));
      EXPECT_EQ(r->report->get("errors")->items.size(), 0u);
    }
  }
  // The stuck line does inject violations, on both builds, and they are counted.
  const ToolRun stuck = run_with_report(PONDUS_EMU, "--dout-stuck-low --readings 2", "stuck");
  ASSERT_TRUE(stuck.report);
  EXPECT_GT(number_at(*stuck.report, "timing", "injected_violations"), 0);
}

// At the edge of the design the lines themselves break the protocol (PD_SCK's edges too slow,
// DOUT valid too late): nothing the scenario injects, so both builds fail the run, by the same
// verdict, and they count the same violations and late samples.
TEST(FaultVerdicts, TheDesignsEdgeFailsTheRunAlikeOnBothBuilds) {
  for (const char* args : {"--pd-sck-board-load 990 --seconds 2",
                           "--pull-ohms 100000 --dout-board-load 990 --readings 3"}) {
    SCOPED_TRACE(args);
    const ToolRun sim = run_with_report(PONDUS_SIM, args, "sim");
    const ToolRun emu = run_with_report(PONDUS_EMU, args, "emu");
    EXPECT_EQ(sim.program.status, 1) << sim.program.err;
    EXPECT_EQ(emu.program.status, 1) << emu.program.err;
    ASSERT_TRUE(sim.report && emu.report);
    for (const char* key : {"violations", "injected_violations"}) {
      EXPECT_EQ(number_at(*sim.report, "timing", key), number_at(*emu.report, "timing", key))
          << key;
    }
    const auto lines = [](const JsonValue& r) { return r.get("timing")->get("electrical"); };
    const auto late = [&](const JsonValue& r) {
      const JsonValue* typical = lines(r)->get("corners")->get("typical");
      return typical->get("late_samples")->number;
    };
    EXPECT_GT(late(*sim.report), 0);
    EXPECT_EQ(late(*sim.report), late(*emu.report));
    EXPECT_EQ(lines(*sim.report)->get("verdict")->text, "fails_at_typical");
    EXPECT_EQ(lines(*emu.report)->get("verdict")->text, "fails_at_typical");
    EXPECT_FALSE(sim.report->get("errors")->items.empty());
    EXPECT_EQ(sim.report->get("errors")->items.size(), emu.report->get("errors")->items.size());
  }
}

// Every member of `sim` exists in `emu` with the same type, recursively through objects; the
// path of the first one that does not, or "".
std::string missing_in(const JsonValue& sim, const JsonValue& emu, const std::string& path) {
  for (const std::string& key : sim.order) {
    const JsonValue* e = emu.get(key);
    const JsonValue& s = *sim.get(key);
    if (e == nullptr) return path + key + " is missing";
    if (e->type != s.type) return path + key + " has another type";
    if (s.type == JsonValue::Type::Object) {
      if (std::string m = missing_in(s, *e, path + key + "."); !m.empty()) return m;
    }
  }
  return "";
}

// Leaves that are strings although the schema says only these may be: the rest are numbers.
std::string string_leaf(const JsonValue& v, const std::string& path) {
  static const std::vector<std::string> TEXTS = {"tool",
                                                 "end",
                                                 "image",
                                                 "errors[]",
                                                 "timing.first_violations[]",
                                                 "timing.electrical.pd_sck_drive",
                                                 "timing.electrical.dout_pull",
                                                 "timing.electrical.verdict",
                                                 "timing.electrical.corners.slow.failures[]",
                                                 "timing.electrical.corners.typical.failures[]",
                                                 "timing.electrical.corners.fast.failures[]"};
  switch (v.type) {
    case JsonValue::Type::String:
      for (const std::string& t : TEXTS) {
        if (path == t) return "";
      }
      return path;
    case JsonValue::Type::Array:
      for (const JsonValue& item : v.items) {
        if (std::string s = string_leaf(item, path + "[]"); !s.empty()) return s;
      }
      return "";
    case JsonValue::Type::Object:
      for (const std::string& key : v.order) {
        const std::string p = path.empty() ? key : path + "." + key;
        if (std::string s = string_leaf(*v.get(key), p); !s.empty()) return s;
      }
      return "";
    default:
      return "";
  }
}

TEST(RunReport, TheEmulatorsIsASupersetOfTheSimulatorsWithTheSameNamesAndValues) {
  const std::string args = "--codes " + std::string(PONDUS_GOLDEN_DIR) + "/ramp.codes";
  const ToolRun sim = run_with_report(PONDUS_SIM, args, "sim");
  const ToolRun emu = run_with_report(PONDUS_EMU, args, "emu");
  ASSERT_EQ(sim.program.status, 0) << sim.program.err;
  ASSERT_EQ(emu.program.status, 0) << emu.program.err;
  ASSERT_TRUE(sim.report) << "not JSON";
  ASSERT_TRUE(emu.report) << "not JSON";
  EXPECT_EQ(missing_in(*sim.report, *emu.report, ""), "");
  EXPECT_EQ(string_leaf(*sim.report, ""), "") << "a number written as a string";
  EXPECT_EQ(string_leaf(*emu.report, ""), "") << "a number written as a string";
  // The shared part comes first, in the same order.
  const std::vector<std::string> head(
      emu.report->order.begin(),
      emu.report->order.begin() + static_cast<long>(sim.report->order.size()));
  EXPECT_EQ(head, sim.report->order);

  // The same quantities of the same run.
  EXPECT_EQ(sim.report->get("schema")->number, emu.report->get("schema")->number);
  EXPECT_EQ(sim.report->get("end")->text, "codes_used_up");
  EXPECT_EQ(emu.report->get("end")->text, "codes_used_up");
  for (const char* key : {"readings", "bytes"}) {
    EXPECT_EQ(number_at(*sim.report, "", key), number_at(*emu.report, "", key)) << key;
  }
  EXPECT_EQ(number_at(*sim.report, "", "bytes"), static_cast<double>(sim.program.out.size()));
  EXPECT_EQ(number_at(*emu.report, "", "bytes"), static_cast<double>(emu.program.out.size()));
  for (const char* key : {"conversions", "reads", "violations"}) {
    EXPECT_EQ(number_at(*sim.report, "timing", key), number_at(*emu.report, "timing", key)) << key;
  }
}

}  // namespace
