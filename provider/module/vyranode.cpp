/*
 * Implements what the provider's tree nodes have in common: commands, menus, property sheets, run
 * mode, views and item ids. InitCommands turns a table into command records whose handlers lead
 * back to methods here, and these drive the node's acquisition with its interface record, camera
 * and channel. A property sheet runs on a thread of its own and shares the block sheet_ with the
 * node, so the block is filled and read under the property sheet mutex, which is released before
 * the thread starts. The view list has its own lock and is copied before messages go to the
 * windows. Changes of the run mode are passed on to the sheets and to the parent interface node.
 */
#include "vyranode.h"

#include <algorithm>
#include <cstring>

#include "afxmenu.h"
#include "afxwin.h"
#include "boardmodels.h"
#include "catalogue.h"
#include "cfmobjects.h"
#include "com.h"
#include "imgr.h"
#include "interfaceenum.h"
#include "interfacenode.h"
#include "menunode.h"
#include "providermodule.h"
#include "qvrootimports.h"
#include "resources.h"
#include "sample.h"
#include "shell.h"
#include "videoview.h"
#include "vyradialogs.h"
#include "thread.h"
#include "winapi.h"

namespace qvvyra {

using kxhost::QVCECOMMAND;
using kxplat::S_OK;

namespace {

// Both hooks are optional entries of the root library. They belong in pairs around the start of a
// thread, the second one getting the new thread's handle.
void BeforeThread() {
  if (kxnodefw::QvRoot().beforeThread) kxnodefw::QvRoot().beforeThread();
}
void AfterThread(kxplat::HANDLE thread) {
  if (kxnodefw::QvRoot().afterThread) kxnodefw::QvRoot().afterThread(thread);
}

// Makes a plain function out of a member function, as a command record needs one. The casts are
// not checked at run time, so such a handler may be installed only on nodes that are CVyraQvceNode
// objects.
template <HRESULT (CVyraQvceNode::*Operation)()>
HRESULT Call(kxhost::IQvceNode *node) {
  return (static_cast<CVyraQvceNode *>(static_cast<CQvceNode *>(node))->*Operation)();
}
HRESULT CallProperties(kxhost::IQvceNode *node) { return static_cast<CQvceNode *>(node)->OnProperties(); }
HRESULT CallInsert(kxhost::IQvceNode *node) { return static_cast<CQvceNode *>(node)->OnInsert(); }

constexpr DWORD kEnabled = kxhost::QVCECMD_ENABLED, kCheckable = kxhost::QVCECMD_CHECKABLE | kxhost::QVCECMD_ENABLED;

// One command: the string ids of its texts and the index of its picture in the toolbar strip.
// Snap, for example, has text 29 "&Snap", status text 30 "Snap a picture" and picture 2, the
// camera drawn by ToolbarPixel.
struct ProviderCommandRow {
  UINT id;
  kxhost::QvceHandler handler;
  DWORD flags;
  UINT text, status, menuText, tooltip;
  std::int32_t image;
};
const ProviderCommandRow kCommands[] = {
    {kCmdNew, CallInsert, kEnabled, 3, 4, 3, 3, 0},
    {kCmdSave, Call<&CVyraQvceNode::OnSave>, kEnabled, 5, 6, 5, 5, 1},
    {kCmdSaveAs, Call<&CVyraQvceNode::OnSaveAs>, kEnabled, 7, 8, 7, 7, 0},
    {kCmdSnap, Call<&CVyraQvceNode::OnSnap>, kEnabled, 29, 30, 29, 29, 2},
    {kCmdGrab, Call<&CVyraQvceNode::OnGrab>, kCheckable, 31, 32, 31, 31, 3},
    {kCmdHistogram, Call<&CVyraQvceNode::OnHistogram>, kCheckable, 25, 26, 25, 25, 4},
    {kCmdDiagnostic, Call<&CVyraQvceNode::OnDiagnostic>, kEnabled, 27, 28, 27, 27, 5},
    {kCmdAbout, Call<&CVyraQvceNode::OnAboutProduct>, kEnabled, 33, 34, 33, 33, 0},
    {kCmdHelp, Call<&CVyraQvceNode::OnHelpContents>, kEnabled, 35, 36, 35, 35, 0},
    {kCmdMaxBuffers, Call<&CVyraQvceNode::OnMaxBuffers>, kEnabled, 39, 40, 39, 39, 0},
    {kCmdAutoSnap, Call<&CVyraQvceNode::OnAutoSnap>, kCheckable, 37, 38, 37, 37, 0},
    {kCmdProperties, CallProperties, kEnabled, 16156, 0, 0, 16156, 0},
    {kCmdSaveImage, Call<&CVyraQvceNode::OnSaveImage>, kEnabled, 57606, 57607, 57606, 57606, 0},
    {kCmdWebPage, Call<&CVyraQvceNode::OnProductWebPage>, kEnabled, 57608, 57609, 57608, 57608, 0},
    {kCmdOpenCamera, Call<&CVyraQvceNode::OnOpenCamera>, kEnabled, 57611, 57612, 57611, 57611, 0},
    {kCmdOpenInterface, Call<&CVyraQvceNode::OnOpenInterface>, kEnabled, 57613, 57614, 57613, 57613, 0},
    {kCmdRefreshCameras, Call<&CVyraQvceNode::OnRefreshCameras>, kEnabled, 57617, 57618, 57617, 57617, 0},
};

// Holds the replacement for the file dialog. While it is empty, ChooseFile shows the real dialog.
FileChooser &Chooser() {
  static FileChooser chooser;
  return chooser;
}

std::string DataFolder(bool *ok) {
  char path[260] = {};
  *ok = imgrGetDataPath(path) == 0;
  return path;
}

// The path of a file of the DATA folder.
std::string DataPath(const std::string &name) {
  bool ok = false;
  std::string folder = DataFolder(&ok);
  // A separator is added only where the folder lacks one. If the folder is empty, the bare name
  // comes back.
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
  return folder + name;
}

// Windows file names ignore case, so paths are compared in lower case.
bool SameTextNoCase(const std::string &a, const std::string &b) {
  return ToLower(a) == ToLower(b);
}

std::string FileNameOf(const std::string &path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

const struct {
  UINT id;
  const char *text;
} kProviderStrings[] = {
    {3, "New"}, {4, "Create a new file"}, {5, "Save"}, {6, "Save the current file"}, {7, "Save as..."},
    {8, "Save the current file with a new name"}, {9, "Quorvan VYRA interface"}, {25, "&Histogram"},
    {26, "Open Histogram window"}, {27, "&Diagnostic"}, {28, "Open Diagnostic window"}, {29, "&Snap"},
    {30, "Snap a picture"}, {31, "&Grab"}, {32, "Continuously acquire a picture"}, {33, "About QV-VYRA"},
    {34, "Open About QV-VYRA dialog box"}, {35, "Help Topics"}, {36, "Open online help contents window"},
    {37, "&AutoSnap"}, {38, "Enable/Disable AutoSnap mode"}, {39, "&Max number of buffers"},
    {40, "Set the Max number of buffers"}, {57606, "Save &Image"}, {57607, "Save the acquired image to disk"},
    {57608, "&VYRA Home Page"},
    {57609, "Launch the default web browser and connect to the VYRA home page"}, {57610, "Properties"},
    {57611, "Open Camera"}, {57612, "Open a camera file"}, {57613, "Open Interface"},
    {57614, "Open an interface file"}, {57615, "Set As Default"},
    {57616, "Set this channel to be the default channel"}, {57617, "Refresh Cameras"},
    {57618, "Refresh the camera list and reload the selected camera file."},
};

}  // namespace

namespace {

// Computes the colour of one pixel of the strip of 16 by 16 pictures: x / 16 selects the picture
// and x % 16 the column in it. Later tests apply to pixels that earlier ones left over, so the
// order of the tests decides what lies on top.
kxplat::COLORREF ToolbarPixel(int x, int y, int) {
  using kxplat::RGB;
  const int i = x % 16;
  const kxplat::COLORREF face = RGB(192, 192, 192), black = RGB(0, 0, 0), white = RGB(255, 255, 255);
  switch (x / 16) {
    case 0: {  // New: a sheet with its top right corner folded
      if (i < 3 || i > 12 || y < 1 || y > 14) return face;
      if (i >= 9 && y <= 4) {
        // d is the distance from the fold's diagonal, which runs from (9, 1) to (12, 4). Pixels
        // right of it are background, those on it form the black edge.
        const int d = (i - 9) - (y - 1);
        if (d > 0) return face;
        if (d == 0 || i == 9 || y == 4) return black;
      }
      return i == 3 || i == 12 || y == 1 || y == 14 ? black : white;
    }
    case 1: {  // Save: a disk with its label and shutter
      if (i < 1 || i > 14 || y < 1 || y > 14) return face;
      if (i == 1 || i == 14 || y == 1 || y == 14) return black;
      if (i >= 4 && i <= 11 && y >= 2 && y <= 7) return y == 4 || y == 6 ? RGB(128, 128, 128) : white;
      if (i >= 5 && i <= 10 && y >= 10) return i >= 8 && i <= 9 && y >= 11 && y <= 13 ? RGB(0, 0, 128) : RGB(128, 128, 128);
      return RGB(0, 0, 128);
    }
    case 2: {  // Snap: a camera with its lens and flash
      const int dx = i - 8, dy = y - 9;
      // The lens is drawn from the inside out by squared distance: up to 2 is the white highlight,
      // up to 9 the blue disk. Swapping the tests would hide the highlight.
      if (dx * dx + dy * dy <= 2) return white;
      if (dx * dx + dy * dy <= 9) return RGB(0, 128, 255);
      if (i >= 11 && i <= 12 && y >= 5 && y <= 6) return RGB(255, 255, 0);
      if (i >= 5 && i <= 9 && y >= 2 && y <= 3) return black;
      if (i < 1 || i > 14 || y < 4 || y > 13) return face;
      return i == 1 || i == 14 || y == 4 || y == 13 ? black : RGB(64, 64, 64);
    }
    case 3: {  // Grab: a strip of film, frame after frame
      if (y < 2 || y > 13) return face;
      if ((y == 3 || y == 12) && i % 3 == 1) return white;
      if (y >= 5 && y <= 10 && ((i >= 1 && i <= 6) || (i >= 9 && i <= 14))) return RGB(0, 128, 192);
      return black;
    }
    case 4: {  // Histogram: bars on a base line
      if (y == 14 && i >= 1 && i <= 14) return black;
      const int heights[4] = {5, 10, 7, 12};
      // Bar b covers the columns 2 + 3b and 3 + 3b and ends above the base line. The first one, of
      // height 5, fills columns 2 and 3 in rows 9 to 13.
      for (int b = 0; b < 4; ++b)
        if (i >= 2 + 3 * b && i <= 3 + 3 * b && y < 14 && y >= 14 - heights[b]) return RGB(128, 0, 0);
      return face;
    }
    default: {  // Diagnostic: a chip with its pins, ticked
      const int tick[][2] = {{5, 8}, {6, 9}, {7, 8}, {8, 7}, {9, 6}, {10, 5}};
      // The tick lies on the chip's body and has to be tested before it, or the black would cover
      // it.
      for (const auto &t : tick)
        if (i == t[0] && y == t[1]) return RGB(0, 255, 0);
      if (i >= 4 && i <= 11 && y >= 4 && y <= 11) return black;
      const bool pinRow = y == 5 || y == 7 || y == 9, pinColumn = i == 5 || i == 7 || i == 9;
      if (pinRow && ((i >= 2 && i <= 3) || (i >= 12 && i <= 13))) return RGB(128, 128, 128);
      if (pinColumn && ((y >= 2 && y <= 3) || (y >= 12 && y <= 13))) return RGB(128, 128, 128);
      return face;
    }
  }
}

}  // namespace

// The width comes from kToolbarImages. ToolbarPixel's default case also answers for indexes above
// 5, so a further picture needs a case of its own or it repeats the chip.
std::vector<std::uint8_t> ToolbarBitmap() { return kxmfc::PackedDib(16 * kToolbarImages, 16, ToolbarPixel); }

void RegisterProviderResources() {
  const kxmfc::HINSTANCE module = kxnodefw::FrameworkModule();
  // The command records and the status panes refer to these texts by id, so the strings have to be
  // registered before they are loaded.
  for (const auto &s : kProviderStrings) kxmfc::AfxAddStringResource(module, s.id, s.text);
  kxmfc::AfxAddBitmapResource(module, kToolbarBitmap, ToolbarBitmap());
}

void SetFileChooser(FileChooser chooser) { Chooser() = std::move(chooser); }

bool ChooseFile(bool open, const vyraimaging::SaveDialogRequest &request, std::string *path) {
  // An installed chooser replaces the dialog completely and gets the same request; its answer is
  // returned unchanged.
  if (Chooser()) return Chooser()(open, request, path);
  kxmfc::CFileDialog dialog(open ? kxplat::TRUE : kxplat::FALSE, request.defaultExtension.c_str(), request.initialName.c_str(),
                            request.flags, request.filter.c_str(), nullptr);
  // The dialog keeps just a pointer to the folder's text, so the request must outlive DoModal.
  if (!request.initialFolder.empty()) dialog.m_ofn.lpstrInitialDir = request.initialFolder.c_str();
  // On cancel `path` is left as it was.
  if (dialog.DoModal() != kxmfc::IDOK) return false;
  *path = dialog.GetPathName().str();
  return true;
}

bool ChooseDataFileToSave(const char *filter, const char *extension, const std::string &initialName,
                          std::string *path, std::string *fileName) {
  char folder[260] = {};
  imgrGetDataPath(folder);
  vyraimaging::SaveDialogRequest request;
  request.filter = filter;
  request.defaultExtension = extension;
  request.initialName = initialName;
  request.initialFolder = folder;
  request.flags = kxmfc::OFN_HIDEREADONLY | kxmfc::OFN_OVERWRITEPROMPT;
  if (!ChooseFile(false, request, path)) return false;
  const std::size_t slash = path->find_last_of("\\/");
  *fileName = slash == std::string::npos ? *path : path->substr(slash + 1);
  // False also when the chosen path ends in a separator and so has no file name. On success `path`
  // is the full path and `fileName` its last part.
  return !fileName->empty();
}

// Looks for a dot among the last four characters: "cam0.iid" gives "cam0", while "board.json"
// stays whole because its dot is the fifth from the end. Names of up to four characters, such as
// ".icd", are returned unchanged.
std::string StripExtension(const std::string &name) {
  if (name.size() <= 4) return name;
  const std::size_t dot = name.find('.', name.size() - 4);
  return dot == std::string::npos ? name : name.substr(0, dot);
}

bool IsInterfaceFileNameInUse(const std::string &fileName) {
  return CVyraInterfaceEnum::IsInterfaceNameInUse(StripExtension(fileName));
}

int ProviderMessage(const char *text, UINT style) { return kxmfc::AfxMessageBox(text, style); }

// --- Construction --------------------------------------------------------------

CVyraQvceNode::CVyraQvceNode() {
  // The help file is given as a string id in place of a text pointer, the usual Windows way of
  // naming a resource.
  SetHelpFile(reinterpret_cast<const char *>(static_cast<std::uintptr_t>(kxnodefw::kStrHelpFile)));
  nodeMutex_ = kxplat::CreateMutexA(nullptr, 0, nullptr);
  acquisition_ = std::make_unique<vyraacquire::CVYRAAcquisition>(this);
  // Zeroed as raw memory, so the block has to stay plain data without constructors.
  std::memset(&sheet_, 0, sizeof sheet_);
  sheet_.showFlag = 1;
  AddCommandToGroup(kCmdWebPage, 4);
  for (UINT id : std::initializer_list<UINT>{kCmdSaveImage, kCmdOpenCamera, kCmdOpenInterface}) AddCommandToGroup(id, 16);
  int refresh = 0;
  LoadMode(kRefreshMode, &refresh);
  // The command for refreshing the cameras joins its group only if the stored mode is not 0; the
  // mode is read once, when the node is made.
  if (refresh) AddCommandToGroup(kCmdRefreshCameras, 32);
}

CVyraQvceNode::~CVyraQvceNode() {
  // Views that outlive their node forget it, then go.
  for (kxplat::HWND view : ViewList()) {
    // The message is sent, not posted: when it returns, the view has dropped its pointer to this
    // node, and its destruction below no longer calls back into the node.
    kxplat::SendMessageA(view, kForgetNodeMessage, 0, 0);
    // Windows lets a window be destroyed by the thread that created it and by no other, so views
    // of other threads are asked to close instead.
    if (kxplat::GetWindowThreadProcessId(view, nullptr) == static_cast<DWORD>(kxplat::CurrentThreadId()))
      kxplat::DestroyWindow(view);
    else
      kxplat::PostMessageA(view, kxplat::WM_CLOSE, 0, 0);
  }
  // The acquisition was given a pointer to this node, so it goes while the node's handles still
  // exist.
  acquisition_.reset();
  if (nodeMutex_) kxplat::CloseObjectHandle(nodeMutex_);
  if (const kxplat::HWND h = HistogramWindow()) kxplat::PostMessageA(h, kxplat::WM_CLOSE, 0, 0);
  if (nodeEvent_) kxplat::CloseObjectHandle(nodeEvent_);
}

HRESULT CVyraQvceNode::InitCommands() {
  CQvceNode::InitCommands();
  const DWORD set = ViewResources().imageSetCounter + 1;
  // Each run takes a new image set number and gives it to all commands of the table. AddOwnCommand
  // reads the same counter later, so a command added after this shares the set.
  ViewResources().imageSetCounter = set;
  for (const ProviderCommandRow &row : kCommands) {
    QVCECOMMAND record{};
    record.id = row.id;
    record.handler = row.handler;
    record.flags = row.flags;
    record.textId = row.text;
    record.statusTextId = row.status;
    record.menuTextId = row.menuText;
    record.tooltipTextId = row.tooltip;
    record.image = row.image;
    record.imageSet = set;
    SetCommand(record);
  }
  InitStatusPanes();
  InitContextMenu();
  return S_OK;
}

HRESULT CVyraQvceNode::InitToolbar() {
  ToolbarCommands().RemoveAll();
  // An id of 0 marks a separator, here and in the context menu.
  for (UINT id : std::initializer_list<UINT>{kCmdProperties, 0u, kCmdSave, 0u, kCmdSnap, kCmdGrab, 0u, kCmdHistogram, kCmdDiagnostic})
    ToolbarCommands().Add(id);
  return S_OK;
}

HRESULT CVyraQvceNode::InitContextMenu() {
  CQvceNode::InitContextMenu();
  // The list built by the base class is emptied and replaced, so entries added there don't appear.
  ContextMenuCommands().RemoveAll();
  for (UINT id : std::initializer_list<UINT>{0u, kCmdSave, kCmdSaveAs, 0u, kCmdProperties}) ContextMenuCommands().Add(id);
  return S_OK;
}

HRESULT CVyraQvceNode::InitStatusPanes() {
  CString text;
  if (LoadResourceString(&text, 9) < 0) text = CString();
  const CString texts[] = {text, text, text, CString()};
  // Right edges of the four panes in pixels; the panes are therefore 200, 300 and 10000 wide, and
  // -1 lets the last one reach the window's edge. If the text can't be loaded, the panes stay
  // empty.
  const std::int16_t edges[] = {200, 500, 10500, -1};
  SetStatusPanes(texts, edges, 4);
  return S_OK;
}

HRESULT CVyraQvceNode::OnInsert() {
  ProviderMessage("OnNew", kxplat::MB_OK);
  return S_OK;
}
HRESULT CVyraQvceNode::OnProperties() {
  ProviderMessage("OnProperties", kxplat::MB_OK);
  return S_OK;
}
HRESULT CVyraQvceNode::OnCommand1044() { return S_OK; }
HRESULT CVyraQvceNode::OnSaveAs() {
  ProviderMessage("OnSaveAs", kxplat::MB_OK);
  return S_OK;
}
HRESULT CVyraQvceNode::OnAboutProduct() {
  ProviderMessage("OnAbout", kxplat::MB_OK);
  return S_OK;
}
HRESULT CVyraQvceNode::OnHelpContents() {
  ProviderMessage("OnHelpContent", kxplat::MB_OK);
  return S_OK;
}
HRESULT CVyraQvceNode::OnSave() {
  ProviderMessage("OnSave", kxplat::MB_OK);
  return S_OK;
}
HRESULT CVyraQvceNode::OnUnSelected(kxplat::HWND) {
  ProviderMessage("OnUnSelected", kxplat::MB_OK);
  return S_OK;
}
HRESULT CVyraQvceNode::OnSaveImage() {
  acquisition_->SaveImage(vyraimaging::FileDialogChooser(nullptr));
  return S_OK;
}

// --- Menus ----------------------------------------------------------------------

HRESULT CVyraQvceNode::MergeMenus(kxhost::HMENU bar) {
  // The base class merges first, and its failure ends the work. After that the result is S_OK even
  // if the bar has neither of the two menus extended here.
  const HRESULT merged = CQvceNode::MergeMenus(bar);
  if (merged < 0) return merged;
  kxnodefw::CQvceMenuNode menus;
  kxhost::HMENU found[7] = {};
  // The order of the groups fixes the indexes used below: found[1] belongs to group 64 and
  // found[2] to group 32.
  const UINT groups[] = {16, 64, 32, 1, 128, 8, 4};
  for (int i = 0; i < 7; ++i) menus.GetStandardMenu(bar, groups[i], &found[i]);
  const kxhost::HMENU tools = found[1], settings = found[2];
  auto menuText = [&](UINT id) {
    QVCECOMMAND *record = nullptr;
    CString text;
    if (GetCommand(id, &record) >= 0 && record) LoadResourceString(&text, record->menuTextId);
    return text;
  };
  // Translates a command's flags into menu flags. An unknown command is greyed, and a check mark
  // needs both the checkable and the checked flag.
  auto state = [&](UINT id) {
    QVCECOMMAND *record = nullptr;
    if (GetCommand(id, &record) < 0 || !record) return kxplat::MF_GRAYED;
    UINT flags = (record->flags & kxhost::QVCECMD_ENABLED) ? 0u : kxplat::MF_GRAYED;
    if ((record->flags & kxhost::QVCECMD_CHECKABLE) && (record->flags & kxhost::QVCECMD_CHECKED))
      flags |= kxmfc::MF_CHECKED;
    return flags;
  };
  if (settings) {
    const kxhost::HMENU popup = kxmfc::CreatePopupMenu();
    kxmfc::AppendMenuA(popup, kxmfc::MF_STRING | state(kCmdMaxBuffers), kCmdMaxBuffers, "Max. Number of Buffers");
    kxmfc::AppendMenuA(settings, kxmfc::MF_POPUP, popup, "&VYRA");
  }
  if (tools) {
    const kxhost::HMENU popup = kxmfc::CreatePopupMenu();
    // The states are read once, while the popup is built; a 0 again gives a separator.
    for (UINT id : std::initializer_list<UINT>{kCmdSnap, kCmdGrab, 0u, kCmdAutoSnap, 0u, kCmdHistogram, kCmdDiagnostic}) {
      if (!id)
        kxmfc::AppendMenuA(popup, kxplat::MF_SEPARATOR, 0, nullptr);
      else
        kxmfc::AppendMenuA(popup, kxmfc::MF_STRING | state(id), id, menuText(id));
    }
    // The tools menu takes over the popup, so it is not destroyed here.
    kxmfc::AppendMenuA(tools, kxmfc::MF_POPUP, popup, "&VYRA");
  }
  return S_OK;
}

// --- Sheet mutex ------------------------------------------------------------------

HRESULT CVyraQvceNode::OpenSheet(const SheetKind &kind) {
  if (!TakeSheetMutex(kind.open1)) return 0;  // the block is not ours to touch
  // A node has one sheet at a time. If it is already open, it is brought to the front without
  // being moved or resized, and no thread is started.
  if (const kxplat::HWND sheet = SheetWindow()) {
    kxplat::SetWindowPos(sheet, kxplat::HWND_TOP, 0, 0, 0, 0, kxplat::SWP_NOMOVE | kxplat::SWP_NOSIZE);
    GiveSheetMutex(true);
    return 0;
  }
  const kxplat::HWND view = CurrentViewWindow();
  FillSheetBlock(view && kxplat::IsWindow(view) ? view : 0, 1);
  // The block is complete at this point. Giving the mutex back before the thread starts keeps a
  // sheet thread that takes it from waiting for this one.
  GiveSheetMutex(true);
  BeforeThread();
  kind.startThread(&sheet_);
  // Taken again because threadHandle belongs to the shared block. If the second wait fails,
  // GiveSheetMutex gets false and releases nothing.
  const bool owned = TakeSheetMutex(kind.open2);
  AfterThread(sheet_.threadHandle);
  GiveSheetMutex(owned);
  return 0;
}

HRESULT CVyraQvceNode::ReplaceSheet(const SheetKind &kind, kxplat::HWND frame, bool remake) {
  if (!TakeSheetMutex(kind.replace1)) return 0;
  const kxplat::HWND old = SheetWindow();
  if (!old) {
    GiveSheetMutex(true);
    return 0;
  }
  // Without `remake` the old sheet is just closed. In both cases the close is posted, so this
  // thread doesn't wait for the sheet's.
  if (!remake) {
    GiveSheetMutex(true);
    kxplat::PostMessageA(old, kxplat::WM_CLOSE, 0, 0);
    return 0;
  }
  // The old sheet's place is read while that window still exists, so the new one can appear at the
  // same spot.
  kxplat::RECT rect{};
  kxplat::GetWindowRect(old, &rect);
  const kxplat::HWND view = CurrentViewWindow();
  FillSheetBlock(frame ? frame : (view && kxplat::IsWindow(view) ? view : 0), 0);
  // The event is made on first use and kept for later replacements. It resets itself after one
  // wait and starts unsignalled.
  if (!nodeEvent_) nodeEvent_ = kxplat::CreateEventA(nullptr, 0, 0, nullptr);
  sheet_.readyEvent = nodeEvent_;
  const kxplat::HWND foreground = kxplat::GetForegroundWindow();
  GiveSheetMutex(true);
  BeforeThread();
  kind.startThread(&sheet_);
  // Waits without a time limit for the new sheet to report ready. The mutex must be free during
  // this wait, or a sheet thread that needs it could never get as far as the signal.
  vyrapanels::WaitForMutex(nodeEvent_, kxplat::INFINITE, kind.replaceEvent);
  const bool owned = TakeSheetMutex(kind.replace2);
  AfterThread(sheet_.threadHandle);
  if (owned) {
    const kxplat::HWND fresh = SheetWindow();
    // If the block still names the old window, no new sheet came up and there is nothing to place.
    if (fresh && fresh != old) {
      // The new sheet is put directly behind the old one, at its position and without being
      // activated. It becomes visible when the old one closes, and the window that was in front
      // gets the foreground back.
      kxplat::SetWindowPos(fresh, old, rect.left, rect.top, 0, 0, kxplat::SWP_NOACTIVATE | kxplat::SWP_NOSIZE);
      if (foreground) kxplat::SetForegroundWindow(foreground);
      kxplat::ShowWindow(fresh, kxplat::SW_SHOWNOACTIVATE);
    }
  }
  GiveSheetMutex(owned);
  kxplat::PostMessageA(old, kxplat::WM_CLOSE, 0, 0);
  return 0;
}


void CVyraQvceNode::AddOwnCommand(UINT id, decltype(kxhost::QVCECOMMAND::handler) handler, UINT textId,
                                  UINT statusTextId) {
  kxhost::QVCECOMMAND record{};
  record.id = id;
  record.handler = handler;
  record.flags = kxhost::QVCECMD_ENABLED;
  record.textId = textId;
  record.statusTextId = statusTextId;
  record.menuTextId = record.tooltipTextId = textId;
  record.image = 0;
  // Uses the current counter without raising it, so the command takes its picture from the set of
  // the last InitCommands. This method therefore has to run after that one.
  record.imageSet = ViewResources().imageSetCounter;
  SetCommand(record);
  // The class name in front makes these direct calls: this class's versions run even if a derived
  // class overrides them.
  CVyraQvceNode::InitStatusPanes();
  CVyraQvceNode::InitContextMenu();
}

void CVyraQvceNode::SetBoardNodeResources() {
  SetCapabilities(0x30, 0x20000041, 0);
  kxhost::QVCEVIEWRESOURCES &view = ViewResources();
  view.flags = 0x80000;
  view.toolbarBitmap = kToolbarBitmap;
  view.toolbarImages = kToolbarImages;
  view.accelerators = 239;
  view.word6 = 0;
  AddImageSet(static_cast<DWORD>(kxnodefw::FrameworkModule()), kToolbarBitmap, kToolbarImages);
}

// Waits for the property sheet mutex, a second time if the first wait gave no ownership. The
// result has to be handed to GiveSheetMutex, since releasing a mutex that isn't owned is an error.
// `waiter` names the calling place.
bool CVyraQvceNode::TakeSheetMutex(const char *waiter) {
  const kxplat::HANDLE mutex = PropertySheetMutex();
  if (!mutex) return false;
  DWORD r = vyrapanels::WaitForMutex(mutex, kxplat::INFINITE, waiter);
  if (!vyrapanels::OwnsAfterWait(r)) r = vyrapanels::WaitForMutex(mutex, kxplat::INFINITE, waiter);
  return vyrapanels::OwnsAfterWait(r);
}

void CVyraQvceNode::GiveSheetMutex(bool owned) {
  if (owned) kxplat::ReleaseMutex(PropertySheetMutex());
}

kxplat::HWND CVyraQvceNode::SheetWindow() const {
  // A handle whose window has gone counts as no sheet, so callers need no check of their own.
  return sheet_.sheetWindow && kxplat::IsWindow(sheet_.sheetWindow) ? sheet_.sheetWindow : 0;
}

// --- Run mode ---------------------------------------------------------------------

void CVyraQvceNode::SetRunMode(std::uint32_t mode) {
  // Mode 0 is idle; 1 and 2 mean that images are being taken. The mode is stored even if the mutex
  // can't be had, while the sheets and the parent are told only under the mutex.
  runMode_ = mode;
  const bool owned = TakeSheetMutex("SetRunMode");
  if (owned) {
    if (const kxplat::HWND sheet = SheetWindow()) kxplat::SendMessageA(sheet, kSheetMessage, kSheetSetRunMode, mode);
    if (auto *parent = dynamic_cast<CVyraQvceNode *>(Parent()); parent && parent->AsInterfaceNode()) {
      if (const kxplat::HWND sheet = parent->SheetWindow())
        kxplat::SendMessageA(sheet, kSheetMessage, kSheetSetRunMode, mode);
      // The parent interface node takes over the mode, so its own OnSnap is refused as well while
      // this node is running.
      parent->runMode_ = mode;
    }
  }
  GiveSheetMutex(owned);
  if (mode == 0) {
    CheckCommand(kCmdGrab, 0, 0);
    EnableCommand(kCmdSnap, 1, 0);
    EnableCommand(kCmdDiagnostic, 1, 1);
  } else if (mode == 1 || mode == 2) {
    // While running, Snap and Diagnostic are off, but Grab stays usable and checked because the
    // same command ends the grab.
    CheckCommand(kCmdGrab, 1, 0);
    EnableCommand(kCmdSnap, 0, 0);
    EnableCommand(kCmdDiagnostic, 0, 1);
  }
}

void CVyraQvceNode::RefreshViews() {
  for (kxplat::HWND view : ViewList()) ShowViewImage(view, acquisition_->Width(), acquisition_->Height());
}

std::vector<kxplat::HWND> CVyraQvceNode::ViewList() {
  std::lock_guard<std::mutex> g(viewsLock_);
  // Returns a copy, so the lock is not held while messages are sent to the views. A handler that
  // adds or removes a view would otherwise wait for the lock.
  return views_;
}
void CVyraQvceNode::AddView(kxplat::HWND view) {
  std::lock_guard<std::mutex> g(viewsLock_);
  views_.push_back(view);
}
bool CVyraQvceNode::RemoveView(kxplat::HWND view) {
  std::lock_guard<std::mutex> g(viewsLock_);
  const auto found = std::find(views_.begin(), views_.end(), view);
  if (found != views_.end()) views_.erase(found);
  // True when no view is left, also if the given one was not in the list.
  return views_.empty();
}

kxplat::HWND CVyraQvceNode::ViewWindow() {
  std::lock_guard<std::mutex> g(viewsLock_);
  return views_.empty() ? 0 : views_.front();
}
void CVyraQvceNode::ShowFrame(std::uint32_t width, std::uint32_t height) {
  for (kxplat::HWND view : ViewList()) ShowViewImage(view, width, height);
}
kxplat::HWND CVyraQvceNode::HistogramWindow() {
  // Gives 0 when there is no holder or the holder has no dialog, so it can be called at any time.
  return histogram_ && histogram_->m_pDialog ? histogram_->m_pDialog->GetSafeHwnd() : 0;
}
void CVyraQvceNode::WriteSheetSettings(void *libraryRecord) {
  SaveTabParam(static_cast<PCI_VYRA_INTERFACE *>(libraryRecord));
}

std::uint32_t CVyraQvceNode::InterfaceType() {
  const PCI_VYRA_INTERFACE *record = GetInterfaceRecord();
  // Type 0 stands for a missing record. As a bit mask it matches nothing, so OnOpenCamera then
  // calls every camera file incompatible.
  return record ? record->Type : 0;
}

void CVyraQvceNode::ApplySheetSettings(std::uint32_t nodeId) {
  CQvceVyraInterface *node = InterfaceNodeOf(nodeId);
  CCFMinterface *file = node ? node->FileObject() : nullptr;
  if (!file) return;
  // The low word of the id is the channel, and 0xFFFF there means the interface itself: 0x00020001
  // saves the camera of channel 1, 0x0002FFFF the interface file.
  const std::uint32_t channel = nodeId & 0xFFFF;
  if (channel == 0xFFFF) {
    file->Save("", false);
    return;
  }
  CCFMcamera *camera = file->GetCamera(channel);
  if (!camera || !camera->IsValid()) return;
  camera->Save("");
  // Other interfaces can use the same camera file. They reload it so that none of them goes on
  // with the values from before the save.
  for (CCFMinterface *other : InterfaceList()) other->ReloadCameras(camera->GetFileName());
  if (const kxplat::HWND sheet = SheetWindow()) {
    // The open sheet is given the interface record first and the camera second, with sent
    // messages, so both have been handled when this returns.
    kxplat::SendMessageA(sheet, kSheetMessage, kSheetLoadInterface,
                         static_cast<kxplat::LPARAM>(reinterpret_cast<std::uintptr_t>(GetInterfaceRecord())));
    kxplat::SendMessageA(sheet, kSheetMessage, kSheetLoadCamera,
                         static_cast<kxplat::LPARAM>(reinterpret_cast<std::uintptr_t>(GetCameraInfo())));
  }
}

// --- Acquisition commands -----------------------------------------------------------

HRESULT CVyraQvceNode::OnSnap() {
  // A single picture can't be taken during a running acquisition; the user hears a beep and
  // nothing changes.
  if (runMode_ != 0) {
    kxplat::MessageBeep(kxplat::MB_ICONEXCLAMATION);
    return S_OK;
  }
  PCI_VYRA_INTERFACE *record = GetInterfaceRecord();
  if (!record) return S_OK;
  const void *pixels = nullptr;
  std::uint32_t size = 0;
  acquisition_->Snap(*record, GetCameraInfo(), GetChannel(), &pixels, &size);
  // The views are refreshed whatever the snap's result, with the size the acquisition holds now.
  RefreshViews();
  return S_OK;
}

HRESULT CVyraQvceNode::OnGrab() {
  PCI_VYRA_INTERFACE *record = GetInterfaceRecord();
  // Starts or stops, depending on the run state. Without a view or an interface record the command
  // does nothing.
  if (views_.empty() || !record) return S_OK;
  // Analog interfaces with hue lock use the multi-snap in place of the grab. AnalogData is tested
  // before it is read, since the record may have none.
  const bool hueLock = IsAnalogType(record->Type) && record->AnalogData && record->AnalogData->HueLockMode;
  if (hueLock) {
    if (acquisition_->RunState() == 2)
      acquisition_->StopMultiSnap();
    else
      acquisition_->StartMultiSnap(*record, GetChannel());
  } else if (acquisition_->RunState() == 1) {
    acquisition_->StopGrab(0);
  } else {
    acquisition_->StartGrab(*record, GetCameraInfo(), GetChannel());
  }
  return S_OK;
}

HRESULT CVyraQvceNode::OnHistogram() {
  // The command is a toggle: with a histogram present, it closes that one and returns.
  if (histogram_) {
    CheckCommand(kCmdHistogram, 0, 1);
    if (const kxplat::HWND h = HistogramWindow()) kxplat::SendMessageA(h, kxplat::WM_CLOSE, 0, 0);
    histogram_ = nullptr;
    return S_OK;
  }
  CheckCommand(kCmdHistogram, 1, 1);
  const DWORD waited = vyrapanels::WaitForMutex(nodeMutex_, kxplat::INFINITE, "OnHistogram");
  const bool owned = vyrapanels::OwnsAfterWait(waited);
  auto *holder = new vyrapanels::CVyraDialogs(vyrapanels::kUtilityHistogram);
  if (!holder->m_pDialog || !holder->m_pDialog->GetSafeHwnd()) {
    delete holder;
    // The mutex is released before the message box, which would otherwise keep it held until the
    // user answers.
    if (owned) kxplat::ReleaseMutex(nodeMutex_);
    // The command shows what exists: no histogram, not checked.
    CheckCommand(kCmdHistogram, 0, 1);
    ProviderMessage(kHistogramFailed, kxplat::MB_OK | kxplat::MB_ICONEXCLAMATION);
    return S_OK;
  }
  histogram_ = holder;
  const kxplat::HWND window = holder->m_pDialog->GetSafeHwnd();
  int logMode = 0;
  LoadMode(kHistoLogMode, &logMode);
  // The window gets its stored display mode and position before its first image, while the node's
  // mutex is still held.
  kxplat::SendMessageA(window, kHistogramMessage, 1, logMode);
  int x = 0, y = 0;
  LoadPosition(kHistDlgPosition, &x, &y);
  holder->CoerceWndPos(x, y);
  if (owned) kxplat::ReleaseMutex(nodeMutex_);
  holder->SetFrameHandle(ViewWindow());
  holder->m_hMutex = nodeMutex_;
  holder->UpdateMembers();
  std::uint32_t size = 0, width = 0, height = 0;
  if (!views_.empty()) {
    // Shows the current image's data right away, so that the histogram need not wait for the next
    // frame.
    if (const void *pixels = acquisition_->GetCurrentImage(&size, &width, &height)) {
      vyraacquire::HistogramUpdate update{};
      update.colour = acquisition_->Colour() ? 1 : 0;
      update.imageSize = size;
      update.bytesPerPixel = acquisition_->BytesPerPixel();
      update.bitsPerPixel = acquisition_->BitsPerPixel();
      update.pixels = pixels;
      // `update` lives on the stack. That works because the message is sent: the call returns
      // after the window has handled it.
      kxplat::SendMessageA(window, kHistogramMessage, 2,
                           static_cast<kxplat::LPARAM>(reinterpret_cast<std::uintptr_t>(&update)));
    }
  }
  return S_OK;
}

void CVyraQvceNode::OnHistogramClosed(std::uint32_t packed) {
  // Bit 31 holds the log mode, bits 16 to 30 x and bits 0 to 14 y: 0x80640032 means log mode on, x
  // 100, y 50. A value of 0 keeps the stored position but saves log mode 0.
  if (packed != 0) SavePosition(kHistDlgPosition, static_cast<int>((packed >> 16) & 0x7FFF), static_cast<int>(packed & 0x7FFF));
  SaveMode(kHistoLogMode, static_cast<int>(packed >> 31));
  histogram_ = nullptr;
  CheckCommand(kCmdHistogram, 0, 1);
}

HRESULT CVyraQvceNode::OnDiagnostic() {
  const UINT kept[] = {kCmdSnap, kCmdGrab, kCmdSave, kCmdSaveAs, kCmdProperties, kCmdDiagnostic, kCmdHistogram};
  bool enabled[7];
  // The present state of the seven commands is noted, and all are switched off while the dialog is
  // open. Just the last call of the series passes 1 as its third argument, as when they are
  // restored below. Indexes 5 and 6 depend on the order of `kept`.
  for (int i = 0; i < 7; ++i) {
    enabled[i] = IsCommandEnabled(kept[i]) == S_OK;
    EnableCommand(kept[i], 0, i == 6);
  }
  const CVyraInterfaceEnum *boards = BoardList();
  const PCI_VYRA_INTERFACE *record = GetInterfaceRecord();
  // Without a board there is nothing to diagnose: Diagnostic stays off.
  const bool anyBoard = boards && !boards->Entries().empty();
  if (!anyBoard) enabled[5] = false;
  if (anyBoard) {
    // A local copy of the list: `chosen` points into it and so stays valid while the dialog runs.
    const std::vector<VyraBoardEntry> list = boards->Entries();
    // The last board is the fallback when the node has no record or no serial number matches.
    const VyraBoardEntry *chosen = &list.back();
    for (const VyraBoardEntry &e : list)
      if (record && e.serialNumber == record->SerialNumber) {
        chosen = &e;
        break;
      }
    vyrapanels::CVyraDialogs dialog(vyrapanels::kUtilityDiagnostics);
    dialog.m_nSerialNumber = chosen->serialNumber;
    dialog.m_nPciId = chosen->pciId;
    dialog.m_nBoard = chosen->revision;
    dialog.UpdateMembers();
    dialog.DoModal();
    acquisition_->SetLastStatus(kReconfigure);
  }
  // Restores what was enabled before instead of enabling everything. A command that was off, such
  // as Snap during a grab, stays off.
  for (int i = 0; i < 7; ++i) EnableCommand(kept[i], enabled[i] ? 1 : 0, i == 6);
  return S_OK;
}

HRESULT CVyraQvceNode::OnAutoSnap() {
  // The check mark itself holds the state: the new mode is the opposite of what is checked now.
  const bool on = IsCommandChecked(kCmdAutoSnap) != S_OK;
  CheckCommand(kCmdAutoSnap, on ? 1 : 0, 1);
  acquisition_->SetAutoSnap(on);
  return S_OK;
}

HRESULT CVyraQvceNode::OnMaxBuffers() {
  vyrapanels::CVyraDialogs dialog(vyrapanels::kUtilityMaxBuffers);
  dialog.UpdateMembers();
  dialog.DoModal();
  return S_OK;
}

HRESULT CVyraQvceNode::OnProductWebPage() {
  const kxplat::HINSTANCE r = kxplat::ShellExecuteA(0, "open", kProductWebPage, nullptr, nullptr, kxplat::SW_SHOWNORMAL);
  // ShellExecute reports success with a value above 32; smaller ones are error codes.
  if (static_cast<std::uintptr_t>(r) <= 32) ProviderMessage(kNoBrowser, kxplat::MB_OK | kxplat::MB_ICONEXCLAMATION);
  return S_OK;
}

HRESULT CVyraQvceNode::OnRefreshCameras() {
  kxmfc::CWaitCursor wait;
  // Only an interface node rebuilds the catalogue, and it does so before the reload, so the camera
  // is reloaded after the list is current.
  if (dynamic_cast<CQvceVyraInterface *>(this)) BuildCameraCatalogue();
  ReloadCamera();
  return S_OK;
}

// --- Imports ----------------------------------------------------------------------

std::string CVyraQvceNode::ChooseDataFile(const char *filter, const char *extension, const char *outsideText) {
  bool ok = false;
  const std::string folder = DataFolder(&ok);
  vyraimaging::SaveDialogRequest request;
  request.filter = filter;
  request.defaultExtension = extension;
  request.initialName = "untitled";
  request.initialFolder = folder;
  request.flags = kxmfc::OFN_HIDEREADONLY | kxmfc::OFN_FILEMUSTEXIST;
  std::string path;
  if (!ChooseFile(true, request, &path)) return "";
  const std::string name = FileNameOf(path);
  // The DATA folder and the bare name are joined again and must give the chosen path, ignoring
  // case. A file in a subfolder of DATA fails this test too. Callers get the bare name, or an
  // empty string after a cancel or a wrong folder.
  if (!SameTextNoCase(path, DataPath(name))) {
    char text[600];
    std::snprintf(text, sizeof text, "%s %s %s", outsideText, folder.c_str(), "directory");
    ProviderMessage(text, kxplat::MB_OK | kxplat::MB_ICONEXCLAMATION);
    return "";
  }
  return name;
}

HRESULT CVyraQvceNode::OnOpenCamera() {
  bool ok = false;
  DataFolder(&ok);
  // A missing data folder counts as a failure from the start, so the message at the end appears
  // without a dialog having been shown.
  std::int32_t status = ok ? 0 : -1;
  if (ok) {
    const std::string name = ChooseDataFile("Camera (*.icd)|*.icd||", "icd", kCameraOutside);
    if (name.empty()) return S_OK;
    std::uint32_t types = 0, cameraType = 0;
    status = static_cast<std::int32_t>(imgrGetCameraType(DataPath(name).c_str(), &types, &cameraType));
    if (status == 0) {
      // `types` is a mask of the interface types the camera suits, so one common bit is enough.
      // OnOpenInterface, in contrast, asks for equal types.
      if (!(types & InterfaceType())) {
        ProviderMessage(kIncompatibleCamera, kxplat::MB_OK | kxplat::MB_ICONEXCLAMATION);
      } else if (!ReplaceCameraFile(name)) {
        ProviderMessage(kWrongNodeType, kxplat::MB_OK);
      }
    }
  }
  if (status != 0) ProviderMessage(kDamagedCamera, kxplat::MB_OK | kxplat::MB_ICONEXCLAMATION);
  return S_OK;
}

HRESULT CVyraQvceNode::OnOpenInterface() {
  const std::string name = ChooseDataFile("Interface (*.iid)|*.iid||", "iid", kInterfaceOutside);
  if (name.empty()) return S_OK;
  // The check ignores the extension, since IsInterfaceFileNameInUse strips it first. It comes
  // before the file is read, so a name in use is reported whatever the file holds.
  if (IsInterfaceFileNameInUse(name)) {
    ProviderMessage(kNameInUse, kxplat::MB_OK | kxplat::MB_ICONEXCLAMATION);
    return S_OK;
  }
  std::uint32_t type = 0;
  // An unreadable interface file ends the command without a message, and the node keeps its
  // present file.
  if (imgrGetInterfaceType(DataPath(name).c_str(), &type) != 0) return S_OK;
  if (type != InterfaceType()) {
    ProviderMessage(kWrongInterfaceType, kxplat::MB_OK | kxplat::MB_ICONEXCLAMATION);
    return S_OK;
  }
  CQvceVyraInterface *node = AsInterfaceNode();
  if (!node) {
    ProviderMessage(kWrongNodeType, kxplat::MB_OK);
    return S_OK;
  }
  node->SwitchInterfaceFile(name);
  return S_OK;
}

// --- Item ids -----------------------------------------------------------------------

kxplat::LPITEMIDLIST CVyraQvceNode::MakeItemId(const void *data, std::size_t n) {
  return kxnodefw::MakeProviderItem(data, n);
}

const std::uint8_t *CVyraQvceNode::GetItemKey() {
  const kxplat::LPCITEMIDLIST own = GetOwnItemId();
  if (!own || kxplat::ItemCount(own) < 18) return nullptr;
  // The key starts after the first 18 bytes of the node's own id; shorter ids have none. The
  // pointer leads into that id and must not be used once the id is replaced.
  return reinterpret_cast<const std::uint8_t *>(own) + 18;
}

HRESULT CVyraQvceNode::ChangeItemId(kxplat::LPCITEMIDLIST newOwnId, kxplat::BOOL notify) {
  CQvceNode *parent = Parent();
  if (notify && parent) {
    // The parent's map is keyed by the own id, so the node has to leave it under the old id and
    // come back under the new one. Changing the id in between would leave an entry that can't be
    // found.
    parent->RemoveChild(this, 0);
    SetItemId(newOwnId);
    parent->AddChild(this, 2);
  } else if (notify) {
    SetItemId(newOwnId);
  }
  // A private copy, because SetParentItemId below rebuilds the absolute id while the notifications
  // still need the earlier one.
  kxplat::LPITEMIDLIST old = kxplat::ILClone(GetAbsoluteItemId());
  SetParentItemId(parent ? parent->GetAbsoluteItemId() : nullptr);
  // Each provider child rebuilds its absolute id from ours; the children
  // map is keyed by own ids, which do not change.
  for (CVyraQvceNode *child : ProviderChildren()) child->ChangeItemId(child->GetOwnItemId(), 0);
  if (notify && kxnodefw::QvRoot().changeNotify) {
    const bool folder = (Attributes() & kxhost::SFGAO_FOLDER) != 0;
    // The first notification carries both ids, the second the old one alone. Folders and plain
    // items use different codes in each.
    kxnodefw::QvRoot().changeNotify(folder ? 0x20000 : 1, 0, old, GetAbsoluteItemId());
    kxnodefw::QvRoot().changeNotify(folder ? 16 : 4, 0, old, nullptr);
  }
  kxplat::CoTaskMemFree(old);
  return S_OK;
}

std::vector<CVyraQvceNode *> CVyraQvceNode::ProviderChildren() {
  std::vector<CVyraQvceNode *> children;
  DWORD count = 0;
  kxplat::LPITEMIDLIST *ids = nullptr;
  // A failed enumeration gives an empty list, which callers can't tell from a node without
  // children.
  if (EnumChildren(kxhost::SHCONTF_FOLDERS | kxhost::SHCONTF_NONFOLDERS, &count, &ids) < 0 || !ids) return children;
  for (DWORD i = 0; i < count; ++i) {
    if (auto *child = dynamic_cast<CVyraQvceNode *>(FindChild(ids[i]))) children.push_back(child);
    // The enumeration hands over the ids and the array that holds them. Each id is freed whether
    // or not its child belongs to this provider, and the array goes last.
    kxplat::CoTaskMemFree(ids[i]);
  }
  kxplat::CoTaskMemFree(ids);
  return children;
}

HRESULT CVyraQvceNode::RenameItem(const std::string &text) {
  const std::uint8_t *key = GetItemKey();
  // 34 is the 18 bytes before the key plus the 16 bytes of the key itself; a shorter id can't be
  // renamed.
  if (!key || kxplat::ItemCount(GetOwnItemId()) < 34) return kxplat::E_FAIL;
  // The new id keeps the 16 key bytes and gets the new text with a closing zero behind them. They
  // are copied first, because `key` points into the id that is about to be replaced.
  std::vector<std::uint8_t> data(key, key + 16);
  data.insert(data.end(), text.begin(), text.end());
  data.push_back(0);
  kxplat::LPITEMIDLIST id = MakeItemId(data.data(), data.size());
  if (!id) return kxplat::E_OUTOFMEMORY;
  const HRESULT r = ChangeItemId(id, 1);
  kxplat::CoTaskMemFree(id);
  return r;
}

kxplat::HWND CVyraQvceNode::GetTopLevelFocusWindow() {
  // GetFocus knows the windows of the calling thread only; if none of them has the focus, the
  // result is 0. Otherwise the loop climbs until a window has no parent.
  kxplat::HWND h = kxplat::GetFocus();
  if (!h) return 0;
  for (kxplat::HWND p = kxplat::GetParent(h); p; p = kxplat::GetParent(h)) h = p;
  return h;
}

}  // namespace qvvyra
