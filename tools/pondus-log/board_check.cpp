/*
 * Checks a captured console stream of the scale's firmware against the stream its design would
 * send, and names what could cause each departure. Bytes pass through the restorer, which gives
 * back translated line ends, then through the framer; on_frame() sorts the pieces into echoes,
 * notices, fragments and reading lines, and add_line() recomputes each line under the tare in
 * force. finish() flushes both stages, so it belongs between the last feed() and result().
 * result() changes no state: it runs the analysis over the kept records, and check_text() and
 * check_json() print its findings.
 */
#include "tools/pondus-log/board_check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <utility>

#include "tools/cli/json.h"

namespace pondus::log {

// One reading line with all that the analysis asks of it later. raw and reading are set just when
// a single split fits the tare offset. The two inner arrival times stay 0 when a notice
// interrupted the line.
struct BoardCheck::Line {
  uint64_t begin = 0, end = 0;     // offsets in the restored stream
  double first_s = 0, last_s = 0;  // arrival of the first and the last byte
  double label_end_s = 0;          // arrival of the last byte of "Reading: "
  double echo_begin_s = 0;         // arrival of the first byte of the reading's echo
  // head_chars runs from the line's start through "Reading: ", tail_chars from the echo's label
  // through the two line-end bytes. They locate the inner arrival times and count the characters
  // that passed between them.
  size_t head_chars = 0, tail_chars = 0;
  bool notice_inside = false;
  bool clean_before = false;   // nothing else between the line before and this one
  bool after_startup = false;  // the first line after a start-up block
  // The count printed at the head of the line, from the conversion just before the reading's own.
  // It serves as the reference when the run can be cut in several places.
  int32_t rearm = 0;
  std::string run;  // the reading's raw count and the reading, run together
  std::vector<Split> splits;
  std::optional<int32_t> offset;  // the tare offset in force
  // NoOffset: no tare is known, so nothing is judged. Agree: exactly one split fits the offset.
  // Ambiguous: several do. Disagree: none does.
  enum class Arith { NoOffset, Agree, Ambiguous, Disagree };
  Arith arith = Arith::NoOffset;
  std::optional<int32_t> raw;
  std::string reading;
};

// A malformed piece, kept with enough text to quote and with the marks by which the analysis
// decides whether another finding already explains it.
struct BoardCheck::Fragment {
  uint64_t begin = 0, end = 0;
  std::string head;  // the first bytes
  std::string why;
  uint64_t foreign = 0;          // bytes the firmware never sends
  bool reading_missing = false;  // a line whose run holds a raw count and no reading
  bool leading = false;          // before the first echo, notice or line
};

// A block of echoes ahead of a line. offset is set only when the block was complete and undamaged;
// without it the lines that follow have no tare to be recomputed from.
struct BoardCheck::Startup {
  size_t first_line = 0;  // index of the line it ends at
  size_t echoes = 0;
  bool garbled = false;
  bool joined = false;  // the capture began inside it (or with no echo before the first line)
  std::optional<int32_t> offset;
  double received_s = 0;
};

// A notice. lines_before is the number of lines seen by then, which is also the index of the next
// line: a value below the final line count means that readings came back after it.
struct BoardCheck::Event {
  uint64_t begin = 0;
  double received_s = 0;
  size_t lines_before = 0;
};

namespace {

constexpr size_t EXAMPLES = 3;        // cases quoted as evidence
constexpr size_t FRAGMENT_HEAD = 48;  // bytes of a fragment kept to quote
constexpr int32_t TOP_BIT = 1 << 23;  // of a raw count: the code's sign, inverted
// With fewer conversions than this, neither late samples nor counts that never change are looked
// for.
constexpr size_t MIN_CONVERSIONS = 20;

// The set of legal bytes is built once, from the labels, the notice and the characters of numbers.
bool is_firmware_byte(unsigned char c) {
  static const std::string alphabet = [] {
    std::string a = std::string(COUNT_LABEL) + std::string(READING_LABEL) +
                    std::string(NOT_RESPONDING_NOTICE) + "0123456789.-";
    // The order serves twice: std::unique removes only neighbouring duplicates, and the binary
    // search below needs a sorted range.
    std::sort(a.begin(), a.end());
    a.erase(std::unique(a.begin(), a.end()), a.end());
    return a;
  }();
  return std::binary_search(alphabet.begin(), alphabet.end(), static_cast<char>(c));
}

std::string format(const char* f, double v) {
  char text[64];
  std::snprintf(text, sizeof text, f, v);
  return text;
}

std::string percent(double fraction) {
  return format("%+.1f %%", 100.0 * fraction);
}

std::string ms(double seconds) {
  return format("%.1f ms", seconds * 1e3);
}

std::string escaped(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    // Going through unsigned char keeps a byte such as 0x80 from being sign-extended, so it prints
    // as \x80. Quotes and backslashes are escaped as well, because callers set the result between
    // double quotes.
    const auto b = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (b >= 0x20 && b < 0x7F) {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    }
  }
  return out;
}

// Works on a copy, since nth_element reorders its range. An empty list gives 0.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  const size_t mid = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.end());
  const double upper = v[mid];
  if (v.size() % 2 == 1) return upper;
  // nth_element leaves nothing larger than `upper` in front of it, so the largest of that part is
  // the lower middle value. For {1, 2, 3, 10} the two are 2 and 3, and the median is 2.5.
  return (*std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid)) + upper) / 2;
}

// The standard error of a median, from the spread of the values (1.4826 MAD is the standard
// deviation of Gaussian values; a median's error is sqrt(pi / 2) times the mean's).
double median_error(const std::vector<double>& v) {
  // One value tells nothing of its spread. An infinite error makes the later tests of the form
  // "off by more than so many errors" fail, so a lone value cannot raise a clock finding.
  if (v.size() < 2) return INFINITY;
  const double m = median(v);
  std::vector<double> dev;
  for (double x : v)
    dev.push_back(std::fabs(x - m));
  return 1.2533 * 1.4826 * median(dev) / std::sqrt(static_cast<double>(v.size()));
}

// A raw count read with every bit one clock late, given back: the bits the chip sent moved up
// one place (the last one lost).
int32_t unshifted(int32_t raw) {
  // The sign inversion is undone first, so that the shift acts on the bits as they were clocked,
  // and is applied again afterwards. 0x900000 becomes 0x100000, shifted 0x200000, and 0xA00000 in
  // the end.
  return ((((raw ^ TOP_BIT) << 1) & 0xFFFFFF) ^ TOP_BIT);
}

// A raw count whose first bit, the code's sign, was read as 0, given back for an input near
// zero: the counts as a circle of 2^23 around the middle of the range.
int32_t folded(int32_t raw) {
  constexpr int32_t QUARTER = 1 << 22;
  // Results lie from 4194304 to 12582911. A count of 16777206 comes back as 8388598, ten below the
  // middle, while 8388618 stays as it is.
  return ((raw - QUARTER) & (TOP_BIT - 1)) + QUARTER;
}

// "1 notice", "2 notices": `n` and the noun, or its plural (an "s" unless given).
std::string count(uint64_t n, const std::string& noun, const std::string& plural = "") {
  return std::to_string(n) + " " + (n == 1 ? noun : plural.empty() ? noun + "s" : plural);
}

std::string line_ref(size_t index) {
  // Indexes count from 0, the lines named in the report from 1.
  return "line " + std::to_string(index + 1);
}

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

}  // namespace

// Lines whose reading contradicts the given scale must still arrive as lines: the Disagree case
// and the search for another scale work on them.
BoardCheck::BoardCheck(const CheckOptions& options)
    : options_(options), framer_(options.scale, /*any_reading=*/true) {}

// Defined here because the nested record types are complete only in this file, and destroying the
// containers that hold them needs the full types.
BoardCheck::~BoardCheck() = default;

// captured_bytes_ counts what the port delivered, while pos_ counts restored bytes. The two differ
// when line ends were translated, and offsets in the report are of the second kind.
void BoardCheck::feed(std::string_view bytes, double received_s) {
  captured_bytes_ += bytes.size();
  restorer_.feed(bytes, received_s);
  for (const TimedBytes& piece : restorer_.take())
    feed_restored(piece.bytes, piece.received_s);
}

// The order matters: the restorer gives up what it held back, the framer gets those bytes, and
// only then is the framer told that the input is over. A second call does nothing, and an empty
// capture ends at time 0.
void BoardCheck::finish() {
  if (finished_) return;
  finished_ = true;
  restorer_.finish();
  for (const TimedBytes& piece : restorer_.take())
    feed_restored(piece.bytes, piece.received_s);
  framer_.finish(arrivals_.empty() ? 0.0 : arrivals_.back().second);
  take_frames();
}

