// Type fitting of panel controls: when propagation reaches an indicator's
// controller with another type, the control is asked (apply 0) whether it
// can show that type, answering the difference and, when it cannot take
// the proposal, replacing it by its own (or an adapted) type; asked to
// apply (1), it is retyped. The slot-45 methods of the control classes and
// the front-panel controller's rule that asks them.
//
// Controls come from VI files: every record and list read is checked, and a
// control that does not hold together refuses (0x100).
#include <algorithm>
#include <cstring>
#include <string>

#include "kxclasses.h"
#include "kxctrlrecs.h"
#include "kxinstr.h"
#include "kxinstrrec.h"
#include "kxneighbours.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxparts.h"
#include "kxtypemgr.h"
#include "kxtypeprop.h"
#include "kxunits.h"
#include "mgstring.h"
#include "mgtextedit.h"
#include "primnode.h"
#include "mgdebug.h"
#include "mgerrors.h"

using namespace kxtp;

namespace {

constexpr int32 kDDOTypeChanged = 0x8000, kNumNoCoerce = 0x80000, kNumComplexOK = 0x20000;

bool IsDDO(OHeap heap, int32 obj, int32 bytes = int32(sizeof(DataDisplayObjectRec))) {
  return Is(heap, obj, kClassDataDisplayObject) && Live(heap, obj, bytes);
}
Bytes OwnType(OHeap heap, int32 ddo) { return TypeOfID(heap, kx::ObjRec<DataDisplayObjectRec>(heap, ddo)->typeDesc); }
int32 &DDOFlags(OHeap heap, int32 ddo) { return kx::ObjRec<DataDisplayObjectRec>(heap, ddo)->grouper.hdr.flags; }
int32 Compare(const Bytes &a, const Bytes &b) {
  if (!kxprimnode::Readable(a) || !kxprimnode::Readable(b)) return 0x100;
  const int32 r = TDCompare(a.data(), b.data());
  return r & int32(0x80000000u) ? 0x100 : r;
}
// The control retyped: the type-list entry of these bytes (never a rewrite
// of an entry others share); 0x8000 when it changed. kCmpFailed when
// memory runs out.
int32 Retype(OHeap heap, int32 ddo, const Bytes &td) {
  if (CheckOnly(heap) || td.size() < 4) return 0;
  const Bytes old = OwnType(heap, ddo);
  if (old == td) return 0;
  Bytes copy = td;
  TypeID id = 0;
  InstrHandle vi = kx::HeapVI(heap);
  if (!vi || TMRegisterTD(vi, copy.data(), &id) || id <= 0) return kCmpFailed;
  kx::ObjRec<DataDisplayObjectRec>(heap, ddo)->typeDesc = id;
  DDOFlags(heap, ddo) |= kDDOTypeChanged;
  return 0;
}
Bytes *Proposal(ObjArg a) { return a.Ptr<Bytes>(); }

// The owner of a control retyped outside propagation rebuilds its type
// from the control's: SetType(owner, control, type, 0).
int32 TellOwner(OHeap heap, int32 ddo) {
  const int32 owner = kx::PartHdr(heap, ddo)->owner;
  if (!owner || !Live(heap, owner, 4) || ObjSlotIsErrorMethod(OHeapObjClass(heap, owner), kMsgSetType)) return 0;
  return ObjSendSetType(heap, owner, ddo, kx::ObjRec<DataDisplayObjectRec>(heap, ddo)->typeDesc, 0);
}

// A control that shows only its own type: the comparison; the proposal
// becomes its own type when they differ.
int32 KeepOwnType(OHeap heap, int32 ddo, Bytes *type) {
  const Bytes own = OwnType(heap, ddo);
  const int32 r = Compare(own, *type);
  if (r && !own.empty()) *type = own;
  return r;
}

int32 PlainFit(OHeap heap, int32 ddo, ObjArg type, ObjArg) {
  if (!IsDDO(heap, ddo) || !Proposal(type)) return 0x100;
  return Compare(OwnType(heap, ddo), *Proposal(type));
}

int32 AskOnlyFit(OHeap heap, int32 ddo, ObjArg type, ObjArg apply) {
  if (!IsDDO(heap, ddo) || !Proposal(type)) return 0x100;
  if (apply.Int()) return Compare(OwnType(heap, ddo), *Proposal(type));
  return KeepOwnType(heap, ddo, Proposal(type));
}

int32 RefNumFit(OHeap heap, int32 ddo, ObjArg type, ObjArg apply) {
  if (!IsDDO(heap, ddo) || !Proposal(type)) return 0x100;
  if (apply.Int()) return Retype(heap, ddo, *Proposal(type));
  return KeepOwnType(heap, ddo, Proposal(type));
}

// A graph cannot yet tell which data it can plot: it proposes its own type
// (with its own name) and keeps it.
int32 GraphFit(OHeap heap, int32 ddo, ObjArg type, ObjArg apply) { return AskOnlyFit(heap, ddo, type, apply); }

// Type Definition: its own type always.
int32 TypeDefFit(OHeap heap, int32 ddo, ObjArg type, ObjArg) {
  if (!IsDDO(heap, ddo) || !Proposal(type)) return 0x100;
  return KeepOwnType(heap, ddo, Proposal(type));
}

bool IsEnumCode(int32 c) { return c >= kTDEnum8 && c <= kTDEnum32; }
bool IsComplexCode(int32 c) { return (c >= kTDCF32 && c <= kTDCExt) || (c >= kTDCF32Unit && c <= kTDCExtUnit); }
bool IsIntCode(int32 c) { return TDIsNumericCode(c) && (TypeClassBit(c & 0xEF) & 0x3); }

int32 NumericFit(OHeap heap, int32 ddo, ObjArg type, ObjArg apply) {
  if (!IsDDO(heap, ddo, int32(sizeof(NumericRec))) || !Proposal(type)) return 0x100;
  return FitNumericControl(heap, ddo, Proposal(type), apply.Int());
}

int32 ClusterFit(OHeap heap, int32 ddo, ObjArg type, ObjArg apply);
int32 ArrayFit(OHeap heap, int32 ddo, ObjArg type, ObjArg apply);

// An element control fitted through its class.
int32 FitElement(OHeap heap, int32 ddo, Bytes *type, int32 apply) {
  if (!IsDDO(heap, ddo)) return 0x100;
  return ObjSendPropType(heap, ddo, type, apply);
}

int32 ClusterFit(OHeap heap, int32 ddo, ObjArg type, ObjArg apply) {
  Bytes *t = Proposal(type);
  if (!IsDDO(heap, ddo, int32(sizeof(ClusterRec))) || !t) return 0x100;
  const Bytes own = OwnType(heap, ddo);
  if (!kxprimnode::Readable(*t) || TDCode(t->data()) != kTDCluster) return 0x100;
  if (!kxprimnode::Readable(own) || TDCode(own.data()) != kTDCluster) return 0x100;
  const std::vector<int32> elems = List(heap, kx::ObjRec<ClusterRec>(heap, ddo)->ddoList);
  if (TDCount(t->data()) != int32(elems.size()) || TDCount(own.data()) != int32(elems.size())) return 0x1000;
  Bytes adapted = {0, 0, uInt8(kTDCluster), 0, 0, 0};
  kx::TDPut16(adapted.data() + 4, int32(elems.size()));
  int32 r = 0;
  ConstTDPtr e = t->data() + 6;
  for (size_t i = 0; i < elems.size(); ++i, e += TDSize(e)) {
    Bytes elem(e, e + TDSize(e));
    const int32 er = FitElement(heap, elems[i], &elem, apply.Int());
    if (er == kCmpFailed) return er;
    r |= er;
    if (r & kCmpBad) return r;
    adapted.insert(adapted.end(), elem.begin(), elem.end());
  }
  if (adapted.size() > 0x7FFF) return 0x100;
  kx::TDPut16(adapted.data(), int32(adapted.size()));
  adapted = Renamed(adapted, NameOf(own));
  if (apply.Int()) {
    if (Retype(heap, ddo, adapted) == kCmpFailed) return kCmpFailed;
  } else if (adapted != *t) {
    *t = adapted;
  }
  return r;
}

int32 ArrayFit(OHeap heap, int32 ddo, ObjArg type, ObjArg apply) {
  Bytes *t = Proposal(type);
  if (!IsDDO(heap, ddo, int32(sizeof(ArrayRec))) || !t) return 0x100;
  const int32 elemDDO = kx::ObjRec<ArrayRec>(heap, ddo)->elementDdo;
  const Bytes own = OwnType(heap, ddo);
  if (!IsDDO(heap, elemDDO) || !kxprimnode::Readable(own) || TDCode(own.data()) != kTDArray) return 0x100;
  if (!kxprimnode::Readable(*t) || (TDCode(t->data()) != kTDArray && TDCode(t->data()) != kTDArrayView)) return 0x100;
  if (TDCount(t->data()) != TDCount(own.data())) return 0x200;
  ConstTDPtr pe = TDArrayElem(t->data());
  Bytes elem(pe, pe + TDSize(pe));
  const Bytes before = elem;
  const int32 r = FitElement(heap, elemDDO, &elem, apply.Int());
  if (r == kCmpFailed || (r & kCmpBad)) return r;
  // The control's dimensions, the element's answer, the control's name.
  ConstTDPtr oe = TDArrayElem(own.data());
  Bytes adapted(own.data(), oe);
  adapted.insert(adapted.end(), elem.begin(), elem.end());
  if (adapted.size() > 0x7FFF) return 0x100;
  kx::TDPut16(adapted.data(), int32(adapted.size()));
  adapted = Renamed(adapted, NameOf(own));
  if (apply.Int()) {
    if (Retype(heap, ddo, adapted) == kCmpFailed) return kCmpFailed;
  } else if (elem != before || Compare(adapted, *t)) {
    *t = adapted;
  }
  return r;
}

// The front-panel controller of an indicator: the wire's type is offered
// to its control, which takes it when it can; the controller follows its
// control; the result is the comparison with the wire's type.
int32 FPDCOPropType(OHeap heap, int32 dco, ObjArg srcHeapArg, ObjArg srcArg) {
  OHeap src = srcHeapArg.Ptr<std::remove_pointer_t<OHeap>>();
  const Bytes from = TypeOfDCO(src, srcArg.Int());
  Bytes now = TypeOfDCO(heap, dco);
  int32 r = from.empty() || now.empty() ? 0x100 : Compare(now, from);
  if (!Live(heap, dco, int32(sizeof(FrontPanelDataControllerRec))))
    return SetTermTypeFlags(heap, dco, r | kCmpKeepConst);
  const int32 ddo = kx::ObjRec<FrontPanelDataControllerRec>(heap, dco)->ddo;
  const bool indicator = kx::ObjRec<DataControllerRec>(heap, dco)->flags & kDCOOutput;
  if ((r & ~kCmpSecond) && !from.empty() && indicator && !CheckOnly(heap) && IsDDO(heap, ddo)) {
    Bytes proposal = from;
    const int32 asked = ObjSendPropType(heap, ddo, &proposal, 0);
    if (asked == kCmpFailed) return kCmpFailed;
    if (!(asked & kCmpBad) && kxprimnode::Readable(proposal)) {
      if (ObjSendPropType(heap, ddo, &proposal, 1) == kCmpFailed) return kCmpFailed;
      const Bytes shown = OwnType(heap, ddo);
      if (!shown.empty() && shown != now) {
        if (SetDCOType(heap, dco, shown) == kCmpFailed) return kCmpFailed;
        now = shown;
        r = Compare(now, from);
      }
    }
  }
  return SetTermTypeFlags(heap, dco, r | kCmpKeepConst);
}

// The item strings of an enumeration descriptor; false when they do not
// lie whole inside it.
bool EnumItems(ConstTDPtr td, std::vector<std::string> *items) {
  const int32 size = TDSize(td), n = TDCount(td);
  if (size < 6 || n < 0) return false;
  int32 at = 6;
  for (int32 i = 0; i < n; ++i) {
    if (at >= size || at + 1 + td[at] > size) return false;
    items->emplace_back(reinterpret_cast<const char *>(td + at + 1), td[at]);
    at += 1 + td[at];
  }
  return true;
}

// The control's item list and ring items follow an enumeration: items
// added or removed one by one until the counts agree, then every name
// written. False when the item list is missing or memory fails.
bool SuitEnumItems(OHeap heap, int32 ddo, ConstTDPtr en) {
  DBPrintf("SuitNumToTD: enum case");
  std::vector<std::string> items;
  const int32 names = ObjFindPart(heap, ddo, kPartRingNames, 0);
  if (!EnumItems(en, &items) || !names) return false;
  CPStrHandle h = ObjGetRingNames(heap, ddo);
  if (!h) return false;
  const auto pstr = [](const std::string &s) {
    std::string p(1, char(uInt8(s.size())));
    return p + s;
  };
  const int32 want = int32(items.size());
  for (int32 guard = 0; (*h)->cnt > want && guard < 0x10000; ++guard) ObjDeleteRingItem(heap, ddo, (*h)->cnt - 1);
  while ((*h)->cnt < want) {
    const std::string p = pstr(items[size_t((*h)->cnt)]);
    const int32 before = (*h)->cnt;
    if (ObjInsertRingItem(heap, ddo, reinterpret_cast<ConstPStr>(p.data()), nullptr, before, 0) != mgNoErr ||
        (*h)->cnt != before + 1)
      return false;
  }
  if (kx::UndoBackupObj(heap, names)) return false;
  for (int32 i = 0; i < want; ++i) {
    const std::string p = pstr(items[size_t(i)]);
    if (CPStrReplace(h, reinterpret_cast<ConstPStr>(p.data()), i) != mgNoErr) return false;
  }
  kx::PartHdr(heap, names)->flags |= 0x80000;
  if (!ObjSlotIsErrorMethod(OHeapObjClass(heap, names), kMsgInval)) ObjSendInval(heap, names);
  return true;
}

}  // namespace

