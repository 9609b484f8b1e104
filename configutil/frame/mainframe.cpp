/*
 * Runs the main window of an editor for camera and interface files: it builds the menus, tool bars
 * and a splitter with a tree and a property view, and turns commands into work on one open
 * interface record. Code that needs the record goes through GetInterfaceRecord, and a digital
 * camera is held beside it in currentCamera_ and savedCamera_. Edits are marked in modified_,
 * written by SaveCurrentSelection and asked about by PromptSaveChanges. Sheets and dialogs report
 * back through OnFrameNotify, which may start a new acquisition in the video window.
 * DisposeInterface must close the sheet before the record goes.
 */
#include "mainframe.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "hostpath.h"
#include "interfaceenum.h"
#include "propertyview.h"
#include "sample.h"
#include "shell.h"
#include "treeview.h"
#include "vidwin.h"
#include "vyraconfig.h"
#include "vyradialogs.h"
#include "vyradll.h"
#include "vyrapanels.h"

namespace vyraconfig {

using namespace kxmfc;

namespace {

constexpr UINT kWarning = MB_OK | MB_ICONEXCLAMATION;
constexpr WORD kKeyF5 = 0x74;

void Warn(const char *text) { AfxMessageBox(text, kWarning); }

// A record's text field: the text cut to what the field holds, zero-filled.
void SetField(char (&field)[64], const std::string &text) {
  std::memset(field, 0, sizeof field);
  // A text of 63 characters or fewer is copied whole. From 64 on, the first 63 are kept and the
  // last byte stays zero from the memset, so the field always ends in a terminator.
  std::memcpy(field, text.data(), text.size() < sizeof field ? text.size() : sizeof field - 1);
}

// Reading is bounded by the field's size, so a field filled to its last byte without a terminator
// still gives a string of 64 characters.
std::string Field(const char (&field)[64]) { return std::string(field, strnlen(field, sizeof field)); }

// The mask wraps the channel, so channel 4 would silently give Camera0. Callers that index
// CameraHandle with the same number check that it is below 4 first.
const char (&CameraField(const PCI_VYRA_INTERFACE &record, std::uint32_t channel))[64] {
  switch (channel & 3) {
    case 0: return record.Camera0;
    case 1: return record.Camera1;
    case 2: return record.Camera2;
    default: return record.Camera3;
  }
}


// Builds the record in memory, fills in its names and serial number, and writes it to the path.
// The handle is disposed whether or not the save worked, and the result is the status of the save.
// A failure to create the object returns early, with nothing to save or dispose. Callers compare
// the result with 0, since the cast to a signed number makes error codes negative.
std::int32_t NewInterfaceFile(const std::string &path, std::uint32_t serial, std::uint32_t type,
                              const std::string &camera0, const std::string &others) {
  IMGR_OBJECT *handle = nullptr;
  if (const VyraStatusCode status = imgrNewInterface(&handle, type)) return static_cast<std::int32_t>(status);
  auto *record = static_cast<PCI_VYRA_INTERFACE *>(handle->Data);
  SetField(record->InterfaceName, qvvyra::InterfaceNameOfFile(path));
  SetField(record->Camera0, camera0);
  for (char(*field)[64] : {&record->Camera1, &record->Camera2, &record->Camera3}) SetField(*field, others);
  record->SerialNumber = serial;
  // The serial number is held twice, in the record and in its analog part, and the two are kept
  // equal. A record without an analog part has a null pointer here.
  if (record->AnalogData) record->AnalogData->SerialNumber = serial;
  const VyraStatusCode saved = imgrSaveInterface(handle, path.c_str());
  imgrDispose(handle);
  return static_cast<std::int32_t>(saved);
}

// The analog kinds open an analog file, the digital kinds a digital one.
bool AnalogInterfaceKind(std::uint32_t kind) {
  // Kind 3 is in neither this set nor the digital one, so OpenInterfaceFile closes the old
  // interface, remembers the name and opens nothing for it.
  return kind == 1 || kind == 4 || (kind >= 5 && kind <= 8) || kind == 11 || kind == 12;
}
bool DigitalInterfaceKind(std::uint32_t kind) { return kind == 2 || kind == 9 || kind == 10; }

// The record's word that carries the model code of the open interface: the
// first word after the serial number, which the files never store.
constexpr std::size_t kModelWordOffset = offsetof(PCI_VYRA_INTERFACE, Reserved);

}  // namespace

// --- Selection kinds and update rules ------------------------------------------------------

std::uint32_t ModelOfInterfaceType(std::uint32_t type) {
  // The types are single bits, and the match is on the whole value: 64 gives 0x2874, while a
  // combination such as 3 gives 0.
  switch (type) {
    case 1: return 0x2852;
    case 2: return 0x2851;
    case 4: return 0x2853;
    case 8: return 0x2861;
    case 16: return 0x2863;
    case 32: return 0x2872;
    case 64: return 0x2874;
    default: return 0;
  }
}

// Translates the kind of the tree's selection into what it stands for: an interface of a certain
// type, an analog or digital camera, or an empty channel. Kind 9, for example, gives interface
// type 32 and through it model code 0x2872. A kind that is not listed, such as 0, leaves the
// defaults in place.
SelectionKindInfo KindInfo(std::uint32_t kind) {
  SelectionKindInfo info;
  switch (kind) {
    case 1: case 4: info.interfaceType = 1; break;
    case 2: info.interfaceType = 64; break;
    case 3: info.interfaceType = 16; break;
    case 5: case 6: info.interfaceType = 2; break;
    case 7: case 8: info.interfaceType = 8; break;
    case 9: case 10: info.interfaceType = 32; break;
    case 11: case 12: info.interfaceType = 4; break;
    case 16: case 32: case 96: case 112: info.analogCamera = true; break;
    case 48: info.digitalCamera = true; break;
    case 64: case 80: info.emptyChannel = true; break;
    default: break;
  }
  // Derived from the type rather than listed beside it, so a new interface kind needs its type
  // here and its model in ModelOfInterfaceType.
  info.modelCode = ModelOfInterfaceType(info.interfaceType);
  return info;
}

namespace {

// An initializer_list does not own its numbers. It works here because the lists are written
// directly in the static table below, which keeps them alive; a KindSet filled from a local list
// must not outlive that list.
struct KindSet {
  std::initializer_list<std::uint32_t> kinds;
  bool Has(std::uint32_t kind) const {
    for (std::uint32_t k : kinds)
      if (k == kind) return true;
    return false;
  }
};
// One rule: the kinds that enable the command and those that disable it.
struct UpdateRule {
  // The command range includes both ends. A rule for a single command repeats its id.
  UINT first, last;
  KindSet enabled, disabled;
};
// A kind missing from both lists of a row is left undecided: kinds 11, 12 and 96 appear nowhere,
// and 7, 8 and 112 are undecided for opening an interface. The last two rows mirror each other, so
// a kind that may create a 2852 interface may not create a 2874 one and the reverse, while kind 0
// may create neither.
const UpdateRule kUpdateRules[] = {
    {kCommandOpenCamera, kCommandOpenCamera, {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 16, 32, 48, 64, 80, 112}}, {{0}}},
    {kCommandSaveAs, kCommandSaveAs, {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 16, 32, 48, 64, 80, 112}}, {{0}}},
    {kCommandOpenInterface, kCommandOpenInterface, {{1, 2, 3, 4, 5, 6, 9, 10, 16, 32, 48, 64, 80}}, {{0}}},
    {kCommandNewCameraFirst, kCommandNewCameraLast, {{16, 32, 64, 112}}, {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 48, 80}}},
    {kCommandNew2852, kCommandNew2852, {{1, 4, 5, 6, 7, 8, 16, 32, 64, 112}}, {{0, 2, 3, 9, 10, 48, 80}}},
    {kCommandNew2874, kCommandNew2874, {{2, 3, 9, 10, 48, 80}}, {{0, 1, 4, 5, 6, 7, 8, 16, 32, 64, 112}}},
};

}  // namespace

