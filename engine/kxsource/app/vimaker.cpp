// VIs made by program with the editors' own records and calls (see
// kxvimaker.h).
#include "kxvimaker.h"

#include <algorithm>
#include <cstring>

#include "hostpath.h"
#include "kxclasses.h"
#include "kxcompiler.h"
#include "kxdata.h"
#include "kxdataspace.h"
#include "kxdatatype.h"
#include "kxfpexec.h"
#include "kxformatnode.h"
#include "kxarrays.h"
#include "kxgrownode.h"
#include "kxinstrrec.h"
#include "kxlinker.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxobjquery.h"
#include "kxctrlrecs.h"
#include "kxparts.h"
#include "kxpanel.h"
#include "kxobjslots.h"
#include "kxpanelinit.h"
#include "kxneighbours.h"
#include "kxprim.h"
#include "kxsave.h"
#include "kxtdinternal.h"
#include "kxtypemgr.h"
#include "kxtypeprop.h"
#include "mgmemory.h"
#include "mgpath.h"
#include "mgstring.h"

namespace {

constexpr int32 kIndicatorFlag = 0x1;
constexpr int32 kIUseParamIdx = 36;

// A reference straight into the heap's block. It is good only until the block moves, so take it
// anew after anything that allocates in the heap.
int32 &Word(OHeap h, int32 obj, int32 at) { return *reinterpret_cast<int32 *>(*h + obj + at); }
int32 TopOf(OHeap h) { return kx::OHeapWord(h, OHeapRoot(h) + 4 * kRootTopWord); }

// Returns a copy of the entries, so a caller may change the list or the heap while going through
// them. 0 stands for a list not yet made and gives an empty result.
std::vector<int32> ListOf(OHeap h, int32 list) {
  std::vector<int32> out;
  if (!list) return out;
  for (int32 i = 0, n = ObjListCount(h, list); i < n; ++i) out.push_back(ObjListEntry(h, list, i));
  return out;
}

// A descriptor of the notation, named (the label a control for it shows).
std::vector<uInt8> NamedTD(const char *notation, const char *name) {
  std::vector<uInt8> b = kx::TDFromNotation(notation);
  if (b.empty() || !name || !*name) return b;
  const size_t len = std::strlen(name);
  // The name follows as a Pascal string, padded to keep the size even: on an even descriptor, Sum
  // adds 4 bytes (length and three letters) and Gain adds 6 (length, four letters, one pad byte).
  // The size at the front is then rewritten to count them.
  b.push_back(uInt8(len));
  b.insert(b.end(), name, name + len);
  if (b.size() & 1) b.push_back(0);
  b[3] |= kTDFlagName;
  kx::TDPut16(b.data(), int32(b.size()));
  return b;
}

// Collects a diagram's own constants before those of the loops in it, hence two passes over the
// nodes. With A and B on the diagram and C in a loop body the order is A, B, C, even if the loop
// stands first in the node list. Compile and WriteConstants rely on this order to find each
// constant again.
void WalkConstants(OHeap h, int32 diagram, std::vector<int32> *out) {
  for (int32 node : ListOf(h, Word(h, diagram, kDiagNodeList))) {
    const int32 cls = OHeapObjClass(h, node);
    if (cls == kClassSelfRefNode) {
      for (int32 t : ListOf(h, Word(h, node, kNodeTermList))) {
        const int32 dco = kx::ObjRec<TerminalRec>(h, t)->dco;
        if (dco && OHeapObjClass(h, dco) == kClassBDConstant) out->push_back(dco);
      }
    }
  }
  for (int32 node : ListOf(h, Word(h, diagram, kDiagNodeList))) {
    const int32 cls = OHeapObjClass(h, node);
    if (cls == kClassForLoop || cls == kClassWhileLoop)
      for (int32 d : ListOf(h, Word(h, node, kStructDiagramList))) WalkConstants(h, d, out);
  }
}

}  // namespace

std::vector<int32> VIMakerConstants(OHeap diagram) {
  std::vector<int32> out;
  const int32 top = TopOf(diagram);
  if (top) WalkConstants(diagram, top, &out);
  return out;
}

