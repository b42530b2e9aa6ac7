// The AHB-AP (a MEM-AP, access port 0): the debugger's window onto the chip's system bus.
// CSW sets the access size and whether TAR increments; DRW reads or writes at TAR; BD0..BD3
// reach the four words of TAR's 16-byte block without moving TAR. Byte and halfword data travel
// in the byte lanes of their address, as on the AHB (a halfword at ...2 is bits 31:16 of DRW).
// TAR increments by the access size in its low ten bits only, so a run of accesses wraps at a
// 1 KB boundary as the hardware's does. Packed increments are not implemented: AddrInc 2 reads
// back as 0 (off), and the debugger then uses single accesses. CFG reads 0 (little-endian),
// BASE the vendor ROM table, IDR 0x04770021; other registers read 0 and ignore writes.
// docs/hardware-facts.md §10.4.
#ifndef PONDUS_EMU_MEM_AP_H
#define PONDUS_EMU_MEM_AP_H

#include <cstdint>

namespace pondus::emu {

// The system bus as a bus master sees it. `size` is 1, 2 or 4 bytes at an address aligned to
// it; the value sits in the low bits. False: a bus error (nothing there, or refused).
class DebugBus {
 public:
  virtual ~DebugBus() = default;
  virtual bool read(uint32_t address, uint32_t size, uint32_t* value) = 0;
  virtual bool write(uint32_t address, uint32_t size, uint32_t value) = 0;
};

class MemAp {
 public:
  explicit MemAp(DebugBus& bus) : bus_(bus) {}

  // `reg`: the register's offset in the AP (APBANKSEL * 16 + A[3:2] * 4). False: the bus
  // access behind DRW or a BDn failed (the SW-DP sets its sticky error).
  bool read(uint32_t reg, uint32_t* value);
  bool write(uint32_t reg, uint32_t value);
  void reset();  // the chip's reset: CSW and TAR to their reset values

  uint32_t csw() const;
  uint32_t tar() const { return tar_; }

 private:
  bool access(uint32_t address, bool write, uint32_t* lanes);
  void increment();

  DebugBus& bus_;
  uint32_t size_ = 2;  // CSW.Size: 32-bit
  uint32_t addrinc_ = 0;
  uint32_t prot_ = 0;  // CSW bits 31:24 as written (Prot, DbgSwEnable)
  uint32_t tar_ = 0;
};

}  // namespace pondus::emu

#endif  // PONDUS_EMU_MEM_AP_H
