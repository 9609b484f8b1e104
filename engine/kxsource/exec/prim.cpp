// The primitive table (built once from the rows of primdefs.h), its
// accessors, the group and check-class procedure tables, the icon cache and
// the methods of the classes Function and Parameter.
#include "kxprim.h"

#include <cstring>
#include <type_traits>
#include <vector>

#include "bigendian.h"
#include "mainchain.h"
#include "kxclasses.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxinstrrec.h"
#include "mgbyteorder.h"
#include "mgconfig.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgprintf.h"
#include "mgrsrc.h"
#include "primdefs.h"

// Lays the primitive rows out as PrimTable before main, and serves lookups, new nodes and type
// checks from it. PrimInitTable must run next: until it counts the rows, IndexOK refuses every
// index. A new node goes from PrimNewNode through the init method, which places one terminal per
// real slot by the row's connector pane and stores row and slot in the parameter. Type propagation
// later uses those two numbers to find the slot's check class, whose procedure accepts or refuses
// the wire's type. The hooks in gHooks let other subsystems replace the neutral answers.
PrimRec PrimTable[kPrimTableRows + 1];

namespace {

constexpr int32 kCPAN = kx::FourCC("CPAN");
// Bytes of the connector-pane record: the head, then 16 per slot with the
// slot's rectangle after its link, flag and state words.
constexpr int32 kPaneHead = kConPaneHead, kPaneEntry = kConPaneEntry, kPaneEntryRect = kConPaneEntryRect;

struct Table {
  PrimTermDesc terms[kPrimTableRows * 16] = {};
  int32 rows = 0;
  UHandle icons = nullptr;  // one ImageID per row
  Bool32 convert4x = 1;
};
Table g;

// The rows of primdefs.h laid out as the 18-byte table, before main.
struct BuildAtStart {
  BuildAtStart() {
    int32 used = 0;
    for (int32 i = 0; i < kxprim::kPrimRowCount; ++i) {
      const kxprim::RowDef &d = kxprim::kPrimRows[i];
      PrimRec &r = PrimTable[i];
      r.number = d.number;
      r.group = d.group;
      r.resID = d.resID;
      std::memset(r.primID, ' ', 4);
      // A code shorter than four characters keeps the blanks set above, and a longer one is cut at
      // four. No byte stays zero, so a filled row cannot be taken for the closing row.
      std::memcpy(r.primID, d.code, std::strlen(d.code) < 4 ? std::strlen(d.code) : 4);
      // The pane number goes above three orientation bits, which start at 0: pane 4 gives 32, and
      // ConPaneLoadPattern splits it again with >> 3 and & 7.
      r.termPattern = static_cast<int16>(kxprim::PaneForCount(d.terms.count) << 3);
      r.terminals = g.terms + used;
      r.count = d.terms.count;
      r.realCount = 0;
      r.flags = d.flags;
      for (int32 s = 0; s < d.terms.count; ++s) {
        const kxprim::SlotDef &sd = d.terms.slots[s];
        g.terms[used++] = {sd.ip, sd.stdType, sd.checkClass, sd.flags};
      }
    }
    std::memset(&PrimTable[kPrimTableRows], 0, sizeof(PrimRec));
  }
} gBuildAtStart;

PrimNeighbours gHooks;

bool IndexOK(int32 index, int32 line) {
  if (index >= 0 && index < g.rows) return true;
  DBAssert(__FILE__, line, "primitive table index out of range");
  return false;
}

// Reading the four characters big-endian gives the same number on any host: a code of A, B and two
// blanks reads as 0x41422020.
int32 CodeOf(const PrimRec &r) { return kx::LoadBE<int32>(r.primID); }

// These three turn an object's offset into a pointer into the heap block. Allocation may move that
// block, so take the pointer afresh after a call that can allocate.
FunctionRec *Fn(OHeap heap, int32 node) { return kx::ObjRec<FunctionRec>(heap, node); }
ParameterRec *Parm(OHeap heap, int32 parm) { return kx::ObjRec<ParameterRec>(heap, parm); }
TerminalRec *Term(OHeap heap, int32 term) { return kx::ObjRec<TerminalRec>(heap, term); }

// ---- Types ----

using Bytes = std::vector<uInt8>;

// The bytes are copied out because the type list may change while a check still needs them. A null
// descriptor gives an empty vector, which the checks test for.
Bytes CopyTD(ConstTDPtr td) { return td ? Bytes(td, td + TDSize(td)) : Bytes(); }
// Empty for an id the VI's type list lacks (a damaged file): the checks
// refuse it.
Bytes TypeOf(OHeap heap, TypeID id) { return CopyTD(id > 0 ? TMGetTypeDescAt(heap, id, 0) : nullptr); }

// The default of standard index 24: a cluster of nine int32, each named by
// string list 799 of the main resource file.
Bytes IndexedClusterTD() {
  // The head is a size word, the code, a flag byte and the count word. Each element is 4 bytes
  // plus its Pascal name, padded to even length: a 4-letter name takes 4 + 5 = 9, so 10 bytes.
  Bytes b = {0, 0, uInt8(kTDCluster), 0, 0, 9};
  kx::TDPut16(b.data() + 4, 9);
  for (int32 i = 0; i < 9; ++i) {
    uInt8 name[256] = {0};
    GetMainResString(kxprim::kIndexedNamesList, i + 1, name);
    Bytes e = {0, 0, uInt8(kTDI32), uInt8(kTDFlagName)};
    e.insert(e.end(), name, name + 1 + name[0]);
    if (e.size() % 2) e.push_back(0);
    kx::TDPut16(e.data(), static_cast<int32>(e.size()));
    b.insert(b.end(), e.begin(), e.end());
  }
  kx::TDPut16(b.data(), static_cast<int32>(b.size()));
  return b;
}

Bytes DefaultTD(int32 stdType) {
  if (stdType == kxprim::kIndexed) return IndexedClusterTD();
  return CopyTD(TDTableEntry(stdType));
}

// ---- Connector panes ----

struct SlotPlace {
  Rect r{0, 0, 0, 0};
  Point hot{0, 0};
};

// A point at (v, h) goes to (h, size - v), a clockwise quarter turn. With size 32, the slot top 0,
// left 0, bottom 8, right 16 becomes top 0, left 24, bottom 16, right 32.
Rect TurnQuarter(const Rect &r, int16 size) {
  return {r.left, static_cast<int16>(size - r.bottom), r.right, static_cast<int16>(size - r.top)};
}

}  // namespace