// Makes the VI and sees to it that its diagram has a top object, both lists and a self node, which
// the building methods take for granted. If NewVICore fails, vi_ is null and the methods that make
// controls, constants, primitives and wires return empty values. Names are cut at 255 bytes.
VIMaker::VIMaker(const char *name, uInt32 flags) {
  uInt8 pname[256];
  const size_t len = std::strlen(name) > 255 ? 255 : std::strlen(name);
  pname[0] = uInt8(len);
  std::memcpy(pname + 1, name, len);
  vi_ = NewVICore(pname, kVITypeNormal);
  if (!vi_) {
    // A VI of that name is in memory already, or memory ran out.
    ok_ = false;
    return;
  }
  Rec(vi_)->flags |= flags;
  // The top diagram with its self node, as a new VI's editor shows it.
  OHeap bd = Diagram();
  int32 top = TopOf(bd);
  if (!top || OHeapObjClass(bd, top) != kClassDiagram) {
    top = NewObj(kClassDiagram);
    kx::OHeapWord(bd, OHeapRoot(bd) + 4 * kRootTopWord) = top;
  }
  if (!Word(bd, top, kDiagNodeList)) Word(bd, top, kDiagNodeList) = NewList();
  if (!Word(bd, top, kDiagSignalList)) Word(bd, top, kDiagSignalList) = NewList();
  bool hasSelf = false;
  for (int32 n : ListOf(bd, Word(bd, top, kDiagNodeList))) hasSelf = hasSelf || OHeapObjClass(bd, n) == kClassSelfRefNode;
  if (!hasSelf) AddNode(kClassSelfRefNode, {top, 0});
}

OHeap VIMaker::Panel() const { return reinterpret_cast<OHeap>(Rec(vi_)->fpHeap); }
OHeap VIMaker::Diagram() const { return reinterpret_cast<OHeap>(Rec(vi_)->bdHeap); }

VIMaker::Where VIMaker::Top() const {
  if (!vi_) return {};
  OHeap bd = Diagram();
  Where w;
  w.diagram = TopOf(bd);
  for (int32 n : ListOf(bd, Word(bd, w.diagram, kDiagNodeList)))
    if (OHeapObjClass(bd, n) == kClassSelfRefNode) {
      w.self = n;
      break;
    }
  return w;
}
// A Where without a diagram means the top diagram. A given one is used as it is, self node
// included, so code that builds inside a loop passes the loop's body.
VIMaker::Where VIMaker::Resolve(Where in) const { return in.diagram ? in : Top(); }

// A failure clears ok_, which nothing here sets again, so a caller can chain building calls and
// let Compile refuse at the end. The new body is zeroed so that unset lists and owners read as 0,
// which Append and TermFor take as not there yet.
int32 VIMaker::NewObj(int32 cls) {
  OHeap h = Diagram();
  const ObjClassRec *rec = ObjClassRecByIndex(cls);
  const int32 obj = rec ? NewOHeapObj(h, rec->instanceSize, cls) : 0;
  if (!obj) {
    ok_ = false;
    return 0;
  }
  std::memset(*h + obj, 0, size_t(GetOHeapObjSize(h, obj)));
  return obj;
}
int32 VIMaker::NewList() {
  OHeap h = Diagram();
  const int32 list = NewOHeapObj(h, 8, kClassList);
  if (!list) {
    ok_ = false;
    return 0;
  }
  Word(h, list, 0) = 0;
  return list;
}
void VIMaker::Append(int32 obj, int32 at, int32 entry) {
  OHeap h = Diagram();
  int32 list = Word(h, obj, at);
  if (!list) list = NewList();
  if (!list) return;
  // The list goes in by address and is stored back afterwards, because the insert may hand back a
  // different object. The present count as position means the end.
  ObjListInsert(h, &list, entry, ObjListCount(h, list));
  Word(h, obj, at) = list;
}
// Takes the result of a creation call directly: 0 means the creation failed and marks the maker as
// failed, so callers needn't test first.
int32 VIMaker::AddNodeObj(int32 node, Where in) {
  if (!node) {
    ok_ = false;
    return 0;
  }
  in = in.diagram ? in : Top();
  Word(Diagram(), node, kNodeOwner) = in.diagram;
  Append(in.diagram, kDiagNodeList, node);
  return node;
}
int32 VIMaker::AddNode(int32 cls, Where in) { return AddNodeObj(NewObj(cls), in); }

