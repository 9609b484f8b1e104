// Index Array (an element, a row or column as a view or an array, reshape
// and initialise), Array Subset and Replace Array Element run on real
// handles: indices out of range in both directions, null arrays, views of
// the right strides, clamped subsets, and a reshape of a null input.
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

class Indexing : public ArrayNodes {
 protected:
  // An int32 input: wired, or not.
  int32 Index(bool wired = true, int32 flags = 0) { return Dco(TD("i32"), wired, kClassArrayIndexerDCO, flags); }
};

// One element: in range, negative, at the size, of a null array; numbers
// and strings, one and two dimensions.
TEST_F(Indexing, AnElementOrTheDefaultOutsideTheArray) {
  {
    const int32 in = Dco(TD("[1]i32")), out = Dco(TD("i32")), i = Index();
    auto p = GenNode(Node(kClassIndexArray, {i}, out, in));
    struct Case {
      bool null;
      int32 index, want;
    };
    for (const Case &k : {Case{false, 1, 20}, Case{false, 0, 10}, Case{false, -1, 0}, Case{false, 3, 0},
                          Case{false, int32(0x80000000u), 0}, Case{true, 0, 0}}) {
      SCOPED_TRACE(k.index);
      Image img = NewImage();
      if (!k.null) img.H(At(in)) = I32s({10, 20, 30});
      img.I32(At(i)) = k.index;
      img.I32(At(out)) = 77;
      ASSERT_EQ(Run(*p, img), 0);
      EXPECT_EQ(img.I32(At(out)), k.want);
      Free(img, in);
    }
  }
  {
    const int32 in = Dco(TD("[2]i32")), out = Dco(TD("i32")), r = Index(), c = Index();
    auto p = GenNode(Node(kClassIndexArray, {r, c}, out, in));
    const int32 cases[][3] = {{0, 0, 1}, {1, 2, 6}, {1, 0, 4}, {2, 0, 0}, {0, 3, 0}, {-1, 1, 0}};
    for (const auto &k : cases) {
      Image img = NewImage();
      img.H(At(in)) = I32s({1, 2, 3, 4, 5, 6}, {2, 3});
      img.I32(At(r)) = k[0];
      img.I32(At(c)) = k[1];
      ASSERT_EQ(Run(*p, img), 0);
      EXPECT_EQ(img.I32(At(out)), k[2]) << k[0] << "," << k[1];
      Free(img, in);
    }
  }
  {
    const int32 in = Dco(TD("[1]s")), out = Dco(TD("s")), i = Index();
    auto p = GenNode(Node(kClassIndexArray, {i}, out, in));
    for (int32 index : {1, 2}) {
      Image img = NewImage();
      img.H(At(in)) = Strs({"a", "bc"});
      img.H(At(out)) = reinterpret_cast<UHandle>(Str("old"));
      img.I32(At(i)) = index;
      ASSERT_EQ(Run(*p, img), 0);
      EXPECT_EQ(StrOf(img.H(At(out))), index == 1 ? "bc" : "");
      Free(img, in);
      Free(img, out);
    }
  }
}

