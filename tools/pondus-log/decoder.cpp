/*
 * Finds which possible split of a console line is meant, by the tare offset that fits it. add
 * sorts the frames: echoes build up the start-up state, the first line after them goes through
 * start_up, which fixes offset_ or begins an inference, and add_line then splits the line or
 * leaves it waiting. While inferring, feasible_ shrinks line by line and settle tests the waiting
 * entries against it. All records pass through queue_, and take hands out only its ready front, so
 * input order holds.
 */
#include "tools/pondus-log/decoder.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "console/protocol.h"

namespace pondus::log {
namespace {

constexpr size_t STARTUP_ECHOES = 11;    // one dropped by the arming, ten for the tare
constexpr size_t NOTE_BYTES_SHOWN = 64;  // of a malformed fragment, in its note

// Walks both sets once, so both must be sorted and disjoint. The range that ends first is left
// behind, as it can meet nothing further on. {0-10, 20-30} with {5-25} gives {5-10, 20-25}.
OffsetSet intersect(const OffsetSet& a, const OffsetSet& b) {
  OffsetSet out;
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const int32_t lo = std::max(a[i].lo, b[j].lo);
    const int32_t hi = std::min(a[i].hi, b[j].hi);
    if (lo <= hi) out.push_back({lo, hi});
    if (a[i].hi < b[j].hi) {
      ++i;
    } else {
      ++j;
    }
  }
  return out;
}

// The splits' ranges may overlap and come in any order, while intersect needs them sorted and
// disjoint. Ranges that merely touch are joined as well, hence the + 1: 0-4 and 5-9 become 0-9.
OffsetSet union_of(const std::vector<Split>& splits) {
  OffsetSet ranges;
  for (const Split& s : splits)
    ranges.push_back(s.offsets);
  std::sort(ranges.begin(), ranges.end(),
            [](const OffsetRange& x, const OffsetRange& y) { return x.lo < y.lo; });
  OffsetSet out;
  for (const OffsetRange& r : ranges) {
    if (!out.empty() && r.lo <= out.back().hi + 1) {
      out.back().hi = std::max(out.back().hi, r.hi);
    } else {
      out.push_back(r);
    }
  }
  return out;
}

bool meets(const OffsetRange& r, const OffsetSet& set) {
  return std::any_of(set.begin(), set.end(),
                     [&](const OffsetRange& s) { return s.lo <= r.hi && r.lo <= s.hi; });
}

std::string escaped(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    // Through unsigned char, a byte such as 0xFF prints as \xFF; a signed char would be widened to
    // a negative int and print eight digits.
    const auto b = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\\') {
      out += "\\\\";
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

std::string candidates(const std::vector<const Split*>& splits) {
  std::string out;
  for (const Split* s : splits) {
    if (!out.empty()) out += " or ";
    out += "raw " + std::to_string(s->raw) + " reading " + s->reading;
  }
  return out;
}

void add_note(std::string& note, const std::string& more) {
  if (!note.empty()) note += "; ";
  note += more;
}

}  // namespace

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::StartupEcho:
      return "startup_echo";
    case Kind::Reading:
      return "reading";
    case Kind::Notice:
      return "notice";
    case Kind::Malformed:
      return "malformed";
  }
  return "?";
}

