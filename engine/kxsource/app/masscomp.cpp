// Mass compile: loads every VI of a folder tree, recompiles what needs it,
// saves what changed and writes a log; its progress dialog answers the
// reports of the loader, linker, compiler and saver.
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "bigendian.h"
#include "kxappinit.h"
#include "kxarchive.h"
#include "kxcfgkeys.h"
#include "kxclose.h"
#include "kxcompiler.h"
#include "kxinstr.h"
#include "kxload.h"
#include "kxmasscomp.h"
#include "kxprogress.h"
#include "kxrunctl.h"
#include "kxsave.h"
#include "kxsavetree.h"
#include "kxsettings.h"
#include "memowner.h"
#include "mgconfig.h"
#include "mgdate.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgprintf.h"
#include "mgstring.h"

namespace {


// State of the one mass compile that can run at a time. The progress procedure, CompileFolder and
// CompileLogPrintf get no context argument and reach it through gMC; MassCompile fills it at the
// start and resets it at the end.
struct MassCompileState {
  FileDesc log = nullptr;
  Bool32 all = 0;
  int32 cacheSize = 0;
  // An empty string marks a free slot. A filled one names a VI that RunningHiddenVIList accepted
  // with 1, and ReleaseSlot must make the matching call with 0 before the slot is reused or
  // dropped.
  std::vector<std::string> ring;  // names held in memory, one per slot
  int32 next = 0;
  Bool32 reload = 0;
  Path folder = nullptr;  // the folder CompileFolder works on (the loader sees it)
  Bool32 running = 0;
  void *dialog = nullptr;
  // The last dialog hit stays here until a later one replaces it, so a Stop seen while compiling
  // or saving still takes effect at the next load or check.
  int32 lastHit = 0;
  int32 loaded = 0;  // files loaded, shown by the dialog
};
MassCompileState gMC;

MassCompileNeighbours &N() { return MassCompileHooks(); }

constexpr int32 kKXCC = kx::FourCC("KXCC"), kKXIN = kx::FourCC("KXIN"), kKXSB = kx::FourCC("KXSB");
// The end of a line of the log, as text files of the platform end them.
constexpr char kLogEOL[] = "\r\n";

// v starts at 0, so a key for which CfgGetDefault stores nothing reads as false.
Bool32 ReadBool(ConstCStr name) {
  uInt8 key[256];
  CToPStr(name, key);
  int32 v = 0;
  CfgGetDefault(kCfgBoolean, key, &v);
  return v != 0;
}
int32 ReadInt(ConstCStr name) {
  uInt8 key[256];
  CToPStr(name, key);
  int32 v = 0;
  CfgGetDefault(kCfgInteger, key, &v);
  return v;
}

void DateTimeText(char *out, size_t size) {
  const uInt32 now = TimeInSecs();
  std::string text = DateCString(now, 0);
  text += " ";
  text += TimeCString(now, 1);
  std::snprintf(out, size, "%s", text.c_str());
}

// ---- The cache of compiled VIs ----

void AllocateRing(int32 size) {
  // Clamped to 0..kMassCompileCacheMax; a size of 0 or less, such as -5, gives 0 and turns the
  // cache off.
  gMC.cacheSize = size > kMassCompileCacheMax ? kMassCompileCacheMax : size < 0 ? 0 : size;
  gMC.ring.assign(size_t(gMC.cacheSize), std::string());
  gMC.next = 0;
}
// The length fits its byte because slots are filled from Pascal strings of at most 255 characters.
void ReleaseSlot(std::string &name) {
  if (name.empty()) return;
  uInt8 p[256];
  p[0] = uInt8(name.size());
  std::memcpy(p + 1, name.data(), name.size());
  RunningHiddenVIList(p, 0);
  name.clear();
}
// Keeps the most recently loaded VIs by overwriting the oldest slot. With a cache size of 3, VIs
// go to slots 0, 1 and 2, and the fourth releases slot 0 before taking it. A VI that
// RunningHiddenVIList refuses leaves its slot empty, and the index moves on all the same.
void HoldInRing(InstrHandle vi) {
  if (!gMC.cacheSize) return;
  std::string &slot = gMC.ring[size_t(gMC.next)];
  ReleaseSlot(slot);
  const uInt8 *n = Rec(vi)->name;
  if (RunningHiddenVIList(n, 1) == mgNoErr) slot.assign(reinterpret_cast<const char *>(n + 1), n[0]);
  gMC.next = (gMC.next + 1) % gMC.cacheSize;
}
void FreeRing() {
  for (std::string &s : gMC.ring) ReleaseSlot(s);
  gMC.ring.clear();
  // Size 0 makes HoldInRing return early; otherwise it would index the empty ring and divide by
  // zero.
  gMC.cacheSize = 0;
  gMC.next = 0;
}

// ---- The progress dialog ----

void SetItem(int32 item, ConstPStr text) {
  // Both the dialog and the hook may be null, so a compile without a dialog passes through here
  // with no effect.
  if (gMC.dialog && N().setItemText) N().setItemText(gMC.dialog, item, text);
}
void EnableItem(int32 item, bool on) {
  if (gMC.dialog && N().enableItem) N().enableItem(gMC.dialog, item, on);
}

// Updates the dialog for the report, collects the pending hits and then derives the answer from
// the last hit. Only loading, check and cannot-find reports can answer with a cancel; compiling
// and saving go on whatever was hit.
int32 ProgressProcedure(void *, int32 kind, ConstPStr name, Path path, int32 current, int32 total, int32 fileType) {
  uInt8 text[256], f[256];
  switch (kind) {
    case kProgressLoading:
      if (name && name[0]) std::memcpy(text, name, size_t(name[0]) + 1);
      else PPrintf(text, "%z", path);
      SetItem(kMCItemName, text);
      ++gMC.loaded;
      LoadListText(kProgressTextList, 11, "%ld files loaded", f);
      PPrintfp(text, f, long(gMC.loaded));
      SetItem(kMCItemCount, text);
      break;
    case kProgressCannotFind: {
      for (int32 item : {kMCItemFind, kMCItemBrowse, kMCItemSkip}) EnableItem(item, true);
      // The index picks both the list text and its fallback: kKXSB gives 8, so kFallback[8 - 7] is
      // "Browse for Code".
      const int32 which = fileType == kKXCC ? 7 : fileType == kKXSB ? 8 : 9;
      static const char *const kFallback[] = {"Browse for Control", "Browse for Code", "Browse"};
      LoadListText(kProgressTextList, which, kFallback[which - 7], text);
      SetItem(kMCItemBrowse, text);
      break;
    }
    case kProgressCompiling:
    case kProgressSaving:
      if (name) SetItem(kMCItemName, name);
      LoadListText(kProgressTextList, 12, "%ld of %ld", f);
      PPrintfp(text, f, long(current), long(total));
      SetItem(kMCItemCount, text);
      break;
    case kProgressCheck:
      // The count restarts at each check, so the dialog shows the files loaded since the last one
      // and not the total of the run.
      gMC.loaded = 0;
      break;
    default:
      break;
  }
  // Any report other than these two switches the three buttons off again, which ends the state a
  // missing file had put them in. A kind outside 1..5 has no entry in kKinds and falls back to an
  // empty text.
  if (kind != kProgressCannotFind && kind != kProgressCheck) {
    static const char *const kKinds[] = {"", "Loading:", "Searching for:", "Compiling:", "", "Saving:"};
    LoadListText(kProgressKindList, kind, kind >= 1 && kind <= 5 ? kKinds[kind] : "", text);
    SetItem(kMCItemKind, text);
    for (int32 item : {kMCItemFind, kMCItemBrowse, kMCItemSkip}) EnableItem(item, false);
  }
  if (N().redrawAll) N().redrawAll();
  // Takes every waiting hit until the hook returns 0, and only the last one counts. A hit of -1 is
  // treated as Stop.
  if (gMC.dialog && N().nextHit)
    for (int32 hit = N().nextHit(gMC.dialog); hit; hit = N().nextHit(gMC.dialog))
      gMC.lastHit = hit == -1 ? kMCItemStop : hit;
  if (kind == kProgressLoading || kind == kProgressCheck)
    return gMC.lastHit == kMCItemStop ? kProgressCancel : kProgressGoOn;
  if (kind == kProgressCannotFind) {
    const int32 hit = gMC.lastHit;
    if (hit == kMCItemStop) return kProgressCancel;
    if (hit == kMCItemSkip || hit == kMCItemBrowse) {
      // Skip and Browse answer for one missing file only; left in place, the hit would also answer
      // for the next one. Stop is not cleared here.
      gMC.lastHit = 0;
      return hit == kMCItemSkip ? kProgressChoice4 : kProgressChoice3;
    }
  }
  return kProgressGoOn;
}

// ---- One folder ----

// Marks the VI and everything it calls (bit 31 of the state word).
void MarkHierarchy(InstrHandle vi) {
  // The mark also ends the recursion, so callees shared by several VIs are walked once and a cycle
  // of calls terminates. Marks left from an earlier walk would cut this one short, so the caller
  // clears them first.
  if (!vi || (Rec(vi)->state & kVIStateMarkedForSave)) return;
  Rec(vi)->state |= kVIStateMarkedForSave;
  UHandle callees = Rec(vi)->callees;
  for (int32 i = 0; i < VIListCount(callees); ++i) MarkHierarchy(VIListAt(Rec(vi)->callees, i));
}

// Relies on the marks of MarkHierarchy to stay within the current hierarchy, and runs after
// CompileAllVIs so that the state it reads is the one after the compile.
void LogBadVIs() {
  for (InstrHandle v = FirstVIInList(); v; v = NextVIInList(v)) {
    const InstrRec *r = Rec(v);
    if (!(r->state & kVIStateMarkedForSave) || (r->execState & kVIStateMask) != viBad) continue;
    CompileLogPrintf("\t%s\"%p\". Path=\"%z\" state=0x%lx, flags=0x%lx, docMods=0x%lx", "### Bad VI: ", r->name,
                     r->viPath, static_cast<unsigned long>(r->state), static_cast<unsigned long>(r->flags),
                     static_cast<unsigned long>(r->docMods));
  }
}

// Works on one VI file of the folder: false when the user stopped.
bool CompileOne(Path file, ConstPStr name) {
  // False comes only from a cancelled ProgressCheck. A file that fails to load is logged and the
  // folder goes on.
  InstrHandle vi = FindVIInList(name);
  bool newlyLoaded = false;
  if (vi) {
    if (!Rec(vi)->viPath || FPathCmp(Rec(vi)->viPath, file) != 0)
      CompileLogPrintf("Could not load (%z) because (%z) in memory", file, Rec(vi)->viPath);
  } else {
    if (!FileHasVIType(file, kVIWildcardType)) {
      CompileLogPrintf("CompileFolder: skipping %z", file);
      return true;
    }
    if (ProgressCheck(file) == kProgressCancel) return false;
    // The outcome is judged by vi alone: still null means that the load failed, which is logged
    // below.
    LoadVIWithSubVIs(name, file, &vi, 0);
    newlyLoaded = vi != nullptr;
  }
  if (vi) {
    // Cleared on every VI in memory, since a leftover mark would stop MarkHierarchy early and
    // would put a VI of the previous file among those to be saved.
    for (InstrHandle v = FirstVIInList(); v; v = NextVIInList(v))
      Rec(v)->state &= ~(kVIStateMarkedForSave | kVIStateVisited);
    MarkHierarchy(vi);
    const uInt32 runState = Rec(vi)->execState & kVIStateMask;
    // With `all` set, the whole marked hierarchy gets the 0x3000 bits before CompileAllVIs runs,
    // except VIs flagged kVIFlagNoDiagram. A top VI in any state but bad or idle leaves the
    // hierarchy as it is.
    if (gMC.all && (runState == viBad || runState == viIdle))
      for (InstrHandle v = FirstVIInList(); v; v = NextVIInList(v))
        if ((Rec(v)->state & kVIStateMarkedForSave) && !(Rec(v)->flags & kVIFlagNoDiagram)) Rec(v)->state |= 0x3000;
    AZCompact();
    CompileAllVIs();
    LogBadVIs();
    // Saved in place with their diagrams: a compile must not take away the
    // source it compiled.
    SaveMarkedVIs(0, kSaveDiagram, nullptr);
    // Only a VI loaded here enters the cache; one that was already in memory is not registered. It
    // has to happen before PurgeVIs below, which would otherwise run without the VI being held.
    if (newlyLoaded) HoldInRing(vi);
  } else {
    CompileLogPrintf("Failed to load (%z)", file);
  }
  PurgeVIs(0);
  AZCompact();
  return true;
}

// The names and listing entries of a folder or a VI library.
struct Listing {
  // Parallel arrays: types[i] belongs to names[i].
  std::vector<std::string> names;
  std::vector<DirEntryType> types;
};
MgErr ListFolder(Path folder, bool library, Listing *out) {
  // The four cleared bytes are a name count of 0, so the count can be read even if the listing
  // adds nothing. The owners free both handles on every return.
  AZHandleOwner nameList(AZNewHClr(4)), typeList(AZNewHClr(0));
  const UHandle names = nameList.get(), types = typeList.get();
  if (!names || !types) return mFullErr;
  MgErr err = library ? ArchiveDirList(folder, names, types, 0, nullptr)
                      : FListDirOpt(folder, reinterpret_cast<CPStrHandle>(names), types, 1);
  if (!err) {
    // The handle holds an int32 count and then packed Pascal strings. A first name of 4 characters
    // has its length byte at offset 4 and its text at 5 to 8, so the next name starts at 9.
    const int32 count = *reinterpret_cast<const int32 *>(*names);
    const int32 size = AZGetHandleSize(names), typeCount = AZGetHandleSize(types) / int32(sizeof(DirEntryType));
    int32 at = 4;
    for (int32 i = 0; i < count && at < size; ++i) {
      const uInt8 len = (*names)[at];
      // A name that would run past the handle ends the listing: with size 12, a length of 4 at
      // offset 9 needs 14 bytes.
      if (at + 1 + len > size) break;
      out->names.emplace_back(reinterpret_cast<const char *>(*names + at + 1), len);
      // An entry without type data stays zeroed but is still added, so that both arrays keep the
      // same length and CompileFolder can index them together.
      DirEntryType t{};
      if (i < typeCount) std::memcpy(&t, *types + i * int32(sizeof(DirEntryType)), sizeof t);
      out->types.push_back(t);
      at += 1 + len;
    }
  }
  return err;
}

// Returns a new path that the caller disposes, or null when it cannot be made; a half-built path
// is disposed here.
Path ChildPath(Path folder, const std::string &name) {
  Path p = FNotAPath(nullptr);
  if (!p) return nullptr;
  uInt8 n[256];
  n[0] = uInt8(name.size());
  std::memcpy(n + 1, name.data(), name.size());
  if (FPathCpy(p, folder) != mgNoErr || FAppendName(p, n) != mgNoErr) {
    FDisposePath(p);
    return nullptr;
  }
  return p;
}

}  // namespace