int32 VIMaker::Type(OHeap heap, const char *type) {
  std::vector<uInt8> td = kx::TDFromNotation(type);
  if (td.empty()) {
    ok_ = false;
    return 0;
  }
  return TMAddTypeDesc(heap, td.data());
}

int32 VIMaker::DCO(int32 cls, const char *type, int32 flags, int32 owner) {
  OHeap h = Diagram();
  const int32 d = NewObj(cls);
  if (!d) return 0;
  auto *r = kx::ObjRec<DataControllerRec>(h, d);
  r->typeDesc = Type(h, type);
  r->flags = flags;
  r->owner = owner;
  return d;
}

// Ties a terminal to its node and its controller from both sides. The controller's owner is set
// only if it has none: a constant comes with 0 and gets the self node, while a loop's count keeps
// the loop as owner although its inner terminal sits on the body's self node.
int32 VIMaker::TermFor(int32 node, int32 dco, int32 flags) {
  OHeap h = Diagram();
  const int32 t = NewObj(kClassTerminal);
  if (!t) return 0;
  auto *r = kx::ObjRec<TerminalRec>(h, t);
  r->owner = node;
  r->dco = dco;
  r->flags = flags;
  Append(node, kNodeTermList, t);
  if (!kx::ObjRec<DataControllerRec>(h, dco)->owner) kx::ObjRec<DataControllerRec>(h, dco)->owner = node;
  Append(dco, offsetof(DataControllerRec, termList), t);
  return t;
}

// Makes a front-panel control and returns its terminal on the top diagram, not the control itself.
// conNum is the connector slot by which calling VIs reach it; SubVI leaves out negative numbers.
int32 VIMaker::Control(const char *type, const char *label, bool indicator, Point at, int16 conNum) {
  if (!vi_) return 0;
  OHeap fp = Panel(), bd = Diagram();
  const std::vector<uInt8> td = NamedTD(type, label);
  if (td.empty()) {
    ok_ = false;
    return 0;
  }
  std::vector<uInt8> copy = td;
  const TypeID id = TMAddTypeDesc(fp, copy.data());
  const int32 ctl = CreateCtrlForType(fp, TopOf(fp), fp, id, 0, kStyleModern);
  if (!ctl) {
    ok_ = false;
    return 0;
  }
  const int32 dco = kx::PartHdr(fp, ctl)->owner;
  auto *r = kx::ObjRec<FrontPanelDataControllerRec>(fp, dco);
  // The panel's editing leaves the controller's type to the compiler.
  r->dco.typeDesc = id;
  r->conNum = conNum;
  if (indicator) {
    r->dco.flags |= kIndicatorFlag;
    kx::PartHdr(fp, ctl)->flags |= kIndicatorFlag;
  }
  const Rect b = kx::PartHdr(fp, ctl)->bounds;
  OffsetPanelObj(fp, ctl, at.h - b.left, at.v - b.top);
  const Where top = Top();
  const int32 t = NewObj(kClassFPTerminal);
  if (!t) return 0;
  // Filled in by hand instead of through TermFor, because this controller lives in the panel heap
  // and TermFor looks controllers up in the diagram heap.
  auto *tr = kx::ObjRec<TerminalRec>(bd, t);
  tr->owner = top.self;
  tr->dco = dco;
  Append(top.self, kNodeTermList, t);
  return t;
}

int32 VIMaker::Controller(int32 i) const {
  if (!vi_) return 0;
  OHeap fp = Panel();
  const std::vector<int32> ctls = ListOf(fp, Word(fp, TopOf(fp), kClusterDdoList));
  return i >= 0 && size_t(i) < ctls.size() ? ctls[size_t(i)] : 0;
}

