// The start dialog (see kxstartdlg.h).
#include "bigendian.h"
#include "kxstartdlg.h"

#include <cstring>
#include <memory>

#include "kxappinit.h"
#include "kxappmenus.h"
#include "kxcfgkeys.h"
#include "kxload.h"
#include "kxpubfun.h"
#include "kxsettings.h"
#include "mgconfig.h"
#include "mgdebug.h"
#include "mgdraw.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgimage.h"
#include "mgmemory.h"
#include "mgrsrc.h"
#include "mgdate.h"
#include "pathowner.h"
#include "winmain.h"
#include "wport.h"
#include "wservices.h"

namespace {

// Runs the dialog offered at start in two forms: the full start dialog with tips, path buttons and
// checkboxes, and a small one used when the full one is skipped. ShowStartDialog builds the single
// instance held in gDialog and passes it to the hooks that draw it; clicks come in through Hit and
// menu keys through Key, which maps them to Hit. A final choice goes through Choose, which saves
// the checkbox to the settings, destroys the dialog and then posts a menu command. The tip
// position lives outside the dialog, so it carries on from one instance to the next.
constexpr int32 kLaunchPicture = 4997, kLaunchPictureBW = 4996;
constexpr int32 kMenuKeyModifier = 0x20, kCharNew = 110, kCharOpen = 111, kCharQuit = 113;

std::unique_ptr<StartDialog> gDialog;
int32 gTip = 0;       // the tip item last shown (0 none yet)
int32 gFirstTip = 0;  // the first tip when fixed

// Slot of a checkbox in check_: 8, 9 and 4.
int32 CheckSlot(int32 item) { return item == kStartItemOption ? 0 : item == kStartItemSkip ? 1 : 2; }

// The count of long-string list 11350 (its first int32); 0 when missing.
int32 TipCount() {
  // The count is read as a big-endian word, and a resource shorter than four bytes counts as
  // empty. The handle is released here, so callers get only the number.
  UHandle h = nullptr;
  const ResFileRefNum chain = MainResChain();
  if (!chain || RGet(chain, kx::FourCC("LST#"), kStartTipList, &h) != mgNoErr || !h) return 0;
  int32 count = AZGetHandleSize(h) >= 4 ? kx::LoadBE<int32>(*h) : 0;
  RRelease(h);
  return count > 0 ? count : 0;
}

// The next tip: a random one the first time, then the one after it,
// wrapping to 1 after the last.
void AdvanceTip() {
  const int32 count = TipCount();
  if (count <= 0) {
    gTip = 0;
    return;
  }
  if (gTip <= 0) {
    // Tips are numbered from 1, hence the + 1: with 5 tips the remainder 0 to 4 becomes 1 to 5. A
    // fixed first tip beyond the list is cut to the last one, so 9 of 5 shows tip 5.
    const int32 first = gFirstTip > 0 ? gFirstTip : static_cast<int32>(MilliSecs() % static_cast<uInt32>(count)) + 1;
    gTip = first > count ? count : first;
  } else {
    gTip = gTip >= count ? 1 : gTip + 1;
  }
}

std::string TipText(int32 item) {
  UHandle h = nullptr;
  const ResFileRefNum chain = MainResChain();
  if (item <= 0 || !chain || RGetIndListEntry(chain, &h, kStartTipList, item) != mgNoErr || !h) return {};
  int32 len = 0;
  std::memcpy(&len, *h, 4);
  std::string text(reinterpret_cast<const char *>(*h) + 4, static_cast<size_t>(len));
  AZDisposeHandle(h);
  return text;
}

// A path of 'PTH#' 300 expanded against the application's folders: a
// relative path is taken from the application folder, a leading folder
// token is replaced. Null with the reason in a debug line when the path
// cannot be had, is not valid or its folder does not exist.
Path ButtonTarget(int32 n) {
  // The caller owns the path returned; the constructor keeps it in paths_ and the destructor
  // disposes of it.
  const ResFileRefNum chain = MainResChain();
  PathOwner p;
  if (!chain || RGetIndPath(chain, p.receive(), kStartButtonPaths, n) != mgNoErr || !p) return nullptr;
  MgErr err = mgNoErr;
  if (!FIsAPath(p.get())) {
    err = fIOErr;
  } else if (!FIsAbsPath(p.get())) {
    Path app = StandardFolder(kFolderApp);
    PathOwner full(FEmptyPath(nullptr));
    // The error is worked out while full still holds its path; the move on the next line empties
    // full. When either part is missing, p may end up empty, but err is then set and p is not used
    // again.
    err = app && full ? FAddPath(app, p.get(), full.get()) : mFullErr;
    p = std::move(full);
  } else {
    ExpandFolderToken(p.get());
  }
  if (!err) {
    // Only the folder that contains the target is checked, not the target itself, so a button can
    // stay enabled for a file that is missing from an existing folder.
    PathOwner folder(FEmptyPath(nullptr));
    err = folder ? FDirName(p.get(), folder.get()) : mFullErr;
    if (!err) err = FCheckFolder(folder.get());
  }
  if (err) {
    DBPrintf("err from CheckNavigatePath is %ld", static_cast<long>(err));
    return nullptr;
  }
  return p.release();
}

// Writes a boolean key, or removes it when it equals its default.
void StoreBoolKey(CfgKeyNumber key, int32 value) {
  // The setting in memory changes first, so the running program sees the value even when the key
  // has no name and nothing is stored.
  Settings().key[key] = value;
  const ConstPStr name = GetCfgKeyName(key);
  if (!name || !name[0]) return;
  const Bool32 v = value != 0;
  // Both sides are reduced to true or false before comparing: with a default of 1, a value of 1
  // removes the key, while 0 is written out.
  if ((DefaultSettings().key[key] != 0) == (v != 0))
    CfgRemove(kCfgBoolean, name);
  else
    CfgWrite(kCfgBoolean, name, &v);
}

void PostMenuCommand(int32 command) {
  WEvent e{};
  e.kind = weMenuSelect;
  e.window = kAppWind;
  // The start menu goes in data[0] and the command in data[2]. The event is addressed to the
  // application window, not to the dialog, which Choose has closed by then.
  e.data[0] = kStartMenu;
  e.data[1] = 0;
  e.data[2] = command;
  WPostEvent(&e, 0, 0);
}

}  // namespace

