// The utility's main frame: the splitter with the tree of boards and cameras
// and the property view, the two tool bars and the status bar, the table of
// installed boards, the open interface file and the camera object of the
// selected digital camera, the video window and the histogram. It carries
// out the menu and tool-bar commands, the save prompts, the matching of
// boards to interface files and the notices of the property sheets.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "afxext.h"
#include "camerainfo.h"
#include "imgr.h"
#include "savedialog.h"
#include "grabloop.h"
#include "settings.h"
#include "vyrarecords.h"

namespace vyrapanels {
class CVyraDialogs;
}

namespace vyraconfig {

class CVidWin;
class CVyraPropertyView;
class CVyraTreeView;
using vyraacquire::HistogramUpdate;

// Resources, commands and messages of the frame.
constexpr kxmfc::UINT kToolBarA = 129, kToolBarB = 128;
constexpr kxmfc::UINT kCommandSave = 57603, kCommandSaveAs = 57604;
constexpr kxmfc::UINT kCommandSnap = 501, kCommandGrab = 502, kCommandHistograph = 503, kCommandDiagnostic = 504;
constexpr kxmfc::UINT kCommandHueLockSnap = 32807, kCommandMultiSnap = 32808;
constexpr kxmfc::UINT kCommandAutoSnap = 32797, kCommandSaveImage = 32798, kCommandMaxBuffers = 32804,
                      kCommandRefresh = 32805, kCommandOpenInterface = 32800, kCommandOpenCamera = 32801,
                      kCommandVyraPage = 32775, kCommandHomePage = 32776;
constexpr kxmfc::UINT kCommandNew2852 = 32778, kCommandNew2874 = 32780, kCommandNewCameraFirst = 32781,
                      kCommandNewCameraLast = 32785;
constexpr kxmfc::UINT kFrameNotifyMessage = 1034, kHistogramUpdateMessage = 1035;
constexpr int kFrameWidth = 585, kFrameHeight = 418, kTreePaneWidth = 250;
constexpr std::uint32_t kBoardTableSize = 10;
// The graph mutex's name.
constexpr char kGraphMutexName[] = "VyraConfigGraphWin";

// Texts the frame shows.
constexpr char kInterfaceCorrupted[] = "Interface file corrupted, a new one has\n\rbeen created";
constexpr char kInterfaceFileCorruptedFormat[] =
    "The Interface file %s for the interface #%x is corrupted, \na new one called img%d.iid will be created.";
constexpr char kInterfaceModified[] = "Current interface modified, do you wish to save?";
constexpr char kCameraModified[] = "Current camera modified, do you wish to save?";
constexpr char kInternalError[] = "Internal Error";
constexpr char kErrorSavingInterface[] = "Error saving interface";
constexpr char kErrorSavingCamera[] = "Error saving camera";
constexpr char kErrorCreatingCamera[] = "Error creating new camera";
constexpr char kCantCreateVideo[] = "Can't create Video window";
constexpr char kCantCreateHistograph[] = "Can't create Histograph window";
constexpr char kCameraIncompatible[] = "This camera file is incompatible with your interface";
constexpr char kCameraDamaged[] = "This camera file is damaged";
constexpr char kInterfaceNameInUse[] = "This Interface name is alredy in use";
constexpr char kWrongInterfaceType[] = "Wrong interface type";
constexpr char kInterfaceNameTooLong[] = "The interface file name is too long";
constexpr char kOpenCameraFilter[] = "Interface (*.icd)|*.icd||";
constexpr char kOpenInterfaceFilter[] = "Interface (*.iid)|*.iid||";

// What a selection kind (the tree item's kind word) stands for.
struct SelectionKindInfo {
  std::uint32_t interfaceType = 0;  // 0: no interface item
  std::uint32_t modelCode = 0;
  bool analogCamera = false;   // 16, 32, 96, 112
  bool digitalCamera = false;  // 48
  bool emptyChannel = false;   // 64, 80
};
SelectionKindInfo KindInfo(std::uint32_t kind);
// The model code of an interface type (1 -> 0x2852, ..., 64 -> 0x2874); 0
// for any other.
std::uint32_t ModelOfInterfaceType(std::uint32_t type);

// The tree item's data the frame reads: kind, interface-type mask, a word
// of the tree's own, the channel.
struct TreeSelection {
  std::uint32_t kind = 0;
  std::uint32_t interfaceTypes = 0;
  std::uint32_t treeWord = 0;
  std::uint32_t channel = 0;
};

// The update rule of a command for a selection kind: 1 enabled, 0
// disabled, -1 left as it is (the command or the kind is not in the rule).
int SelectionRule(kxmfc::UINT command, std::uint32_t kind);

struct BoardEntry {
  std::uint32_t boardId = 0;  // model code
  std::uint32_t irqLevel = 0;
  std::uint32_t revision = 0;
  std::uint32_t bar0 = 0;
  std::uint32_t serial = 0;
  std::uint32_t pciId = 0;
};
struct BoardTable {
  BoardEntry boards[kBoardTableSize];
  std::uint32_t count = 0;
  // The slot of a serial number; -1 when no board has it.
  int SlotOf(std::uint32_t serial) const;
};
// The installed boards in the library's order, at most ten: a failing
// count or PCI id ends the table.
void FillBoardTable(BoardTable *table);

// Interface files of the utility, in the DATA folder. InterfaceName is the
// file name without folder and extension (at most 63 characters).
std::int32_t CreateAnalogInterfaceFile(const std::string &path, std::uint32_t serial, std::uint32_t type);
std::int32_t CreateDigitalInterfaceFile(const std::string &path, std::uint32_t serial, std::uint32_t type);
// Whether a failed open may be answered with a new file: the file is not in
// the DATA folder, or is there but is no interface file.
// The DATA folder with its closing separator; empty when unknown.
std::string DataFolder();
bool InterfaceFileReplaceable(const std::string &fileName);
bool DataFileExists(const std::string &fileName);
// The file a recorded interface name opens: without an extension, ".iid".
std::string RecordedInterfaceFile(const std::string &name);

class CSplitter : public kxmfc::CSplitterWnd {
 public:
  void OnMouseMove(kxmfc::UINT flags, kxmfc::POINT point) override;
};

class CMainFrame : public kxmfc::CFrameWnd {
 public:
  CMainFrame();
  ~CMainFrame() override;

