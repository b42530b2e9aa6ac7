/*
 * Wraps a Thumb body in a vector table and halt loop, assembles and links it through the shell,
 * and loads the ELF.
 */
#include "tests/emu/assemble.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "tests/support/scratch.h"

namespace pondus::emu::test {

ElfImage assemble(const std::string& name, const std::string& body) {
  const std::string& dir = pondus::test::scratch_dir();
  const std::string s = dir + name + ".s", o = dir + name + ".o", elf = dir + name + ".elf";
  // The temporary stream closes at the semicolon, so the source is complete before the assembler
  // reads it. The + 1 sets the vector's Thumb bit.
  std::ofstream(s) << ".syntax unified\n.thumb\n.section .vectors,\"a\"\n.word 0x20008000\n"
                      ".word reset + 1\n.text\n.thumb_func\nreset:\n"
                   << body << "\n.thumb_func\n.global pondus_fault_halt\npondus_fault_halt:\n"
                   << "  b .\n.ltorg\n";
  const std::string cmd = std::string(PONDUS_ARM_AS) + " -mcpu=cortex-m0 -mthumb " + s + " -o " +
                          o + " && " + PONDUS_ARM_LD + " -Ttext=0x100 --section-start=.vectors=0 " +
                          o + " -o " + elf;
  // ADD_FAILURE does not return, so the load below still runs.
  if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot assemble: " << cmd;
  return ElfImage::load(elf);
}

}  // namespace pondus::emu::test
