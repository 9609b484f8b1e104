// The standard controls: window procedures, their state and their drawing.
#include "controls.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <strings.h>
#include <utility>
#include <vector>

#include "clock.h"
#include "drawkit.h"
#include "textout.h"

namespace kxmfc {

namespace {

using namespace drawkit;  // NOLINT: the controls draw with the shared helpers

// Each control keeps a state record behind the first extra word.
constexpr int kStateOffset = 0;
constexpr int kExtraBytes = 4;

template <class S>
S *StateOf(HWND hwnd) {
  // The pointer is kept in a 32-bit LONG, so this works only while records lie at addresses that
  // fit in 32 bits. Going through uint32_t first stops a value with its top bit set from being
  // sign-extended into a different 64-bit pointer.
  return reinterpret_cast<S *>(static_cast<std::uintptr_t>(static_cast<std::uint32_t>(GetWindowLongA(hwnd, kStateOffset))));
}

// The record is made at WM_NCCREATE and freed at WM_NCDESTROY; null outside.
template <class S>
S *Track(HWND hwnd, UINT message) {
  // Each procedure calls this first and hands the message to DefWindowProcA when it gets null, so
  // code after that check can use the record freely. Messages that reach a window before
  // WM_NCCREATE find zeroed extra bytes and so get null too.
  if (message == WM_NCCREATE) {
    SetWindowLongA(hwnd, kStateOffset, static_cast<LONG>(reinterpret_cast<std::uintptr_t>(new S)));
  } else if (message == WM_NCDESTROY) {
    delete StateOf<S>(hwnd);
    // The slot is zeroed after the delete so that a later StateOf on this window gives null and
    // not a freed record.
    SetWindowLongA(hwnd, kStateOffset, 0);
    return nullptr;
  }
  return StateOf<S>(hwnd);
}

// The mouse and keyboard messages that a disabled control swallows. Messages a program sends to
// set or query a control are not listed, so those still work while it is disabled.
bool IsInput(UINT m) {
  switch (m) {
    case WM_KEYDOWN: case WM_KEYUP: case WM_CHAR: case WM_LBUTTONDOWN: case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK: case WM_MOUSEMOVE: case WM_MOUSEWHEEL: case WM_RBUTTONDOWN:
      return true;
    default:
      return false;
  }
}

int Id(HWND hwnd) { return GetWindowLongA(hwnd, GWL_ID); }
DWORD Style(HWND hwnd) { return static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE)); }

// Tells the parent about an event through WM_COMMAND, with the control's id and the code packed in
// wParam and its handle in lParam. The send is synchronous: the parent's handler runs before this
// returns and may query the control, so callers update their state first.
void Command(HWND hwnd, UINT code) {
  SendMessageA(GetParent(hwnd), WM_COMMAND, MakeWParam(Id(hwnd), static_cast<int>(code)), static_cast<LPARAM>(hwnd));
}

// Fills in the sender and sends the header; the caller sets only the code. The header may be the
// first member of a larger record, as in NMUPDOWN, so the parent can read and write the rest. The
// parent's answer is returned because some codes treat nonzero as a refusal.
LRESULT Notify(HWND hwnd, NMHDR *header) {
  header->hwndFrom = hwnd;
  header->idFrom = static_cast<UINT>(Id(hwnd));
  return SendMessageA(GetParent(hwnd), WM_NOTIFY, header->idFrom,
                      static_cast<LPARAM>(reinterpret_cast<std::intptr_t>(header)));
}

// --- Items of lists and combo boxes -------------------------------------------------

struct Item {
  std::string text;
  // A value the program attaches to the item; list and combo items start with 0 until the set-data
  // message stores one.
  LPARAM data = 0;
};

// The item messages that list boxes and combo boxes share, by their own
// numbers; answers `err` for a bad index.
struct ItemMessages {
  // The tables below fill these by position, so a new field must be added to both tables at the
  // same place.
  UINT add, insert, remove, reset, count, getText, getTextLen, getData, setData, findExact;
};
constexpr ItemMessages kComboItems{CB_ADDSTRING, CB_INSERTSTRING, CB_DELETESTRING, CB_RESETCONTENT, CB_GETCOUNT,
                                   CB_GETLBTEXT, CB_GETLBTEXTLEN, CB_GETITEMDATA, CB_SETITEMDATA, CB_FINDSTRINGEXACT};
// List boxes take no exact search here. The closing 0 marks that, and HandleItems tests for it so
// that a message numbered 0 is not mistaken for a search.
constexpr ItemMessages kListItems{LB_ADDSTRING, LB_INSERTSTRING, LB_DELETESTRING, LB_RESETCONTENT, LB_GETCOUNT,
                                  LB_GETTEXT, LB_GETTEXTLEN, LB_GETITEMDATA, LB_SETITEMDATA, 0};

// Answers true when the message belongs to the table, with the reply in `out`; on false `out` is
// untouched and the caller goes on to its own messages. It keeps `cur` on the same item while
// items come and go, and sends the parent nothing.
bool HandleItems(const ItemMessages &m, std::vector<Item> &items, int &cur, UINT message, WPARAM w, LPARAM l,
                 LRESULT *out) {
  // Counted before any change: adding answers n, the index of the new last item, and removing
  // answers n - 1, the number left.
  const int n = static_cast<int>(items.size());
  const int index = static_cast<int>(w);
  const char *text = reinterpret_cast<const char *>(static_cast<std::intptr_t>(l));
  constexpr LRESULT err = -1;
  if (message == m.add) {
    items.push_back(Item{text ? text : "", 0});
    *out = n;
  } else if (message == m.insert) {
    // An index outside the list appends. With three items, both -1 and 9 give position 3.
    const int at = index < 0 || index > n ? n : index;
    items.insert(items.begin() + at, Item{text ? text : "", 0});
    // An insertion at or before the selected item pushes it down: with cur 2 and an insertion at
    // 1, cur becomes 3. No selection, -1, stays as it is because `at` is at least 0.
    if (cur >= at) ++cur;
    *out = at;
  } else if (message == m.remove) {
    if (index < 0 || index >= n) { *out = err; return true; }
    items.erase(items.begin() + index);
    // Removing the selected item leaves nothing selected; removing one above it moves the index up
    // by one, so cur 3 becomes 2 when item 1 goes.
    if (cur == index) cur = -1;
    else if (cur > index) --cur;
    *out = n - 1;
  } else if (message == m.reset) {
    items.clear();
    cur = -1;
    *out = 0;
  } else if (message == m.count) {
    *out = n;
  } else if (message == m.getText) {
    if (index < 0 || index >= n || !l) { *out = err; return true; }
    char *dst = reinterpret_cast<char *>(static_cast<std::intptr_t>(l));
    // Copies the terminating zero as well. The message carries no buffer size, so the sender must
    // provide room for the length answered by the text-length message plus one.
    std::memcpy(dst, items[std::size_t(index)].text.c_str(), items[std::size_t(index)].text.size() + 1);
    *out = static_cast<LRESULT>(items[std::size_t(index)].text.size());
  } else if (message == m.getTextLen) {
    *out = index < 0 || index >= n ? err : static_cast<LRESULT>(items[std::size_t(index)].text.size());
  } else if (message == m.getData) {
    *out = index < 0 || index >= n ? err : items[std::size_t(index)].data;
  } else if (message == m.setData) {
    if (index < 0 || index >= n) { *out = err; return true; }
    items[std::size_t(index)].data = l;
    *out = 0;
  } else if (m.findExact && message == m.findExact) {
    *out = err;
    // Searches in a circle, starting after `index` and trying `index` itself last. With three
    // items, -1 looks at 0, 1, 2 and 1 looks at 2, 0, 1. The comparison ignores case, the first
    // match wins, and an empty list skips the loop and its division by n.
    for (int k = 1; k <= n && text; ++k) {
      const int i = (index + k) % n;
      if (strcasecmp(items[std::size_t(i)].text.c_str(), text) == 0) { *out = i; break; }
    }
  } else {
    return false;
  }
  // True means the message was recognised, even when the reply is the error value.
  return true;
}

// --- Edit ---------------------------------------------------------------------------

struct EditState {
  // Selection is all or nothing: either the whole text is selected or none of it.
  bool selectAll = false;
  // The most bytes typing may build up. EM_LIMITTEXT with 0 restores this same value.
  int limit = 0x7FFE;
};

