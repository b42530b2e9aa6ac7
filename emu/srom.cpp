/*
 * Carries out the chip's system calls that a debugger starts through two registers. The caller
 * puts an argument, or the SRAM address of a parameter block, in SYSARG and then writes SYSREQ
 * with the request bit set; the call finishes inside that write. Its status replaces sysarg_, so
 * the argument has to be written again before another call. Flash work goes to flash_, and block
 * contents are fetched through read_sram_.
 */
#include "emu/srom.h"

#include <vector>

namespace pondus::emu {

using namespace dbg;

namespace {

// `low` is ORed under the status, so it must leave the status bits clear.
uint32_t success(uint32_t low = 0) {
  return SROM_STATUS(SROM_STATUS_SUCCESS) | low;
}
uint32_t failure(uint32_t code) {
  return SROM_STATUS(SROM_STATUS_FAILURE) | code;
}
// Translates a flash outcome into a status word; despite the name, Ok becomes success.
uint32_t failure(Flash::Result r) {
  switch (r) {
    case Flash::Result::Ok:
      return success();
    case Flash::Result::InvalidAddress:
      return failure(SROM_ERROR_INVALID_ADDRESS);
    case Flash::Result::RowProtected:
      return failure(SROM_ERROR_ROW_PROTECTED);
  }
  return failure(SROM_ERROR_INVALID_ADDRESS);
}

// The second key byte depends on the opcode, modulo 256, so a parameter word made for one call is
// refused by another.
bool key_fits(uint32_t word, uint32_t opcode) {
  return SROM_PARAM_KEY1.get(word) == SROM_KEY1 &&
         SROM_PARAM_KEY2.get(word) == ((SROM_KEY2_BASE + opcode) & 0xFFU);
}

// The calls whose argument is a parameter block in SRAM (the others take SYSARG itself).
bool takes_block(uint32_t opcode) {
  return opcode == SROM_LOAD_LATCH || opcode == SROM_WRITE_ROW || opcode == SROM_PROGRAM_ROW ||
         opcode == SROM_ERASE_ALL;
}

}  // namespace

bool SystemCalls::owns(uint32_t address) const {
  return address == CPUSS_SYSREQ || address == CPUSS_SYSARG;
}

// Any address but SYSREQ yields SYSARG, so callers check owns first.
uint32_t SystemCalls::read(uint32_t address) const {
  return address == CPUSS_SYSREQ ? sysreq_ : sysarg_;
}

bool SystemCalls::word(uint32_t address, uint32_t* out) const {
  return address % 4 == 0 && read_sram_(address, out);
}

void SystemCalls::write(uint32_t address, uint32_t value) {
  if (address == CPUSS_SYSARG) {
    sysarg_ = value;
    return;
  }
  if (address != CPUSS_SYSREQ) return;
  // The request bits clear as the call completes; the command stays readable.
  sysreq_ = value & ~(CPUSS_SYSREQ_SYSCALL_REQ.mask() | CPUSS_SYSREQ_PRIVILEGED.mask());
  // Without the request bit the write just stores the command.
  if ((value & CPUSS_SYSREQ_SYSCALL_REQ.mask()) == 0) return;
  ++calls_;
  const uint32_t opcode = CPUSS_SYSREQ_COMMAND.get(value);
  sysarg_ = takes_block(opcode) ? block_call(opcode) : call(opcode);
}

uint32_t SystemCalls::call(uint32_t opcode) {
  const uint32_t arg = sysarg_;
  if (!key_fits(arg, opcode)) return failure(SROM_ERROR_INVALID_KEY);
  switch (opcode) {
    case SROM_GET_SILICON_ID:
      // The old command is cleared first, since OR alone would leave its bits mixed into the
      // answer.
      sysreq_ = (sysreq_ & ~CPUSS_SYSREQ_COMMAND.mask()) | CPUSS_SYSREQ_FAMILY(FAMILY_ID) |
                CPUSS_SYSREQ_PROTECTION(SROM_PROTECTION_OPEN);
      return success(SILICON_REVISION << 16 | SILICON_ID);
    case SROM_SET_IMO48:
      return success();
    case SROM_CHECKSUM: {
      const auto sum = flash_.checksum(SROM_PARAM_ARG16.get(arg));
      return sum ? success(*sum) : failure(SROM_ERROR_INVALID_ADDRESS);
    }
    case SROM_WRITE_PROTECTION:
      if (SROM_PARAM_ARG_BYTE2.get(arg) != SROM_PROTECTION_OPEN) {
        // Only the open mode is modelled: a protected or killed chip would lock the debugger
        // out for good.
        return failure(SROM_ERROR_INVALID_KEY);
      }
      return failure(flash_.write_protection(SROM_PARAM_ARG_BYTE3.get(arg)));
    default:
      return failure(SROM_ERROR_INVALID_KEY);
  }
}

// The block starts with the key word; a row load adds the length at +4 and the data at +8. The
// cases here have to match takes_block.
uint32_t SystemCalls::block_call(uint32_t opcode) {
  const uint32_t block = sysarg_;
  uint32_t key = 0;
  if (!word(block, &key)) return failure(SROM_ERROR_INVALID_ADDRESS);
  if (!key_fits(key, opcode)) return failure(SROM_ERROR_INVALID_KEY);
  switch (opcode) {
    case SROM_LOAD_LATCH: {
      uint32_t count_less_one = 0;
      if (!word(block + 4, &count_less_one)) return failure(SROM_ERROR_INVALID_ADDRESS);
      // The length is stored less one: 127 means 128 bytes. 0xFFFF becomes 65,536 in 32 bits
      // rather than wrapping to 0, and the ROW limit then applies.
      const uint32_t count = (count_less_one & 0xFFFFU) + 1;
      if (count > Flash::ROW) return failure(SROM_ERROR_INVALID_ADDRESS);
      std::vector<uint8_t> data(count);
      for (uint32_t k = 0; k < count; k += 4) {
        uint32_t w = 0;
        if (!word(block + 8 + k, &w)) return failure(SROM_ERROR_INVALID_ADDRESS);
        // Unpacks little-endian and stops at count: with 6 bytes the second word supplies only
        // bytes 4 and 5, yet must be readable whole.
        for (uint32_t b = 0; b < 4 && k + b < count; ++b)
          data[k + b] = static_cast<uint8_t>(w >> (8 * b));
      }
      // The latch is touched only after all the data has been read, so a bad address leaves it as
      // it was.
      return failure(flash_.load_latch(SROM_PARAM_ARG_BYTE3.get(key), SROM_PARAM_ARG_BYTE2.get(key),
                                       data.data(), count));
    }
    case SROM_WRITE_ROW:
      return failure(flash_.write_row(SROM_PARAM_ARG16.get(key)));
    case SROM_PROGRAM_ROW:
      return failure(flash_.program_row(SROM_PARAM_ARG16.get(key)));
    case SROM_ERASE_ALL:
      return failure(flash_.erase_all());
    default:
      return failure(SROM_ERROR_INVALID_KEY);
  }
}

}  // namespace pondus::emu
