// Key navigation and the keyboard focus of panel and diagram heaps: the
// Front Panel's 55 key slots and the Key Navigation dialog that binds one
// control, the key handler of heap windows (with the navigation codes it
// translates keys into), giving, committing and ending the focus, the
// arrow-key move of the selection, the default button's outline and the
// port set-up for one area of a heap's window. Also the least dialog
// manager the panel's dialogs run on: a layout resource read into items,
// and a script of item hits standing in for the user.
//
// Files: keynav.cpp (the focus, the key handler, the dialog), paneldlg.cpp
// (the dialog manager).
#pragma once

#include <string>
#include <vector>

#include "kxpanel.h"
#include "wport.h"

// Engine key codes beyond the window layer's (the text layer's key table).
enum : int32 { vkCut = 30, vkCopy = 31, vkPaste = 32, vkRestore = 33, vkFinish = 34 };
// Navigation codes the key handler turns keys into: the next and previous
// control (Tab, Shift-Tab), into a container (Ctrl-Down), out of it
// (Ctrl-Up); the focus given to a key's bound control.
enum : int32 { kNavNext = 38, kNavPrev = 39, kNavInto = 40, kNavOut = 41, kNavBound = 42 };
// A control that Tab passes over.
constexpr int32 kFlagSkipWhenTabbing = 0x2000;
// The modifier of vkEnter sent by a commit (the keypad's Enter otherwise).
constexpr int32 kModCommitEnter = 0x400;
// Modification code of a key binding change.
constexpr uInt32 kDocModKeyNav = 0x21000000u;
// Resources: the dialog, the key names (item n names slot n - 1), the
// dialog's other texts, the help text.
enum : int32 { kKeyNavDialogId = 6302, kKeyNameListId = 11110, kKeyNavTextListId = 11111, kKeyNavHelpId = 100 };
// The dialog's items.
enum : int32 {
  kKNRing = 1, kKNShift = 2, kKNControl = 3, kKNBindings = 4, kKNSkip = 5, kKNOK = 6, kKNCancel = 7, kKNHelp = 8
};

// ---- Key slots ----

// The Front Panel's key mapping list with its 55 slots, made or grown to
// them when short; 0 when it cannot be.
int32 KeyMappingList(OHeap heap);
// The slot a control is bound to, -1 none.
int32 KeySlotOfControl(OHeap heap, int32 control);
// The dialog's ring value and modifier boxes for a slot, and back.
void KeySlotToDialog(int32 slot, int32 *ring, int32 *shift, int32 *control);
int32 KeySlotFromDialog(int32 ring, int32 shift, int32 control);
// Binds the control to the slot (-1: unbound): its old slot is cleared and
// the slot's holder replaced, with undo backups; 0, or 2 when memory ran
// out.
int32 KeySlotBind(OHeap heap, int32 control, int32 slot);
// One binding line: "<key name> -->\"<label>\"\n", line feeds and tabs of
// the label turned into blanks, "Not Named" for an empty label.
std::string KeyBindingLine(const uInt8 *keyName, int32 keyLength, const uInt8 *label, int32 labelLength);
// The lines of every bound slot into a new handle (an LStr); mFullErr when
// it cannot be made.
MgErr KeyBindingText(OHeap heap, LStrHandle *out);

// ---- The dialog manager ----

// Item kinds of a dialog layout.
enum : int32 { kDlgRing = 1, kDlgCheck = 2, kDlgText = 3, kDlgButton = 4 };
struct DlgItem {
  int32 kind = 0;
  Rect rect{};
  std::string text;
  int32 value = 0;
  bool enabled = true, skipWhenTabbing = false;
  bool shown = true;  // a hidden item takes no hits
};
struct DlgRec {
  int32 id = 0;
  std::string title;
  std::vector<DlgItem> items;  // item n at n - 1
  int32 defaultItem = 0, focusItem = 0;
  int32 result = 0;            // the item that closed it, 0 while open
  DlgItem *Item(int32 n) { return n >= 1 && n <= static_cast<int32>(items.size()) ? &items[size_t(n - 1)] : nullptr; }
};
// A layout resource's bytes read into a dialog: int16 top, left, bottom,
// right, a length-byte title, int16 item count, and per item int16 kind,
// four int16 of its rectangle and a length-byte text. False for bytes that
// are not one (nothing is read past the end).
bool DlgParseLayout(const uInt8 *bytes, int32 size, DlgRec *out);
// The layout of the main resource file; false when missing or damaged.
bool DlgLoad(int32 id, DlgRec *out);
// One item hit: the item and the value it takes (ring choice, check box),
// or the text a text item is typed to.
struct DlgHit {
  int32 item, value;
  std::string text = {};
};
// Queues the hits a dialog of the id will be given when it next runs.
void DlgScriptPush(int32 id, std::vector<DlgHit> hits);
void DlgScriptClear();
// Runs the dialog modally: each scripted hit sets its item's value (an
// enabled item only) and goes to the callback, until the callback closes
// the dialog (DlgRec::result). With the script used up, the dialog closes
// with the cancel item.
typedef void (*DlgCallback)(DlgRec *dlg, int32 item, void *data);
int32 DlgBoxLoop(DlgRec *dlg, int32 cancelItem, DlgCallback callback, void *data);
// The dialogs run so far (newest last), kept for tests and the log.
const std::vector<DlgRec> &DlgHistory();

// ---- The dialog and the key handler ----

// The Key Navigation dialog of a control: 0 done or cancelled, 2 memory.
int32 KeyNavDialog(OHeap heap, int32 control);
// The callback's rules, for the dialog's own items.
void KeyNavItemHit(DlgRec *dlg, int32 item, void *data);
// Translates a key event of a heap window into a navigation code (the
// event's key is rewritten); the code, or 0 when the key stays.
int32 TranslateNavKey(OHeap heap, WEvent *event);
// Handles one key event of a panel or diagram window; 1 when used.
int32 HeapKeyEvent(WEvent *event, OHeap heap);
// Gives, commits and ends the keyboard focus.
int32 HeapSetKbdFocus(OHeap heap, int32 obj, int32 runButton, UHandle text);
int32 HeapCommitKbdFocus(OHeap heap);
int32 HeapKillKbdFocus(OHeap heap);
// Arrow keys move the selection (8 pixels with Shift), Delete and
// Backspace delete it.
int32 HeapKeyMoveSelection(OHeap heap, WEvent *event);
void InvalDefaultButton(OHeap heap);
// The focus areas of SetupFocusPort.
enum : int32 {
  kFocusAreaDrawing = 0, kFocusAreaHScroll = 1, kFocusAreaVScroll = 2, kFocusAreaIcon = 4, kFocusAreaToolbar = 8,
  kFocusAreaMenuBar = 16
};
bool SetupFocusPort(OHeap heap, int32 area, Wind *portSave, WClipSave *clipSave);
void RestoreFocusPort(Wind portSave, WClipSave *clipSave);
// The engine-wide flag an action sets to make the commit report 1, and the
// flag by which an action passes the key message on.
void SetFocusReportFlag();
void SetKeyPassOnFlag();
// Fills the focus slots of the object layer and the execution engine.
void InstallKeyNavWiring();
