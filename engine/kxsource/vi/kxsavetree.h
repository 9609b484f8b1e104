// Saving VI trees: every VI marked for saving in one batch (closing, the
// save-with-options command and mass compile use it), a VI with its
// hierarchy saved in place, into a new VI library with the run-time menus
// and code modules it uses, or each to a place the user chooses; the
// save-with-options dialog that asks for it; copying a file into a folder
// or a VI library.
#pragma once

#include "hooktable.h"

#include "kxclose.h"
#include "kxvirecord.h"
#include "mgpath.h"
#include "mgtypes.h"

// The walk marks VIs for saving (kVIStateMarkedForSave) and visited
// (kVIStateVisited).

// String lists of the texts.
constexpr int32 kSaveTreeList = 14202, kSaveActionList = 318, kSaveCountList = 15000, kConfirmList = 312;
constexpr int32 kSaveProgressDialog = 4000, kBuildProgressDialog = 4001, kSaveOptionsDialogId = 3952;

// ---- Saving marked VIs ----

// Type 1 saves into `folder` (a folder or a VI library); type 2 saves no VI
// whose password changes. 0, 43 when the user declined or stopped, or the
// first save error.
MgErr SaveMarkedVIs(int32 type, int32 flags, Path folder);

// ---- Saving a VI tree ----

// Destination modes (control 9).
enum : int32 { kTreeInPlace = 0, kTreeIntoLibrary = 1, kTreeAskEach = 2 };
// The choice of controls 14 to 17.
enum : int32 { kTreePlain = 14, kTreeRemovePasswords = 15, kTreeNewPassword = 16, kTreeRemoveDiagrams = 17 };
struct SaveTreeParams {
  InstrHandle vi = nullptr;
  int32 mode = kTreeInPlace;
  Bool32 subVIs = 1;         // control 10
  Bool32 viLibVIs = 1;       // control 11: VIs of the engine's VI-library folder too
  Bool32 codeModules = 0;    // control 12
  Bool32 rtMenus = 0;        // control 13
  int32 choice = kTreePlain;  // 14 to 17
};
// Runs one request; reports its own errors (0 or the error for tests).
MgErr SaveVITree(const SaveTreeParams &p);

// Copies a code-module or run-time menu file (`type` KXSB or RMNU) to
// `dest`, a path in a folder or in a VI library; a source inside a library
// is unpacked first. 0 or an error.
MgErr KXCopyFile(Path source, Path dest, int32 type);

// Whether the VI (or file) lies in the engine's VI-library folder.
Bool32 IsInVILibFolder(Path p);

// ---- The save-with-options dialog (3952) ----

// One row of the presets: the value kind and the values of presets 4, 5
// and 6 of controls 9 to 17.
struct SaveOptionPreset {
  int32 control, kind, preset4, preset5, preset6;
};
const SaveOptionPreset *SaveOptionPresets();  // nine rows

class SaveOptionsDialog {
 public:
  // `hasSubVIs`: the VI calls sub-VIs; `ordinary`: a VI of kind 2.
  SaveOptionsDialog(bool ordinary, bool hasSubVIs);
  // Items 4 to 8 and their images 18 to 22.
  void ChoosePreset(int32 item);
  // Controls 9 to 17 (14 to 17 a radio group).
  void SetControl(int32 control, int32 value);
  int32 Control(int32 control) const { return value_[control - 9]; }
  int32 Preset() const { return preset_; }
  bool Greyed(int32 item) const;
  bool Template() const { return preset_ == 8; }
  SaveTreeParams Params(InstrHandle vi) const;

 private:
  void Constrain();
  void MatchPreset();
  bool ordinary_, hasSubVIs_;
  int32 preset_ = 4;
  int32 value_[9] = {};
  bool greyed_[9] = {};
};

// Dialog 3952 and the save it asks for.
void SaveWithOptionsDialog(InstrHandle vi);

// ---- What saving trees needs from subsystems built beside or after it ----

struct SaveTreeNeighbours {
  // The progress dialogs 4000 (saving marked VIs) and 4001 (building
  // applications): shown, the texts of items 1 to 3, removed. Empty:
  // nothing.
  void (*progressShow)(int32 dialog) = nullptr;
  void (*progressText)(int32 item, ConstPStr text) = nullptr;
  void (*progressHide)(int32 dialog) = nullptr;
  // Discards the VI's undo history. Empty: nothing.
  void (*discardUndo)(InstrHandle vi) = nullptr;
  // Dialog 3952 over its state: 0 for OK, 43 cancelled, 2 when it cannot
  // be loaded. Empty: cannot be loaded.
  MgErr (*optionsDialog)(SaveOptionsDialog *dialog, InstrHandle vi) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("progressShow", kxplat::kHookOptional, progressShow);
    v("progressText", kxplat::kHookOptional, progressText);
    v("progressHide", kxplat::kHookOptional, progressHide);
    v("discardUndo", kxplat::kHookOptional, discardUndo);
    v("optionsDialog", kxplat::kHookOptional, optionsDialog);
  }
};
SaveTreeNeighbours &SaveTreeHooks();
