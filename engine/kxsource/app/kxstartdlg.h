// The start dialog: the application's one dialog shown when the engine
// starts without a VI to open (dialog 6810 with its buttons, tips and
// checkboxes, or the small dialog 2900 when the settings say to skip it),
// kept while shown; a choice in it is posted to the application as a menu
// event. The dialog's items are kept here; the dialog manager that draws
// them and hands back item hits and keys is a seam (the dialog manager is
// not built yet).
#pragma once

#include "hooktable.h"

#include <string>

#include "mgpath.h"
#include "mgtypes.h"
#include "wevent.h"

constexpr int32 kStartDialogId = 6810, kSmallStartDialogId = 2900;
constexpr int32 kStartButtonTexts = 11355, kStartTipList = 11350, kStartButtonPaths = 300;

// Items of dialog 6810 and of dialog 2900, and the cancel of either.
enum : int32 {
  kStartItemNextTip = 1, kStartItemNew = 2, kStartItemOpen = 3, kStartItemPath1 = 4, kStartItemPath3 = 6,
  kStartItemQuit = 7, kStartItemOption = 8, kStartItemSkip = 9, kStartItemTip = 10, kStartItemPicture = 11,
  kStartItemExtra1 = 12, kStartItemExtra2 = 13
};
enum : int32 { kSmallItemNew = 1, kSmallItemOpen = 2, kSmallItemQuit = 3, kSmallItemClose = 4, kSmallItemPicture = 5 };
constexpr int32 kStartCancel = -1;
// The File menu's commands a choice posts (menu 10).
constexpr int32 kStartMenu = 10, kStartCmdNew = 1, kStartCmdOpen = 2, kStartCmdQuit = 25, kSmallCmdQuit = 24;

class StartDialog {
 public:
  StartDialog(int32 dialogId, Bool32 askMode);
  ~StartDialog();
  StartDialog(const StartDialog &) = delete;
  StartDialog &operator=(const StartDialog &) = delete;

  int32 Id() const { return id_; }
  Bool32 AskMode() const { return ask_; }
  // The item that has the keyboard focus when shown (0: the dialog's own).
  int32 FocusItem() const { return id_ == kSmallStartDialogId ? kSmallItemQuit : 0; }
  bool Hidden(int32 item) const;
  bool Greyed(int32 item) const;
  // A button's text, or the tip (item 10).
  std::string Text(int32 item) const;
  // The path a path button opens (null when greyed).
  Path ButtonPath(int32 item) const;
  // Checkboxes 8 and 9 of 6810, 4 of 2900.
  int32 Checkbox(int32 item) const;
  void SetCheckbox(int32 item, int32 value);
  // The tip shown: its item in list 11350 (0 when the list is empty).
  int32 TipItem() const;

  // An item hit (or kStartCancel) as the dialog's rules say. Ending choices
  // close the dialog (this object is gone after them); true when the
  // dialog is still up afterwards.
  bool Hit(int32 item);
  // A key event: the menu-key modifier with n, o or q is New, Open or Quit;
  // true when the key was one of them.
  bool Key(const WEvent &event);
  // The launch picture scaled into an item's rectangle of the window (items
  // 11 of 6810 and 5 of 2900).
  static void DrawPicture(Wind window, const Rect &item);

 private:
  void Choose(int32 command);
  void OpenPath(int32 item);
  int32 id_;
  Bool32 ask_;
  int32 check_[3] = {};  // 8, 9 and 4
  std::string texts_[3];
  Path paths_[3] = {};
};

// What the start dialog needs from the dialog manager, which is not built
// yet. The start-up plug-in and the housekeeping after a close are the
// menus' (appcmds.cpp), by plain calls.
struct StartDialogNeighbours {
  // Shows the dialog centred on the screen, its items as the dialog says;
  // the dialog manager hands item hits and keys to StartDialog::Hit and
  // Key. False when the dialog cannot be made. Empty: cannot be made.
  Bool32 (*show)(StartDialog *dialog) = nullptr;
  // The dialog's items changed (the tip); hidden before a choice; closed.
  // Empty: nothing.
  void (*refresh)(StartDialog *dialog) = nullptr;
  void (*hide)(StartDialog *dialog) = nullptr;
  void (*close)(StartDialog *dialog) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("show", kxplat::kHookOptional, show);
    v("refresh", kxplat::kHookOptional, refresh);
    v("hide", kxplat::kHookOptional, hide);
    v("close", kxplat::kHookOptional, close);
  }
};
StartDialogNeighbours &StartDialogHooks();

// 0 (shown, or already up, or a plug-in stands for it) or 2 when no dialog
// could be made. askMode shows 6810 whatever skipStartDialog says, with its
// skip checkbox hidden.
int32 ShowStartDialog(Bool32 askMode);
// The dialog that is up, or null.
StartDialog *CurrentStartDialog();
// Closes the start dialog when it is up.
void CloseStartDialog();
// The tip shown first is a random one; tests fix it (1-based, 0 random).
void SetFirstStartTip(int32 item);
