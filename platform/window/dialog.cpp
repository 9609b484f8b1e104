// Dialogs from templates: the dialog class, the static items, dialog units
// and the dispatch of a dialog's messages.
#include <cstdint>
#include <cstring>
#include <string>

#include "server.h"
#include "winapi.h"
#include "winserver.h"

namespace kxplat {

namespace {

// Builds a dialog and its child items from a template measured in dialog units, and puts the
// program's dialog procedure in front of DefWindowProcA. CreateDialogIndirectParamA registers the
// two classes when needed and passes a Creation through CreateWindowExA; DialogProc stores its
// values in the window's extra bytes at WM_NCCREATE. Later messages read the procedure from there,
// and MapDialogRect the base units. The items are created before WM_INITDIALOG is sent, so the
// procedure finds them in place.
constexpr char kDialogClass[] = "#32770";
constexpr char kStaticClass[] = "STATIC";
// Extra bytes of a dialog: the procedure, and the base units (x in the low
// half, y in the high half).
constexpr int kProcOffset = 0;
constexpr int kUnitsOffset = 4;

// Lives on the stack of CreateDialogIndirectParamA, so DialogProc must copy the values during the
// creation and not keep the pointer.
struct Creation {
  DLGPROC procedure;
  LONG units;
};

// The units grow with the font from 6 by 13 at 8 points, and the + 4 rounds to the nearest pixel:
// 10 points give 64 / 8 = 8 and 134 / 8 = 16.
LONG BaseUnits(const DialogTemplate &t) {
  const int points = (t.style & DS_SETFONT) && t.pointSize > 0 ? t.pointSize : 8;
  const int cx = (6 * points + 4) / 8, cy = (13 * points + 4) / 8;
  return static_cast<LONG>(cx | cy << 16);
}

// Four horizontal units make one cx and eight vertical ones one cy: with 6 by 13, the point (50,
// 14) becomes (75, 22). Edges are converted, not widths, so items that touch in the template still
// touch in pixels.
void ToPixels(LONG units, RECT *r) {
  const int cx = units & 0xFFFF, cy = units >> 16;
  r->left = r->left * cx / 4;
  r->right = r->right * cx / 4;
  r->top = r->top * cy / 8;
  r->bottom = r->bottom * cy / 8;
}

LRESULT DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Stored before the procedure is read below, so that the program's procedure already receives
  // WM_NCCREATE itself.
  if (message == WM_NCCREATE) {
    const auto *cs = reinterpret_cast<const CREATESTRUCTA *>(static_cast<std::intptr_t>(lParam));
    const auto *creation = static_cast<const Creation *>(cs->lpCreateParams);
    SetWindowLongA(hwnd, kProcOffset, static_cast<LONG>(reinterpret_cast<std::intptr_t>(creation->procedure)));
    SetWindowLongA(hwnd, kUnitsOffset, creation->units);
  }
  const auto procedure = reinterpret_cast<DLGPROC>(static_cast<std::intptr_t>(GetWindowLongA(hwnd, kProcOffset)));
  if (procedure) {
    const BOOL answered = procedure(hwnd, message, wParam, lParam);
    // The answer to the two creation messages is ignored: the default handling must run to set the
    // title, and its results let the creation go on.
    if (answered && message != WM_NCCREATE && message != WM_CREATE) return answered;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

// The icon picture: a frame-grabber board, a green card with a dark chip and
// a gold edge connector, drawn to the item's size.
std::uint32_t IconPixel(int x, int y, int width, int height) {
  // The pixel is mapped to a 32 by 32 grid, so the picture fits an item of whatever size: at width
  // 16, x = 8 becomes u = 16. The sizes are not zero here, as the caller's loops would not have
  // run.
  const int u = x * 32 / width, v = y * 32 / height;
  if (v < 6 || v > 27 || u < 1 || u > 30) return win::RgbOf(GetSysColor(COLOR_BTNFACE));
  // Two columns of three are gold, the third shows the board; this test must precede the plain
  // green of the same rows.
  if (v >= 24 && u >= 4 && u <= 27 && (u % 3) != 0) return 0xD4A017;
  if (v >= 24) return 0x1B6B2F;
  if (u >= 11 && u <= 20 && v >= 10 && v <= 19) return 0x202020;
  if (v == 6 || u == 1 || u == 30) return 0x0F4A1F;
  return 0x2E8B47;
}

LRESULT StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_PAINT) return DefWindowProcA(hwnd, message, wParam, lParam);
  PAINTSTRUCT ps;
  BeginPaint(hwnd, &ps);
  RECT r;
  GetClientRect(hwnd, &r);
  Image image;
  image.width = r.right;
  image.height = r.bottom;
  // The whole client area is filled with the face colour first, then drawn over in memory and put
  // on the window in one go.
  image.pixels.assign(static_cast<std::size_t>(image.width) * image.height, win::RgbOf(GetSysColor(COLOR_BTNFACE)));
  // The low five bits hold the kind of static item as a number, not as flags, so they are compared
  // as a whole.
  if ((GetWindowLongA(hwnd, GWL_STYLE) & 0x1F) == SS_ICON) {
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x)
        image.pixels[static_cast<std::size_t>(y) * image.width + x] = IconPixel(x, y, image.width, image.height);
  } else {
    char text[256];
    GetWindowTextA(hwnd, text, sizeof text);
    win::DrawText5x7(image, 0, 1, text, win::RgbOf(GetSysColor(COLOR_BTNTEXT)), image.width);
  }
  PutClientPixels(hwnd, 0, 0, image);
  EndPaint(hwnd, &ps);
  return 0;
}

