/*
 * Reads a tool's command line against its table of options and writes the help, version and error
 * texts that go with it. parse_command_line() hands each value to its option's function and gives
 * a CliResult; finish_parse() turns that into an exit status, or into nullopt when the run should
 * start. The parser itself prints nothing: a problem comes back as a message, and an empty string
 * means accepted. Options are applied in the order they stand, so those before a bad one have
 * already taken effect when it is refused.
 */
#include "tools/cli/cli.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "pondus/version.h"

namespace pondus::tools {
namespace {

constexpr std::size_t HELP_COLUMN = 28;
constexpr std::size_t WIDTH = 100;

// Appends `text` wrapped to `width` columns, every line but the first indented by `indent`.
// A '\n' in `text` ends a line where the writer wants one.
void wrap(std::string& out, const std::string& text, std::size_t column, std::size_t indent) {
  // `column` is where the cursor already stands, so the caller may have written the start of the
  // line. An empty text gives just the line's end.
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find_first_of(" \n", pos);
    if (end == std::string::npos) end = text.size();
    const std::size_t word = end - pos;
    // The 1 is the blank before the word: at column 95 a word of 4 ends at 100 and stays, one of 5
    // would end at 101 and goes to the next line. Nothing breaks at the indent, so a word longer
    // than the line is written whole.
    if (column > indent && column + 1 + word > WIDTH) {
      out += '\n';
      out.append(indent, ' ');
      column = indent;
    } else if (column > indent && word > 0) {
      out += ' ';
      ++column;
    }
    out.append(text, pos, word);
    column += word;
    if (end < text.size() && text[end] == '\n') {
      out += '\n';
      out.append(indent, ' ');
      column = indent;
    }
    pos = end + 1;
  }
  out += '\n';
}

void option_line(std::string& out, const std::string& name, const std::string& metavar,
                 const std::string& help) {
  std::string head = "  " + name + (metavar.empty() ? "" : " " + metavar);
  // Two blanks at least part the name from the help: a head of 26 characters shares the line, one
  // of 27 gets its own. The cleared head is then padded to 28 blanks, which puts the help in its
  // column on the next line.
  if (head.size() + 2 > HELP_COLUMN) {
    out += head + '\n';
    head.clear();
  }
  head.resize(HELP_COLUMN, ' ');
  out += head;
  wrap(out, help, HELP_COLUMN, HELP_COLUMN);
}

// Matches the whole name, so an abbreviation is not found. The pointer goes into cli.options and
// holds while that vector is unchanged.
const Option* find(const CommandLine& cli, std::string_view name) {
  for (const Option& o : cli.options) {
    if (name == o.name) return &o;
  }
  return nullptr;
}

bool write_all(FILE* f, const std::string& text) {
  // fwrite may only fill the stream's buffer; the flush makes a full disk show here, while the
  // exit status can still tell of it.
  return std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0;
}

}  // namespace

std::string quote(const std::string& s, std::size_t limit) {
  std::string q = "\"";
  // The limit counts bytes before escaping: 60 unprintable ones become 240 characters.
  const std::size_t shown = s.size() > limit ? limit : s.size();
  for (std::size_t i = 0; i < shown; ++i) {
    // Where char is signed, a byte such as 0xE9 is negative and would print as FFFFFFE9 without
    // the cast.
    const auto u = static_cast<unsigned char>(s[i]);
    if (u >= 0x20 && u < 0x7F && u != '"' && u != '\\') {
      q += s[i];
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02X", u);
      q += buf;
    }
  }
  q += "\"";
  if (shown < s.size()) q += "... (" + std::to_string(s.size()) + " bytes)";
  return q;
}

