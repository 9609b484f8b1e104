// Concatenate Strings and Build Cluster Array run on real handles: strings,
// null strings, sub-strings, arrays and views of strings joined in order;
// an input in place moved up; a fixed-size result that refuses what it
// cannot hold; clusters built from elements and from arrays of different
// lengths and field types.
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

class Concatenating : public ArrayNodes {
 protected:
  int32 Input(const Bytes &td) { return Dco(td, true, kClassConcatDCO); }
};

TEST_F(Concatenating, PiecesOfEveryKindJoinInOrder) {
  enum Kind { kString, kNullString, kSub, kArray, kView };
  struct In {
    Kind kind;
    std::vector<std::string> s;
  };
  struct Case {
    const char *what;
    std::vector<In> in;
    std::string want;
  };
  const Case cases[] = {
      {"ab, (empty) and cd", {{kString, {"ab"}}, {kString, {""}}, {kString, {"cd"}}}, "abcd"},
      {"a null string adds nothing", {{kNullString, {}}, {kString, {"x"}}}, "x"},
      {"an array of x and yz, then w", {{kArray, {"x", "yz"}}, {kString, {"w"}}}, "xyzw"},
      {"a sub-string and a view", {{kSub, {"hello"}}, {kView, {"1", "-", "2", "-", "3"}}}, "hell123"},
      {"nothing at all", {{kArray, {}}, {kNullString, {}}}, ""},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const int32 out = Dco(TD("s"));
    std::vector<int32> rows;
    for (const In &i : k.in)
      rows.push_back(Input(i.kind == kSub     ? SubStringTD()
                           : i.kind == kArray ? TD("[1]s")
                           : i.kind == kView  ? View(TD("[1]s"))
                                              : TD("s")));
    auto p = GenNode(Node(kClassConcatenateStrings, rows, out));
    Image img = NewImage();
    std::vector<LStrHandle> viewed;
    for (size_t i = 0; i < k.in.size(); ++i) {
      const In &in = k.in[i];
      const int32 at = At(rows[i]);
      switch (in.kind) {
        case kString: img.H(at) = reinterpret_cast<UHandle>(Str(in.s[0])); break;
        case kNullString: break;
        case kSub:
          img.I32(at) = int32(intptr_t(in.s[0].data()));
          img.I32(at + 4) = 4;
          img.I32(at + 8) = 1;
          break;
        case kArray: img.H(at) = Strs(in.s); break;
        case kView:
          for (const std::string &s : in.s) viewed.push_back(Str(s));
          img.I32(at) = int32(intptr_t(viewed.data()));
          img.I32(at + 4) = 3;
          img.I32(at + 8) = 8;
          break;
      }
    }
    img.H(At(out)) = reinterpret_cast<UHandle>(Str("an old and longer result"));
    ASSERT_EQ(Run(*p, img), 0);
    EXPECT_EQ(StrOf(img.H(At(out))), k.want);
    for (size_t i = 0; i < k.in.size(); ++i)
      if (k.in[i].kind != kSub) Free(img, rows[i]);
    Free(img, out);
    for (LStrHandle s : viewed) DSDisposeHandle(reinterpret_cast<UHandle>(s));
  }
}

// The second input's buffer is the result's: its bytes move up by the
// first input's length before those are copied in front of them; the
// first input in place stays.
TEST_F(Concatenating, AnInputInPlaceMovesUp) {
  for (int32 row : {1, 2}) {
    SCOPED_TRACE(row);
    const int32 out = Dco(TD("s")), a = Input(TD("s")), b = Input(TD("s")), c = Input(TD("s"));
    Share(out, row == 1 ? a : b);
    kxtp::SetH(v_.bd, out, kDCOInPlaceInput, row);
    auto p = GenNode(Node(kClassConcatenateStrings, {a, b, c}, out));
    Image img = NewImage();
    img.H(At(a)) = reinterpret_cast<UHandle>(Str("first-"));
    img.H(At(b)) = reinterpret_cast<UHandle>(Str("second"));
    img.H(At(c)) = reinterpret_cast<UHandle>(Str("!"));
    ASSERT_EQ(Run(*p, img), 0);
    EXPECT_EQ(StrOf(img.H(At(out))), "first-second!");
    Free(img, a);
    Free(img, b);
    Free(img, c);
  }
}

