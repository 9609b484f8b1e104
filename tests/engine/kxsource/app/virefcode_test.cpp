// Open Connection and Close Connection on VI-server references, compiled
// and run in the started engine: the request is posted to the
// user-interface thread, which opens (by name) or releases the reference,
// and the clump resumes; an unknown name gives an error and no refnum; a
// VI reset while its request is posted leaves, and a reference made for it
// meanwhile is released rather than lost.
#include "asynccode.h"
#include "kxdeferred.h"
#include "kxviserver.h"
#include "rtneighbours.h"

namespace {

using asynctest::AsyncCode;

constexpr const char *kVIRefT = "r8.2(v)";

// Opens a reference to the VI named (control 0; the class is control 1)
// and closes it: the refnum (2), the open's status (3), the close's status
// (4).
struct OpenCloseVI {
  VIMaker m{"Opener.vi"};
  explicit OpenCloseVI(bool close) {
    const int32 name = m.Control("s", "name", false, {40, 40});
    const int32 cls = m.Control(kVIRefT, "class", false, {40, 100});
    const int32 ref = m.Control(kVIRefT, "refnum", true, {300, 40});
    const int32 openStatus = m.Control("i32", "open status", true, {300, 100});
    const int32 closeStatus = m.Control("i32", "close status", true, {300, 160});
    const int32 open = m.Prim("COPN");
    m.Wire(name, {m.Term(open, 2)});
    m.Wire(cls, {m.Term(open, 3)});
    m.Wire(m.Term(open, 1), {openStatus});
    if (close) {
      const int32 c = m.Prim("CCLS");
      m.Wire(m.Term(open, 0), {ref, m.Term(c, 1)});
      m.Wire(m.Term(c, 0), {closeStatus});
    } else {
      m.Wire(m.Term(open, 0), {ref});
    }
  }
};

class VIRefCode : public AsyncCode {
 protected:
  // The target VI while it is loaded (the server closes a VI whose last
  // reference goes, when nothing else holds it).
  static InstrHandle Target() {
    return reinterpret_cast<InstrHandle>(FindVIByName(reinterpret_cast<ConstPStr>("\x09Target.vi")));
  }
  static int32 TargetRefs() {
    int32 count = 0;
    if (InstrHandle vi = Target()) VIHasVIRefs(vi, &count);
    return count;
  }
  static void DisposeTarget() {
    if (InstrHandle vi = Target()) DisposeVI(vi, 1);
  }
};

TEST_F(VIRefCode, AReferenceIsOpenedByNameOnTheUserInterfaceThreadAndClosed) {
  VIMaker target{"Target.vi"};
  ASSERT_EQ(target.Compile(), mgNoErr);
  OpenCloseVI v(true);
  ASSERT_EQ(v.m.Compile(), mgNoErr) << Failures();
  SetText(v.m, 0, "Target.vi");
  Run(v.m.vi());
  ASSERT_TRUE(TurnToIdle(v.m.vi()));
  EXPECT_EQ(ShownAs<int32>(v.m.vi(), 3), 0);
  EXPECT_NE(ShownAs<int32>(v.m.vi(), 2), 0);
  EXPECT_EQ(ShownAs<int32>(v.m.vi(), 4), 0);
  EXPECT_EQ(TargetRefs(), 0) << "closed";
  // An unknown name: an error and no refnum.
  SetText(v.m, 0, "Nowhere.vi");
  Run(v.m.vi());
  ASSERT_TRUE(TurnToIdle(v.m.vi()));
  EXPECT_NE(ShownAs<int32>(v.m.vi(), 3), 0);
  EXPECT_EQ(ShownAs<int32>(v.m.vi(), 2), 0);
  DisposeVI(v.m.vi(), 1);
  DisposeTarget();
  kx::ClearRaisedFailures();
}

TEST_F(VIRefCode, AReferenceLeftOpenIsReleasedWhenTheRunEnds) {
  VIMaker target{"Target.vi"};
  ASSERT_EQ(target.Compile(), mgNoErr);
  OpenCloseVI v(false);
  ASSERT_EQ(v.m.Compile(), mgNoErr) << Failures();
  SetText(v.m, 0, "Target.vi");
  Run(v.m.vi());
  ASSERT_TRUE(TurnToIdle(v.m.vi()));
  EXPECT_EQ(ShownAs<int32>(v.m.vi(), 3), 0);
  EXPECT_NE(ShownAs<int32>(v.m.vi(), 2), 0);
  Turns();
  EXPECT_EQ(TargetRefs(), 0) << "released by the run's clean-up";
  DisposeVI(v.m.vi(), 1);
  DisposeTarget();
  ExpectNoAssertions();
}

TEST_F(VIRefCode, AResetWhileTheRequestIsPostedLeavesAndLosesNoReference) {
  VIMaker target{"Target.vi"};
  ASSERT_EQ(target.Compile(), mgNoErr);
  OpenCloseVI v(false);
  ASSERT_EQ(v.m.Compile(), mgNoErr) << Failures();
  SetText(v.m, 0, "Target.vi");
  ASSERT_EQ(DoRunCommand(v.m.vi(), 0), 0);
  // The clump runs and posts its request; the event is not delivered yet.
  for (int i = 0; i < 20 && TargetRefs() == 0; ++i) {
    ChkOccurrences();
    WBackgroundSlice(0);
  }
  ASSERT_FALSE(Idle(v.m.vi()));
  ASSERT_EQ(AbortVI(reinterpret_cast<UHandle>(v.m.vi())), 0);
  ASSERT_TRUE(TurnToIdle(v.m.vi()));
  Turns();
  // A reference the request made after the reset is gone by the time the
  // VI is disposed at the latest.
  DisposeVI(v.m.vi(), 1);
  Turns();
  EXPECT_EQ(TargetRefs(), 0);
  DisposeTarget();
  kx::ClearRaisedFailures();
}

// Without the user-interface side no request can be posted: the node
// stops the VI with the error instead of leaving its clump waiting for an
// occurrence nobody fires.
TEST_F(VIRefCode, ARequestThatCannotBePostedStopsTheVIInsteadOfWaiting) {
  VIMaker target{"Target.vi"};
  ASSERT_EQ(target.Compile(), mgNoErr);
  OpenCloseVI v(false);
  ASSERT_EQ(v.m.Compile(), mgNoErr) << Failures();
  SetText(v.m, 0, "Target.vi");
  Set<int32>(v.m, 3, 99);
  const auto proc = RTLibHooks().callByRefProc;
  RTLibHooks().callByRefProc = nullptr;
  Run(v.m.vi());
  const bool idle = TurnToIdle(v.m.vi());
  RTLibHooks().callByRefProc = proc;
  ASSERT_TRUE(idle);
  EXPECT_EQ(ShownAs<int32>(v.m.vi(), 3), 99) << "left through the error exit";
  EXPECT_EQ(TargetRefs(), 0);
  DisposeVI(v.m.vi(), 1);
  DisposeTarget();
  kx::ClearRaisedFailures();
}

}  // namespace
