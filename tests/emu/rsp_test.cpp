// The remote protocol's framing on its own: packets split anywhere across reads decode the same,
// and every broken form is told apart.
#include "emu/rsp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pondus::emu::rsp {
namespace {

using Kind = Event::Kind;

// One Decoder takes all the pieces, so whatever it holds of a half-read packet must survive from
// one feed to the next. The chunk must not be zero, or the loop would never advance; substr
// shortens the last piece when the stream does not divide evenly.
std::vector<Event> decode(const std::string& stream, size_t chunk) {
  Decoder d;
  std::vector<Event> out;
  for (size_t i = 0; i < stream.size(); i += chunk)
    d.feed(std::string_view(stream).substr(i, chunk), out);
  return out;
}

// Payloads are compared for broken forms and single-byte events too, so those must come out with
// an empty one.
struct Case {
  const char* name;
  std::string stream;
  std::vector<std::pair<Kind, std::string>> events;
};

TEST(RspDecoder, SplitsTheStreamIntoEventsHoweverTheBytesArrive) {
  const std::string big(MAX_PAYLOAD + 1, 'a');
  // The checksum is the payload's byte sum modulo 256 in two hex digits: "g" is 0x67, hence #67,
  // and #68 is off by one. The broken streams that go on with $?#3f show that the decoder picks up
  // the next packet.
  const std::vector<Case> cases = {
      {"one packet", "$g#67", {{Kind::Packet, "g"}}},
      {"empty packet", "$#00", {{Kind::Packet, ""}}},
      {"checksum in upper case", "$?#3F", {{Kind::Packet, "?"}}},
      {"bad checksum", "$g#68", {{Kind::BadChecksum, ""}}},
      {"not hex after #", "$g#6x$?#3f", {{Kind::Malformed, ""}, {Kind::Packet, "?"}}},
      {"a new $ inside a packet", "$m0,4$?#3f", {{Kind::Malformed, ""}, {Kind::Packet, "?"}}},
      {"a $ in place of a checksum digit",
       "$g#$?#3f",
       {{Kind::Malformed, ""}, {Kind::Packet, "?"}}},
      {"interrupt, acks and noise",
       "x\x03+-\xff",
       {{Kind::Interrupt, ""}, {Kind::Ack, ""}, {Kind::Nak, ""}}},
      {"oversized", "$" + big + "#00$?#3f", {{Kind::Oversized, ""}, {Kind::Packet, "?"}}},
      {"largest accepted",
       frame(std::string(MAX_PAYLOAD, 'a')),
       {{Kind::Packet, std::string(MAX_PAYLOAD, 'a')}}},
  };
  for (const Case& c : cases) {
    for (size_t chunk : {c.stream.size(), size_t{1}, size_t{3}}) {
      const std::vector<Event> got = decode(c.stream, chunk);
      // Stops the test on a wrong count, since the loop below indexes both lists by the same i.
      ASSERT_EQ(got.size(), c.events.size()) << c.name << ", chunks of " << chunk;
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].kind, c.events[i].first) << c.name << " event " << i;
        EXPECT_EQ(got[i].payload, c.events[i].second) << c.name << " event " << i;
      }
    }
  }
}

// The split falls inside the payload; 0x6d + 0x30 + 0x2c + 0x34 gives the fd that closes it.
TEST(RspDecoder, KnowsWhenAPacketIsHalfSent) {
  Decoder d;
  std::vector<Event> out;
  d.feed("$m0", out);
  EXPECT_TRUE(d.inside_packet());
  d.feed(",4#fd", out);
  EXPECT_FALSE(d.inside_packet());
  ASSERT_EQ(out.size(), 1U);
  EXPECT_EQ(out[0].kind, Kind::Packet);
}

TEST(RspFrame, EscapesTheFramingBytesAndRoundTripsBinaryData) {
  std::string all;
  for (int b = 0; b < 256; ++b)
    all.push_back(static_cast<char>(b));
  const std::string framed = frame(all);
  // The framing bytes appear only as frame marks.
  EXPECT_EQ(framed.find('$', 1), std::string::npos);
  // Only two checksum digits may follow the closing mark, which puts it third from the end.
  EXPECT_EQ(framed.find('#'), framed.size() - 3);
  std::vector<Event> out;
  Decoder d;
  d.feed(framed, out);
  ASSERT_EQ(out.size(), 1U);
  ASSERT_EQ(out[0].kind, Kind::Packet);
  EXPECT_EQ(unescape(out[0].payload), all);
  // An escape byte with nothing after it has no value to restore.
  EXPECT_EQ(unescape("}"), std::nullopt);
}

TEST(RspHex, ParsesNumbersAndRegistersStrictly) {
  EXPECT_EQ(parse_hex32("20000100"), 0x2000'0100U);
  EXPECT_EQ(parse_hex32("fFfFfFfF"), 0xFFFF'FFFFU);
  for (const char* bad : {"", "123456789", "12g4", " 1", "-1"})
    EXPECT_EQ(parse_hex32(bad), std::nullopt) << bad;
  EXPECT_EQ(le32_hex(0x1234'5678), "78563412");
  EXPECT_EQ(parse_le32_hex("78563412"), 0x1234'5678U);
  // Seven digits: a register needs exactly eight.
  EXPECT_EQ(parse_le32_hex("7856341"), std::nullopt);
  EXPECT_EQ(from_hex("4a6B"), std::string("Jk"));
  EXPECT_EQ(from_hex("4"), std::nullopt);
  EXPECT_EQ(from_hex("zz"), std::nullopt);
  // The explicit length keeps the leading NUL from ending the string.
  EXPECT_EQ(to_hex(std::string("\x00\xff", 2)), "00ff");
}

}  // namespace
}  // namespace pondus::emu::rsp
