// The build identifier in the image: the release and the git revision, in a flash section of its
// own (.pondus_build_id, placed after everything else in flash, so no other byte moves). Nothing
// in the firmware reads it: it is there for scripts/image-version, a debugger or a flash dump.
#include "pondus/version.h"

[[gnu::used, gnu::section(".pondus_build_id")]] extern const char pondus_build_identifier[] =
    PONDUS_BUILD_IDENTIFIER;
