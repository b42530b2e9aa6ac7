/*
 * Replays one watched iteration symbolically, carrying a value and a per-iteration step for each
 * register, to show that later iterations differ only by fixed steps. Each step is first assumed
 * to be the register's change across the iteration; the instructions are then applied in the order
 * they ran, and the steps that come out must confirm the assumption wherever a register is read
 * before it is written. Stores are tracked by address, so a spilled register gets its step back on
 * reload. Compares and additions on stepped operands are collected on the way, and flags_hold_for
 * turns them into a bound on the iterations to skip.
 */
#include "emu/loop_skip.h"

#include <algorithm>
#include <bit>
#include <map>

#include "emu/thumb_decode.h"

namespace pondus::emu {

namespace {

using thumb::LR;
using thumb::PC;
using thumb::SP;

// A register's value in the watched iteration and its step from one iteration to the next.
// `known`: the value itself is known here (the step always is).
struct Val {
  // Means nothing while `known` is false.
  uint32_t v = 0;
  uint32_t step = 0;
  bool known = false;
};

// The last store at an address, so that a later word load there returns the value together with
// its step.
struct Stored {
  uint32_t size = 0;
  Val val;
};

// Good for one run(): the maps and flags start empty and are not cleared afterwards. It keeps
// references to the iteration and the reader, which must outlive it.
class Analysis {
 public:
  Analysis(const WatchedIteration& it, const MemoryReader& memory) : it_(it), memory_(memory) {}

  LoopSummary run() {
    const RegisterSnapshot& before = it_.blocks.front().entry;
    // A conditional branch or carry-using instruction ahead of the loop's first compare sees these
    // flags, so they have to repeat.
    if (before.nzcv != it_.after.nzcv) return fail("the flags differ from one entry to the next");
    // Only an assumption here; the check after the replay confirms it for registers the loop reads
    // before writing. A count from 10 to 9 gives 0xFFFFFFFF, which is -1 mod 2^32.
    for (int r = 0; r < 16; ++r)
      reg_[r].step = it_.after.r[r] - before.r[r];
    if (reg_[PC].step != 0 || reg_[SP].step != 0) return fail("SP or PC moves across the loop");

    // The snapshot supplies real values for what the replay could not work out, such as a
    // peripheral read. The step is kept, since one snapshot says nothing about it. A known value
    // that disagrees means the replay did not follow what really ran.
    for (const WatchedBlock& b : it_.blocks) {
      for (int r = 0; r < 16; ++r) {
        if (reg_[r].known && reg_[r].v != b.entry.r[r] && r != PC) {
          return fail("r" + std::to_string(r) + " differs from its worked-out value at " +
                      std::to_string(b.address));
        }
        reg_[r].v = b.entry.r[r];
        reg_[r].known = true;
      }
      uint32_t at = 0;
      while (at < b.size) {
        uint16_t h[2] = {0, 0};
        // The last halfword of a block is read alone, so nothing past the block is touched.
        if (!memory_(b.address + at, h, at + 4 <= b.size ? 4 : 2)) return fail("code unreadable");
        const uint32_t length = instruction(b.address + at, h[0], h[1]);
        // fail() only records the reason, so the replay has to stop here.
        if (!summary_.why_not.empty()) return summary_;
        at += length;
      }
    }

    // If r1 moved by 5 and the loop adds r0 to it, with r0 stepping by 1, the replay yields 5 + 1
    // = 6 for r1: its growth is not constant and the loop is refused. A register written before it
    // is read needs no such match, because its old value does not matter; its step is the one its
    // last definition gave.
    for (int r = 0; r < 15; ++r) {
      const uint32_t across = it_.after.r[r] - before.r[r];
      if (live_in_[r] && reg_[r].step != across) {
        return fail("r" + std::to_string(r) +
                    " is read in the loop and does not move by a fixed step");
      }
      summary_.step[r] = reg_[r].step;
    }
    // The load was taken to repeat, but its address might be one the loop stores to.
    if (unknown_load_ && !stored_.empty()) {
      return fail("a load from an address worked out in the loop, which also stores");
    }
    // Words loaded before being stored were taken as constant. If the loop also writes them, the
    // next iteration reads the new content, so any byte of overlap refuses the loop.
    for (const auto& [a, s] : stored_) {
      for (const auto& [la, ls] : loaded_) {
        if (a < la + ls && la < a + s.size) return fail("a word is read before the loop stores it");
      }
      if (s.val.step != 0) summary_.memory_step.emplace_back(a, s.val.step);
    }
    summary_.ok = true;
    return summary_;
  }