// The text itself is the window text held by DefWindowProcA; the record adds only the selection
// and the limit. There is no caret position: typing appends at the end and backspace removes from
// the end.
LRESULT EditProc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  EditState *s = Track<EditState>(hwnd, message);
  if (!s) return DefWindowProcA(hwnd, message, w, l);
  if (IsInput(message) && !IsWindowEnabled(hwnd)) return 0;
  switch (message) {
    case WM_SETTEXT: {
      // A program's text change is a change like any other: the parent hears
      // EN_CHANGE and decides with its own flag whether it cares.
      const LRESULT r = DefWindowProcA(hwnd, message, w, l);
      // The new text is already stored by now, so a parent that reads the edit while handling
      // EN_UPDATE or EN_CHANGE gets the new value.
      Redraw(hwnd);
      Command(hwnd, EN_UPDATE);
      Command(hwnd, EN_CHANGE);
      return r;
    }
    case WM_LBUTTONDOWN:
      SetFocus(hwnd);
      return 0;
    case WM_SETFOCUS:
      // Gaining focus selects everything, so the first key typed replaces the old text.
      s->selectAll = true;
      Redraw(hwnd);
      Command(hwnd, EN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      s->selectAll = false;
      Redraw(hwnd);
      Command(hwnd, EN_KILLFOCUS);
      return 0;
    case EM_SETSEL:
      // Only the pair 0 and -1, the usual request for the whole text, selects; other ranges count
      // as no selection.
      s->selectAll = static_cast<int>(w) == 0 && static_cast<int>(l) == -1;
      return 0;
    case EM_LIMITTEXT:
      // The limit is checked only in WM_CHAR, so text set by a program may be longer than it.
      s->limit = w == 0 ? 0x7FFE : static_cast<int>(w);
      return 0;
    case EM_SETREADONLY:
      // The read-only state lives in the style bits alone, where both WM_CHAR and WM_PAINT look it
      // up.
      SetWindowLongA(hwnd, GWL_STYLE, static_cast<LONG>(w ? Style(hwnd) | ES_READONLY : Style(hwnd) & ~ES_READONLY));
      Redraw(hwnd);
      return TRUE;
    case WM_CHAR: {
      if (Style(hwnd) & ES_READONLY) return 0;
      const char c = static_cast<char>(w);
      // With everything selected, editing starts from an empty string: over a selected "123",
      // typing 7 gives "7" and backspace gives "". A key rejected further down returns before
      // anything is stored, so the old text and its selection remain.
      std::string text = s->selectAll ? std::string() : TextOf(hwnd);
      if (c == '\b') {
        if (!text.empty()) text.pop_back();
      } else if (static_cast<unsigned char>(c) >= 0x20) {
        // With ES_NUMBER only the digits 0 to 9 pass; a minus sign or a comma beeps and changes
        // nothing. Text set by a program is not filtered, so an up-down can still show "1,234" in
        // such an edit.
        if ((Style(hwnd) & ES_NUMBER) && (c < '0' || c > '9')) {
          MessageBeep(0);
          return 0;
        }
        // A full field can still be typed over while selected, because `text` is then empty at
        // this point.
        if (static_cast<int>(text.size()) >= s->limit) return 0;
        text += c;
      } else {
        // Control characters other than backspace, such as Enter, Tab and Escape, leave the text
        // alone.
        return 0;
      }
      s->selectAll = false;
      // Stores through DefWindowProcA and not through a WM_SETTEXT to this window, whose branch
      // above would send EN_UPDATE and EN_CHANGE a first time before the two below.
      DefWindowProcA(hwnd, WM_SETTEXT, 0, static_cast<LPARAM>(reinterpret_cast<std::intptr_t>(text.c_str())));
      Redraw(hwnd);
      Command(hwnd, EN_UPDATE);
      Command(hwnd, EN_CHANGE);
      return 0;
    }
    case WM_PAINT:
      return Paint(hwnd, [&](HDC dc, RECT r) {
        const bool field = IsWindowEnabled(hwnd) && !(Style(hwnd) & ES_READONLY);
        Fill(dc, r, GetSysColor(field ? COLOR_WINDOW : COLOR_BTNFACE));
        Edge(dc, r, false);
        RECT inside{r.left + 4, r.top + 2, r.right - 3, r.bottom - 2};
        const std::string text = TextOf(hwnd);
        // The highlight needs the focus as well as the flag, so a selection set by EM_SETSEL on an
        // unfocused edit does not show.
        if (s->selectAll && GetFocus() == hwnd && !text.empty()) {
          const SIZE size = Measure(dc, text);
          // The highlight is as wide as the text but is cut off at the inner edge of the field.
          Fill(dc, RECT{inside.left, inside.top, std::min<LONG>(inside.left + size.cx, inside.right), inside.bottom},
               GetSysColor(COLOR_HIGHLIGHT));
          Text(dc, inside, text, 0, GetSysColor(COLOR_HIGHLIGHTTEXT));
        } else {
          Text(dc, inside, text, 0, TextColour(hwnd));
        }
      });
  }
  return DefWindowProcA(hwnd, message, w, l);
}

// --- Combo box (drop-down list) ----------------------------------------------------

struct ComboState {
  // The open drop-down list has no copy of these: DropListProc reads them from the combo's record.
  std::vector<Item> items;
  // Index of the selected item, or -1 for none. Code that changes `items` must keep it inside
  // them, since drawing and WM_GETTEXT index with it directly.
  int cur = -1;
  HWND list = 0;  // the dropped-down list while open
};

// A drop-down list's window is its field; the template's height is the
// dropped list's room.
constexpr int kComboFieldHeight = 21;

constexpr char kDropListClass[] = "ComboLBox";
// Row height of both the dropped list and the list box. Drawing, hit testing and row counts all
// divide or multiply by it, so they stay in step.
constexpr int kItemHeight = 13;

// Closes the list if it is open and then tells the parent. The handle is cleared before
// DestroyWindow, so a message that comes back to the combo during the destruction finds the list
// closed and does not destroy it twice.
void CloseDropDown(HWND combo, ComboState *s) {
  if (!s->list) return;
  const HWND list = s->list;
  s->list = 0;
  DestroyWindow(list);
  Command(combo, CBN_CLOSEUP);
}

// The user's choice: the only path that sends CBN_SELCHANGE.
void ChooseItem(HWND combo, ComboState *s, int index) {
  // Bad indexes and the current one are dropped here, which lets callers pass unchecked values:
  // with five items and cur 4, the Down key asks for 5 and nothing happens.
  if (index < 0 || index >= static_cast<int>(s->items.size()) || index == s->cur) return;
  // Set before the notification, since the parent may ask for CB_GETCURSEL while handling it.
  s->cur = index;
  Redraw(combo);
  Command(combo, CBN_SELCHANGE);
}

void OpenDropDown(HWND combo, ComboState *s) {
  // An open list is left alone, and a combo without items does not open.
  if (s->list || s->items.empty()) return;
  RECT r;
  GetWindowRect(combo, &r);
  // At most eight rows. Three items make a window of 3 * 13 + 2 = 41 pixels, the 2 being for the
  // border.
  const int rows = std::min<int>(static_cast<int>(s->items.size()), 8);
  Command(combo, CBN_DROPDOWN);
  // A popup is placed in screen coordinates, which is what GetWindowRect delivers: the list hangs
  // from the bottom edge of the field at the same width.
  s->list = CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kDropListClass, "", WS_POPUP | WS_BORDER, r.left,
                            r.bottom, r.right - r.left, rows * kItemHeight + 2, GetAncestor(combo, GA_ROOT), 0, 0,
                            nullptr);
  if (!s->list) return;
  // The link back to the combo. Messages sent while the list is being created find 0 here and go
  // to DefWindowProcA; the window is shown only after the link is set, so its painting can reach
  // the items.
  SetWindowLongA(s->list, GWL_USERDATA, static_cast<LONG>(combo));
  // Shown without activation: taking the focus from the combo would send it WM_KILLFOCUS, which
  // closes the list at once.
  ShowWindow(s->list, SW_SHOWNA);
}