  kxmfc::BOOL PreCreateWindow(kxmfc::CREATESTRUCTA &cs) override;
  int OnCreate(kxmfc::CREATESTRUCTA *cs) override;
  kxmfc::BOOL OnCreateClient(kxmfc::CREATESTRUCTA *cs, kxmfc::CCreateContext *context) override;
  void OnClose() override;

  // Operations of the tree view and the other parts.
  PCI_VYRA_INTERFACE *GetInterfaceRecord() const;
  void OpenInterfaceFile(const std::string &name, std::uint32_t kind);
  // The file name of the board in `slot`; empty when none is found.
  std::string FindInterfaceFile(std::uint32_t slot);
  bool AdoptInterfaceFile(const std::string &name, std::uint32_t slot);
  std::int32_t CreateCameraFile(std::uint32_t interfaceType, std::uint32_t cameraType, const std::string &name);
  int LoadCameraFile(const std::string &path);
  void RevertCameraObject() { currentCamera_ = savedCamera_; }
  void CommitCameraObject() { savedCamera_ = currentCamera_; }
  void StopVideoGrab();
  int PromptSaveChanges();
  void SaveSheets(PCI_VYRA_INTERFACE *record);
  void SetSheetsRunMode(int mode);
  // True when every write succeeded.
  bool SaveCurrentSelection();
  void UpdateAcquisitionUI();
  void ShowColorToolbar(int flag);
  void FitToSheet(const kxmfc::RECT &sheet);
  void ShowStatusMessage(std::uint32_t id, std::int32_t status);