void BoardCheck::feed_restored(std::string_view bytes, double received_s) {
  for (char c : bytes) {
    // Counted before framing, so a foreign byte enters the total whatever piece it ends up in.
    if (!is_firmware_byte(static_cast<unsigned char>(c))) ++foreign_bytes_;
    framer_.feed(c, received_s);
  }
  pos_ += bytes.size();
  // Bytes that arrive at one time are one piece, in one feed or in several.
  const double step = arrivals_.empty() ? -1 : received_s - arrivals_.back().second;
  // The step is -1 for the very first bytes, which keeps them out of both the merge here and the
  // list of steps below.
  if (step == 0 && !piece_bytes_.empty()) {
    piece_bytes_.back() += static_cast<double>(bytes.size());
  } else if (piece_bytes_.size() < KEPT_ARRIVALS && !bytes.empty()) {
    piece_bytes_.push_back(static_cast<double>(bytes.size()));
    // Between two pieces of a burst (not across a line's pause).
    if (step > 0 && step < 0.05) piece_steps_.push_back(step);
  }
  // Each entry holds the offset just past a piece and the time it came. It has to be in place
  // before take_frames(), because add_line() looks up arrival times for the line that these bytes
  // complete.
  arrivals_.emplace_back(pos_, received_s);
  take_frames();
  // A piece never reaches back further than a malformed fragment and a line: what lies before
  // that is not asked for again.
  const uint64_t keep_from =
      pos_ > 4 * MALFORMED_PIECE_LIMIT ? pos_ - 4 * MALFORMED_PIECE_LIMIT : 0;
  // An entry may go once all its bytes lie before keep_from. One entry stays in any case, so
  // arrival_of() and finish() still find a last time.
  while (arrivals_.size() > 1 && arrivals_.front().first < keep_from)
    arrivals_.pop_front();
}

// Finds the first piece that ends beyond `offset`. With entries (10, 1.0 s) and (25, 1.2 s), byte
// 9 came at 1.0 s and byte 10 at 1.2 s. An offset past the last piece gets the last time, and 0 if
// nothing has arrived.
double BoardCheck::arrival_of(uint64_t offset) const {
  const auto it = std::upper_bound(
      arrivals_.begin(), arrivals_.end(), offset,
      [](uint64_t o, const std::pair<uint64_t, double>& a) { return o < a.first; });
  if (it == arrivals_.end()) return arrivals_.empty() ? 0.0 : arrivals_.back().second;
  return it->second;
}

void BoardCheck::take_frames() {
  for (const Frame& frame : framer_.take())
    on_frame(frame);
}

// Files one piece under its kind. The counters of notices, fragments and lines run on when the
// lists are full, so totals stay right while memory is bounded.
void BoardCheck::on_frame(const Frame& frame) {
  const bool first = !first_piece_seen_;
  first_piece_seen_ = true;
  // Set before the switch, so that a fragment counts as leading exactly when no echo, notice or
  // line came before it.
  if (frame.type != Frame::Type::Malformed) seen_good_piece_ = true;
  switch (frame.type) {
    case Frame::Type::Echo:
      // Only the last ten echoes before a line are its tare.
      if (echoes_.size() == STARTUP_CONVERSIONS - 1) echoes_.pop_front();
      echoes_.push_back(frame.raw);
      // echoes_ holds ten counts at most; this counter goes on and tells a block of 11 from one of
      // 22.
      ++echoes_since_line_;
      if (conversions_.size() < KEPT_CONVERSIONS) {
        conversions_.push_back(frame.raw);
        // Runs parallel to conversions_. For an echo it is the index of the line that comes next,
        // which near_event() later compares with the lines where something happened.
        conversion_at_.push_back(static_cast<uint32_t>(lines_.size()));
      }
      return;
    case Frame::Type::Notice:
      ++notices_seen_;
      if (notices_.size() < KEPT_EVENTS) {
        notices_.push_back({frame.begin, frame.received_s, lines_.size()});
      }
      return;
    case Frame::Type::Malformed: {
      // A fragment at byte 0 suggests that the capture joined a stream already running; add_line()
      // uses this to mark the first start-up as joined.
      if (first && frame.begin == 0) began_with_fragment_ = true;
      // A fragment before anything else is no part of a start-up (a line's noise as the board
      // powers up); one among the echoes is.
      if (echoes_since_line_ > 0) startup_garbled_ = true;
      ++fragments_seen_;
      Fragment f;
      f.begin = frame.begin;
      f.end = frame.end;
      f.head = frame.text.substr(0, FRAGMENT_HEAD);
      f.why = frame.why;
      f.leading = !seen_good_piece_;
      for (char c : frame.text)
        f.foreign += is_firmware_byte(static_cast<unsigned char>(c)) ? 0 : 1;
      // Kept apart from the total, so that the analysis can subtract noise from power-up when a
      // whole start-up follows it.
      if (f.leading) leading_foreign_ += f.foreign;
      // A line that ends after its raw count: "...Reading: Count: 8388668\n\r".
      const std::string& t = frame.text;
      // The last pair of labels is taken, because damaged text can hold more than one. If what
      // stands between it and the line end parses as a raw count, the reading itself was not
      // printed.
      const size_t label = t.rfind(std::string(READING_LABEL) + std::string(COUNT_LABEL));
      if (label != std::string::npos && std::string_view(t).ends_with(LINE_END)) {
        const size_t from = label + READING_LABEL.size() + COUNT_LABEL.size();
        const std::string digits = t.substr(from, t.size() - LINE_END.size() - from);
        f.reading_missing = parse_raw_count(digits).has_value();
      }
      if (fragments_.size() < KEPT_EVENTS) fragments_.push_back(std::move(f));
      return;
    }
    case Frame::Type::Line:
      if (lines_.size() >= KEPT_LINES) {
        ++lines_not_judged_;
      } else {
        add_line(frame);
      }
      return;
  }
}

// Completes the record of a line: its timing, the start-up it may end, its tare and its
// arithmetic. The line is appended at the very end, so until then lines_.size() is its own index.
void BoardCheck::add_line(const Frame& frame) {
  Line line;
  line.begin = frame.begin;
  line.end = frame.end;
  line.first_s = arrival_of(frame.begin);
  line.last_s = frame.received_s;
  line.rearm = frame.raw;
  line.run = frame.text;
  line.splits = frame.splits;
  // A notice that begins at or after the line's first byte, and is already known when the line is
  // complete, was printed in the middle of it.
  line.notice_inside = !notices_.empty() && notices_.back().begin >= frame.begin;
  // The first line gets an end that no offset equals, so it does not pass for the direct successor
  // of another line.
  const uint64_t prev_end = lines_.empty() ? UINT64_MAX : lines_.back().end;
  line.clean_before = prev_end == frame.begin;
  // With the count 8388668 the head is 7 + 7 + 9 = 23 characters. The 2 in the tail stands for the
  // line-end bytes.
  line.head_chars = COUNT_LABEL.size() + std::to_string(frame.raw).size() + READING_LABEL.size();
  line.tail_chars = COUNT_LABEL.size() + frame.text.size() + 2;
  // The offsets are worked out from the line's own characters, and a notice inside would shift
  // them, so such a line gets no inner times.
  if (!line.notice_inside) {
    line.label_end_s = arrival_of(frame.begin + line.head_chars - 1);
    line.echo_begin_s = arrival_of(frame.end - line.tail_chars);
  }

  // The first line opens a start-up record even with no echo before it. That keeps startups_ from
  // being empty when startups_.back() is read below.
  if (echoes_since_line_ > 0 || lines_.empty()) {
    Startup s;
    s.first_line = lines_.size();
    s.echoes = echoes_since_line_;
    s.garbled = startup_garbled_;
    // Only the first block can be cut short by the start of the capture: it has too few echoes,
    // and there was a fragment first or no echo at all.
    s.joined = startups_.empty() && s.echoes < STARTUP_CONVERSIONS &&
               (began_with_fragment_ || s.echoes == 0);
    s.received_s = line.first_s;
    // With at least 11 echoes the window holds exactly ten, the arming conversion having dropped
    // out. Their mean is cut to an integer: a sum of 83886085 gives 8388608. A damaged block gets
    // no offset, since an echo may be missing from the window.
    if (s.echoes >= STARTUP_CONVERSIONS && !s.garbled) {
      int64_t sum = 0;
      for (int32_t raw : echoes_)
        sum += raw;
      s.offset = static_cast<int32_t>(sum / static_cast<int64_t>(STARTUP_CONVERSIONS - 1));
    }
    startups_.push_back(std::move(s));
    line.after_startup = true;
  }
  // The block now belongs to this line. Without the reset the next line would look like the end of
  // another start-up.
  echoes_.clear();
  echoes_since_line_ = 0;
  startup_garbled_ = false;

  // The latest block rules. If it had no usable offset, the lines after it go unjudged instead of
  // being measured against an older tare.
  line.offset = startups_.back().offset;
  if (line.offset) {
    std::vector<const Split*> fitting;
    // A split is one way to divide the run into raw count and reading, with the range of tare
    // offsets under which that reading follows from that count. The number of ranges that contain
    // the offset in force decides the case.
    for (const Split& s : line.splits) {
      if (s.offsets.lo <= *line.offset && *line.offset <= s.offsets.hi) fitting.push_back(&s);
    }
    if (fitting.size() == 1) {
      line.arith = Line::Arith::Agree;
      line.raw = fitting.front()->raw;
      line.reading = fitting.front()->reading;
    } else {
      line.arith = fitting.empty() ? Line::Arith::Disagree : Line::Arith::Ambiguous;
    }
  }
  // Both conversions join the series in the order they were made. The reading's own is added only
  // when its split is certain, since a wrong cut would look like a jump in the values.
  for (const std::optional<int32_t>& raw : {std::optional<int32_t>(line.rearm), line.raw}) {
    if (raw && conversions_.size() < KEPT_CONVERSIONS) {
      conversions_.push_back(*raw);
      conversion_at_.push_back(static_cast<uint32_t>(lines_.size()));
    }
  }
  lines_.push_back(std::move(line));
}