LRESULT DropListProc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  const HWND combo = static_cast<HWND>(GetWindowLongA(hwnd, GWL_USERDATA));
  // The list borrows the combo's record. The IsWindow test covers both a link that is not yet set
  // and a combo that no longer exists.
  ComboState *s = IsWindow(combo) ? StateOf<ComboState>(combo) : nullptr;
  if (!s) return DefWindowProcA(hwnd, message, w, l);
  switch (message) {
    case WM_MOUSEACTIVATE:
      // A click in the list leaves the focus, and so the list, where it is.
      return MA_NOACTIVATE;
    case WM_LBUTTONDOWN: {
      // Rows start at the top of the client area: y 30 falls in row 30 / 13 = 2. A row past the
      // last item is dropped by ChooseItem.
      const int index = MouseY(l) / kItemHeight;
      ChooseItem(combo, s, index);
      // The parent hears the selection change first and the closing second. This call destroys the
      // very window being handled, so nothing after it may use `hwnd`.
      CloseDropDown(combo, s);
      return 0;
    }
    case WM_PAINT:
      return Paint(hwnd, [&](HDC dc, RECT r) {
        Fill(dc, r, GetSysColor(COLOR_WINDOW));
        for (std::size_t i = 0; i < s->items.size(); ++i) {
          RECT row{r.left, static_cast<LONG>(i) * kItemHeight, r.right, static_cast<LONG>(i + 1) * kItemHeight};
          const bool chosen = static_cast<int>(i) == s->cur;
          if (chosen) Fill(dc, row, GetSysColor(COLOR_HIGHLIGHT));
          row.left += 2;
          Text(dc, row, s->items[i].text, 0, GetSysColor(chosen ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
        }
      });
  }
  return DefWindowProcA(hwnd, message, w, l);
}

LRESULT ComboProc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  // Has to run before Track, which frees the record holding the list's handle. The list is
  // destroyed directly, without CloseDropDown, so the parent gets no CBN_CLOSEUP from a combo that
  // is going away.
  if (message == WM_NCDESTROY) {
    if (ComboState *s = StateOf<ComboState>(hwnd); s && s->list) DestroyWindow(s->list);
  }
  ComboState *s = Track<ComboState>(hwnd, message);
  if (!s) return DefWindowProcA(hwnd, message, w, l);
  if (IsInput(message) && !IsWindowEnabled(hwnd)) return 0;
  LRESULT out = 0;
  if (HandleItems(kComboItems, s->items, s->cur, message, w, l, &out)) {
    // The field shows the selected item's text, which an item message may have changed or removed.
    Redraw(hwnd);
    return out;
  }
  const int n = static_cast<int>(s->items.size());
  switch (message) {
    case WM_CREATE: {
      RECT r;
      GetClientRect(hwnd, &r);
      // Only shrinks: a client area 100 pixels high becomes 21, while one of 21 or less keeps its
      // size.
      if (r.bottom > kComboFieldHeight)
        SetWindowPos(hwnd, 0, 0, 0, r.right, kComboFieldHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case CB_GETCURSEL:
      return s->cur;
    case CB_SETCURSEL: {
      // A program's selection: shown, never announced.
      const int index = static_cast<int>(w);
      // An index outside the items, -1 among them, clears the selection and answers CB_ERR.
      s->cur = index >= 0 && index < n ? index : -1;
      Redraw(hwnd);
      return s->cur >= 0 ? s->cur : CB_ERR;
    }
    case CB_SHOWDROPDOWN:
      if (w) OpenDropDown(hwnd, s);
      else CloseDropDown(hwnd, s);
      return TRUE;
    case CB_GETDROPPEDSTATE:
      return s->list ? TRUE : FALSE;
    // A combo's text is that of its selected item, empty when none is selected; the window text is
    // not used.
    case WM_GETTEXT: {
      if (!l || w == 0) return 0;
      const std::string text = s->cur >= 0 ? s->items[std::size_t(s->cur)].text : "";
      // `w` counts the terminating zero: with w 4, "Hello" is copied as "Hel" plus the zero, and
      // the answer is 3. A w of 0 was turned away above, so w - 1 cannot wrap round.
      const std::size_t n2 = std::min<std::size_t>(text.size(), w - 1);
      char *dst = reinterpret_cast<char *>(static_cast<std::intptr_t>(l));
      std::memcpy(dst, text.data(), n2);
      dst[n2] = '\0';
      return static_cast<LRESULT>(n2);
    }
    case WM_GETTEXTLENGTH:
      return s->cur >= 0 ? static_cast<LRESULT>(s->items[std::size_t(s->cur)].text.size()) : 0;
    case WM_LBUTTONDOWN:
      SetFocus(hwnd);
      // A click on the field toggles the list.
      if (s->list) CloseDropDown(hwnd, s);
      else OpenDropDown(hwnd, s);
      return 0;
    case WM_KEYDOWN: {
      const int vk = static_cast<int>(w);
      // The keys lean on ChooseItem to drop what lies outside: Up on the first item asks for -1,
      // and End in an empty combo asks for -1 as well. Up with nothing selected picks the first
      // item.
      if (vk == VK_DOWN || vk == VK_RIGHT) ChooseItem(hwnd, s, s->cur + 1);
      else if (vk == VK_UP || vk == VK_LEFT) ChooseItem(hwnd, s, s->cur < 0 ? 0 : s->cur - 1);
      else if (vk == VK_HOME) ChooseItem(hwnd, s, 0);
      else if (vk == VK_END) ChooseItem(hwnd, s, n - 1);
      else if (vk == VK_F4) SendMessageA(hwnd, CB_SHOWDROPDOWN, s->list ? 0 : 1, 0);
      return 0;
    }
    case WM_KILLFOCUS:
      // The list lives only while the combo has the focus, so clicking or tabbing elsewhere closes
      // it.
      CloseDropDown(hwnd, s);
      Redraw(hwnd);
      return 0;
    case WM_SETFOCUS:
      Redraw(hwnd);
      return 0;
    case WM_PAINT:
      return Paint(hwnd, [&](HDC dc, RECT r) {
        r.bottom = std::min<LONG>(r.bottom, r.top + 21);
        Fill(dc, r, GetSysColor(IsWindowEnabled(hwnd) ? COLOR_WINDOW : COLOR_BTNFACE));
        Edge(dc, r, false);
        const RECT button{r.right - 18, r.top + 2, r.right - 2, r.bottom - 2};
        Fill(dc, button, GetSysColor(COLOR_BTNFACE));
        Edge(dc, button, true);
        const int cx = (button.left + button.right) / 2, cy = (button.top + button.bottom) / 2;
        // The arrow is four rows, each one pixel shorter at both ends than the row above, ending
        // in a point.
        for (int k = 0; k < 4; ++k) Line(dc, cx - 3 + k, cy - 2 + k, cx + 4 - k, cy - 2 + k, TextColour(hwnd));
        RECT field{r.left + 3, r.top + 3, button.left - 1, r.bottom - 3};
        const bool focused = GetFocus() == hwnd;
        if (focused) Fill(dc, field, GetSysColor(COLOR_HIGHLIGHT));
        field.left += 1;
        if (s->cur >= 0)
          Text(dc, field, s->items[std::size_t(s->cur)].text, 0,
               focused ? GetSysColor(COLOR_HIGHLIGHTTEXT) : TextColour(hwnd));
      });
  }
  return DefWindowProcA(hwnd, message, w, l);
}

// --- List box -------------------------------------------------------------------------

struct ListState {
  // After a change to the items ListSyncBar must run, so that `top` and the scroll range follow
  // the new count.
  std::vector<Item> items;
  int cur = -1;
  // Index of the first row shown. Code may set it out of range for a moment as long as ListSyncBar
  // runs before the next paint.
  int top = 0;
  bool scrollBar = false;  // made with WS_VSCROLL: the bar shows while the items do not fit
};

// Counts whole rows between the two-pixel edges at top and bottom: a client height of 100 gives 96
// / 13 = 7. It answers at least 1, so paging moves even in a very low box.
int ListRows(HWND hwnd) {
  RECT r;
  GetClientRect(hwnd, &r);
  return std::max<int>(1, (r.bottom - 4) / kItemHeight);
}

// Keeps the first row shown inside the items and the scroll bar on it.
void ListSyncBar(HWND hwnd, ListState *s) {
  const int n = static_cast<int>(s->items.size()), rows = ListRows(hwnd);
  // The last page stays full: with 10 items and 7 rows `top` goes up to 3, and with fewer items
  // than rows it is 0.
  s->top = std::clamp(s->top, 0, std::max(0, n - rows));
  if (!s->scrollBar) return;
  // A scroll bar stops at its maximum minus the page plus one. With 10 items and 7 rows that is 9
  // - 7 + 1 = 3, the same limit as the clamp above.
  SCROLLINFO info{sizeof(SCROLLINFO), SIF_RANGE | SIF_PAGE | SIF_POS, 0, std::max(0, n - 1), UINT(rows), s->top, 0};
  SetScrollInfo(hwnd, SB_VERT, &info, TRUE);
}

// The user's choice, by mouse or key. LB_SETCURSEL does not come through here, so a program's
// selection sends no LBN_SELCHANGE.
void ListChoose(HWND hwnd, ListState *s, int index) {
  if (index < 0 || index >= static_cast<int>(s->items.size()) || index == s->cur) return;
  s->cur = index;
  const int rows = ListRows(hwnd);
  // Scrolls no further than needed to show the chosen row: with top 0 and 7 rows, choosing item 7
  // gives top 1.
  if (s->cur < s->top) s->top = s->cur;
  if (s->cur >= s->top + rows) s->top = s->cur - rows + 1;
  ListSyncBar(hwnd, s);
  Redraw(hwnd);
  // Sent last, with the selection and scrolling settled, and only if the list was made to notify.
  if (Style(hwnd) & LBS_NOTIFY) Command(hwnd, LBN_SELCHANGE);
}

LRESULT ListProc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  ListState *s = Track<ListState>(hwnd, message);
  if (!s) return DefWindowProcA(hwnd, message, w, l);
  if (IsInput(message) && !IsWindowEnabled(hwnd)) return 0;
  LRESULT out = 0;
  if (HandleItems(kListItems, s->items, s->cur, message, w, l, &out)) {
    if (message == LB_RESETCONTENT) s->top = 0;
    // Adding or removing items alters the scroll range, and a shorter list may leave `top` beyond
    // its end.
    ListSyncBar(hwnd, s);
    Redraw(hwnd);
    return out;
  }
  const int n = static_cast<int>(s->items.size());
  switch (message) {
    case WM_CREATE:
      // Read once at creation; from here on ListSyncBar goes by this field and not by the window
      // style.
      s->scrollBar = (Style(hwnd) & WS_VSCROLL) != 0;
      ListSyncBar(hwnd, s);
      break;
    case WM_VSCROLL: {
      const int rows = ListRows(hwnd);
      // The cases move `top` without checking it and leave the limits to ListSyncBar: SB_BOTTOM
      // sets n, which then becomes n minus the rows shown, or 0.
      switch (LoWord(w)) {
        case SB_LINEUP: --s->top; break;
        case SB_LINEDOWN: ++s->top; break;
        case SB_PAGEUP: s->top -= rows; break;
        case SB_PAGEDOWN: s->top += rows; break;
        // The thumb's position arrives in the high word, so it is limited to 16 bits.
        case SB_THUMBTRACK: case SB_THUMBPOSITION: s->top = HiWord(w); break;
        case SB_TOP: s->top = 0; break;
        case SB_BOTTOM: s->top = n; break;
        // Codes that move nothing, such as the end of a scroll, need no repaint.
        default: return 0;
      }
      ListSyncBar(hwnd, s);
      Redraw(hwnd);
      return 0;
    }
    case LB_GETCURSEL:
      return s->cur;
    case LB_SETCURSEL: {
      const int index = static_cast<int>(w);
      s->cur = index >= 0 && index < n ? index : -1;
      Redraw(hwnd);
      return s->cur >= 0 ? s->cur : LB_ERR;
    }
    case WM_LBUTTONDOWN:
      SetFocus(hwnd);
      // The 2 is the top edge: with top 3, a click at y 30 gives 3 + 28 / 13 = 5. A click below
      // the last item gives an index that ListChoose drops.
      ListChoose(hwnd, s, s->top + (MouseY(l) - 2) / kItemHeight);
      return 0;
    // The class is registered with CS_DBLCLKS, so the second click of a pair arrives as this
    // message in place of WM_LBUTTONDOWN.
    case WM_LBUTTONDBLCLK: {
      const int index = s->top + (MouseY(l) - 2) / kItemHeight;
      ListChoose(hwnd, s, index);
      // Reported only when the click hit an item, not the empty space below the last one.
      if (index >= 0 && index < n && (Style(hwnd) & LBS_NOTIFY)) Command(hwnd, LBN_DBLCLK);
      return 0;
    }
    case WM_KEYDOWN: {
      const int vk = static_cast<int>(w);
      // As in the combo box, steps past either end are dropped by ListChoose; Up without a
      // selection picks the first item.
      if (vk == VK_DOWN) ListChoose(hwnd, s, s->cur + 1);
      else if (vk == VK_UP) ListChoose(hwnd, s, s->cur < 0 ? 0 : s->cur - 1);
      else if (vk == VK_HOME) ListChoose(hwnd, s, 0);
      else if (vk == VK_END) ListChoose(hwnd, s, n - 1);
      return 0;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      Redraw(hwnd);
      return 0;
    case WM_PAINT:
      return Paint(hwnd, [&](HDC dc, RECT r) {
        Fill(dc, r, GetSysColor(IsWindowEnabled(hwnd) ? COLOR_WINDOW : COLOR_BTNFACE));
        Edge(dc, r, false);
        for (int i = s->top; i < n; ++i) {
          const LONG y = 2 + (i - s->top) * kItemHeight;
          // A row that does not fit whole is not drawn, which matches the count ListRows gives to
          // scrolling.
          if (y + kItemHeight > r.bottom - 2) break;
          RECT row{r.left + 2, y, r.right - 2, y + kItemHeight};
          const bool chosen = i == s->cur;
          if (chosen) Fill(dc, row, GetSysColor(COLOR_HIGHLIGHT));
          row.left += 2;
          Text(dc, row, s->items[std::size_t(i)].text, 0,
               chosen ? GetSysColor(COLOR_HIGHLIGHTTEXT) : TextColour(hwnd));
        }
      });
  }
  return DefWindowProcA(hwnd, message, w, l);
}

// --- Buttons ---------------------------------------------------------------------------

struct ButtonState {
  // True from the mouse button or space bar going down until its release.
  bool pressed = false;
  // The BST_ value, changed by Click for the automatic types and by BM_SETCHECK for any type.
  WPARAM check = BST_UNCHECKED;
};

DWORD ButtonType(HWND hwnd) { return Style(hwnd) & BS_TYPEMASK; }
bool IsRadio(HWND hwnd) {
  char cls[32];
  GetClassNameA(hwnd, cls, sizeof cls);
  const DWORD t = ButtonType(hwnd);
  // The class is checked along with the type bits because the siblings in a group may be edits or
  // statics, where the same low style bits have another meaning.
  return strcasecmp(cls, kButtonClass) == 0 && (t == BS_RADIOBUTTON || t == BS_AUTORADIOBUTTON);
}

// Unchecks the other radio buttons of the group: the siblings from the
// group's first window (WS_GROUP) to the next group's.
void CheckInGroup(HWND hwnd) {
  // The order is that of creation, oldest first; groups depend on it, since WS_GROUP marks where a
  // run of siblings begins.
  const std::vector<HWND> items = ChildrenInOrder(GetParent(hwnd));
  std::size_t first = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Ends with the last WS_GROUP window at or before this button, or with the first child if none
    // is marked. With marks on children 0 and 3 and this button at 2, the group is 0 to 2.
    if (Style(items[i]) & WS_GROUP) first = i;
    if (items[i] == hwnd) break;
  }
  for (std::size_t i = first; i < items.size(); ++i) {
    // `first` is exempt because it normally carries WS_GROUP itself and would end the loop at
    // once.
    if (i != first && (Style(items[i]) & WS_GROUP)) break;
    // BM_SETCHECK only stores and redraws; it sends no BN_CLICKED and does not call back here, so
    // the parent hears about the clicked button alone.
    if (items[i] != hwnd && IsRadio(items[i])) SendMessageA(items[i], BM_SETCHECK, BST_UNCHECKED, 0);
  }
}

// Mouse release, space bar and BM_CLICK all end here. The automatic types change their own check
// mark first, so the parent reads the new state during BN_CLICKED; for the other types any change
// is left to the parent.
void Click(HWND hwnd, ButtonState *s) {
  switch (ButtonType(hwnd)) {
    case BS_AUTOCHECKBOX:
      s->check = s->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
      break;
    case BS_AUTORADIOBUTTON:
      s->check = BST_CHECKED;
      CheckInGroup(hwnd);
      break;
    default:
      break;
  }
  Redraw(hwnd);
  Command(hwnd, BN_CLICKED);
}

LRESULT ButtonProc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  ButtonState *s = Track<ButtonState>(hwnd, message);
  if (!s) return DefWindowProcA(hwnd, message, w, l);
  // A group box is only a frame, so it ignores input just as a disabled button does.
  if (IsInput(message) && (!IsWindowEnabled(hwnd) || ButtonType(hwnd) == BS_GROUPBOX)) return 0;
  switch (message) {
    case BM_GETCHECK:
      return static_cast<LRESULT>(s->check);
    case BM_SETCHECK:
      // Changes this button alone: a program that checks a radio button this way must uncheck the
      // others of the group itself.
      s->check = w;
      Redraw(hwnd);
      return 0;
    case BM_GETSTATE:
      // The check value with 4 added while pressed and 8 added while focused.
      return static_cast<LRESULT>(s->check | (s->pressed ? 4 : 0) | (GetFocus() == hwnd ? 8 : 0));
    case BM_CLICK:
      if (IsWindowEnabled(hwnd) && ButtonType(hwnd) != BS_GROUPBOX) Click(hwnd, s);
      return 0;
    case WM_LBUTTONDOWN:
      SetFocus(hwnd);
      // Capture brings the release here even if the pointer has left the button; without it
      // `pressed` could stay set.
      SetCapture(hwnd);
      s->pressed = true;
      Redraw(hwnd);
      return 0;
    case WM_LBUTTONUP: {
      // A release whose press happened elsewhere is no click.
      if (!s->pressed) return 0;
      s->pressed = false;
      ReleaseCapture();
      RECT r;
      GetClientRect(hwnd, &r);
      const int x = MouseX(l), y = MouseY(l);
      // Letting go outside the button cancels the click and only redraws it raised. With capture
      // the coordinates can be negative, hence the lower bounds.
      if (x >= 0 && y >= 0 && x < r.right && y < r.bottom) Click(hwnd, s);
      else Redraw(hwnd);
      return 0;
    }
    case WM_KEYDOWN:
      if (w == static_cast<WPARAM>(VK_SPACE)) s->pressed = true, Redraw(hwnd);
      return 0;
    case WM_KEYUP:
      if (w == static_cast<WPARAM>(VK_SPACE) && s->pressed) {
        // Cleared before Click, whose redraw then shows the button raised again.
        s->pressed = false;
        Click(hwnd, s);
      }
      return 0;
    case WM_SETTEXT: {
      const LRESULT r = DefWindowProcA(hwnd, message, w, l);
      Redraw(hwnd);
      return r;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      Redraw(hwnd);
      return 0;
    case WM_ERASEBKGND:
      // A group box lies under the buttons it frames: it keeps off their pixels.
      if (ButtonType(hwnd) == BS_GROUPBOX) return TRUE;
      break;
    case WM_PAINT:
      return Paint(hwnd, [&](HDC dc, RECT r) {
        const COLORREF ink = TextColour(hwnd);
        const std::string text = TextOf(hwnd);
        if (ButtonType(hwnd) != BS_GROUPBOX) Fill(dc, r, GetSysColor(COLOR_BTNFACE));
        switch (ButtonType(hwnd)) {
          case BS_GROUPBOX: {
            int mark;
            // The width comes from the label as LabelShown returns it, not from the raw caption,
            // so the gap in the frame fits what is displayed.
            const SIZE size = Measure(dc, LabelShown(text, &mark));
            // The frame's top line runs at half the caption's height, so the caption straddles it.
            const LONG mid = r.top + size.cy / 2;
            RECT frame{r.left, mid, r.right, r.bottom};
            Line(dc, frame.left, frame.top, frame.right - 1, frame.top, GetSysColor(COLOR_BTNSHADOW));
            Line(dc, frame.right - 2, frame.top, frame.right - 2, frame.bottom - 1, GetSysColor(COLOR_BTNSHADOW));
            Line(dc, frame.right - 1, frame.bottom - 2, frame.left, frame.bottom - 2, GetSysColor(COLOR_BTNSHADOW));
            Line(dc, frame.left, frame.bottom - 2, frame.left, frame.top, GetSysColor(COLOR_BTNSHADOW));
            if (!text.empty()) {
              RECT label{r.left + 6, r.top, r.left + 10 + size.cx, r.top + size.cy};
              // Blanks the stretch of frame line behind the caption before the text goes over it.
              Fill(dc, label, GetSysColor(COLOR_BTNFACE));
              label.left += 2;
              LabelText(dc, label, text, 0, ink);
            }
            break;
          }
          case BS_CHECKBOX:
          case BS_AUTOCHECKBOX: {
            // Centres the 13-pixel box: in a client height of 20 it starts at y 3.
            const LONG y = (r.bottom - 13) / 2;
            RECT box{r.left, y, r.left + 13, y + 13};
            Fill(dc, box, GetSysColor(COLOR_WINDOW));
            Edge(dc, box, false);
            if (s->check == BST_CHECKED) {
              // The tick is drawn twice, the second time one pixel lower, to make its strokes
              // thicker.
              for (int k = 0; k < 2; ++k) {
                Line(dc, box.left + 3, box.top + 5 + k, box.left + 5, box.top + 7 + k, ink);
                Line(dc, box.left + 5, box.top + 7 + k, box.left + 10, box.top + 2 + k, ink);
              }
            }
            LabelText(dc, RECT{r.left + 17, r.top, r.right, r.bottom}, text, 0, ink);
            break;
          }
          case BS_RADIOBUTTON:
          case BS_AUTORADIOBUTTON: {
            const LONG y = (r.bottom - 12) / 2;
            const HBRUSH white = CreateSolidBrush(GetSysColor(COLOR_WINDOW));
            const HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
            // The previous brush and pen are remembered because GDI objects must be out of the
            // device context before they are deleted; the lines after the ellipses put them back
            // first.
            const HGDIOBJ oldBrush = SelectObject(dc, white), oldPen = SelectObject(dc, pen);
            Ellipse(dc, r.left, y, r.left + 12, y + 12);
            if (s->check == BST_CHECKED) {
              const HBRUSH dot = CreateSolidBrush(ink);
              SelectObject(dc, dot);
              Ellipse(dc, r.left + 4, y + 4, r.left + 8, y + 8);
              // Selecting the white brush again frees the dot's brush for deletion.
              SelectObject(dc, white);
              DeleteObject(dot);
            }
            SelectObject(dc, oldBrush);
            SelectObject(dc, oldPen);
            DeleteObject(white);
            DeleteObject(pen);
            LabelText(dc, RECT{r.left + 16, r.top, r.right, r.bottom}, text, 0, ink);
            break;
          }
          default: {
            RECT face = r;
            // A default button has a black frame one pixel wide, and its face shrinks by that
            // pixel on each side to stay inside it.
            if (ButtonType(hwnd) == BS_DEFPUSHBUTTON) {
              Line(dc, r.left, r.top, r.right - 1, r.top, RGB(0, 0, 0));
              Line(dc, r.right - 1, r.top, r.right - 1, r.bottom - 1, RGB(0, 0, 0));
              Line(dc, r.right - 1, r.bottom - 1, r.left, r.bottom - 1, RGB(0, 0, 0));
              Line(dc, r.left, r.bottom - 1, r.left, r.top, RGB(0, 0, 0));
              face = RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
            }
            Edge(dc, face, !s->pressed);
            RECT label = face;
            // A pressed button's label moves one pixel right and down together with its sunken
            // edge.
            if (s->pressed) label.left += 1, label.right += 1, label.top += 1, label.bottom += 1;
            LabelText(dc, label, text, 1, ink);
            break;
          }
        }
      });
  }
  return DefWindowProcA(hwnd, message, w, l);
}

// --- Static text and pictures ---------------------------------------------------------------

LRESULT StaticProc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case STM_SETIMAGE: {
      if (w != IMAGE_BITMAP) return 0;
      // The class reserves no extra bytes, so the bitmap's handle sits in GWL_USERDATA. The
      // control does not delete bitmaps: the previous handle goes back to the sender, who remains
      // responsible for both.
      const LONG before = SetWindowLongA(hwnd, GWL_USERDATA, l);
      Redraw(hwnd);
      return before;
    }
    case STM_GETIMAGE:
      return w == IMAGE_BITMAP ? GetWindowLongA(hwnd, GWL_USERDATA) : 0;
    case WM_SETTEXT: {
      const LRESULT r = DefWindowProcA(hwnd, message, w, l);
      Redraw(hwnd);
      return r;
    }
    case WM_PAINT:
      return Paint(hwnd, [&](HDC dc, RECT r) {
        Fill(dc, r, GetSysColor(COLOR_BTNFACE));
        const DWORD type = Style(hwnd) & SS_TYPEMASK;
        if (type == SS_BITMAP || type == SS_ICON) {
          const HBITMAP bitmap = static_cast<HBITMAP>(GetWindowLongA(hwnd, GWL_USERDATA));
          BITMAP info{};
          // GetObjectA supplies the size and answers 0 for a handle that is no bitmap, in which
          // case nothing is drawn.
          if (type == SS_BITMAP && bitmap && GetObjectA(bitmap, sizeof info, &info)) {
            const HDC memory = CreateCompatibleDC(dc);
            const HGDIOBJ old = SelectObject(memory, bitmap);
            BitBlt(dc, 0, 0, info.bmWidth, info.bmHeight, memory, 0, 0, SRCCOPY);
            // The bitmap is taken out of the memory context before that is deleted, which leaves
            // it free for use elsewhere.
            SelectObject(memory, old);
            DeleteDC(memory);
          } else if (type == SS_ICON) {
            // The program's icon: a board with its chip, drawn at the item's size.
            Fill(dc, RECT{r.left + 1, r.bottom / 5, r.right - 1, r.bottom * 4 / 5}, RGB(0x2E, 0x8B, 0x47));
            Fill(dc, RECT{r.right / 3, r.bottom / 3, r.right * 2 / 3, r.bottom * 3 / 5}, RGB(0x20, 0x20, 0x20));
          }
          return;
        }
        // The drawing helpers take 0 for left, 1 for centred and 2 for right.
        const int align = type == SS_CENTER ? 1 : type == SS_RIGHT ? 2 : 0;
        RECT line = r;
        // The text gets a single row of 13 pixels at the top, however tall the control is.
        line.bottom = std::min<LONG>(r.bottom, r.top + 13);
        if (Style(hwnd) & SS_NOPREFIX)
          Text(dc, line, TextOf(hwnd), align, TextColour(hwnd));
        else
          LabelText(dc, line, TextOf(hwnd), align, TextColour(hwnd));
      });
  }
  return DefWindowProcA(hwnd, message, w, l);
}