void ConPaneStandardize(void *record, int32 direction) {
  // Byte 15 bounds the record: 16 + 16 x 255 bytes at most.
  ConPaneStandardizeSized(record, 16 + 16 * 255, direction);
}

bool ConPaneStandardizeSized(void *record, int32 size, int32 direction) {
  uInt8 *p = static_cast<uInt8 *>(record);
  if (!p || size < 16) return false;
  // The count is a byte: it reads alike in both directions.
  const int32 n = p[15];
  // Three slots need 16 + 48 = 64 bytes. The check comes before the first swap, so a refused
  // record is left as it was.
  if (16 + 16 * n > size) return false;
  RevBL(p);
  for (int32 at : {4, 6, 8, 10}) SwapBW(p + at);
  for (int32 e = 0; e < n; ++e) {
    uInt8 *q = p + 16 + 16 * e;
    RevBL(q);
    for (int32 w = 0; w < 6; ++w) SwapBW(q + 4 + 2 * w);
  }
  return true;
}

// Takes the slot rectangles from the orientation in byte 13 to the one asked for; bits 0 and 1
// count quarter turns and bit 2 mirrors. The record must be in native byte order already, as the
// bounds and rectangles are read as int16 values.
void ConPaneSetPermutation(uInt8 *record, int32 size, int32 orientation) {
  if (!record || size < kPaneHead) return;
  const int32 from = record[13] & 7, to = orientation & 7;
  if (from == to) return;
  const int32 n = record[15];
  Rect bounds;
  std::memcpy(&bounds, record + kConPaneBounds, sizeof bounds);
  const int16 h = static_cast<int16>(bounds.bottom - bounds.top), w = static_cast<int16>(bounds.right - bounds.left);
  // Mirroring reflects across the horizontal midline; the stored mirror is
  // undone first, so that the turns always start from the pattern's own.
  auto mirror = [h](const Rect &r) {
    return Rect{static_cast<int16>(h - r.bottom), r.left, static_cast<int16>(h - r.top), r.right};
  };
  for (int32 s = 0; s < n && kPaneHead + kPaneEntry * (s + 1) <= size; ++s) {
    uInt8 *e = record + kPaneHead + kPaneEntry * s;
    Rect r;
    std::memcpy(&r, e + kPaneEntryRect, sizeof r);
    if (from & 4) r = mirror(r);
    // The difference is taken modulo 4: from 3 turns to 1 is -2 & 3 = 2 further turns, which makes
    // 5, the same as 1.
    for (int32 t = 0; t < ((to - from) & 3); ++t) r = TurnQuarter(r, w);
    if (to & 4) r = mirror(r);
    std::memcpy(e + kPaneEntryRect, &r, sizeof r);
  }
  record[13] = static_cast<uInt8>(to);
}

// The pattern's high bits choose the resource and the low three the orientation: 34 loads the base
// id + 4 and brings it to orientation 2. On success the caller owns the handle and must dispose
// it; on failure the answer is null and *err is non-zero.
UHandle ConPaneLoadPattern(int32 pattern, MgErr *err) {
  UHandle h = nullptr;
  *err = MainResChain() ? RGet(MainResChain(), kCPAN, kxprim::kPaneResBase + (pattern >> 3), &h) : mgArgErr;
  if (!*err && h) *err = RDetach(h);
  if (*err || !h) {
    if (!*err) *err = rFNotFound;
    return nullptr;
  }
  const int32 size = AZGetHandleSize(h);
  if (!ConPaneStandardizeSized(*h, size, 0)) {
    AZDisposeHandle(h);
    *err = mCorruptErr;
    return nullptr;
  }
  ConPaneSetPermutation(*h, size, pattern & 7);
  return h;
}

