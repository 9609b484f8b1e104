// Faults injected into a board's registers, so that tests can make a
// circuit misbehave the way a broken board would. A fault sits on one
// register, named by its window and the offset an access starts at, and is
// applied to every access there before the board's parts see it:
//   - stuck bits: bits stuck at 1 or at 0, in what a write stores and in
//     what a read gives (a stuck data line of that register);
//   - ignored writes: the register never takes a write, or never takes a
//     write of 0;
//   - echo: a read gives back the last value written there, as if the
//     register were a plain latch in place of the circuit behind it.
// A fault can be made conditional on another register of the same window
// (an index register, a mode register): it acts only while the last value
// written there is the one named, so that one register behind an indexed
// port, or one mode of a circuit, can be faulty alone.
// A board without faults behaves exactly as before.
#pragma once

#include <cstdint>
#include <map>
#include <utility>

namespace vyraboard {

struct RegisterFault {
  std::uint32_t stuckHigh = 0;
  std::uint32_t stuckLow = 0;
  bool ignoreWrites = false;
  bool dropZeroWrites = false;
  bool echo = false;
  // The condition: the offset of the register, and the value it must have
  // been written last (-1: always).
  std::uint32_t whenOffset = 0;
  std::int64_t whenValue = -1;
};

class RegisterFaults {
 public:
  void Set(int bar, std::uint32_t offset, const RegisterFault &fault);
  void Clear() {
    faults_.clear();
    watched_.clear();
  }
  bool Empty() const { return faults_.empty(); }

  // A write at the offset: false when it is dropped; else *value is what
  // reaches the board.
  bool OnWrite(int bar, std::uint32_t offset, int width, std::uint32_t *value);
  // A read at the offset: what the board gave, as the fault shows it.
  std::uint32_t OnRead(int bar, std::uint32_t offset, int width, std::uint32_t value) const;

 private:
  using Key = std::pair<int, std::uint32_t>;
  struct Entry {
    RegisterFault fault;
    std::uint32_t written;  // the last value written (echo)
  };
  static std::uint32_t Mask(int width) { return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1; }
  static std::uint32_t Stuck(const RegisterFault &f, int width, std::uint32_t value) {
    return ((value | f.stuckHigh) & ~f.stuckLow) & Mask(width);
  }
  bool Active(int bar, const RegisterFault &f) const;

  std::map<Key, Entry> faults_;
  std::map<Key, std::int64_t> watched_;  // condition registers: their last value written (-2: none yet)
};

}  // namespace vyraboard
