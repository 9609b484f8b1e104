// Saving VIs: a loaded VI is written as a complete new VI file in the
// engine's temporary folder and only then put in the place of its target, in
// one step, so the old file stays whole until the new one is complete. The
// per-class Save methods write what objects keep outside their heaps; the
// save-with-options helpers scan and rewrite the files a VI tree copy
// writes; resources travel through the temporary resource file.
#pragma once

#include "hooktable.h"

#include <vector>

#include "kxvirecord.h"
#include "mgobjheap.h"
#include "mgpath.h"
#include "mgrsrc.h"
#include "mgtypes.h"

// ---- Save options ----
//
// The `options` word of SaveInstrument and AddInstrument, one table for the
// saver and every caller (closing a VI passes 0x61 or 0x71, a tree save
// 0x10 or 0x2010 plus 0x2 and 0x4 for copies, a template save 0x39, the
// saver itself 0x229 for never-saved sub-VIs):
//
//   0x1     save the block diagram (forced on for every VI kind but 2;
//           without it an ordinary VI is saved without its diagram and
//           stays locked in memory without it)
//   0x2     save a copy: the VI keeps its own name, path, change marks and
//           version in memory
//   0x4     with 0x2: the linker entries are not moved back to the old name
//   0x8     ask for the target with the save dialog even when the VI has a
//           path or a target was given ("save as"); the dialog proposes the
//           given target, else the VI's name. Without it a given target
//           that fails the check is reported and, unless quiet, proposed in
//           the dialog the same way: the VI's own file is never taken in
//           its place unless the user chooses it
//   0x10    the caller offers cancel (closing with a cancel button, tree and
//           template saves): a cancelled dialog or question ends the save
//           with 43, which the caller treats as "go back"; the saver itself
//           behaves the same with or without it
//   0x20    the save dialog starts in the folder of the VI's current path
//   0x40    the history comment dialog is offered with the count of changed
//           sub-VIs
//   0x100   no automatic history entry
//   0x200   save never-saved sub-VIs first without asking
//   0x1000  quiet: nothing is reported and a VI with never-saved sub-VIs is
//           refused at once
//   0x2000  the run-time menu path is stored as the menu file's name alone,
//           relative to the VI
enum : int32 {
  kSaveDiagram = 0x1,
  kSaveCopy = 0x2,
  kSaveCopyKeepLinks = 0x4,
  kSaveAskTarget = 0x8,
  kSaveCancelAllowed = 0x10,
  kSaveDialogInFolder = 0x20,
  kSaveHistoryPrompt = 0x40,
  kSaveNoAutoHistory = 0x100,
  kSaveSubVIsFirst = 0x200,
  kSaveQuiet = 0x1000,
  kSaveMenuNameOnly = 0x2000
};
// The options never-saved sub-VIs are saved with.
constexpr int32 kSaveSubVIOptions = kSaveDiagram | kSaveAskTarget | kSaveDialogInFolder | kSaveSubVIsFirst;

// Save results beyond the manager's.
enum : MgErr { kSaveErrCancelled = 43, kSaveErrDiagram = 1012, kSaveErrPanel = 1013, kSaveErrHistory = 1016,
               kSaveErrUnsavedSubVIs = 1019, kSaveErrUnsupported = 53 };

// String lists and resources of the saver's texts.
constexpr int32 kSaveErrorList = 14546, kSaveLoadFailList = 14548, kSaveKindList = 14549, kSavePromptList = 11501,
                kSaveTargetList = 305, kSaveSubVIList = 12100, kSaveAlertString = 85, kViewTitleList = 301;

// ---- Saving ----

// Writes the VI to its own file, to `targetPath` (may be null) or to a
// place the user chooses: 0, an error, 43 cancelled, 1019 never-saved
// sub-VIs remain.
MgErr SaveInstrument(InstrHandle vi, int32 options, Path targetPath);
// Whether the VI can be saved with these options: what the save needs
// (panel, diagram, history) is loaded, without a word to the user. 0,
// 1012, 1013 or 1016.
MgErr SavePrepare(InstrHandle vi, int32 options);
// Writes the VI under resource id `id` into an open resource file.
MgErr AddInstrument(InstrHandle vi, int32 id, int32 options, ResFileRefNum rf);
// Adds a resource; with `writeNow` writes it at once and takes the handle
// back (the caller keeps it), else the resource manager owns it. A failure
// records `step` (the handle then stays the caller's).
MgErr AddVIRsrc(UHandle h, int32 type, int32 id, ConstPStr name, int32 step, ResFileRefNum rf, Bool32 writeNow);
// Writes 'PLAT' ("i386"), 'KXSB' and, when given, 'LIsb' of a code module.
MgErr WriteCodeModule(UHandle code, UHandle linkInfo, int32 id, ConstPStr name, ResFileRefNum rf, Bool32 writeNow);
// Writes one heap and its link information: 'FPHP' with 'LIfp' (step base
// 2) or 'BDHP' with 'LIbd' (step base 6).
MgErr WriteVIHeap(InstrHandle vi, OHeap heap, ResFileRefNum rf, int32 id);

