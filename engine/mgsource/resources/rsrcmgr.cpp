// The resource manager: open resource files and chains of them as refnums,
// resources handed out as AZ handles, changes kept in memory and written
// back by RUpdateFile or at close.
//
// Maps are held in the processor's byte order in the layout of the stored
// map (rsrcfile.h), laid out afresh when the file is opened: the type list,
// the reference lists in type order, then the names. The header copy at the
// map's start stays in stored form.
#include "mgrsrc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "bigendian.h"
#include "file_standin.h"
#include "fileimpl.h"
#include "filemap.h"
#include "memzone.h"
#include "mgbyteorder.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgstring.h"
#include "mgthread.h"
#include "rsrcfile.h"

namespace {

using namespace kx::rsrc;

constexpr int32 kKindChain = 0;
constexpr int32 kKindFile = 1;
constexpr int32 kCopyChunk = 65536;
constexpr int32 kPreAllocBuffer = 10240;

// What the manager keeps per refnum. The cookie holds the 28-byte info too,
// kept in step, but cookie records need not be aligned, so the manager works
// on this copy. A file opened from disk also keeps its path (an update
// writes the new file beside it) and its read-only view.
struct RefnumEntry {
  bool chain = false;
  ResFileInfo file{};
  ResChainInfo chainInfo{};
  Path path = nullptr;
  kxplat::FileView view;
  // Where the file's valid contents end on disk (the data area or the
  // stored map, whichever ends later); RWrite appends from here.
  int64 diskEnd = kHeaderSize;
  // Opened with rOpenNewWhole: a new file that its writer puts in place
  // itself afterwards; an update rewrites it where it is, flushed once.
  bool inPlace = false;
  // Made by RCreateMemoryFile: its contents exist only in this process.
  bool memory = false;
  // Named lookups: the type's four bytes and the lower-cased name, to the
  // id of the first resource (in map order) of that type with that name.
  // Made on the first lookup, kept in step with additions, made again after
  // a removal.
  std::unordered_map<std::string, int32> names;
  bool namesMade = false;
  // While resources are being added one after another, the map's name list
  // is kept here instead of in the map, so that a reference inserted in
  // front of it moves no names; the map keeps the list's room (its size is
  // the final one) and gets the names back before anything else reads it.
  bool namesAside = false;
  std::vector<uint8> asideNames;
};

// Where a data handle the manager holds belongs.
struct HandleHome {
  ResFileRefNum rfn = 0;
  uInt32 type = 0;
  int32 id = 0;
};

struct LastUsed {
  ResFileRefNum rfn = 0;
  uInt32 type = 0;
  int32 id = 0;
  UHandle h = nullptr;
};

struct ManagerState {
  MagicCookieJar jar = nullptr;
  MgMutex *mutex = nullptr;
  size_t granularity = 4096;
  int32 uniqueCounter = 128;
  LastUsed last;
  std::map<ResFileRefNum, RefnumEntry> entries;
  // Every data handle held in a file's map, so that finding the resource of
  // a handle (and refusing a handle that already is one) looks nothing up
  // in the maps.
  std::unordered_map<UHandle, HandleHome> handles;
};
ManagerState g;

class Locked {
 public:
  Locked() {
    if (g.mutex) ThMutexAcquire(g.mutex);
  }
  ~Locked() { Release(); }
  void Release() {
    if (held_ && g.mutex) ThMutexRelease(g.mutex);
    held_ = false;
  }

