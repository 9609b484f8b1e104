// The application layer: WMain, the background slice, user events, quit
// requests and notifications, deferred calls and the application event
// handler with its tables of event kinds and user-event sub-kinds.
#include "bigendian.h"
#include "kxmain.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <vector>

#include "appcall.h"
#include "hlist.h"
#include "kxappinit.h"
#include "kxappmenus.h"
#include "kxarchive.h"
#include "kxbreakpts.h"
#include "kxdevmgr.h"
#include "kxexecwiring.h"
#include "kxcfgkeys.h"
#include "kxmasscomp.h"
#include "kxpubfun.h"
#include "kxsettings.h"
#include "kxstartdlg.h"
#include "kxviwiring.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgprintf.h"
#include "mgsort.h"
#include "mgstring.h"
#include "pathowner.h"
#include "winmain.h"
#include "kxinstrrec.h"
#include "kxblink.h"
#include "kxvirecord.h"
#include "kxrunctl.h"
#include "kxinstr.h"
#include "kxload.h"
#include "kxclose.h"

namespace {

// The application layer's state. The flags are read and written on any
// thread (KXShutDown may come from an execution thread).
struct MainState {
  std::atomic<int32> quitRequested{0};
  // Nonzero just while WMain is inside WMainLoop. AppEventHandler reads it so that an activation
  // during startup or teardown does not bring up the start dialog.
  std::atomic<int32> mainLoopRunning{0};
  int32 sliceRunning = 0;   // the re-entry flag of WBackground
  // The value WBackground hands to SetCDReg. It keeps its last setting while slice selection is
  // off, so it is 2 until a selecting call changes it.
  int32 sliceMode = 2;      // 1 or 2
  // Consulted only when the sliceSelectionEnabled hook is absent; an installed hook takes
  // precedence.
  int32 sliceSwitch = 1;    // slice selection enabled
  // Created by the first InstallQuitNotification call and freed by ReleaseQuitNotifications; null
  // means nobody has registered yet.
  HObjList quitList = nullptr;
  // Zero means not allocated. InstallQuitNotification and FireQuitOccurrence each allocate it on
  // demand, so either may come first.
  Occurrence quitOccurrence = 0;
};
MainState g;

// Numbers the event's words from 1: word 1 is the window pointer as an integer and word n is
// data[n - 2], so Word(e, 3) reads data[1]. n must be at least 1.
int32 Word(const WEvent *e, int32 n) { return n == 1 ? static_cast<int32>(reinterpret_cast<std::intptr_t>(e->window)) : e->data[n - 2]; }

int32 MenuCommand(int32 menu, int32 item, int32 command) {
  return kx::Call("appMenuCommand", AppMenuCommand, menu, item, command);  // the menus keep the quit flag
}

// --- User events ---------------------------------------------------------------------

int32 RunDeferredCall(DeferredCallHandle record) {
  if (!record) return 0;
  // A record that fails the validity check is freed without running its procedure or firing its
  // occurrence.
  if (!VIRefIsValid(record)) {
    AZDisposeHandle(reinterpret_cast<UHandle>(record));
    return 0;
  }
  int32 result = 0;
  // A record may carry no procedure; result then stays 0 and the record goes on to its occurrence
  // and disposal.
  if ((*record)->proc) result = (*record)->proc((*record)->arg);
  if (result) return 0;  // the procedure keeps the record
  // Validity is tested a second time because the procedure has just run and may have changed what
  // the record refers to.
  if (VIRefIsValid(record) && (*record)->occurrence)
    if (Occur((*record)->occurrence) != mgNoErr) DBAssert(__FILE__, __LINE__, "a deferred call's occurrence cannot fire");
  AZDisposeHandle(reinterpret_cast<UHandle>(record));
  return 0;
}

// The owners of user events in this area and below it.
void VIManagerEvent(const WEvent *event) { VIManagerUserEvent(event); }
void ExecEvent(const WEvent *event) { ExecUserEventFromApp(event); }
// The subsystems not built yet.
void SeamEvent(const WEvent *event) {
  // Without a userEvent hook the event is dropped, and HandleUserEvent still returns 0.
  if (auto hook = kx::AppHooks().userEvent) hook(event);
}

// The user-event sub-kinds served on the user-interface thread, the step of
// which subsystem serves each one and its owner; sub-kinds 15 to 20 and
// above 27 are not served.
struct SubKindRow {
  int32 subKind;
  const char *step;
  // Null only for kUEDeferredCall, which HandleUserEvent serves itself. Any other row needs a
  // function here, since it is called without a check.
  void (*owner)(const WEvent *event);
};
const SubKindRow kSubKinds[] = {
    {kUEVIMgrWakeUp, "PurgeVIs", VIManagerEvent},
    {kUEOpenSubVIPanel, "OpenSubVIPanel", ExecEvent},
    {kUECloseSubVIPanel, "CloseSubVIPanel", ExecEvent},
    {kUEDeferredCall, "DeferredCall", nullptr},
    {kUERevertVI, "VIRevert", VIManagerEvent},
    {kUEHierarchy, "HierUpdate", SeamEvent},
    {kUEDone, "ExecDoneEvent", ExecEvent},
    {kUESuspend, "ExecSuspendEvent", ExecEvent},
    {kUEReset, "ExecResetEvent", ExecEvent},
    {kUERunState, "ExecRefreshRunState", ExecEvent},
    {kUESubVICall, "ExecSubVICallEvent", ExecEvent},
    {kUESubVIFinish, "ExecSubVIFinishEvent", ExecEvent},
    {kUEUpdateQueue, "ProcessUpdateQueue", ExecEvent},
    {kUEWindowTitles, "WindowTitles", VIManagerEvent},
    {kUEBreakpoints, "BreakpointDisplay", ExecEvent},
    {kUEHilite, "ExecAddHiliteVI", ExecEvent},
    {kUEVIServer, "VIServerStep", SeamEvent},
    {kUEAutomation, "AutomationStep", SeamEvent},
    {kUETCPServer, "TCPServerStep", SeamEvent},
    {kUECloseVI, "VIClose", SeamEvent},
    {kUEPropagateOrCompile, "PropagateOrCompile", SeamEvent},
    {kUERunTimeMenu, "InstallRTMenu", SeamEvent},
};

// Takes the sub-kind from data[0] and looks it up in kSubKinds, where the first match wins. The
// result is 0 for unknown sub-kinds as well, so a caller cannot tell served from ignored.
int32 HandleUserEvent(WEvent *event) {
  const int32 sub = event->data[0];
  for (const SubKindRow &row : kSubKinds) {
    if (row.subKind != sub) continue;
    // Must come before the owner call, because this row's owner is null. data[1] holds the record,
    // and RunDeferredCall decides whether it is freed or kept.
    if (sub == kUEDeferredCall) return RunDeferredCall(reinterpret_cast<DeferredCallHandle>(event->data[1]));
    kx::LogAppCall("userEvent", row.step);
    row.owner(event);
    if (sub == kUERevertVI) {
      // The handler owns the path.
      if (Path p = reinterpret_cast<Path>(event->data[1])) FDisposePath(p);
      // Cleared even when there was no path, so that no later reader of the event finds a pointer
      // to a disposed path.
      event->data[1] = 0;
    }
    return 0;
  }
  return 0;
}

// --- Documents ---------------------------------------------------------------------

bool IsVILibrary(Path path) {
  int32 type = 0, creator = 0;
  // A file whose type cannot be read counts as no library, and OpenDocumentEvent then treats it as
  // a single VI.
  return RGetFileTypeCreator(path, &type, &creator) == mgNoErr && type == kx::FourCC("KXAR");
}

Bool32 AnyWindowOpen() { return kx::Call("anyVIWindowOpen", AnyVIWindowOpen, UHandle{nullptr}); }
void ShowStart() { kx::Call("showStartDialog", ShowStartDialog, Bool32{0}); }
void CloseStart() { kx::Call("closeStartDialog", CloseStartDialog); }

void AfterDocument() {
  // Decided by the windows that exist now, not by whether the open succeeded: a failed open with
  // another VI window showing still closes the start dialog. In automation mode with no window,
  // nothing is shown.
  if (AnyWindowOpen()) {
    kx::Call("closeLaunchWindow", CloseLaunchWindow);
    CloseStart();
  } else if (gLaunchMode != kLaunchAutomation) {
    ShowStart();
  }
}

// The VI manager's loading dialog around a document opened from an event.
Bool32 gLoadingDialog = 0;
// There is one slot for the value LoadingDialogEnd needs, so Begin and End must pair up without
// nesting; a second call here would overwrite the first value.
void LoadingDialogOn(int32 delay) { gLoadingDialog = LoadingDialogBegin(delay); }
void LoadingDialogOff() {
  LoadingDialogEnd(gLoadingDialog);
  gLoadingDialog = 0;
}

int32 OpenDocumentEvent(WEvent *event) {
  auto &h = kx::AppHooks();
  // The event data is packed: the path in bytes 0 to 3, the flag in 4 and 5, the delay in 6 to 9.
  // The delay is not on a 4-byte boundary, hence the memcpy calls. The path is read as a 4-byte
  // pointer.
  auto *bytes = reinterpret_cast<uInt8 *>(event->data);
  Path path = nullptr;
  int16 flag = 0;
  int32 delay = 0;
  std::memcpy(&path, bytes, 4);
  std::memcpy(&flag, bytes + 4, 2);
  std::memcpy(&delay, bytes + 6, 4);
  if (!path) return 0;
  const bool library = IsVILibrary(path);
  FFixNameCase(path);
  uInt8 format[256] = {}, name[256] = {};
  // The status line is optional: if the resource is missing or empty, the document opens without
  // it.
  if (GetMainResString(15001, 1, format) == mgNoErr && format[0]) {
    FNamePtr(path, name);
    uInt8 status[256];
    char cformat[256];
    // Turns Pascal strings, whose first byte is the length, into C strings for PPrintf. A length
    // is at most 255, so the terminator lands at index 255 at the latest and fits the 256-byte
    // buffers.
    std::memcpy(cformat, format + 1, format[0]);
    cformat[format[0]] = 0;
    char cname[256];
    std::memcpy(cname, name + 1, name[0]);
    cname[name[0]] = 0;
    PPrintf(status, cformat, cname);
    kx::Call("launchStatus", ShowLaunchWindowStatus, ConstPStr(status));
  }
  // A delay of -2 asks for no loading dialog at all; that switch is set back after the open. Any
  // other value is passed on as the delay.
  if (delay != -2) kx::Call("loadingDialogBegin", LoadingDialogOn, delay);
  else kx::Call("noLoadingDialog", SetNoLoadingDialog, Bool32{1});
  // A nonzero flag gives 3, which is 1 plus 2. OpenVIDocument reads bit 2 as a request to print
  // the panel and not to start a load-and-go VI.
  const int32 option = flag ? 3 : 1;
  if (library)
    OpenVILibraryDocument(path, option);
  else
    kx::CallHook("openVIDocument", h.openVIDocument, MgErr{mgNoErr}, path, option);
  // Also reached when the delay was -2. LoadingDialogOn did not run then, so the value passed to
  // LoadingDialogEnd is the 0 left in gLoadingDialog.
  kx::Call("loadingDialogEnd", LoadingDialogOff);
  if (delay == -2) kx::Call("noLoadingDialog", SetNoLoadingDialog, Bool32{0});
  FDisposePath(path);
  // This handler owns the path; wiping its four bytes in the event keeps the disposed pointer from
  // being used again.
  std::memset(bytes, 0, 4);
  AfterDocument();
  return 0;
}

int32 LaunchArgsDone() {
  if (AnyWindowOpen()) return 0;
  const bool automation = gLaunchMode == kLaunchAutomation;
  // Automation gets neither the start dialog nor a new VI. Otherwise the setting replaces the
  // dialog with a new VI.
  if (Settings().key[kCfgSkipStartDialog] || automation) {
    kx::Call("closeLaunchWindow", CloseLaunchWindow);
    if (!automation) MenuCommand(10, 0, 1);  // File > New
  } else {
    ShowStart();
    kx::Call("closeLaunchWindow", CloseLaunchWindow);
  }
  return 0;
}

// The timers the application window serves.
const int32 kTimerIds[] = {0, 2, 3, 4, 6, 200};

int32 TimerEvent(int32 id) {
  bool known = false;
  for (int32 t : kTimerIds) known = known || t == id;
  if (!known) {
    DBAssert(__FILE__, __LINE__, "a timer the application does not serve");
    // An unlisted id goes on as 200, which is in kTimerIds, so the timer hook does not see a
    // number outside that table.
    id = 200;
  }
  if (id == kHiliteTimerId)
    kx::Call("timer", ExecHiliteTick);
  else if (id == kBlinkTimerId)
    kx::Call("timer", BlinkTimerTick, id);
  else
    kx::CallHook("timer", kx::AppHooks().timer, id);
  return 0;
}

}  // namespace

