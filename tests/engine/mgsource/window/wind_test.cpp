// Windows and window procedures: creation and its system styles, floating
// and modal windows, the application's activation, closing, styles,
// deferred freeing and the refusals.
#include <algorithm>

#include "mgerrors.h"
#include "wmfixture.h"

using namespace kxplat;
using namespace winfix;

namespace {

const auto *gEnv = testing::AddGlobalTestEnvironment(new Env);

struct CreateCase {
  const char *name;
  int32 style;
  Rect bounds;
  const char *cls;
  DWORD sysHas, sysLacks, exHas;
  int16 height, width;  // of the port rectangle
};

TEST_F(WindowManagerTest, CreationMakesTheSystemWindowTheStyleAsks) {
  const CreateCase cases[] = {
      {"document", kWDocFrame | kWCloseable | kWResizable | kWMinimisable, {100, 100, 300, 400}, "KXDChild",
       WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MAXIMIZEBOX | WS_MINIMIZEBOX | WS_CLIPCHILDREN, WS_POPUP,
       WS_EX_CLIENTEDGE | WS_EX_APPWINDOW, 200, 300},
      {"empty bounds", 0, {0, 0, 0, 0}, "KXDChild", WS_POPUP | WS_CLIPCHILDREN, WS_BORDER | WS_CAPTION, 0, 5, 5},
      {"bordered pop-up", kWBordered, {50, 60, 80, 100}, "KXDChild", WS_POPUP | WS_BORDER, WS_DLGFRAME, 0, 30, 40},
      {"floating menu", kWFloating | kWModal, {10, 10, 40, 90}, "KXMenuWnd", WS_POPUP, DS_MODALFRAME,
       WS_EX_TOPMOST, 30, 80},
      {"resizable dialog", kWModal | kWDocFrame | kWResizable | kWMinimisable, {100, 100, 200, 200}, "KXDChild",
       WS_CAPTION | WS_THICKFRAME | DS_MODALFRAME, WS_MINIMIZEBOX, WS_EX_DLGMODALFRAME, 100, 100},
  };
  for (const CreateCase &c : cases) {
    SCOPED_TRACE(c.name);
    Wind w = Make(c.style, c.bounds, false);
    ASSERT_NE(w, nullptr);
    const HWND hwnd = Sys(w);
    ASSERT_NE(hwnd, 0u);
    char cls[32];
    GetClassNameA(hwnd, cls, sizeof cls);
    EXPECT_STREQ(cls, c.cls);
    const DWORD style = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
    EXPECT_EQ(style & c.sysHas, c.sysHas);
    EXPECT_EQ(style & c.sysLacks, 0u);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(hwnd, GWL_EXSTYLE)) & c.exHas, c.exHas);
    Rect port;
    WGetRect(w, &port);
    EXPECT_EQ(RectHeight(&port), c.height);
    EXPECT_EQ(RectWidth(&port), c.width);
    Rect global;
    WGetGlobalRect(w, &global);
    if (c.bounds.bottom > 0) {
      EXPECT_TRUE(DEqualRect(&global, &c.bounds));
    }
    EXPECT_EQ(WOfSystemWindow(hwnd), w);
    EXPECT_EQ(KindsOf(w), std::vector<int32>{weWindCreate});
    EXPECT_EQ(WGetDepth(w), 32);
    SeenEvents().clear();
  }
}

