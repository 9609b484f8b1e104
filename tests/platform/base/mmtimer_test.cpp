// The multimedia timer's resolution calls: limits, periods asked for and
// given back, and the failure switch.
#include "mmtimer.h"

#include <gtest/gtest.h>

using namespace kxplat;

TEST(MmTimer, PeriodsAreRecordedUntilGivenBackAndFailuresAreRefusals) {
  TIMECAPS caps{};
  ASSERT_EQ(timeGetDevCaps(&caps, sizeof caps), TIMERR_NOERROR);
  EXPECT_EQ(caps.wPeriodMin, 1u);
  EXPECT_EQ(caps.wPeriodMax, 1000000u);
  EXPECT_EQ(timeGetDevCaps(nullptr, sizeof caps), TIMERR_NOCANDO);
  // Four bytes are too few for a TIMECAPS, which holds two 32-bit periods.
  EXPECT_EQ(timeGetDevCaps(&caps, 4), TIMERR_NOCANDO);

  struct Step {
    bool begin;
    std::uint32_t period;
    std::uint32_t result, inForce;
  };
  // The rows build on each other, and the last column is the smallest period still held. After 5,
  // 1 and 1 are begun, ending 1 once leaves 1, ending it again leaves 5, a third time is refused,
  // and ending 5 leaves 0.
  const Step steps[] = {
      {true, 0, TIMERR_NOCANDO, 0},        {true, 1000001, TIMERR_NOCANDO, 0},
      {false, 5, TIMERR_NOCANDO, 0},       {true, 5, TIMERR_NOERROR, 5},
      {true, 1, TIMERR_NOERROR, 1},        {true, 1, TIMERR_NOERROR, 1},
      {false, 1, TIMERR_NOERROR, 1},       {false, 1, TIMERR_NOERROR, 5},
      {false, 1, TIMERR_NOCANDO, 5},       {false, 5, TIMERR_NOERROR, 0},
  };
  for (const Step &s : steps) {
    EXPECT_EQ(s.begin ? timeBeginPeriod(s.period) : timeEndPeriod(s.period), s.result)
        << s.begin << " " << s.period;
    EXPECT_EQ(TimerPeriodInForce(), s.inForce) << s.begin << " " << s.period;
  }

  SetTimerFailing(true);
  EXPECT_EQ(timeGetDevCaps(&caps, sizeof caps), TIMERR_NOCANDO);
  EXPECT_EQ(timeBeginPeriod(1), TIMERR_NOCANDO);
  EXPECT_EQ(TimerPeriodInForce(), 0u);
  // The switch is not tied to this test, so it is put back for whatever runs next.
  SetTimerFailing(false);
}
