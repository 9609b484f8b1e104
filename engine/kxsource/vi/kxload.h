// Loading VIs: a VI stored in an open resource file becomes a loaded
// `InstrHandle` with its record, type map, data space, code, heaps and
// links; heaps left on disk are loaded later on demand.
//
// Everything read here comes from a file: every resource is checked against
// its size before its words are used, and a resource that does not hold
// together fails the load with the load error of that resource instead of a
// consistency failure.
#pragma once

#include "hooktable.h"

#include "kxvirecord.h"
#include "mgextcode.h"
#include "mgobjheap.h"
#include "mgpath.h"
#include "mgrsrc.h"
#include "mgtypes.h"

// ---- Load errors ----

// The load error of the current load (0 when none); item n of string list
// 14547 is the text of code n.
extern int32 gKXLoadErrorCode;
enum : int32 {
  kLoadErrLIfp = 2,
  kLoadErrFPHP = 3,
  kLoadErrLIbd = 5,
  kLoadErrBDHP = 6,
  kLoadErrKXIN = 8,
  kLoadErrTooNew = 9,
  kLoadErrTooOld = 10,
  kLoadErrNoDiagram = 11,
  kLoadErrCPTM = 12,
  kLoadErrIcon = 13,
  kLoadErrDSTM = 14,
  kLoadErrDFDS = 15,
  kLoadErrLIds = 16,
  kLoadErrLIvi = 17,
  kLoadErrMemory = 23,
  kLoadErrDiagramHeap = 24,
  kLoadErrNoMethod = 26,
  kLoadErrHistory = 27,
  kLoadErrFileChanged = 28,
  kLoadErrTypes = 29,
  kLoadErrPassword = 30,
  kLoadErrMenuPath = 31
};
// The icon a VI takes when its file holds none (the main resource file's).
constexpr int32 kDefaultVIIconID = 5501;
constexpr int32 kLoadErrorList = 14547, kLoadAlertString = 81, kLoaderTextList = 14545, kFileChangedList = 14560;

// Change marks recorded while loading.
enum : uInt32 {
  kLoadMarkConverted = 0x10000004,
  kLoadMarkRenamed = 0x10000200,
  kLoadMarkOtherPlatform = 0x10000800,
  kLoadMarkLogPath = 0x10001000,
  kLoadMarkBreakpoint = 0x10000100
};

// The version bounds of the engine ('vers' 1, 4 and 3 of the main resource
// file, these values until start-up has read them): files newer than the
// engine load only with a 'vers' 4 not above it; below the compatibility
// floor a VI is converted; below the oldest version it is refused.
constexpr VIVersionCode kDefaultCompatFloor = 0x05008000, kDefaultOldestLoadable = 0x03008000;
VIVersionCode LoadEngineVersion();
VIVersionCode LoadCompatFloor();
VIVersionCode LoadOldestLoadable();

// ---- Loading ----

// `flags` of LoadInstrument.
enum : int32 { kLoadByUser = 0x1, kLoadRunTimeStyle = 0x8 };
// Load results beyond the linker's: 5 cancel, 6 stop looking.
enum : int32 { kLoadResultCancel = 5, kLoadResultStop = 6 };

// Loads the VI `name` (or the file's only VI when empty) of the open
// resource file, which is closed whatever happens. The path is owned by the
// VI on success and disposed on failure. 2 (or 5, 6 when a nested load was
// stopped) with `*vi` set; 0 with `*vi` null and gKXLoadErrorCode set.
int32 LoadInstrument(Path path, int32 flags, ConstPStr name, ResFileRefNum rf, InstrHandle *vi, Bool32 fromLibrary);
// Loads the 'FPHP' (errBase 2) or 'BDHP' (errBase 5) heap of a VI whose
// file is open; the linker's status of the heap's link information in
// `linkStatus`. 0 or the load error set.
MgErr LoadVIHeap(InstrHandle vi, int32 heapType, int32 id, ResFileRefNum rf, int32 errBase, int32 *linkStatus);
// A heap just read, finished as a loaded VI's heaps are: substituted fonts
// (Doit 21) and texts to lay out again (Doit 48) sent to its top object,
// each flag cleared when its message succeeded. 0, or 29 when an object
// could not follow.
MgErr FinishLoadedHeap(InstrHandle vi, OHeap heap);
// The panel heap, loaded from the VI's file when missing.
MgErr LoadFPHeap(InstrHandle vi);
// The panel and diagram heaps (and the history), loaded when missing.
MgErr LoadVIHeaps(InstrHandle vi);
// `viRsrcModDate` and the read-only bit (flags2 bit 13) from the file.
MgErr RecordVIRsrcModDate(InstrHandle vi, Path path);
// The same from a date and read-only attribute already known (those a
// writer of the file was told).
void SetVIRsrcModDate(InstrHandle vi, uInt32 date, Bool32 readOnly);

