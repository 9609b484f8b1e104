// The wire table in the engine wired and started as the program starts it:
// the debugger finds a wire's source node and hot point and invalidates its
// segments through the wire table, the class answers its messages, its
// link fix-up follows a compaction, and its reports have their texts.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "appenv.h"
#include "failurelog.h"
#include "kxappinit.h"
#include "kxbreakpts.h"
#include "kxclasses.h"
#include "kxenginewiring.h"
#include "kxfixlinks.h"
#include "kxgrownode.h"
#include "kxhookcheck.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxwiretable.h"
#include "mainchain.h"
#include "mgobjheap.h"
#include "shellneighbours.h"

namespace {

class WireWiring : public apptest::AppEnvTest {
 protected:
  // AppInit is left to the test. The managers are wired before Start and the subsystems after it,
  // and the wMain hook is replaced by one that only reports success.
  void Wire() {
    Config(KX_MAIN_RSC);
    ShellNeighbourHooks().wMain = [] { return MgErr{mgNoErr}; };
    InstallManagerWiring();
    Start();
    InstallSubsystemWiring();
  }
};

// Filled by the dragInvalRect hook, whose lambda captures nothing and so needs a variable it can
// reach without a capture.
std::vector<Rect> gInval;

TEST_F(WireWiring, TheDebuggerReachesWiresThroughTheStartedEngine) {
  // Cleared first, so the non-null checks after AppInit pass only if start-up itself filled the
  // hooks.
  DebugHooks() = BreakpointNeighbours{};
  Wire();
  ASSERT_EQ(AppInit(), 0);
  ASSERT_NE(DebugHooks().wireSourceNode, nullptr);
  ASSERT_NE(DebugHooks().wireHotPoint, nullptr);
  ASSERT_NE(DebugHooks().wireInvalSegments, nullptr);
  for (int32 n = 1; n <= 7; ++n) {
    uInt8 text[256] = {};
    EXPECT_EQ(GetMainResString(kWTErrorList, n, text), 0) << n;
    // The text is a Pascal string, so a length byte of 0 would mean an empty message.
    EXPECT_GT(text[0], 0) << n;
  }
  {
    OHeap bd = NewOHeap(4000, kOHeapKindBDHP, 132, 126), fp = NewOHeap(2000, kOHeapKindFPHP, 132, 126);
    kx::OHeapWord(bd, OHeapRoot(bd) + 4 * kRootLinkedHeapWord) = static_cast<int32>(reinterpret_cast<uintptr_t>(fp));
    kx::OHeapWord(fp, OHeapRoot(fp) + 4 * kRootLinkedHeapWord) = static_cast<int32>(reinterpret_cast<uintptr_t>(bd));
    auto make = [&](int32 cls, int32 size) {
      const int32 o = NewOHeapObj(bd, size, cls);
      std::memset(*bd + o, 0, size_t(size));
      return o;
    };
    // Allocated before the other objects, so that disposing of it later leaves a hole for the
    // compaction to close.
    const int32 gap = make(kClassList, 64);
    const int32 node = make(kClassStandardNode, 36), dco = make(kClassBlockDiagDataController, 36);
    const int32 term = make(kClassTerminal, 20), signal = make(kClassSignal, kSignalSize);
    int32 table = NewOHeapObj(bd, kWTInitialSize, kClassWireTable);
    ObjSendInit(bd, table);
    const Point hot{30, 40};
    std::memcpy(*bd + dco + kDCOHotPoint, &hot, sizeof hot);
    kx::ObjRec<TerminalRec>(bd, term)->owner = node;
    kx::ObjRec<TerminalRec>(bd, term)->dco = dco;
    kx::ObjRec<TerminalRec>(bd, term)->ownerSig = signal;
    int32 list = NewOHeapObj(bd, 4, kClassList);
    kx::OHeapWord(bd, list) = 0;
    ASSERT_EQ(ObjListInsert(bd, &list, term, 0), 0);
    // ObjListInsert takes the list's offset by address, so the signal is given the offset only
    // after the insertion.
    kx::OHeapWord(bd, signal + kSignalTermList) = list;
    // Horizontal first, with v before h: from (30,40) along to (30,100), then down to (50,100).
    // These two segments explain the rectangle count and the bounds checked below.
    WTAddPath(bd, &table, hot, WirePathPack(Point{20, 60}, false));
    ASSERT_NE(table, 0);
    // Signal and table refer to each other by heap offset. This back link goes stale when the
    // signal moves, unless the fix-up corrects it.
    WTHeader(bd, table)->owner = signal;
    kx::OHeapWord(bd, signal + kSignalWireTable) = table;

    EXPECT_EQ(DebugHooks().wireSourceNode(bd, signal), node);
    const Point p = DebugHooks().wireHotPoint(bd, signal);
    EXPECT_EQ(p.v, hot.v);
    EXPECT_EQ(p.h, hot.h);
    EXPECT_EQ(DebugHooks().wireSourceNode(bd, node), 0) << "not a wire";
    gInval.clear();
    WireHooks().dragInvalRect = [](OHeap, const Rect *r) -> Bool32 {
      gInval.push_back(*r);
      return true;
    };
    // With 4 passed, the first rectangle starts 2 pixels outside the hot point: 30 - 2 = 28 at the
    // top and 40 - 2 = 38 at the left.
    DebugHooks().wireInvalSegments(bd, signal, 4);
    WireHooks().dragInvalRect = nullptr;
    ASSERT_EQ(gInval.size(), 2u) << "both segments";
    EXPECT_EQ(gInval[0].top, 28);
    EXPECT_EQ(gInval[0].left, 38);

    // The class's own methods: bounds, and the owner followed through a
    // compaction by its link fix-up.
    Rect b{};
    ObjSendGetBounds(bd, table, &b, 0);
    EXPECT_EQ(b.bottom, 50);
    EXPECT_EQ(b.right, 100);
    DisposeOHeapObj(bd, gap);
    CompactOHeap(bd, HeapCompactFixup);
    // The moved objects, found by class.
    struct Found {
      int32 signal, table;
    };
    // Static so that the captureless lambda can reach it, and reset because a static keeps its
    // values when the test is repeated in one process.
    static Found found;
    found = {};
    IterOHeapObjs(bd, [](OHeap h, int32 o) {
      if (OHeapObjClass(h, o) == kClassSignal) found.signal = o;
      if (OHeapObjClass(h, o) == kClassWireTable) found.table = o;
      return int32(0);
    });
    const int32 signal2 = found.signal, table2 = found.table;
    // If nothing had moved, the owner check that follows would pass even with a fix-up that did
    // nothing.
    ASSERT_NE(signal2, signal) << "the objects moved";
    EXPECT_EQ(WTHeader(bd, table2)->owner, signal2);
    DisposeOHeap(bd);
    DisposeOHeap(fp);
  }
  for (const kx::RaisedFailure &f : kx::RaisedFailures()) ADD_FAILURE() << f.text;
  AppCleanup();
}

}  // namespace
