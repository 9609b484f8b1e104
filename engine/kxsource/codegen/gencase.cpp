// The case structure and the Sequence (kxgenstruct.h): the compiler of a
// Select's case values into compares, branches and jump tables, the
// Select's cases with their output moves, and the diagrams of structures.
//
// Case values come from VI files: every bound is taken in 64 bits in the
// selector's own signedness, and a table that does not hold together (an
// absent case, overlapping values, values that select no case without a
// default) fails the generation instead of dispatching somewhere.
#include "kxgenstruct.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#include "kxbackend.h"
#include "kxbookkeep.h"
#include "kxclasses.h"
#include "kxcompctx.h"
#include "kxcompiler.h"
#include "kxdatatype.h"
#include "kxgenclump.h"
#include "kxgencopy.h"
#include "kxgensupp.h"
#include "kxinstrrec.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxparts.h"
#include "kxobjslots.h"
#include "kxtypemgr.h"
#include "kxtypeprop.h"
#include "kxufp.h"
#include "mgdebug.h"
#include "mgmemory.h"

namespace {

// Turns a structure's case values into dispatch code and generates the diagrams of Selects,
// Sequences and other structures. For a Select, GenCaseDispatch reads the values record into a
// CaseTable and hands it with emitting callbacks to Dispatch, which checks and sorts the values
// before it emits a compare. The jumps go to diagram object numbers, which SelectRunCode defines
// as labels just before each case's code. CaseRecords swaps the controllers' scratch words from
// case to case and must put them back at the end. Each structure diagram is asked in mode 0 before
// mode 1, since the second pass uses flags kept by the first.
constexpr int32 I8 = 1, I32 = 3, U32 = 7;
constexpr int32 kNear = 2;
constexpr int32 kRtLStrCmp = 103, kRtLStrCaseCmp = 1611;
// The most entries a list of case values may have, and of a jump table
// (the grouping keeps tables at 129 entries or fewer).
constexpr int32 kMaxRanges = 1 << 20, kMaxTable = 256;
// Stands for an index above each one a list can hold, as lists stop at 1 << 20 entries. An open
// upper end therefore sorts and compares as larger than a real string without a test of its own.
constexpr int32 kStringUnbounded = 0x7FFFFFFF;
// Data lie above the data space's header.
constexpr int32 kMinDatum = 528;

bool Ok(bool ok, int32 line, const char *what) { return GenCheck(ok, "gensnode", line, what); }

std::string N(int64_t v) { return std::to_string(static_cast<long long>(v)); }

// ---- The selector's type ----

struct SelectorType {
  bool isSigned = true;
  int32 loadType = I32;
  int64_t lowest = 0, highest = 0;
};

bool IsStringCode(int32 c) { return c == kTDString || c == kTDByteStr37 || c == kTDSubString; }

// Finds the inclusive bounds a selector value can have. These bounds decide where open ranges
// stop, which values are dropped as impossible, and whether the first or last range reaches the
// end of the type.
bool TypeOf(const CaseTable &t, SelectorType *s) {
  const int32 code = t.selectorType;
  if (code == kTDBool) {
    *s = {false, I8, 0, 1};
    return true;
  }
  // Codes 0x10 to 0x1F are looked up without bit 0x10, so 0x12 takes the bounds found for 0x02.
  // The full code is kept for the enumeration test below.
  const int32 base = (code >= 0x10 && code <= 0x1F) ? code & ~0x10 : code;
  switch (base) {
    case kTDI8: *s = {true, I32, -128, 127}; break;
    case kTDI16: *s = {true, I32, -32768, 32767}; break;
    case kTDI32: *s = {true, I32, INT32_MIN, INT32_MAX}; break;
    case kTDU8: *s = {false, U32, 0, 255}; break;
    case kTDU16: *s = {false, U32, 0, 65535}; break;
    case kTDU32: *s = {false, U32, 0, 0xFFFFFFFFll}; break;
    default: return Ok(false, __LINE__, "a selector of a type that cannot select a case");
  }
  if (code >= kTDEnum8 && code <= kTDEnum32) {
    if (!Ok(t.enumItems > 0, __LINE__, "an enumeration selector without items")) return false;
    // The last item's number becomes the top: 3 items on an unsigned 8-bit code give highest 2
    // instead of 255. The minimum keeps the integer's own bound when the item count is larger than
    // the type can number.
    s->highest = std::min<int64_t>(s->highest, int64_t(t.enumItems) - 1);
  }
  return true;
}

// A bound of the table in the selector's signedness.
int64_t Widen(const SelectorType &s, int32 v) { return s.isSigned ? int64_t(v) : int64_t(uInt32(v)); }

// ---- Checked, normalised ranges ----

struct Span {
  // Both ends are included. They are 64 bits wide so that steps such as hi + 1 cannot overflow at
  // the top of a 32-bit type.
  int64_t lo, hi;
  int32 c;
};

// Must pass before code is emitted: Label() indexes the labels by case number without a check of
// its own and relies on the case numbers tested here.
bool CasesPresent(const CaseTable &t) {
  if (!Ok(t.caseCount >= 1, __LINE__, "a case structure without cases")) return false;
  // -1 means that the structure has no default case.
  if (!Ok(t.defaultCase >= -1 && t.defaultCase < t.caseCount, __LINE__, "a default case the structure lacks"))
    return false;
  if (!Ok(int32(t.ranges.size()) <= kMaxRanges, __LINE__, "too many case values")) return false;
  for (const CaseRange &r : t.ranges)
    if (!Ok(r.caseIndex >= 0 && r.caseIndex < t.caseCount, __LINE__, "a case value names a case the structure lacks"))
      return false;
  return true;
}

// Numeric ranges: open ends at the type's bounds, clipped to the type,
// sorted, without overlaps and, with no default, covering the type.
bool NumericSpans(const CaseTable &t, const SelectorType &s, std::vector<Span> *out) {
  std::vector<Span> v;
  for (const CaseRange &r : t.ranges) {
    int64_t lo = r.loKind == kCaseOpen ? s.lowest : Widen(s, r.lo);
    int64_t hi = r.hiKind == kCaseOpen ? s.highest : Widen(s, r.hi);
    // Tested before the clipping below, because clipping can turn a well-formed range round. For
    // an unsigned 8-bit selector 300..400 becomes 300..255, which is dropped quietly as
    // unreachable, while 9..3 is an error.
    if (!Ok(lo <= hi, __LINE__, "a case range that ends below its start")) return false;
    lo = std::max(lo, s.lowest);
    hi = std::min(hi, s.highest);
    if (lo <= hi) v.push_back({lo, hi, r.caseIndex});
  }
  // With the spans in order of their starts, comparing each one with its neighbour is enough to
  // find an overlap, and the searches below can bisect them.
  std::stable_sort(v.begin(), v.end(), [](const Span &a, const Span &b) { return a.lo < b.lo; });
  for (size_t i = 1; i < v.size(); ++i)
    if (!Ok(v[i].lo > v[i - 1].hi, __LINE__, "case values overlap")) return false;
  if (t.defaultCase < 0) {
    bool covered = !v.empty() && v.front().lo == s.lowest && v.back().hi == s.highest;
    // Each span must start right after the one before. For an unsigned 8-bit selector 0..9 and
    // 10..255 cover the type; 0..9 and 11..255 leave 10 without a case and fail.
    for (size_t i = 1; covered && i < v.size(); ++i) covered = v[i].lo == v[i - 1].hi + 1;
    if (!Ok(covered, __LINE__, "selector values that select no case, and no default")) return false;
  }
  *out = std::move(v);
  return true;
}

// String ranges in index space: a single string [k, k], a range [lo, hi)
// as [lo, hi - 1], open ends at -1 and the list's end.
struct StrSpan {
  int32 lo, hi;  // the record's indexes (-1 / kStringUnbounded for an open end)
  int32 c;
  // An open end cannot look like a single string, since -1 and kStringUnbounded are outside the
  // valid indexes.
  bool single() const { return lo == hi; }
  int64_t first() const { return lo; }
  // Makes the end inclusive for the overlap test: the range [2, 5) ends at 4, so a single string 5
  // may follow it, whereas a single string 4 would overlap.
  int64_t last() const { return single() ? hi : int64_t(hi) - 1; }
};

// Orders the spans by list index alone and does not look at the texts. The bisection built on them
// is therefore right only if the string list itself is in the order used by the comparison
// routine.
bool StringSpans(const CaseTable &t, std::vector<StrSpan> *out) {
  const int32 n = t.stringCount;
  auto valid = [n](int32 k) { return k >= 0 && k < n; };
  std::vector<StrSpan> v;
  for (const CaseRange &r : t.ranges) {
    const bool openLo = r.loKind == kCaseOpen, openHi = r.hiKind == kCaseOpen;
    if (!Ok(!(openLo && openHi), __LINE__, "a string range open at both ends")) return false;
    StrSpan s{openLo ? -1 : r.lo, openHi ? kStringUnbounded : r.hi, r.caseIndex};
    if (!Ok((openLo || valid(r.lo)) && (openHi || valid(r.hi)), __LINE__, "a case string the list lacks")) return false;
    if (!Ok(s.lo <= s.hi, __LINE__, "a case range that ends below its start")) return false;
    v.push_back(s);
  }
  std::stable_sort(v.begin(), v.end(), [](const StrSpan &a, const StrSpan &b) { return a.first() < b.first(); });
  for (size_t i = 1; i < v.size(); ++i)
    if (!Ok(v[i].first() > v[i - 1].last(), __LINE__, "case values overlap")) return false;
  if (t.defaultCase < 0) {
    // Only ranges cover the strings between two of the list: the first open
    // downwards, each starting where the one before ends, the last open
    // upwards.
    bool covered = !v.empty() && v.front().lo == -1 && v.back().hi == kStringUnbounded;
    for (size_t i = 0; covered && i < v.size(); ++i) {
      // A single string cannot be part of a full cover, as the strings between it and the next one
      // in the list would select nothing.
      covered = !v[i].single();
      if (i > 0) covered = covered && v[i].lo == v[i - 1].hi;
    }
    if (!Ok(covered, __LINE__, "selector strings that select no case, and no default")) return false;
  }
  *out = std::move(v);
  return true;
}

// ---- Emission ----

class Dispatch {
 public:
  // Keeps references to both arguments, so the table and the site must outlive the object.
  Dispatch(const CaseTable &t, const CaseDispatchSite &s) : t_(t), s_(s) {}

