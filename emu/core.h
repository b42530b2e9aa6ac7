// The emulated Cortex-M0 and its bus: the engine (Unicorn, ARMv6-M) with flash (read and
// execute), SRAM and the peripheral windows mapped; virtual time counted from the cycle estimate
// of every translated block; every peripheral access stamped with the cycle of its instruction's
// data phase and handed to the Soc; the faults that stop a run (an access outside the map or
// refused by a model, an exception); halting and resuming at instruction boundaries.
//
// Everything else attaches to it: observers see blocks entered, peripheral accesses and halts
// (the fast paths, the probes of the device image, the trace, the run's end conditions); the
// debugger's hooks (emu/debug_port.h) see instructions and memory accesses. No other file of the
// emulator touches the engine.
//
// Time. A block is costed whole when the core enters it (a conditional branch ending it as not
// taken, the difference added when the next block shows it was taken; a stall for every
// non-sequential fetch from flash); a peripheral access inside it is stamped with the cycle of
// its own instruction. A halt inside a block takes the time back to the halting instruction.
#ifndef PONDUS_EMU_CORE_H
#define PONDUS_EMU_CORE_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emu/elf_image.h"
#include "emu/loop_skip.h"
#include "emu/soc.h"
#include "emu/thumb_timing.h"

namespace pondus::emu {

// The core's registers as a debugger names them, in the order of the GDB target description.
enum class CoreRegister : uint8_t {
  R0,
  R1,
  R2,
  R3,
  R4,
  R5,
  R6,
  R7,
  R8,
  R9,
  R10,
  R11,
  R12,
  SP,
  LR,
  PC,
  XPSR,
  MSP,
  PSP,
  PRIMASK,
  CONTROL,
};
inline constexpr int CORE_REGISTER_COUNT = 21;

// The core may execute from the first 4 KB of SRAM (the RAM functions sit right after the vector
// table); the rest of SRAM is data only.
inline constexpr uint32_t SRAM_CODE_SIZE = 0x1000;
// The system ROM (SROM) window.
inline constexpr uint32_t BOOT_ROM_BASE = 0x1000'0000;
inline constexpr uint32_t BOOT_ROM_SIZE = 0x1'0000;

// How a run ended (or why it is ending).
enum class RunEnd : uint8_t {
  CodesUsedUp,  // the chip's conversion results are used up and the firmware waits for more
  Seconds,      // the device time reached its limit
  Stopped,      // the program that runs the machine asked it to stop
  Error,        // a model refused an access, the core left the map or took an exception
};

// What is told to an observer, each event as it happens on the core.
class CoreObserver {
 public:
  // The core is about to enter the block at `address` (`size` bytes): nothing of it is costed
  // yet; Core::previous_block() is the block before it.
  virtual void entering(uint32_t address, uint32_t size);
  // The core entered a block at an address this observer watches (Core::watch_address): its
  // cycles are counted, its first instruction has not run.
  virtual void at(uint32_t address);
  // A peripheral read about to reach the models, stamped with the cycle of its data phase.
  virtual void reading(uint32_t address, uint32_t size, uint64_t cycle);
  // A peripheral access the models took, stamped with the cycle of its data phase.
  virtual void read(uint32_t address, uint32_t size, uint32_t value, uint64_t cycle);
  virtual void written(uint32_t address, uint32_t size, uint32_t value, uint64_t cycle);
  // The core halted inside a block or was reset, or instructions may no longer be skipped:
  // registers, memory and the time may change before it goes on.
  virtual void interrupted();
  // A fast path counted `cycles` of iterations it did not run on the core (Core::add_skipped).
  virtual void skipped(uint64_t cycles);

 protected:
  ~CoreObserver() = default;
};

class Core {
 public:
  // Maps the memory, with the peripheral windows routed to `soc`: flash of the core's own, or
  // the FLASH_SIZE bytes at `flash` (a chip's flash that outlives the core, which runs what they
  // hold); the system ROM's bytes at BOOT_ROM_BASE when `boot_rom` has any. Throws
  // std::runtime_error.
  Core(Soc& soc, const CycleTable& table, uint32_t flash_branch_stall, uint8_t* flash = nullptr,
       const std::vector<uint8_t>& boot_rom = {});
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // Writes the image's segments into flash; throws std::runtime_error when a byte lies outside
  // flash or there is no vector table at 0.
  void load(const ElfImage& image);