int32 SuitNumToTD(OHeap heap, int32 ddo, ConstTDPtr newType) {
  if (!IsDDO(heap, ddo, int32(sizeof(NumericRec))) || !newType) return 0;
  const Bytes own = OwnType(heap, ddo);
  const int32 oc = own.size() >= 4 ? TDCode(TDStripNames(own.data())) : 0;
  const int32 nc = TDCode(TDStripNames(newType));
  // The display format follows the kind of number.
  InstrHandle vi = kx::HeapVI(heap);
  const bool probe = vi && Rec(vi)->viType == kVITypeProbe;
  int16 &format = kx::ObjRec<NumericRec>(heap, ddo)->format;
  if (IsIntCode(nc) && !IsIntCode(oc)) format = int16((TypeClassBit(nc & 0xEF) & 0x1) ? 64 : 65);
  else if (TDIsNumericCode(nc) && !IsIntCode(nc) && !(TDIsNumericCode(oc) && !IsIntCode(oc)))
    format = int16(probe ? 5 : -2);
  // An enumeration's items become the control's item list and ring items.
  if (IsEnumCode(nc) && !SuitEnumItems(heap, ddo, TDStripNames(newType))) return 0;
  // A number with units shows them in its unit label.
  if (nc >= kTDF32Unit && nc <= kTDCExtUnit) {
    const int32 label = ObjFindPart(heap, ddo, kPartUnitLabel, 0);
    TRec te = label ? kx::TextPartRecord(heap, label) : nullptr;
    if (!te || !*te) return 0;
    ConstTDPtr n = TDStripNames(newType);
    if (TDSize(n) < 6 || TDSize(n) < 6 + 4 * TDCount(n)) return 0;
    const int32 len = UnitsToString(n + 4, nullptr);
    std::string text(size_t(std::max<int32>(len, 0)) + 1, '\0');
    if (len > 0) UnitsToString(n + 4, text.data());
    text.resize(len > 0 && len <= 255 ? size_t(len) : 0);
    TSetTextBytes(te, reinterpret_cast<const uInt8 *>(text.data()), int32(text.size()));
  }
  return 1;
}

