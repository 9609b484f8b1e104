// File and folder routines of the run-time library: access rights, type and
// creator, information, volumes, move, copy and delete of trees, new
// folders, folder listing, the path routines and the date and time texts.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bigendian.h"
#include "datawalk.h"
#include "kxenginefiles.h"
#include "kxarchive.h"
#include "kxarrays.h"
#include "kxdata.h"
#include "kxdatalog.h"
#include "kxfileio.h"
#include "mgdate.h"
#include "mgerrors.h"
#include "mglowlevel.h"
#include "mgmemory.h"
#include "mgstring.h"
#include "pathowner.h"
#include "rtneighbours.h"

using namespace kxdata;

namespace {

// A long string of variable length, the element of the name arrays.
constexpr uInt8 kStringTD[8] = {8, 0, kTDString, 0, 0xFF, 0xFF, 0xFF, 0xFF};

// The block is sized first because resizing may move it, so the destination address is worked out
// afterwards. A count of zero skips the move, and `bytes` is then not read.
MgErr SetText(LStrHandle *h, const uInt8 *bytes, int32 n) {
  MgErr err = LStrResize(h, n);
  if (err) return err;
  if (n) MoveBlock(bytes, (**h)->str, n);
  (**h)->cnt = n;
  return mgNoErr;
}

// A string input as a length-byte string; false when longer than 255.
bool ToPStr(LStrHandle s, uInt8 *out) {
  // A null handle counts as an empty string. `out` needs room for 256 bytes: the length byte and
  // up to 255 characters, so "abc" is stored as 3, 'a', 'b', 'c'.
  const int32 n = s ? (*s)->cnt : 0;
  if (n < 0 || n > 255) return false;
  out[0] = uInt8(n);
  if (n) std::memcpy(out + 1, (*s)->str, size_t(n));
  return true;
}

// A 1-D array of strings sized to n (null strings for new elements).
MgErr SizeNames(UHandle *h, int32 n) { return ArrayResizeTo(kStringTD, 1, h, &n); }

// Element i lies 4 x i bytes past the array header, so element 3 starts 12 bytes after it. The
// address points into the array's block and goes stale when the array is resized, so callers take
// it anew for each element.
LStrHandle *NameSlot(UHandle h, int32 i) {
  return reinterpret_cast<LStrHandle *>(*h + ArrHeader(kStringTD, 1) + 4 * int64_t(i));
}


// FPathToPath replaces the pointer it is given with one to a copy, so `copy` starts out as the
// source itself. `out` is emptied first, and a failure leaves it without a path.
MgErr CopyOf(Path src, PathOwner *out) {
  out->reset();
  Path copy = src;
  if (FPathToPath(&copy)) return mFullErr;
  out->reset(copy);
  return mgNoErr;
}

// Whether `inner` lies inside (or is) `outer`: it has all of outer's
// components first, compared ignoring case as paths are.
bool InsideOf(Path inner, Path outer) {
  // A copy of `inner` is shortened to the depth of `outer` and the two are compared. With depths 5
  // and 3 the loop drops two components; with equal depths it drops none, and equal paths count as
  // inside.
  const int32 n = FDepth(outer), m = FDepth(inner);
  if (m < n) return false;
  PathOwner head;
  if (CopyOf(inner, &head)) return false;
  for (int32 i = m; i > n; --i) FDirName(head.get(), head.get());
  return FPathCmp(head.get(), outer) == 0;
}

// Declared ahead because CopyTree and CopyFolderEntries call each other, one level of folders at a
// time.
MgErr CopyTree(Path from, Path to);

// Copies the entries of `from` (as listed before anything is made) into
// the new folder `to`.
MgErr CopyFolderEntries(Path from, Path to) {
  // Four cleared bytes make a valid list whose count is zero.
  CPStrHandle names = reinterpret_cast<CPStrHandle>(AZNewHClr(4));
  UHandle types = AZNewHandle(0);
  MgErr err = names && types ? FListDir(from, names, types) : mFullErr;
  const int32 n = err ? 0 : (**names).cnt;
  for (int32 i = 0; i < n && !err; ++i) {
    PStr name = CPStrIndex(names, i);
    uInt8 nm[256];
    // The name is copied out of the list, length byte included, because `name` points into a
    // handle's block that later calls may move.
    std::memcpy(nm, name, size_t(name[0]) + 1);
    PathOwner a, b;
    if ((err = CopyOf(from, &a)) || (err = CopyOf(to, &b))) break;
    if ((err = FAppendName(a.get(), nm)) || (err = FAppendName(b.get(), nm))) break;
    err = CopyTree(a.get(), b.get());
  }
  // Reached after success, a failed allocation or a break out of the loop alike, so each handle is
  // tested before it is disposed of.
  if (names) AZDisposeHandle(reinterpret_cast<UHandle>(names));
  if (types) AZDisposeHandle(types);
  return err;
}

// The first error ends the whole copy. Files and folders made up to then stay at the target.
MgErr CopyTree(Path from, Path to) {
  FileInfo info{};
  MgErr err = FGetInfo(from, &info);
  if (err) return err;
  if (!info.folder) return FCopy(from, to);
  // A failed query of the rights does not stop the copy; 0777 is the starting value for that case.
  int32 perm = 0777;
  FGetAccessRights(from, nullptr, nullptr, &perm);
  // The folder has to exist before its entries can be copied into it.
  if ((err = FNewDir(to, perm))) return err;
  return CopyFolderEntries(from, to);
}

// Deletes a file or a folder; a non-empty folder only with `tree`.
MgErr DeletePath(Path path, bool tree) {
  FileInfo info{};
  MgErr err = FGetInfo(path, &info);
  if (err) return err;
  if (!info.folder) return FRemove(path);
  CPStrHandle names = reinterpret_cast<CPStrHandle>(AZNewHClr(4));
  if (!names) return mFullErr;
  err = FListDir(path, names, nullptr);
  if (err == fNoPerm) {
    // A folder that cannot be listed is removed directly.
    AZDisposeHandle(reinterpret_cast<UHandle>(names));
    return FRemove(path);
  }
  const int32 n = err ? 0 : (**names).cnt;
  // This is decided before anything is deleted, so a refused folder keeps all its entries.
  if (!err && n > 0 && !tree) err = fIOErr;
  for (int32 i = 0; i < n && !err; ++i) {
    uInt8 nm[256];
    PStr name = CPStrIndex(names, i);
    std::memcpy(nm, name, size_t(name[0]) + 1);
    PathOwner child;
    // Entries are deleted with `tree` set, so subfolders go with their contents.
    if (!(err = CopyOf(path, &child)) && !(err = FAppendName(child.get(), nm))) err = DeletePath(child.get(), true);
  }
  AZDisposeHandle(reinterpret_cast<UHandle>(names));
  // The folder itself goes last, once its entries are gone. After an error it stays, along with
  // the entries not yet reached.
  return err ? err : FRemove(path);
}

// The target of a move or copy after the checks both share; *isFolder gets
// whether the source is a folder.
MgErr MoveCopyTarget(Path source, Path target, bool move, PathOwner *final, bool *isFolder) {
  if (!FIsAPath(source) || !FIsAPath(target)) return mgArgErr;
  FileInfo src{};
  MgErr err = FGetInfo(source, &src);
  if (err) return err;
  *isFolder = src.folder != 0;
  // `final` starts as the target as given and gets the source's name added below when the target
  // is an existing folder.
  if ((err = CopyOf(target, final))) return err;
  FileInfo dst{};
  // Three outcomes matter here: the target exists, it is not found (a new name, whose parent must
  // be a folder), or the query failed for another reason, which is passed on.
  err = FGetInfo(target, &dst);
  if (!err) {
    // An existing file is not overwritten.
    if (!dst.folder) return fDupPath;
    // A folder target receives the source inside it.
    uInt8 name[256];
    // Source /a/f.txt with target folder /b gives /b/f.txt.
    if ((err = FNamePtr(source, name)) || (err = FAppendName(final->get(), name))) return err;
    // A result equal to the source, as when /a/f.txt goes into /a, is let through here so that the
    // comparison below can pick the error by kind.
    if (FPathCmp(final->get(), source) != 0 && FExists(final->get())) return fDupPath;
  } else if (err == fNotFound) {
    PathOwner parent;
    if ((err = CopyOf(target, &parent)) || (err = FDirName(parent.get(), parent.get()))) return err;
    FileInfo pi{};
    if ((err = FGetInfo(parent.get(), &pi))) return err;
    if (!pi.folder) return mgArgErr;
  } else {
    return err;
  }
  if (FPathCmp(source, final->get()) == 0) return *isFolder ? mgArgErr : fDupPath;
  // A folder never goes into its own tree: a move cannot, and a copy would
  // copy without end.
  if (*isFolder && InsideOf(final->get(), source)) return mgArgErr;
  (void)move;
  return mgNoErr;
}

// Passes `err` through unchanged, so a move or copy that worked is still reported as such when its
// resulting path cannot be handed back. A path already in *final is overwritten in place; a null
// one is replaced by a new path.
MgErr GiveFinal(Path *final, MgErr err, Path result) {
  if (!final) return err;
  if (*final) {
    if (err || !result) FNotAPath(*final);
    else FPathCpy(*final, result);
    return err;
  }
  if (err || !result) {
    *final = FNotAPath(nullptr);
  } else {
    *final = result;
    // Until this call *final is the caller's own `result`. The call swaps in a copy, and a failure
    // puts a not-a-path there, so the two do not share one path.
    if (FPathToPath(final)) *final = FNotAPath(nullptr);
  }
  return err;
}

// Path output handling: a copy into *out (made when null).
MgErr PutPath(Path *out, Path value) {
  if (!out) return mgArgErr;
  // An existing output path is rewritten in place and keeps its identity; a null value turns it
  // into a not-a-path, which counts as success.
  if (*out) return value ? FPathCpy(*out, value) : (FNotAPath(*out), mgNoErr);
  if (!value) {
    *out = FNotAPath(nullptr);
    return *out ? mgNoErr : mFullErr;
  }
  *out = value;
  if (FPathToPath(out)) {
    *out = nullptr;
    // The output was cleared just before, so it does not keep pointing at `value`, which belongs
    // to the caller.
    return mFullErr;
  }
  return mgNoErr;
}

// Succeeds when the not-a-path could be stored. Routines that return this result therefore report
// bad input through the path they give back and not through an error code.
MgErr PutNotAPath(Path *out) {
  if (!out) return mgArgErr;
  if (*out) FNotAPath(*out);
  else *out = FNotAPath(nullptr);
  return *out ? mgNoErr : mFullErr;
}

}  // namespace

