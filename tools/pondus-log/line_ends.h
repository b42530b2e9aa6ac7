// The console's line ends as a capture may have them, and the stream given back as the firmware
// sent it.
//
// The firmware ends each reading line with LF CR ("\n\r") and puts one such pair before and one
// after the "HX711 not responding" notice; no other byte it sends is a CR or an LF. A terminal
// program, a serial driver or a file transfer between the board and the capture can translate
// them (CR and LF swapped, CR dropped, LF turned into CR LF, ...), and then no reading line
// reads as one. Every maximal run of CR and LF bytes in the firmware's stream is that pair
// repeated (k pairs: a line end, a line end and a notice's first pair, ...); a translation
// turns each pair into the same other bytes. The form is recognised from the first runs of the
// capture: the form whose pair, repeated, makes every one of them (when several do, the longest
// pair: "\n\n" runs are LF LF pairs, not two LF-only ones). Each later run that is the
// recognised pair repeated k times becomes k "\n\r"; any other run is left as it came, for the
// reader to report as malformed.
//
// Bytes are fed as they arrive, each chunk with its arrival time. Until the form is recognised
// (DECIDE_RUNS complete runs, or DECIDE_BYTES bytes held, or the end) the bytes from the first
// CR or LF on are held back; what comes out keeps the arrival time of the bytes it came from.
#ifndef PONDUS_TOOLS_PONDUS_LOG_LINE_ENDS_H
#define PONDUS_TOOLS_PONDUS_LOG_LINE_ENDS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pondus::log {

// A form the firmware's "\n\r" may arrive in.
struct LineEndForm {
  const char* id;           // "firmware", "swapped", "lf_only", ...
  std::string_view pair;    // what each "\n\r" became
  const char* description;  // "CR LF: CR and LF swapped"
  const char* cause;        // what usually does it, for the bench
};

// Every form recognised, the firmware's own first.
const std::vector<LineEndForm>& line_end_forms();

// The bytes as a person reads them: "LF CR", "CR CR LF".
std::string spell_line_end(std::string_view bytes);

// A piece of the restored stream and the arrival time of the bytes it came from.
struct TimedBytes {
  std::string bytes;
  double received_s = 0;
};

class LineEndRestorer {
 public:
  static constexpr size_t DECIDE_RUNS = 3;
  static constexpr size_t DECIDE_BYTES = 64 * 1024;

  // Takes the next bytes, all received at `received_s`.
  void feed(std::string_view bytes, double received_s);
  // The input has ended: what is held back comes out.
  void finish();
  // The restored pieces since the last call, in order.
  std::vector<TimedBytes> take();

  // The form recognised, once it is (nullptr before, and when no form makes the first runs;
  // the firmware's own when there was no run to judge).
  const LineEndForm* form() const { return form_; }
  bool decided() const { return decided_; }
  // Runs of CR and LF seen, and of them the ones the recognised form does not make (left as
  // they came), with the first few of those as they were.
  uint64_t runs() const { return runs_; }
  uint64_t runs_unmatched() const { return unmatched_; }
  const std::vector<std::string>& unmatched_examples() const { return unmatched_examples_; }
  // The distinct runs the decision rested on, as they came.
  const std::vector<std::string>& first_runs() const { return first_runs_; }

 private:
  struct Held {
    char byte;
    double received_s;
  };
  void put(char byte, double received_s);
  void end_run(double received_s);
  // Picks the form from the runs held; `tail_complete`: a run at the end of what is held has
  // ended (else it goes on with the next byte).
  void decide(bool tail_complete);
  void restore(const std::string& run, double received_s);
  void emit(std::string_view bytes, double received_s);

  bool decided_ = false;
  const LineEndForm* form_ = nullptr;
  bool at_start_ = true;        // nothing but CR and LF so far: the capture may begin inside a run
  bool first_run_cut_ = false;  // the first run began at the capture's first byte
  bool seen_first_run_ = false;
  std::string run_;  // the CR/LF run under way
  double run_received_s_ = 0;
  std::vector<std::string> runs_held_;  // complete runs while undecided
  std::vector<Held> held_;              // bytes held back while undecided
  std::vector<std::string> first_runs_;
  uint64_t runs_ = 0, unmatched_ = 0;
  std::vector<std::string> unmatched_examples_;
  std::vector<TimedBytes> out_;
};

// The whole of `stream` restored at once, with the form recognised (nullptr: none).
std::string restore_line_ends(std::string_view stream, const LineEndForm** form = nullptr);

}  // namespace pondus::log

#endif  // PONDUS_TOOLS_PONDUS_LOG_LINE_ENDS_H