TEST_F(WindowManagerTest, TheSystemMenuKeepsOnlyWhatTheStyleAllows) {
  struct Case {
    int32 style;
    UINT present[5];
    UINT absent[5];
    bool closeEnabled;
  } cases[] = {
      {kWDocFrame, {SC_MOVE}, {SC_MAXIMIZE, SC_SIZE, SC_RESTORE, SC_MINIMIZE}, false},
      {kWDocFrame | kWMinimisable | kWCloseable, {SC_MOVE, SC_RESTORE, SC_MINIMIZE}, {SC_MAXIMIZE, SC_SIZE}, true},
      {kWDocFrame | kWResizable, {SC_MOVE, SC_SIZE, SC_MAXIMIZE, SC_RESTORE}, {SC_MINIMIZE}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.style);
    Wind w = Make(c.style, Rect{100, 100, 200, 200}, false);
    const HMENU menu = GetSystemMenu(Sys(w), FALSE);
    for (UINT item : c.present) {
      if (!item) continue;
      EXPECT_NE(GetMenuState(menu, item, MF_BYCOMMAND), 0xFFFFFFFFu) << item;
    }
    for (UINT item : c.absent) {
      if (!item) continue;
      EXPECT_EQ(GetMenuState(menu, item, MF_BYCOMMAND), 0xFFFFFFFFu) << item;
    }
    EXPECT_EQ((GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND) & MF_GRAYED) == 0, c.closeEnabled);
    WSetCloseable(w, !c.closeEnabled);
    EXPECT_EQ((GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND) & MF_GRAYED) == 0, !c.closeEnabled);
  }
}

TEST_F(WindowManagerTest, ShowingADocumentWindowActivatesAndFocusesIt) {
  Wind w = Make(kWDocFrame | kWCloseable, Rect{100, 100, 200, 300});
  Pump();
  EXPECT_EQ(KindsOf(w), (std::vector<int32>{weWindCreate, weWindShow, weWindActivate, weSetFocus, weWindDraw}));
  EXPECT_TRUE(WIsVisible(w));
  EXPECT_TRUE(WIsActive(w));
  EXPECT_EQ(WGetFocus(), w);
  EXPECT_EQ(WActiveDocWind(), w);
  EXPECT_EQ(GetActiveWindow(), Sys(w));

  // A second window takes activation and focus in that order.
  SeenEvents().clear();
  Wind v = Make(kWDocFrame, Rect{150, 150, 250, 350});
  Pump();
  EXPECT_EQ(KindsOf(w), (std::vector<int32>{weWindDeactivate, weKillFocus}));
  EXPECT_EQ(KindsOf(v), (std::vector<int32>{weWindCreate, weWindShow, weWindActivate, weSetFocus, weWindDraw}));
  EXPECT_EQ(WActiveDocWind(), v);

  // Hiding it gives activation back to the one below.
  SeenEvents().clear();
  WHide(v);
  Pump();
  EXPECT_EQ(KindsOf(v), (std::vector<int32>{weWindHide, weKillFocus, weWindDeactivate}));
  EXPECT_EQ(WActiveDocWind(), w);
  EXPECT_EQ(WGetFocus(), w);
}

TEST_F(WindowManagerTest, AFloatingPaletteWaitsForTheModalDialog) {
  Wind doc = Make(kWDocFrame, Rect{100, 100, 300, 300});
  Pump();
  Wind dialog = Make(kWModal | kWDocFrame, Rect{120, 120, 200, 220});
  Pump();
  Wind modal = nullptr;
  EXPECT_EQ(WModalActive(&modal), 1);
  EXPECT_EQ(modal, dialog);
  Wind palette = Make(kWFloating, Rect{10, 10, 100, 60});
  Wind capable = Make(kWFloating | kWModalCapable, Rect{10, 200, 100, 260});
  Pump();
  EXPECT_FALSE(WIsVisible(palette));
  EXPECT_EQ((**palette).pendingShow, 1);
  EXPECT_FALSE(IsWindowVisible(Sys(palette)));
  EXPECT_TRUE(WIsVisible(capable));

  // Clicks on the document are eaten while the dialog is up.
  EXPECT_EQ(SendMessageA(Sys(doc), WM_MOUSEACTIVATE, Sys(doc), HTCLIENT), MA_NOACTIVATEANDEAT);
  EXPECT_EQ(SendMessageA(Sys(dialog), WM_MOUSEACTIVATE, Sys(dialog), HTCLIENT), MA_ACTIVATE);
  EXPECT_EQ(SendMessageA(Sys(palette), WM_MOUSEACTIVATE, Sys(palette), HTCLIENT), MA_NOACTIVATE);

  WHide(dialog);
  Pump();
  EXPECT_EQ(WModalActive(nullptr), 0);
  EXPECT_TRUE(WIsVisible(palette));
  EXPECT_TRUE(IsWindowVisible(Sys(palette)));
  EXPECT_EQ((**palette).pendingShow, 0);
  EXPECT_EQ(WActiveDocWind(), doc);
  EXPECT_EQ(SendMessageA(Sys(doc), WM_MOUSEACTIVATE, Sys(doc), HTCLIENT), MA_ACTIVATE);
}

