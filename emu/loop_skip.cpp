#include "emu/loop_skip.h"

#include <algorithm>
#include <bit>
#include <map>

namespace pondus::emu {

namespace {

constexpr uint32_t bits(uint32_t v, int hi, int lo) {
  return (v >> lo) & ((1U << (hi - lo + 1)) - 1);
}

constexpr int SP = 13, LR = 14, PC = 15;

// A register's value in the watched iteration and its step from one iteration to the next.
// `known`: the value itself is known here (the step always is).
struct Val {
  uint32_t v = 0;
  uint32_t step = 0;
  bool known = false;
};

struct Stored {
  uint32_t size = 0;
  Val val;
};

class Analysis {
 public:
  Analysis(const WatchedIteration& it, const MemoryReader& memory) : it_(it), memory_(memory) {}

  LoopSummary run() {
    const RegisterSnapshot& before = it_.blocks.front().entry;
    if (before.nzcv != it_.after.nzcv) return fail("the flags differ from one entry to the next");
    for (int r = 0; r < 16; ++r)
      reg_[r].step = it_.after.r[r] - before.r[r];
    if (reg_[PC].step != 0 || reg_[SP].step != 0) return fail("SP or PC moves across the loop");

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
        if (!memory_(b.address + at, h, at + 4 <= b.size ? 4 : 2)) return fail("code unreadable");
        const uint32_t length = instruction(b.address + at, h[0], h[1]);
        if (!summary_.why_not.empty()) return summary_;
        at += length;
      }
    }

    for (int r = 0; r < 15; ++r) {
      const uint32_t across = it_.after.r[r] - before.r[r];
      if (live_in_[r] && reg_[r].step != across) {
        return fail("r" + std::to_string(r) +
                    " is read in the loop and does not move by a fixed step");
      }
      summary_.step[r] = reg_[r].step;
    }
    if (unknown_load_ && !stored_.empty()) {
      return fail("a load from an address worked out in the loop, which also stores");
    }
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

