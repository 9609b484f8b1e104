// The occurrence primitives compiled and run in the started engine on the
// test clock: Generate Occurrence makes one occurrence for the life of its
// VI, Wait On Occurrence waits until the occurrence fires (for ever without
// a time-out, earlier firings ignored), times out, and leaves when its VI
// is reset; Set Occurrence fires it; Call Chain names the running VI.
//
// An occurrence travels on the diagram as a handle-typed value, which the
// panel's copies would treat as a handle: the tests find it in the VI's
// data space instead (the one word there that the occurrence jar knows).
#include "asynccode.h"

namespace {

using asynctest::AsyncCode;

// Generate Occurrence into Wait On Occurrence: time-out (control 0, when
// wired), timed out (indicator 1).
struct WaiterVI {
  VIMaker m{"Waiter.vi"};
  explicit WaiterVI(bool timeout) {
    const int32 ms = m.Control("i32", "timeout", false, {40, 100});
    const int32 out = m.Control("b", "timed out", true, {200, 40});
    const int32 g = m.Prim("GNOC");
    const int32 w = m.Prim("WTOC");
    m.Wire(m.Term(g, 0), {m.Term(w, 1)});
    if (timeout) m.Wire(ms, {m.Term(w, 2)});
    m.Wire(m.Term(w, 0), {out});
  }
};
// Generate Occurrence into Set Occurrence.
struct SetterVI {
  VIMaker m{"Setter.vi"};
  SetterVI() {
    const int32 g = m.Prim("GNOC");
    const int32 s = m.Prim("STOC");
    m.Wire(m.Term(g, 0), {m.Term(s, 0)});
  }
};

int32 CountFirings(int32 arg) {
  ++*reinterpret_cast<int32 *>(static_cast<uintptr_t>(uInt32(arg)));
  return 0;
}

class OccurCode : public AsyncCode {
 protected:
  // The occurrence in the VI's data space (0 when there is none), found
  // without firing it.
  static Occurrence Find(InstrHandle vi) {
    DataSpace *ds = DS(vi);
    if (!ds) return 0;
    const OccurrenceHandler h = AllocOccurHdlr(0, nullptr, 0);
    Occurrence found = 0;
    const auto *words = reinterpret_cast<const uInt32 *>(ds);
    for (int32 i = 0; i * 4 + 4 <= ds->dsSize && !found; ++i)
      if (words[i] && BindOccurHdlr(h, words[i], CountFirings, 0) == mgNoErr) found = words[i];
    DeallocOccurHdlr(h);
    return found;
  }
};

TEST_F(OccurCode, AWaitEndsWhenTheOccurrenceFires) {
  WaiterVI w(false);
  ASSERT_EQ(w.m.Compile(), mgNoErr) << Failures();
  const Occurrence occ = Find(w.m.vi());
  ASSERT_NE(occ, 0) << "made by the VI's INIT";
  // An earlier firing does not count.
  ASSERT_EQ(Occur(occ), 0);
  Turns();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Run(w.m.vi());
    Turns();
    Advance(3'600'000);
    Turns();
    EXPECT_FALSE(Idle(w.m.vi())) << "no time-out: waits for ever";
    ASSERT_EQ(Occur(occ), 0);
    ASSERT_TRUE(TurnToIdle(w.m.vi()));
    EXPECT_FALSE(ShownAs<uInt8>(w.m.vi(), 1));
    EXPECT_EQ(Find(w.m.vi()), occ) << "one occurrence for the VI's life";
  }
  // The occurrence goes with its VI.
  DisposeVI(w.m.vi(), 1);
  EXPECT_NE(Occur(occ), 0);
  ExpectNoAssertions();
}

TEST_F(OccurCode, AWaitWithATimeOutTimesOut) {
  WaiterVI w(true);
  ASSERT_EQ(w.m.Compile(), mgNoErr);
  const Occurrence occ = Find(w.m.vi());
  Set<int32>(w.m, 0, 250);
  Run(w.m.vi());
  Turns();
  Advance(249);
  Turns();
  EXPECT_FALSE(Idle(w.m.vi()));
  Advance(1);
  ASSERT_TRUE(TurnToIdle(w.m.vi()));
  EXPECT_TRUE(ShownAs<uInt8>(w.m.vi(), 1));
  // Fired before its time-out: not timed out.
  Run(w.m.vi());
  Turns();
  ASSERT_EQ(Occur(occ), 0);
  ASSERT_TRUE(TurnToIdle(w.m.vi()));
  EXPECT_FALSE(ShownAs<uInt8>(w.m.vi(), 1));
  DisposeVI(w.m.vi(), 1);
  ExpectNoAssertions();
}

TEST_F(OccurCode, AResetWhileWaitingFiresTheHandlerAndTheClumpLeaves) {
  WaiterVI w(false);
  ASSERT_EQ(w.m.Compile(), mgNoErr);
  const Occurrence occ = Find(w.m.vi());
  Run(w.m.vi());
  Turns();
  ASSERT_FALSE(Idle(w.m.vi()));
  ASSERT_EQ(AbortVI(reinterpret_cast<UHandle>(w.m.vi())), 0);
  ASSERT_TRUE(TurnToIdle(w.m.vi()));
  EXPECT_FALSE(ShownAs<uInt8>(w.m.vi(), 1)) << "left through the reset check: the output was not written";
  // A later firing finds nothing waiting.
  ASSERT_EQ(Occur(occ), 0);
  Turns();
  EXPECT_TRUE(Idle(w.m.vi()));
  DisposeVI(w.m.vi(), 1);
  kx::ClearRaisedFailures();
}

TEST_F(OccurCode, SetOccurrenceFiresIt) {
  SetterVI s;
  ASSERT_EQ(s.m.Compile(), mgNoErr);
  const Occurrence occ = Find(s.m.vi());
  ASSERT_NE(occ, 0);
  int32 fired = 0;
  const OccurrenceHandler h = AllocOccurHdlr(occ, CountFirings, int32(reinterpret_cast<uintptr_t>(&fired)));
  ASSERT_EQ(OnOccurrence(h, 1), 0);
  Run(s.m.vi());
  ASSERT_TRUE(TurnToIdle(s.m.vi()));
  ASSERT_TRUE(TurnUntil([&] { return fired == 1; }));
  DeallocOccurHdlr(h);
  DisposeVI(s.m.vi(), 1);
  ExpectNoAssertions();
}

TEST_F(OccurCode, CallChainNamesTheRunningVI) {
  VIMaker m{"Chain.vi"};
  const int32 out = m.Control("[1]s", "call chain", true, {200, 40});
  const int32 c = m.Prim("CALL");
  m.Wire(m.Term(c, 0), {out});
  ASSERT_EQ(m.Compile(), mgNoErr);
  Run(m.vi());
  ASSERT_TRUE(TurnToIdle(m.vi()));
  UHandle names = ShownAs<UHandle>(m.vi(), 0);
  ASSERT_NE(names, nullptr);
  ASSERT_EQ(*reinterpret_cast<int32 *>(*names), 1);
  LStrHandle first = nullptr;
  std::memcpy(&first, *names + 4, 4);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>((*first)->str), size_t((*first)->cnt)), "Chain.vi");
  DisposeVI(m.vi(), 1);
  ExpectNoAssertions();
}

}  // namespace