// Quiet loads show no alert (a mass compile sets it).
void SetLoadQuiet(Bool32 quiet);
Bool32 LoadQuiet();
// The loading flag: set while a VI's heaps are finished inside its undo
// transaction.
Bool32 LoadingVI();

// The header and connector pane of the file's only VI with the loader's
// checks (a header of a VI kind, a version the engine loads, a connector
// type map that holds together): 0 with the map in *connTM (a DS handle
// the caller disposes), else the load error and *connTM null.
int32 ReadVIFileConnector(ResFileRefNum rf, InstrRec *header, UHandle *connTM);
// ---- Finding files ----

// Searches for a file by name from the folder of `*path`: the folder (2),
// its VI-library sibling, the VI search path, then the user (1, `*path`
// naming the file and `*rf` its open resource file); 0 not found or given
// up; 5 or 6 when the loading dialog stopped the search.
int32 FindVIFileNear(Path *path, ConstPStr name, int32 type, int32 openMode, ResFileRefNum *rf, Bool32 *inLibrary);
// Asks the user to locate a file: 1 with `path` set, 3 gave up, 0 error.
int32 PromptForFile(Path path, int32 type, ConstPStr name);
// An external code module next to `path` (2), else in the control-library
// folder or below it (1, `path` replaced); 0 not found.
int32 FindCodeModuleFile(Path path, ConstPStr name, int32 type, int32 openMode, ResFileRefNum *rf);
// The folders where files were found since a top-level load started.
void ClearFoundFolders();
int32 FoundFolderCount();
// The VI search path of the settings, its folder tokens expanded, made
// again on each count: entries as paths (a last component "*" for a folder
// searched with everything below it), null for the "<foundvi>" entry; the
// paths stay the search path's until the next count.
int32 SearchPathCount();
Path SearchPathEntry(int32 index);

// ---- External code ----

// The longest name of an external code module (a code interface node keeps
// the name in 32 bytes).
constexpr int32 kCodeModuleNameMax = 31;
// The load method of 'KXSB' modules, called with the module's file open in
// `*rf` (closed and cleared unless the module is a code interface node's):
// 0 and the prepared module, published under its name (or re-created from
// its 'LIsb'); 15 for a missing or foreign module, the preparer's error, 7
// for a name longer than the limit.
MgErr LoadExternalCodeModule(ResFileRefNum *rf, Path path, ConstPStr module, KXSBHeader **moduleOut, int32 *id,
                             int32 *linkStatus, Bool32 cinOnly);
// Loads (or with `clear` clears) the code module of a code interface node:
// 0, 7 when no fitting file was chosen, 2 when memory runs out.
MgErr LoadCINCode(OHeap heap, int32 node, Path path, Bool32 clear);

// ---- What loading needs from subsystems built later ----