  // --- observers -------------------------------------------------------------------------------
  enum Events : unsigned { ENTERING = 1, BUS = 2, INTERRUPTED = 4, SKIPS = 8 };
  // `observer` is told the events in `events` from now on, after those attached before it.
  void attach(CoreObserver& observer, unsigned events);
  // observer.at(address) whenever a block starts at `address`. A watched address is also one
  // that no fast path may run past unseen.
  void watch_address(uint32_t address, CoreObserver& observer);
  bool watched(uint32_t address) const;

  // --- time ------------------------------------------------------------------------------------
  uint64_t cycles() const { return cycles_; }
  uint64_t instructions() const { return instructions_; }
  uint64_t device_ns() const { return soc_.clock().ns(cycles_); }
  // Taken branches, calls and returns into flash so far (each stalls flash_branch_stall cycles).
  uint64_t flash_jumps() const { return flash_jumps_; }
  // Cycles and instructions of iterations a fast path skipped, counted as if they had run.
  void add_skipped(uint64_t cycles, uint64_t instructions);
  // The cycle at which the block under way began (its own cycles are counted from the entry).
  uint64_t block_start() const { return block_start_; }
  // The block entered before the one under way (null after a halt or a reset).
  const Block* previous_block() const { return prev_; }
  // The run ends when the device time reaches `end_ns`, unless `on_limit` (called with it)
  // returns a later time, which becomes the new limit.
  void set_time_limit(uint64_t end_ns, std::function<uint64_t(uint64_t)> on_limit);
  // The first cycle at which the time limit is reached (UINT64_MAX: none).
  uint64_t limit_cycle() const { return stop_cycle_; }
  // False while a debugger needs every instruction to run on the core (a breakpoint or a
  // watchpoint inside a skipped iteration would pass unseen). Changing it interrupts.
  bool skips_allowed() const { return skips_allowed_; }
  void allow_skips(bool allowed);

  // --- registers and memory ------------------------------------------------------------------
  uint32_t reg(CoreRegister r) const;
  bool set_reg(CoreRegister r, uint32_t value);
  // r0..r15 and N Z C V in one read (what the fast paths watch).
  RegisterSnapshot registers() const;
  // Any mapped RAM or flash, as it is (no peripheral). False when not all of it is mapped.
  bool read_memory(uint32_t address, void* out, uint32_t size) const;
  bool write_memory(uint32_t address, const void* bytes, uint32_t size);
  // Code bytes at [address, address + size) changed outside the core's own stores: forget
  // their costs and their translation.
  void code_changed(uint32_t address, uint32_t size);

  // --- running and halting -------------------------------------------------------------------
  // The core as a reset leaves it: SP and PC from the vector table, LR 0xFFFFFFFF, the flags,
  // PRIMASK and CONTROL 0; the peripheral models to their reset state, virtual time going on.
  void reset();
  // Runs from PC until the run ends (true) or the core halts (false).
  bool resume();
  // From any thread: the running core halts before its next translated block (false: withdraw
  // a request not yet honoured).
  void request_halt(bool halt = true) { halt_request_.store(halt, std::memory_order_relaxed); }
  // From a hook inside resume(): the core halts before the instruction at hand.
  void halt_now();
  // Ends the run (the first end given counts).
  void end(RunEnd why);
  void fail(const std::string& why);
  // Ends the run from outside (a debugger killed it, or none came): marked cut short unless it
  // had ended already.
  void kill(const std::string& why);
  bool ended() const { return stopping_; }
  bool cut_short() const { return cut_short_; }
  RunEnd end_reason() const { return end_; }
  const std::string& error() const { return error_; }

  // A BKPT instruction: `halts` true stops the core at it (PC at the BKPT) for a debugger;
  // false, or no rule, and the run fails as on any exception.
  void halt_at_bkpt(std::function<bool()> halts) { on_bkpt_ = std::move(halts); }
  // The last resume() halted at a BKPT instruction.
  bool halted_at_bkpt() const { return bkpt_halted_; }

