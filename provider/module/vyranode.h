// CVyraQvceNode: the base of the provider's board and camera nodes. It adds
// to the framework node the provider's commands (files, acquisition, the
// utility dialogs, camera-file and interface-file import), their places in
// the tool bar, context menu and menu bar, the run mode that follows the
// acquisition controller, the node's property-sheet block and the rename of
// provider items by item id.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "acquisition.h"
#include "node.h"
#include "savedialog.h"
#include "vyrapanels.h"

class CameraInfo;
struct PCI_VYRA_INTERFACE;

namespace vyrapanels {
class CVyraDialogs;
}

namespace qvvyra {

class CCFMcamera;
class CCFMinterface;
using kxnodefw::CQvceNode;
using kxnodefw::CString;
using kxnodefw::DWORD;
using kxnodefw::HRESULT;
using kxnodefw::UINT;

// The provider's command ids.
enum ProviderCommand : UINT {
  kCmdNew = 4097, kCmdSave = 4098, kCmdSaveAs = 4099, kCmdSnap = 4100, kCmdGrab = 4101, kCmdHistogram = 4102,
  kCmdDiagnostic = 4103, kCmdAbout = 4104, kCmdHelp = 4105, kCmdAutoSnap = 4106, kCmdMaxBuffers = 4107,
  kCmdSaveImage = 4108, kCmdWebPage = 4109, kCmdOpenCamera = 4110, kCmdOpenInterface = 4111,
  kCmdRefreshCameras = 4113, kCmdProperties = 1032, kCmdInsert = 1024, kCmdDelete = 1031,
};
// Messages to the sheets and the histogram window.
constexpr UINT kSheetMessage = 1036, kHistogramMessage = 1035;
constexpr std::uint32_t kSheetSetRunMode = 1, kSheetSaveInterface = 2, kSheetSaveCamera = 4, kSheetLoadInterface = 8,
                        kSheetLoadCamera = 16;
constexpr std::int32_t kReconfigure = static_cast<std::int32_t>(0xBFF60022u);

// The texts the commands show.
constexpr char kNameInUse[] = "This Interface name is already in use";
constexpr char kHistogramFailed[] = "Can't create Histograph window";
constexpr char kCameraOutside[] = "Selected camera file must resid in the";
constexpr char kInterfaceOutside[] = "Selected interface file must resid in the";
constexpr char kIncompatibleCamera[] = "This camera file is incompatible with your interface";
constexpr char kDamagedCamera[] = "This camera file is damaged";
constexpr char kWrongNodeType[] = "Wrong node type !!!";
constexpr char kWrongInterfaceType[] = "Wrong interface type";
constexpr char kNoBrowser[] = "Unable to open web browser";
constexpr char kProductWebPage[] = "https://www.quorvan.com/vyra";

// The file dialogs of the commands: open (true) or save; true with the
// chosen path when the user confirmed. Programs keep the platform's dialog;
// tests put their own.
using FileChooser = std::function<bool(bool open, const vyraimaging::SaveDialogRequest &, std::string *path)>;
void SetFileChooser(FileChooser chooser);
bool ChooseFile(bool open, const vyraimaging::SaveDialogRequest &request, std::string *path);
// A save dialog in the DATA folder (hide read-only, overwrite prompt): true
// with the chosen path and its file name when confirmed.
bool ChooseDataFileToSave(const char *filter, const char *extension, const std::string &initialName,
                          std::string *path, std::string *fileName);

// The text before the first "." at or after the fourth-last character of a
// name longer than 4 characters; otherwise the whole name.
std::string StripExtension(const std::string &name);
// Whether a board of the registry bears the file name's stem already.
bool IsInterfaceFileNameInUse(const std::string &fileName);
// The provider's command and status strings and its tool-bar bitmap,
// registered with the module.
void RegisterProviderResources();
// Bitmap 129: the six 16 x 16 pictures of the board and camera nodes'
// commands (New, Save, Snap, Grab, Histogram, Diagnostic) on the tool bar's
// grey, which shows the bar's face.
constexpr kxplat::UINT kToolbarBitmap = 129, kToolbarImages = 6;
std::vector<std::uint8_t> ToolbarBitmap();
// A message box of the module's application.
int ProviderMessage(const char *text, UINT style);

// The property sheet of a node: the wait labels and the thread that makes
// the sheet from the block that the node's FillSheetBlock fills.
struct SheetKind {
  const char *open1, *open2, *replace1, *replaceEvent, *replace2;
  void (*startThread)(void *block);
};

class CVyraQvceNode : public CQvceNode, public vyraacquire::AcquisitionOwner {
 public:
  CVyraQvceNode();
  ~CVyraQvceNode() override;

  // --- Framework overrides ---------------------------------------------------
  HRESULT MergeMenus(kxhost::HMENU menuBar) override;
  HRESULT InitToolbar() override;
  HRESULT InitContextMenu() override;
  HRESULT InitStatusPanes() override;
  HRESULT InitCommands() override;
  HRESULT OnInsert() override;
  HRESULT OnProperties() override;
  HRESULT OnCommand1044() override;