  bool Run() {
    if (!CasesPresent(t_)) return false;
    if (!Ok(int32(s_.caseLabel.size()) >= t_.caseCount, __LINE__, "a case without its label")) return false;
    if (!Ok(!UfpActive(), __LINE__, "a case dispatch inside an x87 model")) return false;
    dflt_ = t_.defaultCase;
    const int32 kind = CaseSelectorKind(t_.selectorType);
    // No selector is loaded on this path, and the case values are not examined beyond the checks
    // on their case numbers.
    if (t_.caseCount == 1) {
      // Every value selects the only case.
      if (!Ok(dflt_ <= 0, __LINE__, "a single case whose default is another case")) return false;
      Jump(Label(0));
      return Ended();
    }
    if (kind == 1) return Boolean();
    if (kind == 2) return Strings();
    return Numeric();
  }

 private:
  // ---- Common ----
  int32 Label(int32 c) const { return s_.caseLabel[size_t(c)]; }
  // Gives 0 when there is no default, which is not a usable target. Callers test dflt_ or call
  // NeedDefault first, and the latter reports the failure.
  int32 Default() const { return dflt_ >= 0 ? Label(dflt_) : 0; }
  bool NeedDefault(int32 line) const { return Ok(dflt_ >= 0, line, "a branch to DEFAULT without a default case"); }

  void Trace(const std::string &line) {
    DBPrintf("%s", line.c_str());
    if (s_.trace) s_.trace->push_back(line);
  }
  // last_ and ended_ record how the emitted code stands, so that Ended() can tell whether the road
  // still needs a closing jump.
  void Jump(int32 label) {
    GenJump(kNear, kOpLabel, label);
    last_ = label;
    ended_ = true;
  }
  void Branch(int32 cc, int64_t v, int32 label) {
    // The value is cut to 32 bits here: 4294967295 becomes -1 with the same bits. type_ carries
    // the signedness to the compare, so it must be set before the first Branch.
    GenCmpBranch(type_, OpReg(kEAX), 0, cc, kOpImm, int32(v), kNear, label);
    last_ = label;
    ended_ = false;
  }
  // Tests EAX against zero, which suits a loaded Boolean and the sign of a string comparison
  // alike.
  void BranchOnEAX(int32 cc, int32 label) {
    GenTestBranch(I32, OpReg(kEAX), 0, cc, kNear, label);
    last_ = label;
    ended_ = false;
  }
  void Place(int32 label) {
    GenDefineLabel(label);
    ended_ = false;
    // The known content of EAX follows the order of emission, not the road taken at run time. A
    // label may be reached from a branch made before the latest comparison, so the code behind it
    // has to compare again.
    holds_ = -1;
  }
  // Every road of the dispatch ends in a jump: what follows it is case
  // code, never the dispatch's fall-through.
  bool Ended() {
    if (GenState().errors) return false;
    // Reached without a closing jump when the compares already cover everything. After x <= 5 and
    // x >= 6 no value is left, and the jump simply repeats the last target.
    if (!ended_) Jump(last_ >= 0 ? last_ : dflt_ >= 0 ? Default() : Label(0));
    return true;
  }
  std::string Target(int32 c) const { return c == dflt_ ? "DEFAULT" : "CASE " + std::to_string(c); }

  // ---- Boolean ----
  bool Boolean() {
    const auto &r = t_.ranges;
    if (!Ok(t_.caseCount == 2 && r.size() == 2, __LINE__, "a Boolean selector without two values")) return false;
    // The table must list value 0 first and value 1 second, with the two cases distinct. That lets
    // one test decide: zero goes to the case of r[0], anything else to the other.
    if (!Ok(r[0].lo == 0 && r[1].lo == 1 && (r[0].caseIndex == 0 || r[0].caseIndex == 1) &&
                r[1].caseIndex == 1 - r[0].caseIndex,
            __LINE__, "a Boolean selector with values other than 0 and 1"))
      return false;
    const int32 p = r[0].caseIndex;
    type_ = I32;
    s_.loadSelector(I8);
    BranchOnEAX(kCondEQ, Label(p));
    Jump(Label(1 - p));
    return Ended();
  }

