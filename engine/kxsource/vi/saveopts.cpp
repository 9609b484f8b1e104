// Resources parked in the temporary resource file, and the helpers a save
// with options runs on each file it writes: the list of files with their
// dependencies, the scan of a file's link information, the rewriting of the
// copies' link paths and the options applied to a written VI file.
//
// The files scanned here are outside input: link information goes through
// the linker's checked reader, flattened paths are read within their
// resource, the header is read whole or not at all.
#include <algorithm>
#include <cstring>
#include <vector>

#include "bigendian.h"
#include "kxarchive.h"
#include "kxlinker.h"
#include "kxpasswd.h"
#include "kxsave.h"
#include "memowner.h"
#include "mgbyteorder.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgpath.h"
#include "mgprintf.h"
#include "mgrsrc.h"
#include "pathowner.h"

namespace {

using namespace virsrc;

// File-list type numbers.
enum : int32 { kListVI = 0, kListControl = 1, kListCodeModule = 2, kListCodeModuleOfModule = 3, kListLibrary = 4,
               // Menu and help entries come from path resources of their own in
               // ScanFileDependencies; ListOne takes only numbers 0 to 4 from link information.
               kListMenu = 5, kListHelp = 6 };

// Zero means no temporary file is set, and each transfer function below tests for that before
// touching a resource.
ResFileRefNum gTmpFile = 0;

// Returns a new handle that the caller owns, or null when memory runs out. An empty source still
// gives a valid empty handle, so null always means failure.
UHandle CopyOf(UHandle h) {
  const int32 size = AZGetHandleSize(h);
  UHandle c = AZNewHandle(size);
  if (c && size) std::memcpy(*c, *h, size_t(size));
  return c;
}

// The entries handle starts with a count word, and the 12-byte entries follow from byte 4. A list
// whose handle is not allocated yet counts as empty.
int32 Count(const SaveFileList *list) { return list->entries ? kx::OHeapWord(list->entries, 0) : 0; }
// No range check, and the pointer lasts only until the entries handle is resized. Code that calls
// AddFileToList must look the entry up again by index afterwards.
SaveFileEntry *Entry(const SaveFileList *list, int32 i) {
  return reinterpret_cast<SaveFileEntry *>(*list->entries + 4) + i;
}

Path CopyPath(Path p) {
  Path c = FNotAPath(nullptr);
  if (c && FPathCpy(c, p) != mgNoErr) {
    FDisposePath(c);
    return nullptr;
  }
  return c;
}

// A path from a file resolved against its referrer: a menu or help path,
// and a one-element path, against the referrer's folder; a longer relative
// path against the referrer itself (the writer made it relative to it).
Path Resolve(Path p, int32 typeNumber, Path referrer) {
  // The result is a new path that the caller disposes, also when nothing had to be resolved. Null
  // means a copy or the joining failed.
  if (FIsAbsPath(p) || !referrer) return CopyPath(p);
  Path base = CopyPath(referrer);
  if (!base) return nullptr;
  if (typeNumber == kListMenu || typeNumber == kListHelp || FDepth(p) <= 1) FDirName(base, base);
  Path out = FNotAPath(nullptr);
  if (!out || FAddPath(base, p, out) != mgNoErr) {
    if (out) FDisposePath(out);
    out = nullptr;
  }
  FDisposePath(base);
  return out;
}

// Zero marks a type that is listed but not opened for dependencies of its own: libraries, menus
// and help files.
int32 ListFileType(int32 typeNumber) {
  switch (typeNumber) {
    case kListVI: return kKXIN;
    case kListControl: return kKXCC;
    case kListCodeModule: case kListCodeModuleOfModule: return kKXSB;
    default: return 0;
  }
}

// Carries the walk's state through the linker's callback: index is the file being scanned, which
// becomes the referrer of each file found, and err holds the first failure.
struct ListerArg {
  SaveFileList *list;
  int32 index;
  MgErr err;
};

// The number is the file-type number of the file (a code module named by a
// code module has its own number), which is the list's numbering.
int32 ListOne(Path path, int32 typeNumber, void *arg) {
  auto *a = static_cast<ListerArg *>(arg);
  if (typeNumber < kListVI || typeNumber > kListLibrary) return 0;
  // A failure does not show in the return value, which stays 0. The first error is kept in the
  // argument for ListInfo to return, and later ones do not replace it.
  if (MgErr err = AddFileToList(path, typeNumber, a->index, a->list)) a->err = a->err ? a->err : err;
  return 0;
}

MgErr ListInfo(UHandle li, ListerArg *arg) {
  // Damaged information takes precedence over an error from the callback. Files listed before the
  // damage was met stay in the list.
  if (LinkListInfoFiles(li, arg, ListOne) == kLinkInfoDamaged) return mCorruptErr;
  return arg->err;
}

// A flattened path resource read within its bytes; null when there is none
// or it does not hold together.
Path StoredPath(ResFileRefNum rf, int32 type, int32 id) {
  UHandle h = nullptr;
  if (RGet(rf, type, id, &h) != mgNoErr || !h) return nullptr;
  const int32 size = AZGetHandleSize(h);
  Path p = nullptr;
  // A result larger than the resource means the flattened path claims more bytes than are there.
  // The path may have been allocated even so, which is why the failure branch disposes it.
  const bool ok = size > 0 && FUnFlattenPathMax(*h, &p, size) <= size;
  RRelease(h);
  if (!ok || (p && !FIsAPath(p))) {
    if (p) FDisposePath(p);
    return nullptr;
  }
  return p;
}

// The name of a file (its path's last element) and the same without its
// extension.
void FileName(Path p, PStr name) {
  name[0] = 0;
  if (p) FNamePtr(p, name);
}
// Cuts at the last dot by shortening the length byte: "filter.llb" has length 10 and its dot at 7,
// so the length becomes 6. A name without a dot is left alone.
void StripExtension(PStr name) {
  for (int32 i = name[0]; i >= 1; --i)
    if (name[i] == '.') {
      name[0] = uInt8(i - 1);
      return;
    }
}

// Numbers the temporary files of unpacked library members. Scans nest, so several such files can
// exist at once and need different names.
uInt32 gUnpackCounter = 0;

}  // namespace