StartDialogNeighbours &StartDialogHooks() {
  static StartDialogNeighbours hooks;
  return hooks;
}

StartDialog::StartDialog(int32 dialogId, Bool32 askMode) : id_(dialogId), ask_(askMode) {
  if (id_ != kStartDialogId) {
    // The small dialog uses only slot 2, and the box has the opposite sense of the setting: ticked
    // means the start dialog is not skipped. Texts, paths and tips are left alone, since the
    // accessors return nothing for this form.
    check_[2] = Settings().key[kCfgSkipStartDialog] ? 0 : 1;
    return;
  }
  check_[0] = Settings().key[kCfgStartDialogOption] != 0;
  check_[1] = 1;
  const ResFileRefNum chain = MainResChain();
  for (int32 i = 0; i < 3; ++i) {
    uInt8 text[256] = {0};
    if (chain) RGetIndString(chain, text, kStartButtonTexts, i + 1);
    texts_[i].assign(reinterpret_cast<const char *>(text + 1), text[0]);
    // A button without a text is greyed whatever its path.
    if (!texts_[i].empty()) paths_[i] = ButtonTarget(i + 1);
  }
  AdvanceTip();
}

StartDialog::~StartDialog() {
  for (Path &p : paths_)
    if (p) FDisposePath(p), p = nullptr;
}

