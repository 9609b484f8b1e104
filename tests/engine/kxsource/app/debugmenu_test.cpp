// The debugger's pop-up menus in the running program: the call chain
// of a paused subVI pops up a real list menu in the diagram window, and the
// row chosen with scripted input decides which caller is opened.
#include <cstring>
#include <vector>

#include "execneighbours.h"
#include "kxappneighbours.h"
#include "kxbreakpts.h"
#include "kxdataspace.h"
#include "kxexec.h"
#include "kxexecwiring.h"
#include "kxkernel.h"
#include "kxvirecord.h"
#include "menufixture.h"
#include "mgmemory.h"
#include "rtneighbours.h"

namespace {

using namespace menufix;
using namespace kxplat;

const auto *gEnv = testing::AddGlobalTestEnvironment(new drawfix::Env);

// A VI record named `name` with a data space; `Calls` makes this VI's data
// space the callee of `caller`'s node `node`.
struct ChainVI {
  UHandle vi = AZNewHClr(sizeof(InstrRec));
  UHandle dsh = DSNewHClr(kDataSpaceHeaderSize + 64);
  QElement element{};
  uInt8 params[kVIParamCallChainNode + 4] = {};
  explicit ChainVI(const char *name) {
    auto *r = reinterpret_cast<InstrRec *>(*vi);
    r->name[0] = uInt8(std::strlen(name));
    std::memcpy(r->name + 1, name, r->name[0]);
    r->ds = dsh;
    ds()->verifier = kDataSpaceTag;
    ds()->vi = vi;
  }
  ~ChainVI() {
    DSDisposeHandle(dsh);
    AZDisposeHandle(vi);
  }
  DataSpace *ds() { return DSOf(dsh); }
  void Calls(ChainVI &callee, int32 node) {
    element.verifier = kQElementTag;
    element.dsPtr = ds();
    std::memcpy(params + kVIParamCallChainNode, &node, 4);
    element.parmPtr = params;
    callee.ds()->entry.curElem = &element;
  }
};

UHandle gOpened = nullptr;
int32 gOpenCount = 0;

class DebugMenus : public MenuTest {
 protected:
  void SetUp() override {
    MenuTest::SetUp();
    savedApp_ = AppNeighbourHooks();
    savedExec_ = ExecNeighboursOf();
    savedWin_ = WinNeighbourHooks();
    savedRT_ = RTLibHooks();
    DebugHooks() = BreakpointNeighbours{};
    InstallExecWiring();
    // Only the debugger's hooks stay: the rest belongs to a running program.
    AppNeighbourHooks() = savedApp_;
    ExecNeighboursOf() = savedExec_;
    WinNeighbourHooks() = savedWin_;
    RTLibHooks() = savedRT_;
    DebugHooks().openCaller = [](UHandle vi, int32) {
      gOpened = vi;
      gOpenCount++;
    };
    gOpened = nullptr;
    gOpenCount = 0;
  }
  void TearDown() override {
    DebugHooks() = BreakpointNeighbours{};
    MenuTest::TearDown();
  }
  // Runs the call-chain menu of `vi` at (20, 20) of the document window
  // with the scripted input.
  void ChainMenu(UHandle vi, std::vector<InputEvent> script) {
    for (InputEvent &e : script) e.timeMs += Now();
    QueueInput(script);
    Wind saved = nullptr;
    WSetup(doc, &saved);
    CallChainMenu(vi, Point{20, 20});
    WRestore(saved);
  }
  // The centre of row `item` of the pop-up.
  POINT Row(int item) const {
    const POINT a = Screen(20, 20);
    return POINT{a.x + 21, a.y + 3 + (item - 1) * h + h / 2};
  }
  AppNeighbours savedApp_;
  ExecNeighbours savedExec_;
  WinNeighbours savedWin_;
  RTLibNeighbours savedRT_;
};

TEST_F(DebugMenus, TheChosenRowOfTheCallChainOpensThatCaller) {
  RunClock();
  ChainVI top("Top"), mid("Mid"), sub("Sub");
  mid.Calls(sub, 5);
  top.Calls(mid, 7);
  struct Case {
    const char *name;
    std::vector<InputEvent> script;
    UHandle opened;
  } const cases[] = {
      {"release on row 2", {MoveAt(10, Row(2).x, Row(2).y), ButtonAt(20, 1, false, Row(2).x, Row(2).y)}, top.vi},
      {"Down Enter", {KeyDownAt(10, VK_DOWN), KeyDownAt(20, VK_RETURN)}, mid.vi},
      {"Escape", {KeyDownAt(10, VK_DOWN), KeyDownAt(20, VK_ESCAPE)}, nullptr},
      {"release below the rows", {MoveAt(10, Row(4).x, Row(4).y), ButtonAt(20, 1, false, Row(4).x, Row(4).y)},
       nullptr},
  };
  for (const Case &c : cases) {
    gOpened = nullptr;
    gOpenCount = 0;
    ChainMenu(sub.vi, c.script);
    EXPECT_EQ(gOpened, c.opened) << c.name;
    EXPECT_EQ(gOpenCount, c.opened ? 1 : 0) << c.name;
    ASSERT_EQ(PendingInputCount(), 0u) << c.name;
  }
}

TEST_F(DebugMenus, NoRowsNoMenu) {
  // A top-level VI has no callers: nothing pops up, nothing waits for input.
  ChainVI alone("Alone");
  const char *none[] = {nullptr};
  EXPECT_EQ(DebugPopUpMenu(none, 0, Point{20, 20}), -1);
  CallChainMenu(alone.vi, Point{20, 20});
  EXPECT_EQ(gOpenCount, 0);
}

}  // namespace
