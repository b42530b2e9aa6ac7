// Addresses, fields and values of the chip's debug side that the emulated debug port, the
// Cortex-M0 debug unit, the flash and its system calls model, as docs/hardware-facts.md §10
// names them (source labels there: [S4] the PSoC 4 flash driver and target script of the
// open-source debugger, [S9] its Bus Pirate driver, SWD transport and Cortex-M support, [S11]
// the vendor boot component's flash header, [S12] third-party silicon-ID tables, [S13] the ARM
// debug and ARMv6-M architecture manuals as recalled, [S14] observed with the installed debugger).
// Kept apart from the firmware's register file: the emulator shares no constant with it.
#ifndef PONDUS_EMU_DEBUG_MAP_H
#define PONDUS_EMU_DEBUG_MAP_H

#include <cstdint>

#include "emu/soc_map.h"

namespace pondus::emu::dbg {

using map::bit;
using map::Field;

// --- SW-DP registers (DPv1) §10.3 [S9][S13][S14] ---
inline constexpr uint32_t DP_DPIDR_VALUE = 0x0BB1'1477;  // Cortex-M0 SW-DP, DPv1, ARM
inline constexpr uint32_t DP_ABORT = 0x0;                // write
inline constexpr uint32_t DP_DPIDR = 0x0;                // read
inline constexpr uint32_t DP_CTRL_STAT = 0x4;
inline constexpr uint32_t DP_SELECT = 0x8;  // write
inline constexpr uint32_t DP_RESEND = 0x8;  // read
inline constexpr uint32_t DP_RDBUFF = 0xC;  // read
inline constexpr Field DP_ABORT_DAPABORT = bit(0);
inline constexpr Field DP_ABORT_STKCMPCLR = bit(1);
inline constexpr Field DP_ABORT_STKERRCLR = bit(2);
inline constexpr Field DP_ABORT_WDERRCLR = bit(3);
inline constexpr Field DP_ABORT_ORUNERRCLR = bit(4);
inline constexpr Field DP_CTRL_STAT_ORUNDETECT = bit(0);
inline constexpr Field DP_CTRL_STAT_STICKYORUN = bit(1);
inline constexpr Field DP_CTRL_STAT_TRNMODE{2, 2};
inline constexpr Field DP_CTRL_STAT_STICKYCMP = bit(4);
inline constexpr Field DP_CTRL_STAT_STICKYERR = bit(5);
inline constexpr Field DP_CTRL_STAT_READOK = bit(6);
inline constexpr Field DP_CTRL_STAT_WDATAERR = bit(7);
inline constexpr Field DP_CTRL_STAT_MASKLANE{8, 4};
inline constexpr Field DP_CTRL_STAT_TRNCNT{12, 12};
inline constexpr Field DP_CTRL_STAT_CDBGRSTREQ = bit(26);
inline constexpr Field DP_CTRL_STAT_CDBGRSTACK = bit(27);
inline constexpr Field DP_CTRL_STAT_CDBGPWRUPREQ = bit(28);
inline constexpr Field DP_CTRL_STAT_CDBGPWRUPACK = bit(29);
inline constexpr Field DP_CTRL_STAT_CSYSPWRUPREQ = bit(30);
inline constexpr Field DP_CTRL_STAT_CSYSPWRUPACK = bit(31);
inline constexpr Field DP_SELECT_APSEL{24, 8};
inline constexpr Field DP_SELECT_APBANKSEL{4, 4};
inline constexpr Field DP_SELECT_CTRLSEL = bit(0);

// --- SWD wire protocol §10.2 [S13][S9] ---
inline constexpr uint32_t SWD_ACK_OK = 0b001;
inline constexpr uint32_t SWD_ACK_WAIT = 0b010;
inline constexpr uint32_t SWD_ACK_FAULT = 0b100;
inline constexpr uint32_t SWD_LINE_RESET_ONES = 50;  // at least this many clocks with SWDIO high

// --- AHB-AP (MEM-AP, APSEL 0) §10.4 [S13][S9][S14] ---
inline constexpr uint32_t AP_CSW = 0x00;
inline constexpr uint32_t AP_TAR = 0x04;
inline constexpr uint32_t AP_DRW = 0x0C;
inline constexpr uint32_t AP_BD0 = 0x10;  // BD0..BD3 at 0x10, 0x14, 0x18, 0x1C
inline constexpr uint32_t AP_CFG = 0xF4;
inline constexpr uint32_t AP_BASE = 0xF8;
inline constexpr uint32_t AP_IDR = 0xFC;
inline constexpr uint32_t AP_IDR_VALUE = 0x0477'0021;  // ARM, MEM-AP class, AHB
inline constexpr uint32_t AP_CFG_VALUE = 0;            // little-endian, 32-bit addresses
// unconfirmed §10.4: the BASE value (the debugger never reads it); it points at the vendor ROM
// table with the "present, ADIv5 format" bits.
inline constexpr uint32_t AP_BASE_VALUE = 0xF000'0003;
inline constexpr Field AP_CSW_SIZE{0, 3};     // 0: byte, 1: halfword, 2: word
inline constexpr Field AP_CSW_ADDRINC{4, 2};  // 0: off, 1: single, 2: packed (not implemented)
inline constexpr Field AP_CSW_DEVICEEN = bit(6);
inline constexpr Field AP_CSW_TRINPROG = bit(7);
inline constexpr Field AP_CSW_PROT{24, 7};
inline constexpr Field AP_CSW_DBGSWENABLE = bit(31);
inline constexpr uint32_t AP_CSW_ADDRINC_SINGLE = 1;
// The AP increments only the low ten bits of TAR: a transfer never crosses a 1 KB boundary.
inline constexpr uint32_t AP_TAR_INCREMENT_WRAP = 0x400;

// --- Cortex-M0 debug registers in the system control space §10.5 [S13][S9] ---
inline constexpr uint32_t CPUID = 0xE000'ED00;
inline constexpr uint32_t CPUID_VALUE = 0x410C'C200;  // ARM, ARMv6-M, part 0xC20, r0p0
inline constexpr uint32_t ICSR = 0xE000'ED04;
inline constexpr uint32_t AIRCR = 0xE000'ED0C;
inline constexpr Field AIRCR_VECTCLRACTIVE = bit(1);
inline constexpr Field AIRCR_SYSRESETREQ = bit(2);
inline constexpr Field AIRCR_VECTKEY{16, 16};
inline constexpr uint32_t AIRCR_VECTKEY_WRITE = 0x05FA;
inline constexpr uint32_t AIRCR_VECTKEY_READ = 0xFA05;
inline constexpr uint32_t SHCSR = 0xE000'ED24;
inline constexpr uint32_t DFSR = 0xE000'ED30;
inline constexpr Field DFSR_HALTED = bit(0);
inline constexpr Field DFSR_BKPT = bit(1);
inline constexpr Field DFSR_DWTTRAP = bit(2);
inline constexpr Field DFSR_VCATCH = bit(3);
inline constexpr Field DFSR_EXTERNAL = bit(4);
inline constexpr uint32_t DHCSR = 0xE000'EDF0;
inline constexpr Field DHCSR_C_DEBUGEN = bit(0);
inline constexpr Field DHCSR_C_HALT = bit(1);
inline constexpr Field DHCSR_C_STEP = bit(2);
inline constexpr Field DHCSR_C_MASKINTS = bit(3);
inline constexpr Field DHCSR_S_REGRDY = bit(16);
inline constexpr Field DHCSR_S_HALT = bit(17);
inline constexpr Field DHCSR_S_SLEEP = bit(18);
inline constexpr Field DHCSR_S_LOCKUP = bit(19);
inline constexpr Field DHCSR_S_RETIRE_ST = bit(24);
inline constexpr Field DHCSR_S_RESET_ST = bit(25);
inline constexpr Field DHCSR_DBGKEY{16, 16};
inline constexpr uint32_t DHCSR_DBGKEY_VALUE = 0xA05F;
inline constexpr uint32_t DCRSR = 0xE000'EDF4;
inline constexpr Field DCRSR_REGSEL{0, 5};
inline constexpr Field DCRSR_REGWNR = bit(16);
inline constexpr uint32_t DCRDR = 0xE000'EDF8;
inline constexpr uint32_t DEMCR = 0xE000'EDFC;
inline constexpr Field DEMCR_VC_CORERESET = bit(0);
inline constexpr Field DEMCR_VC_HARDERR = bit(10);
inline constexpr Field DEMCR_DWTENA = bit(24);
inline constexpr uint32_t DEMCR_WRITABLE =
    DEMCR_VC_CORERESET.mask() | DEMCR_VC_HARDERR.mask() | DEMCR_DWTENA.mask();

// DCRSR register selectors (ARMv6-M)
inline constexpr uint32_t REGSEL_SP = 13;
inline constexpr uint32_t REGSEL_LR = 14;
inline constexpr uint32_t REGSEL_PC = 15;  // DebugReturnAddress
inline constexpr uint32_t REGSEL_XPSR = 16;
inline constexpr uint32_t REGSEL_MSP = 17;
inline constexpr uint32_t REGSEL_PSP = 18;
inline constexpr uint32_t REGSEL_SPECIAL = 20;  // CONTROL[31:24], PRIMASK[7:0]

// --- breakpoint unit (FPB v1) §10.6 [S13][S9][S14] ---
inline constexpr uint32_t BP_CTRL = 0xE000'2000;
inline constexpr Field BP_CTRL_ENABLE = bit(0);
inline constexpr Field BP_CTRL_KEY = bit(1);
inline constexpr Field BP_CTRL_NUM_CODE{4, 4};
inline constexpr uint32_t BP_COMPARATORS = 4;
inline constexpr uint32_t BP_COMP0 = 0xE000'2008;  // BP_COMPn at +4n
inline constexpr Field BP_COMP_ENABLE = bit(0);
inline constexpr Field BP_COMP_ADDRESS{2, 27};          // address bits [28:2]
inline constexpr Field BP_COMP_MATCH{30, 2};            // 1: lower halfword, 2: upper, 3: both
inline constexpr uint32_t BP_CODE_LIMIT = 0x2000'0000;  // comparators match below this only

// --- watchpoint unit (DWT) §10.6 [S13][S9][S14] ---
inline constexpr uint32_t DWT_CTRL = 0xE000'1000;
inline constexpr Field DWT_CTRL_NUMCOMP{28, 4};
inline constexpr uint32_t DWT_COMPARATORS = 2;
inline constexpr uint32_t DWT_PCSR = 0xE000'101C;
inline constexpr uint32_t DWT_COMP0 = 0xE000'1020;  // COMPn, MASKn, FUNCTIONn at +16n
inline constexpr uint32_t DWT_MASK0 = 0xE000'1024;
inline constexpr uint32_t DWT_FUNCTION0 = 0xE000'1028;
inline constexpr uint32_t DWT_STRIDE = 0x10;
inline constexpr Field DWT_MASK_MASK{0, 5};
inline constexpr Field DWT_FUNCTION_FUNCTION{0, 4};
inline constexpr Field DWT_FUNCTION_MATCHED = bit(24);
inline constexpr uint32_t DWT_FUNCTION_PC = 4;
inline constexpr uint32_t DWT_FUNCTION_READ = 5;
inline constexpr uint32_t DWT_FUNCTION_WRITE = 6;
inline constexpr uint32_t DWT_FUNCTION_ACCESS = 7;
// The debugger sets a watchpoint of 1 to 32 K bytes, a power of two, aligned to its length.
inline constexpr uint32_t DWT_WATCH_LENGTH_MAX = 0x8000;
inline constexpr uint32_t DWT_DEVARCH = 0xE000'1FBC;

// --- ROM tables and component IDs §10.7 [S13][S4][S14] ---
inline constexpr uint32_t SCS_BASE = 0xE000'E000;
inline constexpr uint32_t DWT_BASE = 0xE000'1000;
inline constexpr uint32_t BPU_BASE = 0xE000'2000;
inline constexpr uint32_t ARM_ROM_TABLE = 0xE00F'F000;
inline constexpr uint32_t VENDOR_ROM_TABLE = 0xF000'0000;
inline constexpr uint32_t COMPONENT_SIZE = 0x1000;
inline constexpr uint32_t PIDR4 = 0xFD0;                   // offsets in a component's 4 KB window
inline constexpr uint32_t PIDR0 = 0xFE0;                   // PIDR0..3 at 0xFE0..0xFEC
inline constexpr uint32_t CIDR0 = 0xFF0;                   // CIDR0..3 at 0xFF0..0xFFC
inline constexpr uint32_t JEP106_CYPRESS_DESIGNER = 0xB4;  // as the flash driver assembles it

// --- PSoC 4 BLE 256 KB: identity, geometry, system calls §10.8 [S4][S11][S12][S14] ---
// unconfirmed §10.8: the part reports family 0xAA (the BLE 4.2 256 KB group) and silicon ID
// 0x1A17 (CY8C4248LQI-BL583); revision 0x11 as the JTAG-style ID of [S1] shows for its sibling.
inline constexpr uint32_t FAMILY_ID = 0xAA;
inline constexpr uint32_t SILICON_ID = 0x1A17;
inline constexpr uint32_t SILICON_REVISION = 0x11;
// unconfirmed §10.8: 256-byte rows (the 2-macro parts span rows 0x000-0x3FF).
inline constexpr uint32_t FLASH_ROW_BYTES = 256;
inline constexpr uint32_t FLASH_ROWS = map::FLASH_SIZE / FLASH_ROW_BYTES;  // 1024
inline constexpr uint32_t FLASH_MACROS = 2;
inline constexpr uint32_t FLASH_ROWS_PER_MACRO = 512;
inline constexpr uint32_t SPCIF_GEOMETRY = 0x4011'0000;
inline constexpr Field SPCIF_GEOMETRY_FLASH{0, 14};   // bytes / 256 - 1
inline constexpr Field SPCIF_GEOMETRY_MACROS{20, 2};  // count - 1
inline constexpr Field SPCIF_GEOMETRY_ROW{22, 2};     // 64 * (field + 1) bytes
inline constexpr uint32_t CPUSS_SYSREQ = 0x4010'0004;
inline constexpr uint32_t CPUSS_SYSARG = 0x4010'0008;
inline constexpr Field CPUSS_SYSREQ_COMMAND{0, 16};
inline constexpr Field CPUSS_SYSREQ_FAMILY{0, 12};      // after GET_SILICON_ID
inline constexpr Field CPUSS_SYSREQ_PROTECTION{12, 4};  // after GET_SILICON_ID
inline constexpr Field CPUSS_SYSREQ_PRIVILEGED = bit(28);
inline constexpr Field CPUSS_SYSREQ_HMASTER = bit(30);
inline constexpr Field CPUSS_SYSREQ_SYSCALL_REQ = bit(31);
inline constexpr uint32_t TEST_MODE = 0x4003'0014;
inline constexpr Field TEST_MODE_STAY_IN_ROM = bit(31);
inline constexpr uint32_t SROM_BASE = 0x1000'0000;
inline constexpr uint32_t SROM_SIZE = 0x1'0000;
// Row-protection bits of macro m, one bit a row, in SFLASH at +m * 0x800 (unconfirmed §10.8:
// the spacing; the programming command never reads them).
inline constexpr uint32_t SFLASH_PROTECTION = 0x0FFF'F000;
inline constexpr uint32_t SFLASH_PROTECTION_STRIDE = 0x800;

// System calls: opcodes, the key in the first parameter word, the status words.
inline constexpr uint32_t SROM_GET_SILICON_ID = 0x00;
inline constexpr uint32_t SROM_LOAD_LATCH = 0x04;
inline constexpr uint32_t SROM_WRITE_ROW = 0x05;
inline constexpr uint32_t SROM_PROGRAM_ROW = 0x06;
inline constexpr uint32_t SROM_ERASE_ALL = 0x0A;
inline constexpr uint32_t SROM_CHECKSUM = 0x0B;
inline constexpr uint32_t SROM_WRITE_PROTECTION = 0x0D;
inline constexpr uint32_t SROM_SET_IMO48 = 0x15;
inline constexpr uint32_t SROM_KEY1 = 0xB6;
inline constexpr uint32_t SROM_KEY2_BASE = 0xD3;  // second key byte = 0xD3 + opcode
inline constexpr Field SROM_PARAM_KEY1{0, 8};
inline constexpr Field SROM_PARAM_KEY2{8, 8};
inline constexpr Field SROM_PARAM_ARG16{16, 16};     // a row number
inline constexpr Field SROM_PARAM_ARG_BYTE2{16, 8};  // a byte offset, the chip protection
inline constexpr Field SROM_PARAM_ARG_BYTE3{24, 8};  // a macro
inline constexpr uint32_t SROM_CHECKSUM_WHOLE_FLASH = 0x8000;
inline constexpr Field SROM_STATUS{28, 4};
inline constexpr uint32_t SROM_STATUS_SUCCESS = 0xA;
inline constexpr uint32_t SROM_STATUS_FAILURE = 0xF;
inline constexpr uint32_t SROM_ERROR_INVALID_ADDRESS = 0x04;
inline constexpr uint32_t SROM_ERROR_ROW_PROTECTED = 0x05;
inline constexpr uint32_t SROM_ERROR_IN_PROGRESS = 0x09;
// unconfirmed §10.8: no source gives the code of a call with a wrong key or an unknown opcode;
// 0x03 is our choice (the flash driver only checks the status nibble).
inline constexpr uint32_t SROM_ERROR_INVALID_KEY = 0x03;
inline constexpr uint32_t SROM_ERROR_NOT_IMPLEMENTED = 0x13;
inline constexpr uint32_t SROM_PROTECTION_VIRGIN = 0;
inline constexpr uint32_t SROM_PROTECTION_OPEN = 1;
inline constexpr uint32_t SROM_PROTECTION_PROTECTED = 2;

}  // namespace pondus::emu::dbg

#endif  // PONDUS_EMU_DEBUG_MAP_H