// Sets first and reads back afterwards, so the outputs show the rights as they stand after the
// change. With owner, group and permissions all null it is a pure query.
extern "C" MgErr FPAccessRights(Path path, LStrHandle owner, LStrHandle group, const int32 *permissions,
                                LStrHandle *ownerOut, LStrHandle *groupOut, int32 *permissionsOut) {
  uInt8 o[256], g[256], ro[256] = {0}, rg[256] = {0};
  int32 perm = 0;
  MgErr err = FIsAPath(path) && ToPStr(owner, o) && ToPStr(group, g) ? mgNoErr : mgArgErr;
  if (!err && (owner || group || permissions))
    err = FSetAccessRights(path, owner ? o : nullptr, group ? g : nullptr, permissions);
  if (!err) err = FGetAccessRights(path, ro, rg, &perm);
  // Any failure, in setting or reading, gives empty names and zero permissions instead of partly
  // filled results.
  if (err) ro[0] = rg[0] = 0, perm = 0;
  if (ownerOut) SetText(ownerOut, ro + 1, ro[0]);
  if (groupOut) SetText(groupOut, rg + 1, rg[0]);
  if (permissionsOut) *permissionsOut = perm;
  return err;
}

extern "C" MgErr FPTypeAndCreator(Path path, LStrHandle type, LStrHandle creator, LStrHandle *typeOut,
                                  LStrHandle *creatorOut) {
  MgErr err = mgNoErr;
  if (!FIsAPath(path) || (type && (*type)->cnt != 4) || (creator && (*creator)->cnt != 4)) err = mgArgErr;
  FileInfo info{};
  // The lookup precedes the refusal to set, so a missing file reports its own error first.
  if (!err) err = FGetInfo(path, &info);
  // Type and creator are read, never set, on this file system.
  if (!err && (type || creator)) err = fNotEnabled;
  uInt8 t[4] = {}, c[4] = {};
  // Big-endian order keeps the first character in the highest byte: 0x54455854 becomes "TEXT".
  kx::StoreBE<uInt32>(t, uInt32(info.type));
  kx::StoreBE<uInt32>(c, uInt32(info.creator));
  if (typeOut) SetText(typeOut, t, err ? 0 : 4);
  if (creatorOut) SetText(creatorOut, c, err ? 0 : 4);
  return err;
}

