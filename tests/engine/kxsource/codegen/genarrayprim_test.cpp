// The array operations generated and run against C++: reverse (handles,
// views, in place), rotate, split, search, the reductions and the sort,
// with empty, null and NaN cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "genprimtest.h"
#include "kxgenprims.h"
#include "rtroutines.h"

namespace {

using primtest::ArrayOf;
using primtest::Image;
using primtest::NewArray;
using primtest::NewStr;
using primtest::StrOf;

// Checks generated machine code for array primitives by running it on hand-built data and
// comparing the results with values worked out in C++. A test describes a node with Prim, turns it
// into a procedure with Code, maps an Image, puts inputs at the node's offsets, runs the procedure
// and reads the outputs back. The offsets in at_ belong to the node made last, so a test that
// makes several nodes copies at_ after each one. Handles that the generated code allocates are
// released by the test. The primitive code, runtime routines and table are set up once, before the
// tests run.
void Install() {
  InstallPrimitiveCode();
  InstallRTLibRoutines();
  ASSERT_EQ(PrimInitTable(), 0);
}
// The constant exists only so that the registration happens during static initialization, before
// the tests start. GoogleTest takes ownership of the environment, so nothing here deletes it.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new cgtest::CompileEnv(Install));

// Mirrors the block the generated code reads and writes for a one-dimensional view, so the field
// order must stay as it is. The stride is in bytes, not elements, and is negative for a reversed
// view.
struct View {
  const void *ptr;
  int32 count, stride;
};

class ArrayPrims : public primtest::PrimNodes {
 protected:
  // Reports generation errors in hex but still returns the procedure. A fatal ASSERT can't be used
  // here, because it returns without a value and this method has one to return.
  std::unique_ptr<cgtest::Proc> Code(int32 node) {
    auto p = Made(node);
    EXPECT_TRUE(p->ok()) << std::hex << p->errors();
    return p;
  }
  // The input is stored plus one, which keeps input 0 distinct from a zero field: InPlace(0, 1)
  // stores 2 for output 0. It acts on the node made last, so call it after Prim and before the
  // code is generated.
  void InPlace(int32 slot, int32 input) { kx::ObjRec<ParameterRec>(v_.bd, dcos_[size_t(slot)])->ip = uInt8(input + 1); }
  // Null is accepted, so an output that may have been left without an array can be passed as it
  // is.
  static void Free(UHandle h) {
    if (h) DSDisposeHandle(h);
  }
  // Points into the handle's block, past the count. The pointer is good only while the block is
  // neither moved nor freed.
  template <class T>
  static const T *Elems(UHandle h) {
    return reinterpret_cast<const T *>(*h + primtest::FirstOf<T>());
  }
};

TEST_F(ArrayPrims, ReverseAndRotate) {
  const int32 rev = Prim("1DRV", {"[1]i32", "[1]i32"}, {0, 1});
  auto r = Code(rev);
  // The next Prim replaces at_, so this node's offsets are saved first.
  const std::vector<int32> rat = at_;
  const int32 rot = Prim("RTAT", {"[1]i32", "[1]i32", "i32"}, {0, 1, 2});
  auto t = Code(rot);
  const std::vector<int32> tat = at_;
  UHandle a = NewArray<int32_t>({1, 2, 3, 4});
  Image m;
  MapInto(m);
  m.Put(rat[1], a);
  r->Run(m.ptr());
  EXPECT_EQ(ArrayOf<int32_t>(m.Get<UHandle>(rat[0])), (std::vector<int32_t>{4, 3, 2, 1}));
  EXPECT_EQ(ArrayOf<int32_t>(a), (std::vector<int32_t>{1, 2, 3, 4})) << "the input stays";
  Free(m.Get<UHandle>(rat[0]));
  // Element i moves to (i + n) modulo the length. With four elements, 5 acts like 1 and puts the
  // last element first, while -1 moves the first element to the end.
  for (auto [n, want] : std::vector<std::pair<int32, std::vector<int32_t>>>{
           {1, {4, 1, 2, 3}}, {-1, {2, 3, 4, 1}}, {5, {4, 1, 2, 3}}, {0, {1, 2, 3, 4}}}) {
    Image tm;
    MapInto(tm);
    tm.Put(tat[1], a);
    tm.Put(tat[2], n);
    t->Run(tm.ptr());
    EXPECT_EQ(ArrayOf<int32_t>(tm.Get<UHandle>(tat[0])), want) << n;
    Free(tm.Get<UHandle>(tat[0]));
  }
  // Null arrays are skipped at run time.
  Image e;
  MapInto(e);
  r->Run(e.ptr());
  t->Run(e.ptr());
  EXPECT_TRUE(ArrayOf<int32_t>(e.Get<UHandle>(rat[0])).empty());
  Free(e.Get<UHandle>(rat[0]));
  // In place: the output's own array is reversed.
  const int32 ip = Prim("1DRV", {"[1]i32", "[1]i32"}, {0, 1});
  // The mark has to be set before Code, since it changes what is generated.
  InPlace(0, 1);
  auto q = Code(ip);
  Image im;
  MapInto(im);
  // Only the output slot is filled. The input slot gets no array, so the expected result can come
  // only from reversing the output's own elements.
  im.Put(at_[0], a);
  q->Run(im.ptr());
  EXPECT_EQ(ArrayOf<int32_t>(a), (std::vector<int32_t>{4, 3, 2, 1}));
  // The handle is still the test's own after an in-place run, so there is no second array to free.
  Free(a);
}

TEST_F(ArrayPrims, ABoundedArrayIsReversedWithoutANullGuard) {
  const int32 variable = Prim("1DRV", {"[1]i32", "[1]i32"}, {0, 1});
  InPlace(0, 1);
  // Emit yields the generated bytes without running them, which lets the two variants be compared
  // by size.
  const cgtest::Emitted v = cgtest::Emit([&] { Gen(variable); });
  const int32 bounded = Prim("1DRV", {"bounded:[1]i32", "bounded:[1]i32"}, {0, 1});
  // The in-place mark belongs to a single node, so it is set again for the bounded one. Without it
  // the two sizes would differ for another reason than the guard.
  InPlace(0, 1);
  const cgtest::Emitted b = cgtest::Emit([&] { Gen(bounded); });
  ASSERT_EQ(v.errors, 0u);
  ASSERT_EQ(b.errors, 0u);
  // The same call, less the test of the handle and its jump.
  EXPECT_LT(b.bytes.size(), v.bytes.size());
  auto p = Code(bounded);
  UHandle a = NewArray<int32_t>({1, 2, 3, 4});
  Image m;
  MapInto(m);
  m.Put(at_[0], a);
  p->Run(m.ptr());
  EXPECT_EQ(ArrayOf<int32_t>(a), (std::vector<int32_t>{4, 3, 2, 1}));
  Free(a);
}

TEST_F(ArrayPrims, ReversingAViewMovesOnlyItsPointerAndStride) {
  const int32 first = Prim("1DRV", {"view:[1]f64", "[1]f64"}, {0, 1});
  const std::vector<int32> a1 = at_;
  const int32 second = Prim("1DRV", {"view:[1]f64", "view:[1]f64"}, {0, 1});
  const std::vector<int32> a2 = at_;
  // Both nodes go into one procedure, because the second needs the view that the first writes
  // while running.
  cgtest::Proc p([&] {
    Gen(first);
    // The second reverses the first's view.
    GenMoveData(nullptr, 0, kx::TDFromNotation("i32").data(), 0, kOpDS, a1[0], kx::TDFromNotation("i32").data(), 0,
                kOpDS, a2[1]);
    // The first move copied the pointer word. These copy the count at offset 4 and the stride at
    // offset 8, completing the 12-byte view.
    for (int32 k : {4, 8})
      GenMoveData(nullptr, 0, kx::TDFromNotation("i32").data(), 0, kOpDS, a1[0] + k,
                  kx::TDFromNotation("i32").data(), 0, kOpDS, a2[1] + k);
    Gen(second);
    GenDefineLabel(kLabelDiagramEnd);
  });
  ASSERT_TRUE(p.ok());
  UHandle h = NewArray<double>({1.5, 2.5, 3.5});
  Image m;
  MapInto(m);
  m.Put(a1[1], h);
  p.Run(m.ptr());
  const View v = m.Get<View>(a1[0]);
  const double *elems = Elems<double>(h);
  // Reversing three doubles starts at element 2 and steps by -8 bytes. The second reversal starts
  // two steps further on, at elems + 2 - 2 = elems, and steps by +8 again.
  EXPECT_EQ(v.ptr, elems + 2);
  EXPECT_EQ(v.count, 3);
  EXPECT_EQ(v.stride, -8);
  EXPECT_EQ(*static_cast<const double *>(v.ptr), 3.5);
  const View w = m.Get<View>(a2[0]);
  EXPECT_EQ(w.ptr, elems);
  EXPECT_EQ(w.stride, 8) << "reversed twice gives the first view back";
  EXPECT_EQ(ArrayOf<double>(h), (std::vector<double>{1.5, 2.5, 3.5})) << "no element moved";
  Free(h);
}

TEST_F(ArrayPrims, SplitAtAnyIndex) {
  const int32 node = Prim("SPLT", {"[1]i16", "[1]i16", "[1]i16", "i32"}, {0, 1, 2, 3});
  auto p = Code(node);
  const std::vector<int32> at = at_;
  const int32 vnode = Prim("SPLT", {"view:[1]i16", "view:[1]i16", "[1]i16", "i32"}, {0, 1, 2, 3});
  auto v = Code(vnode);
  const std::vector<int32> vat = at_;
  UHandle a = NewArray<int16_t>({1, 2, 3, 4, 5});
  struct Case {
    int32 index;
    std::vector<int16_t> first, second;
  };
  // The index is clamped to 0 through the length: -1 gives an empty first part like 0, and 9 gives
  // an empty second part like 5.
  for (const Case &c : std::vector<Case>{{2, {1, 2}, {3, 4, 5}}, {-1, {}, {1, 2, 3, 4, 5}}, {9, {1, 2, 3, 4, 5}, {}},
                                         {0, {}, {1, 2, 3, 4, 5}}, {5, {1, 2, 3, 4, 5}, {}}}) {
    Image m;
    MapInto(m);
    m.Put(at[2], a);
    m.Put(at[3], c.index);
    p->Run(m.ptr());
    EXPECT_EQ(ArrayOf<int16_t>(m.Get<UHandle>(at[0])), c.first) << c.index;
    EXPECT_EQ(ArrayOf<int16_t>(m.Get<UHandle>(at[1])), c.second) << c.index;
    Free(m.Get<UHandle>(at[0]));
    Free(m.Get<UHandle>(at[1]));
    Image vm;
    MapInto(vm);
    vm.Put(vat[2], a);
    vm.Put(vat[3], c.index);
    v->Run(vm.ptr());
    const View f = vm.Get<View>(vat[0]), s = vm.Get<View>(vat[1]);
    EXPECT_EQ(f.count, int32(c.first.size()));
    EXPECT_EQ(s.count, int32(c.second.size()));
    // The second view begins where the first ends, even when it is empty: for index 9 it points
    // one past the fifth element with a count of 0. No elements are copied, so there is nothing to
    // free for the views.
    EXPECT_EQ(s.ptr, Elems<int16_t>(a) + c.first.size());
    EXPECT_EQ(f.stride, 2);
  }
  // Texts are copied into the parts.
  const int32 tnode = Prim("SPLT", {"[1]s", "[1]s", "[1]s", "i32"}, {0, 1, 2, 3});
  auto tp = Code(tnode);
  LStrHandle x = NewStr("x"), y = NewStr("yz");
  UHandle texts = NewArray<LStrHandle>({x, y});
  Image tm;
  MapInto(tm);
  tm.Put(at_[2], texts);
  tm.Put(at_[3], 1);
  tp->Run(tm.ptr());
  const std::vector<LStrHandle> f = ArrayOf<LStrHandle>(tm.Get<UHandle>(at_[0])), g = ArrayOf<LStrHandle>(tm.Get<UHandle>(at_[1]));
  ASSERT_EQ(f.size(), 1u);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(StrOf(reinterpret_cast<UHandle>(f[0])), "x");
  EXPECT_EQ(StrOf(reinterpret_cast<UHandle>(g[0])), "yz");
  // The part holds its own text handle, not the input's. That is why the copies and the originals
  // are both freed below.
  EXPECT_NE(f[0], x);
  // The text handles were read out of the arrays into f and g, and freeing an array does not free
  // the texts in it, so both have to be released.
  for (LStrHandle h : {f[0], g[0], x, y}) Free(reinterpret_cast<UHandle>(h));
  Free(tm.Get<UHandle>(at_[0])), Free(tm.Get<UHandle>(at_[1])), Free(texts);
  // A null array: two empty parts.
  Image e;
  MapInto(e);
  e.Put(at[3], 1);
  p->Run(e.ptr());
  EXPECT_TRUE(ArrayOf<int16_t>(e.Get<UHandle>(at[0])).empty());
  EXPECT_TRUE(ArrayOf<int16_t>(e.Get<UHandle>(at[1])).empty());
  Free(e.Get<UHandle>(at[0]));
  Free(e.Get<UHandle>(at[1]));
  Free(a);
}

TEST_F(ArrayPrims, SearchFromAStartIndex) {
  const int32 node = Prim("SRHX", {"i32", "[1]i32", "i32", "i32"}, {0, 1, 2, 3});
  auto p = Code(node);
  const std::vector<int32> at = at_;
  UHandle a = NewArray<int32_t>({5, 7, 5});
  struct Case {
    int32 value, start, want;
  };
  // A negative start counts as 0, and a start at or past the length finds nothing. In the last
  // case 7 is present, but at index 1, before the start of 2.
  for (const Case &c : std::vector<Case>{{5, 0, 0}, {5, 1, 2}, {5, -3, 0}, {5, 3, -1}, {5, 9, -1}, {9, 0, -1}, {7, 2, -1}}) {
    Image m;
    MapInto(m);
    m.Put(at[1], a);
    m.Put(at[2], c.value);
    m.Put(at[3], c.start);
    p->Run(m.ptr());
    EXPECT_EQ(m.Get<int32_t>(at[0]), c.want) << c.value << " from " << c.start;
  }
  Image e;
  MapInto(e);
  // The value is 0, so a search that read zeroed memory in place of a missing array could report a
  // match.
  e.Put(at[2], 0);
  p->Run(e.ptr());
  EXPECT_EQ(e.Get<int32_t>(at[0]), -1) << "a null array";
  // A view of every second element, from a start.
  const int32 vs = Prim("SRHX", {"i32", "view:[1]i32", "i32", "i32"}, {0, 1, 2, 3});
  auto vsp = Code(vs);
  // With a stride of 8 bytes over 4-byte integers the view sees 7, 8, 7. The results are indices
  // within the view: starting from 1, the match is 2, although it lies at position 4 of the C++
  // array.
  const int32_t every[] = {7, 1, 8, 7, 7, 2};
  for (auto [start, want] : std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {1, 2}, {3, -1}}) {
    Image vm;
    MapInto(vm);
    vm.Put(at_[1], View{every, 3, 8});
    vm.Put<int32_t>(at_[2], 7);
    vm.Put(at_[3], start);
    vsp->Run(vm.ptr());
    EXPECT_EQ(vm.Get<int32_t>(at_[0]), want) << start;
  }
  // Narrow and unsigned elements.
  const int32 b = Prim("SRHX", {"i32", "[1]u8", "u8", "i32"}, {0, 1, 2, 3});
  auto bp = Code(b);
  UHandle bytes = NewArray<uint8_t>({200, 7, 255, 7});
  // 200 and 255 have the top bit set, so they show whether bytes are loaded and compared at the
  // right width. Searching for 7 from index 2 must pass over the one at index 1.
  for (auto [value, start, want] : std::vector<std::tuple<uint8_t, int32_t, int32_t>>{{255, 0, 2}, {7, 2, 3}, {1, 0, -1}}) {
    Image bm;
    MapInto(bm);
    bm.Put(at_[1], bytes);
    bm.Put(at_[2], value);
    bm.Put(at_[3], start);
    bp->Run(bm.ptr());
    EXPECT_EQ(bm.Get<int32_t>(at_[0]), want) << int(value);
  }
  Free(bytes);
  // Texts, NaN and clusters with a text.
  const int32 s = Prim("SRHX", {"i32", "[1]s", "s", "i32"}, {0, 1, 2});
  auto sp = Code(s);
  const std::vector<int32> sat = at_;
  // The key has the same characters as y but is a separate handle, so a match needs the contents
  // compared rather than the handles.
  LStrHandle x = NewStr("a"), y = NewStr("bc"), key = NewStr("bc");
  UHandle texts = NewArray<LStrHandle>({x, y});
  Image sm;
  MapInto(sm);
  sm.Put(sat[1], texts);
  sm.Put(sat[2], key);
  sp->Run(sm.ptr());
  EXPECT_EQ(sm.Get<int32_t>(sat[0]), 1);
  const int32 f = Prim("SRHX", {"i32", "[1]f64", "f64", "i32"}, {0, 1, 2});
  auto fp = Code(f);
  UHandle nans = NewArray<double>({NAN, 1.0});
  Image fm;
  MapInto(fm);
  fm.Put(at_[1], nans);
  fm.Put(at_[2], double(NAN));
  fp->Run(fm.ptr());
  EXPECT_EQ(fm.Get<int32_t>(at_[0]), -1) << "NaN equals nothing";
  // Clusters with a text: whole values compared.
  const int32 cl = Prim("SRHX", {"i32", "[1]{i32,s}", "{i32,s}", "i32"}, {0, 1, 2});
  auto cp = Code(cl);
  // One count word, then three records of 8 bytes, each a 4-byte number followed by a 4-byte text
  // handle.
  UHandle recs = DSNewHClr(4 + 3 * 8);
  *reinterpret_cast<int32 *>(*recs) = 3;
  const std::pair<int32_t, const char *> rv[3] = {{1, "a"}, {1, "b"}, {2, "b"}};
  std::vector<LStrHandle> owned;
  for (int32 i = 0; i < 3; ++i) {
    owned.push_back(NewStr(rv[i].second));
    std::memcpy(*recs + 4 + 8 * i, &rv[i].first, 4);
    std::memcpy(*recs + 8 + 8 * i, &owned.back(), 4);
  }
  // For {1, "b"}, record 0 matches only the number and record 2 only the text, so the answer is 1.
  // Both halves of {2, "a"} occur, but never in the same record, so it is not found.
  for (auto [n, t, want] : std::vector<std::tuple<int32_t, const char *, int32_t>>{{1, "b", 1}, {2, "b", 2}, {2, "a", -1}}) {
    Image cm;
    MapInto(cm);
    cm.Put(at_[1], recs);
    cm.Put<int32_t>(at_[2], n);
    LStrHandle k = NewStr(t);
    // A cluster value lies directly in the data space, so its text handle sits 4 bytes after its
    // number.
    cm.Put(at_[2] + 4, k);
    cp->Run(cm.ptr());
    EXPECT_EQ(cm.Get<int32_t>(at_[0]), want) << n << t;
    Free(reinterpret_cast<UHandle>(k));
  }
  for (LStrHandle o : owned) Free(reinterpret_cast<UHandle>(o));
  Free(recs);
  for (UHandle h : {a, texts, nans, reinterpret_cast<UHandle>(x), reinterpret_cast<UHandle>(y),
                    reinterpret_cast<UHandle>(key)})
    Free(h);
}

