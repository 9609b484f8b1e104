// VI libraries: creation, the two-slot cache of open libraries with their
// writable copies and batches, the write-back of a changed copy, members
// (finding, unpacking, adding, removing, listing), the walk over files
// that unpacks and packs members, and the clean-up of temporary files.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bigendian.h"
#include "fileimpl.h"
#include "replacefile.h"
#include "kxarchive.h"
#include "mainchain.h"
#include "mgbyteorder.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgprintf.h"
#include "mgstring.h"

void ArchiveFreeChunkBuffer();

namespace {

constexpr int32 kADir = kx::FourCC("ADir"), kCPRF = kx::FourCC("CPRF"), kICON = kx::FourCC("ICON"), kCPTM = kx::FourCC("CPTM"),
                kCPCT = kx::FourCC("CPCT"), kSTRG = kx::FourCC("STRG"), kHLPP = kx::FourCC("HLPP"), kHLPT = kx::FourCC("HLPT"),
                kTITL = kx::FourCC("TITL"), kSTRs = kx::FourCC("STR#"), kSTR = kx::FourCC("STR "), kKXIN = kx::FourCC("KXIN"),
                kKXCC = kx::FourCC("KXCC"), kKXSB = kx::FourCC("KXSB"), kPALM = kx::FourCC("PALM"), kPLM2 = kx::FourCC("PLM2"),
                kCPST = kx::FourCC("CPST");

// The resources copied from a VI or control into the library, in order;
// the connector pane is required.
constexpr int32 kCopied[] = {kICON, kCPTM, kCPCT, kSTRG, kHLPP, kHLPT, kTITL};
// The resources of a member that go when it is replaced (its name list
// stays) and when it is removed.
constexpr int32 kReplaced[] = {kICON, kCPTM, kCPCT, kHLPP, kHLPT, kTITL, kCPRF, kSTRG};
constexpr int32 kRemoved[] = {kSTRs, kICON, kCPTM, kCPCT, kHLPP, kHLPT, kTITL, kCPRF, kSTRG};

const uInt8 kVIMenuName[] = "\x0bpaletteMenu";
const uInt8 kCtlMenuName[] = "\x07" "ctlMenu";

enum SlotState : int32 { kClosed = 0, kOpenReadOnly = 1, kOpenWritable = 2, kCopyChanged = 3 };
struct Slot {
  ResFileRefNum rfn = 0;
  Path path = nullptr;  // the library itself
  int32 type = 0, creator = 0;
  int32 state = kClosed;
};
enum { kReadSlot = 0, kWriteSlot = 1 };
// The library layer's state: the two open slots and the batch depth, the
// temporary paths (each made once and removed by CleanUpArchive) and the
// hooks of the user interface.
struct ArchiveState {
  Slot slots[2];
  int32 batch = 0;
  Path copyPath = nullptr;     // "tarc%ld.kxa"
  std::vector<Path> unpacked;  // every "uarc" file made
  ArchiveHooks hooks;
};
constinit ArchiveState g;

bool IsVIType(int32 type) { return type == kKXIN || type == kKXCC; }

// Removes a temporary file, also when it was copied read-only.
MgErr RemoveTemp(Path p) {
  MgErr err = FRemove(p);
  if (err == fNoPerm) {
    int32 perm = 0666;
    FSetAccessRights(p, nullptr, nullptr, &perm);
    err = FRemove(p);
  }
  return err == fNotFound ? mgNoErr : err;
}

MgErr CopyPath(Path src, Path *out) {
  *out = src;
  return FPathToPath(out) ? mFullErr : mgNoErr;
}

MgErr WritableCopyPath(Path *out) {
  if (!g.copyPath) {
    Path p = FEmptyPath(nullptr);
    if (!p) return mFullErr;
    if (MgErr err = VITempFilePath("tarc%ld.kxa", p)) {
      FDisposePath(p);
      return err;
    }
    g.copyPath = p;
  }
  *out = g.copyPath;
  return mgNoErr;
}

// Whether no one has the file open: an open that denies every other opener
// succeeds only then.
bool NotOpen(Path p) {
  FileDesc fd = nullptr;
  if (FMOpen(&fd, p, openReadWrite, denyReadWrite) != mgNoErr) return false;
  FMClose(fd);
  return true;
}

// The temporary file for an unpacked member of a type: "uarc%ld" with the
// type's extension, or a further numbered name when that file is still
// open (a resource file opened from it earlier), so that no open file is
// ever written over.
MgErr TempMemberPath(int32 type, Path out) {
  const char *ext = type == kKXCC ? ".ctl" : type == kKXSB ? ".ksb" : ".vi";
  for (int32 n = 1; n < 1000; ++n) {
    char format[32];
    if (n == 1) std::snprintf(format, sizeof format, "uarc%%ld%s", ext);
    else std::snprintf(format, sizeof format, "uarc%%ld_%ld%s", static_cast<long>(n), ext);
    if (MgErr err = VITempFilePath(format, out)) return err;
    const int32 there = FExists(out);
    if (there == 2) continue;
    if (there == 1 && !NotOpen(out)) continue;
    bool known = false;
    for (Path p : g.unpacked) known = known || FPathCmp(p, out) == 0;
    if (!known) {
      Path keep = nullptr;
      if (MgErr err = CopyPath(out, &keep)) return err;
      g.unpacked.push_back(keep);
    }
    return mgNoErr;
  }
  return fTMFOpen;
}

// ---- Directory access ----

MgErr GetDirectory(ResFileRefNum lib, UHandle *h, std::vector<ArchiveDirEntry> *entries) {
  *h = nullptr;
  if (MgErr err = RGet(lib, kADir, 0, h)) return err;
  return ArchiveParseDirectory(**h, AZGetHandleSize(*h), entries);
}

MgErr PutDirectory(UHandle h, const std::vector<ArchiveDirEntry> &entries) {
  std::vector<uInt8> bytes;
  ArchiveWriteDirectory(entries, &bytes);
  if (AZSetHandleSize(h, static_cast<int32>(bytes.size()))) return mFullErr;
  std::memcpy(*h, bytes.data(), bytes.size());
  return RChanged(h);
}

int32 FindIndex(const std::vector<ArchiveDirEntry> &entries, ConstPStr name) {
  for (size_t i = 0; i < entries.size(); ++i)
    if (PStrCaseCmp(entries[i].name, name) == 0) return static_cast<int32>(i);
  return -1;
}

MgErr AddHandle(ResFileRefNum lib, int32 type, int32 id, ConstPStr name, const void *bytes, int32 n) {
  UHandle h = AZNewHandle(n);
  if (!h) return mFullErr;
  if (n) std::memcpy(*h, bytes, static_cast<size_t>(n));
  MgErr err = RAdd(h, lib, type, id, name);
  if (err) AZDisposeHandle(h);
  return err;
}

// Deletes a resource; a missing one is fine.
MgErr DeleteResource(ResFileRefNum lib, int32 type, int32 id) {
  UHandle h = nullptr;
  MgErr err = RGet(lib, type, id, &h);
  if (err == rNotFound) return mgNoErr;
  if (err) return err;
  if ((err = RRemove(h, lib))) return err;
  AZDisposeHandle(h);
  return mgNoErr;
}

// ---- Slots ----

Slot *SlotOf(ResFileRefNum rfn) {
  for (Slot &s : g.slots)
    if (s.state != kClosed && s.rfn == rfn) return &s;
  return nullptr;
}

void ClearSlot(Slot &s) {
  if (s.path) FDisposePath(s.path);
  s = Slot{};
}

MgErr CopyToTmpArc(Path library, Path copy) {
  ResFileRefNum probe = 0;
  MgErr err = ROpenFile(library, openReadOnly, &probe, nullptr, nullptr);
  if (!err) err = RCloseFile(probe);
  if (!err) err = RemoveTemp(copy);
  if (!err) err = FCopy(library, copy);
  if (err) DBPrintf("CopyToTmpArc: err=%ld", static_cast<long>(err));
  return err;
}

// Writes the writable copy and opens it again (a batch keeps libraries
// open): its changes now wait on disk for the end of the batch.
MgErr FlushWritable() {
  Slot &s = g.slots[kWriteSlot];
  int32 attrs = 0;
  RGetFileAttrs(s.rfn, &attrs);
  MgErr err = RCloseFile(s.rfn);
  if (err) return err;  // the copy stays open with its changes
  if (attrs & mapChanged) s.state = kCopyChanged;
  Path copy = nullptr;
  if ((err = WritableCopyPath(&copy))) return err;
  err = ROpenFile(copy, openReadWrite, &s.rfn, nullptr, nullptr);
  if (err) {
    // The copy cannot be had again: put what it holds in place now.
    const bool replace = s.state == kCopyChanged;
    Path lib = s.path;
    s.path = nullptr;
    ClearSlot(s);
    if (replace) ArchiveRescue(copy, lib);
    FDisposePath(lib);
  }
  return err;
}

MgErr CloseSlot(Slot &s) {
  if (s.state == kClosed) return mgNoErr;
  if (&s == &g.slots[kReadSlot]) {
    MgErr err = RCloseFile(s.rfn);
    ClearSlot(s);
    return err;
  }
  int32 attrs = 0;
  RGetFileAttrs(s.rfn, &attrs);
  const bool changed = (attrs & mapChanged) != 0;
  MgErr err = RCloseFile(s.rfn);
  if (err && changed) {
    // The changes cannot be written: drop them and close.
    RSetFileAttrs(s.rfn, attrs & ~mapChanged);
    RCloseFile(s.rfn);
  }
  const bool replace = s.state == kCopyChanged || (changed && !err);
  Path copy = nullptr;
  MgErr e2 = WritableCopyPath(&copy);
  if (!e2) e2 = replace ? ArchiveRescue(copy, s.path) : RemoveTemp(copy);
  ClearSlot(s);
  return err ? err : e2;
}

// ---- Replacing a file by another in one step ----

// Puts the contents of `source` in the place of `target` through the
// platform's replacement: the target holds all of its old or all of its
// new contents at every moment, keeps its mode, and is never deleted first.
MgErr ReplaceFile(Path source, Path target) {
  std::string text, hostTarget;
  if (MgErr err = kx::file::NativeName(target, &text, &hostTarget)) return err;
  FileDesc in = nullptr;
  if (MgErr err = FMOpen(&in, source, openReadOnly, denyWriteOnly)) return err;
  kxplat::FileReplacement out;
  MgErr err = kx::file::MapHostErr(out.Begin(hostTarget));
  // Filled by each read before it is used: no need to clear it first.
  std::unique_ptr<uInt8[]> chunk(new uInt8[kArchiveChunk]);
  while (!err) {
    int32 got = 0;
    err = FMRead(in, kArchiveChunk, &got, chunk.get());
    if (err == fEOF) err = mgNoErr;
    else if (err) break;
    if (got > 0) err = kx::file::MapHostErr(out.Write(chunk.get(), static_cast<size_t>(got)));
    if (got < kArchiveChunk) break;
  }
  FMClose(in);
  if (!err) err = kx::file::MapHostErr(out.Commit());
  else out.Abandon();
  return err;
}

// Moves `copy` to `target` (replacing what is there) and removes the copy.
MgErr PlaceCopy(Path copy, Path target) {
  MgErr err = ReplaceFile(copy, target);
  if (!err) RemoveTemp(copy);
  return err;
}

void MainText(int32 list, int32 item, PStr out) {
  out[0] = 0;
  GetMainResString(list, item, out);
}

// A path's text in at most `room` characters: a longer one keeps its end
// (the file's name) behind "...".
void PathText(Path p, int32 room, PStr out) {
  out[0] = 0;
  LStrHandle h = nullptr;
  if (FPathToAZString(p, &h) != mgNoErr || !h) return;
  const int32 n = (*h)->cnt;
  room = std::clamp<int32>(room, 4, 255);
  if (n <= room) {
    out[0] = static_cast<uInt8>(n);
    std::memcpy(out + 1, (*h)->str, static_cast<size_t>(n));
  } else {
    out[0] = static_cast<uInt8>(room);
    std::memcpy(out + 1, "...", 3);
    std::memcpy(out + 4, (*h)->str + n - (room - 3), static_cast<size_t>(room - 3));
  }
  AZDisposeHandle(reinterpret_cast<UHandle>(h));
}

void Alert(ConstPStr text) { WAlert(text); }

}  // namespace