MassCompileNeighbours &MassCompileHooks() {
  static MassCompileNeighbours hooks;
  return hooks;
}

Bool32 MassCompileRunning() { return gMC.running; }
Path MassCompileFolder() { return gMC.folder; }
Bool32 MassCompileReloading() { return gMC.running && gMC.reload; }
int32 MassCompileCacheSize() { return gMC.cacheSize; }
int32 MassCompileCachedCount() {
  int32 n = 0;
  for (const std::string &s : gMC.ring) n += s.empty() ? 0 : 1;
  return n;
}

// Returns the bytes written including the line end, or 0 when no log is open, so callers need not
// check for a log. "abc" becomes 3 + 2 = 5 bytes.
int32 CompileLogPrintf(ConstCStr format, ...) {
  if (!gMC.log || !format) return 0;
  // Room for 1024 bytes of text plus the line end, which is copied without its terminator.
  char line[1024 + sizeof kLogEOL];
  va_list args;
  va_start(args, format);
  int32 n = SPrintfv(line, 1024, format, StrLen(format), args);
  va_end(args);
  if (n < 0) n = 0;
  std::memcpy(line + n, kLogEOL, sizeof kLogEOL - 1);
  n += int32(sizeof kLogEOL - 1);
  int32 written = 0;
  FMWrite(gMC.log, n, &written, line);
  return written;
}