 private:
  LoopSummary fail(const std::string& why) {
    summary_.ok = false;
    summary_.why_not = why;
    return summary_;
  }

  // Reading a register not yet written makes it an input from the previous iteration. PC reads as
  // the instruction's address plus 4, as Thumb defines it.
  Val use(int r, uint32_t address) {
    if (r == PC) return Val{address + 4, 0, true};
    if (!written_[r]) live_in_[r] = true;
    return reg_[r];
  }
  void def(int r, Val v) {
    written_[r] = true;
    reg_[r] = v;
  }
  static Val unknown() { return Val{}; }
  static Val constant(uint32_t v) { return Val{v, 0, true}; }

  // An instruction that is neither copy nor addition: fine when none of its inputs steps.
  void other(uint32_t address, std::initializer_list<int> uses, int defined) {
    for (int r : uses) {
      if (use(r, address).step != 0) {
        fail("a stepped value goes through an instruction other than add, subtract or copy");
        return;
      }
    }
    if (defined >= 0) def(defined, unknown());
  }

  // Steps add and subtract like the values, mod 2^32: with a stepping by 4 and b by 1, a - b steps
  // by 3. The step is right even when the values are unknown.
  void add_sub(uint32_t address, int rd, Val a, Val b, bool subtract, bool flags) {
    Val r;
    r.step = subtract ? a.step - b.step : a.step + b.step;
    r.known = a.known && b.known;
    r.v = subtract ? a.v - b.v : a.v + b.v;
    if (flags) setter(address, a, b, subtract);
    if (rd >= 0) def(rd, r);
  }

  // Fixed operands give the same flags every time and need no entry. Stepped ones need their
  // values, because the bound is counted from where they stand.
  void setter(uint32_t address, Val a, Val b, bool subtract) {
    if (a.step == 0 && b.step == 0) return;
    if (!a.known || !b.known) {
      fail("flags set from a stepped value whose value is not known");
      return;
    }
    summary_.setters.push_back(FlagSetter{address, subtract, a.v, a.step, b.v, b.step});
  }

  bool is_stored_overlap(uint32_t a, uint32_t size) const {
    for (const auto& [sa, s] : stored_) {
      if (sa < a + size && a < sa + s.size) return true;
    }
    return false;
  }

  // A result with no known value still has step 0, which claims that it repeats. For a load from
  // an unknown address, run() backs that claim by refusing loops that store; for a read the memory
  // reader declines, the caller has to make sure of it.
  Val load(Val base, Val index, uint32_t offset, uint32_t size) {
    if (base.step != 0 || index.step != 0) {
      fail("a load from an address that moves");
      return unknown();
    }
    if (!base.known || !index.known) {
      unknown_load_ = true;
      return unknown();
    }
    const uint32_t a = base.v + index.v + offset;
    auto exact = stored_.find(a);
    if (exact != stored_.end() && exact->second.size == size && size == 4) {
      return exact->second.val;
    }
    // Bytes that mix with an earlier store are not assembled; they repeat as long as no stored
    // part steps.
    if (is_stored_overlap(a, size)) {
      for (const auto& [sa, s] : stored_) {
        if (sa < a + size && a < sa + s.size && s.val.step != 0) {
          fail("part of a stepped word is loaded");
          return unknown();
        }
      }
      return unknown();
    }
    loaded_.emplace_back(a, size);
    uint32_t v = 0;
    if (size == 4 && memory_(a, &v, 4)) return constant(v);
    return unknown();
  }

  // A store to an unknown address could change any tracked word, so it is refused outright.
  // Stepped values must fill an aligned word because memory_step holds whole words.
  void store(Val base, Val index, uint32_t offset, uint32_t size, Val value) {
    if (base.step != 0 || index.step != 0 || !base.known || !index.known) {
      fail("a store to an address that is not fixed and known");
      return;
    }
    const uint32_t a = base.v + index.v + offset;
    if (value.step != 0 && (size != 4 || a % 4 != 0)) {
      fail("a stepped value stored in part");
      return;
    }
    // The new store replaces the entries it overlaps. A halfword written at 0x20000002 over a
    // stepped word at 0x20000000 would leave half of it stepping, which cannot be expressed.
    for (auto i = stored_.begin(); i != stored_.end();) {
      const bool overlap = i->first < a + size && a < i->first + i->second.size;
      if (overlap && !(i->first == a && i->second.size == size) && i->second.val.step != 0) {
        fail("a stepped word is overwritten in part");
        return;
      }
      i = overlap ? stored_.erase(i) : std::next(i);
    }
    stored_[a] = Stored{size, value};
  }