// ---- Temporary resource file ----

void SetTmpKXRsrcFile(ResFileRefNum rf) { gTmpFile = rf; }
ResFileRefNum TmpKXRsrcFile() { return gTmpFile; }

// Moves a resource into the temporary file and returns its new id there, or 0 if that failed. The
// handle passed back belongs to the temporary file, so the caller must not dispose it.
int32 XferRsrcToTmpKXRsrcFile(ResFileRefNum rf, int32 type, int32 id, UHandle *handle) {
  if (handle) *handle = nullptr;
  if (!gTmpFile) return 0;
  const int32 newId = RUniqueID(gTmpFile, type);
  if (!newId) return 0;
  UHandle h = nullptr;
  if (RGet(rf, type, id, &h) != mgNoErr || !h) return 0;
  // Detaching takes the handle away from the source file, so that the temporary file can own it.
  // From here until RAdd succeeds this function must free it.
  if (RDetach(h) != mgNoErr) return 0;
  static const uInt8 kNoName[1] = {0};
  if (RAdd(h, gTmpFile, type, newId, kNoName) != mgNoErr) {
    AZDisposeHandle(h);
    return 0;
  }
  if (handle) *handle = h;
  return newId;
}

MgErr XferRsrcFromTmpKXRsrcFile(ResFileRefNum rf, int32 type, int32 tmpId, int32 id) {
  if (!gTmpFile) return rNotFound;
  UHandle h = nullptr;
  if (MgErr err = RGet(gTmpFile, type, tmpId, &h)) return err;
  // A copy is added because the parked handle still belongs to the temporary file. The parked
  // resource stays there until RemRsrcFromTmpKXRsrcFile takes it out.
  UHandle c = CopyOf(h);
  if (!c) return mFullErr;
  static const uInt8 kNoName[1] = {0};
  MgErr err = RAdd(c, rf, type, id, kNoName);
  if (err) AZDisposeHandle(c);
  return err;
}

