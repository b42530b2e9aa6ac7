// What SIGINT, SIGTERM, SIGHUP and SIGPIPE do to a tool's run. A signal the tool was started
// with ignored stays ignored (a background job's SIGINT, a caller's SIGPIPE).
//
// With Interrupts::Abandon (pondus-sim, pondus-emu: a run that cannot stop half-way in a useful
// state) the signal ends the process at once: the handler removes the outputs not yet in place
// (tools/cli/output.h: their files are left as they were), says so on stderr and ends the
// process by the signal itself, so that a shell sees 130 for SIGINT, 143 for SIGTERM, and a
// calling script stops as it would for any program Ctrl-C ends.
//
// With Interrupts::Note (pondus-log, whose read loop ends on its own) SIGINT, SIGTERM and
// SIGHUP are only noted: interrupted() gives the signal, and the tool ends its run, then calls
// end_by_signal() if the run was cut short, after discarding what it could not finish.
//
// SIGPIPE (a reader that went away) always abandons the run, silently.
#ifndef PONDUS_TOOLS_CLI_INTERRUPT_H
#define PONDUS_TOOLS_CLI_INTERRUPT_H

namespace pondus::tools {

enum class Interrupts { Abandon, Note };

// Installs the handlers; `program` names the tool in the message.
void handle_interrupts(Interrupts mode, const char* program);

// The signal noted (Interrupts::Note), or 0.
int interrupted();

// "SIGINT", "SIGTERM", "SIGHUP", "SIGPIPE".
const char* signal_name(int sig);

// Removes the outputs not yet in place and ends the process by `sig`.
[[noreturn]] void end_by_signal(int sig);

}  // namespace pondus::tools

#endif  // PONDUS_TOOLS_CLI_INTERRUPT_H