// ---------------------------------------------------------------------------------------------
// The analysis.

namespace {

// The cut of a line's run whose raw count lies nearest its re-arming conversion's (one
// conversion earlier, the same load): the split a reader takes when the arithmetic is in doubt.
std::optional<Cut> nearest_cut(const std::string& run, int32_t rearm) {
  // Returns nothing when the run cannot be cut at all; of two cuts equally near, the first stays.
  std::optional<Cut> best;
  // The widest integer part any scale allows: the scale is what is in question.
  for (const Cut& c : cuts_of(run, 1.0F)) {
    if (!best || std::abs(c.raw - rearm) < std::abs(best->raw - rearm)) best = c;
  }
  return best;
}

struct ScaleFit {
  double lo = 0, hi = 0;  // the scales every line allows
  float scale = 0;        // one of them that prints every line
  size_t lines = 0;
};

// The one scale, if any, by which every line's reading follows from its raw count under its
// tare offset: each reading r printed from a value v bounds 1/scale to [r - 0.005, r + 0.005] / v.
std::optional<ScaleFit> fit_scale(
    const std::vector<std::tuple<int32_t, int32_t, std::string>>& lines) {
  // These bounds start open and are narrowed by every line. A reading of 0.50 from 50000 counts
  // allows 0.495 / 50000 to 0.505 / 50000, which is a scale from about 99010 to 101010.
  double u_lo = -INFINITY, u_hi = INFINITY;  // 1/scale
  size_t informative = 0;
  for (const auto& [raw, offset, text] : lines) {
    const double v = static_cast<double>(raw - offset);
    const double r = std::strtod(text.c_str(), nullptr);
    // A count equal to the offset reads zero at any scale, so it bounds nothing. It still has to
    // print correctly in the trial below.
    if (v == 0) continue;
    const double a = (r - 0.005) / v, b = (r + 0.005) / v;
    // min and max sort the two ends, which change places when v is negative.
    u_lo = std::max(u_lo, std::min(a, b));
    u_hi = std::min(u_hi, std::max(a, b));
    // A reading of 0.00 merely says that the value is small, so readings from 0.01 upward are what
    // identify a scale.
    if (std::fabs(r) >= 0.01) ++informative;
  }
  // Gives up when no line was informative, when two lines contradict each other, or when the
  // interval contains zero, where the reciprocal has no bounds.
  if (informative == 0 || !(u_lo < u_hi) || (u_lo <= 0 && u_hi >= 0)) return std::nullopt;
  ScaleFit fit;
  // Taking reciprocals reverses the order of the two ends, hence min and max again.
  fit.lo = std::min(1 / u_lo, 1 / u_hi);
  fit.hi = std::max(1 / u_lo, 1 / u_hi);
  fit.lines = lines.size();
  // Try the middle, then the given scale's side: the scale must print every line exactly.
  for (double u : {(u_lo + u_hi) / 2, u_lo + (u_hi - u_lo) / 4, u_hi - (u_hi - u_lo) / 4}) {
    // The bounds come from real arithmetic, but the text depends on float rounding. So each
    // candidate is narrowed to float and must reproduce all readings character by character; if
    // none of the three does, there is no fit.
    const auto s = static_cast<float>(1 / u);
    bool all = true;
    for (const auto& [raw, offset, text] : lines)
      all = all && format_reading(raw, offset, s) == text;
    if (all) {
      fit.scale = s;
      return fit;
    }
  }
  return std::nullopt;
}

// What the sections of the analysis hand on to one another. `late` switches off the later checks
// of the values, and `unexplained` gathers departures from several sections into one finding at
// the end.
struct Analysis {
  std::vector<Finding> findings;
  std::vector<std::string> unexplained;
  bool late = false;
  // Lines next to which the chip stopped, paused or the board restarted: a count there may be
  // a read cut short.
  std::vector<size_t> event_lines;

  void add(Finding f) { findings.push_back(std::move(f)); }
  bool near_event(size_t line) const {
    for (size_t e : event_lines) {
      if (line + 1 >= e && line <= e + 1) return true;
    }
    return false;
  }
};

}  // namespace

// The figures shown for the start-up and the tare are those of the first block, even if the board
// restarted later.
CheckResult BoardCheck::result() const {
  CheckResult r;
  r.scale = options_.scale;
  r.timed = options_.timed;
  r.bytes = captured_bytes_;
  r.lines = lines_.size() + lines_not_judged_;
  r.lines_not_judged = lines_not_judged_;
  r.notices = notices_seen_;
  r.malformed = fragments_seen_;
  r.startups = startups_.size();
  r.conversions = conversions_.size();
  if (!startups_.empty()) {
    r.startup_echoes = startups_.front().echoes;
    r.tare_offset = startups_.front().offset;
  }
  for (const Line& l : lines_) {
    // A line without a known tare is not counted as checked. The readings that disagree are
    // therefore the checked ones less those that agree and the ambiguous ones.
    if (l.arith == Line::Arith::NoOffset) continue;
    ++r.readings_checked;
    r.readings_agree += l.arith == Line::Arith::Agree ? 1 : 0;
    r.readings_ambiguous += l.arith == Line::Arith::Ambiguous ? 1 : 0;
  }
  analyse(r);
  return r;
}

