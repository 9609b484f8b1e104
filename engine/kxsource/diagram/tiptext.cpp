// The names the wiring tool's tip strip shows for terminals: each data
// controller class names its terminals from a string list of the main
// resource file ('STR#' 11131 to 11147 and 11150), chosen by the
// controller's direction bit, its node's flags and its position.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kxcfgkeys.h"
#include "kxclasses.h"
#include "kxdatatype.h"
#include "kxexectexts.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxsettings.h"
#include "kxsignal.h"
#include "kxtypemgr.h"

using namespace kx::bd;

namespace {

// Stores text as a length byte followed by the characters, without a closing zero. Longer text is
// cut at 255 bytes, the most the length byte can hold, so out needs room for 256 bytes.
void SetText(uInt8 *out, const char *text) {
  const size_t n = std::min<size_t>(std::strlen(text), 255);
  out[0] = uInt8(n);
  std::memcpy(out + 1, text, n);
}
// Item `item` of list `list` into out; an empty name when it is missing.
void ListText(int32 list, int32 item, uInt8 *out) {
  char text[256];
  SetText(out, ExecListString(list, item, text, sizeof text) ? text : "");
}

struct Ctx {
  OHeap heap;
  // All three are offsets in the heap. node stays 0 until DCOTermName has read the terminal's
  // owner.
  int32 dco, term, node;
  int32 b1;        // the controller's direction bit
  int32 nodeFlags;
  bool first;      // the terminal is the node's first controller terminal
  int32 position;  // the terminal's position among the node's terminals
};

// The rule of one class: (list, item) from the context; item 0 no name.
struct Rule {
  int32 cls;
  int32 list;
  int32 (*item)(const Ctx &);
};

int32 DirOnly(const Ctx &c) { return c.b1 ? 2 : 1; }
int32 FirstOrNot(const Ctx &c) { return c.first ? 1 : 2; }
// With the direction bit clear the answer is 1 whatever the position. With it set, the node's
// first terminal gives 2 and the others give 3.
int32 MuxItem(const Ctx &c) { return c.b1 ? (c.first ? 2 : 3) : 1; }
// The node flag 0x20000 takes precedence and makes the position irrelevant. Without it the items
// are numbered as in MuxItem, so lists 11131 and 11132 must agree on items 1 to 3.
int32 NamedMuxItem(const Ctx &c) {
  if (c.nodeFlags & 0x20000) return c.b1 ? 4 : 5;
  return MuxItem(c);
}
int32 BuildItem(const Ctx &c) { return c.b1 ? 1 : (c.nodeFlags & 0x10000) ? 2 : 3; }
// The order of the tests matters: 0x20000 is asked before 0x10000, so a node with both flags gives
// 2, and one with only 0x10000 gives 3.
int32 ReplacerItem(const Ctx &c) {
  if (c.b1) return 1;
  if (c.nodeFlags & 0x20000) return 2;
  return (c.nodeFlags & 0x10000) ? 3 : 4;
}
int32 IndexerItem(const Ctx &c) {
  if (c.b1) return 1;
  if (c.nodeFlags & 0x20000) return (c.nodeFlags & 0x30000) == 0x10000 ? 2 : 3;
  if (c.nodeFlags & 0x10000) return 4;
  return (c.nodeFlags & 0x30000) ? 5 : 6;
}
// Here 0x10000 is asked first, the reverse of ReplacerItem: a node with both flags gives 2 through
// 0x10000, and 0x20000 alone gives 3.
int32 SubsetItem(const Ctx &c) {
  if (c.b1) return 1;
  if (c.nodeFlags & 0x10000) return 2;
  return (c.nodeFlags & 0x20000) ? 3 : 4;
}

// The table is used twice: DCOTermName looks a class up in it, and RegisterTermTipMethods installs
// the method for each row. A new row therefore needs no other registration. Keep one row per
// class, because the lookup doesn't stop at the first match and a later row would overwrite the
// text.
constexpr Rule kRules[] = {
    {kClassNamedMuxDCO, 11131, NamedMuxItem},   {kClassMuxDCO, 11132, MuxItem},
    {kClassInterLeaveDCO, 11133, DirOnly},      {kClassFormulaBoxDCO, 11134, DirOnly},
    {kClassEFNParameter, 11135, FirstOrNot},    {kClassDemuxDCO, 11136, DirOnly},
    {kClassDecimateDCO, 11137, DirOnly},        {kClassCABuildDCO, 11138, BuildItem},
    {kClassConcatDCO, 11139, DirOnly},          {kClassCpdArithDCO, 11140, DirOnly},
    {kClassCINParameter, 11141, FirstOrNot},    {kClassABuildDCO, 11142, BuildItem},
    {kClassArrayEltReplacerDCO, 11143, ReplacerItem}, {kClassArrayIndexerDCO, 11144, IndexerItem},
    {kClassSubsetDCO, 11145, SubsetItem},
};

// Scanf and Printf arguments: a permanent argument by its position, else
// input or output followed by its number.
void FormatArgName(const Ctx &c, int32 list, uInt8 *out) {
  // These are the controller's own flags, not the node flags held in the context. A permanent
  // argument at position 0 takes item 3, at position 2 item 5.
  const int32 flags = kx::ObjRec<DataControllerRec>(c.heap, c.dco)->flags;
  if (flags & 0x10000) return ListText(list, 3 + c.position, out);
  ListText(list, c.first ? 1 : 2, out);
  char digits[12];
  // The number shown counts from 1, so position 4 gives "5". The clamp keeps it to three digits at
  // most.
  std::snprintf(digits, sizeof digits, "%d", int(std::clamp<int32>(c.position + 1, 0, 999)));
  const size_t n = std::strlen(digits);
  // A number that would push the name past 255 bytes is left off and the name stays as it is.
  if (out[0] + n <= 255) {
    std::memcpy(out + 1 + out[0], digits, n);
    out[0] = uInt8(out[0] + n);
  }
}

// A subVI's terminal: the connector element's name.
void SubVIParamName(const Ctx &c, uInt8 *out) {
  // Emptied first, so that each early return below leaves an empty name, which TermTipText reports
  // as no tip.
  out[0] = 0;
  if (!kx::ObjLive(c.heap, c.node, int32(sizeof(SubVICoreRec)))) return;
  const int32 index = kx::ObjRec<IUseDCORec>(c.heap, c.dco)->paramIdx;
  // With this node flag, positions 0 to 3 take items 1 to 4 of the fixed list and the connector
  // isn't asked. From position 4 on, the connector names the terminal.
  if ((c.nodeFlags & 0x4000000) && c.position < 4) return ListText(11150, c.position + 1, out);
  const TDPtr td = TMGetTypeDesc(c.heap, kx::ObjRec<SubVICoreRec>(c.heap, c.node)->connectorTM);
  if (!td || index < 0 || index >= TDCount(td)) return;
  // A type descriptor's name has its length in the first byte, so the copy takes that many bytes
  // and one more.
  if (ConstTDPtr e = TDElem(td, index))
    if (ConstPStr name = TDName(e)) std::memcpy(out, name, size_t(name[0]) + 1);
}

}  // namespace