// A class already registered under the name is kept as it is, which lets each dialog call this
// again.
bool EnsureClass(const char *name, WNDPROC proc, int extra, HBRUSH background) {
  WNDCLASSEXA existing{};
  existing.cbSize = sizeof existing;
  if (GetClassInfoExA(0, name, &existing)) return true;
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.cbWndExtra = extra;
  wc.hbrBackground = background;
  wc.lpszClassName = name;
  return RegisterClassExA(&wc) != 0;
}

}  // namespace

HWND CreateDialogIndirectParamA(HINSTANCE instance, const DialogTemplate *t, HWND owner, DLGPROC procedure,
                                LPARAM initParam) {
  if (!t || !procedure || t->cx <= 0 || t->cy <= 0 || t->itemCount < 0 || (t->itemCount > 0 && !t->items))
    return 0;
  const HBRUSH face = GetSysColorBrush(COLOR_BTNFACE);
  if (!EnsureClass(kDialogClass, DialogProc, 8, face) || !EnsureClass(kStaticClass, StaticProc, 0, face)) return 0;

  const Creation creation{procedure, BaseUnits(*t)};
  RECT client{t->x, t->y, t->x + t->cx, t->y + t->cy};
  ToPixels(creation.units, &client);
  DWORD exStyle = t->exStyle;
  if (t->style & DS_MODALFRAME) exStyle |= WS_EX_DLGMODALFRAME;
  // The dialog stays hidden while its items are made and WM_INITDIALOG runs; the template's
  // WS_VISIBLE is honoured at the end.
  const DWORD style = t->style & ~WS_VISIBLE;
  // The template gives the client size, so the frame is added around it.
  RECT frame{0, 0, client.right - client.left, client.bottom - client.top};
  AdjustWindowRectEx(&frame, style, FALSE, exStyle);
  int x = client.left, y = client.top;
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;
  if (t->style & DS_CENTER) {
    RECT work{};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    // Centred in the work area: 300 pixels in a work area from 0 to 800 start at 250.
    x = work.left + (work.right - work.left - width) / 2;
    y = work.top + (work.bottom - work.top - height) / 2;
  }
  const HWND dialog = CreateWindowExA(exStyle, kDialogClass, t->caption ? t->caption : "", style, x, y, width,
                                      height, owner, 0, instance, const_cast<Creation *>(&creation));
  if (!dialog) return 0;
  HWND first = 0;
  for (int i = 0; i < t->itemCount; ++i) {
    const DialogItemTemplate &item = t->items[i];
    RECT r{item.x, item.y, item.x + item.cx, item.y + item.cy};
    ToPixels(creation.units, &r);
    const HWND child =
        CreateWindowExA(0, item.className ? item.className : "", item.text ? item.text : "",
                        item.style | WS_CHILD | WS_VISIBLE, r.left, r.top, r.right - r.left, r.bottom - r.top, dialog,
                        static_cast<HMENU>(item.id), instance, nullptr);
    // Destroying the dialog also destroys the items made so far.
    if (!child) {
      DestroyWindow(dialog);
      return 0;
    }
    if ((item.style & 0x1F) == SS_ICON)
      SetWindowLongA(child, GWL_USERDATA, static_cast<LONG>(LoadImageIcon(instance, item.iconResource, 16, 16)));
    if (!first) first = child;
  }
  SendMessageA(dialog, WM_INITDIALOG, first, initParam);
  // The handler of WM_INITDIALOG may have destroyed the dialog, in which case the caller gets 0.
  if (IsWindow(dialog) && (t->style & WS_VISIBLE)) ShowWindow(dialog, SW_SHOWNORMAL);
  return IsWindow(dialog) ? dialog : 0;
}

// TRUE means the message has been translated and dispatched here, and the caller must not dispatch
// it again.
BOOL IsDialogMessageA(HWND dialog, MSG *msg) {
  if (!msg || !IsWindow(dialog)) return FALSE;
  if (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd)) return FALSE;
  TranslateMessage(msg);
  DispatchMessageA(msg);
  return TRUE;
}

// Looks at direct children; of several with the same id, the first in window order is found.
HWND GetDlgItem(HWND dialog, int id) {
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    if (GetWindowLongA(child, GWL_ID) == id) return child;
  return 0;
}

BOOL MapDialogRect(HWND dialog, RECT *rect) {
  if (!rect || !IsWindow(dialog)) return FALSE;
  const LONG units = GetWindowLongA(dialog, kUnitsOffset);
  // BaseUnits does not give zero, even 1 point yields 1 by 2, so zero means that no units were
  // stored.
  if (!units) return FALSE;
  ToPixels(units, rect);
  return TRUE;
}

}  // namespace kxplat