ArchiveHooks &ArchiveHookTable() { return g.hooks; }

// ---- Creating ----

MgErr ArchiveCreate(Path path, ConstPStr name, Bool32 createAlways) {
  if (!path || !name) return mgArgErr;
  // The titles: the name up to its first '.', then " VIs" and " Ctrls".
  int32 base = 0;
  while (base < name[0] && name[1 + base] != '.') ++base;
  auto title = [&](const char *suffix, PStr out) {
    const int32 n = static_cast<int32>(std::strlen(suffix));
    const int32 keep = std::min(base, 255 - n);
    out[0] = static_cast<uInt8>(keep + n);
    std::memcpy(out + 1, name + 1, static_cast<size_t>(keep));
    std::memcpy(out + 1 + keep, suffix, static_cast<size_t>(n));
  };
  uInt8 vis[256], ctls[256];
  title(" VIs", vis);
  title(" Ctrls", ctls);
  if (MgErr err = RCreateFile(path, createAlways, kKSTXCreator, kKXARType, 0666)) return err;
  ResFileRefNum rf = 0;
  if (MgErr err = ROpenFile(path, openReadWrite, &rf, nullptr, nullptr)) return err;
  std::vector<uInt8> dir;
  ArchiveWriteDirectory({}, &dir);
  const uInt8 zero[4] = {};
  MgErr err = AddHandle(rf, kADir, 0, nullptr, dir.data(), static_cast<int32>(dir.size()));
  if (!err) err = AddHandle(rf, kPALM, 0, kVIMenuName, zero, 4);
  if (!err) err = AddHandle(rf, kPALM, 1, kCtlMenuName, zero, 4);
  if (!err) err = AddHandle(rf, kPLM2, kPaletteVIs, kVIMenuName, zero, 4);
  if (!err) err = AddHandle(rf, kPLM2, kPaletteControls, kCtlMenuName, zero, 4);
  if (!err) err = AddHandle(rf, kCPST, kPaletteVIs, kVIMenuName, zero, 4);
  if (!err) err = AddHandle(rf, kCPST, kPaletteControls, kCtlMenuName, zero, 4);
  if (!err) err = ArchiveCopyPaletteImage(rf, kPaletteVIs);
  if (!err) err = ArchiveCopyPaletteImage(rf, kPaletteControls);
  if (!err) err = AddHandle(rf, kSTR, 1, nullptr, vis, 1 + vis[0]);
  if (!err) err = AddHandle(rf, kSTR, 2, nullptr, ctls, 1 + ctls[0]);
  if (err) {
    // The file stays as far as it came; nothing of it is written.
    int32 attrs = 0;
    RGetFileAttrs(rf, &attrs);
    RSetFileAttrs(rf, attrs & ~mapChanged);
    RCloseFile(rf);
    return err;
  }
  return RCloseFile(rf);
}

