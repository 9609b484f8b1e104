// What the library's dialog templates share: the control styles they use
// and the template of a property page.
#pragma once

#include <initializer_list>

#include "afxwin.h"
#include "controls.h"
#include "resources.h"

namespace vyrapanels::templatekit {

constexpr kxmfc::WORD kStatic = 0xFFFF;  // the id of an item nothing addresses
constexpr kxmfc::DWORD kReadOnlyEdit = kxmfc::WS_BORDER | kxmfc::ES_READONLY | kxmfc::ES_AUTOHSCROLL;
constexpr kxmfc::DWORD kNumberEdit =
    kxmfc::WS_BORDER | kxmfc::WS_TABSTOP | kxmfc::ES_NUMBER | kxmfc::ES_AUTOHSCROLL;
constexpr kxmfc::DWORD kTextEdit = kxmfc::WS_BORDER | kxmfc::WS_TABSTOP | kxmfc::ES_AUTOHSCROLL;
constexpr kxmfc::DWORD kList = kxmfc::CBS_DROPDOWNLIST | kxmfc::WS_TABSTOP;
constexpr kxmfc::DWORD kSlider = kxmfc::TBS_HORZ | kxmfc::WS_TABSTOP;

// A property page: a child window with its caption, cx by cy dialog units.
inline kxmfc::DialogResource Page(const char *caption, short cx = 230, short cy = 150) {
  kxmfc::DialogResource d;
  d.caption = caption;
  d.style = kxmfc::WS_CHILD | kxmfc::WS_CAPTION | kxmfc::DS_SETFONT;
  d.cx = cx;
  d.cy = cy;
  return d;
}

// A one-line text nothing addresses.
inline kxmfc::DialogItemResource Label(const char *text, short x, short y, short cx) {
  return {kStatic, kxmfc::kStaticClass, text, 0, x, y, cx, 8};
}

// An edit box, a drop-down list and a group frame.
inline kxmfc::DialogItemResource Edit(int id, kxmfc::DWORD style, short x, short y, short cx = 42) {
  return {static_cast<kxmfc::WORD>(id), kxmfc::kEditClass, "", style, x, y, cx, 12};
}
inline kxmfc::DialogItemResource Combo(int id, short x, short y, short cx, kxmfc::DWORD extra = 0) {
  return {static_cast<kxmfc::WORD>(id), kxmfc::kComboClass, "", kList | extra, x, y, cx, 80};
}
inline kxmfc::DialogItemResource Group(const char *text, short x, short y, short cx, short cy) {
  return {kStatic, kxmfc::kButtonClass, text, kxmfc::BS_GROUPBOX, x, y, cx, cy};
}

// A page of the analog camera sheets: narrower and taller than the others,
// with its Reset button at the bottom right.
inline kxmfc::DialogResource CameraPage(const char *caption) { return Page(caption, 188, 175); }
inline kxmfc::DialogItemResource Reset() {
  return {IDC_PAGE_RESET, kxmfc::kButtonClass, "&Reset", kxmfc::WS_TABSTOP, 134, 156, 46, 14};
}

// Rows of a group frame holding a slider and its edit box, as the colour
// pages lay out brightness, contrast and saturation.
struct SliderRow {
  const char *group;
  int slider, edit;
  short y;
};
inline void AddSliderRows(kxmfc::DialogResource &d, std::initializer_list<SliderRow> rows) {
  for (const SliderRow &r : rows) {
    d.items.push_back(Group(r.group, 6, r.y, 176, 32));
    d.items.push_back({static_cast<kxmfc::WORD>(r.slider), kxmfc::kTrackbarClass, "", kSlider, 12,
                       static_cast<short>(r.y + 10), 116, 18});
    d.items.push_back(Edit(r.edit, kTextEdit, 134, static_cast<short>(r.y + 12)));
  }
}

}  // namespace vyrapanels::templatekit