int32 FitNumericControl(OHeap heap, int32 ddo, Bytes *type, int32 apply) {
  if (!IsDDO(heap, ddo, int32(sizeof(NumericRec))) || !type) return 0x100;
  const Bytes own = OwnType(heap, ddo);
  InstrHandle vi = kx::HeapVI(heap);
  const bool probe = vi && Rec(vi)->viType == kVITypeProbe;
  if (own.empty() || !kxprimnode::Readable(*type)) {
    if (!own.empty()) *type = own;
    return 0x100;
  }
  if (probe && apply) {
    if (own == *type) return 0;
    // Probes show what is wired: the display follows the type.
    SuitNumToTD(heap, ddo, type->data());
    return Retype(heap, ddo, *type) == kCmpFailed ? kCmpFailed : 0;
  }
  if (!probe && apply) return Compare(own, *type);
  if (TDCode(type->data()) == kTDRefnum) {
    // A refnum is shown as its number.
    *type = Renamed(Simple(kTDU32), NameOf(*type));
  }
  int32 d = Compare(own, *type);
  const int32 pc = TDCode(type->data());
  int32 r = 0;
  if ((d & kCmpBad) & ~0x800) {
    r = d;
  } else if (d == 0x80) {
    r = 0;
  } else if (d & kCmpCoerce) {
    const int32 f = DDOFlags(heap, ddo);
    if ((f & kNumNoCoerce) || (IsComplexCode(pc) && !(f & kNumComplexOK))) r = 0x100;
    else if (!IsEnumCode(pc)) r = IsEnumCode(TDCode(own.data())) ? 0x100 : 0;
    else r = OHeapObjClass(heap, ddo) == kClassRing && !ObjFindPart(heap, ddo, kPartRingEntries, 0) ? 0 : 0x100;
  }
  if (r) *type = own;
  return r;
}