// ---- Opening and closing ----

MgErr ArchiveOpen(Path library, ResFileRefNum *rfn, int32 mode, int32 *type, int32 *creator) {
  if (!rfn) return mgArgErr;
  *rfn = 0;
  if (!library || (mode != openReadWrite && mode != openReadOnly)) return mgArgErr;
  for (int s : {kWriteSlot, kReadSlot}) {
    Slot &slot = g.slots[s];
    if (slot.state == kClosed || FPathCmp(slot.path, library) != 0) continue;
    if (mode == openReadWrite && s == kReadSlot) {
      CloseSlot(slot);
      break;
    }
    *rfn = slot.rfn;
    if (type) *type = slot.type;
    if (creator) *creator = slot.creator;
    return mgNoErr;
  }
  Slot &slot = g.slots[mode == openReadWrite ? kWriteSlot : kReadSlot];
  if (MgErr err = CloseSlot(slot)) DBPrintf("ArchiveOpen: closing the previous library: %ld", static_cast<long>(err));
  ResFileRefNum r = 0;
  int32 t = 0, c = 0;
  MgErr err;
  Path copy = nullptr;
  if (mode == openReadWrite) {
    err = WritableCopyPath(&copy);
    if (!err) err = CopyToTmpArc(library, copy);
    if (!err) err = ROpenFile(copy, openReadWrite, &r, &t, &c);
    if (err && copy) RemoveTemp(copy);
  } else {
    err = ROpenFile(library, openReadOnly, &r, &t, &c);
  }
  if (err) return err;
  if (t != kKXARType) {
    RCloseFile(r);
    if (copy) RemoveTemp(copy);
    return mgArgErr;
  }
  Path keep = nullptr;
  if (CopyPath(library, &keep)) {
    RCloseFile(r);
    if (copy) RemoveTemp(copy);
    return mFullErr;
  }
  slot.rfn = r;
  slot.path = keep;
  slot.type = t;
  slot.creator = c;
  slot.state = mode == openReadWrite ? kOpenWritable : kOpenReadOnly;
  *rfn = r;
  if (type) *type = t;
  if (creator) *creator = c;
  return mgNoErr;
}

