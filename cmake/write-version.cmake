# Writes the version header:
#   cmake -DVERSION=<x.y.z> -DSOURCE_DIR=<sources> -DOUT=<version.h> -P write-version.cmake
# The revision is the commit's abbreviated hash, with "-dirty" when tracked files differ from it,
# or "unknown" outside a git checkout: the same commit always gives the same header.
find_package(Git QUIET)
set(revision unknown)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --short=12 HEAD
                  OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc
                  ERROR_QUIET)
  if(rc EQUAL 0 AND head)
    set(revision ${head})
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} status --porcelain
                            --untracked-files=no
                    OUTPUT_VARIABLE changes RESULT_VARIABLE rc ERROR_QUIET)
    if(NOT rc EQUAL 0 OR changes)
      string(APPEND revision "-dirty")
    endif()
  endif()
endif()

set(contents "// Written by cmake/write-version.cmake at each build; do not edit.
#pragma once

// The release, as in CMakeLists.txt's project().
#define PONDUS_VERSION \"${VERSION}\"
// The git commit the sources were at (\"-dirty\": with uncommitted changes).
#define PONDUS_REVISION \"${revision}\"
// The build identifier the device image carries in its section .pondus_build_id; the marker in
// front lets a reader find it in a hex or binary file as well.
#define PONDUS_BUILD_IDENTIFIER \"pondus-build-id: pondus ${VERSION} revision ${revision}\"
")

if(EXISTS ${OUT})
  file(READ ${OUT} old)
  if(old STREQUAL contents)
    return()
  endif()
endif()
file(WRITE ${OUT} "${contents}")