  void add_sub(uint32_t address, int rd, Val a, Val b, bool subtract, bool flags) {
    Val r;
    r.step = subtract ? a.step - b.step : a.step + b.step;
    r.known = a.known && b.known;
    r.v = subtract ? a.v - b.v : a.v + b.v;
    if (flags) setter(address, a, b, subtract);
    if (rd >= 0) def(rd, r);
  }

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
    const uint32_t top5 = bits(h, 15, 11);
    if (top5 == 0x1D || top5 == 0x1E || top5 == 0x1F) {
      if (top5 == 0x1E && (h2 & 0xD000) == 0xD000) {
        def(LR, constant((address + 4) | 1U));  // BL
      } else {
        fail("a system instruction in the loop");
      }
      return 4;
    }
    const Val none = constant(0);
    const int rd = static_cast<int>(bits(h, 2, 0));
    const int rn = static_cast<int>(bits(h, 5, 3));
    switch (bits(h, 15, 12)) {
      case 0x0:
      case 0x1:
        if (bits(h, 12, 11) != 3) {  // LSL, LSR, ASR by an immediate
          other(address, {rn}, rd);
        } else {  // ADDS / SUBS, register or 3-bit immediate
          const Val b = bits(h, 10, 10) ? constant(bits(h, 8, 6))
                                        : use(static_cast<int>(bits(h, 8, 6)), address);
          add_sub(address, rd, use(rn, address), b, bits(h, 9, 9) != 0, true);
        }
        return 2;
      case 0x2:
      case 0x3: {
        const int rdn = static_cast<int>(bits(h, 10, 8));
        const Val imm = constant(bits(h, 7, 0));
        switch (bits(h, 12, 11)) {
          case 0:
            def(rdn, imm);  // MOVS: N and Z from a constant
            break;
          case 1:
            setter(address, use(rdn, address), imm, true);  // CMP
            break;
          default:
            add_sub(address, rdn, use(rdn, address), imm, bits(h, 12, 11) == 3, true);
            break;
        }
        return 2;
      }
      case 0x4:
        if (bits(h, 11, 10) == 0) {  // data processing on two low registers
          const uint32_t op = bits(h, 9, 6);
          if (op == 0xA || op == 0xB) {
            setter(address, use(rd, address), use(rn, address), op == 0xA);  // CMP / CMN
          } else {
            other(address, {rd, rn}, op == 0x8 ? -1 : rd);  // TST writes no register
          }
          return 2;
        }
        if (bits(h, 11, 10) == 1) {  // high registers and branch exchange
          const int rdn = static_cast<int>((bits(h, 7, 7) << 3) | bits(h, 2, 0));
          const int rm = static_cast<int>(bits(h, 6, 3));
          switch (bits(h, 9, 8)) {
            case 0:  // ADD Rdn, Rm
              if (rdn == PC) {
                other(address, {rm}, -1);
              } else {
                add_sub(address, rdn, use(rdn, address), use(rm, address), false, false);
              }
              break;
            case 1:
              setter(address, use(rdn, address), use(rm, address), true);
              break;
            case 2:  // MOV Rdn, Rm
              if (rdn == PC) {
                other(address, {rm}, -1);
              } else {
                def(rdn, use(rm, address));
              }
              break;
            default:  // BX / BLX
              other(address, {rm}, -1);
              if (bits(h, 7, 7)) def(LR, constant((address + 2) | 1U));
              break;
          }
          return 2;
        }
        {  // LDR Rt, [PC, #imm]
          const int rt = static_cast<int>(bits(h, 10, 8));
          def(rt, load(constant((address + 4) & ~3U), none, bits(h, 7, 0) * 4, 4));
        }
        return 2;
      case 0x5: {  // register offset
        static constexpr uint8_t size_of[8] = {4, 2, 1, 1, 4, 2, 1, 2};
        const uint32_t op = bits(h, 11, 9);
        const Val base = use(rn, address);
        const Val index = use(static_cast<int>(bits(h, 8, 6)), address);
        if (op <= 2) {
          store(base, index, 0, size_of[op], use(rd, address));
        } else {
          def(rd, load(base, index, 0, size_of[op]));
          if (op != 4 && reg_[rd].step != 0) fail("a stepped value loaded in part");
        }
        return 2;
      }
      case 0x6:
      case 0x7:
      case 0x8: {  // immediate offset: word, byte, halfword
        const uint32_t group = bits(h, 15, 12);
        const uint32_t size = group == 0x6 ? 4 : group == 0x7 ? 1 : 2;
        const uint32_t offset = bits(h, 10, 6) * size;
        const Val base = use(rn, address);
        if (bits(h, 11, 11)) {
          def(rd, load(base, none, offset, size));
        } else {
          store(base, none, offset, size, use(rd, address));
        }
        return 2;
      }
      case 0x9: {  // SP-relative
        const int rt = static_cast<int>(bits(h, 10, 8));
        const Val base = use(SP, address);
        if (bits(h, 11, 11)) {
          def(rt, load(base, none, bits(h, 7, 0) * 4, 4));
        } else {
          store(base, none, bits(h, 7, 0) * 4, 4, use(rt, address));
        }
        return 2;
      }
      case 0xA: {
        const int rt = static_cast<int>(bits(h, 10, 8));
        if (bits(h, 11, 11)) {
          add_sub(address, rt, use(SP, address), constant(bits(h, 7, 0) * 4), false, false);
        } else {
          def(rt, constant(((address + 4) & ~3U) + bits(h, 7, 0) * 4));  // ADR
        }
        return 2;
      }
      case 0xB:
        misc(address, h);
        return 2;
      case 0xC: {  // STM / LDM
        const int base_reg = static_cast<int>(bits(h, 10, 8));
        const uint32_t list = bits(h, 7, 0);
        const Val base = use(base_reg, address);
        const uint32_t n = static_cast<uint32_t>(std::popcount(list));
        uint32_t offset = 0;
        for (int r = 0; r < 8; ++r) {
          if ((list >> r & 1U) == 0) continue;
          if (bits(h, 11, 11)) {
            def(r, load(base, none, offset, 4));
          } else {
            store(base, none, offset, 4, use(r, address));
          }
          offset += 4;
        }
        const bool writeback = !bits(h, 11, 11) || (list >> base_reg & 1U) == 0;
        if (writeback) add_sub(address, base_reg, base, constant(4 * n), false, false);
        return 2;
      }
      case 0xD:
        if (bits(h, 11, 8) >= 0xE) fail("UDF or SVC in the loop");
        return 2;  // B<cond>: its flags are fixed over the skip
      default:
        return 2;  // B
    }
  }