MgErr ArchiveClose(ResFileRefNum rfn) {
  Slot *s = SlotOf(rfn);
  if (!s) return mgArgErr;
  if (g.batch > 0) return s == &g.slots[kWriteSlot] ? FlushWritable() : mgNoErr;
  return CloseSlot(*s);
}

// Forgets the unwritten changes of the writable library (after a failed
// operation): closing it then writes nothing of them.
MgErr ArchiveDropChanges(ResFileRefNum rfn) {
  Slot *s = SlotOf(rfn);
  if (s != &g.slots[kWriteSlot]) return mgArgErr;
  int32 attrs = 0;
  if (MgErr err = RGetFileAttrs(rfn, &attrs)) return err;
  return RSetFileAttrs(rfn, attrs & ~mapChanged);
}

void ArchiveBeginBatch() { ++g.batch; }

MgErr ArchiveEndBatch() {
  if (g.batch <= 0) {
    DBAssert(__FILE__, __LINE__, "ArchiveEndBatch without ArchiveBeginBatch");
    g.batch = 0;
    return mgArgErr;
  }
  if (--g.batch > 0) return mgNoErr;
  MgErr err = CloseSlot(g.slots[kWriteSlot]);
  MgErr e2 = CloseSlot(g.slots[kReadSlot]);
  return err ? err : e2;
}

Bool32 ArchiveAnyOpen() { return g.slots[0].state != kClosed || g.slots[1].state != kClosed; }

// ---- Write-back ----

MgErr ReplaceFileFrom(Path source, Path target) { return ReplaceFile(source, target); }

MgErr ReplaceFileWith(const uInt8 *bytes, int32 size, Path target, uInt32 *modDate, Bool32 *readOnly) {
  if ((!bytes && size > 0) || size < 0) return mgArgErr;
  std::string text, hostTarget;
  if (MgErr err = kx::file::NativeName(target, &text, &hostTarget)) return err;
  kxplat::ReplacedFile replaced;
  const int err = kxplat::ReplaceFileContents(hostTarget, bytes, static_cast<size_t>(size), 0666, &replaced);
  if (err) return kx::file::MapHostErr(err);
  if (modDate) *modDate = kx::file::SecsSince1904(replaced.mtimeSec, replaced.mtimeNsec);
  if (readOnly) *readOnly = replaced.readOnly ? 1 : 0;
  return mgNoErr;
}