// Answers 1 to enable, 0 to disable and -1 for no decision, which the update handler passes on by
// continuing the routing. The first row that covers the command settles the answer, so the ranges
// in the table must not overlap.
int SelectionRule(UINT command, std::uint32_t kind) {
  for (const UpdateRule &rule : kUpdateRules) {
    if (command < rule.first || command > rule.last) continue;
    if (rule.enabled.Has(kind)) return 1;
    if (rule.disabled.Has(kind)) return 0;
    return -1;
  }
  return -1;
}

// --- Boards ------------------------------------------------------------------------------------

int BoardTable::SlotOf(std::uint32_t serial) const {
  // Only the first count entries describe boards; a search past them could match an unused entry.
  for (std::uint32_t i = 0; i < count; ++i)
    if (boards[i].serial == serial) return static_cast<int>(i);
  return -1;
}

// Rebuilds the table from scratch, so it is empty when the driver cannot count its boards. The
// loop ends at the first board that fails, which keeps a board's slot equal to its index in the
// driver; FindInterfaceFile builds names such as img0.iid from that slot. Boards beyond the size
// of the table are left out.
void FillBoardTable(BoardTable *table) {
  *table = BoardTable{};
  std::uint32_t count = 0;
  if (imgGetNumBoards(&count) != 0) return;
  for (std::uint32_t i = 0; i < count && table->count < kBoardTableSize; ++i) {
    BoardEntry &b = table->boards[table->count];
    imgGetSerialNumber(i, &b.serial);
    imgGetBoardID(b.serial, &b.boardId);
    imgGetIRQLevel(b.serial, &b.irqLevel);
    imgGetBoardRevision(b.serial, &b.revision);
    imgGetBAR0(b.serial, &b.bar0);
    // This last query decides whether the board counts. On failure the partly filled entry is
    // cleared again, so nothing is left behind past count.
    if (imgGetBoardPCIID(b.serial, &b.pciId) != 0) {
      b = BoardEntry{};
      break;
    }
    ++table->count;
  }
}

// --- Interface files ---------------------------------------------------------------------------

std::int32_t CreateAnalogInterfaceFile(const std::string &path, std::uint32_t serial, std::uint32_t type) {
  // The four channels are given the same camera file, so a new analog interface starts with a
  // camera named on each of them.
  return NewInterfaceFile(path, serial, type, "rs170.icd", "rs170.icd");
}

// Gives channel 0 the first camera in the catalogue whose type mask contains the interface's bit:
// for type 32, the first entry with bit 0x20 set. The other channels stay empty. With no fitting
// camera, or no catalogue, channel 0 is empty too, and LoadFirstCamera then makes an empty camera
// object.
std::int32_t CreateDigitalInterfaceFile(const std::string &path, std::uint32_t serial, std::uint32_t type) {
  std::uint32_t count = 0;
  IMGR_CAMERA_ENTRY *list = nullptr;
  std::string first;
  if (imgrFindCameras(&count, &list) == 0 && list) {
    for (std::uint32_t i = 0; i < count; ++i)
      if (list[i].InterfaceTypes & type) {
        // Copied into a string of its own, because the list is freed before the name is used.
        first = list[i].FileName;
        break;
      }
    imgrFree(list);
  }
  return NewInterfaceFile(path, serial, type, first, "");
}

namespace {

// 1 the file is in the DATA folder, 0 it certainly is not, -1 unknown.
int DataFileState(const std::string &fileName) {
  const std::string folder = DataFolder();
  std::string host;
  struct stat st;
  // The folder and name are joined as the library spells them and turned into a path of the host
  // system, which stat needs. Without a folder or a translation nothing can be said about the
  // file.
  if (folder.empty() || !kxplat::HostPathOf(folder + fileName, &host)) return -1;
  if (::stat(host.c_str(), &st) == 0) return 1;
  // Only a plain "no such file" proves absence. Any other error, such as a folder that may not be
  // searched, counts as unknown, so that InterfaceFileReplaceable does not let an existing file be
  // overwritten.
  return errno == ENOENT ? 0 : -1;
}

}  // namespace

// Unknown counts as not existing here, so a false result is no ground for creating the file;
// InterfaceFileReplaceable answers that question.
bool DataFileExists(const std::string &fileName) { return DataFileState(fileName) == 1; }

std::string RecordedInterfaceFile(const std::string &name) {
  // The start-up utility and the explorer record a board's interface name
  // ("img0"); the library opens that name as "img0.iid", and so is the file
  // looked for here, lest a board's own file be passed over for a new one.
  const std::size_t slash = name.find_last_of('\\');
  const std::size_t file = slash == std::string::npos ? 0 : slash + 1;
  // Only a dot after the last backslash counts as an extension: "img0" becomes "img0.iid",
  // "img0.iid" stays, and "C:\my.dir\img0" still gets the extension. An empty name, or one that
  // ends in a backslash, is returned unchanged, so callers can go on testing for an empty name.
  if (file == name.size() || name.find('.', file) != std::string::npos) return name;
  return name + ".iid";
}

// Decides whether OpenInterfaceFile may write a new file over this name. That holds when the file
// is certainly absent, or when it is there but its interface type cannot be read for want of the
// INI key.
bool InterfaceFileReplaceable(const std::string &fileName) {
  const int state = DataFileState(fileName);
  // State 0 gives true and -1 gives false: a file whose presence is unknown is kept.
  if (state != 1) return state == 0;
  const std::string folder = DataFolder();
  std::uint32_t type = 0;
  // Any other status, success included, means the file is an interface file or is held back for
  // another reason, and it is kept.
  return imgrGetInterfaceType((folder + fileName).c_str(), &type) == kVyraIniKey;
}

// --- Positions ---------------------------------------------------------------------------------