  // ---- Numeric ----
  bool Numeric() {
    // Peels the lowest and highest spans off with one compare each, then hands the middle to the
    // group search. knownLow and knownHigh track which values can still arrive, so that tests with
    // a known outcome are left out.
    SelectorType st;
    if (!TypeOf(t_, &st)) return false;
    std::vector<Span> all;
    if (!NumericSpans(t_, st, &all)) return false;
    type_ = st.isSigned ? I32 : U32;
    lowest_ = st.lowest;
    highest_ = st.highest;
    r_ = all;
    int32 first = 0, last = int32(r_.size()) - 1;
    // Default spans at either end need no compare of their own, because the end tests send those
    // values to DEFAULT anyway. With 0..4 on the default and 10 on case 1, the single test x < 10
    // covers 0..9.
    if (dflt_ >= 0) {
      while (first <= last && r_[size_t(first)].c == dflt_) ++first;
      while (last >= first && r_[size_t(last)].c == dflt_) --last;
    }
    if (first > last) {
      if (!NeedDefault(__LINE__)) return false;
      Trace(" goto DEFAULT");
      Jump(Default());
      return Ended();
    }
    // The selector is loaded once and stays in EAX for all the compares that follow. Only the
    // subtraction before a jump table changes it, and that road ends there.
    s_.loadSelector(type_);
    if (t_.caseCount == 2 && TwoCases(all)) return Ended();
    int64_t knownLow = r_[size_t(first)].lo, knownHigh = r_[size_t(last)].hi;
    // The low end.
    const Span &f = r_[size_t(first)];
    // The span starts at the type's lowest value, so one upper test settles it. A span up to 5
    // gives x <= 5, after which knownLow is 6 and the span is done.
    if (f.lo == lowest_) {
      // An unsigned span holding just 0 is not peeled off. It stays in the list with knownLow at 0
      // and is left to the later steps.
      if (!(type_ == U32 && f.hi == 0)) {
        Trace(" GenIf x <= " + N(f.hi) + " goto CASE " + std::to_string(f.c));
        Branch(kCondLE, f.hi, Label(f.c));
        knownLow = f.hi + 1;
        ++first;
      }
    } else {
      if (!NeedDefault(__LINE__)) return false;
      Trace(" GenIf x < " + N(f.lo) + " goto DEFAULT");
      Branch(kCondLT, f.lo, Default());
    }
    // The high end.
    const Span &h = r_[size_t(last)];
    if (h.hi == highest_) {
      // Without a default the spans were checked to cover the type, so when one span is left every
      // value still possible belongs to it and no compare is needed.
      if (first == last && (dflt_ < 0 || dflt_ == h.c)) {
        Trace(" goto CASE " + std::to_string(h.c));
        Jump(Label(h.c));
        return Ended();
      }
      Trace(" GenIf x >= " + N(h.lo) + " goto CASE " + std::to_string(h.c));
      Branch(kCondGE, h.lo, Label(h.c));
      knownHigh = h.lo - 1;
      --last;
    } else {
      if (!NeedDefault(__LINE__)) return false;
      // False when the low end has already taken the only span. With 0..9 on an unsigned selector
      // knownLow is 10 after x <= 9, so what remains goes straight to DEFAULT without a test for x
      // > 9.
      if (knownLow <= h.hi) {
        Trace(" GenIf x > " + N(h.hi) + " goto DEFAULT");
        Branch(kCondGT, h.hi, Default());
      } else {
        Trace(" goto DEFAULT");
        Jump(Default());
        return Ended();
      }
    }
    if (first > last) {
      // Both ends used up the spans, but a gap may lie between them: x <= 5 and x >= 10 leave
      // 6..9, which belong to the default. If nothing is left, Ended() closes the road.
      if (knownLow <= knownHigh) {
        if (!NeedDefault(__LINE__)) return false;
        Trace(" goto DEFAULT");
        Jump(Default());
      }
      return Ended();
    }
    // One case for everything that remains.
    const int32 c = r_[size_t(first)].c;
    // Gaps between the spans go to the default, so the remaining values share one target only if
    // there is no default or this case is itself the default.
    bool same = dflt_ < 0 || dflt_ == c;
    for (int32 i = first; same && i <= last; ++i) same = r_[size_t(i)].c == c;
    if (same) {
      Trace(" goto CASE " + std::to_string(c));
      Jump(Label(c));
      return Ended();
    }
    Group(first, last);
    if (knownLow <= knownHigh && !GroupSearch(0, int32(groups_.size()) - 1, knownLow, knownHigh)) return false;
    return Ended();
  }

  // Two cases, one of them a single value that is not the default: one
  // compare.
  bool TwoCases(const std::vector<Span> &all) {
    for (int32 c = 0; c < 2; ++c) {
      int32 n = 0;
      const Span *only = nullptr;
      for (const Span &s : all)
        if (s.c == c) ++n, only = &s;
      // The default case is passed over because it also owns the values in the gaps, so an
      // equality test would miss some of them. With 7 on case 1 and default 0, the code is x == 7
      // to case 1, then a jump to case 0.
      if (n != 1 || only->lo != only->hi || c == dflt_) continue;
      Trace(" GenIf x == " + N(only->lo) + " goto CASE " + std::to_string(c));
      Branch(kCondEQ, only->lo, Label(c));
      Trace(" goto CASE " + std::to_string(1 - c));
      Jump(Label(1 - c));
      return true;
    }
    return false;
  }

  struct RangeGroup {
    int32 first, last;
  };

  // Gathers neighbouring spans that are dense enough to share a jump table. The spans must be
  // sorted, as a group is a run of indexes into r_ with both ends included.
  void Group(int32 first, int32 last) {
    groups_.clear();
    int32 start = first;
    for (int32 i = first; i < last; ++i) {
      const Span &a = r_[size_t(i)], &b = r_[size_t(i + 1)];
      // A new group starts at a step of more than 8, beside a span of more than 17 values, or when
      // the table would exceed 129 entries. For 1, 2, 3, 20, 21, 22 the step 20 - 3 = 17 gives the
      // groups 1..3 and 20..22. A wide span ends up alone and so gets a compare instead of a
      // table.
      if (b.lo - a.hi > 8 || a.hi - a.lo > 16 || b.hi - b.lo > 16 || b.hi - r_[size_t(start)].lo > 128) {
        groups_.push_back({start, i});
        start = i + 1;
      }
    }
    groups_.push_back({start, last});
    Trace(" Range groups: ");
    for (size_t g = 0; g < groups_.size(); ++g)
      Trace(" " + N(int64_t(g)) + ": " + N(Lo(int32(g))) + ".." + N(Hi(int32(g))));
  }
  int64_t Lo(int32 g) const { return r_[size_t(groups_[size_t(g)].first)].lo; }
  int64_t Hi(int32 g) const { return r_[size_t(groups_[size_t(g)].last)].hi; }

  // The case all values low..high of groups a..b select, or -1.
  int32 OneCase(int32 a, int32 b, int64_t low, int64_t high) const {
    if (a != b || groups_[size_t(a)].first != groups_[size_t(a)].last) return -1;
    const Span &s = r_[size_t(groups_[size_t(a)].first)];
    // A default span also answers for the gaps around it. Another case must fill low..high
    // exactly, otherwise values beside it would wrongly reach it and the caller has to search
    // further.
    if (s.c == dflt_ || (s.lo == low && s.hi == high)) return s.c;
    return -1;
  }