// --- Identity and WMain --------------------------------------------------------------

void SetupAppIdentity(AppIdentity *identity, ConstCStr programName) {
  if (!programName || !*programName) DBAssert(__FILE__, __LINE__, "the program has no name");
  if (!identity) return;
  identity->resFile = MainResChainPlace();
  for (auto &name : identity->name) {
    std::memset(name, 0, sizeof name);
    // Eight bytes: the length 7 and the seven letters. The escape ends at K because K is no hex
    // digit; a name starting with A to F would be swallowed into it.
    std::memcpy(name, "\x07Kestrix", 8);
  }
}

namespace {

void MemFull() { AppMemFull(0, 1); }

}  // namespace

MgErr WMain() {
  auto &h = kx::AppHooks();
  // A failed start returns here, so the teardown below runs only after AppInit has succeeded.
  if (MgErr err = AppInit()) return err;
  kx::Call("createHolderVIs", CreateHolderVIs);
  kx::CallHook("loadEngineCursor", h.loadEngineCursor, int32{24}, int32{44});
  AZSetMemFullProc(MemFull);
  WSetEventProc(gAppWind, AppEventHandler);
  kx::Call("openAutoLaunchVIs", AutoLaunchVIs);
  kx::CallHook("ready", h.ready);
  g.mainLoopRunning = 1;
  WMainLoop(1, nullptr);
  g.mainLoopRunning = 0;
  CloseStart();
  kx::Call("disposeClipboardVI", DisposeClipboardVI);
  kx::CallHook("runIdleCleanupProcs", h.runIdleCleanupProcs);
  // Both callbacks are detached before AppCleanup, so neither an event nor a memory shortage calls
  // back into a layer being taken down. The window may already be gone after the loop, hence the
  // check.
  if (gAppWind) WSetEventProc(gAppWind, nullptr);
  AZSetMemFullProc(nullptr);
  AppCleanup();
  // Comes last, so the list and the quit occurrence still exist while AppCleanup runs.
  ReleaseQuitNotifications();
  return mgNoErr;
}

