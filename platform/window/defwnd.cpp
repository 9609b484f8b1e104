// The default handling of messages, with the system's own move and size
// loop: while it runs, the window's thread stays inside DefWindowProc and
// only messages dispatched from here reach the program.
#include <algorithm>
#include <cstring>

#include "server.h"
#include "sync.h"

namespace kxplat {
namespace win {
namespace {

// Answers the messages a window procedure passes on, and turns presses on the window frame into
// system commands. HitTest names the part of the frame under a screen point, WM_NCLBUTTONDOWN maps
// that code to a WM_SYSCOMMAND sent back to the window, so a program can step in, and the command
// then closes, shows, scrolls, moves or sizes. Moving and sizing run in RunMouseLoop, which holds
// the mouse capture and reports how the drag ended. Window state is read under S().lock, and the
// lock is released before a message is sent, since the procedure reached that way can come back
// here and take it.
HWND ParentOf(HWND hwnd) {
  kxplat::PlainLock g(S().lock);
  Window *w = WindowLocked(hwnd);
  return (w && !IsTopLevel(*w)) ? w->parent : 0;
}

// Tests run from the inside outwards: client area, scroll bars, caption, sizing edges, and
// HTBORDER for the rest. The order matters, as the later tests assume the earlier ones failed.
// Right and bottom edges are exclusive, so two windows side by side do not both claim a pixel.
LRESULT HitTest(HWND hwnd, POINT screen) {
  kxplat::PlainLock g(S().lock);
  Window *w = WindowLocked(hwnd);
  if (!w) return HTNOWHERE;
  const RECT r = WindowRectScreenLocked(*w);
  if (screen.x < r.left || screen.x >= r.right || screen.y < r.top || screen.y >= r.bottom) return HTNOWHERE;
  // A minimized window is one caption as a whole, so its insets are not consulted.
  if (w->minimized) return HTCAPTION;
  // The insets include the room of the scroll bars, which is why the bars are looked for outside
  // this rectangle, to its right and below it.
  const RECT c{r.left + w->insets.left, r.top + w->insets.top, r.right - w->insets.right, r.bottom - w->insets.bottom};
  if (screen.x >= c.left && screen.x < c.right && screen.y >= c.top && screen.y < c.bottom) return HTCLIENT;
  if (w->barRoom[SB_VERT] || w->barRoom[SB_HORZ]) {
    const int bar = ScrollBarAtLocked(*w, screen);
    if (bar == SB_VERT) return HTVSCROLL;
    if (bar == SB_HORZ) return HTHSCROLL;
    const bool beside = screen.x >= c.left && screen.x < c.right + w->barRoom[SB_VERT] && screen.y >= c.top &&
                        screen.y < c.bottom + w->barRoom[SB_HORZ];
    if (beside) return HTNOWHERE;  // the corner between the bars
  }
  // Measured without the caption, the frame gives the thickness of the bare border, and its left
  // value serves for the four sides.
  const RECT frame = FrameInsets(w->style & ~WS_CAPTION, 0);
  const int side = frame.left;
  // WS_CAPTION consists of two bits, one of them WS_BORDER, so the whole mask is compared; a plain
  // bit test would give a caption to a window that just has a border.
  if ((w->style & WS_CAPTION) == WS_CAPTION && screen.y >= r.top + side && screen.y < c.top &&
      screen.x >= r.left + side && screen.x < r.right - side) {
    // The close button is the last 18 pixels inside the border: with r.right 400 and side 4 it
    // covers x from 378 to 395.
    if ((w->style & WS_SYSMENU) && screen.x >= r.right - side - 18) return HTCLOSE;
    return HTCAPTION;
  }
  if (w->style & WS_THICKFRAME) {
    const bool left = screen.x < r.left + side, right = screen.x >= r.right - side;
    const bool top = screen.y < r.top + side, bottom = screen.y >= r.bottom - side;
    // Corners come before edges because a corner pixel sets two of the flags. With side 4 and the
    // window at (100, 100), the point (102, 101) is both top and left and must give HTTOPLEFT, not
    // HTLEFT.
    if (top && left) return HTTOPLEFT;
    if (top && right) return HTTOPRIGHT;
    if (bottom && left) return HTBOTTOMLEFT;
    if (bottom && right) return HTBOTTOMRIGHT;
    if (left) return HTLEFT;
    if (right) return HTRIGHT;
    if (top) return HTTOP;
    if (bottom) return HTBOTTOM;
  }
  return HTBORDER;
}

// Guards SC_CLOSE alone; a WM_CLOSE sent directly does not pass through here. A window without a
// system menu of its own has nothing that could forbid closing, so the answer is yes.
bool CloseEnabled(HWND hwnd) {
  kxplat::PlainLock g(S().lock);
  Window *w = WindowLocked(hwnd);
  if (!w) return false;
  if (!(w->style & WS_SYSMENU)) return true;
  if (!w->sysMenu) return true;
  Menu *m = S().menus.Get(w->sysMenu);
  if (!m) return true;
  for (const MenuItem &i : m->items)
    if (i.id == SC_CLOSE) return !(i.state & (MF_GRAYED | MF_DISABLED));
  // A menu whose close item was removed forbids closing just as a greyed item does.
  return false;
}

// The system's move and size loop: every mouse move moves or sizes the
// window; Escape puts it back.
void MoveSizeLoop(HWND hwnd, UINT command, LPARAM where) {
  const int edge = static_cast<int>(command & 0x0F);  // 0 move; 1..8 the edge or corner being dragged
  // The low four bits of a system command carry extra data and are masked off. A caption press
  // arrives as SC_MOVE | HTCAPTION; it still counts as a move, and the edge value 2 it yields is
  // not looked at.
  const bool moving = (command & 0xFFF0) == SC_MOVE;
  RECT start{};
  POINT from{};
  GetWindowRect(hwnd, &start);
  // A command from the mouse carries the press's screen position.
  if (where) from = POINT{static_cast<std::int16_t>(where & 0xFFFF), static_cast<std::int16_t>(where >> 16)};
  else GetCursorPos(&from);
  SendMessageA(hwnd, WM_ENTERSIZEMOVE, 0, 0);
  const MouseLoopEnd end = RunMouseLoop(hwnd, [&](POINT pt) {
    const int dx = pt.x - from.x, dy = pt.y - from.y;
    // Each step starts again from the rectangle and the press position taken before the loop, not
    // from the last step. Skipped mouse moves therefore lose nothing, and a size cut by the
    // tracking limits does not build up an error.
    RECT r = start;
    if (moving) {
      r.left += dx, r.right += dx, r.top += dy, r.bottom += dy;
    } else {
      // The edge number is the hit code less HTLEFT plus one. Dragging HTBOTTOMRIGHT gives 17 - 10
      // + 1 = 8, which moves the right and the bottom side; a plain edge such as 1 moves one side.
      if (edge == 1 || edge == 4 || edge == 7) r.left += dx;
      if (edge == 2 || edge == 5 || edge == 8) r.right += dx;
      if (edge == 3 || edge == 4 || edge == 5) r.top += dy;
      if (edge == 6 || edge == 7 || edge == 8) r.bottom += dy;
    }
    SetWindowPos(hwnd, 0, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
  });
  // A release, a lost capture or a quit leaves the window where the last mouse move put it.
  if (end == MouseLoopEnd::Escape)
    SetWindowPos(hwnd, 0, start.left, start.top, start.right - start.left, start.bottom - start.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  // Sent however the loop ended, so that a program which paused its work at WM_ENTERSIZEMOVE gets
  // the matching end.
  SendMessageA(hwnd, WM_EXITSIZEMOVE, 0, 0);
}

}  // namespace

// While the loop runs the window's thread stays inside it: messages that are
// not mouse or keyboard input are dispatched as usual (posted messages,
// paints), so that a program's pump messages reach it while its own loop
// stands still. The loop lives by the mouse capture: when it is taken away
// (the application went to the background, another window took it) the
// loop ends, as no button release would reach it any more.
MouseLoopEnd RunMouseLoop(HWND hwnd, const std::function<void(POINT)> &onMove) {
  SetCapture(hwnd);
  // Lost stands unless a release or Escape replaces it, so a WM_QUIT is reported as Lost too.
  MouseLoopEnd end = MouseLoopEnd::Lost;
  for (;;) {
    if (GetCapture() != hwnd) break;
    MSG m;
    // No window filter: messages for the thread's other windows are taken as well and dispatched
    // below.
    if (!PeekMessageA(&m, 0, 0, 0, PM_REMOVE)) {
      if (GetCapture() != hwnd) break;  // taken while the input was looked at
      MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT);
      continue;
    }
    if (m.message == WM_QUIT) {
      // PM_REMOVE has already taken the quit message. It is posted again with the same exit code,
      // or the program's own loop would not learn of it.
      PostQuitMessage(static_cast<int>(m.wParam));
      break;
    }
    // The release is used up here; the window does not receive it as a message.
    if (m.message == WM_LBUTTONUP || m.message == WM_NCLBUTTONUP) {
      end = MouseLoopEnd::Released;
      break;
    }
    if (m.message == WM_KEYDOWN && m.wParam == static_cast<WPARAM>(VK_ESCAPE)) {
      end = MouseLoopEnd::Escape;
      break;
    }
    if (m.message == WM_MOUSEMOVE || m.message == WM_NCMOUSEMOVE) {
      if (GetCapture() != hwnd) break;  // the capture was taken away
      // The message's pt is in screen coordinates for client and frame moves alike, whereas their
      // lParam values use different origins.
      onMove(m.pt);
      continue;
    }
    // The remaining mouse and keyboard input is removed and dropped. The range up to WM_KEYLAST
    // includes WM_SYSKEYDOWN, so Alt+F4 does nothing during a drag.
    if ((m.message >= WM_KEYDOWN && m.message <= WM_KEYLAST) ||
        (m.message >= WM_MOUSEMOVE && m.message <= WM_MOUSEWHEEL) ||
        (m.message >= WM_NCMOUSEMOVE && m.message <= WM_NCRBUTTONUP))
      continue;
    DispatchMessageA(&m);
  }
  // Released only while this window still holds it; otherwise the capture would be taken from the
  // window that has it now.
  if (GetCapture() == hwnd) ReleaseCapture();
  return end;
}

}  // namespace win

using namespace win;

// Cases that need the window look it up by handle and accept that it is gone, as a message sent
// earlier may have destroyed it. A message without a case returns 0.
LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE: {
      const auto *cs = reinterpret_cast<const CREATESTRUCTA *>(lParam);
      kxplat::PlainLock g(S().lock);
      if (Window *w = WindowLocked(hwnd); w && cs && cs->lpszName) w->title = cs->lpszName;
      // TRUE lets the creation go on; zero would cancel it.
      return TRUE;
    }
    case WM_NCCALCSIZE: {
      RECT *r = reinterpret_cast<RECT *>(lParam);  // the first rectangle either way
      if (!r) return 0;
      kxplat::PlainLock g(S().lock);
      Window *w = WindowLocked(hwnd);
      if (!w || w->minimized) return 0;
      const RECT in = FrameInsets(w->style, w->exStyle);
      r->left += in.left, r->top += in.top, r->right -= in.right, r->bottom -= in.bottom;
      // A window smaller than its frame gets an empty client area, not an inverted one: from 0 to
      // 5 with insets of 4 the sides become 4 and 1, and right is raised to 4. The scroll bars
      // then take their room from what is left.
      if (r->right < r->left) r->right = r->left;
      if (r->bottom < r->top) r->bottom = r->top;
      TakeScrollBarRoomLocked(*w, r);
      return 0;
    }
    case WM_NCHITTEST:
      // The halves are read as signed 16-bit values because a monitor left of or above the primary
      // one has negative coordinates: 0xFFF6 means -10.
      return HitTest(hwnd, POINT{static_cast<std::int16_t>(lParam & 0xFFFF), static_cast<std::int16_t>(lParam >> 16)});
    case WM_NCACTIVATE: {
      kxplat::PlainLock g(S().lock);
      if (Window *w = WindowLocked(hwnd)) {
        w->ncActive = wParam != 0;
        PaintFrameLocked(*w);
        ScreenChangedLocked();
      }
      // TRUE agrees to the change; FALSE would refuse a deactivation.
      return TRUE;
    }
    case WM_ACTIVATE:
      // The high word is nonzero for a minimized window, which is activated without getting the
      // focus.
      if ((wParam & 0xFFFF) != WA_INACTIVE && (wParam >> 16) == 0) SetFocus(hwnd);
      return 0;
    case WM_MOUSEACTIVATE:
      // A child asks its parent first, and a parent that ends up here asks its own, so the
      // question climbs to the top-level window. The first nonzero answer wins.
      if (HWND p = ParentOf(hwnd)) {
        if (LRESULT r = SendMessageA(p, WM_MOUSEACTIVATE, wParam, lParam)) return r;
      }
      return MA_ACTIVATE;
    case WM_SETCURSOR: {
      // The parent may set the cursor before the child does; TRUE from it ends the search, and the
      // child's class cursor is then not used.
      if (HWND p = ParentOf(hwnd)) {
        if (SendMessageA(p, WM_SETCURSOR, wParam, lParam)) return TRUE;
      }
      const int hit = static_cast<std::int16_t>(lParam & 0xFFFF);
      HCURSOR cursor = 0;
      if (hit == HTCLIENT) {
        kxplat::PlainLock g(S().lock);
        Window *w = WindowLocked(hwnd);
        cursor = (w && w->cls) ? w->cls->cursor : 0;
        // Without a class cursor the present one is left alone, for a program that sets its own.
        if (!cursor) return FALSE;
      } else {
        // Indexed by hit code in the order HTLEFT to HTBOTTOMRIGHT: HTTOPLEFT is 13, index 3, the
        // diagonal IDC_SIZENWSE. The order must follow those constants.
        static const std::uintptr_t kSizing[] = {IDC_SIZEWE, IDC_SIZEWE, IDC_SIZENS, IDC_SIZENWSE,
                                                 IDC_SIZENESW, IDC_SIZENS, IDC_SIZENESW, IDC_SIZENWSE};
        const std::uintptr_t id = (hit >= HTLEFT && hit <= HTBOTTOMRIGHT) ? kSizing[hit - HTLEFT] : IDC_ARROW;
        cursor = LoadCursorA(0, reinterpret_cast<const char *>(id));
      }
      SetCursor(cursor);
      return TRUE;
    }
    case WM_ERASEBKGND: {
      HBRUSH brush;
      {
        kxplat::PlainLock g(S().lock);
        Window *w = WindowLocked(hwnd);
        brush = (w && w->cls) ? w->cls->background : 0;
      }
      // Zero tells the caller that the background has not been erased.
      if (!brush) return 0;
      RECT r;
      GetClientRect(hwnd, &r);
      FillRect(static_cast<HDC>(wParam), &r, brush);
      return 1;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // The empty pair marks the update region as painted; without it WM_PAINT would come again
      // and again.
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_WINDOWPOSCHANGING: {
      auto *wp = reinterpret_cast<WINDOWPOS *>(lParam);
      DWORD style = 0;
      {
        kxplat::PlainLock g(S().lock);
        Window *w = WindowLocked(hwnd);
        if (!w || w->minimized || w->maximized) return 0;
        style = w->style;
      }
      // Size limits hold for windows with a sizing frame and for those that are neither popup nor
      // child. Minimized and maximized windows have already left above.
      if (wp && !(wp->flags & SWP_NOSIZE) && ((style & WS_THICKFRAME) || !(style & (WS_POPUP | WS_CHILD)))) {
        MINMAXINFO mmi{};
        mmi.ptMinTrackSize = POINT{112, 27};
        mmi.ptMaxTrackSize = POINT{0x7FFF, 0x7FFF};
        SendMessageA(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
        // std::clamp needs a lower bound not above the upper one, but the program may have
        // answered with a maximum below the minimum. The minimum then wins: with 112 and 50 the
        // upper bound becomes 112, and a width of 80 becomes 112.
        wp->cx = std::clamp<int>(wp->cx, mmi.ptMinTrackSize.x, std::max(mmi.ptMinTrackSize.x, mmi.ptMaxTrackSize.x));
        wp->cy = std::clamp<int>(wp->cy, mmi.ptMinTrackSize.y, std::max(mmi.ptMinTrackSize.y, mmi.ptMaxTrackSize.y));
      }
      return 0;
    }
    // WM_MOVE and WM_SIZE are produced here, so a program that handles this message without
    // passing it on does not get them from this place. The values are copied out first, since the
    // WM_MOVE handler may change or destroy the window.
    case WM_WINDOWPOSCHANGED: {
      const auto *wp = reinterpret_cast<const WINDOWPOS *>(lParam);
      if (!wp) return 0;
      int cw = 0, ch = 0;
      POINT origin{};
      WPARAM sizeKind = SIZE_RESTORED;
      {
        kxplat::PlainLock g(S().lock);
        Window *w = WindowLocked(hwnd);
        if (!w) return 0;
        cw = ClientWidth(*w), ch = ClientHeight(*w);
        origin = POINT{w->rect.left + w->insets.left, w->rect.top + w->insets.top};
        sizeKind = w->minimized ? SIZE_MINIMIZED : (w->maximized ? SIZE_MAXIMIZED : SIZE_RESTORED);
      }
      if (!(wp->flags & SWP_NOMOVE)) SendMessageA(hwnd, WM_MOVE, 0, MakeLParam(origin.x, origin.y));
      // A changed frame can alter the client area while the window keeps its size, so
      // SWP_FRAMECHANGED also calls for a WM_SIZE.
      if (!(wp->flags & SWP_NOSIZE) || (wp->flags & SWP_FRAMECHANGED))
        SendMessageA(hwnd, WM_SIZE, sizeKind, sizeKind == SIZE_MINIMIZED ? 0 : MakeLParam(cw, ch));
      return 0;
    }
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_SYSCOMMAND:
      switch (wParam & 0xFFF0) {
        case SC_CLOSE:
          if (CloseEnabled(hwnd)) SendMessageA(hwnd, WM_CLOSE, 0, 0);
          return 0;
        case SC_MINIMIZE: ShowWindow(hwnd, SW_MINIMIZE); return 0;
        case SC_MAXIMIZE: ShowWindow(hwnd, SW_SHOWMAXIMIZED); return 0;
        case SC_RESTORE: ShowWindow(hwnd, SW_RESTORE); return 0;
        case SC_MOVE:
        case SC_SIZE: MoveSizeLoop(hwnd, static_cast<UINT>(wParam), lParam); return 0;
        case SC_VSCROLL:
        case SC_HSCROLL: {
          POINT where{static_cast<std::int16_t>(lParam & 0xFFFF), static_cast<std::int16_t>(lParam >> 16)};
          TrackScrollBar(hwnd, (wParam & 0xFFF0) == SC_VSCROLL ? SB_VERT : SB_HORZ, where);
          return 0;
        }
      }
      return 0;
    case WM_NCLBUTTONDOWN:
      switch (static_cast<LRESULT>(wParam)) {
        case HTCAPTION: SendMessageA(hwnd, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, lParam); break;
        case HTCLOSE: SendMessageA(hwnd, WM_SYSCOMMAND, SC_CLOSE, lParam); break;
        case HTVSCROLL: SendMessageA(hwnd, WM_SYSCOMMAND, SC_VSCROLL, lParam); break;
        case HTHSCROLL: SendMessageA(hwnd, WM_SYSCOMMAND, SC_HSCROLL, lParam); break;
        case HTLEFT: case HTRIGHT: case HTTOP: case HTTOPLEFT: case HTTOPRIGHT:
        case HTBOTTOM: case HTBOTTOMLEFT: case HTBOTTOMRIGHT:
          // The eight hit codes are consecutive, and MoveSizeLoop expects them as 1 to 8 in the
          // low bits of SC_SIZE.
          SendMessageA(hwnd, WM_SYSCOMMAND, SC_SIZE + static_cast<UINT>(wParam - HTLEFT + 1), lParam);
          break;
      }
      return 0;
    case WM_NCLBUTTONDBLCLK:
      // A quick second press on a scroll bar is a press like the first.
      if (static_cast<LRESULT>(wParam) == HTVSCROLL || static_cast<LRESULT>(wParam) == HTHSCROLL)
        return DefWindowProcA(hwnd, WM_NCLBUTTONDOWN, wParam, lParam);
      if (static_cast<LRESULT>(wParam) == HTCAPTION) {
        const LONG style = GetWindowLongA(hwnd, GWL_STYLE);
        if (style & WS_MAXIMIZEBOX)
          SendMessageA(hwnd, WM_SYSCOMMAND, (style & WS_MAXIMIZE) ? SC_RESTORE : SC_MAXIMIZE, lParam);
      }
      return 0;
    case WM_SYSKEYDOWN:
      // Bit 29 is set while Alt is held. The command goes to the root window, so Alt+F4 pressed in
      // a child closes the whole window.
      if (wParam == static_cast<WPARAM>(VK_F4) && (lParam & (1 << 29)))
        SendMessageA(GetAncestor(hwnd, GA_ROOT), WM_SYSCOMMAND, SC_CLOSE, 0);
      return 0;
    case WM_MOUSEWHEEL:
      // An unhandled wheel message climbs from parent to parent until a window handles it or a
      // top-level window returns 0.
      if (HWND p = ParentOf(hwnd)) return SendMessageA(p, WM_MOUSEWHEEL, wParam, lParam);
      return 0;
    case WM_SETTEXT: {
      const char *text = reinterpret_cast<const char *>(lParam);
      kxplat::PlainLock g(S().lock);
      Window *w = WindowLocked(hwnd);
      if (!w) return FALSE;
      w->title = text ? text : "";
      PaintFrameLocked(*w);
      ScreenChangedLocked();
      return TRUE;
    }
    case WM_GETTEXT: {
      char *out = reinterpret_cast<char *>(lParam);
      if (!out || wParam == 0) return 0;
      kxplat::PlainLock g(S().lock);
      Window *w = WindowLocked(hwnd);
      if (!w) return 0;
      // wParam counts the terminator: "Hello" with a buffer of 4 gives n = 3 and the text "Hel".
      // The test for zero above keeps wParam - 1 from wrapping round to a huge size.
      const std::size_t n = std::min<std::size_t>(wParam - 1, w->title.size());
      std::memcpy(out, w->title.data(), n);
      out[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: {
      kxplat::PlainLock g(S().lock);
      Window *w = WindowLocked(hwnd);
      return w ? static_cast<LRESULT>(w->title.size()) : 0;
    }
    case WM_CANCELMODE:
      // Giving up the capture also ends a RunMouseLoop in progress for this window, which checks
      // the capture on each round.
      if (GetCapture() == hwnd) ReleaseCapture();
      return 0;
    case WM_QUERYENDSESSION:
    case WM_QUERYOPEN:
      return TRUE;
  }
  return 0;
}

}  // namespace kxplat