MgErr VIMaker::ShowCells(int32 i, int32 rows, int32 cols) {
  const int32 dco = Controller(i);
  if (!dco || rows < 1 || cols < 1 || rows > 256 || cols > 256) return mgArgErr;
  OHeap fp = Panel();
  const int32 array = kx::ObjRec<FrontPanelDataControllerRec>(fp, dco)->ddo;
  if (!array || OHeapObjClass(fp, array) != kClassArray) return mgArgErr;
  const int32 frame = ObjFindPart(fp, array, kPartFrame, 0), content = ObjFindPart(fp, array, kPartContent, 0);
  if (!frame || !content) return mgArgErr;
  // The content area keeps its margins inside the frame.
  const Rect f0 = kx::PartHdr(fp, frame)->bounds, c0 = kx::PartHdr(fp, content)->bounds;
  // Stored as one less than the count: 3 rows and 2 columns become 2 and 1.
  kx::ObjRec<ArrayRec>(fp, array)->nRC = Point{int16(rows - 1), int16(cols - 1)};
  ArrayFitFrame(fp, array);
  const Rect f = kx::PartHdr(fp, frame)->bounds;
  // Each edge keeps its old distance from the frame: if the frame ended at 100 and the content at
  // 96, a frame that now ends at 180 puts the content's end at 176. The old rectangles are
  // therefore copied before ArrayFitFrame changes the frame.
  Rect c{int16(f.top + (c0.top - f0.top)), int16(f.left + (c0.left - f0.left)), int16(f.bottom - (f0.bottom - c0.bottom)),
         int16(f.right - (f0.right - c0.right))};
  ObjSendSetBounds(fp, content, &c, 0);
  ObjSendSetBounds(fp, array, nullptr, 0);
  return mgNoErr;
}

// Hangs the terminal on the diagram's self node, where WalkConstants looks for constants. No entry
// goes into constants_, so WriteConstants and SetConstant don't reach a constant made by calling
// this directly.
int32 VIMaker::Constant(const char *type, Where in) {
  if (!vi_) return 0;
  in = Resolve(in);
  const int32 d = DCO(kClassBDConstant, type, 0, 0);
  if (!d) return 0;
  kx::ObjRec<DataControllerRec>(Diagram(), d)->dsw |= kDSWConstant;
  return TermFor(in.self, d);
}
int32 VIMaker::ConstNumber(double value, Where in) {
  const int32 t = Constant("f64", in);
  // The running number is only a provisional place; Compile replaces it with the place in the
  // walk. The index in constants_, which SetConstant takes, stays the order of creation, with
  // numbers and texts counted together.
  if (t) constants_.push_back({kx::ObjRec<TerminalRec>(Diagram(), t)->dco, nConstants_++, 'd', value, {}});
  return t;
}
int32 VIMaker::ConstI32(int32 value, Where in) {
  const int32 t = Constant("i32", in);
  if (t) constants_.push_back({kx::ObjRec<TerminalRec>(Diagram(), t)->dco, nConstants_++, 'i', double(value), {}});
  return t;
}
int32 VIMaker::ConstText(const std::string &value, Where in) {
  const int32 t = Constant("s", in);
  if (t) constants_.push_back({kx::ObjRec<TerminalRec>(Diagram(), t)->dco, nConstants_++, 's', 0, value});
  return t;
}

int32 VIMaker::Prim(const char *code, Where in) {
  if (!vi_) return 0;
  if (std::strlen(code) != 4) {
    ok_ = false;
    return 0;
  }
  // The first character goes into the top byte, so "ADD " becomes 0x41444420. A code without a
  // resource gives 0 below, which AddNodeObj records as a failure.
  const int32 four = int32(uInt32(uInt8(code[0])) << 24 | uInt32(uInt8(code[1])) << 16 | uInt32(uInt8(code[2])) << 8 |
                           uInt32(uInt8(code[3])));
  const int32 resID = PrimResIDFromCode(four);
  return AddNodeObj(resID ? PrimNewNode(Diagram(), resID, {100, 100}) : 0, in);
}
int32 VIMaker::LibraryCall(const std::string &libraryHostPath, const std::string &function,
                           const std::vector<EFNParam> &params, int32 convention, int32 threadInfo, Where in) {
  if (!vi_) return 0;
  OHeap h = Diagram();
  const int32 node = NewOHeapObj(h, kEFNRecordSize, kClassExternalFunctionNode);
  Point at{100, 100};
  if (!node || ObjSendInit(h, node, &at) != 0) {
    ok_ = false;
    return 0;
  }
  AddNodeObj(node, in);
  EFNConfig config;
  if (kxplat::HostToEngineText(libraryHostPath, &config.libText) != kxplat::HostPathStatus::ok) {
    ok_ = false;
    return node;
  }
  config.funcName = function;
  config.callType = convention;
  config.threadInfo = threadInfo;
  config.params = params;
  EFNApplyDialog(h, node, config);
  // The configuration can be applied and still be bad, which shows in the node's first word. The
  // node is returned even so: a nonzero result doesn't mean success, ok() has to be asked.
  if (uInt32(Word(h, node, 0)) & kEFNErrorBits) ok_ = false;
  return node;
}

