// A folder of this test process's own for the files a test writes (assembled programs, codes
// files, reports). ctest runs every test as a process of its own, several at once, and other
// checkouts may run the same tests beside them: a fixed name in the shared temporary folder
// lets one process read what another is still writing.
#ifndef PONDUS_TESTS_SUPPORT_SCRATCH_H
#define PONDUS_TESTS_SUPPORT_SCRATCH_H

#include <string>

namespace pondus::test {

// Created on first use under $TMPDIR (or /tmp), removed with what it holds when the process
// exits; ends in '/'.
const std::string& scratch_dir();

}  // namespace pondus::test

#endif  // PONDUS_TESTS_SUPPORT_SCRATCH_H
