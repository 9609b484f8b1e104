// What the library's dialog templates share: the control styles they use
// and the template of a property page.
#pragma once

#include "afxwin.h"
#include "controls.h"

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

}  // namespace vyrapanels::templatekit