int32 VIMaker::Term(int32 node, int32 i) const {
  if (!vi_) return 0;
  const std::vector<int32> t = ListOf(Diagram(), Word(Diagram(), node, kNodeTermList));
  return i >= 0 && size_t(i) < t.size() ? t[size_t(i)] : 0;
}

// Returns the input terminals in order and the output last, so two inputs give three terminals
// with the output at index 2.
std::vector<int32> VIMaker::Concatenate(int32 inputs, Where in) {
  if (!vi_) return {};
  std::vector<int32> terms;
  const int32 node = AddNode(kClassConcatenateStrings, in);
  if (!node) return terms;
  for (int32 i = 0; i < inputs; ++i) {
    const int32 row = DCO(kClassConcatDCO, "v", 0, node);
    Append(node, kGrowRowList, row);
    terms.push_back(TermFor(node, row));
  }
  const int32 out = DCO(kClassBlockDiagDataController, "v", kDCOOutput, node);
  Word(Diagram(), node, kGrowOutput) = out;
  terms.push_back(TermFor(node, out));
  return terms;
}

std::vector<int32> VIMaker::FormatIntoString(int32 args, Where in) {
  if (!vi_) return {};
  const int32 node = AddNodeObj(FormatNodeCreate(Diagram(), kClassFormatIntoString, {100, 100}, args), in);
  return node ? ListOf(Diagram(), Word(Diagram(), node, kNodeTermList)) : std::vector<int32>{};
}
std::vector<int32> VIMaker::ScanFromString(int32 args, Where in) {
  if (!vi_) return {};
  const int32 node = AddNodeObj(FormatNodeCreate(Diagram(), kClassScanFromString, {100, 100}, args), in);
  return node ? ListOf(Diagram(), Word(Diagram(), node, kNodeTermList)) : std::vector<int32>{};
}

VIMaker::Loop VIMaker::ForLoop(Where in) {
  if (!vi_) return {};
  Loop l;
  OHeap bd = Diagram();
  l.node = AddNode(kClassForLoop, in);
  if (!l.node) return l;
  // The body: a diagram owned by the loop with its self node.
  const int32 body = NewObj(kClassDiagram);
  Word(bd, body, kNodeOwner) = l.node;
  Word(bd, body, kDiagNodeList) = NewList();
  Word(bd, body, kDiagSignalList) = NewList();
  Append(l.node, kStructDiagramList, body);
  l.body.diagram = body;
  // The body gets its lists and its place in the loop before its self node, since AddNode appends
  // to the given diagram's node list. The index and count terminals below then need that self
  // node.
  l.body.self = AddNode(kClassSelfRefNode, l.body);
  const int32 index = DCO(kClassLoopCount, "i32", 0, l.node);
  l.iteration = TermFor(l.body.self, index);
  Word(bd, l.node, kLoopIndexDCO) = index;
  const int32 end = DCO(kClassLoopMax, "i32", 0, l.node);
  // The count is one controller with two terminals, this one inside the body and the next on the
  // loop's outside. l.count is the outer one.
  TermFor(l.body.self, end);
  l.count = TermFor(l.node, end);
  Word(bd, l.node, kLoopEndDCO) = end;
  return l;
}

std::pair<int32, int32> VIMaker::Tunnel(const Loop &loop, bool output) {
  if (!vi_) return {0, 0};
  OHeap bd = Diagram();
  const int32 flags = output ? 0x600000 | kDCOOutput : 0x200000;
  const int32 d = DCO(kClassLoopTunnel, "v", flags, loop.node);
  const int32 partner = DCO(kClassInnerLoopTunnel, "v", flags & kDCOOutput, loop.node);
  if (!d || !partner) return {0, 0};
  Word(bd, d, kLoopTunnelPartner) = partner;
  Word(bd, partner, kInnerTunnelPartner) = d;
  Append(loop.node, kStructTunnelList, d);
  const int32 inner = TermFor(loop.body.self, d, kTermFlagShowsPartner);
  const int32 outer = TermFor(loop.node, d);
  // Both terminals have d as their controller; listing them in the partner as well lets either
  // half of the tunnel lead to both.
  for (int32 t : {inner, outer}) Append(partner, offsetof(DataControllerRec, termList), t);
  return {inner, outer};
}