  // Decodes the instruction at `address`, applies it, and returns its length.
  uint32_t instruction(uint32_t address, uint16_t h, uint16_t h2) {
    using thumb::Op;
    const thumb::Decoded x = thumb::decode(address, h, h2);
    const Val none = constant(0);
    // Evaluated on demand, so that an immediate form does not mark register x.m as an input.
    const auto operand = [&] { return x.has_imm ? constant(x.imm) : use(x.m, address); };
    switch (x.op) {
      case Op::ShiftImm:
      case Op::Extend:
      case Op::Reverse:
        other(address, {x.m}, x.d);
        break;
      case Op::Add:
      case Op::Sub:
        if (x.d == PC) {
          other(address, {x.m}, -1);
        } else {
          add_sub(address, x.d, use(x.n, address), operand(), x.op == Op::Sub, x.sets_flags);
        }
        break;
      case Op::Move:
        if (x.d == PC) {
          other(address, {x.m}, -1);
        } else {
          def(x.d, operand());  // MOVS #imm: N and Z from a constant
        }
        break;
      case Op::Compare:
      case Op::CompareNegate:
        setter(address, use(x.n, address), operand(), x.op == Op::Compare);
        break;
      case Op::DataProcess:
      case Op::Multiply:
        other(address, {x.n, x.m}, x.d);
        break;
      case Op::Adr:
        def(x.d, constant(x.imm));
        break;
      case Op::Load:
      case Op::Store: {
        // A literal load's base is the word-aligned PC + 4.
        const Val base =
            x.mem.base == PC ? constant((address + 4) & ~3U) : use(x.mem.base, address);
        const Val index = x.mem.index >= 0 ? use(x.mem.index, address) : none;
        if (x.op == Op::Store) {
          store(base, index, x.mem.offset, x.mem.size, use(x.d, address));
          break;
        }
        def(x.d, load(base, index, x.mem.offset, x.mem.size));
        if (x.mem.index >= 0 && x.mem.size != 4 && reg_[x.d].step != 0) {
          fail("a stepped value loaded in part");
        }
        break;
      }
      case Op::LoadMultiple:
      case Op::StoreMultiple: {
        const bool loads = x.op == Op::LoadMultiple;
        // Taken once, before the list is walked, so a load that overwrites the base register does
        // not shift the later addresses.
        const Val base = use(x.n, address);
        const uint32_t n = static_cast<uint32_t>(std::popcount(static_cast<uint32_t>(x.list)));
        uint32_t offset = 0;
        for (int r = 0; r < 8; ++r) {
          if ((x.list >> r & 1U) == 0) continue;
          if (loads) {
            def(r, load(base, none, offset, 4));
          } else {
            store(base, none, offset, 4, use(r, address));
          }
          offset += 4;
        }
        // A load whose list includes the base keeps the loaded value instead of the advanced
        // address.
        const bool writeback = !loads || (x.list >> x.n & 1U) == 0;
        if (writeback) add_sub(address, x.n, base, constant(4 * n), false, false);
        break;
      }
      case Op::Push:
        push(address, x.list, x.with_extra);
        break;
      case Op::Pop:
        pop(address, x.list, x.with_extra);
        break;
      case Op::Branch:
      case Op::CondBranch:  // its flags are fixed over the skip
        break;
      case Op::BranchLink:
        def(LR, constant((address + 4) | 1U));
        break;
      case Op::BranchExchange:
        // The target is read before LR is set, as it may be LR itself.
        other(address, {x.m}, -1);
        if (x.link) def(LR, constant((address + 2) | 1U));
        break;
      case Op::Hint:
        if (x.imm != 0) fail("a system or hint instruction in the loop");  // all but NOP
        break;
      case Op::Msr:
      case Op::Mrs:
      case Op::Barrier:
      case Op::ChangeState:
      case Op::Halt:
        // Each of these refuses the loop; the tests only choose the wording.
        if (x.length == 4) {
          fail("a system instruction in the loop");
        } else if ((h & 0xF000) == 0xD000) {
          fail("UDF or SVC in the loop");
        } else {
          fail("a system or hint instruction in the loop");
        }
        break;
    }
    return x.length;
  }

  // Lowest register at the lowest address, LR on top: with SP at 0x20001000, pushing r4, r5 and LR
  // puts them at 0x20000FF4, 0x20000FF8 and 0x20000FFC, and SP ends at 0x20000FF4.
  void push(uint32_t address, uint8_t list, bool lr) {
    const uint32_t n = static_cast<uint32_t>(std::popcount(static_cast<uint32_t>(list))) + lr;
    const Val sp = use(SP, address);
    const Val low = Val{sp.v - 4 * n, sp.step, sp.known};
    uint32_t offset = 0;
    for (int r = 0; r < 8; ++r) {
      if ((list >> r & 1U) == 0) continue;
      store(low, constant(0), offset, 4, use(r, address));
      offset += 4;
    }
    if (lr) store(low, constant(0), offset, 4, use(LR, address));
    def(SP, low);
  }

