// The one way a model stops a run: an access it does not model, or a value it cannot carry out.
#ifndef PONDUS_EMU_FAULT_H
#define PONDUS_EMU_FAULT_H

#include <stdexcept>
#include <string>

namespace pondus::emu {

// Thrown by the peripheral models; the machine catches it at the bus, stops the core and adds the
// program counter of the instruction that made the access.
class Fault : public std::runtime_error {
 public:
  explicit Fault(const std::string& what) : std::runtime_error(what) {}
};

std::string hex32(uint32_t value);

}  // namespace pondus::emu

#endif  // PONDUS_EMU_FAULT_H
