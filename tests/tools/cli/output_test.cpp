// The outputs every tool writes through (tools/cli/output.h): a file is replaced whole or
// not at all, never written in place.
#include "tools/cli/output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace pondus::tools {
namespace {

namespace fs = std::filesystem;

// GoogleTest makes a new fixture object for each test, so each one works in a folder of its own
// and names() sees only what that test made.
class OutputFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array and not a pointer to a literal, because mkdtemp() writes the final name over the
    // X's.
    char name[] = "/tmp/pondus-output-test-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string file(const std::string& name) const { return dir_ + "/" + name; }
  // A file that cannot be opened reads as "", the same as an empty one.
  static std::string text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The stream is a temporary: it is closed, and its bytes are in the file, when the statement
  // ends.
  static void put(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // The names in the folder: no temporary file may be left behind.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_))
      out.push_back(e.path().filename().string());
    // A directory is listed in no particular order, and the tests compare whole lists.
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string dir_;
};

TEST_F(OutputFiles, TheOldFileStaysUntilTheNewOneIsCompleteAndThenIsReplacedWhole) {
  const std::string csv = file("out.csv");
  put(csv, "old\n");
  ::chmod(csv.c_str(), 0640);
  Output out;
  ASSERT_EQ(out.open("--csv", csv, {}, {}), "");
  out.write("new, ");
  // Without the flush, a writer working in place could pass the next check with its bytes still in
  // a buffer.
  ASSERT_TRUE(out.flush());
  EXPECT_EQ(text(csv), "old\n") << "written in place";
  out.write("whole\n");
  ASSERT_EQ(out.finish(), "");
  EXPECT_EQ(text(csv), "new, whole\n");
  struct stat st {};
  ASSERT_EQ(::stat(csv.c_str(), &st), 0);
  // 0640 is neither the 0600 that mkstemp() gives nor the 0644 usual for a new file, so it can
  // only come from the old file.
  EXPECT_EQ(st.st_mode & 0777, 0640U) << "the permissions of the file it replaces";
  EXPECT_EQ(names(), std::vector<std::string>{"out.csv"});
}

TEST_F(OutputFiles, WhatIsNotFinishedLeavesTheOldFileOrNone) {
  const std::string kept = file("kept.json");
  put(kept, "{}\n");
  // The first pass ends both outputs by discard(), the second by their destructors at the end of
  // the loop body. Each pass has one output with an old file to keep and one without.
  for (const bool discarded : {true, false}) {
    SCOPED_TRACE(discarded ? "discarded" : "destroyed unfinished");
    Output a, b;
    ASSERT_EQ(a.open("--report", kept, {}, {}), "");
    ASSERT_EQ(b.open("--csv", file("new.csv"), {}, {}), "");
    a.write("{\"half");
    b.write("half,");
    ASSERT_TRUE(a.flush() && b.flush());
    if (discarded) {
      a.discard();
      b.discard();
    }
  }
  EXPECT_EQ(text(kept), "{}\n");
  EXPECT_EQ(names(), std::vector<std::string>{"kept.json"});
}

TEST_F(OutputFiles, TwoWritersOfOneNameLeaveTheOneThatFinishedLast) {
  const std::string csv = file("one.csv");
  Output first, second;
  // The empty last list tells neither output of the other, so the check that refuses a shared name
  // has nothing to find.
  ASSERT_EQ(first.open("--csv", csv, {}, {}), "");
  ASSERT_EQ(second.open("--csv", csv, {}, {}), "");
  for (int i = 0; i < 1000; ++i) {
    first.write("first " + std::to_string(i) + "\n");
    second.write("second " + std::to_string(i) + "\n");
    // Flushing in turn would mix the lines if the two shared one temporary file.
    ASSERT_TRUE(first.flush() && second.flush());
  }
  ASSERT_EQ(second.finish(), "");
  // `first` was opened first but finishes last, so its lines must be the ones that stay.
  ASSERT_EQ(first.finish(), "");
  std::string want;
  for (int i = 0; i < 1000; ++i)
    want += "first " + std::to_string(i) + "\n";
  EXPECT_EQ(text(csv), want);
  EXPECT_EQ(names(), std::vector<std::string>{"one.csv"});
}

TEST_F(OutputFiles, ALostWriteLeavesTheOldFileAndSaysSo) {
  // A file the size limit cuts short: the temporary file beside it, then nothing renamed.
  const std::string csv = file("limited.csv");
  put(csv, "old\n");
  Output out;
  ASSERT_EQ(out.open("--csv", csv, {}, {}), "");
  // No disk is really full here: fail() plants the error, and finish() must still report it after
  // a further write.
  out.fail("No space left on device");
  out.write("lost\n");
  const std::string said = out.finish();
  EXPECT_NE(said.find("--csv: writing " + csv + " failed: No space left on device"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("left as it was"), std::string::npos) << said;
  EXPECT_EQ(text(csv), "old\n");
  EXPECT_EQ(names(), std::vector<std::string>{"limited.csv"});
}

TEST_F(OutputFiles, ALinkKeepsPointingAtTheFileItNames) {
  const std::string real = file("real.csv");
  const std::string link = file("link.csv");
  put(real, "old\n");
  fs::create_symlink(real, link);
  // A link to a file not made yet makes that file.
  const std::string dangling = file("dangling.csv");
  fs::create_symlink(file("made.csv"), dangling);
  for (const std::string& name : {link, dangling}) {
    Output out;
    ASSERT_EQ(out.open("--csv", name, {}, {}), "") << name;
    out.write("new\n");
    ASSERT_EQ(out.finish(), "") << name;
  }
  // is_symlink() looks at the link itself: renaming the new file over the link would have left a
  // regular file here and the old text in real.csv.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::is_symlink(dangling));
  EXPECT_EQ(text(real), "new\n");
  EXPECT_EQ(text(file("made.csv")), "new\n");
}

TEST_F(OutputFiles, RefusalsTouchNothing) {
  const std::string in = file("input.txt");
  const std::string out = file("out.csv");
  put(in, "input\n");
  put(out, "old\n");
  ::chmod(file("input.txt").c_str(), 0644);
  fs::create_directory(file("sub"));
  // Renaming over a file needs write permission on the folder only, so a read-only file is
  // protected just by open() refusing it.
  const std::string read_only = file("read-only.csv");
  put(read_only, "mine\n");
  ::chmod(read_only.c_str(), 0444);
  Output first;
  // Stays open through the loop, so that out.csv is taken when the cases name it, also when
  // spelled "./out.csv".
  ASSERT_EQ(first.open("--csv", out, {}, {}), "");
  const std::vector<NamedPath> inputs = {{"the input", in}};
  struct Case {
    std::string path, said;
  };
  std::vector<Case> cases = {
      {"", "--codes-out: the file name is empty"},
      {in, "is the input"},
      {file("sub"), "Is a directory"},
      {file("sub/none/x.csv"), "No such file or directory"},
      {out, "also the output of --csv"},
      {file("./out.csv"), "also the output of --csv"},
  };
  // Root may write to the file whatever its mode, so the case would not be refused.
  if (::geteuid() != 0) cases.push_back({read_only, "Permission denied"});
  for (const Case& c : cases) {
    Output second;
    const std::string said = second.open("--codes-out", c.path, inputs, {&first});
    EXPECT_NE(said.find(c.said), std::string::npos) << c.path << ": " << said;
    EXPECT_FALSE(second.is_open());
  }
  // Must come before names(), which would otherwise list the temporary file of `first` too.
  first.discard();
  EXPECT_EQ(text(in), "input\n");
  EXPECT_EQ(text(out), "old\n");
  EXPECT_EQ(text(read_only), "mine\n");
  EXPECT_EQ(names(), (std::vector<std::string>{"input.txt", "out.csv", "read-only.csv", "sub"}));
}

TEST_F(OutputFiles, ADeviceIsWrittenDirectly) {
  Output out;
  ASSERT_EQ(out.open("--csv", "/dev/null", {}, {}), "");
  // Renaming a file over /dev/null would put a regular file in the device's place.
  EXPECT_FALSE(out.replaces_file());
  out.write("gone\n");
  EXPECT_EQ(out.finish(), "");
  Output full;
  // /dev/full can be opened but fails writes with ENOSPC, so the error appears only by finish().
  ASSERT_EQ(full.open("--csv", "/dev/full", {}, {}), "");
  full.write("lost\n");
  const std::string said = full.finish();
  EXPECT_NE(said.find("/dev/full failed: No space left on device"), std::string::npos) << said;
}

TEST_F(OutputFiles, AnInterruptionRemovesWhatIsNotInPlace) {
  const std::string csv = file("out.csv");
  put(csv, "old\n");
  Output out;
  ASSERT_EQ(out.open("--csv", csv, {}, {}), "");
  out.write("half");
  ASSERT_TRUE(out.flush());
  // Shows that there is a temporary file to remove; without it the check after the removal would
  // prove nothing.
  ASSERT_EQ(names().size(), 2U);  // the file and the temporary one beside it
  remove_unfinished();            // what a signal handler does
  // `out` is still open here, so the clean-up is the work of remove_unfinished() and not of the
  // destructor.
  EXPECT_EQ(names(), std::vector<std::string>{"out.csv"});
  EXPECT_EQ(text(csv), "old\n");
}

}  // namespace
}  // namespace pondus::tools
