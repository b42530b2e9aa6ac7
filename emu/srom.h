// The system calls of the chip's SROM as a debugger makes them: CPUSS_SYSARG takes the
// argument (the key word itself, or the SRAM address of a parameter block whose first word is
// the key word), a write of CPUSS_SYSREQ with SYSCALL_REQ set starts the call, and the result
// is in CPUSS_SYSARG: status 0xA in bits 31:28 on success, 0xF and an error code in the low
// byte on failure. docs/hardware-facts.md §10.8.
//
// The calls (opcode, argument):
//   0x00 GET_SILICON_ID  key in SYSARG; SYSARG = 0xA | revision << 16 | silicon ID, SYSREQ
//                        [11:0] = family, [15:12] = protection (1: open)
//   0x15 SET_IMO48       key in SYSARG
//   0x04 LOAD_LATCH      block: key | byte offset << 16 | macro << 24, byte count - 1, data
//   0x05 WRITE_ROW       block: key | row << 16 (erase and program from the macro's latch)
//   0x06 PROGRAM_ROW     block: key | row << 16 (program only)
//   0x0A ERASE_ALL       block: key
//   0x0B CHECKSUM        key | row << 16 in SYSARG (row 0x8000: the whole flash); SYSARG[27:0]
//   0x0D WRITE_PROTECTION key | chip protection << 16 | macro << 24 in SYSARG, the macro's
//                        protection bits in its latch
// The key word's low bytes are 0xB6 and 0xD3 + opcode. A wrong key, an unknown opcode or a
// block outside SRAM fails (0xF0000003, 0xF0000003, 0xF0000004); a row past the flash or a
// latch overrun 0xF0000004; a protected row 0xF0000005.
//
// A call completes at the SYSREQ write, in no device time (the SROM's own run time is not
// modelled): SYSREQ's SYSCALL_REQ and PRIVILEGED bits read 0 right after, and SYSARG holds
// the result before the core runs again.
#ifndef PONDUS_EMU_SROM_H
#define PONDUS_EMU_SROM_H

#include <cstdint>
#include <functional>

#include "emu/flash.h"

namespace pondus::emu {

class SystemCalls {
 public:
  // `read_sram(address, &word)`: a word of SRAM for the parameter blocks (false: not SRAM).
  using SramReader = std::function<bool(uint32_t address, uint32_t* word)>;
  SystemCalls(Flash& flash, SramReader read_sram)
      : flash_(flash), read_sram_(std::move(read_sram)) {}

  // CPUSS_SYSREQ and CPUSS_SYSARG.
  bool owns(uint32_t address) const;
  uint32_t read(uint32_t address) const;
  void write(uint32_t address, uint32_t value);

  uint64_t calls() const { return calls_; }

 private:
  uint32_t call(uint32_t opcode);
  uint32_t block_call(uint32_t opcode);
  bool word(uint32_t address, uint32_t* out) const;

  Flash& flash_;
  SramReader read_sram_;
  uint32_t sysreq_ = 0;
  uint32_t sysarg_ = 0;
  uint64_t calls_ = 0;
};

}  // namespace pondus::emu

#endif  // PONDUS_EMU_SROM_H
