// The command line of every pondus tool (pondus-sim, pondus-emu, pondus-log): one parser, one
// help layout, one message style and one set of exit statuses.
//
//   - Every option takes its value as the next argument or after '=' (--seed 7, --seed=7) and
//     may be given once. A next argument that looks like an option ("--" and a name, or "-"
//     and a letter) is taken for one, never for the value: "--report --seed 7" and
//     "--report -h" say that --report needs a value, and a value that starts so is given after
//     '=' (--report=-h). "-" alone and negative numbers ("--offset -5") are values.
//   - -h/--help prints the help text on stdout and exits 0, whatever else is on the line, but
//     not where it stands in the place of a value ("--report -h", refused as above);
//     --version prints "<program> <version> (revision <git revision>)" and exits 0.
//   - A bad command line prints one message on stderr, "<program>: <message>" and the hint
//     "try '<program> --help'", nothing on stdout, and exits with EXIT_BAD_INPUT. The message
//     names the option ("--noise: \"x\" is not a number") or the file ("codes.txt:7: ...").
#ifndef PONDUS_TOOLS_CLI_CLI_H
#define PONDUS_TOOLS_CLI_CLI_H

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pondus::tools {

// Exit statuses, the same for the three tools.
inline constexpr int EXIT_OK = 0;          // the run ended as the command line asked
inline constexpr int EXIT_RUN_FAILED = 1;  // the run failed or an output was lost (a message says)
inline constexpr int EXIT_BAD_INPUT = 2;   // refused before the run: nothing written to stdout

// One option. `apply` gets the value ("" for an option without one) and returns "" when it is
// accepted, or the error without the option's name, which the parser puts in front.
struct Option {
  std::string name;     // with its dashes: "--report"
  std::string metavar;  // "FILE"; empty = the option takes no value
  std::string help;     // one paragraph; the help text wraps it
  std::function<std::string(const std::string& value)> apply;
  std::string section = "";  // not empty: the option starts a new group headed by this line
};

struct CommandLine {
  std::string program;                 // "pondus-log"
  std::string synopsis = "[options]";  // after the program's name on the usage line
  std::string summary;                 // what the tool does: a paragraph, wrapped
  std::vector<Option> options;
  // Arguments that are not options ("-" included): none when `operand` is empty. It is called
  // once; a second operand is refused.
  std::string operand_name;  // "FILE", for messages
  std::function<std::string(const std::string& value)> operand;
  std::string epilogue;  // after the options (columns, exit statuses): a paragraph, wrapped
};

struct CliResult {
  enum class Action { Run, Help, Version, Bad };
  Action action = Action::Run;
  std::string error;            // Bad: the message (without the program's name)
  std::set<std::string> given;  // the options on the command line, by name
  bool has(const std::string& name) const { return given.count(name) != 0; }
};

CliResult parse_command_line(const CommandLine& cli, int argc, const char* const* argv);

// The --help text: usage line, summary, the options by group with --help and --version, the
// rules every tool shares, the epilogue. Lines stay within 100 columns.
std::string help_text(const CommandLine& cli);

// "<program> <version> (revision <git revision>)": the project's version and the commit built.
std::string version_text(const std::string& program);

// Prints a Help or Version result on stdout, or a Bad one on stderr, and gives the exit status;
// nullopt for a Run. A help text that cannot be written (stdout full or closed) is a failure.
std::optional<int> finish_parse(const CommandLine& cli, const CliResult& result);

// Prints "<program>: <message>" and the --help hint on stderr; returns EXIT_BAD_INPUT.
int refuse(const std::string& program, const std::string& message);

// Prints "<program>: <message>" on stderr; returns EXIT_RUN_FAILED.
int fail(const std::string& program, const std::string& message);

// Memory ran out (std::bad_alloc reached main, every output not finished discarded on the way):
// prints "<program>: out of memory<what>: ..." on stderr without taking more, returns
// EXIT_RUN_FAILED. `what`: "" or what needed it (": the emulator's code translator needs ...").
int out_of_memory(const char* program, const char* what);

// Values as every tool reads them. Each returns "" and sets `out`, or the message.
// A decimal number: digits with an optional sign, point and exponent ("-0.5", "1e-3", "+200");
// no blanks, no inf, nan or hex; the whole text used.
std::string parse_decimal(const std::string& text, double& out);
// A whole number in [min, max]: decimal digits only (no sign, no blanks), e.g. "16".
std::string parse_whole(const std::string& text, uint64_t min, uint64_t max, uint64_t& out);

// `s` in double quotes for a message, anything unprintable as \xNN and cut after `limit`
// bytes ("..." then says so), so that a bad value of any length gives a short message.
std::string quote(const std::string& s, std::size_t limit = 60);

}  // namespace pondus::tools

#endif  // PONDUS_TOOLS_CLI_CLI_H