// --- Up-down ------------------------------------------------------------------------------------

struct UpDownState {
  // `lower` may be greater than `upper`; the up arrow then makes the number smaller. Code that
  // needs ordered limits must sort them, as Clamp does.
  int lower = 0, upper = 100, pos = 0;
  // The window beside the arrows that shows the number, or 0. It can be destroyed before the
  // up-down, so it is tested with IsWindow before use.
  HWND buddy = 0;
  // Pairs of seconds held and step size. AccelStep takes the last pair that applies, so they must
  // be in rising order of seconds.
  std::vector<UDACCEL> accel{{0, 1}, {2, 5}, {5, 20}};
  // Tick count at the first press of a run; key repeats leave it alone so that the steps can grow.
  DWORD pressStart = 0;
};

// Buddy edits whose arrow keys an up-down takes: the buddy's own procedure
// and its up-down.
struct BuddyHook {
  WNDPROC proc;
  HWND updown;
};
// Guards the map below. It is not recursive, so it must not be held while sending messages that
// could return to BuddyProc.
std::mutex buddyLock;
std::map<HWND, BuddyHook> &BuddyHooks() {
  static std::map<HWND, BuddyHook> m;
  return m;
}

constexpr UINT kStepByKey = WM_USER + 0x300;  // wParam: 1 up, 0 down; lParam: the key's flags
constexpr UINT kEndByKey = WM_USER + 0x301;

