// Writes the SVD file of the registers this board backend programs (board/psoc4ble/psoc4ble.svd),
// and of the core's registers a debugger shows beside them, from the definitions in registers.h
// and core_registers.h alone: every address and field position below is one of their constants,
// so the file and the firmware cannot disagree. The file is valid against the CMSIS-SVD schema
// (a test checks it with xmllint). The SVD lets a debugger's
// peripheral view (VS Code's cortex-debug, gdb front ends) show the registers by name.
//
//   make_svd                 the file on stdout
//   make_svd --check FILE    exit 0 when FILE holds exactly that, 1 with a message when not
//
// A host program: registers.h is pure definitions.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board/psoc4ble/core_registers.h"
#include "board/psoc4ble/registers.h"

using namespace psoc4;

namespace {

struct Value {
  const char* name;
  uint32_t value;
  const char* description;
};

struct FieldDesc {
  std::string name;
  Field field;
  std::string description;
  std::vector<Value> values = {};
};

enum class Access { ReadWrite, ReadOnly, WriteOnly };

struct Register {
  std::string name;
  uint32_t address;
  std::string description;
  Access access = Access::ReadWrite;
  std::vector<FieldDesc> fields;
};

struct Peripheral {
  std::string name;
  uint32_t base;
  std::string description;
  std::vector<Register> registers;
  uint32_t size = 0x1000;
};

const char* access_name(Access a) {
  switch (a) {
    case Access::ReadOnly:
      return "read-only";
    case Access::WriteOnly:
      return "write-only";
    case Access::ReadWrite:
      break;
  }
  return "read-write";
}

std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

const std::vector<Value> DRIVE_MODES = {
    {"ANALOG_HIZ", static_cast<uint32_t>(DriveMode::ANALOG_HIZ), "output off, input off (reset)"},
    {"DIGITAL_HIZ", static_cast<uint32_t>(DriveMode::DIGITAL_HIZ), "output off, input on"},
    {"RES_PULL_UP", static_cast<uint32_t>(DriveMode::RES_PULL_UP), "strong 0, resistive pull-up"},
    {"RES_PULL_DOWN", static_cast<uint32_t>(DriveMode::RES_PULL_DOWN),
     "resistive pull-down, strong 1"},
    {"OPEN_DRAIN_LOW", static_cast<uint32_t>(DriveMode::OPEN_DRAIN_LOW), "drives low only"},
    {"OPEN_DRAIN_HIGH", static_cast<uint32_t>(DriveMode::OPEN_DRAIN_HIGH), "drives high only"},
    {"STRONG", static_cast<uint32_t>(DriveMode::STRONG), "strong both ways"},
    {"RES_PULL_UP_DOWN", static_cast<uint32_t>(DriveMode::RES_PULL_UP_DOWN),
     "resistive pull-up and pull-down"},
};

const std::vector<Value> SELECTIONS = {
    {"GPIO", HSIOM_SEL_GPIO, "the pin follows DR"},
    {"SCB0_UART", HSIOM_SEL_SCB0_UART, "ACT_1: SCB0 UART on P0[4]/P0[5]"},
    {"SWD", HSIOM_SEL_P0_6_7_SWD, "SWDIO/SWDCLK on P0[6]/P0[7]"},
};

std::vector<FieldDesc> per_pin(const char* prefix, Field (*field)(uint32_t), const char* what,
                               const std::vector<Value>& values = {}) {
  std::vector<FieldDesc> out;
  for (uint32_t pin = 0; pin < GPIO_PINS_PER_PORT; ++pin) {
    out.push_back({std::string(prefix) + std::to_string(pin), field(pin),
                   std::string(what) + " of pin " + std::to_string(pin), values});
  }
  return out;
}

Field pin_bit(uint32_t pin) {
  return bit(pin);
}

std::vector<FieldDesc> pin_state_fields() {
  std::vector<FieldDesc> out = per_pin("DATA", pin_bit, "Level");
  out.push_back({"FLT_DATA", GPIO_PRT_PS_FLT_DATA, "Level of the glitch-filtered pin"});
  return out;
}

std::vector<Peripheral> peripherals() {
  const uint32_t prt0 = GPIO_PRT_BASE(0);
  std::vector<Register> gpio = {
      {"DR", prt0 + GPIO_PRT_DR, "Output data", Access::ReadWrite,
       per_pin("DATA", pin_bit, "Output latch")},
      {"PS", prt0 + GPIO_PRT_PS, "Pin state (the pad's level; reads 0 with the input off)",
       Access::ReadOnly, pin_state_fields()},
      {"PC", prt0 + GPIO_PRT_PC, "Port configuration: drive modes", Access::ReadWrite,
       per_pin("DM", GPIO_PRT_PC_DM, "Drive mode", DRIVE_MODES)},
      {"PC2", prt0 + GPIO_PRT_PC2, "Port configuration 2: input buffers", Access::ReadWrite,
       per_pin("INP_DIS", GPIO_PRT_PC2_INP_DIS, "Input buffer disabled")},
      {"DR_SET", prt0 + GPIO_PRT_DR_SET, "Write 1 to set DR bits", Access::WriteOnly,
       per_pin("DATA", pin_bit, "Set")},
      {"DR_CLR", prt0 + GPIO_PRT_DR_CLR, "Write 1 to clear DR bits", Access::WriteOnly,
       per_pin("DATA", pin_bit, "Clear")},
  };
  auto at = [](std::vector<Register> regs, uint32_t from, uint32_t to) {
    for (Register& r : regs)
      r.address = r.address - from + to;
    return regs;
  };
  auto sel = [](uint32_t port) {
    return Register{"PORT_SEL" + std::to_string(port), HSIOM_PORT_SEL(port),
                    "Pin selections of port " + std::to_string(port), Access::ReadWrite,
                    per_pin("IO", HSIOM_PORT_SEL_IO_SEL, "Selection", SELECTIONS)};
  };
  // The _SEL suffix as the register file spells it (IO0_SEL ..).
  Register sel0 = sel(0), sel2 = sel(2);
  for (Register* r : {&sel0, &sel2}) {
    for (FieldDesc& f : r->fields)
      f.name += "_SEL";
  }

  const std::vector<FieldDesc> stop_parity = {
      {"STOP_BITS", SCB_UART_X_CTRL_STOP_BITS, "Stop length in half bits minus 1"},
      {"PARITY_ENABLED", SCB_UART_X_CTRL_PARITY_ENABLED, "Parity on"}};
  const std::vector<FieldDesc> data_width = {
      {"DATA_WIDTH", SCB_X_CTRL_DATA_WIDTH, "Data bits minus 1"},
      {"MSB_FIRST", SCB_X_CTRL_MSB_FIRST, "Most significant bit first (0 for a UART)"}};
  std::vector<FieldDesc> tx_ctrl = data_width;
  tx_ctrl.push_back({"ENABLED", SCB_TX_CTRL_ENABLED, "Set by the UART set-up (unconfirmed.h)"});
  auto mask = [](const char* name, uint32_t address) {
    return Register{name, address, "Interrupt mask", Access::ReadWrite, {}};
  };
  std::vector<Register> scb = {
      {"CTRL",
       SCB_CTRL,
       "Generic control",
       Access::ReadWrite,
       {{"OVS", SCB_CTRL_OVS, "Oversampling minus 1"},
        {"EC_AM_MODE", SCB_CTRL_EC_AM_MODE, "Externally clocked address match (0 for a UART)"},
        {"EC_OP_MODE", SCB_CTRL_EC_OP_MODE, "Externally clocked operation (0 for a UART)"},
        {"BYTE_MODE", SCB_CTRL_BYTE_MODE, "FIFO entries of 8 bits"},
        {"MODE", SCB_CTRL_MODE, "Block mode", {{"UART", SCB_CTRL_MODE_UART, "UART"}}},
        {"ENABLED", SCB_CTRL_ENABLED, "Block enabled"}}},
      {"UART_CTRL",
       SCB_UART_CTRL,
       "UART control",
       Access::ReadWrite,
       {{"MODE", SCB_UART_CTRL_MODE, "UART sub-mode (0 standard)"}}},
      {"UART_TX_CTRL", SCB_UART_TX_CTRL, "UART transmitter control", Access::ReadWrite,
       stop_parity},
      {"UART_RX_CTRL", SCB_UART_RX_CTRL, "UART receiver control", Access::ReadWrite, stop_parity},
      {"UART_FLOW_CTRL", SCB_UART_FLOW_CTRL, "UART flow control", Access::ReadWrite, {}},
      {"TX_CTRL", SCB_TX_CTRL, "Transmitter control", Access::ReadWrite, tx_ctrl},
      {"TX_FIFO_CTRL", SCB_TX_FIFO_CTRL, "Transmit FIFO control", Access::ReadWrite, {}},
      {"TX_FIFO_STATUS",
       SCB_TX_FIFO_STATUS,
       "Transmit FIFO status",
       Access::ReadOnly,
       {{"USED", SCB_TX_FIFO_STATUS_USED, "Entries in the FIFO"},
        {"SR_VALID", SCB_TX_FIFO_STATUS_SR_VALID, "A frame in the shift register"},
        {"RD_PTR", SCB_TX_FIFO_STATUS_RD_PTR, "FIFO read pointer"},
        {"WR_PTR", SCB_TX_FIFO_STATUS_WR_PTR, "FIFO write pointer"}}},
      {"TX_FIFO_WR", SCB_TX_FIFO_WR, "Transmit FIFO write", Access::WriteOnly, {}},
      {"RX_CTRL", SCB_RX_CTRL, "Receiver control", Access::ReadWrite, data_width},
      {"RX_FIFO_CTRL", SCB_RX_FIFO_CTRL, "Receive FIFO control", Access::ReadWrite, {}},
      {"RX_MATCH", SCB_RX_MATCH, "Address match", Access::ReadWrite, {}},
      mask("INTR_I2C_EC_MASK", SCB_INTR_I2C_EC_MASK),
      mask("INTR_SPI_EC_MASK", SCB_INTR_SPI_EC_MASK),
      mask("INTR_M_MASK", SCB_INTR_M_MASK),
      mask("INTR_S_MASK", SCB_INTR_S_MASK),
      mask("INTR_TX_MASK", SCB_INTR_TX_MASK),
      mask("INTR_RX_MASK", SCB_INTR_RX_MASK),
  };

  std::vector<Register> peri = {
      {"DIV_CMD",
       PERI_DIV_CMD,
       "Divider command",
       Access::ReadWrite,
       {{"SEL_DIV", PERI_DIV_CMD_SEL_DIV, "Divider number"},
        {"SEL_TYPE",
         PERI_DIV_CMD_SEL_TYPE,
         "Divider type",
         {{"DIV_16", PERI_DIV_TYPE_16, "16-bit integer divider"}}},
        {"PA_SEL_DIV", PERI_DIV_CMD_PA_SEL_DIV, "Phase-align divider number (all ones: none)"},
        {"PA_SEL_TYPE", PERI_DIV_CMD_PA_SEL_TYPE, "Phase-align divider type"},
        {"DISABLE", PERI_DIV_CMD_DISABLE, "Disable the selected divider"},
        {"ENABLE", PERI_DIV_CMD_ENABLE, "Enable the selected divider (reads 1 until done)"}}},
  };
  for (uint32_t k = 0; k < 16; ++k) {
    peri.push_back({"PCLK_CTL" + std::to_string(k),
                    PERI_PCLK_CTL(k),
                    k == PERI_PCLK_SLOT_SCB0 ? "Clock of SCB0" : "Peripheral clock slot",
                    Access::ReadWrite,
                    {{"SEL_DIV", PERI_PCLK_CTL_SEL_DIV, "Divider number"},
                     {"SEL_TYPE", PERI_PCLK_CTL_SEL_TYPE, "Divider type"}}});
  }
  for (uint32_t n = 0; n < 10; ++n) {
    peri.push_back({"DIV_16_CTL" + std::to_string(n),
                    PERI_DIV_16_CTL(n),
                    "16-bit divider",
                    Access::ReadWrite,
                    {{"INT16_DIV", PERI_DIV_16_CTL_INT16_DIV, "Division factor minus 1"}}});
  }

  std::vector<Register> srss = {
      {"CLK_SELECT",
       CLK_SELECT,
       "Clock selection",
       Access::ReadWrite,
       {{"DIRECT_SEL", CLK_SELECT_DIRECT_SEL, "Direct clock source (0 IMO)"},
        {"HFCLK_SEL", CLK_SELECT_HFCLK_SEL, "HFCLK source (0 DIRECT_SEL)"},
        {"HALF_EN", CLK_SELECT_HALF_EN, "Half-rate clock (unconfirmed.h)"},
        {"SYSCLK_DIV", CLK_SELECT_SYSCLK_DIV, "SYSCLK divider (2^value)"}}},
      {"CLK_IMO_CONFIG",
       CLK_IMO_CONFIG,
       "IMO configuration",
       Access::ReadWrite,
       {{"ENABLE", CLK_IMO_CONFIG_ENABLE, "IMO enabled"}}},
      {"PWR_BG_TRIM4",
       PWR_BG_TRIM4,
       "Bandgap trim 4",
       Access::ReadWrite,
       {{"ABS_TRIM_IMO", PWR_BG_TRIM4_ABS_TRIM_IMO, "IMO absolute trim"}}},
      {"PWR_BG_TRIM5",
       PWR_BG_TRIM5,
       "Bandgap trim 5",
       Access::ReadWrite,
       {{"TMPCO_TRIM_IMO", PWR_BG_TRIM5_TMPCO_TRIM_IMO, "IMO temperature trim"}}},
      {"CLK_IMO_TRIM1",
       CLK_IMO_TRIM1,
       "IMO trim 1",
       Access::ReadWrite,
       {{"OFFSET", CLK_IMO_TRIM1_OFFSET, "Fine trim"}}},
      {"CLK_IMO_TRIM2",
       CLK_IMO_TRIM2,
       "IMO trim 2",
       Access::ReadWrite,
       {{"FREQ",
         CLK_IMO_TRIM2_FREQ,
         "Frequency step",
         {{"MHZ_24", CLK_IMO_TRIM2_FREQ_24MHZ, "24 MHz"},
          {"MHZ_48", CLK_IMO_TRIM2_FREQ_48MHZ, "48 MHz"}}}}},
  };

  std::vector<Register> cpuss = {
      {"CONFIG",
       CPUSS_CONFIG,
       "CPU subsystem configuration",
       Access::ReadWrite,
       {{"VECT_IN_RAM", CPUSS_CONFIG_VECT_IN_RAM, "Vectors from SRAM at 0x2000_0000"}}},
      {"FLASH_CTL",
       CPUSS_FLASH_CTL,
       "Flash control",
       Access::ReadWrite,
       {{"FLASH_WS", CPUSS_FLASH_CTL_FLASH_WS, "Wait states"},
        {"PREF_EN", CPUSS_FLASH_CTL_PREF_EN, "Prefetch enabled"}}},
  };

  std::vector<Register> systick = {
      {"CSR",
       SYST_CSR,
       "Control and status",
       Access::ReadWrite,
       {{"ENABLE", SYST_CSR_ENABLE, "Counter enabled"},
        {"TICKINT", SYST_CSR_TICKINT, "SysTick exception when the count reaches 0"},
        {"CLKSOURCE", SYST_CSR_CLKSOURCE, "Clock source (1: the processor clock)"},
        {"COUNTFLAG", SYST_CSR_COUNTFLAG, "Counted to 0 since the register was last read"}}},
      {"RVR",
       SYST_RVR,
       "Reload value",
       Access::ReadWrite,
       {{"RELOAD", SYST_RVR_RELOAD, "Value loaded when the count reaches 0"}}},
      {"CVR",
       SYST_CVR,
       "Current value (any write clears it)",
       Access::ReadWrite,
       {{"CURRENT", SYST_CVR_CURRENT, "Present count"}}},
  };

  auto interrupts = [](const char* name, uint32_t address, const char* what, const char* field) {
    return Register{
        name, address, what, Access::ReadWrite, {{field, NVIC_INTERRUPTS, "Bit n: interrupt n"}}};
  };
  std::vector<Register> nvic = {
      interrupts("ISER", NVIC_ISER, "Interrupt set-enable (reads: enabled)", "SETENA"),
      interrupts("ICER", NVIC_ICER, "Interrupt clear-enable (reads: enabled)", "CLRENA"),
      interrupts("ISPR", NVIC_ISPR, "Interrupt set-pending (reads: pending)", "SETPEND"),
      interrupts("ICPR", NVIC_ICPR, "Interrupt clear-pending (reads: pending)", "CLRPEND"),
  };
  for (uint32_t n = 0; n < NVIC_IPR_COUNT; ++n) {
    std::vector<FieldDesc> priorities;
    for (uint32_t k = 0; k < 4; ++k) {
      priorities.push_back({"PRI_" + std::to_string(4 * n + k), NVIC_IPR_PRI(k),
                            "Priority of interrupt " + std::to_string(4 * n + k)});
    }
    nvic.push_back({"IPR" + std::to_string(n), NVIC_IPR(n), "Interrupt priorities",
                    Access::ReadWrite, priorities});
  }
  std::vector<Register> scb_core = {
      {"CPUID",
       SCB_CPUID,
       "Processor identification",
       Access::ReadOnly,
       {{"REVISION", SCB_CPUID_REVISION, "Revision (r0pN: N)"},
        {"PARTNO", SCB_CPUID_PARTNO, "Part number (0xC20: Cortex-M0)"},
        {"ARCHITECTURE", SCB_CPUID_ARCHITECTURE, "Architecture (0xC: ARMv6-M)"},
        {"VARIANT", SCB_CPUID_VARIANT, "Variant (rNp0: N)"},
        {"IMPLEMENTER", SCB_CPUID_IMPLEMENTER, "Implementer (0x41: Arm)"}}},
      {"ICSR",
       SCB_ICSR,
       "Interrupt control and state",
       Access::ReadWrite,
       {{"VECTACTIVE", SCB_ICSR_VECTACTIVE, "Active exception (0: thread mode)"},
        {"VECTPENDING", SCB_ICSR_VECTPENDING, "Highest-priority pending exception"},
        {"ISRPENDING", SCB_ICSR_ISRPENDING, "An interrupt is pending"},
        {"PENDSTCLR", SCB_ICSR_PENDSTCLR, "Clear a pending SysTick"},
        {"PENDSTSET", SCB_ICSR_PENDSTSET, "Pend SysTick"},
        {"PENDSVCLR", SCB_ICSR_PENDSVCLR, "Clear a pending PendSV"},
        {"PENDSVSET", SCB_ICSR_PENDSVSET, "Pend PendSV"},
        {"NMIPENDSET", SCB_ICSR_NMIPENDSET, "Pend the NMI"}}},
      {"AIRCR",
       SCB_AIRCR,
       "Application interrupt and reset control",
       Access::ReadWrite,
       {{"VECTCLRACTIVE", SCB_AIRCR_VECTCLRACTIVE, "Clear the active state (debug only)"},
        {"SYSRESETREQ", SCB_AIRCR_SYSRESETREQ, "Ask for a system reset"},
        {"ENDIANNESS", SCB_AIRCR_ENDIANNESS, "Data endianness (0: little)"},
        {"VECTKEY", SCB_AIRCR_VECTKEY, "Write 0x05FA to write the register; reads 0xFA05"}}},
      {"SCR",
       SCB_SCR,
       "System control: sleep",
       Access::ReadWrite,
       {{"SLEEPONEXIT", SCB_SCR_SLEEPONEXIT, "Sleep on return to thread mode"},
        {"SLEEPDEEP", SCB_SCR_SLEEPDEEP, "Deep sleep"},
        {"SEVONPEND", SCB_SCR_SEVONPEND, "A pending interrupt is a wake-up event"}}},
  };

  const uint32_t hsiom_base = HSIOM_PORT_SEL(0);
  const uint32_t srss_base = CLK_SELECT & 0xFFFF'0000U;
  return {
      {"GPIO_PRT0", prt0, "GPIO port 0", gpio, GPIO_PRT_STRIDE},
      {"GPIO_PRT2", GPIO_PRT_BASE(2), "GPIO port 2", at(gpio, prt0, GPIO_PRT_BASE(2)),
       GPIO_PRT_STRIDE},
      {"HSIOM", hsiom_base, "High-speed I/O matrix", {sel0, sel2}},
      {"SCB0", SCB0_BASE, "Serial communication block 0 (the console UART)", scb},
      {"PERI", PERI_DIV_CMD, "Peripheral clock dividers", peri},
      {"SRSS", srss_base, "System resources: clocks and trims", srss, 0x10000},
      {"CPUSS", CPUSS_CONFIG, "CPU subsystem", cpuss},
      {"SysTick", SYST_CSR, "The core's 24-bit system timer", systick, 0x10},
      {"NVIC", NVIC_ISER, "The core's interrupt controller", nvic, 0x320},
      {"SCB", SCB_CPUID, "The core's system control block", scb_core, 0x14},
  };
}

std::string xml_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

std::string svd() {
  std::ostringstream o;
  o << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
       "<!-- Generated by board/psoc4ble/make_svd.cpp from board/psoc4ble/registers.h and\n"
       "     core_registers.h: do not edit. The registers the pondus firmware programs on the\n"
       "     PSoC 4 BLE (256 KB die) and the core's own that a debugger shows; their facts and\n"
       "     sources: docs/hardware-facts.md. -->\n"
       "<device schemaVersion=\"1.3\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema-instance\" "
       "xs:noNamespaceSchemaLocation=\"CMSIS-SVD.xsd\">\n"
       "  <name>PSoC4BLE_pondus</name>\n"
       "  <version>1</version>\n"
       "  <description>PSoC 4 BLE, the registers the pondus firmware programs and the core's "
       "own</description>\n"
       "  <cpu>\n"
       "    <name>CM0</name>\n"
       "    <revision>r0p0</revision>\n"
       "    <endian>little</endian>\n"
       "    <mpuPresent>false</mpuPresent>\n"
       "    <fpuPresent>false</fpuPresent>\n"
       "    <nvicPrioBits>2</nvicPrioBits>\n"
       "    <vendorSystickConfig>false</vendorSystickConfig>\n"
       "  </cpu>\n"
       "  <addressUnitBits>8</addressUnitBits>\n"
       "  <width>32</width>\n"
       "  <size>32</size>\n"
       "  <peripherals>\n";
  for (const Peripheral& p : peripherals()) {
    o << "    <peripheral>\n"
      << "      <name>" << p.name << "</name>\n"
      << "      <description>" << xml_escape(p.description) << "</description>\n"
      << "      <baseAddress>" << hex(p.base) << "</baseAddress>\n"
      << "      <addressBlock>\n"
      << "        <offset>0x0</offset>\n"
      << "        <size>" << hex(p.size) << "</size>\n"
      << "        <usage>registers</usage>\n"
      << "      </addressBlock>\n"
      << "      <registers>\n";
    for (const Register& r : p.registers) {
      o << "        <register>\n"
        << "          <name>" << r.name << "</name>\n"
        << "          <description>" << xml_escape(r.description) << "</description>\n"
        << "          <addressOffset>" << hex(r.address - p.base) << "</addressOffset>\n"
        << "          <access>" << access_name(r.access) << "</access>\n";
      if (!r.fields.empty()) {
        o << "          <fields>\n";
        for (const FieldDesc& f : r.fields) {
          o << "            <field>\n"
            << "              <name>" << f.name << "</name>\n"
            << "              <description>" << xml_escape(f.description) << "</description>\n"
            << "              <bitOffset>" << f.field.shift << "</bitOffset>\n"
            << "              <bitWidth>" << f.field.width << "</bitWidth>\n";
          if (!f.values.empty()) {
            o << "              <enumeratedValues>\n";
            for (const Value& v : f.values) {
              o << "                <enumeratedValue>\n"
                << "                  <name>" << v.name << "</name>\n"
                << "                  <description>" << xml_escape(v.description)
                << "</description>\n"
                << "                  <value>" << v.value << "</value>\n"
                << "                </enumeratedValue>\n";
            }
            o << "              </enumeratedValues>\n";
          }
          o << "            </field>\n";
        }
        o << "          </fields>\n";
      }
      o << "        </register>\n";
    }
    o << "      </registers>\n"
      << "    </peripheral>\n";
  }
  o << "  </peripherals>\n"
       "</device>\n";
  return o.str();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string text = svd();
  if (argc == 1) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
  }
  if (argc == 3 && std::strcmp(argv[1], "--check") == 0) {
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "make_svd: cannot read %s\n", argv[2]);
      return 1;
    }
    std::ostringstream have;
    have << in.rdbuf();
    if (have.str() == text) return 0;
    std::fprintf(stderr,
                 "make_svd: %s differs from what registers.h gives; regenerate it with\n"
                 "  build/host/tests/board/psoc4ble/make_svd > %s\n",
                 argv[2], argv[2]);
    return 1;
  }
  std::fprintf(stderr, "usage: make_svd [--check FILE]\n");
  return 2;
}