extern "C" MgErr FPFileOrFolderInfo(Path path, Bool32 *folder, int32 *size, uInt32 *modified) {
  FileInfo info{};
  MgErr err = FIsAPath(path) ? FGetInfo(path, &info) : mgArgErr;
  if (folder) *folder = err ? 0 : info.folder != 0;
  if (size) *size = err ? 0 : info.size;
  if (modified) *modified = err ? 0 : info.mdate;
  return err;
}

// `path` is both input and output: on success it is overwritten with the path of its volume. The
// early return for a bad path leaves every output untouched.
extern "C" MgErr FPVolumeInfo(Path *path, float64 *total, float64 *used, float64 *freeBytes) {
  if (!path || !FIsAPath(*path)) return mgArgErr;
  float64 fr = 0, tot = 0;
  MgErr err = FMGetVolInfo(*path, &fr, &tot);
  Path vol = nullptr;
  if (!err) err = FMGetVolPath(*path, &vol);
  if (!err && vol) {
    err = FPathCpy(*path, vol);
    FDisposePath(vol);
  }
  if (total) *total = err ? 0 : tot;
  if (freeBytes) *freeBytes = err ? 0 : fr;
  // Derived from the other two: a total of 100 with 30 free gives 70 used.
  if (used) *used = err ? 0 : tot - fr;
  return err;
}

