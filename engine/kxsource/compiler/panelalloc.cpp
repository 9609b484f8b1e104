// Panel data allocation and relocation (kxpanelalloc.h).
#include "kxpanelalloc.h"

#include <cstddef>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "clumpstate.h"
#include "kxallocsup.h"
#include "kxarrays.h"
#include "kxclasses.h"
#include "kxcompiler.h"
#include "kxctrlrecs.h"
#include "kxdata.h"
#include "kxdataspace.h"
#include "kxdatatype.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxobjslots.h"
#include "kxparts.h"
#include "kxtypemgr.h"
#include "kxtypeprop.h"
#include "mgdebug.h"
#include "mgmemory.h"
#include "mgstring.h"

using kxtp::Is;
using kxtp::List;
using kxtp::SetW;
using kxtp::W;

namespace {

using Bytes = std::vector<uInt8>;

// The lowest data-space offset this code takes for a datum. AllocInto checks that a new datum does
// not start below it, and OldDatumSize distrusts an old pair that points below it.
constexpr int32 kMinDatumOffset = 528;
// Part ID of the control inside a type definition. TypeDefPass2 finds the control by it, and the
// numeric passes accept it beside ID 0.
constexpr int32 kPartTypeDefInner = 8010;
// Bit in byte 3 of a descriptor, set by MarkKeep on a type and on the types nested in it.
constexpr int32 kKeepFlag = 0x10;

// ---- The static descriptors ----

void Put16(Bytes &b, size_t at, int32 v) { kx::TDPut16(b.data() + at, v); }
// A scalar descriptor is just the header: the int16 size 4, the code in byte 2 and a zero flag
// byte.
Bytes Sc(int32 code) {
  Bytes b(4, 0);
  Put16(b, 0, 4);
  b[2] = uInt8(code);
  return b;
}
// Header plus one int32 length word set to variable, hence 8 bytes.
Bytes Str() {
  Bytes b(8, 0);
  Put16(b, 0, 8);
  b[2] = uInt8(kTDString);
  kx::TDPut32(b.data() + 4, kTDVariable);
  return b;
}
// The int16 dimension count sits at 4, one int32 per dimension follows from 6, then the element.
// The size goes in last because it covers the element: a one-dimensional array of u32 takes 6 + 4
// + 4 = 14 bytes, a two-dimensional one of u8 6 + 8 + 4 = 18.
Bytes Arr(const Bytes &elem, int32 dims = 1) {
  Bytes b(size_t(6 + 4 * dims), 0);
  b[2] = uInt8(kTDArray);
  Put16(b, 4, dims);
  for (int32 i = 0; i < dims; ++i) kx::TDPut32(b.data() + 6 + 4 * i, kTDVariable);
  b.insert(b.end(), elem.begin(), elem.end());
  Put16(b, 0, int32(b.size()));
  return b;
}
// A cluster of the elements in order; {n, td} pairs repeat an element.
struct Elt {
  int32 n;
  Bytes td;
  // Must stay implicit, so that a brace list for Clu can mix bare descriptors with counted ones.
  Elt(Bytes t) : n(1), td(std::move(t)) {}  // NOLINT: one element
  Elt(int32 count, Bytes t) : n(count), td(std::move(t)) {}
};
// The stored count includes the repeats. The scale descriptor lists four entries but holds 9 + 6 +
// 2 + 1 = 18 elements, in 6 + 17 * 4 + 24 = 98 bytes.
Bytes Clu(std::initializer_list<Elt> elts) {
  Bytes b(6, 0);
  b[2] = uInt8(kTDCluster);
  int32 count = 0;
  for (const Elt &e : elts)
    for (int32 i = 0; i < e.n; ++i, ++count) b.insert(b.end(), e.td.begin(), e.td.end());
  Put16(b, 4, count);
  Put16(b, 0, int32(b.size()));
  return b;
}

// Element order and types fix the layout of the datum in the data space, so a change here also
// changes the size that StaticSize expects during a relocation. An index without a case gives an
// empty vector.
Bytes BuildStatic(int32 which) {
  const Bytes i16 = Sc(kTDI16), u16 = Sc(kTDU16), i32 = Sc(kTDI32), u32 = Sc(kTDU32), u8 = Sc(kTDU8),
              f64 = Sc(kTDF64), bl = Sc(kTDBool);
  switch (which) {
    case kTDSelectTable:
      return Clu({i32, i32, Arr(Clu({i32, i32, u8, u8, i16})), Arr(Str()), Clu({{3, i32}})});
    case kTDListboxData:
      return Clu({u16, i16, Arr(Clu({u32, u32, Str()}))});
    case kTDRingItems:
      return Clu({Arr(u32)});
    case kTDScaleData:
      return Clu({{9, f64}, {6, i16}, {2, u32}, Arr(Clu({f64, u32}))});
    case kTDGraphAttrs:
      return Clu({Arr(Clu({i32, {6, i16}, Str(), i32, {6, Arr(i16)}, {2, u32}, {2, i16}})),
                  {2, i32},
                  Clu({{4, bl}}),
                  Arr(Clu({{4, u32}, Str(), {3, f64}, u32, {2, i16}, {2, u32}, {4, i16}, {3, bl}})),
                  {2, i32},
                  {4, f64}});
    case kTDGraphColors:
      return Clu({Arr(u32), Arr(u8, 2), Clu({{4, u32}})});
    case kTDTableAttrs:
      return Clu({{8, i32}, u32, {2, Arr(Str())}, {2, i32}, Arr(Clu({{2, i32}, u32, {7, i32}})), Str()});
    default:
      return {};
  }
}

// ---- Object fields ----

OHeap PanelHeapOf(CompileContext &c) { return c.vi ? Rec(c.vi)->fpHeap : nullptr; }
int32 PartIDOf(OHeap heap, int32 obj) { return kxtp::H(heap, obj, offsetof(ObjPartHeader, partID)); }
// Returns a copy, which stays valid while the allocation that follows adds descriptors and data.
// Empty when the object has no type ID above 0.
Bytes TypeBytes(OHeap heap, int32 obj, int32 at) {
  const TypeID id = W(heap, obj, at);
  return id > 0 ? kxtp::TypeOfID(heap, id) : Bytes{};
}
Bytes DDOType(OHeap heap, int32 ddo) { return TypeBytes(heap, ddo, offsetof(DataDisplayObjectRec, typeDesc)); }
Bytes DCOType(OHeap heap, int32 dco) { return TypeBytes(heap, dco, offsetof(DataControllerRec, typeDesc)); }

// False when no compile is active, so the numeric passes do nothing then.
bool InPanelHeap(OHeap heap) {
  CompileContext *c = ActiveCompile();
  return c && heap == PanelHeapOf(*c);
}

// ---- AllocPass2 ----

// A data pair of an object: the field offsets of its data-space offset and
// its type-map offset.
struct Pair {
  int32 dsAt, tmAt;
};
constexpr Pair kDCOPair{offsetof(FrontPanelDataControllerRec, dsOffset), offsetof(FrontPanelDataControllerRec, tdOffset)};
constexpr Pair kConstPair{offsetof(BDConstantRec, dsOffset), offsetof(BDConstantRec, tdOffset)};
constexpr Pair kNumPair{kNumDsOffset, kNumTdOffset};
constexpr Pair kArrayPair{kArrayDsOffset, kArrayTdOffset};
constexpr Pair kRingPair{offsetof(RingRec, ringDsOffset), offsetof(RingRec, ringTdOffset)};
constexpr Pair kListboxPair{offsetof(ListboxRec, dsOffset), offsetof(ListboxRec, tdOffset)};
constexpr Pair kScalePair{offsetof(ScaleRec, dsOffset), offsetof(ScaleRec, tdOffset)};
constexpr Pair kTablePair{offsetof(TableRec, privOffset), offsetof(TableRec, privTDOffset)};
// A graph can own three independent pairs: its attributes, its colors and its history. GraphPass2
// and GraphPass3 must choose among them by the same tests on the graph kind.
constexpr Pair kGraphPair{offsetof(GraphRec, dsOffset), offsetof(GraphRec, tdOffset)};
constexpr Pair kGraphColorPair{offsetof(GraphRec, colorDSO), offsetof(GraphRec, colorTDO)};
constexpr Pair kGraphHistPair{offsetof(GraphRec, histDSOffset), offsetof(GraphRec, histTDOffset)};
constexpr Pair kSelectPair{offsetof(SelectRec, caseDSOffset), offsetof(SelectRec, caseTDOffset)};

// The pairs an allocation pass changed, so that a failed pass can give
// every object its old pair back.
struct PairChange {
  OHeap heap;
  int32 obj;
  Pair pair;
  // The two offsets as they were before the change; RelocationEnd writes them back when the pass
  // failed.
  int32 ds, tm;
};

// State of one relocation, from RelocationBegin to RelocationEnd. It is global because the message
// handlers receive only a heap and an object.
struct Relocation {
  bool open = false;
  CompileContext *c = nullptr;
  // Owned handle holding an array of RelocEntry. Growing it can move the block, so pointers from
  // Entries() must be fetched again after a resize.
  UHandle table = nullptr;
  int32 count = 0, capacity = 0;
  // The first failure of the pass. Once it is nonzero Relocate refuses further work, and
  // RelocationSweep returns it to the caller.
  int32 passError = 0;
  // Sweep 0 only collects the old pairs; the next one allocates the new data and moves the values.
  int32 sweep = 0;
  std::vector<PairChange> changes;
  std::unordered_map<int32, int32> byOldTm;  // entry index by old type-map offset
  // The objects the first sweep found holding a pair, in the sweep's
  // order: the second sweep visits only these.
  std::vector<std::pair<OHeap, int32>> holders;
};
Relocation gReloc;

// A zero data-space offset means that the object has no datum yet.
bool PairSet(OHeap heap, int32 obj, Pair p) { return W(heap, obj, p.dsAt) != 0; }
// While a relocation is open the old pair is recorded before it is overwritten. Pairs stored
// outside a relocation leave no record here.
void StorePair(OHeap heap, int32 obj, Pair p, int32 ds, int32 tm) {
  if (gReloc.open)
    gReloc.changes.push_back({heap, obj, p, W(heap, obj, p.dsAt), W(heap, obj, p.tmAt)});
  SetW(heap, obj, p.dsAt, ds);
  SetW(heap, obj, p.tmAt, tm);
}

// The object is about to change: its undo backup, whose failure sets the
// allocator's error bit 0x2 and keeps the object's old pair.
bool BackUp(CompileContext &c, OHeap heap, int32 obj) {
  if (kx::UndoBackupObj(heap, obj) == mgNoErr) return true;
  c.errors |= kCompErrAllocFailed;
  return false;
}

// A datum of the descriptor into the object's pair; the data space must
// grow by at least `least` bytes. False when nothing was stored.
bool AllocInto(CompileContext &c, OHeap heap, int32 obj, Pair p, ConstTDPtr td, int32 flag, int32 least = 0,
               int32 *tmOut = nullptr) {
  // An object that already has a datum keeps it, so a second message to the same object allocates
  // nothing.
  if (!td || PairSet(heap, obj, p)) return false;
  // The backup comes before the allocation, so its failure leaves neither a new datum nor a
  // changed object.
  if (!BackUp(c, heap, obj)) return false;
  const int32 before = c.alloc.dsSize;
  int32 tm = -1;
  const int32 ds = DSAllocTD(c, td, &tm, flag);
  // The error bit accumulates over the whole compile, so a failure in an earlier object also keeps
  // this pair from being stored.
  if (c.errors & kCompErrAllocFailed) return false;
  COMP_CHECK(c, ds >= kMinDatumOffset);
  // Catches a descriptor that gives less data than the code using the datum relies on. With the
  // default of 0 it only demands that the data space did not shrink.
  COMP_CHECK(c, c.alloc.dsSize - before >= least);
  StorePair(heap, obj, p, ds, tm);
  if (tmOut) *tmOut = tm;
  return true;
}
// Takes ownership of the handle: the descriptor is copied and the handle freed before AllocInto
// runs, so none of its early returns can leak it. A null handle counts as a builder that ran out
// of memory.
bool AllocIntoHandle(CompileContext &c, OHeap heap, int32 obj, Pair p, UHandle td, int32 flag, int32 least) {
  if (!td) {
    c.errors |= kCompErrListMemory;
    return false;
  }
  const Bytes copy(*td, *td + TDSize(*td));
  DSDisposeHandle(td);
  return AllocInto(c, heap, obj, p, copy.data(), flag, least);
}

// An object another object's word names may be damaged in a loaded file:
// the message goes only to a live object; any other word is a failed
// check of the compile.
void SendPass2(OHeap heap, int32 obj) {
  // A zero word simply means that there is no such object and is not an error; callers rely on
  // this and pass words and search results untested.
  if (!obj) return;
  if (kxtp::Live(heap, obj, 4)) {
    ObjSendAllocPass2(heap, obj);
  } else if (CompileContext *c = ActiveCompile()) {
    CompCheck(*c, false, "allocate", __LINE__, "a word that names no object");
  }
}
// The list is a vector copied out of the heap beforehand, so a handler that changes the heap does
// not disturb this loop.
void Pass2Each(OHeap heap, const std::vector<int32> &objs) {
  for (int32 o : objs) SendPass2(heap, o);
}
void Pass2Parts(OHeap heap, int32 obj) { Pass2Each(heap, List(heap, kx::ObjPartsList(heap, obj))); }

CompileContext *Ctx() { return ActiveCompile(); }

// Pass 2 walks down by messages: a diagram reaches its nodes, a structure among them its inner
// diagrams, and so on. The self node in entry 0 leads to the diagram's own terminals.
int32 DiagramPass2(OHeap heap, int32 diagram) {
  Pass2Each(heap, List(heap, W(heap, diagram, kDiagNodeList)));
  return 0;
}
int32 StructurePass2(OHeap heap, int32 node) {
  Pass2Each(heap, List(heap, W(heap, node, kStructDiagramList)));
  return 0;
}
// Sends to the node's terminals, and TermPass2 passes the message on to the controller behind each
// one.
int32 SelfRefPass2(OHeap heap, int32 node) {
  Pass2Each(heap, List(heap, W(heap, node, kNodeTermList)));
  return 0;
}
// The controller can live in another heap than the terminal, so the message goes to the heap that
// came back with it. Reaching one controller through several terminals is harmless, because
// AllocInto skips a pair that is set.
int32 TermPass2(OHeap heap, int32 term) {
  OHeap dh = nullptr;
  int32 dco = 0;
  GetTermDataController(heap, term, &dh, &dco);
  if (dh && dco) SendPass2(dh, dco);
  return 0;
}
// The Select's selector table, then (as every structure) its diagrams, so
// that the constants of its cases get their data too.
int32 SelectPass2(OHeap heap, int32 node) {
  // The table is allocated only during a compile and only once, but the diagrams below are visited
  // either way.
  if (CompileContext *c = Ctx()) AllocInto(*c, heap, node, kSelectPair, PanelStaticDescriptor(kTDSelectTable), 1);
  return StructurePass2(heap, node);
}
int32 FrontPanelPass2(OHeap heap, int32 panel) {
  for (int32 dco : PanelDCOs(heap, panel)) SendPass2(heap, dco);
  return 0;
}
int32 PanelDCOPass2(OHeap heap, int32 dco) {
  CompileContext *c = Ctx();
  if (!c) return 0;
  const Bytes t = DCOType(heap, dco);
  // The pair is tested here too, although AllocInto repeats the test, to avoid building a
  // descriptor that would only be thrown away.
  if (!t.empty() && !PairSet(heap, dco, kDCOPair))
    AllocIntoHandle(*c, heap, dco, kDCOPair, MakePanelDataTD(t.data()), 0, 0);
  // The control gets the message even when its controller has no type or already has its datum,
  // since the control may own data of its own.
  if (const int32 ddo = W(heap, dco, offsetof(FrontPanelDataControllerRec, ddo))) SendPass2(heap, ddo);
  return 0;
}
// The order matters: the constant's datum must be in its pair before the message goes to the
// display object, because a fixed constant there writes its value into that datum.
int32 ConstantPass2(OHeap heap, int32 dco) {
  CompileContext *c = Ctx();
  if (!c) return 0;
  const Bytes t = DCOType(heap, dco);
  if (!t.empty()) AllocInto(*c, heap, dco, kConstPair, t.data(), 1);
  if (const int32 ddo = W(heap, dco, offsetof(BDConstantRec, ddo))) SendPass2(heap, ddo);
  return 0;
}
int32 ClusterPass2(OHeap heap, int32 obj) {
  Pass2Each(heap, List(heap, W(heap, obj, kClusterDdoList)));
  return 0;
}
int32 RefNumPass2(OHeap heap, int32 obj) {
  SendPass2(heap, W(heap, obj, kRefNumDdo));
  return 0;
}
// The type definition has no pair of its own here; the message goes to the control inside it, if
// one is found.
int32 TypeDefPass2(OHeap heap, int32 obj) {
  SendPass2(heap, ObjFindPart(heap, obj, kPartTypeDefInner, 0x7fffffff));
  return 0;
}
// The array's own datum is an indexed block built from the element type and the dimension count.
// The message then goes to its parts and to the element's control, whether or not a datum was
// allocated.
int32 ArrayPass2(OHeap heap, int32 obj) {
  CompileContext *c = Ctx();
  if (!c) return 0;
  const Bytes t = DDOType(heap, obj);
  if (!t.empty() && TDCode(t.data()) == kTDArray && !PairSet(heap, obj, kArrayPair)) {
    ConstTDPtr elem = TDArrayElem(t.data());
    // For an array of f64 the data space must grow by at least 8 + 12 = 20 bytes.
    const int32 least = elem ? DataSize(elem) + 12 : 12;
    // An array type without a readable element gives a null handle, which AllocIntoHandle records
    // as an error of the compile.
    AllocIntoHandle(*c, heap, obj, kArrayPair, elem ? MakeIndexedDataTD(elem, TDCount(t.data())) : nullptr, 1, least);
  }
  Pass2Parts(heap, obj);
  SendPass2(heap, W(heap, obj, kArrayDdo));
  return 0;
}
// The table's datum is a cluster of the fixed attribute block followed by a value of the table's
// own type, so the least growth is the sum of the two sizes. TableSize computes the same sum for
// the relocation.
int32 TablePass2(OHeap heap, int32 obj) {
  CompileContext *c = Ctx();
  if (!c) return 0;
  const Bytes t = DDOType(heap, obj);
  if (!t.empty() && !PairSet(heap, obj, kTablePair))
    AllocIntoHandle(*c, heap, obj, kTablePair, MakeTableDataTD(t.data()), 1, DataSize(t.data()) + kTableAttrData);
  Pass2Parts(heap, obj);
  return 0;
}
int32 ListboxPass2(OHeap heap, int32 obj) {
  if (CompileContext *c = Ctx())
    AllocInto(*c, heap, obj, kListboxPair, PanelStaticDescriptor(kTDListboxData), 1, kListboxMinData);
  return 0;
}
int32 ScalePass2(OHeap heap, int32 obj) {
  if (CompileContext *c = Ctx())
    AllocInto(*c, heap, obj, kScalePair, PanelStaticDescriptor(kTDScaleData), 1, kScaleMinData);
  return 0;
}
// The numeric family keeps its range triple; only a control of the panel
// (or the inner control of a type definition) has one.
int32 NumericPass2(OHeap heap, int32 obj) {
  CompileContext *c = Ctx();
  if (!c) return 0;
  const int32 id = PartIDOf(heap, obj);
  // Numerics on the diagram, and those serving as some other part of a control, stop here without
  // a datum, and their parts are not visited. NumericPass3 must keep the same test, or it would
  // look at other objects than this one filled.
  if (!InPanelHeap(heap) || (id != 0 && id != kPartTypeDefInner)) return 0;
  const Bytes t = DDOType(heap, obj);
  if (!t.empty() && !PairSet(heap, obj, kNumPair)) AllocIntoHandle(*c, heap, obj, kNumPair, MakeTripleTD(t.data()), 1, 0);
  Pass2Parts(heap, obj);
  return 0;
}
// The number of a ring's items: its part 14's count, else its part 12's
// item list, else 1.
int32 RingItemCount(OHeap heap, int32 ring) {
  if (const int32 p = ObjFindPart(heap, ring, kPartRingEntries, 0x7fffffff))
    if (kx::ObjBodyFits(heap, p, kBigMultiCount + 2)) return kxtp::H(heap, p, kBigMultiCount);
  if (const int32 p = ObjFindPart(heap, ring, kPartRingNames, 0x7fffffff)) {
    // The object's word holds a handle, and a damaged object could hold anything there, so it is
    // checked before it is followed.
    auto list = reinterpret_cast<CPStrHandle>(W(heap, p, kMLabelBuf));
    if (list && AZIsValidHandle(reinterpret_cast<UHandle>(list))) return (*list)->cnt;
  }
  return 1;
}
// A ring owns two pairs, the numeric's range triple and its item array, and the triple is made
// first.
int32 RingPass2(OHeap heap, int32 obj) {
  NumericPass2(heap, obj);
  CompileContext *c = Ctx();
  if (!c) return 0;
  int32 tm = -1;
  // Leaves when the ring already has its items or the allocation failed, so an existing array is
  // not resized or reset.
  if (!AllocInto(*c, heap, obj, kRingPair, PanelStaticDescriptor(kTDRingItems), 1, kRingMinData, &tm)) return 0;
  int32 n = RingItemCount(heap, obj);
  // A damaged count could be negative; it is taken as an empty ring.
  if (n < 0) n = 0;
  // The datum is a cluster of one array, so its first word is the array's handle. The address is
  // worked out only now, because the allocation can move the data space.
  auto *hp = reinterpret_cast<UHandle *>(*c->alloc.dsHandle + W(heap, obj, kRingPair.dsAt));
  if (NumericArrayResize(kTDU32, 1, hp, n) != mgNoErr) {
    c->errors |= kCompErrAllocFailed;
    return 0;
  }
  // An array block starts with its int32 length, which is filled in here after the resize.
  kx::TDPut32(**hp, n);
  return 0;
}
// The kinds that get a color datum: 3, 4 and 104 to 106.
bool GraphHasColors(int32 kind) { return kind == 3 || kind == 4 || (kind >= 104 && kind <= 106); }
// Every kind gets the attribute datum and the others depend on the kind: 3 adds colors, 101 adds a
// history, and 104 adds both.
int32 GraphPass2(OHeap heap, int32 obj) {
  CompileContext *c = Ctx();
  if (!c) return 0;
  AllocInto(*c, heap, obj, kGraphPair, PanelStaticDescriptor(kTDGraphAttrs), 1);
  const int32 kind = kxtp::H(heap, obj, offsetof(GraphRec, graphType));
  if (GraphHasColors(kind)) AllocInto(*c, heap, obj, kGraphColorPair, PanelStaticDescriptor(kTDGraphColors), 1);
  if (kind > 100) {
    const Bytes h = TypeBytes(heap, obj, offsetof(GraphRec, histTD));
    int32 tm = -1;
    // A chart's history is marked only when it was allocated just now, since only then does tm
    // hold the offset of its descriptor.
    if (!h.empty() && AllocInto(*c, heap, obj, kGraphHistPair, h.data(), 0, 0, &tm)) MarkTDKeep(*c, tm);
  }
  Pass2Parts(heap, obj);
  return 0;
}
// A fixed constant's value: the engine's constant of its number converted
// into its owner's datum.
MgErr WriteFixedConstant(CompileContext &c, OHeap heap, int32 owner) {
  const int32 ddo = W(heap, owner, offsetof(BDConstantRec, ddo));
  if (!Is(heap, ddo, kClassFixedConstant)) return mgNoErr;
  const int32 index = W(heap, ddo, offsetof(FixedConstantRec, cnst));
  CompilerNeighbours &n = CompilerHooks();
  // A negative number, or no provider of the constants, leaves the datum at its default and counts
  // as success.
  if (index < 0 || !n.fixedConstant) return mgNoErr;
  ConstTDPtr from = nullptr;
  const void *value = nullptr;
  if (n.fixedConstant(index, &from, &value) != mgNoErr || !from || !value) return mgArgErr;
  const int32 ds = W(heap, owner, kConstPair.dsAt), tm = W(heap, owner, kConstPair.tmAt);
  if (!c.alloc.dsHandle || !c.alloc.tmHandle || ds < kMinDatumOffset || tm < 6) return mgArgErr;
  // The target type is copied out of the type map, so the conversion does not depend on that
  // handle staying in place.
  const Bytes to(*c.alloc.tmHandle + tm, *c.alloc.tmHandle + tm + TDSize(*c.alloc.tmHandle + tm));
  return CopyConvertData(from, to.data(), value, *c.alloc.dsHandle + ds);
}
int32 FixedConstantPass2(OHeap heap, int32 obj) {
  CompileContext *c = Ctx();
  const int32 owner = W(heap, obj, offsetof(ObjPartHeader, owner));
  // Only a constant has the pair that the value goes into; under any other owner nothing is
  // written.
  if (!c || !Is(heap, owner, kClassBDConstant)) return 0;
  // Reported, never fatal: the constant keeps its default.
  if (MgErr err = WriteFixedConstant(*c, heap, owner))
    DBPrintf("fixed constant %ld: conversion failed (%ld)", long(W(heap, obj, offsetof(FixedConstantRec, cnst))),
             long(err));
  return 0;
}

// ---- AllocPass3: the relocation ----

RelocEntry *Entries() { return gReloc.table ? reinterpret_cast<RelocEntry *>(*gReloc.table) : nullptr; }

// The old datum a pair names, when it can be trusted: its descriptor lies
// whole inside the old type map and is sound, and its data lies whole
// inside the old data space. Its data size, or -1.
int32 OldDatumSize(CompileContext &c, int32 oldTm, int32 oldDs) {
  UHandle tmh = c.alloc.oldTM, dsh = c.alloc.oldDS;
  if (!tmh || !dsh || !*tmh || !*dsh) return -1;
  const int32 tmSize = DSGetHandleSize(tmh), dsSize = DSGetHandleSize(dsh);
  // Leaves at least the four header bytes inside the type map, so that reading the descriptor's
  // size next stays in bounds.
  if (oldTm < 6 || oldTm > tmSize - 4 || oldDs < kMinDatumOffset || oldDs > dsSize) return -1;
  ConstTDPtr td = *tmh + oldTm;
  const int32 len = TDSize(td);
  if (len < 4 || len > tmSize - oldTm) return -1;
  if (CheckTDSaneSized(td, len) & ~kTDSaneTolerated) return -1;
  const int32 size = DataSize(td);
  // Written as a subtraction so that a huge size cannot overflow; the offset is already known not
  // to exceed the data space. With 1000 bytes, an offset of 996 and a size of 8, 8 > 4 refuses the
  // datum.
  if (size < 0 || size > dsSize - oldDs) return -1;
  return size;
}

// The relocation of one pair; `expected` is the data size the owner's
// datum has (-1 when the owner cannot tell).
int32 Relocate(int32 oldTm, int32 oldDs, int32 expected) {
  CompileContext *c = gReloc.c;
  if (!gReloc.open || !c || gReloc.passError || !oldTm || !oldDs) return -1;
  RelocEntry *e = Entries();
  const auto found = gReloc.byOldTm.find(oldTm);
  const int32 at = found == gReloc.byOldTm.end() ? -1 : found->second;
  if (gReloc.sweep == 0) {
    // Pairs that share a type-map entry get one table entry, so their datum moves once and they go
    // on sharing it.
    if (at >= 0) return -1;
    if (gReloc.count == gReloc.capacity) {
      const int32 cap = gReloc.capacity + kRelocGrowth;
      if (DSSetHSzClr(gReloc.table, cap * int32(sizeof(RelocEntry))) != mgNoErr) {
        gReloc.passError = mFullErr;
        return -1;
      }
      gReloc.capacity = cap;
    }
    gReloc.byOldTm.emplace(oldTm, gReloc.count);
    // The table is fetched again here, because the resize above may have moved it.
    Entries()[gReloc.count++] = {oldTm, oldDs, 0, 0};
    return -1;
  }
  // An offset that the first sweep did not collect cannot be moved, and is a failed check of the
  // compile.
  if (!COMP_CHECK(*c, at >= 0)) return -1;
  // A pair naming a shared entry but another datum is as untrustworthy as
  // one outside the old data space.
  if (e[at].oldDs != oldDs || e[at].newDs < 0) return kRelocDropped;
  // Refusing an owner whose expected size differs affects only that owner; the entry stays usable
  // for sharers whose size fits. With an f64 control, for instance, the block must measure 12 + 5
  // * 8 = 52 bytes.
  const int32 size = OldDatumSize(*c, oldTm, oldDs);
  // Every owner checks the datum against its own type, sharers too.
  if (size >= 0 && expected >= 0 && expected != size) return kRelocDropped;
  // Another owner has already moved this datum; moving it again would swap the old contents back.
  if (e[at].newDs > 0) return at;
  if (size < 0) {
    DBPrintf("relocation: dropped the datum at %ld (type map %ld): it does not lie in the old data space",
             long(oldDs), long(oldTm));
    // Negative offsets mark the entry as dropped, so later sharers are turned away before any
    // check.
    e[at].newDs = e[at].newTm = -1;
    return kRelocDropped;
  }
  const Bytes td(*c->alloc.oldTM + oldTm, *c->alloc.oldTM + oldTm + TDSize(*c->alloc.oldTM + oldTm));
  int32 tm = -1;
  // The new entry takes over the flag that the old descriptor carried in byte 3.
  const int32 ds = DSAllocTD(*c, td.data(), &tm, td[3] & kTMEntryFlag);
  if (c->errors & kCompErrAllocFailed) {
    gReloc.passError = 2;
    return -1;
  }
  // The old value moves over; the new datum's default stays behind.
  uInt8 *from = *c->alloc.oldDS + oldDs;
  // Both addresses are taken after the allocation, which can move the data space.
  uInt8 *to = *c->alloc.dsHandle + ds;
  // Swapping instead of copying keeps each handle inside the value in only one of the two spaces,
  // and lets RelocationEnd undo the move with a second swap.
  for (int32 i = 0; i < size; ++i) std::swap(from[i], to[i]);
  e = Entries();
  e[at].newTm = tm;
  e[at].newDs = ds;
  return at;
}

// The data size an owner expects of its datum, asked only when a datum
// moves (sweep 1); -1 when the owner cannot tell.
using ExpectFn = int32 (*)(OHeap heap, int32 obj);

// Relocates one pair of an object and stores what comes back.
int32 RelocPair(OHeap heap, int32 obj, Pair p, ExpectFn expect) {
  const int32 tm = W(heap, obj, p.tmAt), ds = W(heap, obj, p.dsAt);
  if (!tm || !ds) return -1;
  // An object with several pairs relocates them one after another, so comparing with the last
  // holder is enough to list it once. Nothing is added in the second sweep, which is walking this
  // list.
  if (gReloc.sweep == 0 && (gReloc.holders.empty() || gReloc.holders.back() != std::make_pair(heap, obj)))
    gReloc.holders.emplace_back(heap, obj);
  // The first sweep moves nothing, so the expected size is not worked out there.
  const int32 i = Relocate(tm, ds, gReloc.sweep == 0 ? -1 : expect(heap, obj));
  if (i == kRelocDropped) {
    // Zeros mean no datum. The old pair is recorded first, so a failed pass gives even dropped
    // pairs back.
    StorePair(heap, obj, p, 0, 0);
  } else if (i >= 0) {
    const RelocEntry e = Entries()[i];
    StorePair(heap, obj, p, e.newDs, e.newTm);
  }
  return i;
}
// Points at the heap's own descriptor instead of a copy; the callers measure it at once and do not
// keep it.
ConstTDPtr TypeAt(OHeap heap, int32 obj, int32 at) {
  const TypeID id = W(heap, obj, at);
  return id > 0 ? TMGetTypeDesc(heap, id) : nullptr;
}
int32 SizeOfType(ConstTDPtr td) { return td ? DataSize(td) : -1; }
// Takes ownership of the handle and frees it once measured; null gives -1, which skips the size
// check.
int32 SizeOf(UHandle h) {
  if (!h) return -1;
  const int32 s = DataSize(*h);
  DSDisposeHandle(h);
  return s;
}
// Gives a fixed descriptor the signature of ExpectFn; the object does not matter, since its datum
// has the same size in each owner.
template <int32 Which>
int32 StaticSize(OHeap, int32) {
  return DataSize(PanelStaticDescriptor(Which));
}
// A control's data block: its word block, then five values of its type.
int32 PanelDataSize(OHeap heap, int32 dco) {
  const int32 s = SizeOfType(TypeAt(heap, dco, offsetof(DataControllerRec, typeDesc)));
  return s < 0 ? -1 : 12 + 5 * s;
}
int32 ConstantSize(OHeap heap, int32 dco) {
  return SizeOfType(TypeAt(heap, dco, offsetof(DataControllerRec, typeDesc)));
}
// Three values of the numeric's own number type (a cluster's first).
int32 TripleSize(OHeap heap, int32 obj) {
  ConstTDPtr t = TypeAt(heap, obj, offsetof(DataDisplayObjectRec, typeDesc));
  if (!t) return -1;
  ConstTDPtr s = TDStripNames(t);
  int32 code = TDCode(s);
  if (code == kTDCluster && TDCount(s) > 0) code = TDCode(TDStripNames(s + 6));
  // A plain scalar of the same number type, with the decoration bit 0x10 cleared, so only the code
  // counts. An f64 numeric, or a cluster beginning with f64, gives 3 * 8 = 24.
  const uInt8 scalar[4] = {4, 0, uInt8(code & ~0x10 & 0xFF), 0};
  const int32 one = DataSize(scalar);
  return one < 0 ? -1 : 3 * one;
}
// Builds the descriptor with the same call as ArrayPass2 and measures it, so both passes agree on
// the size.
int32 IndexedSize(OHeap heap, int32 obj) {
  ConstTDPtr t = TypeAt(heap, obj, offsetof(DataDisplayObjectRec, typeDesc));
  ConstTDPtr elem = t && TDCode(t) == kTDArray ? TDArrayElem(t) : nullptr;
  return elem ? SizeOf(MakeIndexedDataTD(elem, TDCount(t))) : -1;
}
int32 TableSize(OHeap heap, int32 obj) {
  const int32 s = SizeOfType(TypeAt(heap, obj, offsetof(DataDisplayObjectRec, typeDesc)));
  return s < 0 ? -1 : s + kTableAttrData;
}
int32 HistorySize(OHeap heap, int32 obj) { return SizeOfType(TypeAt(heap, obj, offsetof(GraphRec, histTD))); }

// Unlike pass 2, the pass 3 handlers do not pass the message on: RelocationSweep reaches the
// objects itself.
int32 PanelDCOPass3(OHeap heap, int32 dco) {
  RelocPair(heap, dco, kDCOPair, PanelDataSize);
  return 0;
}
int32 ConstantPass3(OHeap heap, int32 dco) {
  const int32 i = RelocPair(heap, dco, kConstPair, ConstantSize);
  // Runs only in the second sweep, where an index can come back. A failed conversion fails the
  // whole relocation here, whereas in pass 2 it is merely reported.
  if (i >= 0 && gReloc.c && WriteFixedConstant(*gReloc.c, heap, dco) != mgNoErr) gReloc.passError = 2;
  return 0;
}
int32 SelectPass3(OHeap heap, int32 node) {
  RelocPair(heap, node, kSelectPair, StaticSize<kTDSelectTable>);
  return 0;
}
int32 ArrayPass3(OHeap heap, int32 obj) {
  RelocPair(heap, obj, kArrayPair, IndexedSize);
  return 0;
}
int32 TablePass3(OHeap heap, int32 obj) {
  RelocPair(heap, obj, kTablePair, TableSize);
  return 0;
}
int32 ListboxPass3(OHeap heap, int32 obj) {
  RelocPair(heap, obj, kListboxPair, StaticSize<kTDListboxData>);
  return 0;
}
int32 ScalePass3(OHeap heap, int32 obj) {
  RelocPair(heap, obj, kScalePair, StaticSize<kTDScaleData>);
  return 0;
}
int32 NumericPass3(OHeap heap, int32 obj) {
  const int32 id = PartIDOf(heap, obj);
  if (!InPanelHeap(heap) || (id != 0 && id != kPartTypeDefInner)) return 0;
  RelocPair(heap, obj, kNumPair, TripleSize);
  return 0;
}
int32 RingPass3(OHeap heap, int32 obj) {
  NumericPass3(heap, obj);
  RelocPair(heap, obj, kRingPair, StaticSize<kTDRingItems>);
  return 0;
}
int32 GraphPass3(OHeap heap, int32 obj) {
  RelocPair(heap, obj, kGraphPair, StaticSize<kTDGraphAttrs>);
  const int32 kind = kxtp::H(heap, obj, offsetof(GraphRec, graphType));
  if (GraphHasColors(kind)) RelocPair(heap, obj, kGraphColorPair, StaticSize<kTDGraphColors>);
  if (kind > 100) {
    const int32 i = RelocPair(heap, obj, kGraphHistPair, HistorySize);
    // The moved history has a new descriptor in the new type map, so the mark is set at its new
    // offset.
    if (i >= 0 && gReloc.c) MarkTDKeep(*gReloc.c, Entries()[i].newTm);
  }
  return 0;
}

int32 SendPass3(OHeap heap, int32 obj) {
  ObjSendAllocPass3(heap, obj);
  return 0;
}

// Marks a descriptor and what is nested in clusters and arrays. Room is the number of bytes left
// in the enclosing block, and the depth limit ends the recursion on a damaged type.
void MarkKeep(uInt8 *td, int32 room, int32 depth) {
  if (room < 4 || depth > kTDMaxDepth) return;
  const int32 len = TDSize(td);
  if (len < 4 || len > room) return;
  td[3] |= kKeepFlag;
  const int32 code = TDCode(td);
  if (code == kTDCluster && len >= 6) {
    uInt8 *e = td + 6;
    for (int32 i = 0; i < TDCount(td) && e + 4 <= td + len; ++i) {
      const int32 el = TDSize(e);
      // A size below 4 would keep the loop on the same bytes or leave it out of step, so the walk
      // stops.
      if (el < 4) return;
      MarkKeep(e, int32(td + len - e), depth + 1);
      e += el;
    }
  } else if (code == kTDArray && len >= 6) {
    // The element follows the dimension words: for one dimension it starts at 6 + 4 = 10.
    const int32 head = 6 + 4 * TDCount(td);
    if (head > 0 && head < len) MarkKeep(td + head, len - head, depth + 1);
  }
}

}  // namespace