// --- Background slice ---------------------------------------------------------------

namespace {

// Returns 0 when the engine is idle, 1 when it is busy and 2 when user-interface work is running
// too.
int32 WorkLevel() {
  if (!ExecEngineBusy()) return 0;
  return ExecUIWorkRunning() ? 2 : 1;
}

bool OnUserInterfaceContext() { return ExecSlotOfThread() == 0; }

}  // namespace

int32 WBackground(int32 flag) {
  auto &h = kx::AppHooks();
  // Occurrences are checked on every call, even a nested one or one from another thread; the two
  // returns below skip only the slice.
  ChkOccurrences();
  // ExecUISlice can lead back into this function. The inner call returns 0, the same value as for
  // an idle engine.
  if (g.sliceRunning) return 0;
  if (!OnUserInterfaceContext()) return 0;
  const bool selection = h.sliceSelectionEnabled ? h.sliceSelectionEnabled() != 0 : g.sliceSwitch != 0;
  if (selection) g.sliceMode = flag ? 1 : 2;
  // Read once, so that the SetCDReg calls before and after the slice stay paired even if the
  // threading mode changes during it.
  const bool single = ExecSingleThreaded() != 0;
  if (single) SetCDReg(g.sliceMode);
  g.sliceRunning = 1;
  ExecUISlice();
  g.sliceRunning = 0;
  if (single) SetCDReg(0);
  return WorkLevel();
}

