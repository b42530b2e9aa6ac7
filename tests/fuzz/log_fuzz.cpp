// Fuzzes pondus-log's reading of a console stream and the workbench output made from it. The
// input is an 8-byte head (the image's scale, timed or not, the line period, the calibration
// mass, the seed of the chunk splits and arrival times, the live view's size) and then the
// stream. The stream goes to ConsoleLog in chunks of arbitrary length at growing arrival times,
// and to a Framer alongside at the same times, whose pieces are taken at the end; what must hold
// whatever the bytes:
//   - the pieces cover every input byte exactly once: each piece starts where the one before
//     ended, but a notice inside a reading line, which lies within the line; an echo's bytes are
//     "Count: " and its raw count, a line's (its notices taken out) "Count: " raw "Reading:
//     Count: " run "\n\r", a notice's the notice, a malformed fragment's its text, at most
//     MALFORMED_PIECE_LIMIT bytes;
//   - one record per piece, at the piece's first byte, of its kind; the same records whatever
//     the chunking (against the pieces decoded all at once); a record's time stamp is that of
//     its last byte or later, never before;
//   - every raw count in 0..16777215; a reading with its raw count is printed by the firmware's
//     arithmetic under both ends of its tare offset range, and its raw count and reading are
//     the line's run cut in two;
//   - the codes written for replay are one 24-bit code a line ("0x" and six hex digits) and
//     give back the stream's raw counts in the order the firmware read them;
//   - the figures are finite or absent, their CSV holds numbers or nothing, the calibration is
//     finite, the plot script has one data line per sample and no non-finite number, the live
//     view draws the size it was asked for;
//   - the board check, fed the same chunks, passes only a stream the reader finds whole: 11
//     start-up echoes, at least MIN_LINES readings and no echo after them, no notice, nothing
//     malformed but before the first piece or cut off at the end; its reports are written.
// AddressSanitizer and UndefinedBehaviorSanitizer catch the rest.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tools/pondus-log/bench.h"
#include "tools/pondus-log/board_check.h"
#include "tools/pondus-log/calibration.h"
#include "tools/pondus-log/codes_writer.h"
#include "tools/pondus-log/console_log.h"
#include "tools/pondus-log/error_plot.h"
#include "tools/pondus-log/figures.h"
#include "tools/pondus-log/framer.h"
#include "tools/pondus-log/live.h"
#include "tools/pondus-log/plot.h"

namespace {

namespace pl = pondus::log;

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "property broken: %s\n%s\n", what, detail.c_str());
  std::abort();
}

void check(bool ok, const char* what, const std::string& detail = "") {
  if (!ok) fail(what, detail);
}

// The scales an image may be built with: the default, others of either sign, the extremes.
constexpr float kScales[] = {pl::SCALE, -80000.0F, 96650.0F,     -1000.0F, 1.0F,
                             -1.0F,     100.0F,    -16777215.0F, 7.5F};

// Chunk lengths and arrival-time steps, drawn from the seed in the input's head.
class Splits {
 public:
  explicit Splits(uint32_t seed) : state_(seed * 2654435761U + 1U) {}
  uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }

 private:
  uint32_t state_;
};

struct Chunk {
  size_t begin, end;
  double t;
};

bool is_finite(const std::optional<double>& v) {
  return !v || std::isfinite(*v);
}

std::string at(uint64_t offset) {
  return "at byte " + std::to_string(offset);
}

// A record without its time stamp, to compare two decodings of one stream.
std::string key(const pl::Record& r) {
  auto n = [](const std::optional<int32_t>& v) { return v ? std::to_string(*v) : "-"; };
  return std::to_string(static_cast<int>(r.kind)) + "|" + std::to_string(r.byte) + "|" +
         n(r.rearm_raw) + "|" + n(r.raw) + "|" + r.reading + "|" + n(r.offset_min) + "|" +
         n(r.offset_max) + "|" + r.note;
}

