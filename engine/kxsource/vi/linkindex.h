// A small hash table for the linker's indexes: open addressing with linear
// probing over a power-of-two array, removal by shifting the following
// entries back (no tombstones), so that the table costs one array and a
// lookup touches one or two neighbouring slots. Keys are integers; the key
// `Empty` marks a free slot and is never stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kxlink {

template <class Key, class Value, Key Empty>
class FlatIndex {
 public:
  // The value of a key, or null.
  Value *Find(Key key) {
    if (slots_.empty()) return nullptr;
    for (size_t i = Home(key);; i = (i + 1) & mask_) {
      if (slots_[i].key == key) return &slots_[i].value;
      if (slots_[i].key == Empty) return nullptr;
    }
  }
  // The value of a key, made (value-initialised) when missing.
  Value &At(Key key) {
    if ((count_ + 1) * 4 > slots_.size() * 3) Grow();
    size_t i = Home(key);
    for (; slots_[i].key != Empty; i = (i + 1) & mask_)
      if (slots_[i].key == key) return slots_[i].value;
    slots_[i].key = key;
    slots_[i].value = Value{};
    ++count_;
    return slots_[i].value;
  }
  void Erase(Key key) {
    if (slots_.empty()) return;
    size_t i = Home(key);
    while (slots_[i].key != key) {
      if (slots_[i].key == Empty) return;
      i = (i + 1) & mask_;
    }
    // Entries after the hole that may move into it are moved back.
    for (size_t j = (i + 1) & mask_; slots_[j].key != Empty; j = (j + 1) & mask_) {
      const size_t home = Home(slots_[j].key);
      const bool between = i <= j ? (home > i && home <= j) : (home > i || home <= j);
      if (between) continue;
      slots_[i] = slots_[j];
      i = j;
    }
    slots_[i].key = Empty;
    --count_;
  }
  void Clear() {
    slots_.clear();
    count_ = 0;
    mask_ = 0;
  }
  // Calls f(key, value&) for every entry.
  template <class F>
  void ForEach(F f) {
    for (Slot &s : slots_)
      if (s.key != Empty) f(s.key, s.value);
  }

 private:
  struct Slot {
    Key key = Empty;
    Value value{};
  };
  size_t Home(Key key) const {
    uint64_t h = uint64_t(key) * 0x9E3779B97F4A7C15ull;
    return size_t(h >> 32) & mask_;
  }
  void Grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    mask_ = slots_.size() - 1;
    count_ = 0;
    for (Slot &s : old)
      if (s.key != Empty) At(s.key) = s.value;
  }
  std::vector<Slot> slots_;
  size_t mask_ = 0, count_ = 0;
};

}  // namespace kxlink