std::string parse_decimal(const std::string& text, double& out) {
  bool ok = !text.empty();
  for (char c : text) {
    // strtod alone would also take leading blanks, "inf", "nan" and hex, so the characters are
    // checked first.
    if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E')) {
      ok = false;
    }
  }
  if (ok) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // "1-2" passes the filter but strtod stops at the '-', so the end does not match; "1e999" is
    // read whole but gives infinity. Both are refused, with `out` untouched.
    ok = end == text.c_str() + text.size() && std::isfinite(v);
    if (ok) out = v;
  }
  return ok ? "" : quote(text) + " is not a number";
}

std::string parse_whole(const std::string& text, uint64_t min, uint64_t max, uint64_t& out) {
  const std::string range =
      " is out of range (" + std::to_string(min) + " to " + std::to_string(max) + ")";
  if (text.empty()) return quote(text) + " is not a whole number";
  uint64_t v = 0;
  bool overflow = false;
  for (char c : text) {
    if (c < '0' || c > '9') return quote(text) + " is not a whole number";
    const auto d = static_cast<uint64_t>(c - '0');
    // Tests v * 10 + d before computing it, as the sum would wrap. With v = 1844674407370955161, d
    // = 5 gives the largest uint64_t and passes, while d = 6 lowers the bound to
    // 1844674407370955160 and is an overflow.
    if (v > (UINT64_MAX - d) / 10) overflow = true;
    // The scan goes on after an overflow, so that a later letter is still reported as not a whole
    // number.
    if (!overflow) v = v * 10 + d;
  }
  if (overflow || v < min || v > max) return quote(text) + range;
  out = v;
  return "";
}

namespace {

// An argument that stands for an option, not for a value: "--" and a name, or "-" and a
// letter ("-h"). "-" alone (standard input) and "-0.5" are values.
bool looks_like_option(std::string_view a) {
  return a.size() >= 2 && a[0] == '-' &&
         (a[1] == '-' || (a[1] >= 'a' && a[1] <= 'z') || (a[1] >= 'A' && a[1] <= 'Z'));
}

// The option `arg` names when it takes its value from the next argument, else null.
const Option* takes_next(const CommandLine& cli, std::string_view arg) {
  if (arg.size() < 2 || arg[0] != '-' || arg.find('=') != std::string_view::npos) return nullptr;
  const Option* o = find(cli, arg);
  return o != nullptr && !o->metavar.empty() ? o : nullptr;
}

}  // namespace

CliResult parse_command_line(const CommandLine& cli, int argc, const char* const* argv) {
  // Two passes: the first looks for help and version alone, so they win over errors anywhere on
  // the line; the second checks and applies, stopping at the first error.
  CliResult r;
  // -h, --help and --version wherever an option may stand; the place of a value is not one.
  bool version = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "-h" || a == "--help") {
      r.action = CliResult::Action::Help;
      return r;
    }
    // Only remembered, since a --help further on takes precedence.
    if (a == "--version") version = true;
    // Steps over the value, so that the "-h" of "--report -h" reaches the second pass and is
    // refused there.
    if (takes_next(cli, a) != nullptr) ++i;
  }
  if (version) {
    r.action = CliResult::Action::Version;
    return r;
  }
  auto bad = [&](std::string message) {
    r.action = CliResult::Action::Bad;
    r.error = std::move(message);
    return r;
  };

  bool operand_seen = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.size() < 2 || arg[0] != '-') {
      if (!cli.operand) return bad("unexpected argument " + quote(arg));
      if (operand_seen) return bad("one " + cli.operand_name + " at a time: " + quote(arg));
      operand_seen = true;
      if (std::string e = cli.operand(arg); !e.empty()) return bad(e);
      continue;
    }
    const std::size_t eq = arg.find('=');
    // Without '=' `eq` is npos and the whole argument is the name. The first '=' splits, so a
    // value may hold others.
    const std::string name = arg.substr(0, eq);
    const Option* o = find(cli, name);
    if (o == nullptr) return bad("unknown option " + quote(name));

    const bool takes_value = !o->metavar.empty();
    std::string value;
    if (eq != std::string::npos) {
      if (!takes_value) return bad(name + " takes no value");
      value = arg.substr(eq + 1);
    } else if (takes_value) {
      if (i + 1 >= argc) return bad(name + " needs a value (" + name + " " + o->metavar + ")");
      if (looks_like_option(argv[i + 1])) {
        return bad(name + " needs a value (" + name + " " + o->metavar + "); " +
                   quote(argv[i + 1]) + " is taken for an option: a value that starts so " +
                   "goes after '=' (" + name + "=" + o->metavar + ")");
      }
      value = argv[++i];
    }
    // The bare name is recorded, so "--seed 1 --seed=2" counts as a repeat; this comes before
    // apply, which never sees the second value.
    if (!r.given.insert(name).second) return bad(name + " is given twice");
    if (o->apply) {
      if (std::string e = o->apply(value); !e.empty()) return bad(name + ": " + e);
    }
  }
  return r;
}

