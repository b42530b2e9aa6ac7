/*
 * Lets one debugger at a time control an emulated machine over GDB's remote serial protocol on a
 * TCP socket. The server accepts connections in turn and keeps the machine across a plain
 * disconnect, so the next debugger finds it as it was left. Received bytes pass through a decoder
 * into a queue of events, and each packet in it is answered before the next is taken. While the
 * core runs, a second thread reads the socket and may use the decoder and queue; it is joined
 * before the serving thread touches them again. Another thread refuses other debuggers during a
 * session.
 */
#include "emu/gdb_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "emu/comparators.h"
#include "emu/debug_target.h"
#include "emu/fault.h"
#include "emu/rsp.h"
#include "emu/step_sequence.h"

namespace pondus::emu {

// Built on the first call and shared from then on. The regnum values are the numbers that p and P
// packets carry, and they go unchanged to DebugTarget::reg and set_reg, so both sides must keep
// the same numbering.
const std::string& target_xml() {
  static const std::string xml = [] {
    std::string x =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
        "<target version=\"1.0\">\n"
        "<architecture>armv6-m</architecture>\n"
        "<feature name=\"org.gnu.gdb.arm.m-profile\">\n";
    for (int r = 0; r <= 12; ++r) {
      x += "<reg name=\"r" + std::to_string(r) + "\" bitsize=\"32\" regnum=\"" + std::to_string(r) +
           "\" type=\"uint32\" group=\"general\"/>\n";
    }
    x += "<reg name=\"sp\" bitsize=\"32\" regnum=\"13\" type=\"data_ptr\" group=\"general\"/>\n"
         "<reg name=\"lr\" bitsize=\"32\" regnum=\"14\" type=\"uint32\" group=\"general\"/>\n"
         "<reg name=\"pc\" bitsize=\"32\" regnum=\"15\" type=\"code_ptr\" group=\"general\"/>\n"
         "<reg name=\"xpsr\" bitsize=\"32\" regnum=\"16\" type=\"uint32\" group=\"general\"/>\n"
         "</feature>\n"
         "<feature name=\"org.gnu.gdb.arm.m-system\">\n"
         "<reg name=\"msp\" bitsize=\"32\" regnum=\"17\" type=\"data_ptr\" group=\"system\"/>\n"
         "<reg name=\"psp\" bitsize=\"32\" regnum=\"18\" type=\"data_ptr\" group=\"system\"/>\n"
         "<reg name=\"primask\" bitsize=\"32\" regnum=\"19\" type=\"uint32\" group=\"system\"/>\n"
         "<reg name=\"control\" bitsize=\"32\" regnum=\"20\" type=\"uint32\" group=\"system\"/>\n"
         "</feature>\n"
         "</target>\n";
    return x;
  }();
  return xml;
}

namespace {

using Stop = DebugTarget::Stop;

// gdb asking for its next step within this long after a stop is gdb stepping on by itself, not
// a person at its prompt (emu/step_sequence.h).
constexpr int STEP_GAP_MS = 250;

// What `monitor console` shows at most: the last 64 KB the console sent.
constexpr size_t CONSOLE_KEPT = 64 * 1024;

// The list is written by hand beside the commands that monitor() compares against, so a new
// command needs a line here too. The other spellings monitor() takes, `reset init` and `cycles`,
// are not listed.
constexpr const char* MONITOR_HELP =
    "monitor reset [halt]  power-on reset of the emulated board (the HX711 model too): virtual\n"
    "                      time back to 0, the core halted at the reset vector\n"
    "monitor time          virtual time, CPU cycles and instructions so far\n"
    "monitor console       the console bytes the board has sent since reset (the last 64 KB)\n"
    "monitor why           why the server refused the last request it refused\n"
    "monitor help          this list\n";

// Ends a connection after its last reply: our side shut first, then what the peer still sends
// read and dropped until it closes too (or PACKET_TIMEOUT_MS has passed), then the socket
// closed. A socket closed with bytes unread sends a reset, and a reset can reach the peer before
// it has read the last reply (gdb then reports a communication error instead of the run's exit).
void hang_up(int fd) {
  ::shutdown(fd, SHUT_WR);
  // One deadline for the whole drain, so a peer that keeps sending cannot hold the socket open
  // longer.
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(PACKET_TIMEOUT_MS);
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          until - std::chrono::steady_clock::now())
                          .count();
    // Must end the loop here: a negative timeout would make poll wait without limit.
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
  }
  ::close(fd);
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, so the loop goes on with the rest. MSG_NOSIGNAL turns
    // a write to a closed peer into an error return instead of a SIGPIPE that would end the
    // process.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

constexpr const char* BUSY = "E.pondus-emu is busy: another debugger is connected (one at a time)";

// While one debugger is served, a thread takes every other connection at once and answers each
// of its packets with BUSY (gdb shows it as "Remote failure reply" and gives up), until that
// peer hangs up or PACKET_TIMEOUT_MS has passed; then it closes that connection. Once the
// served debugger has hung up, a newcomer is left waiting for the server instead: it is next.
class Turnaway {
 public:
  // The pipe is made before the thread starts, because the thread polls it from the first moment.
  // When the pipe cannot be made, the constructor throws with no thread to join.
  Turnaway(int listen_fd, int session_fd) : listen_fd_(listen_fd), session_fd_(session_fd) {
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe: " + std::string(strerror(errno)));
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~Turnaway() {
    // The byte is never read, so the pipe stays readable and each later poll in wait() and serve()
    // sees the stop as well. The descriptors are closed only after the join, since the thread
    // polls them until then.
    const char stop = 1;
    while (::write(wake_[1], &stop, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  Turnaway(const Turnaway&) = delete;
  Turnaway& operator=(const Turnaway&) = delete;

 private:
  // False when told to stop.
  bool wait(int fd, int timeout_ms) {
    pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    for (;;) {
      const int r = ::poll(p, 2, timeout_ms);
      if (r < 0 && errno == EINTR) continue;
      // The stop byte wins over data that is ready at the same time. A timeout or a failed poll
      // gives false too, so the caller only reads when data or the end of the stream is there.
      return r > 0 && (p[1].revents & POLLIN) == 0 && (p[0].revents & POLLIN) != 0;
    }
  }

  void serve() {
    for (;;) {
      // The session's socket is watched for its hang-up only. Its data belongs to the serving
      // thread, so POLLIN is not asked for and nothing is read here.
      pollfd p[3] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}, {session_fd_, POLLRDHUP, 0}};
      const int r = ::poll(p, 3, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 || (p[1].revents & POLLIN) != 0) return;
      if ((p[2].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
        // The served debugger is leaving: whoever connects now is served next.
        pollfd w{wake_[0], POLLIN, 0};
        // Only the stop is waited for from here on. A newcomer stays in the listen queue, where
        // accept_one finds it once this object is gone.
        while (::poll(&w, 1, -1) < 0 && errno == EINTR) {
        }
        return;
      }
      if ((p[0].revents & POLLIN) == 0) continue;
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      turn_away(fd);
    }
  }

  // Uses a decoder of its own and never reaches the machine, so a refused debugger cannot disturb
  // the session. Events other than whole packets are passed over without an answer.
  void turn_away(int fd) {
    rsp::Decoder decoder;
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(PACKET_TIMEOUT_MS);
    bool open = true;
    while (open) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            until - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0 || !wait(fd, static_cast<int>(left))) break;
      char buf[4096];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      std::vector<rsp::Event> events;
      decoder.feed(std::string_view(buf, static_cast<size_t>(n)), events);
      for (const rsp::Event& e : events) {
        if (e.kind != rsp::Event::Kind::Packet) continue;
        // The acknowledgement is always sent, because this side never agrees to QStartNoAckMode:
        // that request gets BUSY like the others.
        open = send_all(fd, "+") && send_all(fd, rsp::frame(BUSY));
        if (!open) break;
      }
    }
    hang_up(fd);
  }

  int listen_fd_;
  int session_fd_;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

// How a connection ended.
enum class Outcome { Disconnected, Detached, Killed, Ended, Silent };

class Server {
 public:
  // The builder is held by reference and called again at each reset, so it must outlive the
  // server. The options are copied.
  Server(const GdbOptions& o, const BuildMachine& build, Uart::Sink console)
      : opt_(o), build_(build), console_(std::move(console)) {}

  ~Server() {
    if (fd_ >= 0) ::close(fd_);
    if (listen_fd_ >= 0) ::close(listen_fd_);
  }

  // Listens first, so that an unusable address or port throws before a machine is built. Only a
  // plain disconnect goes round the loop; the other outcomes decide below how the run ends, and
  // finish() gives the result.
  RunResult run() {
    listen_on();
    reset_target();
    Outcome o = Outcome::Disconnected;
    while (o == Outcome::Disconnected) {
      if (!accept_one()) {
        o = Outcome::Silent;
        break;
      }
      {
        // The inner scope stops and joins the other thread before hang_up closes fd_. That thread
        // polls the same descriptor, whose number could otherwise be given to a new socket under
        // it.
        const Turnaway others(listen_fd_, fd_);
        o = serve_connection();
      }
      hang_up(fd_);
      // Marks the socket as closed, so that the destructor does not close the number a second
      // time.
      fd_ = -1;
    }
    ::close(listen_fd_);
    listen_fd_ = -1;
    switch (o) {
      case Outcome::Detached:
        // On without a debugger: no hooks left, full speed (the fast paths as the options
        // have them, whatever the last resume under breakpoints set), to the run's end.
        target_.reset();
        // resume() can return with the run not ended, so it is called until it reports Ended.
        while (machine_->debug().resume() != DebugPort::Halt::Ended) {
        }
        break;
      case Outcome::Killed:
        machine_->debug().kill("the debugger killed the run");
        break;
      case Outcome::Silent:
        machine_->debug().kill("no word from a debugger for " + std::to_string(opt_.idle_seconds) +
                               " s");
        break;
      case Outcome::Ended:
      case Outcome::Disconnected:
        break;
    }
    // The target was made on this machine's debug port, so it goes before the machine is finished.
    // After a detach it is gone already and this does nothing.
    target_.reset();
    return machine_->finish();
  }

 private:
  // --- socket ---------------------------------------------------------------------------------
  void listen_on() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(opt_.port);
    // inet_pton takes dotted numbers only, so a host name such as localhost ends in the error
    // below.
    if (inet_pton(AF_INET, opt_.address.c_str(), &addr.sin_addr) != 1) {
      throw std::runtime_error("--gdb-listen: \"" + opt_.address + "\" is not an IPv4 address");
    }
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error(std::string("socket: ") + strerror(errno));
    const int one = 1;
    // Lets a new run bind the port while closed connections of an earlier one still linger in the
    // kernel.
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 1) != 0) {
      throw std::runtime_error("cannot listen for GDB on " + opt_.address + ":" +
                               std::to_string(opt_.port) + ": " + strerror(errno));
    }
    // With port 0 the kernel picks a free port. Reading the address back makes the line below show
    // the port really in use.
    socklen_t len = sizeof addr;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    std::fprintf(stderr, "pondus-emu: GDB server on %s:%u, the core halted at the reset vector\n",
                 opt_.address.c_str(), ntohs(addr.sin_port));
    std::fflush(stderr);
  }