// The descriptors are built on the first call and kept for the life of the program, so the
// pointers stay valid and callers must not free them. An index out of range gives null.
ConstTDPtr PanelStaticDescriptor(int32 which) {
  static const std::vector<Bytes> all = [] {
    std::vector<Bytes> v;
    for (int32 i = 0; i < kPanelStaticTDCount; ++i) v.push_back(BuildStatic(i));
    return v;
  }();
  return which >= 0 && which < kPanelStaticTDCount ? all[size_t(which)].data() : nullptr;
}

// The caller owns the returned handle. Null stands for a missing type or for lack of memory, and
// the caller cannot tell which.
UHandle MakeTableDataTD(ConstTDPtr td) {
  ConstTDPtr attrs = PanelStaticDescriptor(kTDTableAttrs);
  // The attribute block must measure exactly the constant that TablePass2 and TableSize add, or
  // their sizes would not match the datum.
  if (!td || DataSize(attrs) != kTableAttrData) return nullptr;
  const int32 a = TDSize(attrs), t = TDSize(td);
  UHandle h = DSNewHClr(6 + a + t);
  if (!h) return nullptr;
  kx::TDPut16(*h, 6 + a + t);
  (*h)[2] = uInt8(kTDCluster);
  kx::TDPut16(*h + 4, 2);
  std::memcpy(*h + 6, attrs, size_t(a));
  std::memcpy(*h + 6 + a, td, size_t(t));
  (*h)[6 + a + 3] &= uInt8(~kTDFlagName);
  return h;
}