std::string help_text(const CommandLine& cli) {
  std::string out = "usage: " + cli.program + " " + cli.synopsis + "\n";
  wrap(out, cli.summary, 0, 0);
  // The "options:" heading appears only when the first option brings no section of its own.
  bool grouped = false;
  for (const Option& o : cli.options) {
    if (!o.section.empty()) {
      out += "\n" + o.section + "\n";
      grouped = true;
    } else if (!grouped) {
      out += "\noptions:\n";
      grouped = true;
    }
    option_line(out, o.name, o.metavar, o.help);
  }
  out += "\n";
  option_line(out, "-h, --help", "", "Print this text and exit.");
  option_line(out, "--version", "", "Print the program's name and version and exit.");
  out += "\n";
  wrap(out,
       "Every option takes its value as the next argument or after '=' (--seed 7, --seed=7) "
       "and may be given once; a value that starts with '-' and a letter goes after '=' "
       "(--report=-h). Exit status: 0 the run ended as asked; 1 the run failed, an output "
       "was lost or memory ran out (a message on stderr says which); 2 a bad command line, an "
       "unreadable input or an unwritable output, refused before the run with one message on "
       "stderr, nothing on stdout and no file touched; 130 or 143 (128 and the signal: the "
       "process ends by it) SIGINT or SIGTERM stopped the run: no file written (any already "
       "there are as they were), standard output cut short. A file is written beside its name "
       "and put in place once complete.",
       0, 0);
  if (!cli.epilogue.empty()) {
    out += "\n";
    wrap(out, cli.epilogue, 0, 0);
  }
  return out;
}

std::string version_text(const std::string& program) {
  return program + " " + PONDUS_VERSION + " (revision " + PONDUS_REVISION + ")\n";
}

std::optional<int> finish_parse(const CommandLine& cli, const CliResult& result) {
  switch (result.action) {
    case CliResult::Action::Run:
      return std::nullopt;
    case CliResult::Action::Help:
    case CliResult::Action::Version: {
      const std::string text =
          result.action == CliResult::Action::Help ? help_text(cli) : version_text(cli.program);
      if (!write_all(stdout, text)) return fail(cli.program, "writing standard output failed");
      return EXIT_OK;
    }
    case CliResult::Action::Bad:
      return refuse(cli.program, result.error);
  }
  return EXIT_BAD_INPUT;
}

int refuse(const std::string& program, const std::string& message) {
  std::fprintf(stderr, "%s: %s\ntry '%s --help'\n", program.c_str(), message.c_str(),
               program.c_str());
  return EXIT_BAD_INPUT;
}

int fail(const std::string& program, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", program.c_str(), message.c_str());
  return EXIT_RUN_FAILED;
}

int out_of_memory(const char* program, const char* what) {
  std::fprintf(stderr,
               "%s: out of memory%s: the run stopped; no file written (any already there are as "
               "they were)\n",
               program, what);
  return EXIT_RUN_FAILED;
}

}  // namespace pondus::tools
