// The patch and unpatch procedures of the link classes: what a place is for
// each owner and target, what is written there and cleared again, the checks
// made on every place, and what else a link changes (callers and callees,
// the recursion alert of subVI nodes, the flags that mark a VI broken or in
// need of compilation, the data-space clones of reentrant VIs).
#include <cstring>
#include <string>
#include <vector>

#include "bigendian.h"
#include "failurelog.h"
#include "mainchain.h"
#include "kxclasses.h"
#include "kxdata.h"
#include "kxdataspace.h"
#include "kxdsdefaults.h"
#include "kxinstr.h"
#include "kxobjslots.h"
#include "kxlinker.h"
#include "kxload.h"
#include "kxneighbours.h"
#include "kxobjmsg.h"
#include "kxobjquery.h"
#include "kxrunctl.h"
#include "kxunitacc.h"
#include "linkint.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgextcode.h"
#include "mgmemory.h"
#include "mgprintf.h"
#include "mgrsrc.h"

using kxlink::R;

namespace {


// The places an index names: one, or all for -1.
// The indexes of the places a patch works on: all of them (-1), as the list
// stands now, or one.
struct IndexRange {
  // The range is half open: from is visited and to is not, so {0, 0} is an empty range and a loop
  // over it does nothing.
  int32 from, to;
  struct It {
    int32 k;
    int32 operator*() const { return k; }
    It &operator++() {
      ++k;
      return *this;
    }
    bool operator!=(const It &o) const { return k != o.k; }
  };
  It begin() const { return {from}; }
  It end() const { return {to}; }
};
// The count is read once, when the range is made, so a loop keeps its end even if the list changes
// meanwhile. With three places, -1 gives {0, 3} and place 1 gives {1, 2}, a single pass. An index
// outside the list is reported and gives the empty range, so the caller's loop writes nothing.
IndexRange PlaceIndexes(int32 e, int32 place) {
  int32 n = LinkListCount(R(e).list);
  if (place == -1) return {0, n};
  if (place >= 0 && place < n) return {place, place + 1};
  DBAssert(__FILE__, __LINE__, "a place index outside the extern's list");
  return {0, 0};
}
// The entry's meaning depends on the owner's class: an object id when the owner is a heap, a byte
// offset when it is a data space or a code module. The checks below must pass before it is used.
int32 PlaceAt(int32 e, int32 k) { return LinkListEntry(R(e).list, k); }

int32 OwnerClass(int32 e) { return LinkClassOf(R(R(e).block)); }
// The owner record's own block: a VI handle, a heap, a data-space handle or a module address,
// according to OwnerClass. MakeClone and RemoveClone change this word for a while, which redirects
// a patch to a clone without the patch procedures knowing.
int32 OwnerValue(int32 e) { return R(R(e).block).block; }

// The field is cleared after the disposal, so patching the same extern again does not dispose of
// the path twice.
void DropRecordedPath(int32 e) {
  if (R(e).path) FDisposePath(R(e).path);
  R(e).path = nullptr;
}

// ---- Checks on places ----

bool DSFrozen(UHandle dsh) { return !dsh || !*dsh || DSOf(dsh)->doNotPatch != 0; }

// words counts 4-byte words: an offset of 100 with two words needs a data space of at least 108
// bytes. Callers skip a place that fails, so one bad offset does not stop the others from being
// patched.
bool DSPlaceOK(UHandle dsh, int32 offset, int32 words, bool proxySlot) {
  if (proxySlot && offset == kDSProxySlot && words == 1) return true;
  if (offset >= kDSPlaceMin && offset + 4 * words <= DSGetHandleSize(dsh)) return true;
  DBAssert(__FILE__, __LINE__, "a data-space place outside the VI's data");
  return false;
}
// Places come from files and need not be 4-aligned (data spaces may be
// laid out packed): words are reached through a type of byte alignment.
typedef int32 UnalignedInt32 __attribute__((aligned(1)));
UnalignedInt32 &DSWord(UHandle dsh, int32 offset) { return *reinterpret_cast<UnalignedInt32 *>(*dsh + offset); }

bool CodePlaceOK(int32 offset) {
  if (offset >= kCodePlaceMin) return true;
  DBAssert(__FILE__, __LINE__, "a code-module place inside its header");
  return false;
}
UnalignedInt32 &CodeWord(int32 module, int32 offset) { return *reinterpret_cast<UnalignedInt32 *>(module + offset); }

// The id is proved live before its class is read. A class of 0 accepts an object of any class,
// which the VI procedures use; the module and function procedures name the one node class they can
// write to.
bool HeapPlaceOK(OHeap heap, int32 obj, int32 cls) {
  if (heap && obj > 0 && CheckOHeapObjID(heap, obj) == mgNoErr && (!cls || OHeapObjClass(heap, obj) == cls)) return true;
  DBAssert(__FILE__, __LINE__, "a heap place that is not a live object of its class");
  return false;
}
int32 &NodeFlags(OHeap heap, int32 obj) { return kx::OHeapWord(heap, obj); }

// ---- Callers and callees ----

int32 ListIndexOf(UHandle list, InstrHandle vi) {
  for (int32 i = 0; i < VIListCount(list); ++i)
    if (VIListAt(list, i) == vi) return i;
  return -1;
}
// True means that the list grew. A VI already listed and a failed add both give false, so
// InstPatch sends its notices for a real change and not for a repeated patch. The list is passed
// by address so that the add can set the caller's handle.
bool ListAddOnce(UHandle *list, InstrHandle vi) {
  if (ListIndexOf(*list, vi) >= 0) return false;
  return VIListAdd(list, vi) == mgNoErr;
}
bool ListRemove(UHandle list, InstrHandle vi) {
  int32 i = ListIndexOf(list, vi);
  if (i < 0) return false;
  int32 n = VIListCount(list);
  UPtr p = *list + 2;
  // The list is a 16-bit count followed by packed 4-byte entries. With four entries and i = 1, the
  // 8 bytes from the third entry on move down to the second's place. The regions overlap, so
  // memmove is needed.
  std::memmove(p + 4 * i, p + 4 * (i + 1), 4 * (n - 1 - i));
  int16 count = int16(n - 1);
  std::memcpy(*list, &count, 2);
  return true;
}

void Reevaluate(InstrHandle vi) {
  if (auto *f = LinkNeighbourHooks().setVIBadAndCallers) f(vi);
}
void MarkNeedsCompile(InstrHandle vi) {
  if (!vi) return;
  if (auto *f = LinkNeighbourHooks().viMarkNeedsCompile) f(vi);
  else Rec(vi)->state |= 0x1000;
}
void HierarchyNotice(InstrHandle vi) {
  if (auto *f = LinkNeighbourHooks().hierarchyChanged) f(vi);
}

// The list order: callee first, then the caller (each only when listed).
void Reorder(InstrHandle caller, InstrHandle callee) {
  // Both answers are taken before anything is removed, since IsVIInList would say no afterwards.
  // Both VIs leave the list before either goes back, so the callee is inserted first whatever
  // their old order was.
  bool callerListed = IsVIInList(caller), calleeListed = IsVIInList(callee);
  if (callerListed) RemoveVIFromList(caller);
  if (calleeListed) RemoveVIFromList(callee);
  if (calleeListed) InsertVIInList(callee);
  if (callerListed) InsertVIInList(caller);
}

// Names are Pascal strings: byte 0 is the length and the characters run from 1 to that length.
// Only A to Z are folded, by adding 32 (65 becomes 97); other bytes, accented letters included,
// must be equal.
bool SameName(ConstPStr a, ConstPStr b) {
  if (a[0] != b[0]) return false;
  for (int32 i = 1; i <= a[0]; ++i) {
    uInt8 x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = uInt8(x + 32);
    if (y >= 'A' && y <= 'Z') y = uInt8(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Whether calling `callee` from `caller` would be recursive: the callee's
// name is the caller's or that of a VI up its callers lists (not through
// proxy callers).
bool IsRecursive(InstrHandle caller, InstrHandle callee) {
  if (!caller || !callee) return false;
  // The walk starts at the caller itself, so a VI that calls itself is found in the first round.
  // If A calls B and B calls C, a link from C to A visits C, B and then A, whose name matches.
  std::vector<InstrHandle> todo{caller}, seen;
  while (!todo.empty()) {
    InstrHandle v = todo.back();
    todo.pop_back();
    bool visited = false;
    // A VI can be reached through several callers; skipping those already seen also ends the walk
    // if the lists form a loop.
    for (InstrHandle s : seen) visited = visited || s == v;
    if (visited) continue;
    seen.push_back(v);
    if (SameName(Rec(v)->name, Rec(callee)->name)) return true;
    // A proxy caller's own name was compared above; the VIs that call it are not followed.
    if (Rec(v)->viType == kVITypeProxyCaller) continue;
    UHandle callers = Rec(v)->callers;
    for (int32 i = 0; i < VIListCount(callers); ++i) todo.push_back(VIListAt(callers, i));
  }
  return false;
}

void RecursionAlert(InstrHandle callee) {
  uInt8 text[256];
  UHandle format = nullptr;
  ResFileRefNum chain = MainResChain();
  if (chain && RGet(chain, kx::FourCC("STR "), 2023, &format) == mgNoErr && format && *format) {
    uInt8 f[256];
    std::memcpy(f, *format, (*format)[0] + 1);
    PPrintfp(text, f, Rec(callee)->name);
  } else {
    PPrintf(text, "%p cannot be called here: a VI cannot call itself, directly or through its subVIs.",
            Rec(callee)->name);
  }
  if (format && chain) RRelease(format);
  if (auto *alert = LinkNeighbourHooks().alert) alert(text);
  else kx::RecordRaised({kx::RaisedFailure::Alert, "", 0, 0, std::string(reinterpret_cast<char *>(text + 1), text[0])});
}

// Whether the callee's connector pane matches what the extern recorded.
bool DescriptorMatches(int32 e, InstrHandle callee, int32 externCls) {
  int32 d = R(e).descr;
  if (!d) return true;
  UHandle conn = Rec(callee)->connTM;
  int32 connSize = conn ? DSGetHandleSize(conn) : 0;
  const uInt8 *rec = static_cast<const uInt8 *>(LinkDescr(d));
  int32 recSize = kxlink::DescrSize(d);
  if (externCls == kLinkKXPR && Rec(callee)->viType == kVITypeNormal) {
    // A cluster of two: the datalog record's type, then the connector pane.
    int16 len = 0, code = 0, count = 0;
    if (recSize < 6) return false;
    std::memcpy(&len, rec, 2);
    std::memcpy(&code, rec + 2, 2);
    std::memcpy(&count, rec + 4, 2);
    if ((code & 0xFF) != 0x50 || count != 2 || len != recSize) return false;
    int16 firstLen = 0;
    if (recSize < 8) return false;
    std::memcpy(&firstLen, rec + 6, 2);
    // What follows the first element is the connector pane's type. A record of 40 bytes with a
    // first element of 14 leaves 40 - 6 - 14 = 20 bytes, which must equal the callee's pane both
    // in size and byte for byte.
    int32 rest = recSize - 6 - firstLen;
    return firstLen >= 2 && rest == connSize && connSize >= 0 && std::memcmp(rec + 6 + firstLen, *conn, connSize) == 0;
  }
  return recSize == connSize && (connSize == 0 || std::memcmp(rec, *conn, connSize) == 0);
}

// A VI owner (KXIN, KXCC) carries the link in its callee and caller lists and in its bad-link
// flags; a heap owner carries it in the nodes that the places name. viCode chooses between the
// subVI flags and the control flags.
void InstPatch(int32 pub, int32 e, int32 place, int32 viCode) {
  DropRecordedPath(e);
  // An alias record's block names the real public and not a VI, so it is followed before block is
  // read as the callee's handle.
  if (R(pub).flags & kLinkFlagAlias) {
    int32 real = R(pub).block;
    DBPrintf("InstPatchMethod: public: %p, %d; alias: %p, %d", LinkNameText(R(pub).name), int(LinkClassOf(R(pub))),
             LinkNameText(R(real).name), int(LinkClassOf(R(real))));
    pub = real;
  }
  InstrHandle callee = reinterpret_cast<InstrHandle>(R(pub).block);
  const int32 externCls = LinkClassOf(R(e));
  const bool control = viCode == kLinkCodeKXCC;
  switch (OwnerClass(e)) {
    case kLinkKXIN:
    case kLinkKXCC: {
      InstrHandle caller = reinterpret_cast<InstrHandle>(OwnerValue(e));
      bool recursive = IsRecursive(caller, callee);
      if (!recursive) {
        bool changed = ListAddOnce(&Rec(caller)->callees, callee);
        // The add must stand on the left of the ||: with changed first, a true value would skip
        // the call and the caller would be missing from the callee's list.
        changed = ListAddOnce(&Rec(callee)->callers, caller) || changed;
        if (externCls == kLinkKXPR) changed = ListAddOnce(&Rec(callee)->retrievers, caller) || changed;
        if (changed) {
          HierarchyNotice(caller);
          HierarchyNotice(callee);
        }
        Reorder(caller, callee);
      }
      bool same = DescriptorMatches(e, callee, externCls);
      PropagatePriorities(callee);
      LinkRefreshVI(callee);
      if (recursive || !same) {
        Rec(caller)->flags |= control ? kVIFlagBadDDO : kVIFlagBadSubVILink;
        kx::VIDocMod(caller, control ? 0x10010000u : 0x10000040u);
        Rec(caller)->flags2 &= ~0x100u;
        Reevaluate(caller);
      }
      if ((Rec(callee)->execState & kVIStateMask) == viBad) {
        Rec(caller)->flags |= kVIFlagBadSubVI;
        Reevaluate(caller);
      }
      // The caller takes over kVIFlagNotReservable when the callee is active, has the flag itself,
      // or has state bit 0x400000 or 0x800 set.
      if ((Rec(callee)->execState & kVIStateMask) == viActive || (Rec(callee)->flags & kVIFlagNotReservable) ||
          (Rec(callee)->state & 0x400800u)) {
        Rec(caller)->flags |= kVIFlagNotReservable;
        Reevaluate(caller);
      }
      break;
    }
    case kLinkFPHP:
    case kLinkBDHP: {
      OHeap heap = reinterpret_cast<OHeap>(OwnerValue(e));
      InstrHandle heapVI = kx::HeapVI(heap);
      // The recursion test is run for each node with the VI that owns the heap as caller. The
      // callers and callees lists are left alone here; they belong to the link whose owner is a
      // VI.
      for (int32 k : PlaceIndexes(e, place)) {
        int32 node = PlaceAt(e, k);
        if (!HeapPlaceOK(heap, node, 0)) continue;
        bool recursive = IsRecursive(heapVI, callee);
        if (recursive) {
          RecursionAlert(callee);
          // The node's VI is cleared so that no earlier link stays behind a node flagged as
          // recursive; a later patch that is not recursive sets the VI and clears the flag.
          ObjSetLinkedVI(heap, node, nullptr);
          NodeFlags(heap, node) |= kNodeFlagRecursive;
        } else {
          ObjSetLinkedVI(heap, node, callee);
          NodeFlags(heap, node) &= ~kNodeFlagRecursive;
        }
        if (recursive || (NodeFlags(heap, node) & kNodeFlagNeedsCompile)) MarkNeedsCompile(heapVI);
      }
      break;
    }
    default:
      DBAssert(__FILE__, __LINE__, "InstPatchMethod: an owner class that cannot refer to a VI");
  }
}

// Whether another extern of the same owner and name, of the other VI class
// (KXPR against KXIN), still lists the place.
bool OtherVIClassHolds(int32 e, int32 placeValue) {
  int32 cls = LinkClassOf(R(e));
  int32 other = cls == kLinkKXPR ? kLinkKXIN : cls == kLinkKXIN ? kLinkKXPR : -1;
  if (other < 0) return false;
  // myExterns is the head of the chain in the owner's record and the link to the next extern in
  // each extern's record. The names are compared as stored ids, not as text.
  for (int32 x = R(R(e).block).myExterns; x; x = R(x).myExterns)
    if (x != e && LinkClassOf(R(x)) == other && R(x).name == R(e).name && kxlink::ListFind(R(x).list, placeValue) >= 0)
      return true;
  return false;
}

void InstUnpatch(int32 e, int32 place, int32 viCode) {
  const bool control = viCode == kLinkCodeKXCC;
  switch (OwnerClass(e)) {
    case kLinkFPHP:
    case kLinkBDHP: {
      OHeap heap = reinterpret_cast<OHeap>(OwnerValue(e));
      for (int32 k : PlaceIndexes(e, place)) {
        int32 node = PlaceAt(e, k);
        if (!HeapPlaceOK(heap, node, 0)) continue;
        // KXIN and KXPR externs can list the same node. While the other one still lists it, the
        // node keeps its VI. A KXCC unpatch makes no such test.
        if (!control && OtherVIClassHolds(e, node)) continue;
        ObjSetLinkedVI(heap, node, nullptr);
      }
      break;
    }
    case kLinkKXIN:
    case kLinkKXCC: {
      InstrHandle caller = reinterpret_cast<InstrHandle>(OwnerValue(e));
      // An unresolved extern has no callee to take out of the lists; the owner is flagged bad for
      // its kind of link and marked for compiling.
      if (R(e).flags & kLinkFlagUnresolved) {
        Rec(caller)->flags |= control ? kVIFlagBadDDO : kVIFlagBadSubVILink;
        Reevaluate(caller);
        MarkNeedsCompile(caller);
        break;
      }
      InstrHandle callee = reinterpret_cast<InstrHandle>(R(R(e).next).block);
      bool changed = ListRemove(Rec(caller)->callees, callee);
      changed = ListRemove(Rec(callee)->callers, caller) || changed;
      if (LinkClassOf(R(e)) == kLinkKXPR) changed = ListRemove(Rec(callee)->retrievers, caller) || changed;
      if (changed) {
        HierarchyNotice(caller);
        HierarchyNotice(callee);
        if (auto *f = LinkNeighbourHooks().profileUnlink) f(caller, callee);
      }
      PropagatePriorities(callee);
      if (!(Rec(callee)->flags2 & kVI2DisposingVI) && (Rec(callee)->flags & (kVIFlagBadSubVI | kVIFlagNotReservable)))
        Reevaluate(callee);
      Reorder(caller, callee);
      break;
    }
    default:
      DBAssert(__FILE__, __LINE__, "VI unpatch: an owner class that cannot refer to a VI");
  }
}

// ---- Reentrant clones ----

// A data space laid out by the VI's descriptor and filled from the default
// data of its main data space.
UHandle DefaultClone(InstrHandle vi) {
  UHandle dfds = BuildDefaultData(vi);
  UHandle clone = BuildDataSpaceFromDefaults(vi, dfds, 0);
  if (dfds) AZDisposeHandle(dfds);
  if (!clone) return nullptr;
  DataSpace *c = DSOf(clone);
  // The clone must name its VI, because DSUnpatch finds the callee through this field, and its own
  // handle rather than that of the main data space.
  c->vi = vi;
  c->dsHandle = clone;
  return clone;
}

// A clone of the callee's data space for one call site, added to the block
// of its VIDS public; null when it cannot be made.
UHandle MakeClone(int32 pub, InstrHandle vi) {
  UHandle clone = DefaultClone(vi);
  if (!clone) return nullptr;
  VISyncExecFlags(clone);
  ExecInitDSCodePtrs(DSOf(clone));
  ExecInitDS(DSOf(clone));
  int32 list = R(pub).list;
  // The add works on a local copy of the list word, which goes back to the record only on success.
  // On failure no list holds the clone, so it can be disposed of at once.
  if (kxlink::ListAdd(&list, reinterpret_cast<int32>(clone)) != mgNoErr) {
    DisposeDataSpace(clone, 0);
    return nullptr;
  }
  R(pub).list = list;
  // The clone's own references patched with the clone as the value.
  for (int32 x = R(pub).myExterns; x; x = R(x).myExterns) {
    int32 t = kxlink::Resolution(x);
    if (!t) continue;
    LinkPatchProc patch = kxlink::ClassRec(LinkClassOf(R(t))).patch;
    if (!patch) continue;
    int32 saved = R(pub).block;
    // With block changed, OwnerValue(x) gives the clone, so an ordinary patch of all places writes
    // into it instead of the shared data space. If that patch is DSPatch and its target is
    // reentrant, it makes a clone for this clone in turn.
    R(pub).block = reinterpret_cast<int32>(clone);
    patch(t, x, -1);
    R(pub).block = saved;
  }
  return clone;
}

void RemoveClone(int32 pub, UHandle clone) {
  int32 at = kxlink::ListFind(R(pub).list, reinterpret_cast<int32>(clone));
  // A data space that is not in this public's list is not one of its clones, or is already gone,
  // so nothing is disposed of.
  if (at < 0) return;
  for (int32 x = R(pub).myExterns; x; x = R(x).myExterns) {
    int32 t = kxlink::Resolution(x);
    if (!t) continue;
    LinkUnpatchProc unpatch = kxlink::ClassRec(LinkClassOf(R(t))).unpatch;
    if (!unpatch) continue;
    int32 saved = R(pub).block;
    R(pub).block = reinterpret_cast<int32>(clone);
    // The clone's own references are unpatched while it still exists: the unpatch reads and clears
    // words inside the clone, and clones nested in it are released through them.
    unpatch(x, -1);
    R(pub).block = saved;
  }
  kxlink::ListDeleteAt(R(pub).list, at);
  DisposeDataSpace(clone, 0);
}

}  // namespace

// ---- The VI classes ----

void InstPatchMethod(int32 pub, int32 e, int32 place) { InstPatch(pub, e, place, kLinkCodeKXIN); }
void InstPatchKXCC(int32 pub, int32 e, int32 place) { InstPatch(pub, e, place, kLinkCodeKXCC); }
void InstUnpatchKXIN(int32 e, int32 place) { InstUnpatch(e, place, kLinkCodeKXIN); }
void InstUnpatchKXCC(int32 e, int32 place) { InstUnpatch(e, place, kLinkCodeKXCC); }

// ---- Data spaces ----

void DSPatch(int32 pub, int32 e, int32 place) {
  DropRecordedPath(e);
  if (OwnerClass(e) != kLinkVIDS) {
    DBAssert(__FILE__, __LINE__, "data-space patch: the owner is not a data space");
    return;
  }
  UHandle owner = reinterpret_cast<UHandle>(OwnerValue(e));
  // A data space marked doNotPatch, or a null or empty handle, keeps its words as they are; the
  // recorded path has been dropped by then.
  if (DSFrozen(owner)) return;
  UHandle shared = reinterpret_cast<UHandle>(R(pub).block);
  InstrHandle callee = DSOf(shared) ? DSOf(shared)->vi : nullptr;
  for (int32 k : PlaceIndexes(e, place)) {
    int32 offset = PlaceAt(e, k);
    if (!DSPlaceOK(owner, offset, 1, true)) continue;
    UHandle value = shared;
    // For a callee with kVIFlagParallel and a non-null cs, each place gets a data space of its
    // own: three call sites make three clones. value starts as the shared data space, so when
    // cloning fails the alert is raised and the place still gets the shared one.
    if (callee && (Rec(callee)->flags & kVIFlagParallel) && Rec(callee)->cs) {
      UHandle clone = MakeClone(pub, callee);
      if (clone) {
        value = clone;
        DSOf(clone)->owner = owner;
      } else {
        uInt8 text[64];
        PPrintf(text, "*Reentrant data space could not be Cloned!!");
        if (auto *alert = LinkNeighbourHooks().alert) alert(text);
        else kx::RecordRaised({kx::RaisedFailure::Alert, "", 0, 0, "*Reentrant data space could not be Cloned!!"});
      }
    }
    DSWord(owner, offset) = reinterpret_cast<int32>(value);
  }
}

void DSUnpatch(int32 e, int32 place) {
  if (OwnerClass(e) != kLinkVIDS) {
    DBAssert(__FILE__, __LINE__, "data-space unpatch: the owner is not a data space");
    return;
  }
  UHandle owner = reinterpret_cast<UHandle>(OwnerValue(e));
  if (DSFrozen(owner)) return;
  // Without a resolution the word in the place is not read as a handle at all; it is just set to 0
  // below.
  int32 pub = kxlink::Resolution(e);
  for (int32 k : PlaceIndexes(e, place)) {
    int32 offset = PlaceAt(e, k);
    if (!DSPlaceOK(owner, offset, 1, true)) continue;
    UHandle there = pub ? reinterpret_cast<UHandle>(DSWord(owner, offset)) : nullptr;
    if (there && *there) {
      DSOf(there)->owner = nullptr;
      InstrHandle callee = DSOf(there)->vi;
      // The shared data space is the public's own block and is not removed here. A clone differs
      // from it, and RemoveClone takes it out of the public's list and disposes of it before the
      // place is cleared.
      if (callee && (Rec(callee)->flags & kVIFlagParallel) && there != reinterpret_cast<UHandle>(R(pub).block))
        RemoveClone(pub, there);
    }
    DSWord(owner, offset) = 0;
  }
}

// ---- Code modules ----

void SubrPatch(int32 pub, int32 e, int32 place) {
  DropRecordedPath(e);
  int32 module = R(pub).block;
  auto *header = reinterpret_cast<KXSBHeader *>(module);
  const bool incomplete = kxlink::OwnsIncomplete(pub);
  switch (OwnerClass(e)) {
    case kLinkBDHP: {
      OHeap heap = reinterpret_cast<OHeap>(OwnerValue(e));
      InstrHandle vi = kx::HeapVI(heap);
      for (int32 k : PlaceIndexes(e, place)) {
        int32 node = PlaceAt(e, k);
        if (!HeapPlaceOK(heap, node, kClassCodeInterfaceNode)) continue;
        if (incomplete) NodeFlags(heap, node) |= kCINFlagIncomplete;
        else NodeFlags(heap, node) &= ~kCINFlagIncomplete;
        CINSetCodeRef(heap, node, reinterpret_cast<UHandle>(module));
        if (auto *name = LinkNeighbourHooks().setNodeLabel) name(heap, node, LinkNameText(R(pub).name));
        bool noUnit = header && !header->cleared;
        bool flag80 = (NodeFlags(heap, node) & kCINFlagNoUnitAccess) != 0;
        // noUnit is true for a module whose cleared field is 0. The node agrees when its
        // kCINFlagNoUnitAccess bit is the opposite of noUnit; when the two are equal, the VI is
        // marked for compiling. A null header counts like a non-zero cleared.
        if (flag80 == noUnit || (NodeFlags(heap, node) & kNodeFlagNeedsCompile)) MarkNeedsCompile(vi);
      }
      break;
    }
    case kLinkVIDS: {
      UHandle owner = reinterpret_cast<UHandle>(OwnerValue(e));
      if (DSFrozen(owner)) return;
      InstrHandle vi = DSOf(owner)->vi;
      for (int32 k : PlaceIndexes(e, place)) {
        int32 offset = PlaceAt(e, k);
        if (!DSPlaceOK(owner, offset, 1, false)) continue;
        DSWord(owner, offset) = module;
      }
      if (vi && (Rec(vi)->flags & kVIFlagSubroutine) && header && header->cleared) {
        Rec(vi)->flags |= kVIFlagBadNode;
        Reevaluate(vi);
        MarkNeedsCompile(vi);
      }
      if (vi && CodeModuleReloadMode())
        kx::VIDocMod(vi, 0x10000200);
      break;
    }
    case kLinkKXSB: {
      int32 owner = OwnerValue(e);
      int32 entry = header ? reinterpret_cast<int32>(header->mainEntry) : 0;
      // From header version 4 on, mainEntry points to a word that holds the entry, so one more
      // dereference is needed; before that it is the entry itself. A null header or entry gives 0.
      if (header && header->version >= 4 && header->mainEntry)
        entry = reinterpret_cast<int32>(static_cast<void **>(header->mainEntry)[0]);
      for (int32 k : PlaceIndexes(e, place)) {
        int32 offset = PlaceAt(e, k);
        if (CodePlaceOK(offset)) CodeWord(owner, offset) = entry;
      }
      break;
    }
    default:
      DBAssert(__FILE__, __LINE__, "code-module patch: an owner class that cannot refer to a module");
  }
}

void SubrUnpatch(int32 e, int32 place) {
  switch (OwnerClass(e)) {
    case kLinkBDHP: {
      OHeap heap = reinterpret_cast<OHeap>(OwnerValue(e));
      InstrHandle vi = kx::HeapVI(heap);
      for (int32 k : PlaceIndexes(e, place)) {
        int32 node = PlaceAt(e, k);
        if (!HeapPlaceOK(heap, node, kClassCodeInterfaceNode)) continue;
        CINSetCodeRef(heap, node, nullptr);
        if (auto *name = LinkNeighbourHooks().setNodeLabel) name(heap, node, LinkNameText(R(e).name));
        // No compile is asked for while the heap is being disposed of, since its nodes are going
        // away with it.
        if (!(reinterpret_cast<OHeapHdr *>(*heap)->flags & kHeapFlagDisposing)) MarkNeedsCompile(vi);
      }
      break;
    }
    case kLinkVIDS: {
      UHandle owner = reinterpret_cast<UHandle>(OwnerValue(e));
      if (DSFrozen(owner)) return;
      for (int32 k : PlaceIndexes(e, place)) {
        int32 offset = PlaceAt(e, k);
        if (DSPlaceOK(owner, offset, 1, false)) DSWord(owner, offset) = 0;
      }
      break;
    }
    case kLinkKXSB: {
      int32 owner = OwnerValue(e);
      for (int32 k : PlaceIndexes(e, place)) {
        int32 offset = PlaceAt(e, k);
        if (CodePlaceOK(offset)) CodeWord(owner, offset) = 0;
      }
      break;
    }
    case kLinkFPHP:
      // What a panel heap's place holds is cleared like any other word.
      break;
    default:
      DBAssert(__FILE__, __LINE__, "code-module unpatch: an owner class that cannot refer to a module");
  }
}

// ---- Handles ----

void HandlePatch(int32 pub, int32 e, int32 place) {
  DropRecordedPath(e);
  // The public's block is stored as it stands in the places that pass their check. The two owner
  // classes differ in how the word is reached: through the data-space handle, or at an offset from
  // the module's address.
  int32 value = R(pub).block;
  if (OwnerClass(e) == kLinkVIDS) {
    UHandle owner = reinterpret_cast<UHandle>(OwnerValue(e));
    if (DSFrozen(owner)) return;
    for (int32 k : PlaceIndexes(e, place))
      if (DSPlaceOK(owner, PlaceAt(e, k), 1, false)) DSWord(owner, PlaceAt(e, k)) = value;
  } else if (OwnerClass(e) == kLinkKXSB) {
    int32 owner = OwnerValue(e);
    for (int32 k : PlaceIndexes(e, place))
      if (CodePlaceOK(PlaceAt(e, k))) CodeWord(owner, PlaceAt(e, k)) = value;
  } else {
    DBAssert(__FILE__, __LINE__, "handle patch: an owner class that cannot hold a handle");
  }
}

void HandleUnpatch(int32 e, int32 place) {
  if (OwnerClass(e) == kLinkVIDS) {
    UHandle owner = reinterpret_cast<UHandle>(OwnerValue(e));
    if (DSFrozen(owner)) return;
    for (int32 k : PlaceIndexes(e, place))
      if (DSPlaceOK(owner, PlaceAt(e, k), 1, false)) DSWord(owner, PlaceAt(e, k)) = 0;
  } else if (OwnerClass(e) == kLinkKXSB) {
    int32 owner = OwnerValue(e);
    for (int32 k : PlaceIndexes(e, place))
      if (CodePlaceOK(PlaceAt(e, k))) CodeWord(owner, PlaceAt(e, k)) = 0;
  } else {
    DBAssert(__FILE__, __LINE__, "handle unpatch: an owner class that cannot hold a handle");
  }
}

// ---- Library functions ----

namespace {
// The function-address word of an External Function Node.
// funcPtr of the call-library-function node (48 is its function type).
constexpr int32 kXNodeAddressByte = kEFNFuncPtr;
const SharedFuncRec *FuncOf(int32 pub) {
  // Null when the public holds no handle or an empty one; XFunPatch then writes 0 for both the
  // address and the unit access.
  auto rec = reinterpret_cast<UHandle>(R(pub).block);
  return rec && *rec ? reinterpret_cast<const SharedFuncRec *>(*rec) : nullptr;
}
}  // namespace

void XFunPatch(int32 pub, int32 e, int32 place) {
  const SharedFuncRec *f = FuncOf(pub);
  int32 address = f ? reinterpret_cast<int32>(f->address) : 0;
  int32 unit = f ? reinterpret_cast<int32>(f->unitAccess) : 0;
  switch (OwnerClass(e)) {
    case kLinkVIDS: {
      UHandle owner = reinterpret_cast<UHandle>(OwnerValue(e));
      if (DSFrozen(owner)) return;
      for (int32 k : PlaceIndexes(e, place)) {
        int32 offset = PlaceAt(e, k);
        if (!DSPlaceOK(owner, offset, 2, false)) continue;
        DSWord(owner, offset) = address;
        DSWord(owner, offset + 4) = unit;
      }
      InstrHandle vi = DSOf(owner)->vi;
      if (vi && LinkNeighbourHooks().xfunNeedsStateBit && LinkNeighbourHooks().xfunNeedsStateBit(vi)) {
        Rec(vi)->state |= 0x2000;
        kx::VIDocMod(vi, 0x10000800);
      }
      break;
    }
    case kLinkBDHP: {
      OHeap heap = reinterpret_cast<OHeap>(OwnerValue(e));
      const bool incomplete = kxlink::OwnsIncomplete(pub);
      for (int32 k : PlaceIndexes(e, place)) {
        int32 node = PlaceAt(e, k);
        if (!HeapPlaceOK(heap, node, kClassExternalFunctionNode)) continue;
        // A node too short to have the address word is left without it, but its flag is still
        // brought up to date.
        if (GetOHeapObjSize(heap, node) >= kXNodeAddressByte + 4) kx::OHeapWord(heap, node + kXNodeAddressByte) = address;
        if (incomplete) NodeFlags(heap, node) |= kNodeFlagRecursive;
        else NodeFlags(heap, node) &= ~kNodeFlagRecursive;
      }
      break;
    }
    default:
      DBAssert(__FILE__, __LINE__, "library-function patch: an owner class that cannot call a function");
  }
}

void XFunUnpatch(int32 e, int32 place) {
  switch (OwnerClass(e)) {
    case kLinkVIDS: {
      UHandle owner = reinterpret_cast<UHandle>(OwnerValue(e));
      if (DSFrozen(owner)) return;
      for (int32 k : PlaceIndexes(e, place)) {
        int32 offset = PlaceAt(e, k);
        if (!DSPlaceOK(owner, offset, 2, false)) continue;
        DSWord(owner, offset) = 0;
        DSWord(owner, offset + 4) = 0;
      }
      break;
    }
    case kLinkBDHP: {
      OHeap heap = reinterpret_cast<OHeap>(OwnerValue(e));
      InstrHandle vi = kx::HeapVI(heap);
      for (int32 k : PlaceIndexes(e, place)) {
        int32 node = PlaceAt(e, k);
        if (!HeapPlaceOK(heap, node, kClassExternalFunctionNode)) continue;
        if (GetOHeapObjSize(heap, node) >= kXNodeAddressByte + 4) kx::OHeapWord(heap, node + kXNodeAddressByte) = 0;
        NodeFlags(heap, node) |= kNodeFlagUnlinked;
        if (!(reinterpret_cast<OHeapHdr *>(*heap)->flags & kHeapFlagDisposing)) MarkNeedsCompile(vi);
      }
      break;
    }
    default:
      DBAssert(__FILE__, __LINE__, "library-function unpatch: an owner class that cannot call a function");
  }
}
