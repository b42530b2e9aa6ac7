/*
 * Answers a host's binary commands byte by byte and turns them into clocks and levels on a
 * RawWireLine. feed() passes its input through command(), which picks the meaning of a byte from
 * mode_ and from any operands still owed; shift_out(), shift_in() and tick() do the clocking. The
 * state lives in members between calls, so a command and its operands may arrive in different
 * feed() calls. An unknown byte ends the session through hang_up(), with the replies gathered so
 * far kept in the result.
 */
#include "emu/bus_pirate.h"

#include <cstdio>

namespace pondus::emu {

namespace {

constexpr uint32_t ZEROS_TO_ENTER = 20;
constexpr const char* BBIO1 = "BBIO1";
constexpr const char* RAW1 = "RAW1";
constexpr char OK = 0x01;

// Raw-wire commands (high nibble groups and single bytes).
constexpr uint8_t RAW_BITBANG = 0x00;
constexpr uint8_t RAW_VERSION = 0x01;
constexpr uint8_t RAW_READ_BYTE = 0x06;
constexpr uint8_t RAW_READ_BIT = 0x07;
constexpr uint8_t RAW_PEEK = 0x08;
constexpr uint8_t RAW_TICK = 0x09;
constexpr uint8_t RAW_CLOCK_LOW = 0x0A;
constexpr uint8_t RAW_CLOCK_HIGH = 0x0B;
constexpr uint8_t RAW_DATA_LOW = 0x0C;
constexpr uint8_t RAW_DATA_HIGH = 0x0D;
constexpr uint8_t GROUP_BULK_WRITE = 0x10;
constexpr uint8_t GROUP_BULK_TICKS = 0x20;
constexpr uint8_t GROUP_BULK_BITS = 0x30;
constexpr uint8_t GROUP_PERIPHERALS = 0x40;
constexpr uint8_t PERIPHERALS_AUX = 0x02;
constexpr uint8_t GROUP_SPEED = 0x60;
constexpr uint8_t GROUP_CONFIG = 0x80;
constexpr uint8_t CONFIG_LSB_FIRST = 0x02;
// Bitbang commands.
constexpr uint8_t BB_RESET = 0x0F;
constexpr uint8_t BB_RAW_WIRE = 0x05;

std::string byte_name(uint8_t b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", b);
  return buf;
}

}  // namespace

BusPirate::Result BusPirate::feed(const uint8_t* bytes, size_t n) {
  Result out;
  for (size_t i = 0; i < n; ++i) {
    if (!command(bytes[i], out)) {
      out.closed = true;
      hang_up();
      return out;
    }
  }
  return out;
}

void BusPirate::hang_up() {
  mode_ = Mode::Terminal;
  zeros_ = 0;
  pending_ = 0;
  operands_ = 0;
  // data_level_ keeps its old value here because it counts only while driving_ is set, and the
  // places that set driving_ also set the level.
  driving_ = false;
  clock_high_ = false;
  // The line hears of AUX only on a change. A repeated high must not look like a fresh release of
  // the reset line.
  if (!aux_high_) {
    aux_high_ = true;
    line_.aux(true);
  }
}

void BusPirate::shift_out(uint8_t byte, uint32_t bits) {
  for (uint32_t k = 0; k < bits; ++k) {
    // Both orders send the low `bits` bits. With byte 0x06 and 3 bits, most significant first
    // takes n = 2, 1, 0 and sends 1, 1, 0; least significant first sends 0, 1, 1.
    const uint32_t n = lsb_first_ ? k : bits - 1 - k;
    data_level_ = ((byte >> n) & 1U) != 0;
    line_.clock_out(data_level_);
  }
  driving_ = true;
}

uint8_t BusPirate::shift_in() {
  uint32_t v = 0;
  for (uint32_t k = 0; k < 8; ++k) {
    const uint32_t b = line_.clock_in() ? 1U : 0U;
    v |= lsb_first_ ? b << k : b << (7 - k);
  }
  // Reading leaves the line released, so a later tick() samples instead of driving the old level.
  driving_ = false;
  return static_cast<uint8_t>(v);
}

// A clock with the data line as the adapter left it.
void BusPirate::tick() {
  if (driving_) {
    line_.clock_out(data_level_);
  } else {
    line_.clock_in();
  }
}

bool BusPirate::command(uint8_t b, Result& out) {
  switch (mode_) {
    case Mode::Terminal:
      // Any nonzero byte restarts the count. With 25 zeros the 20th enters bitbang and the last 5
      // are bitbang commands, so BBIO1 is sent six times.
      zeros_ = b == 0 ? zeros_ + 1 : 0;
      if (zeros_ == ZEROS_TO_ENTER) {
        mode_ = Mode::Bitbang;
        out.reply += BBIO1;
      }
      return true;
    case Mode::Bitbang:
      if (b == 0x00) {
        out.reply += BBIO1;
        return true;
      }
      if (b == BB_RAW_WIRE) {
        mode_ = Mode::RawWire;
        // Bit order starts over at each entry to raw-wire; hang_up() does not touch it.
        lsb_first_ = false;
        out.reply += RAW1;
        return true;
      }
      if (b == BB_RESET) {
        hang_up();
        return true;
      }
      out.message = "the adapter's bitbang mode got " + byte_name(b) +
                    ", which this emulated Bus Pirate does not speak (00, 05 and 0F only)";
      return false;
    case Mode::RawWire:
      break;
  }

  // Raw-wire: operands of the command under way first.
  if (operands_ > 0) {
    --operands_;
    const uint8_t group = pending_ & 0xF0;
    if (group == GROUP_BULK_WRITE) {
      shift_out(b, 8);
      out.reply.push_back(0x00);
    } else if (group == GROUP_BULK_BITS) {
      shift_out(b, (pending_ & 0x0FU) + 1U);
      out.reply.push_back(OK);
    }
    if (operands_ == 0) pending_ = 0;
    return true;
  }
  switch (b) {
    case RAW_BITBANG:
      mode_ = Mode::Bitbang;
      out.reply += BBIO1;
      return true;
    case RAW_VERSION:
      out.reply += RAW1;
      return true;
    case 0x02:  // start, stop, chip select: nothing on a two-wire SWD line
    case 0x03:
    case 0x04:
    case 0x05:
      out.reply.push_back(OK);
      return true;
    case RAW_READ_BYTE:
      out.reply.push_back(static_cast<char>(shift_in()));
      return true;
    case RAW_READ_BIT:
      // The line is released before the clock, as after shift_in().
      driving_ = false;
      out.reply.push_back(line_.clock_in() ? 0x01 : 0x00);
      return true;
    case RAW_PEEK:
      out.reply.push_back(driving_ ? (data_level_ ? 0x01 : 0x00) : (line_.peek() ? 0x01 : 0x00));
      return true;
    case RAW_TICK:
      tick();
      out.reply.push_back(OK);
      return true;
    case RAW_CLOCK_LOW:
      clock_high_ = false;
      out.reply.push_back(OK);
      return true;
    case RAW_CLOCK_HIGH:
      // Only the low-to-high change clocks the line, so a second 0B without a 0A between them adds
      // no clock.
      if (!clock_high_) tick();
      clock_high_ = true;
      out.reply.push_back(OK);
      return true;
    case RAW_DATA_LOW:
    case RAW_DATA_HIGH:
      driving_ = true;
      data_level_ = b == RAW_DATA_HIGH;
      out.reply.push_back(OK);
      return true;
    default:
      break;
  }
  switch (b & 0xF0) {
    case GROUP_BULK_WRITE:
      pending_ = b;
      // The low nibble holds the count less one: 0x10 announces 1 byte, 0x1F announces 16.
      operands_ = (b & 0x0FU) + 1U;
      out.reply.push_back(OK);
      return true;
    case GROUP_BULK_TICKS:
      for (uint32_t k = 0; k <= (b & 0x0FU); ++k)
        tick();
      out.reply.push_back(OK);
      return true;
    case GROUP_BULK_BITS:
      pending_ = b;
      // No answer yet: the single 01 follows once the operand has been shifted out.
      operands_ = 1;
      return true;
    case GROUP_PERIPHERALS: {
      const bool aux = (b & PERIPHERALS_AUX) != 0;
      if (aux != aux_high_) {
        aux_high_ = aux;
        line_.aux(aux);
      }
      out.reply.push_back(OK);
      return true;
    }
    case GROUP_SPEED:
      // Accepts 0x60 to 0x63 and refuses 0x64 to 0x6F. The speed itself changes nothing here,
      // since clocks are plain calls.
      if ((b & 0x0C) != 0) break;
      out.reply.push_back(OK);
      return true;
    case GROUP_CONFIG:
    case GROUP_CONFIG | 0x10:
      if ((b & 0x10) != 0) break;
      lsb_first_ = (b & CONFIG_LSB_FIRST) != 0;
      out.reply.push_back(OK);
      return true;
    default:
      break;
  }
  out.message = "the adapter's raw-wire mode got " + byte_name(b) +
                ", which this emulated Bus Pirate does not speak";
  return false;
}

}  // namespace pondus::emu