namespace {

// The slot places of a row's pane, in native order and oriented; empty
// after a manager-error report when the pane cannot be read.
std::vector<SlotPlace> PanePlaces(int32 index) {
  const PrimRec &row = PrimTable[index];
  std::vector<SlotPlace> places;
  MgErr err = mgNoErr;
  UHandle h = ConPaneLoadPattern(row.termPattern, &err);
  if (!h) {
    DBMgErr(__FILE__, __LINE__, err,
            err == mCorruptErr ? "the connector pane of a primitive is damaged"
                               : "the connector pane of a primitive cannot be read");
    return places;
  }
  const int32 n = (*h)[15];
  for (int32 s = 0; s < n; ++s) {
    SlotPlace p;
    std::memcpy(&p.r, *h + kPaneHead + kPaneEntry * s + kPaneEntryRect, sizeof p.r);
    p.hot = {static_cast<int16>((p.r.top + p.r.bottom) / 2), static_cast<int16>((p.r.left + p.r.right) / 2)};
    places.push_back(p);
  }
  AZDisposeHandle(h);
  return places;
}

// ---- Terminals of a new node ----

// Disposes a terminal and its parameter (with the parameter's list).
void DisposeTerminal(OHeap heap, int32 term, int32 parm) {
  if (parm) {
    const int32 list = Parm(heap, parm)->dco.termList;
    if (list) kx::UndoDisposeObj(heap, list);
    kx::UndoDisposeObj(heap, parm);
  }
  if (term) kx::UndoDisposeObj(heap, term);
}

// Makes the terminal of slot s; false when memory ran out (nothing of the
// slot remains).
bool MakeTerminal(OHeap heap, int32 node, int32 index, int32 s, const SlotPlace &place, int32 *made) {
  const PrimRec &row = PrimTable[index];
  const PrimTermDesc &d = row.terminals[s];
  Bytes td = DefaultTD(d.stdType);
  TypeID type = td.empty() ? 0 : TMAddTypeDesc(heap, td.data());
  if (!type) return false;
  uInt8 name[256] = {0};
  // String 1 of the resource is the primitive's name, and the terminals' names start at string 3,
  // so slot 2 takes string 5. An empty string leaves the type unnamed.
  GetMainResString(row.resID, s + 3, name);
  if (name[0] && TMSetTypeName(heap, type, name) != mgNoErr) return false;
  const int32 parm = kx::UndoNewObj(heap, sizeof(ParameterRec), kClassParameter);
  // Clearing the parameter now makes its termList 0. If a later allocation fails, DisposeTerminal
  // then finds no list in it, and the list made here is disposed just once.
  if (parm) std::memset(*heap + parm, 0, sizeof(ParameterRec));
  const int32 term = parm ? kx::UndoNewObj(heap, sizeof(TerminalRec), kClassTerminal) : 0;
  int32 list = term ? NewOHeapObj(heap, 8, kClassList) : 0;
  if (list) kx::OHeapWord(heap, list) = 0;
  if (!list || ObjListInsert(heap, &list, term, 0) != mgNoErr) {
    if (list) DisposeOHeapObj(heap, list);
    DisposeTerminal(heap, term, parm);
    return false;
  }
  const Rect nb = Fn(heap, node)->bounds;
  ParameterRec *p = Parm(heap, parm);
  std::memset(p, 0, sizeof *p);
  int32 flags = 0;
  if (d.flags & kPrimSlotOutput) flags |= kParmFlagOutput;
  if (d.flags & kPrimSlotParm16) flags |= kParmFlag16;
  if (d.flags & kPrimSlotParm17) flags |= kParmFlag17;
  if (d.flags & kPrimSlotParm18) flags |= kParmFlag18;
  p->dco.flags = flags;
  p->dco.owner = term;
  p->dco.termList = list;
  p->dco.typeDesc = type;
  // The pane's places count from the node's corner. With the node at top 100, left 40, a slot at
  // top 8, left 0 lands at 108, 40.
  p->termBounds = {static_cast<int16>(place.r.top + nb.top), static_cast<int16>(place.r.left + nb.left),
                   static_cast<int16>(place.r.bottom + nb.top), static_cast<int16>(place.r.right + nb.left)};
  p->termHotPoint = {static_cast<int16>((p->termBounds.top + p->termBounds.bottom) / 2),
                     static_cast<int16>((p->termBounds.left + p->termBounds.right) / 2)};
  // ParmOPropTypeMethod finds the row and slot through these two, and PrimOLoadMethod rewrites the
  // row when the table's order has changed.
  p->p = static_cast<int16>(index);
  p->c = static_cast<uInt8>(s);
  p->ip = d.ip;
  TerminalRec *t = Term(heap, term);
  std::memset(t, 0, sizeof *t);
  t->owner = node;
  t->dco = parm;
  *made = term;
  return true;
}

// The descriptor of a type ID, empty when the ID names none.
Bytes TypeOfID(OHeap heap, TypeID id) {
  ConstTDPtr td = id > 0 ? TMGetTypeDescAt(heap, id, 0) : nullptr;
  return td ? Bytes(td, td + TDSize(td)) : Bytes{};
}

// Runs a step that rewrites the parameter's type-list entry, then gives the
// entry back its old descriptor and the parameter the entry of its new one:
// identical types share one entry, and the other holders keep their type.
// The step's answer, or `failed` when the new entry cannot be made.
template <class F>
int32 OnOwnEntry(OHeap heap, int32 parm, int32 failed, F step) {
  // If parameters A and B share entry 5 and the step changes it for A, entry 5 goes back to its
  // old bytes, B is unaffected, and A moves to the entry of the new type.
  TypeID id = Parm(heap, parm)->dco.typeDesc;
  Bytes old = TypeOfID(heap, id);
  if (old.empty()) {
    // A type id the VI's list lacks (a damaged file): the parameter is
    // given a void entry first, which the step then changes like any other.
    Bytes none = {4, 0, 0, 0};
    id = TMAddTypeDesc(heap, none.data());
    if (!id) return failed;
    Parm(heap, parm)->dco.typeDesc = id;
    old = TypeOfID(heap, id);
  }
  const int32 r = step(id);
  Bytes now = TypeOfID(heap, id);
  if (old.empty() || now.empty() || old == now) return r;
  // The old bytes must go back before the new ones are added. As like types share an entry, the
  // add could otherwise answer the entry just rewritten, and its other holders would change type
  // too.
  TMSetTypeDesc(heap, id, old.data());
  const TypeID fresh = TMAddTypeDesc(heap, now.data());
  if (!fresh) return failed;
  Parm(heap, parm)->dco.typeDesc = fresh;
  return r;
}

bool RootKeepsTypes(OHeap heap) { return gHooks.typesKept && gHooks.typesKept(heap); }

int32 SignalState(OHeap heap, int32 signal) {
  if (gHooks.signalState) return gHooks.signalState(heap, signal);
  // Without the hook the signal's first word serves as its state. A dead signal gives 0, which
  // PrimOPropTypeMethod reads as a reason to leave the terminal's type alone.
  return kx::ObjLive(heap, signal, 4) ? kx::OHeapWord(heap, signal) : 0;
}

// The terminals of a node's list that are live terminals with a live
// parameter, with their parameters; false when the list does not hold
// together.
struct NodeTerm {
  int32 term, parm;
};
// A node without a list succeeds with no terminals. When the answer is false, *out may hold the
// terminals found before the bad entry, so callers must not use it.
bool NodeTerms(OHeap heap, int32 node, std::vector<NodeTerm> *out) {
  out->clear();
  const int32 list = Fn(heap, node)->termList;
  if (!list) return true;
  if (!kx::ObjLive(heap, list, 4)) return false;
  const int32 count = kx::OHeapWord(heap, list);
  // The count word takes 4 bytes and each entry 4 more, so a 20-byte list holds 4 at most. A
  // larger count would read past the object.
  if (count < 0 || count > (GetOHeapObjSize(heap, list) - 4) / 4) return false;
  for (int32 i = 0; i < count; ++i) {
    const int32 term = kx::OHeapWord(heap, list + 4 + 4 * i);
    if (!term || !kx::ObjLive(heap, term, sizeof(TerminalRec))) return false;
    const int32 parm = Term(heap, term)->dco;
    if (!parm || !kx::ObjLive(heap, parm, sizeof(ParameterRec)) || OHeapObjClass(heap, parm) != kClassParameter)
      return false;
    out->push_back({term, parm});
  }
  return true;
}

// ---- Check classes ----

int32 Adopt(OHeap heap, TypeID parmType, const Bytes &wire) {
  // The checks answer through this: 256 when there is no wire type to take, the sign bit alone
  // when the type list cannot be changed, and 0 when the parameter now has the wire's type.
  if (wire.size() < 4) return 256;
  Bytes copy = wire;
  return TMSetTypeDesc(heap, parmType, copy.data()) ? 0x80000000 : 0;
}

bool NumericCode(int32 c) { return c >= 1 && c <= 30; }
// The complex codes are 12 to 14 and 28 to 30, so a test for a real number has to exclude both
// ranges within 1 to 30.
bool ComplexCode(int32 c) { return (c >= 0x0C && c <= 0x0E) || (c >= 0x1C && c <= 0x1E); }

int32 CheckAny(OHeap heap, TypeID parm, OHeap otherHeap, TypeID other) {
  return Adopt(heap, parm, TypeOf(otherHeap, other));
}

// A number, or an array or cluster of numbers: the numeric primitives work
// element by element.
bool AllNumeric(ConstTDPtr td, int32 depth) {
  const int32 c = TDCode(td);
  if (depth > kTDMaxDepth) return false;
  if (c == kTDArray || c == kTDArrayView) return AllNumeric(TDArrayElem(td), depth + 1);
  if (c == kTDCluster) {
    // Elements follow the 6-byte cluster head one after another, each stepped over by its own
    // size. One non-numeric element refuses the whole cluster, and so does a count of 0.
    ConstTDPtr e = td + 6;
    for (int32 i = 0; i < TDCount(td); ++i, e += TDSize(e))
      if (!AllNumeric(e, depth + 1)) return false;
    return TDCount(td) > 0;
  }
  return NumericCode(c);
}

int32 CheckNumeric(OHeap heap, TypeID parm, OHeap otherHeap, TypeID other) {
  Bytes w = TypeOf(otherHeap, other);
  if (w.empty() || !AllNumeric(w.data(), 0)) return 256;
  return Adopt(heap, parm, w);
}

int32 CheckRealNumeric(OHeap heap, TypeID parm, OHeap otherHeap, TypeID other) {
  Bytes w = TypeOf(otherHeap, other);
  const int32 c = w.empty() ? 0 : TDCode(w.data());
  // This test comes first because 28 to 30 are complex codes too: code 28 answers 2048 here, while
  // 13 reaches the next line and answers 256.
  if (c >= 25 && c <= 30) return 2048;
  if (!NumericCode(c) || c > 24 || ComplexCode(c)) return 256;
  return Adopt(heap, parm, w);
}

// A wire with the right number of dimensions is adopted. Otherwise the parameter is reset to an
// array of void with dims dimensions: a 2-D wire into CheckArray1 answers 512, a plain number 256.
int32 CheckArray(OHeap heap, TypeID parm, OHeap otherHeap, TypeID other, int32 dims) {
  Bytes w = TypeOf(otherHeap, other);
  const int32 c = w.empty() ? 0 : TDCode(w.data());
  if ((c == kTDArray || c == kTDArrayView) && TDCount(w.data()) == dims) return Adopt(heap, parm, w);
  const int32 result = (c == kTDArray || c == kTDArrayView) ? 512 : 256;
  if (TMSetArrayType(heap, parm, dims, kTDVoid) != mgNoErr) return static_cast<int32>(0x80000000u);
  return result;
}
int32 CheckArray1(OHeap h, TypeID p, OHeap oh, TypeID o) { return CheckArray(h, p, oh, o, 1); }
int32 CheckArray2(OHeap h, TypeID p, OHeap oh, TypeID o) { return CheckArray(h, p, oh, o, 2); }

int32 CheckCluster(OHeap heap, TypeID parm, OHeap otherHeap, TypeID other) {
  Bytes w = TypeOf(otherHeap, other);
  if (!w.empty() && TDCode(w.data()) == kTDCluster) return Adopt(heap, parm, w);
  Bytes empty = DefaultTD(kxprim::kEmptyClust);
  return 256 | TMSetTypeDesc(heap, parm, empty.data());
}

int32 CheckFileRefnum(OHeap heap, TypeID parm, OHeap otherHeap, TypeID other) {
  Bytes w = TypeOf(otherHeap, other);
  if (w.empty() || TDCode(w.data()) != kTDRefnum) return 256;
  const int32 kind = TDCount(w.data());
  if (kind == kRefByteStream) return Adopt(heap, parm, w);
  // Six bytes of head and at least 4 of record type make 10. A datalog refnum whose record type
  // overruns the descriptor or has no data falls through to 256.
  if (kind == kRefDatalog && w.size() >= 10) {
    // A datalog refnum's record type follows its kind word.
    ConstTDPtr inner = w.data() + 6;
    if (TDSize(inner) >= 4 && size_t(6 + TDSize(inner)) <= w.size() && TDHasData(inner)) return Adopt(heap, parm, w);
  }
  return kind == kRefUntyped ? 1 : 256;
}

int32 CheckRealAny(OHeap heap, TypeID parm, OHeap otherHeap, TypeID other) {
  Bytes w = TypeOf(otherHeap, other);
  const int32 c = w.empty() ? 0 : TDCode(w.data());
  if (!NumericCode(c) || ComplexCode(c)) return 256;
  return Adopt(heap, parm, w);
}

// The neutral answer of the refnum checks of other subsystems: a refnum of
// the parameter's own kind.
int32 SameRefnumKind(OHeap heap, TypeID parm, OHeap otherHeap, TypeID other) {
  Bytes p = TypeOf(heap, parm), w = TypeOf(otherHeap, other);
  if (p.empty() || w.empty() || TDCode(w.data()) != kTDRefnum || TDCode(p.data()) != kTDRefnum ||
      TDCount(w.data()) != TDCount(p.data()))
    return 256;
  return Adopt(heap, parm, w);
}

int32 CheckSession(OHeap h, TypeID p, OHeap oh, TypeID o) {
  return gHooks.instrCheck ? gHooks.instrCheck(h, p, oh, o) : SameRefnumKind(h, p, oh, o);
}
int32 CheckAutomation(OHeap h, TypeID p, OHeap oh, TypeID o) {
  return gHooks.autoCheck ? gHooks.autoCheck(h, p, oh, o) : SameRefnumKind(h, p, oh, o);
}
int32 CheckVIRef(OHeap h, TypeID p, OHeap oh, TypeID o) {
  return gHooks.viRefCheck ? gHooks.viRefCheck(h, p, oh, o) : SameRefnumKind(h, p, oh, o);
}
int32 CheckIvi(OHeap h, TypeID p, OHeap oh, TypeID o) {
  return gHooks.iviCheck ? gHooks.iviCheck(h, p, oh, o) : SameRefnumKind(h, p, oh, o);
}

// Without a procedure: a complex wire into a real numeric parameter is 256,
// anything else the comparison's difference bits.
int32 CheckClass0(OHeap heap, TypeID parm, OHeap otherHeap, TypeID other) {
  Bytes p = TypeOf(heap, parm), w = TypeOf(otherHeap, other);
  if (p.empty() || w.empty()) return 256;
  const int32 pc = TDCode(p.data()), wc = TDCode(w.data());
  if (NumericCode(pc) && ComplexCode(wc) && !ComplexCode(pc)) return 256;
  return TDCompare(p.data(), w.data());
}

}  // namespace

