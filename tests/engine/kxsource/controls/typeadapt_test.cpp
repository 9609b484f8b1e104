// The terminal type adapters' decisions as one table.
#include <gtest/gtest.h>

#include "kxctrlop.h"
#include "tdbuild.h"

namespace {

// Feeds each adapter entry a source type and checks whether it is copied or a type is made in its
// place. Accepted types give no dimensions and result 0. A refused one may still give 0, as a
// string does for the numeric entry, while a wrong dimension count gives 0x200 and a scalar
// offered as an array 0x100.
TEST(TypeAdapt, EachEntryCopiesWhatItAcceptsAndMakesTheRest) {
  struct Case {
    int32 entry;
    const char *source;
    bool copy;
    int32 makeDims, result;
  } cases[] = {
      {kAdaptCopy, "s", true, 0, 0},
      {kAdaptNumeric, "c64", true, 0, 0},
      {kAdaptNumeric, "s", false, 0, 0},
      {kAdaptReal, "f64", true, 0, 0},
      {kAdaptReal, "c64", false, 0, 0},
      {kAdaptRealNot64, "i32", true, 0, 0},
      {kAdaptRealNot64, "b", false, 0, 0},
      {kAdapt1DArray, "[1]f64", true, 0, 0},
      {kAdapt1DArray, "[2]f64", false, 1, 0x200},
      {kAdapt1DArray, "f64", false, 1, 0x100},
      {kAdapt2DArray, "[2]u8", true, 0, 0},
      {kAdapt2DArray, "[1]u8", false, 2, 0x200},
      {kAdaptCluster, "{i32,s}", true, 0, 0},
      {kAdaptCluster, "[1]i32", false, -1, 0x100},
      {kAdaptRefnum, "f64", false, 0, 0x100},
  };
  for (const Case &c : cases) {
    // Kept in a named variable because the decision receives only a raw pointer to its bytes.
    tdtest::Bytes td = tdtest::TD(c.source);
    const TypeAdaptDecision d = TypeAdaptDecide(c.entry, td.data());
    EXPECT_EQ(d.copy, c.copy) << c.entry << " " << c.source;
    EXPECT_EQ(d.makeDims, c.makeDims) << c.entry << " " << c.source;
    EXPECT_EQ(d.result, c.result) << c.entry << " " << c.source;
  }
}

}  // namespace