// The order of the sections matters. Line ends and foreign bytes are settled first because they
// excuse fragments later; notices, restarts and pauses fill event_lines before the spikes are
// judged; late samples are looked for before rails and single bits.
void BoardCheck::analyse(CheckResult& r) const {
  Analysis a;
  // Bytes before the first piece, when a whole start-up follows, are the line's noise as the
  // board powered up: a note, not a fault.
  const bool clean_startup = !startups_.empty() && !startups_.front().joined &&
                             !startups_.front().garbled &&
                             startups_.front().echoes == STARTUP_CONVERSIONS;
  // Cannot go below zero, since every leading foreign byte was counted in the total too.
  const uint64_t foreign = foreign_bytes_ - (clean_startup ? leading_foreign_ : 0);
  if (clean_startup && !fragments_.empty() && fragments_.front().leading) {
    r.notes.push_back("bytes before the first echo (up to byte " +
                      std::to_string(fragments_.front().end) +
                      ": the console line as the board powered up), not counted against it");
  }

  // -- The way to the capture: line ends, foreign bytes.
  const LineEndForm* form = restorer_.form();
  const uint64_t runs = restorer_.runs();
  // A form holds when at least nine runs in ten match it. Of 20 runs, 2 may differ (180 >= 180),
  // but not 3 (170 < 180).
  const bool form_holds = runs > 0 && (runs - restorer_.runs_unmatched()) * 10 >= runs * 9;
  bool line_ends_finding = false;
  // Without a known form, the line ends are blamed only if no foreign byte was seen; otherwise the
  // garbling below is the better explanation.
  if (form == nullptr && foreign == 0) {
    line_ends_finding = true;
    std::vector<std::string> shapes;
    for (const std::string& run : restorer_.first_runs())
      shapes.push_back(spell_line_end(run));
    r.line_ends = "unknown";
    a.add({"line_ends_mangled",
           "line ends mangled on the way",
           {"the runs of CR and LF arrive as " + join(shapes, ", ") +
            ": no translation of the firmware's LF CR that the check knows makes them"},
           "capture the port raw, with no terminal program's mappings in between (pondus-log "
           "--port sets it 9600 8N1 raw); the firmware ends each line with LF CR"});
  } else if (form != nullptr && std::string_view(form->id) != "firmware" && form_holds) {
    line_ends_finding = true;
    r.line_ends = form->id;
    Finding f{"line_ends_translated",
              "line ends translated on the way",
              {"every LF CR the firmware sends arrives as " + spell_line_end(form->pair) + " (" +
                   form->description + "): " + count(restorer_.runs(), "run") + " of them",
               "the check read the stream with its line ends given back; byte offsets are the "
               "restored stream's"},
              std::string("the board is not at fault here: ") + form->cause +
                  "; capture the port raw (pondus-log --port, or picocom without --imap)"};
    if (restorer_.runs_unmatched() > 0) {
      f.evidence.push_back(count(restorer_.runs_unmatched(), "run") + " not in that form");
    }
    f.figures = {{"runs", static_cast<double>(runs)},
                 {"runs_unmatched", static_cast<double>(restorer_.runs_unmatched())}};
    a.add(std::move(f));
  }

  if (captured_bytes_ == 0) {
    a.add({"silent",
           "no output at all",
           {"the capture holds no byte"},
           "the board's supply, the console's TX (P0[5]) to the adapter's RX and their common "
           "ground, the port's name, the reset: a board that starts prints its first count, or "
           "the HX711 notice, within about a second"});
  }

  const double foreign_share =
      captured_bytes_ > 0 ? static_cast<double>(foreign) / static_cast<double>(pos_) : 0;
  if (foreign > 0) {
    // Fragments counted here and quoted below leave out the noise before a clean start-up, in step
    // with how `foreign` was reduced.
    size_t garbled = 0;
    for (const Fragment& f : fragments_)
      garbled += f.foreign > 0 && !(f.leading && clean_startup) ? 1 : 0;
    Finding f{"garbled",
              "garbled text: wrong baud rate or noise on the line",
              {std::to_string(foreign) + " of " + std::to_string(pos_) + " bytes (" +
               format("%.1f", 100 * foreign_share) + " %) are bytes the firmware never sends, in " +
               count(garbled, "fragment") + "; " + std::to_string(lines_.size()) +
               " reading lines read clean"},
              ""};
    for (const Fragment& g : fragments_) {
      // The first entry of the evidence is the summary, so this leaves room for three quoted
      // fragments.
      if (g.foreign > 0 && !(g.leading && clean_startup) && f.evidence.size() < 1 + EXAMPLES) {
        f.evidence.push_back("at byte " + std::to_string(g.begin) + ": \"" + escaped(g.head) +
                             "\"");
      }
    }
    f.figures = {{"foreign_bytes", static_cast<double>(foreign)}, {"foreign_share", foreign_share}};
    // More than a fifth foreign, say 300 bytes of 1000, or hardly any clean line, points to a
    // wrong baud rate or clock. Scattered damage among good lines points to noise.
    if (foreign_share > 0.2 || lines_.size() < MIN_LINES) {
      f.bench =
          "the terminal's baud rate against the console's (9600 8N1: pondus-log --port sets it), "
          "then the board's clock: a UART more than about 4 % off its receiver loses its "
          "characters (a main oscillator off, a clock divider other than the design's 625)";
    } else {
      f.bench =
          "noise on the console line: its ground to the adapter, the cable, a long unshielded "
          "run; or a clock at the edge of the receiver's tolerance (see the cadence)";
    }
    a.add(std::move(f));
  }

  // -- The chip's answers: notices, pauses.
  for (const Event& e : notices_)
    a.event_lines.push_back(e.lines_before);
  // Starts at 1, because the first block is the beginning of the stream and not a restart.
  for (size_t i = 1; i < startups_.size(); ++i)
    a.event_lines.push_back(startups_[i].first_line);
  if (!notices_.empty()) {
    Finding f{"not_responding", "", {}, ""};
    size_t resumed = 0;
    for (const Event& e : notices_)
      resumed += e.lines_before < lines_.size() ? 1 : 0;
    // Not one conversion in the whole capture means that the chip did not answer at all; anything
    // else is a chip that stopped, whether or not it came back.
    if (conversions_.empty() && lines_.empty()) {
      f.title = "chip absent or not responding";
      f.evidence.push_back(
          "the HX711 never answered: " + count(notices_seen_, "\"HX711 not responding\" notice") +
          " and no conversion");
      f.bench =
          "the HX711 module's supply (VCC and VDD to 2.6 to 5.5 V) and ground; DOUT to P2[4] and "
          "PD_SCK to P2[5], not swapped; a chip that never pulls DOUT low reads as absent (DOUT "
          "floats high on the pin's pull-up)";
    } else {
      f.title = resumed > 0 ? "chip stopped responding for a while" : "chip stopped responding";
      for (const Event& e : notices_) {
        if (f.evidence.size() >= EXAMPLES) break;
        // lines_before is a count, so the last line before the notice has that index less one;
        // with 0 there is no such line.
        std::string where =
            e.lines_before == 0 ? "before the first line" : "after " + line_ref(e.lines_before - 1);
        if (options_.timed) where += format(" (%.1f s into the capture)", e.received_s);
        f.evidence.push_back("\"HX711 not responding\" " + where);
      }
      f.evidence.push_back(count(notices_seen_, "notice") + "; " +
                           (resumed > 0
                                ? "readings came back " + count(resumed, "time") + " after one"
                                : std::string("no reading after the last one")));
      f.bench =
          "the connector and wires to the HX711 and its supply under load; the firmware prints "
          "the notice a second into a wait for a conversion that does not come, once a wait; a "
          "chip that answers again powered up anew (channel A, gain 128), the readings keep "
          "the start-up's tare";
    }
    f.figures = {{"notices", static_cast<double>(notices_seen_)},
                 {"resumed", static_cast<double>(resumed)}};
    a.add(std::move(f));
  }

  // -- The start-up and restarts.
  if (!startups_.empty()) {
    const Startup& s = startups_.front();
    // Tested first, because a block cut short by the start of the capture would otherwise be
    // reported as a wrong number of echoes.
    if (s.joined) {
      a.add({"no_startup",
             "start-up not in the capture",
             {"the capture begins inside the stream: " + std::to_string(s.echoes) +
              " echoes before the first line" +
              (began_with_fragment_ ? ", a fragment first" : std::string())},
             "start the capture first, then reset or power up the board: the ten tare "
             "conversions at the start are what every reading is recomputed from"});
    } else if (s.garbled) {
      // Garbled text or line ends off their form explain it; else nothing does.
      if (foreign == 0 && !line_ends_finding) {
        a.unexplained.push_back("a malformed piece among the " + std::to_string(s.echoes) +
                                " echoes before the first line: the tare offset cannot be "
                                "recomputed, so no reading is");
      }
    } else if (s.echoes != STARTUP_CONVERSIONS) {
      Finding f{"startup_off",
                "start-up not as designed",
                {"the board sent " + std::to_string(s.echoes) +
                 " conversions before its first line; the design sends 11 (the arming "
                 "conversion and ten for the tare)"},
                "the image on the board: scripts/image-version on the file you flashed; a reset "
                "during the start-up sends 11 more"};
      // 22 echoes are two full blocks, hence 22 / 11 - 1 = 1 restart before any line was printed.
      if (s.echoes > STARTUP_CONVERSIONS && s.echoes % STARTUP_CONVERSIONS == 0) {
        f.evidence.push_back(std::to_string(s.echoes / STARTUP_CONVERSIONS - 1) +
                             " restart(s) before the first line would give that");
      }
      a.add(std::move(f));
    }
  }
  std::vector<std::string> restarts, odd_blocks;
  for (size_t i = 1; i < startups_.size(); ++i) {
    const Startup& s = startups_[i];
    std::string where = "before " + line_ref(s.first_line);
    if (options_.timed) where += format(" (%.1f s)", s.received_s);
    // After the first line, a block of exactly 11 is read as a restart. Any other number matches
    // nothing in the design and goes to the unexplained.
    if (s.echoes == STARTUP_CONVERSIONS) {
      restarts.push_back(where);
    } else {
      odd_blocks.push_back(std::to_string(s.echoes) + " echoes " + where);
    }
  }
  if (!restarts.empty()) {
    Finding f{"restart",
              "the board restarted",
              {std::to_string(restarts.size()) + " new start-ups (11 echoes and a new tare): " +
               join(std::vector<std::string>(
                        restarts.begin(), restarts.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                 restarts.size(), EXAMPLES))),
                    "; ")},
              "a reset of the microcontroller: its supply (a brown-out when a USB port or the "
              "load sags), the reset line, a debugger; each restart tares anew on whatever lies "
              "on the scale"};
    f.figures = {{"restarts", static_cast<double>(restarts.size())}};
    a.add(std::move(f));
  }
  for (const std::string& b : odd_blocks)
    a.unexplained.push_back("echoes between lines that are no start-up: " + b);

  // -- The arithmetic of every reading. A line that follows no split is judged by its cut
  // nearest the re-arming conversion; one whose every cut lies far from it had its bytes
  // changed on the way, whatever the arithmetic.
  std::vector<size_t> disagree;
  // Takes agreeing and disagreeing lines alike, so a scale proposed by fit_scale() has to account
  // for both.
  std::vector<std::tuple<int32_t, int32_t, std::string>> judged;  // raw, offset, reading
  std::vector<std::string> broken_lines;
  for (size_t i = 0; i < lines_.size(); ++i) {
    const Line& l = lines_[i];
    if (l.arith == Line::Arith::NoOffset || l.arith == Line::Arith::Ambiguous) continue;
    if (l.arith == Line::Arith::Agree) {
      judged.emplace_back(*l.raw, *l.offset, l.reading);
      continue;
    }
    const auto cut = nearest_cut(l.run, l.rearm);
    // If even the nearest cut is this far from the conversion before it, the bytes are taken as
    // damaged. Such a line is kept out of `judged`, where a single one could rule out every scale.
    if (!cut || std::abs(cut->raw - l.rearm) >= PLAUSIBLE_STEP) {
      if (broken_lines.size() < EXAMPLES) {
        broken_lines.push_back(line_ref(i) + " \"Count: " + std::to_string(l.rearm) +
                               "Reading: Count: " + l.run + "\"");
      }
      continue;
    }
    disagree.push_back(i);
    judged.emplace_back(cut->raw, *l.offset, std::string(cut->reading));
  }
  if (!broken_lines.empty()) {
    a.unexplained.push_back(
        "lines whose reading follows from no cut near their re-arming "
        "conversion (bytes changed or lost on the way?): " +
        join(broken_lines, ", "));
  }
  if (!disagree.empty()) {
    std::vector<std::string> examples;
    for (size_t i : disagree) {
      if (examples.size() >= EXAMPLES) break;
      const Line& l = lines_[i];
      // Every line in `disagree` had a cut when it was entered, so this finds the same one again.
      if (const auto cut = nearest_cut(l.run, l.rearm)) {
        examples.push_back(line_ref(i) + ": raw " + std::to_string(cut->raw) + " prints " +
                           format_reading(cut->raw, *l.offset, options_.scale) + ", the board " +
                           std::string(cut->reading));
      }
    }
    // The offset quoted is that of the first disagreeing line; after a restart later lines may
    // have another. A line marked Disagree has one, so the dereference holds.
    const std::string head =
        std::to_string(disagree.size()) + " of " + std::to_string(r.readings_checked) +
        " readings do not follow their raw counts at the scale " + format("%.1f", options_.scale) +
        " and the tare offset " + std::to_string(*lines_[disagree.front()].offset);
    // A common scale that prints all judged lines means the image was built for another scale.
    // Without one, the arithmetic or the formatting on the board is suspected.
    const auto fit = fit_scale(judged);
    if (fit) {
      Finding f{
          "wrong_scale",
          "readings follow another scale",
          {head, "every reading follows its raw count at a scale between " +
                     format("%.1f", fit->lo) + " and " + format("%.1f", fit->hi) + " (" +
                     format("%.1f", fit->scale) + " prints them all): the image divides by that"},
          "the image on the board divides by about " + format("%.1f", fit->scale) +
              ", not by the scale the check was given: if that is your cell's, read its "
              "stream with --scale " +
              format("%.1f", fit->scale) +
              "; if not, build and flash the image for your cell (cmake --preset "
              "device-scale -DPONDUS_SCALE=<counts per kg> && cmake --build --preset "
              "device-scale; pondus-log --calibrate measures it)"};
      for (const std::string& e : examples)
        f.evidence.push_back(e);
      f.figures = {{"scale", fit->scale},
                   {"scale_lo", fit->lo},
                   {"scale_hi", fit->hi},
                   {"readings_off", static_cast<double>(disagree.size())}};
      a.add(std::move(f));
    } else {
      Finding f{"readings_off",
                "readings do not follow their counts",
                {head + ", and no one scale explains them"},
                "the board's floating-point arithmetic and formatting: the C library's "
                "soft-float division and printf's float conversion (newlib-nano needs -u "
                "_printf_float), the compiler's float ABI, or memory corrupting the result"};
      for (const std::string& e : examples)
        f.evidence.push_back(e);
      f.figures = {{"readings_off", static_cast<double>(disagree.size())}};
      a.add(std::move(f));
    }
  }
  if (r.readings_ambiguous > 0) {
    r.notes.push_back(std::to_string(r.readings_ambiguous) +
                      " readings split two ways even under the known tare offset: counted, not "
                      "judged");
  }

  // -- Fragments: each explained by a finding above, or not.
  std::vector<std::string> missing;
  for (const Fragment& f : fragments_) {
    // Identity is tested by address, which works because the loop takes its elements by reference.
    // The fragment must also reach the end of the stream.
    const bool last = &f == &fragments_.back() && f.end == pos_;
    const std::string where = "byte " + std::to_string(f.begin);
    // From here on, each test removes fragments that something else accounts for. What passes all
    // of them is reported as unexplained.
    if (f.foreign > 0 && !f.leading) continue;  // garbled
    if (f.reading_missing) {
      missing.push_back(where + ": \"" + escaped(f.head) + "\"");
      continue;
    }
    // rfind() from position 0 tests for a prefix.
    if (last && f.why.rfind("truncated at the end of the input", 0) == 0) {
      r.notes.push_back("the capture ends inside a piece (" + where +
                        "): cut off, not counted against the board");
      continue;
    }
    if (f.leading) continue;          // no_startup, or the line's noise at power-up
    if (line_ends_finding) continue;  // line ends off the firmware's form
    bool near_notice = false;
    for (const Event& e : notices_) {
      // A fragment within 256 bytes of a notice is put down to that interruption. The margin is
      // added and not subtracted, since offsets are unsigned and would wrap near the start of the
      // stream.
      near_notice = near_notice || (e.begin + 256 >= f.begin && e.begin <= f.end + 256);
    }
    if (near_notice || f.why.find("broken off after its notice") != std::string::npos) continue;
    a.unexplained.push_back("a malformed piece at " + where + " (" + f.why + "): \"" +
                            escaped(f.head) + "\"");
  }
  if (!missing.empty()) {
    Finding f{"readings_missing",
              "readings missing after their counts",
              {std::to_string(missing.size()) +
               " lines end right after the reading's raw count, with no reading"},
              "printf's float conversion is not in the image: newlib-nano prints nothing for "
              "\"%.2f\" unless linked with -u _printf_float"};
    for (size_t i = 0; i < missing.size() && i < EXAMPLES; ++i)
      f.evidence.push_back(missing[i]);
    f.figures = {{"lines", static_cast<double>(missing.size())}};
    a.add(std::move(f));
  }

  // -- The cadence.
  Cadence& cad = r.cadence;
  if (!options_.timed) {
    cad.why_not =
        "a file or standard input carries no arrival times: read the port (--port) or a timed "
        "capture (--timed) for the cadence, the board's clock and the chip's pauses";
  } else {
    std::vector<double> periods, gaps, chars;
    // Holds the line index that belongs to each entry of `periods`; gaps and chars run parallel to
    // it too.
    std::vector<size_t> period_line;
    for (size_t i = 1; i < lines_.size(); ++i) {
      const Line& p = lines_[i - 1];
      const Line& l = lines_[i];
      // A period counts only between two lines that follow each other directly, with no notice in
      // either and no start-up before the second. Other intervals contain more than one pass of
      // the loop.
      if (!l.clean_before || l.notice_inside || p.notice_inside || l.after_startup) continue;
      // The period runs from last byte to last byte, the gap from the last byte of one line to the
      // first of the next.
      periods.push_back(l.last_s - p.last_s);
      period_line.push_back(i);
      gaps.push_back(l.first_s - p.last_s);
      chars.push_back(static_cast<double>(l.end - l.begin));
    }
    std::vector<double> char_times;
    for (const Line& l : lines_) {
      if (l.notice_inside || l.begin == l.end) continue;
      // Between the first and last of n characters lie n - 1 character times: 23 characters at
      // 9600 baud span about 22.9 ms. Spans of zero, where both ends came in one piece, are left
      // out.
      if (l.head_chars > 1 && l.label_end_s > l.first_s) {
        char_times.push_back((l.label_end_s - l.first_s) / static_cast<double>(l.head_chars - 1));
      }
      if (l.tail_chars > 1 && l.last_s > l.echo_begin_s) {
        char_times.push_back((l.last_s - l.echo_begin_s) / static_cast<double>(l.tail_chars - 1));
      }
    }
    if (periods.size() < MIN_PERIODS) {
      cad.why_not = "only " + std::to_string(periods.size()) + " steady line periods (" +
                    std::to_string(MIN_PERIODS) + " needed)";
      r.notes.push_back("cadence not checked: " + cad.why_not);
    } else {
      cad.measured = true;
      cad.periods = periods.size();
      // The median hardly moves for a few long pauses, so it can serve as the yardstick that finds
      // them.
      const double period = median(periods);
      cad.line_period_s = period;
      // Pauses: a line that took far longer than the others, with no notice.
      std::vector<std::string> pauses;
      size_t pause_count = 0;
      std::vector<double> steady, steady_gaps, steady_chars;
      for (size_t k = 0; k < periods.size(); ++k) {
        if (periods[k] > PAUSE_FACTOR * period) {
          ++pause_count;
          // Noted so that an odd count next to a pause is put down to a read cut short and not
          // listed as an unexplained spike.
          a.event_lines.push_back(period_line[k]);
          if (pauses.size() < EXAMPLES) {
            pauses.push_back("before " + line_ref(period_line[k]) + " a line took " +
                             ms(periods[k]) +
                             format(" (%.1f s into the capture)", lines_[period_line[k]].last_s));
          }
        } else {
          // From here the timing is judged on the periods without pauses; the three lists stay
          // parallel.
          steady.push_back(periods[k]);
          steady_gaps.push_back(gaps[k]);
          steady_chars.push_back(chars[k]);
        }
      }
      if (pause_count > 0) {
        Finding f{"power_down",
                  "pauses: the chip started over",
                  {count(pause_count, "line") + " took more than " + format("%.1f", PAUSE_FACTOR) +
                   " times the " + ms(period) +
                   " of the others, with no notice: the HX711 had no conversion for that long"},
                  "the HX711 was reset or powered down and settled again: PD_SCK held high over "
                  "60 us (a slow falling edge, an interrupt inside a clock pulse), a dip of its "
                  "supply, a loose connection (an unplugging shorter than a second gives no "
                  "notice)"};
        for (const std::string& p : pauses)
          f.evidence.push_back(p);
        f.figures = {{"pauses", static_cast<double>(pause_count)},
                     {"longest_s", *std::max_element(periods.begin(), periods.end())}};
        a.add(std::move(f));
      }

      // The board's own clock: characters and the pause, unless the bytes come in chunks, whose
      // times are the adapter's, not the line's (the design's figures then stand in for them).
      cad.chunk_bytes = median(piece_bytes_);
      cad.chunked = cad.chunk_bytes > CHUNKED_BYTES;
      if (cad.chunked) {
        // Set only for chunked input, so the term for it in the tolerance below shows how coarse
        // the arrival times are.
        cad.chunk_interval_s = median(piece_steps_);
        r.notes.push_back(
            format("the port hands the bytes over about %.0f at a time", cad.chunk_bytes) +
            " (every " + ms(cad.chunk_interval_s) +
            "): too coarse to time a character or the pause, so the board's clock "
            "is not judged; the line period still is");
      }
      const bool timed_chars = !cad.chunked && !char_times.empty();
      // The design's character time stands in when none could be measured.
      const double char_time = timed_chars ? median(char_times) : CHAR_TIME_S;
      if (timed_chars) {
        cad.char_time_s = char_time;
        cad.char_time_se = median_error(char_times);
      }
      std::vector<double> delays;
      // The delay begins while characters are still waiting in the FIFO, so the silence on the
      // line is shorter than the delay by FIFO_PLACES - 1 character times. They are added back
      // here.
      for (double g : steady_gaps)
        delays.push_back(g + static_cast<double>(FIFO_PLACES - 1) * char_time);
      const double delay = cad.chunked ? LOOP_DELAY_S : median(delays);
      // The console-bound period each line would take if the loop never waited for the ADC.
      std::vector<double> residual;
      // What is left of a period after the loop's own characters and delay is time spent waiting
      // for the ADC. A 200 ms line with 140 ms of its own leaves 60 ms; close to zero means that
      // the loop did not wait.
      for (size_t k = 0; k < steady.size(); ++k) {
        residual.push_back(
            steady[k] - (delay + (steady_chars[k] - static_cast<double>(FIFO_PLACES)) * char_time));
      }
      const double res = median(residual);
      const double res_se = median_error(residual);
      const double steady_period = median(steady);
      // Within the timing's own resolution: 1.5 ms, three standard errors, a chunk and a half.
      const double tolerance = std::max({0.0015, 3 * res_se, 1.5 * cad.chunk_interval_s});
      const bool console_bound = std::fabs(res) <= tolerance;
      std::optional<int> rate;
      bool pause_measured = true;
      if (console_bound) {
        cad.bound_by = "console";
        // With no wait the conversion period cannot be seen, so the rate is taken as the chip's
        // faster one.
        cad.rate_sps = rate = 80;
      } else {
        cad.bound_by = "adc";
        // Each line uses two conversions, the re-arming one and the reading's: a line every 0.2 s
        // means 0.1 s each.
        const double conversion = steady_period / 2;
        cad.conversion_period_s = conversion;
        // Outside the tolerance `rate` stays empty, which leads to the finding on the ADC's rate
        // below.
        if (std::fabs(conversion / PERIOD_10_SPS_S - 1) <= ADC_PERIOD_TOLERANCE) {
          cad.rate_sps = rate = 10;
        }
        // The re-arming read comes the line's tail (less what the FIFO takes at once) and the
        // delay after the reading's conversion; it waits too when the next conversion comes
        // later, and the gap is then no clean pause.
        size_t tail = SIZE_MAX;
        // The shortest tail reaches the re-arming read soonest. If the next conversion is ready
        // even then, it is ready for the longer lines too.
        for (size_t k : period_line)
          tail = std::min(tail, lines_[k].tail_chars);
        const double rearm_after =
            (static_cast<double>(tail) - static_cast<double>(FIFO_PLACES)) * char_time +
            LOOP_DELAY_S;
        // The margin keeps a small clock error from passing a wait for the ADC off as a clean
        // pause.
        pause_measured = conversion < rearm_after * (1 - CLOCK_TOLERANCE);
        // A wait can only lengthen a line, so a residual clearly below zero contradicts the
        // design.
        if (res < -tolerance) {
          a.unexplained.push_back("lines come " + ms(-res) +
                                  " sooner than the loop's own characters and delay allow");
        }
      }
      if (cad.chunked) {
        // Said above.
      } else if (pause_measured && !delays.empty()) {
        cad.delay_s = delay;
        cad.delay_se = median_error(delays);
      } else {
        r.notes.push_back(
            "the loop's pause not measured: its re-arming read waits for a conversion too");
      }

      // steady_period - res, quoted in the evidence, is the period the line would have without any
      // wait.
      if (!rate) {
        a.add({"adc_rate_off",
               "the ADC converts off its rate",
               {"a line every " + ms(steady_period) +
                    ": neither two conversions of 100 ms (10 "
                    "SPS, +-" +
                    format("%.0f", 100 * ADC_PERIOD_TOLERANCE) + " %) nor the loop's own " +
                    ms(steady_period - res) + " (80 SPS)",
                "read as two conversions a line: one every " + ms(steady_period / 2) + " (" +
                    format("%.1f", 2 / steady_period) + " SPS)"},
               "the HX711's clock: its internal oscillator (XI grounded, XO open) or the crystal "
               "on XI/XO, and the RATE pin (low 10 SPS, high 80 SPS)",
               {{"line_period_s", steady_period}, {"conversion_period_s", steady_period / 2}}});
      } else if (options_.rate_sps && *options_.rate_sps != *rate) {
        a.add({"adc_rate",
               "the ADC runs at " + std::to_string(*rate) + " SPS, not " +
                   std::to_string(*options_.rate_sps),
               {"a line every " + ms(steady_period) +
                (*rate == 80 ? ": the loop never waits for a conversion"
                             : ": two conversions of " + ms(steady_period / 2) + " a line")},
               std::string("the HX711's RATE pin: ") +
                   (*options_.rate_sps == 10 ? "to ground for 10 SPS" : "to VDD for 80 SPS"),
               {{"rate_sps", static_cast<double>(*rate)}, {"line_period_s", steady_period}}});
      }

      std::vector<std::string> clock;
      std::optional<double> char_off, delay_off;
      if (cad.char_time_s && cad.char_time_se) {
        const double off = *cad.char_time_s / CHAR_TIME_S - 1;
        const double se = *cad.char_time_se / CHAR_TIME_S;
        // Two conditions must hold: the error exceeds what is tolerated, and it stands clear of
        // the measurement's own uncertainty. A character of 1062.5 us against 1041.7 us is off by
        // +2 %.
        if (std::fabs(off) > CLOCK_TOLERANCE && std::fabs(off) > CLOCK_SIGMAS * se) {
          char_off = off;
          // 10 / time gives the baud rate, because 8N1 sends ten bits for a character: 10 /
          // 0.0010417 s is about 9600.
          clock.push_back("a character takes " + format("%.1f", *cad.char_time_s * 1e6) +
                          " us on the line where 9600 baud takes 1041.7 (" + percent(off) + ", +-" +
                          format("%.2f", 100 * se) +
                          " %): " + format("%.0f", 10 / *cad.char_time_s) + " baud");
        }
      }
      if (cad.delay_s && cad.delay_se) {
        const double off = *cad.delay_s / LOOP_DELAY_S - 1;
        const double se = *cad.delay_se / LOOP_DELAY_S;
        if (std::fabs(off) > CLOCK_TOLERANCE && std::fabs(off) > CLOCK_SIGMAS * se) {
          delay_off = off;
          clock.push_back("the loop's 100 ms delay lasts " + ms(*cad.delay_s) + " (" +
                          percent(off) + ", +-" + format("%.2f", 100 * se) +
                          " %), from the pause after each line (the design's " +
                          ms(PAUSE_AFTER_LINE_S) + ")");
        }
      }
      if (!clock.empty()) {
        std::string bench;
        // Characters and delay both derive from the CPU clock. Errors that differ by less than
        // half the character's, such as 2 % and 1.8 %, are read as that one cause.
        if (char_off && delay_off &&
            std::fabs(*char_off - *delay_off) < 0.5 * std::fabs(*char_off)) {
          // Turns an error in time into one in frequency, 1 / (1 + off) - 1: characters that take
          // 25 % longer mean a clock 20 % slow.
          const double fast = -*char_off / (1 + *char_off);
          bench = "the CPU clock: the console's characters and the delay both take " +
                  format("%.1f", 100 * std::fabs(*char_off)) + " % " +
                  (*char_off > 0 ? "more" : "less") +
                  " time than the design's, as a main oscillator " +
                  format("%.1f", 100 * std::fabs(fast)) + " % " + (fast > 0 ? "fast" : "slow") +
                  " makes them (its trims, the clock selection, SYSCLK_DIV)";
        } else if (delay_off && !char_off) {
          bench =
              "the delay's calibration: CyDelay's cycles per millisecond (48000 at 48 MHz) "
              "against the CPU clock, while the console's baud rate is right";
        } else if (char_off && !delay_off) {
          bench =
              "the console's clock divider (625 for 9600 baud at 48 MHz) and oversampling, while "
              "the delay is right";
        } else {
          bench = "the CPU clock and the delay's calibration: both are off, by different amounts";
        }
        Finding f{"clock_off", "the board's clock is off", clock, bench};
        // The figures hold just the errors that passed both conditions above, so either name may
        // be absent.
        if (char_off) f.figures.emplace_back("char_time_error", *char_off);
        if (delay_off) f.figures.emplace_back("delay_error", *delay_off);
        a.add(std::move(f));
      }
    }
  }

  // -- The values: late samples, counts that never change, rails, slipped bits.
  const std::vector<int32_t>& c = conversions_;
  if (c.size() >= MIN_CONVERSIONS) {
    // A sample taken before its bit is valid reads the level before: the first of a read the
    // ready level, 0, so the code's sign is lost and a count below the middle comes out 2^23
    // higher; when every sample is late, every bit moves down one place. Either way no count
    // lies below 8388608, and the steps of about 2^23 between neighbours vanish once the
    // counts are given back.
    const bool all_high =
        std::all_of(c.begin(), c.end(), [](int32_t x) { return (x & TOP_BIT) != 0; });
    // The position in this table is also the index into `narrow`, and 1 is what the finding
    // reports as every_bit.
    const std::pair<const char*, int32_t (*)(int32_t)> patterns[] = {
        {"the first bit of each read", folded}, {"every bit", unshifted}};
    size_t wide = 0;
    std::vector<size_t> narrow(std::size(patterns), 0);
    for (size_t i = 1; i < c.size(); ++i) {
      // A lost sign moves a count by about 2^23, so steps of up to half of that are left out as
      // ordinary.
      if (std::abs(c[i] - c[i - 1]) <= (1 << 22)) continue;
      ++wide;
      for (size_t p = 0; p < std::size(patterns); ++p) {
        // Tries each repair on both counts of the step. From 8388618 to 16777206 is a jump of
        // 8388588; folded, the second is 8388598 and the step is -20.
        const int32_t step = patterns[p].second(c[i]) - patterns[p].second(c[i - 1]);
        if (std::abs(step) < (1 << 20)) ++narrow[p];
      }
    }
    // On a tie the milder pattern is taken, where only the first bit is late.
    const size_t best = narrow[1] > narrow[0] ? 1 : 0;
    // Three signs must come together: no count below the middle, at least two wide steps, and nine
    // in ten of them made narrow by one and the same repair.
    if (all_high && wide >= 2 && narrow[best] * 10 >= wide * 9) {
      a.late = true;
      // The start-up's ten tare conversions, given back: what the chip sent at power-up.
      std::vector<double> back;
      // Starts at 1 to leave out the arming conversion, as the firmware's tare does.
      for (size_t i = 1; i < std::min(c.size(), STARTUP_CONVERSIONS); ++i)
        back.push_back(patterns[best].second(c[i]));
      a.add({"late_samples",
             "samples read late",
             {"no raw count below 8388608: the first bit of every read came out 0, DOUT's ready "
              "level",
              std::to_string(wide) +
                  " steps between neighbouring conversions jump by about "
                  "8388608; read as " +
                  patterns[best].first + " one clock late, " + std::to_string(narrow[best]) +
                  " of them are a few counts wide",
              std::string("given back so, the counts step like a load cell's: the tare "
                          "conversions sit at ") +
                  format("%.0f", median(back))},
             "DOUT is sampled before the new bit is valid at the pin: PD_SCK's rising edge or "
             "DOUT's is too slow for the 229 ns between the clock's store and the sample, most "
             "of all after the line has rested low (the lines' load: the module's wires, a long "
             "cable; the pull resistor of PD_SCK's drive mode 7); measure the edges, shorten the "
             "wires, or drive PD_SCK strongly (cmake --preset device-strong)",
             {{"wide_steps", static_cast<double>(wide)},
              {"every_bit", best == 1 ? 1.0 : 0.0},
              {"restored_tare", median(back)}}});
    }
    // Late samples are ruled out first. The list holds at least MIN_CONVERSIONS counts here, so
    // front() exists.
    if (!a.late && std::all_of(c.begin(), c.end(), [&](int32_t x) { return x == c.front(); })) {
      Finding f{"stuck",
                "counts never change",
                {"all " + std::to_string(c.size()) + " raw counts are " +
                 std::to_string(c.front()) + "; a bridge at gain 128 always shows some noise"},
                ""};
      // A raw count is the chip's code with its top bit inverted, so a code of 24 zero bits shows
      // as 8388608. That is what a data line resting low produces.
      if (c.front() == TOP_BIT) {
        f.evidence.push_back("8388608 is every bit read as 0: DOUT is low whenever it is read");
        f.bench =
            "DOUT held low: shorted to ground, or a chip without its supply pulling the line "
            "down; with DOUT low the firmware never waits for a conversion";
      } else {
        f.bench = "the HX711's inputs (A+, A- shorted together or open) and its supply";
      }
      f.figures = {{"conversions", static_cast<double>(c.size())},
                   {"count", static_cast<double>(c.front())}};
      a.add(std::move(f));
    }
  }
  // With late samples the counts themselves are misread, so a value at a rail would say nothing
  // about the bridge.
  if (!a.late) {
    size_t low = 0, high = 0;
    for (int32_t x : c) {
      low += x == 0 ? 1 : 0;
      high += x == RAW_COUNT_MAX ? 1 : 0;
    }
    if (low + high > 0) {
      a.add({"rails",
             "counts at a rail: the ADC saturated",
             {std::to_string(low + high) + " of " + std::to_string(c.size()) +
              " raw counts at a rail: " + std::to_string(low) + " at 0 (below -full scale), " +
              std::to_string(high) + " at 16777215 (above +full scale)"},
             "the bridge's output beyond the range of gain 128 (about +-20 mV at 5 V "
             "excitation): the wiring of E+, E-, A+, A-, a broken or overloaded cell, a load "
             "past the cell's range",
             {{"at_0", static_cast<double>(low)}, {"at_16777215", static_cast<double>(high)}}});
    }
  }

  // Slipped bits: one conversion off both neighbours, which agree with each other.
  if (!a.late && c.size() >= 5) {
    // The noise from the second differences of successive conversions (a steady ramp does not
    // raise it), away from the rails, where a saturated chip shows none.
    auto at_rail = [](int32_t x) { return x == 0 || x == RAW_COUNT_MAX; };
    std::vector<double> second;
    // A second difference is zero on a steady ramp (100, 110, 120), so a load that moves slowly
    // does not pass for noise.
    for (size_t i = 1; i + 1 < c.size(); ++i) {
      if (at_rail(c[i - 1]) || at_rail(c[i]) || at_rail(c[i + 1])) continue;
      second.push_back(std::fabs(static_cast<double>(c[i + 1]) - 2.0 * c[i] + c[i - 1]));
    }
    // 0.6745 is the median size of a standard Gaussian value, and 2.4495 is the root of 1 + 4 + 1,
    // the factor by which a second difference widens the noise. The floor of 1 covers quiet data
    // and an empty list.
    const double sigma = std::max(1.0, median(second) / (0.6744897501960817 * 2.449489742783178));
    const double beyond = std::max(SPIKE_SIGMAS * sigma, SPIKE_MIN_COUNTS);
    std::vector<std::string> bits, spikes;
    size_t flips = 0;
    for (size_t i = 1; i + 1 < c.size(); ++i) {
      // `off` is the distance from the mean of the neighbours, `across` the distance between them.
      // For 1000, 5096, 1000 they are 4096 and 0.
      const double off = c[i] - (static_cast<double>(c[i - 1]) + c[i + 1]) / 2;
      const double across = std::fabs(static_cast<double>(c[i + 1]) - c[i - 1]);
      if (at_rail(c[i - 1]) || at_rail(c[i]) || at_rail(c[i + 1])) continue;
      // The neighbours must agree to within a quarter of the deviation. A load put on does not
      // pass: 1000, 5000, 5000 gives an `off` of 2000 and an `across` of 4000.
      if (std::fabs(off) < beyond || across > std::fabs(off) / 4) continue;
      std::optional<int> bit;
      for (int b = 0; b < 24; ++b) {
        const double p = std::ldexp(1.0, b);
        // The noise of the three conversions blurs the deviation, hence the allowance around each
        // power of two. A deviation of 4096 matches bit 12, provided 4096 itself is beyond the
        // threshold.
        if (p > beyond && std::fabs(std::fabs(off) - p) <= 4 * sigma + 1) bit = b;
      }
      if (bit) {
        ++flips;
        if (bits.size() < EXAMPLES) {
          bits.push_back("bit " + std::to_string(*bit) + " (" + format("%+.0f", off) +
                         " counts) in conversion " + std::to_string(i + 1));
        }
      } else if (!a.near_event(conversion_at_[i])) {
        // Reached only away from notices, restarts and pauses, where a read cut short would
        // explain the value.
        if (spikes.size() < EXAMPLES) {
          spikes.push_back(format("%+.0f", off) + " counts in conversion " + std::to_string(i + 1));
        }
      }
    }
    if (flips > 0) {
      a.add({"slipped_bits",
             "slipped bits: single conversions one bit off",
             {std::to_string(flips) +
                  " conversions differ from both neighbours by a power of "
                  "two, far beyond the noise (" +
                  format("%.0f", sigma) + " counts): " + join(bits, ", "),
              "a slipped bit in one of the ten tare conversions moves every reading after it"},
             "a bit read wrong: noise or ringing on DOUT or PD_SCK (their ground, the wires' "
             "length, a cable shared with power), an edge at the margin of its timing (the lines' "
             "load), the HX711's supply",
             {{"flips", static_cast<double>(flips)}, {"noise_counts", sigma}}});
    }
    if (!spikes.empty()) {
      a.unexplained.push_back("single conversions far off both neighbours, by no power of two: " +
                              join(spikes, ", "));
    }
  }

  // -- Enough to judge?
  if (a.findings.empty() && lines_.size() < MIN_LINES) {
    // Added only when nothing else was found, so a short capture with a clear fault keeps its own
    // diagnosis. It also keeps a short capture without findings from passing.
    a.add({"too_short",
           "too little to judge",
           {"only " + std::to_string(lines_.size()) + " reading lines; " +
            std::to_string(MIN_LINES) + " after a complete start-up are needed"},
           "capture longer: from power-up, at least a few seconds (a line every 0.2 s at 10 "
           "SPS)"});
  }
  // Comes after the sections that add to the list, and puts all that they could not explain into
  // one finding.
  if (!a.unexplained.empty()) {
    a.add({"unexplained",
           "unexplained: the stream departs from the design in a way the check does not know",
           a.unexplained,
           "compare the capture with the design's stream (pondus-sim prints it); keep the "
           "capture for a closer look"});
  }
  if (lines_not_judged_ > 0) {
    r.notes.push_back("judged the first " + std::to_string(KEPT_LINES) + " reading lines; " +
                      std::to_string(lines_not_judged_) + " more only counted");
  }
  // The verdict depends on findings alone; notes do not fail a board.
  r.findings = std::move(a.findings);
  r.pass = r.findings.empty();
}