// Every piece against the bytes it claims, and the pieces against each other.
void check_frames(std::string_view stream, const std::vector<pl::Frame>& frames) {
  std::vector<size_t> order(frames.size());
  for (size_t i = 0; i < order.size(); ++i)
    order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return frames[a].begin < frames[b].begin; });
  uint64_t cursor = 0;
  const pl::Frame* line = nullptr;  // the last top-level piece, when a line
  std::string line_bytes;           // its bytes without its notices
  uint64_t line_cursor = 0;
  auto close_line = [&] {
    if (line == nullptr) return;
    line_bytes.append(stream.substr(line_cursor, line->end - line_cursor));
    const std::string expect = std::string(pl::COUNT_LABEL) + std::to_string(line->raw) +
                               std::string(pl::READING_LABEL) + std::string(pl::COUNT_LABEL) +
                               line->text + "\n\r";
    check(line_bytes == expect, "a line's bytes are its grammar", at(line->begin));
    line = nullptr;
  };
  for (size_t i : order) {
    const pl::Frame& f = frames[i];
    check(f.begin < f.end && f.end <= stream.size(), "a piece lies in the input", at(f.begin));
    const std::string_view bytes = stream.substr(f.begin, f.end - f.begin);
    if (f.begin != cursor) {
      // Only a notice may sit inside another piece, and only inside a reading line.
      check(f.type == pl::Frame::Type::Notice && line != nullptr && f.begin > line->begin &&
                f.begin >= line_cursor && f.end < line->end,
            "the pieces cover every byte exactly once",
            at(f.begin) + " (expected " + std::to_string(cursor) + ")");
      line_bytes.append(stream.substr(line_cursor, f.begin - line_cursor));
      line_cursor = f.end;
    } else {
      close_line();
      cursor = f.end;
    }
    switch (f.type) {
      case pl::Frame::Type::Echo:
        check(f.raw >= 0 && f.raw <= pl::RAW_COUNT_MAX, "an echo's raw count", at(f.begin));
        check(bytes == std::string(pl::COUNT_LABEL) + std::to_string(f.raw),
              "an echo's bytes are its label and count", at(f.begin));
        break;
      case pl::Frame::Type::Notice:
        check(bytes == pl::NOT_RESPONDING_NOTICE, "a notice's bytes are the notice", at(f.begin));
        break;
      case pl::Frame::Type::Malformed:
        check(f.end - f.begin <= pl::MALFORMED_PIECE_LIMIT, "a malformed piece within 4 KiB",
              at(f.begin) + ": " + std::to_string(f.end - f.begin) + " bytes");
        check(bytes == f.text, "a malformed piece holds its bytes", at(f.begin));
        break;
      case pl::Frame::Type::Line:
        check(f.raw >= 0 && f.raw <= pl::RAW_COUNT_MAX, "a line's re-arming raw count",
              at(f.begin));
        check(!f.splits.empty(), "a line has a split", at(f.begin));
        line = &f;
        line_bytes.clear();
        line_cursor = f.begin;
        break;
    }
  }
  close_line();
  check(cursor == stream.size(), "the pieces reach the end of the input",
        std::to_string(cursor) + " of " + std::to_string(stream.size()));
}

