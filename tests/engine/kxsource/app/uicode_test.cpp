// The help, variant and run-time menu primitives compiled and run in the
// started engine: the help and menu nodes reach the run-time library's
// service hook (a recorder here) with their terminals in row order, an
// incoming error makes no call and is kept, an answer lands in the error
// out; Get Menu Selection waits on the occurrence it gave the menu until
// it fires; To Variant and Variant To Data carry a number there and back.
#include <vector>

#include "asynccode.h"
#include "kxuiservice.h"
#include "rtneighbours.h"

namespace {

using asynctest::AsyncCode;

constexpr const char *kErrT = "{b,i32,s}";

struct Call {
  int32 index;
  std::vector<int32> args;
};
std::vector<Call> gCalls;
// Get Menu Selection: how many first answers ask the node to wait.
int32 gWaitsAsked = 0;
Occurrence gMenuOccurrence = 0;

std::string gKey;
MgErr gAnswer = 0;

MgErr Record(int32 index, const int32 *args, int32 count) {
  gCalls.push_back({index, std::vector<int32>(args, args + count)});
  if (index == kControlOnlineHelpIndex) {
    auto key = reinterpret_cast<LStrHandle>(static_cast<uintptr_t>(uInt32(args[2])));
    gKey = key && *key ? std::string(reinterpret_cast<char *>((*key)->str), size_t((*key)->cnt)) : "";
  }
  if (index == kRTMGetMenuSelectionIndex && gWaitsAsked > 0) {
    --gWaitsAsked;
    *reinterpret_cast<uInt8 *>(static_cast<uintptr_t>(uInt32(args[5]))) = 1;
  }
  if (index == kRTMAddMenuSelOccurIndex) gMenuOccurrence = args[1];
  return gAnswer;
}

class UICode : public AsyncCode {
 protected:
  void SetUp() override {
    AsyncCode::SetUp();
    gCalls.clear();
    gWaitsAsked = 0;
    gMenuOccurrence = 0;
    gAnswer = 0;
    RTLibHooks().uiService = Record;
  }
  void TearDown() override {
    RTLibHooks().uiService = nullptr;
    AsyncCode::TearDown();
  }
  // The code of an error cluster indicator.
  static int32 ErrorCode(InstrHandle vi, int32 k) {
    int32 code = 0;
    if (UPtr p = Shown(vi, k)) std::memcpy(&code, p + 1, 4);
    return code;
  }
  static void SetError(VIMaker &m, int32 k, bool status, int32 code) {
    struct {
      uInt8 status;
      int32 code;
      LStrHandle source;
    } __attribute__((packed)) e{uInt8(status), code, nullptr};
    ASSERT_EQ(FPWriteControlValue(m.Panel(), m.Controller(k), &e), 0);
  }
};

// Enable Menu Tracking: error in (control 0), menubar (1), enable (2, when
// wired) -> error out (3).
struct TrackVI {
  VIMaker m{"Track.vi"};
  explicit TrackVI(bool enable) {
    const int32 in = m.Control(kErrT, "error in", false, {40, 40});
    const int32 menu = m.Control("r9", "menubar", false, {40, 100});
    const int32 on = m.Control("b", "enable", false, {40, 160});
    const int32 menuOut = m.Control("r9", "menubar out", true, {300, 140});
    const int32 out = m.Control(kErrT, "error out", true, {300, 40});
    const int32 p = m.Prim("EMNU");
    m.Wire(in, {m.Term(p, 4)});
    m.Wire(menu, {m.Term(p, 2)});
    if (enable) m.Wire(on, {m.Term(p, 3)});
    m.Wire(m.Term(p, 0), {out});
    m.Wire(m.Term(p, 1), {menuOut});
  }
};

TEST_F(UICode, AMenuNodeReachesTheServiceWithItsTerminalsInRowOrder) {
  for (bool enable : {false, true}) {
    SCOPED_TRACE(enable);
    TrackVI v(enable);
    ASSERT_EQ(v.m.Compile(), mgNoErr) << Failures();
    Set<int32>(v.m, 1, 77);
    Set<uInt8>(v.m, 2, 0);
    gCalls.clear();
    Run(v.m.vi());
    ASSERT_TRUE(TurnToIdle(v.m.vi()));
    ASSERT_EQ(gCalls.size(), 1u);
    EXPECT_EQ(gCalls[0].index, kRTMEnableMenuTrackingIndex);
    ASSERT_EQ(gCalls[0].args.size(), 3u);
    EXPECT_NE(gCalls[0].args[0], 0) << "the menubar out by its address";
    EXPECT_EQ(gCalls[0].args[1], 77);
    EXPECT_EQ(gCalls[0].args[2], enable ? 0 : 1) << "unwired: enabled";
    DisposeVI(v.m.vi(), 1);
  }
  ExpectNoAssertions();
}

TEST_F(UICode, AnIncomingErrorMakesNoCallAndAnAnswerReachesTheErrorOut) {
  TrackVI v(false);
  ASSERT_EQ(v.m.Compile(), mgNoErr);
  SetError(v.m, 0, true, 42);
  Run(v.m.vi());
  ASSERT_TRUE(TurnToIdle(v.m.vi()));
  EXPECT_TRUE(gCalls.empty());
  EXPECT_EQ(ErrorCode(v.m.vi(), 4), 42) << "kept";
  // The service's answer; without a service, not supported.
  SetError(v.m, 0, false, 0);
  gAnswer = 7;
  Run(v.m.vi());
  ASSERT_TRUE(TurnToIdle(v.m.vi()));
  EXPECT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(ErrorCode(v.m.vi(), 4), 7);
  RTLibHooks().uiService = nullptr;
  Run(v.m.vi());
  ASSERT_TRUE(TurnToIdle(v.m.vi()));
  EXPECT_EQ(ErrorCode(v.m.vi(), 4), mgNotSupported);
  DisposeVI(v.m.vi(), 1);
  kx::ClearRaisedFailures();
}

TEST_F(UICode, HelpNodesPassTheirInputsAndTheDataSpace) {
  // Control Online Help: operation (0), path (1), key (2) -> error out.
  VIMaker m{"Help.vi"};
  const int32 op = m.Control("i32", "operation", false, {40, 40});
  const int32 key = m.Control("s", "key", false, {40, 100});
  const int32 out = m.Control(kErrT, "error out", true, {300, 40});
  const int32 path = m.Control("p", "path", false, {40, 160});
  const int32 p = m.Prim("CHLP");
  m.Wire(op, {m.Term(p, 1)});
  m.Wire(path, {m.Term(p, 2)});
  m.Wire(key, {m.Term(p, 3)});
  m.Wire(m.Term(p, 0), {out});
  ASSERT_EQ(m.Compile(), mgNoErr) << Failures();
  Set<int32>(m, 0, 2);
  SetText(m, 1, "topic");
  Run(m.vi());
  ASSERT_TRUE(TurnToIdle(m.vi()));
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(gCalls[0].index, kControlOnlineHelpIndex);
  ASSERT_EQ(gCalls[0].args.size(), 4u);
  EXPECT_EQ(gCalls[0].args[0], 2);
  EXPECT_NE(gCalls[0].args[1], 0) << "the path by its value";
  EXPECT_EQ(gKey, "topic");
  EXPECT_EQ(gCalls[0].args[3], int32(reinterpret_cast<uintptr_t>(DS(m.vi()))));
  DisposeVI(m.vi(), 1);
  ExpectNoAssertions();
}

TEST_F(UICode, GetMenuSelectionWaitsOnTheOccurrenceItGaveTheMenu) {
  // Get Menu Selection: menubar (0), time-out (1) -> error out (2).
  VIMaker m{"Menu.vi"};
  const int32 menu = m.Control("r9", "menubar", false, {40, 40});
  const int32 ms = m.Control("i32", "timeout", false, {40, 100});
  const int32 out = m.Control(kErrT, "error out", true, {300, 40});
  const int32 menuOut = m.Control("r9", "menubar out", true, {300, 140});
  const int32 p = m.Prim("GMNU");
  m.Wire(m.Term(p, 2), {menuOut});
  m.Wire(menu, {m.Term(p, 3)});
  m.Wire(ms, {m.Term(p, 4)});
  m.Wire(m.Term(p, 0), {out});
  ASSERT_EQ(m.Compile(), mgNoErr) << Failures();
  Set<int32>(m, 0, 5);
  Set<int32>(m, 1, -1);
  gWaitsAsked = 1;
  Run(m.vi());
  Turns();
  ASSERT_FALSE(Idle(m.vi())) << "waiting for a selection";
  ASSERT_EQ(gCalls.size(), 2u);
  EXPECT_EQ(gCalls[0].index, kRTMGetMenuSelectionIndex);
  EXPECT_EQ(gCalls[0].args[2], 5);
  EXPECT_EQ(gCalls[0].args[3], -1);
  EXPECT_EQ(gCalls[1].index, kRTMAddMenuSelOccurIndex);
  EXPECT_EQ(gCalls[1].args[0], 5);
  ASSERT_NE(gMenuOccurrence, 0);
  ASSERT_EQ(Occur(gMenuOccurrence), 0);
  ASSERT_TRUE(TurnToIdle(m.vi()));
  ASSERT_EQ(gCalls.size(), 3u);
  EXPECT_EQ(gCalls[2].index, kRTMGetMenuSelectionIndex) << "asked again when woken";
  // A time-out of 0 never waits.
  Set<int32>(m, 1, 0);
  gWaitsAsked = 1;
  gCalls.clear();
  Run(m.vi());
  ASSERT_TRUE(TurnToIdle(m.vi()));
  EXPECT_EQ(gCalls.size(), 1u);
  DisposeVI(m.vi(), 1);
  ExpectNoAssertions();
}

TEST_F(UICode, ANumberGoesToAVariantAndBack) {
  VIMaker m{"Variant.vi"};
  const int32 in = m.Control("f64", "x", false, {40, 40});
  const int32 out = m.Control("i32", "y", true, {300, 40});
  const int32 to = m.Prim("TOLE");
  const int32 from = m.Prim("TOLV");
  const int32 type = m.ConstI32(0);
  m.Wire(in, {m.Term(to, 1)});
  m.Wire(m.Term(to, 0), {m.Term(from, 1)});
  m.Wire(type, {m.Term(from, 2)});
  m.Wire(m.Term(from, 0), {out});
  ASSERT_EQ(m.Compile(), mgNoErr) << Failures();
  Set<double>(m, 0, 41.75);
  Run(m.vi());
  ASSERT_TRUE(TurnToIdle(m.vi()));
  // The variant's conversion to an integer rounds, as automation does.
  EXPECT_EQ(ShownAs<int32>(m.vi(), 1), 42);
  DisposeVI(m.vi(), 1);
  ExpectNoAssertions();
}

TEST_F(UICode, AVIWithoutARunTimeMenuHasNoMenubar) {
  VIMaker m{"Bar.vi"};
  const int32 out = m.Control("r9", "menubar", true, {300, 40});
  const int32 p = m.Prim("CMNU");
  m.Wire(m.Term(p, 0), {out});
  ASSERT_EQ(m.Compile(), mgNoErr) << Failures();
  Run(m.vi());
  ASSERT_TRUE(TurnToIdle(m.vi()));
  EXPECT_EQ(ShownAs<int32>(m.vi(), 0), 0);
  DisposeVI(m.vi(), 1);
}

}  // namespace
