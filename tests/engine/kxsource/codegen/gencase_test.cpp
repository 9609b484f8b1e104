// The case dispatch and the case structure: tables of case values of every
// selector type compiled and run for every value that matters, against the
// table's own lookup; the shapes of the trace; tables that must be refused;
// Selects built as the editor leaves them (strings, per-case outputs, the
// re-initialisation of cases, an empty case) and the Sequence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "failurelog.h"
#include "kxfpexec.h"
#include "kxgenstruct.h"
#include "kxobjslots.h"
#include "mgstring.h"
#include "structbuild.h"

namespace {

const auto *const kEnv = testing::AddGlobalTestEnvironment(new cgtest::CompileEnv(structtest::Install));

// Byte offsets into the data image: the test writes the selector value at kSelWord, and the case
// that runs writes its number at kCaseWord. The latter is the same word the Mark nodes of the
// structure tests use.
constexpr int32 kSelWord = 600, kCaseWord = structtest::kMarkWord;

// Bytes a selector of this type takes up in the data space. The 32-bit types fall to the default
// of 4, as does a type not listed.
int32 Width(int32 code) {
  switch (code) {
    case kTDI8: case kTDU8: case kTDEnum8: case kTDBool: return 1;
    case kTDI16: case kTDU16: case kTDEnum16: return 2;
    default: return 4;
  }
}

// A compiled dispatch: each case stores its number.
struct Compiled {
  std::unique_ptr<cgtest::Proc> proc;
  bool ok = false;
  std::vector<std::string> trace;
  // A copy of the table, because Run needs its selector type to store the value at the right width
  // and ExpectMatchesLookup looks up the expected case in it.
  CaseTable table;