TEST_F(WindowManagerTest, DeactivationHidesFloatersAndReactivationShowsExactlyTheVisibleOnes) {
  Wind doc = Make(kWDocFrame, Rect{100, 100, 300, 300});
  Pump();
  Wind a = Make(kWFloating, Rect{10, 10, 60, 60});
  Wind b = Make(kWFloating, Rect{10, 100, 60, 160});
  Wind closed = Make(kWFloating, Rect{10, 200, 60, 260});
  Pump();
  WHide(closed);
  ASSERT_TRUE(WIsVisible(a) && WIsVisible(b) && !WIsVisible(closed));

  InputEvent off;
  off.kind = InputKind::AppDeactivate;
  QueueInput(off);
  Pump();
  EXPECT_EQ(gAppInactive, 1);
  for (Wind f : {a, b, closed}) EXPECT_FALSE(IsWindowVisible(Sys(f)));
  EXPECT_EQ(Delivered().back(), weAppDeactivated);
  EXPECT_EQ(WGetFocus(), nullptr);

  InputEvent on;
  on.kind = InputKind::AppActivate;
  QueueInput(on);
  Pump();
  EXPECT_EQ(gAppInactive, 0);
  EXPECT_TRUE(WIsVisible(a) && IsWindowVisible(Sys(a)));
  EXPECT_TRUE(WIsVisible(b) && IsWindowVisible(Sys(b)));
  EXPECT_FALSE(WIsVisible(closed) || IsWindowVisible(Sys(closed)));
  EXPECT_EQ(WActiveDocWind(), doc);
}

TEST_F(WindowManagerTest, ClosingTheFrameAsksTheApplicationOnceAndLeavesTheFrame) {
  SendMessageA(gFrameWindow, WM_SYSCOMMAND, SC_CLOSE, 0);
  Pump();
  EXPECT_EQ(std::count(Delivered().begin(), Delivered().end(), weQuitRequest), 1);
  EXPECT_TRUE(IsWindow(gFrameWindow));

  // A document window's Close: only a closeable one asks its owner.
  Wind closeable = Make(kWDocFrame | kWCloseable, Rect{100, 100, 200, 200});
  Wind fixed = Make(kWDocFrame, Rect{100, 300, 200, 400});
  SendMessageA(Sys(closeable), WM_SYSCOMMAND, SC_CLOSE, 0);
  SendMessageA(Sys(fixed), WM_SYSCOMMAND, SC_CLOSE, 0);
  const auto closeableKinds = KindsOf(closeable);
  EXPECT_EQ(std::count(closeableKinds.begin(), closeableKinds.end(), weCloseRequest), 1);
  const auto fixedKinds = KindsOf(fixed);
  EXPECT_EQ(std::count(fixedKinds.begin(), fixedKinds.end(), weCloseRequest), 0);
  EXPECT_TRUE(IsWindow(Sys(closeable)));
}

TEST_F(WindowManagerTest, ADestroyedCurrentPortIsFreedOnlyAfterThePortMovesOn) {
  Wind w = Make(kWDocFrame, Rect{100, 100, 200, 200});
  const HWND hwnd = Sys(w);
  Wind saved = nullptr;
  WSetup(w, &saved);
  WDestroy(w);
  EXPECT_FALSE(IsWindowVisible(hwnd));
  EXPECT_EQ(WGetFirstWindow(0) == w, false);
  Pump(5);
  EXPECT_TRUE(IsWindow(hwnd));  // still the current port: not freed
  EXPECT_EQ(QueuedCount(), 1);
  WRestore(saved);
  Pump();
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(QueuedCount(), 0);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::ManagerError), 0);
}

