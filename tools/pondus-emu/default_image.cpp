#include "tools/pondus-emu/default_image.h"

#include <unistd.h>

#include <climits>
#include <string>

// Set by tools/pondus-emu/CMakeLists.txt: the installed image relative to the installed executable's folder,
// and the device build's image of this build tree.
#ifndef PONDUS_INSTALLED_IMAGE
#error "PONDUS_INSTALLED_IMAGE must be defined"
#endif
#ifndef PONDUS_BUILD_TREE_IMAGE
#error "PONDUS_BUILD_TREE_IMAGE must be defined"
#endif

namespace pondus::emu {

std::string default_image_path() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string dir(self, static_cast<size_t>(n));
    dir.erase(dir.rfind('/') + 1);
    const std::string installed = dir + PONDUS_INSTALLED_IMAGE;
    if (access(installed.c_str(), F_OK) == 0) return installed;
  }
  return PONDUS_BUILD_TREE_IMAGE;
}

}  // namespace pondus::emu