// `final` receives the place the source really went to, which differs from `target` when that was
// an existing folder.
extern "C" MgErr FPMove(Path source, Path target, Path *final) {
  PathOwner to;
  bool folder = false;
  MgErr err = MoveCopyTarget(source, target, true, &to, &folder);
  if (!err) err = FMove(source, to.get());
  return GiveFinal(final, err, to.get());
}

extern "C" MgErr FPCopy(Path source, Path target, Path *final) {
  PathOwner to;
  bool folder = false;
  MgErr err = MoveCopyTarget(source, target, false, &to, &folder);
  // The checks before this matter most here, since CopyTree itself does not test whether the
  // target lies inside the source.
  if (!err) err = CopyTree(source, to.get());
  return GiveFinal(final, err, to.get());
}

extern "C" MgErr FPDelete(Path path) {
  if (!FIsAPath(path)) return mgArgErr;
  // With `tree` false a folder that still has entries is refused with fIOErr.
  return DeletePath(path, false);
}

extern "C" MgErr FPNewFolder(Path path, LStrHandle group, const int32 *permissions) {
  uInt8 g[256];
  if (!FIsAPath(path) || (group && (*group)->cnt < 0) || !ToPStr(group, g)) return mgArgErr;
  // Absent permissions are passed as -1. The mask keeps the nine read, write and execute bits, so
  // 01755 would become 0755.
  MgErr err = FNewDir(path, FGetDefPerm(permissions ? *permissions : -1) & 0777);
  // The group can be set only once the folder exists. If that fails the error is returned and the
  // new folder remains.
  if (!err && group && g[0]) err = FSetAccessRights(path, nullptr, g, nullptr);
  return err;
}

