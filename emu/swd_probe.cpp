#include "emu/swd_probe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "emu/bus_pirate.h"

namespace pondus::emu {

namespace {

constexpr int NO_SESSION_CHECK_MS = 10;  // how often a line nobody holds is looked at
constexpr int WRITE_STALL_MS = 2000;     // a host that reads no answer for this long is gone
constexpr int PAUSE_EVERY_MS = 100;      // a running core pauses this often (the console shows)

std::atomic<int> g_signal{0};
int g_signal_pipe = -1;

extern "C" void on_signal(int sig) {
  g_signal.store(sig);
  const char b = 1;
  if (g_signal_pipe >= 0) {
    const ssize_t n = ::write(g_signal_pipe, &b, 1);
    (void)n;
  }
}

class Line {
 public:
  explicit Line(std::string path) : path_(std::move(path)) {}
  ~Line() { close_line(true); }

  void open_line() {
    fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0 || ::grantpt(fd_) != 0 || ::unlockpt(fd_) != 0) {
      throw std::runtime_error(std::string("--swd-probe: cannot open a pseudo-terminal: ") +
                               std::strerror(errno));
    }
    const char* slave = ::ptsname(fd_);
    if (slave == nullptr) throw std::runtime_error("--swd-probe: no name for the pseudo-terminal");
    slave_ = slave;
    // Raw from the start, as the adapter's port is: no echo of what the emulator answers.
    const int s = ::open(slave, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s >= 0) {
      termios t{};
      if (::tcgetattr(s, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(s, TCSANOW, &t);
      }
      ::close(s);
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    link();
  }

  // A fresh terminal at PATH, then the old one closed (its host reads an error): the link
  // never points at a terminal that is gone.
  void reopen() {
    const int old = fd_;
    open_line();
    ::close(old);
  }

  int fd() const { return fd_; }
  const std::string& slave() const { return slave_; }

  // Whether no program holds the slave side open (the master reads a hang-up).
  bool nobody() const {
    pollfd p{fd_, 0, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP) != 0;
  }

  // Every byte available now (empty: none).
  std::string read_available() {
    std::string out;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n > 0) {
        out.append(buf, static_cast<size_t>(n));
        // A short read took all there was: no second call to hear that nothing is left.
        if (static_cast<size_t>(n) < sizeof buf) return out;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      return out;  // EAGAIN, or EIO once the host has closed
    }
  }

  // False when the host took none of it for WRITE_STALL_MS.
  bool write_all(std::string_view bytes) {
    auto since = std::chrono::steady_clock::now();
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<size_t>(n));
        since = std::chrono::steady_clock::now();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) return false;
      const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - since)
                              .count();
      if (waited >= WRITE_STALL_MS) return false;
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, static_cast<int>(WRITE_STALL_MS - waited));
    }
    return true;
  }

 private:
  void link() {
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
      throw std::runtime_error("--swd-probe: " + path_ +
                               " exists and is not a symbolic link: it is not replaced");
    }
    const std::string tmp = path_ + ".new";
    ::unlink(tmp.c_str());
    if (::symlink(slave_.c_str(), tmp.c_str()) != 0 || ::rename(tmp.c_str(), path_.c_str()) != 0) {
      const std::string why = std::strerror(errno);
      ::unlink(tmp.c_str());
      throw std::runtime_error("--swd-probe: cannot link " + path_ + " to " + slave_ + ": " + why);
    }
  }

  void close_line(bool unlink_path) {
    if (fd_ < 0) return;
    if (unlink_path) {
      char target[256];
      const ssize_t n = ::readlink(path_.c_str(), target, sizeof target - 1);
      if (n > 0 && std::string(target, static_cast<size_t>(n)) == slave_) ::unlink(path_.c_str());
    }
    ::close(fd_);
    fd_ = -1;
  }

  std::string path_;
  std::string slave_;
  int fd_ = -1;
};

class Server {
 public:
  Server(const SwdProbeOptions& o, Chip& chip)
      : opt_(o), chip_(chip), line_(o.path), bp_(chip.pins()) {}

