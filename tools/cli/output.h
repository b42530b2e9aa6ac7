// The outputs of the tools (console streams, CSV, codes, reports, traces, plots), with every
// write, flush and close checked, and the same rules for an output path in every tool, applied
// before the run:
//   - the name is not empty and not a directory;
//   - it is not one of the run's inputs, nor the file another output of the run writes;
//   - a new file can be made in its folder.
// A file is never written in place: the bytes go to a temporary file beside it, made when the
// output is opened (".NAME.XXXXXX", the same folder and so the same file system), and
// finish() renames that onto the name once every byte has arrived. Until then the file of that
// name is as it was, an earlier run's or none, whatever becomes of the run: a refusal, a failed
// write, an interruption, another run writing the same name at the same time (the last to
// finish wins, whole). The new file gets the permissions of the one it replaces, or those a
// new file gets (0666 less the umask). A name for something that is not a file (a terminal,
// a pipe, /dev/null, /dev/full) is written directly.
//
// The temporary files of a process are listed where a signal handler can find them:
// remove_unfinished() (async-signal-safe) removes them all.
#ifndef PONDUS_TOOLS_CLI_OUTPUT_H
#define PONDUS_TOOLS_CLI_OUTPUT_H

#include <string>
#include <string_view>
#include <vector>

namespace pondus::tools {

// A file the run reads, for the check that no output overwrites it.
struct NamedPath {
  std::string role;  // "--codes", "the input", "--image"
  std::string path;
};

class Output {
 public:
  Output() = default;  // writes nowhere; open() or standard_output() make it useful
  ~Output();           // an output not finished is discarded
  Output(Output&& other) noexcept;
  Output& operator=(Output&& other) noexcept;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Opens `path` for the option `role` ("--csv"). Returns "" or the message, which names the
  // option and the path ("--csv: cannot write /proc/x: No such file or directory").
  // `inputs` and `others` (outputs already opened) must not be the same file. Nothing is
  // written to `path` itself before finish().
  // `file_only`: a name for something that is not a file (a device, a pipe) is refused, for an
  // output whose whole must be checked or that must be put in place whole (a plot, a report).
  std::string open(const std::string& role, const std::string& path,
                   const std::vector<NamedPath>& inputs, const std::vector<const Output*>& others,
                   bool file_only = false);
  // Standard output. Refuses (with a message) a stdout redirected onto one of `inputs`
  // ("pondus-log X >> X" would read its own records back forever) or onto the file of one of
  // `others` ("pondus-log X --stats --csv Y > Y": two writers, one file).
  std::string standard_output(const std::vector<NamedPath>& inputs,
                              const std::vector<const Output*>& others = {});

  bool is_open() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  // Where the bytes go until finish(): the temporary file, or the device itself. A writer of
  // its own (gnuplot) may be given it; read_back() then reads what it wrote.
  int fd() const { return fd_; }
  // True when the output is a file that finish() puts in place.
  bool replaces_file() const { return !temp_.empty(); }

  // Buffered unless flushed: the bytes leave at flush() or when the buffer is full.
  void write(std::string_view bytes);
  void put(char c) {
    buffer_.push_back(c);
    if (buffer_.size() >= BLOCK) flush();
  }
  // Writes what is buffered; false once anything was lost.
  bool flush();
  bool ok() const { return error_.empty(); }
  // Marks the output lost with `why` (what another writer found wrong with it); finish() then
  // returns the message and leaves the file as it was.
  void fail(const std::string& why);
  // The bytes written so far to a file output (for checking what another writer wrote).
  // False, with the message set, when they cannot be read.
  bool read_back(std::string& bytes);

  // Flushes and closes (stdout stays open, flushed), and puts a file in place. Returns "" when
  // every byte arrived, or the message: "--csv: writing out.csv failed: No space left on
  // device (out.csv left as it was)".
  std::string finish();
  // Closes without putting anything in place (an interrupted or abandoned run).
  void discard();

 private:
  static constexpr std::size_t BLOCK = 64 * 1024;
  void lost(int err);
  void close_fd();

  int fd_ = -1;
  bool owned_ = false;  // closed by finish()
  std::string role_;
  std::string path_;    // as named
  std::string target_;  // the file finish() renames onto (links resolved); empty: a device
  std::string temp_;    // the temporary file beside it; empty once finished or discarded
  std::string buffer_;
  std::string error_;
};

// Removes every temporary file of the process not yet put in place or discarded. Only calls
// that are safe in a signal handler.
void remove_unfinished() noexcept;

}  // namespace pondus::tools

#endif  // PONDUS_TOOLS_CLI_OUTPUT_H