  // Bisects the groups with the selector in EAX and L <= x <= H already certain. For groups 1..3,
  // 20..22 and 40..42 the middle one is tested first: below 20 goes to one label with 1..19 known,
  // above 22 to another with 23..42 known.
  bool GroupSearch(int32 a, int32 b, int64_t L, int64_t H) {
    Trace(" (Know " + N(L) + " <= x <= " + N(H) + ")");
    if (a == b) return OneGroup(a, L, H);
    const int32 m = (a + b) / 2;
    const int64_t lo = Lo(m), hi = Hi(m);
    int32 l1 = 0, l2 = 0;
    if (a < m) {
      const int32 c1 = OneCase(a, m - 1, L, lo - 1);
      if (c1 < 0) {
        l1 = GenNewLabel();
        Trace(" GenIf x < " + N(lo) + " goto L" + N(l1));
        Branch(kCondLT, lo, l1);
      } else {
        Trace(" GenIf x < " + N(lo) + " goto CASE " + std::to_string(c1));
        Branch(kCondLT, lo, Label(c1));
      }
    } else if (L < lo) {
      if (!NeedDefault(__LINE__)) return false;
      Trace(" GenIf x < " + N(lo) + " goto DEFAULT");
      Branch(kCondLT, lo, Default());
    }
    if (m < b) {
      const int32 c2 = OneCase(m + 1, b, hi + 1, H);
      if (c2 < 0) {
        l2 = GenNewLabel();
        Trace(" GenIf x > " + N(hi) + " goto L" + N(l2));
        Branch(kCondGT, hi, l2);
      } else {
        Trace(" GenIf x > " + N(hi) + " goto CASE " + std::to_string(c2));
        Branch(kCondGT, hi, Label(c2));
      }
    } else if (hi < H) {
      if (!NeedDefault(__LINE__)) return false;
      Trace(" GenIf x > " + N(hi) + " goto DEFAULT");
      Branch(kCondGT, hi, Default());
    }
    // Both sides have branched away, so the group gets its exact bounds and emits no bound tests.
    // Its code ends in a jump or a table, and the side searches can follow behind their labels
    // without being fallen into.
    if (!OneGroup(m, lo, hi)) return false;
    if (l1) {
      Place(l1);
      Trace("L" + N(l1) + ":");
      if (!GroupSearch(a, m - 1, L, lo - 1)) return false;
    }
    if (l2) {
      Place(l2);
      Trace("L" + N(l2) + ":");
      if (!GroupSearch(m + 1, b, hi + 1, H)) return false;
    }
    return true;
  }

  bool OneGroup(int32 g, int64_t L, int64_t H) {
    const RangeGroup &grp = groups_[size_t(g)];
    const Span &f = r_[size_t(grp.first)], &l = r_[size_t(grp.last)];
    const bool single = grp.first == grp.last;
    // A lone default span needs no bound tests, because the values beside it go to the default as
    // well.
    if (!(single && f.c == dflt_)) {
      if (L < f.lo) {
        if (!NeedDefault(__LINE__)) return false;
        Trace(" GenIf x < " + N(f.lo) + " goto DEFAULT");
        Branch(kCondLT, f.lo, Default());
      }
      if (l.hi < H) {
        if (!NeedDefault(__LINE__)) return false;
        Trace(" GenIf x > " + N(l.hi) + " goto DEFAULT");
        Branch(kCondGT, l.hi, Default());
      }
    }
    if (single) {
      Trace(" Goto CASE " + std::to_string(f.c));
      Jump(Label(f.c));
      return true;
    }
    // Two neighbouring single values are told apart by one compare. The bound tests above have
    // already excluded all others.
    if (grp.last == grp.first + 1 && f.lo == f.hi && l.lo == l.hi && l.lo == f.lo + 1) {
      Trace(" GenIf x == " + N(f.lo) + " goto CASE " + std::to_string(f.c));
      Branch(kCondEQ, f.lo, Label(f.c));
      Trace(" goto CASE " + std::to_string(l.c));
      Jump(Label(l.c));
      return true;
    }
    const int64_t lowest = f.lo, highest = l.hi;
    if (!Ok(highest - lowest + 1 <= kMaxTable, __LINE__, "a jump table too large")) return false;
    Trace(" Dispatchlist for " + N(lowest) + ".." + N(highest));
    // Makes the lowest value entry 0 of the table: in a group 20..22 the value 21 becomes index 1.
    // EAX no longer holds the selector afterwards, which is harmless since the dispatch ends this
    // road.
    if (lowest != 0) GenSub(I32, kOpImm, int32(lowest), OpReg(kEAX), 0);
    const int32 table = GenNewLabel();
    GenJumpTableDispatch(table);
    int64_t entries = 0;
    for (int32 i = grp.first; i <= grp.last; ++i) {
      const Span &s = r_[size_t(i)];
      for (int64_t v = s.lo; v <= s.hi; ++v, ++entries) GenJumpTableEntry(Label(s.c));
      if (i < grp.last) {
        // The holes must be filled so that entry i still belongs to lowest + i. Between spans
        // ending at 3 and starting at 6 the gap is 2, for the values 4 and 5.
        const int64_t gap = r_[size_t(i + 1)].lo - s.hi - 1;
        if (gap > 0 && !NeedDefault(__LINE__)) return false;
        for (int64_t k = 0; k < gap; ++k, ++entries) GenJumpTableEntry(Default());
      }
    }
    // A table with fewer entries than its span would let a value within the bounds jump through
    // whatever follows the table.
    if (!Ok(entries == highest - lowest + 1, __LINE__, "a jump table whose entries do not match its span"))
      return false;
    ended_ = true;  // the table's entries are the last bytes of this road
    return true;
  }

  // ---- Strings ----
  void Compare(int32 k) {
    // Skips the call when EAX already holds this comparison, so the tests below and above one
    // string share a single run-time call.
    if (holds_ == k) return;
    s_.compareString(k);
    holds_ = k;
  }
  std::string Text(int32 k) const { return s_.stringText ? s_.stringText(k) : std::string(); }

  // Follows the plan of Numeric() with list indexes in place of values: open ranges at the two
  // ends are settled first, then the middle is bisected. L and H are the indexes between which the
  // selector is known to lie.
  bool Strings() {
    std::vector<StrSpan> v;
    if (!StringSpans(t_, &v)) return false;
    int32 first = 0, last = int32(v.size()) - 1;
    if (dflt_ >= 0) {
      while (first <= last && v[size_t(first)].c == dflt_) ++first;
      while (last >= first && v[size_t(last)].c == dflt_) --last;
    }
    if (first > last) {
      if (!NeedDefault(__LINE__)) return false;
      Trace(" goto DEFAULT");
      Jump(Default());
      return Ended();
    }
    sv_ = v;
    type_ = I32;
    int32 L = -1, H = kStringUnbounded;
    const StrSpan &f = sv_[size_t(first)];
    if (f.lo == -1) {
      CompareTraced(f.hi);
      Trace(" GenIf x < 0 goto CASE " + std::to_string(f.c));
      BranchOnEAX(kCondLT, Label(f.c));
      // The branch took every string below f.hi, so what follows knows x >= f.hi, and a range
      // starting there needs no lower test.
      L = f.hi;
      ++first;
    }
    // first may have passed last when the open lower range was the only span, so this has to be
    // tested before indexing.
    if (first <= last && sv_[size_t(last)].hi == kStringUnbounded) {
      const StrSpan &h = sv_[size_t(last)];
      if (first == last && (dflt_ < 0 || dflt_ == h.c)) {
        Trace(" goto CASE " + std::to_string(h.c));
        Jump(Label(h.c));
        return Ended();
      }
      CompareTraced(h.lo);
      Trace(" GenIf x >= 0 goto CASE " + std::to_string(h.c));
      BranchOnEAX(kCondGE, Label(h.c));
      H = h.lo;
      --last;
    }
    if (first <= last) {
      if (!StringSearch(first, last, L, H)) return false;
    } else if (dflt_ >= 0) {
      // The spans are used up, and strings between the two ends belong to the default.
      Trace(" goto DEFAULT");
      Jump(Default());
    }
    return Ended();
  }

