// Link-information resources: what a saved public (a VI, its heaps, its
// data space, a code module) refers to by name, written when a VI is saved
// and read back when it is loaded to re-create the public and its externs.
//
// These resources come from files. The reader walks a whole resource and
// checks every tag, class, count and length against it before it creates
// anything, so a damaged resource fails the load with the loader's error
// and leaves the linker's tables as they were.
#include <cstring>
#include <vector>

#include "bigendian.h"
#include "kxdatatype.h"
#include "kxvidatalog.h"
#include "kxvirecord.h"
#include "kxlinker.h"
#include "kxneighbours.h"
#include "kxstandard.h"
#include "kxtdinternal.h"
#include "kxtypemgr.h"
#include "linkint.h"
#include "mgbyteorder.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgpath.h"
#include "failurelog.h"
#include "mgstring.h"

using kxlink::R;

namespace {

enum : int16 { kTagPublic = 1, kTagExtern = 2, kTagEnd = 3 };

// Version words at which descriptors in link information changed form: up
// to the first their words were kept as they were in memory; below the
// second booleans had other codes.
constexpr uInt32 kVersStdDescr = 0x03104012;


bool IsVIClass(int32 cls) { return cls == kLinkKXIN || cls == kLinkKXCC; }

// ---- The parsed form ----

struct Entry {
  int32 cls = 0;
  uInt8 name[256] = {};
  std::vector<int32> places;
  size_t descrAt = 0;  // offset of the descriptor's word count
  int32 descrWords = 0;
  size_t pathAt = 0, pathSize = 0;  // the flattened path, without its pad
  size_t start = 0, end = 0;        // the whole entry
};

struct Info {
  int32 cls = 0;
  uInt8 name[256] = {};
  size_t nameAt = 0, nameEnd = 0;  // the padded name of the public
  std::vector<Entry> entries;
};

bool ReadName(kx::BigEndianReader &in, uInt8 *name) {
  uInt8 n = 0;
  if (!in.Read(n) || n == 0) return false;
  name[0] = n;
  if (!in.ReadBytes(name + 1, n)) return false;
  return (n & 1) || in.Skip(1);  // 1 + n even: no pad
}

// Which owners may refer to a target class: the places of each target
// class are patched in the objects of these owners only.
bool OwnerMayRefer(int32 owner, int32 target) {
  switch (target) {
    case kLinkKXIN: case kLinkKXCC: case kLinkKXPR:
      return owner == kLinkKXIN || owner == kLinkKXCC || owner == kLinkFPHP || owner == kLinkBDHP;
    case kLinkVIDS: return owner == kLinkVIDS;
    case kLinkKXSB: return owner == kLinkBDHP || owner == kLinkVIDS || owner == kLinkKXSB;
    case kLinkGENH: return owner == kLinkVIDS || owner == kLinkKXSB;
    case kLinkXFun: return owner == kLinkVIDS || owner == kLinkBDHP;
    default: return false;  // nothing refers to a heap by name
  }
}

bool ReadClass(kx::BigEndianReader &in, int32 *cls) {
  uInt8 code[4];
  if (!in.ReadBytes(code, 4)) return false;
  *cls = LinkClassIndex(kx::LoadBE<int32>(code));
  return *cls >= 0 && *cls < kLinkClassCount;
}

// Walks the whole resource; false when anything does not fit it.
bool Parse(const uInt8 *data, size_t size, Info &info) {
  kx::BigEndianReader in(data, size);
  int16 tag = 0;
  if (!in.Read(tag) || tag != kTagPublic || !ReadClass(in, &info.cls)) return false;
  info.nameAt = in.Offset();
  if (!ReadName(in, info.name)) return false;
  info.nameEnd = in.Offset();
  int16 k = 0;
  if (!in.Read(k) || k < 0 || (k > 0 && !IsVIClass(info.cls)) || !in.Skip(2 * size_t(k))) return false;
  int32 count = 0;
  if (!in.Read(count) || count < 0 || size_t(count) > in.Remaining() / 12) return false;
  info.entries.reserve(count);
  for (int32 i = 0; i < count; ++i) {
    Entry e;
    e.start = in.Offset();
    if (!in.Read(tag) || tag != kTagExtern || !ReadClass(in, &e.cls) || !OwnerMayRefer(info.cls, e.cls) ||
        !ReadName(in, e.name))
      return false;
    int32 p = 0;
    if (!in.Read(p) || p < 0 || size_t(p) > in.Remaining() / 4) return false;
    e.places.resize(p);
    for (int32 &place : e.places) in.Read(place);
    e.descrAt = in.Offset();
    // Only a lone 0 means no descriptor: one word after the length word is
    // a whole 4-byte descriptor (a number, a boolean), as the writer makes.
    int16 words = 0;
    if (!in.Read(words) || words < 0 || !in.Skip(2 * size_t(words))) return false;
    e.descrWords = words;
    e.pathAt = in.Offset();
    Path probe = nullptr;
    int32 available = int32(std::min<size_t>(in.Remaining(), 0x7FFFFFF0));
    int32 used = FUnFlattenPathMax(in.Here(), &probe, available);
    if (probe) FDisposePath(probe);
    if (used <= 0 || used > available) return false;
    e.pathSize = size_t(used);
    if (!in.Skip(size_t(used)) || ((used & 1) && !in.Skip(1))) return false;
    e.end = in.Offset();
    info.entries.push_back(std::move(e));
  }
  // The end tag must follow the counted entries and end the resource.
  if (!in.Read(tag) || tag != kTagEnd || in.Remaining() != 0) return false;
  return in.Ok();
}

bool ParseHandle(UHandle info, Info &out) {
  if (!info || !*info) return false;
  int32 size = AZGetHandleSize(info);
  return size > 0 && Parse(*info, size_t(size), out);
}

// The version word governing the descriptors of a public's resource.
uInt32 DescrVersion(int32 cls, int32 value) {
  if (!value) return kEngineVersion;
  if (IsVIClass(cls)) return Rec(reinterpret_cast<InstrHandle>(value))->kxVers;
  if (cls == kLinkFPHP || cls == kLinkBDHP) {
    UHandle vi = kx::HeapVI(reinterpret_cast<OHeap>(value));
    return vi ? Rec(reinterpret_cast<InstrHandle>(vi))->kxVers : kEngineVersion;
  }
  return kEngineVersion;
}

// The descriptor of an entry in native form in `out`; false when it does
// not hold together.
bool NativeDescr(const uInt8 *data, const Entry &e, uInt32 version, std::vector<uInt8> &out) {
  out.clear();
  if (e.descrWords == 0) return true;
  int32 size = 2 * (e.descrWords + 1);
  if (size > kx::kTDMaxSize) return false;
  bool oldStrings = StandardizeOldStrings();
  // Room for old string descriptors to grow by their bound words.
  out.assign(size_t(size) * 3 + 8, 0);
  std::memcpy(out.data(), data + e.descrAt, size_t(size));
  TDPtr td = out.data();
  if (version > kVersStdDescr) {
    kx::StoreBE<int16>(td, int16(size));
    if (!kx::TDStandardizeChecked(td, size, 0, oldStrings)) return false;
    int32 options = kx::kCheckAllowBool16 | (oldStrings ? kx::kCheckOldStrings : 0);
    if (kx::CheckTDOptions(td, size, options) & ~kTDSaneTolerated) return false;
  } else {
    // Such old descriptors keep their words as they were stored.
    *reinterpret_cast<int16 *>(td) = int16(size);
  }
  if (version < kVersBool8) TDSetBoolCode(td, kTDBool);
  if (oldStrings) {
    int32 grown = TDMutateStringsInPlace(td, out.data() + out.size());
    if (grown < 0) return false;
    size = grown;
  }
  out.resize(size_t(size));
  return true;
}

// ---- Writing ----

struct Writer {
  std::vector<uInt8> bytes;
  void U8(uInt8 v) { bytes.push_back(v); }
  void I16(int16 v) {
    size_t at = bytes.size();
    bytes.resize(at + 2);
    kx::StoreBE<int16>(&bytes[at], v);
  }
  void I32(int32 v) {
    size_t at = bytes.size();
    bytes.resize(at + 4);
    kx::StoreBE<int32>(&bytes[at], v);
  }
  void Code(int32 cls) { I32(LinkClassCode(cls)); }
  void Name(ConstPStr name) {
    bytes.insert(bytes.end(), name, name + 1 + name[0]);
    if (!(name[0] & 1)) U8(0);
  }
  // A descriptor (native) as its word count and its words in standard order.
  bool Descr(ConstTDPtr td, int32 size) {
    if (!td || size < 4) {
      I16(0);
      return true;
    }
    std::vector<uInt8> copy(td, td + size);
    if (!kx::TDStandardizeChecked(copy.data(), size, 1, 0)) return false;
    kx::StoreBE<int16>(copy.data(), int16((size - 2) / 2));
    bytes.insert(bytes.end(), copy.begin(), copy.end());
    if (size & 1) U8(0);
    return true;
  }
  void FlatPath(Path p) {
    size_t at = bytes.size();
    bytes.resize(at + size_t(FFlattenPath(p, nullptr)));
    int32 n = FFlattenPath(p, &bytes[at]);
    bytes.resize(at + size_t(n));
    if (n & 1) U8(0);
  }
};

// The path an entry is written with: see LinkWriteInfo.
Path PathToWrite(int32 pub, int32 e) {
  int32 target = kxlink::Resolution(e);
  if (!target) {
    Path copy = R(e).path;
    if (copy && FPathToPath(&copy) != mgNoErr) copy = nullptr;
    return copy;
  }
  // A resolved extern keeps no recorded path of its own.
  if (R(e).path) FDisposePath(R(e).path);
  R(e).path = nullptr;
  int32 pc = LinkClassOf(R(pub)), tc = LinkClassOf(R(target));
  Path from = R(pub).path, to = R(target).path;
  bool wanted = IsVIClass(pc) || tc == kLinkXFun || (pc == kLinkKXSB && tc == kLinkKXSB);
  if (!wanted || !FIsAPath(from) || !FIsAPath(to)) return nullptr;
  Path out = FEmptyPath(nullptr);
  if (!out) return nullptr;
  MgErr err = FIsAbsPath(to) ? FRelPath(from, to, out) : FPathCpy(out, to);
  if (err != mgNoErr) {
    FDisposePath(out);
    return nullptr;
  }
  return out;
}

// The descriptor an entry is written with, native, in `out`.
void DescrToWrite(int32 pub, int32 e, std::vector<uInt8> &out) {
  out.clear();
  int32 target = kxlink::Resolution(e);
  int32 pc = LinkClassOf(R(pub)), tc = LinkClassOf(R(e));
  InstrHandle vi = nullptr;
  if (target && (LinkClassOf(R(target)) == kLinkKXIN || LinkClassOf(R(target)) == kLinkKXCC))
    vi = reinterpret_cast<InstrHandle>(R(target).block);
  UHandle conn = vi ? Rec(vi)->connTM : nullptr;
  auto handleBytes = [](UHandle h) {
    std::vector<uInt8> b;
    if (h && *h && DSGetHandleSize(h) >= 4) {
      int32 size = TDSize(*h);
      if (size >= 4 && size <= DSGetHandleSize(h)) b.assign(*h, *h + size);
    }
    return b;
  };
  if (IsVIClass(pc) && vi && tc != kLinkKXPR && conn) {
    out = handleBytes(conn);
    return;
  }
  if (tc == kLinkKXPR && vi && conn && Rec(vi)->dataLog) {
    auto *log = reinterpret_cast<DataLogRec *>(*Rec(vi)->dataLog);
    std::vector<uInt8> rec;
    if (log->fptd && *log->fptd) {
      ConstTDPtr fptd = *log->fptd;
      // The refnum descriptor of a datalog file holds its record type.
      ConstTDPtr inner = TDCode(fptd) == kTDRefnum ? fptd + 6 : fptd;
      rec.assign(inner, inner + TDSize(inner));
    }
    std::vector<uInt8> map = handleBytes(conn);
    if (!rec.empty() && !map.empty()) {
      out.resize(6);
      out.insert(out.end(), rec.begin(), rec.end());
      out.insert(out.end(), map.begin(), map.end());
      *reinterpret_cast<int16 *>(&out[0]) = int16(out.size());
      *reinterpret_cast<int16 *>(&out[2]) = int16(kTDCluster);
      *reinterpret_cast<int16 *>(&out[4]) = 2;
      return;
    }
  }
  if (int32 d = R(e).descr) {
    auto *td = static_cast<const uInt8 *>(LinkDescr(d));
    out.assign(td, td + kxlink::DescrSize(d));
  }
}

// ---- Reading ----

// The entry's path resolved against the file the resource came from; null
// when the entry has none.
Path ResolvedPath(Path entryPath, Path viPath) {
  if (!FIsAPath(entryPath)) return nullptr;
  Path out = FEmptyPath(nullptr);
  if (!out) return nullptr;
  MgErr err = mgNoErr;
  if (FIsAbsPath(entryPath)) {
    err = FPathCpy(out, entryPath);
  } else if (!FIsAPath(viPath)) {
    err = mgArgErr;
  } else if (FDepth(entryPath) > 1) {
    // Written relative to the referring file itself.
    err = FAddPath(viPath, entryPath, out);
  } else {
    Path folder = FEmptyPath(nullptr);
    err = folder ? FDirName(viPath, folder) : mFullErr;
    if (err == mgNoErr) err = FAddPath(folder, entryPath, out);
    if (folder) FDisposePath(folder);
  }
  if (err != mgNoErr) {
    FDisposePath(out);
    return nullptr;
  }
  return out;
}

void Alert(const char *text) {
  uInt8 p[256];
  size_t n = std::strlen(text);
  p[0] = uInt8(n);
  std::memcpy(p + 1, text, n);
  if (auto alert = LinkNeighbourHooks().alert) alert(p);
  else kx::RecordRaised({kx::RaisedFailure::Alert, "", 0, 0, std::string(text)});
}

// A public or data space whose VI must be marked changed when a target was
// found elsewhere than recorded.
void MarkFoundElsewhere(int32 pub, int32 tc) {
  int32 pc = LinkClassOf(R(pub));
  if (!IsVIClass(pc) && !(pc == kLinkVIDS && tc == kLinkXFun)) return;
  if (InstrHandle vi = kxlink::OwnerVI(pub)) kx::VIDocMod(reinterpret_cast<UHandle>(vi), 0x10000200u);
}

int32 FindPublic(ConstPStr name, int32 cls) {
  int32 p = 0;
  LinkLookupPublic(name, LinkClassCode(cls), &p);
  return p;
}

// Adds the places of a duplicate entry to the extern that has the name.
void MergePlaces(int32 e, const std::vector<int32> &places) {
  for (int32 place : places) {
    if (kxlink::ListFind(R(e).list, place) >= 0) continue;
    int32 list = R(e).list;
    if (!list) list = kxlink::NewList();
    if (!list || kxlink::ListAdd(&list, place) != mgNoErr) {
      DBAssert(__FILE__, __LINE__, "LinkReadInfo: the place list cannot grow");
      return;
    }
    R(e).list = list;
    if (int32 target = kxlink::Resolution(e)) {
      int32 real = (R(target).flags & kLinkFlagAlias) ? R(target).block : target;
      if (LinkPatchProc patch = kxlink::ClassRec(LinkClassOf(R(real))).patch)
        patch(real, e, LinkListCount(R(e).list) - 1);
    }
  }
}

}  // namespace