int32 FitControlType(OHeap heap, int32 ddo, Bytes *type, int32 apply) {
  if (!IsDDO(heap, ddo) || !type) return 0x100;
  return ObjSendPropType(heap, ddo, type, apply);
}

// ---- Helpers of the display follow-ups ----

int32 GetTDName(ConstTDPtr td, uInt8 *name) {
  if (name) name[0] = 0;
  ConstPStr n = td ? TDName(td) : nullptr;
  if (!n || !name) return 0;
  int32 at = 1;
  while (at <= n[0] && n[at] == ' ') ++at;
  const int32 len = n[0] - at + 1;
  if (len <= 0) return 0;
  std::memcpy(name + 1, n + at, size_t(len));
  name[0] = uInt8(len);
  return 1;
}

TypeID MakeChartHistoryType(OHeap heap, ConstTDPtr dataType, int32 length) {
  ConstTDPtr hist = TDTableEntry(38);
  if (!heap || !dataType || !hist || TDCode(hist) != kTDCluster || TDCount(hist) != 5) return 0;
  // The chart's element: the data itself, or the element of an array of it
  // (a two-dimensional array keeps two dimensions).
  ConstTDPtr data = TDStripNames(dataType);
  const bool array = TDCode(data) == kTDArray || TDCode(data) == kTDArrayView;
  ConstTDPtr elemTD = array ? TDArrayElem(data) : dataType;
  const int32 dims = array && TDCount(data) == 2 ? 2 : 1;
  Bytes elem = Unnamed(Bytes(elemTD, elemTD + TDSize(elemTD)));
  if (elem.size() < 4) return 0;
  elem[3] = uInt8(elem[3] & ~kTDFlagName);
  if (elem[2] == kTDCluster && elem.size() >= 6)
    for (uInt8 *e = elem.data() + 6, *end = elem.data() + elem.size(); e + 4 <= end && TDSize(e) >= 4;
         e += TDSize(e))
      e[3] = uInt8(e[3] & ~kTDFlagNoShrink1);
  Bytes fixed = {0, 0, uInt8(kTDArray), 0, 0, 0};
  kx::TDPut16(fixed.data() + 4, dims);
  for (int32 i = 0; i < dims; ++i) {
    fixed.insert(fixed.end(), 4, 0);
    kx::TDPut32(fixed.data() + fixed.size() - 4, i == 0 ? int32(uInt32(length) | 0x80000000u) : -1);
  }
  fixed.insert(fixed.end(), elem.begin(), elem.end());
  kx::TDPut16(fixed.data(), int32(fixed.size()));
  Bytes out(hist, hist + 6);
  for (int32 i = 0; i < 5; ++i) {
    ConstTDPtr e = TDElem(hist, i);
    if (i == 3) out.insert(out.end(), fixed.begin(), fixed.end());
    else out.insert(out.end(), e, e + TDSize(e));
  }
  if (out.size() > 0x7FFF) return 0;
  kx::TDPut16(out.data(), int32(out.size()));
  return TMAddTypeDesc(heap, out.data());
}