  void misc(uint32_t address, uint16_t h) {
    const int rd = static_cast<int>(bits(h, 2, 0));
    const int rm = static_cast<int>(bits(h, 5, 3));
    const uint32_t list = bits(h, 7, 0);
    if ((h & 0xFF00) == 0xB000) {  // ADD / SUB SP, #imm
      add_sub(address, SP, use(SP, address), constant(bits(h, 6, 0) * 4), bits(h, 7, 7) != 0,
              false);
    } else if ((h & 0xFF00) == 0xB200) {  // SXTH, SXTB, UXTH, UXTB
      other(address, {rm}, rd);
    } else if ((h & 0xFE00) == 0xB400) {  // PUSH
      const uint32_t n = static_cast<uint32_t>(std::popcount(list)) + bits(h, 8, 8);
      const Val sp = use(SP, address);
      const Val low = Val{sp.v - 4 * n, sp.step, sp.known};
      uint32_t offset = 0;
      for (int r = 0; r < 8; ++r) {
        if ((list >> r & 1U) == 0) continue;
        store(low, constant(0), offset, 4, use(r, address));
        offset += 4;
      }
      if (bits(h, 8, 8)) store(low, constant(0), offset, 4, use(LR, address));
      def(SP, low);
    } else if ((h & 0xFE00) == 0xBC00) {  // POP
      const uint32_t n = static_cast<uint32_t>(std::popcount(list)) + bits(h, 8, 8);
      const Val sp = use(SP, address);
      uint32_t offset = 0;
      for (int r = 0; r < 8; ++r) {
        if ((list >> r & 1U) == 0) continue;
        def(r, load(sp, constant(0), offset, 4));
        offset += 4;
      }
      if (bits(h, 8, 8) && load(sp, constant(0), offset, 4).step != 0) {
        fail("a return address that moves");
      }
      def(SP, Val{sp.v + 4 * n, sp.step, sp.known});
    } else if ((h & 0xFF00) == 0xBA00 && bits(h, 7, 6) != 2) {  // REV, REV16, REVSH
      other(address, {rm}, rd);
    } else if (h == 0xBF00) {
      // NOP
    } else {
      fail("a system or hint instruction in the loop");
    }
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
  if (it.blocks.empty()) {
    LoopSummary s;
    s.why_not = "no blocks";
    return s;
  }
  return Analysis(it, memory).run();
}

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
  const int64_t s = static_cast<int32_t>(step);
  const bool upper = v >= 0x80000000U;
  if (s > 0) return ((upper ? 0x100000000ULL : 0x80000000ULL) - 1 - v) / static_cast<uint64_t>(s);
  return (v - (upper ? 0x80000000ULL : 1)) / static_cast<uint64_t>(-s);
}

}  // namespace

// N and V follow the top bits of a, b and the result, Z the result being 0; C (no borrow or
// carry out) changes only where a, b or the result passes 0. While none of the three leaves its
// half of the circle or reaches 0, the four flags stay as they are.
uint64_t flags_hold_for(const std::vector<FlagSetter>& setters, uint64_t limit) {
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