// A row (column index disabled) and a column (row index disabled) of a
// 2x3 array, as views with their strides and as arrays; an index out of
// range gives an empty view.
TEST_F(Indexing, RowsAndColumnsAreViewsOfTheirStrides) {
  struct Case {
    const char *what;
    bool rowKept;
    int32 index;
    std::vector<int32> want;
    int32 stride;
  };
  const Case cases[] = {
      {"row 1", false, 1, {4, 5, 6}, 4},
      {"column 2", true, 2, {3, 6}, 12},
      {"row 2 (past the end)", false, 2, {}, 0},
      {"column -1", true, -1, {}, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    for (bool view : {true, false}) {
      const int32 in = Dco(TD("[2]i32"));
      const int32 out = Dco(view ? View(TD("[1]i32")) : TD("[1]i32"));
      const int32 r = Index(true, k.rowKept ? kDCORowsWhole : 0), c = Index(true, k.rowKept ? 0 : kDCORowsWhole);
      auto p = GenNode(Node(kClassIndexArray, {r, c}, out, in));
      Image img = NewImage();
      img.H(At(in)) = I32s({1, 2, 3, 4, 5, 6}, {2, 3});
      img.I32(At(k.rowKept ? c : r)) = k.index;
      ASSERT_EQ(Run(*p, img), 0);
      if (view) {
        const std::vector<int32> v = ViewOf(img, At(out), 1);
        EXPECT_EQ(v[1], int32(k.want.size()));
        EXPECT_EQ(v[2], k.stride);
        std::vector<int32> got;
        for (int32 e = 0; e < v[1]; ++e) got.push_back(*reinterpret_cast<int32 *>(intptr_t(v[0]) + e * v[2]));
        EXPECT_EQ(got, k.want);
        if (k.want.empty()) {
          EXPECT_EQ(v[0], 0) << "an empty view has no pointer";
        }
      } else {
        EXPECT_EQ(I32sOf(img.H(At(out))), k.want);
        Free(img, out);
      }
      Free(img, in);
    }
  }
}

// Reshape: more elements than the input holds are cleared, fewer cut; a
// null input is an empty one (the result all defaults); unwired sizes are
// 0. Initialise: copies of the value, none for unwired sizes.
TEST_F(Indexing, ReshapeAndInitialiseSizeTheResult) {
  struct Case {
    const char *what;
    bool null;
    std::vector<int32> in;
    std::vector<int32> sizes;  // -1: unwired
    std::vector<int32> wantSizes, want;
  };
  const Case cases[] = {
      {"3 into 2x3", false, {1, 2, 3}, {2, 3}, {2, 3}, {1, 2, 3, 0, 0, 0}},
      {"5 into 2x2", false, {1, 2, 3, 4, 5}, {2, 2}, {2, 2}, {1, 2, 3, 4}},
      {"null into 2x2", true, {}, {2, 2}, {2, 2}, {0, 0, 0, 0}},
      {"unwired sizes", false, {1, 2}, {-1, 3}, {0, 3}, {}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const int32 in = Dco(TD("[1]i32")), out = Dco(TD("[2]i32"));
    const int32 a = Index(k.sizes[0] >= 0), b = Index(k.sizes[1] >= 0);
    auto p = GenNode(Node(kClassIndexArray, {a, b}, out, in, 0, kIndexReshape));
    Image img = NewImage();
    if (!k.null) img.H(At(in)) = I32s(k.in);
    img.I32(At(a)) = k.sizes[0];
    img.I32(At(b)) = k.sizes[1];
    ASSERT_EQ(Run(*p, img), 0);
    EXPECT_EQ(SizesOf(img.H(At(out)), 2), k.wantSizes);
    EXPECT_EQ(I32sOf(img.H(At(out)), 2), k.want);
    Free(img, in);
    Free(img, out);
  }
  {
    const int32 value = Dco(TD("s")), out = Dco(TD("[1]s")), n = Index();
    auto p = GenNode(Node(kClassIndexArray, {n}, out, value, 0, 0x10000));
    for (int32 count : {3, 0, -2}) {
      Image img = NewImage();
      img.H(At(value)) = reinterpret_cast<UHandle>(Str("ab"));
      img.I32(At(n)) = count;
      ASSERT_EQ(Run(*p, img), 0);
      EXPECT_EQ(StrsOf(img.H(At(out))), std::vector<std::string>(size_t(count > 0 ? count : 0), "ab"));
      Free(img, value);
      Free(img, out);
    }
  }
}

// Array Subset: start and length clamped to the array; a 2-D block keeps
// the array's row stride.
TEST_F(Indexing, SubsetsAreClampedToTheArray) {
  struct Case {
    const char *what;
    bool null;
    int32 start, length;  // kUnwired: not wired
    std::vector<int32> want;
  };
  constexpr int32 kUnwired = 0x7EEEEEEE;
  const Case cases[] = {
      {"8 for 5", false, 8, 5, {8, 9}},
      {"-3 for 2", false, -3, 2, {0, 1}},
      {"20 for 2", false, 20, 2, {}},
      {"3 for -1", false, 3, -1, {}},
      {"everything", false, kUnwired, kUnwired, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"from 7 on", false, 7, kUnwired, {7, 8, 9}},
      {"a null array", true, 1, 2, {}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const int32 in = Dco(TD("[1]i32")), out = Dco(TD("[1]i32"));
    const int32 s = Index(k.start != kUnwired), l = Index(k.length != kUnwired);
    auto p = GenNode(Node(kClassArraySubset, {s}, out, in, List({l})));
    Image img = NewImage();
    if (!k.null) img.H(At(in)) = I32s({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    img.I32(At(s)) = k.start;
    img.I32(At(l)) = k.length;
    ASSERT_EQ(Run(*p, img), 0);
    EXPECT_EQ(I32sOf(img.H(At(out))), k.want);
    Free(img, in);
    Free(img, out);
  }
  // 3x4 from (1, 1) for (5, 2): a 2x2 view whose rows lie 16 bytes apart.
  const int32 in = Dco(TD("[2]i32")), out = Dco(View(TD("[2]i32")));
  const int32 s0 = Index(), s1 = Index(), l0 = Index(), l1 = Index();
  auto p = GenNode(Node(kClassArraySubset, {s0, s1}, out, in, List({l0, l1})));
  Image img = NewImage();
  img.H(At(in)) = I32s({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {3, 4});
  img.I32(At(s0)) = 1, img.I32(At(s1)) = 1, img.I32(At(l0)) = 5, img.I32(At(l1)) = 2;
  ASSERT_EQ(Run(*p, img), 0);
  const std::vector<int32> v = ViewOf(img, At(out), 2);
  EXPECT_EQ(v[0], int32(intptr_t(*img.H(At(in)) + 8 + 5 * 4)));
  EXPECT_EQ((std::vector<int32>{v[1], v[2], v[3], v[4]}), (std::vector<int32>{2, 16, 2, 4}));
  Free(img, in);
}

// An array result in the input's own buffer would be resized while its
// view is read: refused while generating.
TEST_F(Indexing, AnArrayResultInTheInputsBufferIsRefused) {
  const int32 in = Dco(TD("[1]i32")), out = Dco(TD("[1]i32")), s = Index(), l = Index();
  Share(out, in);
  const int32 node = Node(kClassArraySubset, {s}, out, in, List({l}));
  kx::ClearRaisedFailures();
  const cgtest::Emitted e = cgtest::Emit([&] {
    GenState().ctx = &c_;
    ObjSendGenCode(v_.bd, node, 0, 0, 0);
  });
  EXPECT_TRUE(e.errors & kGenErrReported);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 1);
  kx::ClearRaisedFailures();
}

// Replace Array Element: in range replaced, at the size or below 0
// unchanged, in two dimensions, and a string replaced by a copy.
TEST_F(Indexing, ReplaceChangesOnlyElementsInRange) {
  {
    const int32 arr = Dco(TD("[2]i32")), e = Dco(TD("i32")), r = Index(), c = Index();
    auto p = GenNode(Node(kClassReplaceArrayElement, {r, c}, arr, arr, e));
    const int32 cases[][2] = {{1, 2}, {0, 0}, {2, 0}, {0, 3}, {-1, 0}};
    for (const auto &k : cases) {
      Image img = NewImage();
      img.H(At(arr)) = I32s({1, 2, 3, 4, 5, 6}, {2, 3});
      img.I32(At(e)) = 99;
      img.I32(At(r)) = k[0];
      img.I32(At(c)) = k[1];
      ASSERT_EQ(Run(*p, img), 0);
      std::vector<int32> want{1, 2, 3, 4, 5, 6};
      if (k[0] >= 0 && k[0] < 2 && k[1] >= 0 && k[1] < 3) want[size_t(k[0] * 3 + k[1])] = 99;
      EXPECT_EQ(I32sOf(img.H(At(arr)), 2), want) << k[0] << "," << k[1];
      Free(img, arr);
    }
    Image img = NewImage();
    ASSERT_EQ(Run(*p, img), 0) << "a null array";
    EXPECT_EQ(img.H(At(arr)), nullptr);
  }
  const int32 arr = Dco(TD("[1]s")), e = Dco(TD("s")), i = Index();
  auto p = GenNode(Node(kClassReplaceArrayElement, {i}, arr, arr, e));
  Image img = NewImage();
  img.H(At(arr)) = Strs({"a", "b"});
  img.H(At(e)) = reinterpret_cast<UHandle>(Str("new"));
  img.I32(At(i)) = 1;
  ASSERT_EQ(Run(*p, img), 0);
  EXPECT_EQ(StrsOf(img.H(At(arr))), (std::vector<std::string>{"a", "new"}));
  EXPECT_NE(ElemsOf<LStrHandle>(img.H(At(arr)), TD("s"), 1)[1], reinterpret_cast<LStrHandle>(img.H(At(e))));
  Free(img, arr);
  Free(img, e);
}

}  // namespace
