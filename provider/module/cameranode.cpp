/*
 * Puts one camera channel of a board into the explorer tree, with its icons, texts, context menu,
 * commands, views and property sheet. The node only points to a CCFMcamera, which the interface
 * file object owns. A change of file goes through ChangeCameraFile to the owner's ReplaceCamera,
 * which destroys the old object, and SetCameraObject then moves the node to the new one. Menu
 * entries carry numbers that the command handlers turn back into a catalogue entry or a table row.
 * Saving first collects the edits of an open sheet, and the view list is changed under a mutex
 * shared with the grab worker.
 */
#include "cameranode.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <thread>
#include <vector>

#include "afxext.h"
#include "afxmenu.h"
#include "catalogue.h"
#include "cfmobjects.h"
#include "com.h"
#include "imgr.h"
#include "interfaceenum.h"
#include "interfacenode.h"
#include "providermodule.h"
#include "qvrootimports.h"
#include "resources.h"
#include "videoview.h"
#include "vyrarecords.h"
#include "winapi.h"

namespace qvvyra {

using kxplat::S_OK;

namespace {
constexpr UINT kStrProperties = 57610, kStrSetAsDefault = 57615, kStrSetAsDefaultStatus = 57616;
constexpr char kCameraFilter[] = "Camera (*.icd)|*.icd||";
constexpr HRESULT kEInvalidArg = static_cast<HRESULT>(0x80070057u);
}  // namespace

// A row's position is its command's distance from kFirstNewCameraCommand, so the rows must keep
// step with that id range: "NTSC S-Video", at index 3, answers kFirstNewCameraCommand + 3.
const NewCameraKind kNewCameraKinds[7] = {
    {"RS-170", 15, 0, 15}, {"CCIR", 15, 2, 15},        {"NTSC", 15, 1, 15},     {"NTSC S-Video", 8, 8, 8},
    {"PAL", 15, 3, 15},    {"PAL S-Video", 8, 7, 8},   {"Area Scan", 5, 4, 5},
};

CQvceVyraCamera::CQvceVyraCamera() {
  SetBoardNodeResources();
  InitCommands();
  for (UINT id : {kCmdInsert, kCmdDelete, kCmdOpenInterface}) EnableCommand(id, 0, 0);
  EnableCommand(kCmdSave, 0, 1);
  runMode_ = 0;
}

HRESULT CQvceVyraCamera::InitCommands() {
  CVyraQvceNode::InitCommands();
  // Each of the two id ranges shares one handler, because the id itself carries the choice.
  for (UINT id = kFirstCameraFileCommand; id <= kLastCameraFileCommand; ++id)
    SetIdHandler(id, static_cast<kxnodefw::IdHandler>(&CQvceVyraCamera::ChooseCommand));
  for (UINT id = kFirstNewCameraCommand; id <= kLastNewCameraCommand; ++id)
    SetIdHandler(id, static_cast<kxnodefw::IdHandler>(&CQvceVyraCamera::NewCommand));
  // The casts in the handler are unchecked, so this command may only be run on a camera node.
  AddOwnCommand(
      kCmdSetAsDefault,
      [](kxhost::IQvceNode *node) { return static_cast<CQvceVyraCamera *>(static_cast<CQvceNode *>(node))->OnSetAsDefault(); },
      kStrSetAsDefault, kStrSetAsDefaultStatus);
  return S_OK;
}

// Also false without a camera; the menu and the file choice then use the digital catalogue.
bool CQvceVyraCamera::IsIniCamera() const { return camera_ && camera_->IsOldStyle(); }

void CQvceVyraCamera::ShowTexts(kxplat::BOOL notifyPanes) {
  SetStatusText(camera_->GetFileName().c_str(), 0, notifyPanes);
  SetStatusText(camera_->GetTypeText().c_str(), 1, notifyPanes);
  SetStatusText(camera_->GetDescription().c_str(), 2, notifyPanes);
  SetDescriptionText(camera_->GetDescription().c_str());
  SetTypeText(camera_->GetTypeText().c_str());
  SetDisplayName(StripExtension(camera_->GetDisplayText()).c_str(), 0);
}

void CQvceVyraCamera::InitCamera(CQvceVyraInterface *owner, CCFMcamera *camera, std::uint32_t channel) {
  camera_ = camera;
  channel_ = channel;
  // The upper half comes from the board's node and the lower half is the channel: board id
  // 0x00030000 and channel 2 give 0x00030002. Without an owner the upper half is 0.
  nodeId_ = ((owner ? owner->NodeId() : 0u) & 0xFFFF0000u) | (camera->GetChannel() & 0xFFFFu);
  sheet_.nodeId = nodeId_;
  if (camera->IsValid())
    SetIcons(kCameraIcon, kCameraOpenIcon);
  else
    SetIcons(kBadCameraIcon, kBadCameraOpenIcon);
  ShowTexts(1);
  char full[300];
  std::snprintf(full, sizeof full, kCameraFullNameFormat, camera->GetFileName().c_str());
  SetFullName(full);
  const std::string &text = camera->GetDisplayText();
  // The item's data is four 32-bit words, the channel in the second, then the display text and a
  // zero: a text of 17 characters makes 16 + 17 + 1 = 34 bytes.
  std::vector<std::uint8_t> data(16, 0);
  const std::uint32_t words[4] = {1, channel, 0, 0};
  std::memcpy(data.data(), words, sizeof words);
  data.insert(data.end(), text.begin(), text.end());
  data.push_back(0);
  kxplat::LPITEMIDLIST id = MakeItemId(data.data(), data.size());
  SetItemId(id);
  kxplat::CoTaskMemFree(id);
}

// The camera must not be null. camera_ is set first because ShowTexts and ReplaceProperties below
// read it. Save is switched off for an invalid camera, but a valid one does not switch it on.
void CQvceVyraCamera::SetCameraObject(CCFMcamera *camera, kxplat::BOOL notify, kxplat::BOOL rename) {
  camera_ = camera;
  if (camera->IsValid()) {
    SetIcons(kCameraIcon, kCameraOpenIcon);
    EnableCommand(kCmdSnap, 1, 0);
    EnableCommand(kCmdSaveAs, 1, 0);
    EnableCommand(kCmdProperties, 1, 1);
    acquisition_->SetRefused(false);
  } else {
    SetIcons(kBadCameraIcon, kBadCameraOpenIcon);
    for (UINT id : {kCmdSnap, kCmdSave, kCmdSaveAs}) EnableCommand(id, 0, 0);
    EnableCommand(kCmdProperties, 0, 1);
    acquisition_->SetRefused(true);
  }
  if (rename) RenameItem(camera->GetDisplayText());
  ShowTexts(0);
  if (notify && kxnodefw::QvRoot().changeNotify) {
    kxplat::LPCITEMIDLIST item = GetAbsoluteItemId();
    kxnodefw::QvRoot().changeNotify(0x20000, 0x1000, item, item);
  }
  ReplaceProperties(0);
}

// Names are compared without extension, so choosing the file the channel already has does nothing.
// A null from ReplaceCamera means the old object is still alive and camera_ stays usable;
// otherwise the old object is gone and camera_ must move at once.
void CQvceVyraCamera::ChangeCameraFile(const std::string &name, kxplat::BOOL notify, kxplat::BOOL rename) {
  if (!camera_ || StripExtension(camera_->GetFileName()) == StripExtension(name)) return;
  CCFMinterface *owner = camera_->GetOwner();
  if (CCFMcamera *next = owner ? owner->ReplaceCamera(name, channel_) : nullptr) SetCameraObject(next, notify, rename);
}

bool CQvceVyraCamera::ReplaceCameraFile(const std::string &name) {
  const CCFMcamera *before = camera_;
  ChangeCameraFile(name, 1, 1);
  // A channel that already had the file counts as success, though ChangeCameraFile then did
  // nothing.
  return camera_ != before || (camera_ && StripExtension(camera_->GetFileName()) == StripExtension(name));
}

// A null file, or a channel the file does not have, leaves the node as it was.
void CQvceVyraCamera::TakeCameraFrom(CCFMinterface *file, kxplat::BOOL rename) {
  if (CCFMcamera *camera = file ? file->GetCamera(channel_) : nullptr) SetCameraObject(camera, 0, rename);
}

void CQvceVyraCamera::AddToCameraCatalogue(const std::string &name) {
  if (!IsIniCamera()) return;
  const std::string key = CameraDisplayName(name);
  CameraGroup &group = AnalogCatalogue()[kAnalogMaker];
  if (group.count(key)) return;
  // One past the largest index: the group's count may name another entry.
  std::uint32_t index = 0;
  // With indexes 0 and 2 in the group the new entry gets 3; the count, 2, would repeat an index in
  // use. An empty group starts at 0.
  for (const auto &[k, entry] : group) index = std::max(index, entry.index + 1);
  group[key] = CatalogueCamera{index, camera_->GetInterfaceTypes()};
}

// --- Context menu -------------------------------------------------------------------

HRESULT CQvceVyraCamera::AddContextMenuItems(kxhost::HMENU menu, UINT firstId) {
  const bool valid = camera_ && camera_->IsValid();
  const bool running = AcquisitionState() == 1 || AcquisitionState() == 2;
  // Snap and Grab both need a view and a valid camera. While an acquisition runs, Snap is grayed
  // and Grab gets a check mark.
  UINT snap = (views_.empty() || !valid) ? kxplat::MF_GRAYED : 0u, grab = snap;
  const UINT popupState = running ? kxplat::MF_GRAYED : 0u;
  if (running) {
    snap = kxplat::MF_GRAYED;
    grab |= kxmfc::MF_CHECKED;
  }
  const std::uint32_t types = camera_ ? camera_->GetInterfaceTypes() : 0;
  const int barHeight = kxmfc::GetSystemMetrics(kxmfc::SM_CYMENU);
  const int screen = kxmfc::GetSystemMetrics(kxplat::SM_CYSCREEN);
  auto listGroup = [&](kxhost::HMENU popup, const CameraGroup &group) {
    int sum = 0;
    for (const auto &[key, entry] : group) {
      UINT flags = kxmfc::MF_STRING;
      if (sum + barHeight > screen) {
        flags |= kxmfc::MF_MENUBARBREAK;
        sum = 0;
      }
      sum += barHeight;
      // An entry is offered only if it shares a type bit with the camera. Its command id is built
      // from its stored index, not its place in the menu, so entries left out do not shift the
      // others.
      if (entry.interfaceTypes & types)
        kxmfc::AppendMenuA(popup, flags, firstId + kFirstCameraFileCommand + entry.index, key.c_str());
    }
  };
  const kxhost::HMENU cameras = kxmfc::CreatePopupMenu();
  const kxhost::HMENU fresh = kxmfc::CreatePopupMenu();
  if (IsIniCamera()) {
    for (const auto &[maker, group] : AnalogCatalogue()) listGroup(cameras, group);
    for (std::size_t i = 0; i < std::size(kNewCameraKinds); ++i)
      if (types & kNewCameraKinds[i].listedFor)
        kxmfc::AppendMenuA(fresh, kxmfc::MF_STRING, firstId + kFirstNewCameraCommand + static_cast<UINT>(i),
                           kNewCameraKinds[i].text);
  } else {
    for (const auto &[maker, group] : DigitalCatalogue()) {
      const kxhost::HMENU sub = kxmfc::CreatePopupMenu();
      listGroup(sub, group);
      kxmfc::AppendMenuA(cameras, kxmfc::MF_POPUP, sub, maker.c_str());
    }
    kxmfc::AppendMenuA(fresh, kxmfc::MF_STRING | kxplat::MF_GRAYED, kCmdNew, "Digital");
  }
  UINT setDefault = popupState;
  const PCI_VYRA_INTERFACE *record = GetInterfaceRecord();
  if (valid && record && record->DefaultChannel == camera_->GetChannel()) setDefault |= kxmfc::MF_CHECKED;
  if (!valid) setDefault |= kxplat::MF_GRAYED;
  using kxplat::MF_BYPOSITION;
  // Inserting at 0, 1, 2 and so on puts the items in this order ahead of what the menu already
  // holds. Camera and New are grayed while an acquisition runs, so the file cannot be switched
  // under it from this menu.
  kxmfc::InsertMenuA(menu, 0, MF_BYPOSITION | kxmfc::MF_POPUP | popupState, cameras, "Camera");
  kxmfc::InsertMenuA(menu, 1, MF_BYPOSITION | kxmfc::MF_POPUP | popupState, fresh, "New");
  kxmfc::InsertMenuA(menu, 2, MF_BYPOSITION | kxplat::MF_SEPARATOR, 0, nullptr);
  kxmfc::InsertMenuA(menu, 3, MF_BYPOSITION | kxmfc::MF_STRING | snap, firstId + kCmdSnap, "Snap");
  kxmfc::InsertMenuA(menu, 4, MF_BYPOSITION | kxmfc::MF_STRING | grab, firstId + kCmdGrab, "Grab");
  kxmfc::InsertMenuA(menu, 5, MF_BYPOSITION | kxplat::MF_SEPARATOR, 0, nullptr);
  kxmfc::InsertMenuA(menu, 6, MF_BYPOSITION | kxmfc::MF_STRING | setDefault, firstId + kCmdSetAsDefault,
                     "Set As Default");
  return S_OK;
}

// --- Commands -------------------------------------------------------------------------

HRESULT CQvceVyraCamera::OnChooseCameraFile(UINT id) {
  const Catalogue &catalogue = IsIniCamera() ? AnalogCatalogue() : DigitalCatalogue();
  // Reverses the menu's numbering: the id kFirstCameraFileCommand + 4 finds the entry with index
  // 4. A key without extension is fine, since ReplaceCamera adds it.
  for (const auto &[maker, group] : catalogue)
    for (const auto &[key, entry] : group)
      if (entry.index + kFirstCameraFileCommand == id) {
        ChangeCameraFile(key, 1, 1);
        return S_OK;
      }
  return kEUnexpected;
}

HRESULT CQvceVyraCamera::CreateNewCamera(UINT id) {
  if (id < kFirstNewCameraCommand || id > kLastNewCameraCommand) return kEInvalidArg;
  const NewCameraKind &kind = kNewCameraKinds[id - kFirstNewCameraCommand];
  std::string path, name;
  // Cancelling the file dialog is no error and leaves everything as it was.
  if (!ChooseDataFileToSave(kCameraFilter, "icd", "untitled", &path, &name)) return S_OK;
  IMGR_OBJECT *handle = nullptr;
  std::int32_t status = imgrNewCamera(&handle, kind.interfaceTypes, kind.cameraType);
  if (status >= 0) status = imgrSaveCamera(handle, name.c_str());
  // The handle serves only to write the file and is disposed after a failure too. ChangeCameraFile
  // has the channel open the file by name.
  if (handle) imgrDispose(handle);
  if (status < 0) {
    ProviderMessage(kNewCameraFailed, kxplat::MB_OK | kxplat::MB_ICONEXCLAMATION);
    return S_OK;
  }
  // The channel takes the new file only if the kind shares an interface type with its camera;
  // otherwise the file is made but the channel keeps what it has.
  if (camera_ && (kind.interfaceTypes & camera_->GetInterfaceTypes())) ChangeCameraFile(name, 1, 1);
  AddToCameraCatalogue(name);
  return S_OK;
}

HRESULT CQvceVyraCamera::OnSetAsDefault() {
  PCI_VYRA_INTERFACE *record = GetInterfaceRecord();
  if (!record || !camera_ || !camera_->GetOwner()) return S_OK;
  // Set before the save, so that the default camera written along with the interface file is this
  // channel's.
  record->DefaultChannel = channel_;
  camera_->GetOwner()->Save("", true);
  return S_OK;
}

// Sends the record first and the camera info second. The window test before the mutex spares the
// wait when no sheet is open; the one under the mutex decides, as the sheet may have gone in
// between.
void CQvceVyraCamera::SendToSheet(CVyraQvceNode *node, std::uint32_t recordBits, std::uint32_t cameraBits,
                                  PCI_VYRA_INTERFACE *record, const char *waiter) {
  if (!node->SheetWindow()) return;
  // The sheet thread may destroy the sheet: its window is read and used
  // while the mutex is held.
  if (!TakeSheetMutex(waiter)) return;
  if (const kxplat::HWND sheet = node->SheetWindow()) {
    kxplat::SendMessageA(sheet, kSheetMessage, recordBits,
                         static_cast<kxplat::LPARAM>(reinterpret_cast<std::uintptr_t>(record)));
    kxplat::SendMessageA(sheet, kSheetMessage, cameraBits,
                         static_cast<kxplat::LPARAM>(reinterpret_cast<std::uintptr_t>(GetCameraInfo())));
  }
  GiveSheetMutex(true);
}

// Edits may sit in this node's sheet or in the board's, so both are asked to store theirs. A
// parent that is no interface node is passed over.
HRESULT CQvceVyraCamera::SaveTabParam(PCI_VYRA_INTERFACE *record) {
  SendToSheet(this, kSheetSaveInterface, kSheetSaveCamera, record, "Camera SaveTabParam");
  if (CVyraQvceNode *parent = dynamic_cast<CVyraQvceNode *>(Parent()); parent && parent->AsInterfaceNode())
    SendToSheet(parent, kSheetSaveInterface, kSheetSaveCamera, record, "Camera SaveTabParam");
  return S_OK;
}

// The order matters: the sheet stores its edits, the camera is written, the listed interface
// objects reload their channels with the same file, and only then does the sheet load again,
// because a reload replaces handles and camera contents.
HRESULT CQvceVyraCamera::OnSave() {
  if (!camera_ || !camera_->IsValid()) return S_OK;
  SendToSheet(this, kSheetSaveInterface, kSheetSaveCamera, GetInterfaceRecord(), "Camera OnSave1");
  camera_->Save("");
  const std::string file = camera_->GetFileName();
  for (CCFMinterface *object : InterfaceList()) object->ReloadCameras(file);
  SendToSheet(this, kSheetLoadInterface, kSheetLoadCamera, GetInterfaceRecord(), "Camera OnSave2");
  EnableCommand(kCmdSave, 0, 1);
  return S_OK;
}

HRESULT CQvceVyraCamera::OnSaveAs() {
  if (!camera_ || !camera_->IsValid()) return S_OK;
  std::string path, name;
  if (!ChooseDataFileToSave(kCameraFilter, "icd", camera_->GetFileName(), &path, &name)) return S_OK;
  // Saving under a name writes only the camera file. Switching the channel to it, and writing the
  // interface file with the new name, is left to ChangeCameraFile.
  if (camera_->Save(name) == 0) {
    ChangeCameraFile(name, 1, 1);
    AddToCameraCatalogue(name);
  }
  return S_OK;
}

HRESULT CQvceVyraCamera::CreateView(const kxplat::RECT &rect, kxplat::HWND parent, kxplat::IUnknown *browser,
                                    kxplat::IUnknown *second, kxplat::IUnknown *third, kxplat::HWND *out) {
  auto *view = new CVidWin(this, browser, second, third);
  kxplat::HWND window = 0;
  if (view->Create(rect, parent)) window = view->m_hWnd;
  else delete view;  // no window, nothing deletes it else
  acquisition_->SetRefused(!camera_ || !camera_->IsValid());
  if (window) {
    // The grab worker reads the list while it holds the grab mutex.
    const bool owned = TakeGrabMutex("CreateView GrabThread");
    AddView(window);
    if (owned) kxplat::ReleaseMutex(acquisition_->GrabBlock().grabMutex);
    CurrentViewWindow() = window;
    view->ShowImage(acquisition_->Width(), acquisition_->Height());
    // Open sheets report to the first view.
    if (ViewList().size() == 1) {
      ReplaceProperties(window);
      auto *parentNode = dynamic_cast<CVyraQvceNode *>(Parent());
      if (CQvceVyraInterface *board = parentNode ? parentNode->AsInterfaceNode() : nullptr) board->ReplaceProperties(window);
    }
  }
  // A window that could not be made shows only as a zero here, as the result is S_OK either way.
  if (out) *out = window;
  return S_OK;
}

// True means the caller owns the mutex and must release it. During a grab it polls with a zero
// wait and sets the paint event on each round, because a blocking wait would stop both threads,
// each waiting for the other. Once no grab runs, a blocking wait is enough.
bool CQvceVyraCamera::TakeGrabMutex(const char *waiter) {
  vyraacquire::GrabThreadBlock &grab = acquisition_->GrabBlock();
  if (!grab.grabMutex) return false;
  // The worker holds the mutex while it waits for this thread to paint its
  // frame: the paint event lets it go on to where it gives the mutex back.
  while (acquisition_->Grabbing()) {
    if (grab.paintEvent) kxplat::SetEvent(grab.paintEvent);
    if (vyrapanels::OwnsAfterWait(kxplat::WaitForSingleObject(grab.grabMutex, 0))) return true;
    std::this_thread::yield();
  }
  return vyrapanels::OwnsAfterWait(vyrapanels::WaitForMutex(grab.grabMutex, kxplat::INFINITE, waiter));
}

HRESULT CQvceVyraCamera::OnUnSelected(kxplat::HWND view) {
  // Waiting workers go on to the point where they give their mutexes back.
  vyraacquire::GrabThreadBlock &grab = acquisition_->GrabBlock();
  vyraacquire::MultiSnapBlock &multi = acquisition_->MultiBlock();
  if (multi.event) kxplat::SetEvent(multi.event);
  // The grab mutex is taken before the multi-snap one. Code that needs both must keep this order,
  // or two threads could each hold one and wait for the other.
  const bool ownsGrab = TakeGrabMutex("OnUnselected Grab Mutex");
  const bool ownsMulti = multi.mutex && vyrapanels::OwnsAfterWait(vyrapanels::WaitForMutex(
                                            multi.mutex, kxplat::INFINITE, "OnUnselected MultSnap Mutex"));
  const bool last = RemoveView(view);
  if (ownsMulti) kxplat::ReleaseMutex(multi.mutex);
  if (ownsGrab) kxplat::ReleaseMutex(grab.grabMutex);
  if (last) {
    // This comes after both mutexes are given back: a worker waiting for one of them could not
    // finish while this thread held it.
    acquisition_->StopAll();
    SetRunMode(0);
    if (const kxplat::HWND h = HistogramWindow()) kxplat::SendMessageA(h, kxplat::WM_CLOSE, 0, 0);
    histogram_ = nullptr;
  }
  return S_OK;
}

// --- Property sheet ------------------------------------------------------------------

namespace {
const SheetKind kCameraSheet = {
    "Camera OnProperties1",           "Camera OnProperties2",       "Camera ReplaceProperties1",
    "Camera ReplaceProperties Set Event", "Camera ReplaceProperties2", vyrapanels::CreateCameraPropertiesThread,
};
}  // namespace

// Works without a camera too: the record and the camera info are then null and the interface type
// is 0. openCount grows by one with each fill.
void CQvceVyraCamera::FillSheetBlock(kxplat::HWND frame, std::uint32_t show) {
  CCFMinterface *owner = camera_ ? camera_->GetOwner() : nullptr;
  sheet_.parentWindow = 0;  // the desktop
  sheet_.interfaceRecord = GetInterfaceRecord();
  sheet_.cameraObject = GetCameraInfo();
  sheet_.frameWindow = frame;
  sheet_.interfaceType = static_cast<std::int32_t>(owner ? owner->GetInterfaceType() : 0);
  sheet_.cameraPresent = 1;
  sheet_.runMode = runMode_;
  sheet_.openCount += 1;
  sheet_.mutex = PropertySheetMutex();
  sheet_.showFlag = show;
  sheet_.channel = channel_;
  sheet_.nodeId = nodeId_;
  CString properties;
  LoadResourceString(&properties, kStrProperties);
  caption_ = StripExtension(camera_ ? camera_->GetDisplayText() : std::string()) + " " + properties.str();
  sheet_.caption = kxmfc::MakeSheetCaption(caption_);
  int x = 0, y = 0;
  LoadPosition(kPropPagesPosition, &x, &y);
  sheet_.x = x;
  sheet_.y = y;
}

HRESULT CQvceVyraCamera::OnProperties() {
  if (!camera_ || !camera_->IsValid()) return 0;
  return OpenSheet(kCameraSheet);
}

HRESULT CQvceVyraCamera::ReplaceProperties(kxplat::HWND frame) {
  return ReplaceSheet(kCameraSheet, frame, camera_ && camera_->IsValid());
}

HRESULT CQvceVyraCamera::OnInsert() {
  ProviderMessage("OnNewCamera", kxplat::MB_OK);
  return 0;
}

PCI_VYRA_INTERFACE *CQvceVyraCamera::GetInterfaceRecord() {
  return camera_ && camera_->GetOwner() ? camera_->GetOwner()->GetInterfaceRecord() : nullptr;
}

// The info comes from the owner's default channel, not from channel_, and is null when that
// channel holds an INI camera.
CameraInfo *CQvceVyraCamera::GetCameraInfo() {
  return camera_ && camera_->GetOwner() ? camera_->GetOwner()->GetDefaultCameraInfo() : nullptr;
}

HRESULT CQvceVyraCamera::RestoreCamera() {
  if (camera_) camera_->RestoreCameraInfo();
  return S_OK;
}

std::uint32_t CQvceVyraCamera::GetChannel() { return camera_ ? camera_->GetChannel() : channel_; }

HRESULT CQvceVyraCamera::ReloadCamera() {
  // The status is dropped here; on a failure the camera object has already shown a message box.
  if (camera_) camera_->Reload();
  return S_OK;
}

// The camera must not be null, since InitCamera reads it at once, while a null owner is allowed.
// The new node is handed to the caller as a plain pointer.
CQvceNode *MakeCameraNode(CQvceVyraInterface *owner, CCFMcamera *camera, std::uint32_t channel) {
  auto *node = new CQvceVyraCamera();
  node->InitCamera(owner, camera, channel);
  return node;
}

}  // namespace qvvyra
