// The millisecond waits compiled and run in the started engine on the test
// clock: Wait (ms) resumes once its time has passed while another VI runs
// on the same thread meanwhile, Wait Until Next ms Multiple ends at the
// next multiple, 0 does not wait, deadlines across the wrap of the
// millisecond clock hold, and an aborted VI leaves its wait.
#include "asynccode.h"

namespace {

using asynctest::AsyncCode;

// Milliseconds (control 0) into the wait, its timer value out (indicator
// 1).
struct WaitVI {
  VIMaker m;
  explicit WaitVI(const char *code, const char *name = "Wait.vi") : m(name) {
    const int32 ms = m.Control("u32", "milliseconds", false, {40, 40});
    const int32 timer = m.Control("u32", "timer", true, {200, 40});
    const int32 w = m.Prim(code);
    m.Wire(ms, {m.Term(w, 1)});
    m.Wire(m.Term(w, 0), {timer});
  }
};

class WaitCode : public AsyncCode {
 protected:
  static uInt32 Now() { return kxplat::TickCountMs(); }
};

struct Case {
  const char *code;
  uInt32 start;  // the clock's millisecond value when the VI starts
  uInt32 ms;
  uInt32 end;    // when the wait ends (its timer value)
};

TEST_F(WaitCode, AWaitEndsAtItsDeadlineAndNoSooner) {
  const Case cases[] = {
      {"WAIT", 1'000'000, 100, 1'000'100},
      {"WATI", 1'000'050, 100, 1'000'100},
      {"WATI", 1'000'100, 100, 1'000'200},  // strictly after now
      {"WAIT", 1'000'000, 0, 1'000'000},
      {"WATI", 1'000'000, 0, 1'000'000},
      // Across the wrap of the millisecond clock.
      {"WAIT", 0xFFFFFFE2u, 100, 70},
      {"WATI", 0xFFFFFF9Cu, 1000, 0xFFFFFFFFu / 1000 * 1000 + 1000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.code) + " " + std::to_string(c.ms) + " at " + std::to_string(c.start));
    kxplat::SetFakeClock(int64_t(c.start) * 1000 + (int64_t(1) << 32) * 1000 * 2, 0);
    ASSERT_EQ(Now(), c.start);
    WaitVI v(c.code);
    ASSERT_EQ(v.m.Compile(), mgNoErr);
    Set<uInt32>(v.m, 0, c.ms);
    Run(v.m.vi());
    Turns();
    const uInt32 wait = c.end - c.start;
    if (wait > 0) {
      EXPECT_FALSE(Idle(v.m.vi())) << "waiting";
      Advance(wait - 1);
      Turns();
      EXPECT_FALSE(Idle(v.m.vi())) << "one millisecond early";
      Advance(1);
    }
    ASSERT_TRUE(TurnToIdle(v.m.vi()));
    EXPECT_EQ(ShownAs<uInt32>(v.m.vi(), 1), c.end);
    DisposeVI(v.m.vi(), 1);
  }
  ExpectNoAssertions();
}

TEST_F(WaitCode, AnotherVIOfTheThreadRunsWhileOneWaits) {
  WaitVI slow("WAIT", "Slow.vi"), quick("WAIT", "Quick.vi");
  ASSERT_EQ(slow.m.Compile(), mgNoErr);
  ASSERT_EQ(quick.m.Compile(), mgNoErr);
  Set<uInt32>(slow.m, 0, 500);
  Set<uInt32>(quick.m, 0, 0);
  const uInt32 start = Now();
  Run(slow.m.vi());
  Turns();
  ASSERT_FALSE(Idle(slow.m.vi()));
  Run(quick.m.vi());
  ASSERT_TRUE(TurnToIdle(quick.m.vi())) << "the thread is not held by the waiting clump";
  EXPECT_EQ(ShownAs<uInt32>(quick.m.vi(), 1), start);
  EXPECT_FALSE(Idle(slow.m.vi()));
  Advance(500);
  ASSERT_TRUE(TurnToIdle(slow.m.vi()));
  EXPECT_EQ(ShownAs<uInt32>(slow.m.vi(), 1), start + 500);
  // A second run waits again, from its own start.
  Run(slow.m.vi());
  Turns();
  EXPECT_FALSE(Idle(slow.m.vi()));
  Advance(500);
  ASSERT_TRUE(TurnToIdle(slow.m.vi()));
  EXPECT_EQ(ShownAs<uInt32>(slow.m.vi(), 1), start + 1000);
  DisposeVI(quick.m.vi(), 1);
  DisposeVI(slow.m.vi(), 1);
  ExpectNoAssertions();
}

TEST_F(WaitCode, AnAbortedVILeavesItsWait) {
  WaitVI v("WAIT");
  ASSERT_EQ(v.m.Compile(), mgNoErr);
  Set<uInt32>(v.m, 0, 60'000);
  Run(v.m.vi());
  Turns();
  ASSERT_FALSE(Idle(v.m.vi()));
  ASSERT_EQ(AbortVI(reinterpret_cast<UHandle>(v.m.vi())), 0);
  ASSERT_TRUE(TurnToIdle(v.m.vi())) << "the reset fired the handler: no time passed";
  EXPECT_EQ(ShownAs<uInt32>(v.m.vi(), 1), 0u) << "the output was never written";
  // The deadline passing later puts nothing back on a run queue.
  Advance(60'000);
  Turns();
  EXPECT_TRUE(Idle(v.m.vi()));
  DisposeVI(v.m.vi(), 1);
  kx::ClearRaisedFailures();
}

int32 Ignore(int32) { return 0; }

// The wait's occurrence fired early (as anything may fire it): the clump
// wakes, finds its deadline still ahead and waits on until it comes.
TEST_F(WaitCode, AnEarlyFiringIsCheckedAgainstTheDeadline) {
  WaitVI v("WAIT");
  ASSERT_EQ(v.m.Compile(), mgNoErr);
  // The node's occurrence: the one word of the data space the occurrence
  // jar knows (found without firing it).
  DataSpace *ds = DS(v.m.vi());
  const OccurrenceHandler probe = AllocOccurHdlr(0, nullptr, 0);
  Occurrence occ = 0;
  const auto *words = reinterpret_cast<const uInt32 *>(ds);
  for (int32 i = 0; i * 4 + 4 <= ds->dsSize && !occ; ++i)
    if (words[i] && BindOccurHdlr(probe, words[i], Ignore, 0) == mgNoErr) occ = words[i];
  DeallocOccurHdlr(probe);
  ASSERT_NE(occ, 0);
  Set<uInt32>(v.m, 0, 1000);
  const uInt32 start = Now();
  Run(v.m.vi());
  Turns();
  Advance(400);
  ASSERT_EQ(Occur(occ), 0);
  Turns(200);
  EXPECT_FALSE(Idle(v.m.vi())) << "woken early, still waiting";
  Advance(599);
  Turns();
  EXPECT_FALSE(Idle(v.m.vi()));
  Advance(1);
  ASSERT_TRUE(TurnToIdle(v.m.vi()));
  EXPECT_EQ(ShownAs<uInt32>(v.m.vi(), 1), start + 1000);
  DisposeVI(v.m.vi(), 1);
  ExpectNoAssertions();
}

}  // namespace