// Ask mode and normal mode show different checkboxes: ask mode hides the skip box and the two
// extra items, normal mode hides the option box. Choose and the cancel case of Hit test the skip
// item here to learn which mode is on.
bool StartDialog::Hidden(int32 item) const {
  if (id_ != kStartDialogId) return false;
  if (ask_) return item == kStartItemSkip || item == kStartItemExtra1 || item == kStartItemExtra2;
  return item == kStartItemOption;
}

bool StartDialog::Greyed(int32 item) const {
  if (id_ != kStartDialogId || item < kStartItemPath1 || item > kStartItemPath3) return false;
  return paths_[item - kStartItemPath1] == nullptr;
}

std::string StartDialog::Text(int32 item) const {
  if (id_ != kStartDialogId) return {};
  if (item >= kStartItemPath1 && item <= kStartItemPath3) return texts_[item - kStartItemPath1];
  if (item == kStartItemTip) return TipText(gTip);
  return {};
}

Path StartDialog::ButtonPath(int32 item) const {
  if (id_ != kStartDialogId || item < kStartItemPath1 || item > kStartItemPath3) return nullptr;
  return paths_[item - kStartItemPath1];
}

int32 StartDialog::Checkbox(int32 item) const { return check_[CheckSlot(item)]; }
void StartDialog::SetCheckbox(int32 item, int32 value) { check_[CheckSlot(item)] = value != 0; }
int32 StartDialog::TipItem() const { return gTip; }

// The checkbox must be read and stored before CloseStartDialog, which destroys the dialog held in
// gDialog, normally this very object. After that call only the parameter and free functions may be
// used, not members.
void StartDialog::Choose(int32 command) {
  StartDialogNeighbours &h = StartDialogHooks();
  if (id_ == kStartDialogId) {
    if (h.hide) h.hide(this);
    // While the skip checkbox is shown it decides skipStartDialog; in ask
    // mode the option checkbox decides startDialogOption.
    if (!Hidden(kStartItemSkip))
      StoreBoolKey(kCfgSkipStartDialog, !check_[1]);
    else
      StoreBoolKey(kCfgStartDialogOption, check_[0]);
    CloseStartDialog();
    PostMenuCommand(command);
    return;
  }
  StoreBoolKey(kCfgSkipStartDialog, !check_[2]);
  CloseStartDialog();
  // Command 0 stands for closing the small dialog without a menu command: the launch window is not
  // closed here and the housekeeping runs instead.
  if (command) {
    CloseLaunchWindow();
    PostMenuCommand(command);
  } else {
    AfterCloseHousekeeping();
  }
}

void StartDialog::OpenPath(int32 item) {
  Path p = ButtonPath(item);
  if (!p) return;
  int32 type = 0, creator = 0;
  if (RGetFileTypeCreator(p, &type, &creator) == mgNoErr) {
    // The handler takes a copy of the path once the event is posted.
    Path copy = FEmptyPath(nullptr);
    // The conditions run in order, so the event is posted only with a complete copy. If a step
    // fails, the copy still belongs to this method and is disposed of below.
    if (copy && FPathCpy(copy, p) == mgNoErr && PostOpenDocument(copy) == mgNoErr) return;
    if (copy) FDisposePath(copy);
  } else {
    WShowHelpFile(nullptr, p, 3, nullptr);
  }
}