TEST_F(ArrayPrims, ReductionsOfEmptyAndFullArrays) {
  struct Case {
    const char *prim, *elem, *out;
    std::vector<double> values;  // -1 entries: null handle
    double want;
  };
  // Empty arrays give the identity of the operation: 0 for sum and or, 1 for product and and.
  // Integer results wrap to the element's width, so 200 + 100 = 300 becomes 44 in u8.
  const std::vector<Case> cases = {
      {"SUMA", "i32", "i32", {1, 2, 3}, 6},       {"SUMA", "i32", "i32", {}, 0},
      {"MULA", "i16", "i16", {2, 3, 4}, 24},      {"MULA", "i16", "i16", {}, 1},
      {"SUMA", "u8", "u8", {200, 100}, 44},       {"SUMA", "f64", "f64", {0.5, 0.25}, 0.75},
      {"SUMA", "f64", "f64", {1e308, 1e308, -1e308}, 1e308},  // an extended accumulator
      {"MULA", "f32", "f32", {}, 1},              {"SUMA", "f64", "f64", {1, NAN}, NAN},
      {"ORA ", "b", "b", {}, 0},                  {"ANDA", "b", "b", {}, 1},
      {"ORA ", "b", "b", {0, 0, 1}, 1},           {"ANDA", "b", "b", {1, 1, 0}, 0},
      {"ANDA", "b", "b", {1, 1}, 1},              {"ORA ", "b", "b", {0, 0}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.prim << " of " << c.values.size() << " " << c.elem);
    // Prim takes a reference to an array of five characters, so the four-letter code and its
    // terminator are copied into one. Three-letter codes are padded with a space for this reason.
    char code[5];
    std::memcpy(code, c.prim, 5);
    const int32 node = Prim(reinterpret_cast<const char(&)[5]>(*code), {c.out, std::string("[1]") + c.elem}, {0, 1});
    auto p = Code(node);
    const int32 ec = TDCode(kx::TDFromNotation(c.elem).data());
    const int32 size = DataSize(kx::TDFromNotation(c.elem).data());
    UHandle h = DSNewHClr(8 + size * int32(c.values.size()));
    *reinterpret_cast<int32 *>(*h) = int32(c.values.size());
    for (size_t i = 0; i < c.values.size(); ++i) {
      // A scratch image converts the double to the element's own type and size. The raw bytes are
      // then copied behind the count.
      Image tmp;
      MapInto(tmp);
      primtest::PutNum(tmp, 0, ec, c.values[i]);
      std::memcpy(*h + 4 + size * i, tmp.At(0), size_t(size));
    }
    for (UHandle in : {h, UHandle(nullptr)}) {
      // An empty case runs twice, once with a zero-length array and once with a null handle, and
      // both must give the same value. Other cases skip the null run.
      if (!in && !c.values.empty()) continue;
      Image m;
      MapInto(m);
      m.Put(at_[1], in);
      p->Run(m.ptr());
      const double got = double(primtest::GetNum(m, at_[0], TDCode(kx::TDFromNotation(c.out).data())));
      // NaN is unequal to itself, so EXPECT_EQ could not accept it.
      if (std::isnan(c.want))
        EXPECT_TRUE(std::isnan(got));
      else
        EXPECT_EQ(got, c.want) << (in ? "handle" : "null");
    }
    Free(h);
  }
  // Complex elements, and a two-dimensional array.
  const int32 cx = Prim("MULA", {"c64", "[1]c64"}, {0, 1});
  auto cp = Code(cx);
  UHandle ch = NewArray<std::complex<double>>({{1, 2}, {3, -1}, {0.5, 0}});
  Image cm;
  MapInto(cm);
  cm.Put(at_[1], ch);
  cp->Run(cm.ptr());
  // The product is (1+2i)(3-i) = 5+5i, halved to 2.5+2.5i. These values are exact in a double, so
  // plain equality works.
  EXPECT_EQ(cm.Get<std::complex<double>>(at_[0]), std::complex<double>(1, 2) * std::complex<double>(3, -1) * 0.5);
  Free(ch);
  const int32 two = Prim("SUMA", {"i32", "[2]i32"}, {0, 1});
  auto tp = Code(two);
  // Two 4-byte dimension counts come before the six elements, which hold 1 to 6 and add up to 21.
  UHandle th = DSNewHClr(8 + 6 * 4);
  reinterpret_cast<int32 *>(*th)[0] = 2, reinterpret_cast<int32 *>(*th)[1] = 3;
  for (int32 i = 0; i < 6; ++i) reinterpret_cast<int32 *>(*th)[2 + i] = i + 1;
  Image tm;
  MapInto(tm);
  tm.Put(at_[1], th);
  tp->Run(tm.ptr());
  EXPECT_EQ(tm.Get<int32_t>(at_[0]), 21);
  // A view of several dimensions: the 2 x 2 corner of a 3 x 4 matrix seen
  // transposed (strides of a column, then a row).
  const int32 vnode = Prim("SUMA", {"f64", "view:[2]f64"}, {0, 1});
  auto vp = Code(vnode);
  const double matrix[3][4] = {{1, 2, 3, 4}, {10, 20, 30, 40}, {100, 200, 300, 400}};
  struct View2 {
    const double *ptr;
    int32 c0, s0, c1, s1;
  };
  // The first view steps 8 bytes down a row and 32 bytes between rows, reading 1, 10, 2 and 20.
  // The second covers the whole matrix. The third has a count of 0 in one dimension, so the sum
  // must be 0 although the other count is 2.
  for (auto [view, want] : std::vector<std::pair<View2, double>>{{{&matrix[0][0], 2, 8, 2, 32}, 1 + 10 + 2 + 20},
                                                                 {{&matrix[0][0], 3, 32, 4, 8}, 1110},
                                                                 {{&matrix[0][0], 0, 8, 2, 32}, 0}}) {
    Image vm;
    MapInto(vm);
    vm.Put(at_[1], view);
    vp->Run(vm.ptr());
    EXPECT_EQ(vm.Get<double>(at_[0]), want) << view.c0 << " x " << view.c1;
  }
  const int32 anode = Prim("ANDA", {"b", "view:[3]b"}, {0, 1});
  auto ap = Code(anode);
  const uint8_t cube[8] = {1, 1, 1, 1, 1, 1, 1, 0};
  struct View3 {
    const uint8_t *ptr;
    int32 c0, s0, c1, s1, c2, s2;
  };
  // The full view reaches the last byte, which is 0. Cutting the innermost count to 1 reads only
  // bytes 0, 2, 4 and 6, all of them 1.
  for (auto [view, want] : std::vector<std::pair<View3, uint8_t>>{{{cube, 2, 4, 2, 2, 2, 1}, 0},
                                                                  {{cube, 2, 4, 2, 2, 1, 1}, 1}}) {
    Image am;
    MapInto(am);
    am.Put(at_[1], view);
    ap->Run(am.ptr());
    EXPECT_EQ(am.Get<uint8_t>(at_[0]), want) << view.c2;
  }
  Free(th);
}

