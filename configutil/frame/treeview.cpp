/*
 * Keeps a model of linked records (the computer, its boards, their channels) and shows it in a
 * tree control whose items carry pointers to those records. The first update builds the model from
 * the frame's board table, makes interface files for boards without one, and selects each board in
 * turn so that its file is opened and its channels are labelled. After that a change of selection
 * opens the matching interface file through the frame and shows the property sheet, while menu
 * commands assign, create or save files for the item in current_. The frame holds a pointer into
 * the model, so the records must outlive its selection.
 */
#include "treeview.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "interfaceenum.h"
#include "sample.h"
#include "propertyview.h"
#include "settings.h"
#include "vyraconfig.h"

namespace vyraconfig {

using namespace kxmfc;

namespace {

constexpr UINT kCommandNewDigital = 32786;
constexpr UINT kWarning = MB_OK | MB_ICONEXCLAMATION;
void Warn(const char *text) { AfxMessageBox(text, kWarning); }

// Whether the registry gives the interface file `file` to a board other
// than `serial` (its "sn %x" values name a board's interface, with or
// without the ".iid").
bool HeldByAnotherBoard(const std::string &file, std::uint32_t serial) {
  // A file that is already this board's own does not count as held by another. The comparison
  // ignores case.
  std::string own;
  if (qvvyra::CVyraInterfaceEnum::GetInterfaceName(serial, &own) && !own.empty() &&
      strcasecmp(qvvyra::InterfaceFileName(own).c_str(), file.c_str()) == 0)
    return false;
  // The last four characters are taken as the extension: "img0.iid" is looked up both as it stands
  // and as "img0".
  const std::string stem = file.size() > 4 ? file.substr(0, file.size() - 4) : file;
  return qvvyra::CVyraInterfaceEnum::IsInterfaceNameInUse(file) ||
         qvvyra::CVyraInterfaceEnum::IsInterfaceNameInUse(stem);
}

// Longer text is cut to N - 1 characters and the field is terminated in either case, so a 64 byte
// field takes at most 63 characters.
template <std::size_t N>
void CopyField(char (&field)[N], const std::string &text) {
  const std::size_t n = std::min(text.size(), N - 1);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

// The length is bounded by the field, so one filled to its last byte without a terminator is still
// read within its limits.
template <std::size_t N>
std::string Text(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// Returns the field itself, so that a caller can write a new name into the record. Channels above
// 3 fall back to Camera0.
char (&CameraName(PCI_VYRA_INTERFACE &record, std::uint32_t channel))[64] {
  switch (channel) {
    case 1: return record.Camera1;
    case 2: return record.Camera2;
    case 3: return record.Camera3;
    default: return record.Camera0;
  }
}

// The file's name without its folder.
std::string FileNameOf(const std::string &path) {
  // Both slashes and the drive colon end the folder part; a path with none of them is returned
  // whole.
  const std::size_t slash = path.find_last_of("\\/:");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

constexpr char kInterfaceFilter[] = "Interface (*.iid)|*.iid||";
constexpr char kCameraFilter[] = "Camera (*.icd)|*.icd||";
constexpr char kCameraSaveAsFilter[] = "Interface (*.icd)|*.icd||";

// The words are narrowed to short to keep their sign: 0xFFFF becomes -1, a point just left of or
// above the client area.
POINT PointOf(LPARAM l) {
  return POINT{static_cast<short>(l & 0xFFFF), static_cast<short>((static_cast<std::uint32_t>(l) >> 16) & 0xFFFF)};
}

// Covers the empty channels too, as their kinds are 64 and 80; board kinds lie below 16.
bool IsChannelKind(std::uint32_t kind) { return kind > 15; }

// Children are freed by recursion and siblings by the loop, so the depth is that of the tree and
// not the number of items. The next pointer is read before its record is deleted.
void FreeRecords(TreeRecord *record) {
  while (record) {
    FreeRecords(record->firstChild);
    TreeRecord *next = record->nextSibling;
    delete record;
    record = next;
  }
}

// What a board id makes: the interface kind (by the PCI device id), the
// interface types, the channel kind and count, the file maker.
struct BoardModel {
  // A pxiDevice of 0 means that the board has no PXI kind. The types are bits that the menus test
  // against the types of the listed files. The digital flag picks the file maker and the channels'
  // first names only; the 2861 has it set although its type 8 lies within the 0x1F mask that is
  // treated as analog elsewhere.
  std::uint32_t boardId;
  std::uint32_t pxiDevice;
  std::uint32_t pxiKind, pciKind;
  std::uint32_t types;
  std::uint32_t channelKind, channels;
  bool digital;
};
// A 0x2852 board whose PCI id has 0x6A15 in its high word becomes kind 4, and kind 1 otherwise,
// with four channels of kind 16 in both cases.
constexpr BoardModel kBoardModels[] = {
    {0x2851, 0x6A55, 5, 6, 2, 32, 1, false},  {0x2852, 0x6A15, 4, 1, 1, 16, 4, false},
    {0x2861, 0x6A95, 8, 7, 8, 112, 1, true},  {0x2863, 0, 3, 3, 16, 0, 0, false},
    {0x2872, 0x6A85, 10, 9, 32, 48, 1, true}, {0x2874, 0, 2, 2, 64, 48, 1, true},
};

// The tree's pictures: 1 a board (a card with its edge connector), 2 a
// channel (a lens), 3 the computer; state 1 an empty box, 2 a ticked box.
COLORREF TreeImagePixel(int x, int y, int) {
  // The strip holds four images of 16 pixels: x 35 is column 3 of image 2. Image 0 stays white.
  const int image = x / 16, ix = x % 16;
  constexpr COLORREF white = RGB(255, 255, 255);
  if (image == 1) {
    if (y == 12 && ix % 2 == 1 && ix >= 3 && ix <= 12) return RGB(200, 160, 0);
    return ix >= 1 && ix <= 14 && y >= 3 && y <= 11 ? RGB(0, 120, 40) : white;
  }
  if (image == 2) {
    // Compares squared distances from pixel 7, 7: up to 4 is the black centre of radius 2, up to
    // 25 the ring of radius 5.
    const int d = (ix - 7) * (ix - 7) + (y - 7) * (y - 7);
    return d <= 4 ? RGB(0, 0, 0) : d <= 25 ? RGB(60, 60, 160) : white;
  }
  if (image == 3) {
    if (ix >= 1 && ix <= 14 && y >= 1 && y <= 10) return ix == 1 || ix == 14 || y == 1 || y == 10 ? RGB(0, 0, 0) : RGB(0, 100, 200);
    return y >= 12 && y <= 14 && ix >= 3 && ix <= 12 ? RGB(90, 90, 90) : white;
  }
  return white;
}

COLORREF StateImagePixel(int x, int y, int) {
  const int image = x / 13, ix = x % 13;
  // Image 0 is blank because a tree control takes state 0 as no state image, so the boxes start at
  // 1.
  if (image == 0 || ix < 2 || ix > 10 || y < 2 || y > 10) return RGB(255, 255, 255);
  if (ix == 2 || ix == 10 || y == 2 || y == 10) return RGB(0, 0, 0);
  // The box runs from 2 to 10 with its centre at 6, so its two diagonals are the pixels where ix
  // equals y and where ix + y is 12.
  return image == 2 && (ix == y || ix + y == 12) ? RGB(0, 0, 0) : RGB(255, 255, 255);
}

}  // namespace

bool RegisterTreeViewResources(HINSTANCE module) {
  return AfxAddBitmapResource(module, kTreeImages, PackedDib(4 * 16, 16, TreeImagePixel)) &&
         AfxAddBitmapResource(module, kTreeStateImages, PackedDib(3 * 13, 13, StateImagePixel));
}

// Board labels use the name and channel labels the index: kind 4 with "img0.iid" gives "VYRA
// PXI-2852 : img0.iid", kind 16 with index 2 gives "Channel 2". The empty kinds 64 and 80 have no
// label here; those channels keep the text they were built with and are changed through
// LabelWithFile.
std::string KindLabel(std::uint32_t kind, const std::string &name, std::uint32_t index) {
  static const char *const kBoards[] = {"VYRA PCI-2852", "VYRA PCI-2874", "VYRA PCI-2863", "VYRA PXI-2852",
                                        "VYRA PXI-2851", "VYRA PCI-2851", "VYRA PCI-2861", "VYRA PXI-2861",
                                        "VYRA PCI-2872", "VYRA PXI-2872"};
  if (kind >= 1 && kind <= 10) return std::string(kBoards[kind - 1]) + " : " + name;
  if (kind == 16 || kind == 32 || kind == 48 || kind == 112) return "Channel " + std::to_string(index);
  return "Unknown !!";
}

std::string LabelWithFile(const std::string &label, const std::string &name) {
  // Replaces what follows the first ": " or adds it: "Channel 0" with "a.icd" gives "Channel 0 :
  // a.icd", and a later "b.icd" gives "Channel 0 : b.icd" rather than a growing label.
  const std::size_t colon = label.find(": ");
  if (colon != std::string::npos) return label.substr(0, colon + 2) + name;
  return label + " : " + name;
}

std::string CameraKey(const std::string &fileName) {
  // Cuts at the first ".icd" in any case, so "Cam.ICD" becomes "Cam". Writing the bound as i + 4
  // keeps names shorter than four characters from wrapping the unsigned size.
  for (std::size_t i = 0; i + 4 <= fileName.size(); ++i)
    if (strncasecmp(fileName.c_str() + i, ".icd", 4) == 0) return fileName.substr(0, i);
  return fileName;
}

CVyraTreeView::CVyraTreeView() {
  LoadCameraCatalogue();
  MapNotifyReflect(TVN_SELCHANGEDA, [this](NMHDR *h, LRESULT *) {
    const auto *nm = reinterpret_cast<const NMTREEVIEWA *>(h);
    OnSelectionChanged(nm->itemNew.hItem, nm->itemOld.hItem);
  });
  // A click on a channel's state image, or a double click on its label,
  // makes it the default channel.
  const auto chooser = [this](UINT part) {
    return [this, part](WPARAM, LPARAM l) {
      // The control handles the click first, so a change of selection has already gone through
      // before the hit test decides about the default channel.
      const LRESULT result = Default();
      UINT flags = 0;
      const HTREEITEM item = GetTreeCtrl().HitTest(PointOf(l), &flags);
      const TreeRecord *record = RecordOf(item);
      if (record && IsChannelKind(record->selection.kind) && (flags & part)) SelectChannelItem(item);
      return result;
    };
  };
  MapMessage(WM_LBUTTONDOWN, chooser(TVHT_ONITEMSTATEICON));
  MapMessage(WM_LBUTTONDBLCLK, chooser(TVHT_ONITEMLABEL));
  MapMessage(WM_RBUTTONDOWN, [this](WPARAM, LPARAM l) {
    OnRightButtonDown(PointOf(l));
    return 0;
  });
  saveChooser_ = vyraimaging::FileDialogChooser(this);
  MapCommand(0, kCommandFileNew, [this] { OnNewInterfaceForSelection(); });
  MapCommand(0, kCommandNew2852, [this] { CreateNewInterface(1); });
  MapCommand(0, kCommandNew2874, [this] { CreateNewInterface(64); });
  // The second number is the camera type and has to agree with the labels in BuildItemMenu: 0 is
  // RS-170, 1 NTSC, 2 CCIR, 3 PAL and 4 Area Scan. Area Scan goes with types 5, which lack bit 2,
  // and the menu leaves it out for types 2.
  MapCommand(0, kCommandNewCameraFirst, [this] { CreateNewCameraFile(15, 0); });
  MapCommand(0, kCommandNewCameraFirst + 1, [this] { CreateNewCameraFile(15, 1); });
  MapCommand(0, kCommandNewCameraFirst + 2, [this] { CreateNewCameraFile(15, 2); });
  MapCommand(0, kCommandNewCameraFirst + 3, [this] { CreateNewCameraFile(15, 3); });
  MapCommand(0, kCommandNewCameraLast, [this] { CreateNewCameraFile(5, 4); });
  MapCommand(0, kCommandSaveAs, [this] { OnSaveAs(); });
  MapCommand(0, kCommandSave, [this] {
    if (CMainFrame *frame = Frame()) frame->SaveCurrentSelection();
  });
  MapCommandRange(kInterfaceCommandFirst, kInterfaceCommandLast, [this](UINT id) { OnInterfaceFileCommand(id); });
  MapCommandRange(kCameraCommandFirst, kCameraCommandLast, [this](UINT id) { OnCameraFileCommand(id); });
}

CVyraTreeView::~CVyraTreeView() {
  // The frame's selection points into the model, so it is cleared before the records are freed.
  if (CMainFrame *frame = Frame(); frame && model_) frame->SetSelection(nullptr);
  FreeRecords(model_);
}

BOOL CVyraTreeView::PreCreateWindow(CREATESTRUCTA &cs) {
  cs.style |= static_cast<LONG>(TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS);
  return CTreeView::PreCreateWindow(cs);
}

CMainFrame *CVyraTreeView::Frame() const { return dynamic_cast<CMainFrame *>(GetParentFrame()); }

TreeRecord *CVyraTreeView::RecordOf(HTREEITEM item) const {
  // TVI_ROOT is a pseudo handle without item data, so it counts as no record, just like a null
  // item.
  if (!item || item == TVI_ROOT) return nullptr;
  return reinterpret_cast<TreeRecord *>(static_cast<std::uintptr_t>(const_cast<CVyraTreeView *>(this)->GetTreeCtrl().GetItemData(item)));
}

void CVyraTreeView::LoadCameraCatalogue() {
  std::uint32_t count = 0;
  IMGR_CAMERA_ENTRY *list = nullptr;
  // On failure the catalogue is left as it was, because the maps are cleared only after the list
  // has arrived.
  if (imgrFindCameras(&count, &list) != 0) return;
  analog_.clear();
  digital_.clear();
  for (std::uint32_t i = 0; i < count; ++i) {
    const IMGR_CAMERA_ENTRY &e = list[i];
    const std::string file = Text(e.FileName);
    // The position in the list is kept since the menu command of a camera is kCameraCommandFirst
    // plus this index.
    const CatalogueEntry entry{i, e.InterfaceTypes};
    if (e.InterfaceTypes & 0x1F) {
      // Any of the low five type bits makes a camera analog, and these share the one group "QV".
      // The others are grouped by maker, and those without a maker are left out. For a repeated
      // key emplace keeps the first entry.
      analog_["QV"].emplace(file.empty() ? "Null" : CameraKey(file), entry);
    } else if (e.Manufacturer[0]) {
      digital_[Text(e.Manufacturer)].emplace(CameraKey(file), entry);
    }
    // "Null" is the choice of no camera; OnCameraFileCommand turns it into an empty name.
    if (file.empty()) analog_["QV"].emplace("Null", entry);
  }
  imgrFree(list);
}

bool CVyraTreeView::IsInterfaceNameUsed(const std::string &name) const {
  if (!model_) return false;
  // While BuildModel runs this sees the boards linked so far, so two new boards do not get the
  // same fresh name. The comparison is exact, including case.
  for (const TreeRecord *board = model_->firstChild; board; board = board->nextSibling)
    if (Text(board->name) == name) return true;
  return false;
}

void CVyraTreeView::BuildModel() {
  CMainFrame *frame = Frame();
  FreeRecords(model_);
  model_ = new TreeRecord;
  CopyField(model_->label, "My Computer");
  if (!frame) return;
  const BoardTable &table = frame->Boards();
  // Points at the link to fill next, first the parent's firstChild and then the last record's
  // nextSibling, so records are appended in slot order without a special first case.
  TreeRecord **nextBoard = &model_->firstChild;
  for (std::uint32_t slot = 0; slot < table.count && slot < kBoardTableSize; ++slot) {
    const BoardEntry &board = table.boards[slot];
    const BoardModel *model = nullptr;
    for (const BoardModel &m : kBoardModels)
      if (m.boardId == board.boardId) model = &m;
    if (!model) continue;  // a board the tree does not know is left out
    std::string name = frame->FindInterfaceFile(slot);
    // A board without channels, the 2863, gets no generated file and keeps an empty name.
    if (name.empty() && model->channels) {
      // A name no board item uses, the registry gives no other board and
      // no file of the DATA folder holds.
      for (std::uint32_t n = slot;; ++n) {
        // The search starts at the board's slot and counts upwards: slot 1 tries img1.iid, then
        // img2.iid, until one is free.
        char fresh[32];
        std::snprintf(fresh, sizeof fresh, "img%u.iid", n);
        if (!IsInterfaceNameUsed(fresh) && !DataFileExists(fresh) && !HeldByAnotherBoard(fresh, board.serial)) {
          name = fresh;
          break;
        }
      }
      if (model->digital)
        CreateDigitalInterfaceFile(name, board.serial, model->types);
      else
        CreateAnalogInterfaceFile(name, board.serial, model->types);
    }
    auto *record = new TreeRecord;
    // The device id is the high word of the PCI id; only a match with a PXI device that is not 0
    // gives the PXI kind.
    record->selection.kind = model->pxiDevice && board.pciId >> 16 == model->pxiDevice ? model->pxiKind
                                                                                         : model->pciKind;
    record->selection.interfaceTypes = model->types;
    // For a board, treeWord is the serial number that AssignInterfaceFile writes into the record,
    // and channel is the slot in the board table rather than a camera channel.
    record->selection.treeWord = board.serial;
    record->selection.channel = slot;
    CopyField(record->name, name);
    CopyField(record->label, KindLabel(record->selection.kind, name, slot));
    *nextBoard = record;
    nextBoard = &record->nextSibling;
    TreeRecord **nextChannel = &record->firstChild;
    for (std::uint32_t c = 0; c < model->channels; ++c) {
      auto *channel = new TreeRecord;
      channel->selection = TreeSelection{model->channelKind, model->types, board.serial, c};
      // These names stand until the board is selected and AssignInterfaceFile puts in the camera
      // names of its interface file.
      CopyField(channel->name, model->digital ? "Digital Camera" : "Analog Camera");
      CopyField(channel->label, KindLabel(model->channelKind, "", c));
      *nextChannel = channel;
      nextChannel = &channel->nextSibling;
    }
  }
}

void CVyraTreeView::OnInitialUpdate() {
  CTreeCtrl &tree = GetTreeCtrl();
  // A model means that the tree is already filled; a repeated update would otherwise insert the
  // items twice.
  if (model_) return;
  images_.Create(kTreeImages, 16, 1, RGB(255, 255, 255));
  states_.Create(kTreeStateImages, 13, 1, RGB(255, 255, 255));
  tree.SetImageList(&images_, TVSIL_NORMAL);
  tree.SetImageList(&states_, TVSIL_STATE);
  BuildModel();
  const HTREEITEM root = tree.InsertItem(model_->label, 3, 3, TVI_ROOT, TVI_FIRST);
  tree.SetItemData(root, static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(model_)));
  HTREEITEM boards[kBoardTableSize] = {};
  std::uint32_t count = 0;
  for (TreeRecord *board = model_->firstChild; board && count < kBoardTableSize; board = board->nextSibling) {
    // TVI_FIRST puts each board above the one before, so the tree lists them in reverse slot
    // order, while the boards array keeps the order of the model.
    const HTREEITEM item = tree.InsertItem(board->label, 1, 1, root, TVI_FIRST);
    tree.SetItemData(item, static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(board)));
    boards[count++] = item;
    for (TreeRecord *channel = board->firstChild; channel; channel = channel->nextSibling) {
      const HTREEITEM child = tree.InsertItem(channel->label, 2, 2, item, TVI_LAST);
      tree.SetItemData(child, static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(channel)));
      tree.SetItemState(child, INDEXTOSTATEIMAGEMASK(1), TVIS_STATEIMAGEMASK);
    }
  }
  if (CMainFrame *frame = Frame()) frame->SetSelection(&model_->selection);
  tree.Expand(root, TVE_EXPAND);
  // Each selection runs OnSelectionChanged, which opens the board's interface file and fills in
  // its channels' labels and ticks. The root is selected last, so the program starts on the
  // picture.
  for (std::uint32_t i = 0; i < count; ++i) tree.SelectItem(boards[i]);
  tree.SelectItem(root);
}

void CVyraTreeView::PostFrameNotice() const {
  // Posted rather than sent, so the frame handles it after the current selection or file change
  // has returned.
  if (CMainFrame *frame = Frame()) frame->PostMessage(kFrameNotifyMessage, 1, 32);
}

void CVyraTreeView::SaveInterfaceFile() const {
  CMainFrame *frame = Frame();
  // Without an open interface there is nothing to write. A failed save only warns, and the callers
  // carry on.
  if (!frame || !frame->InterfaceHandle()) return;
  if (imgrSaveInterface(frame->InterfaceHandle(), frame->InterfaceFileName()) != 0) Warn(kErrorSavingInterface);
}

void CVyraTreeView::ShowSheetFor(const TreeRecord &record) const {
  if (property_) property_->ShowSheetFor(record.selection.kind, record.selection.interfaceTypes);
}

void CVyraTreeView::Relabel(HTREEITEM item, const std::string &name) {
  TreeRecord *record = RecordOf(item);
  if (!record) return;
  // The label in the record and the text of the item are changed together, as the next relabelling
  // starts from the record.
  CopyField(record->label, LabelWithFile(Text(record->label), name));
  GetTreeCtrl().SetItemText(item, record->label);
}

void CVyraTreeView::OnSelectionChanged(HTREEITEM item, HTREEITEM old) {
  CMainFrame *frame = Frame();
  // Set before the early return, so the menu commands act on the right item even when the rest is
  // skipped.
  current_ = item;
  currentRecord_ = RecordOf(item);
  if (item == old || !currentRecord_ || !frame) return;
  TreeRecord *record = currentRecord_;
  const std::uint32_t kind = record->selection.kind;
  // Called after the new interface has been opened, so it reads the new record. Without a record
  // or its analog data the mode counts as 0.
  const auto hueLock = [frame] {
    const PCI_VYRA_INTERFACE *r = frame->GetInterfaceRecord();
    return r && r->AnalogData ? static_cast<int>(r->AnalogData->HueLockMode) : 0;
  };
  const auto openParent = [&] {
    // A channel has no interface file of its own, so its board's file is opened. That must come
    // before SelectChannelItem, which compares and changes the default channel of the frame's open
    // record.
    const TreeRecord *parent = RecordOf(GetTreeCtrl().GetParentItem(item));
    if (parent) frame->OpenInterfaceFile(Text(parent->name), parent->selection.kind);
    frame->currentChannel_ = record->selection.channel;
    SelectChannelItem(item);
    PostFrameNotice();
  };
  switch (kind) {
    case 0: case 64: case 80:
      frame->StopVideoGrab();
      // Asked before another item takes over, while the changed record is still the open one; the
      // other cases do the same before they open a file.
      if (frame->modified_) frame->PromptSaveChanges();
      frame->noChannel_ = TRUE;
      frame->ShowColorToolbar(0);
      ShowSheetFor(*record);
      break;
    case 1: case 4: case 5: case 6: case 7: case 8: case 2: case 9: case 10: {
      frame->noChannel_ = FALSE;
      if (frame->modified_) frame->PromptSaveChanges();
      // Opens the file and shows the sheet as well, which is why this case has no ShowSheetFor of
      // its own.
      AssignInterfaceFile(Text(record->name));
      PostFrameNotice();
      frame->ShowColorToolbar(kind == 2 || kind == 9 || kind == 10 ? 0 : hueLock());
      break;
    }
    case 16: case 32: case 112:
      frame->noChannel_ = FALSE;
      frame->emptyChannel_ = FALSE;
      if (frame->modified_) frame->PromptSaveChanges();
      openParent();
      frame->ShowColorToolbar(hueLock());
      ShowSheetFor(*record);
      break;
    case 48:
      frame->noChannel_ = FALSE;
      if (frame->modified_) frame->PromptSaveChanges();
      openParent();
      frame->ShowColorToolbar(0);
      ShowSheetFor(*record);
      // Cleared last, so a change flag raised while the file was opened and the sheet filled does
      // not remain.
      frame->modified_ = FALSE;
      break;
    default:
      // A board without a sheet (a 2863): the view is left empty.
      ShowSheetFor(*record);
      break;
  }
  // The frame gets the new selection only after the switch, so the save prompts above run while it
  // still has the old one.
  frame->SetSelection(&record->selection);
  SetFocus();
}

// Gives the selected board a new interface file, for kinds 1 to 12 only. The file is opened,
// stamped with the board's serial number and saved, then the channel items are brought in line
// with the cameras it names.
void CVyraTreeView::AssignInterfaceFile(const std::string &name) {
  CMainFrame *frame = Frame();
  TreeRecord *record = RecordOf(current_);
  if (!frame || !record) return;
  const std::uint32_t kind = record->selection.kind;
  if (kind < 1 || kind > 12) return;
  Relabel(current_, name);
  CopyField(record->name, name);
  if (frame->modified_) frame->PromptSaveChanges();
  frame->OpenInterfaceFile(name, kind);
  PCI_VYRA_INTERFACE *data = frame->GetInterfaceRecord();
  if (data) {
    // A file made by CreateNewInterface carries serial 0, and a chosen one may carry another
    // board's, so the number is written anew. The analog data holds its own copy.
    data->SerialNumber = record->selection.treeWord;
    if (data->AnalogData) data->AnalogData->SerialNumber = record->selection.treeWord;
    SaveInterfaceFile();
  }
  ShowSheetFor(*record);
  const bool digital = kind == 2 || kind == 9 || kind == 10;
  // Agrees with kBoardModels: four channels for the 2852 kinds 1 and 4, none for kind 3, one for
  // the other kinds up to 10.
  const std::uint32_t channels = kind == 1 || kind == 4 ? 4 : (kind <= 10 && kind != 3 ? 1 : 0);
  HTREEITEM child = GetTreeCtrl().GetChildItem(current_);
  for (std::uint32_t c = 0; c < channels && child && data; ++c, child = GetTreeCtrl().GetNextSiblingItem(child)) {
    TreeRecord *channel = RecordOf(child);
    const std::string camera = Text(CameraName(*data, c));
    // A single channel is ticked whatever DefaultChannel says.
    const bool isDefault = channels == 1 || c == data->DefaultChannel;
    GetTreeCtrl().SetItemState(child, INDEXTOSTATEIMAGEMASK(isDefault ? 2 : 1), TVIS_STATEIMAGEMASK);
    Relabel(child, camera.empty() ? "Null" : camera);
    CopyField(channel->name, camera.empty() ? "Null" : camera);
    // The changed kind makes a later selection of the channel show the picture instead of a camera
    // sheet.
    if (camera.empty()) channel->selection.kind = digital ? 80 : 64;
    if (digital && !camera.empty()) frame->LoadCameraFile(DataFolder() + camera);
    if (isDefault && !digital) frame->currentChannel_ = c;
  }
  // For a board this field is its slot, so it is checked against the table before it is used as an
  // index.
  const std::uint32_t slot = record->selection.channel;
  if (slot < frame->Boards().count)
    LastInterfaces().Assign(slot, frame->Boards().boards[slot].serial, name);
}

void CVyraTreeView::AssignInterfaceToParent(const std::string &name) {
  const HTREEITEM parent = GetTreeCtrl().GetParentItem(current_);
  if (!parent) return;
  // Selecting the parent runs OnSelectionChanged, which first opens the board's present file; the
  // new one is assigned after that. If current_ was a board, the parent is the root and
  // AssignInterfaceFile returns at its kind check.
  GetTreeCtrl().SelectItem(parent);
  current_ = parent;
  currentRecord_ = RecordOf(parent);
  AssignInterfaceFile(name);
}

void CVyraTreeView::SelectChannelItem(HTREEITEM item) {
  CTreeCtrl &tree = GetTreeCtrl();
  const HTREEITEM parent = tree.GetParentItem(item);
  // The boxes act as a radio group: the siblings are all cleared, then the one chosen is ticked.
  // This happens even when no record is open.
  for (HTREEITEM c = tree.GetChildItem(parent); c; c = tree.GetNextSiblingItem(c))
    tree.SetItemState(c, INDEXTOSTATEIMAGEMASK(1), TVIS_STATEIMAGEMASK);
  tree.SetItemState(item, INDEXTOSTATEIMAGEMASK(2), TVIS_STATEIMAGEMASK);
  CMainFrame *frame = Frame();
  const TreeRecord *record = RecordOf(item);
  const TreeRecord *board = RecordOf(parent);
  PCI_VYRA_INTERFACE *data = frame ? frame->GetInterfaceRecord() : nullptr;
  if (!record || !board || !data || record->selection.channel == data->DefaultChannel) return;
  data->DefaultChannel = record->selection.channel;
  // Reached only when the default channel really changed. For the kinds not listed the change
  // stays in the open record and no file is written here.
  switch (board->selection.kind) {
    case 1: case 2: case 4: case 5: case 6: case 9: case 10: SaveInterfaceFile(); break;
    default: break;
  }
}

// Puts a camera file on the selected channel, or on the default channel if a board is selected. An
// empty name takes the camera away. The record's field, the item's kind and label and the
// interface file are all updated.
void CVyraTreeView::AssignCameraFile(const std::string &name) {
  CMainFrame *frame = Frame();
  TreeRecord *record = RecordOf(current_);
  if (!frame || !record || record->selection.kind == 0) return;
  HTREEITEM target = current_;
  PCI_VYRA_INTERFACE *data = frame->GetInterfaceRecord();
  if (!data) return;
  if (record->selection.kind < 16) {
    target = GetTreeCtrl().GetChildItem(current_);
    // Steps DefaultChannel times along the siblings: a value of 2 ends at the third child. If
    // there are fewer, the target is null and nothing is assigned.
    for (std::uint32_t c = 0; target && c < data->DefaultChannel; ++c) target = GetTreeCtrl().GetNextSiblingItem(target);
    record = RecordOf(target);
    if (!record) return;
  }
  if (frame->modified_) frame->PromptSaveChanges();
  // The record has four camera names and handles, so a channel beyond them is treated as 0.
  const std::uint32_t channel = record->selection.channel < 4 ? record->selection.channel : 0;
  char(&camera)[64] = CameraName(*data, channel);
  const bool analog = (data->Type & 0x1F) != 0;
  // With the same name the camera is not opened again; only the saving and the new display below
  // take place.
  if (Text(camera) != name) {
    if (!name.empty()) {
      if (analog) {
        // The new file is opened first: the old camera stays when it fails.
        IMGR_OBJECT *opened = nullptr;
        if (imgrOpenCamera(data->Type, &opened, name.c_str()) != 0) {
          Warn(kCameraDamaged);
          return;
        }
        // The old camera is released only now that the new one is open, and its place is taken
        // over at once.
        if (data->CameraHandle[channel]) imgrDispose(data->CameraHandle[channel]);
        data->CameraHandle[channel] = opened;
        const std::uint32_t model = ModelOfInterfaceType(data->Type);
        record->selection.kind = model == 0x2851 ? 32 : model == 0x2853 ? 96 : model == 0x2861 ? 112 : 16;
      } else {
        // Leaves before the record and label change, so a file that does not load keeps the old
        // camera name.
        if (frame->LoadCameraFile(DataFolder() + name) != 0) return;
        record->selection.kind = 48;
      }
      Relabel(target, name);
      frame->emptyChannel_ = frame->noChannel_ = FALSE;
    } else {
      if (analog && data->CameraHandle[channel]) {
        imgrDispose(data->CameraHandle[channel]);
        data->CameraHandle[channel] = nullptr;
      }
      record->selection.kind = analog ? 64 : 80;
      Relabel(target, "Null");
      frame->emptyChannel_ = frame->noChannel_ = TRUE;
    }
    // This is a reference into the open record, so the SaveInterfaceFile below writes the new name
    // to the file.
    CopyField(camera, name);
  }
  CopyField(record->name, name.empty() ? "Null" : name);
  SaveInterfaceFile();
  PostFrameNotice();
  // Shows the sheet of the item selected, which may be the board and not the channel that was
  // changed.
  if (const TreeRecord *selected = RecordOf(current_)) ShowSheetFor(*selected);
  frame->modified_ = FALSE;
}

void CVyraTreeView::OnInterfaceFileCommand(UINT id) {
  std::uint32_t count = 0;
  IMGR_INTERFACE_ENTRY *list = nullptr;
  if (imgrFindInterfaces(&count, &list) != 0) return;
  // The menu built its command ids from positions in the same list, so the offset is the index
  // here. The list is fetched again, and the check covers one that has become shorter.
  if (id - kInterfaceCommandFirst < count) {
    const std::string file = Text(list[id - kInterfaceCommandFirst].FileName);
    if (IsInterfaceNameUsed(file))
      Warn(kInterfaceNameInUse);
    else
      AssignInterfaceFile(file);
  }
  imgrFree(list);
}

void CVyraTreeView::OnCameraFileCommand(UINT id) {
  const TreeRecord *record = RecordOf(current_);
  if (!record) return;
  const std::uint32_t kind = record->selection.kind;
  const CameraCatalogue *catalogue = nullptr;
  if (kind == 16 || kind == 32 || kind == 64 || kind == 112) catalogue = &analog_;
  if (kind == 48 || kind == 80) catalogue = &digital_;
  if (!catalogue) return;
  for (const auto &[group, keys] : *catalogue)
    for (const auto &[key, entry] : keys)
      if (entry.index + kCameraCommandFirst == id) {
        // Keys are stored without their extension, so it is added back: "Cam" is assigned as
        // "Cam.icd".
        AssignCameraFile(key == "Null" ? std::string() : key + ".icd");
        SaveInterfaceFile();
        return;
      }
}

bool CVyraTreeView::BuildItemMenu(HTREEITEM item, CMenu *menu) const {
  const TreeRecord *record = RecordOf(item);
  if (!record || !menu) return false;
  const std::uint32_t kind = record->selection.kind, types = record->selection.interfaceTypes;
  // Lists only cameras that share a type bit with the item, while the id still comes from the
  // position in the full list.
  const auto fill = [&](CMenu &sub, const std::map<std::string, CatalogueEntry> &keys) {
    for (const auto &[key, entry] : keys)
      if (entry.interfaceTypes & types) sub.AppendMenu(MF_STRING, kCameraCommandFirst + entry.index, key.c_str());
  };
  if (kind >= 1 && kind <= 15) {
    std::uint32_t count = 0;
    IMGR_INTERFACE_ENTRY *list = nullptr;
    if (imgrFindInterfaces(&count, &list) != 0) return false;
    CMenu files;
    files.CreatePopupMenu();
    // Stops at the end of the command range, as a further id would belong to some other command.
    for (std::uint32_t i = 0; i < count && i <= kInterfaceCommandLast - kInterfaceCommandFirst; ++i)
      if (list[i].InterfaceType & types) files.AppendMenu(MF_STRING, kInterfaceCommandFirst + i, Text(list[i].FileName).c_str());
    imgrFree(list);
    // A popup is destroyed together with the menu it is appended to, so Detach takes the handle
    // from the local object, whose destructor would otherwise destroy it first.
    menu->AppendMenu(MF_POPUP, files.Detach(), "Interface");
    menu->AppendMenu(MF_STRING, kCommandFileNew, "New ...");
  } else if (types & 0x1F) {
    CMenu cameras, fresh;
    cameras.CreatePopupMenu();
    fresh.CreatePopupMenu();
    if (const auto group = analog_.find("QV"); group != analog_.end()) fill(cameras, group->second);
    fresh.AppendMenu(MF_STRING, kCommandNewCameraFirst, "RS-170");
    fresh.AppendMenu(MF_STRING, kCommandNewCameraFirst + 2, "CCIR");
    fresh.AppendMenu(MF_STRING, kCommandNewCameraFirst + 1, "NTSC");
    fresh.AppendMenu(MF_STRING, kCommandNewCameraFirst + 3, "PAL");
    if (types != 2) fresh.AppendMenu(MF_STRING, kCommandNewCameraLast, "Area Scan");
    menu->AppendMenu(MF_POPUP, cameras.Detach(), "Camera");
    menu->AppendMenu(MF_POPUP, fresh.Detach(), "New ...");
  } else {
    CMenu cameras, fresh;
    cameras.CreatePopupMenu();
    fresh.CreatePopupMenu();
    // Digital cameras get one submenu for each maker.
    for (const auto &[maker, keys] : digital_) {
      CMenu sub;
      sub.CreatePopupMenu();
      fill(sub, keys);
      cameras.AppendMenu(MF_POPUP, sub.Detach(), maker.c_str());
    }
    fresh.AppendMenu(MF_STRING | MF_GRAYED, kCommandNewDigital, "Digital");
    menu->AppendMenu(MF_POPUP, cameras.Detach(), "Camera");
    menu->AppendMenu(MF_POPUP, fresh.Detach(), "New ...");
  }
  menu->AppendMenu(MF_STRING, kCommandSave, "Save ...");
  menu->AppendMenu(MF_STRING, kCommandSaveAs, "Save As ...");
  return true;
}

void CVyraTreeView::OnRightButtonDown(POINT point) {
  Default();
  UINT flags = 0;
  const HTREEITEM item = GetTreeCtrl().HitTest(point, &flags);
  // Set even when the click hits no item; the file commands then find no record and do nothing.
  current_ = item;
  currentRecord_ = RecordOf(item);
  if (!item || !(flags & TVHT_ONITEM) || !currentRecord_) return;
  // Opens the item's interface file through OnSelectionChanged if another item was selected, so
  // the menu already acts on the right record.
  GetTreeCtrl().SelectItem(item);
  CMainFrame *frame = Frame();
  if (frame) {
    frame->ToolBarA().OnUpdateCmdUI(frame, FALSE);
    frame->ToolBarB().OnUpdateCmdUI(frame, FALSE);
  }
  if (IsChannelKind(currentRecord_->selection.kind)) {
    if (frame) frame->currentChannel_ = currentRecord_->selection.channel;
    SelectChannelItem(item);
  }
  CMenu menu;
  menu.CreatePopupMenu();
  if (!BuildItemMenu(item, &menu)) return;
  POINT screen = point;
  // The mouse message gives client coordinates, but TrackPopupMenu needs screen coordinates.
  ClientToScreen(m_hWnd, &screen);
  CWnd *owner = AfxGetMainWnd() ? AfxGetMainWnd() : frame;
  menu.TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, screen.x, screen.y, owner);
}