void Decoder::add(const Frame& frame) {
  Record record;
  record.byte = frame.begin;
  record.received_s = frame.received_s;
  switch (frame.type) {
    case Frame::Type::Echo:
      // The first echo after reading lines: the firmware started again, and the lines waiting
      // for their split get no help from what follows (the next line starts anew): settled
      // now, as they would be then, so that an echo flood waits behind none of them.
      if (echoes_ == 0 && seen_line_) settle(true);
      ++echoes_;
      last_echoes_.push_back(frame.raw);
      if (last_echoes_.size() > STARTUP_ECHOES - 1) last_echoes_.pop_front();
      record.kind = Kind::StartupEcho;
      record.raw = frame.raw;
      record.note = "start-up echo " + std::to_string(echoes_);
      push(std::move(record));
      return;
    case Frame::Type::Notice:
      record.kind = Kind::Notice;
      record.note = pondus::console::NOT_RESPONDING;
      push(std::move(record));
      return;
    case Frame::Type::Malformed:
      // A fragment among the echoes may have been one of them, so start_up then infers the offset
      // even if 11 others were counted. A fragment before the first echo leaves the flag alone.
      if (echoes_ > 0) echoes_garbled_ = true;
      // The start of the fragment is enough to recognise it; its length says the rest.
      record.note = frame.why + ": \"" +
                    escaped(std::string_view(frame.text).substr(0, NOTE_BYTES_SHOWN)) + "\"";
      if (frame.text.size() > NOTE_BYTES_SHOWN) {
        record.note += "... (" + std::to_string(frame.text.size()) + " bytes)";
      }
      push(std::move(record));
      return;
    case Frame::Type::Line:
      // Echoes counted so far mean that this line ends a start-up. The very first line of a stream
      // goes the same way, to begin an inference when no echo came before it. Later lines keep the
      // offset or the ranges already found.
      if (echoes_ > 0 || !seen_line_) start_up();
      add_line(frame);
      return;
  }
}

void Decoder::start_up() {
  if (echoes_ == 0) {
    start_note_ = "joined midway, no start-up seen: tare offset inferred from the readings";
    restart_inference();
  } else if (echoes_ >= STARTUP_ECHOES && !echoes_garbled_) {
    // The first echo is the arming conversion; the ten after it are the tare.
    int64_t sum = 0;
    for (int32_t raw : last_echoes_) {
      sum += raw;
    }
    settle(true);
    // Integer division drops the fraction: ten echoes that sum to 84000007 give 8400000.
    offset_ = static_cast<int32_t>(sum / static_cast<int64_t>(STARTUP_ECHOES - 1));
    start_note_ = "tare offset " + std::to_string(*offset_) + " from the start-up echoes";
    if (echoes_ > STARTUP_ECHOES) {
      start_note_ += " (the last 11 of " + std::to_string(echoes_) + ")";
    }
  } else {
    start_note_ = "start-up " + std::string(echoes_garbled_ ? "garbled" : "incomplete") + " (" +
                  std::to_string(echoes_) +
                  " echoes, 11 expected): tare offset inferred from the readings";
    restart_inference();
  }
  echoes_ = 0;
  last_echoes_.clear();
  echoes_garbled_ = false;
  seen_line_ = true;
}

// The waiting lines are settled first, because decide writes feasible_ and inferred_lines_ into
// their records; after the reset they would be judged against the whole range of counts.
void Decoder::restart_inference() {
  settle(true);
  offset_.reset();
  feasible_ = {OffsetRange{0, RAW_COUNT_MAX}};
  inferred_lines_ = 0;
}

