// Every run ends by itself. The combinations of scenario options are generated (each input,
// each fault and each pair of faults, each way of ending, the lines at the edge of the design),
// run through pondus-sim, and each must be refused at once (status 2) or run to its end well
// within a wall-clock bound, with status 0 (1 on the edge's lines, whose late samples fail it).
// pondus-emu takes the same options and the same run bound (Scenario::bound_seconds()); the fault
// verdicts test runs it on every fault option.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program.h"

namespace {

using pondus::test::ProgramRun;

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;)
    out.push_back(w);
  return out;
}

std::vector<std::string> combinations(const std::string& codes) {
  const std::vector<std::string> inputs = {"", "--weight 0@0s,1@1s", "--codes " + codes,
                                           "--absent"};
  const std::vector<std::string> faults = {
      "--dout-stuck-low",    "--glitch-rate 0.2",
      "--disconnect-at 0.5", "--disconnect-at 0.5 --reconnect-at 1.5",
      "--rate-ppm -500000",  "--drift 3",
      "--noise 500"};
  std::vector<std::string> fault_sets = {""};
  for (size_t i = 0; i < faults.size(); ++i) {
    fault_sets.push_back(faults[i]);
    for (size_t j = i + 1; j < faults.size(); ++j) {
      // Two --disconnect-at variants would only repeat the option.
      if (faults[i].find("--disconnect-at") == 0 && faults[j].find("--disconnect-at") == 0) {
        continue;
      }
      fault_sets.push_back(faults[i] + " " + faults[j]);
    }
  }
  const std::vector<std::string> ends = {"", "--readings 3", "--seconds 2"};
  // The lines at the edge of the design (slow PD_SCK edges, a late DOUT): the run fails, and it
  // ends all the same.
  const std::vector<std::string> lines = {"--pd-sck-board-load 990",
                                          "--pull-ohms 100000 --dout-board-load 990"};
  std::vector<std::string> out;
  for (const std::string& in : inputs) {
    for (const std::string& l : lines) {
      for (const std::string& e : ends)
        out.push_back(in + " " + l + " " + e);
      out.push_back(in + " " + l + " --dout-stuck-low --seconds 2");
    }
  }
  for (const std::string& in : inputs) {
    for (const std::string& f : fault_sets) {
      for (const std::string& e : ends) {
        out.push_back(in + " " + f + " " + e);
        // The fast chip with each single fault.
        if (f.find(' ') == f.rfind(' ') && e.empty()) {
          out.push_back(in + " " + f + " --rate 80 --measured-oscillator");
        }
      }
    }
  }
  return out;
}

TEST(EveryRun, EndsByItselfOrIsRefused) {
  const std::string dir = testing::TempDir() + "pondus_termination_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  const std::string codes = dir + "/c.codes";
  {
    std::ofstream f(codes);
    for (int i = 0; i < 20; ++i)
      f << 1000 * i << "\n";
  }
  const std::vector<std::string> all = combinations(codes);
  constexpr size_t PARALLEL = 4;
  size_t accepted = 0;
  for (size_t at = 0; at < all.size(); at += PARALLEL) {
    std::vector<std::future<ProgramRun>> runs;
    for (size_t k = at; k < std::min(all.size(), at + PARALLEL); ++k) {
      std::vector<std::string> argv = words(all[k]);
      argv.insert(argv.begin(), PONDUS_SIM);
      runs.push_back(std::async(std::launch::async, [argv] {
        return pondus::test::run_program(argv, {std::nullopt, "/dev/null", false, 60});
      }));
    }
    for (size_t k = 0; k < runs.size(); ++k) {
      const ProgramRun r = runs[k].get();
      SCOPED_TRACE("pondus-sim " + all[at + k]);
      EXPECT_FALSE(r.timed_out) << "did not end within 60 s of wall time";
      // Only a run on the edge's lines may fail; the rest run clean or are refused.
      const bool edge = all[at + k].find("-load") != std::string::npos;
      EXPECT_TRUE(r.status == 0 || r.status == 2 || (edge && r.status == 1))
          << r.status << ": " << r.err.substr(0, 400);
      if (r.status == 0) ++accepted;
    }
  }
  // The generator reaches runs, not only refusals.
  EXPECT_GT(accepted, all.size() / 2);
  std::filesystem::remove_all(dir);
}

}  // namespace
