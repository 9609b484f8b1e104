// Interleave 1D Arrays and Decimate 1D Array run on real handles: the
// shortest input decides, null and empty inputs give empty results, a
// fixed-size result takes no more than it holds, Decimate drops the tail
// and skips unwired outputs, and a view input is walked by its stride for
// view and array outputs alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arraynodes.h"

namespace {

using namespace arraytest;

void Install() {
  RegisterArrayNodeMethods();
  InstallRTLibRoutines();
}
const auto *const kEnv = testing::AddGlobalTestEnvironment(new cgtest::CompileEnv(Install));

class Interleaving : public ArrayNodes {
 protected:
  int32 Input(const Bytes &td) { return Dco(td, true, kClassInterLeaveDCO); }
};

constexpr int32 kNull = -99;  // a null handle instead of an array

TEST_F(Interleaving, InterleaveTakesAsManyRoundsAsTheShortestInputHas) {
  struct Case {
    const char *what;
    std::vector<std::vector<int32>> in;  // {kNull}: a null handle
    std::vector<int32> want;
  };
  const Case cases[] = {
      {"[1 2 3] and [10 20]", {{1, 2, 3}, {10, 20}}, {1, 10, 2, 20}},
      {"three inputs", {{1, 2}, {3, 4}, {5, 6}}, {1, 3, 5, 2, 4, 6}},
      {"one empty", {{1, 2}, {}}, {}},
      {"one null", {{kNull}, {1, 2}}, {}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const int32 out = Dco(TD("[1]i32"));
    std::vector<int32> rows;
    for (size_t i = 0; i < k.in.size(); ++i) rows.push_back(Input(TD("[1]i32")));
    auto p = GenNode(Node(kClassInterleave1DArrays, rows, out));
    Image img = NewImage();
    for (size_t i = 0; i < k.in.size(); ++i)
      if (k.in[i] != std::vector<int32>{kNull}) img.H(At(rows[i])) = I32s(k.in[i]);
    img.H(At(out)) = I32s({7, 7, 7, 7, 7, 7, 7, 7});
    ASSERT_EQ(Run(*p, img), 0);
    EXPECT_EQ(I32sOf(img.H(At(out))), k.want);
    for (int32 d : rows) Free(img, d);
    Free(img, out);
  }
}

// A view input steps by its stride; strings are copied; a fixed result of
// 5 takes two rounds of two and one default.
TEST_F(Interleaving, ViewsStringsAndFixedResults) {
  {
    const int32 out = Dco(TD("[1]s")), a = Input(View(TD("[1]s"))), b = Input(TD("[1]s"));
    auto p = GenNode(Node(kClassInterleave1DArrays, {a, b}, out));
    Image img = NewImage();
    std::vector<LStrHandle> strs{Str("a0"), Str("x"), Str("a1"), Str("y")};
    img.I32(At(a)) = int32(intptr_t(strs.data()));
    img.I32(At(a) + 4) = 2;
    img.I32(At(a) + 8) = 8;
    img.H(At(b)) = Strs({"b0", "b1", "b2"});
    ASSERT_EQ(Run(*p, img), 0);
    EXPECT_EQ(StrsOf(img.H(At(out))), (std::vector<std::string>{"a0", "b0", "a1", "b1"}));
    Free(img, b);
    Free(img, out);
    for (LStrHandle s : strs) DSDisposeHandle(reinterpret_cast<UHandle>(s));
  }
  const int32 out = Dco(Fixed(TD("[1]i32"), {5})), a = Input(TD("[1]i32")), b = Input(TD("[1]i32"));
  auto p = GenNode(Node(kClassInterleave1DArrays, {a, b}, out));
  Image img = NewImage();
  img.H(At(a)) = I32s({1, 2, 3});
  img.H(At(b)) = I32s({4, 5, 6});
  img.H(At(out)) = I32s({9, 9, 9, 9, 9});
  ASSERT_EQ(Run(*p, img), 0);
  EXPECT_EQ(I32sOf(img.H(At(out))), (std::vector<int32>{1, 4, 2, 5, 0}));
  Free(img, a);
  Free(img, b);
  Free(img, out);
}

// Decimate of 7 into 3 (element 6 dropped), with an unwired output, as
// arrays and as views, from a handle and from a view of stride 8.
TEST_F(Interleaving, DecimateDealsTheElementsAndDropsTheTail) {
  struct Case {
    const char *what;
    bool viewIn, viewOut;
  };
  const Case cases[] = {
      {"handle to arrays", false, false},
      {"view to arrays", true, false},
      {"handle to views", false, true},
      {"view to views", true, true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const Bytes inType = k.viewIn ? View(TD("[1]i32")) : TD("[1]i32");
    const Bytes outType = k.viewOut ? View(TD("[1]i32")) : TD("[1]i32");
    const int32 in = Dco(inType, true, kClassDecimateDCO);
    const int32 o0 = Dco(outType), o1 = Dco(outType, false), o2 = Dco(outType);
    auto p = GenNode(Node(kClassDecimate1DArray, {o0, o1, o2}, in));
    Image img = NewImage();
    // 0..6 at every other word for the view (the odd words are -1).
    std::vector<int32> spread;
    for (int32 i = 0; i < 7; ++i) spread.insert(spread.end(), {i, -1});
    if (k.viewIn) {
      img.I32(At(in)) = int32(intptr_t(spread.data()));
      img.I32(At(in) + 4) = 7;
      img.I32(At(in) + 8) = 8;
    } else {
      img.H(At(in)) = I32s({0, 1, 2, 3, 4, 5, 6});
    }
    ASSERT_EQ(Run(*p, img), 0);
    const std::vector<int32> want[3] = {{0, 3}, {}, {2, 5}};
    const int32 outs[3] = {o0, o1, o2};
    for (int i : {0, 2}) {
      std::vector<int32> got;
      if (k.viewOut) {
        const std::vector<int32> v = ViewOf(img, At(outs[i]), 1);
        for (int32 e = 0; e < v[1]; ++e) got.push_back(*reinterpret_cast<int32 *>(intptr_t(v[0]) + e * v[2]));
      } else {
        got = I32sOf(img.H(At(outs[i])));
        Free(img, outs[i]);
      }
      EXPECT_EQ(got, want[i]) << "output " << i;
    }
    EXPECT_EQ(img.I32(At(o1)), 0) << "the unwired output is not touched";
    if (!k.viewIn) Free(img, in);
  }
}

// Empty and null inputs give empty outputs of either kind.
TEST_F(Interleaving, DecimateOfNothingIsEmpty) {
  for (bool viewOut : {false, true}) {
    const Bytes outType = viewOut ? View(TD("[1]i32")) : TD("[1]i32");
    const int32 in = Dco(TD("[1]i32"), true, kClassDecimateDCO), o0 = Dco(outType), o1 = Dco(outType);
    auto p = GenNode(Node(kClassDecimate1DArray, {o0, o1}, in));
    for (bool null : {false, true}) {
      Image img = NewImage();
      if (!null) img.H(At(in)) = I32s({5});
      if (viewOut) img.I32(At(o0)) = img.I32(At(o0) + 4) = 123;
      ASSERT_EQ(Run(*p, img), 0);
      if (viewOut) {
        EXPECT_EQ(ViewOf(img, At(o0), 1)[1], 0);
      } else {
        EXPECT_EQ(I32sOf(img.H(At(o0))), std::vector<int32>{});
        Free(img, o0);
        Free(img, o1);
      }
      Free(img, in);
    }
  }
}

}  // namespace
