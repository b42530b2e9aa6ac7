// The host board spends the device's cycles: the firmware on the host board and the device image
// on the emulated chip, each on the chip model of the same scenario, clock PD_SCK at the same
// moments. Up to the first stretch whose cost depends on the data (the formatting of the first
// raw count) every edge comes at the same nanosecond; after it the two may differ by a few cycles
// of that stretch, and a ready wait then picks its poll on each side's grid: never by more than
// one ready-wait poll and two of the console's status polls, however long the run (they used to
// drift apart by microseconds a reading line).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "board/sim/device_costs.h"
#include "board/sim/firmware.h"
#include "board/sim/sim_board.h"
#include "emu/elf_image.h"
#include "emu/machine.h"
#include "tools/run/scenario.h"

namespace pondus {
namespace {

struct Edge {
  bool high;
  uint64_t t_ns;
};

// The chip's wires, noting every PD_SCK edge the board hands them.
class EdgeLog final : public model::Wires {
 public:
  explicit EdgeLog(model::Wires& far) : far_(far) {}
  void pd_sck(bool high, uint64_t t) override {
    edges.push_back({high, t});
    far_.pd_sck(high, t);
  }
  model::Level dout(uint64_t t) override { return far_.dout(t); }
  uint64_t dout_steady_until(uint64_t t) override { return far_.dout_steady_until(t); }
  bool exhausted(uint64_t t) override { return far_.exhausted(t); }
  void pin_drives(const model::PinDrives& d, uint64_t t) override { far_.pin_drives(d, t); }
  std::vector<Edge> edges;

 private:
  model::Wires& far_;
};

tools::Scenario scenario_of(const std::vector<std::string>& args) {
  std::vector<const char*> argv = {"test"};
  for (const std::string& a : args)
    argv.push_back(a.c_str());
  tools::Scenario s;
  const tools::ParseResult parsed =
      tools::parse_scenario(static_cast<int>(argv.size()), argv.data(), s, {});
  EXPECT_TRUE(parsed.ok) << parsed.error;
  return s;
}

std::vector<Edge> host_edges(const tools::Scenario& s, uint64_t* uncosted) {
  std::unique_ptr<model::Hx711> chip = tools::make_chip(s);
  model::ChipWires chip_wires(*chip);
  EdgeLog log(chip_wires);
  sim::StringSink sink;
  sim::RunLimits limits;
  limits.end_ns = static_cast<uint64_t>(*s.end_seconds() * 1e9);
  const sim::RunSummary r = sim::run_firmware(log, sink, limits);
  *uncosted = r.counters.uncosted;
  return log.edges;
}

std::vector<Edge> device_edges(const tools::Scenario& s) {
  const emu::ElfImage image = emu::ElfImage::load(PONDUS_DEVICE_IMAGE_PATH);
  std::unique_ptr<model::Hx711> chip = tools::make_chip(s);
  model::ChipWires chip_wires(*chip);
  EdgeLog log(chip_wires);
  emu::MachineOptions options;
  options.end_ns = static_cast<uint64_t>(*s.end_seconds() * 1e9);
  emu::Machine machine(
      image, &log, [](char) {}, options);
  const emu::RunResult r = machine.run();
  EXPECT_NE(r.end, emu::RunResult::End::Error) << r.error;
  return log.edges;
}

struct Case {
  const char* name;
  std::vector<std::string> args;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class HostTimeline : public ::testing::TestWithParam<Case> {};

TEST_P(HostTimeline, ClocksPdSckWhereTheDeviceDoes) {
  const tools::Scenario s = scenario_of(GetParam().args);
  uint64_t uncosted = 0;
  const std::vector<Edge> host = host_edges(s, &uncosted);
  const std::vector<Edge> device = device_edges(s);
  EXPECT_EQ(uncosted, 0U) << "the firmware took a stretch the cost table does not know";
  ASSERT_GT(device.size(), 500U);
  // Both run to the same time limit: the last read may fall on either side of it.
  ASSERT_LE(std::max(host.size(), device.size()) - std::min(host.size(), device.size()), 50U);
  const size_t n = std::min(host.size(), device.size());
  // One ready-wait poll (the table's stretch from a poll that reads high to the next, and the
  // poll itself) and two of the console's status polls, in nanoseconds.
  const sim::Call poll{sim::Service::DoutRead, 1, 0, false, false, sim::TEXT_OTHER, sim::READS_ANY};
  const sim::Call next{sim::Service::DoutRead, 0, 0, false, false, sim::TEXT_OTHER, sim::READS_ANY};
  uint64_t poll_cycles = 0;
  for (const sim::device_costs::Gap& g : sim::device_costs::GAPS) {
    if (g.from == poll && g.to == next)
      poll_cycles = g.cycles + sim::device_costs::DOUT_READ_RETURN;
  }
  ASSERT_GT(poll_cycles, 0U);
  const uint64_t bound_cycles = poll_cycles + 2 * sim::device_costs::UART_PUT_POLL_PERIOD;
  const uint64_t bound_ns = bound_cycles * 1'000'000'000ULL / sim::device_costs::CPU_HZ;
  uint64_t worst = 0;
  for (size_t i = 0; i < n; ++i) {
    ASSERT_EQ(host[i].high, device[i].high) << "edge " << i;
    const uint64_t d = host[i].t_ns > device[i].t_ns ? host[i].t_ns - device[i].t_ns
                                                     : device[i].t_ns - host[i].t_ns;
    if (i < 50) {
      EXPECT_EQ(d, 0U) << "edge " << i << " of the first read";
    }
    worst = std::max(worst, d);
  }
  EXPECT_LE(worst, bound_ns) << "of " << n << " edges";
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, HostTimeline,
    ::testing::Values(Case{"weighing_10sps", {"--seconds", "4"}},
                      Case{"noisy_80sps", {"--rate", "80", "--noise", "3000", "--seconds", "4"}},
                      Case{"codes_80sps",
                           {"--codes", PONDUS_GOLDEN_DIR "/ramp.codes", "--rate", "80", "--seconds",
                            "3"}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pondus
