// The serial device the console arrives on.
#ifndef PONDUS_TOOLS_PONDUS_LOG_PORT_H
#define PONDUS_TOOLS_PONDUS_LOG_PORT_H

#include <string>

namespace pondus::log {

// Opens `path` for reading and sets it to the firmware's line: 9600 baud, 8 data bits, no
// parity, 1 stop bit, raw (no echo, no line editing, no CR/LF translation), no flow control,
// modem lines ignored. Reads block until at least one byte is in. Works on a serial adapter and
// on the slave side of a pseudo-terminal. Returns the descriptor, or -1 with `error` set.
// `error_number`, when given, gets the errno of a failed open (ENOENT: the path does not exist).
int open_port(const std::string& path, std::string& error, int* error_number = nullptr);

// What a path to an open port led to, so that reopening it after the port went away joins the
// same device or says why not.
struct PortIdentity {
  bool pty = false;                               // the slave side of a pseudo-terminal
  bool via_link = false;                          // the path is a symbolic link
  unsigned long long link_dev = 0, link_ino = 0;  // the link itself, when via_link
};

// `fd` is the port opened from `path`.
PortIdentity identify_port(const std::string& path, int fd);

// Empty when `path` may be opened again after the port identified as `before` went away; else
// why not. A serial device may: unplugged and plugged back, it is the same device node. A
// pseudo-terminal's number goes to the next program that asks for one (a shell, another
// terminal), so it is opened again only through a link made anew since (ln -sfn pointed at the
// next simulator's), never by its own name or an unchanged link.
std::string reopen_refusal(const std::string& path, const PortIdentity& before);

}  // namespace pondus::log

#endif  // PONDUS_TOOLS_PONDUS_LOG_PORT_H