int32 ExecWorkPending() { return OnUserInterfaceContext() ? WorkLevel() : 0; }

// --- User events and quitting ----------------------------------------------------------

MgErr InstallQuitNotification(Bool32 install, Occurrence occurrence, Occurrence *quitOut) {
  // Both objects are made on first use, even when the call is a removal or only wants the quit
  // occurrence.
  if (!g.quitOccurrence) g.quitOccurrence = AllocOccur();
  if (!g.quitList) {
    // A zeroed int32 is an empty list: a count of 0 and no entries.
    g.quitList = reinterpret_cast<HObjList>(AZNewHClr(sizeof(int32)));
    if (!g.quitList) return mFullErr;
  }
  if (quitOut) *quitOut = g.quitOccurrence;
  void *entry = reinterpret_cast<void *>(static_cast<std::intptr_t>(occurrence));
  if (install) return HObjListInsert(g.quitList, 0, entry);
  // Removing an occurrence that is not listed gives mgGenericErr.
  return HObjListSearchDelete(g.quitList, entry) ? mgNoErr : mgGenericErr;
}

int32 QuitNotificationCount() { return kx::HObjListCount(g.quitList); }

// Returns how many were listed at the start. With occurrences 5 and 9 listed, both are fired and
// the result is 2, even if firing 5 takes an entry off the list.
int32 FireQuitNotifications() {
  const int32 count = kx::HObjListCount(g.quitList);
  // A copy first: a listener may take itself off the list when it is told.
  std::vector<Occurrence> listed;
  for (int32 i = 0; i < count; ++i)
    listed.push_back(static_cast<Occurrence>(reinterpret_cast<std::intptr_t>((*g.quitList)->entries[i])));
  for (Occurrence o : listed) Occur(o);
  return count;
}