MgErr ArchiveRescue(Path copy, Path library) {
  MgErr first = PlaceCopy(copy, library);
  if (!first) return mgNoErr;
  uInt8 kind[256], errText[256], format[256];
  MainText(14549, 4, kind);
  MainText(10001, first, errText);
  MainText(11501, 28, format);
  Path placed = nullptr;
  // Ask for other places until one takes the copy or the user stops.
  for (bool asking = g.hooks.chooseFile != nullptr; asking;) {
    uInt8 prompt[256];
    PPrintfp(prompt, format, kind, errText);
    Path folder = FEmptyPath(nullptr);
    uInt8 name[256] = {};
    if (folder) FDirName(library, folder);
    FNamePtr(library, name);
    Path chosen = nullptr;
    const MgErr asked = g.hooks.chooseFile(prompt, folder, name, &chosen);
    if (folder) FDisposePath(folder);
    if (asked || !chosen) break;
    const MgErr moved = PlaceCopy(copy, chosen);
    if (!moved) {
      placed = chosen;
      break;
    }
    FDisposePath(chosen);
    MainText(10001, moved, errText);
  }
  // Then the library's own place once more, then "rescued.kxa" beside it.
  if (!placed && !PlaceCopy(copy, library)) CopyPath(library, &placed);
  if (!placed) {
    Path rescued = FEmptyPath(nullptr);
    if (rescued && !FDirName(library, rescued) &&
        !FAppendName(rescued, reinterpret_cast<ConstPStr>("\x0brescued.kxa")) && !PlaceCopy(copy, rescued))
      placed = rescued;
    else if (rescued)
      FDisposePath(rescued);
  }
  // Tell the user where the library's contents are now: text 1 with the
  // place the copy ended at, and text 7 with the copy's place when it could
  // be placed nowhere. Paths are shortened so that everything fits.
  uInt8 text[256], where[256], line[256] = {}, format7[256];
  const uInt8 none[1] = {0};
  MainText(14549, 1, format);
  PPrintfp(text, format, kind, none);
  int32 used = text[0];
  if (!placed) {
    MainText(14549, 7, format7);
    PPrintfp(line, format7, kind);
    used += line[0];
  }
  const int32 room = (255 - used) / (placed ? 1 : 2);
  PathText(placed ? placed : copy, room, where);
  PPrintfp(text, format, kind, where);
  if (!placed) {
    PStrCat(text, line);
    PathText(copy, room, where);
    PStrCat(text, where);
  }
  Alert(text);
  const bool home = placed && FPathCmp(placed, library) == 0;
  if (placed && !home && g.hooks.relocateVIs) g.hooks.relocateVIs(library, placed);
  if (placed) FDisposePath(placed);
  return home ? mgNoErr : first;
}

// ---- Members ----

MgErr ArchiveFindEntry(ResFileRefNum lib, ConstPStr name, int32 *type, int32 *id, uInt32 *version) {
  if (type) *type = 0;
  if (id) *id = 0;
  if (version) *version = 0;
  if (!name) return mgArgErr;
  UHandle h = nullptr;
  std::vector<ArchiveDirEntry> entries;
  if (MgErr err = GetDirectory(lib, &h, &entries)) return err;
  const int32 i = FindIndex(entries, name);
  if (i < 0) return fNotFound;
  if (type) *type = entries[i].type;
  if (id) *id = entries[i].id;
  if (version) *version = entries[i].version;
  return mgNoErr;
}

MgErr ArchiveMemberId(ResFileRefNum lib, ConstPStr name, int16 *id) {
  int32 v = 0;
  MgErr err = ArchiveFindEntry(lib, name, nullptr, &v, nullptr);
  *id = err ? 0 : static_cast<int16>(v);
  return err;
}

MgErr ArchiveGetMemberInfo(Path library, ConstPStr name, int32 *type) {
  if (type) *type = 0;
  ResFileRefNum lib = 0;
  if (MgErr err = ArchiveOpen(library, &lib, openReadOnly, nullptr, nullptr)) return err;
  MgErr err = ArchiveFindEntry(lib, name, type, nullptr, nullptr);
  MgErr e2 = ArchiveClose(lib);
  return err ? err : e2;
}

MgErr ArchivePathMemberInfo(Path member, ArchiveFileType *out) {
  *out = ArchiveFileType{};
  uInt8 name[256];
  Path library = FEmptyPath(nullptr);
  if (!library) return mFullErr;
  MgErr err = FNamePtr(member, name);
  if (!err) err = FDirName(member, library);
  ResFileRefNum lib = 0;
  if (!err) err = ArchiveOpen(library, &lib, openReadOnly, nullptr, nullptr);
  FDisposePath(library);
  if (err) return err;
  UHandle h = nullptr;
  std::vector<ArchiveDirEntry> entries;
  err = GetDirectory(lib, &h, &entries);
  const int32 i = err ? -1 : FindIndex(entries, name);
  if (!err && i < 0) err = fNotFound;
  if (!err) *out = ArchiveFileType{entries[i].type, kKSTXCreator, entries[i].cdate, entries[i].mdate};
  MgErr e2 = ArchiveClose(lib);
  return err ? err : e2;
}

