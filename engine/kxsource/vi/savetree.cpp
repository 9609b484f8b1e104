// Saving VI trees: the batch save of marked VIs, the walk that marks a VI's
// hierarchy, the run-time menus and code modules copied into a new VI
// library, and copying one file into a folder or a library.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bigendian.h"
#include "mainchain.h"
#include "kxarchive.h"
#include "kxinstr.h"
#include "kxlinker.h"
#include "kxload.h"
#include "kxpasswd.h"
#include "kxprogress.h"
#include "kxrunctl.h"
#include "kxsave.h"
#include "kxsavetree.h"
#include "kxsettings.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgprintf.h"
#include "mgrsrc.h"
#include "mgstring.h"
#include "pathowner.h"

namespace {

constexpr int32 kRMNU = kx::FourCC("RMNU"), kKXSBFile = kx::FourCC("KXSB");

// Every hook in here is tested before it is called, so a program that installs none still saves,
// without progress display or undo clean-up.
SaveTreeNeighbours gHooks;



// Gives the caller a path of its own to dispose. A null input and a failed copy both come back as
// null, so callers test only the result.
Path CopyOf(Path from) {
  if (!from) return nullptr;
  Path p = FEmptyPath(nullptr);
  if (p && FPathCpy(p, from) != mgNoErr) {
    FDisposePath(p);
    p = nullptr;
  }
  return p;
}

// folder + name, a new path (null when it cannot be made).
Path Joined(Path folder, ConstPStr name) {
  // A null folder yields null as well, because CopyOf passes it through.
  Path p = CopyOf(folder);
  if (p && FAppendName(p, name) != mgNoErr) {
    FDisposePath(p);
    p = nullptr;
  }
  return p;
}

// Writes a Pascal string, so out needs room for 256 bytes. Text longer than 255 characters is cut
// to fit the length byte, and a path that cannot be converted leaves an empty string.
void PathText(Path p, PStr out) {
  out[0] = 0;
  LStrHandle h = nullptr;
  if (!p || FPathToAZString(p, &h) != mgNoErr || !h) return;
  const int32 n = std::min<int32>((*h)->cnt, 255);
  out[0] = uInt8(n);
  std::memcpy(out + 1, (*h)->str, size_t(n));
  // The handle made by FPathToAZString belongs to this function and is released once its text is
  // copied.
  AZDisposeHandle(reinterpret_cast<UHandle>(h));
}

// With no alert hook installed the answer counts as no, so SaveMarkedVIs cancels rather than
// replacing files unasked.
bool AskToGoOn(ConstPStr text) {
  auto *ask = LoadNeighbourHooks().twoButtonAlert;
  return ask && ask(text) == 1;
}

// The folder is a VI library holding a member of that name, or a folder
// holding a file of it.
bool TargetExists(Path folder, ConstPStr name) {
  if (FExists(folder) == 2) {
    PathOwner file(Joined(folder, name));
    return file.get() && FExists(file.get()) != 0;
  }
  if (!IsVILibraryFile(folder)) return false;
  ResFileRefNum lib = 0;
  if (ArchiveOpen(folder, &lib, 1, nullptr, nullptr) != mgNoErr) return false;
  int32 type = 0, id = 0;
  const bool found = ArchiveFindEntry(lib, name, &type, &id, nullptr) == mgNoErr;
  ArchiveClose(lib);
  return found;
}

// Whether the path lies directly in the folder (depth `depth`).
bool DirectlyIn(Path path, Path folder, int32 depth) {
  // The depth test throws out most paths before a parent path has to be allocated. SaveMarkedVIs
  // passes the folder's depth plus one.
  if (FDepth(path) != depth) return false;
  PathOwner dir(FEmptyPath(nullptr));
  return dir.get() && FDirName(path, dir.get()) == mgNoErr && FPathCmp(dir.get(), folder) == 0;
}

// Fills three text lines: the action, what is being saved, and the count, such as "3 of 12". A
// null target means the VI is saved in place, and its name is then shown instead of a path. vi
// must be valid in that case.
void SaveProgressUpdate(int32 n, int32 total, Path target, InstrHandle vi) {
  auto *text = gHooks.progressText;
  if (!text) return;
  uInt8 line[256], format[256];
  LoadListText(kSaveActionList, kProgressSaving, "Saving:", line);
  text(1, line);
  if (target) PathText(target, line);
  else PStrCpy(line, Rec(vi)->name);
  text(2, line);
  LoadListText(kSaveCountList, 12, "%ld of %ld", format);
  PPrintfp(line, format, static_cast<long>(n), static_cast<long>(total));
  text(3, line);
}

// Applies the new password digest to a VI whose password changes, locking
// or unlocking it as its password comes or goes.
void ApplyPassword(InstrHandle vi, const uInt8 digest[kDigestSize]) {
  // The lock flag is touched only when the presence of a password changes. Replacing one password
  // with another leaves the flag as it was.
  const bool had = VIHasPassword(vi);
  PasswdSetDigest(vi, digest);
  const bool has = VIHasPassword(vi);
  if (had != has) {
    if (has) Rec(vi)->flags |= kVIFlagLocked;
    else Rec(vi)->flags &= ~kVIFlagLocked;
  }
}

// Adds ".kxa" to a name that does not end in it; true when it added.
bool WithLibraryExtension(PStr name) {
  static const char kExt[] = ".kxa";
  // Compares the last four characters without regard to case. For "Tools.kxa", length 9, the copy
  // starts at name[6], the dot. Names shorter than four characters cannot hold the extension and
  // go straight to the append.
  if (name[0] >= 4) {
    uInt8 tail[5] = {4};
    std::memcpy(tail + 1, name + 1 + name[0] - 4, 4);
    if (PStrCaseCmp(tail, reinterpret_cast<ConstPStr>("\x04.kxa")) == 0) return false;
  }
  // The length byte tops out at 255, so the name is cut to 251 to leave room for four more
  // characters. "Tools" goes from length 5 to 9. The buffer must have that room.
  if (name[0] > 251) name[0] = 251;
  std::memcpy(name + 1 + name[0], kExt, 4);
  name[0] = uInt8(name[0] + 4);
  return true;
}

}  // namespace

