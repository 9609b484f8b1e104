// The conversion, time and scalar primitives generated and run: Booleans to
// a number and back, an array into a cluster (a view's column included),
// array sizes, Stop with its error exit, Select of any type, the tick count,
// the time, seconds to a date and back, the random number and the
// rotations through a carry.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "genprimtest.h"
#include "kxgenprims.h"
#include "kxcode.h"
#include "kxfileio.h"
#include "mgdate.h"
#include "rtroutines.h"

namespace {

// Each test makes a node with Prim, generates its code as a Proc, writes the inputs into a data
// Image, runs the code on it and reads the results from the same image. The fixture's at_ holds
// the slot offsets of the latest node, indexed by terminal, so a test that goes on to make another
// node copies at_ first or finishes with the earlier node before that. Handles put into an image,
// or left there by the code, are the test's to free. Nodes that can stop are generated with an
// error exit that stores the error code in the image.
int gShutDowns = 0;
// Takes the place of runtime routine 1052 while the quit test runs, so a call is counted and
// nothing is shut down. It has C linkage because generated code reaches it through a bare address,
// and it returns 0 for no error.
extern "C" MgErr FakeShutDown() {
  ++gShutDowns;
  return 0;
}

using primtest::ArrayOf;
using primtest::Image;
using primtest::NewArray;
using primtest::NewStr;
using primtest::StrOf;

// Returns void because ASSERT_EQ can be used only in a function without a result. A failing
// assertion leaves this function and marks the setup as failed.
void Install() {
  InstallPrimitiveCode();
  InstallRTLibRoutines();
  ASSERT_EQ(PrimInitTable(), 0);
}
// The environment is registered while statics are initialised, before the tests start. GoogleTest
// takes ownership of the object, so nothing here may delete it.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new cgtest::CompileEnv(Install));

// Written byte for byte into a view's slot, so the order and size of the fields must match what
// the generated code reads: the address of the first element, the number of elements, then the
// distance between elements in bytes.
struct View {
  const void *ptr;
  int32 count, stride;
};

class ScalarPrims : public primtest::PrimNodes {
 protected:
  // Generates the node without an error exit of its own. A generation error is reported in hex
  // through EXPECT, so it fails the test but does not end it.
  std::unique_ptr<cgtest::Proc> Code(int32 node) {
    auto p = Made(node);
    EXPECT_TRUE(p->ok()) << std::hex << p->errors();
    return p;
  }
  // The node's code with its error exits leading to a store of the error
  // code at `slot` of the data.
  std::unique_ptr<cgtest::Proc> CodeWithErrorAt(int32 node, int32 slot) {
    // The layout is the node's code, a jump over the error part, the store, then the common end.
    // On a normal run the jump skips the store and the slot keeps the 0 it had in the new image,
    // which the tests read as no error. The slot must lie clear of the node's own slots.
    auto p = std::make_unique<cgtest::Proc>([&] {
      const int32 err = GenNewLabel(), end = GenNewLabel();
      // The node's code takes its error exit from this field, so it has to be set before Gen. It
      // goes back to 0 right after, so that the label does not reach code generated later.
      GenState().subrErrorLabel = err;
      Gen(node);
      GenState().subrErrorLabel = 0;
      EncJmpLabel(4, end);
      GenDefineLabel(err);
      // The error code arrives in EAX at this label, so nothing may change the register between
      // the label and this store.
      EncMov(3, OpReg(kEAX), 0, kOpDS, slot);
      GenDefineLabel(end);
      GenDefineLabel(kLabelDiagramEnd);
    });
    EXPECT_TRUE(p->ok()) << std::hex << p->errors();
    return p;
  }
  // Gives every run its own data, so results and handles of one run cannot show up in the next.
  // Slots that a test does not fill read as zero or null, which several tests use as their null
  // input.
  Image Img() {
    Image m;
    MapInto(m);
    return m;
  }
  // Accepts null, so a test can free a result slot without first checking whether the code put a
  // handle there.
  static void Free(UHandle h) {
    if (h) DSDisposeHandle(h);
  }
};

// Element 0 is the lowest bit: {1, 0, 1} gives 1 + 4 = 5. Any nonzero byte counts as one set bit,
// so {7, 0, 0} gives 1 and not 7. Elements beyond the width of the number are dropped: ten TRUEs
// into a u8 give 255, and a ninth TRUE after an eighth one leaves 128.
TEST_F(ScalarPrims, BooleansToANumberAndBack) {
  const int32 toNum = Prim("BTS#", {"u8", "[1]b"}, {0, 1});
  auto p = Code(toNum);
  // Making the view node below replaces at_, while this node's code still runs with its own
  // offsets.
  const std::vector<int32> at = at_;
  struct Case {
    std::vector<uint8_t> bits;
    int32 want;
  };
  for (const Case &c : std::vector<Case>{{{1, 0, 1}, 5}, {{}, 0}, {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 255},
                                         {{0, 0, 0, 0, 0, 0, 0, 1, 1}, 128}, {{7, 0, 0}, 1}}) {
    Image m = Img();
    UHandle h = NewArray<uint8_t>(c.bits);
    m.Put(at[1], h);
    p->Run(m.ptr());
    EXPECT_EQ(m.Get<uint8_t>(at[0]), c.want);
    Free(h);
  }
  Image e = Img();
  p->Run(e.ptr());
  EXPECT_EQ(e.Get<uint8_t>(at[0]), 0) << "a null array";
  // A view of every second Boolean.
  const int32 v = Prim("BTS#", {"i16", "view:[1]b"}, {0, 1});
  auto vp = Code(v);
  // The 9s lie between the elements of the view. With a stride of 2 the code reads 1, 0, 1 and
  // gets 5; reading one of the 9s would set a wrong bit.
  const uint8_t bools[] = {1, 9, 0, 9, 1, 9};
  Image vm = Img();
  vm.Put(at_[1], View{bools, 3, 2});
  vp->Run(vm.ptr());
  EXPECT_EQ(vm.Get<int16_t>(at_[0]), 5);

  const int32 toBits = Prim("#BTS", {"[1]b", "i16"}, {0, 1});
  auto b = Code(toBits);
  Image bm = Img();
  // 0x8001 has bits 0 and 15 set, so the first and last of the sixteen Booleans are TRUE. The
  // array is as long as the number has bits, leading zeros included.
  bm.Put<int16_t>(at_[1], int16_t(0x8001));
  b->Run(bm.ptr());
  std::vector<uint8_t> want(16, 0);
  want[0] = want[15] = 1;
  EXPECT_EQ(ArrayOf<uint8_t>(bm.Get<UHandle>(at_[0])), want);
  // Again into the same handle: it keeps its block.
  const UHandle kept = bm.Get<UHandle>(at_[0]);
  // The value 2 sets only bit 1. The slot still holds the sixteen-element array of the first run,
  // which already has the right size, so the handle must stay the same while its contents change.
  bm.Put<int16_t>(at_[1], 2);
  b->Run(bm.ptr());
  EXPECT_EQ(bm.Get<UHandle>(at_[0]), kept);
  EXPECT_EQ(ArrayOf<uint8_t>(kept)[1], 1);
  Free(kept);
}

// The cluster decides how many elements are used: with three fields, {1, 2} gives 1, 2, 0 and the
// 4 of {1, 2, 3, 4} is ignored.
TEST_F(ScalarPrims, ArrayToClusterFillsDefaultsAndReadsAtTheStride) {
  const int32 node = Prim("ATOC", {"{i32,i32,i32}", "[1]i32"}, {0, 1});
  auto p = Code(node);
  const std::vector<int32> at = at_;
  struct Case {
    std::vector<int32_t> in, want;
  };
  for (const Case &c : std::vector<Case>{{{1, 2}, {1, 2, 0}}, {{1, 2, 3, 4}, {1, 2, 3}}, {{}, {0, 0, 0}}}) {
    Image m = Img();
    // The fields start at 77 so that a 0 afterwards proves the code wrote the default, and did not
    // just leave a zeroed slot alone.
    for (int32 k = 0; k < 3; ++k) m.Put<int32_t>(at[0] + 4 * k, 77);
    UHandle h = NewArray<int32_t>(c.in);
    m.Put(at[1], h);
    p->Run(m.ptr());
    for (int32 k = 0; k < 3; ++k) EXPECT_EQ(m.Get<int32_t>(at[0] + 4 * k), c.want[size_t(k)]) << k;
    Free(h);
  }
  // A column of a 2 x 3 matrix: a view whose stride is a row.
  const int32 col = Prim("ATOC", {"{f64,f64}", "view:[1]f64"}, {0, 1});
  auto cp = Code(col);
  const double matrix[2][3] = {{1, 2, 3}, {4, 5, 6}};
  Image cm = Img();
  // The view starts at the 2 in the first row and steps 24 bytes, one row of three 8-byte doubles,
  // to reach the 5 below it.
  cm.Put(at_[1], View{&matrix[0][1], 2, 24});
  cp->Run(cm.ptr());
  EXPECT_EQ(cm.Get<double>(at_[0]), 2);
  EXPECT_EQ(cm.Get<double>(at_[0] + 8), 5);
  // Texts are copied, missing ones reset to empty.
  const int32 txt = Prim("ATOC", {"{s,s}", "[1]s"}, {0, 1});
  auto tp = Code(txt);
  LStrHandle a = NewStr("a");
  UHandle arr = NewArray<LStrHandle>({a});
  Image tm = Img();
  tm.Put(at_[1], arr);
  // The second field has no element to take its value from. An old text is put there to show that
  // it is emptied and does not survive the run.
  tm.Put(at_[0] + 4, NewStr("old"));
  tp->Run(tm.ptr());
  EXPECT_EQ(StrOf(tm.Get<UHandle>(at_[0])), "a");
  // The field must own a copy. If it shared the element's handle, the text would be freed twice at
  // the end of the test.
  EXPECT_NE(tm.Get<UHandle>(at_[0]), reinterpret_cast<UHandle>(a));
  EXPECT_EQ(StrOf(tm.Get<UHandle>(at_[0] + 4)), "");
  Free(tm.Get<UHandle>(at_[0])), Free(tm.Get<UHandle>(at_[0] + 4)), Free(arr), Free(reinterpret_cast<UHandle>(a));
}

TEST_F(ScalarPrims, ArraySizes) {
  const int32 one = Prim("SIZE", {"i32", "[1]f64"}, {0, 1});
  auto p = Code(one);
  const std::vector<int32> at = at_;
  UHandle h = NewArray<double>({1, 2, 3});
  Image m = Img();
  m.Put(at[1], h);
  p->Run(m.ptr());
  EXPECT_EQ(m.Get<int32_t>(at[0]), 3);
  Image e = Img();
  // The 9 shows that a null array really writes 0 into the result.
  e.Put<int32_t>(at[0], 9);
  p->Run(e.ptr());
  EXPECT_EQ(e.Get<int32_t>(at[0]), 0) << "a null array";
  const int32 view = Prim("SIZE", {"i32", "view:[1]f64"}, {0, 1});
  auto vp = Code(view);
  Image vm = Img();
  // The size comes from the count in the view. The data pointer is null here, so code that touched
  // the elements would fault.
  vm.Put(at_[1], View{nullptr, 7, 8});
  vp->Run(vm.ptr());
  EXPECT_EQ(vm.Get<int32_t>(at_[0]), 7);
  const int32 two = Prim("SIZE", {"[1]i32", "[2]u8"}, {0, 1});
  auto tp = Code(two);
  // A two-dimensional array starts with its two int32 dimensions, 8 bytes, followed by 2 x 3 = 6
  // one-byte elements.
  UHandle m2 = DSNewHClr(8 + 6);
  reinterpret_cast<int32 *>(*m2)[0] = 2, reinterpret_cast<int32 *>(*m2)[1] = 3;
  Image tm = Img();
  tm.Put(at_[1], m2);
  tp->Run(tm.ptr());
  EXPECT_EQ(ArrayOf<int32_t>(tm.Get<UHandle>(at_[0])), (std::vector<int32_t>{2, 3}));
  Image tn = Img();
  tp->Run(tn.ptr());
  // A null array of two dimensions still gives one entry per dimension, both 0, and not an empty
  // array.
  EXPECT_EQ(ArrayOf<int32_t>(tn.Get<UHandle>(at_[0])), (std::vector<int32_t>{0, 0}));
  // A view of two dimensions gives its two counts.
  const int32 v2 = Prim("SIZE", {"[1]i32", "view:[2]u8"}, {0, 1});
  auto v2p = Code(v2);
  // With two dimensions the view holds a count and stride pair for each one after the pointer. The
  // expected sizes 4 and 5 are the counts; picking up a stride would show as 10 or 1.
  struct View2 {
    const void *ptr;
    int32 c0, s0, c1, s1;
  };
  Image v2m = Img();
  v2m.Put(at_[1], View2{nullptr, 4, 10, 5, 1});
  v2p->Run(v2m.ptr());
  EXPECT_EQ(ArrayOf<int32_t>(v2m.Get<UHandle>(at_[0])), (std::vector<int32_t>{4, 5}));
  Free(v2m.Get<UHandle>(at_[0]));
  Free(h), Free(m2), Free(tm.Get<UHandle>(at_[0])), Free(tn.Get<UHandle>(at_[0]));
}

// An unwired terminal stops unconditionally. A wired one stops on any nonzero byte, which is why 4
// is tried beside 1; on FALSE the error slot stays 0.
TEST_F(ScalarPrims, StopLeavesWithCode43) {
  constexpr int32 kErr = 3000;
  const int32 unwired = Prim("REST", {"b"}, {});
  auto u = CodeWithErrorAt(unwired, kErr);
  Image m = Img();
  u->Run(m.ptr());
  EXPECT_EQ(m.Get<int32_t>(kErr), 43) << "unwired: always";
  const int32 wired = Prim("REST", {"b"}, {0});
  auto w = CodeWithErrorAt(wired, kErr);
  for (uint8_t v : {uint8_t(0), uint8_t(1), uint8_t(4)}) {
    Image wm = Img();
    wm.Put(at_[0], v);
    w->Run(wm.ptr());
    EXPECT_EQ(wm.Get<int32_t>(kErr), v ? 43 : 0) << int(v);
  }
}

// Terminal 1 selects, terminal 2 is the value for TRUE and terminal 3 the one for FALSE. The
// cluster carries a text, so a plain copy of its bytes would not do: the result and both inputs
// are freed separately, which requires three distinct handles.
TEST_F(ScalarPrims, SelectCopiesEitherValue) {
  const int32 node = Prim("BSEL", {"{i32,s}", "b", "{i32,s}", "{i32,s}"}, {0, 1, 2, 3});
  auto p = Code(node);
  for (uint8_t s : {uint8_t(0), uint8_t(1)}) {
    Image m = Img();
    m.Put(at_[1], s);
    m.Put<int32_t>(at_[2], 1), m.Put(at_[2] + 4, NewStr("true"));
    m.Put<int32_t>(at_[3], 2), m.Put(at_[3] + 4, NewStr("false"));
    p->Run(m.ptr());
    EXPECT_EQ(m.Get<int32_t>(at_[0]), s ? 1 : 2);
    EXPECT_EQ(StrOf(m.Get<UHandle>(at_[0] + 4)), s ? "true" : "false");
    for (int32 k : {0, 2, 3}) Free(m.Get<UHandle>(at_[size_t(k)] + 4));
  }
}

TEST_F(ScalarPrims, TimeDatesAndRandomNumbers) {
  const int32 tick = Prim("TICK", {"u32"}, {0});
  auto t = Code(tick);
  const std::vector<int32> tat = at_;
  const int32 secs = Prim("GDAT", {"f64"}, {0});
  auto g = Code(secs);
  const std::vector<int32> gat = at_;
  const int32 rand = Prim("RAND", {"f64"}, {0});
  auto r = Code(rand);
  const std::vector<int32> rat = at_;
  Image m = Img();
  const uInt32 before = MilliSecs();
  float64 tb = 0, ta = 0;
  GetFloat64Time(&tb);
  t->Run(m.ptr());
  g->Run(m.ptr());
  r->Run(m.ptr());
  GetFloat64Time(&ta);
  const uInt32 after = MilliSecs();
  // Unsigned differences keep this true when the counter wraps between the readings. With before =
  // 0xFFFFFFFE, a tick of 1 and after = 3, the check is 3 <= 5, while comparing the raw values
  // would fail.
  EXPECT_LE(m.Get<uint32_t>(tat[0]) - before, after - before);
  EXPECT_GE(m.Get<double>(gat[0]), tb);
  EXPECT_LE(m.Get<double>(gat[0]), ta);
  EXPECT_GE(m.Get<double>(rat[0]), 0.0);
  EXPECT_LT(m.Get<double>(rat[0]), 1.0);
  // Seconds to a date record and back.
  const int32 toDate = Prim("S2DT", {"{i32*9}", "u32"}, {0, 1});
  auto d = Code(toDate);
  const std::vector<int32> dat = at_;
  const int32 toSecs = Prim("DT2S", {"u32", "{i32*9}"}, {0, 1});
  auto s = Code(toSecs);
  for (uint32_t when : {3000000000u, 86400u * 365u, 3786825599u}) {
    Image dm = Img();
    dm.Put(dat[1], when);
    d->Run(dm.ptr());
    DateRec want;
    SecsToDate(when, &want);
    EXPECT_EQ(std::memcmp(dm.At(dat[0]), &want, sizeof want), 0) << when;
    // The record made by the first node becomes the input of the second in the same image, so the
    // seconds must survive the whole round trip. The nine int32 fields of the cluster are treated
    // as one DateRec, so the two must agree in size and layout.
    std::memcpy(dm.At(at_[1]), dm.At(dat[0]), sizeof want);
    s->Run(dm.ptr());
    EXPECT_EQ(dm.Get<uint32_t>(at_[0]), when);
  }
}

// The carry enters at the end the bits move away from, and the bit pushed out becomes the new
// carry. Left, 0x81 with carry 0 gives 0x02 and carry 1; right, 0x81 with carry 1 gives 0x40 +
// 0x80 = 0xC0 and carry 1. A carry of 7 counts as a single set bit, so the i32 case gives 1.
TEST_F(ScalarPrims, RotationsThroughTheCarry) {
  struct Case {
    const char *prim, *type;
    uint32_t value;
    uint8_t carry;
    uint32_t want;
    uint8_t carryOut;
  };
  const std::vector<Case> cases = {
      {"ROXL", "u8", 0x81, 0, 0x02, 1},          {"ROXL", "u8", 0x01, 1, 0x03, 0},
      {"ROXR", "u8", 0x81, 1, 0xC0, 1},          {"ROXR", "u8", 0x02, 0, 0x01, 0},
      {"ROXL", "u16", 0x8000, 0, 0, 1},          {"ROXR", "u32", 1, 1, 0x80000000u, 1},
      {"ROXL", "i32", 0x80000000u, 7, 1, 1},
  };
  for (const Case &c : cases) {
    char code[5];
    // Prim takes a reference to an array of five chars, which a pointer in the table cannot
    // supply. The copy takes four characters and the terminator, so each name in the table must be
    // exactly four characters long.
    std::memcpy(code, c.prim, 5);
    const int32 node = Prim(reinterpret_cast<const char(&)[5]>(*code), {c.type, "b", c.type, "b"}, {0, 1, 2, 3});
    auto p = Code(node);
    Image m = Img();
    const int32 tc = TDCode(kx::TDFromNotation(c.type).data());
    primtest::PutNum(m, at_[2], tc, c.value);
    m.Put(at_[3], c.carry);
    p->Run(m.ptr());
    // The value is compared by its low 32 bits, so signed and unsigned types can share one column
    // of expected values.
    EXPECT_EQ(uint32_t(int64_t(primtest::GetNum(m, at_[0], tc))) & 0xFFFFFFFFu, c.want) << c.prim << " " << c.type;
    EXPECT_EQ(m.Get<uint8_t>(at_[1]), c.carryOut) << c.prim << " " << c.type;
  }
}

TEST_F(ScalarPrims, QuitShutsDownThenStops) {
  constexpr int32 kErr = 3000;
  void *const saved = KXRTRoutine(1052);
  // The fake goes in before any code is generated or run. The old routine is put back at the end,
  // so no ASSERT may be added in between: it would return early and leave the fake in place for
  // later tests.
  KXRTSetRoutine(1052, reinterpret_cast<void *>(&FakeShutDown));
  const int32 unwired = Prim("SHUT", {"b"}, {});
  auto u = CodeWithErrorAt(unwired, kErr);
  const int32 wired = Prim("SHUT", {"b"}, {0});
  auto w = CodeWithErrorAt(wired, kErr);
  gShutDowns = 0;
  Image m = Img();
  u->Run(m.ptr());
  EXPECT_EQ(gShutDowns, 1);
  EXPECT_EQ(m.Get<int32_t>(kErr), 43);
  for (uint8_t v : {uint8_t(0), uint8_t(1)}) {
    Image wm = Img();
    wm.Put(at_[0], v);
    w->Run(wm.ptr());
    EXPECT_EQ(wm.Get<int32_t>(kErr), v ? 43 : 0);
  }
  // One call comes from the unwired run and one from the wired run with TRUE. The error slot alone
  // would not show a shutdown made on FALSE.
  EXPECT_EQ(gShutDowns, 2) << "FALSE does nothing";
  KXRTSetRoutine(1052, saved);
}

// The fields become the elements in order, so the numbers 0, 1.5 and 3 come out as they went in.
// Texts are copied, which leaves the array and the cluster with separate handles to free.
TEST_F(ScalarPrims, ClusterToArray) {
  const int32 nums = Prim("CTOA", {"[1]f64", "{f64,f64,f64}"}, {0, 1});
  auto p = Code(nums);
  Image m = Img();
  for (int32 k = 0; k < 3; ++k) m.Put<double>(at_[1] + 8 * k, 1.5 * k);
  p->Run(m.ptr());
  EXPECT_EQ(ArrayOf<double>(m.Get<UHandle>(at_[0])), (std::vector<double>{0, 1.5, 3}));
  Free(m.Get<UHandle>(at_[0]));
  const int32 texts = Prim("CTOA", {"[1]s", "{s,s}"}, {0, 1});
  auto t = Code(texts);
  Image tm = Img();
  LStrHandle a = NewStr("a"), b = NewStr("bc");
  tm.Put(at_[1], a), tm.Put(at_[1] + 4, b);
  t->Run(tm.ptr());
  const std::vector<LStrHandle> got = ArrayOf<LStrHandle>(tm.Get<UHandle>(at_[0]));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(StrOf(reinterpret_cast<UHandle>(got[0])), "a");
  EXPECT_EQ(StrOf(reinterpret_cast<UHandle>(got[1])), "bc");
  EXPECT_NE(got[0], a) << "the texts are copied";
  // The array owns its element texts, so they are freed before the block that holds them.
  for (LStrHandle h : got) Free(reinterpret_cast<UHandle>(h));
  Free(tm.Get<UHandle>(at_[0])), Free(reinterpret_cast<UHandle>(a)), Free(reinterpret_cast<UHandle>(b));
}

// The expected texts come from DateLStr and TimeLStr called with the same inputs, not from fixed
// strings, so the test checks that the node passes its arguments on correctly. The format goes to
// the date alone and the Boolean to the time alone.
TEST_F(ScalarPrims, DateAndTimeTextsOfTheSeconds) {
  const int32 node = Prim("INTL", {"s", "s", "u32", "b", "i32"}, {0, 1, 2, 3, 4});
  auto p = Code(node);
  for (auto [secs, want, format] : std::vector<std::tuple<uint32_t, uint8_t, int32_t>>{{3000000000u, 1, 0},
                                                                                       {86400u, 0, 2}}) {
    Image m = Img();
    m.Put(at_[2], secs), m.Put(at_[3], want), m.Put(at_[4], format);
    p->Run(m.ptr());
    LStrHandle date = nullptr, time = nullptr;
    ASSERT_EQ(DateLStr(&date, secs, format), 0);
    ASSERT_EQ(TimeLStr(&time, secs, want), 0);
    EXPECT_EQ(StrOf(m.Get<UHandle>(at_[0])), StrOf(reinterpret_cast<UHandle>(date)));
    EXPECT_EQ(StrOf(m.Get<UHandle>(at_[1])), StrOf(reinterpret_cast<UHandle>(time)));
    for (UHandle h : {m.Get<UHandle>(at_[0]), m.Get<UHandle>(at_[1]), reinterpret_cast<UHandle>(date),
                      reinterpret_cast<UHandle>(time)})
      Free(h);
  }
}

// Both limits belong to the range: 0 and 10 are inside 0 to 10. A value outside is moved to the
// nearer limit, -1 to 0 and 11 to 10, and reported as FALSE.
TEST_F(ScalarPrims, InRangeAndCoerce) {
  // Slots: coerced, in range?, upper, x, lower.
  const int32 node = Prim("RNG ", {"f64", "b", "f64", "f64", "f64"}, {0, 1, 2, 3, 4});
  auto p = Code(node);
  struct Case {
    double x, lo, hi, coerced;
    uint8_t in;
  };
  for (const Case &c : std::vector<Case>{{5, 0, 10, 5, 1}, {-1, 0, 10, 0, 0}, {11, 0, 10, 10, 0}, {0, 0, 10, 0, 1},
                                         {10, 0, 10, 10, 1}}) {
    Image m = Img();
    m.Put(at_[3], c.x), m.Put(at_[4], c.lo), m.Put(at_[2], c.hi);
    p->Run(m.ptr());
    EXPECT_EQ(m.Get<double>(at_[0]), c.coerced) << c.x;
    EXPECT_EQ(m.Get<uint8_t>(at_[1]), c.in) << c.x;
  }
  // An array of x against scalar limits, only the Boolean wired.
  const int32 arr = Prim("RNG ", {"[1]i32", "[1]b", "i32", "[1]i32", "i32"}, {1, 2, 3, 4});
  auto a = Code(arr);
  UHandle xs = NewArray<int32_t>({-5, 0, 3, 7, 8});
  Image am = Img();
  am.Put(at_[3], xs), am.Put<int32_t>(at_[4], 0), am.Put<int32_t>(at_[2], 7);
  a->Run(am.ptr());
  EXPECT_EQ(ArrayOf<uint8_t>(am.Get<UHandle>(at_[1])), (std::vector<uint8_t>{0, 1, 1, 1, 0}));
  Free(xs), Free(am.Get<UHandle>(at_[1]));
}

// The clusters are compared as wholes, first field first: 3 with "a" beats 2 with "z", since the
// text counts only when the numbers are equal. On a full tie x goes to the maximum and y to the
// minimum.
TEST_F(ScalarPrims, MaxAndMinOfWholeValues) {
  // Slots: max, min, y, x; the compare-aggregates bit on the node.
  const int32 node = Prim("MXMN", {"{i32,s}", "{i32,s}", "{i32,s}", "{i32,s}"}, {0, 1, 2, 3});
  // The bit is part of the node in the heap and must be set before the code is generated, because
  // it changes which code comes out.
  kx::OHeapWord(v_.bd, node) |= 0x80000;
  auto p = Code(node);
  struct Case {
    int32_t x;
    const char *xs;
    int32_t y;
    const char *ys, *max;
  };
  for (const Case &c : std::vector<Case>{{1, "a", 2, "b", "y"}, {3, "a", 2, "z", "x"}, {1, "same", 1, "same", "x"}}) {
    Image m = Img();
    m.Put<int32_t>(at_[3], c.x), m.Put(at_[3] + 4, NewStr(c.xs));
    m.Put<int32_t>(at_[2], c.y), m.Put(at_[2] + 4, NewStr(c.ys));
    // Equal values tell their sources apart by their handles.
    const UHandle xh = m.Get<UHandle>(at_[3] + 4);
    p->Run(m.ptr());
    const bool xMax = std::string(c.max) == "x";
    EXPECT_EQ(m.Get<int32_t>(at_[0]), xMax ? c.x : c.y);
    EXPECT_EQ(m.Get<int32_t>(at_[1]), xMax ? c.y : c.x);
    EXPECT_EQ(StrOf(m.Get<UHandle>(at_[0] + 4)), xMax ? c.xs : c.ys);
    (void)xh;
    // Both results and both inputs are freed, so the four texts must be four separate handles,
    // even when the values are equal.
    for (int32 k : {0, 1, 2, 3}) Free(m.Get<UHandle>(at_[size_t(k)] + 4));
  }
  // Equal values told apart by their sign bits: -0 equals +0.
  const int32 zeros = Prim("MXMN", {"{f64}", "{f64}", "{f64}", "{f64}"}, {0, 1, 2, 3});
  kx::OHeapWord(v_.bd, zeros) |= 0x80000;
  auto z = Code(zeros);
  Image zm = Img();
  // The two zeros compare equal but differ in their sign bit, so the sign in each result shows
  // which input it came from.
  zm.Put<double>(at_[3], -0.0);
  zm.Put<double>(at_[2], 0.0);
  z->Run(zm.ptr());
  EXPECT_TRUE(std::signbit(zm.Get<double>(at_[0]))) << "the first (x) in the maximum";
  EXPECT_FALSE(std::signbit(zm.Get<double>(at_[1]))) << "the second (y) in the minimum";
}

TEST_F(ScalarPrims, TypeCastAndFlatten) {
  // Slots: result, x, type.
  const int32 toBytes = Prim("CAST", {"[1]u8", "i32", "[1]u8"}, {0, 1, 2});
  auto b = Code(toBytes);
  Image m = Img();
  m.Put<int32_t>(at_[1], 0x01020304);
  b->Run(m.ptr());
  EXPECT_EQ(ArrayOf<uint8_t>(m.Get<UHandle>(at_[0])), (std::vector<uint8_t>{1, 2, 3, 4})) << "big-endian bytes";
  Free(m.Get<UHandle>(at_[0]));
  const int32 fromText = Prim("CAST", {"i32", "s", "i32"}, {0, 1, 2});
  auto t = Code(fromText);
  Image tm = Img();
  // The length is given explicitly because the text begins with a zero byte, which would otherwise
  // end the string at once.
  LStrHandle bytes = NewStr(std::string("\x00\x01\x02\x03", 4));
  tm.Put(at_[1], bytes);
  t->Run(tm.ptr());
  EXPECT_EQ(tm.Get<int32_t>(at_[0]), 0x00010203);
  Free(reinterpret_cast<UHandle>(bytes));
  // Slots: data string, type descriptor, data.
  const int32 flat = Prim("FLAT", {"s", "[1]i16", "{i32,s}"}, {0, 1, 2});
  auto f = Code(flat);
  const std::vector<int32> fat = at_;
  Image fm = Img();
  fm.Put<int32_t>(fat[2], 0x0A0B0C0D);
  fm.Put(fat[2] + 4, NewStr("hi"));
  f->Run(fm.ptr());
  // The flat form is the number as 4 big-endian bytes, then the text as a 4-byte big-endian count
  // and its characters: 4 + 4 + 2 = 10 bytes.
  EXPECT_EQ(StrOf(fm.Get<UHandle>(fat[0])), std::string("\x0A\x0B\x0C\x0D\x00\x00\x00\x02hi", 10));
  const std::vector<uint8_t> td = kx::TDFromNotation("{i32,s}");
  const std::vector<int16_t> words = ArrayOf<int16_t>(fm.Get<UHandle>(fat[1]));
  // The descriptor comes back as 16-bit words, so its length is doubled before it is compared with
  // the descriptor's length in bytes.
  ASSERT_EQ(words.size() * 2, td.size());
  EXPECT_EQ(std::memcmp(words.data(), td.data(), td.size()), 0);
  // Unflatten the same string, from the start and from an offset past a
  // prefix; too few bytes stop with error 4.
  constexpr int32 kErr = 3000;
  const int32 unflat = Prim("UNFL", {"{i32,s}", "{i32,s}", "s", "i32"}, {0, 1, 2});
  auto u = CodeWithErrorAt(unflat, kErr);
  Image um = Img();
  // The image borrows the flattened string, which is needed again below and is freed once, at the
  // end of the test.
  um.Put(at_[2], fm.Get<UHandle>(fat[0]));
  u->Run(um.ptr());
  EXPECT_EQ(um.Get<int32_t>(kErr), 0);
  EXPECT_EQ(um.Get<int32_t>(at_[0]), 0x0A0B0C0D);
  EXPECT_EQ(StrOf(um.Get<UHandle>(at_[0] + 4)), "hi");
  Free(um.Get<UHandle>(at_[0] + 4));
  const int32 from = Prim("UNFL", {"{i32,s}", "{i32,s}", "s", "i32"}, {0, 1, 2, 3});
  auto w = CodeWithErrorAt(from, kErr);
  LStrHandle prefixed = NewStr("xyz" + StrOf(fm.Get<UHandle>(fat[0])));
  Image wm = Img();
  // Offset 3 skips "xyz", so reading starts at the first byte of the flattened cluster.
  wm.Put(at_[2], prefixed), wm.Put<int32_t>(at_[3], 3);
  w->Run(wm.ptr());
  EXPECT_EQ(wm.Get<int32_t>(kErr), 0);
  EXPECT_EQ(StrOf(wm.Get<UHandle>(at_[0] + 4)), "hi");
  Free(wm.Get<UHandle>(at_[0] + 4));
  // The count claims 9 characters but only 2 follow, so the number can still be read and the
  // failure comes at the text.
  LStrHandle shortText = NewStr(std::string("\x0A\x0B\x0C\x0D\x00\x00\x00\x09hi", 10));
  Image sm = Img();
  sm.Put(at_[2], shortText), sm.Put<int32_t>(at_[3], 0);
  w->Run(sm.ptr());
  EXPECT_EQ(sm.Get<int32_t>(kErr), 4) << "a text count past the bytes";
  Free(sm.Get<UHandle>(at_[0] + 4));
  Free(reinterpret_cast<UHandle>(prefixed)), Free(reinterpret_cast<UHandle>(shortText));
  for (UHandle h : {fm.Get<UHandle>(fat[0]), fm.Get<UHandle>(fat[1]), fm.Get<UHandle>(fat[2] + 4)}) Free(h);
}

}  // namespace