  // --- Added operations --------------------------------------------------------
  virtual HRESULT OnSaveAs();
  virtual HRESULT OnSnap();
  virtual HRESULT OnGrab();
  virtual HRESULT OnHistogram();
  virtual HRESULT OnDiagnostic();
  virtual HRESULT OnAboutProduct();
  virtual HRESULT OnHelpContents();
  virtual HRESULT OnAutoSnap();
  virtual HRESULT OnMaxBuffers();
  virtual HRESULT OnOpenInterface();
  virtual HRESULT OnOpenCamera();
  virtual HRESULT OnProductWebPage();
  virtual HRESULT OnRefreshCameras();
  virtual HRESULT OnSave();
  virtual HRESULT OnUnSelected(kxplat::HWND view);
  virtual HRESULT OnSaveImage();
  virtual PCI_VYRA_INTERFACE *GetInterfaceRecord() = 0;
  virtual CameraInfo *GetCameraInfo() = 0;
  virtual HRESULT RestoreCamera() = 0;
  virtual HRESULT SaveTabParam(PCI_VYRA_INTERFACE *record) = 0;
  virtual std::uint32_t GetChannel() = 0;
  virtual HRESULT ReloadCamera() = 0;
  // A single-item id: the class id then n data bytes (task-allocated).
  virtual kxplat::LPITEMIDLIST MakeItemId(const void *data, std::size_t n);
  virtual HRESULT ChangeItemId(kxplat::LPCITEMIDLIST newOwnId, kxplat::BOOL notify);
  // The node's own item data after the class id (null without an own id).
  virtual const std::uint8_t *GetItemKey();

  // Interface nodes answer themselves; camera nodes their interface parent.
  virtual class CQvceVyraInterface *AsInterfaceNode() { return nullptr; }
  // A camera node takes a camera file for its channel (camera nodes only).
  virtual bool ReplaceCameraFile(const std::string &) { return false; }
  // A camera node takes its channel's camera object of a new interface file.
  virtual void TakeCameraFrom(CCFMinterface *, kxplat::BOOL /*rename*/) {}
  // The camera object the acquisition uses.
  virtual CCFMcamera *AcquisitionCamera() { return nullptr; }

  // --- Non-virtual ---------------------------------------------------------------
  void SetRunMode(std::uint32_t mode);
  std::uint32_t RunMode() const { return runMode_; }
  void RefreshViews();
  void ApplySheetSettings(std::uint32_t nodeId);
  void OnHistogramClosed(std::uint32_t packed);
  HRESULT RenameItem(const std::string &text);
  static kxplat::HWND GetTopLevelFocusWindow();

  vyrapanels::PropSheetThreadParam &SheetBlock() { return sheet_; }
  vyraacquire::CVYRAAcquisition &Acquisition() { return *acquisition_; }
  std::vector<kxplat::HWND> &Views() { return views_; }
  // The views as the workers see them: a copy, and the list's changes.
  std::vector<kxplat::HWND> ViewList();
  void AddView(kxplat::HWND view);
  // True when no view is left.
  bool RemoveView(kxplat::HWND view);
  vyrapanels::CVyraDialogs *Histogram() const { return histogram_; }
  kxplat::HANDLE NodeMutex() const { return nodeMutex_; }
  kxplat::HANDLE NodeEvent() const { return nodeEvent_; }
  // The children that are provider nodes, in the explorer's order.
  std::vector<CVyraQvceNode *> ProviderChildren();
  // The window of the node's property sheet when it is one, else 0.
  kxplat::HWND SheetWindow() const;

  // --- AcquisitionOwner ----------------------------------------------------------
  kxplat::HWND ViewWindow() override;
  void ShowFrame(std::uint32_t width, std::uint32_t height) override;
  kxplat::HWND HistogramWindow() override;
  kxplat::HANDLE HistogramMutex() override { return nodeMutex_; }
  void RunStateChanged(int state) override { SetRunMode(static_cast<std::uint32_t>(state)); }
  void WriteSheetSettings(void *libraryRecord) override;

 protected:
  // Takes the sheet mutex: true when it is owned afterwards. A wait that
  // timed out is tried once more; a caller that still does not own it
  // leaves the sheet block alone.
  static bool TakeSheetMutex(const char *waiter);
  // The capabilities, view resources and image set of the board and camera
  // nodes.
  void SetBoardNodeResources();
  // Puts an enabled command of the node's own (no image, the current image
  // set), then lays out the status panes and context menu again.
  void AddOwnCommand(UINT id, decltype(kxhost::QVCECOMMAND::handler) handler, UINT textId, UINT statusTextId);
  virtual void FillSheetBlock(kxplat::HWND /*frame*/, std::uint32_t /*show*/) {}
  // Brings the open sheet to the top, or opens one.
  HRESULT OpenSheet(const SheetKind &kind);
  // Replaces an open sheet by a new one reporting to `frame` (the view when
  // 0) at its place; with `remake` false only closes it.
  HRESULT ReplaceSheet(const SheetKind &kind, kxplat::HWND frame, bool remake);
  static void GiveSheetMutex(bool owned);
  std::uint32_t runMode_ = 0;
  std::vector<kxplat::HWND> views_;
  std::mutex viewsLock_;  // the workers read the list
  std::unique_ptr<vyraacquire::CVYRAAcquisition> acquisition_;
  kxplat::HANDLE nodeMutex_ = 0;
  vyrapanels::CVyraDialogs *histogram_ = nullptr;
  vyrapanels::PropSheetThreadParam sheet_{};
  kxplat::HANDLE nodeEvent_ = 0;

 private:
  // The chosen file of an import's open dialog, when it lies directly in the
  // DATA folder ("" when cancelled or refused).
  std::string ChooseDataFile(const char *filter, const char *extension, const char *outsideText);
  std::uint32_t InterfaceType();
};

}  // namespace qvvyra