TypeID MakeEmptyClusterType(OHeap heap, OHeap typeHeap, int32 object) {
  if (!IsDDO(heap, object) || !typeHeap) return 0;
  return TMAddStdType(typeHeap, 18);
}

int32 IndicatorMayStayUnwritten(OHeap panelHeap, int32 dco) {
  if (!Is(panelHeap, dco, kClassDataController) || !(W(panelHeap, dco, 0) & kDCOOutput)) return 0;
  UHandle vi = kx::HeapVI(panelHeap);
  OHeap bd = vi && *vi ? reinterpret_cast<OHeap>(reinterpret_cast<InstrRec *>(*vi)->bdHeap) : nullptr;
  if (!bd || !*bd) return 0;
  // Its diagram terminal (the controller's list names the diagram's
  // objects that show it: its terminal, local variables).
  int32 term = 0;
  for (int32 t : List(panelHeap, W(panelHeap, dco, offsetof(DataControllerRec, termList))))
    if (!term && Is(bd, t, kClassFPTerminal)) term = t;
  if (!term || !W(bd, term, offsetof(TerminalRec, ownerSig))) return 1;
  // A case or a For Loop around it may not write it.
  int32 node = W(bd, term, offsetof(TerminalRec, owner));
  for (int32 depth = 0; node && depth < 512; ++depth) {
    const int32 cls = OHeapObjClass(bd, node);
    if (cls == kClassSelect || cls == kClassForLoop) return 1;
    const int32 diagram = W(bd, node, kNodeOwner);
    node = diagram ? W(bd, diagram, kNodeOwner) : 0;
  }
  return 0;
}

