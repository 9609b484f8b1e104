// Classes, windows, geometry, z-order, long values and the system menu.
#include "wintest.h"

using namespace wintest;

namespace {

// Drives the window calls directly and checks three kinds of result: return values, the state read
// back afterwards, and the messages a window received. For the messages a test names the ones to
// record with Keep, acts, and compares what Rec().Take() returns, so order and number both count;
// Keep comes after the set-up whose messages do not matter. Windows come from Make, which uses the
// class Recorded and labels log entries with the title, while two tests register classes of their
// own.
class Windows : public WindowServerTest {};

TEST_F(Windows, ClassesRegisterOnceAndStayWhileWindowsExist) {
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "recorded";  // names are compared without case
  EXPECT_EQ(RegisterClassExA(&wc), 0);
  // From here the name is free and one field at a time is wrong, then set right again. The last
  // registration succeeds, which shows that the refusals came from those fields and that a refused
  // attempt does not occupy the name.
  wc.lpszClassName = "Other";
  wc.cbSize = 40;
  EXPECT_EQ(RegisterClassExA(&wc), 0) << "a record of the wrong size is refused";
  wc.cbSize = sizeof wc;
  wc.cbWndExtra = 41;
  EXPECT_EQ(RegisterClassExA(&wc), 0);
  wc.cbWndExtra = 0;
  EXPECT_NE(RegisterClassExA(&wc), 0);

  HWND w = Make("w", WS_POPUP, 0, 0, 10, 10);
  EXPECT_FALSE(UnregisterClassA("Recorded", 0)) << "a class with windows stays";
  EXPECT_TRUE(DestroyWindow(w));
  EXPECT_TRUE(UnregisterClassA("Recorded", 0));
  // The class is gone once its last window was destroyed and it was unregistered, so creation
  // answers 0.
  EXPECT_EQ(CreateWindowExA(0, "Recorded", "", WS_POPUP, 0, 0, 1, 1, 0, 0, 0, nullptr), 0u);
}

TEST_F(Windows, StaleHandlesFailCleanly) {
  HWND a = Make("a", WS_POPUP, 0, 0, 10, 10);
  ASSERT_TRUE(DestroyWindow(a));
  HWND b = Make("b", WS_POPUP, 0, 0, 10, 10);  // may take a's slot
  // Even in a reused slot the new handle must differ, or the calls below on a would act on b.
  EXPECT_NE(a, b);
  EXPECT_FALSE(IsWindow(a));
  RECT r;
  EXPECT_FALSE(GetWindowRect(a, &r));
  EXPECT_FALSE(PostMessageA(a, WM_USER, 0, 0));
  // A message to a dead window answers 0, which looks like an empty title; the sender gets no
  // other sign from the result.
  EXPECT_EQ(SendMessageA(a, WM_GETTEXTLENGTH, 0, 0), 0);
  EXPECT_FALSE(DestroyWindow(a));
  EXPECT_TRUE(IsWindow(b));
  // A handle of another kind never passes for a window.
  EXPECT_FALSE(IsWindow(GetSystemMenu(b, FALSE)));
}

TEST_F(Windows, CreationSendsItsMessagesInOrder) {
  // WM_ACTIVATEAPP is kept but not expected, so one arriving here would fail the comparison.
  Keep({WM_GETMINMAXINFO, WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE, WM_MOVE, WM_SHOWWINDOW,
        WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_ACTIVATEAPP, WM_NCACTIVATE, WM_ACTIVATE, WM_SETFOCUS});
  Make("w", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 20, 300, 200);
  // Showing the window wraps its activation: NCACTIVATE, ACTIVATE and SETFOCUS arrive between
  // POSCHANGING and POSCHANGED, after creation itself has finished with SIZE and MOVE.
  const std::vector<std::string> expected = {
      "w:GETMINMAXINFO", "w:NCCREATE",     "w:NCCALCSIZE", "w:CREATE",     "w:SIZE",       "w:MOVE",
      "w:SHOWWINDOW",    "w:POSCHANGING",  "w:NCACTIVATE", "w:ACTIVATE",   "w:SETFOCUS",   "w:POSCHANGED"};
  EXPECT_EQ(Rec().Take(), expected);
}

TEST_F(Windows, FramesComeFromOneTableOfMetrics) {
  struct Case {
    const char *what;
    DWORD style, ex;
    // The caption adds 19 to the top, 15 for a tool window, and a client edge 2 on every side: 3 +
    // 19 = 22, 3 + 15 = 18, 22 + 2 = 24.
    RECT insets;  // left, top, right, bottom
  } cases[] = {
      {"plain pop-up", WS_POPUP, 0, {0, 0, 0, 0}},
      {"bordered pop-up", WS_POPUP | WS_BORDER, 0, {1, 1, 1, 1}},
      {"dialog frame pop-up", WS_POPUP | WS_DLGFRAME, 0, {3, 3, 3, 3}},
      {"overlapped gets a caption and a fixed frame", WS_OVERLAPPED, 0, {3, 22, 3, 3}},
      {"sizable with caption", WS_POPUP | WS_CAPTION | WS_THICKFRAME, 0, {4, 23, 4, 4}},
      {"tool window caption", WS_POPUP | WS_CAPTION, WS_EX_TOOLWINDOW, {3, 18, 3, 3}},
      {"client edge", WS_POPUP | WS_CAPTION, WS_EX_CLIENTEDGE, {5, 24, 5, 5}},
      {"modal frame", WS_POPUP, WS_EX_DLGMODALFRAME, {3, 3, 3, 3}},
  };
  for (const Case &c : cases) {
    HWND w = Make("w", c.style, 100, 100, 200, 150, 0, c.ex);
    ASSERT_NE(w, 0u) << c.what;
    RECT wr, cr;
    GetWindowRect(w, &wr);
    GetClientRect(w, &cr);
    // The client origin in screen coordinates gives the left and top insets. For the overlapped
    // case it is (103, 122) with a client of 194 x 125, so the bottom inset is 250 - (122 + 125) =
    // 3.
    POINT origin{0, 0};
    ClientToScreen(w, &origin);
    EXPECT_EQ(origin.x - wr.left, c.insets.left) << c.what;
    EXPECT_EQ(origin.y - wr.top, c.insets.top) << c.what;
    EXPECT_EQ(wr.right - (origin.x + cr.right), c.insets.right) << c.what;
    EXPECT_EQ(wr.bottom - (origin.y + cr.bottom), c.insets.bottom) << c.what;
    // The same table answers the adjustment of a client rectangle.
    RECT a{0, 0, cr.right, cr.bottom};
    AdjustWindowRectEx(&a, c.style, FALSE, c.ex);
    EXPECT_EQ(a.right - a.left, wr.right - wr.left) << c.what;
    EXPECT_EQ(a.bottom - a.top, wr.bottom - wr.top) << c.what;
    DestroyWindow(w);
  }
}

TEST_F(Windows, SizeLimitAnswerBoundsTheSize) {
  // An overlapped window is held to the size the limits allow; a window
  // whose procedure allows 1 x 1 keeps its small size.
  HWND big = Make("big", WS_OVERLAPPED, 0, 0, 10, 10);
  RECT r;
  GetWindowRect(big, &r);
  // The 10 x 10 asked for is raised to the default smallest size.
  EXPECT_EQ(r.right - r.left, 112);
  EXPECT_EQ(r.bottom - r.top, 27);
  // Answer 0 and let the default answer stand... with 1 x 1 written by a
  // procedure that keeps the small frame.
  static auto small = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_GETMINMAXINFO) {
      auto *mmi = reinterpret_cast<MINMAXINFO *>(l);
      mmi->ptMinTrackSize = POINT{1, 1};
      mmi->ptMaxTrackSize = POINT{30000, 30000};
      return 0;
    }
    return DefWindowProcA(h, m, w, l);
  };
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = +small;
  wc.lpszClassName = "Small";
  ASSERT_NE(RegisterClassExA(&wc), 0);
  // WM_GETMINMAXINFO arrives during creation, so the procedure's limits already apply to the first
  // size, and 10 x 10 stands.
  HWND tiny = CreateWindowExA(0, "Small", "", WS_VISIBLE | WS_DLGFRAME, -10000, -10000, 10, 10, 0, 0, 0, nullptr);
  GetWindowRect(tiny, &r);
  EXPECT_EQ(r.left, -10000);
  EXPECT_EQ(r.right - r.left, 10);
  EXPECT_EQ(r.bottom - r.top, 10);
}

