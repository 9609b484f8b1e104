// A gallery of the class layer's parts, registered as the module
// "MfcGallery.dll": a dialog with every control kind (template 100) and a
// four-page sheet (pages 201 to 204). The show tool shows them, tests drive
// them, and a later library's own dialogs are shown the same way.
#pragma once

#include <cstdint>
#include <vector>

#include "afxdlgs.h"

namespace kxmfc {

constexpr UINT kGalleryDialog = 100;
constexpr UINT kGalleryPages[4] = {201, 202, 203, 204};
constexpr UINT kGalleryCurveFirst = 300;  // bitmaps 300 to 305: the six table curves

// Control ids of the gallery dialog.
enum GalleryId : UINT {
  kIdName = 101, kIdSerial = 102, kIdTable = 103, kIdList = 104, kIdGroup = 105, kIdCheck = 106, kIdLow = 107,
  kIdHigh = 108, kIdNumber = 109, kIdSpin = 110, kIdSlider = 111, kIdPicture = 112, kIdTabs = 113
};

// Registers the module and its resources and puts it in the resource
// search of every thread, as an extension library's start does (once; the
// handle after that).
HINSTANCE RegisterGallery();

// A 64 x 64 bitmap of a look-up table's curve, as a packed 24-bit
// device-independent bitmap: 0 normal, 1 inverse, 2 log, 3 inverse log, 4
// binary, 5 inverse binary.
std::vector<std::uint8_t> CurveBitmap(int table);

// The every-control dialog, filled: items in the combo and the list, the
// spin control made beside its edit (style 0xAA, range 0 to 255), the
// slider's range and ticks, the picture and the tabs.
class CGalleryDialog : public CDialog {
 public:
  explicit CGalleryDialog(CWnd *parent = nullptr) : CDialog(kGalleryDialog, parent) {}
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange *dx) override;

  CEdit m_name, m_number;
  CComboBox m_table;
  CListBox m_list;
  CButton m_check;
  CSpinButtonCtrl m_spin;
  CSliderCtrl m_slider;
  CStatic m_picture;
  CTabCtrl m_tabs;
  CBitmap m_curve;
  // The style the spin control is made with.
  DWORD m_spinStyle = 0xAA;
};

// A page of the four-page sheet: fills its controls and, while its ready
// flag is set, marks itself modified on a user's change, as the property
// pages of the panels do.
class CGalleryPage : public CPropertyPage {
 public:
  explicit CGalleryPage(int index) : CPropertyPage(kGalleryPages[index]), m_index(index) {}
  BOOL OnInitDialog() override;
  int m_index;
  int m_ready = 0;
  CSpinButtonCtrl m_spin;
  CBitmap m_curve;
};

// The four-page sheet.
class CGallerySheet : public CPropertySheet {
 public:
  explicit CGallerySheet(CWnd *parent = nullptr);
  ~CGallerySheet() override;
  CGalleryPage *m_pages[4];
};

}  // namespace kxmfc
