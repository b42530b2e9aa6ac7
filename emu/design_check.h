// The device configuration this design must have when main starts, checked against the register
// snapshot the machine takes there. The expected values are worked out here from the design's
// table (48 MHz IMO undivided, 2 flash wait states, the pins of ports 0 and 2, 16-bit divider 0
// at 625 on SCB0's clock, SCB0 still disabled, interrupts masked, vectors from the RAM table),
// not taken from the firmware's own constants.
#ifndef PONDUS_EMU_DESIGN_CHECK_H
#define PONDUS_EMU_DESIGN_CHECK_H

#include <cstdint>
#include <string>
#include <vector>

#include "emu/machine.h"

namespace pondus::emu {

struct ConfigItem {
  std::string name;      // "clock.cpu_hz", "pins.port2.pc", ...
  std::string expected;  // as text, for the report
  std::string actual;
  bool ok;
  uint32_t expected_value = 0;  // the same as numbers, for the report
  uint32_t actual_value = 0;
};

// The design's variants: PD_SCK in drive mode 7 (through the pull resistors), or in mode 6
// (strong) for an image built with PONDUS_PD_SCK_STRONG_DRIVE.
struct DesignVariant {
  bool pd_sck_strong = false;
};

// Every item of the design's configuration, in report order. An untaken snapshot (main never
// reached) gives one failing item.
std::vector<ConfigItem> check_design(const ConfigSnapshot& snapshot, DesignVariant variant = {});

}  // namespace pondus::emu

#endif  // PONDUS_EMU_DESIGN_CHECK_H