void check_records(const std::vector<pl::Frame>& frames, const std::vector<double>& last_byte_t,
                   double end_t, const std::vector<pl::Record>& records, float scale) {
  check(records.size() == frames.size(), "one record per piece",
        std::to_string(records.size()) + " records, " + std::to_string(frames.size()) + " pieces");
  for (size_t i = 0; i < records.size(); ++i) {
    const pl::Frame& f = frames[i];
    const pl::Record& r = records[i];
    check(r.byte == f.begin, "a record starts at its piece", at(r.byte) + " / " + at(f.begin));
    check(r.received_s >= last_byte_t[i] && r.received_s <= end_t,
          "a record is stamped when its last byte is in or later", at(r.byte));
    for (const auto& raw : {r.rearm_raw, r.raw}) {
      check(!raw || (*raw >= 0 && *raw <= pl::RAW_COUNT_MAX), "a record's raw count range",
            at(r.byte));
    }
    switch (f.type) {
      case pl::Frame::Type::Echo:
        check(r.kind == pl::Kind::StartupEcho && r.raw == f.raw, "an echo's record", at(r.byte));
        break;
      case pl::Frame::Type::Notice:
        check(r.kind == pl::Kind::Notice, "a notice's record", at(r.byte));
        break;
      case pl::Frame::Type::Malformed:
        check(r.kind == pl::Kind::Malformed && !r.raw && !r.rearm_raw, "a fragment's record",
              at(r.byte));
        break;
      case pl::Frame::Type::Line:
        if (r.kind == pl::Kind::Malformed) break;  // no split under the known offset
        check(r.kind == pl::Kind::Reading && r.rearm_raw == f.raw, "a line's record", at(r.byte));
        check(r.offset_min && r.offset_max && *r.offset_min <= *r.offset_max &&
                  *r.offset_min >= 0 && *r.offset_max <= pl::RAW_COUNT_MAX,
              "a reading's tare offsets", at(r.byte));
        if (!r.raw) {
          check(r.reading.empty(), "an undecided reading has no text", at(r.byte));
          break;
        }
        check(std::to_string(*r.raw) + r.reading == f.text, "a reading is its run cut in two",
              at(r.byte));
        check(pl::format_reading(*r.raw, *r.offset_min, scale) == r.reading &&
                  pl::format_reading(*r.raw, *r.offset_max, scale) == r.reading,
              "the firmware prints the reading under its tare offsets",
              at(r.byte) + ": raw " + std::to_string(*r.raw) + " reading " + r.reading);
        break;
    }
  }
}

// The raw counts in the order the firmware read them: the echoes, then per line the re-arming
// conversion and, when known, the reading's.
void check_codes(const std::vector<pl::Frame>& frames, const std::vector<pl::Record>& records) {
  std::vector<int32_t> expect;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].type == pl::Frame::Type::Echo) expect.push_back(frames[i].raw);
    if (records[i].kind == pl::Kind::Reading) {
      expect.push_back(frames[i].raw);
      if (records[i].raw) expect.push_back(*records[i].raw);
    }
  }
  const pl::CodesFile codes = pl::codes_file(records, "fuzz");
  std::vector<int32_t> got;
  size_t pos = 0;
  const std::string& text = codes.text;
  while (pos < text.size()) {
    const size_t nl = text.find('\n', pos);
    check(nl != std::string::npos, "every codes line ends", text.substr(pos, 40));
    const std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (!line.empty() && line[0] == '#') continue;
    check(line.size() == 8 && line.compare(0, 2, "0x") == 0 &&
              line.find_first_not_of("0123456789ABCDEF", 2) == std::string::npos,
          "a code is 0x and six hex digits", line);
    const auto code = static_cast<uint32_t>(std::strtoul(line.c_str() + 2, nullptr, 16));
    got.push_back(static_cast<int32_t>(code ^ 0x800000U));
  }
  check(got == expect, "the codes give back the raw counts",
        std::to_string(got.size()) + " codes, " + std::to_string(expect.size()) + " counts");
  check(codes.codes == got.size(), "the codes counted", std::to_string(codes.codes));
}

