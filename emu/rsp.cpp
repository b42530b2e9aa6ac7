/*
 * Turns a raw byte stream into packet and acknowledgement events, and builds framed replies and
 * hex register values in the other direction. Decoder::feed is a state machine that keeps its
 * place between calls, so a packet may arrive split at any byte. Payloads come out still escaped,
 * because the checksum covers the escaped bytes; unescape is a separate step. The parsers share
 * hex_digit and report bad input as nullopt, while the writers share DIGITS.
 */
#include "emu/rsp.h"

namespace pondus::emu::rsp {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr char DIGITS[] = "0123456789abcdef";

}  // namespace

void Decoder::feed(std::string_view data, std::vector<Event>& out) {
  for (const char c : data) {
    switch (state_) {
      case State::Idle:
        if (c == '$') {
          state_ = State::Payload;
          payload_.clear();
          oversized_ = false;
          sum_ = 0;
        } else if (c == '\x03') {
          out.push_back({Event::Kind::Interrupt, {}});
        } else if (c == '+') {
          out.push_back({Event::Kind::Ack, {}});
        } else if (c == '-') {
          out.push_back({Event::Kind::Nak, {}});
        }
        break;
      case State::Payload:
        if (c == '#') {
          state_ = State::Check1;
        } else if (c == '$') {
          out.push_back({Event::Kind::Malformed, {}});
          payload_.clear();
          oversized_ = false;
          sum_ = 0;
        } else {
          // The sum runs on over bytes that are not stored, and wraps modulo 256 through the cast.
          sum_ = static_cast<uint8_t>(sum_ + static_cast<uint8_t>(c));
          if (payload_.size() < MAX_PAYLOAD) {
            payload_.push_back(c);
          } else {
            oversized_ = true;
          }
        }
        break;
      case State::Check1:
      case State::Check2: {
        const int d = hex_digit(c);
        if (d < 0) {
          out.push_back({Event::Kind::Malformed, {}});
          state_ = State::Idle;
          // The byte that spoiled the checksum may itself open a packet. state_ is already Idle
          // here, so this one-byte call starts it and goes no deeper.
          if (c == '$') feed("$", out);
          break;
        }
        if (state_ == State::Check1) {
          check_ = static_cast<uint8_t>(d << 4);
          state_ = State::Check2;
          break;
        }
        check_ = static_cast<uint8_t>(check_ | d);
        state_ = State::Idle;
        // Size is judged before the checksum, since payload_ holds just the first MAX_PAYLOAD
        // bytes even when the sum matches.
        if (oversized_) {
          out.push_back({Event::Kind::Oversized, {}});
        } else if (check_ != sum_) {
          out.push_back({Event::Kind::BadChecksum, {}});
        } else {
          out.push_back({Event::Kind::Packet, std::move(payload_)});
        }
        // A moved-from string has an unspecified value, so it is emptied explicitly.
        payload_.clear();
        break;
      }
    }
  }
}

uint8_t checksum(std::string_view bytes) {
  uint8_t sum = 0;
  for (const char c : bytes)
    sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
  return sum;
}

std::string frame(std::string_view payload) {
  std::string body;
  body.reserve(payload.size() + 8);
  for (const char c : payload) {
    if (c == '$' || c == '#' || c == '}' || c == '*') {
      body.push_back('}');
      // For example, `}` (0x7D) goes out as `}` and 0x5D. A bare `*` would be taken for a
      // run-length mark.
      body.push_back(static_cast<char>(c ^ 0x20));
    } else {
      body.push_back(c);
    }
  }
  // The sum covers the bytes as sent, after escaping: "OK" gives 0x4F + 0x4B = 0x9A, so `$OK#9a`.
  const uint8_t sum = checksum(body);
  std::string out = "$" + body + "#";
  out.push_back(DIGITS[sum >> 4]);
  out.push_back(DIGITS[sum & 15]);
  return out;
}

std::string to_hex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // char may be signed; without the cast a byte from 0x80 up could give a negative index.
    const auto b = static_cast<uint8_t>(c);
    out.push_back(DIGITS[b >> 4]);
    out.push_back(DIGITS[b & 15]);
  }
  return out;
}

std::optional<std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hex_digit(hex[i]);
    const int lo = hex_digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

std::optional<std::string> unescape(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i] == '}') {
      // Steps over the escape mark; data that stops right after it has no byte to restore.
      if (++i == data.size()) return std::nullopt;
      out.push_back(static_cast<char>(data[i] ^ 0x20));
    } else {
      out.push_back(data[i]);
    }
  }
  return out;
}

std::optional<uint32_t> parse_hex32(std::string_view text) {
  // Eight digits fill 32 bits exactly, so the shifts below lose nothing.
  if (text.empty() || text.size() > 8) return std::nullopt;
  uint32_t v = 0;
  for (const char c : text) {
    const int d = hex_digit(c);
    if (d < 0) return std::nullopt;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  return v;
}

std::string le32_hex(uint32_t value) {
  const char bytes[4] = {static_cast<char>(value), static_cast<char>(value >> 8),
                         static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
  return to_hex(std::string_view(bytes, 4));
}

std::optional<uint32_t> parse_le32_hex(std::string_view hex) {
  if (hex.size() != 8) return std::nullopt;
  const auto bytes = from_hex(hex);
  if (!bytes) return std::nullopt;
  uint32_t v = 0;
  // Starts from the last byte, the most significant: "78563412" gives 0x12345678.
  for (int i = 3; i >= 0; --i)
    v = v << 8 | static_cast<uint8_t>((*bytes)[static_cast<size_t>(i)]);
  return v;
}

}  // namespace pondus::emu::rsp