struct LoadNeighbours {
  // The mass compile's state: running and quiet. Empty: not running.
  Bool32 (*massCompileRunning)() = nullptr;
  Bool32 (*massCompileQuiet)() = nullptr;
  // The folder a running mass compile works on (the hook's). Empty: none.
  Path (*massCompileFolder)() = nullptr;
  // The busy cursor. Empty: nothing.
  void (*busyCursor)(Bool32 on) = nullptr;
  // A one-button alert. Empty: recorded as a raised alert.
  void (*alert)(ConstPStr text) = nullptr;
  // The error dialog of a manager error with the text appended. Empty: the
  // alert above.
  void (*errorAlert)(MgErr err, ConstPStr text) = nullptr;
  // The print record of a VI. Empty: none.
  UHandle (*loadPrintRecord)(ResFileRefNum rf, int32 id, VIVersionCode version) = nullptr;
  // Brings a history record of another version to the current form.
  // Empty: kept as read.
  MgErr (*convertHistory)(UHandle history) = nullptr;
  // The undo transaction of a load (action 61). Empty: none.
  void (*beginUndo)(InstrHandle vi, int32 action) = nullptr;
  void (*endUndo)(InstrHandle vi) = nullptr;
  // Type propagation (the compiler's). Empty: nothing.
  void (*propagateTypes)(InstrHandle vi) = nullptr;
  // The connector caption map rebuilt from the panel. Empty: nothing.
  void (*rebuildConnCaption)(InstrHandle vi) = nullptr;
  // Re-arms the breakpoints of the diagram. Empty: nothing.
  void (*rearmBreakpoints)(InstrHandle vi) = nullptr;
  // The error list window's refresh. Empty: nothing.
  void (*updateErrorList)(InstrHandle vi) = nullptr;
  // The font table 'FTAB' 128 of the file; answers whether fonts were
  // substituted. Empty: no substitution.
  Bool32 (*readFontTable)(ResFileRefNum rf) = nullptr;
  // The file dialog: 1 with `chosen` set, 0 cancelled.
  int32 (*fileDialog)(ConstPStr prompt, int32 filter, int32 flags, Path chosen) = nullptr;
  // A two-button alert: 1 the first button.
  int32 (*twoButtonAlert)(ConstPStr text) = nullptr;
  // A two-button alert with its buttons' texts: 1 the first button.
  // Empty: the second.
  int32 (*twoButtonAlertWith)(ConstPStr text, ConstPStr first, ConstPStr second) = nullptr;
  // The history options of a VI ask for automatic entries, and the entry
  // added to its history (the history window's). Empty: no entries;
  // an instantiated template then starts its revisions again.
  Bool32 (*historyAutoEntries)(InstrHandle vi) = nullptr;
  MgErr (*addHistoryEntry)(InstrHandle vi, ConstPStr text) = nullptr;
  // Reads a VI's revision-history text and its index when its history
  // record asks for them (option 0x100) and either is missing (the history
  // window's). Empty: not read here; the history window reads them when it
  // opens.
  MgErr (*loadHistoryText)(InstrHandle vi) = nullptr;
  // A front-panel heap read and attached to its VI (the panel's blink list
  // counted). Empty: nothing.
  void (*panelLoaded)(OHeap heap) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("massCompileRunning", kxplat::kHookRequired, massCompileRunning);
    v("massCompileQuiet", kxplat::kHookRequired, massCompileQuiet);
    v("massCompileFolder", kxplat::kHookRequired, massCompileFolder);
    v("busyCursor", kxplat::kHookOptional, busyCursor);
    v("alert", kxplat::kHookOptional, alert);
    v("errorAlert", kxplat::kHookOptional, errorAlert);
    v("loadPrintRecord", kxplat::kHookOptional, loadPrintRecord);
    v("convertHistory", kxplat::kHookOptional, convertHistory);
    v("beginUndo", kxplat::kHookOptional, beginUndo);
    v("endUndo", kxplat::kHookOptional, endUndo);
    v("propagateTypes", kxplat::kHookOptional, propagateTypes);
    v("rebuildConnCaption", kxplat::kHookOptional, rebuildConnCaption);
    v("rearmBreakpoints", kxplat::kHookOptional, rearmBreakpoints);
    v("updateErrorList", kxplat::kHookOptional, updateErrorList);
    v("readFontTable", kxplat::kHookOptional, readFontTable);
    v("fileDialog", kxplat::kHookOptional, fileDialog);
    v("twoButtonAlert", kxplat::kHookOptional, twoButtonAlert);
    v("twoButtonAlertWith", kxplat::kHookOptional, twoButtonAlertWith);
    v("historyAutoEntries", kxplat::kHookOptional, historyAutoEntries);
    v("addHistoryEntry", kxplat::kHookOptional, addHistoryEntry);
    v("loadHistoryText", kxplat::kHookOptional, loadHistoryText);
    v("panelLoaded", kxplat::kHookOptional, panelLoaded);
  }
};
LoadNeighbours &LoadNeighbourHooks();