int32 SetArrayControlTypeDims(OHeap heap, int32 array, int32 dims) {
  if (!IsDDO(heap, array, int32(sizeof(ArrayRec))) || dims < 1 || dims > 64) return mgArgErr;
  const Bytes own = OwnType(heap, array);
  ConstTDPtr arr = own.size() >= 6 ? TDStripNames(own.data()) : nullptr;
  if (!arr || (TDCode(arr) != kTDArray && TDCode(arr) != kTDArrayView)) return mgArgErr;
  if (TDCount(arr) == dims) return mgNoErr;
  // The control's name is kept; the dimensions are all of variable size.
  const Bytes changed = TDAddDims(own.data(), dims - TDCount(arr));
  if (changed.empty()) return mFullErr;
  if (Retype(heap, array, Renamed(changed, NameOf(own))) == kCmpFailed) return mFullErr;
  return TellOwner(heap, array) == 2 ? mFullErr : mgNoErr;
}

int32 SetArrayControlDims(OHeap heap, int32 array, int32 dims, int32 redraw) {
  if (!IsDDO(heap, array, int32(sizeof(ArrayRec))) || dims < 1 || dims > 64) {
    DBAssert(__FILE__, __LINE__, "SetArrayControlDims: not an array control, or no dimension");
    return mgArgErr;
  }
  const Bytes own = OwnType(heap, array);
  ConstTDPtr arr = own.size() >= 6 ? TDStripNames(own.data()) : nullptr;
  if (!arr || (TDCode(arr) != kTDArray && TDCode(arr) != kTDArrayView)) return mgArgErr;
  const int32 old = TDCount(arr);
  if (old == dims) return 0;
  // One index display per dimension.
  const int32 before = ObjFindPart(heap, array, kPartStacked, 0);
  const int32 heightBefore = before ? kx::PartHdr(heap, before)->bounds.bottom - kx::PartHdr(heap, before)->bounds.top : 0;
  if (dims < old) {
    for (int32 i = old - 1; i >= dims; --i) ObjDeletePart(heap, array, kPartStacked, i, 0);
  } else {
    for (int32 i = old; i < dims; ++i) {
      const int32 last = ObjFindPart(heap, array, kPartStacked, i - 1);
      if (!last) break;
      const Rect b = kx::PartHdr(heap, last)->bounds;
      const int32 copy = ObjDuplicatePart(heap, array, kPartStacked, i - 1, i, 0, 0);
      if (!copy) break;
      const int16 h = int16(b.bottom - b.top);
      Rect &nb = kx::PartHdr(heap, copy)->bounds;
      nb = b;
      nb.top = int16(nb.top + h), nb.bottom = int16(nb.bottom + h);
    }
    if (old == 1) {
      const int32 content = ObjFindPart(heap, array, kPartContent, 0);
      if (content && !ObjSlotIsErrorMethod(OHeapObjClass(heap, content), kMsgInval)) ObjSendInval(heap, content);
    }
  }
  if (SetArrayControlTypeDims(heap, array, dims) != mgNoErr)
    DBAssert(__FILE__, __LINE__, "SetArrayControlDims: the type could not take the count");
  if (UHandle vi = kx::HeapVI(heap)) kx::VIDocMod(vi, 0x80000004u);
  if (redraw) {
    // The index stack grows or shrinks by the displays' height.
    const int32 stack = ObjFindPart(heap, array, kPartIndexStack, 0);
    if (stack && heightBefore) {
      Rect &sb = kx::PartHdr(heap, stack)->bounds;
      sb.bottom = int16(sb.bottom + (dims - old) * heightBefore);
    }
  }
  return (kx::ObjRec<DataDisplayObjectRec>(heap, array)->dsw & 0x100) ? 32 : 0;
}

