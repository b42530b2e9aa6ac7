/*
 * Runs a state machine over the console bytes and turns them into frames. feed hands each byte to
 * step, which extends the piece under way, completes it through emit, or calls fail to enter Sync,
 * where bytes gather in piece_ until a label or notice ends them. emit fills a frame from shared
 * members such as rearm_raw_, run_ and why_, so those must be set first. Good frames go straight
 * to done_, while a malformed one may wait in held_ to be joined by the next. finish must follow
 * the last byte to release what is pending.
 */
#include "tools/pondus-log/framer.h"

#include <cstdio>
#include <utility>

namespace pondus::log {
namespace {

using pondus::console::is_digit;

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string describe(char byte) {
  // Without the cast a negative char would be widened with its sign, and 0xFF would print as eight
  // hex digits.
  const auto b = static_cast<unsigned char>(byte);
  char text[16];
  if (b >= 0x20 && b < 0x7F && b != '\'') {
    std::snprintf(text, sizeof text, "'%c'", byte);
  } else {
    std::snprintf(text, sizeof text, "0x%02X", b);
  }
  return text;
}

}  // namespace

void Framer::feed(char byte, double received_s) {
  // pos_ moves only after step returns: inside step it is this byte's offset, and pos_ + 1 is the
  // end of a piece that includes it. A byte stepped twice keeps its offset.
  step(byte, received_s);
  ++pos_;
}

void Framer::step(char byte, double received_s) {
  switch (state_) {
    case State::Boundary:
      piece_begin_ = pos_;
      piece_.clear();
      in_line_ = false;
      line_notice_ = false;
      if (byte == COUNT_LABEL.front()) {
        piece_ += byte;
        expect(COUNT_LABEL, Then::Echo);
      } else if (byte == NOT_RESPONDING_NOTICE.front()) {
        piece_ += byte;
        notice_begin_ = pos_;
        expect(NOT_RESPONDING_NOTICE, Then::Notice);
      } else {
        fail("unexpected byte " + describe(byte), byte, received_s);
      }
      return;

    case State::Literal:
      if (byte != literal_[literal_matched_]) {
        fail("unexpected byte " + describe(byte) + " in \"" +
                 std::string(literal_.substr(0, literal_matched_)) + "...\"",
             byte, received_s);
        return;
      }
      piece_ += byte;
      if (++literal_matched_ == literal_.size()) literal_done(received_s);
      return;

    case State::EchoDigits:
      if (!is_digit(byte)) {
        end_echo(byte, received_s);
      } else if (digits_ == "0") {
        fail("raw count with a leading zero", byte, received_s);
      } else if (digits_.size() == 8) {
        fail("raw count longer than 8 digits", byte, received_s);
      } else {
        digits_ += byte;
        piece_ += byte;
      }
      return;

    case State::AfterLabel:
      if (byte == COUNT_LABEL.front()) {
        piece_ += byte;
        expect(COUNT_LABEL, Then::Run);
      } else if (byte == NOT_RESPONDING_NOTICE.front()) {
        piece_ += byte;
        notice_begin_ = pos_;
        expect(NOT_RESPONDING_NOTICE, Then::Notice);
      } else {
        fail("unexpected byte " + describe(byte) + " after \"Reading: \"", byte, received_s);
      }
      return;

    case State::Run:
      if (is_digit(byte) || byte == '.' || byte == '-') {
        if (run_.size() == run_limit_) {
          fail("reading line too long", byte, received_s);
          return;
        }
        run_ += byte;
        piece_ += byte;
      } else if (byte == '\n') {
        // The line feed settles the run. splits_ is kept for the frame emitted after the carriage
        // return; with any_reading_ it may be empty, provided the run has a cut by syntax.
        splits_ = splits_of(run_, scale_);
        if (splits_.empty() && !(any_reading_ && !cuts_of(run_, scale_).empty())) {
          fail("\"" + run_ + "\" is no raw count and reading the firmware prints", byte,
               received_s);
          return;
        }
        piece_ += byte;
        state_ = State::LineEnd;
      } else {
        fail("unexpected byte " + describe(byte) + " in the reading", byte, received_s);
      }
      return;

    case State::LineEnd:
      if (byte != '\r') {
        fail("unexpected byte " + describe(byte) + " after the line feed", byte, received_s);
        return;
      }
      piece_ += byte;
      emit(Frame::Type::Line, piece_begin_, pos_ + 1, received_s);
      state_ = State::Boundary;
      return;

    case State::Sync:
      piece_ += byte;
      if (ends_with(piece_, COUNT_LABEL)) {
        // With a 7-byte label whose last byte is at offset 106, label_begin is 107 - 7 = 100,
        // where the fragment before it ends.
        const uint64_t label_begin = pos_ + 1 - COUNT_LABEL.size();
        piece_.resize(piece_.size() - COUNT_LABEL.size());
        if (!piece_.empty()) emit(Frame::Type::Malformed, piece_begin_, label_begin, received_s);
        piece_begin_ = label_begin;
        piece_ = COUNT_LABEL;
        // Sync enters EchoDigits without passing through Boundary or literal_done, so their resets
        // are repeated here.
        in_line_ = false;
        line_notice_ = false;
        digits_.clear();
        state_ = State::EchoDigits;
      } else if (ends_with(piece_, NOT_RESPONDING_NOTICE)) {
        const uint64_t notice_begin = pos_ + 1 - NOT_RESPONDING_NOTICE.size();
        piece_.resize(piece_.size() - NOT_RESPONDING_NOTICE.size());
        if (!piece_.empty()) emit(Frame::Type::Malformed, piece_begin_, notice_begin, received_s);
        emit(Frame::Type::Notice, notice_begin, pos_ + 1, received_s);
        state_ = State::Boundary;
      } else if (piece_.size() >= MALFORMED_PIECE_LIMIT + NOT_RESPONDING_NOTICE.size()) {
        // A long stretch of noise (a port at the wrong baud rate): its first
        // MALFORMED_PIECE_LIMIT bytes go out now; the search for the next good piece goes on in
        // the rest, whose last bytes may begin a label.
        const uint64_t cut = piece_begin_ + MALFORMED_PIECE_LIMIT;
        // The rest is as long as a whole notice, so a label or notice still arriving lies entirely
        // in it and is not cut in two.
        std::string rest = piece_.substr(MALFORMED_PIECE_LIMIT);
        piece_.resize(MALFORMED_PIECE_LIMIT);
        emit(Frame::Type::Malformed, piece_begin_, cut, received_s);
        piece_begin_ = cut;
        piece_ = std::move(rest);
        why_ = "the malformed input goes on at byte " + std::to_string(cut);
      }
      return;
  }
}

void Framer::expect(std::string_view literal, Then then) {
  literal_ = literal;
  // The caller has matched the first byte and put it in piece_, so comparing goes on at index 1.
  literal_matched_ = 1;
  then_ = then;
  state_ = State::Literal;
}

void Framer::literal_done(double received_s) {
  switch (then_) {
    case Then::Echo:
      digits_.clear();
      state_ = State::EchoDigits;
      return;
    case Then::Reading:
      in_line_ = true;
      state_ = State::AfterLabel;
      return;
    case Then::Notice:
      // A notice inside a line (the reading's ready wait) leaves the line under way. Its bytes
      // are the notice's, not the line's: should the line break off, they are in no fragment.
      emit(Frame::Type::Notice, notice_begin_, pos_ + 1, received_s);
      // With the notice taken out, piece_ holds the line's head and its later bytes side by side,
      // though their offsets have a gap. The first notice sets where the gap begins, and each one
      // moves its end.
      if (in_line_) {
        piece_.resize(piece_.size() - NOT_RESPONDING_NOTICE.size());
        if (!line_notice_) line_head_end_ = notice_begin_;
        line_notice_ = true;
        line_rest_begin_ = pos_ + 1;
      }
      state_ = in_line_ ? State::AfterLabel : State::Boundary;
      return;
    case Then::Run:
      run_.clear();
      state_ = State::Run;
      return;
  }
}

void Framer::end_echo(char byte, double received_s) {
  // Only the byte after the digits shows that the count is over, and whether it was an echo or the
  // start of a line. A count at the very end of the input therefore leaves finish as malformed.
  const auto raw = parse_raw_count(digits_);
  if (!raw) {
    fail(digits_.empty() ? "no digits after \"Count: \"" : "raw count above 16777215", byte,
         received_s);
    return;
  }
  if (byte == READING_LABEL.front()) {
    rearm_raw_ = *raw;
    piece_ += byte;
    expect(READING_LABEL, Then::Reading);
  } else if (byte == COUNT_LABEL.front() || byte == NOT_RESPONDING_NOTICE.front()) {
    rearm_raw_ = *raw;
    // This byte belongs to the next piece, so the echo ends at pos_, and the byte is stepped again
    // from Boundary.
    emit(Frame::Type::Echo, piece_begin_, pos_, received_s);
    state_ = State::Boundary;
    step(byte, received_s);
  } else {
    fail("unexpected byte " + describe(byte) + " after the raw count", byte, received_s);
  }
}

// Callers must not have added `byte` to piece_: it is stepped again in Sync, as it may itself
// begin a good piece. In "CoCount: " the second C fails at offset 2, the label completes at offset
// 8, and "Co" goes out with begin 0 and end 2.
void Framer::fail(const std::string& why, char byte, double received_s) {
  why_ = why + " at byte " + std::to_string(pos_);
  split_off_line_head(received_s);
  state_ = State::Sync;
  step(byte, received_s);
}

void Framer::split_off_line_head(double received_s) {
  if (!line_notice_) return;
  // A line broken off after a notice: its head, up to the first notice, is one fragment; what
  // came after the last notice goes on as the next.
  const std::string why =
      std::exchange(why_, "a reading line broken off after its notice (" + why_ + ")");
  // For a line begun at 200, with its first notice at 217 and its last ending at 280, head is 17.
  // The first fragment covers 200 to 217 and the next starts at 280, so emit does not join them.
  const size_t head = line_head_end_ - piece_begin_;
  emit(Frame::Type::Malformed, piece_begin_, line_head_end_, received_s);
  why_ = why;
  piece_.erase(0, head);
  piece_begin_ = line_rest_begin_;
  line_notice_ = false;
}

void Framer::finish(double received_s) {
  if (state_ == State::Sync) {
    if (!piece_.empty()) emit(Frame::Type::Malformed, piece_begin_, pos_, received_s);
  } else if (state_ != State::Boundary) {
    why_ = "truncated at the end of the input (byte " + std::to_string(pos_) + ")";
    split_off_line_head(received_s);
    // Nothing is left when the input stops right after a notice inside a line: piece_begin_ then
    // equals pos_.
    if (pos_ > piece_begin_) emit(Frame::Type::Malformed, piece_begin_, pos_, received_s);
  }
  state_ = State::Boundary;
  if (held_) done_.push_back(*std::exchange(held_, std::nullopt));
}

std::vector<Frame> Framer::take() {
  return std::exchange(done_, {});
}

void Framer::emit(Frame::Type type, uint64_t begin, uint64_t end, double received_s) {
  Frame frame;
  frame.type = type;
  frame.begin = begin;
  frame.end = end;
  frame.received_s = received_s;
  switch (type) {
    case Frame::Type::Echo:
      frame.raw = rearm_raw_;
      break;
    case Frame::Type::Line:
      frame.raw = rearm_raw_;
      frame.text = run_;
      frame.splits = splits_;
      break;
    case Frame::Type::Malformed:
      frame.text = piece_.substr(0, end - begin);
      frame.why = why_;
      break;
    case Frame::Type::Notice:
      break;
  }
  // Joined fragments keep the first one's reason. With 4000 bytes held, 96 more make 4096 and go
  // out at once below; 97 more would pass the limit, so the 4000 go out first.
  if (type == Frame::Type::Malformed && held_ && held_->end == begin &&
      held_->text.size() + frame.text.size() <= MALFORMED_PIECE_LIMIT) {
    held_->end = end;
    held_->received_s = received_s;
    held_->text += frame.text;
  } else {
    if (held_) done_.push_back(*std::exchange(held_, std::nullopt));
    if (type != Frame::Type::Malformed) {
      done_.push_back(std::move(frame));
      return;
    }
    held_ = std::move(frame);
  }
  // A fragment at the limit grows no more: out it goes.
  if (held_->text.size() >= MALFORMED_PIECE_LIMIT) {
    done_.push_back(*std::exchange(held_, std::nullopt));
  }
}

}  // namespace pondus::log