// A CSV value: empty or a finite number.
void check_figures(const pl::Figures& f, size_t records) {
  for (const auto& v :
       {f.sd_counts, f.sd_uncertainty, f.peak_to_peak, f.effective_bits, f.noise_free_bits,
        f.drift_counts_per_x, f.drift_uncertainty, f.drift_kg_per_hour(), f.resolution_g()}) {
    check(is_finite(v), "a figure is finite or absent");
  }
  check(std::isfinite(f.noise_estimate) && f.noise_estimate >= 0, "the noise estimate");
  check(std::isfinite(f.threshold) && f.threshold >= pl::MIN_THRESHOLD_COUNTS, "the threshold");
  check(!f.sd_counts || *f.sd_counts >= 0, "the noise is no negative number");
  for (const pl::Sample& s : f.samples) {
    check(s.record < records && std::isfinite(s.x), "a sample", std::to_string(s.record));
  }
  for (const auto* stretches : {&f.stretches, &f.moving}) {
    for (const pl::Stretch& s : *stretches) {
      check(s.first <= s.last && s.last < f.samples.size() && s.count >= pl::MIN_SETTLED &&
                s.count <= s.last - s.first + 1 && std::isfinite(s.mean_raw) &&
                std::isfinite(s.sd_raw) && std::isfinite(s.slope) &&
                std::isfinite(s.peak_to_peak) && s.moving == (stretches == &f.moving),
            "a settled or moving stretch", std::to_string(s.first));
    }
  }
  for (const auto* events : {&f.jumps, &f.steps, &f.rails}) {
    for (const pl::Event& e : *events) {
      check(e.record < records && std::isfinite(e.size_counts), "an event's record");
      if (e.kind != pl::Event::Kind::Rail) check(e.sample < f.samples.size(), "an event's sample");
    }
  }
  for (const pl::EchoJump& e : f.echo_jumps) {
    check(e.record < records && std::isfinite(e.size_counts), "a start-up echo off the others");
  }
  const std::string csv = pl::figures_csv(f);
  size_t pos = csv.find('\n') + 1;
  while (pos < csv.size()) {
    const size_t nl = csv.find('\n', pos);
    const std::string row = csv.substr(pos, nl - pos);
    pos = nl + 1;
    const size_t c1 = row.find(',');
    const size_t c2 = row.find(',', c1 + 1);
    check(c1 != std::string::npos && c2 != std::string::npos &&
              row.find(',', c2 + 1) == std::string::npos,
          "a figures row has three fields", row);
    const std::string value = row.substr(c1 + 1, c2 - c1 - 1);
    if (value.empty()) continue;
    char* end = nullptr;
    const double v = std::strtod(value.c_str(), &end);
    check(*end == '\0' && std::isfinite(v), "a figure's value is a finite number", row);
  }
  check(!pl::figures_table(f).empty(), "the figures table");
}

// Words of a gnuplot script that stand for numbers that are none.
void check_plot(const std::vector<pl::Record>& records, const pl::Figures& f) {
  if (f.samples.empty()) return;
  const std::string script = pl::plot_script(records, f);
  size_t word = 0;
  for (size_t i = 0; i <= script.size(); ++i) {
    const char c = i < script.size() ? script[i] : ' ';
    if (c == ' ' || c == '\n' || c == ',' || c == ':' || c == '[' || c == ']' || c == '(' ||
        c == ')') {
      const std::string w = script.substr(word, i - word);
      check(w.find("nan") == std::string::npos && w.find("inf") == std::string::npos,
            "the plot script holds finite numbers", w);
      word = i + 1;
    }
  }
  const std::string open = "$data << EOD\n";
  const size_t begin = script.find(open);
  check(begin != std::string::npos, "the plot script has its data");
  const size_t end = script.find("\nEOD\n", begin);
  check(end != std::string::npos, "the plot data ends");
  size_t lines = 0;
  for (size_t p = begin + open.size(); p <= end;) {
    const size_t nl = script.find('\n', p);
    const std::string line = script.substr(p, nl - p);
    p = nl + 1;
    if (line.empty()) continue;
    ++lines;
    check(std::count(line.begin(), line.end(), ' ') == 2, "a plot data line has three fields",
          line);
  }
  check(lines == f.samples.size(), "one plot data line per sample",
        std::to_string(lines) + " of " + std::to_string(f.samples.size()));
}

