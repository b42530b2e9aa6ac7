// A console capture that keeps the time at which its bytes arrived, so that a stream's timing
// can be judged after the fact (pondus-log --timed FILE), written by the programs that know it:
// pondus-sim and pondus-emu (--timed-capture FILE: each character at the device time its stop
// bit ends on the line).
//
// Text, one arrival a line: the seconds since the capture began, one blank, the bytes that
// arrived then as two hex digits each ("1.234567890 436f756e74"). The seconds are a decimal
// number (digits, a point and up to nine decimals) that never decreases from one line to the
// next; an arrival holds at least one byte. Lines that begin with '#' and empty lines are
// comments; the first line is TIMED_CAPTURE_HEADER. Line ends are LF (a CR before it is allowed).
#ifndef PONDUS_TOOLS_CLI_TIMED_CAPTURE_H
#define PONDUS_TOOLS_CLI_TIMED_CAPTURE_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pondus::tools {

inline constexpr std::string_view TIMED_CAPTURE_HEADER =
    "# pondus timed capture: arrival seconds, then the bytes that arrived, in hex\n";

// The line for `bytes` arriving `seconds` after the capture began (nanosecond resolution).
std::string timed_capture_line(double seconds, std::string_view bytes);

struct Arrival {
  double seconds = 0;
  std::string bytes;
};

// Reads a timed capture in pieces of any size.
class TimedCaptureReader {
 public:
  // Takes the next piece of the file. Returns "" or the error, "line N: what is wrong".
  std::string feed(std::string_view text);
  // The file has ended (a last line without its line end is read too).
  std::string finish();
  // The arrivals read since the last call, in order.
  std::vector<Arrival> take();

 private:
  std::string line_error(const std::string& what) const;
  std::string parse(std::string_view line);

  std::string partial_;
  uint64_t line_number_ = 0;
  double last_seconds_ = 0;
  std::vector<Arrival> out_;
};

}  // namespace pondus::tools

#endif  // PONDUS_TOOLS_CLI_TIMED_CAPTURE_H