void Decoder::add_line(const Frame& line) {
  ++lines_;
  Entry entry;
  entry.record.kind = Kind::Reading;
  entry.record.byte = line.begin;
  entry.record.received_s = line.received_s;
  entry.record.rearm_raw = line.raw;
  entry.record.note = std::exchange(start_note_, {});
  entry.splits = line.splits;
  entry.line_number = lines_;

  if (!offset_) {
    // Each line can only narrow the offsets: with 100-200 still possible, a line whose splits
    // allow 150-160 or 900-950 leaves 150-160.
    OffsetSet allowed = intersect(feasible_, union_of(line.splits));
    if (allowed.empty()) {
      // No offset fits this line and the ones before: the earlier lines are settled as they
      // stand and the inference starts again from this line.
      restart_inference();
      add_note(entry.record.note,
               "the lines before disagree with this one on the tare offset: inferring it anew");
      allowed = union_of(line.splits);
    }
    feasible_ = std::move(allowed);
    ++inferred_lines_;
    entry.ready = false;
    queue_.push_back(std::move(entry));
    // The narrower feasible_ may decide earlier lines as well as this one, so the whole queue is
    // tested again.
    settle(false);
    return;
  }

  const int32_t offset = *offset_;
  std::vector<const Split*> fitting;
  for (const Split& s : line.splits) {
    if (s.offsets.lo <= offset && offset <= s.offsets.hi) fitting.push_back(&s);
  }
  Record& record = entry.record;
  record.offset_min = offset;
  record.offset_max = offset;
  // Just one fitting split fills in the count and the reading. With several, both stay empty and
  // the note lists the candidates; the record is still a reading.
  if (fitting.size() == 1) {
    record.raw = fitting.front()->raw;
    record.reading = fitting.front()->reading;
  } else if (fitting.size() > 1) {
    add_note(record.note, "ambiguous split: " + candidates(fitting));
  } else {
    // The line contradicts a known offset, so the record gives up its re-arming count and offsets
    // too, and the text goes into the note.
    record.kind = Kind::Malformed;
    record.rearm_raw.reset();
    record.offset_min.reset();
    record.offset_max.reset();
    add_note(record.note, "no split of \"" + line.text + "\" gives its reading with tare offset " +
                              std::to_string(offset) + ": \"Count: " + std::to_string(line.raw) +
                              "Reading: Count: " + line.text + "\\n\\r\"");
    record.implied_scale = implied_scale(line.text, line.raw, offset);
    if (record.implied_scale) {
      char scale[64];
      std::snprintf(scale, sizeof scale, "%.0f", *record.implied_scale);
      add_note(record.note, std::string("its reading follows from a scale of about ") + scale +
                                " counts per unit");
    }
  }
  push(std::move(record));
}

void Decoder::settle(bool force_all) {
  for (Entry& entry : queue_) {
    if (entry.ready) continue;
    std::vector<const Split*> fitting;
    for (const Split& s : entry.splits) {
      if (meets(s.offsets, feasible_)) fitting.push_back(&s);
    }
    if (fitting.size() == 1 || force_all || lines_ - entry.line_number >= WINDOW) {
      decide(entry, fitting);
    }
  }
}

void Decoder::decide(Entry& entry, const std::vector<const Split*>& fitting) {
  Record& record = entry.record;
  // Needs at least one range in feasible_. The record gets the outer ends only, gaps included:
  // {100-110, 300-310} is written as 100 to 310.
  record.offset_min = feasible_.front().lo;
  record.offset_max = feasible_.back().hi;
  const std::string lines =
      std::to_string(inferred_lines_) + " line" + (inferred_lines_ == 1 ? "" : "s");
  if (fitting.size() == 1) {
    record.raw = fitting.front()->raw;
    record.reading = fitting.front()->reading;
    add_note(record.note, "tare offset inferred from " + lines);
  } else {
    std::vector<const Split*> all;
    for (const Split& s : entry.splits)
      all.push_back(&s);
    // If no split fits, all of the line's splits are listed, so that the note still shows what the
    // line could have meant.
    add_note(record.note, "ambiguous split: " + candidates(fitting.empty() ? all : fitting) +
                              " (tare offset not settled by " + lines + ")");
  }
  entry.ready = true;
}

// These entries are ready from the start, yet they leave only after any undecided line ahead of
// them.
void Decoder::push(Record record) {
  Entry entry;
  entry.record = std::move(record);
  queue_.push_back(std::move(entry));
  // Pieces that are no lines (noise, notices) piling up behind a line that waits: it waits no
  // longer.
  if (queue_.size() > MAX_WAITING) settle(true);
}

void Decoder::finish() {
  settle(true);
}

std::vector<Record> Decoder::take() {
  std::vector<Record> out;
  // Stops at the first undecided line, even when ready records stand behind it; skipping it would
  // put the records out of input order.
  while (!queue_.empty() && queue_.front().ready) {
    out.push_back(std::move(queue_.front().record));
    queue_.pop_front();
  }
  return out;
}

}  // namespace pondus::log
