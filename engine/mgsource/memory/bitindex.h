// A set of small non-negative integers with logarithmic neighbour search:
// a bitmap with summary levels above it (a bit per non-empty word of the
// level below), so that the nearest member before or after a position is
// found by looking at one word per level.
#pragma once

#include <cstdint>
#include <vector>

namespace kx {

class BitIndex {
 public:
  // Empties the set and makes room for members below `limit`.
  void Reset(int32_t limit) {
    levels_.clear();
    limit_ = limit < 1 ? 1 : limit;
    int32_t bits = limit_;
    do {
      const int32_t words = (bits + 31) >> 5;
      levels_.emplace_back(size_t(words), 0u);
      bits = words;
    } while (bits > 1);
  }
  // Makes room for members below `limit`, keeping the members.
  void Grow(int32_t limit) {
    if (limit <= limit_) return;
    // At least doubling, so that a run of small growths costs little.
    int32_t want = limit_ * 2 > limit ? limit_ * 2 : limit;
    std::vector<int32_t> members;
    for (int32_t m = Next(0); m >= 0; m = Next(m + 1)) members.push_back(m);
    Reset(want);
    for (int32_t m : members) Insert(m);
  }
  int32_t Limit() const { return limit_; }

  void Insert(int32_t v) {
    for (auto &level : levels_) {
      uint32_t &w = level[size_t(v >> 5)];
      const bool wasEmpty = w == 0;
      w |= 1u << (v & 31);
      if (!wasEmpty) return;
      v >>= 5;
    }
  }
  void Erase(int32_t v) {
    for (auto &level : levels_) {
      uint32_t &w = level[size_t(v >> 5)];
      w &= ~(1u << (v & 31));
      if (w != 0) return;
      v >>= 5;
    }
  }
  bool Contains(int32_t v) const { return (levels_[0][size_t(v >> 5)] >> (v & 31)) & 1; }

  // The smallest member at or above v, or -1.
  int32_t Next(int32_t v) const {
    if (v >= limit_) return -1;
    if (v < 0) v = 0;
    size_t level = 0;
    // Climb while the rest of the word at this level is empty.
    for (;; ++level) {
      if (level == levels_.size()) return -1;
      const auto &words = levels_[level];
      const size_t wi = size_t(v >> 5);
      if (wi >= words.size()) return -1;
      const uint32_t w = words[wi] & (~0u << (v & 31));
      if (w) {
        v = int32_t((wi << 5) | unsigned(__builtin_ctz(w)));
        break;
      }
      v = int32_t(wi) + 1;
    }
    // Descend to the first member under the found bit.
    while (level > 0) {
      --level;
      v = (v << 5) | __builtin_ctz(levels_[level][size_t(v)]);
    }
    return v;
  }

  // The largest member at or below v, or -1.
  int32_t Prev(int32_t v) const {
    if (v < 0) return -1;
    if (v >= limit_) v = limit_ - 1;
    size_t level = 0;
    for (;; ++level) {
      if (level == levels_.size()) return -1;
      const size_t wi = size_t(v >> 5);
      const unsigned bit = unsigned(v & 31);
      const uint32_t mask = bit == 31 ? ~0u : (2u << bit) - 1;
      const uint32_t w = levels_[level][wi] & mask;
      if (w) {
        v = int32_t((wi << 5) | (31u - unsigned(__builtin_clz(w))));
        break;
      }
      if (wi == 0) return -1;
      v = int32_t(wi) - 1;
    }
    while (level > 0) {
      --level;
      v = (v << 5) | (31 - __builtin_clz(levels_[level][size_t(v)]));
    }
    return v;
  }

 private:
  std::vector<std::vector<uint32_t>> levels_;
  int32_t limit_ = 0;
};

}  // namespace kx