TEST_F(WindowManagerTest, RefusalsGiveTheirCodes) {
  // A null window: error 26 and the application window stands in.
  WSetRefCon(nullptr, 77);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::ManagerError, mgBadWindErr), 1);
  EXPECT_EQ(WGetRefCon(gAppWind), 77);

  // Destroying a window that still has an open setup: error 27 when it is
  // to be finished, once; the record stays until the setups are closed.
  Wind outer = Make(kWDocFrame, Rect{100, 100, 200, 200});
  Wind inner = Make(kWDocFrame, Rect{100, 300, 200, 400});
  const HWND outerSystem = Sys(outer);
  Wind s1 = nullptr, s2 = nullptr;
  WSetup(outer, &s1);
  WSetup(inner, &s2);
  WDestroy(outer);
  Pump(10);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::ManagerError, mgWindBusyErr), 1);
  EXPECT_TRUE(IsWindow(outerSystem));
  WRestore(s2);
  WRestore(s1);
  Pump();
  EXPECT_FALSE(IsWindow(outerSystem));
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::ManagerError, mgWindBusyErr), 1);

  // A style whose system window cannot be made: 17, the window unchanged.
  Wind w = Make(kWDocFrame, Rect{100, 100, 200, 200});
  const HWND before = Sys(w);
  ASSERT_TRUE(UnregisterClassA("KXMenuWnd", 0));
  EXPECT_EQ(WSetStyle(w, kWFloating | kWModal), iUnableToLoad);
  EXPECT_EQ(WGetStyle(w), kWDocFrame);
  EXPECT_EQ(Sys(w), before);
  EXPECT_TRUE(WIsVisible(w));
}

TEST_F(WindowManagerTest, ANewStyleMovesTheWindowToANewSystemWindow) {
  Wind w = Make(kWDocFrame, Rect{100, 100, 200, 300});
  Pump();
  const HWND before = Sys(w);
  Rect global;
  WGetGlobalRect(w, &global);
  ASSERT_EQ(WSetStyle(w, kWDocFrame | kWResizable), 0);
  const HWND after = Sys(w);
  EXPECT_NE(after, before);
  EXPECT_FALSE(IsWindow(before));
  EXPECT_EQ(WOfSystemWindow(after), w);
  EXPECT_TRUE(GetWindowLongA(after, GWL_STYLE) & WS_THICKFRAME);
  EXPECT_TRUE(WIsVisible(w));
  EXPECT_TRUE(IsWindowVisible(after));
  Rect now;
  WGetGlobalRect(w, &now);
  EXPECT_TRUE(DEqualRect(&now, &global));
  // Only the closeable bit: the same system window, Close enabled.
  ASSERT_EQ(WSetStyle(w, kWDocFrame | kWResizable | kWCloseable), 0);
  EXPECT_EQ(Sys(w), after);
  EXPECT_EQ(GetMenuState(GetSystemMenu(after, FALSE), SC_CLOSE, MF_BYCOMMAND) & MF_GRAYED, 0u);
}