extern "C" MgErr FPListFolder(Path folder, LStrHandle pattern, const int32 *typePlace, const void *typeBase,
                              UHandle *files, UHandle *folders) {
  MgErr err = FIsAPath(folder) ? mgNoErr : mgArgErr;
  // `typePlace` is an offset in bytes from `typeBase`; without both there is no type to filter by.
  ConstTDPtr refTD = typePlace && typeBase ? static_cast<ConstTDPtr>(typeBase) + *typePlace : nullptr;
  ConstTDPtr rec = nullptr;
  if (refTD) {
    ConstTDPtr r = Strip(refTD);
    // A refnum descriptor longer than 6 bytes may carry a nested type at offset 6. When that type
    // has data, the files are filtered by it.
    if (TDCode(r) == kTDRefnum && TDSize(r) > 6 && TDHasData(r + 6)) rec = r + 6;
  }
  CPStrHandle names = reinterpret_cast<CPStrHandle>(AZNewHClr(4));
  UHandle types = AZNewHandle(0);
  if (!err && (!names || !types)) err = mFullErr;
  bool library = false;
  FileInfo info{};
  if (!err) err = FGetInfo(folder, &info);
  if (!err && info.folder) {
    err = FListDir(folder, names, types);
  } else if (!err) {
    // A file is listed as a VI library, its members counting as files.
    library = true;
    err = ArchiveDirList(folder, reinterpret_cast<UHandle>(names), types, 1, nullptr);
  }
  const int32 n = err ? 0 : (**names).cnt;
  int32 nFiles = 0, nFolders = 0;
  auto isFile = [&](int32 i) {
    return library || (reinterpret_cast<DirEntryType *>(*types)[i].flags & kDirEntryFile) != 0;
  };
  // These counts ignore the pattern and the type, so they are upper bounds. Arrays sized to them
  // cannot run out of slots in the loop below.
  for (int32 i = 0; i < n; ++i) (isFile(i) ? nFiles : nFolders)++;
  if (!err && files) err = SizeNames(files, nFiles);
  if (!err && folders) err = SizeNames(folders, nFolders);
  int32 fi = 0, di = 0;
  for (int32 i = 0; i < n && !err; ++i) {
    PStr name = CPStrIndex(names, i);
    // Tested before the kind of entry, so the pattern applies to folders as well as files.
    if (pattern && !FStrFitsPat((*pattern)->str, name + 1, (*pattern)->cnt, name[0])) continue;
    if (!isFile(i)) {
      if (folders) err = SetText(NameSlot(*folders, di++), name + 1, name[0]);
      continue;
    }
    if (rec) {
      PathOwner p;
      uInt8 nm[256];
      std::memcpy(nm, name, size_t(name[0]) + 1);
      // With a type filter, members of a library are all left out; in a folder a file stays only
      // if it is a datalog of the type.
      if (library || CopyOf(folder, &p) || FAppendName(p.get(), nm) || !DatalogIsOfType(p.get(), rec)) continue;
    }
    if (files) err = SetText(NameSlot(*files, fi++), name + 1, name[0]);
  }
  // An error empties both lists, so a caller does not get half a listing.
  if (err) fi = di = 0;
  if (files && *files) {
    // Cuts the array to the slots used: ten files of which three fit are sized to 10 and end at 3.
    // An earlier error takes precedence over one from here.
    MgErr e = SizeNames(files, fi);
    if (!err) err = e;
  }
  if (folders && *folders) {
    MgErr e = SizeNames(folders, di);
    if (!err) err = e;
  }
  if (names) AZDisposeHandle(reinterpret_cast<UHandle>(names));
  if (types) AZDisposeHandle(types);
  return err;
}