  // A bisection over ranges a..b; known: x >= string L (L -1: nothing), x <
  // string H (unbounded: nothing).
  bool StringSearch(int32 a, int32 b, int32 L, int32 H) {
    const StrSpan &R = sv_[size_t((a + b) / 2)];
    // The last candidate on this road is one string, so equality decides and the rest is default.
    // A table without a default has no single strings, as StringSpans refuses it.
    if (a == b && R.single()) {
      CompareTraced(R.lo);
      Trace(" GenIf x == 0 goto CASE " + std::to_string(R.c));
      BranchOnEAX(kCondEQ, Label(R.c));
      if (!NeedDefault(__LINE__)) return false;
      Trace(" goto DEFAULT");
      Jump(Default());
      return true;
    }
    const int32 m = (a + b) / 2;
    int32 l1 = 0, l2 = 0;
    if (a < m) {
      CompareTraced(R.lo);
      const StrSpan &p = sv_[size_t(a)];
      // The left side is one span that can be entered directly if it is the default or a range
      // running exactly from L to R.lo. Otherwise strings beside it would be sent to the wrong
      // case, and a further search is needed.
      if (a == m - 1 && (p.c == dflt_ || (!p.single() && p.lo == L && p.hi == R.lo))) {
        Trace(" GenIf x < 0 goto CASE " + std::to_string(p.c));
        BranchOnEAX(kCondLT, Label(p.c));
      } else {
        l1 = GenNewLabel();
        Trace(" GenIf x < 0 goto L" + N(l1));
        BranchOnEAX(kCondLT, l1);
      }
    } else if (L < R.lo) {
      if (!NeedDefault(__LINE__)) return false;
      CompareTraced(R.lo);
      Trace(" GenIf x < 0 goto DEFAULT");
      BranchOnEAX(kCondLT, Default());
    }
    // Right of R: above its one string, or from the string that ends it.
    const int32 edge = R.single() ? R.lo : R.hi;
    const int32 cc = R.single() ? kCondGT : kCondGE;
    const std::string op = R.single() ? ">" : ">=";
    if (m < b) {
      CompareTraced(edge);
      const StrSpan &q = sv_[size_t(b)];
      // Entering the right side directly needs a range R ending where q starts. If R is a single
      // string, the strings just above it belong to neither span and must reach the default
      // instead.
      if (b == m + 1 && (q.c == dflt_ || (!q.single() && !R.single() && q.lo == R.hi && q.hi == H))) {
        Trace(" GenIf x " + op + " 0 goto CASE " + std::to_string(q.c));
        BranchOnEAX(cc, Label(q.c));
      } else {
        l2 = GenNewLabel();
        Trace(" GenIf x " + op + " 0 goto L" + N(l2));
        BranchOnEAX(cc, l2);
      }
    } else if (edge < H) {
      if (!NeedDefault(__LINE__)) return false;
      CompareTraced(edge);
      Trace(" GenIf x " + op + " 0 goto DEFAULT");
      BranchOnEAX(cc, Default());
    }
    Trace(" goto CASE " + std::to_string(R.c));
    Jump(Label(R.c));
    if (l1) {
      Place(l1);
      Trace("L" + N(l1) + ":");
      // This label was reached with x below R.lo, which therefore becomes the new upper limit; L
      // still holds from the caller.
      if (!StringSearch(a, m - 1, L, R.lo)) return false;
    }
    if (l2) {
      Place(l2);
      Trace("L" + N(l2) + ":");
      if (!StringSearch(m + 1, b, edge, H)) return false;
    }
    return true;
  }
  void CompareTraced(int32 k) {
    // Tested here as well as in Compare so that the trace shows a StrCmp line only where a call is
    // emitted.
    if (holds_ == k) return;
    Trace(" Gen x=StrCmp(s, \"" + Text(k) + "\")");
    Compare(k);
  }

  const CaseTable &t_;
  const CaseDispatchSite &s_;
  int32 dflt_ = -1;
  int32 type_ = I32;
  int64_t lowest_ = 0, highest_ = 0;
  std::vector<Span> r_;
  std::vector<StrSpan> sv_;
  std::vector<RangeGroup> groups_;
  int32 last_ = -1;     // the target of the last branch or jump
  bool ended_ = false;  // the code so far ends in an unconditional jump
  int32 holds_ = -1;    // EAX holds the comparison with this string
};

}  // namespace

// Returns 1 for a Boolean, 2 for a string and 0 for the rest. 0 does not promise a usable type:
// TypeOf still rejects codes it has no bounds for.
int32 CaseSelectorKind(int32 typeCode) {
  if (typeCode == kTDBool) return 1;
  return IsStringCode(typeCode) ? 2 : 0;
}

bool GenCaseTableDispatch(const CaseTable &t, const CaseDispatchSite &site) { return Dispatch(t, site).Run(); }

// Finds the case of a known value without emitting code. The value must be given in the selector's
// signedness, so an unsigned selector's top is 4294967295 and not -1. Ranges are tried in table
// order and not checked for overlap, and -1 means no default or an unsupported type.
int32 CaseTableLookup(const CaseTable &t, int64_t value) {
  if (t.caseCount == 1) return 0;
  if (t.selectorType == kTDBool) {
    for (const CaseRange &r : t.ranges)
      if (r.lo == (value ? 1 : 0)) return r.caseIndex;
    return t.defaultCase;
  }
  SelectorType s;
  if (!TypeOf(t, &s)) return -1;
  for (const CaseRange &r : t.ranges) {
    const int64_t lo = r.loKind == kCaseOpen ? s.lowest : Widen(s, r.lo);
    const int64_t hi = r.hiKind == kCaseOpen ? s.highest : Widen(s, r.hi);
    if (value >= lo && value <= hi) return r.caseIndex;
  }
  return t.defaultCase;
}

// The callback gives the sign of the selector against string k. Lower ends are included and upper
// ends excluded, so [2, 5) needs a result of at least 0 with string 2 and below 0 with string 5.
int32 CaseTableStringLookup(const CaseTable &t, const std::function<int32(int32 k)> &compareWith) {
  if (t.caseCount == 1) return 0;
  for (const CaseRange &r : t.ranges) {
    const bool openLo = r.loKind == kCaseOpen, openHi = r.hiKind == kCaseOpen;
    bool in;
    if (openLo)
      in = compareWith(r.hi) < 0;
    else if (openHi)
      in = compareWith(r.lo) >= 0;
    else if (r.lo == r.hi)
      in = compareWith(r.lo) == 0;
    else
      in = compareWith(r.lo) >= 0 && compareWith(r.hi) < 0;
    if (in) return r.caseIndex;
  }
  return t.defaultCase;
}

// ---- The structures' objects ----