void MarkTDKeep(CompileContext &c, int32 tmOffset) {
  // The limits leave room for a whole descriptor header within the used length of the type map.
  if (!c.alloc.tmHandle || tmOffset < 6 || tmOffset > c.alloc.tmLength - 4) return;
  MarkKeep(*c.alloc.tmHandle + tmOffset, c.alloc.tmLength - tmOffset, 0);
}

// The calls go in this order: begin, sweep 0, the moving sweep, end. The old spaces must be in the
// context's oldDS and oldTM before the moving sweep, and the previous relocation must have ended,
// since this resets the state that holds its table.
MgErr RelocationBegin(CompileContext &c) {
  gReloc = Relocation{};
  gReloc.table = DSNewHClr(kRelocGrowth * int32(sizeof(RelocEntry)));
  if (!gReloc.table) return mFullErr;
  gReloc.capacity = kRelocGrowth;
  gReloc.c = &c;
  // Set last, so that after a failed begin RelocationEnd has nothing to do.
  gReloc.open = true;
  return mgNoErr;
}

// Returns 0 on success. The table and the list of holders come from sweep 0, so it must run first
// and over both heaps, the panel's and the diagram's.
int32 RelocationSweep(CompileContext &c, int32 sweep) {
  gReloc.sweep = sweep;
  if (sweep == 0) {
    const OHeap heaps[] = {Rec(c.vi)->fpHeap, Rec(c.vi)->bdHeap};
    for (OHeap h : heaps)
      if (h) IterOHeapObjs(h, SendPass3);
  } else {
    // An object without a pair in the first sweep has none to move.
    for (const auto &[heap, obj] : gReloc.holders) ObjSendAllocPass3(heap, obj);
  }
  return gReloc.passError;
}