// The caller owns the copy it receives and must dispose it; the parked resource is not affected.
MgErr GetTmpRsrc(int32 type, int32 id, UHandle *handle) {
  *handle = nullptr;
  if (!gTmpFile) return rNotFound;
  UHandle h = nullptr;
  if (MgErr err = RGet(gTmpFile, type, id, &h)) return err;
  *handle = CopyOf(h);
  return *handle ? mgNoErr : mFullErr;
}

MgErr RemRsrcFromTmpKXRsrcFile(int32 type, int32 id) {
  if (!gTmpFile) return rNotFound;
  UHandle h = nullptr;
  if (MgErr err = RGet(gTmpFile, type, id, &h)) return err;
  MgErr err = RRemove(h, gTmpFile);
  // Once removed, the handle belongs to no file and has to be freed here. If the removal fails,
  // the file still holds it.
  if (!err) AZDisposeHandle(h);
  return err;
}

// ---- Save with options ----

MgErr AddFileToList(Path path, int32 typeNumber, int32 referrer, SaveFileList *list) {
  // Finds or appends the file, scans a new one for its own dependencies, which calls back into
  // this function, and then records its index with the referrer. The entry is in the list before
  // the scan starts, so two files that refer to each other end the recursion at the lookup.
  if (!path || !list) return mgArgErr;
  if (!list->entries) {
    list->entries = AZNewHClr(4);
    if (!list->entries) return mFullErr;
  }
  const int32 n = Count(list);
  // A negative referrer means the file was named directly; otherwise the referrer must already be
  // listed.
  if (referrer >= n) return mgArgErr;
  // The caller's path is only borrowed. The owner frees this copy on each early return until
  // release() hands it to the new entry.
  PathOwner resolved(list->scanning && referrer >= 0 ? Resolve(path, typeNumber, Entry(list, referrer)->path)
                                                     : CopyPath(path));
  if (!resolved) return mFullErr;
  // The type number is part of the match, so one path listed under two types gets two entries.
  int32 index = -1;
  for (int32 i = 0; i < n && index < 0; ++i)
    if (Entry(list, i)->typeNumber == typeNumber && FPathCmp(Entry(list, i)->path, resolved.get()) == 0) index = i;
  MgErr err = mgNoErr;
  if (index < 0) {
    const int32 room = (AZGetHandleSize(list->entries) - 4) / 12;
    if (room < n + 1) {
      // Capacity grows in steps of 16 entries: the first entry makes room for 16 (196 bytes), and
      // the seventeenth, with n = 16, for 32 (388 bytes).
      const int32 grow = ((n + 31) / 16) * 16;
      if ((err = AZSetHandleSize(list->entries, 4 + 12 * std::max(grow, n + 1))) != mgNoErr) return err;
    }
    // Allocated before the entry is written, so running out of memory leaves the count and the
    // existing entries as they were. The handle holds a count word followed by the indices of the
    // files this one depends on.
    UHandle deps = AZNewHClr(4);
    if (!deps) return mFullErr;
    index = n;
    *Entry(list, index) = {resolved.release(), typeNumber, deps};
    kx::OHeapWord(list->entries, 0) = n + 1;
    const int32 fileType = ListFileType(typeNumber);
    if (list->scanning && fileType) {
      Path p = Entry(list, index)->path;
      uInt8 name[256];
      FileName(p, name);
      ResFileRefNum rf = 0;
      PathOwner unpacked;
      if (fileType == kKXSB && list->codeModuleFile) {
        err = ROpenFile(list->codeModuleFile, openReadOnly, &rf, nullptr, nullptr);
      } else {
        err = ROpenFile(p, openReadOnly, &rf, nullptr, nullptr);
        // Set only when opening failed. Its last element is then dropped, to see whether the
        // containing "folder" is really a library file.
        PathOwner folder(err ? CopyPath(p) : nullptr);
        if (folder && FDirName(folder.get(), folder.get()) == mgNoErr && IsVILibraryFile(folder.get())) {
          // A library member is unpacked into a temporary file of its own.
          char format[32];
          // The doubled percent sign leaves one %ld in the format passed to VITempFilePath;
          // counter value 7 gives "uarc%ld.007".
          SPrintf(format, "uarc%%ld.%03ld", static_cast<long>(gUnpackCounter++ % 1000));
          unpacked.reset(FNotAPath(nullptr));
          int32 type = 0;
          err = unpacked ? VITempFilePath(format, unpacked.get()) : mFullErr;
          if (!err) err = ArchiveExtractMember(p, unpacked.get(), &rf, &type, nullptr);
        }
      }
      // A file that cannot be opened keeps its entry; its copy will fail
      // where it is written.
      if (!err) {
        err = ScanFileDependencies(rf, name, index, fileType, list);
        RCloseFile(rf);
      } else {
        err = mgNoErr;
      }
      // Comes after the file is closed, and also runs when the extraction failed part way.
      if (unpacked) FRemove(unpacked.get());
    }
  }
  // Runs for files that were already listed too, so a second referrer also gets its dependency
  // recorded. A scan error does not prevent it; that error is returned at the end.
  if (referrer >= 0) {
    // The entry is looked up only now, because the nested scan may have resized the entries
    // handle.
    UHandle deps = Entry(list, referrer)->deps;
    const int32 k = kx::OHeapWord(deps, 0);
    bool there = false;
    for (int32 i = 0; i < k && !there; ++i) there = kx::OHeapWord(deps, 4 + 4 * i) == index;
    if (!there) {
      // Grown before the count is raised, so a failure leaves the old dependency list valid.
      if (MgErr e = AZSetHandleSize(deps, 4 + 4 * (k + 1))) return e;
      kx::OHeapWord(deps, 4 + 4 * k) = index;
      kx::OHeapWord(deps, 0) = k + 1;
    }
  }
  return err;
}