// The step of the last failed write (0 none), and the object whose Save
// method failed (0 none).
int32 SaveFailedStep();
int32 SaveFailedObject();

// What Save methods use while the heap writer runs: the file being
// written, and an object word replaced by its stored form for the write
// (put back when the heap is written).
namespace kx {
ResFileRefNum SaveFile();
void SaveSetWord(OHeap heap, int32 at, int32 value);
// The size of an object-manager id a Load method made (0: not one of them).
int32 LoadedOMIdSize(const void *id);
}  // namespace kx

// ---- Targets ----

// 0 when a VI may be saved as `name` in `folder`; 2 another loaded VI has
// that name, 3 the folder cannot be examined, 5 not a valid file name, 4 a
// file of that name exists and cannot be written. `self` is the VI being
// saved (its own name is no clash).
int32 SaveTargetCheck(InstrHandle self, ConstPStr name, Path folder);

// ---- Names and titles ----

// True when the VI or any VI that calls it has `name` (without case).
Bool32 VINameInCallers(InstrHandle vi, ConstPStr name);
// The title of a window of the VI: 0 panel, 1 diagram, 2 history, 3 to 5
// a custom control's panel (strict typedef, typedef, plain).
void VIWindowTitle(InstrHandle vi, int32 type, PStr out);
// Sets the titles of the VI's panel, diagram and history windows.
void VIUpdateWindowTitles(InstrHandle vi);

// ---- Temporary resource file ----

// The temporary resource file resources are parked in (0 none). Start-up
// sets it; tests may too.
void SetTmpKXRsrcFile(ResFileRefNum rf);
ResFileRefNum TmpKXRsrcFile();
// Moves a resource into the temporary file under a new id: that id, 0 on
// any failure; *handle the moved data (the temporary file's).
int32 XferRsrcToTmpKXRsrcFile(ResFileRefNum rf, int32 type, int32 id, UHandle *handle);
// Copies a resource of the temporary file into `rf` under `id`.
MgErr XferRsrcFromTmpKXRsrcFile(ResFileRefNum rf, int32 type, int32 tmpId, int32 id);
// Reads a resource of the temporary file (a copy the caller owns).
MgErr GetTmpRsrc(int32 type, int32 id, UHandle *handle);
MgErr RemRsrcFromTmpKXRsrcFile(int32 type, int32 id);

// ---- Save with options ----

// The list of files a save with options writes: an AZ handle of an int32
// count and 12-byte entries {Path, type number, AZ handle of the entry's
// dependencies (int32 count and entry indices)}.
struct SaveFileEntry {
  Path path;
  int32 typeNumber;
  UHandle deps;
};
static_assert(sizeof(SaveFileEntry) == 12, "a file-list entry is 12 bytes");
struct SaveFileList {
  UHandle entries = nullptr;         // int32 count, then SaveFileEntry
  Bool32 scanning = 0;               // entries are resolved and scanned
  Path codeModuleFile = nullptr;     // where code modules (number 2) are read
  std::vector<int32> options;        // per-file option words (the last one holds for the rest)
};
// Adds a file (resolved against its referrer when scanning) and, new and
// scanning, scans it; the entry's index joins the referrer's dependencies
// (referrer -1: none). 0 or an error.
MgErr AddFileToList(Path path, int32 typeNumber, int32 referrer, SaveFileList *list);
// Adds the files an open file names: 0 or an error.
MgErr ScanFileDependencies(ResFileRefNum rf, ConstPStr name, int32 index, int32 fileType, SaveFileList *list);
// Rewrites the link information of a copied file to the copies' places.
MgErr RelinkFileLinkInfo(ResFileRefNum rf, int32 index, int32 fileType, SaveFileList *list);
// Applies the save options to a written VI file (0x1 remove the diagram,
// with 0x2 the panel too; 0x8 system VI; 0x80 not).
MgErr ApplySaveOptions(ResFileRefNum rf, int32 index, int32 fileType, SaveFileList *list);
// Frees the list's entries and paths.
void DisposeSaveFileList(SaveFileList *list);

