/*
 * Checks the debug reporting calls by reading back the failures they record: manager errors and
 * assertions each leave a record and an alert, and formatted output is recorded only while
 * debugging is on.
 */
#include <gtest/gtest.h>

#include "failurelog.h"
#include "mgdebug.h"

using kx::RaisedFailure;

TEST(Debug, ReportsAreRecordedAndReturnWhenContinuing) {
  EXPECT_EQ(DBMgErr("x/y/memory.cpp", 12, 0, "nothing"), 0);
  EXPECT_TRUE(kx::RaisedFailures().empty());

  EXPECT_EQ(DBMgErr("x/y/memory.cpp", 12, 3, nullptr), 1);
  EXPECT_EQ(DBAssert("a\\b\\heap.cpp", 40, "size > 0"), 0);
  auto raised = kx::RaisedFailures();
  ASSERT_EQ(raised.size(), 4u);  // each report and its alert
  EXPECT_EQ(raised[0].kind, RaisedFailure::ManagerError);
  EXPECT_EQ(raised[0].file, "memory.cpp");
  EXPECT_EQ(raised[0].line, 12);
  EXPECT_EQ(raised[0].code, 3);
  EXPECT_EQ(raised[1].kind, RaisedFailure::Alert);
  // rfind from position 0 tests for a prefix, so text after it is free. The alert keeps the full
  // path, where the record has only the file name.
  EXPECT_EQ(raised[1].text.rfind("Error #3:  \"x/y/memory.cpp\" line 12\n\n", 0), 0u);
  EXPECT_EQ(raised[2].file, "heap.cpp");
  EXPECT_EQ(raised[3].text.rfind("Failure size > 0: \"a\\b\\heap.cpp\" line 40", 0), 0u);
  EXPECT_EQ(kx::CountRaised(RaisedFailure::ManagerError, 3), 1);
  EXPECT_EQ(kx::CountRaised(RaisedFailure::Assertion), 1);
}

TEST(Debug, AssertionEndsTheProcessUnlessContinuing) {
  // The statement runs in a child process, so turning continuing off there does not reach the
  // later tests.
  EXPECT_EXIT(
      {
        kx::SetContinueAfterFailure(false);
        DBFail("f.cpp", 1);
      },
      testing::ExitedWithCode(1), "Failure : \"f.cpp\" line 1");
}

TEST(Debug, PrintfFormatsLengthByteStringsOnlyWhenDebugging) {
  kx::SetDebugging(false);
  EXPECT_EQ(DBPrintf("x"), 0);
  kx::SetDebugging(true);
  // The first byte is the length: %p takes 3 and prints "abc", with no terminating zero needed.
  const uint8 name[] = {3, 'a', 'b', 'c'};
  EXPECT_GT(DBPrintf("%p=%ld %s", name, 42L, "ok"), 0);
  kx::SetDebugging(false);
  auto raised = kx::RaisedFailures();
  ASSERT_EQ(raised.size(), 1u);
  EXPECT_EQ(raised[0].text, "abc=42 ok");
}