TEST_F(ArrayPrims, SortGivesTheOrderOfValues) {
  const int32 ints = Prim("SORT", {"[1]i32", "[1]i32"}, {0, 1});
  auto ip = Code(ints);
  const std::vector<int32> iat = at_;
  const int32 floats = Prim("SORT", {"[1]f64", "[1]f64"}, {0, 1});
  auto fp = Code(floats);
  const std::vector<int32> fat = at_;
  const int32 texts = Prim("SORT", {"[1]s", "[1]s"}, {0, 1});
  auto sp = Code(texts);
  const std::vector<int32> sat = at_;
  const int32 clusters = Prim("SORT", {"[1]{i32,s}", "[1]{i32,s}"}, {0, 1});
  auto cp = Code(clusters);
  const std::vector<int32> cat = at_;
  // The extreme values would expose a comparison done by subtraction, which overflows for them.
  // The repeated 2 checks that duplicates are kept.
  std::vector<int32_t> iv = {3, -1, 2, INT32_MIN, 2, INT32_MAX, 0};
  UHandle ih = NewArray<int32_t>(iv);
  Image im;
  MapInto(im);
  im.Put(iat[1], ih);
  ip->Run(im.ptr());
  std::sort(iv.begin(), iv.end());
  EXPECT_EQ(ArrayOf<int32_t>(im.Get<UHandle>(iat[0])), iv);
  const int32 u = Prim("SORT", {"[1]u32", "[1]u32"}, {0, 1});
  auto up = Code(u);
  // Read as signed numbers, 3000000000 and 4294967295 are negative and would sort before 0.
  UHandle uh = NewArray<uint32_t>({3000000000u, 1, 4294967295u, 0});
  Image um;
  MapInto(um);
  um.Put(at_[1], uh);
  up->Run(um.ptr());
  EXPECT_EQ(ArrayOf<uint32_t>(um.Get<UHandle>(at_[0])), (std::vector<uint32_t>{0, 1, 3000000000u, 4294967295u}));
  Free(uh), Free(um.Get<UHandle>(at_[0]));
  std::vector<double> fv = {2.5, -0.0, 1e300, -1e300, 0.5};
  UHandle fh = NewArray<double>(fv);
  Image fm;
  MapInto(fm);
  fm.Put(fat[1], fh);
  fp->Run(fm.ptr());
  std::sort(fv.begin(), fv.end());
  EXPECT_EQ(ArrayOf<double>(fm.Get<UHandle>(fat[0])), fv);
  // Covers the empty text, a text that is a prefix of another, and a capital letter. The expected
  // byte order is "", "Zebra", "apple", "apples", "pear".
  std::vector<std::string> sv = {"pear", "apple", "", "apples", "Zebra"};
  std::vector<LStrHandle> sh;
  for (const std::string &s : sv) sh.push_back(NewStr(s));
  UHandle sa = NewArray<LStrHandle>(sh);
  Image sm;
  MapInto(sm);
  sm.Put(sat[1], sa);
  sp->Run(sm.ptr());
  std::sort(sv.begin(), sv.end());
  std::vector<std::string> got;
  for (LStrHandle h : ArrayOf<LStrHandle>(sm.Get<UHandle>(sat[0]))) got.push_back(StrOf(reinterpret_cast<UHandle>(h)));
  EXPECT_EQ(got, sv);
  // Clusters {int32, text}: by the number, then the text.
  struct Rec {
    int32_t n;
    const char *s;
  };
  // The two records numbered 2 arrive as "b" then "a", so only comparing the text can put them in
  // the expected order.
  const std::vector<Rec> recs = {{2, "b"}, {1, "z"}, {2, "a"}, {0, ""}};
  UHandle ca = DSNewHClr(4 + 8 * int32(recs.size()));
  *reinterpret_cast<int32 *>(*ca) = int32(recs.size());
  std::vector<LStrHandle> owned;
  for (size_t i = 0; i < recs.size(); ++i) {
    owned.push_back(NewStr(recs[i].s));
    std::memcpy(*ca + 4 + 8 * i, &recs[i].n, 4);
    std::memcpy(*ca + 8 + 8 * i, &owned.back(), 4);
  }
  Image cm;
  MapInto(cm);
  cm.Put(cat[1], ca);
  cp->Run(cm.ptr());
  UHandle co = cm.Get<UHandle>(cat[0]);
  std::vector<std::pair<int32_t, std::string>> want = {{0, ""}, {1, "z"}, {2, "a"}, {2, "b"}}, have;
  for (size_t i = 0; i < recs.size(); ++i) {
    int32_t n;
    UHandle s;
    std::memcpy(&n, *co + 4 + 8 * i, 4);
    std::memcpy(&s, *co + 8 + 8 * i, 4);
    have.push_back({n, StrOf(s)});
  }
  EXPECT_EQ(have, want);
  // A null array sorts into an empty one.
  Image e;
  MapInto(e);
  ip->Run(e.ptr());
  EXPECT_TRUE(ArrayOf<int32_t>(e.Get<UHandle>(iat[0])).empty());
  Free(e.Get<UHandle>(iat[0]));
  // Frees the texts before the array that holds their handles, since they can't be reached
  // afterwards.
  auto freeTexts = [](UHandle h) {
    for (LStrHandle s : ArrayOf<LStrHandle>(h)) Free(reinterpret_cast<UHandle>(s));
    Free(h);
  };
  Free(ih), Free(im.Get<UHandle>(iat[0])), Free(fh), Free(fm.Get<UHandle>(fat[0]));
  // The sorted array holds copies of the texts, so input and output are each freed with their own
  // elements.
  freeTexts(sa), freeTexts(sm.Get<UHandle>(sat[0]));
  for (LStrHandle s : owned) Free(reinterpret_cast<UHandle>(s));
  Free(ca);
  // The handles are read out of the output block, so this loop must finish before co is freed.
  for (size_t i = 0; i < recs.size(); ++i) {
    UHandle s;
    std::memcpy(&s, *co + 8 + 8 * i, 4);
    Free(s);
  }
  Free(co);
}