SaveTreeNeighbours &SaveTreeHooks() { return gHooks; }

// ---- Saving marked VIs ----

MgErr SaveMarkedVIs(int32 type, int32 flags, Path folder) {
  // Step 1.
  const int32 depth = folder ? FDepth(folder) + 1 : 0;
  LoadNeighbours &ui = LoadNeighbourHooks();
  if (ui.busyCursor) ui.busyCursor(1);
  // Step 2: VIs saved in place with nothing to save but a password change.
  for (InstrHandle vi = FirstVIInList(); vi; vi = NextVIInList(vi)) {
    InstrRec *r = Rec(vi);
    // Cleared on every loaded VI, marked or not, so that a bit left from elsewhere cannot cause a
    // password change in this batch.
    r->flags2 &= ~kVI2ChangePassword;
    // A candidate's file is already what this save would write: it has a path, has no
    // modifications, stays in the same folder, and loses no diagram because it has none or
    // diagrams are kept.
    const bool candidate = (r->state & kVIStateMarkedForSave) && r->viPath && r->docMods == 0 && type != 2 &&
                           (!folder || DirectlyIn(r->viPath, folder, depth)) &&
                           ((r->flags & kVIFlagNoDiagram) || (flags & kSaveDiagram));
    if (!candidate) continue;
    const bool passwordToApply =
        (flags & kPasswdOptAsk) || ((flags & kPasswdOptRemove) && VIHasPassword(vi));
    // A candidate stays marked only if it is a normal VI with a diagram and a password to apply.
    // With kPasswdOptRemove, for example, a VI that has no password is unmarked here and is
    // neither counted nor written.
    if (r->viType != kVITypeNormal || (r->flags & kVIFlagNoDiagram) || !passwordToApply) r->state &= ~kVIStateMarkedForSave;
    else r->flags2 |= kVI2ChangePassword;
  }
  MgErr err = mgNoErr;
  // Steps 3 and 4.
  if (type == 1 && folder) {
    // overOwn counts VIs whose target is their own file, existing counts targets already present.
    // One VI can add to both.
    int32 overOwn = 0, existing = 0;
    for (InstrHandle vi = FirstVIInList(); vi; vi = NextVIInList(vi)) {
      InstrRec *r = Rec(vi);
      if (!(r->state & kVIStateMarkedForSave)) continue;
      PathOwner target(Joined(folder, r->name));
      if (target.get() && r->viPath && FPathCmp(target.get(), r->viPath) == 0) ++overOwn;
      if (TargetExists(folder, Rec(vi)->name)) ++existing;
    }
    int32 item = 0, count = 0;
    // Losing diagrams in the originals takes precedence over plain replacement. With three
    // existing targets, one of them a VI's own file, and diagrams dropped, text 1 appears with the
    // count 1. With diagrams kept, text 3 appears with the count 3.
    if (overOwn && !(flags & kSaveDiagram)) item = 1, count = overOwn;
    else if (existing) item = (flags & kSaveDiagram) ? 3 : 2, count = existing;
    if (item) {
      uInt8 format[256], text[256];
      LoadListText(kSaveTreeList, item, "%ld files will be replaced. Go on?", format);
      PPrintfp(text, format, static_cast<long>(count));
      // The error only makes the later steps pass over their work. The function still runs to its
      // end, so the change bits are cleared and the busy cursor is taken down.
      if (!AskToGoOn(text)) err = cancelError;
    }
  }
  // Step 5.
  uInt8 digest[kDigestSize];
  // Called before any file is written, so a failure here leaves the VIs unsaved. The digest is
  // read only by ApplyPassword, which is reached only when this call succeeds.
  if (!err) err = ChangePasswords(flags & (kPasswdOptAsk | kPasswdOptRemove), digest);
  // Step 6.
  int32 total = 0;
  // Counted after step 2 has removed marks, so the total matches the VIs the saving loop will
  // visit.
  for (InstrHandle vi = FirstVIInList(); vi; vi = NextVIInList(vi)) total += (Rec(vi)->state & kVIStateMarkedForSave) != 0;
  bool progress = false;
  // path is an owned copy, disposed in step 10. It is null for a VI that had no path.
  struct Former {
    InstrHandle vi;
    Path path;
  };
  std::vector<Former> former;
  const bool copies = type == 1 && !(flags & kSaveDiagram);
  if (!err && total > 0) {
    if (gHooks.progressShow) {
      gHooks.progressShow(kSaveProgressDialog);
      progress = true;
    }
    if (copies) {
      // The paths have to be noted before the first save, since step 10 compares them with the
      // paths the VIs have afterwards.
      for (InstrHandle vi = FirstVIInList(); vi; vi = NextVIInList(vi))
        if (Rec(vi)->state & kVIStateMarkedForSave) former.push_back({vi, CopyOf(Rec(vi)->viPath)});
      flags |= kSaveCopy | kSaveCopyKeepLinks;
    }
  }
  // Steps 7 to 9.
  if (!err && total > 0) {
    // The batch is closed by ArchiveEndBatch below. The loop between them must not return early;
    // errors leave it through the loop condition instead.
    ArchiveBeginBatch();
    int32 n = 0;
    for (InstrHandle vi = FirstVIInList(); vi && !err; vi = NextVIInList(vi)) {
      if (!(Rec(vi)->state & kVIStateMarkedForSave)) continue;
      ++n;
      // Without a folder the target stays null, which stands for saving in place.
      PathOwner target(folder ? Joined(folder, Rec(vi)->name) : nullptr);
      SaveProgressUpdate(n, total, target.get(), vi);
      if (type == 2 && (Rec(vi)->flags2 & kVI2ChangePassword)) continue;
      if (SavePrepare(vi, flags) == mgNoErr) {
        // The password goes in after SavePrepare has succeeded and before SaveInstrument runs, so
        // that it is part of the VI being saved.
        if (Rec(vi)->flags2 & kVI2ChangePassword) ApplyPassword(vi, digest);
        if (gHooks.discardUndo) gHooks.discardUndo(vi);
        if (auto *compile = VIManagerHooks().compileVI) compile(vi);
        const MgErr saved = SaveInstrument(vi, flags, target.get());
        if (saved) {
          uInt8 text[256];
          LoadListText(kSaveKindList, 8, "Not every VI could be saved.", text);
          if (ui.errorAlert) ui.errorAlert(saved, text);
          else LoadAlert(text);
          DBPrintf("SaveMarkedVIs: SaveInstrument err= %ld", static_cast<long>(saved));
          // A failed save ends the whole batch, and this VI and those after it keep their marks. A
          // failed SavePrepare is milder, since the user may go on with the other VIs.
          err = saved;
        } else {
          // Saved: the mark has done its work.
          Rec(vi)->state &= ~kVIStateMarkedForSave;
        }
      } else if (!(flags & kSaveQuiet)) {
        // Go on (text 3) or stop (text 2).
        uInt8 format[256], text[256], goOn[256], stop[256];
        // With kSaveQuiet this question is left out and the loop moves to the next VI, the
        // unprepared one keeping its mark.
        LoadListText(kSaveLoadFailList, 1, "The VI \"%p\" cannot be saved. Go on with the others?", format);
        PPrintfp(text, format, Rec(vi)->name);
        LoadListText(kSaveLoadFailList, 3, "Go on", goOn);
        LoadListText(kSaveLoadFailList, 2, "Cancel", stop);
        auto *askWith = ui.twoButtonAlertWith;
        // Answer 1 means go on; every other answer cancels. Without the alert that takes button
        // texts, the plain two-button alert is asked instead.
        if (askWith ? askWith(text, goOn, stop) != 1 : !AskToGoOn(text)) err = cancelError;
      }
    }
    // Runs after errors too, to close the batch. Its own error is returned only when nothing
    // failed earlier.
    const MgErr ended = ArchiveEndBatch();
    if (ended) DBPrintf("SaveMarkedVIs:SetTmpArc returned err=%ld", static_cast<long>(ended));
    if (!err) err = ended;
  }
  // Step 10: the loaded VIs stay the originals; the files saved are copies.
  for (Former &f : former) {
    // A VI whose path is unchanged needs no renaming. The others are pointed back at the path
    // noted before the save.
    if (f.path && (!Rec(f.vi)->viPath || FPathCmp(f.path, Rec(f.vi)->viPath) != 0))
      LinkRenameVI(f.vi, Rec(f.vi)->name, f.path, 0);
    if (f.path) FDisposePath(f.path);
  }
  for (InstrHandle vi = FirstVIInList(); vi; vi = NextVIInList(vi)) Rec(vi)->flags2 &= ~kVI2ChangePassword;
  // Step 11.
  if (progress && gHooks.progressHide) gHooks.progressHide(kSaveProgressDialog);
  if (ui.busyCursor) ui.busyCursor(0);
  return err;
}

