// What the analog camera-sheet fuzz targets share: an interface record with
// its analog block and four camera records made from the input, and the
// user's typing and choosing on whichever page holds each control.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "imgr.h"
#include "sheetfuzz.h"
#include "sheetbase.h"
#include "winserver.h"

namespace sheetfuzz {

// An analog interface record of the given type whose analog block and
// camera records hold arbitrary bytes. Bits 0..3 of `present` give each
// channel its camera handle, bit 4 takes the analog block away.
struct AnalogRecord {
  PCI_VYRA_ANALOG_DATA analog;
  PCI_VYRA_ANALOG_CAMERA cameras[4];
  IMGR_OBJECT handles[4];
  PCI_VYRA_INTERFACE record;

  void Fill(Input &in, std::uint32_t type, std::uint8_t present) {
    std::memset(&record, 0, sizeof record);
    in.Fill(&analog, sizeof analog);
    in.Fill(&cameras, sizeof cameras);
    in.Fill(record.InterfaceName, sizeof record.InterfaceName);  // not always terminated
    record.Type = type;
    record.AnalogData = (present & 0x10) ? nullptr : &analog;
    for (int c = 0; c < 4; ++c) {
      std::memset(&handles[c], 0, sizeof handles[c]);
      handles[c].Magic = kImgrMagic;
      handles[c].Kind = kImgrKindCamera;
      handles[c].Data = &cameras[c];
      record.CameraHandle[c] = (present >> c) & 1 ? &handles[c] : nullptr;
    }
  }
};

// The page that holds a control.
inline kxmfc::CPropertyPage *PageOf(vyrapanels::CVyraSheet &sheet, int id) {
  for (int p = 0; p < sheet.GetPageCount(); ++p)
    if (kxmfc::CPropertyPage *page = sheet.GetPage(p); page->m_hWnd && kxplat::GetDlgItem(page->m_hWnd, id))
      return page;
  return nullptr;
}

// Text of up to seven number-like characters typed into each edit, then an
// item of each combo chosen (any index, the list's own refusals included).
inline void TypeAndChoose(vyrapanels::CVyraSheet &sheet, Input &in, std::span<const int> edits,
                          std::span<const int> combos) {
  for (int id : edits) {
    std::string text;
    for (std::uint8_t n = in.Byte() % 8; n > 0; --n) text += static_cast<char>(" -.0123456789e+naxi"[in.Byte() % 19]);
    if (kxmfc::CPropertyPage *page = PageOf(sheet, id)) kxplat::SetWindowTextA(kxplat::GetDlgItem(page->m_hWnd, id), text.c_str());
  }
  for (int id : combos) {
    kxmfc::CPropertyPage *page = PageOf(sheet, id);
    if (!page) continue;
    const kxplat::HWND combo = kxplat::GetDlgItem(page->m_hWnd, id);
    kxplat::SendMessageA(combo, kxmfc::CB_SETCURSEL, static_cast<std::int8_t>(in.Byte()), 0);
    kxplat::SendMessageA(page->m_hWnd, kxplat::WM_COMMAND, kxmfc::MakeWParam(id, kxmfc::CBN_SELCHANGE),
                         static_cast<kxmfc::LPARAM>(combo));
  }
}

}  // namespace sheetfuzz