// The index is the checkClass of a slot, so the order must match the numbers in the rows. Entry 0
// is null because ParmOPropTypeMethod sends that class to CheckClass0.
const PrimTermCheckProc PrimTermCheckProcs[13] = {
    nullptr,        CheckAny,       CheckNumeric,    CheckRealNumeric, CheckArray1, CheckArray2, CheckCluster,
    CheckFileRefnum, CheckRealAny,  CheckSession,    CheckAutomation,  CheckVIRef,  CheckIvi};

// The entries hold addresses of hook slots and not the procedures, so a hook installed later is
// found without rebuilding the table. Groups 1 and 5 have no popup slot, and group 0 has neither.
const PrimGroupProcRec PrimGroupProcs[7] = {
    {nullptr, nullptr},
    {&gHooks.typeProp[1], nullptr},
    {&gHooks.typeProp[2], &gHooks.popup[2]},
    {&gHooks.typeProp[3], &gHooks.popup[3]},
    {&gHooks.typeProp[4], &gHooks.popup[4]},
    {&gHooks.typeProp[5], nullptr},
    {&gHooks.typeProp[6], &gHooks.popup[6]},
};

PrimNeighbours &PrimHooks() { return gHooks; }

// ---- Start-up ----

MgErr PrimInitTable() {
  int32 n = 0;
  // The scan ends at the zero code and counts the slots not flagged empty: a row of 5 slots with 2
  // empty gets realCount 3.
  while (CodeOf(PrimTable[n]) != 0) {
    PrimRec &r = PrimTable[n];
    int32 real = 0;
    for (int32 s = 0; s < r.count; ++s)
      if (!(r.terminals[s].flags & kPrimSlotEmpty)) ++real;
    r.realCount = static_cast<uInt8>(real);
    ++n;
  }
  g.rows = n;
  if (!g.icons) g.icons = AZNewHClr(n * 4);
  Bool32 convert = 1;
  int32 v = 1;
  // The prefix 0x0d is the Pascal length of the 13-character key. The literal is split because the
  // c that follows is itself a hex digit and would join the escape. The setting stays on when the
  // lookup fails.
  if (CfgGetDefault(kCfgBoolean, reinterpret_cast<ConstPStr>("\x0d" "convert4xData"), &v) == mgNoErr) convert = v != 0;
  g.convert4x = convert;
  return g.icons ? mgNoErr : mFullErr;
}