int MoveToSavedPosition(CWnd *window, ScreenPosition *position) {
  const int width = kxplat::GetSystemMetrics(kxplat::SM_CXSCREEN);
  const int height = kxplat::GetSystemMetrics(kxplat::SM_CYSCREEN);
  // Both edges of the screen count as inside. On a screen of 1024 by 768 a saved x of 1100 or -1
  // is refused, the window is centred instead, and CenterWindowOn overwrites the saved position
  // with the new one. The result tells which happened: 0 for the saved position, 1 for the centre.
  if (position->x >= 0 && position->x <= width && position->y >= 0 && position->y <= height) {
    window->SetWindowPos(nullptr, position->x, position->y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    return 0;
  }
  CenterWindowOn(window, true, position);
  return 1;
}

void CenterWindowOn(CWnd *window, bool onScreen, ScreenPosition *position) {
  RECT own{}, around{0, 0, kxplat::GetSystemMetrics(kxplat::SM_CXSCREEN),
                     kxplat::GetSystemMetrics(kxplat::SM_CYSCREEN)};
  window->GetWindowRect(&own);
  CWnd *parent = window->GetParent();
  // The rectangle stays the whole screen when the caller asks for that or when the window has no
  // parent.
  if (!onScreen && parent) parent->GetWindowRect(&around);
  // Half of the space left over goes on each side: a window of 600 by 400 on a screen of 1024 by
  // 768 lands at 212, 184. A window larger than its surroundings gets a position before their left
  // or top edge.
  const int x = around.left + ((around.right - around.left) - (own.right - own.left)) / 2;
  const int y = around.top + ((around.bottom - around.top) - (own.bottom - own.top)) / 2;
  window->SetWindowPos(nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  position->x = x;
  position->y = y;
}

// --- Resources ---------------------------------------------------------------------------------

namespace {

// The buttons' images on the bar's grey: a disk (Save), a frame (Snap), a
// film strip (Grab), bars (Histograph) and a cross (Diagnostic); bar B's
// snap and multi-snap in colour.
template <bool colour>
COLORREF ButtonPixel(int x, int y, int) {
  // The images lie side by side in one strip, each 16 pixels wide: x = 35 is column 3 of image 2.
  const int image = x / 16, ix = x % 16;
  const COLORREF grey = RGB(192, 192, 192), ink = colour ? RGB(160, 0, 0) : RGB(0, 0, 128);
  // The outline of a rectangle from column 2 to 13 and row 2 to 12, shared by the disk, the frame
  // and the film strip.
  const bool border = ix >= 2 && ix <= 13 && y >= 2 && y <= 12 && (ix == 2 || ix == 13 || y == 2 || y == 12);
  switch (image) {
    case 0: return border || (y >= 3 && y <= 5 && ix >= 5 && ix <= 10) ? RGB(0, 0, 0) : grey;
    case 1: return border ? ink : (ix > 4 && ix < 11 && y > 4 && y < 10) ? RGB(0, 128, 192) : grey;
    case 2: return border ? ink : (y == 4 || y == 10) && ix % 3 == 0 ? RGB(0, 0, 0) : grey;
    // The bars stand on row 12 and their height comes from the column: column 3 gives 15 % 9 = 6
    // and fills rows 6 to 12, while column 9 gives 0 and fills row 12 alone.
    case 3: return ix >= 3 && ix <= 12 && y >= 12 - (ix * 5 % 9) && y <= 12 ? RGB(0, 128, 0) : grey;
    default: return ix == y || ix == 15 - y ? RGB(128, 0, 0) : grey;
  }
}

}  // namespace

// Adds the tool bars, images, menus and accelerator keys to the module under the ids that the
// frame later loads them by. The calls are chained, so the first failure skips the rest and gives
// false.
bool RegisterMainFrameResources(HINSTANCE module) {
  ToolBarResource a, b;
  // The order matters in two ways. CreateToolBar restyles the item at index 3, counting
  // separators, which is Grab here and multi-snap in bar B. The five ids that are not separators
  // also take the five images of the strip in turn.
  a.ids = {kCommandSave, ID_SEPARATOR, kCommandSnap, kCommandGrab, ID_SEPARATOR, kCommandHistograph,
           kCommandDiagnostic};
  b.ids = {kCommandSave, ID_SEPARATOR, kCommandHueLockSnap, kCommandMultiSnap, ID_SEPARATOR, kCommandHistograph,
           kCommandDiagnostic};
  std::vector<MenuResourceItem> menu = {
      {MF_STRING, 0, "&File",
       {{MF_STRING, kCommandOpenInterface, "Open &Interface...", {}},
        {MF_STRING, kCommandOpenCamera, "Open &Camera...", {}},
        {MF_STRING, kCommandSave, "&Save\tCtrl+S", {}},
        {MF_STRING, kCommandSaveAs, "Save &As...", {}},
        {MF_STRING, kCommandSaveImage, "Save Image", {}},
        {MF_SEPARATOR, 0, "", {}},
        {MF_STRING, ID_APP_EXIT, "E&xit", {}}}},
      {MF_STRING, 0, "&New",
       {{MF_STRING, kCommandNew2852, "2852 Interface", {}},
        {MF_STRING, kCommandNew2874, "2874 Interface", {}},
        {MF_SEPARATOR, 0, "", {}},
        {MF_STRING, 32781, "RS-170", {}},
        {MF_STRING, 32782, "NTSC", {}},
        {MF_STRING, 32783, "CCIR", {}},
        {MF_STRING, 32784, "PAL", {}},
        {MF_STRING, 32785, "Area Scan", {}}}},
      {MF_STRING, 0, "&Acquisition",
       {{MF_STRING, kCommandSnap, "&Snap", {}},
        {MF_STRING, kCommandGrab, "&Grab", {}},
        {MF_STRING, kCommandAutoSnap, "AutoSnap", {}},
        {MF_SEPARATOR, 0, "", {}},
        {MF_STRING, kCommandHistograph, "&Histograph", {}},
        {MF_STRING, kCommandDiagnostic, "&Diagnostic", {}},
        {MF_STRING, kCommandMaxBuffers, "&Max number of buffers", {}},
        {MF_STRING, kCommandRefresh, "Refresh\tF5", {}}}},
      {MF_STRING, 0, "&Help",
       {{MF_STRING, 32802, "Content\tF1", {}},
        {MF_STRING, kCommandVyraPage, "Vyra Page", {}},
        {MF_STRING, kCommandHomePage, "Home Page", {}},
        {MF_STRING, ID_APP_ABOUT, "&About QV-VYRA..", {}}}},
  };
  std::vector<MenuResourceItem> video = {
      {MF_STRING, 0, "&File", {{MF_STRING, kCommandVideoSaveImage, "Save Image", {}}}}};
  std::vector<ACCEL> keys = {{FVIRTKEY, kKeyF5, static_cast<WORD>(kCommandRefresh)},
                             {FVIRTKEY | FCONTROL, 'S', static_cast<WORD>(kCommandSave)}};
  return AfxAddToolBarResource(module, kToolBarA, a) && AfxAddToolBarResource(module, kToolBarB, b) &&
         AfxAddBitmapResource(module, kToolBarA, PackedDib(5 * 16, 15, ButtonPixel<false>)) &&
         AfxAddBitmapResource(module, kToolBarB, PackedDib(5 * 16, 15, ButtonPixel<true>)) &&
         AfxAddMenuResource(module, kMainResource, std::move(menu)) &&
         AfxAddMenuResource(module, kVideoMenu, std::move(video)) &&
         AfxAddAcceleratorResource(module, kMainResource, std::move(keys)) && RegisterTreeViewResources(module) &&
         RegisterPropertyViewResources(module);
}

// --- The splitter ------------------------------------------------------------------------------

void CSplitter::OnMouseMove(UINT flags, POINT point) {
  // The base class handles the mouse first, so that the panes have their new widths when the frame
  // is measured. The frame is then resized until the property view is again exactly as large as
  // its sheet.
  CSplitterWnd::OnMouseMove(flags, point);
  auto *frame = dynamic_cast<CMainFrame *>(GetParent());
  if (frame && frame->PropertyView()) frame->FitToSheet(frame->PropertyView()->SheetRect());
}

// --- The frame ---------------------------------------------------------------------------------

std::string DataFolder() {
  // Callers append a file name directly to the result, so they count on the folder coming with its
  // closing separator. An empty result means that the folder is not known.
  char folder[260] = {};
  if (imgrGetDataPath(folder) != 0) return "";
  return folder;
}

CMainFrame::CMainFrame() {
  m_bAutoDelete = TRUE;
  // OnOpenCamera and OnOpenInterface both choose their files through this function. It returns
  // false on cancel and leaves the path untouched.
  openChooser_ = [this](const vyraimaging::SaveDialogRequest &request, std::string *path) {
    CFileDialog dialog(TRUE, request.defaultExtension.c_str(), request.initialName.c_str(), request.flags,
                       request.filter.c_str(), this);
    // The dialog gets a pointer into the request, which the caller keeps alive until DoModal has
    // returned.
    dialog.m_ofn.lpstrInitialDir = request.initialFolder.c_str();
    if (dialog.DoModal() != IDOK) return false;
    *path = static_cast<const char *>(dialog.GetPathName());
    return true;
  };
  // Created without being owned, so the first wait succeeds. It guards changes of histogram_, and
  // its handle is also given to the histogram dialog, which is why it is closed last.
  graphMutex_ = kxplat::CreateMutexA(nullptr, FALSE, kGraphMutexName);
  MapCommands();
}

CMainFrame::~CMainFrame() {
  // The video window was handed the interface record by reference when it snapped or grabbed, so
  // it goes before DisposeInterface frees that record.
  if (video_) video_->DestroyWindow();
  // An open histogram goes with the frame: it holds the graph mutex closed
  // below and would notify a frame that is gone.
  if (const HWND histogram = HistogramWindow()) kxplat::DestroyWindow(histogram);
  DisposeInterface();
  if (graphMutex_) kxplat::CloseObjectHandle(graphMutex_);
}

BOOL CMainFrame::PreCreateWindow(CREATESTRUCTA &cs) {
  if (!CFrameWnd::PreCreateWindow(cs)) return FALSE;
  cs.cx = kFrameWidth;
  cs.cy = kFrameHeight;
  // Without a sizing border and a maximize box the user cannot resize the frame; its size follows
  // the property sheet through FitToSheet.
  cs.style &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
  // With this style off, the framework does not add a document name to the window's title.
  m_dwFrameStyle &= ~FWS_ADDTOTITLE;
  cs.style &= ~FWS_ADDTOTITLE;
  return TRUE;
}

bool CMainFrame::CreateToolBar(CToolBar &bar, UINT resource) {
  if (!bar.Create(this) || !bar.LoadToolBar(resource)) return false;
  // The fourth button becomes a check button: read, restyled, deleted and
  // inserted again.
  CToolBarCtrl &ctrl = bar.GetToolBarCtrl();
  TBBUTTON button{};
  // The index counts from zero and includes separators: Save, separator, Snap, then the button
  // wanted. It keeps its command id when it is inserted again, and UpdateAcquisitionUI checks it
  // by that id.
  if (!ctrl.GetButton(3, &button)) return false;
  button.fsStyle |= TBSTYLE_CHECK;
  ctrl.DeleteButton(3);
  return ctrl.InsertButton(3, &button);
}

// The tool bars must exist before ShowColorToolbar picks one of them, and the board table is
// filled here for later use by FindInterfaceFile and OnDiagnostic. Returning -1 cancels the
// creation of the window.
int CMainFrame::OnCreate(CREATESTRUCTA *cs) {
  if (CFrameWnd::OnCreate(cs) == -1) return -1;
  static const UINT indicators[] = {ID_SEPARATOR, ID_INDICATOR_CAPS, ID_INDICATOR_NUM, ID_INDICATOR_SCRL};
  if (!CreateToolBar(toolBarA_, kToolBarA) || !CreateToolBar(toolBarB_, kToolBarB) || !statusBar_.Create(this) ||
      !statusBar_.SetIndicators(indicators, 4))
    return -1;
  ShowColorToolbar(0);
  FillBoardTable(&boards_);
  UpdateAcquisitionUI();
  MoveToSavedPosition(this, &Settings().mainWindow);
  return 0;
}

// The left pane is made from the view class in the creation context, or as a plain view when there
// is none. The right pane is the property view. Returning FALSE tells the framework that the
// client area could not be built.
BOOL CMainFrame::OnCreateClient(CREATESTRUCTA *, CCreateContext *context) {
  if (!splitter_.CreateStatic(this, 1, 2)) return FALSE;
  std::function<CView *()> tree = context && context->m_pNewViewClass ? context->m_pNewViewClass
                                                                       : [] { return new CView; };
  const std::function<CView *()> property = [] { return new CVyraPropertyView; };
  if (!splitter_.CreateView(0, 0, tree, SIZE{kTreePaneWidth, 0}, context) ||
      !splitter_.CreateView(0, 1, property, SIZE{0, 0}, context))
    return FALSE;
  if (auto *view = dynamic_cast<CView *>(splitter_.GetPane(0, 0))) SetActiveView(view);
  // This is null when the left pane is some other kind of view, which is why later code tests
  // tree_ before using it.
  tree_ = dynamic_cast<CVyraTreeView *>(splitter_.GetPane(0, 0));
  property_ = dynamic_cast<CVyraPropertyView *>(splitter_.GetPane(0, 1));
  if (tree_) tree_->SetPropertyView(property_);
  return TRUE;
}

// Ties command ids to methods and sets the rules that enable and check them. Both tool bars lead
// to the same methods: Snap and its bar B twin run OnSnap, Grab and multi-snap run OnGrab, and
// OnGrab itself decides which kind of acquisition is meant.
void CMainFrame::MapCommands() {
  MapCommand(0, kCommandSave, [this] { SaveCurrentSelection(); });
  MapCommand(0, kCommandSnap, [this] { OnSnap(); });
  MapCommand(0, kCommandHueLockSnap, [this] { OnSnap(); });
  MapCommand(0, kCommandGrab, [this] { OnGrab(); });
  MapCommand(0, kCommandMultiSnap, [this] { OnGrab(); });
  MapCommand(0, kCommandHistograph, [this] { OnHistograph(); });
  MapCommand(0, kCommandDiagnostic, [this] { OnDiagnostic(); });
  MapCommand(0, kCommandAutoSnap, [this] { OnAutoSnap(); });
  MapCommand(0, kCommandRefresh, [this] { OnRefresh(); });
  MapCommand(0, kCommandOpenCamera, [this] { OnOpenCamera(); });
  MapCommand(0, kCommandOpenInterface, [this] { OnOpenInterface(); });
  MapCommand(0, kCommandMaxBuffers, [] {
    vyrapanels::CVyraDialogs dialog(vyrapanels::kUtilityMaxBuffers);
    dialog.UpdateMembers();
    dialog.DoModal();
  });
  MapCommand(0, kCommandSaveImage, [this] {
    // The command is passed on to the video window under that window's own id, as if chosen from
    // its own menu.
    if (video_) video_->SendMessage(WM_COMMAND, kCommandVideoSaveImage);
  });
  for (UINT page : {kCommandVyraPage, kCommandHomePage})
    MapCommand(0, page, [page] {
      const char *address = page == kCommandVyraPage ? "https://www.quorvan.com/vyra" : "https://www.quorvan.com";
      // ShellExecute reports success with a value above 32; anything up to 32 is an error code.
      if (reinterpret_cast<std::uintptr_t>(kxplat::ShellExecuteA(0, "open", address, nullptr, nullptr, 1)) <= 32u)
        Warn("Unable to open web browser");
    });
  MapMessage(kFrameNotifyMessage, [this](WPARAM w, LPARAM l) { return OnFrameNotify(w, l); });

  // The update rules.
  const auto channelWithCamera = [this] { return !noChannel_ && !emptyChannel_; };
  MapUpdateCommandUI(kCommandSave, [this](CCmdUI *ui) { ui->Enable(modified_); });
  for (UINT id : {kCommandSnap, kCommandHueLockSnap, kCommandDiagnostic})
    MapUpdateCommandUI(id, [this, channelWithCamera, id](CCmdUI *ui) {
      // The diagnostic needs a channel but no camera on it, whereas a snap needs both. None of
      // them is offered while an acquisition runs.
      ui->Enable((id == kCommandDiagnostic ? !noChannel_ : channelWithCamera()) && !Acquiring());
    });
  for (UINT id : {kCommandGrab, kCommandMultiSnap})
    MapUpdateCommandUI(id, [this, channelWithCamera](CCmdUI *ui) {
      // Stays enabled during an acquisition, because the same command stops it again.
      ui->Enable(channelWithCamera());
      ui->SetCheck(Acquiring() ? 1 : 0);
    });
  // One histogram at a time: OnHistograph overwrites histogram_, and the command becomes available
  // again once OnFrameNotify has cleared the pointer.
  MapUpdateCommandUI(kCommandHistograph, [this](CCmdUI *ui) { ui->Enable(histogram_ == nullptr); });
  MapUpdateCommandUI(kCommandAutoSnap, [this](CCmdUI *ui) {
    ui->Enable(!Acquiring());
    ui->SetCheck(Settings().autoSnap ? 1 : 0);
  });
  MapUpdateCommandUI(kCommandSaveImage, [this](CCmdUI *ui) { ui->Enable(video_ != nullptr); });
  for (UINT id : {kCommandMaxBuffers, kCommandRefresh, kCommandVyraPage, kCommandHomePage})
    MapUpdateCommandUI(id, [](CCmdUI *ui) { ui->Enable(TRUE); });
  const auto byKind = [this](CCmdUI *ui) {
    const int rule = SelectionRule(ui->m_nID, SelectionKind());
    // The value -1 is no decision and must not reach Enable, which would take it for true.
    if (rule >= 0) ui->Enable(rule);
    else ui->ContinueRouting();
  };
  for (UINT id : {kCommandOpenCamera, kCommandSaveAs, kCommandOpenInterface, kCommandNew2852, kCommandNew2874})
    MapUpdateCommandUI(id, byKind);
  MapUpdateCommandUIRange(kCommandNewCameraFirst, kCommandNewCameraLast, byKind);
}

// Run state 1 is a continuous grab and 2 a multi-snap; 0 is idle. Both kinds of acquisition count
// here.
bool CMainFrame::Acquiring() const { return video_ && video_->RunState() != 0; }

// Gives 0 until the histogram object has its dialog, so callers can test the window without
// looking at either pointer.
HWND CMainFrame::HistogramWindow() const {
  return histogram_ && histogram_->m_pDialog ? histogram_->m_pDialog->m_hWnd : 0;
}

// Checks the object's magic number before its data is taken for an interface record. The pointer
// is valid until DisposeInterface runs, so methods fetch it again after anything that may reopen
// the file.
PCI_VYRA_INTERFACE *CMainFrame::GetInterfaceRecord() const {
  if (!interface_ || interface_->Magic != kImgrMagic) return nullptr;
  return static_cast<PCI_VYRA_INTERFACE *>(interface_->Data);
}

void CMainFrame::DisposeInterface() {
  // The open sheet reads the record until it is gone: it goes first.
  if (property_) property_->CloseSheet();
  if (interface_) imgrDispose(interface_);
  // Cleared so that a second call, or GetInterfaceRecord, finds no interface rather than a
  // disposed one.
  interface_ = nullptr;
}

// Replaces the open interface with the named file. The old one is closed in any case, so after a
// failure no interface is open and GetInterfaceRecord gives null. The name is remembered before
// the open is tried, because SaveInterface and OnRefresh use it later.
void CMainFrame::OpenInterfaceFile(const std::string &name, std::uint32_t kind) {
  DisposeInterface();
  // A name the field cannot hold opens nothing.
  if (name.size() >= sizeof interfaceFileName_) {
    interfaceFileName_[0] = 0;
    Warn(kInterfaceNameTooLong);
    return;
  }
  std::snprintf(interfaceFileName_, sizeof interfaceFileName_, "%s", name.c_str());
  const bool analog = AnalogInterfaceKind(kind), digital = DigitalInterfaceKind(kind);
  if (!analog && !digital) return;
  const SelectionKindInfo info = KindInfo(kind);
  VyraStatusCode status = imgrOpenInterfaceName(&interface_, name.c_str());
  if (status != 0) {
    interface_ = nullptr;
    // Only a file that is not there or is no interface file is made anew;
    // one that fails for another reason (held by another program, a camera
    // file that does not open) is kept and the reason shown.
    if (!InterfaceFileReplaceable(name)) {
      ShowStatusMessage(0, static_cast<std::int32_t>(status));
      return;
    }
    // Serial number 0 marks a file that belongs to no board yet, which AdoptInterfaceFile may
    // later claim for one.
    const std::int32_t made = analog ? CreateAnalogInterfaceFile(name, 0, info.interfaceType)
                                     : CreateDigitalInterfaceFile(name, 0, info.interfaceType);
    if (made != 0 || imgrOpenInterfaceName(&interface_, name.c_str()) != 0) {
      interface_ = nullptr;
      ShowStatusMessage(0, made);
      return;
    }
    Warn(kInterfaceCorrupted);
  }
  PCI_VYRA_INTERFACE *record = GetInterfaceRecord();
  if (!record) return;
  // A digital interface has its camera in currentCamera_, read from the file named for channel 0.
  // Analog cameras are reached through the record's own camera handles.
  if (digital) LoadFirstCamera(*record);
  // Has to be set after each opening, because the word does not come from the file. For kind 1 it
  // becomes 0x2852.
  std::memcpy(reinterpret_cast<unsigned char *>(record) + kModelWordOffset, &info.modelCode, sizeof info.modelCode);
}

// Finds the interface file for the board in a slot, or gives an empty name. The recorded table is
// searched by serial number first, and the first named entry that matches is final: if its file is
// missing, does not open or carries another serial number, the later choices are not tried.
std::string CMainFrame::FindInterfaceFile(std::uint32_t slot) {
  // The slot indexes both the board table and the table of last interfaces, so it must be inside
  // both.
  if (slot >= boards_.count || slot >= kLastInterfaceSlots) return "";
  const std::uint32_t serial = boards_.boards[slot].serial;
  LastInterfaceTable &table = LastInterfaces();
  for (LastInterfaceEntry &entry : table.entries) {
    if (entry.serial != serial || entry.fileName[0] == 0) continue;
    entry.used = 1;
    const std::string name = RecordedInterfaceFile(entry.fileName);
    IMGR_OBJECT *handle = nullptr;
    if (!DataFileExists(name)) return "";
    if (imgrOpenInterfaceName(&handle, name.c_str()) != 0) {
      char text[512];
      std::snprintf(text, sizeof text, kInterfaceFileCorruptedFormat, name.c_str(), serial, slot);
      Warn(text);
      return "";
    }
    // Read out before the handle is disposed, since the record goes with it.
    const std::uint32_t fileSerial = static_cast<PCI_VYRA_INTERFACE *>(handle->Data)->SerialNumber;
    imgrDispose(handle);
    return fileSerial == serial ? name : "";
  }
  // Without a match: the name stored in the slot's entry, then img<slot>.iid
  // when no tree item uses it. A name the registry gives another board is
  // left to it.
  const std::string stored = RecordedInterfaceFile(table.entries[slot].fileName);
  if (!stored.empty() && AdoptInterfaceFile(stored, slot)) return stored;
  const std::string fresh = "img" + std::to_string(slot) + ".iid";
  if (tree_ && tree_->IsInterfaceNameUsed(fresh)) return "";
  return AdoptInterfaceFile(fresh, slot) ? fresh : "";
}

// Claims an interface file for the board in the slot by writing the board's serial number into it.
// A board with id 0x2874, for example, takes a file of type 64 whose serial number is 0 or its
// own. The result is true only when the changed file was also saved.
bool CMainFrame::AdoptInterfaceFile(const std::string &name, std::uint32_t slot) {
  if (slot >= boards_.count) return false;
  const BoardEntry &board = boards_.boards[slot];
  IMGR_OBJECT *handle = nullptr;
  if (imgrOpenInterfaceName(&handle, name.c_str()) != 0) return false;
  auto *record = static_cast<PCI_VYRA_INTERFACE *>(handle->Data);
  bool adopted = false;
  // Only a file of this board's model that belongs to no board yet, or to
  // this one, is taken.
  if (ModelOfInterfaceType(record->Type) == board.boardId &&
      (record->SerialNumber == 0 || record->SerialNumber == board.serial)) {
    // This changes the record in memory; the file belongs to the board only after the save below.
    record->SerialNumber = board.serial;
    if ((board.boardId == 0x2852 || board.boardId == 0x2851) && record->AnalogData)
      record->AnalogData->SerialNumber = board.serial;
    adopted = imgrSaveInterface(handle, name.c_str()) == 0;
  }
  imgrDispose(handle);
  return adopted;
}

std::int32_t CMainFrame::CreateCameraFile(std::uint32_t interfaceType, std::uint32_t cameraType,
                                          const std::string &name) {
  IMGR_OBJECT *handle = nullptr;
  VyraStatusCode status = imgrNewCamera(&handle, interfaceType, cameraType);
  if (status == 0) {
    // The new camera exists in memory alone until this save. Creation and save share one message,
    // while the returned status tells which code caused it.
    status = imgrSaveCamera(handle, name.c_str());
    imgrDispose(handle);
  }
  if (status != 0) Warn(kErrorCreatingCamera);
  return static_cast<std::int32_t>(status);
}

int CMainFrame::LoadCameraFile(const std::string &path) {
  // Loaded into a local object first, so a file that is not valid leaves both camera members as
  // they were. On success both get the same contents, which makes the loaded state the one without
  // edits.
  CameraInfo camera(path, false);
  if (!camera.IsValid()) {
    Warn(camera.GetErrorMessage().c_str());
    return -1;
  }
  currentCamera_ = camera;
  savedCamera_ = camera;
  return 0;
}

void CMainFrame::LoadFirstCamera(const PCI_VYRA_INTERFACE &record) {
  // A channel without a camera file leaves an empty camera object, without
  // a message for a file that was never named.
  const std::string name = Field(record.Camera0);
  if (!name.empty()) {
    LoadCameraFile(DataFolder() + name);
    return;
  }
  currentCamera_ = CameraInfo();
  savedCamera_ = currentCamera_;
}

void CMainFrame::StopVideoGrab() {
  // Ends a continuous grab only; a multi-snap, run state 2, is left running.
  if (video_ && video_->RunState() == 1) video_->StopGrab(0);
}

// Returns 0 without asking when the kind of selection has no question, otherwise the button
// pressed. After Yes, modified_ stays set if the save failed. No merely drops the mark: the edited
// values stay in memory until something is read again.
int CMainFrame::PromptSaveChanges() {
  const std::uint32_t kind = SelectionKind();
  const char *question = nullptr;
  if (kind >= 1 && kind <= 10) question = kInterfaceModified;
  else if (kind == 16 || kind == 32 || kind == 48 || kind == 112) question = kCameraModified;
  if (!question) return 0;
  const int answer = AfxMessageBox(question, MB_YESNO | MB_ICONQUESTION);
  if (answer == IDYES) SaveCurrentSelection();
  else if (answer == IDNO) modified_ = FALSE;
  else Warn(kInternalError);
  return answer;
}

void CMainFrame::SaveSheets(PCI_VYRA_INTERFACE *record) {
  if (property_) property_->SaveSheets(record, &currentCamera_);
}

void CMainFrame::SetSheetsRunMode(int mode) {
  if (property_) property_->SetSheetsRunMode(mode);
}

bool CMainFrame::SaveInterface() {
  // Written under the name the interface was last opened with.
  if (interface_ && imgrSaveInterface(interface_, interfaceFileName_) == 0) return true;
  Warn(kErrorSavingInterface);
  return false;
}

bool CMainFrame::SaveChannelCamera(std::uint32_t channel) {
  PCI_VYRA_INTERFACE *record = GetInterfaceRecord();
  // The channel is checked before it is used as an index, and a channel without an open camera
  // counts as a failure, with the same message as a failed write.
  if (record && channel < 4 && record->CameraHandle[channel] &&
      imgrSaveCamera(record->CameraHandle[channel], Field(CameraField(*record, channel)).c_str()) == 0)
    return true;
  Warn(kErrorSavingCamera);
  return false;
}

bool CMainFrame::WriteCameraObject() {
  // The file is written from savedCamera_, so the commit has to come first.
  CommitCameraObject();
  if (savedCamera_.WriteFile(savedCamera_.GetFilename())) return true;
  Warn(savedCamera_.GetErrorMessage().c_str());
  return false;
}

bool CMainFrame::SaveCurrentSelection() {
  PCI_VYRA_INTERFACE *record = GetInterfaceRecord();
  // The sheets hand their values to the record and the camera object first, since the writes below
  // take them from there.
  SaveSheets(record);
  const std::uint32_t kind = SelectionKind();
  bool saved = true;
  if (DigitalInterfaceKind(kind)) {
    saved = SaveInterface();
    // The write stands to the left of &&, so it is carried out even when the first save failed,
    // and one failure still makes the whole result false. The branches below keep the same order.
    saved = WriteCameraObject() && saved;
  } else if (kind >= 5 && kind <= 8) {
    saved = SaveInterface();
    // With no record the channel falls back to 0, and SaveChannelCamera then reports the failure
    // itself.
    saved = SaveChannelCamera(record ? record->DefaultChannel : 0) && saved;
  } else if (kind == 16 || kind == 32 || kind == 112) {
    saved = SaveChannelCamera(currentChannel_);
    saved = SaveInterface() && saved;
  } else if (kind == 1 || kind == 4) {
    saved = SaveInterface();
  } else if (kind == 48) {
    saved = WriteCameraObject();
  }
  // A write that failed keeps the edits marked as not saved.
  if (saved) modified_ = FALSE;
  return saved;
}

// Brings check marks and the tree in line with the video window's run state. The window handles
// are tested one by one because this may run before all parts exist.
void CMainFrame::UpdateAcquisitionUI() {
  const bool acquiring = Acquiring();
  if (toolBarA_.m_hWnd) toolBarA_.GetToolBarCtrl().CheckButton(kCommandGrab, acquiring);
  if (toolBarB_.m_hWnd) toolBarB_.GetToolBarCtrl().CheckButton(kCommandMultiSnap, acquiring);
  if (CMenu *menu = GetMenu()) {
    kxmfc::CheckMenuItem(menu->m_hMenu, kCommandGrab, acquiring ? MF_CHECKED : MF_UNCHECKED);
    kxmfc::CheckMenuItem(menu->m_hMenu, kCommandAutoSnap, Settings().autoSnap ? MF_CHECKED : MF_UNCHECKED);
  }
  // The tree is disabled during an acquisition, so the user cannot select another item and replace
  // the record being used.
  if (CWnd *tree = splitter_.m_hWnd ? splitter_.GetPane(0, 0) : nullptr) tree->EnableWindow(!acquiring);
  if (m_hWnd) UpdateControlBars();
}

void CMainFrame::ShowColorToolbar(int flag) {
  // Swaps the two bars, so both must exist: a flag of 0 shows bar A and hides bar B, anything else
  // does the opposite.
  if (!toolBarA_.m_hWnd || !toolBarB_.m_hWnd) return;
  ShowControlBar(&toolBarB_, flag != 0, FALSE);
  ShowControlBar(&toolBarA_, flag == 0, FALSE);
  RecalcLayout();
}

void CMainFrame::FitToSheet(const RECT &sheet) {
  RECT window{}, client{};
  GetWindowRect(&window);
  GetClientRect(&client);
  const int sheetWidth = sheet.right - sheet.left, sheetHeight = sheet.bottom - sheet.top;
  int width = 0, height = 0;
  if (property_ && property_->m_hWnd) {
    // The property view's client area becomes the sheet's size: whatever
    // else the client area holds (the tree and the splitter's bar, the
    // menu bar, the tool bar and the status bar) keeps its size.
    RECT view{};
    property_->GetClientRect(&view);
    // What surrounds the view is measured as the difference and kept. With a window 800 wide, a
    // view 500 wide and a sheet 560 wide, the new width is 800 - 500 + 560 = 860.
    width = (window.right - window.left) - (view.right - view.left) + sheetWidth;
    height = (window.bottom - window.top) - (view.bottom - view.top) + sheetHeight;
  } else {
    // Without a property view to measure, the size is added up from its parts, using the tree
    // column's present width where the splitter exists.
    int treeWidth = kTreePaneWidth, minimum = 0;
    if (splitter_.m_hWnd) splitter_.GetColumnInfo(0, treeWidth, minimum);
    width = treeWidth + sheetWidth + 15;
    height = ((window.bottom - window.top) - (client.bottom - client.top)) + toolBarA_.CalcHeight() +
             statusBar_.CalcHeight() + sheetHeight;
  }
  SetWindowPos(nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
}

void CMainFrame::ShowStatusMessage(std::uint32_t id, std::int32_t status) {
  char text[vyradll::kErrorTextSize] = {};
  imgShowErrorEx(id, status, text);
  Warn(text);
}

// --- Commands ----------------------------------------------------------------------------------

void CMainFrame::EnsureVideoWindow() {
  // One video window is kept and reused. The member is set only after the window was created, so
  // callers test video_ afterwards to learn whether it worked.
  if (video_) return;
  auto *video = new CVidWin(this);
  if (!video->Create(RECT{0, 0, 200, 200}, this)) {
    delete video;
    Warn(kCantCreateVideo);
    return;
  }
  video_ = video;
}

void CMainFrame::OnSnap() {
  EnsureVideoWindow();
  PCI_VYRA_INTERFACE *record = GetInterfaceRecord();
  if (video_ && record) video_->Snap(*record, &currentCamera_);
}

void CMainFrame::OnGrab() {
  EnsureVideoWindow();
  PCI_VYRA_INTERFACE *record = GetInterfaceRecord();
  if (!video_ || !record) return;
  // The mask 0x1F takes in types 1 to 16 and leaves out 32 and 64. Such an interface in hue lock
  // mode toggles a multi-snap; any other case toggles a continuous grab.
  if ((record->Type & 0x1F) && record->AnalogData && record->AnalogData->HueLockMode) {
    if (video_->RunState() == 2) video_->StopMultiSnap();
    else video_->StartMultiSnap(*record);
  } else if (video_->RunState() == 1) {
    video_->StopGrab(0);
  } else {
    video_->StartGrab(*record, &currentCamera_);
  }
}

void CMainFrame::OnHistograph() {
  const HINSTANCE previous = AfxGetResourceHandle();
  // The dialog's resources are in the panels module, so that module is the resource source while
  // the dialog object is built, and the previous one is put back afterwards.
  AfxSetResourceHandle(vyrapanels::VyraPanelsModule());
  // The pointer is changed under the mutex, here and where OnFrameNotify clears it.
  kxplat::WaitForSingleObject(graphMutex_, kxplat::INFINITE);
  histogram_ = new vyrapanels::CVyraDialogs(vyrapanels::kUtilityHistogram);
  kxplat::ReleaseMutex(graphMutex_);
  AfxSetResourceHandle(previous);
  histogram_->m_hFrameWnd = m_hWnd;
  histogram_->m_hMutex = graphMutex_;
  histogram_->UpdateMembers();
  histogram_->CoerceWndPos(Settings().histogram.x, Settings().histogram.y);
  HistogramUpdate update{};
  // Gives the new histogram the present picture at once. SendMessage returns after the message was
  // handled, so the record can live on the stack; a posted message would find it gone.
  if (video_ && video_->HistogramRecord(&update) && HistogramWindow())
    kxplat::SendMessageA(HistogramWindow(), kHistogramUpdateMessage, vyrapanels::kHistogramImage,
                         static_cast<LPARAM>(reinterpret_cast<std::intptr_t>(&update)));
}

void CMainFrame::OnDiagnostic() {
  const HINSTANCE previous = AfxGetResourceHandle();
  AfxSetResourceHandle(vyrapanels::VyraPanelsModule());
  vyrapanels::CVyraDialogs dialog(vyrapanels::kUtilityDiagnostics);
  AfxSetResourceHandle(previous);
  const PCI_VYRA_INTERFACE *record = GetInterfaceRecord();
  // The board is found through the serial number stored in the interface file, not through the
  // selected tree item.
  const int slot = record ? boards_.SlotOf(record->SerialNumber) : -1;
  // Without a matching board the dialog gets no board data.
  if (slot >= 0) {
    // The board's data must be in the dialog before UpdateMembers and DoModal are called.
    dialog.m_nSerialNumber = boards_.boards[slot].serial;
    dialog.m_nPciId = boards_.boards[slot].pciId;
    dialog.m_nBoard = boards_.boards[slot].revision;
  }
  dialog.UpdateMembers();
  dialog.DoModal();
}

void CMainFrame::OnAutoSnap() {
  Settings().autoSnap = Settings().autoSnap ? 0 : 1;
  UpdateAcquisitionUI();
}

// Reads the selected item again from its file. For kind 0 that is the camera catalogue. For an
// interface it is the interface file, and for a channel the camera file alone. Unsaved changes are
// asked about first, because reading replaces them.
void CMainFrame::OnRefresh() {
  CWaitCursor wait;
  const std::uint32_t kind = SelectionKind();
  if (kind == 0) {
    if (tree_) tree_->LoadCameraCatalogue();
    return;
  }
  if (modified_) PromptSaveChanges();
  const std::string name = interfaceFileName_;
  // Kind 3 is left out, as OpenInterfaceFile has no file type for it.
  if (kind <= 12 && kind != 3) {
    OpenInterfaceFile(name, kind);
  } else if (KindInfo(kind).analogCamera) {
    PCI_VYRA_INTERFACE *record = GetInterfaceRecord();
    if (record && currentChannel_ < 4) {
      // A reference, so the newly opened handle lands in the record itself. It is set to null
      // between disposal and opening, so the old handle is not kept.
      IMGR_OBJECT *&handle = record->CameraHandle[currentChannel_];
      if (handle) imgrDispose(handle);
      handle = nullptr;
      imgrOpenCamera(record->Type, &handle, Field(CameraField(*record, currentChannel_)).c_str());
    }
  } else if (kind == 48) {
    if (PCI_VYRA_INTERFACE *record = GetInterfaceRecord()) LoadFirstCamera(*record);
  }
  // A reopened interface file took the sheet with it: it is shown again.
  if (property_ && property_->OpenSheet())
    property_->InitSheets(GetInterfaceRecord(), currentChannel_, &currentCamera_);
  else if (property_)
    property_->ShowAgain();
  // Whatever was edited and not saved has now been replaced by what the files hold.
  modified_ = FALSE;
}

namespace {

// The file's name without its folder.
std::string FileNameOf(const std::string &path) {
  // Also cuts at a drive's colon: "C:\data\cam.icd" and "C:cam.icd" both give "cam.icd". A path
  // that ends in a separator gives an empty name.
  const std::size_t slash = path.find_last_of("\\/:");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void CMainFrame::OnOpenCamera() {
  const std::string folder = DataFolder();
  if (folder.empty()) {
    Warn(kCameraDamaged);
    return;
  }
  vyraimaging::SaveDialogRequest request{kOpenCameraFilter, "icd", "untitled", folder,
                                         OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT};
  std::string path;
  if (!openChooser_(request, &path)) return;
  std::uint32_t types = 0, cameraType = 0;
  if (imgrGetCameraType(path.c_str(), &types, &cameraType) != 0) {
    Warn(kCameraDamaged);
    return;
  }
  const PCI_VYRA_INTERFACE *record = GetInterfaceRecord();
  // The camera file lists its interface types as bits, and one shared bit is enough: a camera with
  // types 0x0C fits an interface of type 8.
  if (!record || !(types & record->Type)) {
    Warn(kCameraIncompatible);
    return;
  }
  // Only the name is passed on, without the folder, since camera names are looked up in the DATA
  // folder.
  if (tree_) tree_->AssignCameraFile(FileNameOf(path));
}

void CMainFrame::OnOpenInterface() {
  vyraimaging::SaveDialogRequest request{kOpenInterfaceFilter, "iid", "untitled", DataFolder(),
                                         OFN_HIDEREADONLY | OFN_FILEMUSTEXIST};
  std::string path;
  if (!openChooser_(request, &path)) return;
  const std::string name = FileNameOf(path);
  // Checked before the file is read, so that one interface file does not end up under two tree
  // items.
  if (tree_ && tree_->IsInterfaceNameUsed(name)) {
    Warn(kInterfaceNameInUse);
    return;
  }
  std::uint32_t type = 0;
  const PCI_VYRA_INTERFACE *record = GetInterfaceRecord();
  // An interface file has a single type, so unlike a camera's mask it must equal the record's
  // type.
  if (imgrGetInterfaceType(path.c_str(), &type) != 0 || !record || type != record->Type) {
    Warn(kWrongInterfaceType);
    return;
  }
  if (!tree_) return;
  // Kinds above 12 are channels and cameras; the file then belongs to the interface item above the
  // selected one.
  if (SelectionKind() > 12)
    tree_->AssignInterfaceToParent(name);
  else
    tree_->AssignInterfaceFile(name);
}

// Unpacks a notification from the sheets and dialogs. Each hexadecimal digit of wParam is a
// separate request, counted from the lowest: 0x1010 asks for a new acquisition by digit 1 and for
// the camera to be reverted by digit 3. The requests are handled in a fixed order, with the
// acquisition last so that it uses the updated state.
LRESULT CMainFrame::OnFrameNotify(WPARAM wParam, LPARAM lParam) {
  const auto nibble = [wParam](int n) { return (static_cast<std::uint32_t>(wParam) >> (4 * n)) & 0xF; };
  const auto word = static_cast<std::uint32_t>(lParam);
  if (nibble(5) == 1) ShowColorToolbar(static_cast<int>(word & 0xFFFF));
  if (nibble(3) == 1) {
    // The camera object is reverted before the sheets are filled, so that they show the restored
    // values.
    RevertCameraObject();
    if (property_) property_->InitSheets(nullptr, currentChannel_, &currentCamera_);
  }
  if (nibble(0) == 8) {
    kxplat::WaitForSingleObject(graphMutex_, kxplat::INFINITE);
    histogram_ = nullptr;
    kxplat::ReleaseMutex(graphMutex_);
    // The histogram is closing and sends its position, x in the high word and y in the low one:
    // 0x00640032 is stored as 100, 50.
    Settings().histogram = ScreenPosition{static_cast<int>(word >> 16), static_cast<int>(word & 0xFFFF)};
  }
  modified_ = nibble(2) == 1;
  PCI_VYRA_INTERFACE *record = GetInterfaceRecord();
  // The video window shows the record's default channel, so a change on another channel does not
  // disturb the picture.
  if (!video_ || emptyChannel_ || !record || record->DefaultChannel != currentChannel_) return 0;
  // The flag keeps a notification that arrives during Reacquire or OnSnap from starting another
  // acquisition inside the first.
  if (nibble(1) == 1 && !busy_) {
    busy_ = TRUE;
    video_->Reacquire(*record, &currentCamera_);
    busy_ = FALSE;
  }
  if (nibble(4) == 1 && !busy_) {
    busy_ = TRUE;
    OnSnap();
    busy_ = FALSE;
  }
  return 0;
}

void CMainFrame::OnClose() {
  // A running acquisition is stopped first and the close request posted again, so the frame is
  // taken down in a later pass, once the run state is 0.
  if (video_ && video_->RunState() != 0) {
    if (video_->RunState() == 1) video_->StopGrab(0);
    else video_->StopMultiSnap();
    PostMessage(WM_CLOSE);
    return;
  }
  // Sent rather than posted, so the histogram has handled its closing while the frame, its
  // settings and the mutex still exist.
  if (const HWND histogram = HistogramWindow()) kxplat::SendMessageA(histogram, WM_CLOSE, 0, 0);
  // Saving needs the open record, so the question comes before DisposeInterface.
  if (modified_) PromptSaveChanges();
  DisposeInterface();
  RECT r{};
  // The position is read while the window still exists; the base class's handler may destroy it.
  GetWindowRect(&r);
  Settings().mainWindow = ScreenPosition{r.left, r.top};
  CFrameWnd::OnClose();
}

}  // namespace vyraconfig
