// A debugger's side of the Bus Pirate SWD link, for the tests: it sends the adapter's command
// bytes for each SWD transfer as docs/hardware-facts.md §10.1 gives them and decodes the
// answers. It talks to a BusPirate object directly (no serial line).
#ifndef PONDUS_TESTS_EMU_SWD_SWD_HOST_H
#define PONDUS_TESTS_EMU_SWD_SWD_HOST_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "emu/bus_pirate.h"
#include "emu/swd_wire.h"

namespace pondus::emu::test {

inline std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b)
    s.push_back(static_cast<char>(v));
  return s;
}

class SwdHost {
 public:
  explicit SwdHost(BusPirate& bp) : bp_(bp) {}

  // Sends `b`; returns the adapter's answer (which must not close the session).
  std::string send(const std::string& b) {
    const BusPirate::Result r = bp_.feed(reinterpret_cast<const uint8_t*>(b.data()), b.size());
    if (r.closed) throw std::runtime_error("the adapter closed the session: " + r.message);
    return r.reply;
  }

  // Binary mode, raw-wire, the configuration and the peripherals, as the driver's start does.
  void enter_raw_wire() {
    if (send(std::string(20, '\0')) != "BBIO1") throw std::runtime_error("no BBIO1");
    if (send(bytes({0x05})) != "RAW1") throw std::runtime_error("no RAW1");
    for (int c : {0x63, 0x8A, 0x40, 0x40, 0x42}) {
      if (send(bytes({c})) != bytes({0x01})) throw std::runtime_error("config not taken");
    }
  }

  // JTAG-to-SWD select sequence with its line resets, then idle.
  void connect() {
    send(bytes({0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x9E, 0xE7, 0xFF, 0xFF, 0xFF, 0xFF,
                0xFF, 0xFF, 0xFF}));
    send(bytes({0x10, 0x00}));
  }

  struct Read {
    uint32_t ack = 0;
    uint32_t value = 0;
    bool parity_ok = false;
  };
  Read read(bool ap, uint32_t a) {
    const std::string r1 = send(bytes({0x10, swd_request_byte(ap, true, a), 0x07, 0x07, 0x07}));
    const std::string r2 = send(bytes({0x06, 0x06, 0x06, 0x06, 0x07, 0x21}));
    Read out;
    out.ack = ack(r1);
    for (int k = 0; k < 4; ++k)
      out.value |= static_cast<uint32_t>(static_cast<uint8_t>(r2[k])) << (8 * k);
    out.parity_ok = (r2[4] != 0) == swd_parity(out.value);
    return out;
  }
  uint32_t write(bool ap, uint32_t a, uint32_t value, bool good_parity = true) {
    const std::string r1 =
        send(bytes({0x10, swd_request_byte(ap, false, a), 0x07, 0x07, 0x07, 0x07, 0x07}));
    const bool p = swd_parity(value) == good_parity;
    send(bytes({0x14, static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                static_cast<int>((value >> 16) & 0xFF), static_cast<int>(value >> 24), p ? 1 : 0}));
    return ack(r1);
  }
  void idle() { send(bytes({0x10, 0x00})); }

  // The DP power-up and AP 0 selection the driver does after a connect.
  void power_up() {
    read(false, 0x0);
    write(false, 0x0, 0x1E);
    write(false, 0x8, 0);
    write(false, 0x4, 0x50000001);
  }
  // A word from the system bus through the AHB-AP: CSW, TAR, DRW and RDBUFF.
  uint32_t read_word(uint32_t address) {
    write(false, 0x8, 0);
    write(true, 0x0, 0xA2000012);
    write(true, 0x4, address);
    read(true, 0xC);
    return read(false, 0xC).value;
  }
  uint32_t write_word(uint32_t address, uint32_t value) {
    write(false, 0x8, 0);
    write(true, 0x0, 0xA2000012);
    write(true, 0x4, address);
    return write(true, 0xC, value);
  }

 private:
  static uint32_t ack(const std::string& r) {
    // 01 and the byte written, then the three ACK bits, each 00 or 01.
    uint32_t a = 0;
    for (int k = 0; k < 3; ++k) {
      const auto b = static_cast<uint8_t>(r.at(2 + k));
      if (b > 1) throw std::runtime_error("a read bit answered neither 00 nor 01");
      a |= static_cast<uint32_t>(b) << k;
    }
    return a;
  }

  BusPirate& bp_;
};

}  // namespace pondus::emu::test

#endif  // PONDUS_TESTS_EMU_SWD_SWD_HOST_H