// Returns one terminal per connected slot of the callee, by ascending connector number. Gaps close
// up: with numbers 3, -1 and 0 the result has two terminals, slot 0 at index 0 and slot 3 at index
// 1. A null callee leaves an unlinked node on the diagram and returns no terminals.
std::vector<int32> VIMaker::SubVI(InstrHandle callee, Where in) {
  if (!vi_) return {};
  std::vector<int32> terms;
  OHeap bd = Diagram();
  const int32 node = AddNode(kClassSubVI, in);
  if (!node || !callee) return terms;
  // The node's link as the linker keeps it (the diagram's link information
  // names the callee and the path it was saved at, so that loading the
  // caller loads the callee), then the node's word.
  uInt8 owner[256], target[256];
  std::memcpy(owner, Rec(vi_)->name, size_t(Rec(vi_)->name[0]) + 1);
  std::memcpy(target, Rec(callee)->name, size_t(Rec(callee)->name[0]) + 1);
  AddExtern(reinterpret_cast<int32>(bd), node, owner, kLinkCodeBDHP, target, nullptr, kLinkCodeKXIN,
            Rec(callee)->viPath, Rec(callee)->viPath);
  // The VI's own link to its callee, once per callee, with the callee's
  // connector pane as the caller knows it: what makes the callee a sub-VI
  // that is saved in the caller's link information and loaded with it.
  if (!LinkHasExtern(owner, kLinkCodeKXIN, target, kLinkCodeKXIN)) {
    std::vector<uInt8> pane;
    if (UHandle conn = Rec(callee)->connTM) pane.assign(*conn, *conn + DSGetHandleSize(conn));
    AddExtern(reinterpret_cast<int32>(vi_), -1, owner, kLinkCodeKXIN, target, pane.empty() ? nullptr : pane.data(),
              kLinkCodeKXIN, Rec(callee)->viPath, Rec(callee)->viPath);
  }
  ObjSetLinkedVI(bd, node, reinterpret_cast<UHandle>(callee));
  OHeap cfp = reinterpret_cast<OHeap>(Rec(callee)->fpHeap);
  // The callee's connector slots in order.
  std::vector<std::pair<int32, int32>> slots;  // conNum, controller
  for (int32 ctl : ListOf(cfp, Word(cfp, TopOf(cfp), kClusterDdoList))) {
    const auto *r = kx::ObjRec<FrontPanelDataControllerRec>(cfp, ctl);
    if (r->conNum >= 0) slots.push_back({r->conNum, ctl});
  }
  std::sort(slots.begin(), slots.end());
  for (auto [conNum, ctl] : slots) {
    const auto *cr = kx::ObjRec<FrontPanelDataControllerRec>(cfp, ctl);
    const int32 dco = NewObj(kClassIUseDCO);
    if (!dco) return terms;
    auto *r = kx::ObjRec<DataControllerRec>(bd, dco);
    // A type number belongs to one heap, so the callee's type is added to the caller's diagram
    // heap and the number from there is kept.
    r->typeDesc = TMAddTypeFrom(bd, cfp, cr->dco.typeDesc);
    r->flags = cr->dco.flags & kIndicatorFlag;
    r->owner = node;
    Word(bd, dco, kIUseParamIdx) = conNum;
    terms.push_back(TermFor(node, dco));
  }
  return terms;
}

// Joins a source and all its sinks in one signal, the source first. A terminal records a single
// signal, so a second Wire from the same source would overwrite its link: pass all sinks at once.
// A zero sink marks the maker as failed, but the others are still joined.
int32 VIMaker::Wire(int32 source, const std::vector<int32> &sinks, Where in) {
  if (!vi_) return 0;
  in = Resolve(in);
  OHeap bd = Diagram();
  const int32 w = NewObj(kClassSignal);
  if (!w || !source) {
    ok_ = false;
    return 0;
  }
  Word(bd, w, kNodeOwner) = in.diagram;
  Append(w, kSigTermList, source);
  kx::ObjRec<TerminalRec>(bd, source)->ownerSig = w;
  for (int32 s : sinks) {
    if (!s) {
      ok_ = false;
      continue;
    }
    Append(w, kSigTermList, s);
    kx::ObjRec<TerminalRec>(bd, s)->ownerSig = w;
  }
  Append(in.diagram, kDiagSignalList, w);
  return w;
}

