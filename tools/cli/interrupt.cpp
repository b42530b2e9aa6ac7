#include "tools/cli/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "tools/cli/output.h"

namespace pondus::tools {
namespace {

volatile sig_atomic_t noted = 0;
char abandon_message[160];  // written whole by the handler
size_t abandon_length = 0;

constexpr int STOPPING[] = {SIGINT, SIGTERM, SIGHUP};

[[noreturn]] void die(int sig) {
  remove_unfinished();
  ::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);  // not reached: the default action of these signals ends the process
}

void on_abandon(int sig) {
  const char* name = signal_name(sig);
  // "<program>: " is in the message; the signal's name and the rest follow.
  (void)!::write(STDERR_FILENO, abandon_message, abandon_length);
  (void)!::write(STDERR_FILENO, name, std::strlen(name));
  static constexpr char REST[] =
      ": stopped; files not written (any already there are as they were), standard output "
      "cut short\n";
  (void)!::write(STDERR_FILENO, REST, sizeof REST - 1);
  die(sig);
}

void on_note(int sig) {
  noted = sig;
}

void on_pipe(int sig) {
  die(sig);
}

void install(int sig, void (*handler)(int)) {
  struct sigaction old {};
  if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  for (int s : STOPPING)
    sigaddset(&sa.sa_mask, s);
  sigaddset(&sa.sa_mask, SIGPIPE);
  sa.sa_flags = 0;  // no SA_RESTART: a blocked read returns, and the loop looks at the flag
  ::sigaction(sig, &sa, nullptr);
}

}  // namespace

void handle_interrupts(Interrupts mode, const char* program) {
  const size_t n = std::strlen(program);
  abandon_length = 0;
  if (n + 3 < sizeof abandon_message) {
    std::memcpy(abandon_message, program, n);
    std::memcpy(abandon_message + n, ": ", 2);
    abandon_length = n + 2;
  }
  for (int sig : STOPPING)
    install(sig, mode == Interrupts::Abandon ? on_abandon : on_note);
  install(SIGPIPE, on_pipe);
}

int interrupted() {
  return noted;
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGPIPE:
      return "SIGPIPE";
  }
  return "a signal";
}

void end_by_signal(int sig) {
  die(sig);
}

}  // namespace pondus::tools
