// The window layer on its own: memory zones, threads and occurrences once
// per program; per test a fresh window server, the event queue with its wake
// event, and the two pseudo-windows with recording event procedures.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devpump.h"
#include "failurelog.h"
#include "loopstate.h"
#include "mgdebug.h"
#include "mgmemory.h"
#include "mgoccur.h"
#include "mgthread.h"
#include "wevent.h"
#include "windrec.h"
#include "winneighbours.h"
#include "winserver.h"

namespace winfix {

class Env : public testing::Environment {
  void SetUp() override {
    ASSERT_EQ(InitMemoryZones(), 0);
    ASSERT_EQ(InitThreads(), 0);
    ASSERT_EQ(InitOccurrences(), 0);
  }
};

// Every event an event procedure got, as "kind" or "kind:window-tag".
inline std::vector<int32> &Delivered() {
  static std::vector<int32> d;
  return d;
}
inline int32 Record(WEvent *e, int32) {
  Delivered().push_back(e->kind);
  return 0;
}

class WindowLayerTest : public testing::Test {
 protected:
  void SetUp() override {
    kxplat::ResetWindowServer();
    kxplat::SetMessageBoxEcho(false);
    WinNeighbourHooks() = WinNeighbours{};
    kx::gLoop.depth = 0;
    kx::gLoop.keepRunning = true;
    kx::gLoop.quit = false;
    kx::gLoop.nestedCount = 0;
    kx::gLoop.tracking = false;
    ASSERT_EQ(WEventQueueCreate(1), 0);
    ASSERT_EQ(kx::StartMainLoopWaker(), 0);
    const Rect empty{};
    gAppWind = WCreate(kWEventHandler, nullptr, Record, &empty, 0, false, 0);
    gWindowManager = WCreate(kWEventHandler, nullptr, WManagerEventProc, &empty, 0, false, 0);
    WOpenEvents(true);
    Delivered().clear();
  }
  void TearDown() override {
    WEvent e;
    while (WTakeAnyQueuedEvent(&e))
      if (e.kind == weFinishDestroy) WManagerEventProc(&e, 0);
    for (Wind w = WGetFirstWindow(0); w; w = WGetFirstWindow(0)) {
      WDestroy(w);
      while (WTakeAnyQueuedEvent(&e))
        if (e.kind == weFinishDestroy) WManagerEventProc(&e, 0);
    }
    gAppWind = gWindowManager = nullptr;
    kx::StopMainLoopWaker();
    WEventQueueCreate(0);
    WOpenEvents(false);
    kx::gLoop.quit = false;
    kxplat::ResetWindowServer();
  }
  static WEvent Event(int32 kind, Wind w = nullptr, int32 word0 = 0) {
    WEvent e{};
    e.kind = kind;
    e.window = w;
    e.data[0] = word0;
    return e;
  }
  static int32 QueuedCount() { return WQueuedEventCount(); }
};

}  // namespace winfix
