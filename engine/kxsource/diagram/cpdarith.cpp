// The Compound Arithmetic node's methods (kxcpdarith.h): initialisation,
// the mode and inversion edits, the check of its stored form, byte-order
// conversion, dispose and copy. Its intermediate type list comes from VI
// files: every count and offset in it is checked before it is followed.
#include "kxcpdarith.h"

#include <type_traits>

#include "kxclasses.h"
#include "kxdiagobjs.h"
#include "kxgrownode.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxtypemgr.h"
#include "kxundo.h"
#include "mgbyteorder.h"
#include "mgdebug.h"
#include "mgerrors.h"

using namespace kx::bd;

namespace {

constexpr uInt32 kDocModNode = 0x80000004u;
constexpr int32 kNodeSize = int32(sizeof(CpdArithRec));

CpdArithRec *R(OHeap h, int32 node) { return kx::ObjRec<CpdArithRec>(h, node); }
bool IsNode(OHeap h, int32 node) {
  return kx::ObjBodyFits(h, node, kNodeSize) && OHeapObjClass(h, node) == kClassCompoundArithmeticNode;
}

// The method a class inherits in a slot: its parent's.
template <int S>
ObjMethodFor<S> Parent(int32 parentClass) {
  const ObjClassRec *rec = ObjClassRecByIndex(parentClass);
  if (!rec || S >= rec->methodCount || ObjSlotIsErrorMethod(parentClass, S)) return nullptr;
  return reinterpret_cast<ObjMethodFor<S>>(rec->methods[S]);
}

// The row controllers and the output, each when it is a controller.
template <class F>
void EachController(OHeap h, int32 node, F f) {
  const int32 list = R(h, node)->dcoList;
  const int32 n = list && kx::ObjBodyFits(h, list, 4) && ObjListIsValid(h, list) ? ObjListCount(h, list) : 0;
  for (int32 i = 0; i < n; ++i) {
    const int32 d = ObjListEntry(h, list, i);
    if (kx::ObjBodyFits(h, d, int32(sizeof(DataControllerRec)))) f(d);
  }
  const int32 agg = R(h, node)->dcoAgg;
  if (agg && kx::ObjBodyFits(h, agg, int32(sizeof(DataControllerRec)))) f(agg);
}

// The entries of the intermediate list, when its block holds them.
int32 ListCount(OHeap h, int32 list) {
  if (!list || !kx::ObjBodyFits(h, list, 4)) return -1;
  const int32 n = kx::OHeapWord(h, list);
  return n >= 0 && n <= (GetOHeapObjSize(h, list) - 4) / 4 && kx::ObjBodyFits(h, list, 4 + 4 * n) ? n : -1;
}

// ---- Init (slot 5) ----

int32 CpdArithOInit(OHeap h, int32 node, ObjArg at, ObjArg rows, ObjArg) {
  const int32 n = rows.Int() < 1 ? 2 : rows.Int();
  if (!GrowNodeBuild(h, node, DiagArgPoint(at.Int()), n, kClassCpdArithDCO, 1, 0)) return 0;
  R(h, node)->flags &= ~kCpdArithModeBits;
  EachController(h, node, [&](int32 d) { kx::ObjRec<DataControllerRec>(h, d)->flags &= ~kCpdArithInvertBits; });
  return node;
}

// ---- Sanity (slot 4) ----

// Bit 1: the intermediate list does not hold its count of types; bit 4:
// no output controller.
int32 CpdArithOSanity(OHeap h, int32 node, ObjArg a, ObjArg b) {
  if (kx::ObjScratch(h, node) & 1) return 0;
  int32 result = 0;
  if (auto parent = Parent<kMsgSanity>(kClassGrowableNode)) result = parent(h, node, a, b);
  int32 bad = 0;
  if (!kx::ObjBodyFits(h, node, kNodeSize)) {
    bad |= 1;
  } else {
    const int32 list = R(h, node)->intermediateList;
    if (list && !(kx::ObjBodyFits(h, list, 4) && (kx::ObjScratch(h, list) & 1))) {
      const int32 n = ListCount(h, list);
      if (n < 0) {
        bad |= 1;
      } else {
        for (int32 i = 0; i < n; ++i)
          if (const TypeID id = kx::OHeapWord(h, list + 4 + 4 * i)) TMCheckTypeOnce(h, id);
      }
      if (kx::ObjBodyFits(h, list, 4)) kx::ObjScratch(h, list) |= 1;
    }
    if (!R(h, node)->dcoAgg) bad |= 4;
  }
  if (bad) {
    if (auto report = UndoHooks().sanityReportObj)
      report(h, node, bad);
    else
      DBPrintf("Compound Arithmetic node %ld: insane %lx", long(node), long(bad));
  }
  return result | bad;
}

// ---- Standardize (slot 1) ----

// The node's fields by the field table (intermediateList among them),
// taken from the class table before this class's own method replaces it.
ObjMethodFor<kMsgStandardize> gFieldSwap = nullptr;

// The list that intermediateList names, count and entries; the count is
// read in the order the list is in now. False when it does not fit.
bool SwapList(OHeap h, int32 list, bool countIsNative) {
  if (!list) return true;
  if (!kx::ObjBodyFits(h, list, 4)) return false;
  int32 n = kx::OHeapWord(h, list);
  if (!countIsNative) RevBL(&n);
  if (n < 0 || n > (GetOHeapObjSize(h, list) - 4) / 4 || !kx::ObjBodyFits(h, list, 4 + 4 * n)) return false;
  for (int32 i = 0; i <= n; ++i) RevBL(*h + list + 4 * i);
  return true;
}

// Going to the stored order the list is swapped while the field still
// names it, then the fields; coming from it the fields first, so that the
// field names the list again.
int32 CpdArithOStandardize(OHeap h, int32 node, ObjArg toStored) {
  if (!kx::ObjBodyFits(h, node, kNodeSize) || !gFieldSwap) return mCorruptErr;
  if (toStored.Int()) {
    if (!SwapList(h, R(h, node)->intermediateList, true)) return mCorruptErr;
    return gFieldSwap(h, node, toStored);
  }
  if (const int32 r = gFieldSwap(h, node, toStored)) return r;
  if (!SwapList(h, R(h, node)->intermediateList, false)) {
    gFieldSwap(h, node, 1);  // a refused object stays as it was read
    return mCorruptErr;
  }
  return mgNoErr;
}

// ---- Dispose (slot 15) and Copy (slot 27) ----

int32 CpdArithODispose(OHeap h, int32 node) {
  if (IsNode(h, node) && R(h, node)->intermediateList) {
    const int32 list = R(h, node)->intermediateList;
    const int32 n = ListCount(h, list);
    for (int32 i = 0; i < n; ++i)
      if (const TypeID id = kx::OHeapWord(h, list + 4 + 4 * i)) TMClearType(h, id);
    if (n >= 0) kx::UndoDisposeObj(h, list);
    if (const MgErr err = kx::UndoBackupObj(h, node)) return err;
    R(h, node)->intermediateList = 0;
  }
  auto parent = Parent<kMsgDispose>(kClassGrowableNode);
  return parent ? parent(h, node) : mgNoErr;
}

// The record copied (the scratch word then names the copy), its place in
// a diagram, label and description left behind, its rows copied; the copy
// has no intermediate list until its types are propagated.
int32 CpdArithOCopy(OHeap h, int32 node, ObjArg target, ObjArg, ObjArg) {
  OHeap to = target.Ptr<std::remove_pointer_t<OHeap>>();
  if (!to) to = h;
  if (kx::ObjScratch(h, node)) return 0;  // already copied
  const int32 copy = ObjCopyToHeap(h, node, to);
  if (!copy) return mFullErr;
  if (!kx::ObjBodyFits(to, copy, kNodeSize)) {
    DBAssert(__FILE__, __LINE__, "Compound Arithmetic copy missing after copying");
    return mFullErr;
  }
  CpdArithRec *c = R(to, copy);
  c->owner = c->label = c->description = 0;
  c->intermediateList = 0;
  return GrowNodeCopyRows(h, node, to, copy) ? mFullErr : 0;
}

}  // namespace