TEST_F(WindowManagerTest, SizesMovesAndCoordinates) {
  Wind w = Make(kWDocFrame | kWResizable, Rect{100, 100, 200, 300});
  Pump();
  SeenEvents().clear();
  const Rect to{150, 120, 350, 420};
  WSize(w, &to);
  Rect global;
  WGetGlobalRect(w, &global);
  EXPECT_TRUE(DEqualRect(&global, &to));
  const auto kinds = KindsOf(w);
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), weWindMove), kinds.end());
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), weWindSize), kinds.end());
  WMove(w, 10, 20);
  WGetGlobalRect(w, &global);
  EXPECT_EQ(global.left, 10);
  EXPECT_EQ(global.top, 20);
  EXPECT_EQ(RectWidth(&global), 300);

  // The size limits answer the system and cut the window.
  const Point most{100, 150};
  WSetSizeLimits(w, nullptr, &most);
  WGetGlobalRect(w, &global);
  EXPECT_EQ(RectHeight(&global), 100);
  EXPECT_EQ(RectWidth(&global), 150);
  MINMAXINFO mmi{};
  SendMessageA(Sys(w), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
  Rect frame;
  WGetFrameRect(w, &frame);
  EXPECT_EQ(mmi.ptMaxTrackSize.x, RectWidth(&frame));
  EXPECT_EQ(mmi.ptMinTrackSize.y, 1 + RectHeight(&frame) - 100);

  // Scrolling: local (100, 0) becomes the content's top-left.
  WSetOrigin(w, Point{100, 0});
  Point p{100, 0};
  WLocalToGlobal(w, &p);
  EXPECT_EQ(p.v, global.top);
  EXPECT_EQ(p.h, global.left);
  WGlobalToLocal(w, &p);
  EXPECT_EQ(p.v, 100);
  EXPECT_EQ(p.h, 0);

  Rect shell;
  WGetShellRect(kWDocFrame | kWResizable, &shell);
  EXPECT_EQ(frame.top + shell.top, global.top);
  EXPECT_EQ(frame.left + shell.left, global.left);
  EXPECT_EQ(frame.right - shell.right, global.right);
}

TEST_F(WindowManagerTest, MonitorsAndDepths) {
  SetMonitors({MonitorDesc{RECT{0, 0, 1024, 768}, 32}, MonitorDesc{RECT{1024, 0, 1824, 600}, 16}});
  Rect r;
  int32 depth = 0;
  EXPECT_EQ(WGetMonitorInfo(1, &r, &depth), 0);
  EXPECT_EQ(r.left, 1024);
  EXPECT_EQ(depth, 16);
  EXPECT_EQ(WGetMonitorInfo(2, &r, &depth), 1);
  EXPECT_EQ(WGetDepth(nullptr), 16);
  WGetScreenRect(Point{100, 1500}, &r);
  EXPECT_EQ(r.right, 1824);
  WGetWorkAreaRect(Point{10, 10}, &r);
  EXPECT_EQ(r.bottom, 768 - kTaskBarHeight);
  // A window moved to the other monitor takes its depth.
  Wind w = Make(kWDocFrame, Rect{100, 100, 200, 200});
  EXPECT_EQ(WGetDepth(w), 32);
  WMove(w, 1200, 100);
  EXPECT_EQ(WGetDepth(w), 16);
  Point at{150, 1250};
  EXPECT_EQ(WFindWindowAt(nullptr, &at), w);
  EXPECT_EQ(at.v, 50);
  EXPECT_EQ(at.h, 50);
}

TEST_F(WindowManagerTest, PseudoWindowsAndTitles) {
  uInt8 title[256];
  WGetTitle(gAppWind, title);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(title + 1), title[0]), "Event handler");
  Wind w = Make(kWDocFrame, Rect{100, 100, 200, 200}, false);
  WSetTitle(w, P("Panel"));
  WGetTitle(w, title);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(title + 1), title[0]), "Panel");
  EXPECT_EQ(WFirstNonFloating(), w);
  // A printer page has no system window and is not in the list.
  Rect page{0, 0, 100, 100};
  Wind printer = WCreate(kWPrinterPage, P(""), Keep, &page, 0, true, 0);
  EXPECT_EQ(Sys(printer), 0u);
  for (Wind x = WGetFirstWindow(0); x; x = WGetNextWindow(x)) EXPECT_NE(x, printer);
  WDestroy(printer);
  Pump();
}

}  // namespace