// ---- The hierarchy ----

Bool32 IsInVILibFolder(Path p) {
  // Only paths strictly below the folder count; the folder itself does not. The copy is cut back
  // one level at a time until both depths agree, then compared. With the folder at depth 3 and a
  // path at depth 5, that takes two steps.
  Path lib = Settings().folder[kSetViLib];
  if (!p || !lib || FDepth(p) <= FDepth(lib)) return 0;
  PathOwner up(CopyOf(p));
  while (up.get() && FDepth(up.get()) > FDepth(lib))
    if (FDirName(up.get(), up.get()) != mgNoErr) return 0;
  return up.get() && FPathCmp(up.get(), lib) == 0;
}

namespace {

// Visits the VI and its sub-VIs once each (bit 30), calling the marker.
template <typename Marker>
void WalkVIHierarchy(InstrHandle vi, Marker mark) {
  // An explicit stack replaces recursion, so a deep hierarchy does not use up the call stack. The
  // caller must clear kVIStateVisited on all VIs first, or VIs with a stale bit are skipped along
  // with their callees.
  std::vector<InstrHandle> pending = {vi};
  while (!pending.empty()) {
    InstrHandle v = pending.back();
    pending.pop_back();
    // A VI called from several places can be pushed more than once, so the test belongs here, at
    // the pop. It also ends the walk on recursive calls.
    if (!v || (Rec(v)->state & kVIStateVisited)) continue;
    Rec(v)->state |= kVIStateVisited;
    mark(v);
    // Pushed from last to first, so that the first callee is popped and visited next.
    for (int32 i = VIListCount(Rec(v)->callees) - 1; i >= 0; --i) pending.push_back(VIListAt(Rec(v)->callees, i));
  }
}

// The run-time menus of the marked VIs into the library: true when every
// one that had to go went.
bool CopyRunTimeMenus(Path library, bool viLibVIs) {
  bool all = true;
  struct Seen {
    InstrHandle vi;
    Path path;
  };
  // Holds the menus already handled, so one shared by several VIs is copied once. The paths are
  // borrowed from the VI records and must not be disposed here.
  std::vector<Seen> seen;
  for (InstrHandle vi = FirstVIInList(); vi; vi = NextVIInList(vi)) {
    InstrRec *r = Rec(vi);
    if (!(r->state & kVIStateMarkedForSave) || !r->rtMenuPath || !FIsAPath(r->rtMenuPath) || !FIsAbsPath(r->rtMenuPath))
      continue;
    Path menu = r->rtMenuPath;
    if (!viLibVIs && IsInVILibFolder(menu)) continue;
    PathOwner dir(FEmptyPath(nullptr));
    if (!dir.get() || FDirName(menu, dir.get()) != mgNoErr) {
      DBPrintf("error checking path of menu %z", menu);
      continue;
    }
    if (FPathCmp(dir.get(), library) == 0) continue;  // already in the library
    uInt8 name[256];
    FNamePtr(menu, name);
    bool skip = false;
    for (const Seen &s : seen) {
      uInt8 other[256];
      FNamePtr(s.path, other);
      if (PStrCaseCmp(other, name) != 0) continue;
      if (FPathCmp(s.path, menu) != 0) {
        // Two menu files of one name: the first stays.
        uInt8 format[256], text[256], a[256], b[256];
        LoadListText(kSaveTreeList, 4, "Two VIs use different run-time menu files of the same name: %p and %p.", format);
        PathText(s.path, a);
        PathText(menu, b);
        PPrintfp(text, format, a, b);
        LoadAlert(text);
      }
      skip = true;
      break;
    }
    if (skip) continue;
    seen.push_back({vi, menu});
    PathOwner dest(Joined(library, name));
    const MgErr err = dest.get() ? KXCopyFile(menu, dest.get(), kRMNU) : MgErr(mFullErr);
    if (err) {
      DBPrintf("got error %ld while saving RTM to KXA", static_cast<long>(err));
      all = false;
    }
  }
  return all;
}

// The code modules the loaded VIs use into the library; each link record
// then names the module's new place.
void CopyCodeModules(Path library, bool viLibVIs) {
  // Only kTreeIntoLibrary gives SaveVITree a library, so asking for code modules in another mode
  // ends here.
  if (!library) {
    DBAssert(__FILE__, __LINE__, "SaveVITree: code modules without a VI library");
    return;
  }
  const int32 capacity = LinkRecCapacity();
  for (int32 i = 0; i < capacity; ++i) {
    LinkRec *rec = LinkRecAt(i);
    if (!rec || !LinkInUse(*rec) || !(rec->flags & kLinkFlagPublic) || LinkClassOf(*rec) != kLinkKXSB || !rec->path ||
        !FIsAPath(rec->path) || !FIsAbsPath(rec->path))
      continue;
    Path module = rec->path;
    // Only modules that are files of their own; those carried inside VI
    // files travel with their VIs.
    int32 fileType = 0;
    if (RGetFileTypeCreator(module, &fileType, nullptr) != mgNoErr || fileType != kKXSBFile) continue;
    if (!viLibVIs && IsInVILibFolder(module)) continue;
    PathOwner dir(FEmptyPath(nullptr));
    if (!dir.get() || FDirName(module, dir.get()) != mgNoErr) {
      DBPrintf("error checking path of KXSB %z", module);
      continue;
    }
    if (FPathCmp(dir.get(), library) == 0) continue;
    uInt8 name[256];
    FNamePtr(module, name);
    // A plain Path rather than a PathOwner, because on success the link record takes it over. Only
    // the failure branch disposes it.
    Path dest = Joined(library, name);
    const MgErr err = dest ? KXCopyFile(module, dest, kKXSBFile) : MgErr(mFullErr);
    if (err) {
      if (dest) FDisposePath(dest);
      DBPrintf("got error %ld from KXCopyFile", static_cast<long>(err));
      // The first failure ends the copying. Modules copied before it keep their new paths in the
      // link records, and the rest keep their old ones.
      return;
    }
    // The record is looked up again so that nothing rests on the earlier pointer staying valid
    // across KXCopyFile. After the old path is disposed, module must not be used.
    rec = LinkRecAt(i);
    FDisposePath(rec->path);
    rec->path = dest;
  }
}

}  // namespace