// Puts the recorded values into the data space. If there is none yet, or a constant has no place
// in it, that value is passed over without an error.
void VIMaker::WriteConstants() {
  if (!vi_) return;
  DataSpace *ds = Rec(vi_)->ds ? DSOf(Rec(vi_)->ds) : nullptr;
  if (!ds) return;
  OHeap bd = Diagram();
  const std::vector<int32> now = VIMakerConstants(bd);
  for (ConstantValue &c : constants_) {
    if (size_t(c.order) >= now.size()) continue;
    // A compile may move objects, so the constant is found by its place in the walk. The new
    // number is kept because the next Compile searches by it.
    c.dco = now[size_t(c.order)];
    const int32 at = kx::ObjRec<BDConstantRec>(bd, c.dco)->dsOffset;
    if (at <= 0) continue;
    UPtr p = reinterpret_cast<UPtr>(ds) + at;
    if (c.kind == 'd') {
      std::memcpy(p, &c.number, 8);
    } else if (c.kind == 'i') {
      const int32 v = int32(c.number);
      std::memcpy(p, &v, 4);
    } else {
      UHandle h = nullptr;
      std::memcpy(&h, p, 4);
      const int32 n = int32(c.text.size());
      if (!h) {
        // A string is a handle to a 4-byte count followed by the characters: abc takes 7 bytes
        // with a count of 3. An empty place gets a new handle, which belongs to the data space
        // from then on; an existing handle is resized and reused.
        h = DSNewHandle(4 + n);
        if (!h) continue;
        std::memcpy(p, &h, 4);
      } else if (DSSetHandleSize(h, 4 + n) != mgNoErr) {
        continue;
      }
      *reinterpret_cast<int32 *>(*h) = n;
      if (n) std::memcpy(*h + 4, c.text.data(), size_t(n));
    }
  }
}

// Changes a number by its index of creation; a text constant is refused. An i32 constant drops the
// fraction when written, so 2.9 becomes 2. The value goes into the present data space at once, and
// the VI is also marked for compiling.
MgErr VIMaker::SetConstant(int32 n, double value) {
  if (!vi_ || n < 0 || size_t(n) >= constants_.size() || constants_[size_t(n)].kind == 's') return mgArgErr;
  constants_[size_t(n)].number = value;
  Rec(vi_)->state |= kVIStateCompileNeeded;
  WriteConstants();
  return mgNoErr;
}
MgErr VIMaker::SetConstant(int32 n, const std::string &value) {
  if (!vi_ || n < 0 || size_t(n) >= constants_.size() || constants_[size_t(n)].kind != 's') return mgArgErr;
  constants_[size_t(n)].text = value;
  Rec(vi_)->state |= kVIStateCompileNeeded;
  WriteConstants();
  return mgNoErr;
}

MgErr VIMaker::Compile() {
  if (!ok()) return mgArgErr;
  // Each constant's place in the walk, taken before the compile moves the
  // objects (the walk's order stays).
  const std::vector<int32> before = VIMakerConstants(Diagram());
  for (ConstantValue &c : constants_)
    for (size_t i = 0; i < before.size(); ++i)
      if (before[i] == c.dco) c.order = int32(i);
  Rec(vi_)->state |= kVIStateTypePropNeeded | kVIStateCompileNeeded;
  CompileVI(vi_);
  if (Rec(vi_)->flags & (kVIFlagCompileBad | kVIFlagCompilerBug | kVIBrokenMask)) return mgNotSupported;
  if (!Rec(vi_)->cs) return mgNotSupported;
  WriteConstants();
  return mgNoErr;
}

// The default-value buffer (the second of the transfer record's five, the
// one the data space's defaults keep) of controller i: what the control
// shows when the VI is loaded.
UPtr VIMaker::DefaultBuffer(int32 i) const {
  if (!vi_) return nullptr;
  DataSpace *ds = Rec(vi_)->ds ? DSOf(Rec(vi_)->ds) : nullptr;
  // The same i picks an entry here and a control in Controller, so SetNumber and SetText depend on
  // the data space's entries and the panel's list running in the same order.
  DCOEntry *e = ds ? DCOEntryAt(ds, i) : nullptr;
  ConstTDPtr td = e ? DCOValueType(ds, i) : nullptr;
  return td ? DCOBuffer(ds, e->recOfs, td, e->size, kDefaultBuf) : nullptr;
}