// On success only the bookkeeping is released. On failure the values are swapped back before the
// pairs, and both steps need the table and the change list that are dropped at the end.
void RelocationEnd(CompileContext &c, bool failed) {
  if (!gReloc.open) return;
  if (failed) {
    // Every value goes back to the old data space, every pair to its object.
    RelocEntry *e = Entries();
    for (int32 i = 0; i < gReloc.count && c.alloc.dsHandle && c.alloc.oldDS; ++i) {
      // Entries that were not moved, or were dropped, have no value to bring back.
      if (e[i].newDs <= 0) continue;
      const int32 size = OldDatumSize(c, e[i].oldTm, e[i].oldDs);
      if (size < 0 || e[i].newDs + size > DSGetHandleSize(c.alloc.dsHandle)) continue;
      uInt8 *from = *c.alloc.oldDS + e[i].oldDs;
      uInt8 *to = *c.alloc.dsHandle + e[i].newDs;
      for (int32 k = 0; k < size; ++k) std::swap(from[k], to[k]);
    }
    // Runs from the newest change to the oldest, so that a pair changed twice ends with its first
    // values. It writes the words directly, because StorePair would add to the list being walked.
    for (size_t i = gReloc.changes.size(); i-- > 0;) {
      const PairChange &p = gReloc.changes[i];
      SetW(p.heap, p.obj, p.pair.dsAt, p.ds);
      SetW(p.heap, p.obj, p.pair.tmAt, p.tm);
    }
  }
  if (gReloc.table) DSDisposeHandle(gReloc.table);
  gReloc = Relocation{};
}

