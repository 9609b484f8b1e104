#include <gtest/gtest.h>

#include <cstdint>

#include "lowlevelneighbours.h"
#include "mglowlevel.h"

namespace {

int gAlerts = 0;

}  // namespace

// Application start-up's alert of 'STR ' 2002, counted here.
extern "C" void AlertStr2002(void) { ++gAlerts; }

// Calls RTShowAlert2002 the way generated code does: one argument pushed,
// no clean-up by the caller. Answers the result and stores how far the
// stack pointer moved across the call (0 when the callee removed the
// argument).
extern "C" int32 kxTestCallStdcall1(void *entry, int32 argument, int32 *espMoved);
asm(R"(
  .pushsection .text
  .globl kxTestCallStdcall1
  .type kxTestCallStdcall1, @function
kxTestCallStdcall1:
  push %ebp
  mov %esp, %ebp
  push %ebx
  mov %esp, %ebx
  pushl 12(%ebp)
  call *8(%ebp)
  mov %esp, %ecx
  sub %ebx, %ecx
  mov %ebx, %esp
  mov 16(%ebp), %edx
  mov %ecx, (%edx)
  pop %ebx
  pop %ebp
  ret
  .size kxTestCallStdcall1, .-kxTestCallStdcall1
  .popsection
)");

namespace {

TEST(RTShowAlert2002, ShowsTheAlertAndRemovesItsArgument) {
  gAlerts = 0;
  LowLevelNeighbourHooks().alertStr2002 = AlertStr2002;
  int32 moved = -1;
  EXPECT_EQ(kxTestCallStdcall1(reinterpret_cast<void *>(&RTShowAlert2002), 0x1234, &moved), 0);
  EXPECT_EQ(moved, 0);
  EXPECT_EQ(gAlerts, 1);
  EXPECT_EQ(RTShowAlert2002(-7), 0);
  EXPECT_EQ(gAlerts, 2);
  LowLevelNeighbourHooks().alertStr2002 = nullptr;
}

}  // namespace