MgErr ArchiveExpandMemberToTemp(ResFileRefNum lib, ConstPStr name, Path dest, ResFileRefNum *rfn, int32 type,
                                Path *written) {
  if (rfn) *rfn = 0;
  if (written) *written = nullptr;
  int32 id = 0;
  if (MgErr err = ArchiveFindEntry(lib, name, nullptr, &id, nullptr)) return err;
  UHandle packed = nullptr;
  if (MgErr err = RGet(lib, kCPRF, id, &packed)) return err;
  AZHLock(packed);
  const int32 size = AZGetHandleSize(packed);
  int32 length = 0;
  MgErr err = ArchiveCheckPacked(*packed, size, &length);
  if (!err && !dest && rfn && length < ArchiveMemoryUnpackLimit()) {
    UHandle image = nullptr;
    if (ArchiveUnpackBytes(*packed, size, &image) == mgNoErr) {
      err = ROpenImage(image, rfn, nullptr, nullptr);
      if (err) AZDisposeHandle(image);
      AZHUnlock(packed);
      RRelease(packed);
      return err;
    }
    // Without the memory, the member goes to a file after all.
  }
  Path target = dest;
  if (!err && !dest) {
    target = FEmptyPath(nullptr);
    if (!target) err = mFullErr;
    else err = TempMemberPath(type, target);
  }
  if (!err) err = ArchiveUnpackToFile(*packed, size, target);
  AZHUnlock(packed);
  RRelease(packed);
  if (!err && rfn) err = ROpenFile(target, openReadOnly, rfn, nullptr, nullptr);
  if (!err && written) {
    if (target == dest) err = CopyPath(dest, written);
    else *written = target, target = nullptr;
  }
  if (target && target != dest) FDisposePath(target);
  return err;
}

MgErr ArchiveExtractMember(Path member, Path dest, ResFileRefNum *rfn, int32 *type, ArchivePalettePos *pos) {
  if (rfn) *rfn = 0;
  if (type) *type = 0;
  if (pos) *pos = ArchivePalettePos{-1, -1};
  uInt8 name[256];
  Path library = FEmptyPath(nullptr);
  if (!library) return mFullErr;
  MgErr err = FNamePtr(member, name);
  if (!err) err = FDirName(member, library);
  ResFileRefNum lib = 0;
  if (!err) err = ArchiveOpen(library, &lib, openReadOnly, nullptr, nullptr);
  FDisposePath(library);
  if (err) return err;
  int32 t = 0;
  err = ArchiveFindEntry(lib, name, &t, nullptr, nullptr);
  if (!err) err = ArchiveExpandMemberToTemp(lib, name, dest, rfn, t, nullptr);
  if (!err && type) *type = t;
  MgErr e2 = ArchiveClose(lib);
  return err ? err : e2;
}

MgErr ArchiveAddMember(ResFileRefNum lib, Path file, ConstPStr name, int32 type, uInt32 version, int32 *id,
                       Bool32 noPalette) {
  if (id) *id = 0;
  if (!file || !name || !name[0]) return mgArgErr;
  const bool vi = IsVIType(type);
  FileInfo info{};
  if (MgErr err = FGetInfo(file, &info)) return err;
  const int64 room = static_cast<int64>(info.size) + info.size / 8 + 10240;
  if (MgErr err = RPreAllocFile(lib, room > INT32_MAX ? INT32_MAX : static_cast<int32>(room))) return err;
  UHandle dirH = nullptr;
  std::vector<ArchiveDirEntry> entries;
  if (MgErr err = GetDirectory(lib, &dirH, &entries)) return err;

  // The VI's own resources, taken out of its file.
  struct Taken {
    int32 type;
    UHandle h;
  };
  std::vector<Taken> taken;
  auto dropTaken = [&] {
    for (Taken &t : taken) AZDisposeHandle(t.h);
    taken.clear();
  };
  MgErr err = mgNoErr;
  if (vi) {
    ResFileRefNum rf = 0;
    if ((err = ROpenFile(file, openReadOnly, &rf, nullptr, nullptr))) return err;
    for (int32 t : kCopied) {
      UHandle h = nullptr;
      MgErr e = RGet(rf, t, 0, &h);
      if (!e) e = RDetach(h);
      if (!e) taken.push_back({t, h});
      else if (e != rNotFound || t == kCPTM) err = e;
      if (err) break;
    }
    RCloseFile(rf);
    if (err) {
      dropTaken();
      return err;
    }
  }
  UHandle packed = nullptr;
  if ((err = ArchivePackFile(file, &packed))) {
    dropTaken();
    return err;
  }

  int32 largest = 0;
  for (const ArchiveDirEntry &e : entries) largest = std::max(largest, e.id);
  const int32 found = FindIndex(entries, name);
  int32 memberId;
  if (found >= 0) {
    ArchiveDirEntry &e = entries[found];
    memberId = e.id;
    e.version = version;
    e.word16 = e.word20 = 0;
    e.type = type;
    e.mdate = info.mdate;
    std::memcpy(e.name, name, static_cast<size_t>(1 + name[0]));
    for (int32 t : kReplaced)
      if (!err) err = DeleteResource(lib, t, memberId);
    if (!err) {
      if (vi) ArchiveSetPaletteFlags(lib, type == kKXIN ? kPaletteVIs : kPaletteControls, name, 0, 0x80);
      else err = ArchiveRemovePaletteEntry(lib, name);
    }
  } else {
    ArchiveDirEntry e;
    e.id = memberId = largest + 1;
    e.type = type;
    e.version = version;
    e.mdate = info.mdate;
    e.cdate = info.cdate;
    std::memcpy(e.name, name, static_cast<size_t>(1 + name[0]));
    entries.push_back(e);
    if (vi) {
      // The member's name list: one string.
      uInt8 list[258];
      kx::StoreBE<int16>(list, 1);
      std::memcpy(list + 2, name, static_cast<size_t>(1 + name[0]));
      err = AddHandle(lib, kSTRs, memberId, name, list, 3 + name[0]);
      if (!err && !noPalette)
        err = ArchiveAddPaletteEntry(lib, type == kKXIN ? kPaletteVIs : kPaletteControls, memberId, name);
    }
  }
  for (Taken &t : taken) {
    if (!err) {
      err = RAdd(t.h, lib, t.type, memberId, name);
      if (!err) t.h = nullptr;
    }
    if (t.h) AZDisposeHandle(t.h);
  }
  taken.clear();
  if (!err) {
    err = RAdd(packed, lib, kCPRF, memberId, name);
    if (!err) packed = nullptr;
  }
  if (packed) AZDisposeHandle(packed);
  if (!err) err = PutDirectory(dirH, entries);
  if (!err && id) *id = memberId;
  return err;
}