namespace {

CodeGenState &G() { return GenState(); }

// Takes a copy of the entries, so a caller's loop does not see later changes to the list. A null
// or invalid list gives an empty result without a report.
std::vector<int32> Entries(OHeap heap, int32 list) {
  std::vector<int32> v;
  const int32 n = list && ObjListIsValid(heap, list) ? ObjListCount(heap, list) : 0;
  for (int32 i = 0; i < n; ++i) v.push_back(ObjListEntry(heap, list, i));
  return v;
}
std::vector<int32> Diagrams(OHeap heap, int32 node) { return Entries(heap, kxtp::W(heap, node, kStructDiagramList)); }
std::vector<int32> Terms(OHeap heap, int32 obj) { return Entries(heap, kxtp::W(heap, obj, kNodeTermList)); }
int32 SelfNode(OHeap heap, int32 diagram) {
  const std::vector<int32> nodes = Entries(heap, kxtp::W(heap, diagram, kDiagNodeList));
  return nodes.empty() ? 0 : nodes[0];
}

// The record a scratch word names, when it names one; nothing is reported
// for a word that does not (a terminal's word is usually empty).
BookkeepRec *QuietRecord(OHeap heap, int32 obj) {
  CompileContext *c = ActiveCompile();
  if (!c || !obj || !kx::ObjBodyFits(heap, obj, 4)) return nullptr;
  const uintptr_t at = uintptr_t(uInt32(kx::ObjScratch(heap, obj)));
  const CompTable &t = c->bk.book;
  const uintptr_t base = reinterpret_cast<uintptr_t>(t.recs);
  // The word counts as a record only if it points into the used part of the table and exactly at
  // the start of a record. With base 1000 and records of 40 bytes, 1080 is accepted and 1090 is
  // not.
  if (!t.recs || at < base || at >= base + uintptr_t(t.used) * uintptr_t(t.recSize) || (at - base) % uintptr_t(t.recSize))
    return nullptr;
  return reinterpret_cast<BookkeepRec *>(at);
}

// ---- The case values record ----

struct CaseValues {
  CaseTable table;
  // Points into the data space's block, so it is good only as long as that handle does not move.
  const CaseValuesRecord *rec = nullptr;
  std::vector<LStrHandle> strings;
};

// A counted list in a handle of the data space: its count, checked
// against the handle's size.
bool CountedList(UHandle h, int32 entrySize, int32 *count) {
  *count = 0;
  // A null handle is a valid empty list, not an error.
  if (!h) return true;
  if (!Ok(DSIsValidHandle(h) && DSGetHandleSize(h) >= 4, __LINE__, "a case list that is not a handle")) return false;
  const int32 n = *reinterpret_cast<const int32 *>(*h);
  // The list is a 4-byte count followed by its entries. The size is computed in 64 bits so that a
  // large count cannot wrap and pass the comparison.
  if (!Ok(n >= 0 && n <= kMaxRanges && int64_t(DSGetHandleSize(h)) >= 4 + int64_t(entrySize) * n, __LINE__,
          "a case list whose count runs past its handle"))
    return false;
  *count = n;
  return true;
}

bool ReadCaseValues(OHeap heap, int32 select, CaseValues *v) {
  CompileContext *c = ActiveCompile();
  if (!Ok(c && kx::ObjBodyFits(heap, select, int32(sizeof(SelectRec))) && kxtp::Is(heap, select, kClassSelect), __LINE__,
          "a Select without its record"))
    return false;
  const SelectRec *s = kx::ObjRec<SelectRec>(heap, select);
  const int32 at = s->caseDSOffset;
  UHandle ds = c->alloc.dsHandle;
  // The whole record must lie inside the data space and above its header before a pointer to it is
  // formed.
  if (!Ok(ds && *ds && at >= kMinDatum && int64_t(at) + int32(sizeof(CaseValuesRecord)) <= DSGetHandleSize(ds),
          __LINE__, "no case values record"))
    return false;
  v->rec = reinterpret_cast<const CaseValuesRecord *>(*ds + at);
  CaseTable &t = v->table;
  t.defaultCase = v->rec->defaultCase;
  // The number of cases comes from the diagrams and not from the record, so CasesPresent later
  // tests the record's case numbers against diagrams that exist.
  t.caseCount = int32(Diagrams(heap, select).size());
  int32 n = 0;
  if (!CountedList(v->rec->rangeList, int32(sizeof(CaseRange)), &n)) return false;
  for (int32 i = 0; i < n; ++i) {
    CaseRange r;
    std::memcpy(&r, *v->rec->rangeList + 4 + i * int32(sizeof(CaseRange)), sizeof r);
    t.ranges.push_back(r);
  }
  const int32 sel = s->caseSelDCO;
  if (!Ok(sel && kxtp::Is(heap, sel, kClassCaseSelector), __LINE__, "a Select without its case selector")) return false;
  ConstTDPtr td = TMGetTypeDesc(heap, kx::ObjRec<DataControllerRec>(heap, sel)->typeDesc);
  if (!Ok(td != nullptr, __LINE__, "a case selector without a type")) return false;
  // Names are stripped first because the type code and the enumeration's item count are read from
  // the bare type.
  td = TDStripNames(td);
  t.selectorType = TDCode(td);
  if (t.selectorType >= kTDEnum8 && t.selectorType <= kTDEnum32) t.enumItems = TDCount(td);
  if (CaseSelectorKind(t.selectorType) == 2) {
    if (!CountedList(v->rec->stringList, 4, &n)) return false;
    for (int32 i = 0; i < n; ++i) {
      LStrHandle h = reinterpret_cast<LStrHandle const *>(*v->rec->stringList + 4)[i];
      // Each string is checked to be a valid handle as long as its count says. TraceText and the
      // emitted comparison then dereference these handles without a test of their own.
      if (!Ok(h && DSIsValidHandle(reinterpret_cast<UHandle>(h)) &&
                  DSGetHandleSize(reinterpret_cast<UHandle>(h)) >= 4 + std::max<int32>((*h)->cnt, 0),
              __LINE__, "a case string that is not a long string"))
        return false;
      v->strings.push_back(h);
    }
    t.stringCount = n;
  }
  return true;
}

// A case string for the trace: its bytes, unprintable ones as \xNN, the
// first 60 of them.
std::string TraceText(LStrHandle h) {
  std::string out;
  const int32 n = std::max<int32>((*h)->cnt, 0);
  for (int32 i = 0; i < n && i < 60; ++i) {
    const uInt8 b = (*h)->str[i];
    // Backslash and quote are escaped too, because the text is printed between quotes in the
    // trace. A line feed comes out as \x0A.
    if (b >= 0x20 && b < 0x7F && b != '\\' && b != '"') {
      out += char(b);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", b);
      out += buf;
    }
  }
  if (n > 60) out += "...";
  return out;
}

// The last entry of a controller's terminal list is the one outside the structure; 0 means the
// list is empty.
int32 OuterTerm(OHeap heap, int32 dco) {
  const std::vector<int32> t = Entries(heap, kx::ObjRec<DataControllerRec>(heap, dco)->termList);
  return t.empty() ? 0 : t.back();
}

// ---- Per-case records ----

// A Select's controllers keep one record per terminal when a case's value
// lives elsewhere than the structure's; while a case is generated its
// controllers carry the inner terminals' records.
struct CaseRecords {
  OHeap heap;
  int32 select;
  std::vector<std::pair<int32, int32>> saved;  // {controller, its scratch word on entry}