void PrimExitTable() {
  if (g.icons) {
    for (int32 i = 0; i < AZGetHandleSize(g.icons) / 4; ++i)
      if (ImageID id = reinterpret_cast<ImageID *>(*g.icons)[i]) IRelease(id);
    AZDisposeHandle(g.icons);
    g.icons = nullptr;
  }
}

int32 PrimRowCount() { return g.rows; }
Bool32 PrimConvert4xData() { return g.convert4x; }
void SetPrimConvert4xData(Bool32 on) { g.convert4x = on ? 1 : 0; }

// ---- Accessors ----

int32 PrimID(int32 index) { return IndexOK(index, __LINE__) ? CodeOf(PrimTable[index]) : 0; }
int32 PrimResID(int32 index) { return IndexOK(index, __LINE__) ? PrimTable[index].resID : 0; }
int32 PrimTermPattern(int32 index) { return IndexOK(index, __LINE__) ? PrimTable[index].termPattern : 0; }
int32 PrimFlags(int32 index) { return IndexOK(index, __LINE__) ? PrimTable[index].flags : 0; }
int32 PrimNumber(int32 index) { return PrimTable[index].number; }
int32 PrimGroup(int32 index) { return PrimTable[index].group; }
int32 PrimRealTermCount(int32 index) { return IndexOK(index, __LINE__) ? PrimTable[index].realCount : 0; }
int32 PrimTermCount(int32 index) { return IndexOK(index, __LINE__) ? PrimTable[index].count : 0; }