// Feeds the files that one open file refers to into AddFileToList, with index as their referrer. A
// code module's information is found by name without extension, a VI's or control's by resource
// id; a missing resource just adds nothing.
MgErr ScanFileDependencies(ResFileRefNum rf, ConstPStr name, int32 index, int32 fileType, SaveFileList *list) {
  if (!list || !name) return mgArgErr;
  ListerArg arg{list, index, mgNoErr};
  if (fileType == kKXSB) {
    uInt8 module[256];
    std::memcpy(module, name, size_t(name[0]) + 1);
    StripExtension(module);
    UHandle li = nullptr;
    if (RGetNamed(rf, kLIsb, module, &li) != mgNoErr || !li) return mgNoErr;
    // Working on a copy lets the resource be released before the walk, which may open and scan
    // further files.
    AZHandleOwner c(CopyOf(li));
    RRelease(li);
    if (!c) return mFullErr;
    return ListInfo(c.get(), &arg);
  }
  if (fileType != kKXIN && fileType != kKXCC) return mgArgErr;
  const int32 id = VIResIDOfName(rf, name);
  // New files are appended as they are met, so this order also decides their order in the list.
  for (int32 type : {kLIds, kRTMP, kHLPP, kLIvi}) {
    if (type == kRTMP || type == kHLPP) {
      if (PathOwner p(StoredPath(rf, type, id)); p)
        if (MgErr err = AddFileToList(p.get(), type == kRTMP ? kListMenu : kListHelp, index, list)) return err;
      continue;
    }
    UHandle li = nullptr;
    if (RGet(rf, type, id, &li) != mgNoErr || !li) continue;
    AZHandleOwner c(CopyOf(li));
    RRelease(li);
    if (!c) return mFullErr;
    if (MgErr err = ListInfo(c.get(), &arg)) return err;
  }
  return mgNoErr;
}

