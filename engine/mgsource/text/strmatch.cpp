// Wildcard matching of names.
//
// A pattern is literal runs separated by wildcards: '?' takes one character,
// '*' any run of characters that does not hold the stop character, "**" any
// run at all, and the escape character makes the next pattern character a
// literal that must match exactly (case included). A star tries the rest of
// the pattern at each position of the rest of the name in turn, first
// success winning. The tries are kept on an explicit stack, and every
// (pattern place, name place) pair found not to match is remembered, as is
// every star start known to fail, so that patterns with many stars cost
// neither deep recursion nor more than (pattern length x name length) tries.
#include <stdint.h>

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "mgstring.h"

namespace {

constexpr uint8 kDefaultEscape = '`';

// The system's code page is single-byte: every character is one byte.
inline int32 NextChar(const uint8 *, int32 position) { return position + 1; }

// A set of (pattern place, name place) pairs: a bit table while it stays
// small, else a hash set.
class PlaceSet {
 public:
  PlaceSet(int32 patternLength, int32 nameLength)
      : columns_(uint64_t(nameLength) + 1),
        dense_((uint64_t(patternLength) + 1) * columns_ <= kMaxDenseBits) {}
  void Insert(int32 pi, int32 ni) {
    uint64_t k = uint64_t(pi) * columns_ + uint64_t(ni);
    if (!dense_) {
      sparse_.insert(k);
      return;
    }
    if (k / 64 >= bits_.size()) bits_.resize(std::max(size_t(k / 64 + 1), 2 * bits_.size()));
    bits_[size_t(k / 64)] |= uint64_t(1) << (k % 64);
  }
  bool Contains(int32 pi, int32 ni) const {
    uint64_t k = uint64_t(pi) * columns_ + uint64_t(ni);
    if (!dense_) return sparse_.count(k) != 0;
    return k / 64 < bits_.size() && (bits_[size_t(k / 64)] >> (k % 64) & 1);
  }

 private:
  static constexpr uint64_t kMaxDenseBits = uint64_t(1) << 26;
  uint64_t columns_;
  bool dense_;
  std::vector<uint64_t> bits_;
  std::unordered_set<uint64_t> sparse_;
};

class Matcher {
 public:
  Matcher(const uint8 *pattern, int32 patternLength, const uint8 *name, int32 nameLength,
          StrNCompareProc compare, uint8 escape, int32 stop)
      : pat_(pattern), plen_(patternLength), name_(name), nlen_(nameLength),
        compare_(compare), escape_(escape), stop_(stop),
        triesFailed_(patternLength, nameLength), starsFailed_(patternLength, nameLength) {}

  bool Run() {
    int32 pi = 0, ni = 0;
    for (;;) {
      Star star;
      Step step = Straight(pi, ni, star);
      if (step == Step::Matched) return true;
      if (step == Step::AtStar) {
        if (star.rest == plen_) {
          // The star ends the pattern: it takes the rest of the name, which
          // a single star may do only when no stop character is in it.
          if (star.crossesStop || !HasStop(ni)) return true;
        } else {
          star.from = star.tryAt = ni;
          stack_.push_back(star);
          if (NextTry(pi, ni, false)) continue;
          return false;
        }
      }
      if (!NextTry(pi, ni, true)) return false;
    }
  }

 private:
  enum class Step { Matched, Failed, AtStar };
  struct Star {
    int32 rest = 0;    // pattern place after the star (or stars)
    int32 from = 0;    // name place of the first try
    int32 tryAt = 0;   // name place the rest is tried at
    bool crossesStop = false;
  };

  bool IsStop(int32 ni) const { return stop_ != 0 && name_[ni] == uint8(stop_); }

  bool HasStop(int32 ni) const {
    for (; ni < nlen_; ni++)
      if (IsStop(ni)) return true;
    return false;
  }

  bool Literal(int32 pi, int32 ni, int32 n) const {
    return n == 0 || compare_(reinterpret_cast<ConstCStr>(pat_ + pi),
                              reinterpret_cast<ConstCStr>(name_ + ni), n) == 0;
  }

