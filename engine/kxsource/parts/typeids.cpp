// The type IDs that panel and diagram objects hold: the GetTypeID methods of
// the data controllers, display objects and terminals, the controller behind
// a terminal, and renaming an enumeration's items from its item-text part.
#include <cstring>
#include <vector>

#include "bigendian.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "kxtypemgr.h"
#include "kxdatatype.h"

namespace {

inline void Fail(int line, const char *what) { DBAssert("typeids.cpp", line, what); }

// The classes whose records carry the data-controller type-ID field.
const char *const kDCOClasses[] = {
    "DataController", "FrontPanelDataController", "BDConstant", "BlockDiagDataController", "Loop Tunnel",
    "Inner Loop Tunnel", "Loop Count", "Loop Test", "Loop Max", "Shift Register", "Sequence Tunnel",
    "Sequence Local", "Select Tunnel", "Case Selector", "Parameter", "IUseDCO", "MuxDCO", "DemuxDCO",
    "CIN Parameter", "ABuildDCO", "CABuildDCO", "ConcatDCO", "DecimateDCO", "InterLeaveDCO", "ArrayIndexerDCO",
    "ArrayEltReplacerDCO", "SubsetDCO", "FormulaBoxDCO", "NamedMuxDCO", "GRefDCO", "EFN Parameter",
    "CpdArithDCO", "PropItem", "HGrowCItem", "Scanf Arg", "Printf Arg", "ExtFormulaBoxDCO", "InvokeItem"};
// The classes whose records carry the display-object type-ID field.
const char *const kDDOClasses[] = {
    "DataDisplayObject", "Fixed Constant", "Boolean", "Numeric", "String", "Array", "Cluster", "Variant",
    "RefNum", "Color Box", "Ring", "Slide", "Knob", "Path", "Table", "Handle", "Graph/Chart", "Picture",
    "Pixmap", "UserItem", "Type Definition", "Color Ramp", "Listbox", "Tag", "OleVariant", "Container"};
const char *const kTermClasses[] = {"Terminal", "Front Panel Terminal"};

template <size_t N>
void RegisterAll(const char *const (&names)[N], ObjMethodFor<kMsgGetTypeID> method) {
  for (const char *name : names) {
    int32 idx[4];
    int32 n = kx::ObjClassIndexesOfName(name, idx, 4);
    if (n == 0) Fail(__LINE__, "GetTypeID: a class of the table is missing");
    for (int32 i = 0; i < n; ++i) ObjSetMethod<kMsgGetTypeID>(idx[i], method);
  }
}

// The controller that a tunnel terminal flagged 0x200000 stands for: the
// inner tunnel of a Loop Tunnel and the Loop Tunnel of an inner one. Classes
// without a partner field answer 0.
int32 Partner(OHeap heap, int32 dco) {
  int32 cls = OHeapObjClass(heap, dco), at = 0;
  if (cls == kClassLoopTunnel)
    at = kLoopTunnelInner;
  else if (cls == kClassInnerLoopTunnel)
    at = kInnerTunnelOuter;
  else
    return 0;
  if (!kx::ObjBodyFits(heap, dco, at + 4)) return 0;
  int32 partner = kx::OHeapWord(heap, dco + at);
  return kx::ObjBodyFits(heap, partner, static_cast<int32>(sizeof(DataControllerRec))) ? partner : 0;
}

// The item names of a CPStr handle as the packed bytes of an enumeration
// descriptor; false when the handle's count or strings run past its end.
bool PackedNames(CPStrHandle names, std::vector<uInt8> *out, int32 *count) {
  *count = 0;
  out->clear();
  if (!names || !*names) return true;
  int32 size = AZGetHandleSize(reinterpret_cast<UHandle>(names));
  if (size < 4) return false;
  const uInt8 *p = reinterpret_cast<const uInt8 *>(*names);
  int32 n = 0;
  std::memcpy(&n, p, 4);
  if (n < 0 || n > 32767) return false;
  int32 at = 4;
  for (int32 i = 0; i < n; ++i) {
    if (at >= size || at + 1 + p[at] > size) return false;
    out->insert(out->end(), p + at, p + at + 1 + p[at]);
    at += 1 + p[at];
  }
  if (out->size() & 1) out->push_back(0);
  *count = n;
  return true;
}

}  // namespace

// The field is answered as stored; a block too short to hold it (a damaged
// heap) answers 0, no type.
int32 DCOGetTypeID(OHeap heap, int32 dco, ObjArg, ObjArg, ObjArg) {
  if (!kx::ObjBodyFits(heap, dco, static_cast<int32>(sizeof(DataControllerRec)))) return 0;
  return kx::ObjRec<DataControllerRec>(heap, dco)->typeDesc;
}