MgErr VIMaker::SetNumber(int32 i, double value) {
  if (!vi_) return mgArgErr;
  const int32 ctl = Controller(i);
  if (!ctl) return mgArgErr;
  // The number in the control's own representation: an i32 control takes
  // four bytes, not the double's eight.
  DataSpace *ds = Rec(vi_)->ds ? DSOf(Rec(vi_)->ds) : nullptr;
  ConstTDPtr td = ds ? DCOValueType(ds, i) : nullptr;
  const int32 code = td ? TDCode(td) : 0;
  if (!td || code < kTDI8 || code > kTDExt) return mgArgErr;
  static const uInt8 kF64[4] = {4, 0, kTDF64, 0};
  uInt8 converted[16] = {};
  // The size is tested first, so a type wider than the 16-byte buffer is refused before the
  // conversion writes anything.
  if (DataSize(td) > int32(sizeof converted) || CopyConvertData(kF64, td, &value, converted) != mgNoErr)
    return mgArgErr;
  if (MgErr err = FPWriteControlValue(Panel(), ctl, converted)) return err;
  UPtr d = DefaultBuffer(i);
  if (!d) return mgArgErr;
  std::memcpy(d, converted, std::size_t(DataSize(td)));
  return mgNoErr;
}
MgErr VIMaker::SetText(int32 i, const std::string &value) {
  if (!vi_) return mgArgErr;
  const int32 ctl = Controller(i);
  if (!ctl) return mgArgErr;
  LStrHandle text = nullptr;
  if (NumericArrayResize(kTDU8, 1, reinterpret_cast<UHandle *>(&text), int32(value.size())) != mgNoErr)
    return mFullErr;
  if (!value.empty()) std::memcpy((*text)->str, value.data(), value.size());
  (*text)->cnt = int32(value.size());
  MgErr err = FPWriteControlValue(Panel(), ctl, &text);
  // The control shows the text as typing it leaves it: a text control
  // draws its text record, which the panel saves (the transfer shows a
  // value only where the panel is on screen).
  if (auto *show = ObjEditHooks().displayValNoBkup; show && !err) {
    // No window yet: the control's state is brought up to date, nothing drawn.
    const bool inval = DisplayFlags().invalInsteadOfDraw;
    DisplayFlags().invalInsteadOfDraw = true;
    show(Panel(), ctl, nullptr, &text);
    DisplayFlags().invalInsteadOfDraw = inval;
  }
  UPtr d = err ? nullptr : DefaultBuffer(i);
  if (!err && !d) err = mgArgErr;
  if (!err) {
    // The default keeps a handle of its own.
    UHandle old = nullptr;
    std::memcpy(&old, d, 4);
    // The default owns its handle, so the old one is freed before its place is overwritten.
    // Clearing text then records that the new handle has changed hands; otherwise the closing
    // lines would free what the default now points to.
    if (old) DSDisposeHandle(old);
    std::memcpy(d, &text, 4);
    text = nullptr;
  }
  if (text) DSDisposeHandle(reinterpret_cast<UHandle>(text));
  return err;
}

// Turns the host path into engine text and then into a Path, and saves the VI with its diagram.
// Text and path are temporary: the path is released whatever the save returns.
MgErr VIMaker::SaveAs(const std::string &hostPath) {
  if (!vi_) return mgArgErr;
  std::string engine;
  if (kxplat::HostToEngineText(hostPath, &engine) != kxplat::HostPathStatus::ok) return mgArgErr;
  Path path = nullptr;
  LStrHandle text = nullptr;
  if (NumericArrayResize(kTDU8, 1, reinterpret_cast<UHandle *>(&text), int32(engine.size())) != mgNoErr)
    return mFullErr;
  std::memcpy((*text)->str, engine.data(), engine.size());
  (*text)->cnt = int32(engine.size());
  MgErr err = FStringToPath(text, &path);
  DSDisposeHandle(reinterpret_cast<UHandle>(text));
  if (err) return err;
  err = SaveInstrument(vi_, kSaveDiagram | kSaveQuiet | kSaveNoAutoHistory, path);
  FDisposePath(path);
  return err;
}