// For a datum whose size the caller cannot vouch for. It stores nothing in an object: the caller
// reads the new offsets through RelocEntryAt and keeps them itself.
int32 RelocateDatum(int32 oldTm, int32 oldDs) { return Relocate(oldTm, oldDs, -1); }

// The pointer goes into the table, so it holds only until the table grows or the relocation ends.
const RelocEntry *RelocEntryAt(int32 index) {
  return gReloc.open && index >= 0 && index < gReloc.count ? Entries() + index : nullptr;
}

namespace {
int32 NoData(OHeap, int32) { return 0; }
}  // namespace

// The loop over the root classes must come first: run later, it would overwrite the handler of a
// class below that is itself a root.
void InstallPanelAllocation() {
  // Objects without data of their own take both messages and do nothing:
  // every root class answers them, the classes below fill their own.
  for (int32 cls = 0; cls < kObjClassTableMax; ++cls) {
    const ObjClassRec *rec = ObjClassRecByIndex(cls);
    if (!rec || rec->parentIndex != -1 || !rec->methodCount) continue;
    ObjSetMethod<kMsgAllocPass2>(cls, NoData);
    ObjSetMethod<kMsgAllocPass3>(cls, NoData);
  }
  ObjSetMethod<kMsgAllocPass2>(kClassDiagram, DiagramPass2);
  for (int32 cls : {kClassStructureNode, kClassForLoop, kClassWhileLoop, kClassSequence})
    ObjSetMethod<kMsgAllocPass2>(cls, StructurePass2);
  ObjSetMethod<kMsgAllocPass2>(kClassSelfRefNode, SelfRefPass2);
  ObjSetMethod<kMsgAllocPass2>(kClassTerminal, TermPass2);
  ObjSetMethod<kMsgAllocPass2>(kClassSelect, SelectPass2);
  ObjSetMethod<kMsgAllocPass2>(kClassFrontPanel, FrontPanelPass2);
  ObjSetMethod<kMsgAllocPass2>(kClassFPDataController, PanelDCOPass2);
  ObjSetMethod<kMsgAllocPass2>(kClassBDConstant, ConstantPass2);
  ObjSetMethod<kMsgAllocPass2>(kClassCluster, ClusterPass2);
  ObjSetMethod<kMsgAllocPass2>(kClassVariant, ClusterPass2);
  ObjSetMethod<kMsgAllocPass2>(kClassRefNum, RefNumPass2);
  ObjSetMethod<kMsgAllocPass2>(kClassTypeDefinition, TypeDefPass2);
  ObjSetMethod<kMsgAllocPass2>(kClassArray, ArrayPass2);
  ObjSetMethod<kMsgAllocPass2>(kClassTable, TablePass2);
  ObjSetMethod<kMsgAllocPass2>(kClassListbox, ListboxPass2);
  ObjSetMethod<kMsgAllocPass2>(kClassRing, RingPass2);
  ObjSetMethod<kMsgAllocPass2>(kClassScale, ScalePass2);
  ObjSetMethod<kMsgAllocPass2>(kClassGraphChart, GraphPass2);
  for (int32 cls : {kClassNumeric, kClassColorBox, kClassSlide, kClassKnob, kClassColorRamp})
    ObjSetMethod<kMsgAllocPass2>(cls, NumericPass2);
  ObjSetMethod<kMsgAllocPass2>(kClassFixedConstant, FixedConstantPass2);

  // Only classes that own a pair need a pass 3 handler. Containers such as diagrams and clusters
  // need none, since the sweep does not travel through them.
  ObjSetMethod<kMsgAllocPass3>(kClassFPDataController, PanelDCOPass3);
  ObjSetMethod<kMsgAllocPass3>(kClassBDConstant, ConstantPass3);
  ObjSetMethod<kMsgAllocPass3>(kClassSelect, SelectPass3);
  ObjSetMethod<kMsgAllocPass3>(kClassArray, ArrayPass3);
  ObjSetMethod<kMsgAllocPass3>(kClassTable, TablePass3);
  ObjSetMethod<kMsgAllocPass3>(kClassListbox, ListboxPass3);
  ObjSetMethod<kMsgAllocPass3>(kClassScale, ScalePass3);
  ObjSetMethod<kMsgAllocPass3>(kClassRing, RingPass3);
  for (int32 cls : {kClassNumeric, kClassColorBox, kClassSlide, kClassKnob, kClassColorRamp})
    ObjSetMethod<kMsgAllocPass3>(cls, NumericPass3);
  ObjSetMethod<kMsgAllocPass3>(kClassGraphChart, GraphPass3);
}