 private:
  bool held_ = true;
};

UHandle RefHandle(const uint8 *ref) {
  return reinterpret_cast<UHandle>(uintptr_t(uInt32(GetN32(ref + kRefHandle))));
}
void SetRefHandle(uint8 *ref, UHandle h) {
  PutN32(ref + kRefHandle, int32(uInt32(reinterpret_cast<uintptr_t>(h))));
}

uint8 *MapPtr(ResFileInfo *fi) { return *fi->map; }
int32 MapSize(ResFileInfo *fi) { return AZGetHandleSize(fi->map); }
Header MapHeader(ResFileInfo *fi) {
  Header h;
  ReadHeader(MapPtr(fi), kHeaderSize, &h);
  return h;
}
void SetMapHeader(ResFileInfo *fi, const Header &h) { WriteHeader(h, MapPtr(fi)); }
int32 FileAttrs(ResFileInfo *fi) { return GetN32(MapPtr(fi) + kMapAttrs); }
void SetFileAttrs(ResFileInfo *fi, int32 attrs) { PutN32(MapPtr(fi) + kMapAttrs, attrs); }
bool ReadOnly(ResFileInfo *fi) { return (FileAttrs(fi) & kFileReadOnly) != 0; }
void MarkMapChanged(ResFileInfo *fi) { SetFileAttrs(fi, FileAttrs(fi) | kFileChanged); }

// What the manager keeps for a refnum (file or chain), or null when it is
// not a valid refnum.
// The entry of a refnum as it stands, names kept aside included (RAdd).
RefnumEntry *RawEntry(ResFileRefNum rfn) {
  if (!g.jar || !MCIsACookie(g.jar, rfn)) return nullptr;
  auto it = g.entries.find(rfn);
  return it == g.entries.end() ? nullptr : &it->second;
}

// Puts names kept aside by RAdd back into the map's room for them.
void SettleNames(RefnumEntry *e) {
  if (!e->namesAside) return;
  uint8 *m = *e->file.map;
  const int32 size = AZGetHandleSize(e->file.map);
  const size_t n = e->asideNames.size();
  if (n) std::memcpy(m + size - int32(n), e->asideNames.data(), n);
  e->asideNames.clear();
  e->asideNames.shrink_to_fit();
  e->namesAside = false;
}

// Sets names aside for a run of additions.
void SetNamesAside(RefnumEntry *e) {
  if (e->namesAside) return;
  const uint8 *m = *e->file.map;
  const int32 size = AZGetHandleSize(e->file.map);
  const int32 nl = GetN32(m + kMapNameListOffset);
  if (nl > 0 && nl <= size) e->asideNames.assign(m + nl, m + size);
  e->namesAside = true;
}

// What the manager keeps for a refnum (file or chain), or null when it is
// not a valid refnum; the map is whole.
RefnumEntry *Entry(ResFileRefNum rfn) {
  RefnumEntry *e = RawEntry(rfn);
  if (e && !e->chain) SettleNames(e);
  return e;
}

// Copies a file's info into its cookie after its fields changed.
void Sync(ResFileRefNum rfn, ResFileInfo *fi) {
  fi->mapPtr = fi->map ? *fi->map : nullptr;
  MCSetCookieInfo(g.jar, rfn, fi);
}

// The file behind a refnum for the functions that refuse chains.
MgErr FileOnly(ResFileRefNum rfn, const char *function, ResFileInfo **fi) {
  RefnumEntry *e = Entry(rfn);
  if (!e) return rFNotFound;
  if (e->chain) {
    DBPrintf("Tried to call %s on a resource chain", function);
    return mgArgErr;
  }
  *fi = &e->file;
  return mgNoErr;
}

// The calls that read one number about a file (a chain is refused): the
// number is 0 unless the file is found, then what `read` answers.
template <class Read>
MgErr ReadFileNumber(ResFileRefNum rfn, const char *function, int32 *out, Read read) {
  if (!out) return mgArgErr;
  *out = 0;
  Locked lock;
  ResFileInfo *fi;
  if (MgErr err = FileOnly(rfn, function, &fi)) return err;
  *out = read(fi);
  return mgNoErr;
}

// Every reference of a file, in map order, as offsets into the map (valid
// until the map changes).
template <class F>
void ForEachRef(ResFileInfo *fi, F &&f) {
  uint8 *m = MapPtr(fi);
  const int32 types = TypeCount(m, MapSize(fi));
  for (int32 t = 0; t < types; ++t) {
    uint8 *entry = TypeEntry(m, t);
    const int32 refs = TypeRefCount(entry);
    for (int32 r = 0; r < refs; ++r)
      if (!f(uInt32(GetN32(entry + kTypeCode)), RefEntry(m, entry, r))) return;
  }
}

uint8 *FindRefIn(ResFileInfo *fi, uInt32 type, int32 id) {
  uint8 *m = MapPtr(fi);
  const int32 t = FindType(m, MapSize(fi), type);
  if (t < 0) return nullptr;
  uint8 *entry = TypeEntry(m, t);
  const int32 r = FindRef(m, entry, id);
  return r < 0 ? nullptr : RefEntry(m, entry, r);
}

// Positional transfers: the file's current position is neither used nor
// moved (nothing in the manager reads from it).
MgErr ReadFileAt(FileDesc fd, int64 position, void *buffer, int32 count) {
  if (position < 0 || position > INT32_MAX) return fEOF;
  int32 got = 0;
  return kx::file::ReadAt(fd, position, count, &got, buffer);
}

MgErr WriteFileAt(FileDesc fd, int64 position, const void *buffer, int32 count) {
  if (position < 0 || position > INT32_MAX) return fDiskFull;
  // A write past the end grows the file; the gap reads as zero bytes.
  return kx::file::WriteAt(fd, position, count, buffer);
}

// The length word of the record at a data-area offset.
MgErr RecordLength(ResFileInfo *fi, const Header &h, int32 offset, int32 *n) {
  uint8 word[4];
  if (fi->data) {
    std::memcpy(word, fi->data + offset, 4);
  } else if (MgErr err = ReadFileAt(static_cast<FileDesc>(fi->fd), int64(h.dataOffset) + offset,
                                    word, 4)) {
    return err;
  }
  *n = kx::LoadBE<int32>(word);
  return mgNoErr;
}

// The reference's data handle, read on first access.
MgErr LoadRef(ResFileInfo *fi, uint8 *ref, UHandle *out) {
  if (UHandle h = RefHandle(ref)) {
    *out = h;
    return mgNoErr;
  }
  const ptrdiff_t at = ref - MapPtr(fi);
  const Header hdr = MapHeader(fi);
  const int64 o = GetN32(ref + kRefData);
  if (o < 0 || hdr.dataSize < o + 4) return fEOF;
  int32 n = 0;
  if (MgErr err = RecordLength(fi, hdr, int32(o), &n)) return err;
  if (n < 0 || hdr.dataSize < o + 4 + n) return fEOF;
  UHandle h = AZNewHandle(n);
  if (!h) return mFullErr;
  if (n > 0) {
    if (fi->data) {
      std::memcpy(*h, fi->data + o + 4, size_t(n));
    } else if (MgErr err = ReadFileAt(static_cast<FileDesc>(fi->fd), hdr.dataOffset + o + 4, *h,
                                      n)) {
      AZDisposeHandle(h);
      return err;
    }
  }
  SetRefHandle(MapPtr(fi) + at, h);
  *out = h;
  return mgNoErr;
}

void SetLastUsed(ResFileRefNum rfn, uInt32 type, int32 id, UHandle h) { g.last = {rfn, type, id, h}; }

// Loads the reference's data handle and makes it the last one used. The id
// is read first: loading may move the map.
MgErr LoadAndRemember(ResFileRefNum rfn, ResFileInfo *fi, uInt32 type, uint8 *ref, UHandle *out) {
  const int32 id = GetN32(ref + kRefId);
  if (MgErr err = LoadRef(fi, ref, out)) return err;
  g.handles[*out] = {rfn, type, id};
  SetLastUsed(rfn, type, id, *out);
  return mgNoErr;
}

// The file, refnum and reference that hold a data handle.
bool FindByHandle(UHandle h, ResFileInfo **fiOut, ResFileRefNum *rfnOut, uint8 **refOut) {
  if (!h) return false;
  auto home = g.handles.find(h);
  if (home == g.handles.end()) return false;
  if (RefnumEntry *e = Entry(home->second.rfn); e && !e->chain) {
    ResFileInfo *fi = &e->file;
    uint8 *ref = FindRefIn(fi, home->second.type, home->second.id);
    if (ref && RefHandle(ref) == h) {
      *fiOut = fi;
      *rfnOut = home->second.rfn;
      *refOut = ref;
      SetLastUsed(home->second.rfn, home->second.type, home->second.id, h);
      return true;
    }
  }
  // The table and the maps disagree (never expected): search the maps.
  if (g.last.h == h) {
    if (RefnumEntry *e = Entry(g.last.rfn); e && !e->chain) {
      ResFileInfo *fi = &e->file;
      uint8 *ref = FindRefIn(fi, g.last.type, g.last.id);
      if (ref && RefHandle(ref) == h) {
        *fiOut = fi;
        *rfnOut = g.last.rfn;
        *refOut = ref;
        return true;
      }
    }
  }
  bool found = false;
  for (auto it = g.entries.begin(); it != g.entries.end() && !found; ++it) {
    if (it->second.chain) continue;
    const ResFileRefNum rfn = it->first;
    ResFileInfo *fi = &it->second.file;
    ForEachRef(fi, [&](uInt32 type, uint8 *ref) {
      if (RefHandle(ref) != h) return true;
      *fiOut = fi;
      *rfnOut = rfn;
      *refOut = ref;
      SetLastUsed(rfn, type, GetN32(ref + kRefId), h);
      found = true;
      return false;
    });
  }
  return found;
}

// The type of the reference at `ref` in the file's map.
uInt32 TypeOfRef(ResFileInfo *fi, const uint8 *ref) {
  uInt32 result = 0;
  ForEachRef(fi, [&](uInt32 type, uint8 *r) {
    if (r != ref) return true;
    result = type;
    return false;
  });
  return result;
}

// The key of a name for named lookups: the type's four bytes, then the name
// lower-cased as PStrCaseCmp compares it.
std::string NameKey(uInt32 type, ConstPStr name) {
  std::string key(4 + name[0], '\0');
  std::memcpy(key.data(), &type, 4);
  for (int32 i = 0; i < name[0]; ++i) key[size_t(4 + i)] = char(ToLower(name[1 + i]));
  return key;
}

// Makes a file's name table from its map when it is not made.
void MakeNames(RefnumEntry *e) {
  if (e->namesMade) return;
  e->names.clear();
  ResFileInfo *fi = &e->file;
  const uint8 *m = MapPtr(fi);
  ForEachRef(fi, [&](uInt32 type, uint8 *ref) {
    // The first in map order keeps the name.
    if (const uint8 *n = RefName(m, ref)) e->names.emplace(NameKey(type, n), GetN32(ref + kRefId));
    return true;
  });
  e->namesMade = true;
}

// A resource was added: its name joins a made table, unless a resource
// before it in the map has the name.
void NoteName(RefnumEntry *e, uInt32 type, int32 id, ConstPStr name) {
  if (!e || !e->namesMade || !name || name[0] == 0) return;
  auto [it, added] = e->names.emplace(NameKey(type, name), id);
  if (!added && id < it->second) it->second = id;
}

// Looks a resource up in a file or, for a chain, in its members in order;
// the first result other than 15 counts.
MgErr GetResource(ResFileRefNum rfn, uInt32 type, int32 id, UHandle *out, bool load) {
  RefnumEntry *e = Entry(rfn);
  if (!e) return rFNotFound;
  if (e->chain) {
    const ResChainInfo *chain = &e->chainInfo;
    for (int32 i = 0; i < chain->count; ++i) {
      RefnumEntry *member = Entry(chain->members[i]);
      if (member && member->chain) {
        DBAssert(__FILE__, __LINE__, "a resource chain holds a chain");
        continue;
      }
      const MgErr err = GetResource(chain->members[i], type, id, out, load);
      if (err != rNotFound) return err;
    }
    return rNotFound;
  }
  ResFileInfo *fi = &e->file;
  uint8 *ref = FindRefIn(fi, type, id);
  if (!ref) return rNotFound;
  if (!load) return mgNoErr;
  return LoadAndRemember(rfn, fi, type, ref, out);
}

// Opens n zero bytes at `at`. With the names set aside (SetNamesAside) the
// bytes from the name list on are only room for them and are not moved.
MgErr InsertBytes(ResFileInfo *fi, int32 at, int32 n, bool namesAside = false) {
  const int32 size = MapSize(fi);
  // A map grown by many additions is given room in geometric steps.
  ReserveHandleRoom(fi->map, size + n);
  if (AZSetHandleSize(fi->map, size + n)) return mFullErr;
  uint8 *m = MapPtr(fi);
  fi->mapPtr = m;
  const int32 nl = GetN32(m + kMapNameListOffset);
  const int32 moved = namesAside && nl > 0 && nl >= at ? nl : size;
  std::memmove(m + at + n, m + at, size_t(moved - at));
  std::memset(m + at, 0, size_t(n));
  return mgNoErr;
}

void DeleteBytes(ResFileInfo *fi, int32 at, int32 n) {
  const int32 size = MapSize(fi);
  uint8 *m = MapPtr(fi);
  std::memmove(m + at, m + at + n, size_t(size - at - n));
  AZSetHandleSize(fi->map, size - n);  // shrinking does not fail
  fi->mapPtr = MapPtr(fi);
}

// Adds `delta` to the reference-list offset of types from `first` on.
void ShiftRefLists(ResFileInfo *fi, int32 first, int32 delta) {
  uint8 *m = MapPtr(fi);
  const int32 types = TypeCount(m, MapSize(fi));
  for (int32 t = first; t < types; ++t) {
    uint8 *e = TypeEntry(m, t);
    PutN32(e + kTypeRefOffset, GetN32(e + kTypeRefOffset) + delta);
  }
}

void ShiftNameList(ResFileInfo *fi, int32 delta) {
  uint8 *m = MapPtr(fi);
  if (const int32 nl = GetN32(m + kMapNameListOffset)) PutN32(m + kMapNameListOffset, nl + delta);
}

// The map of a file without resources: map size 0 in the header copy.
void MakeEmptyMap(ResFileInfo *fi) {
  Header h = MapHeader(fi);
  AZSetHandleSize(fi->map, kEmptyMapSize);
  fi->mapPtr = MapPtr(fi);
  h.mapOffset = kHeaderSize;
  h.mapSize = 0;
  h.dataOffset = kHeaderSize;
  h.dataSize = 0;
  SetMapHeader(fi, h);
  PutN32(MapPtr(fi) + kMapTypeListOffset, kMapTypeList);
  PutN32(MapPtr(fi) + kMapNameListOffset, 0);
}

// Adds a reference with the entry's names set aside (SetNamesAside).
MgErr AddRef(RefnumEntry *ex, UHandle h, uInt32 type, int32 id, ConstPStr name) {
  ResFileInfo *fi = &ex->file;
  const int32 nameLen = name ? name[0] : 0;
  int32 t = FindType(MapPtr(fi), MapSize(fi), type);
  int32 refAt;  // map offset of the new reference
  if (t < 0) {
    // A new type at the end of the type list, its reference after all
    // existing references.
    const int32 types = TypeCount(MapPtr(fi), MapSize(fi));
    int32 grow = kTypeEntrySize;
    if (types == 0) {
      if (InsertBytes(fi, kMapTypeList, 4, true)) return mFullErr;
      PutN32(MapPtr(fi) + kMapTypeList, -1);
      grow += 4;
    }
    const int32 entryAt = kMapTypeList + 4 + types * kTypeEntrySize;
    if (InsertBytes(fi, entryAt, kTypeEntrySize, true)) return mFullErr;
    PutN32(MapPtr(fi) + kMapTypeList, types);  // count - 1
    ShiftRefLists(fi, 0, kTypeEntrySize);
    ShiftNameList(fi, grow);
    const int32 nl = GetN32(MapPtr(fi) + kMapNameListOffset);
    refAt = nl ? nl : MapSize(fi);
    uint8 *e = TypeEntry(MapPtr(fi), types);
    PutN32(e + kTypeCode, int32(type));
    PutN32(e + kTypeCountMinus1, 0);
    PutN32(e + kTypeRefOffset, refAt - kMapTypeList);
    t = types;
  } else {
    uint8 *e = TypeEntry(MapPtr(fi), t);
    const int32 r = -FindRef(MapPtr(fi), e, id) - 1;
    refAt = int32(RefEntry(MapPtr(fi), e, r) - MapPtr(fi));
    PutN32(e + kTypeCountMinus1, GetN32(e + kTypeCountMinus1) + 1);
    ShiftRefLists(fi, t + 1, kRefEntrySize);
  }
  if (InsertBytes(fi, refAt, kRefEntrySize, true)) return mFullErr;
  ShiftNameList(fi, kRefEntrySize);
  int32 nameOffset = -1;
  if (nameLen > 0) {
    const int32 end = MapSize(fi);
    if (InsertBytes(fi, end, 1 + nameLen, true)) return mFullErr;
    uint8 *m = MapPtr(fi);
    if (GetN32(m + kMapNameListOffset) == 0) PutN32(m + kMapNameListOffset, end);
    nameOffset = end - GetN32(m + kMapNameListOffset);
    ex->asideNames.insert(ex->asideNames.end(), name, name + 1 + nameLen);
  }
  uint8 *ref = MapPtr(fi) + refAt;
  PutN32(ref + kRefId, id);
  PutN32(ref + kRefName, nameOffset);
  PutN32(ref + kRefAttrs, kResChanged);
  PutN32(ref + kRefData, 0);
  SetRefHandle(ref, h);
  Header hdr = MapHeader(fi);
  hdr.mapSize = MapSize(fi);
  SetMapHeader(fi, hdr);
  MarkMapChanged(fi);
  return mgNoErr;
}

void RemoveRef(ResFileInfo *fi, uint8 *refPtr) {
  uint8 *m = MapPtr(fi);
  const int32 refAt = int32(refPtr - m);
  const int32 nameOffset = GetN32(refPtr + kRefName);
  // Find its type.
  const int32 types = TypeCount(m, MapSize(fi));
  int32 t = 0;
  for (; t < types; ++t) {
    uint8 *e = TypeEntry(m, t);
    const int32 first = int32(RefEntry(m, e, 0) - m);
    if (refAt >= first && refAt < first + TypeRefCount(e) * kRefEntrySize) break;
  }
  int32 total = 0;
  for (int32 i = 0; i < types; ++i) total += TypeRefCount(TypeEntry(m, i));
  if (total <= 1) {
    MakeEmptyMap(fi);
    MarkMapChanged(fi);
    return;
  }
  // The name first (it lies behind everything else).
  if (nameOffset != -1) {
    const int32 at = GetN32(m + kMapNameListOffset) + nameOffset;
    const int32 len = 1 + m[at];
    DeleteBytes(fi, at, len);
    ForEachRef(fi, [&](uInt32, uint8 *r) {
      const int32 o = GetN32(r + kRefName);
      if (o != -1 && o > nameOffset) PutN32(r + kRefName, o - len);
      return true;
    });
  }
  DeleteBytes(fi, refAt, kRefEntrySize);
  ShiftNameList(fi, -kRefEntrySize);
  uint8 *e = TypeEntry(MapPtr(fi), t);
  if (TypeRefCount(e) > 1) {
    PutN32(e + kTypeCountMinus1, GetN32(e + kTypeCountMinus1) - 1);
    ShiftRefLists(fi, t + 1, -kRefEntrySize);
  } else {
    ShiftRefLists(fi, t + 1, -kRefEntrySize);
    DeleteBytes(fi, kMapTypeList + 4 + t * kTypeEntrySize, kTypeEntrySize);
    PutN32(MapPtr(fi) + kMapTypeList, types - 2);
    ShiftRefLists(fi, 0, -kTypeEntrySize);
    ShiftNameList(fi, -kTypeEntrySize);
  }
  Header hdr = MapHeader(fi);
  hdr.mapSize = MapSize(fi);
  SetMapHeader(fi, hdr);
  MarkMapChanged(fi);
}

// Writes one data record: length, bytes, zero bytes to a multiple of 4.
// Records of more than 4,092 bytes go in two pieces, the first 4,096 bytes
// from a buffer.
MgErr WriteRecord(FileDesc fd, int64 position, const uint8 *bytes, int32 n) {
  uint8 buffer[4096] = {};
  kx::StoreBE<int32>(buffer, n);
  const int32 first = std::min(n, 4092);
  if (first > 0) std::memcpy(buffer + 4, bytes, size_t(first));
  const int32 total = RecordSize(n);
  if (total <= 4096) return WriteFileAt(fd, position, buffer, total);
  if (MgErr err = WriteFileAt(fd, position, buffer, 4096)) return err;
  const int32 rest = n - 4092;
  if (MgErr err = WriteFileAt(fd, position + 4096, bytes + 4092, rest)) return err;
  static const uint8 zeros[4] = {};
  const int32 pad = total - 4096 - rest;
  return pad ? WriteFileAt(fd, position + 4096 + rest, zeros, pad) : mgNoErr;
}

// An updated file is written from its start to its end (its header last, at
// offset 0 again): its bytes are gathered and handed to the file in large
// pieces instead of a few calls per record.
// A writer over the file it reads from holds everything until the end, so
// that no record is overwritten before it has been read.
class SequentialWriter {
 public:
  SequentialWriter(FileDesc fd, bool holdAll) : fd_(fd), holdAll_(holdAll) {}
  MgErr Put(const void *data, int32 n) {
    const auto *b = static_cast<const uint8 *>(data);
    buf_.insert(buf_.end(), b, b + n);
    return !holdAll_ && buf_.size() >= kFlushAt ? Flush() : mgNoErr;
  }
  // A data record: length, bytes, zero bytes to a multiple of 4.
  MgErr PutRecord(const uint8 *bytes, int32 n) {
    uint8 word[4];
    kx::StoreBE<int32>(word, n);
    if (MgErr err = Put(word, 4)) return err;
    if (n > 0)
      if (MgErr err = Put(bytes, n)) return err;
    static const uint8 zeros[4] = {};
    return Put(zeros, RecordSize(n) - 4 - n);
  }
  // What is held and not yet written (from the file's start when all is
  // held), taken from the writer.
  std::vector<uint8> TakeHeld() { return std::move(buf_); }
  MgErr Flush() {
    if (buf_.empty()) return mgNoErr;
    const MgErr err = WriteFileAt(fd_, at_, buf_.data(), int32(buf_.size()));
    at_ += int64(buf_.size());
    buf_.clear();
    return err;
  }

