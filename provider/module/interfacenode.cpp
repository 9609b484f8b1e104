/*
 * Ties one installed board to one interface-file object, which is held in file_ and listed in the
 * shared InterfaceList() at the same time. InitInterface must run first: it makes the object, the
 * node id and the item id. After that a menu choice, the New command and Save As all go through
 * SwitchInterfaceFile, so that list, camera nodes, texts and property sheet follow the file
 * together. Menu command ids carry an index into the list from imgrFindInterfaces, which the
 * handler fetches again. The sheet functions fill the inherited sheet_ block and talk to the sheet
 * window under the shared mutex.
 */
#include "interfacenode.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "afxmenu.h"
#include "boardmodels.h"
#include "cfmobjects.h"
#include "com.h"
#include "imgr.h"
#include "interfaceenum.h"
#include "providermodule.h"
#include "qvrootimports.h"
#include "resources.h"
#include "videoview.h"
#include "winapi.h"

namespace qvvyra {

using kxplat::S_OK;

namespace {

constexpr UINT kStrProperties = 57610;


// A save dialog of the interface commands, in the DATA folder.
bool ChooseInterfaceToSave(const std::string &initialName, std::string *fileName) {
  std::string path;
  return ChooseDataFileToSave("Interface (*.iid)|*.iid||", "iid", initialName, &path, fileName);
}

void Warn(const char *text) { ProviderMessage(text, kxplat::MB_OK | kxplat::MB_ICONEXCLAMATION); }

}  // namespace

CQvceVyraInterface::CQvceVyraInterface() {
  nameNode_ = new kxnodes::CQvceVyraAttribute(1, "Name");
  serialNode_ = new kxnodes::CQvceVyraAttribute(0, "Serial Number");
  descriptionNode_ = new kxnodes::CQvceVyraAttribute(1, "Description");
  attributes_ = {nameNode_, serialNode_, descriptionNode_};
  SetBoardNodeResources();
  InitCommands();
  for (UINT id : std::initializer_list<UINT>{kCmdInsert, kCmdDelete, kCmdSave, kCmdHistogram, kCmdSaveImage, kCmdOpenCamera, kCmdSnap})
    EnableCommand(id, 0, 0);
  EnableCommand(kCmdGrab, 0, 1);
}

CQvceVyraInterface::~CQvceVyraInterface() {
  if (rightView_ && kxplat::IsWindow(rightView_)) {
    // SendMessageA returns only after the view has handled the message, so the view has been told
    // before the node goes. The close is merely posted and is handled later, when this object may
    // no longer exist.
    kxplat::SendMessageA(rightView_, kForgetNodeMessage, 0, 0);
    kxplat::PostMessageA(rightView_, kxplat::WM_CLOSE, 0, 0);
  }
  // Attribute nodes never added to the tree are still ours.
  for (kxnodes::CQvceVyraAttribute *a : attributes_)
    if (a->Parent() != this) delete a;
  if (file_) {
    // Taken off the shared list before it is deleted, or InterfaceList() would keep a dangling
    // pointer.
    RemoveFromInterfaceList(file_);
    delete file_;
    file_ = nullptr;
  }
  // Without InitInterface nodeId_ is still 0xFFFFFFFF. The highest id ever given out is
  // 0xFFFEFFFF, so nothing is erased then.
  UnregisterInterfaceNode(nodeId_);
}

HRESULT CQvceVyraInterface::InitCommands() {
  CVyraQvceNode::InitCommands();
  // The 101 ids from 4496 to 4596 share one handler: IdCommand passes the id to
  // OnChooseInterfaceFile, which subtracts 4496 to get an index.
  for (UINT id = kFirstInterfaceFileCommand; id <= kLastInterfaceFileCommand; ++id)
    SetIdHandler(id, static_cast<kxnodefw::IdHandler>(&CQvceVyraInterface::IdCommand));
  AddOwnCommand(
      kNewInterfaceCommand,
      [](kxhost::IQvceNode *node) { return static_cast<CQvceVyraInterface *>(static_cast<CQvceNode *>(node))->CreateNewInterface(); },
      3, 4);
  return S_OK;
}

std::uint32_t CQvceVyraInterface::InterfaceTypeOfBoard() const { return VyraBoardKind(kind_).interfaceType; }

std::string CQvceVyraInterface::FileStem() const { return file_ ? StripExtension(file_->GetFileName()) : ""; }

void CQvceVyraInterface::ShowTexts(kxplat::BOOL notifyPanes) {
  if (!file_) return;
  SetStatusText(file_->GetModelName().c_str(), 0, notifyPanes);
  SetStatusText(file_->GetDescription().c_str(), 1, notifyPanes);
  SetDescriptionText(file_->GetDescription().c_str());
  SetTypeText(kInterfaceTypeText);
  SetDisplayName((file_->GetModelName() + " : " + FileStem()).c_str(), 0);
}

HRESULT CQvceVyraInterface::InitInterface(std::uint32_t serial, std::uint32_t kind, const std::string &name) {
  // Allocated before anything else is touched: on failure file_ stays null and nodeId_ stays
  // 0xFFFFFFFF, and the other methods test file_ for that.
  auto *file = new (std::nothrow) CCFMinterface(serial, kind, name);
  if (!file) return kxplat::E_OUTOFMEMORY;
  file_ = file;
  InterfaceList().push_back(file_);
  nodeId_ = RegisterInterfaceNode(this);
  sheet_.nodeId = nodeId_;
  kind_ = kind;
  serial_ = serial;
  nameNode_->SetTextValue(file_->GetModelName().c_str());
  serialNode_->SetNumberValue(serial);
  descriptionNode_->SetTextValue(file_->GetDescription().c_str());
  ShowTexts(1);
  char full[128];
  std::snprintf(full, sizeof full, "Quorvan %s", file_->GetModelName().c_str());
  SetFullName(full);
  // Item id data: four 32-bit words (1, serial, kind, 0), then the file name and a zero byte. For
  // "img0.iid" that is 16 + 8 + 1 = 25 bytes.
  std::vector<std::uint8_t> data(16, 0);
  const std::uint32_t words[4] = {1, serial, kind, 0};
  std::memcpy(data.data(), words, sizeof words);
  data.insert(data.end(), name.begin(), name.end());
  data.push_back(0);
  kxplat::LPITEMIDLIST id = MakeItemId(data.data(), data.size());
  SetItemId(id);
  kxplat::CoTaskMemFree(id);
  return S_OK;
}

bool CQvceVyraInterface::SwitchInterfaceFile(const std::string &name) {
  // The new file object first: a board keeps its file when the other one
  // cannot be had.
  auto *next = new (std::nothrow) CCFMinterface(serial_, kind_, name);
  if (!next) return false;
  // No record means the file cannot be used. The new object is in no list yet, so deleting it
  // leaves the node as it was.
  if (!next->GetInterfaceRecord()) {
    delete next;
    return false;
  }
  if (file_) {
    RemoveFromInterfaceList(file_);
    delete file_;
  }
  file_ = next;
  InterfaceList().push_back(file_);
  for (CVyraQvceNode *camera : ProviderChildren()) camera->TakeCameraFrom(file_, 1);
  RenameItem(name);
  ShowTexts(0);
  if (kxnodefw::QvRoot().changeNotify) kxnodefw::QvRoot().changeNotify(0x1000, 0x1000, GetAbsoluteItemId(), nullptr);
  // Cuts the last four characters, the length of ".iid": "img1.iid" becomes "img1", and a name of
  // four characters or fewer becomes empty.
  CVyraInterfaceEnum::RenameInterface(serial_, name.size() > 4 ? name.substr(0, name.size() - 4) : std::string());
  // Last, since FillSheetBlock reads the record, the camera and the caption from file_.
  ReplaceProperties(0);
  return true;
}

// --- Context menu -------------------------------------------------------------------

HRESULT CQvceVyraInterface::AddContextMenuItems(kxhost::HMENU menu, UINT firstId) {
  std::uint32_t count = 0;
  IMGR_INTERFACE_ENTRY *list = nullptr;
  if (imgrFindInterfaces(&count, &list) != 0 || !list) {
    if (list) imgrFree(list);
    return S_OK;
  }
  const kxhost::HMENU popup = kxmfc::CreatePopupMenu();
  const std::uint32_t type = InterfaceTypeOfBoard();
  for (std::uint32_t i = 0; i < count; ++i) {
    // Files for other board types are left out, but i still counts them. With entries 0 and 2
    // fitting, the commands are firstId + 4496 and firstId + 4498, so the index stays valid for
    // the full list that OnChooseInterfaceFile reads.
    if (!(list[i].InterfaceType & type)) continue;
    // One byte longer than the field and zeroed, so the text ends even when FileName fills its
    // whole array.
    char file[sizeof list[i].FileName + 1] = {};
    std::memcpy(file, list[i].FileName, sizeof list[i].FileName);
    kxmfc::AppendMenuA(popup, kxmfc::MF_STRING, firstId + kFirstInterfaceFileCommand + i, StripExtension(file).c_str());
  }
  const bool grey = AcquisitionState() == 1 || !rightView_ || !kxplat::IsWindow(rightView_);
  const UINT state = grey ? kxplat::MF_GRAYED : 0u;
  kxmfc::InsertMenuA(menu, 0, kxplat::MF_BYPOSITION | kxmfc::MF_POPUP | state, popup, "Interface");
  kxmfc::InsertMenuA(menu, 1, kxplat::MF_BYPOSITION | kxmfc::MF_STRING | state, firstId + kNewInterfaceCommand,
                     "New...");
  imgrFree(list);
  return S_OK;
}

HRESULT CQvceVyraInterface::OnChooseInterfaceFile(UINT id) {
  std::uint32_t count = 0;
  IMGR_INTERFACE_ENTRY *list = nullptr;
  if (imgrFindInterfaces(&count, &list) != 0 || !list) {
    if (list) imgrFree(list);
    return kEUnexpected;
  }
  // The lower bound is tested first because the subtraction is unsigned. With 3 entries, id 4498
  // gives index 2 and passes; id 4499 gives 3 and is refused.
  if (id < kFirstInterfaceFileCommand || id - kFirstInterfaceFileCommand >= count) {
    imgrFree(list);
    return kEUnexpected;
  }
  char file[sizeof list[0].FileName + 1] = {};
  std::memcpy(file, list[id - kFirstInterfaceFileCommand].FileName, sizeof list[0].FileName);
  imgrFree(list);
  if (IsInterfaceFileNameInUse(file))
    Warn(kNameInUse);
  else
    SwitchInterfaceFile(file);
  return S_OK;
}

HRESULT CQvceVyraInterface::CreateNewInterface() {
  std::string name;
  if (!ChooseInterfaceToSave("untitled", &name)) return S_OK;
  // The name is tested before anything is written: another board's file
  // must not be overwritten.
  if (IsInterfaceFileNameInUse(name)) {
    Warn(kNameInUse);
    return S_OK;
  }
  const std::uint32_t type = InterfaceTypeOfBoard();
  const std::uint32_t status = IsAnalogType(type) ? CCFMinterface::CreateAnalogInterfaceFile(name, serial_, type)
                                                  : CCFMinterface::CreateDigitalInterfaceFile(name, serial_, type);
  // Read as signed, a status with the top bit set is negative and means failure; zero and positive
  // values go on.
  if (static_cast<std::int32_t>(status) < 0) {
    Warn(kCreateFailed);
    return S_OK;
  }
  SwitchInterfaceFile(name);
  return S_OK;
}

HRESULT CQvceVyraInterface::OnInsert() {
  ProviderMessage("OnNewInterface", kxplat::MB_OK);
  return 0;
}

HRESULT CQvceVyraInterface::OnSaveAs() {
  std::string name;
  if (!file_ || !ChooseInterfaceToSave(file_->GetFileName(), &name)) return S_OK;
  if (IsInterfaceFileNameInUse(name)) {
    Warn(kNameInUse);
    return S_OK;
  }
  // The board moves to the new file only after the save answered 0; a successful switch builds a
  // fresh object for it and deletes the one just saved.
  if (file_->Save(name, false) == 0) SwitchInterfaceFile(name);
  return S_OK;
}

HRESULT CQvceVyraInterface::OnSave() {
  if (file_) file_->Save("", true);
  EnableCommand(kCmdSave, 0, 1);
  return S_OK;
}

HRESULT CQvceVyraInterface::OnUnSelected(kxplat::HWND) {
  if (rightView_ && !kxplat::IsWindow(rightView_)) rightView_ = 0;
  return 0;
}

PCI_VYRA_INTERFACE *CQvceVyraInterface::GetInterfaceRecord() { return file_ ? file_->GetInterfaceRecord() : nullptr; }
CameraInfo *CQvceVyraInterface::GetCameraInfo() { return file_ ? file_->GetDefaultCameraInfo() : nullptr; }

std::uint32_t CQvceVyraInterface::GetChannel() {
  const PCI_VYRA_INTERFACE *record = GetInterfaceRecord();
  return record ? record->DefaultChannel : 0;
}

HRESULT CQvceVyraInterface::ReloadCamera() {
  // Channels are walked from 0 up to the first one without a camera, so a gap would end the loop.
  if (file_)
    for (std::uint32_t channel = 0; CCFMcamera *camera = file_->GetCamera(channel); ++channel) camera->Reload();
  ReplaceProperties(0);
  return S_OK;
}

// False also when no child sits on the default channel; otherwise the child's own answer is passed
// on.
bool CQvceVyraInterface::ReplaceCameraFile(const std::string &name) {
  // The child camera node of the default channel takes it.
  for (CVyraQvceNode *child : ProviderChildren())
    if (child->GetChannel() == GetChannel()) return child->ReplaceCameraFile(name);
  return false;
}

// --- Property sheet ----------------------------------------------------------------

void CQvceVyraInterface::FillSheetBlock(kxplat::HWND frame, std::uint32_t show) {
  sheet_.parentWindow = 0;  // the desktop
  sheet_.interfaceRecord = GetInterfaceRecord();
  sheet_.cameraObject = GetCameraInfo();
  sheet_.frameWindow = frame;
  sheet_.interfaceType = static_cast<std::int32_t>(sheet_.interfaceRecord ? sheet_.interfaceRecord->Type : 0);
  sheet_.runMode = runMode_;
  sheet_.openCount += 1;
  sheet_.mutex = PropertySheetMutex();
  sheet_.showFlag = show;
  sheet_.channel = GetChannel();
  sheet_.nodeId = nodeId_;
  CString properties;
  LoadResourceString(&properties, kStrProperties);
  caption_ = (file_ ? file_->GetModelName() : std::string()) + " : " + FileStem() + " " + properties.str();
  sheet_.caption = kxmfc::MakeSheetCaption(caption_);
  int x = 0, y = 0;
  LoadPosition(kPropPagesPosition, &x, &y);
  sheet_.x = x;
  sheet_.y = y;
}

const SheetKind kInterfaceSheet = {
    "Interface OnProperties1",           "Interface OnProperties2",   "Interface ReplaceProperties1",
    "Interface ReplaceProperties Set Event", "Interface ReplaceProperties2", vyrapanels::CreateInterfacePropertiesThread,
};

HRESULT CQvceVyraInterface::OnProperties() { return OpenSheet(kInterfaceSheet); }

HRESULT CQvceVyraInterface::ReplaceProperties(kxplat::HWND frame) { return ReplaceSheet(kInterfaceSheet, frame, true); }

HRESULT CQvceVyraInterface::SaveTabParam(PCI_VYRA_INTERFACE *record) {
  // Looked up here to avoid waiting for the mutex in vain, and again below, since the sheet may
  // close during the wait.
  if (!SheetWindow()) return 0;
  const bool owned = TakeSheetMutex("Interface SaveTabParam");
  if (!owned) return 0;
  if (const kxplat::HWND sheet = SheetWindow()) {
    // Both calls are synchronous: the sheet has dealt with the record and the camera before the
    // mutex is given back.
    kxplat::SendMessageA(sheet, kSheetMessage, kSheetSaveInterface,
                         static_cast<kxplat::LPARAM>(reinterpret_cast<std::uintptr_t>(record)));
    kxplat::SendMessageA(sheet, kSheetMessage, kSheetSaveCamera,
                         static_cast<kxplat::LPARAM>(reinterpret_cast<std::uintptr_t>(GetCameraInfo())));
  }
  GiveSheetMutex(true);
  return 0;
}

HRESULT CQvceVyraInterface::CreateView(const kxplat::RECT &rect, kxplat::HWND parent, kxplat::IUnknown *browser,
                                       kxplat::IUnknown *second, kxplat::IUnknown *third, kxplat::HWND *out) {
  auto *view = new CRightView(this, browser, second, third);
  kxplat::HWND window = 0;
  // If Create fails the view is deleted here and window stays 0; that 0 then goes to rightView_,
  // *out and CurrentViewWindow(), so a failed view leaves no stale handle behind.
  if (view->Create(rect, parent)) window = view->m_hWnd;
  else delete view;
  rightView_ = window;
  if (out) *out = window;
  CurrentViewWindow() = window;
  ReplaceProperties(window);
  return kxplat::E_NOTIMPL;
}

}  // namespace qvvyra