  // Saves the scratch words as they are now, so the object has to be made before the first
  // HandInner call changes them.
  CaseRecords(OHeap h, int32 s) : heap(h), select(s) {
    for (int32 dco : Controllers()) saved.push_back({dco, kx::ObjScratch(heap, dco)});
  }
  // The Select's tunnels and its selector (objects of other classes in its
  // lists, from a damaged file, are left alone).
  std::vector<int32> Controllers() const {
    std::vector<int32> v;
    for (int32 t : Entries(heap, kxtp::W(heap, select, kStructTunnelList)))
      if (kxtp::Is(heap, t, kClassSelectTunnel)) v.push_back(t);
    const int32 sel = kxtp::W(heap, select, kSelectSelector);
    if (kxtp::Is(heap, sel, kClassCaseSelector)) v.push_back(sel);
    return v;
  }
  int32 WordOnEntry(int32 dco) const {
    for (const auto &p : saved)
      if (p.first == dco) return p.second;
    return 0;
  }
  // The outer terminals' records (or the controllers' own) back.
  void HandOuter() {
    for (const auto &p : saved) {
      const BookkeepRec *r = QuietRecord(heap, OuterTerm(heap, p.first));
      // A controller whose outer terminal has no record gets back the word it had on entry.
      kx::ObjScratch(heap, p.first) = r ? int32(reinterpret_cast<intptr_t>(r)) : p.second;
    }
  }
  // The inner terminals' records of the case handed to their controllers;
  // the outputs whose case value lives elsewhere than the structure's,
  // with both places.
  struct Move {
    int32 dco;
    TypedLocation from, to;
  };
  std::vector<Move> HandInner(int32 diagram) {
    std::vector<Move> moves;
    for (int32 term : Terms(heap, SelfNode(heap, diagram))) {
      BookkeepRec *inner = QuietRecord(heap, term);
      if (!inner || !kx::ObjBodyFits(heap, term, int32(sizeof(TerminalRec)))) continue;
      const int32 dco = kx::ObjRec<TerminalRec>(heap, term)->dco;
      bool ours = false;
      for (const auto &p : saved) ours = ours || p.first == dco;
      if (!ours) continue;
      const BookkeepRec *outer = QuietRecord(heap, OuterTerm(heap, dco));
      // The location is worked out from the controller's scratch word, so the outer record is put
      // in first to find the structure's place and then the inner one to find the case's. The
      // inner record stays, because the case's code is generated next.
      kx::ObjScratch(heap, dco) = outer ? int32(reinterpret_cast<intptr_t>(outer)) : WordOnEntry(dco);
      const TypedLocation to = GenDCOLocation(heap, dco);
      kx::ObjScratch(heap, dco) = int32(reinterpret_cast<intptr_t>(inner));
      const TypedLocation from = GenDCOLocation(heap, dco);
      const bool output = kx::ObjRec<DataControllerRec>(heap, dco)->flags & kDCOOutput;
      // Only outputs are copied, and only when operand or displacement differs. When both agree,
      // the case has already written to the structure's own place.
      if (output && (from.operand != to.operand || from.disp != to.disp)) moves.push_back({dco, from, to});
    }
    return moves;
  }
};

// The x87 model is left while a structure makes its control flow (jump
// tables and the structure's labels see no model); its diagrams make
// their own.
struct NoFloatModel {
  bool had;
  // Remembers whether a model was active, so that the destructor starts one again only where this
  // constructor ended it. A copy would start it twice, hence the deleted copy operations below.
  NoFloatModel() : had(UfpActive()) {
    if (had) UfpEnd();
  }
  ~NoFloatModel() {
    if (had) UfpBegin();
  }
  NoFloatModel(const NoFloatModel &) = delete;
  NoFloatModel &operator=(const NoFloatModel &) = delete;
};

// Emits the dispatch, then each case behind its label. The records are saved first and handed back
// last, also when an error breaks the loop, so that code after the Select sees the outer places.
int32 SelectRunCode(OHeap heap, int32 node) {
  CodeGenState &g = G();
  CaseRecords recs(heap, node);
  NoFloatModel noModel;
  GenCaseDispatch(heap, node);
  const int32 end = GenNewLabel();
  const bool reinit = kxtp::W(heap, node, kNodeFlags) & kSelectReInitCases;
  int32 lastCase = 0;
  if (reinit) {
    const int32 sel = kxtp::W(heap, node, kSelectSelector);
    const BookkeepRec *r = sel ? QuietRecord(heap, sel) : nullptr;
    // lastCase is the data space offset of a word holding the number of the case whose contents
    // are set up; without it the test before each case would have nothing to read.
    if (!Ok(r && r->auxOffset >= kMinDatum, __LINE__, "a re-initialising Select without its case word"))
      return 0;
    lastCase = r->auxOffset;
  }
  int32 result = 0, k = 0;
  for (int32 d : Diagrams(heap, node)) {
    const std::vector<CaseRecords::Move> moves = recs.HandInner(d);
    // This jump closes the case before. It is left out when the present case emits nothing, since
    // the earlier one can then run through its empty label towards the end. Output moves and
    // re-initialisation count as code.
    if (k > 0 && (reinit || !moves.empty() || CaseFrameHasCode(heap, d))) GenJump(kNear, kOpLabel, end);
    // The diagram's object number serves as its label, the same number GenCaseDispatch passes in
    // caseLabel.
    GenDefineLabel(d);
    if (reinit) {
      // A case other than the last one starts: its contents are set up
      // again by its part of REINIT.
      const int32 same = GenNewLabel();
      GenCmpBranch(I32, kOpDS, lastCase, kCondEQ, kOpImm, k, kNear, same);
      GenCallLabel(d + 5, 0, nullptr);
      GenErrorExit(node, kCondEQ, 0);
      // Stored after the error exit, so a run that leaves there keeps the old case number.
      EncMov(I32, kOpImm, k, kOpDS, lastCase);
      GenDefineLabel(same);
    }
    result |= ObjSendGenCode(heap, d, 0, 0, 0);
    // Runs after the case's own code, when its outputs have their values, and brings them to the
    // place the code after the structure reads.
    for (const CaseRecords::Move &m : moves)
      GenMoveData(heap, m.dco, m.from.td, m.from.tmOffset, m.from.operand, m.from.disp, m.to.td, m.to.tmOffset,
                  m.to.operand, m.to.disp);
    if (g.errors) break;
    ++k;
  }
  GenDefineLabel(end);
  recs.HandOuter();
  return result;
}

int32 SelectGenCode(OHeap heap, int32 node, ObjArg kind, ObjArg, ObjArg) {
  if (kind.Int() == 0) return SelectRunCode(heap, node);
  // The other kinds need neither dispatch nor labels. Each diagram is asked in turn, still with
  // its inner terminals' records in place.
  CaseRecords recs(heap, node);
  int32 result = 0;
  for (int32 d : Diagrams(heap, node)) {
    recs.HandInner(d);
    result |= ObjSendGenCode(heap, d, kind.Int(), 0, 0);
  }
  recs.HandOuter();
  return result;
}

int32 SequenceGenCode(OHeap heap, int32 node, ObjArg kind, ObjArg, ObjArg) {
  NoFloatModel noModel;
  int32 result = 0;
  // The diagrams' code is laid down in list order, so each runs straight into the next without a
  // jump.
  for (int32 d : Diagrams(heap, node)) result |= ObjSendGenCode(heap, d, kind.Int(), 0, 0);
  return result;
}

// ---- A structure's diagram ----

bool IsStructureClass(int32 cls) {
  return cls == kClassForLoop || cls == kClassWhileLoop || cls == kClassSequence || cls == kClassSelect ||
         cls == kClassStructureNode;
}

int32 SendNodeCode(OHeap heap, int32 node, int32 mode) { return ObjSendGenCode(heap, node, mode, 0, 0); }

void OneClump(OHeap heap, int32 diagram, DiagramPlan &p) {
  p = DiagramPlan{};
  p.heap = heap;
  p.diagram = diagram;
  p.nodes = Entries(heap, kxtp::W(heap, diagram, kDiagNodeList));
  const int32 n = int32(p.nodes.size());
  p.clumpOf.assign(p.nodes.size(), 0);
  // One clump spans all nodes, so with 4 nodes it runs from 0 to 3. This plan is used when no hook
  // supplies one.
  p.clumps.assign(1, ClumpPlan{0, n > 0 ? n - 1 : 0, 0, G().clumpQE});
  for (int32 node : p.nodes) p.isStructure.push_back(IsStructureClass(OHeapObjClass(heap, node)) ? 1 : 0);
  p.genNode = SendNodeCode;
  p.genCopies = GenOutputCopies;
}

// The constant-only nodes mode 0 found in each structure diagram, for mode 1.
std::map<std::pair<OHeap, int32>, std::vector<uInt8>> &ConstantNodes() {
  // Shared by all structure diagrams and keyed by heap and diagram, because object numbers are
  // only meaningful within their heap.
  static std::map<std::pair<OHeap, int32>, std::vector<uInt8>> m;
  return m;
}

int32 DiagramGenCode(OHeap heap, int32 diagram, ObjArg mode, ObjArg, ObjArg) {
  return GenStructureDiagram(heap, diagram, mode.Int());
}

}  // namespace

