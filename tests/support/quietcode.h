// The code a stand-in generator hands over in tests of the compile driver:
// its slot-filling procedure points the procedures the driver runs at one
// that does nothing.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ia32asm.h"
#include "kxcode.h"

namespace kxtest {

inline UHandle QuietCodeSegment() {
  Ia32Asm a;
  auto init = a.NewLabel(), plain = a.NewLabel();
  a.Bind(init);
  for (int32 slot : {3, 4, 5, 9, 12}) {
    a.LeaEaxLabel(plain);
    a.MovDsFromReg(20 + 4 * slot, Ia32Asm::EAX);
  }
  a.XorEaxEax();
  a.Ret();
  a.Bind(plain);
  a.XorEaxEax();
  a.Ret();
  const std::vector<uint8_t> bytes = a.Finish(init);
  UHandle cs = nullptr;
  EXPECT_EQ(NewCodeSegment(bytes.data(), int32(bytes.size()), &cs), 0);
  return cs;
}

}  // namespace kxtest