TEST_F(ArrayPrims, TransposeViewsAndHandles) {
  const int32 view = Prim("2DAT", {"view:[2]i32", "[2]i32"}, {0, 1});
  auto vp = Code(view);
  const std::vector<int32> vat = at_;
  const int32 handle = Prim("2DAT", {"[2]i32", "[2]i32"}, {0, 1});
  auto hp = Code(handle);
  const std::vector<int32> hat = at_;
  // 2 x 3: {1 2 3; 4 5 6}.
  UHandle m = DSNewHClr(8 + 24);
  reinterpret_cast<int32 *>(*m)[0] = 2, reinterpret_cast<int32 *>(*m)[1] = 3;
  for (int32 i = 0; i < 6; ++i) reinterpret_cast<int32 *>(*m)[2 + i] = i + 1;
  Image vm;
  MapInto(vm);
  vm.Put(vat[1], m);
  vp->Run(vm.ptr());
  struct View2 {
    const int32_t *ptr;
    int32 rows, rowStride, cols, colStride;
  };
  const View2 v = vm.Get<View2>(vat[0]);
  // The view points at the original elements, just past the two counts, and swaps the strides: a
  // step down is 4 bytes, a step across is one source row of 3 x 4 = 12 bytes. Position (1, 1) is
  // thus 16 bytes in, the value 5.
  EXPECT_EQ(v.ptr, reinterpret_cast<const int32_t *>(*m + 8));
  EXPECT_EQ(v.rows, 3);
  EXPECT_EQ(v.rowStride, 4);
  EXPECT_EQ(v.cols, 2);
  EXPECT_EQ(v.colStride, 12);
  Image hm;
  MapInto(hm);
  hm.Put(hat[1], m);
  hp->Run(hm.ptr());
  UHandle t = hm.Get<UHandle>(hat[0]);
  const int32 *tw = reinterpret_cast<const int32 *>(*t);
  EXPECT_EQ(tw[0], 3);
  EXPECT_EQ(tw[1], 2);
  // With a handle as output the elements really are rearranged: the columns {1 4}, {2 5} and {3 6}
  // of the source become rows.
  EXPECT_EQ(std::vector<int32>(tw + 2, tw + 8), (std::vector<int32>{1, 4, 2, 5, 3, 6}));
  // The node's scratch block lives in the data space.
  Free(t), Free(m);
}