int32 DDOGetTypeID(OHeap heap, int32 ddo, ObjArg, ObjArg, ObjArg) {
  if (!kx::ObjBodyFits(heap, ddo, static_cast<int32>(sizeof(DataDisplayObjectRec)))) return 0;
  return kx::ObjRec<DataDisplayObjectRec>(heap, ddo)->typeDesc;
}

void GetTermDataController(OHeap heap, int32 terminal, OHeap *dcoHeap, int32 *dco) {
  if (dcoHeap) *dcoHeap = nullptr;
  if (dco) *dco = 0;
  if (!kx::ObjBodyFits(heap, terminal, static_cast<int32>(sizeof(TerminalRec)))) return;
  // A Front Panel Terminal's controller lies in the panel heap, which the
  // diagram heap's root links to.
  OHeap h = ObjIsA(heap, terminal, kClassFPTerminal) ? kx::HeapLinkedHeap(heap) : heap;
  const TerminalRec term = *kx::ObjRec<TerminalRec>(heap, terminal);
  if (!h || !kx::ObjBodyFits(h, term.dco, static_cast<int32>(sizeof(DataControllerRec)))) return;
  int32 found = term.dco;
  if (term.flags & kTermFlagShowsPartner) {
    const DataControllerRec *d = kx::ObjRec<DataControllerRec>(h, found);
    if ((d->flags & kDCOFlagHasPartner) && ObjListIsValid(h, d->termList) &&
        ObjListEntry(h, d->termList, 0) == terminal)
      if (int32 partner = Partner(h, found)) found = partner;
  }
  if (dcoHeap) *dcoHeap = h;
  if (dco) *dco = found;
}

int32 GetTermTypeID(OHeap heap, int32 terminal, ObjArg, ObjArg, ObjArg) {
  OHeap h = nullptr;
  int32 dco = 0;
  GetTermDataController(heap, terminal, &h, &dco);
  // A terminal's controller is a controller, never another terminal: the
  // kind check keeps a damaged heap from sending this method round a loop.
  const ObjClassRec *rec = dco ? ObjClassRecByIndex(OHeapObjClass(h, dco)) : nullptr;
  if (!rec || rec->kindCode != kx::FourCC("DCO ")) return 0;
  return ObjSendGetTypeID(h, dco);
}

void RegisterTypeIDMethods() {
  RegisterAll(kDCOClasses, DCOGetTypeID);
  RegisterAll(kDDOClasses, DDOGetTypeID);
  RegisterAll(kTermClasses, GetTermTypeID);
}

MgErr TDRenameFromLabel(OHeap heap, int32 obj, int32 textPart, Bool32 sendSetType) {
  if (!textPart) textPart = ObjFindPart(heap, obj, kPartRingNames, 0);
  if (!textPart || !kx::ObjBodyFits(heap, textPart, kMLabelBuf + 4) ||
      !ObjIsA(heap, textPart, kClassMultiLabel)) {
    Fail(__LINE__, "TDRenameFromLabel: no item-text part");
    return mgArgErr;
  }
  CPStrHandle names = reinterpret_cast<CPStrHandle>(kx::OHeapWord(heap, textPart + kMLabelBuf));
  std::vector<uInt8> items;
  int32 count = 0;
  if (!PackedNames(names, &items, &count)) {
    Fail(__LINE__, "TDRenameFromLabel: damaged item-name list");
    return mgArgErr;
  }
  TypeID id = ObjSendGetTypeID(heap, obj);
  ConstTDPtr old = TMGetTypeDescAt(heap, id, 0);
  int32 code = old ? TDCode(old) : -1;
  if (code != kTDEnum8 && code != kTDEnum16 && code != kTDEnum32) {
    Fail(__LINE__, "TDRenameFromLabel: the object's type is not an enumeration");
    return mgArgErr;
  }
  // The new descriptor is built in a buffer of its own before the slot
  // changes, so the old one need not be kept alive meanwhile: a second ID
  // for it would be the same ID (a list holds each descriptor once), and
  // clearing that afterwards would drop the object's type.
  std::vector<uInt8> b(old, old + 4);
  b.resize(6);
  kx::TDPut16(b.data() + 4, count);
  b.insert(b.end(), items.begin(), items.end());
  if (ConstPStr name = TDName(old)) {
    b.insert(b.end(), name, name + 1 + name[0]);
    if (b.size() & 1) b.push_back(0);
  }
  if (b.size() > 32767) return mgArgErr;
  kx::TDPut16(b.data(), static_cast<int32>(b.size()));
  int32 off = TMNewTD(static_cast<int32>(b.size()));
  if (!off) return mFullErr;
  std::memcpy(*TypeHeap() + off, b.data(), b.size());
  if (MgErr err = TMSetTypeOffset(heap, id, off)) return err;
  // SetType (heap, object, part, type ID, force).
  if (sendSetType) ObjSendSetType(heap, obj, 0, id, 0);
  return mgNoErr;
}
