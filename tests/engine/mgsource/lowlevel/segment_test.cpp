#include <gtest/gtest.h>

#include "mglowlevel.h"

namespace {

// A program's data segment is a user-mode selector: not the null selector,
// requested privilege level 3, and the same on every call.
TEST(GetDataSegment, IsTheUserModeDataSelector) {
  const uInt16 ds = GetDataSegment();
  EXPECT_NE(ds & ~3, 0);
  EXPECT_EQ(ds & 3, 3);
  EXPECT_EQ(GetDataSegment(), ds);
}

}  // namespace
