// The right pane of the utility: the property sheet of the item selected in
// the tree, embedded as a child window and filled from the frame's open
// interface record or camera object, or a picture for the root and for
// empty channels. At most one sheet is open at a time.
#pragma once

#include <cstdint>

#include "afxext.h"
#include "vyrarecords.h"

class CameraInfo;

namespace vyrapanels {
class CVyraSheet;
}

namespace vyraconfig {

class CMainFrame;

// The picture of the root and the empty channels, and its size.
constexpr kxmfc::UINT kPropertyPicture = 146;
constexpr int kPropertyPictureSize = 354;
// The sheet rectangle before any sheet was shown.
constexpr kxmfc::RECT kInitialSheetRect{0, 0, 315, 315};
constexpr char kPropertyCaption[] = "Vyra Properties";

// Which sheet a selection kind shows.
enum class SheetKind {
  kNone,
  kInterface2852,  // 2852 and 2851 interfaces (1, 4, 5, 6)
  kInterface2874,  // digital interfaces (2, 9, 10)
  kInterface2861,  // 7, 8
  kAnalogCamera,   // 16
  kCamera2851,     // 32
  kDigitalCamera,  // 48
  kCamera2861,     // 112
};
SheetKind SheetKindOf(std::uint32_t kind);
bool IsInterfaceSheet(SheetKind sheet);

class CVyraPropertyView : public kxmfc::CView {
 public:
  CVyraPropertyView();
  ~CVyraPropertyView() override;

  // Closes the open sheet unsaved and shows the one of the kind, filled
  // from the frame's record and camera; the frame fits itself around it.
  void ShowSheetFor(std::uint32_t kind, std::uint32_t interfaceType);
  // The last kind's sheet again, filled anew.
  void ShowAgain() { ShowSheetFor(kind_, interfaceType_); }
  // The open sheet goes unsaved (before the record it reads goes).
  void CloseSheet();

  // What the frame asks of the open sheet: write itself back (the digital
  // sheets also into the camera object), the run mode, a new fill (a null
  // record fills only the digital camera sheet from the camera object).
  void SaveSheets(PCI_VYRA_INTERFACE *record, CameraInfo *camera);
  void SetSheetsRunMode(int mode);
  void InitSheets(PCI_VYRA_INTERFACE *record, std::uint32_t channel, CameraInfo *camera);

  void OnDraw(kxmfc::CDC *dc) override;
  void OnInitialUpdate() override;
  // The interface sheets write themselves back, then every sheet goes.
  kxmfc::BOOL DestroyWindow() override;
  // The sheet goes with the view, and the frame and the tree forget it.
  void OnDestroy() override;

  const kxmfc::RECT &SheetRect() const { return sheetRect_; }
  std::uint32_t Kind() const { return kind_; }
  SheetKind OpenSheetKind() const { return sheet_ ? sheetKind_ : SheetKind::kNone; }
  vyrapanels::CVyraSheet *OpenSheet() const { return sheet_; }

 private:
  CMainFrame *Frame() const;
  void OnSize(int width, int height);

  vyrapanels::CVyraSheet *sheet_ = nullptr;
  SheetKind sheetKind_ = SheetKind::kNone;
  std::uint32_t kind_ = 0, interfaceType_ = 0;
  kxmfc::RECT sheetRect_ = kInitialSheetRect;
};

// The picture 146 under the module given.
bool RegisterPropertyViewResources(kxmfc::HINSTANCE module);

}  // namespace vyraconfig