void CVyraTreeView::OnNewInterfaceForSelection() {
  const TreeRecord *record = RecordOf(current_);
  if (!record || record->selection.kind < 1 || record->selection.kind > 12) return;
  // Indexed by kind - 1, so kind 2 gives 64 and kind 9 gives 32. For kinds 1 to 10 these are the
  // types in kBoardModels.
  static const std::uint32_t kTypes[] = {1, 64, 16, 1, 2, 2, 8, 8, 32, 32, 4, 4};
  CreateNewInterface(kTypes[record->selection.kind - 1]);
}

void CVyraTreeView::CreateNewInterface(std::uint32_t type) {
  std::string path;
  if (!saveChooser_({kInterfaceFilter, "iid", "untitled", DataFolder(), OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT}, &path))
    return;
  const std::string name = FileNameOf(path);
  // The new file gets serial 0; AssignInterfaceFile puts in the real number if a board is
  // selected.
  const std::int32_t status = type == 1 || type == 2 || type == 4 ? CreateAnalogInterfaceFile(name, 0, type)
                                                          : CreateDigitalInterfaceFile(name, 0, type);
  if (status < 0) {
    Warn(kErrorCreatingInterface);
    return;
  }
  const TreeRecord *record = RecordOf(current_);
  // With a channel or the root selected the file is created but assigned to nothing.
  if (record && record->selection.kind >= 1 && record->selection.kind <= 15) AssignInterfaceFile(name);
}