  // Commands.
  void OnSnap();
  void OnGrab();
  void OnHistograph();
  void OnDiagnostic();
  void OnAutoSnap();
  void OnRefresh();
  void OnOpenCamera();
  void OnOpenInterface();
  // The open dialog the two Open commands show (the platform's unless a
  // test gives its own): true with the chosen path.
  using OpenChooser = std::function<bool(const vyraimaging::SaveDialogRequest &, std::string *path)>;
  void SetOpenChooser(OpenChooser chooser) { openChooser_ = std::move(chooser); }
  kxmfc::LRESULT OnFrameNotify(kxmfc::WPARAM wParam, kxmfc::LPARAM lParam);

  // State the tree view sets and the tests read.
  void SetSelection(const TreeSelection *selection) { selection_ = selection; }
  const TreeSelection *Selection() const { return selection_; }
  std::uint32_t SelectionKind() const { return selection_ ? selection_->kind : 0; }
  std::uint32_t currentChannel_ = 0;
  kxmfc::BOOL modified_ = 0;
  kxmfc::BOOL emptyChannel_ = 0;
  kxmfc::BOOL noChannel_ = 1;
  kxmfc::BOOL busy_ = 0;
  const BoardTable &Boards() const { return boards_; }
  BoardTable &MutableBoards() { return boards_; }
  const char *InterfaceFileName() const { return interfaceFileName_; }
  IMGR_OBJECT *InterfaceHandle() const { return interface_; }
  CameraInfo &CurrentCamera() { return currentCamera_; }
  CVidWin *VideoWindow() const { return video_; }
  // The tree view in the left pane (set when the panes are made; a test may
  // give its own).
  CVyraTreeView *TreeView() const { return tree_; }
  void SetTreeView(CVyraTreeView *tree) { tree_ = tree; }
  // The property view in the right pane (set when the panes are made; a
  // test may give its own).
  CVyraPropertyView *PropertyView() const { return property_; }
  void SetPropertyView(CVyraPropertyView *view) { property_ = view; }
  // The video window: the frame's own, made on the first Snap or Grab.
  void SetVideoWindow(CVidWin *video) { video_ = video; }
  bool Acquiring() const;
  kxmfc::HANDLE GraphMutex() const { return graphMutex_; }
  kxmfc::HWND HistogramWindow() const;
  kxmfc::CToolBar &ToolBarA() { return toolBarA_; }
  kxmfc::CToolBar &ToolBarB() { return toolBarB_; }
  kxmfc::CStatusBar &StatusBar() { return statusBar_; }

 private:
  bool CreateToolBar(kxmfc::CToolBar &bar, kxmfc::UINT resource);
  void MapCommands();
  bool SaveInterface();
  bool SaveChannelCamera(std::uint32_t channel);
  bool WriteCameraObject();
  void EnsureVideoWindow();
  void LoadFirstCamera(const PCI_VYRA_INTERFACE &record);
  void DisposeInterface();

  CSplitter splitter_;
  CameraInfo currentCamera_, savedCamera_;
  kxmfc::CStatusBar statusBar_;
  kxmfc::CToolBar toolBarA_, toolBarB_;
  IMGR_OBJECT *interface_ = nullptr;
  char interfaceFileName_[64] = "";
  const TreeSelection *selection_ = nullptr;
  BoardTable boards_;
  CVidWin *video_ = nullptr;
  CVyraTreeView *tree_ = nullptr;
  CVyraPropertyView *property_ = nullptr;
  kxmfc::HANDLE graphMutex_ = 0;
  vyrapanels::CVyraDialogs *histogram_ = nullptr;
  OpenChooser openChooser_;
};

// The resources of the frame (tool bars 128 and 129, menu 128) under the
// module given.
bool RegisterMainFrameResources(kxmfc::HINSTANCE module);

// Moves the window to `position` when it lies on the screen (0); otherwise
// centres it on the screen and stores the centred corner there (1).
int MoveToSavedPosition(kxmfc::CWnd *window, ScreenPosition *position);
// Centres the window on its parent (on the screen when asked or without
// one) and stores the new top-left corner.
void CenterWindowOn(kxmfc::CWnd *window, bool onScreen, ScreenPosition *position);

}  // namespace vyraconfig
