// The device image on the emulated chip: its configuration at main, the HX711 clock phases, the
// delay, the memory marks, the faults the emulator must catch, and the console bytes of the
// golden scenarios that the host build is held to as well.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "emu/design_check.h"
#include "emu/elf_image.h"
#include "emu/machine.h"
#include "tests/support/program.h"
#include "tests/support/scratch.h"
#include "tools/run/run_control.h"

namespace pondus::emu {
namespace {

namespace fs = std::filesystem;

const std::string IMAGE = PONDUS_DEVICE_IMAGE_PATH;

std::vector<uint8_t> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using Cli = test::ProgramRun;

// Runs pondus-emu with `args` (split at blanks); stdout and stderr captured.
Cli run_cli(const std::string& args) {
  return test::run_program(PONDUS_EMU_BINARY, args);
}

class DeviceImage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(IMAGE)) << "no device image at " << IMAGE << " (build it first)";
  }
  // A run of the image against a load cell with `kg` on it, ended after `readings` lines.
  // The memory marks are noted at the 10th reading line as well.
  RunResult run(uint64_t readings, std::string* console = nullptr,
                model::TimingReport* timing = nullptr) {
    model::LoadCellConfig cell;
    cell.profile = {{0.0, 0.0}, {1.0, 0.0}, {2.0, 2.5}};
    cell.noise_counts = 40;
    model::Hx711 chip(model::ChipConfig{}, model::load_cell_source(cell));
    ChipWires wires(chip);
    tools::RunControl control(readings);
    Machine* machine = nullptr;
    MachineOptions options;
    options.on_console = [&](char c) {
      const bool stop = control.console(c);
      if (control.readings() == 10 && !memory_at_10th) memory_at_10th = machine->memory_marks();
      return stop;
    };
    Machine m(
        ElfImage::load(IMAGE), &wires,
        [console](char c) {
          if (console) console->push_back(c);
        },
        options);
    machine = &m;
    RunResult r = m.run();
    baud = m.soc().uart().baud();
    if (timing) *timing = chip.timing();
    return r;
  }
  double baud = 0;
  std::optional<MemoryMarks> memory_at_10th;
};

TEST_F(DeviceImage, ConfigurationAtMainIsTheDesigns) {
  const RunResult r = run(1);
  ASSERT_TRUE(r.config.taken);
  for (const ConfigItem& item : check_design(r.config)) {
    EXPECT_TRUE(item.ok) << item.name << " is " << item.actual << ", expected " << item.expected;
  }
}