Bool32 TermTipText(OHeap heap, int32 owner, int32 terminal, uInt8 *text) {
  text[0] = 0;
  if (!Settings().key[kCfgShowTipStrips]) return false;
  if (!kx::ObjLive(heap, terminal, int32(sizeof(TerminalRec))) || OHeapObjClass(heap, terminal) != kClassTerminal)
    return false;
  // An owner of 0, or one that is no longer live, skips this test and the terminal is judged by
  // its controller alone.
  if (owner && kx::ObjLive(heap, owner, 4))
    switch (OHeapObjClass(heap, owner)) {
      case kClassSelfRefNode: case kClassForLoop: case kClassWhileLoop: case kClassSequence:
      case kClassSelect: case kClassCastUnit: case kClassExtendedFormulaBox:
        return false;
      default:
        break;
    }
  const int32 dco = kx::ObjRec<TerminalRec>(heap, terminal)->dco;
  if (!kx::ObjLive(heap, dco, int32(sizeof(DataControllerRec))) || OHeapObjClass(heap, dco) == kClassGRefDCO)
    return false;
  const int32 cls = OHeapObjClass(heap, dco);
  // The message is sent only to classes with a real method in this slot. For the classes
  // registered at the end of the file that method is DCOTermName.
  if (ObjSlotIsErrorMethod(cls, kMsgGetDataPtr) || ObjSlotIsNullMethod(cls, kMsgGetDataPtr)) return false;
  ObjSendWireGetDataPtr(heap, dco, terminal, text, 0);
  return text[0] != 0;
}