TEST_F(ArrayPrims, InterpolateAndThreshold) {
  const int32 ip = Prim("IPOL", {"f64", "[1]f64", "f64"}, {0, 1, 2});
  auto p = Code(ip);
  const std::vector<int32> iat = at_;
  const int32 th = Prim("THRS", {"f64", "[1]i16", "f64", "i32"}, {0, 1, 2, 3});
  auto t = Code(th);
  const std::vector<int32> tat = at_;
  UHandle a = NewArray<double>({0, 10, 20});
  // The second number is a fractional index: 1.25 gives 10 + 0.25 x 10 = 12.5. Indices outside the
  // array take the first or last element, so -1 gives 0 and 7 gives 20.
  for (auto [x, want] : std::vector<std::pair<double, double>>{{0.5, 5}, {-1, 0}, {7, 20}, {1.25, 12.5}}) {
    Image m;
    MapInto(m);
    m.Put(iat[1], a);
    m.Put(iat[2], x);
    p->Run(m.ptr());
    EXPECT_DOUBLE_EQ(m.Get<double>(iat[0]), want) << x;
  }
  UHandle steps = NewArray<int16_t>({0, 4, 8, 8});
  // The reverse lookup: 6 lies halfway between 4 at index 1 and 8 at index 2, giving 1.5. A value
  // above all elements gives the last index, 3. A negative start counts as 0, and a start past the
  // end gives NaN.
  for (auto [y, start, want] : std::vector<std::tuple<double, int32_t, double>>{
           {2, 0, 0.5}, {6, 0, 1.5}, {100, 0, 3}, {0, -5, 0}, {2, 9, NAN}}) {
    Image m;
    MapInto(m);
    m.Put(tat[1], steps);
    m.Put(tat[2], y);
    m.Put(tat[3], start);
    t->Run(m.ptr());
    if (std::isnan(want))
      EXPECT_TRUE(std::isnan(m.Get<double>(tat[0]))) << y;
    else
      EXPECT_DOUBLE_EQ(m.Get<double>(tat[0]), want) << y << " from " << start;
  }
  // Empty and null arrays: NaN.
  Image e;
  MapInto(e);
  e.Put(iat[2], 0.5);
  // Both procedures can run on the same image because their nodes have separate offsets.
  p->Run(e.ptr());
  t->Run(e.ptr());
  EXPECT_TRUE(std::isnan(e.Get<double>(iat[0])));
  EXPECT_TRUE(std::isnan(e.Get<double>(tat[0])));
  Free(a), Free(steps);
}