// Text `item` of string list `list` of the main resource file, or the
// built-in `fallback` (cut to 255 bytes) when the list is not there.
void LoadListText(int32 list, int32 item, const char *fallback, PStr out);
// An alert of the loader and saver: through the alert hook, else recorded
// as a raised alert.
void LoadAlert(ConstPStr text);

// ---- Finding and loading linked files ----

// The loading context: the open resource file and the path of the VI file
// being read, set around LoadInstrument by the VI load procedure and
// cleared when the file is closed. The 'GENH' and 'KXSB' load procedures
// read resources from it. The path is a copy kept by the context.
void SetLoadingContext(ResFileRefNum rf, Path path);
ResFileRefNum LoadingContextFile();
Path LoadingContextPath();
void ClearLoadingContext();

// The load-failed mark: set whenever a code-module or library-function load
// fails; the VI loader clears it before a VI's data-space links are read
// and marks the VI for compilation when it was set meanwhile.
void SetLoadFailedMark();
void ClearLoadFailedMark();
Bool32 LoadFailedMark();

// The reload mode of a mass compile: code modules are taken from their
// files rather than from the VI files that carry them.
void SetCodeModuleReloadMode(Bool32 on);
Bool32 CodeModuleReloadMode();

// The folder the search-path token "<topvi>" stands for (a copy is kept;
// null forgets it).
void SetTopVIFolder(Path folder);
Path TopVIFolder();
// A search-path entry with its leading folder token ("<topvi>", "<vilib>",
// "<userlib>", "<instrlib>", "<libdir>") replaced by the folder: 1 when
// replaced, 0 when the path has no token or the folder is unknown.
Bool32 ExpandFolderToken(Path p);
// The found folders, newest first (index 0), for walks of their own.
Path FoundFolderAt(int32 index, Bool32 *recursive);
// Records a folder in which a file was found (a copy is kept).
void RememberFoundFolder(Path folder, Bool32 recursive);

// The recorded path of an extern resolved against the referring file: no
// recorded path gives a relative path of the name; a relative path of more
// than one element is appended to the referrer's path (link information
// writes it relative to the referring file, its first element leaving the
// file); any other path has its folder token expanded. A new path (null when memory runs out).
Path LinkResolvePath(Path referrerPath, Path recordedPath, ConstPStr name);

// The load procedures of the link classes (kxlinker.h's LinkLoadProc).
int32 VILoadProc(ConstPStr name, Path referrerPath, Path recordedPath, int32 referrerClassCode,
                 const void *descriptor, int32 flags);
int32 ControlLoadProc(ConstPStr name, Path referrerPath, Path recordedPath, int32 referrerClassCode,
                      const void *descriptor, int32 flags);
int32 HandleLoadProc(ConstPStr name, Path referrerPath, Path recordedPath, int32 referrerClassCode,
                     const void *descriptor, int32 flags);
int32 SubrLoadMethod(ConstPStr name, Path referrerPath, Path recordedPath, int32 referrerClassCode,
                     const void *descriptor, int32 flags);
int32 XFunLoadProc(ConstPStr name, Path referrerPath, Path recordedPath, int32 referrerClassCode,
                   const void *descriptor, int32 flags);
// The VI load procedure with the file kind searched for (KXIN, KXCC or the
// wildcard "VI* ").
int32 LoadVIFile(ConstPStr name, Path referrerPath, Path recordedPath, int32 ownClassCode, int32 referrerClassCode,
                 int32 flags);
// Keeps a code interface node's module (its 'PLAT' and 'KXSB') in the
// temporary code-module file under that file's next id (*id), until the
// module is unloaded (the linker drops them) or saved with a VI; without
// the second temporary file nothing is kept (id 0).
MgErr KeepModuleInTempFile(ConstPStr module, UHandle code, int32 *id);
// Writes the code modules of the VI's code interface nodes (kept in the
// temporary code-module file) with their link information into the file
// being saved, sending each its save message: 0 or the first error.
MgErr SaveVICodeModules(InstrHandle vi, ResFileRefNum rf);