namespace {

// WireGetDataPtr (slot 41) of the data controllers: (terminal, Str255).
int32 DCOTermName(OHeap heap, int32 dco, ObjArg termArg, ObjArg textArg, ObjArg) {
  uInt8 *out = textArg.Ptr<uInt8>();
  if (!out) return 0;
  out[0] = 0;
  Ctx c{heap, dco, termArg.Int(), 0, 0, 0, false, 0};
  if (!kx::ObjLive(heap, dco, int32(sizeof(DataControllerRec)))) return 0;
  c.b1 = kx::ObjRec<DataControllerRec>(heap, dco)->flags & 0x1;
  c.node = kx::ObjRec<TerminalRec>(heap, c.term)->owner;
  // Without a live node the context keeps its defaults: no flags, position 0 and first false.
  // FirstOrNot then gives 2, not 1, although the position is 0.
  if (c.node && kx::ObjLive(heap, c.node, int32(sizeof(StandardNodeRec)))) {
    const int32 list = kx::ObjRec<StandardNodeRec>(heap, c.node)->termList;
    c.nodeFlags = kx::ObjRec<StandardNodeRec>(heap, c.node)->flags;
    c.position = ObjListFind(heap, list, c.term);
    // A terminal missing from the node's list is treated as position 0, and so also as the first.
    if (c.position < 0) c.position = 0;
    c.first = c.position == 0;
  }
  const int32 cls = OHeapObjClass(heap, dco);
  switch (cls) {
    case kClassCastUnit:
      return 0;
    case kClassScanfArg:
      FormatArgName(c, 11146, out);
      return 0;
    case kClassPrintfArg:
      FormatArgName(c, 11147, out);
      return 0;
    case kClassParameter:
      // The list number comes from the function node itself, not from a fixed number, which is why
      // this class has no row in kRules.
      if (kx::ObjLive(heap, c.node, int32(sizeof(FunctionNodeRec))) && OHeapObjClass(heap, c.node) == kClassFunction)
        ListText(kx::ObjRec<FunctionNodeRec>(heap, c.node)->resID, kx::ObjRec<ParameterDCORec>(heap, dco)->c + 3, out);
      return 0;
    case kClassIUseDCO:
      SubVIParamName(c, out);
      return 0;
    default:
      break;
  }
  for (const Rule &r : kRules)
    if (r.cls == cls) ListText(r.list, r.item(c), out);
  return 0;
}

}  // namespace

void RegisterTermTipMethods() {
  // These classes are answered by the switch in DCOTermName, not by kRules. kClassCastUnit is
  // included so that it gets an empty name and thus no tip.
  for (int32 cls : {kClassCastUnit, kClassScanfArg, kClassPrintfArg, kClassParameter, kClassIUseDCO})
    ObjSetMethod<kMsgGetDataPtr>(cls, DCOTermName);
  for (const Rule &r : kRules) ObjSetMethod<kMsgGetDataPtr>(r.cls, DCOTermName);
}