namespace {

// Rewrites one link-information resource in place.
MgErr Redirect(ResFileRefNum rf, UHandle h, Path owner, const std::vector<LinkRenameEntry> &table) {
  Bool32 changed = 0;
  const int32 r = LinkRedirectInfo(h, owner, table.data(), int32(table.size()), &changed);
  if (r == kLinkInfoDamaged) return mCorruptErr;
  if (r) return r;
  (void)rf;
  // The resource is marked for writing only if a link really changed.
  return changed ? RChanged(h) : mgNoErr;
}

}  // namespace

MgErr RelinkFileLinkInfo(ResFileRefNum rf, int32 index, int32 fileType, SaveFileList *list) {
  if (!list || index < 0 || index >= Count(list)) return mgArgErr;
  if (fileType != kKXSB && fileType != kKXIN && fileType != kKXCC) return rFNotFound;
  // The table: each listed file's name and its copy's place.
  std::vector<std::vector<uInt8>> names(size_t(Count(list)));
  std::vector<LinkRenameEntry> table;
  for (int32 i = 0; i < Count(list); ++i) {
    names[size_t(i)].assign(256, 0);
    FileName(Entry(list, i)->path, names[size_t(i)].data());
  }
  // The table points into the name buffers and at the list's own paths, so neither may be resized
  // or disposed while it is in use. That is why all names are filled in by a separate loop first.
  for (int32 i = 0; i < Count(list); ++i) table.push_back({names[size_t(i)].data(), Entry(list, i)->path});
  Path owner = Entry(list, index)->path;
  uInt8 name[256];
  FileName(owner, name);
  std::vector<std::pair<int32, int32>> which;
  if (fileType == kKXSB) {
    StripExtension(name);
    UHandle h = nullptr;
    if (RGetNamed(rf, kLIsb, name, &h) != mgNoErr || !h) return mgNoErr;
    return Redirect(rf, h, owner, table);
  }
  const int32 id = VIResIDOfName(rf, name);
  // Each kind is optional and a missing one is skipped. An error stops the loop with the earlier
  // kinds already rewritten.
  for (int32 type : {kLIvi, kLIds, kLIfp, kLIbd}) {
    UHandle h = nullptr;
    if (RGet(rf, type, id, &h) != mgNoErr || !h) continue;
    if (MgErr err = Redirect(rf, h, owner, table)) return err;
  }
  return mgNoErr;
}