  // Runs the dispatch once on a fresh image and returns the case it reached. The case word starts
  // at -1, which is no case number, so code that reaches no case body cannot pass for case 0.
  int32 Run(int64_t value) const {
    cgtest::DataImage img;
    // Narrowing keeps the low bytes, which come first in x86 memory: -3 becomes 0xFFFFFFFD, and
    // for an int16 selector the two bytes copied are 0xFFFD, again -3.
    const uint32_t v = uint32_t(value);
    std::memcpy(&img.At(kSelWord), &v, size_t(Width(table.selectorType)));
    img.At(kCaseWord) = -1;
    proc->Run(img.ptr());
    return img.At(kCaseWord);
  }
  bool Traced(const std::string &line) const { return std::find(trace.begin(), trace.end(), line) != trace.end(); }
};

// Compiles a table into a small procedure: the dispatch first, then one body per case that stores
// the case's number and jumps to a common end. The result of the dispatch is kept in ok apart from
// the procedure's own state, so callers have to check both.
Compiled Compile(const CaseTable &t) {
  Compiled c;
  c.table = t;
  c.proc = std::make_unique<cgtest::Proc>([&] {
    // The case labels must exist before the dispatch is made, since it jumps forward to bodies
    // that are defined only after it.
    CaseDispatchSite s;
    for (int32 k = 0; k < t.caseCount; ++k) s.caseLabel.push_back(GenNewLabel());
    // The dispatch calls this when it wants the selector in EAX, naming the type to load it as. A
    // Boolean is read as an unsigned byte, so 0xFF arrives as a nonzero value.
    s.loadSelector = [&](int32 type) {
      const int32 src = t.selectorType == kTDBool ? kTDU8 : t.selectorType;
      genDRLoad(type == 1 ? 3 : type, src, kOpDS, kSelWord, kEAX);
    };
    s.trace = &c.trace;
    c.ok = GenCaseTableDispatch(t, s);
    const int32 end = GenNewLabel();
    for (int32 k = 0; k < t.caseCount; ++k) {
      GenDefineLabel(s.caseLabel[size_t(k)]);
      EncMov(3, kOpImm, k, kOpDS, kCaseWord);
      // Without this jump a case would run on into the bodies after it, and each run would end
      // with the number of the last case.
      GenJump(2, kOpLabel, end);
    }
    GenDefineLabel(end);
  });
  return c;
}

struct Bounds {
  // 64 bits wide, so that the uint32 maximum and the neighbours one below or above a 32-bit bound
  // can be held without wrapping.
  int64_t lo, hi;
};
Bounds BoundsOf(const CaseTable &t) {
  switch (t.selectorType) {
    case kTDI8: return {-128, 127};
    case kTDI16: return {-32768, 32767};
    case kTDI32: return {INT32_MIN, INT32_MAX};
    case kTDU8: return {0, 255};
    case kTDU16: return {0, 65535};
    case kTDBool: return {0, 1};
    // The valid values end at the last item, so an enum table needs its item count: with the
    // default of 0 the range would be 0..-1 and no value would be tested.
    case kTDEnum8: case kTDEnum16: case kTDEnum32: return {0, t.enumItems - 1};
    default: return {0, 0xFFFFFFFFll};
  }
}

// Every value of a small type; else every bound +-1 and the notable values.
std::vector<int64_t> ValuesOf(const CaseTable &t, std::mt19937 &rng) {
  const Bounds b = BoundsOf(t);
  std::set<int64_t> v;
  // The 8-bit types (255 apart) and short enums are run exhaustively; int16 and uint16 (65535
  // apart) already go to the sampled branch.
  if (b.hi - b.lo <= 1024) {
    for (int64_t x = b.lo; x <= b.hi; ++x) v.insert(x);
  } else {
    const bool sgn = t.selectorType == kTDI8 || t.selectorType == kTDI16 || t.selectorType == kTDI32;
    // Bounds are stored as int32 whatever the selector type. For an unsigned type the same bits
    // are read as unsigned: the bound -2147483648 stands for 2147483648.
    for (const CaseRange &r : t.ranges)
      for (int32 w : {r.lo, r.hi})
        for (int64_t d = -1; d <= 1; ++d) v.insert((sgn ? int64_t(w) : int64_t(uint32_t(w))) + d);
    // Some of these lie outside the narrower types, as do neighbours of a bound at the end of a
    // type. They are dropped by the filter at the end, and the set removes duplicates.
    for (int64_t x : {b.lo, b.hi, int64_t(0), int64_t(1), int64_t(-1), int64_t(INT32_MIN), int64_t(INT32_MAX),
                      int64_t(0x7FFFFFFF), int64_t(0x80000000ll)})
      v.insert(x);
    std::uniform_int_distribution<int64_t> any(b.lo, b.hi);
    for (int i = 0; i < 16; ++i) v.insert(any(rng));
  }
  std::vector<int64_t> out;
  for (int64_t x : v)
    if (x >= b.lo && x <= b.hi) out.push_back(x);
  return out;
}

// Runs the compiled code for the chosen values and compares each result with CaseTableLookup. The
// ASSERTs leave only this helper, so after a mismatch the caller still goes on to its next table.
void ExpectMatchesLookup(const Compiled &c, std::mt19937 &rng, const std::string &what) {
  ASSERT_TRUE(c.ok && c.proc->ok()) << what;
  for (int64_t x : ValuesOf(c.table, rng)) {
    const int32 want = CaseTableLookup(c.table, x);
    // A negative answer would mean that the table leaves the value without a case, so tables
    // passed here must have a default or cover their whole type.
    ASSERT_GE(want, 0) << what << " value " << x;
    ASSERT_EQ(c.Run(x), want) << what << " value " << x;
  }
}

// One table entry, both ends included. A kind of 0 means that the bound counts; with kCaseOpen the
// range runs to the end of the type and the number given for that bound is ignored.
CaseRange R(int32 lo, int32 hi, int32 c, uInt8 loKind = 0, uInt8 hiKind = 0) {
  return CaseRange{lo, hi, loKind, hiKind, int16(c)};
}
CaseRange Single(int32 v, int32 c) { return R(v, v, c); }

// A dflt of -1 means no default case. The ranges are taken in the order given, without sorting or
// checking, so that tests can also build tables that must be refused.
CaseTable Table(int32 type, int32 cases, int32 dflt, std::vector<CaseRange> ranges, int32 items = 0) {
  CaseTable t;
  t.selectorType = type;
  t.enumItems = items;
  t.caseCount = cases;
  t.defaultCase = dflt;
  t.ranges = std::move(ranges);
  return t;
}

// A random table: disjoint ranges (clustered near one value half the
// time, so that jump tables occur), some single values, open ends, with a
// default or covering the type; listed in signed 32-bit order as the
// editor keeps them.
CaseTable RandomTable(std::mt19937 &rng) {
  static const int32 kTypes[] = {kTDI8, kTDI16, kTDI32, kTDU8, kTDU16, kTDU32, kTDEnum16};
  CaseTable t;
  t.selectorType = kTypes[rng() % 7];
  t.enumItems = t.selectorType == kTDEnum16 ? int32(3 + rng() % 40) : 0;
  const Bounds b = BoundsOf(t);
  t.caseCount = int32(2 + rng() % 7);
  const bool withDefault = rng() % 2;
  t.defaultCase = withDefault ? int32(rng() % t.caseCount) : -1;
  const int32 n = int32(1 + rng() % 24);
  std::set<int64_t> points;
  const bool clustered = rng() % 2;
  std::uniform_int_distribution<int64_t> any(b.lo, b.hi);
  const int64_t centre = any(rng);
  // Draws up to 48 distinct values, two for each span. The break ends the loop once the type has
  // no values left: an enum of 3 items can never supply the 48 points that 24 spans ask for.
  while (int32(points.size()) < 2 * n) {
    int64_t p = clustered ? centre + int64_t(rng() % 301) - 150 : any(rng);
    // Now and then a point is moved to an end of the type; random values of a 32-bit type would
    // hardly ever hit one, and open ends are made only from spans that touch it.
    if (rng() % 11 == 0) p = rng() % 2 ? b.lo : b.hi;
    if (p >= b.lo && p <= b.hi) points.insert(p);
    if (int64_t(points.size()) >= b.hi - b.lo + 1) break;
  }
  std::vector<int64_t> p(points.begin(), points.end());
  std::vector<std::pair<int64_t, int64_t>> spans;
  // Sorted points are paired, so spans cannot overlap: 3, 8, 12, 20 give 3..8 and 12..20. About a
  // third shrink to their first value, and an odd point left over is dropped.
  for (size_t i = 0; i + 1 < p.size(); i += 2) spans.push_back({p[i], rng() % 3 ? p[i + 1] : p[i]});
  // Without a default the spans are stretched until they cover the type with no gap. For uint8,
  // 3..8 and 12..20 become 0..8 and 9..255. The starts move only down to just after the previous
  // end, so no span turns inside out.
  if (!withDefault) {
    spans.front().first = b.lo;
    for (size_t i = 1; i < spans.size(); ++i) spans[i].first = spans[i - 1].second + 1;
    spans.back().second = b.hi;
  }
  for (const auto &s : spans) {
    CaseRange r = R(int32(s.first), int32(s.second), int32(rng() % t.caseCount));
    // An open bound gets a number that does not belong there, so a dispatch that reads it instead
    // of its kind would disagree with the lookup.
    if (s.first == b.lo && rng() % 2) r.loKind = kCaseOpen, r.lo = 12345;
    if (s.second == b.hi && rng() % 2) r.hiKind = kCaseOpen, r.hi = -777;
    t.ranges.push_back(r);
  }
  // Signed comparison puts uint32 values from 0x80000000 up ahead of small ones, so these tables
  // also test that the dispatch orders them by their real value.
  std::sort(t.ranges.begin(), t.ranges.end(), [](const CaseRange &a, const CaseRange &c) {
    const int32 x = a.loKind == kCaseOpen ? INT32_MIN : a.lo, y = c.loKind == kCaseOpen ? INT32_MIN : c.lo;
    return x < y;
  });
  return t;
}

TEST(Dispatch, TablesOfEveryTypeReachTheCaseTheLookupGives) {
  // The seed is fixed, so a failing random table comes up again on the next run with the same
  // standard library.
  std::mt19937 rng(116);
  // Hand-picked tables for the edges of each type. In the uint16 one the open start with end 0
  // takes only the value 0, the open end takes 40000..65535, and 1..39999 are left to the default.
  // Failures name the index, so new tables are best added at the end.
  const CaseTable fixed[] = {
      Table(kTDI8, 3, 2, {R(-128, -1, 0), Single(5, 1)}),
      Table(kTDU8, 4, -1, {R(0, 9, 0), R(10, 10, 1), R(11, 200, 2), R(201, 255, 3)}),
      Table(kTDEnum8, 3, -1, {Single(0, 2), Single(1, 0), Single(2, 1)}, 3),
      Table(kTDI16, 5, 4, {Single(-3, 0), Single(-2, 1), Single(0, 2), Single(7, 3), Single(30000, 1)}),
      Table(kTDU16, 3, 0, {R(0, 0, 1, kCaseOpen), R(40000, 0, 2, 0, kCaseOpen)}),
      Table(kTDI32, 3, 0, {R(0, -2000000000, 1, kCaseOpen), R(2000000000, 0, 2, 0, kCaseOpen)}),
      Table(kTDU32, 4, 3, {Single(1, 0), R(int32(0x80000000u), int32(0x80000010u), 1), Single(int32(0xFFFFFFFEu), 2)}),
      Table(kTDEnum32, 9, 8, {Single(1, 0), Single(2, 1), Single(3, 2), Single(4, 3), Single(5, 4), Single(6, 5),
                              Single(7, 6), Single(8, 7)}, 12),
  };
  for (size_t i = 0; i < std::size(fixed); ++i) ExpectMatchesLookup(Compile(fixed[i]), rng, "fixed " + std::to_string(i));
  for (int i = 0; i < 40; ++i) {
    const CaseTable t = RandomTable(rng);
    ExpectMatchesLookup(Compile(t), rng, "random " + std::to_string(i) + " type " + std::to_string(t.selectorType));
  }
}

// Bounds far apart and unsigned values above 0x7FFFFFFF are ordered and
// grouped in 64 bits: two groups, no table of billions of entries.
TEST(Dispatch, FarBoundsAndHighUnsignedValuesStayInTheirOwnGroups) {
  // The two values are 4000000000 apart, more than an int32 can hold; as a 32-bit difference it
  // would wrap to -294967296 and make them look close together.
  std::mt19937 rng(2);
  const Compiled wide =
      Compile(Table(kTDI32, 3, 0, {Single(-2000000000, 1), Single(2000000000, 2)}));
  EXPECT_TRUE(wide.Traced(" 0: -2000000000..-2000000000"));
  EXPECT_TRUE(wide.Traced(" 1: 2000000000..2000000000"));
  ExpectMatchesLookup(wide, rng, "int32 far apart");
  // Listed in signed order, 0xFFFFFFF0 comes before 5: sorted again.
  const Compiled high = Compile(
      Table(kTDU32, 3, 0, {Single(int32(0xFFFFFFF0u), 2), Single(5, 1), R(int32(0xFFFFFFF1u), -1, 1)}));
  // 4294967281 is 0xFFFFFFF1. The range ends at -1, which as uint32 is the largest value, so one
  // comparison takes it off the top and no upper test is needed.
  EXPECT_TRUE(high.Traced(" GenIf x >= 4294967281 goto CASE 1"));
  ExpectMatchesLookup(high, rng, "uint32 above 0x7FFFFFFF");
  for (int64_t x : {int64_t(0xFFFFFFFFll), int64_t(0xFFFFFFF0ll), int64_t(0x80000000ll), int64_t(5), int64_t(6)})
    EXPECT_EQ(high.Run(x), CaseTableLookup(high.table, x)) << x;
}

TEST(Dispatch, TheTraceShowsTheShapeOfTheCode) {
  struct Row {
    const char *what;
    CaseTable table;
    std::vector<std::string> lines;  // all of the trace (exact) ...
    bool exact;                      // ... or lines it must hold
  };
  std::vector<CaseRange> eight;
  for (int32 v = 1; v <= 8; ++v) eight.push_back(Single(v, v - 1));
  // The shapes follow from what is already known about x. With only {5} and a default, one
  // comparison decides and the rest is a plain jump; after 41..42 is established, testing for 41
  // settles 42 as well; a range that reaches the end of the type needs a test on one side only.
  const Row rows[] = {
      {"every range the default", Table(kTDI32, 2, 1, {Single(3, 1), Single(4, 1)}), {" goto DEFAULT"}, true},
      {"{5} and a default", Table(kTDI32, 2, 1, {Single(5, 0)}), {" GenIf x == 5 goto CASE 0", " goto CASE 1"}, true},
      {"1..8 in eight cases", Table(kTDI32, 9, 8, eight),
       {" GenIf x < 1 goto DEFAULT", " GenIf x > 8 goto DEFAULT", " Range groups: ", " 0: 1..8",
        " (Know 1 <= x <= 8)", " Dispatchlist for 1..8"},
       true},
      {"1 and 100", Table(kTDI32, 3, 2, {Single(1, 0), Single(100, 1)}),
       {" Range groups: ", " 0: 1..1", " 1: 100..100"}, false},
      {"v and v + 1", Table(kTDI32, 3, 2, {Single(41, 0), Single(42, 1)}),
       {" (Know 41 <= x <= 42)", " GenIf x == 41 goto CASE 0", " goto CASE 1"}, false},
      {"unsigned from {0}", Table(kTDU8, 3, -1, {Single(0, 0), R(1, 1, 1), R(2, 255, 2)}),
       {" GenIf x >= 2 goto CASE 2", " 0: 0..1", " (Know 0 <= x <= 1)", " GenIf x == 0 goto CASE 0"}, false},
  };
  for (const Row &r : rows) {
    const Compiled c = Compile(r.table);
    ASSERT_TRUE(c.ok) << r.what;
    if (r.exact) {
      EXPECT_EQ(c.trace, r.lines) << r.what;
    } else {
      for (const std::string &l : r.lines) EXPECT_TRUE(c.Traced(l)) << r.what << ": " << l;
    }
    std::mt19937 rng(3);
    ExpectMatchesLookup(c, rng, r.what);
  }
  // This is the last row, the uint8 table that starts at {0}; the index has to follow if rows are
  // moved. Nothing lies below 0 in an unsigned type, so a test for x <= 0 would be one too many.
  const Compiled u = Compile(rows[5].table);
  for (const std::string &l : u.trace) EXPECT_EQ(l.find("GenIf x <= 0"), std::string::npos) << "no low-end test";
}

TEST(Dispatch, BooleanSelectorsTestOnceAndJump) {
  // Both assignments are tried, false to case 0 and false to case 1, so a dispatch that used the
  // value itself as the case number would fail the second.
  for (int32 p : {0, 1}) {
    const Compiled c = Compile(Table(kTDBool, 2, -1, {Single(0, p), Single(1, 1 - p)}));
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(c.Run(0), p);
    EXPECT_EQ(c.Run(1), 1 - p);
    // Checked by hand, since the bounds used for Boolean tables are 0..1 and would not bring up
    // other bytes.
    EXPECT_EQ(c.Run(0xFF), 1 - p) << "any byte but 0 is true";
  }
}

TEST(Dispatch, TablesThatDoNotHoldTogetherAreRefused) {
  // Each table breaks one rule: in the overlapping one 10 belongs to both 1..10 and 10..12, and in
  // the one without a default 11 lies between 0..10 and 12..255 with no case to go to.
  const struct {
    const char *what;
    CaseTable table;
  } rows[] = {
      {"a case the structure lacks", Table(kTDI32, 2, 0, {Single(1, 2)})},
      {"one case, values naming an absent case", Table(kTDI32, 1, -1, {Single(1, 1)})},
      {"one case, default above 0", Table(kTDI32, 1, 1, {Single(1, 0)})},
      {"a default the structure lacks", Table(kTDI32, 2, 5, {Single(1, 0)})},
      {"overlapping values", Table(kTDI32, 3, 2, {R(1, 10, 0), R(10, 12, 1)})},
      {"a range ending below its start", Table(kTDI32, 3, 2, {R(10, 1, 0)})},
      {"values without a case and no default", Table(kTDU8, 2, -1, {R(0, 10, 0), R(12, 255, 1)})},
      {"a Boolean selector with a third value", Table(kTDBool, 2, -1, {Single(0, 0), Single(2, 1)})},
      {"a Boolean selector with one value", Table(kTDBool, 2, 1, {Single(0, 0)})},
      {"a float selector", Table(kTDF64, 2, 1, {Single(0, 0)})},
  };
  for (const auto &r : rows) {
    // Raised failures pile up until cleared. Starting each row with none makes the front one below
    // the failure of this table.
    kx::ClearRaisedFailures();
    bool ok = true;
    const cgtest::Emitted e = cgtest::Emit([&] {
      CaseDispatchSite s;
      for (int32 k = 0; k < r.table.caseCount; ++k) s.caseLabel.push_back(GenNewLabel());
      // Emits nothing: the code made here is only checked for errors and is not run.
      s.loadSelector = [](int32) {};
      ok = GenCaseTableDispatch(r.table, s);
    });
    // A refusal has to show in three ways: the returned false, the error bit of the emitter, and a
    // raised failure that names its source.
    EXPECT_FALSE(ok) << r.what;
    EXPECT_TRUE(e.errors & kGenErrReported) << r.what;
    ASSERT_FALSE(kx::RaisedFailures().empty()) << r.what;
    EXPECT_EQ(kx::RaisedFailures().front().file, std::string("gensnode")) << r.what;
  }
  kx::ClearRaisedFailures();
}

// ---- Selects built as the editor leaves them ----

LStrHandle Str(const std::string &s) {
  // The string layout is a 4-byte count followed by the characters without a terminator, so "ab"
  // takes 6 bytes. The caller has to dispose of the handle.
  auto h = reinterpret_cast<LStrHandle>(DSNewHandle(int32(4 + s.size())));
  (*h)->cnt = int32(s.size());
  std::memcpy((*h)->str, s.data(), s.size());
  return h;
}

// Builds a diagram holding one Select. MakeSelect comes first because Values writes the record's
// offset into the Select; then the case diagrams get their nodes, Generate compiles, and Into
// prepares an image for each run.
class Selects : public structtest::Structures {
 protected:
  // A Select with `cases` case diagrams and its selector of `type`.
  int32 MakeSelect(int32 cases, TypeID type, int32 flags = 0) {
    select_ = d_.Node(kClassSelect);
    kxtp::SetW(H(), select_, kNodeFlags, flags);
    // The order of creation is the case number: caseDiagrams_[k] is the diagram that a range with
    // case k selects.
    for (int32 k = 0; k < cases; ++k) caseDiagrams_.emplace_back(std::make_unique<diagbuild::Diagram>(H(), select_));
    std::vector<int32> owners;
    for (auto &c : caseDiagrams_) owners.push_back(c->self);
    selector_ = diagbuild::Make(H(), kClassCaseSelector);
    auto *r = kx::ObjRec<DataControllerRec>(H(), selector_);
    r->typeDesc = type;
    r->owner = select_;
    // The selector is one object with a terminal in every case diagram and one more on the Select
    // itself.
    for (int32 o : owners) TermOn(o, selector_);
    TermOn(select_, selector_, 0x40);
    Place(selector_, 8);
    kxtp::SetW(H(), select_, kSelectSelector, selector_);
    return select_;
  }
  // The case values record in the data space being built (and its copy
  // for the image).
  void Values(int32 dflt, const std::vector<CaseRange> &ranges, const std::vector<std::string> &strings = {}) {
    // Call once per test: record_ remembers the lists of one call only, and those are what
    // TearDown frees.
    const int32 at = DSAllocBlock(c_, int32(sizeof(CaseValuesRecord)), 0, 4);
    kx::ObjRec<SelectRec>(H(), select_)->caseDSOffset = at;
    CaseValuesRecord rec{};
    rec.defaultCase = dflt;
    // A 4-byte count followed by 12 bytes for each range: two 4-byte bounds, two kind bytes and
    // the 2-byte case number.
    rec.rangeList = DSNewHClr(4 + 12 * int32(ranges.size()));
    *reinterpret_cast<int32 *>(*rec.rangeList) = int32(ranges.size());
    std::memcpy(*rec.rangeList + 4, ranges.data(), 12 * ranges.size());
    if (!strings.empty()) {
      // A count followed by one string handle each. For a string selector the bounds in the ranges
      // are indices into this list, not values.
      rec.stringList = DSNewHClr(4 + 4 * int32(strings.size()));
      *reinterpret_cast<int32 *>(*rec.stringList) = int32(strings.size());
      for (size_t i = 0; i < strings.size(); ++i)
        reinterpret_cast<LStrHandle *>(*rec.stringList + 4)[i] = Str(strings[i]);
    }
    // A plain byte copy, so the data space and record_ hold the same list handles. A change made
    // through record_ is seen by the code generator too, and the lists must be freed through one
    // of the two only.
    std::memcpy(*c_.alloc.dsHandle + at, &rec, sizeof rec);
    record_ = rec;
    recordAt_ = at;
  }
  void TearDown() override {
    // The strings go before the list that holds their handles. The case diagrams were built on
    // H(), so they are dropped before the base class's TearDown runs.
    if (record_.rangeList) DSDisposeHandle(record_.rangeList);
    if (record_.stringList) {
      const int32 n = *reinterpret_cast<int32 *>(*record_.stringList);
      for (int32 i = 0; i < n; ++i) DSDisposeHandle(reinterpret_cast<UHandle *>(*record_.stringList + 4)[i]);
      DSDisposeHandle(record_.stringList);
    }
    caseDiagrams_.clear();
    Structures::TearDown();
  }
  void Into(structtest::Image &img) {
    Prepare(img);
    // The record has to lie at the offset it had in the data space when the code was generated.
    std::memcpy(&img.At(recordAt_), &record_, sizeof record_);
  }
  // Each case marks its number.
  void MarkCases() {
    for (size_t k = 0; k < caseDiagrams_.size(); ++k) Node(*caseDiagrams_[k], {structtest::Op::Mark, int32(k)});
  }

