// Small Thumb programs for the emulated core, assembled and linked by the cross binutils: a
// vector table (SP at the top of SRAM, Reset), `body` from Reset on, and pondus_fault_halt (a
// `b .`) after it, which ends the run.
#ifndef PONDUS_TESTS_EMU_ASSEMBLE_H
#define PONDUS_TESTS_EMU_ASSEMBLE_H

#include <string>

#include "emu/elf_image.h"

namespace pondus::emu::test {

ElfImage assemble(const std::string& name, const std::string& body);

}  // namespace pondus::emu::test

#endif  // PONDUS_TESTS_EMU_ASSEMBLE_H