// The order matters. The library is settled first, so cancelling the dialog leaves the marks as
// they were. Marking comes next, because the menu copy reads the marks. Menus and modules are
// copied before SaveMarkedVIs, so the link records already name the new module places when the VIs
// are saved.
MgErr SaveVITree(const SaveTreeParams &p) {
  if (!p.vi) return mgArgErr;
  LoadNeighbours &ui = LoadNeighbourHooks();
  PathOwner library;
  // Step 1.
  if (p.mode == kTreeIntoLibrary) {
    uInt8 name[256], prompt[256];
    // Proposed: the VI's name with the library's extension in place of its own.
    PStrCpy(name, Rec(p.vi)->name);
    // "Main.vi" has its dot at index 5, so the length becomes 4 and the proposal "Main.kxa". Index
    // 1 is not examined, which keeps a name that starts with its only dot from becoming empty.
    for (int32 i = name[0]; i > 1; --i)
      if (name[i] == '.') {
        name[0] = uInt8(i - 1);
        break;
      }
    WithLibraryExtension(name);
    LoadListText(kSavePromptList, 26, "Save the VIs into the VI library:", prompt);
    library.reset(FEmptyPath(nullptr));
    // Only an alias: library owns the path. It has to be fetched again whenever library takes
    // another path, as happens below when the extension is added.
    Path chosen = library.get();
    if (!chosen) return mFullErr;
    if (Rec(p.vi)->viPath && FIsAbsPath(Rec(p.vi)->viPath) && FDirName(Rec(p.vi)->viPath, chosen) == mgNoErr)
      FAppendName(chosen, name);
    // A missing dialog hook is treated like a cancelled dialog.
    if (!ui.fileDialog || ui.fileDialog(prompt, kKXARType, 0, chosen) != 1) return cancelError;
    FileInfo info{};
    MgErr err = FGetInfo(chosen, &info);
    // A name not found means a new library. One typed as "Tools" is rebuilt from its parent folder
    // and the leaf "Tools.kxa" before it is created. An existing library is kept and added to.
    if (err == fNotFound) {
      uInt8 leaf[256];
      FNamePtr(chosen, leaf);
      if (WithLibraryExtension(leaf)) {
        PathOwner named(FEmptyPath(nullptr));
        if (!named || FDirName(chosen, named.get()) != mgNoErr || FAppendName(named.get(), leaf) != mgNoErr)
          return mFullErr;
        library = std::move(named);
        chosen = library.get();
      }
      err = ArchiveCreate(chosen, leaf, 0);
      if (err) {
        DBPrintf("SaveVITree: ArchiveCreate failed -> err=%ld", static_cast<long>(err));
        return err;
      }
    } else if (err) {
      DBPrintf("SaveVITree: FGetInfo failed -> err=%ld", static_cast<long>(err));
      return err;
    } else if (!IsVILibraryFile(chosen)) {
      // Something else of that name: nothing is written into it.
      DBPrintf("SaveVITree: FGetInfo failed -> err=%ld", static_cast<long>(mgArgErr));
      return mgArgErr;
    }
  }
  // Step 2.
  for (InstrHandle vi = FirstVIInList(); vi; vi = NextVIInList(vi))
    Rec(vi)->state &= ~(kVIStateMarkedForSave | kVIStateVisited);
  if (p.subVIs) {
    // The filter decides only on the mark. VIs in the VI library folder are still walked, so
    // callees outside it that are reached through them get marked. A VI without a path counts as
    // outside and is marked.
    WalkVIHierarchy(p.vi, [&](InstrHandle v) {
      if (p.viLibVIs || !IsInVILibFolder(Rec(v)->viPath)) Rec(v)->state |= kVIStateMarkedForSave;
    });
  } else {
    // The chosen VI is marked even when it lies in the VI library folder; viLibVIs is not asked
    // here.
    Rec(p.vi)->state |= kVIStateMarkedForSave | kVIStateVisited;
  }
  // Steps 3 and 4.
  int32 flags = kSaveCancelAllowed;
  // kSaveMenuNameOnly is added only when CopyRunTimeMenus reports success, so a failed menu copy
  // leaves the flag off.
  if (p.rtMenus && library && CopyRunTimeMenus(library.get(), p.viLibVIs))
    flags = kSaveCancelAllowed | kSaveMenuNameOnly;
  if (p.codeModules) CopyCodeModules(library.get(), p.viLibVIs);
  // Step 5.
  if (p.choice != kTreeRemoveDiagrams) flags |= kSaveDiagram;
  if (p.mode == kTreeAskEach) flags |= kSaveAskTarget;
  if (p.choice == kTreeNewPassword) flags |= kPasswdOptAsk;
  if (p.choice == kTreeRemovePasswords) flags |= kPasswdOptRemove;
  if ((flags & kPasswdOptAsk) && (flags & kPasswdOptRemove))
    DBAssert(__FILE__, __LINE__, "SaveVITree: a new password and no password at once");
  // The mode is handed on as the type that SaveMarkedVIs tests against 1 and 2, so the two sets of
  // values must stay in step. Outside kTreeIntoLibrary the library is null and no target folder is
  // given.
  return SaveMarkedVIs(p.mode, flags, library.get());
}

