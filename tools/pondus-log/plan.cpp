/*
 * Turns the text of a plan into a list of absolute loads and reports the first fault as a message,
 * an empty string meaning success. The text is cut at commas, line ends and comments, and each
 * piece is parsed on its own; what depends on the step before, such as an added mass or a repeated
 * load, is settled afterwards in the loop that holds the list. A file is read whole and then takes
 * the same path, its name leading the messages. After a failure the plan may hold the steps read
 * so far.
 */
#include "tools/pondus-log/plan.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "tools/cli/cli.h"

namespace pondus::log {
namespace {

namespace tools = pondus::tools;

// Largest load a step may name: far beyond any cell the ADC reads.
constexpr double MAX_STEP_KG = 1e6;

std::string_view trimmed(std::string_view s) {
  // A carriage return counts as blank, so files with CRLF line ends parse like the others.
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// "1.5", "1.5kg", "250g" in kilograms.
std::string mass(std::string_view text, double& kg) {
  double unit = 1.0;
  // "kg" has to be tried first, since it ends in "g" too: "1.5kg" would otherwise leave "1.5k" as
  // the number. "250g" becomes 250 * 1e-3 = 0.25.
  if (ends_with(text, "kg")) {
    text.remove_suffix(2);
  } else if (ends_with(text, "g")) {
    text.remove_suffix(1);
    unit = 1e-3;
  }
  double value = 0;
  if (!tools::parse_decimal(std::string(text), value).empty()) {
    return "is not a mass (kg, or with its unit: 1.5kg, 250g)";
  }
  kg = value * unit;
  if (std::fabs(kg) > MAX_STEP_KG) return "is out of range (up to 1000000 kg)";
  return "";
}

std::string step(std::string_view text, PlanStep& out) {
  std::string_view load = text;
  // The temperature is cut off first, so that the unit of the mass is again at the end: "0@35C"
  // splits into "0" and "35C".
  if (const size_t at = text.find('@'); at != std::string_view::npos) {
    std::string_view temperature = text.substr(at + 1);
    load = text.substr(0, at);
    if (!ends_with(temperature, "C")) return "has a temperature that is not degrees Celsius (35C)";
    temperature.remove_suffix(1);
    double celsius = 0;
    if (!tools::parse_decimal(std::string(temperature), celsius).empty() || celsius < -100 ||
        celsius > 200) {
      return "has a temperature that is not degrees Celsius from -100 to 200 (35C)";
    }
    out.celsius = celsius;
  }
  const bool added = !load.empty() && load.front() == '+';
  if (added) load.remove_prefix(1);
  double kg = 0;
  if (std::string e = mass(load, kg); !e.empty()) return e;
  // An added mass leaves out.kg at 0 here; parse_plan fills it in, as only it knows the load
  // before.
  if (added) {
    if (kg <= 0) return "adds no mass (an added mass is more than 0)";
    out.extra_kg = kg;
  } else {
    if (kg < 0) return "is a load below zero";
    out.kg = kg;
  }
  return "";
}

}  // namespace

double Plan::max_kg() const {
  double m = 0;
  for (const PlanStep& s : steps)
    m = std::max(m, s.kg);
  return m;
}

std::string parse_plan(std::string_view text, const std::string& origin, Plan& out) {
  out.steps.clear();
  size_t line = 1;
  // Captures `line` by reference, so a message carries the line reached when it is made, not the
  // one at the start.
  auto where = [&](size_t n, std::string_view item) {
    std::string w = origin.empty() ? "" : origin + ":" + std::to_string(line) + ": ";
    return w + "step " + std::to_string(n) + " " + tools::quote(std::string(item));
  };
  size_t pos = 0;
  bool after_comma = false;
  // The <= gives a text that ends in a comma one more pass with an empty item: "0,1," is refused
  // for its step 3.
  while (pos <= text.size()) {
    size_t end = text.find_first_of(",\n#", pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view item = trimmed(text.substr(pos, end - pos));
    const char stop = end < text.size() ? text[end] : '\n';
    // Blank lines are nothing; an empty step between commas, or after the last one, is a fault.
    if (!item.empty() || stop == ',' || (after_comma && end >= text.size())) {
      const size_t n = out.steps.size() + 1;
      if (item.empty()) return where(n, item) + " is empty";
      if (n > MAX_PLAN_STEPS) {
        return where(n, item) + ": a plan holds at most " + std::to_string(MAX_PLAN_STEPS) +
               " steps";
      }
      PlanStep s;
      s.text = std::string(item);
      if (std::string e = step(item, s); !e.empty()) return where(n, item) + " " + e;
      if (s.extra_kg) {
        if (out.steps.empty()) return where(n, item) + " adds a mass with no load before it";
        // Added masses build on each other: "2, +0.0014, +0.0014" gives loads of 2, 2.0014 and
        // 2.0028.
        s.kg = out.steps.back().kg + *s.extra_kg;
      } else if (!out.steps.empty() && std::fabs(s.kg - out.steps.back().kg) <= SAME_LOAD_KG) {
        return where(n, item) +
               " is the load of the step before: the stream shows the two as one (drop one)";
      }
      out.steps.push_back(s);
    }
    if (end >= text.size()) break;
    after_comma = text[end] == ',';
    // The step in front of the '#' is already stored. Moving `end` to the line end skips commas
    // inside the comment and lets the line be counted below.
    if (text[end] == '#') {
      end = text.find('\n', end);
      if (end == std::string_view::npos) break;
    }
    if (text[end] == '\n') ++line;
    pos = end + 1;
  }
  if (out.steps.size() < 2) {
    return (origin.empty() ? std::string() : origin + ": ") +
           "a plan needs at least two steps (the empty scale and a load)";
  }
  return "";
}

std::string load_plan_file(const std::string& path, Plan& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "cannot read " + path + ": " + std::strerror(errno);
  std::string text;
  char chunk[4096];
  std::string error;
  while (true) {
    // Errors leave the loop by break instead of returning, so that the descriptor is closed on
    // every path.
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "cannot read " + path + ": " + std::strerror(errno);
      break;
    }
    if (n == 0) break;
    text.append(chunk, static_cast<size_t>(n));
    // Checked after each chunk, so an endless input is given up at most 4096 bytes past the limit.
    if (text.size() > MAX_PLAN_FILE_BYTES) {
      error = path + " is larger than a plan (" + std::to_string(MAX_PLAN_FILE_BYTES) +
              " bytes at most)";
      break;
    }
  }
  ::close(fd);
  if (!error.empty()) return error;
  return parse_plan(text, path, out);
}

std::string plan_text(const Plan& plan) {
  std::string out;
  for (const PlanStep& s : plan.steps)
    out += (out.empty() ? "" : ", ") + s.text;
  return out;
}

}  // namespace pondus::log