MgErr ApplySaveOptions(ResFileRefNum rf, int32 index, int32 fileType, SaveFileList *list) {
  if (fileType != kKXIN && fileType != kKXCC) return rFNotFound;
  if (!list || index < 0 || index >= Count(list)) return mgArgErr;
  // A file without options of its own takes the last ones given: with two option words, index 5
  // uses word 1. With none at all the value is 1.
  const int32 options = list->options.empty() ? 1 : list->options[size_t(std::min<int32>(index, int32(list->options.size()) - 1))];
  uInt8 name[256];
  FileName(Entry(list, index)->path, name);
  const int32 id = VIResIDOfName(rf, name);
  UHandle hdr = nullptr;
  if (MgErr err = RGet(rf, kx::FourCC("KXIN"), id, &hdr)) return err;
  const int32 size = AZGetHandleSize(hdr);
  // The fixed offsets 84 and 400 used below rely on this exact size.
  if (size != kInstrRecSizeBytes) return rFNotFound;
  // The password record guards the header: it must match before the header
  // is changed, and is made again for the changed one.
  InstrHandle vi = AZNewHClr(kInstrRecSizeBytes);
  if (!vi) return mFullErr;
  ReadStoredInstrHdr(*hdr, size, reinterpret_cast<InstrRec *>(*vi));
  // The field's stored value is not a handle of this process, and done() would try to dispose it.
  reinterpret_cast<InstrRec *>(*vi)->passwordRec = nullptr;
  Bool32 hasPassword = 0;
  RHasResource(rf, kBDPW, id, &hasPassword);
  // Every exit after the allocation of vi goes through here, which also frees a password record
  // attached to it in the meantime.
  auto done = [&](MgErr e) {
    if (UHandle pr = reinterpret_cast<InstrRec *>(*vi)->passwordRec) AZDisposeHandle(pr);
    AZDisposeHandle(vi);
    return e;
  };
  if (hasPassword) {
    std::vector<uInt8> asRead(*hdr, *hdr + size);
    if (MgErr err = PasswdCheckRecord(vi, asRead.data(), size, rf, id, 0)) return done(err);
    hdr = nullptr;
    if (MgErr err = RGet(rf, kx::FourCC("KXIN"), id, &hdr)) return done(err);
  }
  // A missing resource is ignored. The handle is disposed only after it has left the file.
  auto remove = [&](int32 type, int32 rid) {
    UHandle h = nullptr;
    if (RGet(rf, type, rid, &h) == mgNoErr && h && RRemove(h, rf) == mgNoErr) AZDisposeHandle(h);
  };
  // Asks for the first resource each time, since removal moves the others down. It must stop when
  // a removal fails, or it would fetch the same one forever.
  auto removeAll = [&](int32 type) {
    for (;;) {
      UHandle h = nullptr;
      if (RGetInd(rf, type, 1, &h) != mgNoErr || !h) return;
      if (RRemove(h, rf) != mgNoErr) return;
      AZDisposeHandle(h);
    }
  };
  uInt32 flags = kx::LoadBE<uInt32>(*hdr), flags2 = kx::LoadBE<uInt32>(*hdr + 400);
  uInt16 buttHid = kx::LoadBE<uInt16>(*hdr + 84);
  if ((options & 0x1) && fileType == kKXIN) {
    for (int32 type : {kBDHP, kLIbd, kHBIN, kHBUF, kHIST}) remove(type, id);
    // Bit 0x2 counts only together with 0x1: options 3 removes both groups if the load flag is
    // clear, while 2 alone removes neither.
    if ((options & 0x2) && !(flags & kVIFlagLoadFP)) {
      remove(kFTAB, 128);
      for (int32 type : {kFPHP, kLIfp, kDTHP, kICON, kicl8, kicl4, kSTRG}) remove(type, id);
      // Cleared by type because the save methods number these from the resource counter, not by
      // the VI's id.
      removeAll(kCPST);
      removeAll(kTRec);
    }
  }
  // Bit 0x8 wins when both are set, so 0x88 turns the system flag on. The 0x80 bit of the word at
  // 84 is kept in step with it; with neither option both stay as read.
  if (options & 0x8) {
    flags2 |= kVI2SystemVI;
    buttHid = uInt16(buttHid | 0x80);
  } else if (options & 0x80) {
    flags2 &= ~kVI2SystemVI;
    buttHid = uInt16(buttHid & ~0x80);
  }
  kx::StoreBE<uInt32>(*hdr + 400, flags2);
  kx::StoreBE<uInt16>(*hdr + 84, buttHid);
  (void)flags;
  MgErr err = RChanged(hdr);
  if (!err && hasPassword) {
    // The old record goes first because the new one is written under the same id, and it is made
    // from the header bytes as changed above.
    remove(kBDPW, id);
    err = PasswdWriteRecord(vi, *hdr, rf, id);
  }
  return done(err);
}

// The list owns its paths and dependency handles. Clearing entries at the end makes a second call
// harmless and lets AddFileToList start the list afresh.
void DisposeSaveFileList(SaveFileList *list) {
  if (!list || !list->entries) return;
  for (int32 i = 0; i < Count(list); ++i) {
    FDisposePath(Entry(list, i)->path);
    AZDisposeHandle(Entry(list, i)->deps);
  }
  AZDisposeHandle(list->entries);
  list->entries = nullptr;
}