// Writes the number, with a comma before each group of three digits if asked. For 1234567 there
// are 7 digits, and commas go in where 7 - i divides by 3, at i 1 and 4: "1,234,567". The sign is
// added apart so that it does not count as a digit.
std::string Decimal(int value, bool thousands) {
  char digits[16];
  // Widened before negating, since the smallest int has no positive counterpart in an int.
  const int n = std::snprintf(digits, sizeof digits, "%lld", value < 0 ? -static_cast<long long>(value) : value);
  std::string out;
  if (value < 0) out.push_back('-');
  for (int i = 0; i < n; ++i) {
    if (thousands && i > 0 && (n - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

// Does nothing without UDS_SETBUDDYINT or a living buddy. Otherwise the buddy gets an ordinary
// text change, so an edit tells its parent EN_CHANGE.
void ShowInBuddy(HWND hwnd, UpDownState *s) {
  if (!(Style(hwnd) & UDS_SETBUDDYINT) || !IsWindow(s->buddy)) return;
  SetWindowTextA(s->buddy, Decimal(s->pos, !(Style(hwnd) & UDS_NOTHOUSANDS)).c_str());
}

int Clamp(const UpDownState *s, int v) {
  // The limits are sorted because the range may run backwards and std::clamp requires the lower
  // one first.
  const int lo = std::min(s->lower, s->upper), hi = std::max(s->lower, s->upper);
  return std::clamp(v, lo, hi);
}

// Reads the buddy's number back; false when its text is no number in range.
bool ReadBuddy(HWND hwnd, UpDownState *s) {
  // With no buddy text to read, `pos` is already the truth, and that counts as success.
  if (!(Style(hwnd) & UDS_SETBUDDYINT) || !IsWindow(s->buddy)) return true;
  std::string text = TextOf(s->buddy);
  // Removes the separators that Decimal puts in, so "1,234" reads back as 1234.
  text.erase(std::remove(text.begin(), text.end(), ','), text.end());
  if (text.empty()) return false;
  char *end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  // The whole text must be a number within the range. With 0 to 100, "250" clamps to 100, differs
  // and fails; "12a" stops at the letter and fails. On failure `pos` keeps its last value.
  if (*end != '\0' || v != Clamp(s, static_cast<int>(v))) return false;
  s->pos = static_cast<int>(v);
  return true;
}

// Picks the step for the time held. With the default table, 3200 ms counts as 3 whole seconds,
// which passes the entries for 0 and 2 but not 5, so the step is 5.
int AccelStep(const UpDownState *s, DWORD heldMs) {
  UINT inc = 1;
  for (const UDACCEL &a : s->accel)
    if (heldMs / 1000 >= a.nSec) inc = a.nInc;
  return static_cast<int>(inc);
}

void Step(HWND hwnd, UpDownState *s, bool up) {
  // The user may have typed a new number since the last step. If the text cannot be read, the step
  // starts from the last known position.
  ReadBuddy(hwnd, s);
  // Up means toward `upper`: with a range of 100 to 0, one step up subtracts.
  const int toward = s->upper >= s->lower ? 1 : -1;
  NMUPDOWN nm{};
  nm.hdr.code = UDN_DELTAPOS;
  nm.iPos = s->pos;
  nm.iDelta = (up ? toward : -toward) * AccelStep(s, TickCountMs() - s->pressStart);
  // The parent sees the step before it happens and may refuse or change it.
  if (Notify(hwnd, &nm.hdr) != 0) return;
  // iDelta is read back from the record because the parent may have altered it during the
  // notification.
  int next = s->pos + nm.iDelta;
  const int lo = std::min(s->lower, s->upper), hi = std::max(s->lower, s->upper);
  // With a range of 0 to 100, a step from 100 to 101 lands on 0, and one from 0 to -1 lands on
  // 100. Without UDS_WRAP the clamp below stops it at the end.
  if (Style(hwnd) & UDS_WRAP) {
    if (next > hi) next = lo;
    if (next < lo) next = hi;
  }
  next = Clamp(s, next);
  // At the end of the range nothing moves, so the buddy is not rewritten and the parent gets no
  // scroll message.
  if (next == s->pos) return;
  s->pos = next;
  ShowInBuddy(hwnd, s);
  Redraw(hwnd);
  // The buddy already shows the new number when the parent hears of it. The position is packed
  // into half of wParam and so is cut to 16 bits.
  SendMessageA(GetParent(hwnd), (Style(hwnd) & UDS_HORZ) ? WM_HSCROLL : WM_VSCROLL, MakeWParam(4, s->pos),
               static_cast<LPARAM>(hwnd));
}

// Closes a run of steps with the same scroll message that Step uses. Releasing the mouse and
// releasing an arrow key in the buddy both come here.
void EndSteps(HWND hwnd) {
  SendMessageA(GetParent(hwnd), (Style(hwnd) & UDS_HORZ) ? WM_HSCROLL : WM_VSCROLL, MakeWParam(8, 0),
               static_cast<LPARAM>(hwnd));
}

// Stands in front of the buddy's own procedure: Up and Down go to the up-down, the rest to the
// saved procedure. The hook is copied and the lock released before anything is forwarded, because
// a step writes the buddy's text and so re-enters this function.
LRESULT BuddyProc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  BuddyHook hook{};
  {
    std::lock_guard<std::mutex> g(buddyLock);
    auto it = BuddyHooks().find(hwnd);
    if (it == BuddyHooks().end()) return DefWindowProcA(hwnd, message, w, l);
    hook = it->second;
    // The entry goes with the window. The copy made above still lets the original procedure see
    // WM_NCDESTROY, where an edit frees its record.
    if (message == WM_NCDESTROY) BuddyHooks().erase(it);
  }
  const bool arrow = w == static_cast<WPARAM>(VK_UP) || w == static_cast<WPARAM>(VK_DOWN);
  if (arrow && IsWindow(hook.updown) && IsWindowEnabled(hwnd)) {
    // The key's flags are passed on so that the up-down can tell a first press from a repeat.
    if (message == WM_KEYDOWN) return SendMessageA(hook.updown, kStepByKey, w == static_cast<WPARAM>(VK_UP), l);
    if (message == WM_KEYUP) return SendMessageA(hook.updown, kEndByKey, 0, 0);
  }
  return CallWindowProcA(hook.proc, hwnd, message, w, l);
}

void HookBuddy(HWND updown, HWND buddy) {
  if (!(Style(updown) & UDS_ARROWKEYS) || !IsWindow(buddy)) return;
  std::lock_guard<std::mutex> g(buddyLock);
  auto it = BuddyHooks().find(buddy);
  if (it != BuddyHooks().end()) {
    // An edit that is already hooked only gets a new up-down. Saving its procedure again would
    // store BuddyProc itself, and forwarding would then call itself without end.
    it->second.updown = updown;
    return;
  }
  const auto proc = reinterpret_cast<WNDPROC>(static_cast<std::uintptr_t>(static_cast<std::uint32_t>(GetWindowLongA(buddy, GWL_WNDPROC))));
  BuddyHooks()[buddy] = BuddyHook{proc, updown};
  SetWindowLongA(buddy, GWL_WNDPROC, static_cast<LONG>(reinterpret_cast<std::uintptr_t>(&BuddyProc)));
}

// An aligned up-down sits inside its buddy's rectangle on one side; the
// buddy gives up that width.
void AlignToBuddy(HWND hwnd, UpDownState *s) {
  const DWORD style = Style(hwnd);
  if (!(style & (UDS_ALIGNLEFT | UDS_ALIGNRIGHT)) || !IsWindow(s->buddy)) return;
  RECT b;
  GetWindowRect(s->buddy, &b);
  // GetWindowRect gives screen coordinates while MoveWindow wants those of the parent's client
  // area, hence the conversion.
  POINT tl{b.left, b.top};
  ScreenToClient(GetParent(hwnd), &tl);
  RECT mine;
  GetWindowRect(hwnd, &mine);
  int width = mine.right - mine.left;
  // An up-down without a usable width, or one as wide as its buddy, gets 16 pixels.
  if (width <= 0 || width >= b.right - b.left) width = 16;
  // A buddy 80 wide with a 16-pixel up-down shrinks to 64; on the right side the arrows then start
  // 64 pixels from the buddy's left edge.
  const int height = b.bottom - b.top, buddyWidth = b.right - b.left - width;
  if (style & UDS_ALIGNLEFT) {
    MoveWindow(hwnd, tl.x, tl.y, width, height, TRUE);
    MoveWindow(s->buddy, tl.x + width, tl.y, buddyWidth, height, TRUE);
  } else {
    MoveWindow(s->buddy, tl.x, tl.y, buddyWidth, height, TRUE);
    MoveWindow(hwnd, tl.x + buddyWidth, tl.y, width, height, TRUE);
  }
}

LRESULT UpDownProc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  UpDownState *s = Track<UpDownState>(hwnd, message);
  if (!s) return DefWindowProcA(hwnd, message, w, l);
  if (IsInput(message) && !IsWindowEnabled(hwnd)) return 0;
  switch (message) {
    case WM_CREATE:
      if (Style(hwnd) & UDS_AUTOBUDDY) {
        const HWND prev = GetWindow(hwnd, GW_HWNDPREV);
        if (prev) SendMessageA(hwnd, UDM_SETBUDDY, prev, 0);
      }
      return 0;
    case UDM_SETRANGE:
      // The upper limit is in the low word and the lower one in the high word. The casts to short
      // keep the sign: 0xFFF6 becomes -10.
      s->upper = static_cast<short>(l & 0xFFFF);
      s->lower = static_cast<short>((static_cast<std::uint32_t>(l) >> 16) & 0xFFFF);
      s->pos = Clamp(s, s->pos);
      return 0;
    case UDM_SETRANGE32:
      s->lower = static_cast<int>(w);
      s->upper = static_cast<int>(l);
      s->pos = Clamp(s, s->pos);
      return 0;
    case UDM_GETRANGE:
      // Packed the same way as UDM_SETRANGE, so wider limits need UDM_GETRANGE32.
      return MakeLong(s->upper, s->lower);
    case UDM_GETRANGE32:
      // Either pointer may be null when the sender wants only the other limit.
      if (w) *reinterpret_cast<int *>(static_cast<std::intptr_t>(w)) = s->lower;
      if (l) *reinterpret_cast<int *>(static_cast<std::intptr_t>(l)) = s->upper;
      return 0;
    case UDM_SETPOS:
    case UDM_SETPOS32: {
      // A program's position: shown in the buddy, never announced.
      const int before = s->pos;
      // UDM_SETPOS uses just the low 16 bits, read as signed; UDM_SETPOS32 uses the whole value.
      s->pos = Clamp(s, message == UDM_SETPOS ? static_cast<short>(l & 0xFFFF) : static_cast<int>(l));
      ShowInBuddy(hwnd, s);
      Redraw(hwnd);
      return before;
    }
    case UDM_GETPOS: {
      const bool ok = ReadBuddy(hwnd, s);
      // The high word is 1 when the buddy's text is no valid number; the low word then holds the
      // last good position.
      return MakeLong(s->pos, ok ? 0 : 1);
    }
    case UDM_GETPOS32: {
      const bool ok = ReadBuddy(hwnd, s);
      if (l) *reinterpret_cast<BOOL *>(static_cast<std::intptr_t>(l)) = ok ? FALSE : TRUE;
      return s->pos;
    }
    case UDM_SETBUDDY: {
      const HWND before = s->buddy;
      s->buddy = static_cast<HWND>(w);
      // The keys are hooked first, then the two windows are fitted together, and the number is
      // written last into the buddy at its final size.
      HookBuddy(hwnd, s->buddy);
      AlignToBuddy(hwnd, s);
      ShowInBuddy(hwnd, s);
      return static_cast<LRESULT>(before);
    }
    case UDM_GETBUDDY:
      return static_cast<LRESULT>(s->buddy);
    case UDM_SETACCEL: {
      const auto *a = reinterpret_cast<const UDACCEL *>(static_cast<std::intptr_t>(l));
      if (!a || w == 0) return FALSE;
      // The table is copied, so the sender's array need not outlive the message.
      s->accel.assign(a, a + w);
      return TRUE;
    }
    case UDM_GETACCEL:
      return static_cast<LRESULT>(s->accel.size());
    case kStepByKey:
      // A key held down repeats with bit 30 set; the first press starts the
      // acceleration clock.
      if (!(static_cast<std::uint32_t>(l) & 0x40000000u)) s->pressStart = TickCountMs();
      Step(hwnd, s, w != 0);
      return 0;
    case kEndByKey:
      EndSteps(hwnd);
      return 0;
    case WM_LBUTTONDOWN: {
      RECT r;
      GetClientRect(hwnd, &r);
      // The right half of a horizontal control and the upper half of a vertical one count as up.
      const bool up = (Style(hwnd) & UDS_HORZ) ? MouseX(l) >= r.right / 2 : MouseY(l) < r.bottom / 2;
      SetCapture(hwnd);
      // The clock starts afresh with each press, so a mouse step uses the table's first increment,
      // 1 by default.
      s->pressStart = TickCountMs();
      Step(hwnd, s, up);
      return 0;
    }
    case WM_LBUTTONUP:
      // Only a press that began here holds the capture, so a stray release does not report the end
      // of a run.
      if (GetCapture() == hwnd) {
        ReleaseCapture();
        EndSteps(hwnd);
      }
      return 0;
    case WM_PAINT:
      return Paint(hwnd, [&](HDC dc, RECT r) {
        Fill(dc, r, GetSysColor(COLOR_BTNFACE));
        const COLORREF ink = TextColour(hwnd);
        const LONG mid = r.bottom / 2;
        const RECT up{r.left, r.top, r.right, mid}, down{r.left, mid, r.right, r.bottom};
        Edge(dc, up, true);
        Edge(dc, down, true);
        const int cx = r.right / 2;
        for (int k = 0; k < 3; ++k) {
          Line(dc, cx - k, (up.top + up.bottom) / 2 - 1 + k, cx + k + 1, (up.top + up.bottom) / 2 - 1 + k, ink);
          Line(dc, cx - k, (down.top + down.bottom) / 2 + 1 - k, cx + k + 1, (down.top + down.bottom) / 2 + 1 - k, ink);
        }
      });
  }
  return DefWindowProcA(hwnd, message, w, l);
}

// --- Trackbar ------------------------------------------------------------------------------------

struct TrackState {
  int lower = 0, upper = 100, pos = 0, line = 1, page = 20;
  // Only the marks strictly inside the range; the two ends are counted and drawn separately. Being
  // a set, it keeps a mark given twice only once.
  std::set<int> ticks;
  bool dragging = false;
};

// The thumb's centre travels between the margins, which are wider than half a thumb, so the thumb
// stays inside the control at both ends.
constexpr int kTrackMargin = 8, kThumbHalf = 5;

// Maps the position to the x of the thumb's centre. With a client width of 216 the track is 200
// wide, so position 25 of 0 to 100 gives 8 + 25 * 200 / 100 = 58. The minimum of 1 for `span`
// avoids dividing by zero in an empty range.
int ThumbX(HWND hwnd, const TrackState *s) {
  RECT r;
  GetClientRect(hwnd, &r);
  const int span = std::max(1, s->upper - s->lower), width = std::max(1, static_cast<int>(r.right) - 2 * kTrackMargin);
  return kTrackMargin + (s->pos - s->lower) * width / span;
}

int PosOfX(HWND hwnd, const TrackState *s, int x) {
  RECT r;
  GetClientRect(hwnd, &r);
  const int span = s->upper - s->lower, width = std::max(1, static_cast<int>(r.right) - 2 * kTrackMargin);
  // The reverse of ThumbX, with half the width added so that it rounds to the nearest position: on
  // the same track, x 59 gives (51 * 100 + 100) / 200 = 26.
  const int p = s->lower + ((x - kTrackMargin) * span + width / 2) / width;
  // A drag can leave the control while it has the capture; beyond either end it stays at the
  // limit.
  return std::clamp(p, s->lower, s->upper);
}

void TrackNotify(HWND hwnd, UINT code, int pos) {
  SendMessageA(GetParent(hwnd), (Style(hwnd) & TBS_VERT) ? WM_VSCROLL : WM_HSCROLL, MakeWParam(static_cast<int>(code), pos),
               static_cast<LPARAM>(hwnd));
}

// A user's move by a code: the position changes, then the parent hears the
// code (thumb codes carry the position).
void TrackMove(HWND hwnd, TrackState *s, UINT code, int to) {
  s->pos = std::clamp(to, s->lower, s->upper);
  Redraw(hwnd);
  TrackNotify(hwnd, code, code == TB_THUMBTRACK || code == TB_THUMBPOSITION ? s->pos : 0);
}

LRESULT TrackProc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  TrackState *s = Track<TrackState>(hwnd, message);
  if (!s) return DefWindowProcA(hwnd, message, w, l);
  if (IsInput(message) && !IsWindowEnabled(hwnd)) return 0;
  switch (message) {
    case TBM_GETPOS: return s->pos;
    case TBM_GETRANGEMIN: return s->lower;
    case TBM_GETRANGEMAX: return s->upper;
    case TBM_GETLINESIZE: return s->line;
    case TBM_GETPAGESIZE: return s->page;
    // The 2 stands for the marks at the ends, which the set does not hold.
    case TBM_GETNUMTICS: return (Style(hwnd) & TBS_NOTICKS) ? 0 : static_cast<LRESULT>(s->ticks.size() + 2);
    case TBM_SETPOS:
      // A program's position is limited to the range and the parent is not told; `w` says whether
      // to repaint now.
      s->pos = std::clamp(static_cast<int>(l), s->lower, s->upper);
      if (w) Redraw(hwnd);
      return 0;
    case TBM_SETRANGE:
      // The lower limit is in the low word here, the opposite of the up-down's UDM_SETRANGE.
      s->lower = static_cast<short>(l & 0xFFFF);
      s->upper = static_cast<short>((static_cast<std::uint32_t>(l) >> 16) & 0xFFFF);
      s->pos = std::clamp(s->pos, s->lower, std::max(s->lower, s->upper));
      if (w) Redraw(hwnd);
      return 0;
    case TBM_SETRANGEMIN:
    case TBM_SETRANGEMAX:
      (message == TBM_SETRANGEMIN ? s->lower : s->upper) = static_cast<int>(l);
      // Setting the two limits one after the other can leave them crossed for a moment, and
      // std::clamp needs ordered bounds. With upper 100 and a new lower of 200, the position goes
      // to 200 until the upper limit follows.
      s->pos = std::clamp(s->pos, s->lower, std::max(s->lower, s->upper));
      if (w) Redraw(hwnd);
      return 0;
    case TBM_SETLINESIZE: { const int before = s->line; s->line = static_cast<int>(l); return before; }
    case TBM_SETPAGESIZE: { const int before = s->page; s->page = static_cast<int>(l); return before; }
    case TBM_SETTIC:
      // Marks on or beyond the ends are refused, since the ends have theirs already.
      if (static_cast<int>(l) <= s->lower || static_cast<int>(l) >= s->upper) return FALSE;
      s->ticks.insert(static_cast<int>(l));
      Redraw(hwnd);
      return TRUE;
    case TBM_SETTICFREQ:
      s->ticks.clear();
      // A range of 0 to 100 with a frequency of 25 gives 25, 50 and 75. The test of `w` keeps a
      // frequency of 0 from looping without end.
      for (int t = s->lower + static_cast<int>(w); w > 0 && t < s->upper; t += static_cast<int>(w)) s->ticks.insert(t);
      Redraw(hwnd);
      return 0;
    case TBM_CLEARTICS:
      s->ticks.clear();
      if (w) Redraw(hwnd);
      return 0;
    case WM_KEYDOWN: {
      static const std::map<int, UINT> codes = {{VK_LEFT, TB_LINEUP},   {VK_UP, TB_LINEUP},   {VK_RIGHT, TB_LINEDOWN},
                                                {VK_DOWN, TB_LINEDOWN}, {VK_PRIOR, TB_PAGEUP}, {VK_NEXT, TB_PAGEDOWN},
                                                {VK_HOME, TB_TOP},      {VK_END, TB_BOTTOM}};
      const auto it = codes.find(static_cast<int>(w));
      if (it == codes.end()) return 0;
      const int to = it->second == TB_LINEUP ? s->pos - s->line
                     : it->second == TB_LINEDOWN ? s->pos + s->line
                     : it->second == TB_PAGEUP ? s->pos - s->page
                     : it->second == TB_PAGEDOWN ? s->pos + s->page
                     : it->second == TB_TOP ? s->lower : s->upper;
      // TrackMove limits the target, so steps past the ends need no check here. The parent hears
      // the code even if the position did not move.
      TrackMove(hwnd, s, it->second, to);
      return 0;
    }
    case WM_KEYUP:
      // The same keys that move the thumb; the release of any other key ends no movement.
      if (w == static_cast<WPARAM>(VK_LEFT) || w == static_cast<WPARAM>(VK_RIGHT) || w == static_cast<WPARAM>(VK_UP) ||
          w == static_cast<WPARAM>(VK_DOWN) || w == static_cast<WPARAM>(VK_PRIOR) || w == static_cast<WPARAM>(VK_NEXT) ||
          w == static_cast<WPARAM>(VK_HOME) || w == static_cast<WPARAM>(VK_END))
        TrackNotify(hwnd, TB_ENDTRACK, 0);
      return 0;
    case WM_LBUTTONDOWN: {
      SetFocus(hwnd);
      SetCapture(hwnd);
      const int x = MouseX(l), thumb = ThumbX(hwnd, s);
      if (x >= thumb - kThumbHalf && x <= thumb + kThumbHalf) {
        // Pressing on the thumb only begins a drag; the position changes with the first mouse move
        // that reaches another one.
        s->dragging = true;
      } else {
        // A press beside the thumb moves it one page toward the pointer.
        TrackMove(hwnd, s, x < thumb ? TB_PAGEUP : TB_PAGEDOWN, x < thumb ? s->pos - s->page : s->pos + s->page);
      }
      return 0;
    }
    case WM_MOUSEMOVE:
      if (s->dragging) {
        const int p = PosOfX(hwnd, s, MouseX(l));
        // Many mouse moves fall on the same position; the parent hears only of real changes.
        if (p != s->pos) TrackMove(hwnd, s, TB_THUMBTRACK, p);
      }
      return 0;
    case WM_LBUTTONUP:
      if (GetCapture() != hwnd) return 0;
      ReleaseCapture();
      if (s->dragging) {
        s->dragging = false;
        // The final position goes out before the end of the movement, so a parent that acts only
        // on the final code gets it in time.
        TrackNotify(hwnd, TB_THUMBPOSITION, s->pos);
      }
      TrackNotify(hwnd, TB_ENDTRACK, 0);
      return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      Redraw(hwnd);
      return 0;
    case WM_PAINT:
      return Paint(hwnd, [&](HDC dc, RECT r) {
        Fill(dc, r, GetSysColor(COLOR_BTNFACE));
        const LONG cy = std::min<LONG>(r.bottom / 2, 12);
        Edge(dc, RECT{kTrackMargin - 2, cy - 2, r.right - kTrackMargin + 2, cy + 2}, false);
        if (!(Style(hwnd) & TBS_NOTICKS)) {
          std::vector<int> marks{s->lower, s->upper};
          marks.insert(marks.end(), s->ticks.begin(), s->ticks.end());
          for (int t : marks) {
            // A copy of the state with another position lets ThumbX place the mark exactly where
            // the thumb's centre would be.
            TrackState at = *s;
            at.pos = t;
            const int x = ThumbX(hwnd, &at);
            Line(dc, x, cy + 10, x, cy + 13, GetSysColor(COLOR_BTNTEXT));
          }
        }
        const int x = ThumbX(hwnd, s);
        const RECT thumb{x - kThumbHalf, cy - 8, x + kThumbHalf + 1, cy + 8};
        Fill(dc, thumb, GetSysColor(COLOR_BTNFACE));
        Edge(dc, thumb, true);
      });
  }
  return DefWindowProcA(hwnd, message, w, l);
}

// --- Tab control ------------------------------------------------------------------------------

struct TabState {
  std::vector<Item> items;
  // The selected tab, or -1 exactly while there are no tabs: the first insertion selects it, and
  // deletion picks a neighbour.
  int cur = -1;
};

constexpr int kTabHeight = 20;

// Lays the tabs out from left to right, each as wide as its text plus 12: a first text 30 wide
// spans x 2 to 44, and the next tab begins at 44. Painting, clicks and TCM_GETITEMRECT all use
// this one layout, so they agree.
std::vector<RECT> TabRects(HWND hwnd, const TabState *s) {
  std::vector<RECT> out;
  const HDC dc = GetDC(hwnd);
  LONG x = 2;
  for (const Item &item : s->items) {
    const SIZE size = Measure(dc, item.text);
    out.push_back(RECT{x, 2, x + size.cx + 12, kTabHeight});
    x += size.cx + 12;
  }
  ReleaseDC(hwnd, dc);
  return out;
}

// The user's change of tab: the parent may refuse it while it is asked.
void TabChoose(HWND hwnd, TabState *s, int index) {
  // Drops the current tab and anything outside the range, so the arrow keys may pass cur plus or
  // minus one unchecked.
  if (index < 0 || index >= static_cast<int>(s->items.size()) || index == s->cur) return;
  NMHDR asking{};
  asking.code = TCN_SELCHANGING;
  if (Notify(hwnd, &asking) != 0) return;
  // Changed between the two notifications: during TCN_SELCHANGING the parent still reads the old
  // tab, during TCN_SELCHANGE the new one.
  s->cur = index;
  Redraw(hwnd);
  NMHDR changed{};
  changed.code = TCN_SELCHANGE;
  Notify(hwnd, &changed);
}

LRESULT TabProc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  TabState *s = Track<TabState>(hwnd, message);
  if (!s) return DefWindowProcA(hwnd, message, w, l);
  if (IsInput(message) && !IsWindowEnabled(hwnd)) return 0;
  const int n = static_cast<int>(s->items.size());
  switch (message) {
    case TCM_GETITEMCOUNT: return n;
    case TCM_GETCURSEL: return s->cur;
    case TCM_INSERTITEMA: {
      const auto *item = reinterpret_cast<const TCITEMA *>(static_cast<std::intptr_t>(l));
      if (!item) return -1;
      // An index outside the tabs appends at the end.
      const int at = static_cast<int>(w) < 0 || static_cast<int>(w) > n ? n : static_cast<int>(w);
      s->items.insert(s->items.begin() + at,
                      Item{(item->mask & TCIF_TEXT) && item->pszText ? item->pszText : "",
                           (item->mask & TCIF_PARAM) ? item->lParam : 0});
      // The first tab becomes the current one without a notification. Later insertions at or
      // before the current tab move its index along with it.
      if (s->cur < 0) s->cur = 0;
      else if (s->cur >= at && n > 0) ++s->cur;
      Redraw(hwnd);
      return at;
    }
    case TCM_DELETEITEM: {
      const int index = static_cast<int>(w);
      if (index < 0 || index >= n) return FALSE;
      s->items.erase(s->items.begin() + index);
      // The tab that follows takes the place of a deleted current one; if it was the last, the one
      // before does. Since n is the old count, deleting 2 of three tabs gives min(2, 1) = 1.
      if (s->cur == index) s->cur = s->items.empty() ? -1 : std::min(index, n - 2);
      else if (s->cur > index) --s->cur;
      Redraw(hwnd);
      return TRUE;
    }
    case TCM_DELETEALLITEMS:
      s->items.clear();
      s->cur = -1;
      Redraw(hwnd);
      return TRUE;
    case TCM_SETCURSEL: {
      const int before = s->cur, index = static_cast<int>(w);
      // A bad index is refused and the selection kept, unlike in the list and combo boxes, where
      // it clears the selection.
      if (index < 0 || index >= n) return -1;
      s->cur = index;
      Redraw(hwnd);
      return before;
    }
    case TCM_GETITEMRECT: {
      const auto rects = TabRects(hwnd, s);
      if (static_cast<int>(w) < 0 || static_cast<int>(w) >= n || !l) return FALSE;
      *reinterpret_cast<RECT *>(static_cast<std::intptr_t>(l)) = rects[w];
      return TRUE;
    }
    case TCM_ADJUSTRECT: {
      auto *r = reinterpret_cast<RECT *>(static_cast<std::intptr_t>(l));
      if (!r) return 0;
      // With `w` 0 a window rectangle is turned into the display area inside it: 0, 0, 200, 100
      // becomes 4, 24, 196, 96. A nonzero `w` applies the same amounts outward.
      const int d = w ? -1 : 1;
      r->left += 4 * d;
      r->right -= 4 * d;
      r->top += (kTabHeight + 4) * d;
      r->bottom -= 4 * d;
      return 0;
    }
    case WM_LBUTTONDOWN: {
      SetFocus(hwnd);
      const auto rects = TabRects(hwnd, s);
      for (int i = 0; i < n; ++i) {
        const RECT &t = rects[std::size_t(i)];
        if (MouseX(l) >= t.left && MouseX(l) < t.right && MouseY(l) >= t.top && MouseY(l) < t.bottom) TabChoose(hwnd, s, i);
      }
      return 0;
    }
    case WM_ERASEBKGND:
      return TRUE;
    case WM_KEYDOWN:
      if (w == static_cast<WPARAM>(VK_RIGHT)) TabChoose(hwnd, s, s->cur + 1);
      if (w == static_cast<WPARAM>(VK_LEFT)) TabChoose(hwnd, s, s->cur - 1);
      return 0;
    case WM_PAINT:
      return Paint(hwnd, [&](HDC dc, RECT r) {
        // Only the strip and the frame: the page lying over the display area
        // is a sibling that a repaint of the tabs must not wipe.
        Fill(dc, RECT{r.left, r.top, r.right, kTabHeight + 2}, GetSysColor(COLOR_BTNFACE));
        Edge(dc, RECT{r.left, kTabHeight, r.right, r.bottom}, true);
        const auto rects = TabRects(hwnd, s);
        for (int i = 0; i < n; ++i) {
          RECT t = rects[std::size_t(i)];
          // The selected tab starts two pixels higher than the others and reaches one pixel over
          // the frame's top line, so it appears joined to its page.
          if (i != s->cur) t.top += 2;
          else t.bottom += 1;
          Fill(dc, t, GetSysColor(COLOR_BTNFACE));
          Line(dc, t.left, t.bottom - 1, t.left, t.top, GetSysColor(COLOR_BTNHIGHLIGHT));
          Line(dc, t.left, t.top, t.right - 1, t.top, GetSysColor(COLOR_BTNHIGHLIGHT));
          Line(dc, t.right - 1, t.top, t.right - 1, t.bottom - 1, RGB(0, 0, 0));
          Text(dc, t, s->items[std::size_t(i)].text, 1, TextColour(hwnd));
        }
      });
  }
  return DefWindowProcA(hwnd, message, w, l);
}