void FireQuitOccurrence() {
  if (!g.quitOccurrence) g.quitOccurrence = AllocOccur();
  if (g.quitOccurrence) Occur(g.quitOccurrence);
}

// Resets only the flag; a weQuitRequest event already posted stays in the queue.
void ClearQuitRequested() { g.quitRequested = 0; }

// Frees the list but not the occurrences in it, which belong to those who registered them.
// Resetting both fields lets InstallQuitNotification start afresh.
void ReleaseQuitNotifications() {
  if (g.quitList) {
    AZDisposeHandle(reinterpret_cast<UHandle>(g.quitList));
    g.quitList = nullptr;
  }
  if (g.quitOccurrence) DeallocOccur(g.quitOccurrence), g.quitOccurrence = 0;
}

// Does not quit by itself: it sets the flag and posts an event, which AppEventHandler turns into a
// menu command. The flag stays set even if posting fails, and the posting error is returned.
MgErr KXShutDown() {
  g.quitRequested = 1;
  WEvent e{};
  e.kind = weQuitRequest;
  e.window = kAppWind;
  const MgErr err = WPostEvent(&e, 1, 1);
  kx::Call("setCDReg", SetCDReg, int32{0});
  return err;
}

Bool32 QuitRequested() { return g.quitRequested; }
Bool32 MainLoopRunning() { return g.mainLoopRunning; }

// --- VIs and documents -----------------------------------------------------------------