  // Finds the values push() stored, steps included, when the addresses match. The popped PC is
  // only checked for not moving; the next block's address comes from the watched iteration.
  void pop(uint32_t address, uint8_t list, bool pc) {
    const uint32_t n = static_cast<uint32_t>(std::popcount(static_cast<uint32_t>(list))) + pc;
    const Val sp = use(SP, address);
    uint32_t offset = 0;
    for (int r = 0; r < 8; ++r) {
      if ((list >> r & 1U) == 0) continue;
      def(r, load(sp, constant(0), offset, 4));
      offset += 4;
    }
    if (pc && load(sp, constant(0), offset, 4).step != 0) fail("a return address that moves");
    def(SP, Val{sp.v + 4 * n, sp.step, sp.known});
  }

  const WatchedIteration& it_;
  const MemoryReader& memory_;
  LoopSummary summary_;
  std::array<Val, 16> reg_{};
  std::array<bool, 16> written_{};
  std::array<bool, 16> live_in_{};
  std::map<uint32_t, Stored> stored_;
  std::vector<std::pair<uint32_t, uint32_t>> loaded_;  // read from memory before any store
  bool unknown_load_ = false;
};

}  // namespace

LoopSummary summarize(const WatchedIteration& it, const MemoryReader& memory) {
  // run() takes the first block without checking that there is one.
  if (it.blocks.empty()) {
    LoopSummary s;
    s.why_not = "no blocks";
    return s;
  }
  return Analysis(it, memory).run();
}

// Packs N, Z, C, V into bits 3 to 0. For 0x80000000 - 1 the result is 0x7FFFFFFF: no borrow sets
// C, and the sign change sets V, giving 3.
uint32_t nzcv_of(bool subtract, uint32_t a, uint32_t b) {
  const uint32_t r = subtract ? a - b : a + b;
  const uint32_t n = r >> 31;
  const uint32_t z = r == 0 ? 1 : 0;
  const uint32_t c = subtract ? (a >= b ? 1 : 0) : (r < a ? 1 : 0);
  const uint32_t v = (subtract ? ((a ^ b) & (a ^ r)) : (~(a ^ b) & (a ^ r))) >> 31;
  return n << 3 | z << 2 | c << 1 | v;
}

namespace {

// Steps over which v + j * step (mod 2^32) stays in its half of the circle ([1, 2^31) or
// [2^31, 2^32)) and never reaches 0; 0 if v is 0 and moves.
uint64_t steps_in_half(uint32_t v, uint32_t step) {
  if (step == 0) return UINT64_MAX;
  if (v == 0) return 0;
  // Read as signed, so 0xFFFFFFFF is one step down; 64 bits let the most negative step be negated
  // below.
  const int64_t s = static_cast<int32_t>(step);
  const bool upper = v >= 0x80000000U;
  // Rounds down to the last step still inside. From 0x7FFFFFF0 by 4, 15 / 4 gives 3 steps, to
  // 0x7FFFFFFC. Going down from 10 by 1 gives 9, stopping at 1.
  if (s > 0) return ((upper ? 0x100000000ULL : 0x80000000ULL) - 1 - v) / static_cast<uint64_t>(s);
  return (v - (upper ? 0x80000000ULL : 1)) / static_cast<uint64_t>(-s);
}

}  // namespace

// N and V follow the top bits of a, b and the result, Z the result being 0; C (no borrow or
// carry out) changes only where a, b or the result passes 0. While none of the three leaves its
// half of the circle or reaches 0, the four flags stay as they are.
uint64_t flags_hold_for(const std::vector<FlagSetter>& setters, uint64_t limit) {
  // The tightest operand or result decides. For a compare of 1, stepping by 1, with 100, the
  // difference is -99 and reaches -1 after 98 steps, so n is at most 98; the next step would set
  // Z. With no setters the limit stands.
  uint64_t n = limit;
  for (const FlagSetter& s : setters) {
    const uint32_t r = s.subtract ? s.a - s.b : s.a + s.b;
    const uint32_t r_step = s.subtract ? s.a_step - s.b_step : s.a_step + s.b_step;
    n = std::min(
        {n, steps_in_half(s.a, s.a_step), steps_in_half(s.b, s.b_step), steps_in_half(r, r_step)});
  }
  return n;
}

}  // namespace pondus::emu