// ---- Writing ----

MgErr LinkWriteInfo(ConstPStr name, int32 code, UHandle *info) {
  if (!info) return mgArgErr;
  *info = nullptr;
  int32 pub = 0;
  if (LinkClassIndex(code) < 0 || LinkClassIndex(code) >= kLinkClassCount || !LinkLookupPublic(name, code, &pub))
    return mgNoErr;
  if (R(pub).descr) DBAssert(__FILE__, __LINE__, "LinkWriteInfo: a public with a descriptor");
  Writer w;
  w.I16(kTagPublic);
  w.Code(LinkClassOf(R(pub)));
  w.Name(LinkNameText(R(pub).name));
  w.I16(0);
  int32 count = 0;
  for (int32 e = R(pub).myExterns; e; e = R(e).myExterns) ++count;
  w.I32(count);
  std::vector<uInt8> descr;
  for (int32 e = R(pub).myExterns; e; e = R(e).myExterns) {
    w.I16(kTagExtern);
    w.Code(LinkClassOf(R(e)));
    uInt8 target[256];
    std::memcpy(target, LinkNameText(R(e).name), 1 + LinkNameText(R(e).name)[0]);
    w.Name(target);
    int32 n = LinkListCount(R(e).list);
    w.I32(n);
    for (int32 k = 0; k < n; ++k) w.I32(LinkListEntry(R(e).list, k));
    DescrToWrite(pub, e, descr);
    if (!w.Descr(descr.empty() ? nullptr : descr.data(), int32(descr.size()))) {
      DBAssert(__FILE__, __LINE__, "LinkWriteInfo: a descriptor that does not hold together");
      w.I16(0);
    }
    Path path = PathToWrite(pub, e);
    w.FlatPath(path);
    if (path) FDisposePath(path);
  }
  w.I16(kTagEnd);
  UHandle h = AZNewHandle(int32(w.bytes.size()));
  if (!h) return mFullErr;
  std::memcpy(*h, w.bytes.data(), w.bytes.size());
  *info = h;
  return mgNoErr;
}