MgErr OpenVIDocument(Path path, int32 flags) {
  VIManagerNeighbours &h = VIManagerHooks();
  AppNeighbours &app = AppNeighbourHooks();
  // Bits of flags tested in this function: 2 prints the panel, 4 shows the loading dialog, 8 runs
  // the VI, 16 closes its window after a run. The whole value also goes to LoadVIWithSubVIs.
  if (flags & 4) LoadingDialogOn(0);
  InstrHandle vi = nullptr;
  bool go = false;
  Path chosen = nullptr;
  if (path) {
    go = FileHasVIType(path, kVIWildcardType) == 1;
  } else if (app.promptForFile) {
    // Kept apart from path so that only a path made here is disposed at the end; one passed in
    // remains the caller's.
    chosen = FEmptyPath(nullptr);
    go = chosen && app.promptForFile(nullptr, chosen);
    path = chosen;
  }
  if (go) {
    uInt8 name[256];
    FNamePtr(path, name);
    LoadVIWithSubVIs(name, path, &vi, flags);
  }
  if (vi) {
    // A control whose panel has a window goes to the control editor and is neither run nor
    // printed.
    if (Rec(vi)->viType == kVITypeControl && Rec(vi)->fpHeap && HeapWindow(reinterpret_cast<OHeap>(Rec(vi)->fpHeap))) {
      if (auto *edit = CloseNeighbourHooks().ctlEditOpenVI) edit(vi);
    } else if (GetFPHeap(vi)) {
      // Bit 8 always runs the VI, while bit 2 only holds back load-and-go: flags 3 prints without
      // running, flags 10 does both.
      bool run = (flags & 8) || ((Rec(vi)->flags & kVIFlagLoadAndGo) && !(flags & 2));
      if (run) {
        // Window and name are taken before DoRunCommand, so the cleanup chosen below depends on
        // whether the VI had a window before it ran.
        const Wind window = HeapWindow(reinterpret_cast<OHeap>(Rec(vi)->fpHeap));
        uInt8 name[256];
        std::memcpy(name, Rec(vi)->name, 256);
        if (!window) RunningHiddenVIList(name, 1);
        DoRunCommand(vi, 0);
        // When the VI finishes its name leaves the list again, or its panel
        // window is asked to close.
        if (auto *cleanup = h.extRTSetCleanupProc) {
          if (!window) cleanup(name, ForgetHiddenRunOfVI, reinterpret_cast<int32>(vi), 2);
          else if (flags & 16) cleanup(name, CloseWindowAfterRun, reinterpret_cast<int32>(window), 2);
        }
      }
      // The window is looked up anew, since the run may have opened or closed it.
      if ((flags & 2) && h.printVIPanel && Rec(vi)->fpHeap && HeapWindow(reinterpret_cast<OHeap>(Rec(vi)->fpHeap)))
        h.printVIPanel(vi);
    }
  }
  if (!vi) PostWakeUpEvent();
  if (chosen) FDisposePath(chosen);
  if (flags & 4) LoadingDialogOff();
  // A cancelled prompt, a file of the wrong type and a failed load all end in the same error, 7.
  return vi ? mgNoErr : 7;
}