  bool accept_one() {
    pollfd p{listen_fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(opt_.idle_seconds) * 1000);
    // A timeout and a failed poll are treated alike: run() sees false and ends the run as Silent.
    if (r <= 0) return false;
    fd_ = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd_ < 0) return false;
    const int one = 1;
    // Replies are small and the debugger waits for each one, so they are sent at once and not
    // gathered into larger segments.
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The protocol state starts afresh for each peer: a half-read packet, queued events or the
    // no-ack mode of the last one must not carry over. The machine, its breakpoints and last_stop_
    // stay, so a `?` from a new debugger still gets the latest stop.
    decoder_ = rsp::Decoder{};
    pending_.clear();
    ack_mode_ = true;
    last_reply_.clear();
    return true;
  }

  // False when the peer is gone.
  bool send_raw(std::string_view bytes) { return send_all(fd_, bytes); }

  bool reply(std::string_view payload) {
    // The framed packet is kept so that a Nak can be answered with the same bytes.
    last_reply_ = rsp::frame(payload);
    return send_raw(last_reply_);
  }

  // The two timeouts differ in effect. PacketTimeout drops only this connection, while Idle means
  // no packet was under way for idle_seconds and ends the run.
  enum class Read { Data, Closed, PacketTimeout, Idle };

  Read read_more() {
    // A packet has PACKET_TIMEOUT_MS from its start to its end, however its bytes trickle in.
    int timeout = static_cast<int>(opt_.idle_seconds) * 1000;
    if (decoder_.inside_packet()) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - packet_since_)
                             .count();
      // The time already spent is taken off: 300 ms after the packet began, PACKET_TIMEOUT_MS less
      // 300 remain. The lower bound of 0 matters, as a negative timeout would wait for ever.
      timeout = static_cast<int>(std::max<int64_t>(0, PACKET_TIMEOUT_MS - spent));
    }
    pollfd p{fd_, POLLIN, 0};
    int r = 0;
    do {
      r = ::poll(&p, 1, timeout);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return decoder_.inside_packet() ? Read::PacketTimeout : Read::Idle;
    if (r < 0) return Read::Closed;
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return Read::Closed;
    // Noted before feed(), which can finish this packet and begin another in the same call.
    const bool was_inside = decoder_.inside_packet();
    std::vector<rsp::Event> events;
    decoder_.feed(std::string_view(buf, static_cast<size_t>(n)), events);
    // A packet begun in this read (or after one that ended in it) starts its time now.
    if (decoder_.inside_packet() && (!was_inside || !events.empty())) {
      packet_since_ = std::chrono::steady_clock::now();
    }
    for (auto& e : events)
      pending_.push_back(std::move(e));
    return Read::Data;
  }

  // --- one connection -------------------------------------------------------------------------
  Outcome serve_connection() {
    for (;;) {
      // The queue is emptied before the socket is read again, so packets that arrived together are
      // answered in the order they came.
      if (pending_.empty()) {
        switch (read_more()) {
          case Read::Data:
            continue;
          // A lost or stalled peer leaves the run waiting for the next debugger.
          case Read::Closed:
          case Read::PacketTimeout:
            return Outcome::Disconnected;
          case Read::Idle:
            return Outcome::Silent;
        }
      }
      rsp::Event e = std::move(pending_.front());
      pending_.pop_front();
      bool ok = true;
      switch (e.kind) {
        case rsp::Event::Kind::Packet: {
          // Acknowledged before it is handled, because a resume may not answer until the core
          // stops, long after the debugger would have sent the packet again.
          if (ack_mode_ && !send_raw("+")) return Outcome::Disconnected;
          std::optional<Outcome> o = handle(e.payload);
          if (o) return *o;
          break;
        }
        case rsp::Event::Kind::BadChecksum:
        case rsp::Event::Kind::Malformed:
          // Asks the peer to send the packet again. Without acknowledgements there is no such
          // request, and the damaged packet is dropped.
          if (ack_mode_) ok = send_raw("-");
          break;
        case rsp::Event::Kind::Oversized:
          // Acknowledged, then refused: a Nak would only bring the same oversized packet back.
          ok = (!ack_mode_ || send_raw("+")) && reply("E01");
          break;
        case rsp::Event::Kind::Nak:
          // Before the first reply of a connection there is nothing to repeat.
          if (!last_reply_.empty()) ok = send_raw(last_reply_);
          break;
        case rsp::Event::Kind::Interrupt:  // the core is halted already
        case rsp::Event::Kind::Ack:
          break;
      }
      if (!ok) return Outcome::Disconnected;
    }
  }

  // nullopt: keep serving.
  std::optional<Outcome> handle(const std::string& p) {
    // Sends an answer and keeps the connection; a failed send ends it as a disconnect.
    auto done = [&](std::string_view r) -> std::optional<Outcome> {
      if (!reply(r)) return Outcome::Disconnected;
      return std::nullopt;
    };
    auto starts = [&](std::string_view prefix) { return p.rfind(prefix, 0) == 0; };
    // An empty reply is the protocol's word for an unsupported request. Leaving here also makes
    // p[0] valid below.
    if (p.empty()) return done("");
    switch (p[0]) {
      case '?':
        return done(last_stop_);
      case 'g': {
        std::string out;
        for (int r = 0; r < DebugTarget::REGISTER_COUNT; ++r)
          out += rsp::le32_hex(target_->reg(r));
        return done(out);
      }
      case 'G': {
        const std::string_view hex = std::string_view(p).substr(1);
        // Registers follow one another at eight digits each, so register 2 takes digits 16 to 23.
        // A shorter or longer list is refused whole.
        if (hex.size() != 8U * DebugTarget::REGISTER_COUNT) return done("E01");
        std::vector<uint32_t> values;
        // All values are parsed before the first is set, so a bad digit near the end leaves every
        // register as it was.
        for (int r = 0; r < DebugTarget::REGISTER_COUNT; ++r) {
          const auto v = rsp::parse_le32_hex(hex.substr(8U * r, 8));
          if (!v) return done("E01");
          values.push_back(*v);
        }
        for (int r = 0; r < DebugTarget::REGISTER_COUNT; ++r)
          target_->set_reg(r, values[static_cast<size_t>(r)]);
        // The sequence follows the program counter and stack pointer from one stop to the next,
        // and the debugger may just have changed either.
        sequence_.end();
        return done("OK");
      }
      case 'p': {
        const auto n = rsp::parse_hex32(std::string_view(p).substr(1));
        // Checked while still unsigned: a number such as ffffffff would turn negative in the cast.
        if (!n || *n >= DebugTarget::REGISTER_COUNT) return done("E01");
        return done(rsp::le32_hex(target_->reg(static_cast<int>(*n))));
      }
      case 'P': {
        const size_t eq = p.find('=');
        if (eq == std::string::npos) return done("E01");
        const auto n = rsp::parse_hex32(std::string_view(p).substr(1, eq - 1));
        const auto v = rsp::parse_le32_hex(std::string_view(p).substr(eq + 1));
        // The register number is left to set_reg to judge; its false becomes E01.
        if (!n || !v || !target_->set_reg(static_cast<int>(*n), *v)) return done("E01");
        sequence_.end();
        return done("OK");
      }
      case 'm': {
        const auto range = address_length(std::string_view(p).substr(1));
        if (!range) return done("E01");
        // Each byte takes two hex digits, so half the payload is the most one reply can carry. The
        // protocol allows a shorter answer than was asked for.
        const uint32_t length = std::min<uint32_t>(range->second, rsp::MAX_PAYLOAD / 2);
        const std::string bytes = target_->read(range->first, length);
        // No bytes for a non-zero length means the address could not be read. A length of 0 is
        // answered with an empty reply.
        if (bytes.empty() && length != 0) return done("E01");
        return done(rsp::to_hex(bytes));
      }
      case 'M':
      case 'X': {
        const size_t colon = p.find(':');
        if (colon == std::string::npos) return done("E01");
        const auto range = address_length(std::string_view(p).substr(1, colon - 1));
        const std::string_view data = std::string_view(p).substr(colon + 1);
        // M carries the data as hex digits and X as raw bytes with escapes. From here on both are
        // the same write.
        const auto bytes = p[0] == 'M' ? rsp::from_hex(data) : rsp::unescape(data);
        if (!range || !bytes || bytes->size() != range->second) return done("E01");
        // A zero-length write, which gdb uses to find out whether X is supported, goes on to the
        // target. So does every write when the options hold no Flash.
        if (opt_.flash != nullptr && range->first < Flash::SIZE && range->second != 0) {
          return done(refuse("the write of " + std::to_string(range->second) + " bytes at " +
                             hex32(range->first) +
                             " is refused: flash is programmed by the flash commands (gdb's load "
                             "uses them), as on the chip, where a store to flash does nothing"));
        }
        const std::string refused = target_->write(range->first, *bytes);
        if (!refused.empty()) {
          return done(refuse("the write of " + std::to_string(range->second) + " bytes at " +
                             hex32(range->first) + " is refused: " + refused));
        }
        return done("OK");
      }
      case 'Z':
      case 'z':
        return done(point(p));
      case 'c':
      case 's':
      case 'C':
      case 'S': {
        // c[addr], s[addr], C sig[;addr], S sig[;addr]: the signal means nothing here.
        std::string_view rest = std::string_view(p).substr(1);
        // From C05;1000 the signal 05 is dropped and 1000 is left as the address. Without a
        // semicolon there is no address and the core goes on from its present PC.
        if (p[0] == 'C' || p[0] == 'S') {
          const size_t semi = rest.find(';');
          rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
        }
        if (!rest.empty()) {
          const auto a = rsp::parse_hex32(rest);
          if (!a) return done("E01");
          target_->set_reg(15, *a);
        }
        return go(p[0] == 's' || p[0] == 'S');
      }
      case 'D':
        // Answered before returning, because run() hangs up the connection next and only then lets
        // the machine run on.
        if (!reply("OK")) return Outcome::Disconnected;
        return Outcome::Detached;
      case 'k':
        return Outcome::Killed;
      case 'H':
      // H selects a thread and T asks whether one is alive. With a single thread the answer is the
      // same whatever the number.
      case 'T':
        return done("OK");
      case '!':
        return done("OK");
      default:
        break;
    }
    if (starts("qSupported")) {
      // PacketSize is in hex, as the protocol wants, and tells gdb the longest packet to send. The
      // memory map is offered only with a Flash, which the flash commands need.
      return done("PacketSize=" + hex(rsp::MAX_PAYLOAD) +
                  ";qXfer:features:read+;QStartNoAckMode+;swbreak+;hwbreak+;vContSupported+" +
                  (opt_.flash != nullptr ? ";qXfer:memory-map:read+" : ""));
    }
    if (p == "QStartNoAckMode") {
      if (!reply("OK")) return Outcome::Disconnected;
      // Acknowledgements stop with the next packet. This request had its own in serve_connection,
      // where the mode was still on.
      ack_mode_ = false;
      return std::nullopt;
    }
    if (starts("qXfer:features:read:")) return done(features(p));
    if (starts("qXfer:memory-map:read::") && opt_.flash != nullptr) {
      // The 23 characters skipped are the prefix just matched, whose two colons enclose an empty
      // annex.
      return done(xfer(memory_map(), std::string_view(p).substr(23)));
    }
    // Without a Flash these requests fall through to the empty reply, so gdb takes them as
    // unsupported.
    if (opt_.flash != nullptr) {
      if (starts("vFlashErase:")) return done(flash_erase(std::string_view(p).substr(12)));
      if (starts("vFlashWrite:")) return done(flash_write(p));
      if (p == "vFlashDone") return done(flash_done());
    }
    // 1 says that the server was attached to something already running, so gdb detaches when it
    // quits instead of killing it, and the run goes on to its end.
    if (p == "qAttached" || starts("qAttached:")) return done("1");
    if (p == "qC") return done("QC1");
    // The thread list is the one thread 1, and the next query gets l, the end of the list.
    if (p == "qfThreadInfo") return done("m1");
    if (p == "qsThreadInfo") return done("l");
    if (starts("qSymbol")) return done("OK");
    if (starts("qRcmd,")) return monitor(p.substr(6));
    // The r action lets gdb step through a range of addresses with one request instead of one for
    // every instruction.
    if (p == "vCont?") return done("vCont;c;C;s;S;t;r");
    if (starts("vCont;")) return vcont(std::string_view(p).substr(6));
    if (starts("vKill")) {
      if (!reply("OK")) return Outcome::Disconnected;
      return Outcome::Killed;
    }
    return done("");  // not supported
  }

  // Plain lower-case digits with no 0x and no leading zeros: 262144 gives 40000. The longest
  // result, 16 digits and the terminator, fits the buffer.
  static std::string hex(uint64_t v) {
    char buf[20];
    std::snprintf(buf, sizeof buf, "%" PRIx64, v);
    return buf;
  }

  // "ADDR,LENGTH" in hex.
  static std::optional<std::pair<uint32_t, uint32_t>> address_length(std::string_view s) {
    // 20000000,40 gives address 0x20000000 and length 64. Nothing is checked against the memory
    // here; each caller applies its own limits.
    const size_t comma = s.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const auto a = rsp::parse_hex32(s.substr(0, comma));
    const auto n = rsp::parse_hex32(s.substr(comma + 1));
    if (!a || !n) return std::nullopt;
    return std::make_pair(*a, *n);
  }

  // Sets or clears a breakpoint or watchpoint. comparators_ decides under opt_.limits whether one
  // more may be set, and target_ does the stopping. An insertion goes to comparators_ first and is
  // taken back there when target_ cannot set it, so that a point which does not exist takes up no
  // place.
  std::string point(const std::string& p) {
    // Z/z TYPE,ADDR,KIND-or-LENGTH
    const bool insert = p[0] == 'Z';
    // In Z0,1f4,2 the type is p[1], the comma p[2], and the address and kind start at index 3.
    if (p.size() < 3 || p[2] != ',') return "E01";
    const auto range = address_length(std::string_view(p).substr(3));
    if (!range) return "E01";
    const auto [address, n] = *range;
    switch (p[1]) {
      case '0':
      // Software and hardware breakpoints draw on the same comparators. The type is passed on only
      // so that the stop reply can name the kind that was hit.
      case '1': {
        if (!insert) {
          comparators_.remove_breakpoint(address);
          return target_->clear_breakpoint(address) ? "OK" : "E01";
        }
        if (std::string why = comparators_.add_breakpoint(address); !why.empty()) {
          return refuse(why);
        }
        sequence_.breakpoint(address);
        if (!target_->set_breakpoint(address, p[1] == '1')) {
          comparators_.remove_breakpoint(address);
          return refuse("the emulator cannot set a breakpoint at " + hex32(address));
        }
        return "OK";
      }
      case '2':
      case '3':
      case '4': {
        // Types 2, 3 and 4 are write, read and access. The target and the comparators each have an
        // enum of their own, so the type is translated twice.
        const WatchKind k = p[1] == '2'   ? WatchKind::Write
                            : p[1] == '3' ? WatchKind::Read
                                          : WatchKind::Access;
        const Comparators::Watch c = k == WatchKind::Write  ? Comparators::Watch::Write
                                     : k == WatchKind::Read ? Comparators::Watch::Read
                                                            : Comparators::Watch::Access;
        if (!insert) {
          comparators_.remove_watchpoint(c, address, n);
          return target_->clear_watchpoint(k, address, n) ? "OK" : "E01";
        }
        if (std::string why = comparators_.add_watchpoint(c, address, n); !why.empty()) {
          return refuse(why);
        }
        if (!target_->set_watchpoint(k, address, n)) {
          comparators_.remove_watchpoint(c, address, n);
          return refuse("the emulator cannot watch " + std::to_string(n) + " bytes at " +
                        hex32(address) + ": nothing the core can reach is there");
        }
        return "OK";
      }
      default:
        // An empty reply tells gdb that this type of point is not supported.
        return "";
    }
  }

  std::optional<Outcome> vcont(std::string_view actions) {
    // The first action decides: our one thread is every thread.
    const std::string_view first = actions.substr(0, actions.find(';'));
    // The thread suffix is cut off: s:1;c:2 gives s:1 and then s. A signal number after C or S
    // stays in the action but is not looked at.
    const std::string_view action = first.substr(0, first.find(':'));
    if (action.empty()) return reply("E01") ? std::nullopt : std::optional(Outcome::Disconnected);
    switch (action[0]) {
      case 'c':
      case 'C':
        return go(false);
      case 's':
      case 'S':
        return go(true);
      case 'r': {
        // rSTART,END: step while PC stays in [START, END).
        const auto range = address_length(action.substr(1));
        // The end is exclusive, so a range whose end is not above its start holds no address and
        // is refused.
        if (!range || range->second <= range->first) {
          return reply("E01") ? std::nullopt : std::optional(Outcome::Disconnected);
        }
        return go(Resume{Resume::Kind::Range, range->first, range->second});
      }
      case 't':
        // Packets are handled only while the core is halted, so there is nothing to stop. Signal 0
        // reports a halt that no event caused.
        last_stop_ = "T00thread:1;";
        return reply(last_stop_) ? std::nullopt : std::optional(Outcome::Disconnected);
      default:
        return reply("E01") ? std::nullopt : std::optional(Outcome::Disconnected);
    }
  }

  std::string features(const std::string& p) {
    // qXfer:features:read:ANNEX:OFFSET,LENGTH
    const std::string rest = p.substr(std::strlen("qXfer:features:read:"));
    const size_t colon = rest.find(':');
    // target.xml is the one annex served; E00 answers a request for another.
    if (colon == std::string::npos || rest.substr(0, colon) != "target.xml") return "E00";
    return xfer(target_xml(), std::string_view(rest).substr(colon + 1));
  }

  // A part of `document` for qXfer: "OFFSET,LENGTH" in hex; `m` and more to come or `l` last.
  static std::string xfer(const std::string& document, std::string_view offset_length) {
    const auto range = address_length(offset_length);
    if (!range) return "E00";
    // An offset at or past the end gets a bare l, which also closes a transfer whose last part
    // ended exactly there.
    if (range->first >= document.size()) return "l";
    // Half the payload leaves ample room for the marker in front. Of a 150-byte document, 0,64
    // returns m and 100 bytes, then 64,64 returns l and the last 50.
    const size_t n = std::min<size_t>(range->second, rsp::MAX_PAYLOAD / 2);
    const std::string part = document.substr(range->first, n);
    return (range->first + part.size() >= document.size() ? "l" : "m") + part;
  }

  // --- flash, as the flash commands program it ----------------------------------------------
  // The memory map tells gdb where the flash is and its erase unit (a row), so that `load`
  // erases and writes it with vFlashErase and vFlashWrite (and `break` there takes a hardware
  // breakpoint, as on the board); everything else is RAM to gdb, peripherals included.
  static const std::string& memory_map() {
    // The RAM region runs from the end of flash to the top of the address space. Its length is
    // worked out in 64 bits, since 2^32 does not fit in 32: with 256 KB of flash it is 0xfffc0000.
    static const std::string xml =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE memory-map PUBLIC \"+//IDN gnu.org//DTD GDB Memory Map V1.0//EN\" "
        "\"http://sourceware.org/gdb/gdb-memory-map.dtd\">\n"
        "<memory-map>\n"
        "<memory type=\"flash\" start=\"0x0\" length=\"0x" +
        hex(Flash::SIZE) +
        "\">\n"
        "<property name=\"blocksize\">0x" +
        hex(Flash::ROW) +
        "</property>\n"
        "</memory>\n"
        "<memory type=\"ram\" start=\"0x" +
        hex(Flash::SIZE) + "\" length=\"0x" + hex((uint64_t{1} << 32U) - Flash::SIZE) +
        "\"/>\n</memory-map>\n";
    return xml;
  }

  // vFlashErase:ADDR,LENGTH: whole rows, erased at once.
  std::string flash_erase(std::string_view args) {
    const auto range = address_length(args);
    if (!range) return "E01";
    const auto [address, length] = *range;
    // Added in 64 bits: 0xffffff00 plus 0x200 would wrap to 0x100 in 32 bits and pass as an
    // address inside flash.
    const uint64_t end = uint64_t{address} + length;
    if (end > Flash::SIZE || address % Flash::ROW != 0 || length % Flash::ROW != 0) {
      return refuse("vFlashErase of " + std::to_string(length) + " bytes at " + hex32(address) +
                    ": flash is erased in whole rows of " + std::to_string(Flash::ROW) +
                    " bytes inside its " + std::to_string(Flash::SIZE / 1024) + " KB");
    }
    const std::vector<uint8_t> erased(Flash::ROW, 0);
    // With rows of 256 bytes, 0x300 bytes at 0x100 are rows 1, 2 and 3; the row that `end` falls
    // on is not included.
    for (uint32_t row = address / Flash::ROW; row < end / Flash::ROW; ++row) {
      // Erasing is writing a row of zeros through the latch, so row protection applies here as it
      // does to any other row write.
      opt_.flash->load_latch(row / Flash::ROWS_PER_MACRO, 0, erased.data(), Flash::ROW);
      if (opt_.flash->write_row(row) != Flash::Result::Ok) {
        return refuse("vFlashErase: row " + std::to_string(row) + " (" + hex32(row * Flash::ROW) +
                      ") is protected");
      }
    }
    // The debug port is told that the code in this range is no longer what the core ran before.
    machine_->debug().code_changed(address, length);
    return "OK";
  }

  // vFlashWrite:ADDR:DATA: kept until vFlashDone programs the rows it falls in.
  std::string flash_write(const std::string& p) {
    const std::string_view args = std::string_view(p).substr(std::strlen("vFlashWrite:"));
    const size_t colon = args.find(':');
    if (colon == std::string_view::npos) return "E01";
    const auto address = rsp::parse_hex32(args.substr(0, colon));
    const auto bytes = rsp::unescape(args.substr(colon + 1));
    if (!address || !bytes) return "E01";
    // Checked before a byte is stored, so a refused packet adds nothing to the pending bytes.
    if (uint64_t{*address} + bytes->size() > Flash::SIZE) {
      return refuse("vFlashWrite of " + std::to_string(bytes->size()) + " bytes at " +
                    hex32(*address) + ": past the end of flash at " + hex32(Flash::SIZE));
    }
    // Keyed by address, so pieces may come in any order and split anywhere, and a byte sent twice
    // keeps its last value.
    for (size_t k = 0; k < bytes->size(); ++k)
      flash_pending_[*address + static_cast<uint32_t>(k)] = static_cast<uint8_t>((*bytes)[k]);
    return "OK";
  }

  // vFlashDone: every row written to is programmed, the rest of it as it was.
  std::string flash_done() {
    std::map<uint32_t, std::vector<uint8_t>> rows;
    for (const auto& [address, byte] : flash_pending_) {
      const uint32_t row = address / Flash::ROW;
      auto it = rows.find(row);
      if (it == rows.end()) {
        // A row starts from its present contents and the pending bytes are laid over it. Four
        // bytes at 0x1fe change the last two of row 1 and the first two of row 2, and the others
        // keep their values.
        const uint8_t* at = opt_.flash->bytes() + row * Flash::ROW;
        it = rows.emplace(row, std::vector<uint8_t>(at, at + Flash::ROW)).first;
      }
      it->second[address % Flash::ROW] = byte;
    }
    // Emptied before programming, so that after a refusal below the next load does not write these
    // bytes as well.
    flash_pending_.clear();
    for (const auto& [row, bytes] : rows) {
      opt_.flash->load_latch(row / Flash::ROWS_PER_MACRO, 0, bytes.data(), Flash::ROW);
      // write_row replaces the whole row. program_row could only turn bits on, and the old
      // contents would show through.
      if (opt_.flash->write_row(row) != Flash::Result::Ok) {
        return refuse("vFlashDone: row " + std::to_string(row) + " (" + hex32(row * Flash::ROW) +
                      ") is protected");
      }
      machine_->debug().code_changed(row * Flash::ROW, Flash::ROW);
    }
    return "OK";
  }

  // A request refused: the reply is the error alone (gdb takes the first packet after a
  // request as its reply, and accepts console text only while the target runs or for a monitor
  // command). The reason goes to stderr and is kept for `monitor why`.
  std::string refuse(const std::string& why) {
    last_refusal_ = why;
    std::fprintf(stderr, "pondus-emu: %s\n", why.c_str());
    std::fflush(stderr);
    return "E01";
  }

  // Text for the debugger's console, as O packets: only while the target runs (before its stop
  // reply) or in answer to a monitor command (before its OK).
  bool message(const std::string& text) {
    // 512 characters become 1024 hex digits behind the O. An empty text sends no packet at all.
    for (size_t i = 0; i < text.size(); i += 512) {
      if (!reply("O" + rsp::to_hex(std::string_view(text).substr(i, 512)))) return false;
    }
    return true;
  }

  std::optional<Outcome> monitor(const std::string& hex_command) {
    const auto command = rsp::from_hex(hex_command);
    if (!command) return reply("E01") ? std::nullopt : std::optional(Outcome::Disconnected);
    std::string text;
    // The three spellings do the same, because a reset always leaves the core halted for the
    // debugger.
    if (*command == "reset" || *command == "reset halt" || *command == "reset init") {
      reset_target();
      text = "emulated board reset: virtual time 0, the core halted at the reset vector\n";
    } else if (*command == "time" || *command == "cycles") {
      char buf[200];
      std::snprintf(
          buf, sizeof buf,
          "virtual time %.9f s, %" PRIu64 " cycles, %" PRIu64 " instructions, CPU clock %u Hz\n",
          static_cast<double>(machine_->debug().device_ns()) / 1e9, machine_->debug().cycles(),
          machine_->debug().instructions(), machine_->debug().cpu_hz());
      text = buf;
    } else if (*command == "console") {
      // The log can run up to 4 KB past CONSOLE_KEPT before it is trimmed, so the excess is left
      // out here and counted as dropped. After 67000 bytes the log still holds them all, but 65536
      // are shown and 1464 reported as not kept.
      const size_t kept = std::min(console_log_.size(), CONSOLE_KEPT);
      const uint64_t dropped = console_dropped_ + (console_log_.size() - kept);
      if (dropped != 0) {
        text = "(the first " + std::to_string(dropped) +
               " bytes the console sent since reset are not kept; the last " +
               std::to_string(kept) + " follow)\n";
      }
      text += console_log_.substr(console_log_.size() - kept);
      // Ends the text with a line break, so that gdb's prompt starts on a line of its own.
      if (!text.empty() && text.back() != '\n') text += "\n";
    } else if (*command == "why") {
      text = last_refusal_.empty() ? "no request has been refused\n" : last_refusal_ + "\n";
    } else if (*command == "help" || command->empty()) {
      text = MONITOR_HELP;
    } else {
      // Answered with text, not an error: gdb would show only "Protocol error with Rcmd".
      text = "unknown monitor command \"" + *command + "\"; try \"monitor help\"\n";
    }
    if (!message(text) || !reply("OK")) return Outcome::Disconnected;
    return std::nullopt;
  }

  // --- running --------------------------------------------------------------------------------
  struct Resume {
    enum class Kind { Continue, Step, Range };
    Kind kind;
    uint32_t begin = 0, end = 0;  // Range
  };

  std::optional<Outcome> go(bool step) {
    return go(Resume{step ? Resume::Kind::Step : Resume::Kind::Continue});
  }

  // Runs the core on this thread until it stops, then sends the stop reply. Meanwhile a watcher
  // thread reads the socket, as nothing else would notice a Ctrl-C or a hang-up. The order
  // matters: old halt requests are cleared, the watcher started, the core run, the watcher woken
  // and joined, and only then is the connection's state used again.
  std::optional<Outcome> go(const Resume& how) {
    const bool step = how.kind != Resume::Kind::Continue;
    DebugPort& port = machine_->debug();
    // An ended run cannot be resumed; the request is answered with how it ended.
    if (port.ended()) return ended();
    // Drops a halt request left over from before, which would stop this run at its start.
    port.request_halt(false);
    // A Ctrl-C that came in the same read as this packet, behind it, is meant for the run
    // this packet starts: the core halts at once (else it would run on unstoppable, the byte
    // never read again).
    const size_t queued = pending_.size();
    std::erase_if(pending_,
                  [](const rsp::Event& e) { return e.kind == rsp::Event::Kind::Interrupt; });
    if (pending_.size() != queued) port.request_halt();
    std::atomic<bool> lost{false};
    // While the core runs, a watcher reads the connection: 0x03 halts the core, a hang-up too.
    // A byte on `wake` tells it the core has halted (no polling interval to wait out).
    int wake[2];
    // Without the pipe the watcher could not be told to finish, so the core is not started at all.
    if (::pipe2(wake, O_CLOEXEC) != 0)
      return reply("E01") ? std::nullopt : std::optional(Outcome::Disconnected);
    std::thread watcher([&] {
      char buf[512];
      for (;;) {
        pollfd p[2] = {{fd_, POLLIN, 0}, {wake[0], POLLIN, 0}};
        const int r = ::poll(p, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        // The wake byte is looked at before the socket. Data that arrives together with it stays
        // unread for read_more to take.
        if (r < 0 || (p[1].revents & POLLIN) != 0) return;
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) {
          lost.store(true);
          // A hang-up halts the core too, so the machine waits for the next debugger where this
          // one left it.
          port.request_halt();
          return;
        }
        const bool was_inside = decoder_.inside_packet();
        std::vector<rsp::Event> events;
        decoder_.feed(std::string_view(buf, static_cast<size_t>(n)), events);
        if (decoder_.inside_packet() && (!was_inside || !events.empty())) {
          packet_since_ = std::chrono::steady_clock::now();
        }
        for (auto& e : events) {
          if (e.kind == rsp::Event::Kind::Interrupt) {
            port.request_halt();
          } else {
            // Other events wait in the queue until the core has stopped, and serve_connection
            // takes them from there. No lock is needed, because the running thread leaves
            // pending_, decoder_ and packet_since_ alone until the join.
            pending_.push_back(std::move(e));
          }
        }
      }
    });
    // gdb stepping through a line: where it would only step again, the core runs on.
    const auto request = how.kind == Resume::Kind::Continue ? StepSequence::Request::Continue
                         : how.kind == Resume::Kind::Step   ? StepSequence::Request::Step
                                                            : StepSequence::Request::Range;
    // Measured from when the last stop reply had been sent, so the time the core ran is not
    // counted.
    const bool soon =
        std::chrono::steady_clock::now() - stopped_at_ < std::chrono::milliseconds(STEP_GAP_MS);
    // Called for each kind of request, so that the sequence hears of them all. The answer is used
    // only when the request is not a range.
    const bool run_on =
        sequence_.resuming(request, target_->reg(15), target_->reg(13), soon, how.begin, how.end);
    // A range always steps on within its own bounds. A request the sequence lets run on has no
    // range, hence 0, 0, and otherwise the core makes the plain step or continue that was asked
    // for.
    const Stop s = how.kind == Resume::Kind::Range
                       ? target_->step_on(how.begin, how.end, &sequence_)
                   : run_on ? target_->step_on(0, 0, &sequence_)
                            : target_->resume(step);
    // The next resuming() call judges from this outcome and these registers, so they are handed
    // over at each stop, even when the connection is lost.
    sequence_.stopped(s.why == Stop::Why::Step         ? StepSequence::Outcome::Stepped
                      : s.why == Stop::Why::Breakpoint ? StepSequence::Outcome::Breakpoint
                                                       : StepSequence::Outcome::Other,
                      target_->reg(15), target_->reg(13), target_->reg(14));
    const char halted = 1;
    while (::write(wake[1], &halted, 1) < 0 && errno == EINTR) {
    }
    // The pipe is closed and the shared state read only after this, when the watcher can no longer
    // touch either.
    watcher.join();
    ::close(wake[0]);
    ::close(wake[1]);
    // A Ctrl-C can arrive just as the core stops for another reason. Its request is dropped here,
    // since the stop it asked for has happened.
    port.request_halt(false);
    if (lost.load()) {
      // There is nobody to reply to, so the stop is kept for the next debugger's `?`. This comes
      // before the check for an ended run, whose end that debugger learns when it resumes.
      last_stop_ = stop_reply(s);
      return Outcome::Disconnected;
    }
    if (s.why == Stop::Why::Ended) return ended();
    last_stop_ = stop_reply(s);
    if (!reply(last_stop_)) return Outcome::Disconnected;
    stopped_at_ = std::chrono::steady_clock::now();
    return std::nullopt;
  }

  // The two digits are a signal number in hex: 05 is SIGTRAP and 02 is SIGINT. A watchpoint adds
  // the data address, as in T05watch:20000010;thread:1; for a write.
  static std::string stop_reply(const Stop& s) {
    switch (s.why) {
      case Stop::Why::Step:
        return "T05thread:1;";
      case Stop::Why::Breakpoint:
        return s.hardware ? "T05hwbreak:;thread:1;" : "T05swbreak:;thread:1;";
      case Stop::Why::Watchpoint: {
        const char* k = s.kind == WatchKind::Write  ? "watch"
                        : s.kind == WatchKind::Read ? "rwatch"
                                                    : "awatch";
        return std::string("T05") + k + ":" + hex(s.data_address) + ";thread:1;";
      }
      case Stop::Why::Interrupted:
        return "T02thread:1;";
      case Stop::Why::Ended:
        break;
    }
    // Reached for an ended run whose debugger hung up, as go() sends the other ended runs to
    // ended().
    return "S05";
  }

  // The run has ended. A failed run first stops with SIGSEGV so that the state can be looked
  // at; the next resume, or a run that ended well, reports the exit.
  std::optional<Outcome> ended() {
    const RunResult r = machine_->progress();
    if (r.end == RunResult::End::Error && !fault_reported_) {
      // Set before the reply is sent, so the error text and SIGSEGV stop come once for each
      // machine. Resuming again then reports W01.
      fault_reported_ = true;
      last_stop_ = "T0bthread:1;";
      if (!message("pondus-emu: " + r.error + "\n") || !reply(last_stop_)) {
        return Outcome::Disconnected;
      }
      return std::nullopt;
    }
    // The result is not looked at: the run is over whether or not the peer got its exit status.
    reply(r.end == RunResult::End::Error ? "W01" : "W00");
    return Outcome::Ended;
  }

  // Replaces the machine with a freshly built one and carries the breakpoints and watchpoints
  // over, since the debugger goes on believing they are set. comparators_ is left alone, as the
  // same points remain. The first call finds no target and so nothing to carry over.
  void reset_target() {
    sequence_.end();
    std::map<uint32_t, DebugTarget::Breakpoint> breakpoints;
    std::vector<DebugTarget::Watchpoint> watchpoints;
    if (target_) {
      breakpoints = target_->breakpoints();
      watchpoints = target_->watchpoints();
    }
    // Let go before build_ runs, while the machine whose debug port it uses is still the current
    // one.
    target_.reset();
    console_log_.clear();
    console_dropped_ = 0;
    machine_ = &build_([this](char c) {
      // The last CONSOLE_KEPT bytes, and at most 4 KB more: bounded however long the run.
      if (console_log_.size() >= CONSOLE_KEPT + 4096) {
        console_dropped_ += console_log_.size() - CONSOLE_KEPT;
        console_log_.erase(0, console_log_.size() - CONSOLE_KEPT);
      }
      console_log_.push_back(c);
      console_(c);
    });
    machine_->debug_start();
    target_ = std::make_unique<DebugTarget>(machine_->debug());
    for (const auto& [address, b] : breakpoints)
      target_->set_breakpoint(address, b.hardware);
    for (const auto& w : watchpoints)
      target_->set_watchpoint(w.kind, w.address, w.length);
    // S05 is the plain stop that a `?` gets before the first resume.
    last_stop_ = "S05";
    fault_reported_ = false;
  }

  GdbOptions opt_;
  const BuildMachine& build_;
  Uart::Sink console_;
  // -1 means no socket is open; the destructor closes only what is not -1.
  int listen_fd_ = -1;
  int fd_ = -1;
  rsp::Decoder decoder_;
  // Decoded events not yet handled, filled by read_more and by the watcher in go().
  std::deque<rsp::Event> pending_;
  bool ack_mode_ = true;
  std::chrono::steady_clock::time_point packet_since_;  // the start of a half-read packet
  std::string last_reply_;
  // Not owned: the builder returns a reference, and this points at the machine of its latest call.
  Machine* machine_ = nullptr;
  std::unique_ptr<DebugTarget> target_;
  std::string console_log_;  // for `monitor console`
  uint64_t console_dropped_ = 0;
  std::string last_stop_ = "S05";
  bool fault_reported_ = false;
  std::string last_refusal_;  // for `monitor why`
  // Initialised from opt_, which must therefore stay declared above it.
  Comparators comparators_{opt_.limits};
  std::map<uint32_t, uint8_t> flash_pending_;         // vFlashWrite's bytes until vFlashDone
  StepSequence sequence_;                             // gdb stepping through a line
  std::chrono::steady_clock::time_point stopped_at_;  // the last stop reply
};

}  // namespace

// Blocks until the run is over and returns its result. It throws std::runtime_error when the
// address cannot be used or a needed socket or pipe cannot be made.
RunResult serve_gdb(const GdbOptions& options, const BuildMachine& build, Uart::Sink console) {
  Server server(options, build, std::move(console));
  return server.run();
}

}  // namespace pondus::emu