// ---- Reading ----

int32 LinkReadInfo(int32 value, UHandle handle, Path viPath, int32 expectedCode) {
  Info info;
  if (!ParseHandle(handle, info) || info.cls != LinkClassIndex(expectedCode)) {
    DBPrintf("LinkReadInfo: damaged link information");
    return kLinkInfoDamaged;
  }
  // Every descriptor is brought to native form before anything is made.
  uInt32 version = DescrVersion(info.cls, value);
  std::vector<std::vector<uInt8>> descrs(info.entries.size());
  for (size_t i = 0; i < info.entries.size(); ++i)
    if (!NativeDescr(*handle, info.entries[i], version, descrs[i])) {
      DBPrintf("LinkReadInfo: a descriptor that does not hold together");
      return kLinkInfoDamaged;
    }
  // The places of a data space's externs are offsets into it: each must lie
  // in its data (or be the proxy slot), as the patch procedures require.
  if (info.cls == kLinkVIDS) {
    UHandle ds = reinterpret_cast<UHandle>(value);
    int32 size = ds && *ds ? DSGetHandleSize(ds) : 0;
    for (const Entry &entry : info.entries)
      for (int32 place : entry.places)
        if (place != kDSProxySlot && (place < kDSPlaceMin || place > size - 4)) {
          DBPrintf("LinkReadInfo: a place outside the data space");
          return kLinkInfoDamaged;
        }
  }
  if (FindPublic(info.name, info.cls)) {
    DBPrintf("LinkReadInfo: the public %p exists already", info.name);
    return kLinkInfoDamaged;
  }
  // The public's path is the owner's (the VI keeps it), as for every
  // public but code modules and library functions.
  int32 nameOff = 0;
  int32 bucket = LinkInternName(info.name, &nameOff);
  int32 pub = kxlink::NewPublicRecord(value, nameOff, nullptr, info.cls, viPath, bucket);
  if (!pub) return kLinkInfoDamaged;
  // Loads below may add records: the public is named by index throughout.
  const uInt32 engineVersion = kEngineVersion;
  int32 status = 1;
  bool loadsAllowed = true;
  for (size_t i = 0; i < info.entries.size(); ++i) {
    const Entry &entry = info.entries[i];
    const int32 tc = entry.cls;
    int32 dup = 0;
    for (int32 e = R(pub).myExterns; e && !dup; e = R(e).myExterns)
      if (LinkClassOf(R(e)) == tc && PStrCaseCmp(LinkNameText(R(e).name), entry.name) == 0) dup = e;
    if (dup) {
      Alert("Purging redundant reference");
      MergePlaces(dup, entry.places);
      continue;
    }
    int32 list = kxlink::NewList();
    for (int32 place : entry.places)
      if (!list || kxlink::ListAdd(&list, place) != mgNoErr) {
        DBAssert(__FILE__, __LINE__, "LinkReadInfo: the place list cannot grow");
        break;
      }
    int32 descr = descrs[i].empty() ? 0 : kxlink::CopyDescrBytes(descrs[i].data(), int32(descrs[i].size()));
    Path entryPath = nullptr;
    FUnFlattenPathMax(*handle + entry.pathAt, &entryPath, int32(entry.pathSize));
    if (entryPath && !FIsAPath(entryPath)) {
      FDisposePath(entryPath);
      entryPath = nullptr;
    }
    int32 targetNameOff = 0;
    int32 targetBucket = LinkInternName(entry.name, &targetNameOff);
    int32 e = kxlink::NewExternRecord(pub, tc, targetNameOff, descr, list, entryPath);
    if (!e) {
      if (entryPath) FDisposePath(entryPath);
      DBAssert(__FILE__, __LINE__, "LinkReadInfo: the link table cannot grow");
      break;
    }
    // Old library VIs and controls now built in stay unresolved: the
    // diagram loader replaces their nodes.
    const LinkNeighbours &hooks = LinkNeighbourHooks();
    bool builtIn = version < engineVersion &&
                   ((tc == kLinkKXIN && hooks.builtInVIName && hooks.builtInVIName(entry.name)) ||
                    (tc == kLinkKXCC && hooks.builtInControlName && hooks.builtInControlName(entry.name)));
    int32 result = 0;
    int32 target = FindPublic(entry.name, tc == kLinkKXPR ? kLinkKXIN : tc);
    Path resolved = ResolvedPath(R(e).path, viPath);
    if (target && resolved) {
      result = FPathCmp(resolved, R(target).path) == 0 ? 2 : 1;
    } else if (!target && loadsAllowed && !builtIn) {
      if (LinkLoadProc load = kxlink::ClassRec(tc).load) {
        kxlink::NameUse(targetNameOff, 1);
        result = load(entry.name, viPath, resolved, LinkClassCode(info.cls), LinkDescr(R(e).descr), 0);
        kxlink::NameUse(targetNameOff, -1);
        if (result == 1 || result == 2 || result == 6) target = FindPublic(entry.name, tc == kLinkKXPR ? kLinkKXIN : tc);
      }
    }
    if (target) {
      LinkResolve(targetBucket, target);
    } else if (LinkUnpatchProc unpatch = kxlink::ClassRec(tc).unpatch) {
      unpatch(e, -1);
    }
    if (result == 1) {
      DBPrintf("%z looked for %z but got %z", viPath, resolved, target ? R(target).path : nullptr);
      MarkFoundElsewhere(pub, tc);
    }
    if (resolved) FDisposePath(resolved);
    if (result) status = result;
    if (result == 5) break;
    if (result == 6) loadsAllowed = false;
  }
  LinkResolve(bucket, pub);
  return status;
}

