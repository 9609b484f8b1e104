// Build Array run on real handles: pieces joined in order (scalars, empty
// and null arrays, views), two-dimensional pieces filled up to the widest
// row, an input in place moved up with the room it leaves cleared, a list
// of rows collected at run time, a fixed-size result that refuses pieces
// it cannot hold, and the entry protocol of the array nodes.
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

class BuildArrays : public ArrayNodes {
 protected:
  int32 Element(const char *type = "i32") { return Dco(TD(type), true, kClassABuildDCO); }
  int32 Rows(const Bytes &td) { return Dco(td, true, kClassABuildDCO, kDCORowsWhole); }
  void InPlace(int32 result, int32 row) { kxtp::SetH(v_.bd, result, kDCOInPlaceInput, row); }
};

// One-dimensional pieces of every kind, one table row each.
TEST_F(BuildArrays, PiecesJoinInTheirOrder) {
  enum Kind { kScalar, kArray, kNull, kView };
  struct In {
    Kind kind;
    std::vector<int32> v;
  };
  struct Case {
    const char *what;
    std::vector<In> in;
    std::vector<int32> want;
  };
  const Case cases[] = {
      {"a scalar and an empty array", {{kScalar, {7}}, {kArray, {}}}, {7}},
      {"a scalar and a null array", {{kNull, {}}, {kScalar, {7}}}, {7}},
      {"arrays around a scalar", {{kArray, {1, 2}}, {kScalar, {3}}, {kArray, {4, 5, 6}}}, {1, 2, 3, 4, 5, 6}},
      {"every other element of a view", {{kView, {1, 2, 3, 4, 5}}, {kScalar, {9}}}, {1, 3, 5, 9}},
      {"only empty pieces", {{kArray, {}}, {kNull, {}}}, {}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const int32 result = Dco(TD("[1]i32"));
    std::vector<int32> rows;
    for (const In &i : k.in)
      rows.push_back(i.kind == kScalar ? Element() : Rows(i.kind == kView ? View(TD("[1]i32")) : TD("[1]i32")));
    const int32 node = Node(kClassBuildArray, rows, result);
    auto p = GenNode(node);
    Image img = NewImage();
    std::vector<int32> viewData;
    for (size_t i = 0; i < k.in.size(); ++i) {
      const In &in = k.in[i];
      const int32 at = At(rows[i]);
      if (in.kind == kScalar) img.I32(at) = in.v[0];
      if (in.kind == kArray) img.H(at) = I32s(in.v);
      if (in.kind == kView) {
        viewData = in.v;
        img.I32(at) = int32(intptr_t(viewData.data()));
        img.I32(at + 4) = int32((in.v.size() + 1) / 2);
        img.I32(at + 8) = 8;
      }
    }
    ASSERT_EQ(Run(*p, img), 0);
    UHandle h = img.H(At(result));
    ASSERT_NE(h, nullptr) << "an empty result is a handle, not null";
    EXPECT_EQ(SizesOf(h, 1), std::vector<int32>{int32(k.want.size())});
    EXPECT_EQ(I32sOf(h), k.want);
    Free(img, result);
    for (size_t i = 0; i < k.in.size(); ++i)
      if (k.in[i].kind == kArray) Free(img, rows[i]);
  }
}

// Two-dimensional results: concatenated pieces keep their rows, each row
// filled up with default elements to the widest; an element piece (one
// row) is filled up at its end; a null element piece is a row of filler.
TEST_F(BuildArrays, RowsAreFilledUpToTheWidest) {
  struct Case {
    const char *what;
    bool rows[3];
    std::vector<int32> sizes[3];  // empty: a null handle
    std::vector<int32> data[3];
    std::vector<int32> wantSizes, want;
  };
  const Case cases[] = {
      {"2x3 and 1x5 concatenated, then nothing", {true, true, true}, {{2, 3}, {1, 5}, {}}, {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11}, {}},
       {3, 5}, {1, 2, 3, 0, 0, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11}},
      {"rows of 2 and 3", {false, false, false}, {{2}, {3}, {}}, {{1, 2}, {3, 4, 5}, {}}, {3, 3},
       {1, 2, 0, 3, 4, 5, 0, 0, 0}},
      {"a 1x2 block, a row of 3, an empty block", {true, false, true}, {{1, 2}, {3}, {0, 4}}, {{1, 2}, {3, 4, 5}, {}},
       {2, 4}, {1, 2, 0, 0, 3, 4, 5, 0}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const int32 result = Dco(TD("[2]i32"));
    std::vector<int32> rows;
    for (int i = 0; i < 3; ++i) rows.push_back(k.rows[i] ? Rows(TD("[2]i32")) : Dco(TD("[1]i32"), true, kClassABuildDCO));
    const int32 node = Node(kClassBuildArray, rows, result);
    auto p = GenNode(node);
    Image img = NewImage();
    for (int i = 0; i < 3; ++i)
      if (!k.sizes[i].empty()) img.H(At(rows[size_t(i)])) = I32s(k.data[i], k.sizes[i]);
    img.H(At(result)) = I32s({9, 9, 9}, {1, 3});  // an old result is resized
    ASSERT_EQ(Run(*p, img), 0);
    UHandle h = img.H(At(result));
    EXPECT_EQ(SizesOf(h, 2), k.wantSizes);
    EXPECT_EQ(I32sOf(h, 2), k.want);
    for (int32 d : rows) Free(img, d);
    Free(img, result);
  }
}

// The input whose buffer the result reuses: the first stays where it is;
// a later one moves up past the pieces before it, and the elements before
// it are new (strings are not shared with the moved ones).
TEST_F(BuildArrays, AnInputInPlaceMovesUpAndTheRoomItLeavesIsRefilled) {
  {
    const int32 result = Dco(TD("[1]i32"));
    const int32 a = Rows(TD("[1]i32")), b = Rows(TD("[1]i32"));
    Share(result, a);
    InPlace(result, 1);
    auto p = GenNode(Node(kClassBuildArray, {a, b}, result));
    Image img = NewImage();
    img.H(At(a)) = I32s({1, 2});
    img.H(At(b)) = I32s({3});
    ASSERT_EQ(Run(*p, img), 0);
    EXPECT_EQ(I32sOf(img.H(At(result))), (std::vector<int32>{1, 2, 3}));
    Free(img, a);
    Free(img, b);
  }
  {
    const int32 result = Dco(TD("[1]s"));
    const int32 a = Rows(TD("[1]s")), e = Element("s"), b = Rows(TD("[1]s"));
    Share(result, b);
    InPlace(result, 3);
    auto p = GenNode(Node(kClassBuildArray, {a, e, b}, result));
    Image img = NewImage();
    img.H(At(a)) = Strs({"a", "b"});
    img.H(At(e)) = reinterpret_cast<UHandle>(Str("c"));
    img.H(At(b)) = Strs({"d", "e", "f"});
    ASSERT_EQ(Run(*p, img), 0);
    UHandle h = img.H(At(result));
    EXPECT_EQ(StrsOf(h), (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
    const std::vector<LStrHandle> all = ElemsOf<LStrHandle>(h, TD("s"), 1);
    for (size_t i = 0; i < 3; ++i)
      for (size_t j = 3; j < all.size(); ++j) EXPECT_NE(all[i], all[j]) << i << " shares with " << j;
    Free(img, a);
    Free(img, e);
    Free(img, b);  // the result's handle; each string freed once
  }
}

// A list of rows collected at run time: none, a count of 0, and two rows
// of different lengths.
TEST_F(BuildArrays, AListOfRowsBecomesTheRowsOfTheResult) {
  const int32 result = Dco(TD("[2]i32"));
  int32 slot = 0;
  auto p = Gen([&] {
    slot = DSAllocBlock(c_, 4, 0, 4);
    GenBuildArray(v_.bd, result, slot, 1);
  });
  struct Case {
    const char *what;
    bool list;
    std::vector<std::vector<int32>> rows;
    std::vector<int32> wantSizes, want;
  };
  const Case cases[] = {
      {"no list", false, {}, {0, 0}, {}},
      {"an empty list", true, {}, {0, 0}, {}},
      {"two rows", true, {{1, 2}, {3}}, {2, 2}, {1, 2, 3, 0}},
      {"a null row", true, {{}, {4, 5, 6}}, {2, 3}, {0, 0, 0, 4, 5, 6}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Image img = NewImage();
    std::vector<UHandle> listed;
    for (const std::vector<int32> &r : k.rows) listed.push_back(r.empty() ? nullptr : I32s(r));
    UHandle list = nullptr;
    if (k.list) {
      list = DSNewHClr(4 + 4 * int32(listed.size()));
      reinterpret_cast<int32 *>(*list)[0] = int32(listed.size());
      for (size_t i = 0; i < listed.size(); ++i) reinterpret_cast<UHandle *>(*list)[1 + i] = listed[i];
    }
    img.H(slot) = list;
    ASSERT_EQ(Run(*p, img), 0);
    EXPECT_EQ(SizesOf(img.H(At(result)), 2), k.wantSizes);
    EXPECT_EQ(I32sOf(img.H(At(result)), 2), k.want);
    for (UHandle h : listed)
      if (h) DSDisposeHandle(h);
    if (list) DSDisposeHandle(list);
    Free(img, result);
  }
}

// A fixed-size result takes pieces that fit and refuses others with error
// 2, untouched.
TEST_F(BuildArrays, AFixedResultRefusesPiecesItCannotHold) {
  const int32 result = Dco(Fixed(TD("[1]i32"), {4}));
  const int32 a = Rows(TD("[1]i32")), b = Rows(TD("[1]i32"));
  auto p = GenNode(Node(kClassBuildArray, {a, b}, result));
  for (const std::vector<int32> &second : {std::vector<int32>{3, 4}, std::vector<int32>{3, 4, 5}}) {
    Image img = NewImage();
    img.H(At(result)) = I32s({9, 9, 9, 9});
    img.H(At(a)) = I32s({1, 2});
    img.H(At(b)) = I32s(second);
    const bool fits = second.size() == 2;
    EXPECT_EQ(Run(*p, img), fits ? 0 : 2);
    EXPECT_EQ(I32sOf(img.H(At(result))), fits ? (std::vector<int32>{1, 2, 3, 4}) : (std::vector<int32>{9, 9, 9, 9}));
    Free(img, a);
    Free(img, b);
    Free(img, result);
  }
}

// Numbers converted into the elements, floats copied as rows.
TEST_F(BuildArrays, ElementsAreConvertedToTheResultsType) {
  const int32 result = Dco(TD("[1]f64"));
  const int32 a = Element("i32"), b = Rows(TD("[1]f64"));
  auto p = GenNode(Node(kClassBuildArray, {a, b}, result));
  Image img = NewImage();
  img.I32(At(a)) = -3;
  img.H(At(b)) = Array(TD("f64"), {2}, std::vector<double>{1.5, 2.25});
  ASSERT_EQ(Run(*p, img), 0);
  EXPECT_EQ(ElemsOf<double>(img.H(At(result)), TD("f64"), 1), (std::vector<double>{-3.0, 1.5, 2.25}));
  Free(img, b);
  Free(img, result);
}

// The entry protocol shared by the array nodes: an unwired result makes no
// code; a result known while compiling is left to constant folding, whose
// pass makes the code.
TEST_F(BuildArrays, UnwiredAndFoldedResultsMakeNoCode) {
  const int32 unwired = Dco(TD("[1]i32"), false);
  const int32 a = Element();
  const int32 n1 = Node(kClassBuildArray, {a}, unwired);
  const cgtest::Emitted none = cgtest::Emit([&] { EXPECT_EQ(ObjSendGenCode(v_.bd, n1, 0, 0, 0), 0); });
  EXPECT_TRUE(none.bytes.empty());
  const int32 folded = Dco(TD("[1]i32"));
  kx::ObjRec<DataControllerRec>(v_.bd, folded)->dsw |= kDSWConstant;
  const int32 n2 = Node(kClassBuildArray, {a}, folded);
  const cgtest::Emitted left = cgtest::Emit([&] {
    GenState().ctx = &c_;
    EXPECT_EQ(ObjSendGenCode(v_.bd, n2, 0, 0, 0), 1);
  });
  EXPECT_TRUE(left.bytes.empty());
  const cgtest::Emitted made = cgtest::Emit([&] {
    GenState().ctx = &c_;
    EXPECT_EQ(ObjSendGenCode(v_.bd, n2, 1, 0, 0), 0);
    GenDefineLabel(kLabelDiagramEnd);
  });
  EXPECT_FALSE(made.bytes.empty());
}

}  // namespace
