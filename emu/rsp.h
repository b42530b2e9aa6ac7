// The GDB remote serial protocol's framing, apart from any socket so that it can be tested on
// its own: a packet is `$payload#cc` with `cc` the modulo-256 sum of the payload bytes in two hex
// digits; the receiver answers `+` (taken) or `-` (send again) until no-ack mode is agreed; a
// lone 0x03 byte outside a packet asks the running target to stop.
//
// The decoder never holds more than MAX_PAYLOAD bytes of one packet: a longer one is read to its
// end and reported as Oversized. A `$` inside a packet starts a new one (the cut-off packet is
// reported as Malformed), and so does anything but two hex digits after `#`. Bytes outside a
// packet other than `$`, `+`, `-` and 0x03 are dropped.
#ifndef PONDUS_EMU_RSP_H
#define PONDUS_EMU_RSP_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pondus::emu::rsp {

// The largest payload accepted, advertised to the client as PacketSize (in hex there).
inline constexpr size_t MAX_PAYLOAD = 4096;

struct Event {
  enum class Kind {
    Packet,       // a whole packet with a good checksum: `payload`
    BadChecksum,  // a whole packet whose checksum does not match
    Malformed,    // cut off by a new `$`, or no hex checksum after `#`
    Oversized,    // longer than MAX_PAYLOAD (read to its end and dropped)
    Interrupt,    // 0x03 outside a packet
    Ack,          // `+`
    Nak,          // `-`
  };
  Kind kind;
  std::string payload;
};

class Decoder {
 public:
  // Appends the events completed by `data` to `out`, in order.
  void feed(std::string_view data, std::vector<Event>& out);
  // A packet has begun and not ended (for the server's timeout on a half-sent packet).
  bool inside_packet() const { return state_ != State::Idle; }

 private:
  enum class State { Idle, Payload, Check1, Check2 };
  State state_ = State::Idle;
  std::string payload_;
  bool oversized_ = false;
  uint8_t sum_ = 0;
  uint8_t check_ = 0;
};

uint8_t checksum(std::string_view bytes);
// `$payload#cc`, with `$`, `#`, `}` and `*` in the payload escaped as `}` and the byte xor 0x20.
std::string frame(std::string_view payload);

// Bytes as two lower-case hex digits each, and back (nullopt on an odd length or a non-hex
// character).
std::string to_hex(std::string_view bytes);
std::optional<std::string> from_hex(std::string_view hex);
// The escaped binary data of an X packet, unescaped (nullopt when it ends inside an escape).
std::optional<std::string> unescape(std::string_view data);
// A hex number of at most 8 digits (nullopt when empty, too long or not hex).
std::optional<uint32_t> parse_hex32(std::string_view text);

// A 32-bit value as the target sends registers: little-endian, eight hex digits.
std::string le32_hex(uint32_t value);
std::optional<uint32_t> parse_le32_hex(std::string_view hex);

}  // namespace pondus::emu::rsp

#endif  // PONDUS_EMU_RSP_H