TEST_F(Windows, ZOrderKeepsTheTopmostBandInFront) {
  HWND a = Make("a", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10);
  HWND t = Make("t", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, 0, WS_EX_TOPMOST);
  HWND b = Make("b", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10);
  // Walks the top-level windows from front to back and lists their tags.
  auto order = [] {
    std::vector<std::string> out;
    for (HWND h = GetTopWindow(0); h; h = GetWindow(h, GW_HWNDNEXT)) out.push_back(Rec().tags[h]);
    return out;
  };
  // b is newer than a and goes in front of it, but not in front of the topmost t.
  EXPECT_EQ(order(), (std::vector<std::string>{"t", "b", "a"}));
  BringWindowToTop(a);
  EXPECT_EQ(order(), (std::vector<std::string>{"t", "a", "b"}));
  // b joins the topmost band at its front, ahead of t.
  SetWindowPos(b, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_EQ(order(), (std::vector<std::string>{"b", "t", "a"}));
  // t moves to the front of the ordinary windows, which is where it already stood, so the order
  // stays the same and only the cleared style bit shows the change.
  SetWindowPos(t, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_EQ(order(), (std::vector<std::string>{"b", "t", "a"}));
  EXPECT_FALSE(GetWindowLongA(t, GWL_EXSTYLE) & WS_EX_TOPMOST);
  // Going to the bottom also takes b out of the topmost band; it ends behind a.
  SetWindowPos(b, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_EQ(order(), (std::vector<std::string>{"t", "a", "b"}));
  // An owned window rides above its owner.
  HWND owned = Make("owned", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, b);
  BringWindowToTop(a);
  BringWindowToTop(b);
  // Raising b carries its owned window along in front of it. That a and b now pass t confirms that
  // t is an ordinary window.
  EXPECT_EQ(order(), (std::vector<std::string>{"owned", "b", "a", "t"}));
  EXPECT_EQ(GetWindow(owned, GW_OWNER), b);
}

TEST_F(Windows, ExtraBytesLongValuesAndTitles) {
  HWND w = Make("title one", WS_POPUP, 0, 0, 10, 10);
  // SetWindowLongA returns the value replaced, here the 0 that extra bytes start with.
  EXPECT_EQ(SetWindowLongA(w, 0, 0x12345678), 0);
  EXPECT_EQ(GetWindowLongA(w, 0), 0x12345678);
  EXPECT_EQ(GetWindowLongA(w, 4), 0) << "past the class's 4 extra bytes";
  EXPECT_EQ(SetWindowLongA(w, 4, 1), 0);
  EXPECT_EQ(GetWindowLongA(w, GWL_USERDATA), 0);
  char buffer[8];
  // A buffer of 8 holds 7 characters and the terminating null, so the 9-character title is cut;
  // the length call below still reports all 9.
  EXPECT_EQ(GetWindowTextA(w, buffer, sizeof buffer), 7);
  EXPECT_STREQ(buffer, "title o");
  EXPECT_EQ(GetWindowTextLengthA(w), 9);
  EXPECT_TRUE(SetWindowTextA(w, "x"));
  EXPECT_EQ(GetWindowTextA(w, buffer, sizeof buffer), 1);
  EXPECT_EQ(GetClassNameA(w, buffer, sizeof buffer), 7);
  EXPECT_STREQ(buffer, "Recorde");
}

TEST_F(Windows, MinimiseMaximiseAndRestore) {
  HWND w = Make("w", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 60, 300, 200);
  RECT before, r;
  GetWindowRect(w, &before);
  Keep({WM_SIZE, WM_QUERYOPEN});
  ShowWindow(w, SW_MINIMIZE);
  EXPECT_TRUE(IsIconic(w));
  EXPECT_NE(GetActiveWindow(), w);
  ShowWindow(w, SW_RESTORE);
  EXPECT_FALSE(IsIconic(w));
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, before.left);
  EXPECT_EQ(r.bottom, before.bottom);
  ShowWindow(w, SW_SHOWMAXIMIZED);
  EXPECT_TRUE(IsZoomed(w));
  RECT client;
  GetClientRect(w, &client);
  // The maximised client takes the full screen width, so the side frames lie outside the screen,
  // and its height stops above the task bar.
  EXPECT_EQ(client.right, 1024);
  EXPECT_EQ(client.bottom, 768 - kTaskBarHeight);
  ShowWindow(w, SW_RESTORE);
  GetWindowRect(w, &r);
  EXPECT_EQ(r.right - r.left, 300);
  const auto log = Rec().Take();
  // Minimise, restore, maximise and restore send one WM_SIZE each. WM_QUERYOPEN comes just once,
  // before the restore from the icon, since leaving the maximised state does not ask.
  const std::vector<std::string> expected = {"w:SIZE", "w:QUERYOPEN", "w:SIZE", "w:SIZE", "w:SIZE"};
  EXPECT_EQ(log, expected);
}

TEST_F(Windows, SystemMenuItemStates) {
  HWND w = Make("w", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100);
  HMENU m = GetSystemMenu(w, FALSE);
  ASSERT_NE(m, 0u);
  EXPECT_EQ(GetMenuItemCount(m), 7);
  // The return value is the item's state before the call, so the next enabling call answers
  // MF_GRAYED; for an item that is not there it is -1.
  EXPECT_EQ(EnableMenuItem(m, SC_CLOSE, MF_BYCOMMAND | MF_GRAYED), LONG(MF_ENABLED));
  EXPECT_EQ(GetMenuState(m, SC_CLOSE, MF_BYCOMMAND) & MF_GRAYED, MF_GRAYED);
  EXPECT_EQ(EnableMenuItem(m, SC_CLOSE, MF_BYCOMMAND | MF_ENABLED), LONG(MF_GRAYED));
  EXPECT_TRUE(DeleteMenu(m, SC_MAXIMIZE, MF_BYCOMMAND));
  EXPECT_EQ(EnableMenuItem(m, SC_MAXIMIZE, MF_BYCOMMAND), -1);
  // Positions close up after the deletion: of seven items the separator was at 5 and Close at 6,
  // now they are at 4 and 5.
  EXPECT_EQ(GetMenuItemID(m, 4), 0xFFFFFFFFu) << "the separator";
  EXPECT_EQ(GetMenuItemID(m, 5), SC_CLOSE);
  // Close disabled: the system command does not close the window.
  EnableMenuItem(m, SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
  Keep({WM_CLOSE});
  // The greyed item stops the command before WM_CLOSE is sent, so the log stays empty.
  SendMessageA(w, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_TRUE(Rec().Take().empty());
  EnableMenuItem(m, SC_CLOSE, MF_BYCOMMAND | MF_ENABLED);
  SendMessageA(w, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_FALSE(IsWindow(w)) << "closed and destroyed by the default handling";
}

TEST_F(Windows, DestructionOrderAndWhatGoesWithIt) {
  HWND top = Make("top", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200);
  HWND child = Make("child", WS_CHILD | WS_VISIBLE, 10, 10, 50, 50, top);
  HWND grandchild = Make("grand", WS_CHILD | WS_VISIBLE, 1, 1, 5, 5, child);
  HWND owned = Make("owned", WS_POPUP | WS_VISIBLE, 0, 0, 20, 20, top);
  // Focus and capture are placed on different windows inside the tree, so that the log shows when
  // each is taken away.
  SetFocus(grandchild);
  SetCapture(child);
  Keep({WM_DESTROY, WM_NCDESTROY, WM_CAPTURECHANGED, WM_KILLFOCUS});
  ASSERT_TRUE(DestroyWindow(top));
  // Hidden first: activation goes to no other window (the owned one goes
  // too), so the focus leaves; then the owned window, then the tree.
  const std::vector<std::string> expected = {"grand:KILLFOCUS", "owned:DESTROY", "owned:NCDESTROY",
                                             "child:CAPTURECHANGED", "top:DESTROY", "child:DESTROY",
                                             "grand:DESTROY", "grand:NCDESTROY", "child:NCDESTROY",
                                             "top:NCDESTROY"};
  EXPECT_EQ(Rec().Take(), expected);
  for (HWND h : {top, child, grandchild, owned}) EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(GetCapture(), 0u);
  EXPECT_EQ(GetFocus(), 0u);
}

TEST_F(Windows, MonitorSettingTable) {
  struct Case {
    const char *text;
    bool ok;
    std::size_t count;
    RECT second;
  } cases[] = {
      {"1024x768", true, 1, {}},
      {"1280x1024;800x600+1280+0", true, 2, {1280, 0, 2080, 600}},
      {"800x600+10+10", false, 0, {}},  // the primary monitor holds the origin
      {"10x10", false, 0, {}},
      {"1024x", false, 0, {}},
      {"", false, 0, {}},
      {"1024x768;", false, 0, {}},
  };
  for (const Case &c : cases) {
    std::vector<MonitorDesc> out;
    EXPECT_EQ(ParseMonitorSetting(c.text, &out), c.ok) << c.text;
    // After a refusal the output list is not looked at; the other cases go on.
    if (!c.ok) continue;
    ASSERT_EQ(out.size(), c.count) << c.text;
    if (c.count > 1) {
      EXPECT_EQ(out[1].rect.left, c.second.left);
      EXPECT_EQ(out[1].rect.right, c.second.right);
      EXPECT_EQ(out[1].rect.bottom, c.second.bottom);
    }
  }
  SetMonitors({MonitorDesc{RECT{0, 0, 800, 600}, 32}, MonitorDesc{RECT{800, 0, 1600, 600}, 32}});
  // Monitor handles count from 1 in the order given. x = 900 is in the second monitor, 800 to
  // 1599; x = 5000 is in neither, so the flag decides between 0 and the nearest, 2.
  EXPECT_EQ(MonitorFromPoint(POINT{900, 10}, MONITOR_DEFAULTTONULL), 2u);
  EXPECT_EQ(MonitorFromPoint(POINT{5000, 10}, MONITOR_DEFAULTTONULL), 0u);
  EXPECT_EQ(MonitorFromPoint(POINT{5000, 10}, MONITOR_DEFAULTTONEAREST), 2u);
  MONITORINFO info{sizeof info, {}, {}, 0};
  ASSERT_TRUE(GetMonitorInfoA(1, &info));
  // The task bar takes its height from the primary monitor's work area; the second keeps its full
  // 600 rows.
  EXPECT_EQ(info.rcWork.bottom, 600 - kTaskBarHeight);
  EXPECT_EQ(info.dwFlags, MONITORINFOF_PRIMARY);
  ASSERT_TRUE(GetMonitorInfoA(2, &info));
  EXPECT_EQ(info.rcWork.bottom, 600);
  EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 2);
}

}  // namespace
