// The linker's stores: the link-class table, the record table with its free
// marks, the record buckets, the name heap with its sorted name chains and
// the link heap of place lists and blocks; record allocation, the fix-up
// after heap compaction and the diagnostic dump.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kxclasses.h"
#include "kxlinker.h"
#include "kxload.h"
#include "linkindex.h"
#include "linkint.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "memzone.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgprintf.h"

namespace {

struct LinkerStores {
  LinkClassRec *classes = nullptr;  // the start-up buffer of nine classes
  int32 *buckets = nullptr;         // the start-up buffer of 751 record indexes
  UHandle records = nullptr;        // AZ handle of LinkRec
  OHeap names = nullptr;            // 'NAME': root of 751 name-chain heads
  OHeap links = nullptr;            // 'LKHP': place lists and blocks
};
LinkerStores gL;

// Indexes beside the chains, so that a name or a public is found without
// walking a bucket: the name record of each case-folded name, and per name
// record its public of each class and its waiting (unresolved) externs.
// The chains stay the order of record.
struct NameLinks {
  int32 waitFirst, waitLast, waitCount;
  int32 publics[kLinkClassCount];
  bool Empty() const {
    if (waitCount) return false;
    for (int32 p : publics)
      if (p) return false;
    return true;
  }
};
// A name record of a bucket and the order key of its name (below).
struct NameEntry {
  uint64_t order;
  int32 off;
};
struct LinkIndexes {
  // Each bucket's name records in the order of its chain (ascending, case
  // folded), so that a name is found, placed or unlinked by binary search;
  // most steps of the search compare order keys and do not read the name.
  std::vector<NameEntry> names[kLinkBuckets];
  // Name records by a 64-bit hash of the folded name (FNV-1a), so that a
  // known name is found without the search; a name whose hash another
  // holds is found by the search alone.
  kxlink::FlatIndex<uint64_t, int32, 0> nameKeys;
  // The last public LinkLookupPublic found: callers look the same owner up
  // for each of its externs.
  struct {
    uInt8 name[256] = {};
    int32 cls = -1, index = 0;
  } lastLookup;
  // By name record: one table for both, so that adding or resolving an
  // extern finds its name's public and waiting list in one place.
  kxlink::FlatIndex<int32, NameLinks, 0> links;
};
// Constant-initialised, so that it is there before any other file's start-up
// code and stays until every such file's clean-up has run.
constinit LinkIndexes gIndexes;
inline LinkIndexes &X() { return gIndexes; }
LinkRec &R(int32 i) { return reinterpret_cast<LinkRec *>(*gL.records)[i]; }
LinkRec &Header() { return R(0); }

// The name record: next, useCount, then the length-byte name.
constexpr int32 kNameNext = 0, kNameUse = 4, kNameText = 8;
int32 &NameWord(int32 off, int32 at) { return kx::OHeapWord(gL.names, off + at); }
UPtr NameText(int32 off) { return *gL.names + off + kNameText; }
int32 &NameHead(int32 bucket) { return kx::OHeapWord(gL.names, OHeapRoot(gL.names) + 4 * bucket); }

// %4c prints a code's bytes as they lie in memory: a code held as a number
// (first character in the high byte) is turned into that order.
inline int32 Chars(int32 code) { return int32(__builtin_bswap32(uInt32(code))); }

// Bytes with A-Z folded to a-z, all others as they are.
struct FoldTable {
  uInt8 t[256];
  constexpr FoldTable() : t() {
    for (int32 c = 0; c < 256; ++c) t[c] = uInt8((c >= 'A' && c <= 'Z') ? c + 32 : c);
  }
};
constexpr FoldTable kFold{};
inline uInt8 Fold(uInt8 c) { return kFold.t[c]; }

// Case-insensitive order of two length-byte names (A-Z folded only).
int32 NameCompare(ConstPStr a, ConstPStr b) {
  const int32 n = a[0] < b[0] ? a[0] : b[0];
  for (int32 i = 1; i <= n; ++i) {
    if (a[i] == b[i]) continue;
    const uInt8 x = Fold(a[i]), y = Fold(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a[0] == b[0] ? 0 : (a[0] < b[0] ? -1 : 1);
}

// A name's bucket (the hash of LinkNameHash), its 64-bit key and its order
// key in one pass over the bytes. The order key is the first eight folded
// bytes, the first in the high byte, padded with zeros: names whose order
// keys differ sort as their keys do, so only names with equal keys are
// compared byte by byte.
struct NameHashes {
  int32 bucket;
  uint64_t key;
  uint64_t order;
};
NameHashes HashName(ConstPStr name) {
  uInt32 h = 0;
  uint64_t k = 14695981039346656037ull, order = 0;
  for (int32 i = 1; i <= name[0]; ++i) {
    const uInt8 c = Fold(name[i]);
    h = (h << 4) + c;
    if (const uInt32 g = h & 0xF0000000u) {
      h ^= g >> 24;
      h &= ~g;
    }
    k = (k ^ c) * 1099511628211ull;
    if (i <= 8) order |= uint64_t(c) << (64 - 8 * i);
  }
  return {int32(h % kLinkBuckets), k ? k : 1, order};
}

// The order of a bucket's name record against a name with its order key.
int32 EntryCompare(const NameEntry &e, uint64_t order, ConstPStr name) {
  if (e.order != order) return e.order < order ? -1 : 1;
  return NameCompare(NameText(e.off), name);
}

// The place of a name among its bucket's name records: the index of the
// first that does not sort before it; `found` when that one is the name.
int32 NameSlot(int32 bucket, uint64_t order, ConstPStr name, bool *found) {
  const std::vector<NameEntry> &v = X().names[bucket];
  int32 lo = 0, hi = int32(v.size());
  while (lo < hi) {
    const int32 mid = (lo + hi) / 2;
    if (EntryCompare(v[size_t(mid)], order, name) < 0) lo = mid + 1;
    else hi = mid;
  }
  *found = lo < int32(v.size()) && EntryCompare(v[size_t(lo)], order, name) == 0;
  return lo;
}

void FreeNameRecord(int32 off) {
  const NameHashes hashes = HashName(NameText(off));
  const int32 bucket = hashes.bucket;
  std::vector<NameEntry> &v = X().names[bucket];
  // The records of one order key lie together: the first of them is found
  // by its key, and the record among them by its offset.
  int32 lo = 0, hi = int32(v.size());
  while (lo < hi) {
    const int32 mid = (lo + hi) / 2;
    if (v[size_t(mid)].order < hashes.order) lo = mid + 1;
    else hi = mid;
  }
  int32 slot = lo;
  while (slot < int32(v.size()) && v[size_t(slot)].order == hashes.order && v[size_t(slot)].off != off) ++slot;
  if (slot == int32(v.size()) || v[size_t(slot)].off != off) {
    DBAssert(__FILE__, __LINE__, "name record not in its chain");
    return;
  }
  const int32 next = NameWord(off, kNameNext);
  if (slot > 0) NameWord(v[size_t(slot - 1)].off, kNameNext) = next;
  else NameHead(bucket) = next;
  v.erase(v.begin() + slot);
  if (const int32 *k = X().nameKeys.Find(hashes.key); k && *k == off) X().nameKeys.Erase(hashes.key);
  if (X().lastLookup.index && R(X().lastLookup.index).name == off) X().lastLookup.index = 0;
  DisposeOHeapObj(gL.names, off);
}

const char *kDumpWordsUnknownClass = "unknown linker class:%4c\n";

void Out(TRec text, const char *s) {
  if (text) TInsert(text, reinterpret_cast<const uInt8 *>(s), int32(std::strlen(s)));
}
template <class... A>
void OutF(TRec text, const char *format, A... args) {
  char buf[600];
  int32 n = SPrintf(nullptr, format, args...);
  if (n >= int32(sizeof buf)) n = int32(sizeof buf) - 1;
  SPrintf(buf, format, args...);
  if (text) TInsert(text, reinterpret_cast<const uInt8 *>(buf), int32(std::strlen(buf)));
}

// The descriptor as text: its 16-bit words in hexadecimal, eight a line.
void DumpDescr(TRec text, int32 descr) {
  const uInt8 *d = static_cast<const uInt8 *>(LinkDescr(descr));
  if (!d) {
    Out(text, "    descr:none\n");
    return;
  }
  Out(text, "    descr:\n");
  int32 len = kxlink::DescrSize(descr);
  std::string line;
  for (int32 i = 0; i + 1 < len; i += 2) {
    uInt16 w = 0;
    std::memcpy(&w, d + i, 2);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s0x%04X", (i % 16) ? " " : "      ", unsigned(w));
    line += buf;
    if (i % 16 == 14 || i + 3 >= len) {
      line += "\n";
      Out(text, line.c_str());
      line.clear();
    }
  }
}

void DumpExtern(TRec text, int32 e) {
  LinkRec x = R(e);
  int32 ownerCode = LinkClassCode(LinkClassOf(R(x.block)));
  OutF(text, "    EXTIDX = 0x%lx, %4c->%4c\n", long(e), Chars(ownerCode), Chars(LinkClassCode(LinkClassOf(x))));
  OutF(text, "    name:%p\n", LinkNameText(x.name));
  DumpDescr(text, x.descr);
  int32 n = LinkListCount(x.list);
  OutF(text, "    my public:0x%lx, @%ld offsets\n", long(x.block), long(n));
  for (int32 i = 0; i < n; ++i) OutF(text, "      0x%lx\n", long(LinkListEntry(R(e).list, i)));
  if (R(e).flags & kLinkFlagUnresolved) {
    Out(text, "   not resolved\n");
  } else {
    OutF(text, "    resolution: 0x%lx\n", long(R(e).next));
    OutF(text, "    block: 0x%lx\n", long(R(R(e).next).block));
  }
}

}  // namespace

// ---- Stores ----

MgErr InitLinker() {
  if (gL.records) return mgNoErr;
  const StartupBuffers &b = MemStartupBuffers();
  gL.classes = reinterpret_cast<LinkClassRec *>(b.linkerClasses);
  gL.buckets = reinterpret_cast<int32 *>(b.linkerNames);
  if (!gL.classes || !gL.buckets) {
    DBAssert(__FILE__, __LINE__, "InitLinker before the memory start-up");
    return mFullErr;
  }
  struct Row {
    const char *code;
    LinkPatchProc patch;
    LinkUnpatchProc unpatch;
    LinkLoadProc load;
    int32 flags;
  };
  static const Row kRows[kLinkClassCount] = {
      {"KXIN", InstPatchMethod, InstUnpatchKXIN, VILoadProc, 0},
      {"VIDS", DSPatch, DSUnpatch, nullptr, kLinkClassHasBlock},
      {"FPHP", nullptr, nullptr, nullptr, 0},
      {"KXSB", SubrPatch, SubrUnpatch, SubrLoadMethod, 0},
      {"GENH", HandlePatch, HandleUnpatch, HandleLoadProc, 0},
      {"BDHP", nullptr, nullptr, nullptr, 0},
      {"KXCC", InstPatchKXCC, InstUnpatchKXCC, ControlLoadProc, 0},
      {"XFun", XFunPatch, XFunUnpatch, XFunLoadProc, 0},
      {"KXPR", InstPatchMethod, InstUnpatchKXIN, VILoadProc, 0},
  };
  for (int32 i = 0; i < kLinkClassCount; ++i) {
    std::memcpy(gL.classes[i].code, kRows[i].code, 4);
    gL.classes[i].patch = kRows[i].patch;
    gL.classes[i].unpatch = kRows[i].unpatch;
    gL.classes[i].load = kRows[i].load;
    gL.classes[i].flags = kRows[i].flags;
  }
  gL.links = NewOHeap(kLinkHeapSize, kOHeapKindLKHP, 0, 0);
  gL.names = NewOHeap(kLinkNameHeapSize, kOHeapKindNAME, kLinkBuckets * 4, kClassGenericObject);
  gL.records = AZNewHClr(kLinkInitialRecords * int32(sizeof(LinkRec)));
  kxlink::gLinkRecords = gL.records;
  if (!gL.links || !gL.names || !gL.records) {
    DBAssert(__FILE__, __LINE__, "the linker's heaps cannot be created");
    ExitLinker();
    return mFullErr;
  }
  std::memset(gL.buckets, 0, kLinkBuckets * 4);
  kxlink::gBuckets = gL.buckets;
  kxlink::gClasses = gL.classes;
  std::memset(kxlink::gBucketTails, 0, sizeof kxlink::gBucketTails);
  std::memset(kxlink::gBucketLastPublics, 0, sizeof kxlink::gBucketLastPublics);
  X().links.Clear();
  kxlink::gSide.assign(kLinkInitialRecords, kxlink::RecSide{});
  LinkRec &h = Header();
  h.flags = int32(kLinkHeaderFlags);
  h.name = 1;
  h.block = kLinkInitialRecords;
  h.list = kLinkInitialRecords - 1;
  std::memcpy(&h.descr, " LINKER ", 8);
  for (int32 i = 1; i < kLinkInitialRecords; ++i) R(i).flags = int32(kLinkFreeFlags);
  InstallLinkerObjHooks();
  return mgNoErr;
}

void ExitLinker() {
  if (gL.records) {
    for (int32 i = 1; i < LinkRecCapacity(); ++i) {
      LinkRec &r = R(i);
      // The paths that belong to the records: every extern's, and the
      // publics whose class owns it (code modules and library functions).
      if (LinkInUse(r) && r.path &&
          ((r.flags & kLinkFlagExtern) || LinkClassOf(r) == kLinkKXSB || LinkClassOf(r) == kLinkXFun))
        FDisposePath(r.path);
      // A resource handle belongs to its public.
      if (LinkInUse(r) && (r.flags & kLinkFlagPublic) && !(r.flags & kLinkFlagAlias) &&
          LinkClassOf(r) == kLinkGENH && r.block)
        AZDisposeHandle(reinterpret_cast<UHandle>(r.block));
    }
    AZDisposeHandle(gL.records);
  }
  if (gL.names) DisposeOHeap(gL.names);
  if (gL.links) DisposeOHeap(gL.links);
  if (gL.buckets) std::memset(gL.buckets, 0, kLinkBuckets * 4);
  if (gL.classes) std::memset(gL.classes, 0, kLinkClassCount * sizeof(LinkClassRec));
  if (ObjNeighbourHooks().holders[kHolderLinker] == FixLOExtLinks) ObjNeighbourHooks().holders[kHolderLinker] = nullptr;
  gL = LinkerStores{};
  kxlink::gLinkRecords = nullptr;
  for (std::vector<NameEntry> &v : X().names) v.clear();
  X().nameKeys.Clear();
  X().lastLookup.index = 0;
  kxlink::gBuckets = nullptr;
  kxlink::gClasses = nullptr;
  std::memset(kxlink::gBucketTails, 0, sizeof kxlink::gBucketTails);
  std::memset(kxlink::gBucketLastPublics, 0, sizeof kxlink::gBucketLastPublics);
  X().links.Clear();
  kxlink::gSide.clear();
}

Bool32 LinkerStarted() { return gL.records != nullptr; }
const LinkClassRec *LinkClassTable() { return gL.classes; }
LinkRec *LinkRecAt(int32 index) { return &R(index); }
int32 LinkRecCapacity() { return Header().block; }
int32 LinkFreeCount() { return Header().list; }
int32 LinkNextFree() { return Header().name; }
OHeap LinkNameHeap() { return gL.names; }
OHeap LinkListHeap() { return gL.links; }
int32 LinkBucketHead(int32 bucket) { return gL.buckets[bucket]; }

// ---- Names ----

int32 LinkNameHash(ConstPStr name) {
  if (!name) {
    DBAssert(__FILE__, __LINE__, "LinkNameHash: null name");
    return 0;
  }
  return HashName(name).bucket;
}

int32 LinkClassIndex(int32 code) {
  switch (code) {
    case kLinkCodeKXIN: return kLinkKXIN;
    case kLinkCodeVIDS: return kLinkVIDS;
    case kLinkCodeFPHP: return kLinkFPHP;
    case kLinkCodeKXSB: return kLinkKXSB;
    case kLinkCodeGENH: return kLinkGENH;
    case kLinkCodeBDHP: return kLinkBDHP;
    case kLinkCodeKXCC: return kLinkKXCC;
    case kLinkCodeXFun: return kLinkXFun;
    case kLinkCodeKXPR: return kLinkKXPR;
    case kLinkCodeNONE: return kLinkNONE;
    default: return -1;
  }
}

int32 LinkClassCode(int32 index) {
  static const int32 kCodes[kLinkClassCount] = {kLinkCodeKXIN, kLinkCodeVIDS, kLinkCodeFPHP,
                                                kLinkCodeKXSB, kLinkCodeGENH, kLinkCodeBDHP,
                                                kLinkCodeKXCC, kLinkCodeXFun, kLinkCodeKXPR};
  if (index == kLinkNONE) return kLinkCodeNONE;
  return (index >= 0 && index < kLinkClassCount) ? kCodes[index] : 0;
}

int32 LinkInternName(ConstPStr name, int32 *nameOffset) {
  const NameHashes hashes = HashName(name);
  const int32 bucket = hashes.bucket;
  if (const int32 *k = X().nameKeys.Find(hashes.key); k && NameCompare(NameText(*k), name) == 0) {
    *nameOffset = *k;
    return bucket;
  }
  bool found = false;
  const int32 slot = NameSlot(bucket, hashes.order, name, &found);
  if (found) {
    *nameOffset = X().names[bucket][size_t(slot)].off;
    return bucket;
  }
  int32 obj = NewOHeapObj(gL.names, name[0] + 9, kClassLName);
  if (!obj) {
    DBAssert(__FILE__, __LINE__, "LinkInternName: the name heap is full");
    *nameOffset = 0;
    return bucket;
  }
  std::vector<NameEntry> &v = X().names[bucket];
  const int32 next = slot < int32(v.size()) ? v[size_t(slot)].off : 0;
  NameWord(obj, kNameNext) = next;
  NameWord(obj, kNameUse) = 0;
  std::memcpy(NameText(obj), name, name[0] + 1);
  if (slot > 0) NameWord(v[size_t(slot - 1)].off, kNameNext) = obj;
  else NameHead(bucket) = obj;
  v.insert(v.begin() + slot, NameEntry{hashes.order, obj});
  if (!X().nameKeys.Find(hashes.key)) X().nameKeys.At(hashes.key) = obj;
  *nameOffset = obj;
  return bucket;
}

ConstPStr LinkNameText(int32 nameOffset) { return nameOffset ? NameText(nameOffset) : nullptr; }
int32 LinkNameUseCount(int32 nameOffset) { return nameOffset ? NameWord(nameOffset, kNameUse) : 0; }

Bool32 LinkNameExists(ConstPStr name) {
  const NameHashes hashes = HashName(name);
  if (const int32 *k = X().nameKeys.Find(hashes.key); k && NameCompare(NameText(*k), name) == 0) return 1;
  bool found = false;
  NameSlot(hashes.bucket, hashes.order, name, &found);
  return found;
}

int32 LinkFindPublic(int32 bucket, int32 classIndex, int32 nameOffset) {
  if (classIndex == kLinkKXPR) classIndex = kLinkKXIN;
  (void)bucket;  // a public of the name lies in the name's bucket
  const NameLinks *l = X().links.Find(nameOffset);
  return l && classIndex >= 0 && classIndex < kLinkClassCount ? l->publics[classIndex] : 0;
}

Bool32 LinkLookupPublic(ConstPStr name, int32 code, int32 *index) {
  int32 cls = LinkClassIndex(code);
  if (cls < 0 || cls == kLinkNONE) {
    DBAssert(__FILE__, __LINE__, "LinkLookupPublic: unknown link class");
    *index = 0;
    return 0;
  }
  if (cls == kLinkKXPR) cls = kLinkKXIN;
  // The public found last, when it still is the public of this name (the
  // same bytes) and class.
  auto &last = X().lastLookup;
  if (last.index && last.cls == cls && last.name[0] == name[0] && std::memcmp(last.name + 1, name + 1, name[0]) == 0 &&
      last.index < LinkRecCapacity()) {
    const LinkRec &r = R(last.index);
    if (LinkInUse(r) && (r.flags & kLinkFlagPublic) && LinkClassOf(r) == cls && r.name &&
        std::memcmp(NameText(r.name), name, name[0] + 1) == 0) {
      *index = last.index;
      return 1;
    }
  }
  int32 nameOff = 0;
  int32 bucket = LinkInternName(name, &nameOff);
  *index = LinkFindPublic(bucket, cls, nameOff);
  if (!*index && nameOff && NameWord(nameOff, kNameUse) == 0) FreeNameRecord(nameOff);
  if (*index) {
    std::memcpy(last.name, name, name[0] + 1);
    last.cls = cls;
    last.index = *index;
  }
  return *index != 0;
}

// ---- Records ----

int32 LinkNewRecord() {
  if (Header().list == 0) {
    int32 old = Header().block;
    // The table grows by 40 records; its block is given room ahead so that
    // a long run of additions copies it only a few times.
    MgErr err = ReserveHandleRoom(gL.records, (old + kLinkGrowBy) * int32(sizeof(LinkRec)));
    if (!err) err = AZSetHSzClr(gL.records, (old + kLinkGrowBy) * int32(sizeof(LinkRec)));
    if (err) {
      // The table stays as it was; the memory manager has noted the failure.
      DBMgErr(__FILE__, __LINE__, err, "LinkNewRecord: the link table cannot grow");
      return 0;
    }
    for (int32 i = old; i < old + kLinkGrowBy; ++i) R(i) = LinkRec{int32(kLinkFreeFlags), 0, 0, 0, 0, 0, 0, 0, nullptr};
    if (kxlink::gSide.size() < size_t(old + kLinkGrowBy)) kxlink::gSide.resize(size_t(old + kLinkGrowBy) * 2);
    Header().block = old + kLinkGrowBy;
    Header().list = kLinkGrowBy;
    Header().name = old;
  }
  int32 taken = Header().name;
  if (taken == 0) {
    DBAssert(__FILE__, __LINE__, "LinkNewRecord: no next free record");
    return 0;
  }
  R(taken).flags = 0;
  kxlink::gSide[size_t(taken)] = kxlink::RecSide{};
  Header().list -= 1;
  if (Header().list > 0) {
    int32 cap = Header().block, found = 0;
    for (int32 i = taken + 1; i < cap && !found; ++i)
      if (uInt32(R(i).flags) == kLinkFreeFlags) found = i;
    for (int32 i = 1; i < taken && !found; ++i)
      if (uInt32(R(i).flags) == kLinkFreeFlags) found = i;
    if (!found) DBAssert(__FILE__, __LINE__, "LinkNewRecord: free count without a free record");
    Header().name = found;
  } else {
    Header().name = 0;
  }
  return taken;
}

void LinkFreeRecord(int32 index) {
  if (index <= 0 || index >= LinkRecCapacity() || !LinkInUse(R(index))) {
    DBAssert(__FILE__, __LINE__, "LinkFreeRecord: not a record in use");
    return;
  }
  LinkRec r = R(index);
  if (r.name) {
    int32 &use = NameWord(r.name, kNameUse);
    if (--use <= 0) FreeNameRecord(r.name);
  }
  bool isAlias = (r.flags & kLinkFlagPublic) && (r.flags & kLinkFlagAlias);
  if (r.list && !isAlias) DisposeOHeapObj(gL.links, r.list);
  if (r.descr) DisposeOHeapObj(gL.names, r.descr);
  if ((r.flags & kLinkFlagExtern) && r.path) FDisposePath(r.path);
  R(index) = LinkRec{int32(kLinkFreeFlags), 0, 0, 0, 0, 0, 0, 0, nullptr};
  Header().name = index;
  Header().list += 1;
}

int32 LinkListCount(int32 list) { return list ? ObjListCount(gL.links, list) : 0; }
int32 LinkListEntry(int32 list, int32 index) { return ObjListEntry(gL.links, list, index); }

// ---- Compaction ----

void FixLOExtLinks(OHeap heap) {
  if (!gL.records || !heap) return;
  int32 kind = OHeapKind(heap);
  int32 cap = LinkRecCapacity();
  if (kind == kOHeapKindFPHP || kind == kOHeapKindBDHP) {
    for (int32 i = 1; i < cap; ++i) {
      LinkRec &r = R(i);
      if (!LinkInUse(r) || !(r.flags & kLinkFlagExtern) || !r.list) continue;
      if (R(r.block).block != reinterpret_cast<int32>(heap)) continue;
      int32 n = LinkListCount(r.list);
      for (int32 k = 0; k < n; ++k) {
        int32 &place = kx::OHeapWord(gL.links, R(i).list + 4 + 4 * k);
        if (place == -1) continue;
        if (CheckOHeapObjID(heap, place) != mgNoErr) {
          DBPrintf("FixLOExtLinks:bad obj!,heap 0x%lx,class %4c,obj 0x%lx", long(reinterpret_cast<intptr_t>(heap)),
                   Chars(LinkClassCode(LinkClassOf(R(i)))), long(place));
          DBAssert(__FILE__, __LINE__, "FixLOExtLinks: a place is not a live object");
          continue;
        }
        place = kx::OHeapForward(heap, place);
      }
    }
  } else if (heap == gL.links) {
    for (int32 i = 1; i < cap; ++i) {
      LinkRec &r = R(i);
      if (!LinkInUse(r) || !r.list) continue;
      if ((r.flags & kLinkFlagPublic) && (r.flags & kLinkFlagAlias)) continue;
      r.list = kx::OHeapForward(heap, r.list);
    }
  } else if (heap == gL.names) {
    for (int32 i = 1; i < cap; ++i) {
      LinkRec &r = R(i);
      if (!LinkInUse(r)) continue;
      r.name = kx::OHeapForward(heap, r.name);
      if (r.descr) r.descr = kx::OHeapForward(heap, r.descr);
    }
    // The name chains live in the heap itself: they are walked through the
    // old offsets (nothing has moved yet) and each link is forwarded.
    for (int32 b = 0; b < kLinkBuckets; ++b) {
      int32 cur = NameHead(b);
      NameHead(b) = kx::OHeapForward(heap, cur);
      while (cur) {
        int32 next = NameWord(cur, kNameNext);
        NameWord(cur, kNameNext) = kx::OHeapForward(heap, next);
        cur = next;
      }
    }
    SetOHeapRoot(heap, kx::OHeapForward(heap, OHeapRoot(heap)));
    for (std::vector<NameEntry> &v : X().names)
      for (NameEntry &e : v) e.off = kx::OHeapForward(heap, e.off);
    X().nameKeys.ForEach([heap](uint64_t, int32 &off) { off = kx::OHeapForward(heap, off); });
    X().links.Clear();
    for (int32 i = 1; i < cap; ++i) {
      const LinkRec &r = R(i);
      if (LinkInUse(r) && (r.flags & kLinkFlagPublic)) kxlink::IndexPublic(i);
    }
    // The waiting lists are keyed by name record: made again in the order
    // of the bucket chains.
    for (int32 b = 0; b < kLinkBuckets; ++b)
      for (int32 i = gL.buckets[b]; i; i = R(i).next)
        if (R(i).flags & kLinkFlagExtern) kxlink::WaitAppend(i);
  }
}

// ---- Dump ----

void LinkDumpPublic(TRec text, ConstPStr name, int32 code) {
  int32 cls = LinkClassIndex(code);
  if (cls < 0 || cls == kLinkNONE) {
    OutF(text, kDumpWordsUnknownClass, Chars(code));
    return;
  }
  int32 p = 0;
  if (!LinkLookupPublic(name, code, &p)) {
    OutF(text, "unknown public: name %p , class:%4c\n", name, Chars(code));
    return;
  }
  Out(text, "\n");
  OutF(text, "PUBIDX = 0x%lx, class:%4c\n", long(p), Chars(code));
  OutF(text, "name:%p\n", LinkNameText(R(p).name));
  OutF(text, "block:0x%lx\n", long(R(p).block));
  Out(text, "  Referenced by:\n");
  if (!R(p).refdBy) Out(text, "  No Referencers\n");
  for (int32 e = R(p).refdBy; e; e = R(e).refdBy) DumpExtern(text, e);
  Out(text, "  References to:\n");
  if (!R(p).myExterns) Out(text, "  No References\n");
  for (int32 e = R(p).myExterns; e; e = R(e).myExterns) DumpExtern(text, e);
}

void LinkDumpVI(TRec text, InstrHandle vi) {
  if (!vi) return;
  uInt8 name[256];
  std::memcpy(name, reinterpret_cast<InstrRec *>(*vi)->name, 256);
  for (int32 code : {LinkVIClassCode(vi), kLinkCodeFPHP, kLinkCodeBDHP, kLinkCodeVIDS}) LinkDumpPublic(text, name, code);
}

// ---- Shared helpers ----

namespace kxlink {

UHandle gLinkRecords = nullptr;
int32 *gBuckets = nullptr;
int32 gBucketTails[kLinkBuckets] = {};
int32 gBucketLastPublics[kLinkBuckets] = {};
std::vector<RecSide> gSide;
LinkClassRec *gClasses = nullptr;

void IndexPublic(int32 pub) {
  const int32 cls = LinkClassOf(R(pub));
  if (cls < kLinkClassCount) X().links.At(R(pub).name).publics[cls] = pub;
}
void UnindexPublic(int32 pub) {
  const int32 cls = LinkClassOf(R(pub)), name = R(pub).name;
  NameLinks *l = X().links.Find(name);
  if (!l || cls >= kLinkClassCount || l->publics[cls] != pub) return;
  l->publics[cls] = 0;
  if (l->Empty()) X().links.Erase(name);
}


int32 WaitingCount(int32 nameOffset) {
  const NameLinks *l = X().links.Find(nameOffset);
  return l ? l->waitCount : 0;
}
int32 FirstWaiting(int32 nameOffset) {
  const NameLinks *l = X().links.Find(nameOffset);
  return l ? l->waitFirst : 0;
}
void WaitAppend(int32 e) {
  NameLinks &w = X().links.At(R(e).name);
  Side(e).waitPrev = w.waitLast;
  Side(e).waitNext = 0;
  if (w.waitLast) Side(w.waitLast).waitNext = e;
  else w.waitFirst = e;
  w.waitLast = e;
  ++w.waitCount;
}
void WaitRemove(int32 e) {
  NameLinks *found = X().links.Find(R(e).name);
  if (!found || found->waitCount <= 0) {
    DBAssert(__FILE__, __LINE__, "a waiting extern without its name's list");
    return;
  }
  NameLinks &w = *found;
  RecSide &s = Side(e);
  if (s.waitPrev) Side(s.waitPrev).waitNext = s.waitNext;
  else w.waitFirst = s.waitNext;
  if (s.waitNext) Side(s.waitNext).waitPrev = s.waitPrev;
  else w.waitLast = s.waitPrev;
  s.waitPrev = s.waitNext = 0;
  if (--w.waitCount <= 0 && w.Empty()) X().links.Erase(R(e).name);
}

void NameUse(int32 nameOffset, int32 delta) {
  if (!nameOffset) return;
  int32 &use = NameWord(nameOffset, kNameUse);
  use += delta;
  if (use <= 0) FreeNameRecord(nameOffset);
}

void FreeNameIfUnused(int32 nameOffset) {
  if (nameOffset && NameWord(nameOffset, kNameUse) <= 0) FreeNameRecord(nameOffset);
}

void OverwriteName(int32 nameOffset, ConstPStr name) {
  if (nameOffset && NameText(nameOffset)[0] == name[0]) std::memcpy(NameText(nameOffset), name, name[0] + 1);
}

int32 CopyDescrBytes(const void *bytes, int32 size) {
  if (!bytes || size <= 0) return 0;
  int32 obj = NewOHeapObj(gL.names, size + 4, kClassTypeDescriptor);
  if (!obj) {
    DBAssert(__FILE__, __LINE__, "the name heap cannot hold a descriptor copy");
    return 0;
  }
  kx::OHeapWord(gL.names, obj) = size;
  std::memcpy(*gL.names + obj + 4, bytes, size);
  return obj;
}

int32 CopyDescr(const void *descriptor) {
  if (!descriptor) return 0;
  int16 len = 0;
  std::memcpy(&len, descriptor, 2);
  return CopyDescrBytes(descriptor, len < 2 ? 2 : len);
}

int32 DescrSize(int32 descrOffset) { return descrOffset ? kx::OHeapWord(gL.names, descrOffset) : 0; }

bool SetDescrBytes(int32 *descrOffset, const void *bytes, int32 size) {
  if (!bytes || size <= 0) {
    if (*descrOffset) DisposeOHeapObj(gL.names, *descrOffset);
    *descrOffset = 0;
    return true;
  }
  if (!*descrOffset) return (*descrOffset = CopyDescrBytes(bytes, size)) != 0;
  if (DescrSize(*descrOffset) != size && ResizeOHeapObj(gL.names, descrOffset, size + 4) != mgNoErr) return false;
  kx::OHeapWord(gL.names, *descrOffset) = size;
  std::memmove(*gL.names + *descrOffset + 4, bytes, size);
  return true;
}

int32 NewList() {
  int32 obj = NewOHeapObj(gL.links, 8, kClassList);
  if (obj) kx::OHeapWord(gL.links, obj) = 0;
  return obj;
}

int32 NewListOf(int32 place) {
  int32 obj = NewOHeapObj(gL.links, 8, kClassList);
  if (obj) {
    kx::OHeapWord(gL.links, obj) = 1;
    kx::OHeapWord(gL.links, obj + 4) = place;
  }
  return obj;
}

MgErr ListAdd(int32 *list, int32 value) { return ObjListInsert(gL.links, list, value, LinkListCount(*list)); }

int32 ListFind(int32 list, int32 value) { return list ? ObjListFind(gL.links, list, value) : -1; }
void ListDeleteAt(int32 list, int32 index) { ObjListDeleteAt(gL.links, list, index); }
void ListSet(int32 list, int32 index, int32 value) { kx::OHeapWord(gL.links, list + 4 + 4 * index) = value; }


}  // namespace kxlink

const void *LinkDescr(int32 descrOffset) { return descrOffset ? *gL.names + descrOffset + 4 : nullptr; }