 private:
  static constexpr size_t kFlushAt = size_t(1) << 20;
  FileDesc fd_;
  bool holdAll_;
  int64 at_ = 0;
  std::vector<uint8> buf_;
};

struct UpdateRef {
  int32 mapAt;   // offset of the reference in the map
  int32 oldOffset;
  int32 length;  // of the record to write
  bool changed;
  UHandle h;
  int32 newOffset;
};

// Writes the new file's contents into fd: the header, the run of unchanged
// records that starts the data area (copied), the other unchanged records,
// the changed ones, the map. Fills in the new offsets and the map to keep.
// A new file is flushed. `out` may be the file's own descriptor (a file
// opened with rOpenNewWhole): the contents are then written once all of them
// are read, the file is cut to their end and left unflushed; `image` (may be
// null) then gets a copy of the bytes the file holds. `imageOnly` (with an
// image): the contents go only to the image, for a file that is closed
// next and whose contents nobody reads again.
MgErr WriteUpdated(ResFileInfo *fi, FileDesc out, std::vector<UpdateRef> *refs, std::vector<uint8> *mapCopy,
                   std::vector<uint8> *image, bool imageOnly) {
  const FileDesc in = static_cast<FileDesc>(fi->fd);
  const Header old = MapHeader(fi);
  std::vector<UpdateRef *> unchanged, changed;
  for (UpdateRef &r : *refs) (r.changed ? changed : unchanged).push_back(&r);
  std::stable_sort(unchanged.begin(), unchanged.end(),
                   [](const UpdateRef *a, const UpdateRef *b) { return a->oldOffset < b->oldOffset; });
  int32 end = 0;
  size_t kept = 0;
  for (; kept < unchanged.size(); ++kept) {
    UpdateRef *r = unchanged[kept];
    int32 n = 0;
    if (r->oldOffset != end) break;
    if (MgErr err = RecordLength(fi, old, r->oldOffset, &n)) return err;
    if (n < 0 || int64(r->oldOffset) + 4 + n > old.dataSize) return fEOF;
    r->newOffset = end;
    end += RecordSize(n);
  }
  static const uint8 zeros[kHeaderSize] = {};
  const bool inPlace = out == in;
  SequentialWriter writer(out, inPlace);
  if (MgErr err = writer.Put(zeros, kHeaderSize)) return err;
  std::vector<uint8> chunk;
  for (int32 at = 0; at < end;) {
    const int32 n = std::min(kCopyChunk, end - at);
    chunk.resize(size_t(n));
    // The last kept record's padding may lie past the data area's end.
    const int32 avail = int32(std::clamp<int64>(int64(old.dataSize) - at, 0, n));
    std::fill(chunk.begin(), chunk.end(), 0);
    if (avail > 0) {
      if (MgErr err = ReadFileAt(in, int64(old.dataOffset) + at, chunk.data(), avail)) return err;
    }
    if (MgErr err = writer.Put(chunk.data(), n)) return err;
    at += n;
  }
  std::vector<UpdateRef *> order(unchanged.begin() + ptrdiff_t(kept), unchanged.end());
  order.insert(order.end(), changed.begin(), changed.end());
  for (UpdateRef *r : order) {
    std::vector<uint8> bytes;
    const uint8 *src;
    int32 n;
    if (r->h) {
      n = AZGetHandleSize(r->h);
      src = *r->h;
    } else {
      if (MgErr err = RecordLength(fi, old, r->oldOffset, &n)) return err;
      if (n < 0 || int64(r->oldOffset) + 4 + n > old.dataSize) return fEOF;
      bytes.resize(size_t(n));
      if (n > 0) {
        if (MgErr err = ReadFileAt(in, int64(old.dataOffset) + r->oldOffset + 4, bytes.data(), n))
          return err;
      }
      src = bytes.data();
    }
    if (int64(end) + RecordSize(n) > INT32_MAX / 2) return fDiskFull;
    if (MgErr err = writer.PutRecord(src, n)) return err;
    r->newOffset = end;
    end += RecordSize(n);
  }
  // The map, with the new offsets and no changed marks.
  mapCopy->assign(MapPtr(fi), MapPtr(fi) + MapSize(fi));
  for (const UpdateRef &r : *refs) {
    uint8 *ref = mapCopy->data() + r.mapAt;
    PutN32(ref + kRefData, r.newOffset);
    PutN32(ref + kRefAttrs, GetN32(ref + kRefAttrs) & ~kResChanged);
  }
  Header h = old;
  h.version = kWrittenVersion;
  h.dataOffset = kHeaderSize;
  h.dataSize = end;
  h.mapOffset = kHeaderSize + end;
  h.mapSize = int32(mapCopy->size());
  WriteHeader(h, mapCopy->data());
  std::vector<uint8> stored = *mapCopy;
  MapToStored(stored.data(), int32(stored.size()));
  if (MgErr err = writer.Put(stored.data(), int32(stored.size()))) return err;
  if (inPlace && image) {
    *image = writer.TakeHeld();
    std::memcpy(image->data(), stored.data(), kHeaderSize);
    if (imageOnly) return mgNoErr;
    // Written from the image, which holds everything from the file's start.
    if (MgErr err = WriteFileAt(out, 0, image->data(), int32(image->size()))) return err;
    return FSetEOF(out, int32(image->size()));
  }
  if (MgErr err = writer.Flush()) return err;
  if (MgErr err = WriteFileAt(out, 0, stored.data(), kHeaderSize)) return err;
  if (inPlace) return FSetEOF(out, kHeaderSize + end + int32(stored.size()));
  return FFlush(out);
}

// Writes the file's changes. The new contents go to a file beside the old
// one, which then takes the old one's place in one step, so that a failure
// at any point leaves the old file as it was (the file manager's replacer:
// the file's mode is kept, and a linked file is replaced at its target).
// A file opened with rOpenNewWhole is nobody's yet: it is rewritten where
// it is and not flushed; its writer puts it (or a flushed copy of it) in the
// real file's place and sees to it that what it keeps is on disk. For such
// a file `image` (may be null) gets a copy of the bytes it now holds; it
// stays empty when nothing had to be written. `imageOnly`: the file is
// closed next and read by nobody, so its changes go only to the image.
MgErr UpdateFile(ResFileRefNum rfn, ResFileInfo *fi, std::vector<uint8> *image = nullptr, bool imageOnly = false) {
  if (!(FileAttrs(fi) & kFileChanged)) return mgNoErr;
  auto ex = g.entries.find(rfn);
  if (!fi->fd || ex == g.entries.end() || (!ex->second.path && !ex->second.inPlace)) return fNoPerm;
  if (fi->data) {
    DBAssert(__FILE__, __LINE__, "RUpdateFile of a mapped resource file");
    return fNoPerm;
  }
  std::vector<UpdateRef> refs;
  ForEachRef(fi, [&](uInt32, uint8 *ref) {
    UpdateRef r{};
    r.mapAt = int32(ref - MapPtr(fi));
    r.oldOffset = GetN32(ref + kRefData);
    r.changed = (GetN32(ref + kRefAttrs) & kResChanged) != 0;
    r.h = RefHandle(ref);
    refs.push_back(r);
    return true;
  });
  const bool empty = MapHeader(fi).mapSize == 0;
  const bool inPlace = ex->second.inPlace;
  kx::FileReplacer replacer;
  if (!inPlace)
    if (MgErr err = replacer.Begin(ex->second.path)) return err;
  const FileDesc out = inPlace ? static_cast<FileDesc>(fi->fd) : replacer.Desc();
  std::vector<uint8> mapCopy;
  MgErr err;
  if (empty) {
    uint8 header[kHeaderSize];
    Header h = MapHeader(fi);
    h.version = kWrittenVersion;
    WriteHeader(h, header);
    err = WriteFileAt(out, 0, header, kHeaderSize);
    if (!err && inPlace) err = FSetEOF(out, kHeaderSize);
    if (!err && inPlace && image) image->assign(header, header + kHeaderSize);
    if (!err && !inPlace) err = FFlush(out);
  } else {
    err = WriteUpdated(fi, out, &refs, &mapCopy, image, imageOnly && image);
  }
  if (!err && !inPlace) err = replacer.Commit();
  if (err) return err;  // the replacer removes its temporary
  MgErr reopen = mgNoErr;
  if (!inPlace) {
    // The old descriptor names the replaced file: open the new one.
    FMClose(static_cast<FileDesc>(fi->fd));
    FileDesc fd = nullptr;
    reopen = FMOpen(&fd, ex->second.path, openReadWrite, denyNeither);
    fi->fd = fd;
  }
  if (empty) {
    Header h = MapHeader(fi);
    h.version = kWrittenVersion;
    SetMapHeader(fi, h);
  } else {
    std::memcpy(MapPtr(fi), mapCopy.data(), mapCopy.size());
  }
  SetFileAttrs(fi, FileAttrs(fi) & ~kFileChanged);
  Sync(rfn, fi);
  const Header now = MapHeader(fi);
  ex->second.diskEnd = empty ? kHeaderSize : int64(now.mapOffset) + now.mapSize;
  return reopen;
}

// Forgets a file: its data handles, view or image, map and refnum.
MgErr CloseFile(ResFileRefNum rfn, ResFileInfo *fi) {
  ForEachRef(fi, [&](uInt32, uint8 *ref) {
    if (UHandle h = RefHandle(ref)) {
      g.handles.erase(h);
      AZDisposeHandle(h);
    }
    return true;
  });
  MgErr err = mgNoErr;
  if (!fi->fd && fi->viewBase) {
    auto image = reinterpret_cast<UHandle>(fi->viewBase);
    AZHUnlock(image);
    AZDisposeHandle(image);
  }
  AZDisposeHandle(fi->map);
  if (fi->fd) err = FMClose(static_cast<FileDesc>(fi->fd));
  if (g.last.rfn == rfn) g.last = {};
  MCDisposeCookie(g.jar, rfn, nullptr);
  auto ex = g.entries.find(rfn);  // fi lies in it
  if (ex != g.entries.end()) {
    kxplat::UnmapFile(&ex->second.view);
    if (ex->second.path) FDisposePath(ex->second.path);
    g.entries.erase(ex);
  }
  return err;
}

// Reads a stored map (from memory or the file) into a native map handle.
MgErr BuildMap(const Header &h, const uint8 *storedMap, const uint8 *data, FileDesc fd,
               bool readOnly, UHandle *out) {
  std::vector<TypeInfo> types;
  int32 fileAttrs = 0;
  if (h.mapSize > 0) {
    auto lengths = [&](int32 offset, int32 *n) -> MgErr {
      uint8 word[4];
      if (data) {
        std::memcpy(word, data + offset, 4);
      } else {
        const MgErr err = ReadFileAt(fd, int64(h.dataOffset) + offset, word, 4);
        if (err) return err == fEOF ? fEOF : err;
      }
      *n = kx::LoadBE<int32>(word);
      return mgNoErr;
    };
    if (MgErr err = ParseMap(storedMap, h.mapSize, h.dataSize, lengths, &fileAttrs, &types))
      return err;
  }
  Header copy = h;
  copy.version = kWrittenVersion;
  if (types.empty()) {
    copy.mapOffset = kHeaderSize;
    copy.dataOffset = kHeaderSize;
    copy.dataSize = 0;
  }
  std::vector<uint8> map = BuildNativeMap(copy, readOnly ? kFileReadOnly : 0, types);
  if (types.empty()) {
    copy.mapSize = 0;
    WriteHeader(copy, map.data());
  }
  UHandle m = AZNewHandle(int32(map.size()));
  if (!m) return mFullErr;
  std::memcpy(*m, map.data(), map.size());
  *out = m;
  return mgNoErr;
}

MgErr FinishOpen(ResFileInfo *info, ResFileRefNum *rfn) {
  const ResFileRefNum r = MCNewCookie(g.jar, info);
  if (!r) return mFullErr;
  PutN32(*info->map + kMapRefnum, r);
  g.entries[r].file = *info;
  *rfn = r;
  return mgNoErr;
}

// Opens the resource file on `fd` (open on `path` as `mode` asks; a memory
// file, opened as rOpenNewWhole, has no path), which becomes the refnum's
// and is closed after a failure. `written` is the
// header the caller has just written to a file it made new (nothing else is
// in it), else null: the header is then read from the file.
MgErr OpenDescLocked(FileDesc fd, Path path, int32 mode, const uint8 *written, ResFileRefNum *rfn,
                     int32 *type, int32 *creator) {
  ResFileInfo info{};
  info.kind = kKindFile;
  info.fd = fd;
  RefnumEntry extra;
  auto fail = [&](MgErr err) {
    kxplat::UnmapFile(&extra.view);
    if (extra.path) FDisposePath(extra.path);
    if (info.map) AZDisposeHandle(info.map);
    FMClose(fd);
    return err;
  };
  int32 eof = kHeaderSize;
  uint8 raw[kHeaderSize];
  Header h;
  if (written) {
    std::memcpy(raw, written, kHeaderSize);
  } else {
    if (MgErr err = FGetEOF(fd, &eof)) return fail(err);
    if (eof < kHeaderSize || ReadFileAt(fd, 0, raw, kHeaderSize)) return fail(rFNotFound);
  }
  if (ReadHeader(raw, kHeaderSize, &h)) return fail(rFNotFound);
  if (MgErr err = CheckAreas(h, eof)) return fail(err);
  std::vector<uint8> stored;
  if (h.mapSize > 0) {
    stored.resize(size_t(h.mapSize));
    if (MgErr err = ReadFileAt(fd, h.mapOffset, stored.data(), h.mapSize)) return fail(err);
  }
  std::string text, host;
  if (mode == 1 && h.dataSize > 0 && !kx::file::NativeName(path, &text, &host)) {
    // Read-only files map their data area; without a view data is read
    // from the file.
    const int64 start = h.dataOffset - int64(h.dataOffset) % int64(g.granularity);
    const size_t length = size_t(int64(h.dataOffset) + h.dataSize - start);
    if (kxplat::MapFileReadOnly(host, start, length, &extra.view) == 0) {
      info.viewBase = static_cast<UPtr>(extra.view.base);
      info.data = info.viewBase + (h.dataOffset - start);
      info.mappedLen = int32(length);
    }
  }
  if (MgErr err = BuildMap(h, stored.data(), info.data, fd, mode == 1, &info.map))
    return fail(err);
  info.mapPtr = *info.map;
  if (path) {
    Path copy = path;
    if (FPathToPath(&copy)) return fail(mFullErr);
    extra.path = copy;
  }
  extra.diskEnd = std::max<int64>({kHeaderSize, int64(h.dataOffset) + h.dataSize,
                                   h.mapSize ? int64(h.mapOffset) + h.mapSize : 0});
  if (MgErr err = FinishOpen(&info, rfn)) return fail(err);
  RefnumEntry &e = g.entries[*rfn];
  e.inPlace = mode == rOpenNewWhole;
  e.path = extra.path;
  e.view = extra.view;
  e.diskEnd = extra.diskEnd;
  if (type) *type = int32(h.fileType);
  if (creator) *creator = int32(h.creator);
  return mgNoErr;
}

MgErr OpenFileLocked(Path path, int32 mode, ResFileRefNum *rfn, int32 *type, int32 *creator) {
  FileDesc fd = nullptr;
  if (MgErr err = FMOpen(&fd, path, mode == 1 ? openReadOnly : openReadWrite, denyNeither))
    return err;
  return OpenDescLocked(fd, path, mode, nullptr, rfn, type, creator);
}

MgErr ReadTypeCreator(Path path, Header *h, FileDesc *keep, int32 openMode) {
  FileDesc fd = nullptr;
  if (MgErr err = FMOpen(&fd, path, openMode, denyNeither)) return err;
  uint8 raw[kHeaderSize];
  MgErr err = ReadFileAt(fd, 0, raw, kHeaderSize) ? rFNotFound : ReadHeader(raw, kHeaderSize, h);
  if (err || !keep) {
    FMClose(fd);
    return err;
  }
  *keep = fd;
  return mgNoErr;
}

MgErr WithResource(UHandle h, ResFileInfo **fi, ResFileRefNum *rfn, uint8 **ref) {
  if (!FindByHandle(h, fi, rfn, ref)) return rNotFound;
  return mgNoErr;
}

}  // namespace

