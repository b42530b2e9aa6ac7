// The serial device the console arrives on.
#ifndef PONDUS_TOOLS_PONDUS_LOG_PORT_H
#define PONDUS_TOOLS_PONDUS_LOG_PORT_H

#include <string>

namespace pondus_log {

// Opens `path` for reading and sets it to the firmware's line: 9600 baud, 8 data bits, no
// parity, 1 stop bit, raw (no echo, no line editing, no CR/LF translation), no flow control,
// modem lines ignored. Reads block until at least one byte is in. Works on a serial adapter and
// on the slave side of a pseudo-terminal. Returns the descriptor, or -1 with `error` set.
int open_port(const std::string& path, std::string& error);

}  // namespace pondus_log

#endif  // PONDUS_TOOLS_PONDUS_LOG_PORT_H
