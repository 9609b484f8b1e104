#include <gtest/gtest.h>

#include "failurelog.h"

namespace {

// Every test starts with continue-after-failure on and an empty log of
// raised failures, whatever the test before it did.
class FailureLogReset : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo &) override {
    kx::SetContinueAfterFailure(true);
    kx::ClearRaisedFailures();
  }
};

}  // namespace

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new FailureLogReset);
  return RUN_ALL_TESTS();
}
