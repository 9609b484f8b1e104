// The utility's tree of boards and cameras: the root "My Computer", one item
// per installed board, one per channel. It builds the items from the frame's
// board table (making a missing interface file on the way), keeps the
// catalogue of camera files, and drives the frame's selection.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "afxext.h"
#include "afxmenu.h"
#include "mainframe.h"
#include "savedialog.h"

namespace vyraconfig {

class CVyraPropertyView;

constexpr kxmfc::UINT kTreeImages = 130, kTreeStateImages = 151;
constexpr kxmfc::UINT kInterfaceCommandFirst = 9000, kInterfaceCommandLast = 9499;
constexpr kxmfc::UINT kCameraCommandFirst = 9500, kCameraCommandLast = 9999;
constexpr char kErrorCreatingInterface[] = "Error creating new interface";
constexpr char kErrorSavingNewInterface[] = "Error Saving new interface";
constexpr char kErrorSavingNewCamera[] = "Error Saving new camera";

// One tree item's record: the selection the frame reads, then the file
// name, the label and the links.
struct TreeRecord {
  TreeSelection selection;  // kind, interface types, serial number, index
  std::uint32_t reserved = 0;
  char name[260] = "";
  char label[256] = "";
  TreeRecord *firstChild = nullptr;
  TreeRecord *nextSibling = nullptr;
};

// The label of a record by its kind ("Unknown !!" outside the table).
std::string KindLabel(std::uint32_t kind, const std::string &name, std::uint32_t index);
// The label cut after its first ": " (or with " : " added) and the name.
std::string LabelWithFile(const std::string &label, const std::string &name);
// A camera file name up to its first ".icd", in any case.
std::string CameraKey(const std::string &fileName);

struct CatalogueEntry {
  std::uint32_t index = 0;
  std::uint32_t interfaceTypes = 0;
};
// Group -> key -> entry, ordered by bytes; the first of equal keys kept.
using CameraCatalogue = std::map<std::string, std::map<std::string, CatalogueEntry>>;

class CVyraTreeView : public kxmfc::CTreeView {
 public:
  CVyraTreeView();
  ~CVyraTreeView() override;

  kxmfc::BOOL PreCreateWindow(kxmfc::CREATESTRUCTA &cs) override;
  void OnInitialUpdate() override;
  virtual void OnInterfaceFileCommand(kxmfc::UINT id);
  virtual void OnCameraFileCommand(kxmfc::UINT id);

  virtual void LoadCameraCatalogue();
  void BuildModel();
  virtual void AssignInterfaceFile(const std::string &name);
  virtual void AssignInterfaceToParent(const std::string &name);
  virtual void AssignCameraFile(const std::string &name);
  void SelectChannelItem(kxmfc::HTREEITEM item);
  virtual bool IsInterfaceNameUsed(const std::string &name) const;
  void OnSelectionChanged(kxmfc::HTREEITEM item, kxmfc::HTREEITEM old);
  // The right-button menu of the item into `menu` (an empty pop-up); false
  // when no menu is shown.
  bool BuildItemMenu(kxmfc::HTREEITEM item, kxmfc::CMenu *menu) const;
  void OnRightButtonDown(kxmfc::POINT point);
  void OnNewInterfaceForSelection();
  void CreateNewInterface(std::uint32_t type);
  void CreateNewCameraFile(std::uint32_t interfaceTypes, std::uint32_t cameraType);
  void OnSaveAs();
  // The save dialog the New and Save As commands show (the platform's
  // unless a test gives its own): true with the chosen path.
  void SetSaveChooser(vyraimaging::SaveFileChooser chooser) { saveChooser_ = std::move(chooser); }

  // The property view that shows the selection's sheet (given by the
  // frame; none in a tree on its own).
  void SetPropertyView(CVyraPropertyView *view) { property_ = view; }
  CVyraPropertyView *PropertyView() const { return property_; }

  const TreeRecord *Model() const { return model_; }
  TreeRecord *RecordOf(kxmfc::HTREEITEM item) const;
  kxmfc::HTREEITEM CurrentItem() const { return current_; }
  const CameraCatalogue &AnalogCatalogue() const { return analog_; }
  const CameraCatalogue &DigitalCatalogue() const { return digital_; }

 private:
  CMainFrame *Frame() const;
  void PostFrameNotice() const;
  void SaveInterfaceFile() const;
  void Relabel(kxmfc::HTREEITEM item, const std::string &name);
  void ShowSheetFor(const TreeRecord &record) const;

  kxmfc::CImageList images_, states_;
  TreeRecord *model_ = nullptr;
  kxmfc::HTREEITEM current_ = kxmfc::TVI_ROOT;
  TreeRecord *currentRecord_ = nullptr;
  CameraCatalogue digital_, analog_;
  vyraimaging::SaveFileChooser saveChooser_;
  CVyraPropertyView *property_ = nullptr;
};

// The tree's bitmaps 130 and 151 under the module given.
bool RegisterTreeViewResources(kxmfc::HINSTANCE module);

}  // namespace vyraconfig