void GenCaseDispatch(OHeap heap, int32 select) {
  CaseValues v;
  if (!ReadCaseValues(heap, select, &v)) return;
  const int32 sel = kx::ObjRec<SelectRec>(heap, select)->caseSelDCO;
  const int32 outer = OuterTerm(heap, sel);
  if (!Ok(outer != 0, __LINE__, "a case selector without its outer terminal")) return;
  CaseDispatchSite site;
  site.caseLabel = Diagrams(heap, select);
  // A Boolean is widened to 32 bits on loading because the branch that follows tests the whole of
  // EAX.
  site.loadSelector = [&](int32 type) { GenLoadTerm(heap, outer, type == I8 ? I32 : type, kEAX, 0); };
  // Allocated by the first string comparison and shared by the later ones, so a numeric selector
  // takes no temporaries.
  int32 temps = -1;
  const int32 caseList = kx::ObjRec<SelectRec>(heap, select)->caseDSOffset + int32(offsetof(CaseValuesRecord, stringList));
  // The flag only picks the routine. The order of the string list has to match the routine chosen,
  // because the bisection trusts its sign.
  const int32 routine = (kxtp::W(heap, select, kNodeFlags) & kSelectCaseless) ? kRtLStrCaseCmp : kRtLStrCmp;
  site.compareString = [&](int32 k) {
    // Two words: the selector string's text, an empty long string for a
    // null handle.
    if (temps == -1) {
      temps = GenAllocTemps(2);
      if (temps == -1) return;
    }
    // A zero count makes the second word an empty long string. Its address stands in below when
    // the selector's handle is null, so the routine gets a readable text either way.
    EncMov(I32, kOpImm, 0, kOpDS, temps + 4);
    const int32 empty = GenNewLabel(), have = GenNewLabel();
    genARLdVal(heap, outer, OpReg(kEAX), 0);
    EncTest(I32, OpReg(kEAX), 0, OpReg(kEAX), 0);
    EncJcc(kCcE, 1, empty);
    EncMov(I32, OpMem(kEAX), 0, OpReg(kEAX), 0);
    EncJmpLabel(1, have);
    GenDefineLabel(empty);
    EncLea(kOpDS, temps + 4, OpReg(kEAX));
    GenDefineLabel(have);
    // Put aside in memory because EAX is needed next to reach the other string.
    EncMov(I32, OpReg(kEAX), 0, kOpDS, temps);
    // String k of the record's list: checked non-null while compiling.
    EncMov(I32, kOpDS, caseList, OpReg(kEAX), 0);
    EncMov(I32, OpMem(kEAX), 0, OpReg(kEAX), 0);
    // Skips the 4-byte count and k handles of 4 bytes each: string 2 is at offset 12. The load
    // after it goes from the handle to the text.
    EncMov(I32, OpMem(kEAX), 4 + 4 * k, OpReg(kEAX), 0);
    EncMov(I32, OpMem(kEAX), 0, OpReg(kEAX), 0);
    // The selector comes first and string k second, so a negative result means the selector sorts
    // before string k, as the branches in StringSearch expect.
    const ExtCallArg args[2] = {{I32, kOpDS, temps, 0}, {I32, OpReg(kEAX), 0, 0}};
    GenCallKXRT(routine, 2, args);
  };
  site.stringText = [&](int32 k) { return k >= 0 && k < int32(v.strings.size()) ? TraceText(v.strings[size_t(k)]) : ""; };
  GenCaseTableDispatch(v.table, site);
}

// Tells SelectRunCode whether the jump over this case is needed. A 1 for an empty case costs a
// spare jump, but a 0 for a case with code would let the case before run into it.
int32 CaseFrameHasCode(OHeap heap, int32 diagram) {
  CodeGenState &g = G();
  if (g.vi && (Rec(g.vi)->state & kVIStateDebugging)) return 1;
  const std::vector<int32> nodes = Entries(heap, kxtp::W(heap, diagram, kDiagNodeList));
  // One node is the diagram's own; a second one means there is something to generate.
  if (nodes.size() > 1) return 1;
  if (!nodes.empty())
    for (int32 t : Terms(heap, nodes[0]))
      if (OHeapObjClass(heap, t) == kClassFPTerminal) return 1;
  for (int32 sig : Entries(heap, kxtp::W(heap, diagram, kDiagSignalList))) {
    const std::vector<int32> ends = Entries(heap, kxtp::W(heap, sig, kSigTermList));
    // Starts at the second end of the signal. A controller there that is marked as writing its
    // input counts as code even though the diagram has no further node.
    for (size_t i = 1; i < ends.size(); ++i) {
      OHeap dh = nullptr;
      int32 dco = 0;
      GetTermDataController(heap, ends[i], &dh, &dco);
      const BookkeepRec *r = dco ? QuietRecord(dh, dco) : nullptr;
      if (r && (r->flags & kBKWritesInput)) return 1;
    }
  }
  return 0;
}

int32 GenStructureDiagram(OHeap heap, int32 diagram, int32 kind) {
  CodeGenState &g = G();
  DiagramPlan p;
  // The hook may be absent or decline the diagram, and both lead to the single-clump plan.
  if (!CodeGenHooks().diagramPlan || !CodeGenHooks().diagramPlan(g, heap, diagram, &p)) OneClump(heap, diagram, p);
  if (p.nodes.empty()) return 0;
  auto &constant = ConstantNodes();
  const auto key = std::make_pair(heap, diagram);
  if (kind == 0) {
    std::vector<uInt8> flags;
    const int32 r = GenDiagramPlan(p, 0, flags);
    // The flags are kept only if mode 0 returned non-zero. Otherwise an older entry is removed, so
    // that mode 1 cannot pick up flags from an earlier pass.
    if (r) constant[key] = flags;
    else constant.erase(key);
    return r;
  }
  auto it = constant.find(key);
  // No entry means mode 0 found nothing for mode 1 to do, or did not run for this diagram.
  if (it == constant.end()) return 0;
  std::vector<uInt8> flags = std::move(it->second);
  // The entry is used once and taken out before the nodes are generated. Another mode 1 call needs
  // a new mode 0 pass first.
  constant.erase(it);
  return GenDiagramPlan(p, 1, flags);
}

// Installs the handlers through which ObjSendGenCode reaches this code, so it has to run before a
// structure is generated. The loop and self-reference classes register their own.
void RegisterStructureCode() {
  ObjSetMethod<kMsgGenCode>(kClassDiagram, DiagramGenCode);
  ObjSetMethod<kMsgGenCode>(kClassSequence, SequenceGenCode);
  ObjSetMethod<kMsgGenCode>(kClassSelect, SelectGenCode);
  RegisterLoopCode();
  RegisterSelfRefCode();
}