// ---- Paths ----

extern "C" MgErr FPBuildPath(Path base, const void *name, ConstTDPtr nameTD, Path *result) {
  // Apart from a missing `result`, input that cannot be joined yields a not-a-path with no error
  // code.
  if (!result) return mgArgErr;
  PathOwner rel;
  bool ok = base == nullptr || FIsAPath(base);
  if (ok && nameTD && TDCode(Strip(nameTD)) == kTDString) {
    LStrHandle s = static_cast<LStrHandle>(LdPtr(name));
    // A string is parsed into components, whereas the other branch expects a path and copies it.
    ok = !FStringToPath(s, rel.receive());
    if (!s) ok = false;
  } else if (ok) {
    Path p = static_cast<Path>(LdPtr(name));
    ok = p && !CopyOf(p, &rel);
  }
  PathOwner out;
  if (ok) {
    if (base) ok = !CopyOf(base, &out);
    else {
      // A null base behaves as the empty path, which is what lets an absolute name through below.
      out.reset(FEmptyPath(nullptr));
      ok = out.get() != nullptr;
    }
  }
  // A name that parses as an absolute path stands on its own only when the
  // base is empty; otherwise it is one component.
  if (ok && FIsAbsPath(rel.get()) && !FIsEmptyPath(out.get())) ok = false;
  if (ok) ok = !FAddPath(out.get(), rel.get(), out.get());
  return ok ? PutPath(result, out.get()) : PutNotAPath(result);
}

extern "C" MgErr FPStripPath(Path path, Path *parent, LStrHandle *name) {
  uInt8 last[256] = {0};
  PathOwner dir;
  // The depth test comes first because a path without components has no last name to take off.
  // Name and parent are both worked out in local storage, so `*parent` may be the same path as
  // `path`.
  bool ok = FIsAPath(path) && FDepth(path) > 0 && !CopyOf(path, &dir) && !FNamePtr(path, last) &&
            !FDirName(dir.get(), dir.get());
  MgErr err = ok ? PutPath(parent, dir.get()) : PutNotAPath(parent);
  if (name) {
    MgErr e = SetText(name, last + 1, ok ? last[0] : 0);
    if (!err) err = e;
  }
  return err;
}

extern "C" MgErr FPPathType(Path path, int32 *type) {
  if (!type) return mgArgErr;
  return FGetPathType(path, type);
}

extern "C" MgErr FPArrToPath(UHandle strings, Bool32 relative, Path *path) {
  if (!path) return mgArgErr;
  // The starting path fixes the kind of the result: an empty relative path or the empty absolute
  // one.
  PathOwner p(relative ? FMakePath(nullptr, kRelPath, nullptr) : FEmptyPath(nullptr));
  if (!p.get()) return mFullErr;
  const int32 n = strings ? ArrDims(strings)[0] : 0;
  MgErr err = mgNoErr;
  for (int32 i = 0; i < n && !err; ++i) {
    LStrHandle s = *NameSlot(strings, i);
    uInt8 c[256];
    if (!ToPStr(s, c)) {
      err = mgArgErr;
      break;
    }
    if (c[0]) {
      err = FAppendName(p.get(), c);
      continue;
    }
    // An empty string steps back one component; with none (or after a step
    // to the parent) it is itself a step to the parent.
    uInt8 lastName[256] = {0};
    const int32 depth = FDepth(p.get());
    if (depth > 0) FNamePtr(p.get(), lastName);
    // For a relative path, "a", "", "" first gives a, then the empty path, then one step to the
    // parent. An empty last name marks such a step, which cannot be cancelled by going back, so
    // another one is added.
    if (depth > 0 && lastName[0]) {
      err = FDirName(p.get(), p.get());
    } else {
      err = FAppendName(p.get(), c);
    }
  }
  if (!err && !relative && FDepth(p.get()) > 0) {
    uInt8 first[256] = {0};
    // An absolute path whose first component is empty would climb above the root: "a", "", "" ends
    // that way and is refused.
    if (FGetComponent(p.get(), 0, first) || first[0] == 0) err = mgArgErr;
  }
  if (err) {
    PutNotAPath(path);
    return err;
  }
  return PutPath(path, p.get());
}

