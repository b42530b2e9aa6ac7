// The board contract against the device backend: the contract image on pondus-emu with nothing on
// the HX711 wires, its console transcript held to the suite's table.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/board/contract/board_contract.h"
#include "tests/support/program.h"

namespace pondus::contract {
namespace {

const std::string IMAGE = PONDUS_CONTRACT_IMAGE_PATH;
// Device time for the whole suite and its transcript, with room to spare.
constexpr const char* DEVICE_SECONDS = "2";

// True when `line` (ending in "\n\r") is one of the transcript's lines: at its start, or right
// after the "\n\r" of the line before.
bool has_line(const std::string& console, const std::string& line) {
  return console.rfind(line, 0) == 0 || console.find("\r" + line) != std::string::npos;
}

TEST(DeviceBoard, KeepsTheContractOnTheEmulatedChip) {
  ASSERT_TRUE(std::filesystem::exists(IMAGE))
      << "no contract image at " << IMAGE << " (build the device preset first)";
  const test::ProgramRun run = test::run_program(
      {PONDUS_EMU_BINARY, "--image", IMAGE, "--absent", "--seconds", DEVICE_SECONDS});
  const std::string& console = run.out;
  ASSERT_EQ(run.status, 0) << "pondus-emu failed: " << run.err << "\nconsole:\n" << console;

  for (unsigned i = 0; i < CHECK_COUNT; ++i) {
    const std::string name = CHECKS[i].name;
    if (has_line(console, "ok " + name + "\n\r")) continue;
    const size_t at = console.find("FAIL " + name + ":");
    ADD_FAILURE() << name << ": "
                  << (at == std::string::npos ? "no line"
                                              : console.substr(at, console.find('\n', at) - at));
  }
  EXPECT_TRUE(has_line(console, "done " + std::to_string(CHECK_COUNT) + "\n\r")) << console;
  EXPECT_EQ(console.find("FAIL"), std::string::npos) << console;
  // The line the console checks queued left the chip whole, between the report lines.
  EXPECT_TRUE(has_line(console, std::string(QUEUE_TEST_LINE) + "ok ")) << console;
  EXPECT_TRUE(has_line(console, std::string(FILL_TEST_LINE) + "ok ")) << console;
}

}  // namespace
}  // namespace pondus::contract