void CVyraTreeView::CreateNewCameraFile(std::uint32_t interfaceTypes, std::uint32_t cameraType) {
  CMainFrame *frame = Frame();
  std::string path;
  if (!frame ||
      !saveChooser_({kCameraFilter, "icd", "untitled", DataFolder(), OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT}, &path))
    return;
  const std::string name = FileNameOf(path);
  if (frame->CreateCameraFile(interfaceTypes, cameraType, name) < 0) return;
  const TreeRecord *record = RecordOf(current_);
  const std::uint32_t kind = record ? record->selection.kind : 0;
  // Only analog channels, empty or not, take the new camera; with any other item selected it is
  // just written.
  if (kind == 16 || kind == 32 || kind == 64 || kind == 112) AssignCameraFile(name);
}

void CVyraTreeView::OnSaveAs() {
  CMainFrame *frame = Frame();
  const TreeRecord *record = RecordOf(current_);
  if (!frame || !record) return;
  const std::uint32_t kind = record->selection.kind;
  // Kind 3 has no channels and the empty channels have no camera, so Save As does nothing for
  // them.
  const bool interfaceItem = kind >= 1 && kind <= 10 && kind != 3;
  const bool analogChannel = kind == 16 || kind == 32 || kind == 112;
  if (!interfaceItem && !analogChannel && kind != 48) return;
  std::string path;
  const vyraimaging::SaveDialogRequest request =
      interfaceItem ? vyraimaging::SaveDialogRequest{kInterfaceFilter, "iid", "untitled", DataFolder(),
                                                     OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT}
                    : vyraimaging::SaveDialogRequest{kCameraSaveAsFilter, "icd", "untitled", DataFolder(),
                                                     OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT};
  if (!saveChooser_(request, &path)) return;
  const std::string name = FileNameOf(path);
  PCI_VYRA_INTERFACE *data = frame->GetInterfaceRecord();
  if (interfaceItem) {
    // Refuses the name of any board in the tree, including the selected one.
    if (IsInterfaceNameUsed(name)) {
      Warn(kInterfaceNameInUse);
      return;
    }
    if (!data) return;
    CopyField(data->InterfaceName, name.substr(0, name.rfind('.')));
    if (imgrSaveInterface(frame->InterfaceHandle(), name.c_str()) != 0) {
      Warn(kErrorSavingNewInterface);
      return;
    }
    AssignInterfaceFile(name);
  } else if (analogChannel) {
    // The channel is checked before it indexes the four handles. The default channel is the one
    // saved, and selecting a channel has already made it the default.
    if (!data || data->DefaultChannel >= 4 || imgrSaveCamera(data->CameraHandle[data->DefaultChannel], name.c_str()) != 0) {
      Warn(kErrorSavingNewCamera);
      return;
    }
    AssignCameraFile(name);
  } else {
    if (!frame->CurrentCamera().WriteFile(DataFolder() + name)) {
      Warn(frame->CurrentCamera().GetErrorMessage().c_str());
      return;
    }
    // The channel then switches to the new file, so later changes go there and not to the old one.
    AssignCameraFile(name);
  }
}

}  // namespace vyraconfig