MgErr OpenVILibraryDocument(Path library, int32 option) {
  auto &h = kx::AppHooks();
  ResFileRefNum lib = 0;
  if (MgErr err = ROpenFile(library, openReadOnly, &lib, nullptr, nullptr)) return err;
  ArchiveListOut out{};
  out.names = AZNewHClr(sizeof(int32));
  out.typesAndFlags = AZNewHClr(0);
  MgErr result = out.names && out.typesAndFlags ? ArchiveListEntries(lib, 2, 0, out) : mFullErr;
  int32 opened = 0;
  if (!result) {
    CPStrHandle names = reinterpret_cast<CPStrHandle>(out.names);
    const int32 count = (*names)->cnt;
    for (int32 i = 0; i < count; ++i) {
      int32 f = 0;
      // Each entry has 8 bytes, with its flags in the first 4. Entry 2 needs a handle of at least
      // 24 bytes and reads bytes 16 to 19. A missing record leaves f at 0, which ends the loop
      // below.
      if (AZGetHandleSize(out.typesAndFlags) >= (i + 1) * 8) std::memcpy(&f, *out.typesAndFlags + i * 8, 4);
      if (!(f & 0x10)) break;  // the top-level members come first
      PathOwner member(FEmptyPath(nullptr));
      MgErr err = member ? FPathCpy(member.get(), library) : mFullErr;
      if (!err) err = FAppendName(member.get(), CPStrIndex(names, i));
      if (err) {
        result = err;
        break;
      }
      kx::CallHook("openVIDocument", h.openVIDocument, MgErr{mgNoErr}, member.get(), option);
      // Counts members handed to the hook, whatever the hook returns.
      ++opened;
    }
  }
  // A library without top-level members is no error yet: the user picks a member instead, and
  // declining gives cancelError.
  if (!result && opened == 0) {
    CloseStart();
    kx::Call("closeLaunchWindow", CloseLaunchWindow);
    PathOwner chosen(FEmptyPath(nullptr));
    if (chosen && kx::CallHook("promptForFile", h.promptForFile, Bool32{0}, library, chosen.get()))
      kx::CallHook("openVIDocument", h.openVIDocument, MgErr{mgNoErr}, chosen.get(), option);
    else
      result = cancelError;
  }
  // Failures after the file was opened set result instead of returning, so every such path reaches
  // this release of the file and both handles.
  RCloseFile(lib);
  if (out.names) AZDisposeHandle(out.names);
  if (out.typesAndFlags) AZDisposeHandle(out.typesAndFlags);
  return result;
}

// --- The application event handler -------------------------------------------------------

int32 AppEventHandler(WEvent *event, int32) {
  if (!event) return 0;
  auto &h = kx::AppHooks();
  // Sees each event before the switch, whatever its kind.
  AppMenuKey(event);
  switch (event->kind) {
    case weUserEvent:
    case weUserEventNeg: return HandleUserEvent(event);
    case weOpenDocument: return OpenDocumentEvent(event);
    case weEndLaunchArgs: return LaunchArgsDone();
    case weQuitRequest:
    case weCloseRequest: return MenuCommand(10, 0, 24);
    case weMenuSelect: return MenuCommand(Word(event, 2), Word(event, 3), Word(event, 4));
    case weKey: {
      int16 key = 0;
      // The key code is a 16-bit value at byte 24 of the event, copied out because the event's
      // fields are wider words.
      std::memcpy(&key, reinterpret_cast<uInt8 *>(event) + 24, 2);
      if (key == 14)
        MenuCommand(18, 0, 1);
      else
        kx::CallHook("windowKey", h.windowKey, event);
      return kx::CallHook("updateMenus", h.updateMenus, int32{0});
    }
    case -130:
    case weMenuInit: return kx::CallHook("updateMenus", h.updateMenus, int32{0});
    case -116:
      // The third word arrives negated: a value of -3 in data[1] reaches the hook as 3. Menus of
      // any other kind are ignored.
      if (kx::Call("menuKind", AppMenuKind, Word(event, 2)) == 2)
        kx::CallHook("helpSubject", h.helpSubject, Word(event, 2), -Word(event, 3));
      return 0;
    case 27: kx::Call("showAbout", ShowAboutBox); return 0;
    case weAppActivated:
      // Only automation mode needs this, because AfterDocument and LaunchArgsDone do not show the
      // start dialog there.
      if (g.mainLoopRunning && gLaunchMode == kLaunchAutomation && !AnyWindowOpen())
        kx::Call("askStartDialog", ShowStartDialog, Bool32{1});
      return 0;
    case weClipboardChanged: kx::CallHook("importClipboardPicture", h.importClipboardPicture); return 0;
    case weTimer: return TimerEvent(Word(event, 2));
    // The one kind refused with an error; unknown kinds return 0.
    case -6: return mgNotSupported;
    default: return 0;
  }
}