int32 SyncTDNameWithLabel(OHeap heap, int32 control) {
  if (!IsDDO(heap, control)) return 0;
  const Bytes own = OwnType(heap, control);
  if (own.size() < 4) return 0;
  const int32 label = ObjFindPart(heap, control, kPartLabel, 0);
  uInt8 text[256] = {0};
  if (label) ObjGetTextPart(heap, label, text);
  const std::string want(reinterpret_cast<const char *>(text + 1), text[0]);
  if (want == NameOf(own)) return 0;
  const Bytes renamed = Renamed(own, want);
  if (renamed.size() < 4 || Retype(heap, control, renamed) == kCmpFailed) {
    DBAssert(__FILE__, __LINE__, "SyncTDNameWithLabel: the control could not be retyped");
    return 0;
  }
  TellOwner(heap, control);
  if (UHandle vi = kx::HeapVI(heap)) {
    kx::VIDocMod(vi, 0x80000004u);
    if (TypePropHooks().helpRefreshForVI) TypePropHooks().helpRefreshForVI(reinterpret_cast<InstrHandle>(vi));
  }
  return 1;
}

void RegisterPanelFitting() {
  RegisterSetTypeMethods();
  ObjSetMethod<kMsgPropType>(kClassFPDataController, FPDCOPropType);
  ObjSetMethod<kMsgPropType>(kClassDataDisplayObject, PlainFit);
  for (int32 cls : {kClassNumeric, kClassColorBox, kClassRing, kClassSlide, kClassKnob, kClassColorRamp})
    ObjSetMethod<kMsgPropType>(cls, NumericFit);
  ObjSetMethod<kMsgPropType>(kClassCluster, ClusterFit);
  ObjSetMethod<kMsgPropType>(kClassArray, ArrayFit);
  ObjSetMethod<kMsgPropType>(kClassRefNum, RefNumFit);
  ObjSetMethod<kMsgPropType>(kClassTable, AskOnlyFit);
  ObjSetMethod<kMsgPropType>(kClassOleVariant, AskOnlyFit);
  ObjSetMethod<kMsgPropType>(kClassGraphChart, GraphFit);
  ObjSetMethod<kMsgPropType>(kClassTypeDefinition, TypeDefFit);
}