  int32 select_ = 0, selector_ = 0;
  std::vector<std::unique_ptr<diagbuild::Diagram>> caseDiagrams_;
  CaseValuesRecord record_{};
  int32 recordAt_ = 0;
};

// "a".."c" selects a and b, not c; without regard to case an upper-case
// A matches a; a null selector string is the empty string.
TEST_F(Selects, StringRangesSelectFromTheirFirstStringUpToTheirLast) {
  MakeSelect(3, v_.Type("s"));
  // Indices 0 to 2 make the range "a".."c" and index 3 is "x" alone; strings that match neither go
  // to the default, case 2.
  Values(2, {R(0, 2, 0), Single(3, 1)}, {"a", "b", "c", "x"});
  MarkCases();
  for (bool caseless : {false, true}) {
    SCOPED_TRACE(caseless);
    // The flag is set before Generate, so each pass compiles and runs its own code.
    kxtp::SetW(H(), select_, kNodeFlags, caseless ? kSelectCaseless : 0);
    auto run = Generate();
    ASSERT_TRUE(run->proc.ok()) << std::hex << run->proc.errors();
    const struct {
      const char *value;
      int32 sensitive, caseless;
    } rows[] = {{"a", 0, 0}, {"ab", 0, 0}, {"b", 0, 0}, {"c", 2, 2}, {"x", 1, 1}, {"", 2, 2},
                {"A", 2, 0}, {"X", 2, 1}, {"zz", 2, 2}, {nullptr, 2, 2}};
    for (const auto &r : rows) {
      structtest::Image img;
      Into(img);
      LStrHandle s = r.value ? Str(r.value) : nullptr;
      img.At(At(selector_)) = int32(reinterpret_cast<intptr_t>(s));
      run->proc.Run(img.ptr());
      EXPECT_EQ(img.At(structtest::kMarkWord), caseless ? r.caseless : r.sensitive) << (r.value ? r.value : "(null)");
      if (s) DSDisposeHandle(reinterpret_cast<UHandle>(s));
    }
  }
}

// An output tunnel whose value lives elsewhere in each case: the case's
// record is handed to the tunnel while its code is made, and the value is
// moved out after it; the outer record comes back at the end.
TEST_F(Selects, CaseOutputsLivingElsewhereAreMovedOutAndRecordsHandedBack) {
  MakeSelect(3, v_.Type("i32"));
  Values(2, {Single(10, 0), Single(20, 1)});
  const int32 tunnel = diagbuild::Make(H(), kClassSelectTunnel);
  kx::ObjRec<DataControllerRec>(H(), tunnel)->typeDesc = v_.Type("i32");
  kx::ObjRec<DataControllerRec>(H(), tunnel)->flags = kDCOOutput;
  kx::ObjRec<DataControllerRec>(H(), tunnel)->owner = select_;
  diagbuild::Append(H(), select_, kStructTunnelList, tunnel);
  std::vector<int32> innerAt;
  for (size_t k = 0; k < 3; ++k) {
    const int32 t = TermOn(caseDiagrams_[k]->self, tunnel);
    // This record gives the tunnel a separate place inside case k, so the value stored there has
    // to be moved to the tunnel's own place when the case ends.
    BookkeepRec *r = MakeBookkeepRec(c_, H(), t);  // a per-case record in the terminal
    r->dsOffset = Block(4);
    innerAt.push_back(r->dsOffset);
    Node(*caseDiagrams_[k], {structtest::Op::Store, int32(100 + k), 0, 0, tunnel});
  }
  TermOn(select_, tunnel, 0x40);
  const BookkeepRec *own = Place(tunnel, 4);
  // Remembers which record the tunnel refers to before generation, to show that the switching from
  // case to case is undone.
  const int32 outerWord = kx::ObjScratch(H(), tunnel);
  auto run = Generate();
  ASSERT_TRUE(run->proc.ok()) << std::hex << run->proc.errors();
  EXPECT_EQ(kx::ObjScratch(H(), tunnel), outerWord) << "the structure's own record is back";
  // 10 and 20 pick their own cases; 7 matches neither and takes the default, case 2.
  for (const auto &[sel, k] : std::vector<std::pair<int32, int32>>{{10, 0}, {20, 1}, {7, 2}}) {
    structtest::Image img;
    Into(img);
    img.At(At(selector_)) = sel;
    run->proc.Run(img.ptr());
    EXPECT_EQ(img.At(innerAt[size_t(k)]), 100 + k) << "written in the case's own place";
    EXPECT_EQ(img.At(own->dsOffset), 100 + k) << "moved out of case " << k;
  }
}

// A re-initialising Select calls a case's REINIT routine when another case
// than last time starts, and only then; every case ends with the jump to
// the end, so that no case runs into the next one's re-initialisation.
TEST_F(Selects, ACaseIsReinitialisedWhenAnotherCaseRanLastTime) {
  MakeSelect(2, v_.Type("i32"), kSelectReInitCases);
  Values(1, {Single(0, 0)});
  BookkeepRec *sel = DCOBookkeepRec(c_, H(), selector_);
  // This word of the data space holds the case that ran last.
  sel->auxOffset = Block(4);
  MarkCases();
  auto run = Generate([&] {
    // The cases' REINIT routines count their calls (procedure code).
    const int32 skip = GenNewLabel();
    // The routines are emitted in the middle of the procedure, so normal flow must jump over them;
    // they are reached only by calls to their labels.
    GenJump(2, kOpLabel, skip);
    for (size_t k = 0; k < 2; ++k) {
      GenDefineLabel(caseDiagrams_[k]->obj + 5);
      // Case 0 adds 1 and case 1 adds 100, so a single counter shows how often each was
      // re-initialised: 102 is twice case 0 and once case 1.
      EncAlu(kAluAdd, 3, kOpImm, k == 0 ? 1 : 100, kOpDS, structtest::kCountWord);
      EncMov(3, kOpImm, 0, OpReg(kEAX), 0);
      GenReturn();
    }
    GenDefineLabel(skip);
  });
  ASSERT_TRUE(run->proc.ok()) << std::hex << run->proc.errors();
  structtest::Image img;
  Into(img);
  // -1 stands for no case so far, so even the first run counts as a change. One image serves the
  // whole sequence, because the last case and the counter have to survive between runs.
  img.At(sel->auxOffset) = -1;
  // These values select cases 0, 0, 1, 1, 0, 1. The count moves only where the case changes: 1, 1,
  // 101, 101, 102, 202.
  const int32 sequence[] = {0, 0, 5, 5, 0, 9};
  const int32 counts[] = {1, 1, 101, 101, 102, 202};
  for (size_t i = 0; i < std::size(sequence); ++i) {
    img.At(At(selector_)) = sequence[i];
    run->proc.Run(img.ptr());
    EXPECT_EQ(img.At(structtest::kMarkWord), sequence[i] == 0 ? 0 : 1) << i;
    EXPECT_EQ(img.At(structtest::kCountWord), counts[i]) << i;
    EXPECT_EQ(img.At(sel->auxOffset), sequence[i] == 0 ? 0 : 1) << i;
  }
}

// A case with nothing in it gets no jump to the end of its own: the code is
// one near jump shorter than with a node there that makes no code.
TEST_F(Selects, AnEmptyCaseMakesNoCodeAndNoJump) {
  MakeSelect(3, v_.Type("i32"));
  Values(2, {Single(1, 0), Single(2, 1)});
  Node(*caseDiagrams_[0], {structtest::Op::Mark, 0});
  Node(*caseDiagrams_[2], {structtest::Op::Mark, 2});
  EXPECT_EQ(CaseFrameHasCode(H(), caseDiagrams_[1]->obj), 0);
  EXPECT_EQ(CaseFrameHasCode(H(), caseDiagrams_[2]->obj), 1);
  // Compiled while case 1 is still empty; the runs at the end of the test use this procedure, not
  // the later variant.
  auto empty = Generate();
  ASSERT_TRUE(empty->proc.ok());
  const cgtest::Emitted without = cgtest::Emit([&] {
    GenState().ctx = &c_;
    GenStructureDiagram(H(), d_.obj, 0);
    GenDefineLabel(kLabelDiagramEnd);
  });
  // The node yields no bytes itself but makes the case count as having code, so the two emissions
  // differ in the jump alone.
  caseDiagrams_[1]->Node(kClassStandardNode);  // no operation: no code
  EXPECT_EQ(CaseFrameHasCode(H(), caseDiagrams_[1]->obj), 1);
  const cgtest::Emitted with = cgtest::Emit([&] {
    GenState().ctx = &c_;
    GenStructureDiagram(H(), d_.obj, 0);
    GenDefineLabel(kLabelDiagramEnd);
  });
  ASSERT_EQ(with.errors | without.errors, 0u);
  // An x86 near jump is one opcode byte and a 4-byte displacement.
  EXPECT_EQ(with.bytes.size(), without.bytes.size() + 5) << "one near jump to the end";
  // Value 2 selects the empty case, so the mark must keep its preset -1; value 3 goes to the
  // default, case 2.
  for (const auto &[sel, k] : std::vector<std::pair<int32, int32>>{{1, 0}, {2, -1}, {3, 2}}) {
    structtest::Image img;
    Into(img);
    img.At(structtest::kMarkWord) = -1;
    img.At(At(selector_)) = sel;
    empty->proc.Run(img.ptr());
    EXPECT_EQ(img.At(structtest::kMarkWord), k) << sel;
  }
}

TEST_F(Selects, ASingleCaseRunsForEveryValue) {
  MakeSelect(1, v_.Type("i32"));
  // The values name only 4 and there is no default, yet 0 and -9 must run case 0 as well: with a
  // single case there is nothing to choose.
  Values(-1, {Single(4, 0)});
  MarkCases();
  auto run = Generate();
  ASSERT_TRUE(run->proc.ok());
  for (int32 sel : {4, 0, -9}) {
    structtest::Image img;
    Into(img);
    img.At(structtest::kMarkWord) = -1;
    img.At(At(selector_)) = sel;
    run->proc.Run(img.ptr());
    EXPECT_EQ(img.At(structtest::kMarkWord), 0);
  }
}

// Records from a VI file are checked: a record outside the data space, a
// range list whose count runs past its handle.
TEST_F(Selects, DamagedCaseValuesRecordsAreRefused) {
  // The count is raised to 1000 while the handle holds one range, 16 bytes in all; that many
  // ranges would need 12004.
  MakeSelect(2, v_.Type("i32"));
  Values(1, {Single(4, 0)});
  MarkCases();
  *reinterpret_cast<int32 *>(*record_.rangeList) = 1000;
  kx::ClearRaisedFailures();
  const cgtest::Emitted counted = cgtest::Emit([&] { GenCaseDispatch(H(), select_); });
  EXPECT_TRUE(counted.errors & kGenErrReported);
  *reinterpret_cast<int32 *>(*record_.rangeList) = 1;
  // The count is set back to 1 before this, so the second refusal can come only from the offset,
  // which lies far beyond the data space.
  kx::ObjRec<SelectRec>(H(), select_)->caseDSOffset = 0x7FFFFF00;
  const cgtest::Emitted outside = cgtest::Emit([&] { GenCaseDispatch(H(), select_); });
  EXPECT_TRUE(outside.errors & kGenErrReported);
  // One failure from each attempt, as the list was cleared only before the first.
  EXPECT_GE(kx::RaisedFailures().size(), 2u);
  kx::ClearRaisedFailures();
}

TEST_F(Selects, ASequenceRunsItsFramesInOrder) {
  const int32 seq = d_.Node(kClassSequence);
  std::vector<std::unique_ptr<diagbuild::Diagram>> frames;
  for (int32 k = 1; k <= 3; ++k) {
    frames.emplace_back(std::make_unique<diagbuild::Diagram>(H(), seq));
    Node(*frames.back(), {structtest::Op::Order, k});
  }
  auto run = Generate();
  ASSERT_TRUE(run->proc.ok());
  structtest::Image img;
  Prepare(img);
  run->proc.Run(img.ptr());
  // The digits show the order in which the frames ran; a frame left out or out of turn would give
  // another number.
  EXPECT_EQ(img.At(structtest::kMarkWord), 123);
}

// A diagram opens with the refresh of its controls from their operate
// copies: a control's terminal feeding the diagram gets the copy procedure
// (when its block says the user changed it); an indicator's gets nothing.
TEST_F(Selects, ADiagramRefreshesItsControlsFromTheirOperateCopies) {
  int32 control = 0, indicator = 0;
  v_.Control("Numeric", v_.Type("i32"), &control);
  v_.Control("Numeric", v_.Type("i32"), &indicator);
  kx::ObjRec<DataControllerRec>(v_.fp, indicator)->flags |= 1;
  // Static because the hook below is a lambda without captures, which could not name an ordinary
  // local variable.
  static int32 listed = 0;
  listed = diagbuild::NewList(v_.fp);
  ObjListInsert(v_.fp, &listed, control, 0);
  ObjListInsert(v_.fp, &listed, indicator, 1);
  FPExecHooks().controllerList = [](OHeap) { return listed; };
  for (int32 dco : {control, indicator}) kx::ObjRec<FrontPanelDataControllerRec>(v_.fp, dco)->dsOffset = Block(16);
  // Returns how many bytes a diagram makes when its only terminal belongs to the given control and
  // feeds a wire. Both objects are wired alike, so the difference in size comes from the indicator
  // flag set above.
  const auto emitted = [&](int32 dco) {
    diagbuild::Diagram d(H(), d_.obj);  // a diagram of its own, owned by nothing that runs
    const int32 t = diagbuild::Make(H(), kClassFPTerminal);
    kx::ObjRec<TerminalRec>(H(), t)->dco = dco;
    kx::ObjRec<TerminalRec>(H(), t)->owner = d.self;
    diagbuild::Append(H(), d.self, kNodeTermList, t);
    d.Wire(t, {d.Sink()});
    const cgtest::Emitted e = cgtest::Emit([&] { ObjSendGenCode(H(), d.self, 0, 0, 0); });
    EXPECT_EQ(e.errors, 0u);
    return e.bytes.size();
  };
  EXPECT_GT(emitted(control), 20u) << "test of the changed bit and the procedure call";
  EXPECT_EQ(emitted(indicator), 0u);
  // The hook is shared state and would otherwise still hand out this test's list in later tests.
  FPExecHooks().controllerList = nullptr;
}

}  // namespace