MgErr ArchiveRemoveMember(ResFileRefNum lib, ConstPStr name) {
  if (!name) return mgArgErr;
  UHandle dirH = nullptr;
  std::vector<ArchiveDirEntry> entries;
  if (MgErr err = GetDirectory(lib, &dirH, &entries)) return err;
  const int32 i = FindIndex(entries, name);
  if (i < 0) return rNotFound;
  const int32 id = entries[i].id;
  entries.erase(entries.begin() + i);
  MgErr err = PutDirectory(dirH, entries);
  if (!err) err = ArchiveRemovePaletteEntry(lib, name);
  for (int32 t : kRemoved)
    if (!err) err = DeleteResource(lib, t, id);
  return err;
}

// ---- Listing ----

namespace {

// Resizes a caller's handle in the zone that holds it.
MgErr SizeOut(UHandle h, int32 size) {
  if (AZIsValidHandle(h)) return AZSetHandleSize(h, size);
  if (DSIsValidHandle(h)) return DSSetHandleSize(h, size);
  return mZoneErr;
}

struct Listed {
  const ArchiveDirEntry *e;
  int32 flags, type;
};

}  // namespace

MgErr ArchiveListEntries(ResFileRefNum lib, int32 sortMode, Bool32 templatesByExtension, const ArchiveListOut &out) {
  UHandle dirH = nullptr;
  std::vector<ArchiveDirEntry> entries;
  if (MgErr err = GetDirectory(lib, &dirH, &entries)) return err;
  std::vector<Listed> rows;
  rows.reserve(entries.size());
  for (const ArchiveDirEntry &e : entries) {
    int32 type = e.type;
    if (templatesByExtension && IsVIType(type)) {
      const int32 t = PStrHasRezExt(e.name);
      if (t && !IsVIType(t)) type = t;
    }
    rows.push_back({&e, 3 | (e.flags & kArchiveTopLevel), type});
  }
  auto byName = [](const Listed &a, const Listed &b) { return PStrCaseCmp(a.e->name, b.e->name) < 0; };
  if (sortMode == 1) {
    std::stable_sort(rows.begin(), rows.end(), byName);
  } else if (sortMode == 2 || sortMode == 3) {
    const bool topFirst = sortMode == 2;
    std::stable_sort(rows.begin(), rows.end(), [&](const Listed &a, const Listed &b) {
      const bool ta = (a.e->flags & kArchiveTopLevel) != 0, tb = (b.e->flags & kArchiveTopLevel) != 0;
      if (ta != tb) return topFirst ? ta : tb;
      return byName(a, b);
    });
  }
  const int32 n = static_cast<int32>(rows.size());
  if (out.names) {
    int32 size = 4;
    for (const Listed &r : rows) size += 1 + r.e->name[0];
    if (SizeOut(out.names, size)) return mFullErr;
    uInt8 *p = *out.names;
    std::memcpy(p, &n, 4);
    p += 4;
    for (const Listed &r : rows) {
      std::memcpy(p, r.e->name, static_cast<size_t>(1 + r.e->name[0]));
      p += 1 + r.e->name[0];
    }
  }
  auto fill = [&](UHandle h, int32 width, auto put) -> MgErr {
    if (!h) return mgNoErr;
    if (SizeOut(h, width * n)) return mFullErr;
    for (int32 i = 0; i < n; ++i) put(reinterpret_cast<int32 *>(*h + width * i), rows[i]);
    return mgNoErr;
  };
  MgErr err = fill(out.typesAndFlags, 8, [](int32 *w, const Listed &r) {
    w[0] = r.flags;
    w[1] = r.type;
  });
  if (!err) err = fill(out.info, 12, [](int32 *w, const Listed &r) {
    w[0] = r.flags;
    w[1] = r.type;
    w[2] = r.e->id;
  });
  if (!err) err = fill(out.versions, 4, [](int32 *w, const Listed &r) { w[0] = static_cast<int32>(r.e->version); });
  if (!err) err = fill(out.ids, 4, [](int32 *w, const Listed &r) { w[0] = r.e->id; });
  return err;
}