  // --- hooks for a debugger (emu/debug_port.h) ---------------------------------------------
  using HookId = size_t;
  // Called before every instruction whose address lies in [first, last] (first > last: every
  // instruction).
  using CodeHook = std::function<void(uint32_t address)>;
  // Called for every load (store false) or store of the core that starts in [first, last],
  // before it takes effect (one to a peripheral register, before it reaches the model: a halt
  // there keeps it from the model, PC at the accessing instruction).
  using AccessHook = std::function<void(bool store, uint32_t address, uint32_t size)>;
  std::optional<HookId> add_code_hook(uint32_t first, uint32_t last, CodeHook hook);
  std::optional<HookId> add_access_hook(bool loads, bool stores, uint32_t first, uint32_t last,
                                        AccessHook hook);
  void remove_hook(HookId id);
  // A hook switched off stays on the engine, its callback not called: a debugger that takes
  // its breakpoints out at every stop and puts them back costs no new translation of the code.
  void enable_hook(HookId id, bool on);
  // Whether an enabled code hook of a range lies in [address, address + size): a loop that
  // holds one is never fast-forwarded.
  bool hooked(uint32_t address, uint32_t size) const;
  // Drops the engine's translation of [address, address + size): a hook added or removed there
  // takes effect in code translated before.
  void forget_translations(uint32_t address, uint32_t size);
  // The hooks on the engine, the translations dropped so far, the blocks costed and kept.
  size_t hooks() const { return hooks_.size(); }
  uint64_t translations_dropped() const { return translations_dropped_; }
  size_t blocks_costed() const { return blocks_.size(); }

  Soc& soc() { return soc_; }
  const Soc& soc() const { return soc_; }

  struct Engine;

 private:
  friend struct CoreHooks;  // the engine's callbacks
  Block* block_at(uint32_t address, uint32_t size);
  void block(uint32_t address, uint32_t size);
  uint64_t stamp(uint32_t address, uint32_t size, bool store, uint32_t* pc);
  uint32_t bus_read(uint32_t address, uint32_t size);
  void bus_write(uint32_t address, uint32_t size, uint32_t value);
  void invalid_access(int type, uint32_t address, int size, int64_t value);
  bool watched_access(bool store, uint32_t address, uint32_t size, uint32_t pc);
  void exception(uint32_t intno);
  bool bkpt_halt(uint32_t pc);
  void limit_reached();
  void settle();
  void interrupt();

  Soc& soc_;
  CycleTable table_;
  uint32_t flash_branch_stall_;
  std::unique_ptr<Engine> engine_;

  struct Watcher {
    uint32_t address;
    CoreObserver* observer;
  };
  std::vector<CoreObserver*> entering_, bus_, interrupted_, skips_;
  std::vector<Watcher> watchers_;
  std::vector<uint8_t> flash_watched_, sram_watched_;  // per halfword: an address watched

  std::map<std::pair<uint32_t, uint32_t>, std::unique_ptr<Block>> blocks_;  // by start, size
  std::vector<std::unique_ptr<Block>> retired_;  // changed code's, until the next halt
  std::vector<Block*> flash_blocks_, sram_blocks_;
  Block* cur_ = nullptr;
  Block* prev_ = nullptr;
  size_t cursor_ = 0;
  uint64_t cycles_ = 0, block_start_ = 0, instructions_ = 0;
  uint64_t flash_jumps_ = 0;

  uint64_t end_ns_ = UINT64_MAX;
  std::function<uint64_t(uint64_t)> on_limit_;
  uint64_t stop_cycle_ = UINT64_MAX;
  uint32_t stop_hz_ = 0;
  bool skips_allowed_ = true;

  bool stopping_ = false;
  bool cut_short_ = false;
  RunEnd end_ = RunEnd::Error;
  std::string error_;
  // A halt request from any thread, honoured at the next block; whether the last engine run
  // ended because the core halted.
  std::atomic<bool> halt_request_{false};
  bool halting_ = false;
  bool access_halted_ = false;  // at a peripheral access a hook halted at: PC goes back to it
  uint32_t access_halt_pc_ = 0;
  size_t access_hooks_ = 0;
  // A halt asked from the block hook: the block it halts before.
  bool block_halt_ = false;
  uint32_t block_halt_pc_ = 0;
  std::function<bool()> on_bkpt_;
  // The last resume halted at a BKPT instruction, at bkpt_pc_.
  bool bkpt_halted_ = false;
  uint32_t bkpt_pc_ = 0;

  struct Hook;
  void mark(const Hook& h, int by);
  std::map<HookId, std::unique_ptr<Hook>> hooks_;
  std::vector<uint16_t> flash_hooked_, sram_hooked_;  // per halfword: enabled code hooks on it
  uint64_t translations_dropped_ = 0;
};

}  // namespace pondus::emu

#endif  // PONDUS_EMU_CORE_H