// ---- Listing, redirecting, renaming ----

int32 LinkListInfoFiles(UHandle handle, void *arg, LinkFileLister lister) {
  Info info;
  if (!ParseHandle(handle, info) || !lister) return kLinkInfoDamaged;
  int32 result = 0;
  for (const Entry &entry : info.entries) {
    Path path = nullptr;
    FUnFlattenPathMax(*handle + entry.pathAt, &path, int32(entry.pathSize));
    if (path && !FIsAPath(path)) {
      FDisposePath(path);
      path = nullptr;
    }
    if (!path && entry.cls == kLinkKXSB) {
      // A code module is looked for by its name next to the referrer (one
      // level up when the referrer is a code module itself).
      path = FMakePath(nullptr, kRelPath, nullptr);
      uInt8 name[256];
      std::memcpy(name, entry.name, 1 + entry.name[0]);
      if (!std::memchr(name + 1, '.', name[0]) && name[0] <= 251) {
        std::memcpy(name + 1 + name[0], ".ksb", 4);
        name[0] = uInt8(name[0] + 4);
      }
      uInt8 parent[1] = {0};
      if (path && info.cls == kLinkKXSB) FAppendName(path, parent);
      if (path) FAppendName(path, name);
    }
    if (!path) continue;
    // The lister takes the file-type number of the target's file. A
    // datalog-retrieval reference names a VI file; the other classes name
    // no file of their own and are not listed.
    int32 fileType = 0;
    switch (entry.cls) {
      case kLinkKXIN: case kLinkKXPR: fileType = kLinkCodeKXIN; break;
      case kLinkKXCC: fileType = kLinkCodeKXCC; break;
      case kLinkKXSB: fileType = kLinkCodeKXSB; break;
      case kLinkXFun: fileType = kLinkCodeXFun; break;
      default: break;
    }
    if (fileType) result = lister(path, FileTypeToTypeEnum(fileType, LinkClassCode(info.cls)), arg);
    FDisposePath(path);
  }
  return result;
}