struct ClassEntry {
  const char *name;
  WNDPROC proc;
  UINT style;
  int extra;
};

// Controls that call Track need the extra bytes for their record; the static and the dropped list
// keep a handle in GWL_USERDATA instead. Only the list box asks for double clicks, so rapid clicks
// on the others arrive as plain presses.
const ClassEntry kClasses[] = {
    {kEditClass, EditProc, 0, kExtraBytes},         {kComboClass, ComboProc, 0, kExtraBytes},
    {kListClass, ListProc, CS_DBLCLKS, kExtraBytes}, {kButtonClass, ButtonProc, 0, kExtraBytes},
    {kStaticClass, StaticProc, 0, 0},                {kUpDownClass, UpDownProc, 0, kExtraBytes},
    {kTrackbarClass, TrackProc, 0, kExtraBytes},     {kTabClass, TabProc, 0, kExtraBytes},
    {kDropListClass, DropListProc, 0, 0},
};

}  // namespace

std::vector<HWND> ChildrenInOrder(HWND parent) {
  // The window server puts each new child in front of its siblings: the
  // oldest is last in the sibling walk.
  std::vector<HWND> out;
  const HWND front = GetWindow(parent, GW_CHILD);
  // Starts at the last sibling and walks toward the front, which yields creation order. A parent
  // without children gives an empty result.
  for (HWND c = front ? GetWindow(front, GW_HWNDLAST) : 0; c; c = GetWindow(c, GW_HWNDPREV)) out.push_back(c);
  return out;
}

