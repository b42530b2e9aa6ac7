// The Cortex-M0's system control block and interrupt controller registers a debugger reads
// beside SysTick: CPUID, ICSR, AIRCR and SCR; the NVIC's ISER, ICER, ISPR, ICPR and IPR0-7.
// docs/hardware-facts.md §6 (addresses), §10.5 (CPUID and AIRCR's read values).
//
// As this firmware leaves them: it enables no interrupt, pends none, sets no priority, never
// sleeps and runs in thread mode with no exception active (an exception ends the run), so each
// reads its reset value, CPUID its fixed one. Read only: nothing here takes a store (a store
// stops the run as not modelled).
#ifndef PONDUS_EMU_SCS_H
#define PONDUS_EMU_SCS_H

#include <cstdint>
#include <optional>

namespace pondus::emu::scs {

// The register's value (a word read at a word address); nullopt: not one of these.
std::optional<uint32_t> read(uint32_t address);

}  // namespace pondus::emu::scs

#endif  // PONDUS_EMU_SCS_H
