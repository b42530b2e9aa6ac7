// The outputs of the tools (console streams, CSV, reports), with every write, flush and close
// checked, and the same rules for an output path in every tool, applied before the run:
//   - the name is not empty;
//   - it can be opened for writing (a directory, a missing folder, /proc/x cannot);
//   - it is not one of the run's inputs, nor the file another output of the run writes.
// A regular file is truncated only once all of that holds. A write that fails later (a full
// disk, /dev/full) is remembered; finish() then says what was lost.
#ifndef PONDUS_TOOLS_COMMON_OUTPUT_H
#define PONDUS_TOOLS_COMMON_OUTPUT_H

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
  ~Output();
  Output(Output&& other) noexcept;
  Output& operator=(Output&& other) noexcept;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Opens `path` for the option `role` ("--csv"). Returns "" or the message, which names the
  // option and the path ("--csv: cannot write /proc/x: No such file or directory").
  // `inputs` and `others` (outputs already opened) must not be the same file.
  std::string open(const std::string& role, const std::string& path,
                   const std::vector<NamedPath>& inputs, const std::vector<const Output*>& others);
  // Standard output. Refuses (with a message) a stdout redirected onto one of `inputs`
  // ("pondus-log X >> X" would read its own records back forever) or onto the file of one of
  // `others` ("pondus-log X --stats --csv Y > Y": two writers, one file).
  std::string standard_output(const std::vector<NamedPath>& inputs,
                              const std::vector<const Output*>& others = {});

  bool is_open() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  int fd() const { return fd_; }

  // Buffered unless unbuffered(): the bytes leave at flush() or when the buffer is full.
  void write(std::string_view bytes);
  void put(char c) {
    buffer_.push_back(c);
    if (buffer_.size() >= BLOCK) flush();
  }
  // Writes what is buffered; false once anything was lost.
  bool flush();
  bool ok() const { return error_.empty(); }

  // Flushes and closes (stdout stays open, flushed). Returns "" when every byte arrived, or
  // the message: "writing the CSV to /dev/full failed: No space left on device".
  std::string finish();

 private:
  static constexpr std::size_t BLOCK = 64 * 1024;
  void lost(int err);

  int fd_ = -1;
  bool owned_ = false;  // closed by finish()
  std::string role_;
  std::string path_;
  std::string buffer_;
  std::string error_;
};

}  // namespace pondus::tools

#endif  // PONDUS_TOOLS_COMMON_OUTPUT_H
