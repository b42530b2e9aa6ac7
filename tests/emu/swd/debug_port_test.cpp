// The emulated probe's layers without a core: the Bus Pirate's byte protocol, the SWD wire,
// the SW-DP and the AHB-AP in front of a fake system bus, held to the adapter's command
// sequences and the debugger's observed exchange (docs/hardware-facts.md §10).
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "emu/bus_pirate.h"
#include "emu/debug_map.h"
#include "emu/mem_ap.h"
#include "emu/sw_dp.h"
#include "emu/swd_wire.h"
#include "tests/emu/swd/swd_host.h"

namespace pondus::emu {
namespace {

using test::bytes;
using test::SwdHost;

// A system bus of words; accesses are recorded, some addresses fail.
class FakeBus : public DebugBus {
 public:
  std::map<uint32_t, uint32_t> words;
  std::set<uint32_t> failing;
  struct Access {
    bool write;
    uint32_t address, size, value;
    bool operator==(const Access&) const = default;
  };
  std::vector<Access> log;

  bool read(uint32_t address, uint32_t size, uint32_t* value) override {
    log.push_back({false, address, size, 0});
    if (failing.count(address & ~3U) != 0) return false;
    const uint32_t w = words[address & ~3U];
    *value = (w >> (8 * (address & 3U))) & (size == 4 ? ~0U : (1U << (8 * size)) - 1);
    return true;
  }
  bool write(uint32_t address, uint32_t size, uint32_t value) override {
    log.push_back({true, address, size, value});
    if (failing.count(address & ~3U) != 0) return false;
    uint32_t& w = words[address & ~3U];
    const uint32_t shift = 8 * (address & 3U);
    const uint32_t mask = (size == 4 ? ~0U : (1U << (8 * size)) - 1) << shift;
    w = (w & ~mask) | ((value << shift) & mask);
    return true;
  }
};

// The adapter's pins on the SWD wire; AUX low resets the target's end.
class Line : public RawWireLine {
 public:
  explicit Line(SwdWire& w) : wire(w) {}
  SwdWire& wire;
  std::vector<bool> aux_changes;
  void clock_out(bool bit) override { wire.drive(bit); }
  bool clock_in() override { return wire.sample(); }
  bool peek() override { return true; }
  void aux(bool high) override {
    aux_changes.push_back(high);
    if (!high) wire.target_reset();
  }
};

struct Probe {
  FakeBus bus;
  MemAp ap{bus};
  SwDp dp{ap};
  SwdWire wire{dp};
  Line line{wire};
  BusPirate bp{line};
  SwdHost host{bp};
};

// The exchange observed between the debugger and a working target, from the adapter's start to
// the first AHB-AP ID read: every answer the debugger checks, byte for byte.
TEST(DebugPort, AnswersTheDebuggersStartAsObserved) {
  Probe p;
  struct Step {
    std::string host, reply;  // the reply's bytes after these are the turnaround's: any value
    size_t length = 0;        // 0: the reply's length
  };
  const Step steps[] = {
      {std::string(20, '\0'), "BBIO1"},
      {bytes({0x05}), "RAW1"},
      {bytes({0x63}), bytes({0x01})},
      {bytes({0x8A}), bytes({0x01})},
      {bytes({0x40}), bytes({0x01})},
      {bytes({0x40}), bytes({0x01})},
      {bytes({0x42}), bytes({0x01})},
      {bytes({0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x9E, 0xE7, 0xFF, 0xFF, 0xFF, 0xFF,
              0xFF, 0xFF, 0xFF}),
       bytes({0x01}) + std::string(16, '\0')},
      {bytes({0x10, 0x00}), bytes({0x01, 0x00})},
      {bytes({0x10, 0xA5, 0x07, 0x07, 0x07}), bytes({0x01, 0x00, 0x01, 0x00, 0x00})},
      {bytes({0x06, 0x06, 0x06, 0x06, 0x07, 0x21}), bytes({0x77, 0x14, 0xB1, 0x0B, 0x01, 0x01})},
      {bytes({0x10, 0x00}), bytes({0x01, 0x00})},
      {bytes({0x10, 0x81, 0x07, 0x07, 0x07, 0x07, 0x07}), bytes({0x01, 0x00, 0x01, 0x00, 0x00}), 7},
      {bytes({0x14, 0x1E, 0x00, 0x00, 0x00, 0x00}), bytes({0x01, 0, 0, 0, 0, 0})},
  };
  for (const Step& s : steps) {
    const std::string reply = p.host.send(s.host);
    EXPECT_EQ(reply.size(), s.length != 0 ? s.length : s.reply.size());
    EXPECT_EQ(reply.substr(0, s.reply.size()), s.reply) << "after " << s.host.size() << " bytes";
  }
  // SELECT 0, power-up, and the ACKs as the debugger polls for them.
  EXPECT_EQ(p.host.write(false, dbg::DP_SELECT, 0), dbg::SWD_ACK_OK);
  EXPECT_EQ(p.host.write(false, dbg::DP_CTRL_STAT, 0x50000020), dbg::SWD_ACK_OK);
  EXPECT_EQ(p.host.read(false, dbg::DP_CTRL_STAT).value, 0xF0000000u) << "bit 5 is a flag";
  EXPECT_EQ(p.host.write(false, dbg::DP_CTRL_STAT, 0x50000001), dbg::SWD_ACK_OK);
  EXPECT_EQ(p.host.read(false, dbg::DP_CTRL_STAT).value, 0xF0000001u);
  // AP 0's ID in bank 0xF: posted, so RDBUFF gives it.
  EXPECT_EQ(p.host.write(false, dbg::DP_SELECT, 0xF0), dbg::SWD_ACK_OK);
  p.host.read(true, 0xC);
  p.host.send(bytes({0x1F}) + std::string(16, '\0'));
  const SwdHost::Read idr = p.host.read(false, dbg::DP_RDBUFF);
  EXPECT_EQ(idr.ack, dbg::SWD_ACK_OK);
  EXPECT_EQ(idr.value, 0x04770021u);
  EXPECT_TRUE(idr.parity_ok);
  EXPECT_EQ(p.wire.protocol_errors(), 1u) << "the select sequence's middle is no request";
}

// The sixteen request bytes of the transfers, as the adapter shifts them out (least bit first).
TEST(DebugPort, RequestBytesDecodeToTheirRegisters) {
  struct Case {
    uint8_t byte;
    bool ap, read;
    uint32_t a;
  };
  const Case cases[] = {
      {0x81, false, false, 0x0}, {0xA9, false, false, 0x4}, {0xB1, false, false, 0x8},
      {0x99, false, false, 0xC}, {0xA5, false, true, 0x0},  {0x8D, false, true, 0x4},
      {0x95, false, true, 0x8},  {0xBD, false, true, 0xC},  {0xA3, true, false, 0x0},
      {0x8B, true, false, 0x4},  {0x93, true, false, 0x8},  {0xBB, true, false, 0xC},
      {0x87, true, true, 0x0},   {0xAF, true, true, 0x4},   {0xB7, true, true, 0x8},
      {0x9F, true, true, 0xC},
  };
  for (const Case& c : cases)
    EXPECT_EQ(swd_request_byte(c.ap, c.read, c.a), c.byte) << int(c.byte);

  // Through the wire: a request port that records what it was asked.
  struct Recorder : SwdPort {
    std::vector<SwdRequest> seen;
    uint32_t request(const SwdRequest& r, uint32_t* data) override {
      seen.push_back(r);
      *data = 0;
      return dbg::SWD_ACK_OK;
    }
    void write(const SwdRequest&, uint32_t, bool) override {}
    void line_reset() override {}
  } rec;
  SwdWire wire(rec);
  Line line(wire);
  BusPirate bp(line);
  SwdHost host(bp);
  host.enter_raw_wire();
  host.connect();
  for (const Case& c : cases) {
    if (c.read) {
      host.read(c.ap, c.a);
    } else {
      host.write(c.ap, c.a, 0);
    }
    host.idle();
  }
  ASSERT_EQ(rec.seen.size(), std::size(cases));
  for (size_t k = 0; k < std::size(cases); ++k) {
    EXPECT_EQ(rec.seen[k].ap, cases[k].ap) << k;
    EXPECT_EQ(rec.seen[k].read, cases[k].read) << k;
    EXPECT_EQ(rec.seen[k].a, cases[k].a) << k;
  }
}

// What the target answers when the line or the host goes wrong: nothing after a broken request
// until a line reset; a reset chip answers nothing until the debugger reconnects; sticky errors
// fault the AP until ABORT clears them.
TEST(DebugPort, ErrorsAreAnsweredAsTheWireAndThePortDefine) {
  Probe p;
  p.host.enter_raw_wire();
  p.host.connect();
  p.host.power_up();
  constexpr uint32_t NOT_DRIVEN = 0b111;

  // A request with a wrong parity bit: no answer, and none for good requests after it.
  p.host.send(bytes({0x10, 0xA5 ^ 0x20, 0x07, 0x07, 0x07}));
  p.host.send(bytes({0x06, 0x06, 0x06, 0x06, 0x07, 0x21}));
  EXPECT_EQ(p.host.read(false, dbg::DP_DPIDR).ack, NOT_DRIVEN);
  p.host.connect();
  EXPECT_EQ(p.host.read(false, dbg::DP_DPIDR).value, dbg::DP_DPIDR_VALUE);

  // The reset line: while and after it is held, nothing answers; the DP is powered down.
  p.line.aux_changes.clear();
  p.host.send(bytes({0x40}));
  p.host.send(bytes({0x42}));
  EXPECT_EQ(p.line.aux_changes, (std::vector<bool>{false, true}));
  p.dp.reset();
  EXPECT_EQ(p.host.read(false, dbg::DP_CTRL_STAT).ack, NOT_DRIVEN);
  p.host.connect();
  EXPECT_EQ(p.host.read(false, dbg::DP_CTRL_STAT).value, 0u);
  EXPECT_EQ(p.host.read(true, 0xC).ack, dbg::SWD_ACK_FAULT) << "AP before power-up";
  p.host.power_up();

  // A bus error behind DRW: the read itself is answered (posted), what follows faults.
  p.bus.failing.insert(0x3000);
  p.host.write(false, dbg::DP_SELECT, 0);
  p.host.write(true, dbg::AP_TAR, 0x3000);
  EXPECT_EQ(p.host.read(true, dbg::AP_DRW).ack, dbg::SWD_ACK_OK);
  EXPECT_EQ(p.host.read(false, dbg::DP_RDBUFF).ack, dbg::SWD_ACK_FAULT);
  EXPECT_EQ(p.host.read(true, dbg::AP_CSW).ack, dbg::SWD_ACK_FAULT);
  EXPECT_NE(p.host.read(false, dbg::DP_CTRL_STAT).value & dbg::DP_CTRL_STAT_STICKYERR.mask(), 0u);
  EXPECT_EQ(p.host.write(false, dbg::DP_CTRL_STAT, 0x50000001), dbg::SWD_ACK_OK);
  EXPECT_EQ(p.host.read(true, dbg::AP_CSW).ack, dbg::SWD_ACK_FAULT)
      << "a CTRL/STAT write does not clear the flags";
  p.host.write(false, dbg::DP_ABORT, 0x1E);
  EXPECT_EQ(p.host.read(true, dbg::AP_CSW).ack, dbg::SWD_ACK_OK);

  // A write whose parity bit is wrong is dropped and faults what follows.
  p.host.write(true, dbg::AP_TAR, 0x100);
  EXPECT_EQ(p.host.write(true, dbg::AP_TAR, 0x200, false), dbg::SWD_ACK_OK);
  EXPECT_EQ(p.host.read(true, dbg::AP_TAR).ack, dbg::SWD_ACK_FAULT);
  EXPECT_NE(p.host.read(false, dbg::DP_CTRL_STAT).value & dbg::DP_CTRL_STAT_WDATAERR.mask(), 0u);
  p.host.write(false, dbg::DP_ABORT, 0x1E);
  p.host.read(true, dbg::AP_TAR);
  EXPECT_EQ(p.host.read(false, dbg::DP_RDBUFF).value, 0x100u);
}

// The AHB-AP: sizes and byte lanes, TAR's increment and its 1 KB wrap, the banked registers,
// the packed mode it does not have.
TEST(DebugPort, MemApCarriesEachSizeInItsByteLanes) {
  FakeBus bus;
  MemAp ap(bus);
  struct Case {
    uint32_t csw, tar, drw;  // what the debugger writes
    FakeBus::Access access;  // what reaches the bus
  };
  const Case writes[] = {
      {0xA2000010, 0x20000000, 0x000000AB, {true, 0x20000000, 1, 0xAB}},
      {0xA2000010, 0x20000003, 0xCD000000, {true, 0x20000003, 1, 0xCD}},
      {0xA2000011, 0x20000000, 0x0000BE00, {true, 0x20000000, 2, 0xBE00}},
      {0xA2000011, 0x20000002, 0xBE110000, {true, 0x20000002, 2, 0xBE11}},
      {0xA2000012, 0x20000004, 0x12345678, {true, 0x20000004, 4, 0x12345678}},
  };
  for (const Case& c : writes) {
    bus.log.clear();
    ap.write(dbg::AP_CSW, c.csw);
    ap.write(dbg::AP_TAR, c.tar);
    EXPECT_TRUE(ap.write(dbg::AP_DRW, c.drw));
    ASSERT_EQ(bus.log.size(), 1u);
    EXPECT_EQ(bus.log[0], c.access) << std::hex << c.tar;
  }
  // Reads come back in the lanes of their address.
  bus.words[0x20000000] = 0xBE11BE00;
  uint32_t v = 0;
  ap.write(dbg::AP_CSW, 0xA2000001);  // halfword, no increment
  ap.write(dbg::AP_TAR, 0x20000002);
  ASSERT_TRUE(ap.read(dbg::AP_DRW, &v));
  EXPECT_EQ(v, 0xBE110000u);
  EXPECT_EQ(ap.tar(), 0x20000002u);
  // An unaligned halfword is refused before the bus.
  bus.log.clear();
  ap.write(dbg::AP_TAR, 0x20000001);
  EXPECT_FALSE(ap.read(dbg::AP_DRW, &v));
  EXPECT_TRUE(bus.log.empty());

  // Single increments by the size, wrapping in the low ten bits.
  ap.write(dbg::AP_CSW, 0xA2000012);
  ap.write(dbg::AP_TAR, 0x000003FC);
  ap.write(dbg::AP_DRW, 1);
  EXPECT_EQ(ap.tar(), 0x00000000u);
  ap.write(dbg::AP_TAR, 0x100007FC);
  ap.read(dbg::AP_DRW, &v);
  EXPECT_EQ(ap.tar(), 0x10000400u);
  ap.write(dbg::AP_CSW, 0xA2000010);
  ap.write(dbg::AP_TAR, 0x20000010);
  ap.write(dbg::AP_DRW, 0);
  ap.write(dbg::AP_DRW, 0);
  EXPECT_EQ(ap.tar(), 0x20000012u);

  // Packed mode reads back as off (bit 5 clear), so the debugger falls back to single ones.
  ap.write(dbg::AP_CSW, 0xA2000020);
  ap.read(dbg::AP_CSW, &v);
  EXPECT_EQ(v & 0x30u, 0u);
  EXPECT_EQ(v & dbg::AP_CSW_DEVICEEN.mask(), dbg::AP_CSW_DEVICEEN.mask());

  // BD0..BD3 reach the four words of TAR's block, TAR unmoved.
  ap.write(dbg::AP_CSW, 0xA2000012);
  ap.write(dbg::AP_TAR, 0xE000EDF0);
  bus.log.clear();
  for (uint32_t n = 0; n < 4; ++n)
    ap.read(dbg::AP_BD0 + 4 * n, &v);
  ASSERT_EQ(bus.log.size(), 4u);
  for (uint32_t n = 0; n < 4; ++n)
    EXPECT_EQ(bus.log[n].address, 0xE000EDF0 + 4 * n);
  EXPECT_EQ(ap.tar(), 0xE000EDF0u);

  const std::pair<uint32_t, uint32_t> ids[] = {
      {dbg::AP_IDR, 0x04770021}, {dbg::AP_CFG, 0}, {dbg::AP_BASE, dbg::AP_BASE_VALUE}};
  for (const auto& [reg, value] : ids) {
    ASSERT_TRUE(ap.read(reg, &v));
    EXPECT_EQ(v, value) << reg;
  }
}

// The adapter's own protocol: silent until it is woken, every answer the length the host reads,
// and a byte it does not speak ends the session with a message, back in the terminal.
TEST(DebugPort, BusPirateAnswersItsCommandsAndClosesOnOthers) {
  Probe p;
  auto feed = [&](const std::string& b) {
    return p.bp.feed(reinterpret_cast<const uint8_t*>(b.data()), b.size());
  };
  EXPECT_EQ(feed("\r\n#i\r\n" + std::string(19, '\0')).reply, "") << "19 zeros are not enough";
  EXPECT_EQ(feed(std::string(1, '\0')).reply, "BBIO1");
  EXPECT_EQ(feed(std::string(2, '\0')).reply, "BBIO1BBIO1");
  EXPECT_EQ(feed(bytes({0x05})).reply, "RAW1");
  struct Case {
    std::string sent;
    size_t reply_length;
  };
  const Case cases[] = {
      {bytes({0x01}), 4},       {bytes({0x02}), 1},
      {bytes({0x08}), 1},       {bytes({0x09}), 1},
      {bytes({0x0B}), 1},       {bytes({0x0A}), 1},
      {bytes({0x0D}), 1},       {bytes({0x0C}), 1},
      {bytes({0x10, 0x00}), 2}, {bytes({0x1F}) + std::string(16, '\x55'), 17},
      {bytes({0x2F}), 1},       {bytes({0x37, 0xFF}), 1},
      {bytes({0x4A}), 1},       {bytes({0x60}), 1},
      {bytes({0x8A}), 1},       {bytes({0x06}), 1},
      {bytes({0x07}), 1},
  };
  for (const Case& c : cases) {
    const BusPirate::Result r = feed(c.sent);
    EXPECT_FALSE(r.closed) << r.message;
    EXPECT_EQ(r.reply.size(), c.reply_length) << int(static_cast<uint8_t>(c.sent[0]));
  }
  // A bulk write split over two feeds still takes its operands.
  EXPECT_EQ(feed(bytes({0x13, 0x00, 0x00})).reply.size(), 3u);
  EXPECT_EQ(feed(bytes({0x00, 0x00})).reply.size(), 2u);
  // Single-bit reads answer exactly 00 or 01 whatever the line holds.
  for (int k = 0; k < 64; ++k) {
    const std::string r = feed(bytes({0x07})).reply;
    ASSERT_EQ(r.size(), 1u);
    EXPECT_LE(static_cast<uint8_t>(r[0]), 1);
  }
  // Unknown bytes in each mode.
  const BusPirate::Result raw = feed(bytes({0xF3, 0x00}));
  EXPECT_TRUE(raw.closed);
  EXPECT_NE(raw.message.find("0xF3"), std::string::npos) << raw.message;
  EXPECT_EQ(p.bp.mode(), BusPirate::Mode::Terminal);
  EXPECT_EQ(feed(std::string(20, '\0')).reply, "BBIO1");
  const BusPirate::Result bb = feed(bytes({0x06}));
  EXPECT_TRUE(bb.closed);
  EXPECT_NE(bb.message.find("bitbang"), std::string::npos) << bb.message;
  // Reset from bitbang: silent, back in the terminal, the reset line released.
  feed(std::string(20, '\0') + bytes({0x05, 0x40}));
  EXPECT_EQ(feed(bytes({0x00, 0x0F})).reply, "BBIO1");
  EXPECT_EQ(p.bp.mode(), BusPirate::Mode::Terminal);
  EXPECT_EQ(p.line.aux_changes.back(), true);
}

}  // namespace
}  // namespace pondus::emu