int32 CpdArithOpCode(OHeap heap, int32 node) {
  static constexpr int32 kOpCodes[4] = {0, 2, 7, 8};
  return kOpCodes[(R(heap, node)->flags & kCpdArithModeBits) >> kCpdArithModeShift];
}

MgErr CpdArithSetMode(OHeap heap, int32 node, int32 item) {
  if (item < 1 || item > 4 || !IsNode(heap, node)) return mgArgErr;
  const int32 mode = (item - 1) << kCpdArithModeShift;
  if ((R(heap, node)->flags & kCpdArithModeBits) == mode) return mgNoErr;
  if (const MgErr err = kx::UndoBackupObj(heap, node)) return err;
  R(heap, node)->flags = (R(heap, node)->flags & ~kCpdArithModeBits) | mode;
  ObjSendInvalIfUnderstood(heap, node);
  kx::VIDocMod(kx::HeapVI(heap), kDocModNode);
  return mgNoErr;
}

MgErr CpdArithToggleInvert(OHeap heap, int32 dco) {
  if (!kx::ObjBodyFits(heap, dco, int32(sizeof(DataControllerRec)))) return mgArgErr;
  if (const MgErr err = kx::UndoBackupObj(heap, dco)) return err;
  kx::ObjRec<DataControllerRec>(heap, dco)->flags ^= kCpdArithInvertBits;
  ObjSendInvalIfUnderstood(heap, dco);
  kx::VIDocMod(kx::HeapVI(heap), kDocModNode);
  return mgNoErr;
}

void RegisterCpdArithMethods() {
  constexpr int32 c = kClassCompoundArithmeticNode;
  ObjSetMethod<kMsgInit>(c, CpdArithOInit);
  ObjSetMethod<kMsgSanity>(c, CpdArithOSanity);
  ObjSetMethod<kMsgDispose>(c, CpdArithODispose);
  ObjSetMethod<kMsgCopy>(c, CpdArithOCopy);
  // The stored form: the field table's swap with the list of types around it.
  if (!gFieldSwap) {
    const ObjClassRec *rec = ObjClassRecByIndex(c);
    if (rec && !ObjSlotIsErrorMethod(c, kMsgStandardize))
      gFieldSwap = reinterpret_cast<ObjMethodFor<kMsgStandardize>>(rec->methods[kMsgStandardize]);
  }
  ObjSetMethod<kMsgStandardize>(c, CpdArithOStandardize);
}