MgErr ArchiveDirList(Path library, UHandle names, UHandle typesAndFlags, int32 sortMode, UHandle ids) {
  ResFileRefNum lib = 0;
  if (MgErr err = ArchiveOpen(library, &lib, openReadOnly, nullptr, nullptr)) return err;
  ArchiveListOut out;
  out.names = names;
  out.typesAndFlags = typesAndFlags;
  out.ids = ids;
  MgErr err = ArchiveListEntries(lib, sortMode, 0, out);
  MgErr e2 = ArchiveClose(lib);
  return err ? err : e2;
}

Bool32 IsVILibraryFile(Path path) {
  int32 type = 0;
  return path && FExists(path) == 1 && RGetFileTypeCreator(path, &type, nullptr) == mgNoErr && type == kKXARType;
}

// ---- Walking files ----

// Each path names a file or a member of a library (a path whose folder is
// a VI library). The procedure gets each as an open resource file; a
// member it changed and accepted (result 0) is packed back into its
// library with its own version word, and the changes of a file whose
// procedure failed are discarded. Writable members are unpacked into a
// temporary file and opened from there; read-only ones may be opened from
// memory. The walk runs in a batch and stops at the first error.
MgErr ArchiveForEachFile(const Path *paths, int32 count, int32 mode, ArchiveFileProc proc, void *user) {
  if (!proc || count < 0 || (count && !paths) || (mode != openReadWrite && mode != openReadOnly)) return mgArgErr;
  ArchiveBeginBatch();
  MgErr err = mgNoErr;
  Path library = FEmptyPath(nullptr);
  if (!library) err = mFullErr;
  for (int32 i = 0; i < count && !err; ++i) {
    Path p = paths[i];
    const bool member = FDirName(p, library) == mgNoErr && FDepth(library) > 0 && IsVILibraryFile(library);
    ResFileRefNum rf = 0;
    if (!member) {
      int32 type = 0;
      if ((err = ROpenFile(p, mode, &rf, &type, nullptr))) break;
      const MgErr result = proc(rf, i, type, user);
      if (result && mode == openReadWrite) {
        int32 attrs = 0;
        RGetFileAttrs(rf, &attrs);
        RSetFileAttrs(rf, attrs & ~mapChanged);
      }
      const MgErr closed = RCloseFile(rf);
      err = result ? result : closed;
      continue;
    }
    uInt8 name[256];
    ResFileRefNum lib = 0;
    int32 type = 0;
    uInt32 version = 0;
    if ((err = FNamePtr(p, name))) break;
    if ((err = ArchiveOpen(library, &lib, mode, nullptr, nullptr))) break;
    err = ArchiveFindEntry(lib, name, &type, nullptr, &version);
    Path temp = nullptr;
    if (!err && mode == openReadOnly) {
      err = ArchiveExpandMemberToTemp(lib, name, nullptr, &rf, type, &temp);
    } else if (!err) {
      err = ArchiveExpandMemberToTemp(lib, name, nullptr, nullptr, type, &temp);
      if (!err) err = ROpenFile(temp, openReadWrite, &rf, nullptr, nullptr);
    }
    if (!err) {
      const MgErr result = proc(rf, i, type, user);
      int32 attrs = 0;
      RGetFileAttrs(rf, &attrs);
      const bool changed = mode == openReadWrite && (attrs & mapChanged) && !result;
      if (result && mode == openReadWrite) RSetFileAttrs(rf, attrs & ~mapChanged);
      err = RCloseFile(rf);
      if (result) err = result;
      if (!err && changed) err = ArchiveAddMember(lib, temp, name, type, version, nullptr, 1);
    }
    if (temp) {
      RemoveTemp(temp);
      FDisposePath(temp);
    }
    const MgErr closed = ArchiveClose(lib);
    if (!err) err = closed;
  }
  if (library) FDisposePath(library);
  const MgErr ended = ArchiveEndBatch();
  return err ? err : ended;
}

// ---- Shut-down ----

void CleanUpArchive() {
  if (ArchiveAnyOpen()) DBAssert(__FILE__, __LINE__, "CleanUpArchive: a VI library is still open");
  for (Path p : g.unpacked) {
    if (const MgErr err = RemoveTemp(p)) {
      uInt8 name[256] = {};
      FNamePtr(p, name);
      const char *which = PStrHasSuffix(name, ".ctl") ? "archive.ctl" : PStrHasSuffix(name, ".ksb") ? "archive.ksb"
                                                                                                   : "archive.vi";
      DBPrintf("error removing %s: %ld", which, static_cast<long>(err));
    }
    FDisposePath(p);
  }
  g.unpacked.clear();
  if (g.copyPath) {
    if (const MgErr err = RemoveTemp(g.copyPath)) DBPrintf("error removing $temp.kxa: %ld", static_cast<long>(err));
    FDisposePath(g.copyPath);
    g.copyPath = nullptr;
  }
  ArchiveFreeChunkBuffer();
}