const PrimTermDesc *PrimTermDescOf(int32 index, int32 slot) {
  if (!IndexOK(index, __LINE__)) return nullptr;
  if (slot < 0 || slot >= PrimTable[index].count) {
    DBAssert(__FILE__, __LINE__, "primitive slot out of range");
    return nullptr;
  }
  return &PrimTable[index].terminals[slot];
}

int32 PrimTermFlags(int32 index, int32 slot) {
  const PrimTermDesc *d = PrimTermDescOf(index, slot);
  return d ? d->flags : 0;
}

ConstTDPtr PrimTermStdType(int32 index, int32 slot) {
  const PrimTermDesc *d = PrimTermDescOf(index, slot);
  return d ? TDTableEntry(d->stdType) : nullptr;
}

int32 PrimTermRealIndex(int32 index, int32 slot) {
  const PrimTermDesc *d = PrimTermDescOf(index, slot);
  if (!d) return -1;
  if (d->flags & kPrimSlotEmpty) {
    DBAssert(__FILE__, __LINE__, "PrimTermRealIndex: an empty slot");
    return -1;
  }
  // With slots real, empty, real, slot 2 has real index 1. PrimTermSlot is the inverse and takes 1
  // back to slot 2.
  int32 n = 0;
  for (int32 s = 0; s < slot; ++s)
    if (!(PrimTable[index].terminals[s].flags & kPrimSlotEmpty)) ++n;
  return n;
}

int32 PrimTermSlot(int32 index, int32 n) {
  if (!IndexOK(index, __LINE__)) return -1;
  const PrimRec &r = PrimTable[index];
  for (int32 s = 0, k = 0; s < r.count; ++s) {
    if (r.terminals[s].flags & kPrimSlotEmpty) continue;
    if (k++ == n) return s;
  }
  DBAssert(__FILE__, __LINE__, "PrimTermSlot: no real terminal of that position");
  return -1;
}

int32 PrimIndexFromResID(int32 resID) {
  for (int32 i = 0; i < g.rows; ++i)
    if (PrimTable[i].resID == resID) return i;
  return -1;
}

int32 PrimResIDFromCode(int32 code) {
  for (int32 i = 0; i < g.rows; ++i)
    if (CodeOf(PrimTable[i]) == code) return PrimTable[i].resID;
  return 0;
}

void PrimName(int32 index, PStr out) {
  out[0] = 0;
  if (IndexOK(index, __LINE__)) GetMainResString(PrimTable[index].resID, 1, out);
}

void *PrimGroupProc(int32 index, int32 which, int32 *number) {
  if (!IndexOK(index, __LINE__)) return nullptr;
  const PrimRec &r = PrimTable[index];
  if (number) *number = r.number;
  if (r.group < 1 || r.group > 6) return nullptr;
  const PrimGroupProcRec &p = PrimGroupProcs[r.group];
  if (which == 0) return p.typeProp ? reinterpret_cast<void *>(*p.typeProp) : nullptr;
  return p.popup ? reinterpret_cast<void *>(*p.popup) : nullptr;
}

ImageID PrimIcon(int32 index) {
  if (!IndexOK(index, __LINE__) || !g.icons) return 0;
  ImageID &slot = reinterpret_cast<ImageID *>(*g.icons)[index];
  if (slot) return slot;
  const PrimRec &r = PrimTable[index];
  ImageID image = 0;
  MgErr err = MainResChain() ? IGet(MainResChain(), kIconGroupImage, r.resID, &image, 1) : rFNotFound;
  if (err || !image) {
    char line[120];
    SPrintf(line, "PrimIcon:, i=%d, id=%4c, resID=%d", static_cast<int>(index), CodeOf(r), static_cast<int>(r.resID));
    DBMgErr(__FILE__, __LINE__, err ? err : rFNotFound, line);
    return 0;
  }
  // The slot is computed again because loading the image may have moved the handle's block, which
  // would leave the reference taken above stale. A failed load stores nothing, so the next call
  // tries again.
  reinterpret_cast<ImageID *>(*g.icons)[index] = image;
  return image;
}

// Some primitives, and subVI and unbundle nodes with a certain flag set, answer 0 whatever the VI
// prefers. Other nodes get the VI's preferred system, or -1 when the heap has no VI or the VI's
// flag 0x20000 is set.
int32 PrimNodeExecSystem(OHeap heap, int32 node) {
  const int32 cls = OHeapObjClass(heap, node);
  if (cls == kClassFunction && GetOHeapObjSize(heap, node) >= int32(sizeof(FunctionRec))) {
    const int32 index = Fn(heap, node)->index;
    if (IndexOK(index, __LINE__)) {
      const PrimRec &r = PrimTable[index];
      if (r.group < 1 || r.group > 6) {
        DBAssert(__FILE__, __LINE__, "PrimNodeExecSystem: a group outside 1 to 6");
        return -1;
      }
      if (r.group == 3 && (r.number == 11 || (r.number >= 41 && r.number <= 43) || (r.number >= 49 && r.number <= 56)))
        return 0;
      if (r.group == 4 && (r.number == 16 || r.number == 29)) return 0;
    }
  } else if ((cls == kClassSubVI && (kx::OHeapWord(heap, node) & 0x4000000)) ||
             (cls == kClassUnbundleByName && (kx::OHeapWord(heap, node) & 0x20000))) {
    return 0;
  }
  UHandle vi = kx::HeapVI(heap);
  if (!vi || !*vi) return -1;
  const InstrRec *r = reinterpret_cast<const InstrRec *>(*vi);
  return (r->flags & 0x20000) ? -1 : r->prefExecSystem;
}

// ---- Methods ----