extern "C" MgErr FPPathToArr(Path path, Bool32 *relative, UHandle *strings) {
  if (!strings) return mgArgErr;
  if (!FIsAPath(path)) {
    if (relative) *relative = 0;
    SizeNames(strings, 0);
    return mgArgErr;
  }
  const int32 n = FDepth(path);
  MgErr err = SizeNames(strings, n);
  for (int32 i = 0; i < n && !err; ++i) {
    uInt8 c[256];
    // Components are numbered from 0 here, and an empty one becomes an empty string, the form
    // FPArrToPath reads as a step to the parent.
    if (!(err = FGetComponent(path, i, c))) err = SetText(NameSlot(*strings, i), c + 1, c[0]);
  }
  if (relative) *relative = !FIsAbsPath(path);
  // Drops the elements already filled when a later one fails.
  if (err) SizeNames(strings, 0);
  return err;
}

extern "C" MgErr FArrToPath(UHandle strings, int32 relative, Path *path) {
  // Any nonzero flag means relative.
  return FPArrToPath(strings, relative != 0, path);
}

extern "C" MgErr FPathToArr(Path path, int32 *relative, UHandle *strings) {
  Bool32 r = 0;
  MgErr err = FPPathToArr(path, &r, strings);
  if (relative) *relative = r;
  return err;
}

extern "C" MgErr FPVILib(Path *path) {
  // The folder's path is not disposed of here, unlike in FPDefaultFolder; the caller gets a copy.
  Path p = StandardFolder(kFolderViLib);
  return p && FIsAPath(p) ? PutPath(path, p) : PutNotAPath(path);
}

extern "C" MgErr FPTmpDir(Path *path) {
  Path p = StandardFolder(kFolderTemp);
  return p && FIsAPath(p) ? PutPath(path, p) : PutNotAPath(path);
}

extern "C" MgErr FPDefaultFolder(Path *path) {
  Path p = nullptr;
  // A hook, when installed, takes the place of the current directory. Either way `p` is this
  // routine's to dispose of, after PutPath has copied it.
  MgErr err = RTLibHooks().defaultFolder ? RTLibHooks().defaultFolder(&p) : FCurrentDirPath(&p);
  if (err || !p) {
    // A path may have been handed over even though the call failed.
    if (p) FDisposePath(p);
    return PutNotAPath(path);
  }
  err = PutPath(path, p);
  FDisposePath(p);
  return err;
}

extern "C" MgErr FPVIPath(Path viPath, Path *path) {
  return viPath && FIsAPath(viPath) ? PutPath(path, viPath) : PutNotAPath(path);
}

// ---- Date and time ----

extern "C" MgErr DateLStr(LStrHandle *text, uInt32 secs, int32 format) {
  if (!text) return mgArgErr;
  char buf[128];
  // The format is clamped to 0 through 2, so -1 is taken as 0 and 7 as 2.
  DateStrIntoBuf(secs, std::max(0, std::min(2, format)), buf);
  return SetText(text, reinterpret_cast<const uInt8 *>(buf), int32(std::strlen(buf)));
}

extern "C" MgErr TimeLStr(LStrHandle *text, uInt32 secs, int32 format) {
  if (!text) return mgArgErr;
  char buf[128];
  // Any nonzero format selects the same variant, unlike the three of DateLStr.
  TimeStrIntoBuf(secs, format != 0, buf);
  return SetText(text, reinterpret_cast<const uInt8 *>(buf), int32(std::strlen(buf)));
}
