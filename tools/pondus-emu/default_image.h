// The device image pondus-emu runs when no --image is given.
#ifndef PONDUS_TOOLS_PONDUS_EMU_DEFAULT_IMAGE_H
#define PONDUS_TOOLS_PONDUS_EMU_DEFAULT_IMAGE_H

#include <string>

namespace pondus::emu {

struct DefaultImage {
  std::string path;        // the image a run without --image takes
  bool installed = false;  // this pondus-emu is not the one in its build folder
  bool present = false;    // a file is there
};

// A pondus-emu in its build folder runs the image of the device build beside it. Any other
// (installed by cmake --install, or copied) runs the image installed with it,
// <prefix>/share/pondus/pondus.elf, found from its own folder wherever the prefix was moved,
// and never the build tree's: without an installed image it has no default. When its own folder
// cannot be found (no /proc), it counts as installed and its default is "".
DefaultImage default_image();

}  // namespace pondus::emu

#endif  // PONDUS_TOOLS_PONDUS_EMU_DEFAULT_IMAGE_H