// A version-4 module's answer to the information request (selector 0),
// 0 when the request fails; *status the call's status (1 for older modules).
int32 ExtCodeGetInfo(KXSBHeader *module, int32 *status);
// Opens the VI's file (its open file, or found by name next to its path)
// and loads its 'FPHP' or 'BDHP' heap: 0, the load's error, or
// `errorIfNoFile` when the file cannot be had.
MgErr LoadVIHeapOnDemand(InstrHandle vi, int32 heapClassCode, MgErr errorIfNoFile);
// Closes the VI's file and forgets it and the loading context.
void CloseVIResFile(InstrHandle vi, ResFileRefNum rf);
// The path of a code interface node's module (a new path, null when none).
Path CINModulePath(OHeap diagram, int32 node);

// ---- Loading a VI with its subVIs, the loading dialog ----

// Templates: a VI read under the template extension of its kind (".vit"
// for kinds 2 and 4, ".ctt" for custom controls) is loaded whole and
// instantiated (it keeps no file and is given a fresh name once the load is
// over), unless templates are opened for editing.
Bool32 HasTemplateExtension(ConstPStr name, int32 viType);
void SetTemplateEditMode(Bool32 on);
Bool32 TemplateEditMode();
constexpr int32 kHistoryTextList = 11750;

// The template renaming asked for by the loader: every loaded VI made from
// a template that has no file gets a fresh name once the load is over.
void RequestTemplateRenaming();
Bool32 TemplateRenamingRequested();

// Brings the VI `name` into memory with everything it needs (from `path`
// when it is not loaded yet), showing the loading dialog when the load
// takes long or has to search: 1 with *vi set, 0 without (a cancelled load
// leaves nothing loaded). `flags` bit 0: opened by the user.
int32 LoadVIWithSubVIs(ConstPStr name, Path path, InstrHandle *vi, int32 flags);

// The loading dialog: installs its handler in the progress slot (1), or 0
// when another handler is installed; the dialog shows once `delayMs` have
// passed since the start (never for a delay of 0 or less) or at once when a
// file has to be searched for.
Bool32 LoadingDialogBegin(int32 delayMs);
// While set (a document named on the command line opens), LoadVIWithSubVIs
// shows no loading dialog of its own.
void SetNoLoadingDialog(Bool32 on);
void LoadingDialogEnd(Bool32 installed);
constexpr int32 kLoadingDialogDelay = 3500, kLoadingDialogStep = 500, kLoadingDialogId = 6306;

// The window of the loading dialog (dialog 6306 of the main resource
// file), which belongs to the dialog manager: controls 1 (current item), 2
// (folder searched), 6 (kind text), 7 (count or progress), buttons 3 to 5.
struct LoadingDialogNeighbours {
  // Shows the dialog at (150, 150) with its title and kind text; null when
  // it cannot be shown.
  void *(*open)(ConstPStr title, ConstPStr kindText) = nullptr;
  void (*setText)(void *dialog, int32 control, ConstPStr text) = nullptr;
  void (*enableButton)(void *dialog, int32 button, Bool32 enabled) = nullptr;
  void (*setButtonText)(void *dialog, int32 button, ConstPStr text) = nullptr;
  void (*redraw)(void *dialog) = nullptr;
  // The next button clicked among the dialog's pending events; 0 when
  // none is pending.
  int32 (*nextClick)(void *dialog) = nullptr;
  void (*close)(void *dialog) = nullptr;
  // A three-button alert: 1, 2 or 3 for the button chosen.
  int32 (*threeButtonAlert)(ConstPStr text, ConstPStr first, ConstPStr second, ConstPStr third) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("open", kxplat::kHookOptional, open);
    v("setText", kxplat::kHookOptional, setText);
    v("enableButton", kxplat::kHookOptional, enableButton);
    v("setButtonText", kxplat::kHookOptional, setButtonText);
    v("redraw", kxplat::kHookOptional, redraw);
    v("nextClick", kxplat::kHookOptional, nextClick);
    v("close", kxplat::kHookOptional, close);
    v("threeButtonAlert", kxplat::kHookOptional, threeButtonAlert);
  }
};
LoadingDialogNeighbours &LoadingDialogHooks();