// A fixed-size result of 6 bytes takes 6 and refuses 7 with error 2, even
// with no in-place input and no measuring asked for.
TEST_F(Concatenating, AFixedResultRefusesWhatItCannotHold) {
  const int32 out = Dco(FixedString(6)), a = Input(TD("s")), b = Input(TD("s"));
  auto p = GenNode(Node(kClassConcatenateStrings, {a, b}, out));
  for (const char *second : {"def", "defg"}) {
    Image img = NewImage();
    UHandle fixed = DSNewHClr(4 + 6);
    reinterpret_cast<int32 *>(*fixed)[0] = 6;
    std::memcpy(*fixed + 4, "zzzzzz", 6);
    img.H(At(out)) = fixed;
    img.H(At(a)) = reinterpret_cast<UHandle>(Str("abc"));
    img.H(At(b)) = reinterpret_cast<UHandle>(Str(second));
    const bool fits = std::string(second).size() == 3;
    EXPECT_EQ(Run(*p, img), fits ? 0 : 2);
    EXPECT_EQ(StrOf(img.H(At(out))), fits ? "abcdef" : "zzzzzz");
    EXPECT_EQ(DSGetHandleSize(img.H(At(out))), 10);
    Free(img, a);
    Free(img, b);
    Free(img, out);
  }
}

// Build Cluster Array: three numbers become three one-field clusters;
// arrays of 3 and 5 elements of int32 and float64 make three clusters
// {int32, float64}, a view stepping by its stride.
TEST_F(Concatenating, ClustersFromElementsAndFromArrays) {
  {
    const int32 out = Dco(TD("[1]{i32}"));
    std::vector<int32> rows{Dco(TD("i32")), Dco(TD("i32")), Dco(TD("i32"))};
    auto p = GenNode(Node(kClassBuildClusterArray, rows, out, 0, 0, kClusterElementMode));
    Image img = NewImage();
    for (size_t i = 0; i < 3; ++i) img.I32(At(rows[i])) = int32(10 * i + 1);
    ASSERT_EQ(Run(*p, img), 0);
    EXPECT_EQ(I32sOf(img.H(At(out))), (std::vector<int32>{1, 11, 21}));
    Free(img, out);
  }
  for (bool view : {false, true}) {
    SCOPED_TRACE(view ? "a view of doubles" : "an array of doubles");
    const int32 out = Dco(TD("[1]{i32,f64}"));
    const int32 a = Dco(TD("[1]i32")), b = Dco(view ? View(TD("[1]f64")) : TD("[1]f64"));
    auto p = GenNode(Node(kClassBuildClusterArray, {a, b}, out));
    Image img = NewImage();
    img.H(At(a)) = I32s({1, 2, 3});
    std::vector<double> spread{0.5, -1, 1.5, -1, 2.5, -1, 3.5, -1, 4.5, -1};
    if (view) {
      img.I32(At(b)) = int32(intptr_t(spread.data()));
      img.I32(At(b) + 4) = 5;
      img.I32(At(b) + 8) = 16;
    } else {
      img.H(At(b)) = Array(TD("f64"), {5}, std::vector<double>{0.5, 1.5, 2.5, 3.5, 4.5});
    }
    ASSERT_EQ(Run(*p, img), 0);
    UHandle h = img.H(At(out));
    ASSERT_EQ(SizesOf(h, 1), std::vector<int32>{3});
    const Bytes k = TD("{i32,f64}");
    const int32 size = DataSize(k.data()), first = AlignDatum(k.data(), 4);
    const int32 field = AlignDatum(TD("f64").data(), 4);
    for (int32 i = 0; i < 3; ++i) {
      const uint8_t *e = *h + first + i * size;
      EXPECT_EQ(*reinterpret_cast<const int32 *>(e), i + 1);
      double d;
      std::memcpy(&d, e + field, 8);
      EXPECT_EQ(d, 0.5 + i);
    }
    Free(img, a);
    if (!view) Free(img, b);
    Free(img, out);
  }
}

}  // namespace