TEST_F(DeviceImage, ClockPhasesDelayAndBaudWithinTheirWindows) {
  std::string console;
  model::TimingReport t;
  const RunResult r = run(12, &console, &t);
  ASSERT_EQ(r.end, RunResult::End::Stopped) << r.error;
  EXPECT_EQ(t.violations, 0u);
  EXPECT_EQ(t.power_downs, 0u);
  EXPECT_EQ(t.reads, 11u + 2 * 12);
  EXPECT_GE(t.high_ns_min, 200u);
  EXPECT_GE(t.low_ns_min, 200u);
  EXPECT_LT(t.high_ns_max, 50'000u);
  ASSERT_TRUE(r.cydelay_cycles.has_value());
  EXPECT_NEAR(static_cast<double>(*r.cydelay_cycles), 4'800'000.0, 4'800.0);
  EXPECT_NEAR(baud, 9600.0, 48.0);
  EXPECT_NE(console.find("Reading: "), std::string::npos);
}

TEST_F(DeviceImage, MemoryStaysInsideItsReservations) {
  const uint64_t readings = PONDUS_HEAVY ? 1000 : 12;
  const RunResult r = run(readings);
  ASSERT_EQ(r.end, RunResult::End::Stopped) << r.error;
  EXPECT_GT(r.memory.heap_peak_bytes, 0u);
  EXPECT_LE(r.memory.heap_peak_bytes, 512u);
  EXPECT_GT(r.memory.stack_peak_bytes, 0u);
  EXPECT_LE(r.memory.stack_peak_bytes, 1024u);  // half the 2 KB reservation
  EXPECT_LE(r.static_ram_bytes, 1024u);
  ASSERT_TRUE(memory_at_10th.has_value());
  // Nothing grows between the 10th reading and the last.
  EXPECT_EQ(r.memory.heap_peak_bytes, memory_at_10th->heap_peak_bytes);
  EXPECT_EQ(r.memory.stack_peak_bytes, memory_at_10th->stack_peak_bytes);
}

// A codes run ends when the firmware waits for a conversion after the last one, whatever the
// last code's bits: data bit 0 of an odd code is a 1 read with PD_SCK high, inside the read,
// and must not end the run there. Thirteen zeros (arming, tare, one re-arm/reading pair), then
// the re-arm read of the last code: its echo and the "Reading: " after it are the stream's end.
TEST_F(DeviceImage, CodesRunEndsAtTheWaitAfterTheLastCodeWhateverItsBits) {
  std::string head;
  for (int i = 0; i < 11; ++i)
    head += "Count: 8388608";
  head += "Count: 8388608Reading: Count: 8388608-0.00\n\r";
  const struct {
    uint32_t last;
    const char* echo;  // the raw count: the code with its top bit inverted
  } cases[] = {{0x000001, "8388609"}, {0xFFFFFF, "8388607"}, {0x000002, "8388610"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.echo);
    std::vector<uint32_t> codes(13, 0);
    codes.push_back(c.last);
    model::Hx711 chip(model::ChipConfig{}, model::scripted_source(codes));
    ChipWires wires(chip);
    std::string console;
    Machine m(
        ElfImage::load(IMAGE), &wires, [&](char ch) { console.push_back(ch); }, MachineOptions{});
    const RunResult r = m.run();
    EXPECT_EQ(r.end, RunResult::End::CodesUsedUp) << r.error;
    EXPECT_EQ(console, head + "Count: " + c.echo + "Reading: ");
  }
}

// Replaces every copy of the 32-bit word `from` in the image file by `to`.
std::string patched(const std::string& name, uint32_t from, uint32_t to) {
  std::vector<uint8_t> b = file_bytes(IMAGE);
  int copies = 0;
  for (size_t i = 0; i + 4 <= b.size(); i += 2) {
    uint32_t w = b[i] | b[i + 1] << 8 | b[i + 2] << 16 | static_cast<uint32_t>(b[i + 3]) << 24;
    if (w == from) {
      for (int k = 0; k < 4; ++k)
        b[i + k] = static_cast<uint8_t>(to >> (8 * k));
      ++copies;
    }
  }
  EXPECT_GE(copies, 1) << "the image holds no " << std::hex << from;
  const std::string path = pondus::test::scratch_dir() + name + ".elf";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
  return path;
}

TEST_F(DeviceImage, FaultyImagesFailWithAClearMessage) {
  struct Case {
    const char* what;
    uint32_t from, to;
    const char* message;
  };
  const Case cases[] = {
      // SCB0 CTRL with oversampling 4 instead of 8: 19200 baud.
      {"wrong baud", 0x02000007, 0x02000003, "off 9600"},
      // DOUT_Read reads port 3's pin state, which the board does not have.
      {"unmodelled register", 0x40040204, 0x40040304,
       "read of 0x40040304 (4 bytes), not modelled [read at PC 0x"},
      // PD_SCK_Write(0) sets the latch instead of clearing it: PD_SCK stays high.
      {"PD_SCK held high", 0x40040244, 0x40040240, "power-down"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string image = patched(std::string("fault_") + std::to_string(c.from), c.from, c.to);
    const Cli r = run_cli("--image " + image + " --seconds 2");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

TEST_F(DeviceImage, BadCommandLineExitsWithTwo) {
  const char* cases[] = {"--image /nonexistent/pondus.elf", "--mul-cycles 5",
                         "--flash-branch-stall x", "--bogus"};
  for (const char* args : cases) {
    SCOPED_TRACE(args);
    const Cli r = run_cli(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find("pondus-emu: "), std::string::npos);
  }
}

// The console bytes of every scripted host scenario, byte for byte, from the device image.
TEST_F(DeviceImage, GoldenTranscriptsMatchTheHostBuild) {
  int scenarios = 0;
  if (fs::exists(PONDUS_GOLDEN_DIR)) {
    for (const auto& entry : fs::directory_iterator(PONDUS_GOLDEN_DIR)) {
      if (entry.path().extension() != ".codes") continue;
      fs::path expected = entry.path();
      expected.replace_extension(".out");
      if (!fs::exists(expected)) continue;
      SCOPED_TRACE(entry.path().filename().string());
      ++scenarios;
      const Cli r = run_cli("--codes " + entry.path().string());
      EXPECT_EQ(r.status, 0) << r.err;
      const auto want = file_bytes(expected.string());
      EXPECT_EQ(r.out, std::string(want.begin(), want.end()));
    }
  }
  EXPECT_GT(scenarios, 0) << "no golden scenarios in " << PONDUS_GOLDEN_DIR;
}

}  // namespace
}  // namespace pondus::emu