void check_live(const std::vector<pl::Record>& records, bool timed, double now, int rows, int cols,
                bool utf8) {
  pl::LiveView view("fuzz");
  if (!timed) view.set_untimed();
  for (const pl::Record& r : records)
    view.add(r);
  view.stable();
  const std::vector<std::string> screen = view.render(now, rows, cols, utf8);
  check(static_cast<int>(screen.size()) == std::max(rows, 3), "the live view's rows",
        std::to_string(screen.size()) + " for " + std::to_string(rows));
  for (const std::string& line : screen) {
    int width = 0;
    for (char c : line)
      width += (static_cast<unsigned char>(c) & 0xC0U) != 0x80U ? 1 : 0;
    check(width <= std::max(cols, 20), "the live view's columns", line);
  }
}

void check_bench(const pl::Figures& figures, double mass_kg, float scale) {
  pl::BenchArgs args;
  char plan[200];
  std::snprintf(plan, sizeof plan, "0@20C,%.9g,+%.9g,%.9g,0,%.9g,0@30C", mass_kg, mass_kg / 500,
                2 * mass_kg, mass_kg);
  args.plan_text = plan;
  if (!pl::parse_plan(plan, "", args.plan).empty()) return;
  args.evaluate = true;
  const pl::BenchReport r = pl::bench_report(figures, args, scale);
  if (!r.error.empty()) return;
  check(std::isfinite(r.calibration.counts_per_kg) && r.calibration.counts_per_kg != 0 &&
            std::isfinite(r.calibration.u_counts_per_kg),
        "the session's calibration is finite");
  for (const pl::StepReadings& s : r.session.steps)
    check(!s.samples.empty() && s.used > 0 && std::isfinite(s.raw), "every step has readings");
  check(r.evaluation.has_value() && !r.evaluation->candidates.empty(), "the class evaluation");
  for (const pl::ClassVerdict& v : r.evaluation->candidates) {
    for (const pl::TestResult& t : v.tests)
      check(std::isfinite(t.value_e) && std::isfinite(t.u_e), "the tests' figures are finite",
            t.name + ": " + t.figure);
    check(!v.verdict.empty(), "a verdict");
  }
  const std::string script = pl::error_plot_script(*r.evaluation);
  const std::string data = script.substr(script.find("$up << EOD"));
  check(data.find("nan") == std::string::npos && data.find("inf") == std::string::npos,
        "the error plot's data are numbers", data);
}

}  // namespace