// ---- What saving needs from subsystems built beside or after it ----

struct SaveNeighbours {
  // Ends keyboard focus and clears the selection of a heap. Empty: nothing.
  void (*endFocus)(OHeap heap) = nullptr;
  // The type manager's pending work for the VI. Empty: nothing.
  void (*finishTypes)(InstrHandle vi) = nullptr;
  // The history comment dialog (count of changed sub-VIs, or -1): 1 and
  // the comment in *comment (an AZ handle the saver frees), 0 none.
  int32 (*historyComment)(InstrHandle vi, int32 changedSubVIs, UHandle *comment) = nullptr;
  // The comment typed into the VI's open history window (an AZ handle the
  // saver frees), or null. Empty: none.
  UHandle (*historyWindowComment)(InstrHandle vi) = nullptr;
  // The VI's history window takes the title (when it is open). Empty:
  // there is none.
  void (*setHistoryTitle)(InstrHandle vi, ConstPStr title) = nullptr;
  // Adds a history entry with the comment (may be null), the automatic
  // lines and the mark word. Empty: nothing.
  void (*addHistoryEntry)(InstrHandle vi, UHandle comment, const std::vector<std::vector<uInt8>> &lines,
                          int32 marks) = nullptr;
  // A custom control enters or leaves customize mode for the write.
  // Empty: nothing.
  void (*customizeMode)(InstrHandle vi, Bool32 on) = nullptr;
  // Whether a custom control's connector type changed (then its callers
  // are marked). Empty: no.
  Bool32 (*connTypeChanged)(InstrHandle vi) = nullptr;
  // A custom control rebuilds its connector type map after a copy.
  void (*rebuildConnType)(InstrHandle vi) = nullptr;
  // The print record 'PRT ' of the VI. Empty: none written.
  MgErr (*savePrintRecord)(InstrHandle vi, ResFileRefNum rf, int32 id) = nullptr;
  // Toolbars and the error list after the diagram went. Empty: nothing.
  void (*diagramGone)(InstrHandle vi) = nullptr;
  // The VI server is saving, a mass compile runs. Empty: no.
  Bool32 (*viServerSaving)() = nullptr;
  // The window-title suffix of a type and the VI's status text. Empty:
  // none.
  void (*titleSuffix)(int32 type, PStr out) = nullptr;
  void (*statusText)(InstrHandle vi, PStr out) = nullptr;
  // Whether a mass compile runs. Empty: no.
  Bool32 (*massCompiling)() = nullptr;
  // Writes the file's bytes into the place of the target. Empty: the
  // platform's replacement (ReplaceFileWith), its owner. A test seam: a
  // replacement that fails after the file was written (which the rescue
  // answers) cannot be brought about from outside.
  MgErr (*placeFile)(const uInt8 *bytes, int32 size, Path target) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("endFocus", kxplat::kHookOptional, endFocus);
    v("finishTypes", kxplat::kHookOptional, finishTypes);
    v("historyComment", kxplat::kHookOptional, historyComment);
    v("historyWindowComment", kxplat::kHookOptional, historyWindowComment);
    v("setHistoryTitle", kxplat::kHookOptional, setHistoryTitle);
    v("addHistoryEntry", kxplat::kHookOptional, addHistoryEntry);
    v("customizeMode", kxplat::kHookOptional, customizeMode);
    v("connTypeChanged", kxplat::kHookOptional, connTypeChanged);
    v("rebuildConnType", kxplat::kHookOptional, rebuildConnType);
    v("savePrintRecord", kxplat::kHookOptional, savePrintRecord);
    v("diagramGone", kxplat::kHookOptional, diagramGone);
    v("viServerSaving", kxplat::kHookOptional, viServerSaving);
    v("titleSuffix", kxplat::kHookOptional, titleSuffix);
    v("statusText", kxplat::kHookOptional, statusText);
    v("massCompiling", kxplat::kHookRequired, massCompiling);
    v("placeFile", kxplat::kHookOptional, placeFile);
  }
};
SaveNeighbours &SaveNeighbourHooks();