  RunResult run() {
    line_.open_line();
    std::fprintf(stderr, "pondus-emu: Bus Pirate SWD probe on %s (%s)\n", opt_.path.c_str(),
                 line_.slave().c_str());
    std::fflush(stderr);
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe");
    signal_read_ = pipe_fds[0];
    g_signal_pipe = pipe_fds[1];
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    struct sigaction old_int {
    }, old_term{};
    sigaction(SIGINT, &sa, &old_int);
    sigaction(SIGTERM, &sa, &old_term);

    chip_.power_on();
    last_byte_ = std::chrono::steady_clock::now();
    std::string why_ended;
    for (;;) {
      chip_.settle();
      if (g_signal.load() != 0) {
        why_ended = std::string("stopped by ") + (g_signal.load() == SIGINT ? "SIGINT" : "SIGTERM");
        break;
      }
      if (chip_.wants_to_run()) {
        run_core();
        if (opt_.pause) opt_.pause();
        serve(0);
        continue;
      }
      if (opt_.pause) opt_.pause();
      if (open_ ? false : idle_too_long()) {
        why_ended = "no word on the probe's line for " + std::to_string(opt_.idle_seconds) + " s";
        break;
      }
      serve(-1);
    }
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGTERM, &old_term, nullptr);
    g_signal_pipe = -1;
    ::close(pipe_fds[1]);
    ::close(signal_read_);
    Machine* m = chip_.machine();
    if (!why_ended.empty() && !m->debug().ended()) m->debug().kill(why_ended);
    return m->finish();
  }

 private:
  bool idle_too_long() const {
    return std::chrono::steady_clock::now() - last_byte_ > std::chrono::seconds(opt_.idle_seconds);
  }

  void session(bool open) {
    if (open == open_) return;
    open_ = open;
    if (!open) bp_.hang_up();
    chip_.session(open);
  }

  // Waits up to `timeout_ms` (-1: until something happens) for bytes or a change of session,
  // and serves what came.
  void serve(int timeout_ms) {
    if (!open_) {
      if (line_.nobody()) {
        if (timeout_ms != 0) wait_signal(NO_SESSION_CHECK_MS);
        if (line_.nobody()) return;
      }
      session(true);
    }
    pollfd p[2] = {{line_.fd(), POLLIN, 0}, {signal_read_, POLLIN, 0}};
    int r = 0;
    do {
      r = ::poll(p, 2, timeout_ms < 0 ? 1000 : timeout_ms);
    } while (r < 0 && errno == EINTR);
    if (r <= 0 || (p[1].revents & POLLIN) != 0) return;
    const std::string bytes = line_.read_available();
    if (!bytes.empty()) {
      last_byte_ = std::chrono::steady_clock::now();
      feed(bytes);
    }
    if (bytes.empty() && (p[0].revents & POLLHUP) != 0) session(false);
  }

  void feed(const std::string& bytes) {
    const BusPirate::Result r =
        bp_.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    chip_.settle();
    const bool written = line_.write_all(r.reply);
    if (r.closed || !written) {
      std::fprintf(stderr, "pondus-emu: probe line: %s; the line is closed, a new one is at %s\n",
                   r.closed ? r.message.c_str() : "the host reads no answer", opt_.path.c_str());
      std::fflush(stderr);
      line_.reopen();
      session(false);
    }
  }

  void wait_signal(int ms) {
    pollfd p{signal_read_, POLLIN, 0};
    ::poll(&p, 1, ms);
  }

  // Runs the core until it halts, the run ends, or the line has something to serve.
  void run_core() {
    Machine* m = chip_.machine();
    m->debug().request_halt(false);
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::thread watcher([&] {
      int quiet = 0;
      for (;;) {
        if (!open_ && line_.nobody()) {
          // Nobody on the line: look again now and then, a host may open it.
          pollfd p[2] = {{wake[0], POLLIN, 0}, {signal_read_, POLLIN, 0}};
          const int r = ::poll(p, 2, NO_SESSION_CHECK_MS);
          if ((p[0].revents & POLLIN) != 0) return;
          if (r > 0 || ++quiet * NO_SESSION_CHECK_MS >= PAUSE_EVERY_MS) break;
          continue;
        }
        pollfd p[3] = {{line_.fd(), POLLIN, 0}, {wake[0], POLLIN, 0}, {signal_read_, POLLIN, 0}};
        const int r = ::poll(p, 3, PAUSE_EVERY_MS);
        if (r < 0 && errno == EINTR) continue;
        if ((p[1].revents & POLLIN) != 0) return;
        break;
      }
      m->debug().request_halt();
    });
    chip_.run();
    const char b = 1;
    while (::write(wake[1], &b, 1) < 0 && errno == EINTR) {
    }
    watcher.join();
    ::close(wake[0]);
    ::close(wake[1]);
    m->debug().request_halt(false);
  }

  SwdProbeOptions opt_;
  Chip& chip_;
  Line line_;
  BusPirate bp_;
  bool open_ = false;
  int signal_read_ = -1;
  std::chrono::steady_clock::time_point last_byte_;
};

}  // namespace

RunResult serve_swd_probe(const SwdProbeOptions& options, Chip& chip) {
  Server server(options, chip);
  return server.run();
}

}  // namespace pondus::emu
