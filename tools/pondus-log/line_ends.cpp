/*
 * Turns translated line ends back into the firmware's pair in two phases. While undecided, put
 * holds back everything from the first CR or LF on, and end_run collects the complete runs. decide
 * then fixes form_ for good and replays the held bytes through restore and emit; from there on,
 * ordinary bytes pass straight through and each run is restored when it ends. A run ends only at
 * the next ordinary byte or in finish, so finish must be called before the last take.
 */
#include "tools/pondus-log/line_ends.h"

#include <utility>

#include "console/protocol.h"

namespace pondus::log {
namespace {

constexpr std::string_view FIRMWARE_PAIR = pondus::console::LINE_END;
constexpr size_t UNMATCHED_EXAMPLES = 3;

bool is_line_end_byte(char c) {
  return c == '\n' || c == '\r';
}

// k when `run` is `pair` repeated k >= 1 times, else 0.
size_t repeats(std::string_view run, std::string_view pair) {
  // `pair` must not be empty, as its size is the divisor here.
  if (run.empty() || run.size() % pair.size() != 0) return 0;
  for (size_t i = 0; i < run.size(); i += pair.size()) {
    if (run.substr(i, pair.size()) != pair) return 0;
  }
  return run.size() / pair.size();
}

// `run` is the end of `pair` repeated: a capture that began inside a run.
bool is_cut_repeat(std::string_view run, std::string_view pair) {
  // For the pair LF CR, the run CR LF CR has partial 1: its first byte is the pair's last, and the
  // remaining two are one whole pair, so it counts as cut.
  const size_t partial = run.size() % pair.size();
  if (partial == 0) return repeats(run, pair) > 0;
  return run.substr(0, partial) == pair.substr(pair.size() - partial) &&
         (run.size() == partial || repeats(run.substr(partial), pair) > 0);
}

}  // namespace

const std::vector<LineEndForm>& line_end_forms() {
  // Built once and kept for the program's life, so pointers to its entries stay valid. decide
  // relies on the firmware's form being first.
  static const std::vector<LineEndForm> forms = {
      {"firmware", FIRMWARE_PAIR, "LF CR, as the firmware sends it", "nothing: no translation"},
      {"swapped", "\r\n", "CR LF: CR and LF swapped",
       "a terminal or driver mapping CR to LF and LF to CR (stty icrnl inlcr; picocom --imap "
       "crlf,lfcr), or the capture saved as text with CR LF line ends"},
      {"lf_only", "\n", "LF alone: every CR dropped",
       "CR ignored on the way (stty igncr, picocom --imap igncr) or stripped by a text tool"},
      {"cr_only", "\r", "CR alone: every LF dropped",
       "LF ignored on the way (picocom --imap ignlf)"},
      {"lf_lf", "\n\n", "LF LF: CR turned into LF",
       "the port left in the terminal's cooked mode (stty icrnl, the Linux default) or picocom "
       "--imap crlf"},
      {"cr_cr", "\r\r", "CR CR: LF turned into CR", "stty inlcr, or picocom --imap lfcr"},
      {"cr_lf_cr", "\r\n\r", "CR LF CR: LF turned into CR LF",
       "a terminal adding CR before LF (picocom --imap lfcrlf, stty onlcr on the way out)"},
      {"lf_cr_lf", "\n\r\n", "LF CR LF: CR turned into CR LF",
       "a terminal adding LF after CR (picocom --imap crcrlf)"},
      {"cr_cr_lf", "\r\r\n", "CR CR LF: LF turned into CR and CR into CR LF",
       "two translations on the way (picocom --imap lfcr,crcrlf, or CR and LF swapped and then "
       "CR LF put for LF)"},
  };
  return forms;
}

std::string spell_line_end(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    if (!out.empty()) out += ' ';
    out += c == '\n' ? "LF" : c == '\r' ? "CR" : "?";
  }
  return out;
}

void LineEndRestorer::feed(std::string_view bytes, double received_s) {
  for (char c : bytes)
    put(c, received_s);
}

void LineEndRestorer::put(char byte, double received_s) {
  if (is_line_end_byte(byte)) {
    if (run_.empty() && at_start_) first_run_cut_ = true;
    run_ += byte;
    run_received_s_ = received_s;
    if (!decided_) {
      held_.push_back({byte, received_s});
      // The run under way has not ended, so decide must give it back to run_ rather than restore
      // it in part.
      if (held_.size() >= DECIDE_BYTES) decide(false);
    }
    return;
  }
  // The run is closed before this byte is handled. If that brings the decision, the held bytes are
  // already out, and this byte follows them directly.
  if (!run_.empty()) end_run(run_received_s_);
  at_start_ = false;
  if (decided_ || held_.empty()) {
    emit(std::string_view(&byte, 1), received_s);
    return;
  }
  held_.push_back({byte, received_s});
  if (held_.size() >= DECIDE_BYTES) decide(true);
}

