// The event queue and the main loop.
#include <cstring>

#include "mgerrors.h"
#include "pool.h"
#include "winfixture.h"

using namespace winfix;

namespace {

const auto *gEnv = testing::AddGlobalTestEnvironment(new Env);

class EventQueue : public WindowLayerTest {};

TEST_F(EventQueue, CoalescingTable) {
  const Rect empty{};
  Wind other = WCreate(kWEventHandler, nullptr, Record, &empty, 0, false, 0);
  struct Case {
    const char *what;
    WEvent first, second;
    int32 expected;
  } cases[] = {
      {"two draws for one window", Event(weWindDraw, gAppWind), Event(weWindDraw, gAppWind), 1},
      {"draws for two windows", Event(weWindDraw, gAppWind), Event(weWindDraw, other), 2},
      {"two kinds", Event(weWindDraw, gAppWind), Event(weWindSize, gAppWind), 2},
      {"user events with equal words", Event(weUserEventNeg, gAppWind, 7), Event(weUserEventNeg, gAppWind, 7), 1},
      {"user events with other words", Event(weUserEventNeg, gAppWind, 7), Event(weUserEventNeg, gAppWind, 8), 2},
      {"1000 with other words", Event(weUserEvent, gAppWind, 1), Event(weUserEvent, gAppWind, 2), 2},
      {"null window is the application window", Event(weWindDraw, nullptr), Event(weWindDraw, kAppWind), 1},
  };
  for (const Case &c : cases) {
    WEvent e;
    while (WTakeAnyQueuedEvent(&e)) {
    }
    ASSERT_EQ(WPostEvent(&c.first, 1, 0), 0) << c.what;
    ASSERT_EQ(WPostEvent(&c.second, 1, 0), 0) << c.what;
    EXPECT_EQ(QueuedCount(), c.expected) << c.what;
  }
  // Without coalescing both stay.
  WEvent e;
  while (WTakeAnyQueuedEvent(&e)) {
  }
  WEvent d = Event(weWindDraw, gAppWind);
  WPostEvent(&d, 0, 0);
  WPostEvent(&d, 0, 0);
  EXPECT_EQ(QueuedCount(), 2);
}

TEST_F(EventQueue, SizeStartsAt2864AndKeeps16SpareEntries) {
  EXPECT_EQ(AZGetHandleSize(WEventQueueHandle()), kQueueStartSize);
  struct Row {
    int32 posted;
    int32 size;
  } rows[] = {{49, 2864}, {50, 44 * 50 + 708}, {51, 44 * 51 + 708}, {200, 44 * 200 + 708}};
  int32 posted = 0;
  for (const Row &r : rows) {
    while (posted < r.posted) {
      WEvent e = Event(100 + posted++, gAppWind);
      ASSERT_EQ(WPostEvent(&e, 0, 0), 0);
    }
    EXPECT_EQ(AZGetHandleSize(WEventQueueHandle()), r.size) << r.posted;
  }
  // A queue that cannot grow refuses the post and stays as it was.
  kxplat::PoolFailAfter(kxplat::PoolDefault(), 0);
  WEvent e = Event(999, gAppWind);
  EXPECT_EQ(WPostEvent(&e, 0, 0), mFullErr);
  kxplat::PoolFailAfter(kxplat::PoolDefault(), -1);
  EXPECT_EQ(QueuedCount(), 200);
}

// A queue filling faster than it drains grows by one entry a post; its
// entries must not move on every post (a burst would copy the whole queue
// each time), so the block keeps room to grow in place.
TEST_F(EventQueue, GrowingQueueMovesRarely) {
  int moves = 0;
  UPtr was = *WEventQueueHandle();
  for (int32 i = 0; i < 5000; ++i) {
    WEvent e = Event(100 + i, gAppWind);
    ASSERT_EQ(WPostEvent(&e, 0, 0), 0);
    if (*WEventQueueHandle() != was) {
      ++moves;
      was = *WEventQueueHandle();
    }
  }
  EXPECT_EQ(AZGetHandleSize(WEventQueueHandle()), 44 * 5000 + 708) << "the size rule holds";
  EXPECT_LE(moves, 16);
  WEvent e;
  while (WTakeAnyQueuedEvent(&e)) {
  }
}

TEST_F(EventQueue, CallerErrorsAreConsistencyFailures) {
  kx::ClearRaisedFailures();
  WEvent e = Event(weWindDraw, kPortWind);
  EXPECT_NE(WPostEvent(&e, 0, 0), 0);
  e = Event(weWindDraw, gAppWind);
  EXPECT_NE(WPostEvent(&e, 0, 3), 0);
  EXPECT_EQ(QueuedCount(), 0);
  int asserts = 0;
  for (const auto &f : kx::RaisedFailures()) asserts += f.kind == kx::RaisedFailure::Assertion ? 1 : 0;
  EXPECT_EQ(asserts, 2);
  WEventQueueCreate(0);
  EXPECT_EQ(WPostEvent(&e, 0, 0), mFullErr) << "no queue";
  WEventQueueCreate(1);
}

TEST_F(EventQueue, OnlyKind37LeavesBeforeEventsAreOpened) {
  WOpenEvents(false);
  for (int32 kind : {weOpenDocument, weEndModalLoop, weEndLaunchArgs}) {
    WEvent e = Event(kind, gAppWind);
    WPostEvent(&e, 0, 1);
  }
  EXPECT_EQ(WEventsPending(), 2) << "the count from the first deliverable entry";
  WEvent got;
  ASSERT_TRUE(WGetQueuedEvent(&got));
  EXPECT_EQ(got.kind, weEndModalLoop);
  EXPECT_FALSE(WGetQueuedEvent(&got));
  WOpenEvents(true);
  ASSERT_TRUE(WGetQueuedEvent(&got));
  EXPECT_EQ(got.kind, weOpenDocument);
  ASSERT_TRUE(WGetQueuedEvent(&got));
  EXPECT_EQ(got.kind, weEndLaunchArgs);
}

// An event posted for the enclosing loop waits until the inner loop ends.
int32 DialogProc(WEvent *e, int32) {
  Delivered().push_back(e->kind);
  if (e->kind == 500) {
    WEvent here{};
    here.kind = 502;
    here.window = gAppWind;
    WPostEvent(&here, 0, 0);
    WMainLoop(1, nullptr);  // the dialog's loop
    Delivered().push_back(-500);
  }
  if (e->kind == 502) {
    // Inside the dialog's loop: one event for the loop that encloses it, and
    // the dialog's end.
    WEvent later{};
    later.kind = 501;
    later.window = gAppWind;
    WPostEvent(&later, 0, 2);
    WEvent end{};
    end.kind = weEndModalLoop;
    end.window = gAppWind;
    WPostEvent(&end, 0, 0);
  }
  if (e->kind == weEndModalLoop) WQuitNestedMainLoop();
  if (e->kind == 501) WQuit();
  return 0;
}

TEST_F(EventQueue, LevelsAndNesting) {
  WSetEventProc(gAppWind, DialogProc);
  WEvent start = Event(500, gAppWind);
  WPostEvent(&start, 0, 0);
  WMainLoop(1, nullptr);
  EXPECT_EQ(Delivered(), (std::vector<int32>{500, 502, weEndModalLoop, -500, 501}));
  EXPECT_EQ(WLoopDepth(), 0);
}

TEST_F(EventQueue, Kind48EndsOnlyTheFirstLevelOfANestedRun) {
  // At the top level it is taken and dropped; the loop goes on.
  WEvent e48 = Event(weEndNestedLoop, gAppWind), after = Event(600, gAppWind);
  WPostEvent(&e48, 0, 0);
  WPostEvent(&after, 0, 0);
  WMainLoop(0, nullptr);
  WMainLoop(0, nullptr);
  EXPECT_EQ(Delivered(), (std::vector<int32>{600}));
  // In a nested run it ends exactly that loop.
  Delivered().clear();
  WPostEvent(&e48, 0, 0);
  WPostEvent(&after, 0, 0);
  WRunNestedMainLoop();
  EXPECT_TRUE(Delivered().empty()) << "ended before the next event";
  EXPECT_EQ(QueuedCount(), 1);
}

TEST_F(EventQueue, OneTurnTakesOneMessageAndOneEvent) {
  static int32 messages = 0;
  kxplat::WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = [](kxplat::HWND h, kxplat::UINT m, kxplat::WPARAM wp, kxplat::LPARAM lp) -> kxplat::LRESULT {
    if (m == kxplat::WM_USER) ++messages;
    return kxplat::DefWindowProcA(h, m, wp, lp);
  };
  wc.lpszClassName = "Counting";
  ASSERT_NE(kxplat::RegisterClassExA(&wc), 0);
  kxplat::HWND c = kxplat::CreateWindowExA(0, "Counting", "", kxplat::WS_POPUP, 0, 0, 1, 1, 0, 0, 0, nullptr);
  messages = 0;
  for (int i = 0; i < 3; ++i) kxplat::PostMessageA(c, kxplat::WM_USER, 0, 0);
  for (int32 kind : {700, 701}) {
    WEvent e = Event(kind, gAppWind);
    WPostEvent(&e, 0, 0);
  }
  EXPECT_TRUE(WMainLoop(0, nullptr));
  EXPECT_EQ(messages, 1);
  EXPECT_EQ(Delivered(), (std::vector<int32>{700}));
  EXPECT_EQ(WLoopDepth(), 0);
}

TEST_F(EventQueue, FilterNeutralisesAndForgetsWindowEvents) {
  const Rect empty{};
  Wind other = WCreate(kWEventHandler, nullptr, Record, &empty, 0, false, 0);
  for (Wind w : {gAppWind, other, gAppWind}) {
    WEvent e = Event(800, w);
    WPostEvent(&e, 0, 0);
  }
  WForgetWindowEvents(other);
  EXPECT_EQ(QueuedCount(), 3) << "neutralised, not removed";
  WMainLoop(0, nullptr);
  WMainLoop(0, nullptr);
  WMainLoop(0, nullptr);
  EXPECT_EQ(Delivered(), (std::vector<int32>{800, 800}));
}

TEST_F(EventQueue, DestroyedWindowIsFreedAtTheTopLevel) {
  const Rect empty{};
  Wind w = WCreate(kWEventHandler, nullptr, Record, &empty, 0, false, 0);
  WEvent mine = Event(900, w);
  WPostEvent(&mine, 0, 0);
  WDestroy(w);
  EXPECT_TRUE(WIsDestroyed(w));
  EXPECT_NE(WGetFirstWindow(0), w) << "off the window list at once";
  WMainLoop(0, nullptr);  // the queued 900 (to nobody now)
  WMainLoop(0, nullptr);  // the completion
  EXPECT_TRUE(Delivered().empty());
  EXPECT_EQ(QueuedCount(), 0);
  // An event handler window titles itself.
  uInt8 title[256];
  WGetTitle(gAppWind, title);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(title + 1), title[0]), "Event handler");
  // Quitting ends the loop and makes sending deliver nothing.
  WQuit();
  EXPECT_EQ(WMainLoop(1, nullptr), 0);
  WEvent e = Event(1, gAppWind);
  EXPECT_EQ(WSendEvent(&e), 0);
}

}  // namespace

namespace {

// Taking the oldest events moves nothing until the spent ones are as many as
// the live ones; the queue keeps its order through every reclaim.
TEST_F(EventQueue, OrderHoldsThroughReclaims) {
  int32 next = 0, expected = 0;
  for (int round = 0; round < 5; ++round) {
    for (int i = 0; i < 150; ++i) {
      WEvent e = Event(10000 + next++, gAppWind);
      ASSERT_EQ(WPostEvent(&e, 0, 0), 0);
    }
    for (int i = 0; i < 120; ++i) {
      WEvent got;
      ASSERT_TRUE(WGetQueuedEvent(&got));
      ASSERT_EQ(got.kind, 10000 + expected++);
    }
  }
  EXPECT_EQ(QueuedCount(), 5 * 30);
  EXPECT_LE(AZGetHandleSize(WEventQueueHandle()), 44 * (2 * 150 + 1) + 708) << "spent entries do not pile up";
  WEvent got;
  while (WGetQueuedEvent(&got)) ASSERT_EQ(got.kind, 10000 + expected++);
  EXPECT_EQ(expected, next);
}

}  // namespace