// ---------------------------------------------------------------------------------------------
// The report.

std::string check_text(const CheckResult& r) {
  std::string out = "board check: ";
  out += r.pass ? "PASS" : "FAIL";
  if (!r.pass) {
    std::vector<std::string> titles;
    for (const Finding& f : r.findings)
      titles.push_back(f.title);
    out += " (" + join(titles, "; ") + ")";
  }
  out += "\n";
  out += "  stream     " + count(r.bytes, "byte") + ", " + count(r.lines, "reading line") + ", " +
         count(r.startup_echoes, "start-up echo", "start-up echoes") + ", " +
         (r.tare_offset ? "tare offset " + std::to_string(*r.tare_offset) : "no tare offset") +
         ", " + count(r.notices, "notice") + ", " + std::to_string(r.malformed) + " malformed\n";
  out += "  readings   " + std::to_string(r.readings_checked) +
         " recomputed from their raw counts: " + std::to_string(r.readings_agree) + " agree";
  if (r.readings_ambiguous > 0) out += ", " + std::to_string(r.readings_ambiguous) + " ambiguous";
  out += "\n";
  const Cadence& c = r.cadence;
  if (c.measured) {
    out += "  cadence    a line every " + ms(c.line_period_s);
    // The times in the report come from optional fields, and each is tested before it is read:
    // which ones are set depends on how the stream arrived.
    if (c.bound_by == "adc" && c.conversion_period_s) {
      out += ": two conversions of " + ms(*c.conversion_period_s);
    } else if (c.bound_by == "console") {
      out += ": the loop's own time (no wait for a conversion)";
    }
    if (c.rate_sps) out += ", " + std::to_string(*c.rate_sps) + " SPS";
    out += "\n";
    if (c.char_time_s) {
      out += "  clock      a character " + format("%.1f", *c.char_time_s * 1e6) + " us (" +
             format("%.0f", 10 / *c.char_time_s) + " baud)";
      // The delay is shown only beside a measured character time, as part of the same line.
      if (c.delay_s) out += ", the delay " + ms(*c.delay_s) + " (design 100.0 ms)";
      out += "\n";
    }
  } else {
    out += "  cadence    not checked: " + c.why_not + "\n";
  }
  if (r.line_ends != "firmware") out += "  line ends  " + r.line_ends + "\n";
  for (const Finding& f : r.findings) {
    out += "\n" + f.title + " [" + f.id + "]\n";
    for (const std::string& e : f.evidence)
      out += "  - " + e + "\n";
    out += "  check: " + f.bench + "\n";
  }
  std::vector<std::string> notes = r.notes;
  if (!notes.empty()) {
    out += "\n";
    for (const std::string& n : notes)
      out += "note: " + n + "\n";
  }
  return out;
}