HFONT DialogFont() {
  // Created on first use and shared by all callers from then on, so no caller may delete it. If
  // the named font cannot be made, a stock font serves.
  static const HFONT font = [] {
    const HFONT f = CreateFontA(-11, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, "MS Sans Serif");
    return f ? f : GetStockFont(kAnsiVarFont);
  }();
  return font;
}

bool RegisterClassOnce(const char *name, WNDPROC proc, UINT style, int extraBytes, int background) {
  WNDCLASSEXA existing{};
  existing.cbSize = sizeof existing;
  // A name that is already registered counts as success and keeps its existing procedure, which
  // makes repeated calls harmless.
  if (GetClassInfoExA(0, name, &existing)) return true;
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.style = style;
  wc.lpfnWndProc = proc;
  wc.cbWndExtra = extraBytes;
  // A negative `background` leaves the class without a brush, so the default erasing paints
  // nothing.
  if (background >= 0) wc.hbrBackground = GetSysColorBrush(background);
  wc.lpszClassName = name;
  return RegisterClassExA(&wc) != 0;
}

bool RegisterControlClasses() {
  bool ok = true;
  // The registration stands before `&& ok` so that one failure does not keep the remaining classes
  // from being registered; the next line is ordered this way for the same reason.
  for (const ClassEntry &c : kClasses) ok = RegisterClassOnce(c.name, c.proc, c.style, c.extra, COLOR_BTNFACE) && ok;
  return RegisterFrameClasses() && ok;
}

}  // namespace kxmfc