// Works depth first and returns 1 when done, 0 to stop. Each level hands a 0 straight up, so a
// Stop or an error deep in the tree ends the whole walk. The listing is read once, and both passes
// go over the same entries.
int32 CompileFolder(Path folder) {
  const bool library = IsVILibraryFile(folder);
  Listing list;
  MgErr err = ListFolder(folder, library, &list);
  if (err) {
    // A library that cannot be read counts as done.
    if (library || err == fNotFound) return 1;
    DBPrintf("CompileFolder encountered error %ld", long(err));
    CompileLogPrintf("CompileFolder: error %ld at %z", long(err), folder);
    return 0;
  }
  // Sub-folders and libraries first.
  if (!library)
    for (size_t i = 0; i < list.names.size(); ++i) {
      Path child = ChildPath(folder, list.names[i]);
      if (!child) {
        DBPrintf("CompileFolder encountered error %ld", long(mFullErr));
        CompileLogPrintf("CompileFolder: error %ld at %z", long(mFullErr), folder);
        return 0;
      }
      const bool isFolder = !(list.types[i].flags & kDirEntryFile);
      int32 done = 1;
      if (isFolder || IsVILibraryFile(child)) done = CompileFolder(child);
      // Disposed before the result is tested, so that stopping does not leak the path.
      FDisposePath(child);
      if (!done) return 0;
    }
  for (size_t i = 0; i < list.names.size(); ++i) {
    const DirEntryType &t = list.types[i];
    // The type field counts only when the entry is flagged as typed; an untyped entry gets 0 and
    // is skipped by the type test below.
    const int32 type = (t.flags & kDirEntryTyped) ? t.type : 0;
    // Entries of a library are not tested for the file flag, only for their type.
    if (!library && !(t.flags & kDirEntryFile)) continue;
    if (type != kKXIN && type != kKXCC) continue;
    Path file = ChildPath(folder, list.names[i]);
    if (!file) {
      DBPrintf("CompileFolder encountered error %ld", long(mFullErr));
      CompileLogPrintf("CompileFolder: error %ld at %z", long(mFullErr), folder);
      return 0;
    }
    uInt8 name[256];
    name[0] = uInt8(list.names[i].size());
    std::memcpy(name + 1, list.names[i].data(), list.names[i].size());
    const bool goOn = CompileOne(file, name);
    FDisposePath(file);
    if (!goOn) return 0;
  }
  return 1;
}

