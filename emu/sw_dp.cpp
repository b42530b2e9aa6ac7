#include "emu/sw_dp.h"

#include "emu/debug_map.h"

namespace pondus::emu {

using namespace dbg;

namespace {

// CTRL/STAT bits the debugger writes and reads back as written.
constexpr uint32_t CTRL_STAT_WRITABLE =
    DP_CTRL_STAT_ORUNDETECT.mask() | DP_CTRL_STAT_TRNMODE.mask() | DP_CTRL_STAT_MASKLANE.mask() |
    DP_CTRL_STAT_TRNCNT.mask() | DP_CTRL_STAT_CDBGRSTREQ.mask() | DP_CTRL_STAT_CDBGPWRUPREQ.mask() |
    DP_CTRL_STAT_CSYSPWRUPREQ.mask();
constexpr uint32_t STICKY_FAULTS = DP_CTRL_STAT_STICKYERR.mask() | DP_CTRL_STAT_WDATAERR.mask();

}  // namespace

bool SwDp::debug_powered() const {
  return (ctrl_stat_ & DP_CTRL_STAT_CDBGPWRUPREQ.mask()) != 0;
}

bool SwDp::sticky_fault() const {
  return (ctrl_stat_ & STICKY_FAULTS) != 0;
}

uint32_t SwDp::ap_register(uint32_t a) const {
  return DP_SELECT_APBANKSEL.get(select_) * 16 + a;
}

void SwDp::reset() {
  ctrl_stat_ = 0;
  select_ = 0;
  rdbuff_ = 0;
  last_read_ = 0;
  ap_.reset();
}

void SwDp::line_reset() {
  // A line reset only resynchronises the wire; the registers keep their values.
}

uint32_t SwDp::request(const SwdRequest& r, uint32_t* read_data) {
  *read_data = 0;
  if (!r.ap) {
    // Every DP write answers OK (the flags never block the registers that clear them); its
    // data comes in write().
    if (!r.read) return SWD_ACK_OK;
    switch (r.a) {
      case DP_DPIDR:
        *read_data = DP_DPIDR_VALUE;
        break;
      case DP_CTRL_STAT:
        *read_data = ctrl_stat_;
        break;
      case DP_RESEND:
        *read_data = last_read_;
        break;
      case DP_RDBUFF:
        if (sticky_fault()) return SWD_ACK_FAULT;
        *read_data = rdbuff_;
        break;
    }
    last_read_ = *read_data;
    return SWD_ACK_OK;
  }
  if (sticky_fault() || !debug_powered()) return SWD_ACK_FAULT;
  if (!r.read) return SWD_ACK_OK;  // the data phase follows (write())
  // A posted read: the previous result now, this one's for later.
  *read_data = rdbuff_;
  last_read_ = rdbuff_;
  uint32_t v = 0;
  const bool on_ap0 = DP_SELECT_APSEL.get(select_) == 0;
  if (on_ap0 && !ap_.read(ap_register(r.a), &v)) {
    ctrl_stat_ |= DP_CTRL_STAT_STICKYERR.mask();
    v = 0;
  }
  if (on_ap0) ctrl_stat_ |= DP_CTRL_STAT_READOK.mask();
  rdbuff_ = v;
  return SWD_ACK_OK;
}

void SwDp::write(const SwdRequest& r, uint32_t value, bool parity_ok) {
  if (!parity_ok) {
    ctrl_stat_ |= DP_CTRL_STAT_WDATAERR.mask();
    return;
  }
  if (r.ap) {
    if (DP_SELECT_APSEL.get(select_) == 0 && !ap_.write(ap_register(r.a), value)) {
      ctrl_stat_ |= DP_CTRL_STAT_STICKYERR.mask();
    }
    return;
  }
  switch (r.a) {
    case DP_ABORT:
      if ((value & DP_ABORT_STKCMPCLR.mask()) != 0) ctrl_stat_ &= ~DP_CTRL_STAT_STICKYCMP.mask();
      if ((value & DP_ABORT_STKERRCLR.mask()) != 0) ctrl_stat_ &= ~DP_CTRL_STAT_STICKYERR.mask();
      if ((value & DP_ABORT_WDERRCLR.mask()) != 0) ctrl_stat_ &= ~DP_CTRL_STAT_WDATAERR.mask();
      if ((value & DP_ABORT_ORUNERRCLR.mask()) != 0) ctrl_stat_ &= ~DP_CTRL_STAT_STICKYORUN.mask();
      return;
    case DP_CTRL_STAT: {
      if (DP_SELECT_CTRLSEL.get(select_) != 0) return;  // WCR: not modelled, ignored
      const uint32_t sticky = ctrl_stat_ & ~CTRL_STAT_WRITABLE &
                              (STICKY_FAULTS | DP_CTRL_STAT_STICKYORUN.mask() |
                               DP_CTRL_STAT_STICKYCMP.mask() | DP_CTRL_STAT_READOK.mask());
      uint32_t v = (value & CTRL_STAT_WRITABLE) | sticky;
      // The power and reset requests are acknowledged at once.
      if ((v & DP_CTRL_STAT_CDBGPWRUPREQ.mask()) != 0) v |= DP_CTRL_STAT_CDBGPWRUPACK.mask();
      if ((v & DP_CTRL_STAT_CSYSPWRUPREQ.mask()) != 0) v |= DP_CTRL_STAT_CSYSPWRUPACK.mask();
      if ((v & DP_CTRL_STAT_CDBGRSTREQ.mask()) != 0) v |= DP_CTRL_STAT_CDBGRSTACK.mask();
      ctrl_stat_ = v;
      return;
    }
    case DP_SELECT:
      select_ = value;
      return;
    default:
      return;  // TARGETSEL does not exist on DPv1
  }
}

}  // namespace pondus::emu
