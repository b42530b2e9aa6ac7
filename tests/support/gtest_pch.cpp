// The source the shared precompiled <gtest/gtest.h> of the test executables is built with
// (tests/CMakeLists.txt); it defines nothing.