namespace {

TEST_F(WindowManagerTest, MouseActivationAnswers) {
  Wind doc = Make(kWDocFrame, Rect{100, 100, 300, 300});
  Wind floater = Make(kWFloating, Rect{10, 10, 60, 60});
  Pump();
  struct Case {
    const char *name;
    Wind target;
    LRESULT hit;
    bool clicksPass;
    bool dialogUp;
    bool inactive;
    LRESULT answer;
  };
  const Case cases[] = {
      {"content, clicks let through", doc, HTCLIENT, true, false, false, MA_ACTIVATE},
      {"content, activating clicks eaten", doc, HTCLIENT, false, false, false, MA_ACTIVATEANDEAT},
      {"caption", doc, HTCAPTION, false, false, false, MA_ACTIVATE},
      {"floating window", floater, HTCLIENT, true, false, false, MA_NOACTIVATE},
      {"under a dialog", doc, HTCLIENT, true, true, false, MA_NOACTIVATEANDEAT},
      {"under a dialog, application in the background", doc, HTCLIENT, true, true, true, MA_NOACTIVATEANDEAT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    kx::gWM.activatingClicksPass = c.clicksPass;
    Wind dialog = c.dialogUp ? Make(kWModal | kWDocFrame, Rect{150, 150, 200, 250}) : nullptr;
    Pump();
    gAppInactive = c.inactive ? 1 : 0;
    EXPECT_EQ(SendMessageA(Sys(c.target), WM_MOUSEACTIVATE, Sys(c.target), c.hit), c.answer);
    if (c.dialogUp && c.inactive) {
      EXPECT_EQ(WGetFocus(), c.target);  // the focus goes where the click was
    }
    gAppInactive = 0;
    if (dialog) {
      WDestroy(dialog);
      Pump();
    }
  }
}

TEST_F(WindowManagerTest, PaletteAndColourMessagesSayWhatHappened) {
  Wind w = Make(kWDocFrame, Rect{100, 100, 200, 200});
  Pump();
  kx::SetDebugging(true);
  auto lines = [] {
    std::vector<std::string> out;
    for (const auto &f : kx::RaisedFailures())
      if (f.kind == kx::RaisedFailure::DebugLine) out.push_back(f.text);
    return out;
  };
  SendMessageA(gFrameWindow, WM_PALETTECHANGED, Sys(w), 0);
  EXPECT_EQ(lines(), std::vector<std::string>{"KXFrameProc: WM_PALETTECHANGED but no gDefaultWinPalette !!"});
  // With a palette: every engine window is redrawn and the change noted.
  ValidateRect(Sys(w), nullptr);
  WinNeighbourHooks().realizePalette = [](HDC) -> int32 { return 3; };
  SendMessageA(gFrameWindow, WM_PALETTECHANGED, Sys(w), 0);
  RECT r;
  EXPECT_TRUE(GetUpdateRect(Sys(w), &r, FALSE));
  EXPECT_TRUE(kx::gWM.paletteChanged);
  EXPECT_EQ(SendMessageA(gFrameWindow, WM_QUERYNEWPALETTE, 0, 0), 3);

  kx::ClearRaisedFailures();
  static int refreshed;
  refreshed = 0;
  WinNeighbourHooks().colorDepthChanged = [] { ++refreshed; };
  SendMessageA(Sys(w), WM_SYSCOLORCHANGE, 0, 0);
  EXPECT_EQ(lines(), std::vector<std::string>{"WM_SYSCOLORCHANGE message received"});
  SetMonitors({MonitorDesc{RECT{0, 0, 1024, 768}, 16}});
  kx::ClearRaisedFailures();
  SendMessageA(Sys(w), WM_SYSCOLORCHANGE, 0, 0);
  EXPECT_EQ(lines(), (std::vector<std::string>{"WM_SYSCOLORCHANGE message received",
                                               "\tWRecalcColorDepth returned color depth change"}));
  EXPECT_EQ(refreshed, 1);
  EXPECT_EQ(WGetDepth(w), 16);
  kx::SetDebugging(false);
}

}  // namespace