// With a request, the settings, the log and the single folder come from the caller, who keeps
// ownership of log and folder. Without one, the settings come from the configuration and folders
// are asked for in turn. The result carries only an error from ArchiveEndBatch; trouble with
// folders and files goes to the log.
MgErr MassCompile(const MassCompileRequest *request) {
  // 1.
  const Bool32 wasTemplateMode = TemplateEditMode();
  SetTemplateEditMode(1);
  // 2.
  bool ownLog = false;
  if (request) {
    gMC.log = request->log;
    gMC.all = request->all;
    gMC.reload = request->reload;
  } else {
    int32 wantLog = 0;
    CfgGetKey(kCfgBoolean, kCfgMassCompLog, &wantLog);
    // ownLog is set only for a log file created here, so a log passed in by the caller is never
    // closed.
    if (wantLog && CreateAppFolderFile("masscomp.txt", &gMC.log) == mgNoErr) ownLog = true;
    else gMC.log = nullptr;
    gMC.all = ReadBool("massCompAll");
  }
  char when[128];
  DateTimeText(when, sizeof when);
  CompileLogPrintf("#### Starting Mass Compile: %s", when);
  // 4.
  AllocateRing(request ? request->cacheSize : ReadInt("massCompCache"));
  // 5.
  ArchiveBeginBatch();
  gMC.running = 1;
  MgErr result = mgNoErr;
  // 6: once with a request, else until the folder dialog is cancelled.
  for (;;) {
    Path folder = nullptr;
    if (request) {
      folder = request->folder;
    } else {
      uInt8 prompt[256];
      LoadListText(kSavePromptList, 8, "Choose the folder to compile:", prompt);
      Path chosen = FNotAPath(nullptr);
      // A failed path allocation, a missing hook and any answer but 1 all end the loop like a
      // cancel.
      if (!chosen || !N().chooseFolder || N().chooseFolder(prompt, chosen) != 1) {
        if (chosen) FDisposePath(chosen);
        break;
      }
      folder = chosen;
      if (ReadBool("kxsbReload")) {
        uInt8 q[256], b1[256], b2[256];
        LoadListText(kMassCompileTextList, 5, "Reload the code modules of code interface nodes from their files?", q);
        LoadListText(kMassCompileTextList, 6, "Reload", b1);
        CToPStr("Keep", b2);
        gMC.reload = N().twoButtonAlert ? N().twoButtonAlert(q, b1, b2) : 0;
      }
    }
    // When the slot cannot be claimed, the folder is compiled without a dialog and the slot is not
    // released afterwards.
    const bool claimed = ClaimProgressSlot(ProgressProcedure, nullptr);
    if (claimed && N().openDialog) {
      uInt8 title[256];
      PPrintf(title, "%z", folder);
      gMC.dialog = N().openDialog(title);
    }
    // Cleared for each folder, or a Stop in the previous one would cancel this one at its first
    // check.
    gMC.lastHit = 0;
    gMC.loaded = 0;
    CompileLogPrintf("\tDirectory: \"%z\"", folder);
    gMC.folder = folder;
    SetCodeModuleReloadMode(gMC.reload);
    CompileFolder(folder);
    SetCodeModuleReloadMode(0);
    // The state only borrows the path, so the pointer is dropped before the folder is disposed
    // below.
    gMC.folder = nullptr;
    if (claimed) ReleaseProgressSlot();
    if (gMC.dialog && N().closeDialog) N().closeDialog(gMC.dialog);
    gMC.dialog = nullptr;
    PurgeVIs(0);
    if (!request) FDisposePath(folder);
    if (request) break;
  }
  // 7.
  gMC.running = 0;
  if (MgErr err = ArchiveEndBatch(); err && !result) result = err;
  // The cache outlives the single folder, so VIs loaded for one chosen folder can still be held
  // while the next is compiled; it is released only here.
  FreeRing();
  // 8.
  SetTemplateEditMode(wasTemplateMode);
  // Without a request, reload is set only if the configuration asks the question, so a value left
  // here would carry over into the next run.
  gMC.reload = 0;
  gMC.all = 0;
  DateTimeText(when, sizeof when);
  CompileLogPrintf("#### Finished Mass Compile: %s", when);
  if (ownLog) FMClose(gMC.log);
  gMC.log = nullptr;
  return result;
}