extern "C" {

MgErr InitResourceManager(void) {
  if (g.jar) return mgNoErr;
  g.granularity = kxplat::MapGranularity();
  if (MgErr err = ThMutexCreate(&g.mutex, nullptr)) return err;
  g.jar = MCNewBigJar(int32(sizeof(ResFileInfo)));
  if (!g.jar) {
    ThMutexDestroy(g.mutex);
    g.mutex = nullptr;
    return mFullErr;
  }
  g.uniqueCounter = 128;
  g.last = {};
  return mgNoErr;
}

void ExitResourceManager(void) {
  if (!g.jar) return;
  MCDisposeJar(g.jar);
  g.jar = nullptr;
  for (auto &[rfn, ex] : g.entries) {
    kxplat::UnmapFile(&ex.view);
    if (ex.path) FDisposePath(ex.path);
  }
  g.entries.clear();
  g.handles.clear();
  ThMutexDestroy(g.mutex);
  g.mutex = nullptr;
}

namespace {

// The header of an empty resource file of `creator` and `type`.
void EmptyFileHeader(int32 creator, int32 type, uint8 raw[kHeaderSize]) {
  Header h;
  h.fileType = uInt32(type);
  h.creator = uInt32(creator);
  WriteHeader(h, raw);
}

// Makes `path` new (fDupPath when something is there already) holding only
// the header `raw`; its descriptor stays open in *fd.
MgErr CreateWithHeader(Path path, int32 permissions, const uint8 *raw, FileDesc *fd) {
  *fd = nullptr;
  if (MgErr err = FCreate(fd, path, permissions, openReadWrite, denyNeither, nullptr)) return err;
  if (MgErr err = WriteFileAt(*fd, 0, raw, kHeaderSize)) {
    FMClose(*fd);
    *fd = nullptr;
    return err;
  }
  return mgNoErr;
}

}  // namespace

MgErr RCreateFile(Path path, Bool32 createAlways, int32 creator, int32 type, int32 permissions) {
  Locked lock;
  uint8 raw[kHeaderSize];
  EmptyFileHeader(creator, type, raw);
  if (createAlways) {
    // A file that is there already is replaced whole: until the new header
    // is on disk, and after any failure, the old file stays as it was.
    kx::FileReplacer replacer;
    // Permissions do not choose a host mode: a new file gets the default.
    if (MgErr err = replacer.Begin(path)) return err;
    MgErr err = WriteFileAt(replacer.Desc(), 0, raw, kHeaderSize);
    if (!err) err = FFlush(replacer.Desc());
    return err ? err : replacer.Commit();
  }
  FileDesc fd = nullptr;
  // Made new and empty here, so the header is all there is.
  if (MgErr err = CreateWithHeader(path, permissions, raw, &fd)) return err;
  return FMClose(fd);
}

MgErr RCreateOpenFile(Path path, int32 creator, int32 type, int32 permissions, int32 mode, ResFileRefNum *rfn) {
  if (!rfn) return mgArgErr;
  *rfn = 0;
  if (mode != 0 && mode != rOpenNewWhole) return mgArgErr;
  Locked lock;
  if (!g.jar) return rFNotFound;
  uint8 raw[kHeaderSize];
  EmptyFileHeader(creator, type, raw);
  FileDesc fd = nullptr;
  if (MgErr err = CreateWithHeader(path, permissions, raw, &fd)) return err;
  return OpenDescLocked(fd, path, mode, raw, rfn, nullptr, nullptr);
}

MgErr RCreateMemoryFile(int32 creator, int32 type, ResFileRefNum *rfn) {
  if (!rfn) return mgArgErr;
  *rfn = 0;
  Locked lock;
  if (!g.jar) return rFNotFound;
  uint8 raw[kHeaderSize];
  EmptyFileHeader(creator, type, raw);
  FileDesc fd = kx::NewMemoryFile();
  if (!fd) return fTMFOpen;
  if (MgErr err = WriteFileAt(fd, 0, raw, kHeaderSize)) {
    FMClose(fd);
    return err;
  }
  if (MgErr err = OpenDescLocked(fd, nullptr, rOpenNewWhole, raw, rfn, nullptr, nullptr)) return err;
  g.entries[*rfn].memory = true;
  return mgNoErr;
}

MgErr ROpenFile(Path path, int32 mode, ResFileRefNum *rfn, int32 *type, int32 *creator) {
  if (!rfn) return mgArgErr;
  *rfn = 0;
  if (mode != 0 && mode != 1 && mode != rOpenNewWhole) return mgArgErr;
  Locked lock;
  if (!g.jar) return rFNotFound;
  return OpenFileLocked(path, mode, rfn, type, creator);
}

MgErr ROpenImage(UHandle image, ResFileRefNum *rfn, int32 *type, int32 *creator) {
  if (!rfn) return mgArgErr;
  *rfn = 0;
  Locked lock;
  if (!g.jar) return rFNotFound;
  if (!image) return mgArgErr;
  const int32 size = AZGetHandleSize(image);
  Header h;
  if (ReadHeader(*image, size, &h)) return rFNotFound;
  if (MgErr err = CheckAreas(h, size)) return err;
  ResFileInfo info{};
  info.kind = kKindFile;
  AZHLock(image);
  info.viewBase = reinterpret_cast<UPtr>(image);
  info.data = *image + h.dataOffset;
  info.mappedLen = size;
  // Without a map its offset is not checked against the image and may lie
  // anywhere: no pointer is formed from it, as for a file.
  const uint8 *storedMap = h.mapSize > 0 ? *image + h.mapOffset : nullptr;
  if (MgErr err = BuildMap(h, storedMap, info.data, nullptr, true, &info.map)) {
    AZHUnlock(image);
    return err;
  }
  info.mapPtr = *info.map;
  if (MgErr err = FinishOpen(&info, rfn)) {
    AZDisposeHandle(info.map);
    AZHUnlock(image);
    return err;
  }
  if (type) *type = int32(h.fileType);
  if (creator) *creator = int32(h.creator);
  return mgNoErr;
}

MgErr RNewChain(ResFileRefNum *rfn, int32 count, const ResFileRefNum *members) {
  if (!rfn || count < 0 || (count > 0 && !members)) return mgArgErr;
  *rfn = 0;
  Locked lock;
  if (!g.jar) return rFNotFound;
  ResChainInfo info{};
  info.kind = kKindChain;
  info.count = count;
  info.members = reinterpret_cast<ResFileRefNum *>(AZNewPtr(int32(sizeof(ResFileRefNum)) * std::max(count, 1)));
  if (!info.members) return mFullErr;
  if (count) std::memcpy(info.members, members, sizeof(ResFileRefNum) * size_t(count));
  const ResFileRefNum r = MCNewCookie(g.jar, &info);
  if (!r) {
    AZDisposePtr(reinterpret_cast<UPtr>(info.members));
    return mFullErr;
  }
  RefnumEntry &e = g.entries[r];
  e.chain = true;
  e.chainInfo = info;
  *rfn = r;
  return mgNoErr;
}

MgErr RDisposeChain(ResFileRefNum chain) {
  Locked lock;
  RefnumEntry *e = Entry(chain);
  if (!e) return rFNotFound;
  if (!e->chain) return mgArgErr;
  AZDisposePtr(reinterpret_cast<UPtr>(e->chainInfo.members));
  MCDisposeCookie(g.jar, chain, nullptr);
  g.entries.erase(chain);
  return mgNoErr;
}

MgErr RCloseFile(ResFileRefNum rfn) {
  Locked lock;
  RefnumEntry *e = Entry(rfn);
  if (!e) return rFNotFound;
  if (e->chain) {
    const ResChainInfo *chain = &e->chainInfo;
    const std::vector<ResFileRefNum> members(chain->members, chain->members + chain->count);
    lock.Release();
    for (ResFileRefNum m : members) RCloseFile(m);
    return RDisposeChain(rfn);
  }
  ResFileInfo *fi = &e->file;
  if (MgErr err = UpdateFile(rfn, fi)) return err;
  return CloseFile(rfn, fi);
}

MgErr RCloseFileImage(ResFileRefNum rfn, UHandle *image) {
  if (!image) return mgArgErr;
  *image = nullptr;
  Locked lock;
  RefnumEntry *e = Entry(rfn);
  if (!e) return rFNotFound;
  if (e->chain) {
    lock.Release();
    return RCloseFile(rfn);
  }
  ResFileInfo *fi = &e->file;
  std::vector<uint8> bytes;
  // A memory file is dropped with its close: its changes need not be
  // written to it first.
  if (MgErr err = UpdateFile(rfn, fi, &bytes, e->memory)) return err;
  const bool whole = e->inPlace;
  MgErr err = mgNoErr;
  if (whole && bytes.empty()) {
    // Nothing was changed since it was last written: its contents are what
    // it holds.
    int32 eof = 0;
    const FileDesc fd = static_cast<FileDesc>(fi->fd);
    err = FGetEOF(fd, &eof);
    if (!err) {
      bytes.resize(size_t(eof));
      err = ReadFileAt(fd, 0, bytes.data(), eof);
    }
  }
  UHandle h = nullptr;
  if (!err && whole) {
    h = AZNewHandle(int32(bytes.size()));
    if (h) std::memcpy(*h, bytes.data(), bytes.size());
    else err = mFullErr;
  }
  const MgErr closed = CloseFile(rfn, fi);
  if (!err) err = closed;
  if (err) {
    if (h) AZDisposeHandle(h);
    return err;
  }
  *image = h;
  return mgNoErr;
}

MgErr RUpdateFile(ResFileRefNum rfn) {
  Locked lock;
  ResFileInfo *fi;
  if (MgErr err = FileOnly(rfn, "RUpdateFile", &fi)) return err;
  return UpdateFile(rfn, fi);
}

MgErr RWrite(UHandle h) {
  Locked lock;
  ResFileInfo *fi;
  ResFileRefNum rfn;
  uint8 *ref;
  if (MgErr err = WithResource(h, &fi, &rfn, &ref)) return err;
  if (!(GetN32(ref + kRefAttrs) & kResChanged)) return mgNoErr;
  if (ReadOnly(fi) || !fi->fd) return fNoPerm;
  // The record goes past both the data area and the stored map (into space
  // that RPreAllocFile reserved, if any), so that the file on disk stays
  // whole until the next update writes the new map.
  auto ex = g.entries.find(rfn);
  if (ex == g.entries.end()) return fNoPerm;
  Header hdr = MapHeader(fi);
  const int64 end = std::max<int64>(int64(hdr.dataOffset) + hdr.dataSize, ex->second.diskEnd);
  int64 offset = end - hdr.dataOffset;
  offset = (offset + 3) & ~int64(3);
  const int32 n = AZGetHandleSize(h);
  if (offset + RecordSize(n) > INT32_MAX / 2) return fDiskFull;
  if (MgErr err = WriteRecord(static_cast<FileDesc>(fi->fd), hdr.dataOffset + offset, *h, n))
    return err;
  const ptrdiff_t at = ref - MapPtr(fi);
  ref = MapPtr(fi) + at;
  PutN32(ref + kRefData, int32(offset));
  PutN32(ref + kRefAttrs, GetN32(ref + kRefAttrs) & ~kResChanged);
  hdr.dataSize = int32(offset + RecordSize(n));
  SetMapHeader(fi, hdr);
  MarkMapChanged(fi);
  return mgNoErr;
}

MgErr RPreAllocFile(ResFileRefNum rfn, int32 count) {
  Locked lock;
  ResFileInfo *fi;
  if (MgErr err = FileOnly(rfn, "RPreAllocFile", &fi)) return err;
  if (ReadOnly(fi) || !fi->fd) {
    DBPrintf("Tried to call RPreAllocFile on a readonly file");
    return fNoPerm;
  }
  if (count <= 0) return mgNoErr;
  const FileDesc fd = static_cast<FileDesc>(fi->fd);
  int32 eof = 0;
  if (MgErr err = FGetEOF(fd, &eof)) return err;
  // Zero-filled, so that the reserved space never holds stale memory.
  std::vector<uint8> buffer(size_t(std::max(count, kPreAllocBuffer)), 0);
  MgErr err = WriteFileAt(fd, eof, buffer.data(), count);
  if (!err) err = FFlush(fd);
  if (err) FSetEOF(fd, eof);
  return err;
}

MgErr RGet(ResFileRefNum rfn, int32 type, int32 id, UHandle *h) {
  if (!h) return mgArgErr;
  *h = nullptr;
  Locked lock;
  const MgErr err = GetResource(rfn, uInt32(type), id, h, true);
  if (err) *h = nullptr;
  return err;
}

MgErr RGetString(ResFileRefNum rfn, int32 id, UHandle *h) {
  return RGet(rfn, int32(Code("STR ")), id, h);
}

MgErr RGetNamed(ResFileRefNum rfn, int32 type, ConstPStr name, UHandle *h) {
  if (!h) return mgArgErr;
  *h = nullptr;
  Locked lock;
  ResFileInfo *fi;
  if (MgErr err = FileOnly(rfn, "RGetNamed", &fi)) return err;
  if (!name) return mgArgErr;
  RefnumEntry *entry = Entry(rfn);
  MakeNames(entry);
  auto it = entry->names.find(NameKey(uInt32(type), name));
  if (it == entry->names.end()) return rNotFound;
  uint8 *ref = FindRefIn(fi, uInt32(type), it->second);
  const uint8 *n = ref ? RefName(MapPtr(fi), ref) : nullptr;
  if (!n || PStrCaseCmp(n, name) != 0) {
    DBAssert(__FILE__, __LINE__, "the name table of a resource file does not match its map");
    entry->namesMade = false;
    return rNotFound;
  }
  if (MgErr err = LoadAndRemember(rfn, fi, uInt32(type), ref, h)) {
    *h = nullptr;
    return err;
  }
  return mgNoErr;
}

MgErr RGetInd(ResFileRefNum rfn, int32 type, int32 n, UHandle *h) {
  if (!h) return mgArgErr;
  *h = nullptr;
  Locked lock;
  ResFileInfo *fi;
  if (MgErr err = FileOnly(rfn, "RGetInd", &fi)) return err;
  uint8 *m = MapPtr(fi);
  const int32 t = FindType(m, MapSize(fi), uInt32(type));
  if (t < 0 || n < 1 || n > TypeRefCount(TypeEntry(m, t))) return rNotFound;
  uint8 *ref = RefEntry(m, TypeEntry(m, t), n - 1);
  if (MgErr err = LoadAndRemember(rfn, fi, uInt32(type), ref, h)) {
    *h = nullptr;
    return err;
  }
  return mgNoErr;
}

MgErr RGetIndType(ResFileRefNum rfn, int32 *type, int32 n) {
  if (!type) return mgArgErr;
  *type = 0;
  Locked lock;
  ResFileInfo *fi;
  if (MgErr err = FileOnly(rfn, "RGetIndType", &fi)) return err;
  if (n < 1 || n > TypeCount(MapPtr(fi), MapSize(fi))) return rNotFound;
  *type = GetN32(TypeEntry(MapPtr(fi), n - 1) + kTypeCode);
  return mgNoErr;
}

MgErr RCount(ResFileRefNum rfn, int32 type, int32 *count) {
  return ReadFileNumber(rfn, "RCount", count, [type](ResFileInfo *fi) {
    const int32 t = FindType(MapPtr(fi), MapSize(fi), uInt32(type));
    return t >= 0 ? TypeRefCount(TypeEntry(MapPtr(fi), t)) : 0;
  });
}

MgErr RCountTypes(ResFileRefNum rfn, int32 *count) {
  return ReadFileNumber(rfn, "RCountTypes", count,
                        [](ResFileInfo *fi) { return TypeCount(MapPtr(fi), MapSize(fi)); });
}

int32 RUniqueID(ResFileRefNum rfn, int32 type) {
  Locked lock;
  ResFileInfo *fi;
  if (FileOnly(rfn, "RUniqueID", &fi)) return 0;
  const int32 previous = g.uniqueCounter;
  int32 result;
  uint8 *m = MapPtr(fi);
  const int32 t = TypeCount(m, MapSize(fi)) == 0 ? -2 : FindType(m, MapSize(fi), uInt32(type));
  if (t == -2) {
    result = 128;
  } else if (t < 0) {
    result = g.uniqueCounter;
    if (g.uniqueCounter < INT32_MAX) ++g.uniqueCounter;
  } else {
    uint8 *e = TypeEntry(m, t);
    int64 id = g.uniqueCounter;
    while (id <= kMaxUniqueId && FindRef(m, e, int32(id)) >= 0) ++id;
    result = id > kMaxUniqueId ? 0 : int32(id);
    if (g.uniqueCounter < INT32_MAX) ++g.uniqueCounter;
  }
  if (previous < 128) g.uniqueCounter = 128;
  return result;
}

MgErr RHasResource(ResFileRefNum rfn, int32 type, int32 id, Bool32 *present) {
  if (present) *present = 0;
  Locked lock;
  UHandle unused = nullptr;
  const MgErr err = GetResource(rfn, uInt32(type), id, &unused, false);
  if (!err && present) *present = 1;
  return err;
}

MgErr RGetIndString(ResFileRefNum rfn, PStr out, int32 listId, int32 n) {
  if (!out) return mgArgErr;
  out[0] = 0;
  Locked lock;
  UHandle h = nullptr;
  if (MgErr err = GetResource(rfn, Code("STR#"), listId, &h, true)) return err;
  const uint8 *s;
  if (!StrListEntry(*h, AZGetHandleSize(h), n, &s)) return rNotFound;
  std::memcpy(out, s, size_t(1 + s[0]));
  return mgNoErr;
}

MgErr RGetIndListEntry(ResFileRefNum rfn, UHandle *out, int32 listId, int32 n) {
  if (!out) return mgArgErr;
  *out = nullptr;
  Locked lock;
  UHandle h = nullptr;
  if (MgErr err = GetResource(rfn, Code("LST#"), listId, &h, true)) return err;
  const uint8 *bytes;
  int32 len;
  if (!LstListEntry(*h, AZGetHandleSize(h), n, &bytes, &len)) return rNotFound;
  const ptrdiff_t at = bytes - *h;
  UHandle entry = AZNewHandle(4 + len);
  if (!entry) return mFullErr;
  std::memcpy(*entry, &len, 4);
  std::memcpy(*entry + 4, *h + at, size_t(len));
  *out = entry;
  return mgNoErr;
}

MgErr RGetPath(ResFileRefNum rfn, int32 type, int32 id, Path *out) {
  if (!out) return mgArgErr;
  *out = nullptr;
  UHandle h = nullptr;
  if (MgErr err = RGet(rfn, type, id, &h)) return err;
  Path p = nullptr;
  const int32 size = AZGetHandleSize(h);
  const int32 used = FUnFlattenPathMax(*h, &p, size);
  int32 attrs = 0;
  if (!RGetAttrs(h, &attrs) && !(attrs & kResChanged)) RRelease(h);
  if (used <= 0 || used > size || !p) {
    if (p) FDisposePath(p);
    return mCorruptErr;
  }
  *out = p;
  return mgNoErr;
}

MgErr RGetIndPath(ResFileRefNum rfn, Path *out, int32 listId, int32 n) {
  if (!out) return mgArgErr;
  *out = nullptr;
  UHandle h = nullptr;
  if (MgErr err = RGet(rfn, int32(Code("PTH#")), listId, &h)) return err;
  const uint8 *flat;
  int32 len;
  MgErr err = mgNoErr;
  Path p = nullptr;
  if (!PthListEntry(*h, AZGetHandleSize(h), n, &flat, &len)) {
    err = rNotFound;
  } else {
    const int32 used = FUnFlattenPathMax(flat, &p, len);
    if (used <= 0 || used > len || !p) err = mCorruptErr;
  }
  int32 attrs = 0;
  if (!RGetAttrs(h, &attrs) && !(attrs & kResChanged)) RRelease(h);
  if (err) {
    if (p) FDisposePath(p);
    return err;
  }
  *out = p;
  return mgNoErr;
}

MgErr RGetInfo(UHandle h, int32 *id, int32 *type, PStr name) {
  if (id) *id = 0;
  if (type) *type = 0;
  if (name) name[0] = 0;
  Locked lock;
  ResFileInfo *fi;
  ResFileRefNum rfn;
  uint8 *ref;
  if (MgErr err = WithResource(h, &fi, &rfn, &ref)) return err;
  if (id) *id = GetN32(ref + kRefId);
  if (type) *type = int32(TypeOfRef(fi, ref));
  if (name)
    if (const uint8 *n = RefName(MapPtr(fi), ref)) std::memcpy(name, n, size_t(1 + n[0]));
  return mgNoErr;
}

MgErr RGetAttrs(UHandle h, int32 *attrs) {
  if (!attrs) return mgArgErr;
  *attrs = 0;
  Locked lock;
  ResFileInfo *fi;
  ResFileRefNum rfn;
  uint8 *ref;
  if (MgErr err = WithResource(h, &fi, &rfn, &ref)) return err;
  *attrs = GetN32(ref + kRefAttrs);
  return mgNoErr;
}

MgErr RSetAttrs(UHandle h, int32 attrs) {
  Locked lock;
  ResFileInfo *fi;
  ResFileRefNum rfn;
  uint8 *ref;
  if (MgErr err = WithResource(h, &fi, &rfn, &ref)) return err;
  if (ReadOnly(fi)) return fNoPerm;
  // The changed mark is the manager's own: callers cannot drop data that
  // still has to be written.
  const int32 keep = GetN32(ref + kRefAttrs) & kResChanged;
  PutN32(ref + kRefAttrs, (attrs & ~kResChanged) | keep);
  MarkMapChanged(fi);
  return mgNoErr;
}

MgErr RSize(UHandle h, int32 *size) {
  if (!size) return mgArgErr;
  *size = -1;
  Locked lock;
  ResFileInfo *fi;
  ResFileRefNum rfn;
  uint8 *ref;
  if (MgErr err = WithResource(h, &fi, &rfn, &ref)) return err;
  *size = AZGetHandleSize(h);
  return mgNoErr;
}

MgErr RLoad(UHandle h) {
  Locked lock;
  ResFileInfo *fi;
  ResFileRefNum rfn;
  uint8 *ref;
  return WithResource(h, &fi, &rfn, &ref);
}

MgErr RChanged(UHandle h) {
  Locked lock;
  ResFileInfo *fi;
  ResFileRefNum rfn;
  uint8 *ref;
  if (MgErr err = WithResource(h, &fi, &rfn, &ref)) return err;
  if (ReadOnly(fi)) return fNoPerm;
  PutN32(ref + kRefAttrs, GetN32(ref + kRefAttrs) | kResChanged);
  MarkMapChanged(fi);
  return mgNoErr;
}

namespace {
// RRelease and RDetach: forget the handle; unwritten changes are refused
// (the data would be lost).
MgErr Forget(UHandle h, bool dispose) {
  Locked lock;
  ResFileInfo *fi;
  ResFileRefNum rfn;
  uint8 *ref;
  if (MgErr err = WithResource(h, &fi, &rfn, &ref)) return err;
  if (GetN32(ref + kRefAttrs) & kResChanged) {
    DBAssert(__FILE__, __LINE__,
             dispose ? "RRelease of changed, unwritten data" : "RDetach of changed, unwritten data");
    return fNoPerm;
  }
  SetRefHandle(ref, nullptr);
  g.handles.erase(h);
  if (g.last.h == h) g.last = {};
  if (dispose) AZDisposeHandle(h);
  return mgNoErr;
}
}  // namespace

MgErr RRelease(UHandle h) { return Forget(h, true); }
MgErr RDetach(UHandle h) { return Forget(h, false); }

MgErr RAdd(UHandle h, ResFileRefNum rfn, int32 type, int32 id, ConstPStr name) {
  Locked lock;
  // Additions in a row keep the names aside: the map is not settled here.
  RefnumEntry *ex = RawEntry(rfn);
  if (!ex) return rFNotFound;
  if (ex->chain) {
    DBPrintf("Tried to call %s on a resource chain", "RAdd");
    return mgArgErr;
  }
  ResFileInfo *fi = &ex->file;
  if (!h) return rAddFailed;
  if (ReadOnly(fi)) return fNoPerm;
  ResFileInfo *other;
  ResFileRefNum otherRfn;
  uint8 *ref;
  if (FindByHandle(h, &other, &otherRfn, &ref)) return rAddFailed;
  if (FindRefIn(fi, uInt32(type), id)) return rAddFailed;
  SetNamesAside(ex);
  const MgErr err = AddRef(ex, h, uInt32(type), id, name);
  Sync(rfn, fi);
  if (err) return err;
  g.handles[h] = {rfn, uInt32(type), id};
  NoteName(ex, uInt32(type), id, name);
  SetLastUsed(rfn, uInt32(type), id, h);
  return mgNoErr;
}

MgErr RRemove(UHandle h, ResFileRefNum rfn) {
  Locked lock;
  ResFileInfo *fi;
  if (MgErr err = FileOnly(rfn, "RRemove", &fi)) return err;
  if (!h) return rAddFailed;
  ResFileRefNum holder;
  uint8 *ref;
  if (!FindByHandle(h, &fi, &holder, &ref)) return rNotFound;
  if (ReadOnly(fi)) return fNoPerm;
  if (GetN32(ref + kRefAttrs) & kResProtected) return rNotFound;
  RemoveRef(fi, ref);
  Sync(holder, fi);
  g.handles.erase(h);
  if (RefnumEntry *e = Entry(holder)) e->namesMade = false;
  if (g.last.h == h) g.last = {};
  return mgNoErr;
}

MgErr RGetFileAttrs(ResFileRefNum rfn, int32 *attrs) {
  return ReadFileNumber(rfn, "RGetFileAttrs", attrs, [](ResFileInfo *fi) { return FileAttrs(fi); });
}

MgErr RSetFileAttrs(ResFileRefNum rfn, int32 attrs) {
  Locked lock;
  ResFileInfo *fi;
  if (MgErr err = FileOnly(rfn, "RSetFileAttrs", &fi)) return err;
  if (ReadOnly(fi)) {
    DBPrintf("Tried to call RSetFileAttrs on a readonly file");
    return fNoPerm;
  }
  SetFileAttrs(fi, attrs);
  return mgNoErr;
}

MgErr RGetModDate(Path path, ResFileRefNum rfn, uInt32 *date, Bool32 *readOnly) {
  FileDesc fd = nullptr;
  Locked lock;
  if (rfn) {
    ResFileInfo *fi;
    if (MgErr err = FileOnly(rfn, "RGetModDate", &fi)) return err;
    fd = static_cast<FileDesc>(fi->fd);
  }
  return FGetModDate(path, fd, date, readOnly);
}

MgErr RGetFileTypeCreator(Path path, int32 *type, int32 *creator) {
  Header h;
  if (MgErr err = ReadTypeCreator(path, &h, nullptr, openReadOnly)) return err;
  if (type) *type = int32(h.fileType);
  if (creator) *creator = int32(h.creator);
  return mgNoErr;
}

MgErr RSetFileTypeCreator(Path path, int32 type, int32 creator) {
  Header h;
  FileDesc fd = nullptr;
  if (MgErr err = ReadTypeCreator(path, &h, &fd, openReadWrite)) return err;
  uint8 codes[8];
  for (int i = 0; i < 4; ++i) {
    codes[i] = uint8(uInt32(type) >> (24 - 8 * i));
    codes[4 + i] = uint8(uInt32(creator) >> (24 - 8 * i));
  }
  MgErr err = WriteFileAt(fd, kHdrType, codes, 8);
  const MgErr c = FMClose(fd);
  return err ? err : c;
}

}  // extern "C"
