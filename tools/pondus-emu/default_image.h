// The device image pondus-emu runs when no --image is given.
#ifndef PONDUS_TOOLS_PONDUS_EMU_DEFAULT_IMAGE_H
#define PONDUS_TOOLS_PONDUS_EMU_DEFAULT_IMAGE_H

#include <string>

namespace pondus::emu {

// An installed pondus-emu (cmake --install) runs the image installed with it,
// <prefix>/share/pondus/pondus.elf, found from the executable's own folder wherever the prefix
// was moved; a pondus-emu in its build tree runs the image of the device build beside it.
std::string default_image_path();

}  // namespace pondus::emu

#endif  // PONDUS_TOOLS_PONDUS_EMU_DEFAULT_IMAGE_H