int32 PrimOInitMethod(OHeap heap, int32 node, ObjArg where, ObjArg resIDArg, ObjArg) {
  const int32 resID = resIDArg.Int();
  const int32 index = PrimIndexFromResID(resID);
  if (index < 0) {
    DBAssert(__FILE__, __LINE__, "PrimOInitMethod: no primitive carries that resID");
    return 0;
  }
  kx::UndoBackupObj(heap, node);
  const PrimRec &row = PrimTable[index];
  FunctionRec *f = Fn(heap, node);
  f->resID = static_cast<int16>(resID);
  f->index = static_cast<int16>(index);
  if (row.flags & kPrimFlagSetsBit7) f->flags |= kNodeFlagBit7;
  // A row that sets bit 23 does not set bit 8, even when it asks for both.
  if ((row.flags & kPrimFlagSetsBit8) && !(row.flags & kPrimFlagSetsBit23)) f->flags |= kNodeFlagBit8;
  if (row.flags & kPrimFlagSetsBit23) f->flags |= kNodeFlagBit23;
  // The node is a 32 by 32 square round the point; the default point 16, 16 puts its corner at 0,
  // 0.
  const Point at = where.Ptr<Point>() ? *where.Ptr<Point>() : Point{16, 16};
  f->bounds = {static_cast<int16>(at.v - 16), static_cast<int16>(at.h - 16), static_cast<int16>(at.v + 16),
               static_cast<int16>(at.h + 16)};
  PrimIcon(index);
  const std::vector<SlotPlace> places = PanePlaces(index);
  // Room for one entry is kept even in a row without slots, giving 4 + 4 = 8 bytes; otherwise the
  // list is sized for the full slot count.
  int32 list = NewOHeapObj(heap, 4 + 4 * (row.count ? row.count : 1), kClassList);
  if (!list) {
    DBAssert(__FILE__, __LINE__, "PrimOInitMethod: no memory for the terminal list");
    return 0;
  }
  kx::OHeapWord(heap, list) = row.count;
  int32 count = row.count, at_ = 0;
  for (int32 s = 0; s < row.count; ++s) {
    if (row.terminals[s].flags & kPrimSlotEmpty) {
      // Empty slots take no entry: the stored count drops while at_ stays, so the list is packed.
      // Five slots with two empty end with a count of 3.
      kx::OHeapWord(heap, list) = --count;
      continue;
    }
    int32 term = 0;
    const SlotPlace place = s < int32(places.size()) ? places[s] : SlotPlace{};
    if (!MakeTerminal(heap, node, index, s, place, &term)) {
      // The terminals made so far go with the list: the node is left
      // without terminals.
      for (int32 i = 0; i < at_; ++i) {
        const int32 t = kx::OHeapWord(heap, list + 4 + 4 * i);
        DisposeTerminal(heap, t, Term(heap, t)->dco);
      }
      DisposeOHeapObj(heap, list);
      Fn(heap, node)->termList = 0;
      DBAssert(__FILE__, __LINE__, "PrimOInitMethod: no memory for a terminal");
      return 0;
    }
    kx::OHeapWord(heap, list + 4 + 4 * at_++) = term;
  }
  // The list is attached after the last terminal is made, and the node is looked up anew since the
  // allocations may have moved the heap.
  Fn(heap, node)->termList = list;
  return node;
}

int32 PrimOLoadMethod(OHeap heap, int32 node) {
  const ObjClassRec *parent = ObjClassRecByIndex(kClassStandardNode);
  auto common = parent ? reinterpret_cast<ObjMethodFor<kMsgLoad>>(parent->methods[kMsgLoad]) : nullptr;
  if (common)
    if (int32 err = common(heap, node)) return err;
  if (GetOHeapObjSize(heap, node) < int32(sizeof(FunctionRec))) return mCorruptErr;
  FunctionRec *f = Fn(heap, node);
  const int32 resID = f->resID, stored = f->index;
  int32 index = stored;
  // The resID identifies the primitive; the index is its row in the present table. A stored index
  // of 40 is kept while row 40 carries the node's resID, and is otherwise looked up anew by that
  // resID.
  if (stored < 0 || stored >= g.rows || PrimTable[stored].resID != resID) {
    index = PrimIndexFromResID(resID);
    // A resID no row carries comes from the file: the heap is refused.
    if (index < 0) {
      DBPrintf("PrimOLoadMethod: no primitive has resID %ld", static_cast<long>(resID));
      return mCorruptErr;
    }
    Fn(heap, node)->index = static_cast<int16>(index);
    std::vector<NodeTerm> terms;
    if (!NodeTerms(heap, node, &terms)) return mCorruptErr;
    // The parameters carry the row too, and their type checks read it from there, so they must
    // change along with the node.
    for (const NodeTerm &t : terms) Parm(heap, t.parm)->p = static_cast<int16>(index);
  }
  if (gHooks.markForConversion) gHooks.markForConversion(heap, node, index);
  return 0;
}

int32 PrimOPropTypeMethod(OHeap heap, int32 node, ObjArg arg, ObjArg) {
  const int32 index = Fn(heap, node)->index;
  if (!IndexOK(index, __LINE__)) return mgArgErr;
  const PrimRec &row = PrimTable[index];
  FunctionRec *f = Fn(heap, node);
  // Flags that come from the row are cleared first, so bits left by an earlier row or pass do not
  // remain.
  f->flags &= ~kNodeFlagsFromRow;
  if (row.flags & kPrimFlagSetsBit9) f->flags |= kNodeFlagBit9;
  if (row.flags & kPrimFlagSetsBit7) f->flags |= kNodeFlagBit7;
  std::vector<NodeTerm> terms;
  if (!NodeTerms(heap, node, &terms) || int32(terms.size()) != row.realCount) {
    // A node from a damaged file: broken, its outputs not typed.
    DBPrintf("PrimOPropTypeMethod: the node's terminals do not match its row");
    Fn(heap, node)->flags |= kNodeFlagTypeError;
    return 0;
  }
  // Eligible parameters return to their default types before the group's procedure runs, so it
  // does not start from what an earlier wire left in them. A root that keeps its types skips this.
  if (!RootKeepsTypes(heap)) {
    for (const NodeTerm &t : terms) {
      const int32 slot = Parm(heap, t.parm)->c;
      if (slot >= row.count) continue;
      const PrimTermDesc &d = row.terminals[slot];
      if (!((d.checkClass >= 1 && d.checkClass <= 6) || d.checkClass == 8)) continue;
      const int32 signal = Term(heap, t.term)->ownerSig;
      // A terminal with no signal is reset. One with a signal is reset when the signal's state has
      // the bit of value 2 or 4 set, so states 1 and 8 leave its type alone.
      if (signal && !(SignalState(heap, signal) & 6)) continue;
      Bytes td = DefaultTD(d.stdType);
      if (td.empty()) return mFullErr;
      if (MgErr err = OnOwnEntry(heap, t.parm, mFullErr, [&](TypeID id) { return TMSetTypeDesc(heap, id, td.data()); }))
        return d.stdType == kxprim::kIndexed ? mFullErr : err;
    }
  }
  // A negative answer from the group's procedure is reported as out of memory; a positive one sets
  // the node's type-error flag and still goes on to the common step.
  if (PrimTypePropProc proc = gHooks.typeProp[row.group]) {
    const int32 r = proc(heap, node, row.number);
    if (r < 0) return mFullErr;
    if (r) Fn(heap, node)->flags |= kNodeFlagTypeError;
  }
  return gHooks.commonPropType ? gHooks.commonPropType(heap, node, arg.Int()) : 0;
}