// Returns true while the dialog stays open and false once Choose has closed it. After false the
// caller must not touch the object again.
bool StartDialog::Hit(int32 item) {
  if (id_ != kStartDialogId) {
    switch (item) {
      case kSmallItemNew: Choose(kStartCmdNew); return false;
      case kSmallItemOpen: Choose(kStartCmdOpen); return false;
      case kSmallItemQuit:
      case kStartCancel: Choose(kSmallCmdQuit); return false;
      case kSmallItemClose: Choose(0); return false;
      default: return true;
    }
  }
  if (item == kStartCancel || (item >= kStartItemNextTip && item <= kStartItemQuit) || item == kStartItemPicture)
    gLaunchMode = kLaunchNormal;
  switch (item) {
    case kStartItemNextTip:
      AdvanceTip();
      if (StartDialogHooks().refresh) StartDialogHooks().refresh(this);
      return true;
    case kStartItemNew: Choose(kStartCmdNew); return false;
    case kStartItemOpen: Choose(kStartCmdOpen); return false;
    case kStartItemQuit: Choose(kStartCmdQuit); return false;
    // Cancel depends on the mode: in ask mode, where the skip box is hidden, it acts as New,
    // otherwise as Quit.
    case kStartCancel: Choose(Hidden(kStartItemSkip) ? kStartCmdNew : kStartCmdQuit); return false;
    case kStartItemOption:
    case kStartItemSkip: SetCheckbox(item, !Checkbox(item)); return true;
    default:
      if (item >= kStartItemPath1 && item <= kStartItemPath3) OpenPath(item);
      return true;
  }
}

bool StartDialog::Key(const WEvent &event) {
  if (event.kind != weKey || !(event.data[2] & kMenuKeyModifier)) return false;
  const int32 ch = event.data[3] & 0xFF;
  const bool small = id_ != kStartDialogId;
  int32 item = 0;
  if (ch == kCharNew) item = small ? int32{kSmallItemNew} : int32{kStartItemNew};
  if (ch == kCharOpen) item = small ? int32{kSmallItemOpen} : int32{kStartItemOpen};
  if (ch == kCharQuit) item = small ? int32{kSmallItemQuit} : int32{kStartItemQuit};
  if (!item) return false;
  // Hit may destroy this dialog, so its result is dropped and no member is read afterwards; true
  // only says that the key was used.
  Hit(item);
  return true;
}

void StartDialog::DrawPicture(Wind window, const Rect &item) {
  const ResFileRefNum chain = MainResChain();
  if (!window || !chain) return;
  ImageID picture = 0;
  // A window one bit deep gets the black-and-white picture, any other depth the colour one.
  const int32 id = WGetDepth(window) == 1 ? kLaunchPictureBW : kLaunchPicture;
  if (IGet(chain, kKXPictImageKind, id, &picture, 1) != mgNoErr) return;
  Wind saved = nullptr;
  WSetup(window, &saved);
  IDraw(picture, nullptr, &item, kDColorBlack, kDColorWhite, kDColorBlack, kDColorWhite);
  WRestore(saved);
  IRelease(picture);
}

int32 ShowStartDialog(Bool32 askMode) {
  // Returns 0 when a dialog is already up or a start plug-in takes its place, and 2 when the
  // dialog cannot be shown. Ask mode gets the full dialog even if the skip setting is on.
  if (gDialog) return 0;
  StartDialogNeighbours &h = StartDialogHooks();
  if (OpenStartPlugin()) return 0;
  const int32 id = askMode || !Settings().key[kCfgSkipStartDialog] ? kStartDialogId : kSmallStartDialogId;
  gDialog = std::make_unique<StartDialog>(id, askMode);
  if (!h.show || !h.show(gDialog.get())) {
    gDialog.reset();
    return 2;
  }
  return 0;
}

StartDialog *CurrentStartDialog() { return gDialog.get(); }

void CloseStartDialog() {
  if (!gDialog) return;
  // gDialog is emptied before the close hook runs, so a nested call returns at once and
  // CurrentStartDialog gives null. The object itself lives until the hook is done.
  std::unique_ptr<StartDialog> d = std::move(gDialog);
  if (StartDialogHooks().close) StartDialogHooks().close(d.get());
}

void SetFirstStartTip(int32 item) {
  gFirstTip = item;
  // Resetting the current tip sends the next AdvanceTip through its first-time branch, where the
  // fixed tip is used; an item of 0 or less brings back the random start.
  gTip = 0;
}