TEST_F(ArrayPrims, MaxAndMinOfAnArray) {
  // Slots: max, max index, min, min index, the array.
  const int32 node = Prim("MMAX", {"f64", "i32", "f64", "i32", "[1]f64"}, {0, 1, 2, 3, 4});
  auto p = Code(node);
  const std::vector<int32> at = at_;
  // NaN elements are passed over but still counted in the indices, so the leading one must not
  // become the first candidate and 5 is found at index 3.
  UHandle a = NewArray<double>({NAN, 3, -1, 5, 5, NAN, -1});
  Image m;
  MapInto(m);
  m.Put(at[4], a);
  p->Run(m.ptr());
  EXPECT_EQ(m.Get<double>(at[0]), 5);
  EXPECT_EQ(m.Get<int32_t>(at[1]), 3) << "the first of equal maxima";
  EXPECT_EQ(m.Get<double>(at[2]), -1);
  EXPECT_EQ(m.Get<int32_t>(at[3]), 2);
  // An array holding only NaN behaves like an empty one: both indices are -1.
  for (const std::vector<double> &none : {std::vector<double>{}, std::vector<double>{NAN, NAN}}) {
    UHandle e = NewArray<double>(none);
    Image em;
    MapInto(em);
    em.Put(at[4], e);
    // The preset 7 proves that the code writes the 0 itself and does not just leave the slot
    // alone.
    em.Put<double>(at[0], 7);
    p->Run(em.ptr());
    EXPECT_EQ(em.Get<int32_t>(at[1]), -1);
    EXPECT_EQ(em.Get<int32_t>(at[3]), -1);
    EXPECT_EQ(em.Get<double>(at[0]), 0) << "the default value";
    Free(e);
  }
  // A view of every second element.
  const int32 view = Prim("MMAX", {"i16", "i32", "i16", "i32", "view:[1]i16"}, {0, 1, 2, 3, 4});
  auto vp = Code(view);
  // A stride of 4 bytes over 2-byte elements sees 5, -2 and 9. The skipped 100 and -100 would win
  // if the stride were ignored, and the indices count view elements.
  const int16_t every[] = {5, 100, -2, -100, 9, 0};
  struct View {
    const void *ptr;
    int32 count, stride;
  };
  Image vm;
  MapInto(vm);
  vm.Put(at_[4], View{every, 3, 4});
  vp->Run(vm.ptr());
  EXPECT_EQ(vm.Get<int16_t>(at_[0]), 9);
  EXPECT_EQ(vm.Get<int32_t>(at_[1]), 2);
  EXPECT_EQ(vm.Get<int16_t>(at_[2]), -2);
  EXPECT_EQ(vm.Get<int32_t>(at_[3]), 1);
  // Two dimensions: one index per dimension.
  const int32 two = Prim("MMAX", {"i32", "[1]i32", "i32", "[1]i32", "[2]i32"}, {0, 1, 2, 3, 4});
  auto tp = Code(two);
  UHandle mat = DSNewHClr(8 + 6 * 4);
  reinterpret_cast<int32 *>(*mat)[0] = 2, reinterpret_cast<int32 *>(*mat)[1] = 3;
  // Row by row this is {1 9 4; 0 4 9}. The first 9 is at row 0, column 1, and the 0 at row 1,
  // column 0.
  const int32 vals[6] = {1, 9, 4, 0, 4, 9};
  std::memcpy(*mat + 8, vals, sizeof vals);
  Image tm;
  MapInto(tm);
  tm.Put(at_[4], mat);
  tp->Run(tm.ptr());
  EXPECT_EQ(tm.Get<int32_t>(at_[0]), 9);
  EXPECT_EQ(ArrayOf<int32_t>(tm.Get<UHandle>(at_[1])), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(tm.Get<int32_t>(at_[2]), 0);
  EXPECT_EQ(ArrayOf<int32_t>(tm.Get<UHandle>(at_[3])), (std::vector<int32_t>{1, 0}));
  Image tn;
  MapInto(tn);
  // Without a matrix the index arrays are still allocated, with -1 for each of the two dimensions,
  // so they have to be freed as well.
  tp->Run(tn.ptr());
  EXPECT_EQ(ArrayOf<int32_t>(tn.Get<UHandle>(at_[1])), (std::vector<int32_t>{-1, -1}));
  for (UHandle h : {tm.Get<UHandle>(at_[1]), tm.Get<UHandle>(at_[3]), tn.Get<UHandle>(at_[1]), tn.Get<UHandle>(at_[3]),
                    mat, a})
    Free(h);
}

}  // namespace