// ---- Copying one file ----

MgErr KXCopyFile(Path source, Path dest, int32 type) {
  // Source and destination may each be a plain file or a library member, and the parent tells
  // which: if it is not a folder, it is taken to be a library. Copying between two libraries goes
  // through a temporary file.
  PathOwner srcDir(FEmptyPath(nullptr)), destDir(FEmptyPath(nullptr));
  if (!srcDir.get() || !destDir.get()) return mFullErr;
  if (FDirName(source, srcDir.get()) != mgNoErr || FDirName(dest, destDir.get()) != mgNoErr) {
    DBPrintf("KXCopyFile: err=%ld from FDirName", static_cast<long>(mgArgErr));
    return mgArgErr;
  }
  PathOwner temp;
  Path from = source;
  MgErr err = mgNoErr;
  if (FExists(srcDir.get()) != 2) {
    // A member of a library: unpacked first.
    temp.reset(FEmptyPath(nullptr));
    err = temp.get() ? VITempFilePath("tksb%ld.ksb", temp.get()) : MgErr(mFullErr);
    if (!err) err = ArchiveExtractMember(source, temp.get(), nullptr, nullptr, nullptr);
    from = temp.get();
  }
  if (!err) {
    if (FExists(destDir.get()) == 2) {
      err = ReplaceFileFrom(from, dest);
    } else {
      ResFileRefNum lib = 0;
      err = ArchiveOpen(destDir.get(), &lib, 0, nullptr, nullptr);
      if (!err) {
        uInt8 name[256];
        FNamePtr(dest, name);
        int32 id = 0;
        err = ArchiveAddMember(lib, from, name, type, kEngineVersion, &id, 0);
        // The library is closed even when adding failed, and the error from adding takes
        // precedence over one from closing.
        const MgErr closed = ArchiveClose(lib);
        if (closed) DBPrintf("closing archive");
        if (!err) err = closed;
      }
    }
  }
  // Reached after failures too, so an unpacked member is not left behind. For a plain source file
  // temp is null, and the source itself is never removed.
  if (temp.get() && from == temp.get()) FRemove(temp.get());
  return err;
}