int32 LinkRenameInfo(UHandle handle, ConstPStr newName) {
  Info info;
  if (!newName || newName[0] == 0 || !ParseHandle(handle, info)) return kLinkInfoDamaged;
  int32 size = AZGetHandleSize(handle);
  std::vector<uInt8> out(*handle, *handle + info.nameAt);
  out.insert(out.end(), newName, newName + 1 + newName[0]);
  if (!(newName[0] & 1)) out.push_back(0);
  out.insert(out.end(), *handle + info.nameEnd, *handle + size);
  if (AZSetHandleSize(handle, int32(out.size())) != mgNoErr) return mFullErr;
  std::memcpy(*handle, out.data(), out.size());
  return mgNoErr;
}

int32 LinkRedirectInfo(UHandle handle, Path ownerNewPath, const LinkRenameEntry *table, int32 count,
                       Bool32 *changed) {
  if (changed) *changed = 0;
  Info info;
  if (!ParseHandle(handle, info) || count < 0 || (count && !table)) return kLinkInfoDamaged;
  if (info.entries.empty()) return mgNoErr;
  int32 size = AZGetHandleSize(handle);
  std::vector<uInt8> out(*handle, *handle + info.entries.front().start);
  bool any = false;
  for (const Entry &entry : info.entries) {
    const LinkRenameEntry *hit = nullptr;
    for (int32 k = 0; k < count && !hit; ++k)
      if (table[k].oldName && PStrCaseCmp(table[k].oldName, entry.name) == 0 && FIsAPath(table[k].newPath))
        hit = &table[k];
    if (!hit) {
      out.insert(out.end(), *handle + entry.start, *handle + entry.end);
      continue;
    }
    any = true;
    Writer w;
    w.I16(kTagExtern);
    w.Code(entry.cls);
    uInt8 name[256];
    if (FNamePtr(hit->newPath, name) != mgNoErr || name[0] == 0) std::memcpy(name, entry.name, 1 + entry.name[0]);
    w.Name(name);
    w.I32(int32(entry.places.size()));
    for (int32 place : entry.places) w.I32(place);
    const uInt8 *d = *handle + entry.descrAt;
    w.bytes.insert(w.bytes.end(), d, d + 2 * (entry.descrWords + 1));
    Path rel = FEmptyPath(nullptr);
    if (rel && (!FIsAPath(ownerNewPath) || FRelPath(ownerNewPath, hit->newPath, rel) != mgNoErr)) {
      FDisposePath(rel);
      rel = nullptr;
    }
    w.FlatPath(rel ? rel : hit->newPath);
    if (rel) FDisposePath(rel);
    out.insert(out.end(), w.bytes.begin(), w.bytes.end());
  }
  out.insert(out.end(), *handle + info.entries.back().end, *handle + size);
  if (!any) return mgNoErr;
  if (AZSetHandleSize(handle, int32(out.size())) != mgNoErr) return mFullErr;
  std::memcpy(*handle, out.data(), out.size());
  if (changed) *changed = 1;
  return mgNoErr;
}