void LineEndRestorer::end_run(double received_s) {
  std::string run = std::exchange(run_, {});
  if (decided_) {
    restore(run, received_s);
    return;
  }
  runs_held_.push_back(run);
  if (runs_held_.size() >= DECIDE_RUNS) decide(true);
}

void LineEndRestorer::decide(bool tail_complete) {
  // The firmware's own form when it makes every run (the first may be cut when the capture
  // began inside it); else the longest pair that does.
  auto makes_all = [&](const LineEndForm& form) {
    for (size_t i = 0; i < runs_held_.size(); ++i) {
      const bool may_be_cut = i == 0 && first_run_cut_;
      if (!(may_be_cut ? is_cut_repeat(runs_held_[i], form.pair)
                       : repeats(runs_held_[i], form.pair) > 0)) {
        return false;
      }
    }
    return true;
  };
  const std::vector<LineEndForm>& forms = line_end_forms();
  const LineEndForm* best = nullptr;
  // The firmware's form is tried first because a longer pair could also fit: a first run CR LF CR
  // may be a cut LF CR LF CR or one whole cr_lf_cr pair. With no complete run held, this test
  // passes and the firmware's form is taken.
  if (makes_all(forms.front())) {
    best = &forms.front();
  } else {
    for (size_t f = 1; f < forms.size(); ++f) {
      // Runs of 2, 4 and 2 LFs fit both lf_only and lf_lf, and the longer lf_lf wins. On equal
      // length the earlier entry stays.
      if (makes_all(forms[f]) && (best == nullptr || forms[f].pair.size() > best->pair.size())) {
        best = &forms[f];
      }
    }
  }
  for (const std::string& run : runs_held_) {
    bool known = false;
    for (const std::string& r : first_runs_)
      known = known || r == run;
    if (!known) first_runs_.push_back(run);
  }
  form_ = best;
  decided_ = true;
  runs_held_.clear();

  // Out with what was held, restored; a run still under way at the end stays under way.
  std::vector<Held> held = std::exchange(held_, {});
  std::string run;
  double run_received_s = 0;
  for (const Held& h : held) {
    if (is_line_end_byte(h.byte)) {
      run += h.byte;
      run_received_s = h.received_s;
      continue;
    }
    if (!run.empty()) restore(std::exchange(run, {}), run_received_s);
    emit(std::string_view(&h.byte, 1), h.received_s);
  }
  if (!run.empty()) {
    if (tail_complete) {
      restore(run, run_received_s);
    } else {
      run_ = run;
      run_received_s_ = run_received_s;
    }
  }
}

void LineEndRestorer::restore(const std::string& run, double received_s) {
  ++runs_;
  const bool first = !seen_first_run_;
  seen_first_run_ = true;
  if (form_ != nullptr) {
    // Under cr_lf_cr, a run of 6 bytes that fits gives k = 2 and goes out as 4 bytes, LF CR LF CR.
    if (const size_t k = repeats(run, form_->pair); k > 0) {
      for (size_t i = 0; i < k; ++i)
        emit(FIRMWARE_PAIR, received_s);
      return;
    }
    if (first && first_run_cut_ && is_cut_repeat(run, form_->pair)) {
      // The end of a run the capture began inside: its bytes stand for an unknown part of a
      // pair, so they go on as they came (the reader reports them as a fragment).
      emit(run, received_s);
      return;
    }
  }
  // Also reached for each run when no form was recognised, so all of them then count as unmatched.
  ++unmatched_;
  if (unmatched_examples_.size() < UNMATCHED_EXAMPLES) unmatched_examples_.push_back(run);
  emit(run, received_s);
}

void LineEndRestorer::emit(std::string_view bytes, double received_s) {
  // Bytes with the same arrival time are joined into one piece; a restored pair carries the time
  // of its run's last byte.
  if (!out_.empty() && out_.back().received_s == received_s) {
    out_.back().bytes += bytes;
  } else {
    out_.push_back({std::string(bytes), received_s});
  }
}

void LineEndRestorer::finish() {
  if (!run_.empty()) end_run(run_received_s_);
  // Checked after end_run, which may itself have decided on the last run.
  if (!decided_) decide(true);
}

std::vector<TimedBytes> LineEndRestorer::take() {
  return std::exchange(out_, {});
}

std::string restore_line_ends(std::string_view stream, const LineEndForm** form) {
  LineEndRestorer restorer;
  restorer.feed(stream, 0.0);
  restorer.finish();
  std::string out;
  for (const TimedBytes& piece : restorer.take())
    out += piece.bytes;
  if (form != nullptr) *form = restorer.form();
  return out;
}

}  // namespace pondus::log
