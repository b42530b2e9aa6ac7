// The chip's SW-DP (debug port, DPv1) behind the SWD wire: DPIDR, ABORT, CTRL/STAT, SELECT,
// RESEND and RDBUFF, with the AHB-AP as access port 0. docs/hardware-facts.md §10.3.
//
// - Power: CDBGPWRUPREQ and CSYSPWRUPREQ are acknowledged at once (CTRL/STAT bits 29 and 31
//   follow bits 28 and 30), CDBGRSTREQ likewise. While the debug domain is not powered up, an
//   AP access is answered FAULT.
// - AP reads are posted: each returns the result of the AP read before it (0 for the first)
//   and starts its own, whose result RDBUFF (or the next AP read) gives.
// - Errors are sticky: a bus error behind the AP sets STICKYERR, a write whose parity bit is
//   wrong sets WDATAERR (and is dropped); while either is set, AP accesses and RDBUFF reads are
//   answered FAULT. DPIDR, CTRL/STAT, SELECT and ABORT always answer OK (unconfirmed §10.3:
//   whether SELECT and RDBUFF fault too; this choice lets the debugger read the flags and
//   clear them). ABORT's bits clear the flags; writes to CTRL/STAT do not.
// - It never answers WAIT: every access completes at once (the adapter's driver does not retry
//   a WAIT, it drops the transfer).
// - Only access port 0 exists: an access to another reads 0 and ignores writes.
// - The chip's reset (XRES) resets the port: powered down, flags clear, SELECT 0, nothing
//   posted; the wire answers nothing until a line reset (SwdWire::target_reset).
#ifndef PONDUS_EMU_SW_DP_H
#define PONDUS_EMU_SW_DP_H

#include <cstdint>

#include "emu/mem_ap.h"
#include "emu/swd_wire.h"

namespace pondus::emu {

class SwDp : public SwdPort {
 public:
  explicit SwDp(MemAp& ap) : ap_(ap) {}

  uint32_t request(const SwdRequest& r, uint32_t* read_data) override;
  void write(const SwdRequest& r, uint32_t value, bool parity_ok) override;
  void line_reset() override;

  void reset();
  uint32_t select() const { return select_; }
  // The debugger asked for the debug domain's power (CDBGPWRUPREQ).
  bool debug_powered() const;

 private:
  bool sticky_fault() const;
  uint32_t ap_register(uint32_t a) const;

  MemAp& ap_;
  uint32_t ctrl_stat_ = 0;
  uint32_t select_ = 0;
  uint32_t rdbuff_ = 0;
  uint32_t last_read_ = 0;  // RESEND
};

}  // namespace pondus::emu

#endif  // PONDUS_EMU_SW_DP_H