  // Matches literal runs, '?' and escapes from (pi, ni) up to the next star.
  Step Straight(int32 &pi, int32 &ni, Star &star) const {
    for (;;) {
      int32 w = pi;
      bool found = FindWildcard(pat_, &w, plen_, escape_);
      int32 run = w - pi;
      if (!found) return run == nlen_ - ni && Literal(pi, ni, run) ? Step::Matched : Step::Failed;
      if (nlen_ - ni < run || !Literal(pi, ni, run)) return Step::Failed;
      ni += run;
      uint8 c = pat_[w];
      if (c == escape_) {
        // An escape that ends the pattern stands for itself.
        int32 lit = w + 1 < plen_ ? w + 1 : w;
        if (ni >= nlen_ || name_[ni] != pat_[lit]) return Step::Failed;
        pi = NextChar(pat_, lit);
        ni = NextChar(name_, ni);
      } else if (c == '?') {
        if (ni >= nlen_ || IsStop(ni)) return Step::Failed;
        pi = w + 1;
        ni = NextChar(name_, ni);
      } else {
        star.crossesStop = w + 1 < plen_ && pat_[w + 1] == '*';
        star.rest = w + (star.crossesStop ? 2 : 1);
        pi = w;
        return Step::AtStar;
      }
    }
  }

  // Moves the innermost star to its next try and sets (pi, ni) to it. With
  // `failed`, the current try has just failed. A star whose tries are used up
  // fails in turn, handing on to the star before it; false when none is left.
  bool NextTry(int32 &pi, int32 &ni, bool failed) {
    while (!stack_.empty()) {
      Star &s = stack_.back();
      int32 failedTo = -1;  // set when the star has failed from s.from up to here
      if (failed) {
        triesFailed_.Insert(s.rest, s.tryAt);
        // Going on would make the star take the character just tried.
        if (!s.crossesStop && IsStop(s.tryAt))
          failedTo = s.tryAt + 1;
        else
          s.tryAt = NextChar(name_, s.tryAt);
      }
      failed = true;
      if (failedTo < 0 && (s.tryAt >= nlen_ || starsFailed_.Contains(s.rest, s.tryAt)))
        failedTo = s.tryAt < nlen_ ? s.tryAt : nlen_;
      if (failedTo >= 0) {
        // The same star started anywhere in this range fails as well.
        for (int32 t = s.from; t < failedTo; t++) starsFailed_.Insert(s.rest, t);
        stack_.pop_back();
        continue;
      }
      if (triesFailed_.Contains(s.rest, s.tryAt)) continue;
      pi = s.rest;
      ni = s.tryAt;
      return true;
    }
    return false;
  }

  const uint8 *pat_;
  int32 plen_;
  const uint8 *name_;
  int32 nlen_;
  StrNCompareProc compare_;
  uint8 escape_;
  int32 stop_;
  std::vector<Star> stack_;
  // (pattern place, name place) pairs known not to match, and star tries
  // known to fail when started at a name place.
  PlaceSet triesFailed_, starsFailed_;
};

}  // namespace

extern "C" {

Bool32 FindWildcard(const uint8 *text, int32 *position, int32 length, int32 escape) {
  int32 i = *position < 0 ? 0 : *position;
  for (; i < length; i = NextChar(text, i)) {
    uint8 c = text[i];
    if (c == '*' || c == '?' || c == uint8(escape)) {
      *position = i;
      return 1;
    }
  }
  *position = length;
  return 0;
}

// FFindMatchCh, the exported form with the back-quote as escape, lives with
// the file manager's name functions (filename.cpp).

Bool32 WildcardMatch(const uint8 *pattern, const uint8 *name, int32 patternLength,
                     int32 nameLength, StrNCompareProc compare, int32 escape, int32 stop) {
  if (patternLength < 0) patternLength = 0;
  if (nameLength < 0) nameLength = 0;
  Matcher m(pattern, patternLength, name, nameLength, compare ? compare : StrNCaseCmp,
            escape ? uint8(escape) : kDefaultEscape, stop);
  return m.Run();
}

}  // extern "C"
