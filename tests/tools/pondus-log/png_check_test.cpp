// A PNG is whole or it is not: gnuplot says nothing when its picture is cut short.
#include "tools/pondus-log/png_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace pondus::log {
namespace {

// A real picture: gnuplot's, as the plot writes it.
std::string gnuplot_png() {
  // With no output file set, gnuplot writes the picture to stdout, which is the pipe. If gnuplot
  // is not installed, the shell still starts, nothing is read and the result is empty.
  FILE* p = ::popen("gnuplot -e \"set terminal pngcairo size 200,100; plot x\"", "r");
  if (p == nullptr) return "";
  std::string bytes;
  char buf[4096];
  // Appended by count, since a PNG holds zero bytes.
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
    bytes.append(buf, n);
  ::pclose(p);
  return bytes;
}

TEST(PngCheck, AWholePictureAndEveryWayOfCuttingOrSpoilingIt) {
  const std::string png = gnuplot_png();
  // Stops here on a failed run: the edits below index into the bytes, and size() - 12 would wrap
  // on an empty string.
  ASSERT_GT(png.size(), 200U) << "gnuplot made no picture";
  EXPECT_EQ(png_problem(png), "");
  struct Case {
    const char* name;
    std::string bytes;
    const char* said;
  };
  std::string bad_crc = png;
  bad_crc[png.size() / 2] = static_cast<char>(bad_crc[png.size() / 2] ^ 0x01);
  std::string no_ihdr = png;
  // Offset 12 follows the 8-byte signature and the 4-byte length. This breaks the chunk's CRC too,
  // yet the type is what must be reported.
  no_ihdr[12] = 'X';  // the first chunk's type
  // IEND carries no data, so it takes 12 bytes: length 4, type 4, CRC 4.
  const Case cases[] = {
      {"empty", "", "empty"},
      {"inside the signature", png.substr(0, 5), "inside the signature"},
      {"only the signature", png.substr(0, 8), "no IEND chunk"},
      {"in a chunk header", png.substr(0, 14), "no IEND chunk"},
      {"at 1 KiB", png.substr(0, 1024), "no IEND chunk"},
      {"one byte short", png.substr(0, png.size() - 1), "no IEND chunk"},
      {"the IEND chunk's CRC missing", png.substr(0, png.size() - 4), "no IEND chunk"},
      {"no IEND at all", png.substr(0, png.size() - 12), "no IEND chunk"},
      {"a flipped bit", bad_crc, "fails its CRC"},
      {"text", "GNUPLOT-ON-STDOUT\n", "no PNG signature"},
      {"another first chunk", no_ihdr, "not IHDR"},
      {"more after IEND", png + "x", "after the IEND chunk"},
  };
  for (const Case& c : cases) {
    const std::string said = png_problem(c.bytes);
    // An empty answer fails too, as no fragment is empty.
    EXPECT_NE(said.find(c.said), std::string::npos) << c.name << ": " << said;
  }
}

}  // namespace
}  // namespace pondus::log