int32 ParmOPropTypeMethod(OHeap heap, int32 parm, ObjArg otherHeapArg, ObjArg otherDCOArg) {
  OHeap otherHeap = otherHeapArg.Ptr<std::remove_pointer_t<OHeap>>();
  const int32 other = otherDCOArg.Int();
  ParameterRec *p = Parm(heap, parm);
  const int32 index = p->p, slot = p->c;
  const TypeID parmType = p->dco.typeDesc;
  if (!otherHeap || !other || !IndexOK(index, __LINE__)) return 256;
  const PrimRec &row = PrimTable[index];
  // A slot past the row leaves d null and the class 0, so the check falls to CheckClass0. Below, d
  // is read again for classes 2, 3 and 8, where it cannot be null.
  const PrimTermDesc *d = slot < row.count ? &row.terminals[slot] : nullptr;
  const int32 cls = d ? d->checkClass : 0;
  const TypeID otherType = kx::ObjRec<DataControllerRec>(otherHeap, other)->typeDesc;
  int32 result = 0;
  if (PrimTermCheckProc proc = cls > 0 && cls <= 12 ? PrimTermCheckProcs[cls] : nullptr) {
    if (RootKeepsTypes(heap)) {
      Bytes a = TypeOf(heap, parmType), b = TypeOf(otherHeap, otherType);
      result = a.empty() || b.empty() ? 256 : TDCompare(a.data(), b.data());
    } else {
      result = OnOwnEntry(heap, parm, static_cast<int32>(0x80000000u),
                          [&](TypeID id) { return proc(heap, id, otherHeap, otherType); });
    }
    // An answer of 0 becomes 2 for these classes when the parameter's type now differs from the
    // slot's default type.
    if (!result && (cls == 2 || cls == 3 || cls == 8)) {
      Bytes now = TypeOf(heap, Parm(heap, parm)->dco.typeDesc), def = DefaultTD(d->stdType);
      if (!now.empty() && !def.empty() && TDCompare(now.data(), def.data())) result = 2;
    }
  } else {
    result = CheckClass0(heap, parmType, otherHeap, otherType);
  }
  if (kx::ObjRec<DataControllerRec>(otherHeap, other)->dsw & 0x1000) result += 0x20;
  // Bit 0x10 is turned into 2 for an enumeration: 0x30 becomes 0x22, and flag 16 is cleared. Other
  // types keep the bit and set the flag.
  if (result & 0x10) {
    Bytes now = TypeOf(heap, Parm(heap, parm)->dco.typeDesc);
    const int32 c = now.empty() ? 0 : TDCode(now.data());
    p = Parm(heap, parm);
    if (c >= kTDEnum8 && c <= kTDEnum32) {
      p->dco.flags &= ~kParmFlag16;
      result = (result & ~0x10) | 2;
    } else {
      p->dco.flags |= kParmFlag16;
    }
  }
  if (gHooks.setTermTypeFlags) gHooks.setTermTypeFlags(heap, parm, result);
  return result;
}

int32 PrimPopup(OHeap heap, int32 node, ObjArg arg) {
  const int32 index = Fn(heap, node)->index;
  if (!IndexOK(index, __LINE__)) return 0;
  const PrimRec &row = PrimTable[index];
  const PrimGroupProcRec &procs = PrimGroupProcs[row.group];
  PrimPopupProc proc = procs.popup ? *procs.popup : nullptr;
  return proc ? proc(heap, node, row.number, arg.Int(), arg.Int() == 2) : 0;
}

// This must run before PrimNewNode is used, since the init message reaches PrimOInitMethod through
// the class's method table.
void RegisterPrimMethods() {
  ObjSetMethod<kMsgInit>(kClassFunction, PrimOInitMethod);
  ObjSetMethod<kMsgLoad>(kClassFunction, PrimOLoadMethod);
  ObjSetMethod<kMsgPropType>(kClassFunction, PrimOPropTypeMethod);
  ObjSetMethod<kMsgPopup>(kClassFunction, PrimPopup);
  ObjSetMethod<kMsgPropType>(kClassParameter, ParmOPropTypeMethod);
}

int32 PrimNewNode(OHeap heap, int32 resID, Point where) {
  const ObjClassRec *rec = ObjClassRecByIndex(kClassFunction);
  const int32 node = rec ? kx::UndoNewObj(heap, rec->instanceSize, kClassFunction) : 0;
  if (!node) return 0;
  // The init method ors its flags into the record and leaves other fields alone, so it needs a
  // cleared one.
  std::memset(*heap + node, 0, sizeof(FunctionRec));
  const int32 made = ObjSendInit(heap, node, &where, resID);
  if (!made) {
    kx::UndoDisposeObj(heap, node);
    return 0;
  }
  return made;
}