// The board check on the stream in the same chunks: what a PASS needs of the records.
void check_board(std::string_view stream, const std::vector<Chunk>& chunks, float scale, bool timed,
                 const std::vector<pl::Record>& records) {
  pl::CheckOptions options;
  options.scale = scale;
  options.timed = timed;
  pl::BoardCheck board(options);
  for (const Chunk& c : chunks)
    board.feed(stream.substr(c.begin, c.end - c.begin), c.t);
  board.finish();
  const pl::CheckResult r = board.result();
  check(pl::check_text(r).rfind(r.pass ? "board check: PASS" : "board check: FAIL", 0) == 0,
        "the check's report says its verdict");
  check(!pl::check_json(r).empty(), "the check's JSON");
  check(r.pass == r.findings.empty(), "a PASS has no finding, a FAIL one at least");
  if (!r.pass) return;
  size_t echoes = 0, readings = 0;
  bool good_piece = false;
  for (size_t i = 0; i < records.size(); ++i) {
    const pl::Record& rec = records[i];
    check(rec.kind != pl::Kind::Notice, "a PASS without notices", key(rec));
    if (rec.kind == pl::Kind::Malformed) {
      const bool cut_off = i + 1 == records.size() &&
                           rec.note.find("truncated at the end of the input") != std::string::npos;
      check(!good_piece || cut_off, "a PASS with nothing malformed among its pieces", key(rec));
      continue;
    }
    good_piece = true;
    if (rec.kind == pl::Kind::StartupEcho) {
      check(readings == 0, "a PASS with no echo after its readings", key(rec));
      ++echoes;
    } else if (rec.kind == pl::Kind::Reading) {
      ++readings;
    }
  }
  check(echoes == pl::STARTUP_CONVERSIONS, "a PASS after a whole start-up");
  check(readings >= pl::MIN_LINES, "a PASS on enough lines");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t HEAD = 8;
  if (size < HEAD) return 0;
  const float scale = kScales[data[0] % (sizeof kScales / sizeof kScales[0])];
  const bool timed = (data[1] & 1U) != 0;
  const bool utf8 = (data[1] & 4U) != 0;
  pl::FigureOptions options;
  options.scale = scale;
  options.timed = timed;
  if (!timed && (data[1] & 2U) != 0) options.line_period_s = (data[2] + 1) * 0.01;
  const double mass_kg = (data[3] + 1) * 0.05;
  Splits splits(static_cast<uint32_t>(data[4] | (data[5] << 8)));
  const int rows = data[6] % 64;
  const int cols = data[7] % 160;
  const std::string_view stream(reinterpret_cast<const char*>(data) + HEAD, size - HEAD);

  // The chunks, as a port hands them over.
  std::vector<Chunk> chunks;
  double t = 0;
  for (size_t pos = 0; pos < stream.size();) {
    const uint32_t r = splits.next();
    const size_t len = (r & 7U) == 0 ? 0 : 1 + (r >> 3) % 64;
    const size_t end = std::min(stream.size(), pos + len);
    t += ((r >> 10) & 3U) == 0 ? 0.0 : ((r >> 12) % 2000) * 1e-4;
    chunks.push_back({pos, end, t});
    pos = end;
  }
  const double end_t = t + 0.5;

  pl::ConsoleLog log(scale);
  pl::Framer framer(scale);
  std::vector<pl::Record> records;
  std::vector<pl::Frame> frames;
  std::vector<double> byte_t(stream.size());
  for (const Chunk& c : chunks) {
    log.feed(stream.substr(c.begin, c.end - c.begin), c.t);
    for (size_t i = c.begin; i < c.end; ++i) {
      byte_t[i] = c.t;
      framer.feed(stream[i], c.t);
    }
    for (pl::Record& r : log.take())
      records.push_back(std::move(r));
  }
  log.finish(end_t);
  framer.finish(end_t);
  for (pl::Record& r : log.take())
    records.push_back(std::move(r));
  for (pl::Frame& f : framer.take())
    frames.push_back(std::move(f));

  check_frames(stream, frames);
  std::vector<double> last_byte_t;
  last_byte_t.reserve(frames.size());
  for (const pl::Frame& f : frames)
    last_byte_t.push_back(byte_t[f.end - 1]);
  check_records(frames, last_byte_t, end_t, records, scale);

  // The same pieces decoded at once, not chunk by chunk.
  pl::Decoder decoder;
  for (const pl::Frame& f : frames)
    decoder.add(f);
  decoder.finish();
  const std::vector<pl::Record> whole = decoder.take();
  check(whole.size() == records.size(), "the same records whatever the chunks");
  for (size_t i = 0; i < whole.size(); ++i) {
    check(key(whole[i]) == key(records[i]) && whole[i].received_s == records[i].received_s,
          "the same records whatever the chunks", key(whole[i]));
  }

  check_codes(frames, records);
  const pl::Figures figures = pl::compute_figures(records, options);
  check_figures(figures, records.size());
  const pl::Calibration c = pl::calibrate(records, figures, mass_kg);
  if (c.error.empty()) {
    check(c.loaded && *c.loaded < figures.stretches.size(), "the loaded stretch");
    check(std::isfinite(c.counts_per_kg) && c.counts_per_kg != 0 && std::isfinite(c.uncertainty) &&
              std::isfinite(c.resolution_g) && std::isfinite(c.peak_to_peak_g),
          "the calibration is finite");
  }
  check(!pl::calibration_text(c, figures, scale).empty(), "the calibration text");
  check_bench(figures, mass_kg, scale);
  check_plot(records, figures);
  check_live(records, timed, end_t, rows, cols, utf8);
  check_board(stream, chunks, scale, timed, records);
  return 0;
}