// Writes the same result for programs. Every begin needs its matching end in the reverse order,
// since the document is built up as the calls come.
std::string check_json(const CheckResult& r) {
  pondus::tools::Json j;
  j.begin_object();
  j.field("verdict", r.pass ? "PASS" : "FAIL");
  j.key("findings").begin_array();
  for (const Finding& f : r.findings) {
    j.begin_object();
    j.field("id", f.id).field("title", f.title);
    j.key("evidence").begin_array();
    for (const std::string& e : f.evidence)
      j.value(e);
    j.end_array();
    j.field("check", f.bench);
    j.key("figures").begin_object();
    for (const auto& [name, value] : f.figures)
      j.field(name, value);
    j.end_object();
    j.end_object();
  }
  j.end_array();
  j.key("notes").begin_array();
  for (const std::string& n : r.notes)
    j.value(n);
  j.end_array();
  j.key("stream").begin_object();
  j.field("bytes", r.bytes);
  j.field("line_ends", r.line_ends);
  j.field("reading_lines", r.lines);
  j.field("startup_echoes", r.startup_echoes);
  j.field("startups", r.startups);
  j.key("tare_offset");
  // A missing tare is written as null, so the key is there either way.
  if (r.tare_offset) {
    j.value(*r.tare_offset);
  } else {
    j.null();
  }
  j.field("notices", r.notices);
  j.field("malformed", r.malformed);
  j.field("conversions", r.conversions);
  j.field("scale", static_cast<double>(r.scale));
  j.field("timed", r.timed);
  j.end_object();
  j.key("readings").begin_object();
  j.field("recomputed", r.readings_checked);
  j.field("agree", r.readings_agree);
  j.field("ambiguous", r.readings_ambiguous);
  j.end_object();
  const Cadence& c = r.cadence;
  j.key("cadence").begin_object();
  j.field("measured", c.measured);
  // Without a measured cadence the object holds just the reason; readers must test "measured"
  // before they look for the timing keys.
  if (!c.measured) {
    j.field("why_not", c.why_not);
  } else {
    j.field("line_periods", c.periods);
    j.field("line_period_s", c.line_period_s);
    j.field("bound_by", c.bound_by);
    // Writes null for a figure that was not measured, so that the set of keys is the same for
    // every measured cadence.
    auto opt = [&](const char* name, const std::optional<double>& v) {
      j.key(name);
      if (v) {
        j.value(*v);
      } else {
        j.null();
      }
    };
    opt("conversion_period_s", c.conversion_period_s);
    j.key("rate_sps");
    if (c.rate_sps) {
      j.value(*c.rate_sps);
    } else {
      j.null();
    }
    opt("char_time_s", c.char_time_s);
    opt("char_time_se_s", c.char_time_se);
    opt("delay_s", c.delay_s);
    opt("delay_se_s", c.delay_se);
    j.field("chunked", c.chunked);
    j.field("chunk_bytes", c.chunk_bytes);
    j.field("chunk_interval_s", c.chunk_interval_s);
  }
  j.end_object();
  j.end_object();
  return j.str() + "\n";
}

}  // namespace pondus::log
