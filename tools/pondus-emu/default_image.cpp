#include "tools/pondus-emu/default_image.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>

// Set by tools/pondus-emu/CMakeLists.txt: the installed image relative to the installed
// executable's folder, the folder the build puts the executable in, and the device build's image
// of this build tree.
#ifndef PONDUS_INSTALLED_IMAGE
#error "PONDUS_INSTALLED_IMAGE must be defined"
#endif
#ifndef PONDUS_BUILD_TREE_BIN_DIR
#error "PONDUS_BUILD_TREE_BIN_DIR must be defined"
#endif
#ifndef PONDUS_BUILD_TREE_IMAGE
#error "PONDUS_BUILD_TREE_IMAGE must be defined"
#endif

namespace pondus::emu {

namespace {

// One folder by its device and inode, so a path through a link names the same folder.
bool same_folder(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

DefaultImage default_image() {
  DefaultImage image;
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    image.installed = true;
    return image;
  }
  std::string dir(self, static_cast<size_t>(n));
  dir.erase(dir.rfind('/') + 1);
  if (same_folder(dir, PONDUS_BUILD_TREE_BIN_DIR)) {
    image.path = PONDUS_BUILD_TREE_IMAGE;
  } else {
    image.installed = true;
    image.path = dir + PONDUS_INSTALLED_IMAGE;
  }
  image.present = access(image.path.c_str(), F_OK) == 0;
  return image;
}

}  // namespace pondus::emu
